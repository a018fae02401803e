#pragma once

#include <asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/managed_state.hpp"
#include "core/base/result.hpp"
#include "core/error.hpp"
#include "core/history/booster.hpp"
#include "features/booster/dns_optimizer/catalog.hpp"
#include "features/booster/dns_optimizer/models.hpp"
#include "features/booster/dns_optimizer/netsh.hpp"

// Applying a catalogue server to every adapter, resetting them to DHCP, and putting back what a
// history entry recorded.
namespace pelmor::booster::dns {

inline constexpr std::string_view kWindows11Requirement =
    "Windows 11 or later is required for encrypted DNS configuration";

struct ProtocolPlan {
  std::vector<DnsProtocol> protocols;
  std::optional<std::string> fallback_reason;
};

ProtocolPlan plan_dns_protocols(const DnsServer& server, bool use_encrypted,
                                const std::optional<std::string>& windows_11_reason);
std::string plain_protocol_label(const std::optional<std::string>& fallback_reason);

asio::awaitable<DnsVoid> apply_plain_dns(const NetshTools& tools, const DnsServer& server,
                                         const std::optional<std::string>& windows_11_reason);
asio::awaitable<base::Result<ApplyDnsResult, DnsOptimizerError>> apply_dns_server(
    const DnsOptimizerState& state, const NetshTools& tools, std::string server_id,
    bool use_encrypted, bool is_windows_11);
// The resolvers configured now are read for the registrations to clear.
asio::awaitable<DnsVoid> reset_dns_to_dhcp(const NetshTools& tools);

core::DomainError dns_operation_error(std::string message);

// The command bodies.
asio::awaitable<core::DomainResult<ApplyDnsResult>> apply_dns_settings(
    commands::AppHandle app, std::shared_ptr<DnsOptimizerState> state, std::string server_id,
    bool use_encrypted, bool is_windows_11);
asio::awaitable<core::DomainResult<bool>> reset_dns_settings(commands::AppHandle app);

// The restore of a `dnsOptimization` entry: `{"previous_dns": [...]}` (an empty list returns
// every adapter to DHCP, otherwise the first two addresses become the static servers), or the
// older texts "automatic" and "primary,secondary".
asio::awaitable<core::DomainResult<void>> restore_dns_settings(commands::AppHandle app,
                                                               history::BoosterHistoryEntry entry);

}  // namespace pelmor::booster::dns
