// What the snapshot cache costs its callers: a value answered from memory (the common case, on
// every page the front end opens), and a cold cache hit by 100 callers at once, which must cost
// one fetch and one disk write, not a hundred. A memory hit hands out the value memory holds,
// shared, and is meant to stay within 1 microsecond (a lock and a lookup are some 50 ns).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/cache/cache.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/storage/kv_store.hpp"

namespace {

using namespace pelmor;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// A data folder of its own for the run, removed at the end.
class BenchFolder {
 public:
  BenchFolder()
      : path_(fs::temp_directory_path() /
              ("pelmor-bench-" +
               std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()))) {
    fs::create_directories(path_);
  }
  ~BenchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A listing of the size the feature caches hold (some fifty entries of short texts).
Names listing() {
  Names names;
  for (int i = 0; i < 50; ++i) names.push_back("Service entry number " + std::to_string(i));
  return names;
}

struct Fixture {
  BenchFolder folder;
  runtime::Runtime runtime{[] {
    runtime::RuntimeOptions options;
    options.worker_threads = 4;
    return options;
  }()};
  std::shared_ptr<core::KvStoreFiles> files =
      std::make_shared<core::KvStoreFiles>(core::KvStoreOptions{folder.path()});
  core::CacheManager manager{files};
  std::atomic<int> fetches{0};

  core::CacheFetcher<Names> fetcher() {
    return [this]() -> asio::awaitable<base::Result<Names, core::AppError>> { return fetch(this); };
  }
  static asio::awaitable<base::Result<Names, core::AppError>> fetch(Fixture* self) {
    self->fetches.fetch_add(1);
    co_return listing();
  }
  std::shared_ptr<core::SnapshotCache<Names>> cache(std::string key) {
    core::CacheSpec spec{"booster", "cache/booster/bench.bin", std::move(key), 3600s};
    return *runtime::block_on(runtime, manager.get_or_create_cache<Names>(std::move(spec)));
  }
  ~Fixture() { runtime.shutdown(); }
};

// The memory tier alone: one short lock and a reference to the shared value.
void BM_FreshMemoryValue(benchmark::State& state) {
  Fixture fixture;
  auto cache = fixture.cache("warm");
  cache->store_memory_value(listing());
  for (auto _ : state) benchmark::DoNotOptimize(cache->shared_memory_value());
}
BENCHMARK(BM_FreshMemoryValue);

// get_or_fetch answered from memory, as a task on the runtime sees it (1000 calls per batch);
// the time per item is the time per hit, meant to stay within 1 microsecond.
asio::awaitable<void> read_many(core::SnapshotCache<Names>& cache, Fixture& fixture, int count) {
  for (int i = 0; i < count; ++i) {
    auto value = co_await cache.get_or_fetch(fixture.fetcher());
    benchmark::DoNotOptimize(value);
  }
}

void BM_MemoryHit(benchmark::State& state) {
  Fixture fixture;
  auto cache = fixture.cache("warm");
  runtime::block_on(fixture.runtime, read_many(*cache, fixture, 1));
  constexpr int kBatch = 1000;
  for (auto _ : state) runtime::block_on(fixture.runtime, read_many(*cache, fixture, kBatch));
  state.SetItemsProcessed(state.iterations() * kBatch);
  if (fixture.fetches.load() != 1) state.SkipWithError("a memory hit fetched");
}
BENCHMARK(BM_MemoryHit)->UseRealTime();

asio::awaitable<void> read_once(core::SnapshotCache<Names>& cache, Fixture& fixture) {
  auto value = co_await cache.get_or_fetch(fixture.fetcher());
  benchmark::DoNotOptimize(value);
}

// 100 callers of a cold cache at once: one fetch, one disk write, 99 waiters woken from memory.
// Each round starts from a cleared cache, so the file it writes stays the same size.
void BM_HundredConcurrentColdReaders(benchmark::State& state) {
  Fixture fixture;
  auto cache = fixture.cache("cold");
  for (auto _ : state) {
    state.PauseTiming();
    if (!runtime::block_on(fixture.runtime, cache->invalidate())) {
      state.SkipWithError("the cache could not be cleared");
      break;
    }
    const int before = fixture.fetches.load();
    state.ResumeTiming();
    for (int i = 0; i < 100; ++i) runtime::spawn(fixture.runtime, read_once(*cache, fixture));
    fixture.runtime.wait_idle();
    if (fixture.fetches.load() - before != 1) {
      state.SkipWithError("cold readers did not share one fetch");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_HundredConcurrentColdReaders)->UseRealTime();

}  // namespace
