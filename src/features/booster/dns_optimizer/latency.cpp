/*
 * Measures the latency of chosen catalogue servers, a few at a time, and reports each step as an
 * event. A run claims the single test slot, copies the selected servers out under a read lock, and
 * spawns one task per server. The tasks send their outcomes through a channel to the run's loop,
 * which alone counts them, emits progress and starts the next task. Only a run that was not
 * cancelled writes its statuses back to the catalogue and records history.
 */
#include "features/booster/dns_optimizer/latency.hpp"

#include <deque>

#include "core/log/log.hpp"
#include "core/runtime/channel.hpp"
#include "core/runtime/task.hpp"
#include "features/booster/dns_optimizer/query.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace pelmor::booster::dns {
namespace {

constexpr std::string_view kTarget = "pelmor::features::booster::dns_optimizer::service::latency";
// Upper bound on measurements in flight: the run starts this many and then adds one for each
// outcome it receives.
constexpr std::size_t kWindow = 3;
constexpr std::string_view kWindows11Reason =
    "Windows 11 or later is required for encrypted DNS configuration";

base::Unexpected<core::DomainError> booster_failure(std::string message) {
  return base::Unexpected(
      core::DomainError::booster(core::AppError::operation(std::move(message))));
}

struct ServerOutcome {
  std::string id;
  std::string name;
  base::Result<double, DnsOptimizerError> result;
};

template <class T>
void emit_record(const LatencyRunServices& services, std::string_view name, const T& payload) {
  auto text = json::to_text(payload);
  if (text) services.emit(name, std::move(*text));
}

// Everything comes in by value or shared pointer because the task runs in its own coroutine and a
// cancelled run can return before it. The random delay spreads out probes that were started
// together.
asio::awaitable<void> measure_server(std::shared_ptr<runtime::Channel<ServerOutcome>> results,
                                     std::shared_ptr<const ProbeTools> tools, DnsServer server,
                                     bool test_encrypted, std::shared_ptr<http::HttpClient> client,
                                     EncryptedTestReasons reasons) {
  co_await random_delay(*tools, 50, 200);
  // Built step by step: g++ 12 mishandles a co_await inside an aggregate initialiser.
  auto result =
      co_await test_dns_server(*tools, server, test_encrypted, client, std::move(reasons));
  ServerOutcome outcome;
  outcome.id = server.id;
  outcome.name = server.name;
  outcome.result = std::move(result);
  (void)co_await results->send(std::move(outcome));
}

// Releases the run's slot on every path out of the run.
struct SlotRelease {
  std::shared_ptr<DnsTestSlot> slot;
  std::shared_ptr<std::atomic<bool>> run;
  ~SlotRelease() { slot->release(run); }
};

}  // namespace

DnsTestStatus failure_status(const DnsOptimizerError& error) {
  using Kind = DnsOptimizerError::Kind;
  // Without a default case, compilers can warn when a new kind is not listed. The return after the
  // switch covers values outside the enumerators.
  switch (error.kind()) {
    case Kind::kNoNetworkAdapters:
    case Kind::kWindowsApi:
    case Kind::kHttp:
      return DnsTestStatus::kUnreachable;
    case Kind::kTimeout:
      return DnsTestStatus::kTimeout;
    case Kind::kSystemConfiguration:
    case Kind::kInvalidConfiguration:
    case Kind::kOperationFailed:
      return DnsTestStatus::kError;
  }
  return DnsTestStatus::kError;
}

