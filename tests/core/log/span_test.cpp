/*
 * Checks how spans nest, which events carry them, and how they travel between threads. A capturing
 * output records events and span edges, and the tests compare names, fields and parent ids with
 * what was open at the time. A span belongs to the thread that opened it; carried contexts, bound
 * functions and task spans are the ways shown here to take it to another one. Outputs are shared
 * by the whole process, so a test has to leave none attached and no span open.
 */
#include "core/log/span.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/log/log.hpp"
#include "core/log/testing/capture_output.hpp"
#include "counted.hpp"

namespace pelmor::log {
namespace {

using testing::CapturedEvent;
using testing::CaptureOutput;

class SpanTest : public ::testing::Test {
 protected:
  // Leftovers of an earlier test would change the results here, so a fatal failure stops the test
  // before its body runs. The format counter is a global and has to be reset by hand.
  void SetUp() override {
    ASSERT_EQ(max_level(), Level::off) << "an earlier test left an output attached";
    ASSERT_TRUE(SpanContext::current().empty()) << "an earlier test left a span open";
    test::g_format_calls = 0;
  }
};

std::vector<std::string> span_names(const CapturedEvent& event) {
  std::vector<std::string> names;
  for (const auto& span : event.spans) names.push_back(span.name);
  return names;
}

// The new thread starts without open spans. Joining before the return lets callers capture locals
// by reference and fixes the order of the events.
void run_on_other_thread(const std::function<void()>& work) {
  std::thread thread(work);
  thread.join();
}

TEST_F(SpanTest, SpansNestAndEventsCarryTheirNamesAndFields) {
  const CaptureOutput capture;
  {
    const auto outer = PELMOR_SPAN_INFO("pelmor::app", "outer", field("job", 7),
                                        field("name", std::string("temp value")));
    PELMOR_LOG_INFO("pelmor::app", "in outer");
    {
      const auto inner = PELMOR_SPAN_DEBUG("pelmor::app", "inner");
      PELMOR_LOG_INFO("pelmor::app", "in inner", field("k", 1));
    }
    PELMOR_LOG_INFO("pelmor::app", "back in outer");
  }
  PELMOR_LOG_INFO("pelmor::app", "outside");
  // Spans are listed from the outermost inwards, and a text value is quoted when it contains a
  // space, as in name="temp value". The last line shows that closed spans leave no trace.
  EXPECT_EQ(capture.lines(),
            (std::vector<std::string>{
                R"(INFO outer{job=7 name="temp value"}: pelmor::app: in outer)",
                R"(INFO outer{job=7 name="temp value"}:inner: pelmor::app: in inner k=1)",
                R"(INFO outer{job=7 name="temp value"}: pelmor::app: back in outer)",
                "INFO pelmor::app: outside",
            }));
  const auto events = capture.events();
  ASSERT_EQ(events[1].spans.size(), 2u);
  EXPECT_EQ(events[1].spans[0].level, Level::info);
  EXPECT_EQ(events[1].spans[1].parent_id, events[1].spans[0].id);
  EXPECT_EQ(*events[1].spans[0].field("job"), Value(7));
  EXPECT_TRUE(events[1].in_span("inner"));
  EXPECT_FALSE(events[3].in_span("outer"));
}

TEST_F(SpanTest, ASpanNoOutputTakesRecordsNothingAndEvaluatesNothing) {
  const CaptureOutput capture(Level::info);
  {
    // The field's value counts how often it is formatted; zero calls afterwards mean that a
    // refused span costs no formatting.
    const auto quiet = PELMOR_SPAN_DEBUG("pelmor::app", "quiet", field("c", test::Counted{}));
    EXPECT_FALSE(quiet.active());
    EXPECT_EQ(quiet.data(), nullptr);
    PELMOR_LOG_INFO("pelmor::app", "inside");
  }
  EXPECT_EQ(test::g_format_calls, 0);
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"INFO pelmor::app: inside"});
  EXPECT_TRUE(capture.span_edges().empty());
}

TEST_F(SpanTest, TargetFiltersApplyToSpans) {
  // The filter names one target and its level. It covers "pelmor::a::x" beneath it, while
  // "pelmor::b" is refused even at error level.
  const CaptureOutput capture(*Filter::parse("pelmor::a=trace"));
  const auto other = PELMOR_SPAN_ERROR("pelmor::b", "other");
  const auto mine = PELMOR_SPAN_TRACE("pelmor::a::x", "mine");
  EXPECT_FALSE(other.active());
  EXPECT_TRUE(mine.active());
}

TEST_F(SpanTest, SpansBelongToTheirThread) {
  const CaptureOutput capture;
  const auto span = PELMOR_SPAN_INFO("pelmor::app", "main-only");
  run_on_other_thread([] { PELMOR_LOG_INFO("pelmor::app", "elsewhere"); });
  PELMOR_LOG_INFO("pelmor::app", "here");
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(events[0].spans.empty());
  EXPECT_EQ(span_names(events[1]), std::vector<std::string>{"main-only"});
}

