// The everyday session check on a cached session, from 16 threads at once while a writer takes
// the session's lock every millisecond, against a baseline that does the check's own reading
// alone: the same two read locks (of a lock with the same writer), a clock read and a parse of
// the expiry each. Goal: a ratio within 1.5.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "core/base/rfc3339.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/rw_lock.hpp"
#include "core/runtime/task.hpp"
#include "core/system/client_identity.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "features/auth/service/auth_service.hpp"

namespace pelmor::auth {
namespace {

struct SessionCheckWorld {
  SessionCheckWorld() {
    auto client = account::create_auth_client(
        {"http://127.0.0.1:9", core::build_client_identity(machine.machine(), "0.2.4"), nullptr});
    if (!client) throw std::runtime_error(client.error().display());
    auto store = memory_session_store();
    AuthServiceParts parts;
    parts.runtime = &runtime;
    parts.client = std::make_shared<const account::AuthClient>(std::move(*client));
    parts.store = store;
    parts.protection = &machine.machine().data_protection();
    // The cached answer stays the answer for the whole run.
    parts.timing.session_validation_interval_secs = 1'000'000'000;
    service = AuthService::create(std::move(parts));
    account::StoredAuthState state;
    state.is_authenticated = true;
    state.session_token = "token";
    state.refresh_token = "refresh";
    const std::int64_t now = service->now_secs();
    state.last_validated = now;
    state.permissions_last_validated = now;
    expires_at = base::format_rfc3339_unix_seconds(now + 10 * 86400).value();
    state.expires_at = expires_at;
    store->set(json::to_value(state).value());
    if (!runtime::block_on(runtime, service->check_stored_session()).value_or(false)) {
      throw std::runtime_error("the session was not restored");
    }
    writer = std::thread([this] {
      while (!stop) {
        runtime::block_on(runtime, service->invalidate_permissions_cache());
        runtime::block_on(runtime, take_baseline_write());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~SessionCheckWorld() {
    stop = true;
    writer.join();
    service.reset();
    runtime.shutdown();
  }

  asio::awaitable<void> take_baseline_write() { auto guard = co_await lock.write(); }

  // What the check itself must do: two read locks, the clock and the expiry each time.
  asio::awaitable<bool> baseline() {
    bool fresh = true;
    for (int i = 0; i < 2; ++i) {
      auto guard = co_await lock.read();
      const base::SysNanos now = runtime.clock().wall_now();
      const auto expiry = base::parse_rfc3339_unix_seconds(expires_at);
      fresh = fresh && expiry && *expiry > std::chrono::floor<std::chrono::seconds>(now)
                                               .time_since_epoch()
                                               .count();
    }
    co_return fresh;
  }

  runtime::Runtime runtime;
  windows::sim::SimMachine machine;
  std::shared_ptr<AuthService> service;
  runtime::RwLock lock;
  std::string expires_at;
  std::atomic<bool> stop{false};
  std::thread writer;
};

SessionCheckWorld& session_check_world() {
  static SessionCheckWorld world;
  return world;
}

void BM_CachedSessionCheckAgainstItsOwnReads(benchmark::State& state) {
  SessionCheckWorld& world = session_check_world();
  using Clock = std::chrono::steady_clock;
  Clock::duration step{};
  Clock::duration baseline{};
  for (auto _ : state) {
    const auto start = Clock::now();
    const auto valid = runtime::block_on(world.runtime, world.service->validate_session());
    const auto middle = Clock::now();
    const bool fresh = runtime::block_on(world.runtime, world.baseline());
    const auto end = Clock::now();
    if (!valid || !*valid || !fresh) state.SkipWithError("the session was not valid from cache");
    step += middle - start;
    baseline += end - middle;
    state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
  }
  if (baseline.count() > 0) {
    state.counters["over_baseline"] = benchmark::Counter(
        static_cast<double>(step.count()) / static_cast<double>(baseline.count()),
        benchmark::Counter::kAvgThreads);
    state.counters["baseline_us"] = benchmark::Counter(
        std::chrono::duration<double, std::micro>(baseline).count() /
            static_cast<double>(state.iterations()),
        benchmark::Counter::kAvgThreads);
  }
}
BENCHMARK(BM_CachedSessionCheckAgainstItsOwnReads)
    ->Threads(16)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pelmor::auth
