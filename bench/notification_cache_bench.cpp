// A hit of the notification list cache on 1,000 notifications against copying the same list
// under a plain shared lock. Both are timed inside one task per iteration, so that neither
// carries the cost of handing work to the runtime. Goal: a ratio within 1.5.
#include <benchmark/benchmark.h>

#include <shared_mutex>
#include <stdexcept>

#include "bench/side_by_side.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "features/notifications/cache.hpp"

namespace pelmor::notifications {
namespace {

// Builds the same 1,000 entries on each call, varied by index so that optional fields are both set
// and empty: entry 10 is an update with an action link and is read, entry 3 an announcement with
// neither link nor read time.
std::vector<UserNotification> notification_bench_list() {
  std::vector<UserNotification> list;
  for (int i = 0; i < 1000; ++i) {
    UserNotification n;
    n.id = "notification-" + std::to_string(i) + "-0f8fad5b-d9cb-469f-a165-70867728950e";
    n.title = "A new version of the cleaning rules is available (" + std::to_string(i) + ")";
    n.message = "The rules of this week clean the caches of three more browsers and two launchers; "
                "open the cleaner to scan with them.";
    n.type = i % 3 == 0 ? "announcement" : "update";
    if (i % 2 == 0) {
      n.action_url = "https://pelmor.app/notes/" + std::to_string(i);
      n.action_label = "Read the notes";
    }
    n.is_read = i % 5 == 0;
    n.delivered_at = "2026-12-17T10:00:00.123456Z";
    if (n.is_read) n.read_at = "2026-12-17T11:00:00Z";
    list.push_back(std::move(n));
  }
  return list;
}

// Holds one list twice, in the cache and in plain, so both sides of the comparison deliver equal
// data. The member order matters: cache is built from runtime's clock, so runtime has to be
// declared before it.
struct NotificationBenchWorld {
  NotificationBenchWorld() : cache(runtime.clock()), plain(notification_bench_list()) {
    runtime::block_on(runtime, cache.store_notification_list(false, plain, cache.epoch()));
  }
  // Runs before any member is destroyed, so the runtime is shut down while the cache still exists.
  ~NotificationBenchWorld() { runtime.shutdown(); }

  runtime::Runtime runtime;
  NotificationCache cache;
  std::shared_mutex plain_lock;
  std::vector<UserNotification> plain;
};

// Times both reads back to back, with middle ending the first and starting the second. Both
// results live until the coroutine ends, so freeing them is in neither figure.
asio::awaitable<bool> notification_bench_once(NotificationBenchWorld& world,
                                              bench::SideBySide& timer) {
  const auto start = bench::SideBySide::Clock::now();
  auto hit = co_await world.cache.get_cached_notification_list(false);
  const auto middle = bench::SideBySide::Clock::now();
  std::vector<UserNotification> copy;
  {
    std::shared_lock lock(world.plain_lock);
    copy = world.plain;
  }
  const auto end = bench::SideBySide::Clock::now();
  timer.add(middle - start, end - middle);
  benchmark::DoNotOptimize(copy.data());
  // An empty hit gives false before it is dereferenced; a list of another length also fails the
  // run.
  co_return hit && hit->size() == copy.size();
}

void BM_NotificationCacheHitAgainstAPlainSharedLockCopy(benchmark::State& state) {
  // Static, so the library's repeated calls of this function reuse one filled cache.
  static NotificationBenchWorld world;
  bench::SideBySide timer(state);
  for (auto _ : state) {
    if (!runtime::block_on(world.runtime, notification_bench_once(world, timer))) {
      state.SkipWithError("the cached list was not served");
      break;
    }
  }
  timer.report_ratio<std::micro>("plain_copy_us", "over_plain_copy");
}
BENCHMARK(BM_NotificationCacheHitAgainstAPlainSharedLockCopy)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pelmor::notifications
