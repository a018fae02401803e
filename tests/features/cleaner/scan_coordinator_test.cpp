// Scan sessions, the progress throttle and the three runners, over a gated stand-in for the entry
// scan that the test opens entry by entry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

#include "core/log/testing/capture_output.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/signal.hpp"
#include "core/runtime/task.hpp"
#include "features/cleaner/scanner/categorized_scanner.hpp"
#include "features/cleaner/scanner/coordinator.hpp"

namespace pelmor::cleaner {
namespace {

using ::testing::ElementsAre;
using Json = nlohmann::ordered_json;

// The same identifier in both letter cases. Tests register or cancel with one spelling and expect
// the lower-case one back, so the two constants have to stay equal apart from case.
constexpr std::string_view kUpper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
constexpr std::string_view kLower = "0f8fad5b-d9cb-469f-a165-70867728950e";

TEST(ScanSessionIdTest, ReadsTheFourFormsInEitherCase) {
  for (const std::string_view text :
       {kUpper, kLower, std::string_view("{0f8fad5b-d9cb-469f-a165-70867728950E}"),
        std::string_view("urn:uuid:0F8FAD5B-d9cb-469f-a165-70867728950e"),
        std::string_view("0f8fad5bd9cb469fA16570867728950e")}) {
    // Rendering the parsed value back and comparing it with kLower checks two things at once: that
    // the digits were read correctly and that output takes a single form whatever form came in.
    const auto parsed = parse_session_id(text);
    ASSERT_TRUE(parsed) << text << ": " << parsed.error();
    EXPECT_EQ(session_id_text(*parsed), kLower) << text;
  }
}

TEST(ScanSessionIdTest, RefusesEveryOtherText) {
  // The entries mostly break one rule each. The one starting "0f8fad5bd-9cb" still has 32 digits,
  // 4 hyphens and 36 characters, so only the position of its first hyphen is wrong. The
  // "URN:UUID:" entry shows that the prefix is matched in lower case only, although the digits are
  // accepted in either case.
  for (const std::string_view text : {
           std::string_view("abc"),
           std::string_view(""),
           std::string_view("0f8fad5bd9cb469fa16570867728950"),    // 31 digits
           std::string_view("0f8fad5bd9cb469fa16570867728950e0"),  // 33 digits
           std::string_view("URN:UUID:0f8fad5b-d9cb-469f-a165-70867728950e"),
           std::string_view("(0f8fad5b-d9cb-469f-a165-70867728950e)"),
           std::string_view("0f8fad5b-d9cb-469f-a165-70867728950g"),
           std::string_view("0f8fad5bd-9cb-469f-a165-70867728950e"),
           std::string_view("0f8fad5b-d9cb-469f-a165-70867728950e "),
           std::string_view("0f8fad5b+d9cb+469f+a165+70867728950e"),
       }) {
    EXPECT_FALSE(parse_session_id(text)) << text;
  }
  CleanupScanState state;
  // Registration reports a bad id through its result, and the check below that the state is still
  // empty shows that a refused id leaves no session behind.
  const auto refused = register_scan_session(state, std::string("abc"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().domain(), core::Domain::kCleaner);
  EXPECT_EQ(refused.error().error().kind(), core::AppError::Kind::kOperation);
  EXPECT_TRUE(refused.error().error().message().starts_with("Invalid session id: "))
      << refused.error().error().message();
  EXPECT_TRUE(state.empty());
  // Dropping the first character leaves 35, so this id matches none of the accepted forms.
  // Cancelling must report that as an error instead of treating it as an id with nothing running.
  const auto cancel = cancel_scan_sessions(state, std::string(kLower.substr(1)));
  ASSERT_FALSE(cancel);
  EXPECT_TRUE(cancel.error().error().message().starts_with("Invalid session id: "));
}

TEST(ScanSessionIdTest, MadeIdsAreVersion4InTheLowerCaseForm) {
  CleanupScanState state;
  // Passing no id makes the registration create one. Two calls must give different ids, or
  // unrelated runs would share a cancel.
  const auto first = register_scan_session(state, std::nullopt);
  const auto second = register_scan_session(state, std::nullopt);
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(base::is_uuid_v4(first->id_text)) << first->id_text;
  EXPECT_NE(first->id_text, second->id_text);
  EXPECT_EQ(first->id_text, session_id_text(first->id));
}

TEST(CleanupScanStateTest, TwoRunsUnderOneIdStayReachable) {
  CleanupScanState state;
  auto first = register_scan_session(state, std::string(kUpper));
  // The braced lower-case spelling differs as text from the upper-case one used for the first run,
  // so the count of 2 below shows that sessions are grouped by the parsed id and not by the text.
  auto second = register_scan_session(state, std::string("{") + std::string(kLower) + "}");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->id_text, kLower);
  EXPECT_EQ(state.count(first->id), 2u);
  // The first run's end removes only its own flag; a cancel still reaches the second.
  unregister_scan_session(state, *first);
  EXPECT_EQ(state.count(first->id), 1u);
  // A third spelling of the same id is used here. The first run's flag stays false because that
  // run was unregistered before the cancel, while its session object still lets the test read the
  // flag.
  ASSERT_TRUE(cancel_scan_sessions(state, std::string("urn:uuid:") + std::string(kLower)));
  EXPECT_FALSE(first->cancel->load());
  EXPECT_TRUE(second->cancel->load());
  unregister_scan_session(state, *second);
  EXPECT_TRUE(state.empty());
}

TEST(CleanupScanStateTest, ACancelSetsEveryFlagOfTheIdAndCancelAllEveryFlag) {
  CleanupScanState state;
  auto a1 = register_scan_session(state, std::string(kLower));
  auto a2 = register_scan_session(state, std::string(kLower));
  auto other = register_scan_session(state, std::nullopt);
  ASSERT_TRUE(a1 && a2 && other);
  // The form without hyphens reaches both runs registered under the hyphenated one, and the run
  // with a made id must stay untouched.
  ASSERT_TRUE(cancel_scan_sessions(state, std::string("0f8fad5bd9cb469fa16570867728950e")));
  EXPECT_TRUE(a1->cancel->load());
  EXPECT_TRUE(a2->cancel->load());
  EXPECT_FALSE(other->cancel->load());
  // Twice changes nothing.
  ASSERT_TRUE(cancel_scan_sessions(state, std::string(kLower)));
  EXPECT_TRUE(a1->cancel->load());
  // No id means every session registered at this moment, which now includes the one that the two
  // cancels by id passed over.
  ASSERT_TRUE(cancel_scan_sessions(state, std::nullopt));
  EXPECT_TRUE(other->cancel->load());
  // A run registered after a cancel-all is not touched by it.
  auto later = register_scan_session(state, std::nullopt);
  ASSERT_TRUE(later);
  EXPECT_FALSE(later->cancel->load());
}

TEST(CleanupScanStateTest, CancellingWhatRunsNothingSucceedsAndLogsOnlyForAnId) {
  CleanupScanState state;
  // The capture has to exist before the first cancel, since the test also checks that the cancel
  // without an id logs nothing.
  log::testing::CaptureOutput capture;
  EXPECT_TRUE(cancel_scan_sessions(state, std::nullopt));
  EXPECT_TRUE(capture.find(log::Level::debug, "No active cleanup scan").empty());
  EXPECT_TRUE(cancel_scan_sessions(state, std::string(kUpper)));
  // The capture spans both cancels, so a count of exactly 1 ties the message to the one that named
  // an id.
  EXPECT_EQ(capture.find(log::Level::debug, "No active cleanup scan").size(), 1u);
  EXPECT_TRUE(capture.contains(log::Level::debug,
                               "No active cleanup scan for session " + std::string(kLower)));
}

TEST(ScanInFlightLimitTest, ClampsTheProcessorCount) {
  // A processor count of 0 gives 4. Other counts are held between 2 and 8: 1 is raised to 2, 5
  // passes unchanged, and 9 is cut to 8.
  const std::pair<std::uint32_t, std::size_t> cases[] = {{0, 4}, {1, 2}, {2, 2},  {5, 5},
                                                         {8, 8}, {9, 8}, {12, 8}, {4096, 8}};
  for (const auto& [processors, limit] : cases) {
    EXPECT_EQ(scan_in_flight_limit(processors), limit) << processors;
  }
}

TEST(ScanProgressTest, ComputedInThirtyTwoBitFloats) {
  // A total of zero gives 0 for any index, so a run without entries never divides by zero.
  EXPECT_EQ(scan_progress_percent(0, 0), 0.0f);
  EXPECT_EQ(scan_progress_percent(3, 0), 0.0f);
  // The order of the operations matters in 32-bit floats. Dividing first and then multiplying
  // gives 33.333336, the text expected further down, while 100 divided by 3 directly would round
  // to 33.333332.
  EXPECT_EQ(scan_progress_percent(1, 3), 1.0f / 3.0f * 100.0f);
  EXPECT_EQ(scan_progress_percent(3, 3), 100.0f);
  // Written in the shortest form that reads back as the same 32-bit float.
  CleanerScanProgressEvent event;
  event.stage = "entry_start";
  event.index = 1;
  event.total = 3;
  event.progress = scan_progress_percent(1, 3);
  event.session_id = std::string(kLower);
  // The fields left unset are still written, as empty strings, so a reader finds the same keys in
  // every progress event.
  EXPECT_EQ(*json::to_text(event),
            R"({"stage":"entry_start","entryName":"","category":"","highLevelCategory":"",)"
            R"("index":1,"total":3,"progress":33.333336,"sessionId":")" +
                std::string(kLower) + R"("})");
}

