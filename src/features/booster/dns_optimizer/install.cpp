#include "features/booster/dns_optimizer/install.hpp"

#include <memory>

#include "context/context.hpp"
#include "core/error.hpp"
#include "core/events.hpp"
#include "core/log/log.hpp"
#include "core/log/span.hpp"
#include "core/runtime/blocking.hpp"
#include "core/system/os_version.hpp"
#include "core/windows/dns_probes.hpp"
#include "core/windows/machine.hpp"
#include "features/booster/dns_optimizer/catalog.hpp"
#include "features/booster/dns_optimizer/history.hpp"
#include "features/booster/dns_optimizer/latency.hpp"
#include "features/booster/dns_optimizer/query.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace pelmor::booster {
namespace {

constexpr std::string_view kPlatformTarget = "pelmor::features::booster::dns_optimizer::platform";
constexpr std::string_view kEventsTarget = "pelmor::features::booster::dns_optimizer::service";

// Whether the managed machine runs build 22000 or later; false (with a warning) when the
// version can't be read.
asio::awaitable<bool> detect_windows_11(std::shared_ptr<windows::Machine> machine) {
  if (!machine) co_return false;
  const auto job = [&machine]() { return core::read_os_version(*machine); };
  auto outcome = co_await runtime::run_blocking(std::ref(job));
  if (!outcome) {
    PELMOR_LOG_WARN(kPlatformTarget,
                    "Failed to detect Windows build for DNS optimizer: System Info Error: Failed "
                    "to join OS info task: {}",
                    outcome.error().message);
    co_return false;
  }
  if (!*outcome) {
    PELMOR_LOG_WARN(kPlatformTarget, "Failed to detect Windows build for DNS optimizer: {}",
                    outcome->error().display());
    co_return false;
  }
  const auto build = dns::parse_windows_build((*outcome)->version);
  co_return build&&* build >= 22000;
}

}  // namespace

commands::InstallFailures install_dns_optimizer(commands::CommandTable& table,
                                                commands::AppHandle& app) {
  using dns::DnsOptimizerState;
  using DnsState = commands::State<DnsOptimizerState>;
  app.state().manage(dns::init_dns_optimizer_state());

  commands::Registrar commands(table);
  commands.add(
      "get_dns_servers", {"state"},
      [](DnsState state) -> asio::awaitable<core::DomainResult<std::vector<dns::DnsServer>>> {
        log::Span span(log::Level::info, "pelmor::commands", "get_dns_servers");
        co_return co_await dns::list_dns_servers(*state);
      });
  commands.add("cancel_dns_test", {"state"},
               [](DnsState state) -> asio::awaitable<core::DomainResult<bool>> {
                 co_return state->test->cancel();
               });
  commands.add(
      "test_dns_latency", {"app", "state", "server_ids", "test_encrypted", "skip_history"},
      [](commands::AppHandle app, DnsState state, std::vector<std::string> server_ids,
         bool test_encrypted, std::optional<bool> skip_history)
          -> asio::awaitable<core::DomainResult<dns::LatencyResults>> {
        const auto transport = app.state().get<windows::DatagramTransport>();
        const auto context = app.state().get<context::AppContext>();
        if (!transport || !context) {
          co_return base::Unexpected(core::DomainError::booster(core::AppError::operation(
              dns::DnsOptimizerError::operation_failed("DNS probe transport not available")
                  .display())));
        }
        auto tools = std::make_shared<dns::ProbeTools>();
        tools->transport = transport;
        tools->clock = &context->runtime().clock();
        dns::LatencyRunServices services;
        services.runtime = &context->runtime();
        services.tools = tools;
        services.detect_windows_11 = [machine = app.state().get<windows::Machine>()] {
          return detect_windows_11(machine);
        };
        services.emit = [sink = app.state().get<core::EventSink>()](std::string_view name,
                                                                    std::string payload) {
          auto sent =
              sink
                  ? sink->emit(name, std::move(payload))
                  : base::Result<void, std::string>(base::Unexpected(std::string("no event sink")));
          if (!sent) {
            PELMOR_LOG_WARN(kEventsTarget, "Failed to emit DNS event {}: {}", name, sent.error());
          }
        };
        services.record_history = [app](std::uint64_t test_time_ms,
                                        const dns::LatencyResults& results, std::uint64_t tested,
                                        std::uint64_t succeeded, std::uint64_t failed,
                                        std::vector<std::string> names, bool encrypted,
                                        bool is_windows_11) -> asio::awaitable<void> {
          auto entry = dns::latency_test_history(test_time_ms, results, tested, succeeded, failed,
                                                 names, encrypted, is_windows_11);
          (void)co_await dns::record_dns_history(app, std::move(entry));
        };
        dns::LatencyRunRequest request;
        request.server_ids = std::move(server_ids);
        request.test_encrypted = test_encrypted;
        request.skip_history = skip_history.value_or(false);
        co_return co_await dns::run_dns_latency_test(state.shared(), std::move(services),
                                                     std::move(request));
      });
  return std::move(commands).failures();
}

}  // namespace pelmor::booster
