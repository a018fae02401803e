/*
 * Answers DNS probes, sent as datagrams or as DoH requests, from scripted responders. Both paths
 * first record what was sent, then look the responder up by destination, wait on the runtime's
 * clock and turn the scripted reply into a result or an error. exchange() is a coroutine and
 * awaits its sleeps, while the DoH client is synchronous and sleeps inside a blocking job, so its
 * send() has to run in one. Every client from make_doh_client writes to the log of the transport
 * that made it.
 */
#include "core/windows/sim/sim_dns_probes.hpp"

#include <algorithm>
#include <chrono>

#include "core/runtime/external_work.hpp"
#include "core/runtime/timer.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace pelmor::windows::sim {
namespace {

using Stage = DatagramFailure::Stage;
using Responder = SimNetworkInterfaces::DnsResponder;
using Reply = Responder::Reply;

// What a refusing destination gives a socket (WSAECONNRESET after the ICMP port unreachable).
constexpr std::string_view kRefusedText =
    "An existing connection was forcibly closed by the remote host.";
// Bytes in an oversize reply. It is an error only when the caller's buffer is smaller: a max_reply
// of 512 fails, one of 600 gets 600 zero bytes.
constexpr std::size_t kOversize = 600;

base::Unexpected<DatagramFailure> failure(Stage stage, std::string message) {
  return base::Unexpected(DatagramFailure{stage, std::move(message)});
}

// Echoes the query with the top bit of byte 2 set, which marks a DNS message as a response. A
// wrong ID comes from inverting byte 0 (0x12 becomes 0xED), so it can never equal the one sent.
// The size checks leave a query too short for these bytes as it is.
std::vector<std::uint8_t> reply_to(const std::vector<std::uint8_t>& query, bool wrong_id) {
  std::vector<std::uint8_t> reply = query;
  if (reply.size() > 2) reply[2] |= 0x80;
  if (wrong_id && reply.size() > 1) reply[0] = static_cast<std::uint8_t>(reply[0] ^ 0xFF);
  return reply;
}

// Answers DoH requests from the responders, sleeping on the clock of the runtime whose blocking
// job sends them.
class SimDohClient final : public http::HttpClient {
 public:
  // Holds plain references: the shared_ptr a caller gets does not keep the transport or the
  // interfaces alive.
  explicit SimDohClient(SimDatagramTransport& transport, const SimNetworkInterfaces& interfaces)
      : transport_(transport), interfaces_(interfaces) {}

  http::HttpResult<http::HttpResponse> send(const http::HttpRequest& request) override {
    const std::string host = url_host(request.url);
    // Recorded before the lookup, so a request whose host does not resolve is in the log too.
    transport_.record({host, 0, {}, request.url});
    const auto responder = interfaces_.dns_responder(host);
    if (!responder) {
      return base::Unexpected(http::HttpError{http::HttpErrorKind::kDns,
                                              "Could not resolve host: " + host, 6,
                                              std::nullopt});
    }
    const auto limit = request.total_timeout;
    // Checked before refusal, so a refusal slower than the limit is a timeout as well. A delay
    // equal to the limit still answers: with 2000 ms, 2000 replies and 2001 times out.
    if (responder->reply == Reply::kSilence || responder->delay > limit) {
      runtime::sleep_in_blocking_job(limit);
      return base::Unexpected(http::HttpError{
          http::HttpErrorKind::kTimeout,
          "Operation timed out after " + std::to_string(limit.count()) + " milliseconds", 28,
          std::nullopt});
    }
    runtime::sleep_in_blocking_job(responder->delay);
    if (responder->reply == Reply::kRefused) {
      return base::Unexpected(http::HttpError{http::HttpErrorKind::kConnect,
                                              "Failed to connect to " + host + ": refused", 7,
                                              std::nullopt});
    }
    // The other reply kinds, oversize and wrong ID included, do not differ here: each gives the
    // scripted status and sets no body.
    http::HttpResponse response;
    response.status = responder->doh_status;
    response.final_url = request.url;
    return response;
  }

 private:
  SimDatagramTransport& transport_;
  const SimNetworkInterfaces& interfaces_;
};

}  // namespace

std::string url_host(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme + 3);
  // The path, query and fragment go first, so an '@' or ':' in them is not taken for user info or
  // a port.
  rest = rest.substr(0, std::min(rest.find_first_of("/?#"), rest.size()));
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) {
    rest = rest.substr(at + 1);
  }
  if (rest.starts_with('[')) {
    const std::size_t close = rest.find(']');
    // The text starts after the bracket, hence close - 1: in "[::1]" close is 4 and three
    // characters are kept.
    return std::string(rest.substr(1, close == std::string_view::npos ? rest.size() : close - 1));
  }
  return std::string(rest.substr(0, std::min(rest.find(':'), rest.size())));
}

asio::awaitable<base::Result<std::vector<std::uint8_t>, DatagramFailure>>
SimDatagramTransport::exchange(DatagramExchange exchange) {
  // The message is copied, not moved, because reply_to still reads it below.
  record({exchange.address, exchange.port, exchange.message, {}});
  const auto responder = interfaces_.dns_responder(exchange.address);
  // An unknown destination uses up the whole receive limit instead of failing at once, as UDP
  // gives the sender no sign that nobody listens.
  if (!responder || responder->reply == Reply::kSilence ||
      responder->delay > exchange.receive_limit) {
    co_await runtime::sleep_for(exchange.receive_limit);
    co_return failure(Stage::kReceiveTimeout, "timeout");
  }
  co_await runtime::sleep_for(responder->delay);
  switch (responder->reply) {
    case Reply::kRefused:
      co_return failure(Stage::kReceive, std::string(kRefusedText));
    case Reply::kOversize:
      if (kOversize > exchange.max_reply) {
        co_return failure(Stage::kReceive, "the reply of " + std::to_string(kOversize) +
                                               " bytes does not fit the " +
                                               std::to_string(exchange.max_reply) +
                                               "-byte buffer");
      }
      co_return std::vector<std::uint8_t>(kOversize, 0);
    case Reply::kWrongId:
      co_return reply_to(exchange.message, true);
    default:
      co_return reply_to(exchange.message, false);
  }
}

http::HttpResult<std::shared_ptr<http::HttpClient>> SimDatagramTransport::make_doh_client(
    http::HttpClientOptions) {
  return std::shared_ptr<http::HttpClient>(std::make_shared<SimDohClient>(*this, interfaces_));
}

std::vector<SimDatagramTransport::Sent> SimDatagramTransport::sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

void SimDatagramTransport::record(Sent sent) {
  std::lock_guard lock(mutex_);
  sent_.push_back(std::move(sent));
}

}  // namespace pelmor::windows::sim
