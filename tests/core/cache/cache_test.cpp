/*
 * Exercises the cache from the single cache object, through the manager that creates and shares
 * such objects, up to the helpers that fall back to fetching directly. A read tries memory, then
 * the JSON file, then the fetch, and concurrent callers of one cache share a single fetch. The
 * tests follow this through run counts, hit and miss counters, log records and the file's
 * contents. Time comes from a virtual clock that the tests advance, so lifetimes are checked to
 * the nanosecond. For races, a gate parks a fetch or a caller at a chosen point, and wait_idle
 * tells that all tasks have come to rest there.
 */
#include "core/cache/cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/cache/cache_catalogue.hpp"
#include "core/json/parse.hpp"
#include "core/log/testing/capture_output.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/signal.hpp"
#include "core/runtime/task.hpp"
#include "core/runtime/virtual_clock.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pelmor::testing::read_text;
using pelmor::testing::TempFolder;
using pelmor::testing::write_text;
using Names = std::vector<std::string>;

// The shared value a cache handed out, copied, so that results compare as values.
template <class T>
base::Result<T, CacheError> copied(base::Result<std::shared_ptr<const T>, CacheError> shared) {
  if (!shared) return base::Unexpected(std::move(shared.error()));
  // The first star opens the result and the second the shared pointer, so the value itself is
  // copied.
  return **shared;
}

// A fetch the test controls: it counts its runs, can be held at a gate until the test opens it,
// and fails or throws on request.
class Source {
 public:
  explicit Source(Names value = {"a", "b"}) : value_(std::move(value)) {}

  CacheFetcher<Names> fetcher() {
    // The lambda is no coroutine; it passes the pointer to a static one. Parameters are copied
    // into the coroutine's frame, while captures stay in the closure, which may be gone before the
    // coroutine resumes. The Source itself must outlive the fetches.
    return [this]() { return run(this); };
  }

  void close_gate() { gate_open_ = false; }
  void open_gate() {
    // The flag is set before the wake-up. In the other order a woken fetch could still see a
    // closed gate and go back to waiting with nobody left to wake it.
    gate_open_ = true;
    gate_.notify_all();
  }
  void fail_next(int count) { failures_ = count; }
  void throw_next() { throw_ = true; }
  void set_value(Names value) { value_ = std::move(value); }
  int runs() const { return runs_; }

 private:
  // A fetch counts itself before it stops at the gate, so a test can see that it has begun while
  // it is still held. After the gate a pending throw comes first, then a pending failure, then the
  // value.
  static asio::awaitable<base::Result<Names, AppError>> run(Source* self) {
    ++self->runs_;
    for (;;) {
      // The wait is set up before the flag is read, so an opening that falls between the two is
      // not missed. The loop then reads the flag again after each wake-up.
      auto opened = self->gate_.notified();
      if (self->gate_open_) break;
      co_await std::move(opened);
    }
    // exchange clears the request as it reads it, so exactly one fetch throws and the next one
    // works.
    if (self->throw_.exchange(false)) throw std::runtime_error("fetch exploded");
    if (self->failures_ > 0) {
      --self->failures_;
      co_return base::Unexpected(AppError::operation("boom"));
    }
    co_return self->value_;
  }

  // A plain member, unlike the atomics below, though fetches read it on worker threads. Tests
  // therefore change it only while no fetch is running.
  Names value_;
  std::atomic<int> runs_{0};
  std::atomic<int> failures_{0};
  std::atomic<bool> throw_{false};
  std::atomic<bool> gate_open_{true};
  runtime::Signal gate_;
};

class CacheTest : public ::testing::Test {
 protected:
  // options() hands out the address of the clock and captures the fixture, so clock_, the mutex
  // and the list of fatal messages must be declared before runtime_.
  CacheTest() : runtime_(options()) {}
  // The workers are stopped first, while the manager, the store files and the temporary folder
  // they may be using still exist.
  ~CacheTest() override { runtime_.shutdown(); }

  runtime::RuntimeOptions options() {
    runtime::RuntimeOptions options;
    options.worker_threads = 4;
    // The runtime and the cache manager share one clock, so advancing it moves both together.
    options.virtual_clock = &clock_;
    // Called when a task ends with an exception, possibly on a worker thread, hence the lock.
    // Collecting the message lets a test expect such an end.
    options.fatal_handler = [this](const runtime::FatalError& error) {
      std::lock_guard guard(fatal_mutex_);
      fatal_.push_back(error.message);
    };
    return options;
  }

  // The default file and key match those that file() and stored() look at, so a test changing one
  // has to change the other too.
  CacheSpec spec(std::chrono::nanoseconds ttl = 60s, std::string file = "cache/booster/x.bin",
                 std::string key = "k") const {
    return {"booster", std::move(file), std::move(key), ttl};
  }

  // A failure is reported here and answered with a null pointer. The conditional keeps error()
  // from being read on a successful result.
  template <class T = Names>
  std::shared_ptr<SnapshotCache<T>> cache(CacheSpec s) {
    auto made = runtime::block_on(runtime_, manager_.get_or_create_cache<T>(std::move(s)));
    EXPECT_TRUE(made) << (made ? "" : made.error().display());
    return made ? *made : nullptr;
  }

  base::Result<Names, CacheError> get(SnapshotCache<Names>& c, Source& source) {
    return copied(runtime::block_on(runtime_, c.get_or_fetch(source.fetcher())));
  }

  // Whole seconds, rounded down, the unit in which entries on disk keep their expiry.
  std::int64_t now_secs() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock_.wall_now().time_since_epoch())
        .count();
  }

  fs::path file() const { return data_ / "cache/booster/x.bin"; }

  // Answers JSON null when the entry is absent or the file does not parse, so comparing with
  // nullptr asks whether the entry is gone. The key is tested first, so that a missing one does
  // not reach the subscript.
  json::Value stored(const std::string& key = "k") {
    auto parsed = json::parse_value(read_text(file()));
    EXPECT_TRUE(parsed);
    if (!parsed || !parsed->contains(key)) return nullptr;
    return (*parsed)[key];
  }

  // The order of these members matters: later ones are built from earlier ones and destroyed
  // before them.
  TempFolder data_;
  runtime::VirtualClock clock_;
  std::mutex fatal_mutex_;
  std::vector<std::string> fatal_;
  runtime::Runtime runtime_;
  std::shared_ptr<KvStoreFiles> files_ =
      std::make_shared<KvStoreFiles>(KvStoreOptions{data_.path()});
  CacheManager manager_{files_, clock_};
};

TEST_F(CacheTest, FetchedValueIsServedFromMemoryAndWrittenToDisk) {
  auto c = cache(spec(60s));
  Source source;
  log::testing::CaptureOutput capture;
  ASSERT_EQ(*get(*c, source), (Names{"a", "b"}));
  ASSERT_EQ(*get(*c, source), (Names{"a", "b"}));
  EXPECT_EQ(source.runs(), 1);
  EXPECT_EQ(c->misses(), 1u);
  EXPECT_EQ(c->hits(), 1u);
  // The file keeps the moment of expiry and not the moment of storing: now plus the 60 seconds of
  // the lifetime.
  EXPECT_EQ(stored(), (json::Value{{"expires_at", now_secs() + 60}, {"value", {"a", "b"}}}));

  const auto misses = capture.find(log::Level::trace, "cache_miss");
  ASSERT_EQ(misses.size(), 1u);
  EXPECT_EQ(misses[0].target, "cache");
  EXPECT_EQ(misses[0].field_text("reason"), "stale_or_missing");
  EXPECT_EQ(misses[0].field_text("namespace"), "booster");
  EXPECT_EQ(misses[0].field_text("store_key"), "k");
  const auto hits = capture.find(log::Level::trace, "cache_hit");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].field_text("source"), "memory");
  // The counters in a record already include the read being logged, so the first hit reports 1 and
  // not 0.
  EXPECT_EQ(hits[0].field_text("hits"), "1");
  EXPECT_EQ(hits[0].field_text("misses"), "1");
  EXPECT_TRUE(capture.contains(log::Level::trace, "Cache refreshed with new value"));
}

