#include "core/runtime/parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <numeric>
#include <set>
#include <stdexcept>
#include <thread>

namespace pelmor::runtime {
namespace {

TEST(ParallelPool, KeepsTheOrderWhateverTheTiming) {
  ParallelPool pool(4);
  EXPECT_EQ(pool.size(), 4u);
  std::vector<int> items(64);
  std::iota(items.begin(), items.end(), 0);
  const auto results = pool.map(items, [](int i) {
    // Early elements finish last.
    std::this_thread::sleep_for(std::chrono::microseconds((64 - i) * 20));
    return i * i;
  });
  ASSERT_EQ(results.size(), items.size());
  for (int i = 0; i < 64; ++i) EXPECT_EQ(results[i].value(), i * i);
}

TEST(ParallelPool, AThrowingJobFailsAlone) {
  ParallelPool pool(3);
  std::vector<int> items = {1, 2, 3, 4, 5};
  std::atomic<int> ran{0};
  const auto results = pool.map(items, [&](int i) -> int {
    ++ran;
    if (i == 2) throw std::runtime_error("two broke");
    if (i == 4) throw 4;
    return i;
  });
  EXPECT_EQ(ran.load(), 5);
  EXPECT_EQ(results[0].value(), 1);
  EXPECT_EQ(results[1].error(), "two broke");
  EXPECT_EQ(results[2].value(), 3);
  EXPECT_EQ(results[3].error(), "unknown exception");
  EXPECT_EQ(results[4].value(), 5);
}

TEST(ParallelPool, OneThreadRunsEverythingOnTheCallerInOrder) {
  ParallelPool pool(1);
  EXPECT_EQ(pool.size(), 1u);
  std::vector<int> items = {3, 1, 2};
  std::vector<int> seen;
  const auto caller = std::this_thread::get_id();
  pool.map(items, [&](int i) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    seen.push_back(i);
    return 0;
  });
  EXPECT_EQ(seen, items);
  std::vector<int> none;
  EXPECT_TRUE(pool.map(none, [](int i) { return i; }).empty());
}

TEST(ParallelPool, SpreadsOverItsThreadsAndNestsWithoutWaitingForItself) {
  ParallelPool pool(4);
  std::vector<int> outer(8, 0);
  std::mutex mutex;
  std::set<std::thread::id> threads;
  const auto results = pool.map(outer, [&](int) {
    {
      std::lock_guard lock(mutex);
      threads.insert(std::this_thread::get_id());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::vector<int> inner = {1, 2, 3};
    int sum = 0;
    for (const auto& r : pool.map(inner, [](int i) { return i; })) sum += r.value();
    return sum;
  });
  for (const auto& result : results) EXPECT_EQ(result.value(), 6);
  EXPECT_GT(threads.size(), 1u);
  EXPECT_EQ(ParallelPool(0).size(), std::max(1u, std::thread::hardware_concurrency()));
}

// A map of a few dozen quick elements (16 of 10 µs on a pool of 4) is over before a worker woken
// for it would help, so the caller runs it alone; one of few long elements is shared at once. A
// preempted caller makes a quick map look long now and then, so each is tried a number of times
// and the quick one must stay on the caller in a good part of them (a pool that hands every map
// out loses most of them to a worker).
TEST(ParallelPool, QuickMapsStayOnTheCallerAndLongOnesReachTheWorkers) {
  ParallelPool pool(4);
  const auto caller = std::this_thread::get_id();
  std::vector<int> quick(16, 1);
  int alone = 0;
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::atomic<bool> elsewhere{false};
    pool.map(quick, [&](int i) {
      if (std::this_thread::get_id() != caller) elsewhere = true;
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(10);
      while (std::chrono::steady_clock::now() < until) {
      }
      return i;
    });
    if (!elsewhere) ++alone;
  }
  EXPECT_GE(alone, 8);

  std::vector<int> slow(6, 1);
  bool shared = false;
  for (int attempt = 0; attempt < 5 && !shared; ++attempt) {
    std::atomic<bool> elsewhere{false};
    pool.map(slow, [&](int i) {
      if (std::this_thread::get_id() != caller) elsewhere = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      return i;
    });
    shared = elsewhere;
  }
  EXPECT_TRUE(shared);
}

}  // namespace
}  // namespace pelmor::runtime
