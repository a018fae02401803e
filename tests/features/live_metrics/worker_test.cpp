/*
 * Keeps a worker's thread blocked in a job on a promise the test holds, lets the submission time
 * out, then destroys the worker and checks that the destruction returned while the job was still
 * blocked.
 */
#include "features/live_metrics/worker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "features/live_metrics/types.hpp"
#include "support/expect_ok.hpp"

namespace pelmor::live_metrics {
namespace {

using namespace std::chrono_literals;
using Worker = MetricWorker<CpuMetricsResponse>;

// A thread stuck in a job holds up the end of its worker for the end wait only.
TEST(MetricWorkerEnd, AThreadStuckInAJobIsLetGoAfterTheEndWait) {
  runtime::Runtime rt;
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  auto returned = std::make_shared<std::atomic<bool>>(false);
  auto worker = std::make_unique<Worker>("cpu", ThreadNamer(), 20ms);
  const auto answer = runtime::block_on(
      rt, worker->submit(1s, [released, returned](const JobContext&) -> Worker::Outcome {
        released.wait();
        returned->store(true);
        return CpuMetricsResponse{};
      }));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), core::SystemError::monitoring("cpu worker timed out after 1s"));
  worker.reset();
  // The job cannot pass its wait before the promise is set below, so a false flag here proves that
  // the reset did not wait for the job to finish. Setting the promise before the reset would make
  // this check meaningless.
  EXPECT_FALSE(returned->load());
  release->set_value();
  while (!returned->load()) std::this_thread::sleep_for(1ms);
  rt.shutdown();
}

}  // namespace
}  // namespace pelmor::live_metrics
