#include "features/booster/dns_optimizer/netsh.hpp"

#include <algorithm>

#include "core/base/unicode.hpp"
#include "core/log/format.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking.hpp"
#include "core/runtime/channel.hpp"
#include "core/runtime/task.hpp"
#include "features/booster/dns_optimizer/addresses.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace pelmor::booster::dns {
namespace {

constexpr std::string_view kNetworkTarget = "pelmor::features::booster::dns_optimizer::network";
constexpr std::string_view kApplicationTarget =
    "pelmor::features::booster::dns_optimizer::application";
constexpr std::string_view kNetsh = "netsh";
constexpr std::size_t kAdaptersAtOnce = 3;
// A netsh that hangs (a stuck network stack) must not hold an apply, a reset or the DNS lock
// for ever.
constexpr std::chrono::seconds kNetshTimeLimit{60};

using base::Unexpected;

DnsOptimizerError failed(std::string text) {
  return DnsOptimizerError::operation_failed(std::move(text));
}

// The blocking job's own failure (it threw, or never ran) as the operation's failure.
template <class T>
DnsVoid flatten(runtime::BlockingResult<T>&& outcome) {
  if (!outcome) return Unexpected(failed(outcome.error().message));
  if constexpr (std::is_void_v<T>) {
    return DnsVoid();
  } else {
    return std::move(*outcome);
  }
}

std::string switch_value(bool enabled) { return enabled ? "yes" : "no"; }

std::string_view protocol_name(DnsProtocol protocol) {
  return protocol == DnsProtocol::kDoT ? "dot" : "doh";
}

}  // namespace

NetshTools make_netsh_tools(std::shared_ptr<windows::Machine> machine, runtime::Runtime& runtime) {
  NetshTools tools;
  tools.resolve = core::system_tool_resolver(machine->known_folders());
  tools.machine = std::move(machine);
  tools.runtime = &runtime;
  return tools;
}

std::string adapter_argument(const NetworkAdapter& adapter) {
  return adapter.index != 0 ? fmt::format("name={}", adapter.index)
                            : fmt::format("name={}", adapter.name);
}

base::Result<std::vector<std::string>, DnsOptimizerError> parse_static_dns_servers(
    std::string_view primary, std::string_view secondary) {
  std::vector<std::string> list;
  for (const std::string_view value : {primary, secondary}) {
    const std::string_view trimmed = base::trim_white_space(value);
    if (trimmed.empty()) continue;
    const auto address = parse_ip(trimmed);
    if (!address) {
      return Unexpected(DnsOptimizerError::invalid_configuration("invalid IP address syntax"));
    }
    std::string text = format_ip(*address);
    if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(std::move(text));
  }
  if (list.empty()) {
    return Unexpected(DnsOptimizerError::invalid_configuration("No DNS servers provided"));
  }
  return list;
}

DnsVoid run_netsh(const NetshTools& tools, const std::vector<std::string>& arguments) {
  auto output = core::run_command(tools.machine->child_processes(), tools.resolve, kNetsh,
                                  arguments, true, kNetshTimeLimit);
  if (!output) return Unexpected(failed(output.error().display()));
  if (auto checked = core::ensure_command_success(kNetsh, arguments, *output, std::nullopt);
      !checked) {
    return Unexpected(failed(checked.error().display()));
  }
  return {};
}

void run_netsh_best_effort(const NetshTools& tools, const std::vector<std::string>& arguments) {
  auto output = core::run_command(tools.machine->child_processes(), tools.resolve, kNetsh,
                                  arguments, true, kNetshTimeLimit);
  base::Result<void, core::AppError> checked =
      output ? core::ensure_command_success(kNetsh, arguments, *output, std::nullopt)
             : base::Result<void, core::AppError>(Unexpected(std::move(output.error())));
  if (!checked) {
    PELMOR_LOG_WARN(kNetworkTarget, "Best-effort netsh cleanup failed",
                    log::field("command", core::command_display(kNetsh, arguments)),
                    log::field("error", checked.error().display()));
  }
}

DnsVoid set_static_dns_servers(const NetshTools& tools, const std::string& adapter_arg,
                               std::string_view primary, std::string_view secondary) {
  auto addresses = parse_static_dns_servers(primary, secondary);
  if (!addresses) return Unexpected(std::move(addresses.error()));
  if (auto first = run_netsh(tools, {"dnsclient", "set", "dnsserver", adapter_arg, "source=static",
                                     fmt::format("address={}", (*addresses)[0]), "validate=no"});
      !first) {
    return first;
  }
  for (std::size_t k = 2; k <= addresses->size(); ++k) {
    if (auto more = run_netsh(tools, {"dnsclient", "add", "dnsserver", adapter_arg,
                                      fmt::format("address={}", (*addresses)[k - 1]),
                                      fmt::format("index={}", k), "validate=no"});
        !more) {
      return more;
    }
  }
  return {};
}

