/*
 * Checks the machine's clock against the standard library's, and the hand-driven clock that can
 * stand in for it. The manual clock holds a wall time and a monotonic time: advancing moves both,
 * the wall time can also be set alone, and the monotonic time refuses to go back. The last test
 * drives one such clock from several threads while reading it.
 */
#include "core/base/clock.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace pelmor::base {
namespace {

using namespace std::chrono_literals;

TEST(SystemClock, ReadsTheMachineClocks) {
  const Clock& clock = system_clock();
  // Brackets the reading between two of the standard clock, so the check needs no tolerance.
  const auto before = std::chrono::system_clock::now();
  const WallTime wall = clock.wall_now();
  EXPECT_GE(wall, before);
  EXPECT_LE(wall, std::chrono::system_clock::now());
  const MonoTime first = clock.mono_now();
  EXPECT_LE(first, clock.mono_now());
  // The same object is returned each time, so a reference to it can be kept.
  EXPECT_EQ(&system_clock(), &clock);
}

TEST(ManualClock, MovesOnlyWhenDriven) {
  const WallTime start_wall = std::chrono::sys_days{std::chrono::year{2024} / 3 / 1};
  const MonoTime start_mono = MonoTime{} + 1h;
  ManualClock clock(start_wall, start_mono);
  EXPECT_EQ(clock.wall_now(), start_wall);
  EXPECT_EQ(clock.mono_now(), start_mono);

  clock.advance(90s);
  EXPECT_EQ(clock.wall_now(), start_wall + 90s);
  EXPECT_EQ(clock.mono_now(), start_mono + 90s);

  clock.advance(-5s);  // would take the monotonic clock back: nothing moves
  EXPECT_EQ(clock.wall_now(), start_wall + 90s);
  EXPECT_EQ(clock.mono_now(), start_mono + 90s);
}

TEST(ManualClock, WallMayJumpBackButMonotonicMayNot) {
  ManualClock clock;
  clock.advance(10s);
  // Takes the wall time to 10 s minus 1 h, which lies before the epoch, and leaves the monotonic
  // time at 10 s.
  clock.advance_wall(-1h);
  EXPECT_EQ(clock.wall_now(), WallTime{} + 10s - 1h);
  clock.set_wall(WallTime{} + 24h);
  EXPECT_EQ(clock.wall_now(), WallTime{} + 24h);
  EXPECT_EQ(clock.mono_now(), MonoTime{} + 10s);

  // 9 s is behind the current 10 s, so the call returns false and changes nothing. The present
  // value itself is accepted: only a step back is refused.
  EXPECT_FALSE(clock.set_mono(MonoTime{} + 9s));
  EXPECT_EQ(clock.mono_now(), MonoTime{} + 10s);
  EXPECT_TRUE(clock.set_mono(MonoTime{} + 10s));
  EXPECT_TRUE(clock.set_mono(MonoTime{} + 1min));
  EXPECT_EQ(clock.mono_now(), MonoTime{} + 1min);
}

TEST(ManualClock, IsSafeToDriveFromSeveralThreads) {
  ManualClock clock;
  const Clock& reader = clock;
  constexpr int kThreads = 4;
  constexpr int kSteps = 10000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      // Each thread keeps its own last reading. Other threads may advance the clock in between, so
      // a reading can jump ahead by more than 1 ms but must never fall.
      MonoTime last{};
      for (int i = 0; i < kSteps; ++i) {
        clock.advance(1ms);
        const MonoTime now = reader.mono_now();
        ASSERT_GE(now, last);
        last = now;
      }
    });
  }
  // The totals are exact only after all threads have finished: 4 times 10000 steps of 1 ms make 40
  // s. An update lost between threads would leave either clock short of that.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(clock.mono_now(), MonoTime{} + std::chrono::milliseconds(kThreads * kSteps));
  EXPECT_EQ(clock.wall_now(), WallTime{} + std::chrono::milliseconds(kThreads * kSteps));
}

}  // namespace
}  // namespace pelmor::base