// The three payloads as the bindings see them: field names in wire order and their types.
TEST(ScanEventRecordsTest, DescribeThemselvesForTheBindings) {
  json::TypeCatalog catalog;
  json::describe<CleanerScanProgressEvent>(catalog);
  json::describe<CleanerScanResultEvent>(catalog);
  json::describe<CleanerScanCompleteEvent>(catalog);
  const auto word = json::TypeDescription::of(json::Primitive::kUSize);
  const auto u64 = json::TypeDescription::of(json::Primitive::kU64);
  const auto text = json::TypeDescription::of(json::Primitive::kString);
  // A missing type means that the type is not compared in the loop. Only "result" uses this, and
  // its kind is checked separately at the end of the test.
  const std::pair<std::string_view,
                  std::vector<std::pair<std::string_view, std::optional<json::TypeDescription>>>>
      records[] = {
          {"CleanerScanProgressEvent",
           {{"stage", text},
            {"entryName", text},
            {"category", text},
            {"highLevelCategory", text},
            {"index", word},
            {"total", word},
            {"progress", json::TypeDescription::of(json::Primitive::kF32)},
            {"sessionId", text}}},
          {"CleanerScanResultEvent",
           {{"sessionId", text}, {"result", std::nullopt}, {"index", word}, {"total", word}}},
          {"CleanerScanCompleteEvent",
           {{"sessionId", text},
            {"successfulCount", word},
            {"totalProcessed", word},
            {"totalSize", u64},
            {"durationMs", u64},
            {"wasCancelled", json::TypeDescription::of(json::Primitive::kBool)}}},
      };
  for (const auto& [name, fields] : records) {
    const json::RecordDefinition* record = catalog.find(name);
    // These are assertions, not expectations, because the loop below indexes the record's fields
    // and the later checks dereference the same catalog lookups.
    ASSERT_NE(record, nullptr) << name;
    ASSERT_EQ(record->fields.size(), fields.size()) << name;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      EXPECT_EQ(record->fields[i].name, fields[i].first) << name;
      if (fields[i].second) {
        EXPECT_EQ(record->fields[i].type, *fields[i].second) << name;
      }
    }
  }
  // The documentation text keeps the space that follows the comment marker, on every line, so the
  // expected strings begin with one.
  EXPECT_EQ(catalog.find("CleanerScanCompleteEvent")->doc,
            " Event emitted when streaming scan is complete.");
  EXPECT_EQ(catalog.find("CleanerScanResultEvent")->doc,
            " Event emitted for each completed scan result in streaming mode.\n Allows frontend "
            "to process results incrementally without memory accumulation.");
  EXPECT_EQ(catalog.find("CleanerScanProgressEvent")->doc, "");
  EXPECT_EQ(catalog.find("CleanerScanResultEvent")->fields[1].type.kind,
            json::TypeDescription::Kind::kReference);
}

