/*
 * Measures how fast one resolver answers, by sending generated names over UDP or DoH and taking
 * the median time. test_dns_server picks the transport, sends untimed warm-up questions, then
 * times three passes over the test hosts and rejects the run when too few answers remain. The
 * single probes report just success or a typed error; timing is left to their caller. Blocking
 * HTTP calls go through run_blocking, while UDP exchanges are awaited directly. The random engine
 * is the one mutable state shared between measurements, and a mutex guards it.
 */
#include "features/booster/dns_optimizer/testing.hpp"

#include <array>
#include <cmath>
#include <mutex>
#include <random>

#include "core/log/format.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking.hpp"
#include "core/runtime/timer.hpp"
#include "features/booster/dns_optimizer/addresses.hpp"
#include "features/booster/dns_optimizer/query.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace pelmor::booster::dns {
namespace {

constexpr std::string_view kTestingTarget = "pelmor::features::booster::dns_optimizer::testing";

constexpr std::array<std::string_view, 8> kTestHosts = {
    "google.com", "youtube.com", "facebook.com", "wikipedia.org",
    "amazon.com", "reddit.com",  "github.com",   "microsoft.com"};
constexpr std::array<std::string_view, 2> kWarmUpHosts = {"pelmor.app", "apple.com"};

// 8 hosts in 3 passes make 24 timed questions; the acceptance threshold follows from this product.
constexpr std::size_t kPasses = 3;
constexpr std::size_t kPlanned = kTestHosts.size() * kPasses;

// Leaves the success type open, so the same helper serves coroutines that answer DnsResult and
// those that answer a double.
base::Unexpected<DnsOptimizerError> fail(DnsOptimizerError error) {
  return base::Unexpected(std::move(error));
}

// Keeps fractions of a millisecond and uses the monotonic clock, so a change of the wall clock
// can't distort a latency.
double elapsed_ms(const base::Clock& clock, base::MonoTime start) {
  return std::chrono::duration<double, std::milli>(clock.mono_now() - start).count();
}

// At least half of the planned questions, rounded up, and at least 8 unless fewer are planned.
// With 24 planned this is max(12, 8) = 12.
std::size_t acceptance_threshold() {
  return std::max<std::size_t>((kPlanned + 1) / 2, std::min<std::size_t>(kPlanned, 8));
}

}  // namespace

// The engine is not thread-safe by itself, so each draw holds the lock; measurements on different
// threads then share one sequence.
std::uint64_t random_u64() {
  static std::mutex mutex;
  static std::mt19937_64 engine(std::random_device{}());
  std::lock_guard lock(mutex);
  return engine();
}

// A source set in the tools replaces the process-wide engine, which makes the pauses predictable.
// The range is half-open: 20 and 70 pause for 20 to 69 ms.
asio::awaitable<void> random_delay(const ProbeTools& tools, std::uint64_t minimum,
                                   std::uint64_t maximum) {
  const std::uint64_t draw = tools.random ? tools.random() : random_u64();
  co_await runtime::sleep_for(std::chrono::milliseconds(random_delay_ms(minimum, maximum, draw)));
}

// The spans point at constants with static storage, so callers may keep them.
std::span<const std::string_view> test_host_names() { return kTestHosts; }
std::span<const std::string_view> warm_up_host_names() { return kWarmUpHosts; }

