#include "core/base/thread_local.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace pelmor::base {
namespace {

std::atomic<int> g_thread_local_destroyed{0};
std::atomic<int> g_thread_local_damaged{0};

// Checks at its destruction that it is still whole. First it takes and scribbles over a few
// blocks of its own size, as any other thread may at that moment: were its memory already
// freed, one of them would be it.
struct ThreadLocalProbe {
  static constexpr char kMark[] = "still whole at thread exit";
  std::string text = std::string(kMark) + std::string(40, '.');
  int owner = 0;

  ~ThreadLocalProbe() {
    std::vector<void*> blocks;
    for (int i = 0; i < 8; ++i) {
      void* block = std::malloc(sizeof(ThreadLocalProbe) + 16);
      if (block != nullptr) std::memset(block, 0x5a, sizeof(ThreadLocalProbe) + 16);
      blocks.push_back(block);
    }
    if (text.rfind(kMark, 0) != 0) g_thread_local_damaged.fetch_add(1);
    for (void* block : blocks) std::free(block);
    g_thread_local_destroyed.fetch_add(1);
  }
};

ThreadLocal<ThreadLocalProbe>& thread_local_probes() {
  static ThreadLocal<ThreadLocalProbe> instance;
  return instance;
}

// Each thread has its own object, made at its first use there and destroyed, whole, when the
// thread ends. A thread_local object with a destructor fails the "whole" part under MinGW, whose
// runtime frees the thread's storage before running the destructor.
TEST(ThreadLocal, EachThreadHasItsOwnAndItIsDestroyedWholeWhenTheThreadEnds) {
  g_thread_local_destroyed = 0;
  g_thread_local_damaged = 0;
  constexpr int kThreads = 6;
  std::vector<std::thread> threads;
  std::atomic<int> shared_seen{0};
  for (int i = 1; i <= kThreads; ++i) {
    threads.emplace_back([i, &shared_seen] {
      ThreadLocalProbe& mine = thread_local_probes().get();
      if (mine.owner != 0) shared_seen.fetch_add(1);
      mine.owner = i;
      std::this_thread::yield();
      if (&thread_local_probes().get() != &mine || mine.owner != i) shared_seen.fetch_add(1);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(shared_seen.load(), 0);
  EXPECT_EQ(g_thread_local_destroyed.load(), kThreads);
  EXPECT_EQ(g_thread_local_damaged.load(), 0);
}

// A thread that never asks for its object has none to destroy.
TEST(ThreadLocal, AThreadThatNeverUsesItMakesNone) {
  g_thread_local_destroyed = 0;
  std::thread([] {}).join();
  EXPECT_EQ(g_thread_local_destroyed.load(), 0);
}

}  // namespace
}  // namespace pelmor::base