// A value is fresh while its age is below the lifetime. With 10 seconds it is served at 10 s minus
// 1 ns and fetched again at exactly 10 s.
TEST_F(CacheTest, AValueStoredExactlyTtlAgoIsStale) {
  auto c = cache(spec(10s));
  Source source;
  ASSERT_TRUE(get(*c, source));
  clock_.advance(10s - 1ns);
  ASSERT_TRUE(get(*c, source));
  EXPECT_EQ(source.runs(), 1);
  clock_.advance(1ns);  // memory is stale, and so is the file entry (expires_at is now)
  ASSERT_TRUE(get(*c, source));
  EXPECT_EQ(source.runs(), 2);
}

// Counting must not depend on the log level. Three reads with trace off make one miss and two
// hits, and the fourth read, logged again, reports three hits.
TEST_F(CacheTest, CountersCountWithTraceSwitchedOff) {
  auto c = cache(spec(60s));
  Source source;
  {
    log::testing::CaptureOutput info_only(log::Level::info);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(get(*c, source));
    EXPECT_EQ(info_only.count(log::Level::trace), 0u);
  }
  log::testing::CaptureOutput capture;
  ASSERT_TRUE(get(*c, source));
  const auto hits = capture.find(log::Level::trace, "cache_hit");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].field_text("hits"), "3");
  EXPECT_EQ(hits[0].field_text("misses"), "1");
}

// An age of zero is not below a lifetime of zero, so memory is stale at once. The entry on disk
// expires in the current second and is stale too, which leaves the fetch.
TEST_F(CacheTest, ZeroTtlFetchesEveryTime) {
  auto c = cache(spec(0s));
  Source source;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(get(*c, source));
  EXPECT_EQ(source.runs(), 3);
  EXPECT_EQ(c->misses(), 3u);
  EXPECT_EQ(stored()["expires_at"], now_secs());
}

// The entry has 10 seconds left on disk, but reading it starts a full 60 seconds in memory. A
// value can therefore be served longer than its file entry says.
TEST_F(CacheTest, FreshDiskEntryRefillsMemoryForAFullTtl) {
  write_text(file(), R"({"k": {"expires_at": )" + std::to_string(now_secs() + 10) +
                         R"(, "value": ["from", "disk"]}})");
  auto c = cache(spec(60s));
  Source source;
  log::testing::CaptureOutput capture;
  ASSERT_EQ(*get(*c, source), (Names{"from", "disk"}));
  EXPECT_EQ(capture.find(log::Level::trace, "cache_hit").at(0).field_text("source"), "disk");
  // Past the entry's own expiry, memory still serves it: its lifetime runs from the read.
  clock_.advance(30s);
  ASSERT_EQ(*get(*c, source), (Names{"from", "disk"}));
  EXPECT_EQ(capture.find(log::Level::trace, "cache_hit").at(1).field_text("source"), "memory");
  EXPECT_EQ(source.runs(), 0);
  EXPECT_EQ(c->hits(), 2u);
}

TEST_F(CacheTest, StaleMemoryFallsBackToAFreshDiskEntry) {
  auto c = cache(spec(10s));
  Source source;
  ASSERT_TRUE(get(*c, source));
  // Someone (another cache object of the same key) wrote a newer entry meanwhile.
  KvStore store = c->store();
  // Written straight to the shared store, past the cache's memory. After 10 seconds the copy in
  // memory is stale while this entry has 990 seconds left, so it is served without a second fetch.
  store.set("k", json::Value{{"expires_at", now_secs() + 1000}, {"value", {"newer"}}});
  clock_.advance(10s);
  ASSERT_EQ(*get(*c, source), (Names{"newer"}));
  EXPECT_EQ(source.runs(), 1);
}

// A hit is served from the file with no fetch. A stale entry is fetched again silently, and an
// unreadable one is fetched again with a warning. In the last two cases the new value overwrites
// the entry.
enum class Outcome { kHit, kStale, kUnreadable };

struct EntryCase {
  const char* name;
  std::string entry;  // "NOW" stands for the current Unix second, "LATER" for the next one
  Outcome outcome;
  const char* error = "";  // part of the warning's `error` for an unreadable entry
};

class DiskEntryTest : public CacheTest, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(DiskEntryTest, ReadingRules) {
  std::string entry = GetParam().entry;
  // Each round replaces one placeholder, and as digits never spell it, the loop ends. LATER is
  // fresh by a single second, which suffices because the virtual clock stands still during the
  // read.
  for (auto at = entry.find("LATER"); at != std::string::npos; at = entry.find("LATER")) {
    entry.replace(at, 5, std::to_string(now_secs() + 1));
  }
  for (auto at = entry.find("NOW"); at != std::string::npos; at = entry.find("NOW")) {
    entry.replace(at, 3, std::to_string(now_secs()));
  }
  write_text(file(), R"({"k": )" + entry + "}");
  auto c = cache(spec(60s));
  Source source({"fetched"});
  log::testing::CaptureOutput capture;
  auto value = get(*c, source);
  ASSERT_TRUE(value);
  const auto warnings =
      capture.find(log::Level::warn, "Failed to deserialize disk cache entry for k");
  switch (GetParam().outcome) {
    case Outcome::kHit:
      EXPECT_EQ(*value, (Names{"x"}));
      EXPECT_EQ(source.runs(), 0);
      EXPECT_TRUE(warnings.empty());
      break;
    case Outcome::kStale:
      EXPECT_EQ(*value, (Names{"fetched"}));
      EXPECT_TRUE(warnings.empty());
      break;
    case Outcome::kUnreadable:
      EXPECT_EQ(*value, (Names{"fetched"}));
      ASSERT_EQ(warnings.size(), 1u);
      // Fatal, since the next lines dereference the text of this field.
      ASSERT_TRUE(warnings[0].field("error"));
      EXPECT_NE(warnings[0].field_text("error")->find(GetParam().error), std::string::npos)
          << *warnings[0].field_text("error");
      break;
  }
  if (GetParam().outcome != Outcome::kHit) {
    // The fetch overwrote the entry.
    EXPECT_EQ(stored()["value"], json::Value::array({"fetched"}));
  }
}

