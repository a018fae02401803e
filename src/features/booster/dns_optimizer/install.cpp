/*
 * Registers the DNS optimizer's commands, puts its state under management and hooks DNS entries
 * into the booster history's restore. Handlers with nothing to assemble forward straight to the
 * dns functions. The two latency commands first build probe tools from what the app state holds,
 * and answer with one shared error when something they need is absent. Events leave through an
 * emitter that logs a failed send instead of passing it on, so reporting trouble does not change a
 * command's result.
 */
#include "features/booster/dns_optimizer/install.hpp"

#include <memory>

#include "context/booster_history.hpp"
#include "context/context.hpp"
#include "core/error.hpp"
#include "core/events.hpp"
#include "core/log/log.hpp"
#include "core/log/span.hpp"
#include "core/runtime/blocking.hpp"
#include "core/system/os_version.hpp"
#include "core/windows/dns_probes.hpp"
#include "core/windows/machine.hpp"
#include "features/booster/dns_optimizer/apply.hpp"
#include "features/booster/dns_optimizer/catalog.hpp"
#include "features/booster/dns_optimizer/current_dns.hpp"
#include "features/booster/dns_optimizer/current_latency.hpp"
#include "features/booster/dns_optimizer/history.hpp"
#include "features/booster/dns_optimizer/latency.hpp"
#include "features/booster/dns_optimizer/platform.hpp"
#include "features/booster/dns_optimizer/query.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace pelmor::booster {
namespace {

constexpr std::string_view kEventsTarget = "pelmor::features::booster::dns_optimizer::service";
constexpr std::string_view kCurrentTarget =
    "pelmor::features::booster::dns_optimizer::service::current_dns";

// The DNS error is flattened to its display text and carried as an operation error in the booster
// domain. Because base::Unexpected holds just the error, the same helper serves results with
// different value types, here a double and a latency map.
base::Unexpected<core::DomainError> no_transport() {
  return base::Unexpected(core::DomainError::booster(core::AppError::operation(
      dns::DnsOptimizerError::operation_failed("DNS probe transport not available").display())));
}

// The probes over the managed transport, on the runtime's clock; nothing when no transport is
// registered (the simulated machine registers its scripted one, the program the sockets).
std::shared_ptr<dns::ProbeTools> probe_tools_of(const commands::AppHandle& app) {
  // Both lookups must succeed: the transport does the sending and the context supplies the clock.
  // Callers check for the null result before they touch the tools.
  const auto transport = app.state().get<windows::DatagramTransport>();
  const auto context = app.state().get<context::AppContext>();
  if (!transport || !context) return nullptr;
  auto tools = std::make_shared<dns::ProbeTools>();
  tools->transport = transport;
  // Captures its own handle to the transport, so the factory stays usable after this function's
  // local is gone.
  tools->make_http_client = [transport](http::HttpClientOptions options) {
    return transport->make_doh_client(std::move(options));
  };
  // This is a bare pointer into the context's runtime. Both callers hold a context handle of their
  // own until they are done with the tools; a new caller should do the same.
  tools->clock = &context->runtime().clock();
  // Without a managed resolver port, the default port of ProbeTools stays in place.
  if (const auto port = app.state().get<dns::DnsResolverPort>()) tools->port = port->port;
  return tools;
}

// The sink is looked up once, when the emitter is made, and reused for every event. A missing sink
// is turned into an error value, so it takes the same path as a failed emit: one warning with the
// event's name, and nothing returned to the caller.
std::function<void(std::string_view, std::string)> event_emitter(const commands::AppHandle& app) {
  return [sink = app.state().get<core::EventSink>()](std::string_view name, std::string payload) {
    auto sent = sink ? sink->emit(name, std::move(payload))
                     : base::Result<void, std::string>(
                           base::Unexpected(std::string("no event sink")));
    if (!sent) {
      PELMOR_LOG_WARN(kEventsTarget, "Failed to emit DNS optimizer event",
                      log::field("event", name), log::field("error", sent.error()));
    }
  };
}

// An event that cannot be turned into JSON text is dropped, and the test carries on.
void emit_current_progress(const std::function<void(std::string_view, std::string)>& emit,
                           const dns::DnsCurrentTestProgressEvent& event) {
  if (auto text = json::to_text(event)) emit("dns:test-current-progress", std::move(*text));
}

// Reports started, then either completed or failed, each with the field that fits: the latency or
// the error text. A history entry is written for both outcomes, with 0.0 as the latency of a
// failed test, and the result of that write is ignored. The app handle is taken by value so that
// it lives in the coroutine's frame across the awaits.
asio::awaitable<core::DomainResult<double>> test_current_dns_latency(commands::AppHandle app) {
  const auto context = app.state().get<context::AppContext>();
  const auto machine = app.state().get<windows::Machine>();
  const auto tools = probe_tools_of(app);
  if (!tools || !machine || !context) co_return no_transport();
  const base::Clock& clock = *tools->clock;
  const base::MonoTime start = clock.mono_now();
  PELMOR_LOG_DEBUG(kCurrentTarget, "Testing current DNS latency");
  const auto emit = event_emitter(app);
  emit_current_progress(emit, {dns::DnsCurrentTestPhase::kStarted, std::nullopt, std::nullopt});
  auto tested = co_await dns::test_current_dns(*tools, *machine);
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock.mono_now() - start).count();
  // Clamps before the cast to unsigned: an elapsed value of -5 gives 0, where a plain cast would
  // wrap to 18446744073709551611.
  const std::uint64_t elapsed_ms = elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0;
  if (tested) {
    PELMOR_LOG_DEBUG(kCurrentTarget, "Current DNS latency test completed",
                     log::field("latency_ms", *tested), log::field("elapsed_ms", elapsed_ms));
    emit_current_progress(emit, {dns::DnsCurrentTestPhase::kCompleted, *tested, std::nullopt});
  } else {
    PELMOR_LOG_ERROR(kCurrentTarget, "Current DNS latency test failed",
                     log::field("error", tested.error().display()),
                     log::field("elapsed_ms", elapsed_ms));
    emit_current_progress(emit, {dns::DnsCurrentTestPhase::kFailed, std::nullopt,
                                 tested.error().display()});
  }
  (void)co_await dns::record_dns_history(
      app, dns::current_latency_history(tested.has_value(), tested.value_or(0.0), elapsed_ms));
  // Returned only now, after the event and the history entry, so that a failed test leaves both
  // behind as well.
  if (!tested) co_return base::Unexpected(dns::dns_operation_error(tested.error().display()));
  co_return *tested;
}

}  // namespace

