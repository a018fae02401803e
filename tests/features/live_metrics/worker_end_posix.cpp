// The end of a worker on the host, where a thread's thread_local objects are destroyed before
// a join of it returns.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "features/live_metrics/types.hpp"
#include "features/live_metrics/worker.hpp"
#include "support/expect_ok.hpp"

namespace pelmor::live_metrics {
namespace {

using namespace std::chrono_literals;
using Worker = MetricWorker<CpuMetricsResponse>;

// Flips its flag when the thread that made it exits.
struct ThreadExitFlag {
  std::shared_ptr<std::atomic<bool>> exited;
  ~ThreadExitFlag() {
    if (exited) exited->store(true);
  }
};
thread_local ThreadExitFlag exit_flag;

// A worker's thread must be gone when the worker is: a thread left to exit on its own can end
// beside the process's exit, which deadlocks the Windows build's C runtime.
TEST(MetricWorkerEnd, AnIdleThreadHasExitedWhenTheWorkerIsGone) {
  runtime::Runtime rt;
  auto exited = std::make_shared<std::atomic<bool>>(false);
  auto worker = std::make_unique<Worker>("cpu", ThreadNamer());
  const auto answer =
      runtime::block_on(rt, worker->submit(5s, [exited](const JobContext&) -> Worker::Outcome {
        exit_flag.exited = exited;
        return CpuMetricsResponse{};
      }));
  ASSERT_OK(answer);
  EXPECT_FALSE(exited->load());
  worker.reset();
  EXPECT_TRUE(exited->load());
  rt.shutdown();
}

}  // namespace
}  // namespace pelmor::live_metrics
