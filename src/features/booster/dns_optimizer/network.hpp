#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/network_adapters.hpp"
#include "core/windows/machine.hpp"
#include "features/booster/dns_optimizer/models.hpp"

// The adapters that DNS changes touch and the resolvers the machine is configured with now.
namespace pelmor::booster::dns {

struct NetworkAdapter {
  std::string name;
  std::string id;
  std::uint32_t index = 0;
  friend bool operator==(const NetworkAdapter&, const NetworkAdapter&) = default;
};

DnsOptimizerError adapter_scan_error(const core::AdapterDetectionError& error);

// The alias, else the index in decimal, else the GUID text.
NetworkAdapter network_adapter_from(const core::PhysicalNetworkAdapter& adapter);

// Every physical adapter, in table order; never empty.
asio::awaitable<base::Result<std::vector<NetworkAdapter>, DnsOptimizerError>>
detect_dns_network_adapters(windows::NetworkInterfaces& interfaces);

// One text in canonical form (dotted IPv4 or RFC 5952 IPv6 without zone), or nothing for
// anything else: blanks, quotes, "#" comments, host names.
std::optional<std::string> normalize_dns_server(std::string_view text);
// ::1 and fec0:0:0:ffff::1 to ::3.
bool is_ignored_dns_server(std::string_view text);
// A registry value cut at commas, semicolons, spaces and tabs, each piece normalised; ignored
// and unreadable pieces dropped.
std::vector<std::string> split_dns_server_value(std::string_view value);
std::vector<std::string> normalize_dns_servers(const std::vector<std::string>& texts);

struct RuntimeDnsServers {
  std::vector<std::string> servers;
  // Whether the query failed for both families (nothing was read at all).
  bool every_query_failed = false;
};

// Blocking: the resolvers of the running configuration of the adapters whose LUID is in `luids`,
// IPv4 query first; a family whose query fails is skipped.
RuntimeDnsServers read_runtime_dns_servers(windows::NetworkInterfaces& interfaces,
                                           const std::set<std::uint64_t>& luids);

// Blocking: the "NameServer" (else "DhcpNameServer") values of the adapters' TCP/IP interface
// keys, adapter by adapter, IPv4 before IPv6.
base::Result<std::vector<std::string>, DnsOptimizerError> read_registry_dns_servers(
    windows::Machine& machine, const std::vector<core::PhysicalNetworkAdapter>& adapters);

// The resolvers configured now on the physical adapters: the running configuration, else the
// registry. OperationFailed "Failed to read the configured DNS servers" when both address queries
// and the registry fallback failed.
asio::awaitable<base::Result<std::vector<std::string>, DnsOptimizerError>>
read_current_dns_servers(windows::Machine& machine);

}  // namespace pelmor::booster::dns