// Sends one question and waits for one datagram. The caller must keep the tools alive until the
// coroutine ends, because they are held by reference; the address and the name are copies of its
// own.
asio::awaitable<DnsResult> query_dns_udp(const ProbeTools& tools, std::string server_address,
                                         std::string name) {
  using Stage = windows::DatagramFailure::Stage;
  // A text that is no IP address fails here, before the transport is used; host names are not
  // resolved.
  const auto address = parse_ip(server_address);
  if (!address)
    co_return fail(DnsOptimizerError::invalid_configuration("invalid IP address syntax"));
  windows::DatagramExchange exchange;
  exchange.address = format_ip(*address);
  exchange.port = tools.port;
  exchange.message = build_dns_query(name);
  auto reply = co_await tools.transport->exchange(std::move(exchange));
  // Any reply counts as success and its bytes are not parsed. A negative answer for a generated
  // name therefore counts too, which suits a measurement of response time.
  if (reply) co_return DnsResult();
  const std::string& text = reply.error().message;
  // The two timeout stages become timeout errors and the other stages operation failures, so
  // callers can tell a silent resolver from a broken exchange.
  switch (reply.error().stage) {
    case Stage::kSocket:
      PELMOR_LOG_ERROR(kTestingTarget, "Failed to create UDP socket: {}", text);
      co_return fail(DnsOptimizerError::operation_failed("Failed to create socket: " + text));
    case Stage::kConnect:
      PELMOR_LOG_ERROR(kTestingTarget, "Failed to connect to DNS server {}: {}", server_address,
                       text);
      co_return fail(
          DnsOptimizerError::operation_failed("Failed to connect to DNS server: " + text));
    case Stage::kSendTimeout:
      PELMOR_LOG_ERROR(kTestingTarget, "Failed to send DNS query to {}: timeout", server_address);
      co_return fail(DnsOptimizerError::timeout("Send timed out for " + server_address));
    case Stage::kSend:
      PELMOR_LOG_ERROR(kTestingTarget, "Failed to send DNS query to {}: {}", server_address, text);
      co_return fail(DnsOptimizerError::operation_failed("Failed to send DNS query: " + text));
    case Stage::kReceiveTimeout: {
      std::string message = "Timeout receiving DNS response from " + server_address;
      PELMOR_LOG_ERROR(kTestingTarget, "{}", message);
      co_return fail(DnsOptimizerError::timeout(std::move(message)));
    }
    case Stage::kReceive:
      PELMOR_LOG_ERROR(kTestingTarget, "Failed to receive DNS response from {}: {}", server_address,
                       text);
      co_return fail(
          DnsOptimizerError::operation_failed("Failed to receive DNS response: " + text));
  }
  // Reached only for a stage value that none of the cases names.
  co_return fail(DnsOptimizerError::operation_failed(text));
}

// Both ways of making a client start from these settings. The time limits of a question are not
// among them; query_dns_doh sets those on each request.
http::HttpClientOptions doh_client_options() {
  http::HttpClientOptions options;
  options.pool_idle_timeout = std::chrono::seconds(30);
  options.max_idle_per_host = 10;
  options.tcp_keepalive = std::chrono::seconds(30);
  return options;
}

base::Result<std::shared_ptr<http::HttpClient>, std::string> create_doh_client(
    const ProbeTools& tools) {
  // A factory in the tools takes precedence over the platform's client, and its failure is
  // returned without trying the platform's client instead.
  if (tools.make_http_client) {
    auto made = tools.make_http_client(doh_client_options());
    if (!made) return base::Unexpected("Failed to create HTTP client: " + made.error().message);
    return std::move(*made);
  }
  auto made = http::make_http_client(doh_client_options());
  if (!made) return base::Unexpected("Failed to create HTTP client: " + made.error().message);
  return std::shared_ptr<http::HttpClient>(std::move(*made));
}

// The client is taken by value so that it outlives the blocking call. The server is a reference
// and must stay valid until the coroutine ends.
asio::awaitable<DnsResult> query_dns_doh(const DnsServer& server, std::string name,
                                         std::shared_ptr<http::HttpClient> client) {
  if (!server.doh_endpoint) {
    co_return fail(
        DnsOptimizerError::invalid_configuration("No DoH endpoint configured for server"));
  }
  http::HttpRequest request;
  request.url = doh_query_url(*server.doh_endpoint, name);
  request.headers.set("accept", "application/dns-message");
  // The total limit equals the connect limit, so a slow connection setup uses up the time left for
  // the answer: 2 s of connecting leaves 1 s.
  request.connect_timeout = std::chrono::seconds(3);
  request.total_timeout = std::chrono::seconds(3);
  // send blocks, so it must not run on the coroutine's own thread. The job refers to locals of
  // this frame, which stay alive across the await.
  const auto job = [&client, &request]() { return client->send(request); };
  auto outcome = co_await runtime::run_blocking(std::ref(job));
  // First the failure to run the job, then the failure of the request itself; both are reported as
  // HTTP errors.
  if (!outcome) co_return fail(DnsOptimizerError::http(outcome.error().message));
  if (!*outcome) co_return fail(DnsOptimizerError::http(outcome->error().message));
  const int status = (*outcome)->status;
  // The status alone decides; as with UDP, the DNS message in the body is not looked at.
  if (status < 200 || status > 299) {
    const std::string_view phrase = http::reason_phrase(status);
    std::string text =
        fmt::format("DoH request failed with status code: {} {}", status,
                    phrase.empty() ? std::string_view("<unknown status code>") : phrase);
    PELMOR_LOG_DEBUG(kTestingTarget, "{}", text);
    co_return fail(DnsOptimizerError::operation_failed(std::move(text)));
  }
  co_return DnsResult();
}