// An entry may be an object or an array of value and expiry, in that order. The expiry must be an
// integer that fits a signed 64-bit number: 9223372036854775808 is 2^63, one too many, and
// 9999999999.5 is refused although it lies far ahead. An expired entry is quietly stale even when
// its value is empty. For a member given twice, refusing avoids having to choose: in ExpiryTwice
// one copy is long past and the other still fresh.
INSTANTIATE_TEST_SUITE_P(
    Entries, DiskEntryTest,
    ::testing::Values(
        EntryCase{"Fresh", R"({"value": ["x"], "expires_at": LATER})", Outcome::kHit},
        EntryCase{"ExtraMember", R"({"value": ["x"], "expires_at": LATER, "note": 1})",
                  Outcome::kHit},
        EntryCase{"ArrayForm", R"([["x"], LATER])", Outcome::kHit},
        EntryCase{"ExpiresNow", R"({"value": ["x"], "expires_at": NOW})", Outcome::kStale},
        EntryCase{"LongExpired", R"({"value": [], "expires_at": 5})", Outcome::kStale},
        EntryCase{"LongExpiredArray", R"([[], 5])", Outcome::kStale},
        EntryCase{"FractionExpiry", R"({"value": ["x"], "expires_at": 9999999999.5})",
                  Outcome::kUnreadable},
        EntryCase{"StringExpiry", R"({"value": ["x"], "expires_at": "9999999999"})",
                  Outcome::kUnreadable},
        EntryCase{"ExpiryAboveSigned64", R"({"value": ["x"], "expires_at": 9223372036854775808})",
                  Outcome::kUnreadable},
        EntryCase{"NoValue", R"({"expires_at": LATER})", Outcome::kUnreadable},
        EntryCase{"NoExpiry", R"({"value": ["x"]})", Outcome::kUnreadable},
        EntryCase{"ThreeElements", R"([["x"], LATER, 3])", Outcome::kUnreadable},
        EntryCase{"OneElement", R"([["x"]])", Outcome::kUnreadable},
        EntryCase{"Null", "null", Outcome::kUnreadable},
        EntryCase{"Number", "5", Outcome::kUnreadable},
        EntryCase{"WrongValueType", R"({"value": "x", "expires_at": LATER})",
                  Outcome::kUnreadable},
        // A member given twice is no entry, whichever copy would be fresh.
        EntryCase{"ValueTwice", R"({"value": ["y"], "expires_at": LATER, "value": ["x"]})",
                  Outcome::kUnreadable, "duplicate field `value`"},
        EntryCase{"ExpiryTwice", R"({"value": ["x"], "expires_at": 5, "expires_at": LATER})",
                  Outcome::kUnreadable, "duplicate field `expires_at`"},
        EntryCase{"ExpiryTwiceBothFresh",
                  R"({"expires_at": LATER, "value": ["x"], "expires_at": LATER})",
                  Outcome::kUnreadable, "duplicate field `expires_at`"},
        // Members the entry does not read may repeat, as they may be there at all.
        EntryCase{"OtherMemberTwice",
                  R"({"value": ["x"], "note": 1, "expires_at": LATER, "note": 2})",
                  Outcome::kHit}),
    [](const auto& info) { return std::string(info.param.name); });

// For an optional type a missing "value" reads as an empty optional and counts as a hit, while the
// NoValue row above is unreadable for a list. "There is no icon" can thus be cached without
// looking again.
TEST_F(CacheTest, OptionalValueMayBeMissingFromItsEntry) {
  write_text(file(),
             R"({"uwp_app_icon::P": {"expires_at": )" + std::to_string(now_secs() + 100) + "}}");
  auto c = cache<std::optional<std::string>>(spec(60s, "cache/booster/x.bin", "uwp_app_icon::P"));
  int runs = 0;
  CacheFetcher<std::optional<std::string>> fetcher =
      [&runs]() -> asio::awaitable<base::Result<std::optional<std::string>, AppError>> {
    ++runs;
    // The inner coroutine takes its text as a parameter, which is copied into its frame; the outer
    // lambda is ordinary and counts the run at the moment it is called.
    return [](std::optional<std::string> v)
               -> asio::awaitable<base::Result<std::optional<std::string>, AppError>> {
      co_return v;
    }("icon");
  };
  auto value = copied(runtime::block_on(runtime_, c->get_or_fetch(fetcher)));
  ASSERT_TRUE(value);
  EXPECT_FALSE(*value);
  EXPECT_EQ(runs, 0);
}

TEST_F(CacheTest, HundredConcurrentColdCallersShareOneFetch) {
  auto c = cache(spec(60s));
  Source source;
  source.close_gate();
  log::testing::CaptureOutput capture;
  // Created at full size before any task starts. The tasks write through references to the
  // elements, so the vector must not grow while they run.
  std::vector<base::Result<Names, CacheError>> results(100);
  std::vector<runtime::TaskHandle> tasks;
  for (auto& result : results) {
    // Everything the coroutine needs comes in as a parameter. The lambda is a temporary that is
    // gone after this statement, so captures would dangle.
    tasks.push_back(
        runtime::spawn(runtime_,
                       [](SnapshotCache<Names>& cache, CacheFetcher<Names> fetcher,
                          base::Result<Names, CacheError>& out) -> asio::awaitable<void> {
                         out = copied(co_await cache.get_or_fetch(std::move(fetcher)));
                       }(*c, source.fetcher(), result)));
  }
  // With the gate closed, idle means that one caller sits in the fetch and the other 99 wait for
  // it. The run count of 1 is thus taken with all callers present.
  runtime_.wait_idle();
  EXPECT_EQ(source.runs(), 1);
  source.open_gate();
  runtime_.wait_idle();
  for (const auto& task : tasks) EXPECT_TRUE(task.finished());
  for (const auto& result : results) {
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (Names{"a", "b"}));
  }
  EXPECT_EQ(source.runs(), 1);
  EXPECT_EQ(c->misses(), 1u);
  // Callers who waited are counted as hits, since they were served without fetching. The leader
  // alone counts and logs a miss, although the others found the cache empty as well.
  EXPECT_EQ(c->hits(), 99u);
  const auto misses = capture.find(log::Level::trace, "cache_miss");
  ASSERT_EQ(misses.size(), 1u);
  EXPECT_EQ(misses[0].field_text("hits"), "0");
  EXPECT_EQ(misses[0].field_text("misses"), "1");
}

TEST_F(CacheTest, HundredConcurrentCallersOfANeverUsedCacheShareOneFetch) {
  // Through the manager as the features call it: the cache does not exist yet and its file is
  // not open, so every caller creates it at once.
  Source source;
  source.close_gate();
  // Filled with an error beforehand, so a task that never finished shows up as a failure and not
  // as an empty success.
  std::vector<base::Result<Names, AppError>> results(100, base::Unexpected(AppError::cancelled()));
  for (auto& result : results) {
    runtime::spawn(runtime_,
                   [](const CacheManager& manager, CacheSpec s, Source& src,
                      base::Result<Names, AppError>& out) -> asio::awaitable<void> {
                     out = co_await get_or_fetch_cached<Names>(manager, std::move(s),
                                                               [&src] { return src.fetcher()(); });
                   }(manager_, spec(), source, result));
  }
  runtime_.wait_idle();
  source.open_gate();
  runtime_.wait_idle();
  for (const auto& result : results) {
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (Names{"a", "b"}));
  }
  EXPECT_EQ(source.runs(), 1);
  // The manager hands back the cache that the tasks created, so its counters cover all hundred
  // callers. Had several caches been made, the 99 hits would be spread over them.
  auto c = cache(spec());
  EXPECT_EQ(c->misses(), 1u);
  EXPECT_EQ(c->hits(), 99u);
}

// Runs get_or_fetch in its own task, keeping the result.
struct Caller {
  base::Result<Names, CacheError> result = base::Unexpected(CacheError::disk_read("not run"));
  runtime::TaskHandle task;

  // The task writes its result through a reference to this object, so a Caller must stay where it
  // is until its task has ended.
  void start(runtime::Runtime& rt, SnapshotCache<Names>& c, Source& source) {
    task = runtime::spawn(rt,
                          [](SnapshotCache<Names>& cache, CacheFetcher<Names> fetcher,
                             Caller& self) -> asio::awaitable<void> {
                            self.result =
                                copied(co_await cache.get_or_fetch(std::move(fetcher)));
                          }(c, source.fetcher(), *this));
  }
};

// A point where tasks wait until the test opens it.
class Gate {
 public:
  // Same order as in Source: prepare the wait, then read the flag, so that an opening between the
  // two is not lost.
  asio::awaitable<void> pass() {
    for (;;) {
      auto opened = signal_.notified();
      if (open_) co_return;
      co_await std::move(opened);
    }
  }
  void open() {
    // Stays open for good, so a task that arrives later passes without waiting.
    open_ = true;
    signal_.notify_all();
  }

 private:
  std::atomic<bool> open_{false};
  runtime::Signal signal_;
};

