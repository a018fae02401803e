/*
 * Follows an event from the log macros to the attached outputs: a check of level and target, one
 * formatting of the message, then a write to each output whose filter accepts it. CaptureOutput
 * records results, FunctionOutput runs a body supplied by the test, and counters show whether
 * anything was evaluated, formatted or allocated. The list of outputs, the clock and the counters
 * belong to the process, so tests attach through local objects and restore what they set. The
 * threaded tests cover detaching while other threads are logging.
 */
#include "core/log/dispatch.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/log/log.hpp"
#include "core/log/testing/capture_output.hpp"
#include "core/log/text_format.hpp"
#include "counted.hpp"

#include "support/counting_new.hpp"

namespace pelmor::log {
namespace {

using pelmor::testing::g_allocations;
using pelmor::testing::g_counting;

using testing::CaptureOutput;

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A leftover output would raise the maximum level and make calls format and allocate that
    // these tests expect to be skipped.
    ASSERT_EQ(max_level(), Level::off) << "an earlier test left an output attached";
    test::g_format_calls = 0;
  }
};

// An output with a body of the test's choosing.
class FunctionOutput final : public Output {
 public:
  explicit FunctionOutput(std::function<void(const Event&)> body) : body_(std::move(body)) {}
  void write(const Event& event) override { body_(event); }

 private:
  std::function<void(const Event&)> body_;
};

std::string allocating_text(int* calls) {
  ++*calls;
  // A hundred characters do not fit the in-place buffer of the common standard libraries, so
  // building this string allocates. The counter shows separately whether the argument was
  // evaluated at all.
  return std::string(100, 'x');
}

TEST_F(DispatchTest, WithoutOutputsNothingIsEvaluated) {
  int calls = 0;
  // Arguments are not even evaluated when nothing listens, so a side effect inside a log call
  // cannot be relied on.
  PELMOR_LOG_ERROR("pelmor::core", "{} {}", test::Counted{}, allocating_text(&calls),
                   field("f", test::Counted{}));
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(test::g_format_calls, 0);
  EXPECT_FALSE(enabled(Level::error, "pelmor::core"));
}

TEST_F(DispatchTest, MaxLevelIsTheMostVerboseOutput) {
  const CaptureOutput info(Level::info);
  EXPECT_EQ(max_level(), Level::info);
  {
    const CaptureOutput debug(Level::debug);
    EXPECT_EQ(max_level(), Level::debug);
    // An output that is off does not pull the maximum down: debug stays in force until the block
    // ends.
    const CaptureOutput off(Level::off);
    EXPECT_EQ(max_level(), Level::debug);
  }
  EXPECT_EQ(max_level(), Level::info);
  {
    // Directives count towards the maximum as well. If just the default of warn did, trace events
    // for pelmor::core would be rejected before this filter was asked.
    const CaptureOutput directive(*Filter::parse("warn,pelmor::core=trace"));
    EXPECT_EQ(max_level(), Level::trace);
  }
  EXPECT_EQ(max_level(), Level::info);
}

TEST_F(DispatchTest, EachOutputGetsWhatItsOwnFilterLetsThrough) {
  const CaptureOutput warn(Level::warn);
  const CaptureOutput debug(Level::debug);
  const CaptureOutput cache(*Filter::parse("error,cache=trace"));
  PELMOR_LOG_TRACE("cache", "cache trace");
  PELMOR_LOG_DEBUG("pelmor::core", "core debug");
  PELMOR_LOG_INFO("pelmor::core", "core info");
  PELMOR_LOG_WARN("pelmor::core", "core warn");
  PELMOR_LOG_ERROR("pelmor::core", "core error");
  EXPECT_EQ(warn.lines(), (std::vector<std::string>{"WARN pelmor::core: core warn",
                                                    "ERROR pelmor::core: core error"}));
  // Four of the five events pass, all but the trace. The cache filter takes the trace through its
  // directive and the error through its default level.
  EXPECT_EQ(debug.size(), 4u);
  EXPECT_EQ(cache.lines(), (std::vector<std::string>{"TRACE cache: cache trace",
                                                     "ERROR pelmor::core: core error"}));
}

