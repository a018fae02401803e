#include "core/windows/com_apartment.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace pelmor::windows {
namespace {

TEST(StaWorker, JobsFromManyThreadsRunOneAtATimeOnOneThread) {
  StaWorker worker(
      "windows-sta", [] { return 0u; }, nullptr);
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::thread::id> seen(8);
  std::vector<std::thread> callers;
  std::vector<int> answers(8, -1);
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&, i] {
      auto answer = worker.run_for([&, i] {
        if (running.fetch_add(1) != 0) overlapped = true;
        std::this_thread::yield();
        seen[i] = std::this_thread::get_id();
        running.fetch_sub(1);
        return i * 10;
      });
      answers[i] = answer ? *answer : -2;
    });
  }
  for (std::thread& caller : callers) caller.join();
  EXPECT_FALSE(overlapped);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(answers[i], i * 10);  // each caller gets its own job's result
    EXPECT_EQ(seen[i], seen[0]);
    EXPECT_NE(seen[i], std::this_thread::get_id());
  }
}

TEST(StaWorker, JobsRunInArrivalOrder) {
  StaWorker worker(
      "windows-sta", [] { return 0u; }, nullptr);
  std::vector<int> order;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(worker.run([&order, i] { order.push_back(i); }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(StaWorker, AFailedStartIsKeptAndNeverRetried) {
  std::atomic<int> starts{0};
  StaWorker worker(
      "windows-sta",
      [&starts] {
        ++starts;
        return kRpcEChangedMode;
      },
      nullptr);
  for (int i = 0; i < 3; ++i) {
    bool ran = false;
    auto result = worker.run([&ran] { ran = true; });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, StaFailure::Kind::kStartHresult);
    EXPECT_EQ(result.error().hresult, kRpcEChangedMode);
    EXPECT_FALSE(ran);
  }
  EXPECT_EQ(starts.load(), 1);
  EXPECT_FALSE(worker.on_worker_thread());
}

TEST(StaWorker, AThrowingJobFailsAloneAndTheWorkerLivesOn) {
  StaWorker worker(
      "windows-sta", [] { return 0u; }, nullptr);
  auto failed = worker.run([] { throw std::runtime_error("broken job"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, StaFailure::Kind::kJobFailed);
  EXPECT_EQ(failed.error().text, "broken job");
  EXPECT_EQ(worker.run_for([] { return 7; }), 7);
}

TEST(StaWorker, AJobThatWaitsForTheWorkerIsRefusedInsteadOfDeadlocking) {
  StaWorker worker(
      "windows-sta", [] { return 0u; }, nullptr);
  std::optional<base::Result<void, StaFailure>> inner;
  bool on_worker = false;
  ASSERT_TRUE(worker.run([&] {
    on_worker = worker.on_worker_thread();
    inner = worker.run([] {});
  }));
  EXPECT_TRUE(on_worker);
  ASSERT_TRUE(inner.has_value());
  ASSERT_FALSE(*inner);
  EXPECT_EQ(inner->error().kind, StaFailure::Kind::kReentrant);
  EXPECT_NE(inner->error().text.find("windows-sta"), std::string::npos);
}

TEST(StaWorker, LeavesItsApartmentAfterTheLastJob) {
  std::atomic<int> left{0};
  {
    StaWorker worker(
        "windows-sta", [] { return 0u; }, [&left] { ++left; });
    ASSERT_TRUE(worker.run([] {}));
  }
  EXPECT_EQ(left.load(), 1);
}

TEST(StaWorker, ASubmittedJobRunsWhileTheCallerGoesOn) {
  StaWorker worker(
      "windows-sta", [] { return 0u; }, nullptr);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> finished{false};
  StaWorker::Pending pending = worker.submit([released, &finished] {
    released.wait();  // holds the worker until the caller, which must not be waiting, says so
    finished = true;
  });
  EXPECT_FALSE(finished.load());
  release.set_value();
  EXPECT_TRUE(pending.wait());
  EXPECT_TRUE(finished.load());
  auto again = pending.wait();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, StaFailure::Kind::kNoReply);
}

TEST(StaWorker, ASubmittedJobAnswersFailuresAsRunDoes) {
  StaWorker broken(
      "windows-sta", [] { return kRpcEChangedMode; }, nullptr);
  auto refused = broken.submit([] {}).wait();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, StaFailure::Kind::kStartHresult);
  StaWorker worker(
      "windows-sta", [] { return 0u; }, nullptr);
  auto thrown = worker.submit([] { throw std::runtime_error("broken job"); }).wait();
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().kind, StaFailure::Kind::kJobFailed);
  EXPECT_EQ(thrown.error().text, "broken job");
  std::optional<StaFailure::Kind> inner;
  ASSERT_TRUE(worker.run([&] {
    auto nested = worker.submit([] {}).wait();
    if (!nested) inner = nested.error().kind;
  }));
  EXPECT_EQ(inner, StaFailure::Kind::kReentrant);
}

TEST(StaWorker, ABoundedWaitGivesUpOnAJobThatHangsAndTheWorkerGoesOn) {
  StaWorker worker(
      "windows-sta", [] { return 0u; }, nullptr);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto ran = std::make_shared<std::atomic<bool>>(false);
  auto hung = worker.submit([released, ran] {
    released.wait();
    *ran = true;
  });
  auto waited = hung.wait_for(std::chrono::milliseconds(20));
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().kind, StaFailure::Kind::kTimeout);
  // A job behind the hung one times out too, without waiting for it.
  auto queued = worker.submit([] {});
  EXPECT_EQ(queued.wait_for(std::chrono::milliseconds(1)).error().kind, StaFailure::Kind::kTimeout);
  release.set_value();
  // The hung job still runs; the worker takes the next job as before.
  EXPECT_TRUE(worker.run([] {}));
  EXPECT_TRUE(*ran);
  // A job that answers within the limit answers as wait() does.
  auto quick = worker.submit([] {});
  EXPECT_TRUE(quick.wait_for(std::chrono::seconds(10)));
  auto throwing = worker.submit([] { throw std::runtime_error("boom"); });
  auto thrown = throwing.wait_for(std::chrono::seconds(10));
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error(), (StaFailure{StaFailure::Kind::kJobFailed, 0, "boom"}));
}