TEST_F(CacheTest, ACallerThatMissedAsAFetchEndedTakesItsValue) {
  // The late caller has found memory and file empty and is held there while another caller
  // fetches, stores and returns; when it goes on, nobody is fetching any more.
  auto c = cache(spec(60s));
  Source source;
  Gate gate;
  std::atomic<int> arrivals{0};
  // The hook runs after a caller has missed and before it takes the lead. The first to arrive is
  // held and later ones pass, which stretches a very short moment into one the test controls.
  c->set_before_lead_hook([&]() -> asio::awaitable<void> {
    if (arrivals.fetch_add(1) == 0) co_await gate.pass();
  });
  Caller late, early;
  late.start(runtime_, *c, source);
  // Waiting for rest makes certain that the late caller is the one held; started together, either
  // might arrive first.
  runtime_.wait_idle();
  ASSERT_EQ(arrivals.load(), 1);
  early.start(runtime_, *c, source);
  runtime_.wait_idle();
  ASSERT_TRUE(early.result);
  EXPECT_EQ(source.runs(), 1);
  gate.open();
  runtime_.wait_idle();
  ASSERT_TRUE(late.result);
  EXPECT_EQ(*late.result, (Names{"a", "b"}));
  // Before fetching, a caller that is about to lead looks once more for a fresh value. Without
  // that second look the late caller would run the fetch again.
  EXPECT_EQ(source.runs(), 1);
  EXPECT_EQ(c->misses(), 1u);
  // The late caller ends as a hit even though its first look found nothing, because a miss is
  // counted only for a caller that fetches.
  EXPECT_EQ(c->hits(), 1u);
}

TEST_F(CacheTest, ColdCallersShareOneFetchRoundAfterRound) {
  // A hundred callers of a cold cache on four workers, round after round. Every other caller is
  // held after its miss until the caller that fetched has its value: the moment at which a
  // caller that comes late could start a second fetch.
  constexpr int kRounds = 50;
  constexpr int kCallers = 100;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // A new key each round gives a cold cache although the file is the same.
    auto c = cache(spec(60s, "cache/booster/x.bin", "round-" + std::to_string(round)));
    Source source;
    Gate answered;
    std::atomic<int> arrivals{0};
    c->set_before_lead_hook([&]() -> asio::awaitable<void> {
      // Arrivals 1, 3, 5 and so on are held. Arrival 0 passes, so there is a caller free to lead
      // and the round cannot lock up.
      if (arrivals.fetch_add(1) % 2 == 1) co_await answered.pass();
    });
    std::vector<base::Result<Names, CacheError>> results(
        kCallers, base::Unexpected(CacheError::disk_read("not run")));
    for (auto& result : results) {
      runtime::spawn(runtime_,
                     [](SnapshotCache<Names>& cache, CacheFetcher<Names> fetch, Gate& fetched,
                        base::Result<Names, CacheError>& out) -> asio::awaitable<void> {
                       bool led = false;
                       // Named: the lambda holds a std::function, which g++ 12 would destroy
                       // twice were the lambda made inside the co_await expression.
                       CacheFetcher<Names> leading = [&led, fetch] {
                         // Set when the cache really calls the fetch, which marks this caller as
                         // the leader.
                         led = true;
                         return fetch();
                       };
                       out = copied(co_await cache.get_or_fetch(std::move(leading)));
                       // Opened after the leader has its value back, so the held callers go on at
                       // a time when the fetch is over and nobody is leading.
                       if (led) fetched.open();
                     }(*c, source.fetcher(), answered, result));
    }
    runtime_.wait_idle();
    for (const auto& result : results) {
      ASSERT_TRUE(result) << result.error().display();
      EXPECT_EQ(*result, (Names{"a", "b"}));
    }
    ASSERT_EQ(source.runs(), 1);
    EXPECT_EQ(c->misses(), 1u);
    EXPECT_EQ(c->hits(), static_cast<std::uint64_t>(kCallers - 1));
  }
}

// A failure belongs to the leader alone: a waiter does not inherit it but takes the lead and
// fetches for itself. That gives two runs and two misses.
TEST_F(CacheTest, AFailedFetchWakesTheWaitersWhoFetchAgain) {
  auto c = cache(spec(60s));
  Source source;
  source.close_gate();
  source.fail_next(1);
  Caller leader, waiter;
  leader.start(runtime_, *c, source);
  // The leader must be inside its fetch before the waiter starts, or the roles could be swapped.
  runtime_.wait_idle();
  waiter.start(runtime_, *c, source);
  runtime_.wait_idle();
  source.open_gate();
  runtime_.wait_idle();
  ASSERT_FALSE(leader.result);
  EXPECT_EQ(leader.result.error().kind, CacheError::Kind::kFetcher);
  EXPECT_EQ(leader.result.error().display(), "Operation failed: boom");
  ASSERT_TRUE(waiter.result);
  EXPECT_EQ(source.runs(), 2);
  EXPECT_EQ(c->misses(), 2u);
}

TEST_F(CacheTest, MemoryHitsShareOneValueThatARefillLeavesAlone) {
  auto c = cache(spec(60s));
  Source source;
  auto fetched = runtime::block_on(runtime_, c->get_or_fetch(source.fetcher()));
  auto hit = runtime::block_on(runtime_, c->get_or_fetch(source.fetcher()));
  ASSERT_TRUE(fetched);
  ASSERT_TRUE(hit);
  // Compares addresses and not contents: a memory hit hands out the stored object without copying
  // it.
  EXPECT_EQ(hit->get(), fetched->get());
  EXPECT_EQ(c->shared_memory_value().get(), hit->get());
  EXPECT_EQ(source.runs(), 1);

  // Once stale, the next value replaces the slot; the one a caller still holds stays as it was.
  clock_.advance(60s);
  // At exactly 60 seconds the slot no longer offers its value, although the caller above still
  // holds the object.
  EXPECT_FALSE(c->shared_memory_value());
  source.set_value({"new"});
  auto refilled = runtime::block_on(runtime_, c->get_or_fetch(source.fetcher()));
  ASSERT_TRUE(refilled);
  EXPECT_EQ(**refilled, (Names{"new"}));
  // A refill puts a new object in the slot and does not write into the old one, so a value already
  // handed out never changes under its reader.
  EXPECT_EQ(**hit, (Names{"a", "b"}));
  EXPECT_EQ(c->shared_memory_value().get(), refilled->get());
}

// Neither memory nor file may remember a failure, so the next read tries again and is counted as a
// second miss.
TEST_F(CacheTest, AFailedFetchStoresNothing) {
  auto c = cache(spec(60s));
  Source source;
  source.fail_next(1);
  EXPECT_FALSE(get(*c, source));
  EXPECT_FALSE(c->fresh_memory_value());
  EXPECT_FALSE(fs::exists(file()));
  ASSERT_TRUE(get(*c, source));
  EXPECT_EQ(c->misses(), 2u);
}

TEST_F(CacheTest, AnAbandonedLeaderLetsTheNextCallerLead) {
  auto c = cache(spec(60s));
  Source source;
  source.close_gate();
  Caller leader, waiter;
  leader.start(runtime_, *c, source);
  runtime_.wait_idle();
  waiter.start(runtime_, *c, source);
  runtime_.wait_idle();
  // Ends the leader in the middle of its fetch, with the gate still closed. The lead has to be
  // given up on this path too, or the waiter would wait forever.
  leader.task.cancel();
  runtime_.wait_idle();
  EXPECT_EQ(leader.task.end(), runtime::TaskEnd::kAborted);
  // The waiter has entered its own fetch and is now the one held at the gate.
  EXPECT_EQ(source.runs(), 2);  // the waiter took the lead
  source.open_gate();
  runtime_.wait_idle();
  ASSERT_TRUE(waiter.result);
  EXPECT_EQ(*waiter.result, (Names{"a", "b"}));
}