TEST_F(DispatchTest, BelowTheLevelNothingIsFormattedOrAllocated) {
  const CaptureOutput info(Level::info);
  int calls = 0;
  g_counting = true;
  g_allocations = 0;
  PELMOR_LOG_DEBUG("pelmor::core", "{} {}", test::Counted{}, allocating_text(&calls),
                   field("counted", test::Counted{}));
  // Counting stops before the checks, since the test framework may allocate for itself.
  g_counting = false;
  EXPECT_EQ(g_allocations, 0u);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(test::g_format_calls, 0);
  EXPECT_EQ(info.size(), 0u);

  // The same call at a level the output takes does allocate, so the count above means it.
  g_counting = true;
  PELMOR_LOG_INFO("pelmor::core", "{} {}", test::Counted{}, allocating_text(&calls),
                  field("counted", test::Counted{}));
  g_counting = false;
  EXPECT_GT(g_allocations, 0u);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(info.size(), 1u);
}

TEST_F(DispatchTest, TargetFiltersSkipFormattingForOtherTargets) {
  const CaptureOutput core(*Filter::parse("warn,pelmor::core=trace"));
  int calls = 0;
  g_counting = true;
  g_allocations = 0;
  // The maximum level is trace here, so the level alone would let this event pass. The target has
  // to be checked before the arguments are evaluated, or the counters would move.
  PELMOR_LOG_DEBUG("pelmor::app", "{} {}", test::Counted{}, allocating_text(&calls));
  g_counting = false;
  EXPECT_EQ(g_allocations, 0u);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(test::g_format_calls, 0);

  PELMOR_LOG_DEBUG("pelmor::core::cache", "{} {}", test::Counted{}, allocating_text(&calls));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(test::g_format_calls, 1);
  EXPECT_EQ(core.size(), 1u);
}

TEST_F(DispatchTest, TheMessageIsFormattedOnceForAllOutputs) {
  const CaptureOutput first(Level::info);
  const CaptureOutput second(Level::info);
  PELMOR_LOG_INFO("pelmor::core", "value {}", test::Counted{}, field("f", test::Counted{}));
  EXPECT_EQ(test::g_format_calls, 2);  // the message's argument and the field, once each
  EXPECT_EQ(first.lines(), second.lines());
  EXPECT_EQ(first.lines().at(0), "INFO pelmor::core: value counted f=counted");
}

TEST_F(DispatchTest, MessageArgumentsThenTypedFields) {
  const CaptureOutput capture;
  const std::string id = "5d0f8a8e-1c55-4c11-9d0b-3f1b9c8f2a10";
  // Positional arguments fill the braces, and the fields follow the message as key=value in the
  // order of the call.
  PELMOR_LOG_WARN("pelmor::core::cache", "Dropping entry {} of {}", 42, "disk", field("id", id),
                  field("count", 3u), field("ratio", 0.5), field("stale", true));
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  const auto& e = events[0];
  EXPECT_EQ(e.level, Level::warn);
  EXPECT_EQ(e.target, "pelmor::core::cache");
  EXPECT_EQ(e.message, "Dropping entry 42 of disk");
  ASSERT_EQ(e.fields.size(), 4u);
  EXPECT_EQ(e.fields[0].key, "id");
  // Value(3) is made from an int and still equals the unsigned field, so equality says nothing
  // about the stored kind; the next line checks that separately.
  EXPECT_EQ(*e.field("count"), Value(3));
  EXPECT_EQ(e.field("count")->kind(), Value::Kind::unsigned_integer);
  EXPECT_EQ(*e.field("ratio"), Value(0.5));
  EXPECT_EQ(*e.field("stale"), Value(true));
  EXPECT_EQ(e.line, "WARN pelmor::core::cache: Dropping entry 42 of disk id=" + id +
                        " count=3 ratio=0.5 stale=true");
}

TEST_F(DispatchTest, PlainMessagesGoThroughEmit) {
  const CaptureOutput capture(Level::info);
  const std::array<Field, 1> fields{field("elapsed_ms", 12)};
  // emit takes finished text and a range of fields, which may be left out, and its events are
  // filtered like those of the macros.
  emit(Level::info, "pelmor::core::history", "Inserted entry into history store", fields);
  emit(Level::debug, "pelmor::core::history", "below the level");
  EXPECT_EQ(capture.lines(), std::vector<std::string>{
                                 "INFO pelmor::core::history: Inserted entry into history store "
                                 "elapsed_ms=12"});
}

TEST_F(DispatchTest, AFormatterThatThrowsStillLogsAndReturns) {
  const CaptureOutput capture;
  // The formatter's exception does not reach the caller. The raw format string is kept with the
  // reason after it, and the field survives.
  PELMOR_LOG_ERROR("pelmor::core", "bad {}", test::Unformattable{}, field("k", 1));
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "bad {} <format error: refused>");
  EXPECT_EQ(events[0].field_text("k"), "1");
}

