/*
 * Drives sleeps, deadline timers and intervals, first on a virtual clock the tests move by hand,
 * then on the machine clock. VirtualTimeTest owns the clock and a runtime built on it; its tests
 * start coroutines, call advance() and compare the log that note() fills with entries of the form
 * text@seconds. Results can be read straight after advance(), since it returns once the woken
 * continuations have run, while a cancelled task has to be waited for with ends_within().
 * IntervalTest runs one late-task scenario per missed-tick policy. The RealTime tests check
 * elapsed time by lower bounds only, because a real sleep may run over.
 */
#include "core/runtime/timer.hpp"

#include <gtest/gtest.h>

#include <asio/this_coro.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/runtime/virtual_clock.hpp"
#include "test_support.hpp"

namespace pelmor::runtime {
namespace {

using namespace std::chrono_literals;
using testing::coro;
using testing::ends_within;
using testing::FatalRecorder;
using testing::options_with;

class VirtualTimeTest : public ::testing::Test {
 protected:
  // Seconds since the clock's start, as the clock reads now.
  std::chrono::seconds elapsed() const {
    // The cast drops fractions, so 10.9 s would read as 10; the tests move the clock in whole
    // seconds and lose nothing.
    return std::chrono::duration_cast<std::chrono::seconds>(clock_.mono_now() - start_);
  }

  // Coroutines of a runtime with four workers call this, hence the lock. The time is read at the
  // call, so an entry records when the continuation ran, not when the test looked.
  void note(std::string what) {
    std::lock_guard lock(mutex_);
    log_.push_back(what + "@" + std::to_string(elapsed().count()));
  }
  // Gives a copy made under the lock, so a comparison never reads the vector while a task appends
  // to it.
  std::vector<std::string> log() {
    std::lock_guard lock(mutex_);
    return log_;
  }