DnsVoid configure_adapter_dns(const NetshTools& tools, const std::string& primary,
                              const std::string& secondary, const std::string& adapter_arg,
                              const std::string& adapter_name) {
  if (auto parsed = parse_static_dns_servers(primary, secondary); !parsed) {
    return Unexpected(std::move(parsed.error()));
  }
  if (auto set = set_static_dns_servers(tools, adapter_arg, primary, secondary); !set) {
    return Unexpected(failed(fmt::format("Failed to configure adapter `{}` with DNS servers ({}, {}): {}",
                                         adapter_name, primary, secondary, set.error().display())));
  }
  return {};
}

DnsVoid switch_adapter_dns_to_dhcp(const NetshTools& tools, const std::string& adapter_arg,
                                   const std::string& adapter_name) {
  if (auto set = run_netsh(tools, {"dnsclient", "set", "dnsserver", adapter_arg, "source=dhcp",
                                   "validate=no"});
      !set) {
    return Unexpected(failed(fmt::format("Failed to reset DNS to DHCP on adapter `{}`: {}",
                                         adapter_name, set.error().display())));
  }
  return {};
}

asio::awaitable<DnsVoid> register_doh_server(const NetshTools& tools, std::string address,
                                             std::string doh_template) {
  const std::string server(base::trim_white_space(address));
  const std::string trimmed_template(base::trim_white_space(doh_template));
  if (server.empty() || trimmed_template.empty()) {
    co_return Unexpected(
        DnsOptimizerError::invalid_configuration("DoH server IP or template is missing"));
  }
  const auto job = [&tools, &server, &trimmed_template] {
    run_netsh_best_effort(tools, {"dnsclient", "delete", "encryption",
                                  fmt::format("server={}", server), "protocol=doh"});
    return run_netsh(tools, {"dnsclient", "add", "encryption", fmt::format("server={}", server),
                             fmt::format("dohtemplate={}", trimmed_template), "autoupgrade=yes",
                             "udpfallback=yes"});
  };
  DnsVoid registered = flatten(co_await runtime::run_blocking(std::ref(job)));
  if (!registered) co_return registered;
  PELMOR_LOG_DEBUG(kNetworkTarget, "Configured DoH server via netsh", log::field("server", server),
                   log::field("template", trimmed_template));
  co_return DnsVoid();
}

asio::awaitable<DnsVoid> set_global_doh(const NetshTools& tools, bool enabled) {
  const auto job = [&tools, enabled] {
    return run_netsh(tools, {"dnsclient", "set", "global", "doh=" + switch_value(enabled)});
  };
  DnsVoid set = flatten(co_await runtime::run_blocking(std::ref(job)));
  if (set) {
    PELMOR_LOG_DEBUG(kNetworkTarget, "Configured global DoH setting via netsh",
                     log::field("enabled", enabled));
  }
  co_return set;
}

asio::awaitable<DnsVoid> set_global_dot(const NetshTools& tools, bool enabled) {
  const auto job = [&tools, enabled] {
    return run_netsh(tools, {"dnsclient", "set", "global", "dot=" + switch_value(enabled)});
  };
  DnsVoid set = flatten(co_await runtime::run_blocking(std::ref(job)));
  if (set) {
    PELMOR_LOG_DEBUG(kNetworkTarget, "Configured global DoT setting via netsh",
                     log::field("enabled", enabled));
  }
  co_return set;
}

asio::awaitable<DnsVoid> clear_encryption_registration(const NetshTools& tools,
                                                       std::string address,
                                                       DnsProtocol protocol) {
  const std::string server(base::trim_white_space(address));
  if (server.empty()) co_return DnsVoid();
  const std::string protocol_argument = fmt::format("protocol={}", protocol_name(protocol));
  const auto job = [&tools, &server, &protocol_argument] {
    run_netsh_best_effort(tools, {"dnsclient", "delete", "encryption",
                                  fmt::format("server={}", server), protocol_argument});
  };
  co_return flatten(co_await runtime::run_blocking(std::ref(job)));
}

asio::awaitable<DnsVoid> clear_server_registrations(const NetshTools& tools,
                                                    const DnsServer& server,
                                                    DnsProtocol protocol) {
  if (auto first = co_await clear_encryption_registration(tools, server.primary, protocol);
      !first) {
    co_return first;
  }
  if (base::trim_white_space(server.secondary).empty()) co_return DnsVoid();
  co_return co_await clear_encryption_registration(tools, server.secondary, protocol);
}

asio::awaitable<DnsVoid> restore_global_encryption_defaults(const NetshTools& tools) {
  const auto job = [&tools]() -> DnsVoid {
    if (auto doh = run_netsh(tools, {"dnsclient", "delete", "global", "global=doh"}); !doh) {
      return doh;
    }
    return run_netsh(tools, {"dnsclient", "delete", "global", "global=dot"});
  };
  DnsVoid restored = flatten(co_await runtime::run_blocking(std::ref(job)));
  if (restored) {
    PELMOR_LOG_DEBUG(kNetworkTarget, "Restored global DoH/DoT settings to system defaults");
  }
  co_return restored;
}