TEST_F(DispatchTest, AnOutputThatThrowsBreaksNeitherCallerNorOtherOutputs) {
  // The exception has to be contained around this one output's write: the caller must not see it
  // and the capture must still get the event.
  const auto thrower =
      attach(std::make_shared<FunctionOutput>([](const Event&) { throw std::runtime_error("x"); }),
             Level::trace);
  const CaptureOutput capture;
  EXPECT_NO_THROW(PELMOR_LOG_INFO("pelmor::core", "still here"));
  EXPECT_EQ(capture.size(), 1u);
}

TEST_F(DispatchTest, EventsLoggedInsideAnOutputAreDropped) {
  int writes = 0;
  const auto looping = attach(std::make_shared<FunctionOutput>([&](const Event&) {
                                ++writes;
                                // This output accepts every level, so without the guard each write
                                // would log again and recurse without end. The inner event is
                                // dropped for the other outputs too, as the capture shows.
                                PELMOR_LOG_ERROR("pelmor::core", "from inside");
                              }),
                              Level::trace);
  const CaptureOutput capture;
  PELMOR_LOG_INFO("pelmor::core", "outside");
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"INFO pelmor::core: outside"});
}

TEST_F(DispatchTest, AnOutputMayDetachItself) {
  Attachment self;
  int writes = 0;
  self = attach(std::make_shared<FunctionOutput>([&](const Event&) {
                  ++writes;
                  // detach normally waits for running writes to end. Called from inside its own
                  // write it must not wait for that one, or the thread would block on itself.
                  self.detach();
                }),
                Level::trace);
  PELMOR_LOG_INFO("pelmor::core", "first");
  PELMOR_LOG_INFO("pelmor::core", "second");
  EXPECT_EQ(writes, 1);
  EXPECT_FALSE(self.attached());
  EXPECT_EQ(max_level(), Level::off);
}

TEST_F(DispatchTest, AReleasedAttachmentStaysUntilDetachedElsewhere) {
  Attachment attachment =
      attach(std::make_shared<FunctionOutput>([](const Event&) {}), Level::warn);
  // Moving hands over the duty to detach: the source reports itself unattached, while the output
  // stays in place under the new owner.
  Attachment moved = std::move(attachment);
  EXPECT_FALSE(attachment.attached());
  EXPECT_TRUE(moved.attached());
  moved.detach();
  EXPECT_EQ(max_level(), Level::off);
  // A null output gives an unattached Attachment and leaves the maximum level alone.
  EXPECT_FALSE(attach(nullptr, Level::trace).attached());
  EXPECT_EQ(max_level(), Level::off);
}

TEST_F(DispatchTest, DetachReturnsOnlyAfterRunningCallsEnd) {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool released = false;
  std::atomic<bool> detach_returned{false};
  // Starts as true, so the final check fails unless the write ran to its end and stored what it
  // saw.
  bool returned_while_writing = true;
  Attachment blocking = attach(std::make_shared<FunctionOutput>([&](const Event&) {
                                 std::unique_lock lock(mutex);
                                 entered = true;
                                 changed.notify_all();
                                 // Waiting gives up the mutex, which lets the main thread set
                                 // released while this write is still in progress.
                                 changed.wait(lock, [&] { return released; });
                                 returned_while_writing = detach_returned.load();
                               }),
                               Level::info);
  std::thread logger([] { PELMOR_LOG_INFO("pelmor::core", "held"); });
  {
    // Without this wait the detacher could run before the write had begun, and detach would have
    // nothing to wait for.
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return entered; });
  }
  std::thread detacher([&] {
    blocking.detach();
    detach_returned = true;
  });
  // The output leaves the published list before detach starts waiting.
  while (max_level() != Level::off) std::this_thread::yield();
  {
    // By now the output is unpublished but its write is still held, so detach must still be
    // waiting. Were it to return early, the write could find detach_returned already true.
    const std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  logger.join();
  detacher.join();
  EXPECT_FALSE(returned_while_writing);
  EXPECT_TRUE(detach_returned);
}