TEST(ProgressThrottleTest, LetsOneEventThroughPerFiftyMilliseconds) {
  using std::chrono::milliseconds;
  // This clock moves only when the test advances it, so the 50 ms boundary can be tested exactly.
  base::ManualClock clock;
  core::RecordingEventSink sink;
  // The interval runs from the last event that passed, not from the last one offered. After the
  // pass at 50 ms, 99 ms is 49 ms later and is held back, while 100 ms passes. The long gap before
  // 400 ms lets one event through and saves up no extra ones.
  ProgressThrottle throttle = new_progress_throttle(clock);
  // (time since the start, whether the event passes)
  const std::pair<int, bool> offers[] = {
      {0, true},   {0, false},  {3, false},  {6, false},  {10, false}, {15, false},
      {20, false}, {25, false}, {28, false}, {30, false}, {49, false}, {50, true},
      {60, false}, {99, false}, {100, true}, {400, true},
  };
  int now = 0;
  std::size_t passed = 0;
  for (const auto& [at, passes] : offers) {
    // The offers give absolute times while the clock takes steps, so the difference is passed:
    // going from 30 to 49 advances it by 19 ms.
    clock.advance(milliseconds(at - now));
    now = at;
    CleanerScanProgressEvent event;
    event.stage = "entry_start";
    event.index = static_cast<unsigned>(at);
    EXPECT_EQ(throttle.emit(&sink, event), passes) << "at " << at << " ms";
    if (passes) ++passed;
  }
  // Four offers pass, at 0, 50, 100 and 400 ms. The event at position 1 is therefore the one
  // offered at 50 ms, which the payload check below confirms.
  ASSERT_EQ(sink.events().size(), passed);
  EXPECT_EQ(sink.events()[1].name, kScanProgressEvent);
  EXPECT_NE(sink.events()[1].payload.find(R"("index":50)"), std::string::npos);
  // A failed send still counts as sent.
  sink.refuse_with("window gone");
  // The clock reaches 450 ms, so the next event is due. It passes even though the sink refuses it,
  // and the one offered at the same instant is held back, so a failing sink does not make the
  // throttle retry faster.
  clock.advance(milliseconds(50));
  EXPECT_TRUE(throttle.emit(&sink, CleanerScanProgressEvent{}));
  EXPECT_FALSE(throttle.emit(&sink, CleanerScanProgressEvent{}));
  // A new throttle lets its first event through at once, and the answer is still true when there
  // is no sink to send to.
  EXPECT_TRUE(new_progress_throttle(clock).emit(nullptr, CleanerScanProgressEvent{}));
}

// The stand-in entry scan: each entry waits until the test opens it by name. By name prefix it
// then finds something ("ok", "keep": even when cancelled), nothing ("empty"), or throws
// ("throw"); any other entry that sees its flag set ends as Cancelled.
struct Gates {
  // Guards the set, the two name lists and the two counters, which the test thread and the scans
  // on the runtime both touch.
  std::mutex mutex;
  // Wakes the blocked test thread when a scan starts or finishes. The other direction uses the
  // signal named opened, which a coroutine can await without blocking a runtime thread.
  std::condition_variable changed;
  std::set<std::string> open;
  std::vector<std::string> started;
  std::vector<std::string> finished;
  int in_flight = 0;
  // The highest value that in_flight has reached. It is kept separately because a test can look at
  // it only after the scans have ended.
  int most_in_flight = 0;
  runtime::Signal opened;

  // An opened name stays in the set, so a test may open an entry before its scan starts, and that
  // scan then runs through without waiting. The lock is released before the notification, so woken
  // scans do not run straight into it.
  void open_entry(const std::string& name) {
    {
      std::lock_guard lock(mutex);
      open.insert(name);
    }
    opened.notify_all();
  }
  // The count covers every start since the fixture was made, not the scans running now. The result
  // is false after ten seconds, so that a lost start fails the assertion instead of blocking
  // forever.
  bool wait_started(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10),
                            [&] { return started.size() >= count; });
  }
  bool wait_finished(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10),
                            [&] { return finished.size() >= count; });
  }
  // Returns a copy made under the lock, so the caller can compare the names while other scans
  // still add theirs.
  std::vector<std::string> started_names() {
    std::lock_guard lock(mutex);
    return started;
  }
};

CleanupScanResult found(const CleanupEntry& entry) {
  CleanupScanResult result;
  result.entry_name = entry.name;
  result.category = std::string(category_name(entry.category));
  result.high_level_category = std::string(category_name(entry.high_level_category));
  result.item_name = entry.name;
  // A fixed size makes totals predictable: three entries with a result add up to 300 in the
  // streaming test.
  result.total_size = 100;
  return result;
}

