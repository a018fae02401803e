#pragma once

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include "core/base/result.hpp"
#include "core/runtime/detail/core.hpp"

namespace pelmor::runtime {

// Why a blocking job gave no value: it threw (the exception's text is kept; a job that throws
// is reported, not fatal), or it never ran because the blocking pool shut down first.
struct BlockingError {
  enum class Kind { kFailed, kCancelled };
  Kind kind;
  std::string message;
};

template <typename T>
using BlockingResult = base::Result<T, BlockingError>;

// Runs `job` on the runtime's pool for blocking work (never on a task worker) and resumes the
// calling task with its value once it has returned. The wait is not cut short by cancelling
// the task, so the job may use what the task holds: capture by reference. A job that owns what
// it captures (a string, a shared_ptr) is passed by name, `auto job = [path] {...};
// co_await run_blocking(job);`, and is then used in place, so it must outlive the wait; written
// in the co_await expression itself it is refused at compile time, because g++ 12 destroys a
// lambda made in an expression that holds a co_await twice (see task.hpp). A job that owns
// nothing (captures by reference or of pointers) may be written in place; it is copied.
// Call from inside a task.
template <typename F>
concept BlockingJob = std::is_invocable_v<F&> &&
    (std::is_lvalue_reference_v<F> || std::is_trivially_destructible_v<std::remove_cvref_t<F>>);
template <typename F>
using BlockingJobResult = BlockingResult<std::invoke_result_t<F&>>;
template <BlockingJob F>
asio::awaitable<BlockingJobResult<F>> run_blocking(F&& job);

// Starts `job` on the pool for blocking work and returns at once: `job(true)` runs there, or
// `job(false)` when the pool shut down before it could start. For a wait with a time limit, where
// the job hands its result over itself (handoff.hpp) and the task may stop waiting; the job owns
// what it uses. Call from inside a task.
inline void submit_blocking_detached(std::move_only_function<void(bool run)> job);

namespace detail {

template <typename R, typename F>
R run_catching(F& job) {
  try {
    if constexpr (std::is_void_v<typename R::value_type>) {
      job();
      return R();
    } else {
      return R(job());
    }
  } catch (const std::exception& error) {
    return R(std::unexpect, BlockingError{BlockingError::Kind::kFailed, error.what()});
  } catch (...) {
    return R(std::unexpect, BlockingError{BlockingError::Kind::kFailed,
                                          "an exception that is not a std::exception"});
  }
}

// The coroutine behind run_blocking. `job` is trivially destructible: the caller's own job, or
// a pointer to a named one.
template <typename F>
asio::awaitable<BlockingResult<std::invoke_result_t<F&>>> run_blocking_job(F job) {
  using T = std::invoke_result_t<F&>;
  using R = BlockingResult<T>;
  static_assert(!std::is_reference_v<T>, "a blocking job returns a value, not a reference");
  static_assert(std::is_trivially_destructible_v<F>);
  Core& core = require_core("run_blocking");
  auto finished = asio::async_initiate<const asio::use_awaitable_t<>&, void(R)>(
      [&core, job](auto handler) mutable {
        core.submit_blocking([job, handler = std::move(handler)](bool run) mutable {
          R result =
              run ? run_catching<R>(job)
                  : R(std::unexpect, BlockingError{BlockingError::Kind::kCancelled,
                                                   "the pool for blocking work has shut down"});
          auto executor = asio::get_associated_executor(handler);
          asio::post(executor,
                     [handler = std::move(handler), result = std::move(result)]() mutable {
                       std::move(handler)(std::move(result));
                     });
        });
      },
      asio::use_awaitable);
  co_return co_await std::move(finished);
}

// A named job that owns its captures, called where it is: the waiting task keeps it alive.
template <typename F>
struct NamedBlockingJob {
  F* job;
  decltype(auto) operator()() const { return (*job)(); }
};

}  // namespace detail

template <BlockingJob F>
asio::awaitable<BlockingJobResult<F>> run_blocking(F&& job) {
  // Not a coroutine itself: the job reaches the coroutine's frame outside any co_await.
  using Job = std::remove_cvref_t<F>;
  if constexpr (std::is_trivially_destructible_v<Job>) {
    return detail::run_blocking_job(Job(job));
  } else {
    return detail::run_blocking_job(detail::NamedBlockingJob<std::remove_reference_t<F>>{&job});
  }
}

inline void submit_blocking_detached(std::move_only_function<void(bool run)> job) {
  detail::require_core("submit_blocking_detached").submit_blocking(std::move(job));
}

}  // namespace pelmor::runtime