TEST_F(DispatchTest, AttachAndDetachWhileThreadsLog) {
  constexpr int kThreads = 4;
  constexpr int kEvents = 2000;
  // Stays attached for the whole test, so it must end up with 4 * 2000 = 8000 events however often
  // the other outputs come and go.
  const CaptureOutput all(Level::debug);
  std::atomic<bool> done{false};
  std::atomic<int> temporary_captures{0};
  std::atomic<bool> consistent{true};

  std::thread churn([&] {
    while (!done) {
      CaptureOutput temporary(Level::debug);
      const auto other = attach(std::make_shared<FunctionOutput>([](const Event&) {}), Level::info);
      std::this_thread::yield();
      temporary.detach();
      // Once detach has returned, the capture must not grow, so the size is compared again after
      // yielding to the loggers.
      const auto after_detach = temporary.size();
      for (const auto& event : temporary.events()) {
        // rfind with position 0 is a test for the prefix. A wrong prefix or a field count other
        // than two would mean an incomplete event.
        if (event.message.rfind("event ", 0) != 0 || event.fields.size() != 2) consistent = false;
      }
      std::this_thread::yield();
      if (temporary.size() != after_detach) consistent = false;
      ++temporary_captures;
    }
  });
  std::vector<std::thread> loggers;
  for (int t = 0; t < kThreads; ++t) {
    loggers.emplace_back([t] {
      for (int i = 0; i < kEvents; ++i) {
        // The text repeats one letter per thread, for example 'c' for thread 2, so data mixed
        // between threads would show.
        PELMOR_LOG_DEBUG("pelmor::core", "event {}", i, field("thread", t),
                         field("text", std::string(40, 'a' + t)));
      }
    });
  }
  // The loggers finish before churn is told to stop, so outputs keep coming and going during the
  // logging.
  for (auto& logger : loggers) logger.join();
  done = true;
  churn.join();

  EXPECT_TRUE(consistent);
  EXPECT_GT(temporary_captures.load(), 0);
  const auto events = all.events();
  ASSERT_EQ(events.size(), static_cast<std::size_t>(kThreads * kEvents));
  // Holds the next expected number for each thread. Threads may interleave freely, but each one's
  // own events must count up from 0 without gaps.
  std::vector<int> next(kThreads, 0);
  for (const auto& event : events) {
    const auto t = static_cast<int>(event.field("thread")->integer());
    // Each thread's events arrive whole and in its own order.
    EXPECT_EQ(event.message, fmt::format("event {}", next[t]++));
    EXPECT_EQ(event.field_text("text"), std::string(40, 'a' + t));
  }
}

TEST_F(DispatchTest, EventsNameTheirThread) {
  const CaptureOutput capture;
  PELMOR_LOG_INFO("pelmor::core", "main");
  std::thread worker([] {
    set_thread_name("worker-1");
    PELMOR_LOG_INFO("pelmor::core", "worker");
  });
  worker.join();
  std::thread long_name([] {
    // 47 ASCII bytes, then a two-byte character that would straddle the 48-byte limit.
    set_thread_name(std::string(47, 'n') + "\xc3\xa9tail");
    PELMOR_LOG_INFO("pelmor::core", "long");
  });
  long_name.join();
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_NE(events[0].thread_id, events[1].thread_id);
  EXPECT_NE(events[0].thread_id, 0u);
  EXPECT_EQ(events[0].thread_name, "");
  EXPECT_EQ(events[1].thread_name, "worker-1");
  // The name is cut to 47 bytes, not 48, because a cut at the limit would leave half a character
  // and invalid UTF-8.
  EXPECT_EQ(events[2].thread_name, std::string(47, 'n'));
}

class FixedClock final : public base::Clock {
 public:
  // 86400 seconds are exactly one day after the epoch, which gives the 1970-01-02T00:00:00
  // expected below.
  base::WallTime wall_now() const override { return base::WallTime(std::chrono::seconds(86400)); }
  base::MonoTime mono_now() const override { return {}; }
};

TEST_F(DispatchTest, EventsAreStampedByTheInjectedClock) {
  const FixedClock clock;
  set_clock(&clock);
  const CaptureOutput capture;
  std::string line;
  const auto output = attach(std::make_shared<FunctionOutput>([&](const Event& event) {
                               line = format_event(event, TextOptions{});
                             }),
                             Level::info);
  PELMOR_LOG_INFO("pelmor::core", "stamped");
  // The clock was passed as a pointer to a local object, so it is withdrawn before that object
  // goes out of scope.
  set_clock(nullptr);
  EXPECT_EQ(capture.events().at(0).time, clock.wall_now());
  EXPECT_EQ(line, "1970-01-02T00:00:00.000000Z  INFO pelmor::core: stamped\n");
}

}  // namespace
}  // namespace pelmor::log
