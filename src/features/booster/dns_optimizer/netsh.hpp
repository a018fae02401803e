#pragma once

#include <asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/runtime/runtime.hpp"
#include "core/system/tool_runner.hpp"
#include "core/windows/machine.hpp"
#include "features/booster/dns_optimizer/models.hpp"
#include "features/booster/dns_optimizer/network.hpp"

// Every change of DNS settings goes through netsh (context dnsclient), started by its full path
// from the System folder without a console window and ended after 60 s; exit code 0 is success.
namespace pelmor::booster::dns {

using DnsVoid = base::Result<void, DnsOptimizerError>;

// What the netsh calls run on: the machine's child processes and the resolver of tool paths.
struct NetshTools {
  std::shared_ptr<windows::Machine> machine;
  core::ToolResolver resolve;
  // Where the per-adapter steps run side by side.
  runtime::Runtime* runtime = nullptr;
};
NetshTools make_netsh_tools(std::shared_ptr<windows::Machine> machine, runtime::Runtime& runtime);

// "name=" and the index when it is not 0, else the name; always one argument.
std::string adapter_argument(const NetworkAdapter& adapter);

// One or two canonical addresses (primary first, repeats dropped); InvalidConfiguration
// "invalid IP address syntax" or "No DNS servers provided".
base::Result<std::vector<std::string>, DnsOptimizerError> parse_static_dns_servers(
    std::string_view primary, std::string_view secondary);

// Blocking.
DnsVoid run_netsh(const NetshTools& tools, const std::vector<std::string>& arguments);
void run_netsh_best_effort(const NetshTools& tools, const std::vector<std::string>& arguments);
DnsVoid set_static_dns_servers(const NetshTools& tools, const std::string& adapter_arg,
                               std::string_view primary, std::string_view secondary);
DnsVoid configure_adapter_dns(const NetshTools& tools, const std::string& primary,
                              const std::string& secondary, const std::string& adapter_arg,
                              const std::string& adapter_name);
DnsVoid switch_adapter_dns_to_dhcp(const NetshTools& tools, const std::string& adapter_arg,
                                   const std::string& adapter_name);

// On the pool for blocking work.
asio::awaitable<DnsVoid> register_doh_server(const NetshTools& tools, std::string address,
                                             std::string doh_template);
asio::awaitable<DnsVoid> set_global_doh(const NetshTools& tools, bool enabled);
asio::awaitable<DnsVoid> set_global_dot(const NetshTools& tools, bool enabled);
// DnsProtocol::kDoH or kDoT; a blank address runs nothing.
asio::awaitable<DnsVoid> clear_encryption_registration(const NetshTools& tools,
                                                       std::string address,
                                                       DnsProtocol protocol);
asio::awaitable<DnsVoid> clear_server_registrations(const NetshTools& tools,
                                                    const DnsServer& server,
                                                    DnsProtocol protocol);
asio::awaitable<DnsVoid> restore_global_encryption_defaults(const NetshTools& tools);

struct AdapterOutcome {
  std::string name;
  DnsVoid outcome;
};

asio::awaitable<AdapterOutcome> apply_servers_to_adapter(const NetshTools& tools,
                                                         NetworkAdapter adapter,
                                                         std::string primary,
                                                         std::string secondary);
asio::awaitable<AdapterOutcome> reset_adapter_dns_to_dhcp(const NetshTools& tools,
                                                          NetworkAdapter adapter);
// The server's addresses on every adapter, three at a time; OperationFailed "Failed to set DNS
// settings on any adapters" when none took them.
asio::awaitable<DnsVoid> set_adapter_dns_servers(const NetshTools& tools, const DnsServer& server);

// Runs `step` for every adapter with at most three in flight, handing each outcome to `done` in
// the order they finish.
asio::awaitable<void> for_each_adapter_three_at_a_time(
    const std::vector<NetworkAdapter>& adapters,
    std::function<asio::awaitable<AdapterOutcome>(NetworkAdapter)> step,
    std::function<void(const AdapterOutcome&)> done, runtime::Runtime& runtime);

}  // namespace pelmor::booster::dns
