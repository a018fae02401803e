/*
 * Registers the commands that list the tweaks, check the queued changes for warnings, save changes
 * and revert a history entry. Three of them pass straight on to the service functions and return
 * their reply; the check runs its body on the pending store under the lock, like the pending-state
 * commands.
 */
#include <string>
#include <utility>
#include <vector>

#include "features/optimizations/install_groups.hpp"
#include "features/optimizations/service.hpp"
#include "features/optimizations/validation.hpp"

namespace pelmor::optimizations::install_detail {

void add_tweak_commands(commands::Registrar& commands) {
  commands.add("fetch_optimizations", {"app"}, [](commands::AppHandle app) -> Reply<std::vector<Optimization>> {
    co_return co_await fetch_optimizations(std::move(app));
  });

  commands.add("validate_pending_changes", {"app"},
               [](commands::AppHandle app) -> Reply<WarningsValidationResult> {
                 const auto body = [](const PendingStore& pending)
                         -> base::Result<WarningsValidationResult, core::AppError> {
                       // Works on the stored queue and not on a list sent by the caller. Loading
                       // may also tidy and rewrite that queue, which is why the check needs the
                       // write lock.
                       auto loaded = pending.load();
                       if (!loaded) return base::Unexpected(std::move(loaded.error()));
                       WarningsValidationResult result;
                       // An empty queue returns the default result, without asking for the build
                       // or running the validation.
                       if (loaded->pending_changes.empty()) return result;
                       std::vector<std::string> ids;
                       // The ids keep the queue's order, and loading has already reduced
                       // duplicates to one entry per id.
                       for (const PendingChange& change : loaded->pending_changes) {
                         ids.push_back(change.id);
                       }
                       result.warnings =
                           validate_optimization_warnings(ids, pending.build());
                       // Derived from the list, so flag and warnings cannot disagree.
                       result.has_warnings = !result.warnings.empty();
                       return result;
                     };
    // The result type is given explicitly because it cannot be deduced from the arguments.
    co_return co_await with_pending_store<WarningsValidationResult>(std::move(app), body);
               });

  commands.add("save_optimization_changes", {"app", "changes"},
               [](commands::AppHandle app,
                  std::vector<OptimizationChange> changes) -> Reply<std::vector<OptimizationApplyResult>> {
                 co_return co_await save_optimization_changes(std::move(app), std::move(changes));
               });

  commands.add("revert_optimization_history_entry", {"app", "history_id"},
               [](commands::AppHandle app, std::string history_id) -> Reply<OptimizationsAppliedEvent> {
                 co_return co_await revert_optimization_history_entry(std::move(app),
                                                                      std::move(history_id));
               });
}

}  // namespace pelmor::optimizations::install_detail
