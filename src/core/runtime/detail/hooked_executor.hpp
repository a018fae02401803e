#pragma once

#include <asio/execution.hpp>
#include <asio/prefer.hpp>
#include <asio/query.hpp>
#include <asio/require.hpp>
#include <memory>
#include <type_traits>
#include <utility>

#include "core/runtime/resume_hook.hpp"

namespace pelmor::runtime::detail {

// Enters `hook` on the calling thread for its lifetime (see ResumeHook): the hook entered
// innermost on this thread, if another, is left meanwhile. Entering the innermost hook again
// changes nothing.
class HookEntry {
 public:
  explicit HookEntry(ResumeHook* hook) noexcept;
  ~HookEntry();
  HookEntry(const HookEntry&) = delete;
  HookEntry& operator=(const HookEntry&) = delete;

 private:
  ResumeHook* hook_;
  HookEntry* below_;
  bool active_;
};

// A function handed to the executor below, run inside the hook. The function object goes
// inside it too: what its destruction runs (an unwinding coroutine) sees the hook's state.
template <typename F>
class Hooked {
 public:
  Hooked(F f, std::shared_ptr<ResumeHook> hook) : f_(std::move(f)), hook_(std::move(hook)) {}
  Hooked(Hooked&&) noexcept(std::is_nothrow_move_constructible_v<F>) = default;
  Hooked& operator=(Hooked&&) = delete;

  void operator()() {
    const std::shared_ptr<ResumeHook> hook = std::move(hook_);
    const HookEntry entry(hook.get());
    F f = std::move(f_);
    f();
  }

 private:
  F f_;
  std::shared_ptr<ResumeHook> hook_;
};

// An executor that runs everything given to it inside a ResumeHook: a task's strand, or the
// executor of the task a stretch belongs to. Every property query, requirement and preference
// goes to the wrapped executor; the result is wrapped again.
template <typename Inner>
class HookedExecutor {
 public:
  HookedExecutor(Inner inner, std::shared_ptr<ResumeHook> hook) noexcept
      : inner_(std::move(inner)), hook_(std::move(hook)) {}

  template <typename F>
  void execute(F&& f) const {
    asio::execution::execute(inner_, Hooked<std::decay_t<F>>(std::forward<F>(f), hook_));
  }

  template <typename Property>
  auto query(const Property& property) const noexcept
      -> decltype(asio::query(std::declval<const Inner&>(), property)) {
    return asio::query(inner_, property);
  }

  template <typename Property>
  auto require(const Property& property) const -> HookedExecutor<
      std::decay_t<decltype(asio::require(std::declval<const Inner&>(), property))>> {
    return {asio::require(inner_, property), hook_};
  }

  template <typename Property>
  auto prefer(const Property& property) const -> HookedExecutor<
      std::decay_t<decltype(asio::prefer(std::declval<const Inner&>(), property))>> {
    return {asio::prefer(inner_, property), hook_};
  }

  friend bool operator==(const HookedExecutor& a, const HookedExecutor& b) noexcept {
    return a.hook_ == b.hook_ && a.inner_ == b.inner_;
  }
  friend bool operator!=(const HookedExecutor& a, const HookedExecutor& b) noexcept {
    return !(a == b);
  }

 private:
  Inner inner_;
  std::shared_ptr<ResumeHook> hook_;
};

}  // namespace pelmor::runtime::detail
