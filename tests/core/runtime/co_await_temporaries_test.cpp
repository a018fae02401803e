// Blocking jobs that own what they capture. g++ 12 destroys a lambda made inside an expression
// that holds a co_await twice, so such a job is named before the co_await; these tests run it
// the way the code does, under the sanitizers, and count each capture's destructions.
#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "core/runtime/blocking.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "test_support.hpp"

namespace pelmor::runtime {
namespace {

using testing::coro;
using testing::FatalRecorder;
using testing::options_with;

// Counts how often each copy of a capture is destroyed; a copy destroyed twice shows here even
// where the sanitizers would see no freed memory.
class Destructions {
 public:
  int made() {
    std::lock_guard lock(mutex_);
    const int id = next_++;
    counts_[id] = 0;
    return id;
  }
  void destroyed(int id) {
    std::lock_guard lock(mutex_);
    ++counts_[id];
  }
  // The copies destroyed other than once, by their number.
  std::map<int, int> not_once() const {
    std::lock_guard lock(mutex_);
    std::map<int, int> out;
    for (const auto& [id, count] : counts_) {
      if (count != 1) out[id] = count;
    }
    return out;
  }
  int copies() const {
    std::lock_guard lock(mutex_);
    return next_;
  }

 private:
  mutable std::mutex mutex_;
  int next_ = 0;
  std::map<int, int> counts_;
};

class Counted {
 public:
  explicit Counted(Destructions& log) : log_(&log), id_(log.made()) {}
  Counted(const Counted& other) : log_(other.log_), id_(other.log_->made()) {}
  Counted(Counted&& other) noexcept : log_(other.log_), id_(other.log_->made()) {}
  Counted& operator=(const Counted&) = delete;
  ~Counted() { log_->destroyed(id_); }

 private:
  Destructions* log_;
  int id_;
};

TEST(CoAwaitTemporaries, NamedOwningJobRunsAndEachCaptureIsDestroyedOnce) {
  FatalRecorder fatal;
  Runtime runtime(options_with(fatal));
  Destructions log;
  auto shared = std::make_shared<std::string>("shared by the task and its job");
  const auto size =
      block_on(runtime, coro([&]() -> asio::awaitable<std::size_t> {
                 // Long enough to live on the heap: a second destruction is a
                 // double free.
                 auto job = [path = std::string(200, 'p'), shared, counted = Counted(log)] {
                   return path.size() + shared->size();
                 };
                 auto result = co_await run_blocking(job);
                 co_return result.value_or(0);
               }));
  EXPECT_EQ(size, 200 + shared->size());
  EXPECT_EQ(shared.use_count(), 1);
  EXPECT_GE(log.copies(), 1);
  EXPECT_TRUE(log.not_once().empty());
  EXPECT_TRUE(fatal.errors().empty());
}

TEST(CoAwaitTemporaries, NamedOwningJobThatThrowsIsReported) {
  FatalRecorder fatal;
  Runtime runtime(options_with(fatal));
  Destructions log;
  auto result =
      block_on(runtime, coro([&]() -> asio::awaitable<BlockingResult<int>> {
                 auto job = [why = std::string(100, 'w'), counted = Counted(log)]() -> int {
                   throw std::runtime_error(why);
                 };
                 co_return co_await run_blocking(job);
               }));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, std::string(100, 'w'));
  EXPECT_TRUE(log.not_once().empty());
}

TEST(CoAwaitTemporaries, JobOwningNothingMayBeWrittenInPlace) {
  FatalRecorder fatal;
  Runtime runtime(options_with(fatal));
  const std::string text(150, 't');
  const std::string* pointer = &text;
  const auto size =
      block_on(runtime, coro([&]() -> asio::awaitable<std::size_t> {
                 auto by_reference = co_await run_blocking([&text] { return text.size(); });
                 auto by_pointer = co_await run_blocking([pointer] { return pointer->size(); });
                 co_return by_reference.value_or(0) + by_pointer.value_or(0);
               }));
  EXPECT_EQ(size, 300U);
}

template <typename F>
constexpr bool kRunsAsBlockingJob = requires(F&& job) {
  run_blocking(std::forward<F>(job));
};

using OwningJob = decltype([text = std::string()] { return text.size(); });
using BorrowingJob = decltype([pointer = static_cast<const std::string*>(nullptr)] {
  return pointer->size();
});

// An owning job written in the co_await expression, or moved into it, does not compile: the
// compiler would destroy its captures twice. By name it runs where it is.
static_assert(!kRunsAsBlockingJob<OwningJob>);
static_assert(!kRunsAsBlockingJob<OwningJob&&>);
static_assert(kRunsAsBlockingJob<OwningJob&>);
static_assert(kRunsAsBlockingJob<const OwningJob&>);
static_assert(kRunsAsBlockingJob<BorrowingJob>);
static_assert(kRunsAsBlockingJob<BorrowingJob&>);

}  // namespace
}  // namespace pelmor::runtime
