#include "core/runtime/resume_hook.hpp"

#include <asio/co_spawn.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "core/runtime/detail/hooked_executor.hpp"

namespace pelmor::runtime {
namespace detail {
namespace {

// The hook entered innermost on this thread; the ones around it hang off it through `below_`.
// A plain pointer: nothing to destroy at thread exit.
thread_local HookEntry* tls_innermost_hook = nullptr;

}  // namespace

HookEntry::HookEntry(ResumeHook* hook) noexcept
    : hook_(hook),
      below_(tls_innermost_hook),
      active_(hook != nullptr && (below_ == nullptr || below_->hook_ != hook)) {
  if (!active_) return;
  if (below_ != nullptr) below_->hook_->leave();
  hook_->enter();
  tls_innermost_hook = this;
}

HookEntry::~HookEntry() {
  if (!active_) return;
  tls_innermost_hook = below_;
  hook_->leave();
  if (below_ != nullptr) below_->hook_->enter();
}

}  // namespace detail

asio::awaitable<void> with_resume_hook(asio::awaitable<void> work,
                                       std::shared_ptr<ResumeHook> hook) {
  // The stretch runs on the caller's own executor, wrapped: its pieces keep the order of the
  // task's strand and pass through the caller's hook too, when it has one.
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  const detail::HookedExecutor<asio::any_io_executor> hooked(executor, std::move(hook));
  co_await asio::co_spawn(hooked, std::move(work), asio::use_awaitable);
}

}  // namespace pelmor::runtime