// The parameters are taken by value because the coroutine can outlive the call that made it, and
// even the runner that started it. The shared pointer keeps the gates alive for as long as a scan
// is suspended on them.
asio::awaitable<core::DomainResult<CleanupScanResult>> gated_scan(std::shared_ptr<Gates> gates,
                                                                  CleanupEntry entry,
                                                                  ScanCancelFlag cancel) {
  {
    std::lock_guard lock(gates->mutex);
    gates->started.push_back(entry.name);
    // The counter is raised first and then compared, so the peak includes this scan. With one scan
    // already running, the new value is 2.
    gates->most_in_flight = std::max(gates->most_in_flight, ++gates->in_flight);
  }
  gates->changed.notify_all();
  for (;;) {
    // The wait is created before the set is read. If it were created afterwards, an entry opened
    // between the two steps would notify nobody, and this scan could stay suspended for good.
    auto notified = gates->opened.notified();
    {
      std::lock_guard lock(gates->mutex);
      // Opening any entry wakes every waiting scan, so each one looks for its own name and goes
      // round again if it is not there. The inner scope gives up the lock before the coroutine
      // suspends.
      if (gates->open.contains(entry.name)) break;
    }
    co_await std::move(notified);
  }
  {
    std::lock_guard lock(gates->mutex);
    // The end is recorded before the outcome is chosen, so entries that throw or were cancelled
    // also count for wait_finished.
    --gates->in_flight;
    gates->finished.push_back(entry.name);
  }
  gates->changed.notify_all();
  // The order of these checks gives the prefixes their meaning. Names with "throw" and "keep" are
  // settled before the flag is read, so a cancel does not change them. Names with "empty" come
  // after it, so a cancelled one reports the cancellation and not the lack of items.
  if (entry.name.starts_with("throw")) throw std::runtime_error("boom");
  if (entry.name.starts_with("keep")) co_return found(entry);
  if (cancel && cancel->load()) {
    co_return base::Unexpected(core::DomainError::cleaner(core::AppError::cancelled()));
  }
  if (entry.name.starts_with("empty")) {
    co_return base::Unexpected(core::DomainError::cleaner(
        core::AppError::operation("Skipped entry " + entry.name + " - contains no items")));
  }
  co_return found(entry);
}

