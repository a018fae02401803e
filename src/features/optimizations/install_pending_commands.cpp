/*
 * Registers the commands that read and change the pending state. Each handler wraps one
 * `PendingStore` call in a small body and hands it to `with_pending_store`, which runs it under
 * the write lock on the blocking pool and turns errors into the command's reply.
 */
#include <string>
#include <utility>

#include "features/optimizations/install_groups.hpp"

namespace pelmor::optimizations::install_detail {

void add_pending_commands(commands::Registrar& commands) {
  commands.add("get_pending_state", {"app"}, [](commands::AppHandle app) -> Reply<PendingState> {
    // Even this read goes through the write lock, since `load` may store a cleaned-up state.
    const auto body = [](const PendingStore& pending) { return pending.load(); };
    co_return co_await with_pending_store<PendingState>(std::move(app), body);
  });

  commands.add("save_pending_state", {"app", "state"},
               [](commands::AppHandle app, PendingState state) -> Reply<void> {
                 // Capturing by reference works because body and `state` both live in this
                 // coroutine's frame, which stays alive until the awaited call has finished.
                 const auto body = [&state](const PendingStore& pending) { return pending.store(state); };
    co_return co_await with_pending_store<void>(std::move(app), body);
               });

  commands.add("clear_pending_state", {"app"}, [](commands::AppHandle app) -> Reply<void> {
    const auto body = [](const PendingStore& pending) { return pending.clear(); };
    co_return co_await with_pending_store<void>(std::move(app), body);
  });

  commands.add("add_pending_change", {"app", "change"},
               [](commands::AppHandle app, PendingChange change) -> Reply<PendingState> {
                 const auto body = [&change](const PendingStore& pending) {
                       // Moves from the handler's own parameter, which is fine as the body runs
                       // once; a body that was run again would find the change emptied.
                       return pending.add_change(std::move(change));
                     };
    co_return co_await with_pending_store<PendingState>(std::move(app), body);
               });

  commands.add("remove_pending_change", {"app", "id"},
               [](commands::AppHandle app, std::string id) -> Reply<PendingState> {
                 // The reply is the list after the removal, so the caller need not load it again.
                 const auto body = [&id](const PendingStore& pending) { return pending.remove_change(id); };
    co_return co_await with_pending_store<PendingState>(std::move(app), body);
               });

  commands.add("clear_requires_restart", {"app"}, [](commands::AppHandle app) -> Reply<void> {
    const auto body = [](const PendingStore& pending) { return pending.clear_requires_restart(); };
    co_return co_await with_pending_store<void>(std::move(app), body);
  });
}

}  // namespace pelmor::optimizations::install_detail