TEST_F(CacheTest, ALeaderThatThrowsStillWakesItsWaiters) {
  auto c = cache(spec(60s));
  Source source;
  source.close_gate();
  source.throw_next();
  Caller leader, waiter;
  leader.start(runtime_, *c, source);
  runtime_.wait_idle();
  waiter.start(runtime_, *c, source);
  runtime_.wait_idle();
  source.open_gate();
  runtime_.wait_idle();
  // An exception is not turned into a cache error: it ends the leader's task and reaches the fatal
  // handler. The lead is still given up, so the waiter fetches on its own.
  EXPECT_EQ(leader.task.end(), runtime::TaskEnd::kFailed);
  {
    // The handler may have written from a worker thread, so the list is read under its lock.
    std::lock_guard guard(fatal_mutex_);
    ASSERT_EQ(fatal_.size(), 1u);
  }
  ASSERT_TRUE(waiter.result);
  EXPECT_EQ(source.runs(), 2);
}

TEST_F(CacheTest, AnInvalidationDuringAFetchIsNotUndoneByIt) {
  auto c = cache(spec(60s));
  Source source;
  ASSERT_TRUE(get(*c, source));  // an entry on disk and in memory
  // Makes the first value stale, so that the next caller really fetches.
  clock_.advance(60s);
  source.set_value({"fetched", "before", "the", "change"});
  source.close_gate();
  Caller leader;
  leader.start(runtime_, *c, source);
  runtime_.wait_idle();
  // Comes while the fetch is held. The value under way was started before the change, so storing
  // it afterwards would bring back what the invalidation has just removed.
  ASSERT_TRUE(runtime::block_on(runtime_, manager_.invalidate_cache_entry<Names>(spec())));
  source.open_gate();
  runtime_.wait_idle();
  ASSERT_TRUE(leader.result);
  EXPECT_EQ(leader.result->size(), 4u);  // the caller still gets its value
  EXPECT_FALSE(c->fresh_memory_value());
  // Null stands for a missing key: the old entry is gone and the fetch has not written a new one.
  EXPECT_EQ(stored(), nullptr);
  source.set_value({"after"});
  EXPECT_EQ(*get(*c, source), (Names{"after"}));
  EXPECT_EQ(source.runs(), 3);
}

// A failed save costs persistence alone. The value is still answered and kept in memory, which is
// why the second read needs no fetch.
TEST_F(CacheTest, AFailedDiskWriteIsLoggedAndTheValueStillServed) {
  auto c = cache(spec(60s));
  fs::create_directories(file());  // a folder where the file goes: the save cannot replace it
  Source source;
  log::testing::CaptureOutput capture;
  ASSERT_EQ(*get(*c, source), (Names{"a", "b"}));
  const auto warnings = capture.find(log::Level::warn, "Failed to persist cache entry to disk");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].field("error"));
  ASSERT_TRUE(get(*c, source));
  EXPECT_EQ(source.runs(), 1);
}

TEST_F(CacheTest, ASaveAfterTheCacheFolderWasRemovedRecreatesIt) {
  // With a lifetime of zero the second read fetches and saves again, and that save meets the
  // missing folder.
  auto c = cache(spec(0s));
  Source source;
  ASSERT_TRUE(get(*c, source));
  ASSERT_FALSE(pelmor::testing::remove_tree(data_ / "cache"));
  ASSERT_TRUE(get(*c, source));
  EXPECT_TRUE(fs::exists(file()));
}

TEST(CacheStorePathTest, Normalization) {
  // Backslashes become slashes first, then "cache/" is put in front unless the path already starts
  // with exactly that. The test is case-sensitive and needs the slash, so "Cache/x.bin" and
  // "cache" both gain the prefix.
  const std::pair<const char*, const char*> cases[] = {
      {"cache/booster/x.bin", "cache/booster/x.bin"},
      {"cache\\booster\\x.bin", "cache/booster/x.bin"},
      {"booster/x.bin", "cache/booster/x.bin"},
      {"Cache/x.bin", "cache/Cache/x.bin"},
      {"cache/", "cache/"},
      {"cache", "cache/cache"},
      {"", "cache/"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_store_path(in), out) << in;
}

TEST_F(CacheTest, ManagerReturnsOneCachePerSpecAndType) {
  auto first = cache(spec(60s));
  // Neither the lifetime nor the way the path is written is part of a cache's identity. The
  // request finds the first cache, and its 5 seconds are ignored.
  auto again = cache(spec(5s, "cache\\booster\\x.bin"));
  EXPECT_EQ(first, again);
  EXPECT_EQ(again->ttl(), 60s);  // the first lifetime stays
  auto unprefixed = cache(spec(60s, "booster/x.bin"));
  EXPECT_EQ(first, unprefixed);

  auto other_type = cache<std::string>(spec(60s));
  ASSERT_TRUE(other_type);
  // The value type is part of the identity, so one file and key can have two caches. They still
  // share one store. The casts are needed because the two pointer types are unrelated.
  EXPECT_NE(static_cast<void*>(first.get()), static_cast<void*>(other_type.get()));
  EXPECT_EQ(first->store().path(), other_type->store().path());

  auto other_namespace = cache(CacheSpec{"system", "cache/booster/x.bin", "k", 60s});
  EXPECT_NE(first, other_namespace);
}

// Each save writes the whole file. With separate stores the second save would not know the first
// key and would drop it.
TEST_F(CacheTest, TwoCachesInOneFileShareOneStore) {
  auto a = cache(spec(60s, "cache/booster/x.bin", "a"));
  auto b = cache(spec(60s, "cache/booster/x.bin", "b"));
  Source source;
  ASSERT_TRUE(get(*a, source));
  ASSERT_TRUE(get(*b, source));
  auto parsed = *json::parse_value(read_text(file()));
  EXPECT_TRUE(parsed.contains("a"));
  EXPECT_TRUE(parsed.contains("b"));
}

// A cache not used in this run may still have an entry on disk from an earlier one, so the file
// has to be opened for clearing. Other keys in it are kept.
TEST_F(CacheTest, InvalidatingANeverUsedCacheOpensAndSavesItsFile) {
  write_text(file(), R"({"k": {"expires_at": 1, "value": []}, "other": 1})");
  ASSERT_TRUE(runtime::block_on(runtime_, manager_.invalidate_cache_entry<Names>(spec())));
  EXPECT_EQ(*json::parse_value(read_text(file())), (json::Value{{"other", 1}}));
}

TEST_F(CacheTest, InvalidationClearsMemoryEvenWhenTheFileCannotBeSaved) {
  auto c = cache(spec(60s));
  Source source;
  ASSERT_TRUE(get(*c, source));
  // Swapping the file for a folder makes the save fail, while the cache itself was opened
  // normally.
  fs::remove(file());
  fs::create_directories(file());
  auto cleared = runtime::block_on(runtime_, manager_.invalidate_cache_entry<Names>(spec()));
  ASSERT_FALSE(cleared);
  EXPECT_TRUE(std::string(cleared.error().message()).starts_with("Failed to clear cache: "))
      << cleared.error().display();
  // Memory is emptied even though the call reports an error, so this process does not go on
  // serving the value it was told to drop.
  EXPECT_FALSE(c->fresh_memory_value());
  EXPECT_EQ(c->hits() + c->misses(), 1u);  // the counters are kept
}

// A failed opening must not be remembered by the manager, or a passing fault would disable the
// cache until the program restarts.
TEST_F(CacheTest, AStoreThatCannotBeOpenedIsTriedAgainNextTime) {
  fs::create_directories(file());
  auto made = runtime::block_on(runtime_, manager_.get_or_create_cache<Names>(spec()));
  ASSERT_FALSE(made);
  EXPECT_TRUE(std::string(made.error().message())
                  .starts_with("Failed to open cache store cache/booster/x.bin: Failed to read "))
      << made.error().display();
  // The folder is empty, so a plain remove suffices. With no file there, opening succeeds.
  fs::remove(file());
  EXPECT_TRUE(runtime::block_on(runtime_, manager_.get_or_create_cache<Names>(spec())));
}

// A broken store must not cost the caller the answer: the fetch runs once, directly, and the
// problem goes to the log.
TEST_F(CacheTest, CachedFetchComputesDirectlyWhenTheStoreCannotBeOpened) {
  fs::create_directories(file());
  Source source;
  log::testing::CaptureOutput capture;
  auto value = runtime::block_on(
      runtime_, get_or_fetch_cached<Names>(manager_, spec(60s, "cache\\booster\\x.bin"),
                                           [&source] { return source.fetcher()(); }));
  ASSERT_TRUE(value);
  EXPECT_EQ(source.runs(), 1);
  const auto errors = capture.find(log::Level::error, "Failed to initialise cache");
  ASSERT_EQ(errors.size(), 1u);
  // The log repeats the path as the caller wrote it, with backslashes, and not in its normalized
  // form.
  EXPECT_TRUE(errors[0].message.starts_with("Failed to initialise cache cache\\booster\\x.bin#k: "))
      << errors[0].message;
  EXPECT_TRUE(errors[0].message.ends_with(" \u2013 falling back to live computation"));
}

// After an error from the cache the helper runs the fetch once more outside it. That value is
// answered but not stored, so the next call fetches a third time.
TEST_F(CacheTest, CachedFetchRecomputesWhenTheFetchFails) {
  Source source;
  source.fail_next(1);
  log::testing::CaptureOutput capture;
  auto value = runtime::block_on(runtime_, get_or_fetch_cached<Names>(manager_, spec(), [&source] {
                                   return source.fetcher()();
                                 }));
  ASSERT_TRUE(value);
  EXPECT_EQ(source.runs(), 2);
  const auto errors = capture.find(log::Level::error, "returned error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(
      errors[0].message,
      "Cache cache/booster/x.bin#k returned error: Operation failed: boom \u2013 recomputing");
  // The recomputed value was not cached: the next call fetches again.
  ASSERT_TRUE(runtime::block_on(runtime_, get_or_fetch_cached<Names>(manager_, spec(), [&source] {
                                  return source.fetcher()();
                                })));
  EXPECT_EQ(source.runs(), 3);
}

// The second attempt is the last. Its error is returned as it is, with no cache error wrapped
// around it.
TEST_F(CacheTest, CachedFetchPassesOnTheSecondFailure) {
  Source source;
  source.fail_next(2);
  auto value = runtime::block_on(runtime_, get_or_fetch_cached<Names>(manager_, spec(), [&source] {
                                   return source.fetcher()();
                                 }));
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error(), AppError::operation("boom"));
}

