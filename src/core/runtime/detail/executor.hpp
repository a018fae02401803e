#pragma once

#include <asio/execution.hpp>
#include <asio/io_context.hpp>
#include <asio/prefer.hpp>
#include <asio/query.hpp>
#include <asio/require.hpp>
#include <asio/strand.hpp>
#include <type_traits>
#include <utility>

namespace pelmor::runtime::detail {

class Core;

// Counts a handler from the moment the runtime accepts it until it has run and its function
// object is gone, so that a test can wait until nothing is left to run (see Core::wait_idle).
// A handler that is destroyed without running is uncounted too.
template <typename F>
class Counted {
 public:
  Counted(F f, Core* core) : f_(std::move(f)), core_(core) {}
  Counted(Counted&& other) noexcept(std::is_nothrow_move_constructible_v<F>)
      : f_(std::move(other.f_)), core_(std::exchange(other.core_, nullptr)) {}
  Counted& operator=(Counted&&) = delete;
  ~Counted();

  void operator()();

 private:
  F f_;
  Core* core_;
};

// The io_context executor with handler counting. Every property query, requirement and
// preference goes to the wrapped executor; the result is wrapped again.
template <typename Inner>
class CountingExecutor {
 public:
  CountingExecutor(Inner inner, Core* core) noexcept : inner_(std::move(inner)), core_(core) {}

  template <typename F>
  void execute(F&& f) const;

  template <typename Property>
  auto query(const Property& property) const noexcept
      -> decltype(asio::query(std::declval<const Inner&>(), property)) {
    return asio::query(inner_, property);
  }

  template <typename Property>
  auto require(const Property& property) const -> CountingExecutor<
      std::decay_t<decltype(asio::require(std::declval<const Inner&>(), property))>> {
    return {asio::require(inner_, property), core_};
  }

  template <typename Property>
  auto prefer(const Property& property) const -> CountingExecutor<
      std::decay_t<decltype(asio::prefer(std::declval<const Inner&>(), property))>> {
    return {asio::prefer(inner_, property), core_};
  }

  friend bool operator==(const CountingExecutor& a, const CountingExecutor& b) noexcept {
    return a.core_ == b.core_ && a.inner_ == b.inner_;
  }
  friend bool operator!=(const CountingExecutor& a, const CountingExecutor& b) noexcept {
    return !(a == b);
  }

  Core* core() const noexcept { return core_; }

 private:
  Inner inner_;
  Core* core_;
};

using Executor = CountingExecutor<asio::io_context::executor_type>;

// Each task runs on a strand of its own: its steps never overlap, and cancellation can be
// delivered between them.
using TaskExecutor = asio::strand<Executor>;

}  // namespace pelmor::runtime::detail
