#include "features/booster/dns_optimizer/current_latency.hpp"

#include <chrono>

#include "core/log/format.hpp"
#include "core/log/log.hpp"
#include "features/booster/dns_optimizer/addresses.hpp"
#include "features/booster/dns_optimizer/network.hpp"
#include "features/booster/dns_optimizer/query.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace pelmor::booster::dns {
namespace {

constexpr std::string_view kCurrentLatencyTarget =
    "pelmor::features::booster::dns_optimizer::testing";
constexpr std::size_t kPasses = 3;

bool is_link_local(const Ipv6Bytes& bytes) { return bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80; }

}  // namespace

base::Result<std::string, DnsOptimizerError> select_baseline_resolver(
    const std::vector<std::string>& addresses) {
  std::optional<std::string> first_valid;
  for (const std::string& address : addresses) {
    const bool v4 = parse_ipv4(address).has_value();
    const auto v6 = v4 ? std::nullopt : parse_ipv6(address);
    if (!v4 && !v6) continue;
    if (!first_valid) first_valid = address;
    if (v4 || !is_link_local(*v6)) return address;
  }
  if (!first_valid) {
    return base::Unexpected(DnsOptimizerError::operation_failed(
        "No valid system DNS servers are configured; cannot build a valid comparison baseline"));
  }
  return base::Unexpected(DnsOptimizerError::operation_failed(
      fmt::format("Current DNS resolver {} uses IPv6 link-local addressing and cannot be "
                  "latency-tested without an interface scope",
                  *first_valid)));
}

asio::awaitable<base::Result<double, DnsOptimizerError>> test_current_dns(
    const ProbeTools& tools, windows::Machine& machine) {
  auto current = co_await read_current_dns_servers(machine);
  if (!current) {
    co_return base::Unexpected(DnsOptimizerError::operation_failed(
        "Failed to detect current DNS servers for baseline testing: " +
        current.error().display()));
  }
  if (current->empty()) {
    co_return base::Unexpected(DnsOptimizerError::operation_failed(
        "No system DNS servers are configured; cannot build a valid comparison baseline"));
  }
  PELMOR_LOG_DEBUG(kCurrentLatencyTarget,
                   "Found {} system DNS servers for latency testing; using the primary resolver "
                   "for comparison",
                   current->size());
  auto chosen = select_baseline_resolver(*current);
  if (!chosen) co_return base::Unexpected(std::move(chosen.error()));
  const std::string address = std::move(*chosen);
  PELMOR_LOG_DEBUG(kCurrentLatencyTarget,
                   "Starting current DNS latency test against the primary configured resolver",
                   log::field("dns_server", address));
  const base::Clock& clock = *tools.clock;
  const auto warm_up = warm_up_host_names();
  for (std::size_t i = 0; i < warm_up.size(); ++i) {
    (void)co_await query_dns_udp(tools, address, unique_query_name(i, warm_up[i], clock.wall_now()));
    co_await random_delay(tools, 30, 80);
  }
  const auto hosts = test_host_names();
  const std::size_t planned = kPasses * hosts.size();
  std::vector<double> latencies;
  for (std::size_t pass = 0; pass < kPasses; ++pass) {
    for (std::size_t i = 0; i < hosts.size(); ++i) {
      const std::string name = unique_query_name(pass * hosts.size() + i, hosts[i], clock.wall_now());
      const base::MonoTime start = clock.mono_now();
      const DnsResult outcome = co_await query_dns_udp(tools, address, name);
      const double ms =
          std::chrono::duration<double, std::milli>(clock.mono_now() - start).count();
      if (!outcome) {
        PELMOR_LOG_DEBUG(kCurrentLatencyTarget, "DNS test failed for {} on {}: {}", name, address,
                         outcome.error().display());
      } else if (ms > 0) {
        PELMOR_LOG_DEBUG(kCurrentLatencyTarget, "DNS query for {} to {} took {:.2f}ms", name,
                         address, ms);
        latencies.push_back(ms);
      } else {
        PELMOR_LOG_DEBUG(kCurrentLatencyTarget,
                         "Suspiciously fast (0ms) response for {} from {}, ignoring", name,
                         address);
      }
      co_await random_delay(tools, 40, 70);
    }
  }
  const std::size_t required = std::max(std::min<std::size_t>(planned, 8), (planned + 1) / 2);
  if (latencies.size() < required) {
    co_return base::Unexpected(DnsOptimizerError::operation_failed(fmt::format(
        "Only {} of {} baseline DNS queries succeeded; current DNS results are too inconsistent "
        "to compare reliably",
        latencies.size(), planned)));
  }
  const auto median = median_latency(latencies);
  if (!median) {
    co_return base::Unexpected(DnsOptimizerError::operation_failed("No latency was measured"));
  }
  PELMOR_LOG_DEBUG(kCurrentLatencyTarget,
                   "Current DNS representative latency: {:.2f}ms over {} successful tests",
                   median->first, median->second);
  co_return median->first;
}

}  // namespace pelmor::booster::dns