TEST_F(SpanTest, ACarriedContextIsReenteredOnAnotherThread) {
  const CaptureOutput capture;
  SpanContext carried;
  {
    const auto request = PELMOR_SPAN_INFO("pelmor::app", "request", field("id", "r1"));
    // The copied context keeps the span's data alive after the span has closed, so its name and
    // fields can still be shown.
    carried = SpanContext::current();
  }
  // The span has closed here, yet work that carries it still shows it.
  run_on_other_thread([&] {
    const auto own = PELMOR_SPAN_INFO("pelmor::app", "own");
    {
      // The scope replaces the thread's spans instead of adding to them: "own" is missing from the
      // first event and returns when the scope ends.
      const SpanScope scope(carried);
      const auto child = PELMOR_SPAN_INFO("pelmor::app", "child");
      PELMOR_LOG_INFO("pelmor::app", "carried");
    }
    PELMOR_LOG_INFO("pelmor::app", "own again");
  });
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(span_names(events[0]), (std::vector<std::string>{"request", "child"}));
  EXPECT_EQ(events[0].spans[0].field("id")->string(), "r1");
  EXPECT_EQ(span_names(events[1]), std::vector<std::string>{"own"});
  EXPECT_NE(carried.innermost(), nullptr);
}

TEST_F(SpanTest, BoundWorkRunsInTheSpansOfItsCreation) {
  const CaptureOutput capture;
  std::function<int(int)> work;
  {
    const auto span = PELMOR_SPAN_INFO("pelmor::app", "scan");
    // The spans are taken at this moment, not at the call, so "scan" appears although it has
    // closed by the time the work runs.
    work = bind_spans([](int n) {
      PELMOR_LOG_INFO("pelmor::app", "piece {}", n);
      return n * 2;
    });
  }
  int result = 0;
  run_on_other_thread([&] { result = work(21); });
  EXPECT_EQ(result, 42);
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"INFO scan: pelmor::app: piece 21"});
}

TEST_F(SpanTest, ATaskKeepsTheSpansItLeavesOpenAcrossThreads) {
  const CaptureOutput capture;
  std::optional<TaskSpans> task;
  {
    const auto spawn = PELMOR_SPAN_INFO("pelmor::app", "spawn");
    // Takes over the spans open at its creation, here "spawn", as the base for each later piece.
    task.emplace();
  }
  // Like a coroutine frame: a span opened in one piece stays open across a suspension.
  std::optional<Span> job;
  run_on_other_thread([&] {
    // The span outlives the piece that opened it and stays with the task, so the worker's own line
    // after the piece carries no span.
    task->run([&] { job.emplace(Level::info, "pelmor::app", "job", field("n", 1)); });
    PELMOR_LOG_INFO("pelmor::app", "worker A after the piece");
  });
  run_on_other_thread(
      [&] { task->run([&] { PELMOR_LOG_INFO("pelmor::app", "piece on worker B"); }); });
  run_on_other_thread([&] {
    task->run([&] {
      // Closed inside a piece, while the task's spans are the current ones on this thread; "spawn"
      // remains for the line that follows.
      job.reset();
      PELMOR_LOG_INFO("pelmor::app", "job done");
    });
  });
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_TRUE(events[0].spans.empty());
  EXPECT_EQ(span_names(events[1]), (std::vector<std::string>{"spawn", "job"}));
  EXPECT_EQ(span_names(events[2]), std::vector<std::string>{"spawn"});
  EXPECT_EQ(task->context().innermost()->name(), "spawn");
}

TEST_F(SpanTest, OutputsSeeSpansOpenAndClose) {
  const CaptureOutput capture;
  {
    const auto outer = PELMOR_SPAN_INFO("pelmor::app", "outer", field("a", 1));
    const auto inner = PELMOR_SPAN_WARN("pelmor::app", "inner");
  }
  // Locals are destroyed in reverse order, so the inner span closes first. A parent id of 0 marks
  // a span without a parent.
  const auto edges = capture.span_edges();
  ASSERT_EQ(edges.size(), 4u);
  EXPECT_TRUE(edges[0].opened);
  EXPECT_EQ(edges[0].span.name, "outer");
  EXPECT_EQ(edges[0].span.parent_id, 0u);
  EXPECT_EQ(*edges[0].span.field("a"), Value(1));
  EXPECT_TRUE(edges[1].opened);
  EXPECT_EQ(edges[1].span.parent_id, edges[0].span.id);
  EXPECT_FALSE(edges[2].opened);
  EXPECT_EQ(edges[2].span.name, "inner");
  EXPECT_FALSE(edges[3].opened);
  EXPECT_EQ(edges[3].span.name, "outer");
}

// An event carries at most 64 spans and the outermost are left out: of s0 to s69, the first 70 -
// 64 = 6 are missing, so the list begins with s6.
TEST_F(SpanTest, DeepNestingKeepsTheInnermostSpans) {
  const CaptureOutput capture;
  std::vector<std::optional<Span>> spans(70);
  for (std::size_t i = 0; i < spans.size(); ++i) {
    spans[i].emplace(Level::info, "pelmor::app", fmt::format("s{}", i));
  }
  PELMOR_LOG_INFO("pelmor::app", "deep");
  // Closes the innermost span first, an order that the vector's own destruction would not
  // guarantee.
  for (auto it = spans.rbegin(); it != spans.rend(); ++it) it->reset();
  const auto event = capture.events().at(0);
  ASSERT_EQ(event.spans.size(), 64u);
  EXPECT_EQ(event.spans.front().name, "s6");
  EXPECT_EQ(event.spans.back().name, "s69");
  // The limit applies to what an event lists; opening and closing more spans than that still
  // leaves the thread with none open.
  EXPECT_TRUE(SpanContext::current().empty());
}

}  // namespace
}  // namespace pelmor::log