std::vector<CleanupEntry> entries_named(std::initializer_list<std::string_view> names) {
  std::vector<CleanupEntry> entries;
  for (const std::string_view name : names) {
    CleanupEntry entry;
    entry.name = std::string(name);
    entry.category = Category::GoogleChrome;
    entry.high_level_category = HighLevelCategory::Browsers;
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<std::string> names_of(const ScanResults& results) {
  std::vector<std::string> names;
  for (const CleanupScanResult& result : results) names.push_back(result.entry_name);
  return names;
}

// Gives the runner a coroutine without a result, for a test that spawns it and then abandons it.
// The environment and the entries belong to this coroutine's frame, so they go away with it.
asio::awaitable<void> scan_and_drop(ScanEnvironment environment) {
  std::vector<CleanupEntry> entries = entries_named({"a"});
  (void)co_await run_cleanup_scan(std::move(environment), std::move(entries), std::nullopt);
}

class ScanRunnerTest : public ::testing::Test {
 protected:
  ScanEnvironment environment(std::size_t limit) {
    ScanEnvironment env;
    env.sessions = sessions_;
    env.events = events_;
    env.clock = &clock_;
    // The hook can cancel every session at the moment a runner asks for its limit. The tests that
    // use it expect the cancel to be seen, so the session must already be registered by then and
    // no entry may have started. It captures the fixture, which must outlive the run.
    env.in_flight_limit = [this, limit] {
      if (cancel_at_limit_) (void)cancel_scan_sessions(*sessions_, std::nullopt);
      return limit;
    };
    env.scan = std::make_shared<const EntryScanFunction>(
        [gates = gates_](CleanupEntry entry, ScanCancelFlag cancel) {
          return gated_scan(gates, std::move(entry), std::move(cancel));
        });
    return env;
  }

  template <class T>
  std::future<T> start(asio::awaitable<T> work) {
    // The runner is driven on another thread because it blocks until it ends, while the test
    // thread has to stay free to open entries and cancel. The lambda is mutable so that it can
    // move the awaitable out of its capture.
    return std::async(std::launch::async, [this, work = std::move(work)]() mutable {
      return runtime::block_on(runtime_, std::move(work));
    });
  }

  // The events as JSON, each {"event": name, ...payload}.
  std::vector<Json> events() const {
    std::vector<Json> out;
    for (const auto& event : events_->events()) {
      Json payload = Json::parse(event.payload);
      // The name is added after the payload fields, and ordered JSON keeps that order, so "event"
      // comes last when keys are counted or listed.
      payload["event"] = event.name;
      out.push_back(std::move(payload));
    }
    return out;
  }
  std::vector<std::string> stages() const {
    std::vector<std::string> out;
    for (const Json& event : events()) {
      // Progress events become stage, entry name and index, such as "entry_start:a:0". Result and
      // complete events have no stage and are shown by their event name alone.
      out.push_back(event.contains("stage")
                        ? std::string(event["stage"]) + ":" + std::string(event["entryName"]) +
                              ":" + std::to_string(event["index"].get<int>())
                        : std::string(event["event"]));
    }
    return out;
  }

  runtime::Runtime runtime_;
  base::ManualClock clock_;
  std::shared_ptr<CleanupScanState> sessions_ = std::make_shared<CleanupScanState>();
  std::shared_ptr<core::RecordingEventSink> events_ = std::make_shared<core::RecordingEventSink>();
  std::shared_ptr<Gates> gates_ = std::make_shared<Gates>();
  // Has to be set before the run starts, because the limit hook reads it on the runner's side.
  bool cancel_at_limit_ = false;
};

TEST_F(ScanRunnerTest, ParallelScanKeepsToTheLimitAndAnswersInFinishingOrder) {
  // Entry a keeps one of the two places until the end, so the others pass through the second place
  // one by one. That makes the finishing order certain: b, empty-c, d, e and then a.
  auto done = start(run_cleanup_scan(environment(2), entries_named({"a", "b", "empty-c", "d", "e"}),
                                     std::nullopt));
  ASSERT_TRUE(gates_->wait_started(2));
  EXPECT_THAT(gates_->started_names(), ElementsAre("a", "b"));
  gates_->open_entry("b");
  ASSERT_TRUE(gates_->wait_started(3));
  EXPECT_THAT(gates_->started_names(), ElementsAre("a", "b", "empty-c"));
  gates_->open_entry("empty-c");
  ASSERT_TRUE(gates_->wait_started(4));
  gates_->open_entry("d");
  ASSERT_TRUE(gates_->wait_started(5));
  gates_->open_entry("e");
  // The four are b, empty-c, d and e. Opening a only now makes it the last result although it was
  // the first to start.
  ASSERT_TRUE(gates_->wait_finished(4));
  gates_->open_entry("a");
  const auto results = done.get();
  ASSERT_TRUE(results) << results.error().display();
  // The entry without items is left out of the results, and its error does not fail the run.
  EXPECT_THAT(names_of(*results), ElementsAre("b", "d", "e", "a"));
  EXPECT_LE(gates_->most_in_flight, 2);
  EXPECT_TRUE(events_->events().empty());
  EXPECT_TRUE(sessions_->empty());
}

TEST_F(ScanRunnerTest, ParallelScanStopsSchedulingOnCancelAndWaitsForScansInFlight) {
  log::testing::CaptureOutput capture;
  auto done = start(run_cleanup_scan(environment(3), entries_named({"a", "keep-b", "c", "d", "e"}),
                                     std::nullopt));
  ASSERT_TRUE(gates_->wait_started(3));
  // All three places are taken at this point, with d and e not yet scheduled. The open scans a and
  // c will see the flag once their gates open, while keep-b returns its result regardless.
  ASSERT_TRUE(cancel_scan_sessions(*sessions_, std::nullopt));
  gates_->open_entry("a");
  gates_->open_entry("keep-b");
  gates_->open_entry("c");
  const auto results = done.get();
  ASSERT_TRUE(results);
  // The cancelled scans are dropped, the one that found something is kept, nothing more starts.
  EXPECT_THAT(names_of(*results), ElementsAre("keep-b"));
  EXPECT_THAT(gates_->started_names(), ElementsAre("a", "keep-b", "c"));
  // Two entries are left unscheduled but the message appears once, so the runner stops at the
  // first instead of logging each.
  EXPECT_EQ(capture.find(log::Level::debug, "Scan cancelled before scheduling").size(), 1u);
  EXPECT_TRUE(sessions_->empty());
}

TEST_F(ScanRunnerTest, ParallelScanCancelledBeforeTheFirstEntryScansNothing) {
  // The cancel arrives when the runner asks for its limit, which is after registration and before
  // any entry starts. No gate is opened, so a scan that did start would keep the run from ending.
  cancel_at_limit_ = true;
  auto results =
      start(run_cleanup_scan(environment(2), entries_named({"a", "b"}), std::nullopt)).get();
  ASSERT_TRUE(results);
  EXPECT_TRUE(results->empty());
  EXPECT_TRUE(gates_->started_names().empty());
}

TEST_F(ScanRunnerTest, AThrowingScanBecomesItsUnexpectedOutcome) {
  log::testing::CaptureOutput capture;
  auto done = start(run_cleanup_scan_with_progress(environment(2), entries_named({"throw-x", "a"}),
                                                   std::nullopt));
  // The gates are opened after the run has started. The order makes no difference, because an
  // opened name is remembered for a scan that begins later.
  gates_->open_entry("throw-x");
  gates_->open_entry("a");
  const auto results = done.get();
  ASSERT_TRUE(results);
  EXPECT_THAT(names_of(*results), ElementsAre("a"));
  const auto errors = capture.find(log::Level::debug, "Error scanning entry");
  ASSERT_EQ(errors.size(), 1u);
  // The exception's text and the entry's name both end up in the error that is logged. The run
  // itself succeeds and goes on to the next entry.
  EXPECT_EQ(errors[0].field_text("error"),
            core::DomainError::cleaner(
                core::AppError::unexpected("Cleanup scan task for throw-x panicked: boom"))
                .display());
}

TEST_F(ScanRunnerTest, WithProgressScansOneAtATimeAndReportsEveryEntry) {
  gates_->open_entry("a");
  gates_->open_entry("empty-b");
  gates_->open_entry("c");
  // The limit of 8 is deliberately larger than the number of entries, so the peak of 1 below shows
  // that this runner does not scan in parallel even when the limit would allow it.
  const auto results =
      start(run_cleanup_scan_with_progress(environment(8), entries_named({"a", "empty-b", "c"}),
                                           std::string(kUpper)))
          .get();
  ASSERT_TRUE(results);
  EXPECT_THAT(names_of(*results), ElementsAre("a", "c"));
  EXPECT_EQ(gates_->most_in_flight, 1);
  // The clock stands still: only the first "entry_start" passes the throttle. An error names no
  // entry.
  EXPECT_THAT(stages(), ElementsAre("entry_start:a:0", "entry_complete:a:1", "entry_error::2",
                                    "entry_complete:c:3"));
  const std::vector<Json> sent = events();
  // A start reports the entries finished before it, 0 of 3, and an end includes its own entry, so
  // the last one is 3 of 3 and gives 100.
  EXPECT_EQ(sent[0]["progress"], 0.0);
  EXPECT_EQ(sent[3]["progress"], 100.0);
  // The error event leaves the entry name empty but still tells which category and group the entry
  // belongs to.
  EXPECT_EQ(sent[2]["category"], "GoogleChrome");
  EXPECT_EQ(sent[2]["highLevelCategory"], "Browsers");
  for (const Json& event : sent) {
    EXPECT_EQ(event["total"], 3);
    // The session was registered in upper case, and the events carry the lower-case form.
    EXPECT_EQ(event["sessionId"], kLower);
  }
  EXPECT_TRUE(sessions_->empty());
}

TEST_F(ScanRunnerTest, WithProgressStopsAtTheEntryThatSawTheCancel) {
  gates_->open_entry("a");
  auto done = start(run_cleanup_scan_with_progress(environment(8), entries_named({"a", "b", "c"}),
                                                   std::string(kLower)));
  // Entries run one at a time here, so a second start means that a has ended and b is waiting at
  // its gate.
  ASSERT_TRUE(gates_->wait_started(2));
  ASSERT_TRUE(cancel_scan_sessions(*sessions_, std::string(kUpper)));
  gates_->open_entry("b");
  const auto results = done.get();
  // A cancelled run is a success that holds what was found so far. The entry that saw the cancel
  // still sends its error event, with index 2, and c never starts.
  ASSERT_TRUE(results);
  EXPECT_THAT(names_of(*results), ElementsAre("a"));
  EXPECT_THAT(stages(), ElementsAre("entry_start:a:0", "entry_complete:a:1", "entry_error::2"));
  EXPECT_THAT(gates_->started_names(), ElementsAre("a", "b"));
}

TEST_F(ScanRunnerTest, WithProgressKeepsAResultThatFinishedDespiteTheCancel) {
  gates_->open_entry("a");
  log::testing::CaptureOutput capture;
  auto done = start(run_cleanup_scan_with_progress(
      environment(8), entries_named({"a", "keep-b", "c"}), std::nullopt));
  ASSERT_TRUE(gates_->wait_started(2));
  // The flag is set while keep-b is in flight. Its result is complete when it comes back, so it is
  // kept, and the cancel takes effect only before c.
  ASSERT_TRUE(cancel_scan_sessions(*sessions_, std::nullopt));
  gates_->open_entry("keep-b");
  const auto results = done.get();
  ASSERT_TRUE(results);
  EXPECT_THAT(names_of(*results), ElementsAre("a", "keep-b"));
  EXPECT_THAT(gates_->started_names(), ElementsAre("a", "keep-b"));
  EXPECT_TRUE(capture.contains(log::Level::info, "Cleanup scan cancelled by user"));
}

TEST_F(ScanRunnerTest, WithProgressOfNothingSendsNothing) {
  const auto results =
      start(run_cleanup_scan_with_progress(environment(8), {}, std::nullopt)).get();
  ASSERT_TRUE(results);
  EXPECT_TRUE(results->empty());
  EXPECT_TRUE(events_->events().empty());
  // The id is checked before any work. The gate for a is shut, so the run could not end if the
  // entry were scanned.
  const auto refused =
      start(run_cleanup_scan_with_progress(environment(8), entries_named({"a"}), "abc")).get();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().error().message().starts_with("Invalid session id: "));
  EXPECT_TRUE(gates_->started_names().empty());
}

TEST_F(ScanRunnerTest, StreamingSendsEachResultThenTheCompleteEvent) {
  auto done = start(run_streaming_cleanup_scan(
      environment(2), entries_named({"a", "empty-b", "c", "d", "empty-e"}), std::nullopt));
  ASSERT_TRUE(gates_->wait_started(2));
  // Ending empty-b first fixes the first end event and frees a place for c, while a stays in
  // flight.
  gates_->open_entry("empty-b");
  ASSERT_TRUE(gates_->wait_started(3));
  // The third entry is taken only after one of the first two has ended.
  clock_.advance(std::chrono::milliseconds(50));
  gates_->open_entry("a");
  ASSERT_TRUE(gates_->wait_started(4));
  gates_->open_entry("c");
  ASSERT_TRUE(gates_->wait_started(5));
  clock_.advance(std::chrono::milliseconds(7));
  // Both remaining gates are open now, so d and empty-e may end in either order. For that reason
  // only the first two end events and the first result are checked by name.
  gates_->open_entry("empty-e");
  gates_->open_entry("d");
  ASSERT_TRUE(done.get());
  const std::vector<std::string> seen = stages();
  // Starts count from 1; ends count the entries finished; result events count results.
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), "entry_start:a:1");
  EXPECT_EQ(seen.back(), std::string(kScanCompleteEvent));
  std::vector<Json> results;
  std::vector<std::string> ends;
  for (const Json& event : events()) {
    if (event["event"] == kScanResultEvent) results.push_back(event);
    if (event.contains("stage") && event["stage"] != "entry_start") {
      ends.push_back(std::string(event["stage"]) + ":" + std::string(event["entryName"]) + ":" +
                     std::to_string(event["index"].get<int>()));
    }
  }
  ASSERT_EQ(results.size(), 3u);
  for (std::size_t i = 0; i < results.size(); ++i) {
    // The index counts the results sent, 1 to 3, while the total remains the number of entries, 5,
    // so the index does not reach the total when some entries find nothing.
    EXPECT_EQ(results[i]["index"], i + 1);
    EXPECT_EQ(results[i]["total"], 5);
  }
  // Keys inside the nested result are written with underscores, unlike the camel-case keys of the
  // event around it.
  EXPECT_EQ(results[0]["result"]["entry_name"], "a");
  EXPECT_EQ(ends.size(), 5u);
  EXPECT_EQ(ends[0], "entry_error:empty-b:1");
  EXPECT_EQ(ends[1], "entry_complete:a:2");
  const Json complete = events().back();
  // Six payload fields, plus the "event" key that the fixture adds.
  EXPECT_EQ(complete.size(), 7u);
  EXPECT_EQ(complete["successfulCount"], 3);
  EXPECT_EQ(complete["totalProcessed"], 5);
  // Three results of 100 each. The two entries without items count as processed but add no size.
  EXPECT_EQ(complete["totalSize"], 300);
  // The clock was advanced by 50 and then by 7 during the run, and the duration is taken from that
  // clock, not from real time.
  EXPECT_EQ(complete["durationMs"], 57);
  EXPECT_EQ(complete["wasCancelled"], false);
  std::vector<std::string> keys;
  for (const auto& [key, value] : complete.items()) keys.push_back(key);
  EXPECT_THAT(keys, ElementsAre("sessionId", "successfulCount", "totalProcessed", "totalSize",
                                "durationMs", "wasCancelled", "event"));
  EXPECT_TRUE(sessions_->empty());
}

