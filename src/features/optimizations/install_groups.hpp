#pragma once

// How the tweak commands are registered, shared by the files that register them: the sixteen
// commands are split over three files by kind, as one file holding all of them was one of the
// heaviest of the build (each command is a body, its coroutine and its types' codec code), and an
// edit of any of them compiled all sixteen again.
#include <asio/awaitable.hpp>
#include <functional>
#include <type_traits>
#include <utility>

#include "commands/registrar.hpp"
#include "core/error.hpp"
#include "core/runtime/blocking.hpp"
#include "features/optimizations/pendingstate.hpp"

namespace pelmor::optimizations::install_detail {

template <class T>
using Reply = asio::awaitable<core::DomainResult<T>>;

inline base::Unexpected<core::DomainError> install_error(core::AppError error) {
  return base::Unexpected(core::DomainError::optimization(std::move(error)));
}

// The pending store of the app, or why there is none.
base::Result<PendingStore, core::AppError> pending_store_of(const commands::AppHandle& app);

// One load-change-store of the pending state under its lock, on the pool for blocking work.
template <class T, class Body>
asio::awaitable<core::DomainResult<T>> with_pending_store(commands::AppHandle app, const Body& body) {
  auto store = pending_store_of(app);
  if (!store) co_return install_error(std::move(store.error()));
  auto lock = app.state().get<PendingStateLock>();
  auto held = co_await lock->lock.write();
  const PendingStore& pending = *store;
  const auto job = [&] { return body(pending); };
  auto done = co_await runtime::run_blocking(std::ref(job));
  if (!done) co_return install_error(core::AppError::unexpected(done.error().message));
  if (!*done) co_return install_error(std::move(done->error()));
  if constexpr (std::is_void_v<T>) {
    co_return core::DomainResult<void>();
  } else {
    co_return std::move(**done);
  }
}

// The list, its validation against the pending changes, the save of changes and the revert of a
// history entry.
void add_tweak_commands(commands::Registrar& commands);
// The history: read whole or by page, an entry marked, entries added.
void add_history_commands(commands::Registrar& commands);
// The pending state and its changes.
void add_pending_commands(commands::Registrar& commands);

}  // namespace pelmor::optimizations::install_detail