// Each call pays for a new client and a new connection, so a time measured around it includes that
// setup.
asio::awaitable<DnsResult> query_dns_doh_new_client(const ProbeTools& tools,
                                                    const DnsServer& server, std::string name) {
  auto client = create_doh_client(tools);
  if (!client) {
    co_return fail(DnsOptimizerError::operation_failed(
        "Failed to create HTTP client for DoH test: " + client.error()));
  }
  co_return co_await query_dns_doh(server, std::move(name), std::move(*client));
}

asio::awaitable<base::Result<double, DnsOptimizerError>> test_dns_server(
    const ProbeTools& tools, DnsServer server, bool test_encrypted,
    std::shared_ptr<http::HttpClient> shared_client, EncryptedTestReasons reasons) {
  const base::Clock& clock = *tools.clock;
  const bool has_doh = server.has_protocol(DnsProtocol::kDoH);
  std::shared_ptr<http::HttpClient> own_client;
  // A client is made here only if DoH may be used and the caller shares none. One client for the
  // whole run lets the warm-up open the connection that timed questions can reuse. Failure is just
  // logged, since the questions can still make their own clients.
  if (!shared_client && test_encrypted && server.supports_encrypted && has_doh && !reasons.doh) {
    auto made = create_doh_client(tools);
    if (made) {
      own_client = std::move(*made);
    } else {
      PELMOR_LOG_WARN(kTestingTarget, "Failed to create HTTP client for DoH: {}", made.error());
    }
  }
  // Asking for encryption is not enough: a server that doesn't advertise it is measured over plain
  // DNS and still gets a result.
  const bool encrypted = test_encrypted && server.supports_encrypted;
  if (test_encrypted && !server.supports_encrypted) {
    PELMOR_LOG_DEBUG(kTestingTarget,
                     "Encrypted DNS testing skipped for {}: server does not advertise encrypted "
                     "protocols",
                     server.name);
  }
  std::vector<double> latencies;
  // The wall clock only goes into the name; latencies come from the monotonic clock.
  const auto name_at = [&clock](std::size_t index, std::string_view host) {
    return unique_query_name(index, host, clock.wall_now());
  };

  if (!encrypted) {
    PELMOR_LOG_DEBUG(kTestingTarget, "Testing server {} with plain DNS", server.name);
    PELMOR_LOG_DEBUG(kTestingTarget, "Starting warm-up phase for plain DNS");
    // The results are dropped on purpose: a failed or slow first contact neither ends the
    // measurement nor enters the median.
    for (std::size_t i = 0; i < kWarmUpHosts.size(); ++i) {
      (void)co_await query_dns_udp(tools, server.primary, name_at(i, kWarmUpHosts[i]));
      co_await random_delay(tools, 30, 80);
    }
    for (std::size_t pass = 0; pass < kPasses; ++pass) {
      for (std::size_t i = 0; i < kTestHosts.size(); ++i) {
        // The index runs from 0 to 23 without repeats, for example 8 * 2 + 7 = 23 for the last
        // host of the last pass. The factor 8 must stay equal to the number of test hosts.
        const std::string name = name_at(8 * pass + i, kTestHosts[i]);
        // Taken after the name is built, so the formatting is not part of the latency.
        const base::MonoTime start = clock.mono_now();
        const DnsResult outcome = co_await query_dns_udp(tools, server.primary, name);
        if (outcome) {
          const double ms = elapsed_ms(clock, start);
          // A reading of zero is left out, and it then counts as a missing answer against the
          // threshold.
          if (ms > 0) {
            PELMOR_LOG_DEBUG(kTestingTarget, "Domain {} resolved successfully: {:.2f}ms", name, ms);
            latencies.push_back(ms);
          }
        }
        // The pause follows the measurement, so it spreads the questions without adding to the
        // times.
        co_await random_delay(tools, 20, 70);
      }
      co_await runtime::sleep_for(std::chrono::milliseconds(50));
    }
  } else {
    PELMOR_LOG_DEBUG(kTestingTarget, "Testing server {} with encrypted protocols", server.name);
    // Plain DNS stays the choice unless DoH is both allowed and has an endpoint.
    DnsProtocol protocol = DnsProtocol::kPlain;
    bool chose_doh = false;
    if (reasons.doh) {
      PELMOR_LOG_DEBUG(kTestingTarget, "Skipping DoH latency test: {}", *reasons.doh,
                       log::field("server", server.name));
    } else if (has_doh && server.doh_endpoint) {
      PELMOR_LOG_DEBUG(kTestingTarget, "Server supports DoH, using it for testing");
      protocol = DnsProtocol::kDoH;
      chose_doh = true;
    }
    // Without DoH the measurement falls back to UDP, even for a server with DoT. The result of an
    // encrypted test can therefore be a plain DNS latency.
    if (!chose_doh) {
      if (reasons.dot) {
        PELMOR_LOG_DEBUG(kTestingTarget, "Skipping DoT latency test: {}", *reasons.dot,
                         log::field("server", server.name));
      } else if (server.has_protocol(DnsProtocol::kDoT)) {
        PELMOR_LOG_DEBUG(
            kTestingTarget,
            "DoT latency testing is not transport-specific yet; using plain DNS latency instead",
            log::field("server", server.name));
      }
      PELMOR_LOG_DEBUG(kTestingTarget,
                       "Server doesn't support encrypted protocols, using plain DNS");
    }
    PELMOR_LOG_DEBUG(kTestingTarget, "Testing server {} with {} protocol", server.name,
                     chose_doh ? "DoH" : "Plain");
    PELMOR_LOG_DEBUG(kTestingTarget, "Starting warm-up phase for {}", server.name);
    // The lambda is a coroutine that captures by reference, so the closure and the locals it uses
    // must outlive each call; awaiting every call at once in this frame ensures that.
    const auto ask = [&](std::string name, bool timed) -> asio::awaitable<DnsResult> {
      if (protocol == DnsProtocol::kDoH) {
        // The shared client wins over the own one. Both are empty only if making the own client
        // failed, and then each question makes a new client.
        const auto& client = shared_client ? shared_client : own_client;
        if (client) co_return co_await query_dns_doh(server, std::move(name), client);
        co_return co_await query_dns_doh_new_client(tools, server, std::move(name));
      }
      if (timed) PELMOR_LOG_DEBUG(kTestingTarget, "Testing plain DNS for {}", name);
      co_return co_await query_dns_udp(tools, server.primary, std::move(name));
    };
    for (std::size_t i = 0; i < kWarmUpHosts.size(); ++i) {
      (void)co_await ask(name_at(i, kWarmUpHosts[i]), false);
      co_await random_delay(tools, 80, 120);
    }
    PELMOR_LOG_DEBUG(kTestingTarget, "Completed warm-up phase for {}", server.name);
    for (std::size_t pass = 0; pass < kPasses; ++pass) {
      for (std::size_t i = 0; i < kTestHosts.size(); ++i) {
        const std::string name = name_at(8 * pass + i, kTestHosts[i]);
        const base::MonoTime start = clock.mono_now();
        const DnsResult outcome = co_await ask(name, true);
        // Read before the outcome is examined, so logging doesn't count; the value is used only
        // for an answered question.
        const double ms = elapsed_ms(clock, start);
        if (!outcome) {
          PELMOR_LOG_DEBUG(kTestingTarget, "Domain {} resolution failed with server {}", name,
                           server.name);
        } else if (ms > 0) {
          PELMOR_LOG_DEBUG(kTestingTarget, "Domain {} resolved successfully: {:.2f}ms", name, ms);
          latencies.push_back(ms);
        } else {
          PELMOR_LOG_WARN(kTestingTarget, "Ignoring low latency ({:.4f}ms) for {}", ms, name);
        }
        co_await random_delay(tools, 20, 100);
      }
    }
  }

  const std::size_t count = latencies.size();
  // 11 usable times are rejected and 12 accepted. The check also guarantees a non-empty list,
  // which the dereference of the median below relies on.
  if (count < acceptance_threshold()) {
    co_return fail(DnsOptimizerError::operation_failed(fmt::format(
        "Only {} of {} DNS queries succeeded for {}; results are too inconsistent to compare "
        "reliably",
        count, kPlanned, server.name)));
  }
  const auto median = median_latency(latencies);
  PELMOR_LOG_DEBUG(kTestingTarget,
                   "Server {} representative latency: {:.2f}ms over {} successful tests",
                   server.name, median->first, count);
  co_return median->first;
}

}  // namespace pelmor::booster::dns