TEST_F(ScanRunnerTest, StreamingSendsTheCompleteEventAfterACancellation) {
  auto done = start(run_streaming_cleanup_scan(
      environment(2), entries_named({"a", "keep-b", "c", "d"}), std::nullopt));
  ASSERT_TRUE(gates_->wait_started(2));
  ASSERT_TRUE(cancel_scan_sessions(*sessions_, std::nullopt));
  // The capture begins before the gates open, because the runner is expected to report that it
  // stops scheduling only once a scan has ended.
  log::testing::CaptureOutput capture;
  gates_->open_entry("a");
  gates_->open_entry("keep-b");
  ASSERT_TRUE(done.get());
  EXPECT_THAT(gates_->started_names(), ElementsAre("a", "keep-b"));
  const Json complete = events().back();
  EXPECT_EQ(complete["event"], kScanCompleteEvent);
  // Of the two scans in flight, a ends as cancelled and keep-b returns a result, so two are
  // processed and one is successful. The entries c and d never start and are not counted.
  EXPECT_EQ(complete["successfulCount"], 1);
  EXPECT_EQ(complete["totalProcessed"], 2);
  EXPECT_EQ(complete["wasCancelled"], true);
  EXPECT_EQ(capture.find(log::Level::info, "Stopping scheduling new entries").size(), 1u);
}

