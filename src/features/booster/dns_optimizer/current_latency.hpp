#pragma once

#include <asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/json/json.hpp"
#include "core/windows/machine.hpp"
#include "features/booster/dns_optimizer/models.hpp"
#include "features/booster/dns_optimizer/testing.hpp"

// The latency of the resolver the machine uses now, the baseline the catalogue is compared with.
namespace pelmor::booster::dns {

enum class DnsCurrentTestPhase : std::uint8_t { kStarted, kCompleted, kFailed };

inline auto json_enum(std::type_identity<DnsCurrentTestPhase>) {
  using enum DnsCurrentTestPhase;
  return json::string_enum<DnsCurrentTestPhase>(
      "DnsCurrentTestPhase",
      {{kStarted, "started", ""}, {kCompleted, "completed", ""}, {kFailed, "failed", ""}});
}

struct DnsCurrentTestProgressEvent {
  DnsCurrentTestPhase status = DnsCurrentTestPhase::kStarted;
  std::optional<double> latency;
  std::optional<std::string> error;
  static auto json_record() {
    using R = DnsCurrentTestProgressEvent;
    return json::record("DnsCurrentTestProgressEvent", json::required("status", &R::status),
                        json::nullable("latency", &R::latency), json::nullable("error", &R::error));
  }
};

// The first IPv4 or non-link-local IPv6 entry, in list order.
base::Result<std::string, DnsOptimizerError> select_baseline_resolver(
    const std::vector<std::string>& addresses);

// Two warm-up and 24 timed UDP questions to the baseline, one after another; the median of at
// least 12 answered ones.
asio::awaitable<base::Result<double, DnsOptimizerError>> test_current_dns(
    const ProbeTools& tools, windows::Machine& machine);

}  // namespace pelmor::booster::dns
