#include "core/windows/dns_probes.hpp"

#include <array>
#include <asio/ip/udp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/system_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cstdlib>
#include <memory>
#include <optional>

#include "core/http/http_client.hpp"
#include "core/runtime/timer.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace pelmor::windows {
namespace {

using Stage = DatagramFailure::Stage;
using Reply = base::Result<std::vector<std::uint8_t>, DatagramFailure>;

base::Unexpected<DatagramFailure> failure(Stage stage, std::string message) {
  return base::Unexpected(DatagramFailure{stage, std::move(message)});
}

// One socket operation within `limit`: `start(token)` begins it with the completion token it is
// given. The bytes it moved and its error, or nothing when the limit ran out first. A deadline
// timer on the task's executor cancels the operation when it expires, on whichever clock the
// runtime measures time (the handler and the task never overlap on that executor, and the handler
// is never called once the timer is cancelled). A task cancelled meanwhile ends with
// operation_aborted.
template <class Start>
asio::awaitable<std::optional<std::size_t>> datagram_within_limit(asio::ip::udp::socket& socket,
                                                                  std::chrono::milliseconds limit,
                                                                  asio::error_code& io,
                                                                  Start start) {
  io.clear();
  bool expired = false;
  runtime::DeadlineTimer timer(socket.get_executor());
  timer.start_after(limit, [&socket, &expired] {
    expired = true;
    asio::error_code ignored;
    socket.cancel(ignored);
  });
  const std::size_t moved = co_await start(asio::redirect_error(asio::use_awaitable, io));
  timer.cancel();
  if (io == asio::error::operation_aborted) {
    if (expired) co_return std::nullopt;
    throw asio::system_error(asio::error::operation_aborted);
  }
  co_return moved;
}

class SocketDatagramTransport final : public DatagramTransport {
 public:
  explicit SocketDatagramTransport(bool loopback_only) : loopback_only_(loopback_only) {}

  asio::awaitable<Reply> exchange(DatagramExchange exchange) override {
    asio::error_code ec;
    const asio::ip::address address = asio::ip::make_address(exchange.address, ec);
    if (ec) co_return failure(Stage::kConnect, ec.message());
    if (loopback_only_ && !is_loopback_address_text(exchange.address)) {
      co_return failure(Stage::kConnect,
                        "destination " + exchange.address +
                            " refused: PELMOR_LOOPBACK_ONLY allows only 127.0.0.0/8 and ::1");
    }
    const asio::ip::udp::endpoint target(address, exchange.port);
    asio::ip::udp::socket socket(co_await asio::this_coro::executor);
    const asio::ip::udp protocol = address.is_v4() ? asio::ip::udp::v4() : asio::ip::udp::v6();
    socket.open(protocol, ec);
    if (!ec) socket.bind(asio::ip::udp::endpoint(protocol, 0), ec);
    if (ec) co_return failure(Stage::kSocket, ec.message());
    socket.connect(target, ec);
    if (ec) co_return failure(Stage::kConnect, ec.message());

    // A datagram on a fresh socket is almost always taken at once; only a full send buffer
    // makes the send wait, within its limit.
    asio::error_code io;
    socket.non_blocking(true, io);
    if (!io) socket.send(asio::buffer(exchange.message), 0, io);
    if (io == asio::error::would_block || io == asio::error::try_again) {
      auto sent = co_await datagram_within_limit(socket, exchange.send_limit, io, [&](auto token) {
        return socket.async_send(asio::buffer(exchange.message), std::move(token));
      });
      if (!sent) co_return failure(Stage::kSendTimeout, "timeout");
    }
    if (io) co_return failure(Stage::kSend, io.message());

    // Room for any datagram, so one over the limit is seen whole on every system (Windows
    // reports a short buffer as an error, Linux would cut the reply silently).
    constexpr std::size_t kLargestDatagram = 65536;
    const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kLargestDatagram);
    // The limit ends quietly when the reply wins, as it nearly always does.
    auto received =
        co_await datagram_within_limit(socket, exchange.receive_limit, io, [&](auto token) {
          return socket.async_receive(asio::buffer(buffer.get(), kLargestDatagram),
                                      std::move(token));
        });
    if (!received) co_return failure(Stage::kReceiveTimeout, "timeout");
    if (io) co_return failure(Stage::kReceive, io.message());
    const std::size_t length = *received;
    if (length > exchange.max_reply) {
      co_return failure(Stage::kReceive, "the reply of " + std::to_string(length) +
                                             " bytes does not fit the " +
                                             std::to_string(exchange.max_reply) + "-byte buffer");
    }
    co_return std::vector<std::uint8_t>(buffer.get(), buffer.get() + length);
  }

 private:
  bool loopback_only_;
};

}  // namespace

http::HttpResult<std::shared_ptr<http::HttpClient>> DatagramTransport::make_doh_client(
    http::HttpClientOptions options) {
  auto made = http::make_http_client(std::move(options));
  if (!made) return base::Unexpected(std::move(made.error()));
  return std::shared_ptr<http::HttpClient>(std::move(*made));
}

bool is_loopback_address_text(const std::string& address) {
  asio::error_code ec;
  const asio::ip::address parsed = asio::ip::make_address(address, ec);
  if (ec) return false;
  if (parsed.is_v4()) return parsed.to_v4().to_bytes()[0] == 127;
  const auto v6 = parsed.to_v6();
  return v6.is_loopback() && v6.scope_id() == 0;
}

std::shared_ptr<DatagramTransport> make_socket_datagram_transport(
    std::optional<bool> loopback_only) {
  if (!loopback_only) {
    const char* value = std::getenv(std::string(http::kLoopbackOnlyVariable).c_str());
    loopback_only = http::loopback_only_requested(value ? std::optional<std::string_view>(value)
                                                        : std::nullopt);
  }
  return std::make_shared<SocketDatagramTransport>(*loopback_only);
}

}  // namespace pelmor::windows
