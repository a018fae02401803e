#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/clock.hpp"
#include "core/base/result.hpp"
#include "core/http/http_client.hpp"
#include "core/windows/dns_probes.hpp"
#include "features/booster/dns_optimizer/models.hpp"

// DNS probes (one question over UDP or DoH) and the latency measurement of one resolver.
namespace pelmor::booster::dns {

using DnsResult = base::Result<void, DnsOptimizerError>;

// What probes and measurements run on: the datagram transport, the clock of the runtime (its
// timers follow the same clock), the resolver port (53 in the program) and a uniform 64-bit
// random source for the pauses.
struct ProbeTools {
  std::shared_ptr<windows::DatagramTransport> transport;
  const base::Clock* clock = nullptr;
  std::uint16_t port = 53;
  std::function<std::uint64_t()> random;
  // Makes the HTTP client of DoH probes with the given settings; the platform's client when
  // empty.
  std::function<http::HttpResult<std::shared_ptr<http::HttpClient>>(http::HttpClientOptions)>
      make_http_client;
};

// The DoH client's settings: a pool of at most 10 idle connections per resolver, each kept
// 30 s, and TCP keep-alive after 30 s of silence.
http::HttpClientOptions doh_client_options();

// The resolver port of the probes, a managed setting (53 when none is registered).
struct DnsResolverPort {
  std::uint16_t port = 53;
};

// The reasons why DoH or DoT may not be used in an encrypted measurement.
struct EncryptedTestReasons {
  std::optional<std::string> doh;
  std::optional<std::string> dot;
};

// Uniform over 64-bit values, seeded from the system once per process.
std::uint64_t random_u64();
asio::awaitable<void> random_delay(const ProbeTools& tools, std::uint64_t minimum,
                                   std::uint64_t maximum);

asio::awaitable<DnsResult> query_dns_udp(const ProbeTools& tools, std::string server_address,
                                         std::string name);

base::Result<std::shared_ptr<http::HttpClient>, std::string> create_doh_client(
    const ProbeTools& tools);
asio::awaitable<DnsResult> query_dns_doh(const DnsServer& server, std::string name,
                                         std::shared_ptr<http::HttpClient> client);
asio::awaitable<DnsResult> query_dns_doh_new_client(const ProbeTools& tools,
                                                    const DnsServer& server, std::string name);

// The eight timed host names and the two warm-up host names, in their fixed order.
std::span<const std::string_view> test_host_names();
std::span<const std::string_view> warm_up_host_names();

// Two warm-up and 24 timed questions; the median of the answered ones, or OperationFailed when
// fewer than 12 were answered.
asio::awaitable<base::Result<double, DnsOptimizerError>> test_dns_server(
    const ProbeTools& tools, DnsServer server, bool test_encrypted,
    std::shared_ptr<http::HttpClient> shared_client, EncryptedTestReasons reasons);

}  // namespace pelmor::booster::dns