commands::InstallFailures install_dns_optimizer(commands::CommandTable& table,
                                                commands::AppHandle& app) {
  using dns::DnsOptimizerState;
  using DnsState = commands::State<DnsOptimizerState>;
  // Managed before any command is registered, because several handlers below take this state as a
  // parameter.
  app.state().manage(dns::init_dns_optimizer_state());
  // Ties the kDnsOptimization action type to the DNS restore, which receives the whole history
  // entry to work from.
  context::booster_restores_of(app.state())
      ->add(history::BoosterActionType::kDnsOptimization,
            [](commands::AppHandle app, history::BoosterHistoryEntry entry) {
              return dns::restore_dns_settings(std::move(app), std::move(entry));
            });

  // The local has the same name as the namespace. Types such as commands::AppHandle still resolve
  // below, because name lookup in front of :: ignores variables.
  commands::Registrar commands(table);
  // The listed names match the handler's parameters one for one and in the same order, here and in
  // each command below. Change both together.
  commands.add(
      "get_dns_servers", {"state"},
      [](DnsState state) -> asio::awaitable<core::DomainResult<std::vector<dns::DnsServer>>> {
        log::Span span(log::Level::info, "pelmor::commands", "get_dns_servers");
        co_return co_await dns::list_dns_servers(*state);
      });
  // Does not wait for the run to stop. The run reads its flag before it starts any probe and again
  // whenever an outcome arrives, and winds down there.
  commands.add("cancel_dns_test", {"state"},
               [](DnsState state) -> asio::awaitable<core::DomainResult<bool>> {
                 co_return state->test->cancel();
               });
  commands.add(
      "test_dns_latency", {"app", "state", "server_ids", "test_encrypted", "skip_history"},
      [](commands::AppHandle app, DnsState state, std::vector<std::string> server_ids,
         bool test_encrypted, std::optional<bool> skip_history)
          -> asio::awaitable<core::DomainResult<dns::LatencyResults>> {
        const auto tools = probe_tools_of(app);
        const auto context = app.state().get<context::AppContext>();
        if (!tools || !context) co_return no_transport();
        dns::LatencyRunServices services;
        services.runtime = &context->runtime();
        services.tools = tools;
        // The machine is looked up now and kept in the closure, so the run can make the check
        // without knowing the app state.
        services.detect_windows_11 = [machine = app.state().get<windows::Machine>()] {
          return dns::detect_windows_11(machine);
        };
        services.emit = event_emitter(app);
        // This lambda is a coroutine that reads its captured app through the closure, and it takes
        // the results by reference. Both stay alive because the run owns the services and the
        // results, and awaits this call before it ends.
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
        // Leaving the argument out means that history is written; only an explicit true suppresses
        // it.
        request.skip_history = skip_history.value_or(false);
        // Hands over a shared handle to the state, so the run holds the catalogue, its lock and
        // the test slot for itself.
        co_return co_await dns::run_dns_latency_test(state.shared(), std::move(services),
                                                     std::move(request));
      });
  commands.add("get_current_dns", {"app", "skip_history_logging"},
               [](commands::AppHandle app, std::optional<bool> skip_history_logging)
                   -> asio::awaitable<core::DomainResult<std::vector<std::string>>> {
                 log::Span span(log::Level::info, "pelmor::commands", "get_current_dns",
                                log::field("skip_history_logging",
                                           skip_history_logging.value_or(false)));
                 co_return co_await dns::get_current_dns_servers(
                     std::move(app), skip_history_logging.value_or(false));
               });
  commands.add("invalidate_current_dns_cache", {"app"},
               [](commands::AppHandle app) -> asio::awaitable<core::DomainResult<void>> {
                 co_return co_await dns::clear_current_dns_cache(std::move(app));
               });
  // Clears the same cache as the command above, but its result has no room for an error: a failure
  // ends up in the log and the caller cannot tell it from success.
  commands.add("invalidate_dns_cache", {"app"},
               [](commands::AppHandle app) -> asio::awaitable<void> {
                 if (auto cleared = co_await dns::clear_current_dns_cache(std::move(app))) {
                   PELMOR_LOG_DEBUG(kCurrentTarget, "Invalidated current DNS cache");
                 } else {
                   PELMOR_LOG_WARN(kCurrentTarget, "Failed to invalidate current DNS cache: {}",
                                   cleared.error().display());
                 }
               });
  // The Windows 11 flag comes from the caller here and is passed on as given, whereas a latency
  // test detects it itself.
  commands.add("apply_dns_settings", {"app", "state", "server_id", "use_encrypted", "is_windows_11"},
               [](commands::AppHandle app, DnsState state, std::string server_id,
                  bool use_encrypted,
                  bool is_windows_11) -> asio::awaitable<core::DomainResult<dns::ApplyDnsResult>> {
                 co_return co_await dns::apply_dns_settings(std::move(app), state.shared(),
                                                            std::move(server_id), use_encrypted,
                                                            is_windows_11);
               });
  commands.add("reset_dns_settings", {"app"},
               [](commands::AppHandle app) -> asio::awaitable<core::DomainResult<bool>> {
                 co_return co_await dns::reset_dns_settings(std::move(app));
               });
  commands.add("test_current_dns_latency", {"app"},
               [](commands::AppHandle app) -> asio::awaitable<core::DomainResult<double>> {
                 co_return co_await test_current_dns_latency(std::move(app));
               });
  // Called on an rvalue because the registrar is finished at this point; what it collected goes
  // back to the caller to deal with.
  return std::move(commands).failures();
}

}  // namespace pelmor::booster