asio::awaitable<AdapterOutcome> apply_servers_to_adapter(const NetshTools& tools,
                                                         NetworkAdapter adapter,
                                                         std::string primary,
                                                         std::string secondary) {
  PELMOR_LOG_DEBUG(kApplicationTarget, "Setting DNS servers", log::field("adapter", adapter.name),
                   log::field("adapter_index", adapter.index), log::field("adapter_id", adapter.id),
                   log::field("primary", primary), log::field("secondary", secondary));
  const std::string argument = adapter_argument(adapter);
  const auto job = [&tools, &primary, &secondary, &argument, &adapter] {
    return configure_adapter_dns(tools, primary, secondary, argument, adapter.name);
  };
  DnsVoid configured = flatten(co_await runtime::run_blocking(std::ref(job)));
  AdapterOutcome result{adapter.name, DnsVoid()};
  if (!configured) {
    result.outcome = Unexpected(failed(fmt::format(
        "Failed to set DNS servers on adapter `{}` (primary={}, secondary={}): {}", adapter.name,
        primary, secondary, configured.error().display())));
  }
  co_return result;
}

asio::awaitable<AdapterOutcome> reset_adapter_dns_to_dhcp(const NetshTools& tools,
                                                          NetworkAdapter adapter) {
  PELMOR_LOG_DEBUG(kApplicationTarget, "Resetting DNS to DHCP", log::field("adapter", adapter.name),
                   log::field("adapter_index", adapter.index),
                   log::field("adapter_id", adapter.id));
  const std::string argument = adapter_argument(adapter);
  const auto job = [&tools, &argument, &adapter] {
    return switch_adapter_dns_to_dhcp(tools, argument, adapter.name);
  };
  DnsVoid switched = flatten(co_await runtime::run_blocking(std::ref(job)));
  co_return AdapterOutcome{adapter.name, std::move(switched)};
}

asio::awaitable<void> for_each_adapter_three_at_a_time(
    const std::vector<NetworkAdapter>& adapters,
    std::function<asio::awaitable<AdapterOutcome>(NetworkAdapter)> step,
    std::function<void(const AdapterOutcome&)> done, runtime::Runtime& runtime) {
  if (adapters.empty()) co_return;
  auto results = std::make_shared<runtime::Channel<AdapterOutcome>>(adapters.size());
  std::vector<runtime::TaskHandle> tasks;
  std::size_t next = 0;
  const auto start_next = [&] {
    NetworkAdapter adapter = adapters[next++];
    auto body = [](std::shared_ptr<runtime::Channel<AdapterOutcome>> channel,
                   std::function<asio::awaitable<AdapterOutcome>(NetworkAdapter)> run,
                   NetworkAdapter target) -> asio::awaitable<void> {
      AdapterOutcome outcome = co_await run(std::move(target));
      (void)co_await channel->send(std::move(outcome));
    };
    tasks.push_back(runtime::spawn(runtime, body(results, step, std::move(adapter))));
  };
  while (next < adapters.size() && next < kAdaptersAtOnce) start_next();
  for (std::size_t finished = 0; finished < adapters.size(); ++finished) {
    auto outcome = co_await results->receive();
    if (!outcome) break;
    done(*outcome);
    if (next < adapters.size()) start_next();
  }
}

asio::awaitable<DnsVoid> set_adapter_dns_servers(const NetshTools& tools, const DnsServer& server) {
  auto adapters = co_await detect_dns_network_adapters(tools.machine->network_interfaces());
  if (!adapters) co_return Unexpected(std::move(adapters.error()));
  if (adapters->empty()) co_return Unexpected(DnsOptimizerError::no_network_adapters());
  const std::string primary = server.primary;
  const std::string secondary = server.secondary;
  bool any = false;
  // Named first: g++ 12 destroys lambda temporaries of a co_await expression twice.
  std::function<asio::awaitable<AdapterOutcome>(NetworkAdapter)> step =
      [&tools, &primary, &secondary](NetworkAdapter adapter) {
        return apply_servers_to_adapter(tools, std::move(adapter), primary, secondary);
      };
  std::function<void(const AdapterOutcome&)> done = [&](const AdapterOutcome& result) {
    if (result.outcome) {
      any = true;
      PELMOR_LOG_DEBUG(kApplicationTarget, "Applied DNS server addresses",
                       log::field("adapter", result.name), log::field("primary", primary),
                       log::field("secondary", secondary));
    } else {
      PELMOR_LOG_ERROR(kApplicationTarget, "Failed to set DNS server addresses",
                       log::field("adapter", result.name),
                       log::field("error", result.outcome.error().display()));
    }
  };
  co_await for_each_adapter_three_at_a_time(*adapters, step, done, *tools.runtime);
  if (!any) co_return Unexpected(failed("Failed to set DNS settings on any adapters"));
  co_return DnsVoid();
}

}  // namespace pelmor::booster::dns