  FatalRecorder fatal_;
  // Declared before runtime_, as fatal_ is: the runtime gets this clock's address and a handler
  // that points at fatal_. Members are destroyed in reverse order, so both outlive the runtime.
  VirtualClock clock_;
  // Initialised from clock_, so it has to be declared after it. Deadlines in the tests are given
  // relative to this point.
  const base::MonoTime start_ = clock_.mono_now();
  Runtime runtime_{options_with(fatal_, &clock_)};
  std::mutex mutex_;
  std::vector<std::string> log_;
};

TEST_F(VirtualTimeTest, RuntimeClockIsTheVirtualClock) {
  EXPECT_EQ(&runtime_.clock(), &clock_);
  const base::WallTime wall = clock_.wall_now();
  EXPECT_EQ(wall, VirtualClock::kDefaultWallStart);
  clock_.advance(90min);
  EXPECT_EQ(clock_.mono_now() - start_, 90min);
  EXPECT_EQ(clock_.wall_now() - wall, 90min);
  clock_.advance(-5s);  // the monotonic clock never goes back
  EXPECT_EQ(clock_.mono_now() - start_, 90min);
}

TEST_F(VirtualTimeTest, AnHourLongSleepEndsWhenTheHourIsAdvanced) {
  TaskHandle sleeper = spawn(runtime_, coro([&]() -> asio::awaitable<void> {
                               co_await sleep_for(1h);
                               note("woke");
                             }));
  // The task may not have reached its sleep when this call starts. The deadline of start_ + 1h
  // checked below shows that the hour still counts from time zero and not from minute 59.
  clock_.advance(59min);
  EXPECT_FALSE(sleeper.finished());
  EXPECT_EQ(clock_.next_deadline(), start_ + 1h);
  clock_.advance(1min);
  EXPECT_TRUE(sleeper.finished());  // advance returns once the continuation has run
  EXPECT_EQ(log(), std::vector<std::string>{"woke@3600"});
}

TEST_F(VirtualTimeTest, TimersFireInDeadlineOrderWithTheClockAtEachDeadline) {
  // Started out of deadline order, so a log in starting order would fail the test.
  for (int seconds : {30, 10, 20}) {
    spawn(runtime_, coro([&, seconds]() -> asio::awaitable<void> {
            co_await sleep_for(std::chrono::seconds(seconds));
            note("t" + std::to_string(seconds));
          }));
  }
  // Passes the deadlines at 10 s and 20 s and stops at 25 s, leaving the 30 s timer pending.
  clock_.advance(25s);
  EXPECT_EQ(log(), (std::vector<std::string>{"t10@10", "t20@20"}));
  EXPECT_EQ(elapsed(), 25s);
  // Goes from 25 s to 3625 s in one call, yet the last entry reads t30@30: the clock stands at the
  // deadline while the continuation runs, and moves on afterwards.
  clock_.advance(1h);
  EXPECT_EQ(log(), (std::vector<std::string>{"t10@10", "t20@20", "t30@30"}));
  EXPECT_EQ(elapsed(), 3625s);
}

TEST_F(VirtualTimeTest, EqualDeadlinesFireInTheOrderTheyWereSet) {
  for (const char* name : {"a", "b", "c"}) {
    spawn(runtime_, coro([&, name]() -> asio::awaitable<void> {
            // One absolute deadline for all three tasks, so only the order of setting can decide
            // who wakes first.
            co_await sleep_until(start_ + 5s);
            note(name);
          }));
    runtime_.wait_idle();  // this timer is set before the next task starts
  }
  clock_.advance(5s);
  EXPECT_EQ(log(), (std::vector<std::string>{"a@5", "b@5", "c@5"}));
}

TEST_F(VirtualTimeTest, TimersSetByContinuationsFireWithinTheSameAdvance) {
  TaskHandle loop = spawn(runtime_, coro([&]() -> asio::awaitable<void> {
                            for (int i = 0; i < 4; ++i) {
                              co_await sleep_for(10s);
                              note("tick");
                            }
                          }));
  // Each round sets its timer only after the one before has fired, so this advance has to pick up
  // timers that did not exist when it began: 10, 20 and 30 s. The fourth is due at 40 s, which the
  // next 5 s reach.
  clock_.advance(35s);
  EXPECT_EQ(log(), (std::vector<std::string>{"tick@10", "tick@20", "tick@30"}));
  clock_.advance(5s);
  EXPECT_TRUE(loop.finished());
  EXPECT_EQ(log().back(), "tick@40");
}

TEST_F(VirtualTimeTest, PastDeadlineCompletesWithoutAdvancing) {
  // Nothing advances the clock in this test, so a sleep that waited for time to move would leave
  // block_on hanging.
  EXPECT_NO_THROW(block_on(runtime_, sleep_until(start_ - 1s)));
  EXPECT_NO_THROW(block_on(runtime_, sleep_for(0s)));
  EXPECT_NO_THROW(block_on(runtime_, sleep_for(-1s)));
  EXPECT_EQ(clock_.pending_timers(), 0u);
}

TEST_F(VirtualTimeTest, CancelledSleepLeavesNoTimer) {
  // Called directly rather than through coro(): the lambda captures nothing, so the coroutine does
  // not need it to stay alive.
  TaskHandle sleeper = spawn(runtime_, []() -> asio::awaitable<void> {
    co_await sleep_for(std::chrono::nanoseconds::max());  // held at the far end, no overflow
  }());
  // Lets the task reach its sleep; without this the timer might not be counted yet, and the cancel
  // could arrive before there is a timer to remove.
  runtime_.wait_idle();
  EXPECT_EQ(clock_.pending_timers(), 1u);
  EXPECT_EQ(clock_.next_deadline(), base::MonoTime::max());
  sleeper.cancel();
  ASSERT_TRUE(ends_within(sleeper));
  // A cancelled sleep_for ends its task as aborted, unlike sleep_for_or_cancelled in the next
  // test, which lets the task complete.
  EXPECT_EQ(sleeper.end(), TaskEnd::kAborted);
  EXPECT_EQ(clock_.pending_timers(), 0u);
}

TEST_F(VirtualTimeTest, ARacedSleepSaysWhetherItsTimePassedAndEndsQuietlyWhenCancelled) {
  // Starts at -1 so that a body that never got past its sleep differs from both answers, 1 for
  // time passed and 0 for cancelled.
  std::atomic<int> outcome{-1};
  TaskHandle elapsed = spawn(runtime_, coro([&]() -> asio::awaitable<void> {
                               outcome = (co_await sleep_for_or_cancelled(1h)) ? 1 : 0;
                             }));
  clock_.advance(1h);
  ASSERT_TRUE(elapsed.finished());
  EXPECT_EQ(outcome.load(), 1);

  outcome = -1;
  TaskHandle cancelled = spawn(runtime_, coro([&]() -> asio::awaitable<void> {
                                 outcome = (co_await sleep_for_or_cancelled(1h)) ? 1 : 0;
                               }));
  runtime_.wait_idle();
  cancelled.cancel();
  ASSERT_TRUE(ends_within(cancelled));
  EXPECT_EQ(cancelled.end(), TaskEnd::kCompleted);
  EXPECT_EQ(outcome.load(), 0);
  EXPECT_EQ(clock_.pending_timers(), 0u);
}

// A deadline timer held by a task that then sleeps for an hour: its handler notes the time.
TEST_F(VirtualTimeTest, ADeadlineTimerCallsItsHandlerWhenAdvanceReachesItsDeadline) {
  TaskHandle holder = spawn(runtime_, coro([&]() -> asio::awaitable<void> {
                              DeadlineTimer timer(co_await asio::this_coro::executor);
                              timer.start_after(30s, [&] { note("expired"); });
                              // The timer lives in this coroutine's frame, and this sleep keeps
                              // the frame alive past the 30 s deadline.
                              co_await sleep_for(1h);
                            }));
  runtime_.wait_idle();
  EXPECT_EQ(clock_.next_deadline(), start_ + 30s);
  clock_.advance(29s);
  EXPECT_TRUE(log().empty());
  clock_.advance(1s);  // advance returns once the handler has run
  EXPECT_EQ(log(), std::vector<std::string>{"expired@30"});
  EXPECT_EQ(clock_.pending_timers(), 1u);  // the task's sleep only
  holder.cancel();
  ASSERT_TRUE(ends_within(holder));
}

TEST_F(VirtualTimeTest, ACancelledDeadlineTimerLeavesNoTimerAndNeverCalls) {
  TaskHandle holder = spawn(runtime_, coro([&]() -> asio::awaitable<void> {
                              DeadlineTimer timer(co_await asio::this_coro::executor);
                              timer.start_after(30s, [&] { note("expired"); });
                              co_await sleep_for(10s);
                              timer.cancel();
                              co_await sleep_for(1h);
                            }));
  clock_.advance(10s);
  // At 10 s the task has cancelled its timer and gone into the hour's sleep, so the one timer left
  // is that sleep.
  EXPECT_EQ(clock_.pending_timers(), 1u);
  // Moves on to 70 s, well past the 30 s at which the cancelled timer would have called.
  clock_.advance(1min);
  EXPECT_TRUE(log().empty());
  holder.cancel();
  ASSERT_TRUE(ends_within(holder));
}

// A deadline already past queues the handler at once; a cancel in the same step (before the
// handler could run on the task's executor) still keeps it from being called, and a timer that
// goes out of scope cancels itself.
TEST_F(VirtualTimeTest, ADeadlineTimerQueuedAndThenCancelledOrDestroyedIsNotCalled) {
  std::atomic<int> calls{0};
  block_on(runtime_, coro([&]() -> asio::awaitable<void> {
             DeadlineTimer timer(co_await asio::this_coro::executor);
             timer.start_after(0s, [&] { ++calls; });
             timer.cancel();
             {
               // The inner braces end this timer's life right after it is started, before the
               // coroutine next suspends.
               DeadlineTimer dropped(co_await asio::this_coro::executor);
               dropped.start_after(-1s, [&] { ++calls; });
             }
             // The control case: it shows that a handler queued this way does run, so the single
             // call counted below is this one.
             DeadlineTimer kept(co_await asio::this_coro::executor);
             kept.start_after(0s, [&] { ++calls; });
             // The coroutine has to give way for the queued handler to run while the timer is in
             // scope; returning at once would destroy the timer and cancel it.
             co_await sleep_for(0s);
             co_await sleep_for(0s);
           }));
  runtime_.wait_idle();
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(clock_.pending_timers(), 0u);
}

// The interval's task is late once: after its first tick it is busy for 35 s of a 10 s period.
struct MissedCase {
  const char* name;
  MissedTick missed;
  // The whole log, one entry per tick: due10@35 is a tick that was due at 10 s and delivered at 35
  // s.
  std::vector<std::string> expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// raw bytes.
void PrintTo(const MissedCase& c, std::ostream* out) { *out << c.name; }

class IntervalTest : public VirtualTimeTest, public ::testing::WithParamInterface<MissedCase> {};

TEST_P(IntervalTest, LateTaskGetsTheTicksItsPolicyGives) {
  TaskHandle ticker = spawn(
      runtime_, coro([&]() -> asio::awaitable<void> {
        Interval interval(10s, GetParam().missed);
        for (int i = 0; i < 5; ++i) {
          const base::MonoTime due = co_await interval.tick();
          note("due" + std::to_string(
                           std::chrono::duration_cast<std::chrono::seconds>(due - start_).count()));
          // The first tick comes at 0 s, so this keeps the task busy until 35 s, past the beats at
          // 10, 20 and 30 s. Later rounds ask for the next tick at once.
          if (i == 0) co_await sleep_for(35s);
        }
      }));
  // Long enough for the slowest policy, whose fifth tick comes at 65 s.
  clock_.advance(2min);
  ASSERT_TRUE(ticker.finished());
  EXPECT_EQ(log(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Policies, IntervalTest,
    ::testing::Values(
        // Every missed tick at once at 35 s, then back on the beat.
        MissedCase{"Burst",
                   MissedTick::kBurst,
                   {"due0@0", "due10@35", "due20@35", "due30@35", "due40@40"}},
        // One late tick at 35 s, then a period after it.
        MissedCase{"Delay",
                   MissedTick::kDelay,
                   {"due0@0", "due10@35", "due45@45", "due55@55", "due65@65"}},
        // One late tick at 35 s, then the next tick on the original beat.
        MissedCase{
            "Skip", MissedTick::kSkip, {"due0@0", "due10@35", "due40@40", "due50@50", "due60@60"}}),
    [](const ::testing::TestParamInfo<MissedCase>& info) { return info.param.name; });

TEST_F(VirtualTimeTest, IntervalResetMovesTheNextTickAPeriodFromNow) {
  TaskHandle ticker = spawn(runtime_, coro([&]() -> asio::awaitable<void> {
                              Interval interval(10s);
                              co_await interval.tick();
                              note("first");
                              co_await sleep_for(4s);
                              // Called at 4 s, so the next tick moves from 10 s to 4 + 10 = 14 s.
                              interval.reset();
                              co_await interval.tick();
                              note("after-reset");
                            }));
  clock_.advance(30s);
  ASSERT_TRUE(ticker.finished());
  EXPECT_EQ(log(), (std::vector<std::string>{"first@0", "after-reset@14"}));
}

TEST(RealTime, SleepsCompleteAndCancelOnTheMachineClock) {
  FatalRecorder fatal;
  Runtime runtime(options_with(fatal));
  // With no virtual clock in the options, the runtime uses the system clock.
  EXPECT_EQ(&runtime.clock(), &base::system_clock());
  const base::MonoTime before = runtime.clock().mono_now();
  block_on(runtime, sleep_for(2ms));
  EXPECT_GE(runtime.clock().mono_now() - before, 2ms);
  TaskHandle sleeper = spawn(runtime, []() -> asio::awaitable<void> { co_await sleep_for(1h); }());
  sleeper.cancel();
  ASSERT_TRUE(ends_within(sleeper));
  EXPECT_EQ(sleeper.end(), TaskEnd::kAborted);
  // An interval's first tick comes at once.
  Interval interval(1h);
  // With a period of an hour, a first tick that waited would hang here.
  EXPECT_NO_THROW(block_on(runtime, interval.tick()));
}

TEST(RealTime, ADeadlineTimerCallsOnTheMachineClockUnlessCancelled) {
  FatalRecorder fatal;
  Runtime runtime(options_with(fatal));
  std::atomic<int> fired{0};
  std::atomic<int> cancelled_calls{0};
  const base::MonoTime before = runtime.clock().mono_now();
  base::MonoTime fired_at{};
  block_on(runtime, coro([&]() -> asio::awaitable<void> {
             DeadlineTimer cancelled(co_await asio::this_coro::executor);
             cancelled.start_after(1ms, [&] { ++cancelled_calls; });
             cancelled.cancel();
             DeadlineTimer queued(co_await asio::this_coro::executor);
             queued.start_after(0s, [&] { ++cancelled_calls; });
             queued.cancel();
             DeadlineTimer timer(co_await asio::this_coro::executor);
             timer.start_after(2ms, [&] {
               // A plain variable, written before the atomic counter is raised, so code that has
               // seen the count can read it.
               fired_at = runtime.clock().mono_now();
               ++fired;
             });
             // Polls until the handler has run; the bound of 10000 rounds makes a lost timer a
             // failed check rather than a hang.
             for (int i = 0; i < 10000 && fired.load() == 0; ++i) co_await sleep_for(1ms);
             // Leaves the cancelled timers, due at 0 and 1 ms, further time to show a wrong call.
             co_await sleep_for(5ms);
           }));
  EXPECT_EQ(fired.load(), 1);
  EXPECT_GE(fired_at - before, 2ms);
  EXPECT_EQ(cancelled_calls.load(), 0);
}

TEST(RealTime, ARacedSleepEndsQuietlyWhenCancelled) {
  FatalRecorder fatal;
  Runtime runtime(options_with(fatal));
  EXPECT_TRUE(block_on(runtime, sleep_for_or_cancelled(1ms)));
  std::atomic<int> outcome{-1};
  TaskHandle sleeper = spawn(runtime, coro([&]() -> asio::awaitable<void> {
                               outcome = (co_await sleep_for_or_cancelled(1h)) ? 1 : 0;
                             }));
  // The task should be inside its sleep when cancelled, so that the sleep itself reports 0 and the
  // task completes.
  runtime.wait_idle();
  sleeper.cancel();
  ASSERT_TRUE(ends_within(sleeper));
  EXPECT_EQ(sleeper.end(), TaskEnd::kCompleted);
  EXPECT_EQ(outcome.load(), 0);
}

}  // namespace
}  // namespace pelmor::runtime
