#pragma once
// A task that a test starts beside the runtime's clock and whose value it reads once the task
// has ended. The task is spawned before the constructor returns, so Runtime::wait_idle and
// VirtualClock::advance count it from then on; a plain thread that calls block_on starts its
// task only once that thread gets to it, and a wait for idleness in the meantime has nothing to
// wait for.

#include <memory>
#include <optional>
#include <utility>

#include "core/runtime/task.hpp"

namespace pelmor::testing {

template <class T>
class SpawnedValue {
 public:
  SpawnedValue(runtime::Runtime& runtime, asio::awaitable<T> work)
      : value_(std::make_shared<std::optional<T>>()),
        handle_(runtime::spawn(runtime, keep(std::move(work), value_))) {}

  bool finished() const noexcept { return handle_.finished(); }
  const runtime::TaskHandle& handle() const noexcept { return handle_; }

  // What the task gave, once it has completed; nothing while it runs, or when it was aborted.
  std::optional<T> take() {
    if (!finished()) return std::nullopt;
    return std::move(*value_);
  }

 private:
  // The value lives apart from this object: a test that returns early leaves the task writing
  // into storage that is still there.
  static asio::awaitable<void> keep(asio::awaitable<T> work,
                                    std::shared_ptr<std::optional<T>> out) {
    out->emplace(co_await std::move(work));
  }

  std::shared_ptr<std::optional<T>> value_;
  runtime::TaskHandle handle_;
};

}  // namespace pelmor::testing
