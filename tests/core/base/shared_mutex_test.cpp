#include "core/base/shared_mutex.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace pelmor::base {
namespace {

// Several threads taking a lock that none of them has used before, readers and writers mixed,
// over and over: no reader may be in while a writer is, and no two writers at once. A plain
// std::shared_mutex broke this under MinGW's thread library some tens of times in these rounds.
TEST(SharedMutex, ANewLockKeepsReadersAndWritersApartFromItsFirstUse) {
  int violations = 0;
  for (int round = 0; round < 3000; ++round) {
    auto mutex = std::make_unique<SharedMutex>();
    std::atomic<int> writers{0};
    std::atomic<int> readers{0};
    std::atomic<int> seen{0};
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 4; ++thread) {
      threads.emplace_back([&, thread] {
        for (int step = 0; step < 20; ++step) {
          if ((thread + step) % 2 == 1) {
            std::unique_lock lock(*mutex);
            if (writers.fetch_add(1) != 0 || readers.load() != 0) seen.fetch_add(1);
            writers.fetch_sub(1);
          } else {
            std::shared_lock lock(*mutex);
            readers.fetch_add(1);
            if (writers.load() != 0) seen.fetch_add(1);
            readers.fetch_sub(1);
          }
        }
      });
    }
    for (std::thread& running : threads) running.join();
    violations += seen.load();
  }
  EXPECT_EQ(violations, 0);
}

}  // namespace
}  // namespace pelmor::base