TEST_F(CacheTest, CachedFetchRunsTheFetchOncePerMiss) {
  Source source;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(runtime::block_on(runtime_, get_or_fetch_cached<Names>(manager_, spec(), [&source] {
                                    return source.fetcher()();
                                  })));
  }
  EXPECT_EQ(source.runs(), 1);
}

TEST_F(CacheTest, AListAndItsSummaryAreClearedListFirst) {
  // The summary is derived from the list, so the order of clearing matters. If the list cannot be
  // cleared, the summary is left alone and still agrees with the list's file.
  const CacheSpec list = spec(60s, "cache/booster/list.bin", "list");
  const CacheSpec summary = spec(60s, "cache/booster/summary.bin", "summary");
  auto list_cache = cache(list);
  auto summary_cache = cache<std::string>(summary);
  Source source;
  ASSERT_TRUE(get(*list_cache, source));
  ASSERT_TRUE(runtime::block_on(
      runtime_,
      summary_cache->get_or_fetch([]() -> asio::awaitable<base::Result<std::string, AppError>> {
        co_return std::string("2 apps");
      })));

  // The list's file cannot be saved: the summary stays as it is.
  fs::remove(data_ / "cache/booster/list.bin");
  fs::create_directories(data_ / "cache/booster/list.bin");
  auto failed = runtime::block_on(
      runtime_, manager_.invalidate_cache_pair<Names, std::string>(list, summary));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(std::string(failed.error().message()).starts_with("Failed to clear cache: "));
  // The list's memory is emptied even so, as with a single entry whose save fails.
  EXPECT_FALSE(list_cache->fresh_memory_value());
  EXPECT_EQ(summary_cache->fresh_memory_value(), std::optional<std::string>("2 apps"));
  EXPECT_TRUE(read_text(data_ / "cache/booster/summary.bin").find("2 apps") != std::string::npos);

  // With the obstacle gone the same call goes through, so a caller may simply repeat it. A cleared
  // file stays in place as an empty JSON object.
  fs::remove(data_ / "cache/booster/list.bin");
  ASSERT_TRUE(runtime::block_on(runtime_,
                                manager_.invalidate_cache_pair<Names, std::string>(list, summary)));
  EXPECT_FALSE(summary_cache->fresh_memory_value());
  EXPECT_EQ(*json::parse_value(read_text(data_ / "cache/booster/summary.bin")),
            json::Value::object());
}

TEST_F(CacheTest, ClearingOnePackageIconLeavesTheOthers) {
  using Icon = std::optional<std::string>;
  const CacheSpec photos = caches::uwp_app_icon_spec("Photos_1.0_x64__8wekyb3d8bbwe");
  const CacheSpec store = caches::uwp_app_icon_spec("Store_2.0_x64__8wekyb3d8bbwe");
  // Both icons live in one file, each under a key of its own that contains the package name. That
  // is what lets one be dropped without the other.
  for (const CacheSpec& icon : {photos, store}) {
    auto c = cache<Icon>(icon);
    ASSERT_TRUE(runtime::block_on(
        runtime_, c->get_or_fetch([]() -> asio::awaitable<base::Result<Icon, AppError>> {
          co_return Icon("data:image/png;base64,AAAA");
        })));
  }
  ASSERT_TRUE(runtime::block_on(runtime_, manager_.invalidate_cache_entry<Icon>(photos)));
  const auto stored_keys =
      *json::parse_value(read_text(data_ / "cache/uninstaller/uwp_icons_cache.bin"));
  EXPECT_FALSE(stored_keys.contains(photos.store_key));
  EXPECT_TRUE(stored_keys.contains(store.store_key));
  // The manager returns the cache objects made in the loop, so this looks at the memory that was
  // really in use.
  EXPECT_FALSE(cache<Icon>(photos)->fresh_memory_value());
  EXPECT_TRUE(cache<Icon>(store)->fresh_memory_value());
}

// Every cache of the program: where it lives and how long its value lasts.
struct CatalogueRow {
  std::string_view cache_namespace;
  std::string_view store_file;
  std::string_view store_key;
  std::chrono::seconds ttl;
};