TEST_F(ScanRunnerTest, StreamingCancelledBeforeTheFirstEntrySendsOnlyTheCompleteEvent) {
  cancel_at_limit_ = true;
  ASSERT_TRUE(
      start(run_streaming_cleanup_scan(environment(2), entries_named({"a"}), std::nullopt)).get());
  // No start event is sent, yet the complete event still is, so a listener can rely on it to learn
  // that the run has ended.
  EXPECT_THAT(stages(), ElementsAre(std::string(kScanCompleteEvent)));
  const Json complete = events().back();
  EXPECT_EQ(complete["wasCancelled"], true);
  EXPECT_EQ(complete["totalProcessed"], 0);
  EXPECT_TRUE(gates_->started_names().empty());
}

TEST_F(ScanRunnerTest, StreamingOfNothingAndAFailedSendChangeNoTotals) {
  // An empty list is still a run that completes: it sends one complete event with zero counts and
  // is not marked as cancelled.
  ASSERT_TRUE(start(run_streaming_cleanup_scan(environment(2), {}, std::nullopt)).get());
  ASSERT_EQ(events_->events().size(), 1u);
  EXPECT_EQ(events().back()["totalProcessed"], 0);
  EXPECT_EQ(events().back()["wasCancelled"], false);

  events_->refuse_with("no window");
  gates_->open_entry("a");
  gates_->open_entry("b");
  ASSERT_TRUE(
      start(run_streaming_cleanup_scan(environment(2), entries_named({"a", "b"}), std::nullopt))
          .get());
  // The sink keeps nothing that it refuses, so the single event is the one left from the first
  // run. The second run succeeds although none of its events could be sent.
  EXPECT_EQ(events_->events().size(), 1u);
  EXPECT_TRUE(sessions_->empty());
  // Nothing was sent with the sink gone either.
  ScanEnvironment without_sink = environment(2);
  // With no sink at all the run must also succeed. The gate for a was opened above, so this scan
  // does not wait.
  without_sink.events = nullptr;
  ASSERT_TRUE(
      start(run_streaming_cleanup_scan(without_sink, entries_named({"a"}), std::nullopt)).get());
}

TEST_F(ScanRunnerTest, StreamingRefusesABadIdWithoutAnyEvent) {
  // A bad id is the one case here in which not even the complete event is sent, because the run
  // never begins.
  const auto refused =
      start(run_streaming_cleanup_scan(environment(2), entries_named({"a"}), std::string("abc")))
          .get();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().error().kind(), core::AppError::Kind::kOperation);
  EXPECT_TRUE(events_->events().empty());
}

TEST_F(ScanRunnerTest, AnAbandonedRunnerUnregistersItsSession) {
  auto task = runtime::spawn(runtime_, scan_and_drop(environment(2)));
  ASSERT_TRUE(gates_->wait_started(1));
  EXPECT_FALSE(sessions_->empty());
  // The gate for a is still shut, so the runner is suspended in the middle of its scan when it is
  // cancelled. Its session must go away without the runner reaching its normal end.
  task.cancel();
  runtime_.wait_idle();
  EXPECT_TRUE(task.finished());
  EXPECT_TRUE(sessions_->empty());
  // The entry's own scan is not torn down with its runner: it is still waiting at the gate and
  // finishes once that opens. Waiting for it keeps the scan from running on past the end of the
  // test.
  gates_->open_entry("a");
  ASSERT_TRUE(gates_->wait_finished(1));
}

CleanupEntry categorized(std::string name, Category category, HighLevelCategory high) {
  CleanupEntry entry;
  entry.name = std::move(name);
  entry.category = category;
  entry.high_level_category = high;
  return entry;
}

