// A test's way to run a coroutine beside the virtual clock and look at its result afterwards.
#pragma once

#include <optional>
#include <utility>

#include "core/runtime/task.hpp"

namespace pelmor::booster::dns {

// Awaits `work` and stores what it gave in `*out`.
template <class T>
asio::awaitable<void> keep(asio::awaitable<T> work, std::optional<T>* out) {
  *out = co_await std::move(work);
}

}  // namespace pelmor::booster::dns