asio::awaitable<base::Result<LatencyResults, core::DomainError>> run_dns_latency_test(
    std::shared_ptr<DnsOptimizerState> state, LatencyRunServices services,
    LatencyRunRequest request) {
  auto run = state->test->claim();
  if (!run) {
    co_return booster_failure(
        DnsOptimizerError::operation_failed("A DNS latency test is already in progress").display());
  }
  // Created only after the claim succeeded, so a refused call never releases the slot that another
  // run holds.
  SlotRelease release{state->test, run};

  const bool is_windows_11 = co_await services.detect_windows_11();
  EncryptedTestReasons reasons;
  // On Windows 11 the reasons keep their default state. They are handed to the tests, which still
  // run on older systems.
  if (!is_windows_11) reasons = {std::string(kWindows11Reason), std::string(kWindows11Reason)};

  // Results are keyed by id while progress counts outcomes, so a repeated id would be counted
  // twice but stored once.
  const std::vector<std::string> ids = dedupe_server_ids(std::move(request.server_ids));
  if (ids.empty()) co_return booster_failure("No DNS servers selected for latency test");
  std::vector<DnsServer> selected;
  std::vector<std::string> unknown;
  {
    // The lock is held just for the lookup. The servers are copied, so the measurements need no
    // lock and the catalogue stays available during the run.
    auto guard = co_await state->lock->read();
    for (const std::string& id : ids) {
      const auto it = state->servers->find(id);
      if (it == state->servers->end()) {
        unknown.push_back(id);
      } else {
        selected.push_back(it->second);
      }
    }
  }
  if (selected.empty()) co_return booster_failure("No matching DNS servers found for latency test");
  if (!unknown.empty()) {
    std::string list = "[";
    for (std::size_t i = 0; i < unknown.size(); ++i) {
      // Builds a quoted list: the ids a and b become ["a", "b"]. Unknown ids are left out of the
      // total, so five ids with two unknown ones give a total of 3.
      list += (i ? ", \"" : "\"") + unknown[i] + "\"";
    }
    list += "]";
    PELMOR_LOG_WARN(kTarget, "Ignoring unknown DNS server IDs for latency test",
                    log::field("unknown_ids", list));
  }
  PELMOR_LOG_DEBUG(kTarget, "Testing DNS server latencies",
                   log::field("server_count", static_cast<std::int64_t>(selected.size())),
                   log::field("test_encrypted", request.test_encrypted));

  const base::Clock& clock = *services.tools->clock;
  // Timing starts after detection and lookup, so the recorded test time leaves those out.
  const base::MonoTime started = clock.mono_now();
  const std::uint64_t total = selected.size();
  // Sends the same pair of events for an early and a late cancel. The summary reports zero
  // successes and failures even if some servers had finished, and the empty map is returned as a
  // success, not an error.
  const auto cancelled = [&](std::uint64_t done) -> LatencyResults {
    emit_record(services, "dns:test-progress", DnsTestCancelledEvent{true, done, total});
    emit_record(services, "dns:test-summary", DnsTestSummaryEvent{0, 0, total, {}, true});
    return {};
  };
  // A cancel may have come in during the awaits above. No task exists yet, so there is nothing to
  // stop.
  if (run->load()) {
    PELMOR_LOG_DEBUG(kTarget, "DNS latency test cancelled before execution started");
    co_return cancelled(0);
  }
  std::shared_ptr<http::HttpClient> client;
  // A failure here does not end the run: it is logged and the tests receive a null client.
  if (auto made = create_doh_client(*services.tools)) {
    client = std::move(*made);
  } else {
    PELMOR_LOG_WARN(kTarget, "Failed to create HTTP client for DoH tests: {}", made.error());
  }

  // Has room for one outcome per server, which is exactly what each task sends.
  auto results_channel = std::make_shared<runtime::Channel<ServerOutcome>>(selected.size());
  auto& runtime = *services.runtime;
  std::vector<runtime::TaskHandle> tasks;
  std::size_t next = 0;
  // The start event goes out before the task is spawned. With five servers, the first three start
  // at once, the first two outcomes start the fourth and fifth, and the remaining outcomes start
  // nothing.
  const auto start_next = [&] {
    const DnsServer& server = selected[next++];
    emit_record(services, "dns:test-start", DnsTestStartEvent{server.id, server.name});
    tasks.push_back(
        runtime::spawn(runtime, measure_server(results_channel, services.tools, server,
                                               request.test_encrypted, client, reasons)));
  };
  while (next < selected.size() && next < kWindow) start_next();

  LatencyResults results;
  std::vector<DnsTestFailure> failures;
  std::uint64_t done = 0;
  while (done < total) {
    auto outcome = co_await results_channel->receive();
    if (!outcome) break;
    // Checked before counting, so the outcome that just arrived is discarded. If two of five were
    // counted, the cancel event says 2 of 5.
    if (run->load()) {
      PELMOR_LOG_DEBUG(kTarget, "DNS latency test cancelled by user");
      for (const auto& task : tasks) task.cancel();
      co_return cancelled(done);
    }
    ++done;
    if (outcome->result) {
      results[outcome->id] = *outcome->result;
      emit_record(services, "dns:test-progress",
                  DnsTestProgressEvent{outcome->id, outcome->name, *outcome->result,
                                       DnsTestStatus::kSuccess, std::nullopt, done, total});
    } else {
      const DnsTestStatus status = failure_status(outcome->result.error());
      std::string text = outcome->result.error().display();
      failures.push_back(DnsTestFailure{outcome->id, status, text});
      emit_record(services, "dns:test-progress",
                  DnsTestProgressEvent{outcome->id, outcome->name, std::nullopt, status,
                                       std::move(text), done, total});
    }
    if (next < selected.size()) start_next();
  }
  const auto test_time = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.mono_now() - started).count());
  emit_record(services, "dns:test-summary",
              DnsTestSummaryEvent{results.size(), failures.size(), total, failures, false});
  {
    // Ids are looked up again because the lock was free during the run and an entry may be gone.
    // All events were emitted beforehand, so none is sent while the write lock is held.
    auto guard = co_await state->lock->write();
    for (const auto& [id, latency] : results) {
      const auto it = state->servers->find(id);
      if (it == state->servers->end()) continue;
      it->second.latency = latency;
      it->second.test_status = DnsTestStatus::kSuccess;
      it->second.test_error.reset();
    }
    for (const DnsTestFailure& failure : failures) {
      const auto it = state->servers->find(failure.id);
      if (it == state->servers->end()) continue;
      // Latency is left untouched, so a value from an earlier success remains beside the new
      // failure status.
      it->second.test_status = failure.status;
      it->second.test_error = failure.error;
    }
  }
  if (!request.skip_history && services.record_history) {
    std::vector<std::string> names;
    // Names cover each tested server in selection order, including those that failed.
    for (const DnsServer& server : selected) names.push_back(server.name);
    co_await services.record_history(test_time, results, total, results.size(), failures.size(),
                                     std::move(names), request.test_encrypted, is_windows_11);
  }
  // Holds successes only; if every server failed, the map is empty and the call still succeeds.
  co_return results;
}

}  // namespace pelmor::booster::dns