std::vector<std::string> entry_names_of(const std::vector<CleanupEntry>& entries) {
  std::vector<std::string> names;
  for (const CleanupEntry& entry : entries) names.push_back(entry.name);
  return names;
}

TEST(FilterEntriesByCategoryNamesTest, MatchesCategoryOrGroupInAsciiCaseOnlyAndKeepsEachOnce) {
  // The entry game has the same name for its category and its group, which makes it the one that a
  // single name matches twice.
  const std::vector<CleanupEntry> entries = {
      categorized("chrome", Category::GoogleChrome, HighLevelCategory::Browsers),
      categorized("firefox", Category::Firefox, HighLevelCategory::Browsers),
      categorized("game", Category::Games, HighLevelCategory::Games),
      categorized("temp", Category::Windows, HighLevelCategory::System),
      categorized("player", Category::Multimedia, HighLevelCategory::Applications),
  };
  // An empty list selects nothing, not everything. Names must match whole and untrimmed, so
  // "Chrome" does not find GoogleChrome and " Games" finds nothing. The kept entries follow the
  // order of the input, not of the names: "Multimedia" before "windows" still gives temp and then
  // player.
  const std::pair<std::vector<std::string>, std::vector<std::string>> cases[] = {
      {{}, {}},
      {{"browsers"}, {"chrome", "firefox"}},
      {{"googlechrome"}, {"chrome"}},
      {{"GOOGLECHROME"}, {"chrome"}},
      {{"Games", "games"}, {"game"}},
      {{"Browsers", "GoogleChrome", "Firefox"}, {"chrome", "firefox"}},
      {{"System", "Applications"}, {"temp", "player"}},
      {{" Games"}, {}},
      {{"Games "}, {}},
      {{"Chrome"}, {}},
      {{"G\xC3\xA4mes"}, {}},
      {{"Multimedia", "windows"}, {"temp", "player"}},
  };
  for (const auto& [names, kept] : cases) {
    EXPECT_EQ(entry_names_of(filter_entries_by_category_names(entries, names)), kept)
        << ::testing::PrintToString(names);
  }
}

class ScanByCategoriesTest : public ScanRunnerTest {
 protected:
  static std::shared_ptr<const CleanupEntryLoader> loader(CleanupEntryLoader load) {
    return std::make_shared<const CleanupEntryLoader>(std::move(load));
  }
  static std::vector<CleanupEntry> rules() {
    return {categorized("chrome", Category::GoogleChrome, HighLevelCategory::Browsers),
            categorized("game", Category::Games, HighLevelCategory::Games),
            categorized("temp", Category::Windows, HighLevelCategory::System)};
  }
};

TEST_F(ScanByCategoriesTest, ScansTheEntriesOfTheNamedCategories) {
  // The gate for game stays shut, so if the filter let that entry through, the run could not end.
  gates_->open_entry("chrome");
  gates_->open_entry("temp");
  const auto results = start(scan_by_categories(environment(4), loader([] { return rules(); }),
                                                {"browsers", "SYSTEM"}))
                           .get();
  ASSERT_TRUE(results) << results.error().display();
  std::vector<std::string> names = names_of(*results);
  // Both scans may run at once and end in either order, so the names are sorted before they are
  // compared.
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ElementsAre("chrome", "temp"));
  const auto nothing =
      start(scan_by_categories(environment(4), loader([] { return rules(); }), {})).get();
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->empty());
}

TEST_F(ScanByCategoriesTest, LoadingErrorsCarryTheirTexts) {
  // A loader can fail in two ways. An error that it returns becomes an operation error, and an
  // exception becomes an unexpected one, each with its own leading text. The lambdas state their
  // return type because their bodies alone would not give the loader's result type.
  const auto parse =
      start(scan_by_categories(environment(4),
                               loader([]() -> base::Result<std::vector<CleanupEntry>, std::string> {
                                 return base::Unexpected(std::string("no rule text"));
                               }),
                               {"Games"}))
          .get();
  ASSERT_FALSE(parse);
  EXPECT_EQ(parse.error(), core::DomainError::cleaner(core::AppError::operation(
                               "Failed to parse cleanup entries: no rule text")));
  const auto thrown =
      start(scan_by_categories(environment(4),
                               loader([]() -> base::Result<std::vector<CleanupEntry>, std::string> {
                                 throw std::runtime_error("rules gone");
                               }),
                               {"Games"}))
          .get();
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error(), core::DomainError::cleaner(core::AppError::unexpected(
                                "Failed to load cleanup entries: task panicked: rules gone")));
  EXPECT_TRUE(gates_->started_names().empty());
}

TEST_F(ScanByCategoriesTest, ItsSessionIsReachedByACancelOfEverySession) {
  // With a limit of 1, chrome takes the only place while game waits to be scheduled, so the cancel
  // has both a running and an unscheduled entry to deal with.
  auto done = start(
      scan_by_categories(environment(1), loader([] { return rules(); }), {"Browsers", "Games"}));
  ASSERT_TRUE(gates_->wait_started(1));
  EXPECT_FALSE(sessions_->empty());
  // The caller supplied no id, so this session runs under a made one. Cancelling some other id
  // succeeds without concerning it, and the cancel of every session is the call that reaches it.
  ASSERT_TRUE(cancel_scan_sessions(*sessions_, std::string(kLower)));
  ASSERT_TRUE(cancel_scan_sessions(*sessions_, std::nullopt));
  gates_->open_entry("chrome");
  const auto results = done.get();
  ASSERT_TRUE(results);
  EXPECT_TRUE(results->empty());
  EXPECT_THAT(gates_->started_names(), ElementsAre("chrome"));
  EXPECT_TRUE(sessions_->empty());
}

}  // namespace
}  // namespace pelmor::cleaner