// Written out by hand and compared by position, so a row must stand where the program's tables
// have it, feature caches before system caches. The icon row holds the bare prefix of its key,
// since a package name is added for each icon.
constexpr CatalogueRow kCatalogue[] = {
    {"booster", "cache/booster/dns_current_dns_cache.bin", "current_dns_servers", 600s},
    {"booster", "cache/booster/startup_apps_cache.bin", "startup_apps_list", 3600s},
    {"booster", "cache/booster/startup_apps_summary_cache.bin", "startup_apps_summary", 3600s},
    {"booster", "cache/booster/scheduled_tasks_cache.bin", "scheduled_tasks_list", 1800s},
    {"booster", "cache/booster/windows_services_cache.bin", "services_list", 1800s},
    {"optimizer", "cache/optimizer/optimizations.cache.bin", "optimizations", 300s},
    {"uninstaller", "cache/uninstaller/installed_software_cache.bin", "installed_software_list",
     3600s},
    {"uninstaller", "cache/uninstaller/installed_software_count_cache.bin",
     "installed_software_count", 3600s},
    {"uninstaller", "cache/uninstaller/uwp_apps_cache.bin", "uwp_apps_list", 3600s},
    {"uninstaller", "cache/uninstaller/uwp_icons_cache.bin", "uwp_app_icon::", 86400s},
    {"uninstaller", "cache/uninstaller/browser_extensions_cache.bin", "browser_extensions_list",
     3600s},
    {"system", "cache/system/system_os_cache.bin", "os_info", 86400s},
    {"system", "cache/system/system_bios_cache.bin", "bios_info", 604800s},
    {"system", "cache/system/system_memory_cache.bin", "memory_info", 86400s},
    {"system", "cache/system/system_network_cache.bin", "network_info", 1800s},
    {"system", "cache/system/system_storage_cache.bin", "storage_info", 3600s},
    {"system", "cache/system/system_graphics_cache.bin", "graphics_info", 86400s},
    {"system", "cache/system/system_cpu_cache.bin", "processor_info", 86400s},
    {"system", "cache/system/system_motherboard_cache.bin", "motherboard_info", 604800s},
    {"system", "cache/system/system_memory_detailed_cache.bin", "detailed_memory_info", 86400s},
    {"system", "cache/system/system_network_adapter_cache.bin", "network_adapter_info", 1800s},
    {"system", "cache/system/system_storage_detailed_cache.bin", "detailed_storage_info", 3600s},
    {"system", "cache/system/system_gpu_detailed_cache.bin", "detailed_gpu_info", 86400s},
    {"system", "cache/system/system_cpu_detailed_cache.bin", "detailed_cpu_info", 86400s},
    {"system", "cache/system/system_architecture_cache.bin", "architecture_info", 2592000s},
    {"system", "cache/system/system_active_network_adapter_cache.bin",
     "active_network_adapter_info", 600s},
    {"system", "cache/system/system_hostname_cache.bin", "hostname", 86400s},
    {"system", "cache/system/system_gpu_detailed_all_cache.bin", "detailed_gpu_info_all", 86400s},
};

std::vector<CacheSpec> catalogue_specs() {
  std::vector<CacheSpec> specs;
  for (const auto& d : caches::kFeatureCaches) specs.push_back(d.spec());
  for (const auto& d : caches::kSystemCaches) specs.push_back(d.spec());
  return specs;
}

TEST(CacheCatalogueTest, EveryCacheHasItsNamespaceFileKeyAndLifetime) {
  const auto specs = catalogue_specs();
  // Fatal, because the loop indexes both tables with one counter and would read past the end of
  // the shorter one.
  ASSERT_EQ(specs.size(), std::size(kCatalogue));
  for (std::size_t i = 0; i < specs.size(); ++i) {
    EXPECT_EQ(specs[i].cache_namespace, kCatalogue[i].cache_namespace) << i;
    EXPECT_EQ(specs[i].store_file, kCatalogue[i].store_file) << i;
    EXPECT_EQ(specs[i].store_key, kCatalogue[i].store_key) << i;
    EXPECT_EQ(specs[i].ttl, kCatalogue[i].ttl) << kCatalogue[i].store_key;
  }
}

TEST_F(CacheTest, EveryCatalogueCacheLastsExactlyItsLifetime) {
  for (CacheSpec s : catalogue_specs()) {
    // The table holds a prefix for icons, so a complete key is built for a made-up package.
    if (s.store_key == caches::kUwpAppIcons.store_key) s = caches::uwp_app_icon_spec("Pkg");
    SCOPED_TRACE(s.store_key);
    int runs = 0;
    const auto fetch = [&runs]() -> asio::awaitable<base::Result<std::string, AppError>> {
      ++runs;
      // The text carries the run number, so a comparison tells at once whether a value is the
      // cached one or a new one.
      co_return std::string("value ") + std::to_string(runs);
    };
    const auto read = [&] {
      return runtime::block_on(runtime_, get_or_fetch_cached<std::string>(manager_, s, fetch));
    };
    ASSERT_EQ(*read(), "value 1");
    const auto file = data_ / s.store_file;
    const auto entry = (*json::parse_value(read_text(file)))[s.store_key];
    // Taken from the current time in each round, because the clock keeps running on from one cache
    // to the next.
    EXPECT_EQ(entry["expires_at"],
              now_secs() + std::chrono::duration_cast<std::chrono::seconds>(s.ttl).count());
    // One nanosecond before the end the value is still served; the next nanosecond makes it stale
    // in memory and on disk alike.
    clock_.advance(s.ttl - 1ns);
    EXPECT_EQ(*read(), "value 1");
    clock_.advance(1ns);
    EXPECT_EQ(*read(), "value 2");
    EXPECT_EQ(runs, 2);
  }
}

// Seven days and one week are separate presets with the same length.
TEST(CacheLifetimeTest, PresetsAreFixedDurations) {
  EXPECT_EQ(cache_lifetime_duration(CacheLifetime::kTenMinutes), 600s);
  EXPECT_EQ(cache_lifetime_duration(CacheLifetime::kThirtyMinutes), 1800s);
  EXPECT_EQ(cache_lifetime_duration(CacheLifetime::kOneHour), 3600s);
  EXPECT_EQ(cache_lifetime_duration(CacheLifetime::kOneDay), 86400s);
  EXPECT_EQ(cache_lifetime_duration(CacheLifetime::kSevenDays), 604800s);
  EXPECT_EQ(cache_lifetime_duration(CacheLifetime::kOneWeek), 604800s);
  EXPECT_EQ(cache_lifetime_duration(CacheLifetime::kThirtyDays), 2592000s);
}

TEST(CacheCatalogueTest, TwentyEightCachesWithDistinctFilesAndKeys) {
  std::vector<CacheSpec> specs;
  for (const auto& d : caches::kFeatureCaches) specs.push_back(d.spec());
  for (const auto& d : caches::kSystemCaches) specs.push_back(d.spec());
  ASSERT_EQ(specs.size(), 28u);
  std::set<std::string> files, keys;
  for (const auto& s : specs) {
    EXPECT_TRUE(s.store_file.starts_with("cache/")) << s.store_file;
    EXPECT_TRUE(s.store_file.ends_with(".bin")) << s.store_file;
    // The names must already be in normalized form, so that the path in the table, in the log and
    // on disk reads the same.
    EXPECT_EQ(normalize_store_path(s.store_file), s.store_file);
    files.insert(s.store_file);
    keys.insert(s.store_key);
  }
  // A set drops duplicates, so its size shows that no two caches share a file or a key.
  EXPECT_EQ(files.size(), 28u);
  EXPECT_EQ(keys.size(), 28u);
}

TEST(CacheCatalogueTest, LifetimesAndNamesOfTheRows) {
  EXPECT_EQ(caches::kOptimizations.spec().ttl, 300s);
  EXPECT_EQ(caches::kOptimizations.store_file, "cache/optimizer/optimizations.cache.bin");
  EXPECT_EQ(caches::kCurrentDnsServers.spec().ttl, 600s);
  EXPECT_EQ(caches::kScheduledTasks.spec().ttl, 1800s);
  EXPECT_EQ(caches::kWindowsServices.spec().store_key, "services_list");
  EXPECT_EQ(caches::kStartupAppsSummary.spec().ttl, 3600s);
  EXPECT_EQ(caches::kUwpAppIcons.spec().ttl, 86400s);
  EXPECT_EQ(caches::kBrowserExtensions.spec().cache_namespace, "uninstaller");

  const auto icon = caches::uwp_app_icon_spec("Microsoft.Photos_1.0_x64__8wekyb3d8bbwe");
  EXPECT_EQ(icon.store_key, "uwp_app_icon::Microsoft.Photos_1.0_x64__8wekyb3d8bbwe");
  EXPECT_EQ(icon.store_file, "cache/uninstaller/uwp_icons_cache.bin");

  const auto bios = caches::system_cache("bios_info");
  ASSERT_TRUE(bios);
  EXPECT_EQ(bios->spec().ttl, 604800s);
  EXPECT_EQ(bios->spec().cache_namespace, "system");
  EXPECT_EQ(caches::system_cache("architecture_info")->spec().ttl, 2592000s);
  EXPECT_EQ(caches::system_cache("active_network_adapter_info")->spec().ttl, 600s);
  EXPECT_EQ(caches::system_cache("network_adapter_info")->spec().ttl, 1800s);
  EXPECT_EQ(caches::system_cache("detailed_storage_info")->store_file,
            "cache/system/system_storage_detailed_cache.bin");
  EXPECT_FALSE(caches::system_cache("nothing"));

  // A context that hands out other durations is honoured.
  CacheLifetimes custom = kCacheLifetimes;
  // The fourth entry is the one the hostname row uses. The lifetime is looked up when spec() is
  // called, so passing another table changes it from one day to 5 seconds without touching the
  // row.
  custom[3] = 5s;
  EXPECT_EQ(caches::system_cache("hostname")->spec(custom).ttl, 5s);
}

}  // namespace
}  // namespace pelmor::core