TEST(StaWorker, HresultText) {
  EXPECT_EQ(hresult_text(0x80010106), "HRESULT(0x80010106)");
  EXPECT_EQ(hresult_text(0x5), "HRESULT(0x00000005)");
}

}  // namespace
}  // namespace pelmor::windows

namespace pelmor::windows {
namespace {

TEST(MtaMembership, JoinsOnceAndRemembersAFailure) {
  int joins = 0;
  MtaMembership failing([&joins]() -> base::Result<void, WindowsError> {
    ++joins;
    return base::Unexpected(WindowsError(0x80004001, "Not implemented."));
  });
  for (int i = 0; i < 3; ++i) {
    auto joined = failing.ensure();
    ASSERT_FALSE(joined);
    EXPECT_EQ(joined.error(), WindowsError(kEFail, "Not implemented. (0x80004001)"));
  }
  EXPECT_EQ(joins, 1);

  MtaMembership silent(
      [] { return base::Result<void, WindowsError>(base::Unexpected(WindowsError())); });
  EXPECT_EQ(silent.ensure().error(), WindowsError(kEFail, "0x00000000"));

  int good_joins = 0;
  MtaMembership good([&good_joins] {
    ++good_joins;
    return base::Result<void, WindowsError>();
  });
  EXPECT_TRUE(good.ensure());
  EXPECT_TRUE(good.ensure());
  EXPECT_EQ(good_joins, 1);
}

}  // namespace
}  // namespace pelmor::windows
