// Spans carried by the runtime: a task (or a stretch of one) keeps the spans it opens across its
// waits, on whichever worker it goes on, and leaves none behind on the workers.
#include "core/log/task_spans.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/log/log.hpp"
#include "core/log/testing/capture_output.hpp"
#include "core/runtime/blocking.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/signal.hpp"
#include "core/runtime/task.hpp"
#include "support/thread_stop.hpp"

namespace pelmor::log {
namespace {

using testing::CapturedEvent;
using testing::CaptureOutput;

constexpr std::string_view kTaskSpansTarget = "pelmor::tests";

asio::awaitable<void> hold_worker(pelmor::testing::ThreadStop* hold) {
  hold->reached.set();
  hold->released.wait();
  co_return;
}

// What a task waits on; `waiting` says it has got there.
struct TaskSpansGate {
  runtime::Signal signal;
  pelmor::testing::ThreadFlag waiting;

  asio::awaitable<void> wait() {
    const auto seen = signal.generation();
    waiting.set();
    co_await signal.notified_after(seen);
  }
};

std::vector<std::string> task_span_names(const CapturedEvent& event) {
  std::vector<std::string> names;
  for (const auto& span : event.spans) names.push_back(span.name);
  return names;
}

const CapturedEvent* task_spans_line(const std::vector<CapturedEvent>& events,
                                     std::string_view message) {
  for (const auto& event : events) {
    if (event.message == message) return &event;
  }
  return nullptr;
}

class TaskSpansTest : public ::testing::Test {
 protected:
  ~TaskSpansTest() override { runtime_.shutdown(); }

  // Runs `start` (which starts a task that waits on `gate` once), then makes the task go on on
  // the other of the runtime's two workers: the one it started on is held while it resumes.
  template <class Start>
  void resume_elsewhere(TaskSpansGate& gate, pelmor::testing::ThreadFlag& finished, Start start) {
    pelmor::testing::ThreadStop first, second;
    runtime::spawn(runtime_, hold_worker(&first));
    first.reached.wait();
    start();  // runs on the second worker, up to its wait
    gate.waiting.wait();
    runtime::spawn(runtime_, hold_worker(&second));
    second.reached.wait();
    first.released.set();
    gate.signal.notify_all();  // only the first worker is free now
    finished.wait();
    second.released.set();
    runtime_.wait_idle();
  }

  // A line of a plain task after the others: the workers keep no spans of theirs.
  void expect_workers_clean() {
    const CaptureOutput capture;
    auto bystander = []() -> asio::awaitable<void> {
      PELMOR_LOG_INFO(kTaskSpansTarget, "bystander");
      co_return;
    };
    for (int i = 0; i < 4; ++i) runtime::block_on(runtime_, bystander());
    for (const auto& event : capture.events()) EXPECT_TRUE(event.spans.empty()) << event.line;
  }