namespace pelmor::core {
namespace {

// A fetch whose value is kept or not as the test says; it counts its runs.
struct KeepingSource {
  std::atomic<int> runs{0};
  std::atomic<bool> keep{true};
  std::string value = "v";

  KeepingCacheFetcher<std::string> fetcher() {
    // Hands a pointer to a static coroutine for the same reason as in Source: captures might not
    // live until it resumes.
    return [this]() { return run(this); };
  }
  static asio::awaitable<base::Result<Fetched<std::string>, AppError>> run(KeepingSource* self) {
    // Taken into a local, so the number in the value is this run's own even if another run starts
    // meanwhile.
    const int run = ++self->runs;
    co_return Fetched<std::string>{self->value + std::to_string(run), self->keep.load()};
  }
};

// A value marked as not to be kept goes to the caller alone, so each read runs the fetch again:
// "v1", then "v2". Once a kept value arrives, "v3" is served twice from one run and its file entry
// has the usual form.
TEST_F(CacheTest, AValueMarkedNotKeptIsAnsweredButNeitherInMemoryNorOnDisk) {
  auto c = cache<std::string>(spec(60s));
  KeepingSource source;
  source.keep = false;
  auto first =
      copied(runtime::block_on(runtime_, c->get_or_fetch_keeping(source.fetcher())));
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, "v1");
  EXPECT_FALSE(fs::exists(file()));
  auto second =
      copied(runtime::block_on(runtime_, c->get_or_fetch_keeping(source.fetcher())));
  EXPECT_EQ(*second, "v2");
  EXPECT_EQ(source.runs, 2);

  // A genuine value afterwards is kept as usual.
  source.keep = true;
  auto kept =
      copied(runtime::block_on(runtime_, c->get_or_fetch_keeping(source.fetcher())));
  EXPECT_EQ(*kept, "v3");
  auto again =
      copied(runtime::block_on(runtime_, c->get_or_fetch_keeping(source.fetcher())));
  EXPECT_EQ(*again, "v3");
  EXPECT_EQ(source.runs, 3);
  EXPECT_EQ(stored(), (json::Value{{"expires_at", now_secs() + 60}, {"value", "v3"}}));
}

TEST_F(CacheTest, TheKeepingRoadRunsAFailedFetchOnceMoreDirectly) {
  int runs = 0;
  auto fetch = [&runs]() -> asio::awaitable<base::Result<Fetched<std::string>, AppError>> {
    ++runs;
    co_return base::Unexpected(AppError::operation("boom " + std::to_string(runs)));
  };
  log::testing::CaptureOutput capture;
  // std::ref makes the helper call this very lambda and not a copy. The lambda captures a local
  // and is a coroutine itself, so its closure has to live until the call ends; here it does, as
  // block_on waits.
  auto value = runtime::block_on(runtime_, get_or_fetch_cached_keeping<std::string>(
                                               manager_, spec(60s), std::ref(fetch)));
  ASSERT_FALSE(value);
  // The error numbers its run, so "boom 2" shows that the answer comes from the direct second
  // attempt and not from the cache's first.
  EXPECT_EQ(value.error(), AppError::operation("boom 2"));
  EXPECT_EQ(runs, 2);
  EXPECT_FALSE(fs::exists(file()));
}

}  // namespace
}  // namespace pelmor::core

namespace pelmor::core {
namespace {

// The blocking clear takes a spec without a value type, so it must reach each cache made for that
// file and key, whatever it holds.
TEST_F(CacheTest, ABlockingClearEmptiesEveryValueTypeAndStalesARunningFetch) {
  auto names = cache(spec(60s));
  auto text = cache<std::string>(spec(60s));
  auto other = cache(spec(60s, "cache/booster/x.bin", "other"));
  Source source;
  ASSERT_TRUE(get(*names, source));
  // A fetch under way when the clear comes stores nothing.
  clock_.advance(60s);
  // Fetched after the clock has moved, so this cache is fresh at the time of the clear. Were it
  // stale already, the last check could not tell whether the clear had spared it.
  ASSERT_TRUE(get(*other, source));
  // Puts a value in memory directly, without a fetch or an entry on disk, so the clear has
  // something to empty for the second type.
  text->store_memory_value("in memory");
  source.set_value({"fetched", "before", "the", "clear"});
  source.close_gate();
  Caller leader;
  leader.start(runtime_, *names, source);
  runtime_.wait_idle();
  ASSERT_TRUE(manager_.clear_cache_blocking(spec()));
  source.open_gate();
  runtime_.wait_idle();
  ASSERT_TRUE(leader.result);
  // The fetch was held during the clear and finished after it. Its caller got a value, but nothing
  // was put back in memory or in the file.
  EXPECT_FALSE(names->fresh_memory_value());
  EXPECT_FALSE(text->fresh_memory_value());
  EXPECT_EQ(stored(), nullptr);
  EXPECT_NE(stored("other"), nullptr) << "another key of the file stays";
  EXPECT_TRUE(other->fresh_memory_value());
}

TEST_F(CacheTest, ABlockingClearOfANeverUsedCacheDropsTheKeyFromItsFile) {
  // The expiry lies far ahead, so without the clear this entry would be served from disk and the
  // fetch would not run.
  write_text(file(), R"({"k": {"expires_at": 99999999999, "value": ["x"]}, "other": 1})");
  ASSERT_TRUE(manager_.clear_cache_blocking(spec()));
  EXPECT_EQ(*json::parse_value(read_text(file())), (json::Value{{"other", 1}}));
  // A cache made afterwards finds nothing to serve.
  Source source;
  EXPECT_EQ(*get(*cache(spec(60s)), source), (Names{"a", "b"}));
  EXPECT_EQ(source.runs(), 1);
}

TEST_F(CacheTest, ABlockingClearThatCannotSaveSaysSo) {
  auto c = cache(spec(60s));
  Source source;
  ASSERT_TRUE(get(*c, source));
  fs::remove(file());
  // The cache is already open, so what fails is the save. The second half of the test covers a
  // file that cannot even be opened, and the two errors begin with different texts.
  fs::create_directories(file());
  auto cleared = manager_.clear_cache_blocking(spec());
  ASSERT_FALSE(cleared);
  EXPECT_TRUE(std::string(cleared.error().message()).starts_with("Failed to clear cache: "))
      << cleared.error().display();
  // As with the awaited invalidation, memory is emptied before the failure is reported.
  EXPECT_FALSE(c->fresh_memory_value());
  // A file that cannot be opened at all.
  fs::create_directories(data_ / "cache/booster/y.bin");
  auto unopened = manager_.clear_cache_blocking(spec(60s, "cache/booster/y.bin"));
  ASSERT_FALSE(unopened);
  EXPECT_TRUE(std::string(unopened.error().message()).starts_with("Failed to open cache store "))
      << unopened.error().display();
}

}  // namespace
}  // namespace pelmor::core
