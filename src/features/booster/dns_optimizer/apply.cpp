#include "features/booster/dns_optimizer/apply.hpp"

#include <algorithm>

#include "context/booster_history.hpp"
#include "context/context.hpp"
#include "core/base/unicode.hpp"
#include "core/log/format.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking.hpp"
#include "features/booster/dns_optimizer/current_dns.hpp"
#include "features/booster/dns_optimizer/history.hpp"
#include "features/booster/dns_optimizer/network.hpp"
#include "features/booster/dns_optimizer/platform.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace pelmor::booster::dns {
namespace {

constexpr std::string_view kApplyTarget = "pelmor::features::booster::dns_optimizer::service::apply";
constexpr std::string_view kApplicationTarget =
    "pelmor::features::booster::dns_optimizer::application";
constexpr std::string_view kDohLabel = "DNS-over-HTTPS (DoH)";

using base::Unexpected;

DnsOptimizerError failed(std::string text) {
  return DnsOptimizerError::operation_failed(std::move(text));
}

// The step's failure with its context text in front.
DnsVoid with_context(DnsVoid outcome, std::string_view context) {
  if (outcome) return outcome;
  return Unexpected(failed(fmt::format("{}: {}", context, outcome.error().display())));
}

asio::awaitable<DnsVoid> attempt_doh(const NetshTools& tools, const DnsServer& server) {
  const std::string doh_template = server.doh_endpoint.value_or("");
  PELMOR_LOG_DEBUG(kApplicationTarget, "Registering DoH template for DNS server",
                   log::field("server", server.name), log::field("server_id", server.id),
                   log::field("template", doh_template));
  DnsVoid step = with_context(
      co_await set_global_dot(tools, false),
      fmt::format("Failed to disable DoT before applying DoH for `{}`", server.name));
  if (!step) co_return step;
  step = with_context(co_await clear_server_registrations(tools, server, DnsProtocol::kDoT),
                      fmt::format("Failed to clear DoT server registration for `{}`", server.name));
  if (!step) co_return step;
  step = with_context(co_await register_doh_server(tools, server.primary, doh_template),
                      fmt::format("Failed to register the primary DoH endpoint for `{}` ({})",
                                  server.name, server.primary));
  if (!step) co_return step;
  // A blank secondary is no address to register.
  if (!base::trim_white_space(server.secondary).empty()) {
    step = with_context(co_await register_doh_server(tools, server.secondary, doh_template),
                        fmt::format("Failed to register the secondary DoH endpoint for `{}` ({})",
                                    server.name, server.secondary));
    if (!step) co_return step;
  }
  step = with_context(co_await set_global_doh(tools, true),
                      fmt::format("Failed to enable DoH before applying `{}`", server.name));
  if (!step) co_return step;
  co_return co_await set_adapter_dns_servers(tools, server);
}

std::optional<NetshTools> tools_of(const commands::AppHandle& app) {
  auto machine = app.state().get<windows::Machine>();
  auto context = app.state().get<context::AppContext>();
  if (!machine || !context) return std::nullopt;
  return make_netsh_tools(std::move(machine), context->runtime());
}

// The resolvers the adapters themselves give now, as the revert of the change sets them again.
// Never the cache or the snapshot: both lie in the data folder, which the user's processes can
// write, and the revert runs elevated on every adapter. Nothing when the adapters cannot be read:
// the change is then recorded without previous servers, and it has no revert.
asio::awaitable<std::optional<DnsList>> live_previous_servers(const NetshTools& tools) {
  auto read = co_await read_current_dns_servers(*tools.machine);
  if (read) co_return std::move(*read);
  PELMOR_LOG_WARN(kApplyTarget,
                  "Failed to read the DNS servers in use before the change; it is recorded "
                  "without them and cannot be reverted",
                  log::field("error", read.error().display()));
  co_return std::nullopt;
}

std::optional<std::string> text_member(const json::Value& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

}  // namespace

ProtocolPlan plan_dns_protocols(const DnsServer& server, bool use_encrypted,
                                const std::optional<std::string>& windows_11_reason) {
  using enum DnsProtocol;
  if (!use_encrypted) return {{kPlain}, std::nullopt};
  if (!server.supports_encrypted) {
    return {{kPlain}, "Selected server does not support encrypted DNS"};
  }
  if (windows_11_reason) return {{kPlain}, *windows_11_reason};
  if (server.has_protocol(kDoH) && server.doh_endpoint) return {{kDoH, kPlain}, std::nullopt};
  return {{kPlain}, "Selected server does not support DNS-over-HTTPS"};
}

std::string plain_protocol_label(const std::optional<std::string>& fallback_reason) {
  if (!fallback_reason) return "Standard DNS";
  return fmt::format("Standard DNS (fallback: {})", *fallback_reason);
}

asio::awaitable<DnsVoid> apply_plain_dns(const NetshTools& tools, const DnsServer& server,
                                         const std::optional<std::string>& windows_11_reason) {
  if (windows_11_reason) co_return co_await set_adapter_dns_servers(tools, server);
  DnsVoid step = with_context(
      co_await set_global_doh(tools, false),
      fmt::format("Failed to disable DoH before applying plain DNS for `{}`", server.name));
  if (!step) co_return step;
  step = with_context(
      co_await set_global_dot(tools, false),
      fmt::format("Failed to disable DoT before applying plain DNS for `{}`", server.name));
  if (!step) co_return step;
  step = with_context(co_await clear_server_registrations(tools, server, DnsProtocol::kDoH),
                      fmt::format("Failed to clear DoH server registration for `{}`", server.name));
  if (!step) co_return step;
  step = with_context(co_await clear_server_registrations(tools, server, DnsProtocol::kDoT),
                      fmt::format("Failed to clear DoT server registration for `{}`", server.name));
  if (!step) co_return step;
  co_return co_await set_adapter_dns_servers(tools, server);
}

asio::awaitable<base::Result<ApplyDnsResult, DnsOptimizerError>> apply_dns_server(
    const DnsOptimizerState& state, const NetshTools& tools, std::string server_id,
    bool use_encrypted, bool is_windows_11) {
  std::optional<DnsServer> found;
  {
    auto guard = co_await state.lock->read();
    if (const auto it = state.servers->find(server_id); it != state.servers->end()) {
      found = it->second;
    }
  }
  if (!found) {
    co_return Unexpected(DnsOptimizerError::invalid_configuration(
        fmt::format("DNS server with ID {} not found", server_id)));
  }
  const DnsServer& server = *found;
  PELMOR_LOG_DEBUG(kApplicationTarget, "Applying DNS settings for server {} ({})", server.name,
                   server.id);
  const std::optional<std::string> windows_11_reason =
      is_windows_11 ? std::nullopt : std::optional<std::string>(kWindows11Requirement);
  ProtocolPlan plan = plan_dns_protocols(server, use_encrypted, windows_11_reason);
  for (const DnsProtocol protocol : plan.protocols) {
    if (protocol == DnsProtocol::kDoH) {
      DnsVoid doh = co_await attempt_doh(tools, server);
      if (doh) co_return ApplyDnsResult{true, std::string(kDohLabel)};
      PELMOR_LOG_WARN(kApplicationTarget,
                      "Failed to apply encrypted DNS protocol for the selected server",
                      log::field("reason", doh.error().display()));
      if (!plan.fallback_reason) plan.fallback_reason = doh.error().display();
      continue;
    }
    DnsVoid plain = co_await apply_plain_dns(tools, server, windows_11_reason);
    if (!plain) co_return Unexpected(std::move(plain.error()));
    co_return ApplyDnsResult{true, plain_protocol_label(plan.fallback_reason)};
  }
  co_return Unexpected(failed("No DNS protocol could be applied"));
}

asio::awaitable<DnsVoid> reset_dns_to_dhcp(const NetshTools& tools) {
  PELMOR_LOG_DEBUG(kApplicationTarget, "Resetting DNS settings to system defaults (DHCP)");
  if (auto current = co_await read_current_dns_servers(*tools.machine)) {
    for (const std::string& address : *current) {
      if (auto doh = co_await clear_encryption_registration(tools, address, DnsProtocol::kDoH);
          !doh) {
        PELMOR_LOG_WARN(kApplicationTarget, "Failed to clear DoH server config during reset",
                        log::field("server", address), log::field("error", doh.error().display()));
      }
      if (auto dot = co_await clear_encryption_registration(tools, address, DnsProtocol::kDoT);
          !dot) {
        PELMOR_LOG_WARN(kApplicationTarget, "Failed to clear DoT server config during reset",
                        log::field("server", address), log::field("error", dot.error().display()));
      }
    }
  }
  if (auto restored = co_await restore_global_encryption_defaults(tools); !restored) {
    PELMOR_LOG_WARN(kApplicationTarget,
                    "Failed to restore global encrypted DNS settings during reset; continuing "
                    "with per-adapter DHCP reset",
                    log::field("error", restored.error().display()));
  }
  auto adapters = co_await detect_dns_network_adapters(tools.machine->network_interfaces());
  if (!adapters) co_return Unexpected(std::move(adapters.error()));
  if (adapters->empty()) co_return Unexpected(DnsOptimizerError::no_network_adapters());
  bool any = false;
  // Named first: g++ 12 destroys lambda temporaries of a co_await expression twice.
  std::function<asio::awaitable<AdapterOutcome>(NetworkAdapter)> step =
      [&tools](NetworkAdapter adapter) { return reset_adapter_dns_to_dhcp(tools, std::move(adapter)); };
  std::function<void(const AdapterOutcome&)> done = [&any](const AdapterOutcome& result) {
    if (result.outcome) {
      any = true;
      PELMOR_LOG_DEBUG(kApplicationTarget, "Reset DNS to DHCP", log::field("adapter", result.name));
    } else {
      PELMOR_LOG_ERROR(kApplicationTarget, "Failed to reset DNS to DHCP",
                       log::field("adapter", result.name),
                       log::field("error", result.outcome.error().display()));
    }
  };
  co_await for_each_adapter_three_at_a_time(*adapters, step, done, *tools.runtime);
  if (!any) co_return Unexpected(failed("Failed to reset DNS settings on any adapters"));
  co_return DnsVoid();
}

core::DomainError dns_operation_error(std::string message) {
  return core::DomainError::booster(core::AppError::operation(std::move(message)));
}

asio::awaitable<core::DomainResult<ApplyDnsResult>> apply_dns_settings(
    commands::AppHandle app, std::shared_ptr<DnsOptimizerState> state, std::string server_id,
    bool use_encrypted, bool is_windows_11) {
  std::vector<std::string> keys{"booster", "booster_dns_optimizer"};
  if (auto gate = co_await context::require_feature_flag(app, std::move(keys)); !gate) {
    co_return Unexpected(core::DomainError::booster(std::move(gate.error())));
  }
  PELMOR_LOG_DEBUG(kApplyTarget, "Applying DNS settings", log::field("server_id", server_id),
                   log::field("use_encrypted", use_encrypted),
                   log::field("is_windows_11", is_windows_11));
  const std::optional<NetshTools> tools = tools_of(app);
  if (!tools) co_return Unexpected(dns_operation_error("No machine is available"));
  // The machine's own build decides: a wrong flag from the front end would make every plain
  // apply fail or leave DoH switched on.
  const bool detected = co_await detect_windows_11(tools->machine);
  if (detected != is_windows_11) {
    PELMOR_LOG_WARN(kApplyTarget, "The front end's Windows 11 flag disagrees with the machine",
                    log::field("is_windows_11", is_windows_11), log::field("detected", detected));
  }
  auto exclusive = co_await state->change_lock->write();
  const std::optional<DnsList> previous = co_await live_previous_servers(*tools);
  auto applied = co_await apply_dns_server(*state, *tools, server_id, use_encrypted, detected);
  if (!applied) {
    const std::string text = applied.error().display();
    (void)co_await record_dns_history(app, apply_failure_history(server_id, text));
    co_return Unexpected(dns_operation_error(text));
  }
  if (auto cleared = co_await clear_current_dns_cache(app); !cleared) {
    PELMOR_LOG_WARN(kApplyTarget, "Failed to invalidate DNS cache after apply: {}",
                    cleared.error().display());
  }
  const DnsList current = co_await current_dns_or_empty(app);
  DnsServer server;
  {
    auto guard = co_await state->lock->read();
    if (const auto it = state->servers->find(server_id); it != state->servers->end()) {
      server = it->second;
    }
  }
  (void)co_await record_dns_history(
      app, apply_success_history(server.id, server.name, server.provider, applied->protocol,
                                 server.primary, server.secondary, previous, current));
  co_return std::move(*applied);
}

asio::awaitable<core::DomainResult<bool>> reset_dns_settings(commands::AppHandle app) {
  std::vector<std::string> keys{"booster", "booster_dns_optimizer"};
  if (auto gate = co_await context::require_feature_flag(app, std::move(keys)); !gate) {
    co_return Unexpected(core::DomainError::booster(std::move(gate.error())));
  }
  const std::optional<NetshTools> tools = tools_of(app);
  const auto state = app.state().get<DnsOptimizerState>();
  if (!tools || !state) co_return Unexpected(dns_operation_error("No machine is available"));
  auto exclusive = co_await state->change_lock->write();
  const std::optional<DnsList> previous = co_await live_previous_servers(*tools);
  DnsVoid reset = co_await reset_dns_to_dhcp(*tools);
  if (!reset) {
    const std::string text = reset.error().display();
    (void)co_await record_dns_history(app, reset_failure_history(text));
    co_return Unexpected(dns_operation_error(text));
  }
  if (auto cleared = co_await clear_current_dns_cache(app); !cleared) {
    PELMOR_LOG_WARN(kApplyTarget, "Failed to invalidate DNS cache after reset: {}",
                    cleared.error().display());
  }
  const DnsList current = co_await current_dns_or_empty(app);
  (void)co_await record_dns_history(app, reset_success_history(previous, current));
  co_return true;
}

asio::awaitable<core::DomainResult<void>> restore_dns_settings(commands::AppHandle app,
                                                               history::BoosterHistoryEntry entry) {
  const json::Value state_value = entry.previous_state.value_or(json::Value());
  // Nothing: back to DHCP; otherwise primary and secondary as recorded.
  std::optional<std::pair<std::string, std::string>> servers;
  if (const auto text = text_member(state_value)) {
    if (text->contains(',')) {
      const std::size_t comma = text->find(',');
      if (text->find(',', comma + 1) != std::string::npos) {
        co_return Unexpected(dns_operation_error("Invalid DNS format in previous state"));
      }
      servers = std::pair{text->substr(0, comma), text->substr(comma + 1)};
    } else if (*text != "automatic") {
      co_return Unexpected(dns_operation_error("Invalid DNS format in previous state"));
    }
  } else if (state_value.is_object() && state_value.contains("previous_dns") &&
             state_value["previous_dns"].is_array()) {
    std::vector<std::string> addresses;
    for (const json::Value& item : state_value["previous_dns"]) {
      const auto address = text_member(item);
      if (!address) co_return Unexpected(dns_operation_error("Invalid previous DNS state format"));
      addresses.push_back(*address);
    }
    if (!addresses.empty()) {
      servers = std::pair{addresses[0], addresses.size() > 1 ? addresses[1] : std::string()};
    }
  } else {
    co_return Unexpected(dns_operation_error("Invalid previous DNS state format"));
  }

  const std::optional<NetshTools> tools = tools_of(app);
  const auto state = app.state().get<DnsOptimizerState>();
  if (!tools || !state) co_return Unexpected(dns_operation_error("No machine is available"));
  auto exclusive = co_await state->change_lock->write();
  auto adapters = co_await detect_dns_network_adapters(tools->machine->network_interfaces());
  if (!adapters) {
    co_return Unexpected(dns_operation_error(
        fmt::format("Failed to get network adapters: {}", adapters.error().display())));
  }
  bool any = false;
  for (const NetworkAdapter& adapter : *adapters) {
    const std::string argument = adapter_argument(adapter);
    const auto job = [&]() -> DnsVoid {
      return servers ? configure_adapter_dns(*tools, servers->first, servers->second, argument,
                                             adapter.name)
                     : switch_adapter_dns_to_dhcp(*tools, argument, adapter.name);
    };
    auto outcome = co_await runtime::run_blocking(std::ref(job));
    if (outcome && *outcome) any = true;
  }
  if (!any) {
    co_return Unexpected(dns_operation_error(
        servers ? "Failed to apply previous DNS settings to any adapter"
                : "Failed to reset DNS settings to automatic on any adapter"));
  }
  if (auto cleared = co_await clear_current_dns_cache(app); !cleared) {
    PELMOR_LOG_WARN(kApplyTarget, "Failed to invalidate DNS cache after revert: {}",
                    cleared.error().display());
  }
  co_return core::DomainResult<void>();
}

}  // namespace pelmor::booster::dns