  runtime::Runtime runtime_{{.worker_threads = 2,
                             .max_blocking_threads = 2,
                             .virtual_clock = nullptr,
                             .fatal_handler = {}}};
};

asio::awaitable<void> spanned_task(TaskSpansGate* gate, pelmor::testing::ThreadFlag* finished) {
  {
    const auto job = PELMOR_SPAN_INFO(kTaskSpansTarget, "job", field("n", 1));
    PELMOR_LOG_INFO(kTaskSpansTarget, "first piece");
    co_await gate->wait();
    PELMOR_LOG_INFO(kTaskSpansTarget, "second piece");
  }
  PELMOR_LOG_INFO(kTaskSpansTarget, "job done");
  finished->set();
}

TEST_F(TaskSpansTest, AHookedTaskKeepsItsSpansOnTheWorkerItGoesOnAfterAWait) {
  const CaptureOutput capture;
  TaskSpansGate gate;
  pelmor::testing::ThreadFlag finished;
  resume_elsewhere(gate, finished, [&] {
    const auto request = PELMOR_SPAN_INFO(kTaskSpansTarget, "request");
    runtime::spawn(runtime_, spanned_task(&gate, &finished), std::make_shared<SpansHook>());
  });
  const auto events = capture.events();
  const CapturedEvent* first = task_spans_line(events, "first piece");
  const CapturedEvent* second = task_spans_line(events, "second piece");
  const CapturedEvent* done = task_spans_line(events, "job done");
  ASSERT_TRUE(first && second && done);
  EXPECT_NE(first->thread_id, second->thread_id);
  EXPECT_EQ(task_span_names(*first), (std::vector<std::string>{"request", "job"}));
  EXPECT_EQ(task_span_names(*second), (std::vector<std::string>{"request", "job"}));
  EXPECT_EQ(second->spans.back().field("n")->integer(), 1);
  EXPECT_EQ(task_span_names(*done), std::vector<std::string>{"request"});
  expect_workers_clean();
}

// Without the hook a task's span stays with the thread it was opened on: what the hook is for.
TEST_F(TaskSpansTest, APlainTaskLosesItsSpanAtItsFirstWait) {
  const CaptureOutput capture;
  TaskSpansGate gate;
  pelmor::testing::ThreadFlag finished;
  resume_elsewhere(gate, finished,
                   [&] { runtime::spawn(runtime_, spanned_task(&gate, &finished)); });
  const auto events = capture.events();
  const CapturedEvent* second = task_spans_line(events, "second piece");
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->spans.empty());
}

// A stretch in spans of its own inside a task: its lines carry the task's spans and its own,
// and when it ends (resuming the task at once, inside its own last piece) the task goes on with
// its own spans, also those it opens then and keeps across its next wait.
asio::awaitable<void> stretch(TaskSpansGate* gate) {
  const auto span = PELMOR_SPAN_DEBUG(kTaskSpansTarget, "stretch");
  PELMOR_LOG_INFO(kTaskSpansTarget, "stretch starts");
  co_await gate->wait();
  PELMOR_LOG_INFO(kTaskSpansTarget, "stretch goes on");
}

// A plain task opens no span of its own: one held across a wait would stay on its worker.
asio::awaitable<void> task_with_stretch(TaskSpansGate* gate, pelmor::testing::ThreadFlag* finished,
                                        bool hooked) {
  std::optional<Span> task;
  if (hooked) task.emplace(Level::info, kTaskSpansTarget, "task");
  co_await in_spans(stretch(gate));
  const auto after = PELMOR_SPAN_INFO(kTaskSpansTarget, "after");
  PELMOR_LOG_INFO(kTaskSpansTarget, "task after the stretch");
  auto job = [] { return 1; };
  co_await runtime::run_blocking(job);
  PELMOR_LOG_INFO(kTaskSpansTarget, "task after its next wait");
  finished->set();
}

TEST_F(TaskSpansTest, AStretchCarriesItsOwnSpansAndGivesTheTaskBackItsOwn) {
  for (const bool hooked : {true, false}) {
    SCOPED_TRACE(hooked ? "hooked task" : "plain task");
    const CaptureOutput capture;
    TaskSpansGate gate;
    pelmor::testing::ThreadFlag finished;
    resume_elsewhere(gate, finished, [&] {
      if (hooked) {
        runtime::spawn(runtime_, task_with_stretch(&gate, &finished, true),
                       std::make_shared<SpansHook>());
      } else {
        runtime::spawn(runtime_, task_with_stretch(&gate, &finished, false));
      }
    });
    const auto events = capture.events();
    const CapturedEvent* starts = task_spans_line(events, "stretch starts");
    const CapturedEvent* goes_on = task_spans_line(events, "stretch goes on");
    const CapturedEvent* after = task_spans_line(events, "task after the stretch");
    const CapturedEvent* later = task_spans_line(events, "task after its next wait");
    ASSERT_TRUE(starts && goes_on && after && later);
    EXPECT_NE(starts->thread_id, goes_on->thread_id);
    const std::vector<std::string> outer =
        hooked ? std::vector<std::string>{"task"} : std::vector<std::string>{};
    const auto with = [&](const char* name) {
      auto names = outer;
      names.emplace_back(name);
      return names;
    };
    EXPECT_EQ(task_span_names(*starts), with("stretch"));
    EXPECT_EQ(task_span_names(*goes_on), with("stretch"));
    EXPECT_EQ(task_span_names(*after), with("after"));
    // A plain task keeps nothing across its own wait.
    EXPECT_EQ(task_span_names(*later), hooked ? with("after") : std::vector<std::string>{});
    expect_workers_clean();
  }
}

}  // namespace
}  // namespace pelmor::log
