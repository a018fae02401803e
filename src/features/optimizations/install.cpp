#include "features/optimizations/install.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

#include "context/context.hpp"
#include "context/journal.hpp"
#include "core/history/pagination.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking.hpp"
#include "features/optimizations/history.hpp"
#include "features/optimizations/pendingstate.hpp"
#include "features/optimizations/service.hpp"
#include "features/optimizations/store.hpp"
#include "features/optimizations/validation.hpp"

namespace pelmor::optimizations {
namespace {

constexpr std::string_view kInstallTarget = "pelmor::features::optimizations";

template <class T>
using Reply = asio::awaitable<core::DomainResult<T>>;

base::Unexpected<core::DomainError> install_error(core::AppError error) {
  return base::Unexpected(core::DomainError::optimization(std::move(error)));
}

std::int64_t install_elapsed_ms(std::chrono::steady_clock::time_point started) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               started)
      .count();
}

template <class T>
void manage_once(commands::ManagedState& state, std::shared_ptr<T> value) {
  if (!state.get<T>()) state.manage(std::move(value));
}

// The pending store of the app, or why there is none.
base::Result<PendingStore, core::AppError> pending_store_of(const commands::AppHandle& app) {
  auto machine = app.state().get<windows::Machine>();
  if (!machine) return base::Unexpected(core::AppError::unexpected("Windows platform not available"));
  return PendingStore(context::kv_store_files_of(app), *machine);
}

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

}  // namespace

commands::InstallFailures install_optimizations(commands::CommandTable& table,
                                                commands::AppHandle& app) {
  manage_once(app.state(), std::make_shared<context::OptimizationState>());
  manage_once(app.state(), std::make_shared<OptimizationApplyState>());
  manage_once(app.state(), std::make_shared<PendingStateLock>());
  commands::Registrar commands(table);

  commands.add("fetch_optimizations", {"app"}, [](commands::AppHandle app) -> Reply<std::vector<Optimization>> {
    co_return co_await fetch_optimizations(std::move(app));
  });

  commands.add("validate_pending_changes", {"app"},
               [](commands::AppHandle app) -> Reply<WarningsValidationResult> {
                 const auto body = [](const PendingStore& pending)
                         -> base::Result<WarningsValidationResult, core::AppError> {
                       auto loaded = pending.load();
                       if (!loaded) return base::Unexpected(std::move(loaded.error()));
                       WarningsValidationResult result;
                       if (loaded->pending_changes.empty()) return result;
                       std::vector<std::string> ids;
                       for (const PendingChange& change : loaded->pending_changes) {
                         ids.push_back(change.id);
                       }
                       result.warnings =
                           validate_optimization_warnings(ids, pending.build());
                       result.has_warnings = !result.warnings.empty();
                       return result;
                     };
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

  commands.add("fetch_optimization_history", {"app"},
               [](commands::AppHandle app) -> Reply<std::vector<OptimizationHistoryEntry>> {
                 const auto started = std::chrono::steady_clock::now();
                 auto entries = co_await read_optimization_history(std::move(app));
                 if (!entries) co_return install_error(std::move(entries.error()));
                 std::stable_sort(entries->begin(), entries->end(),
                                  [](const OptimizationHistoryEntry& a, const OptimizationHistoryEntry& b) {
                                    return a.created_at > b.created_at;
                                  });
                 PELMOR_LOG_DEBUG(kInstallTarget, "Fetched optimization history",
                                  log::field("duration_ms", install_elapsed_ms(started)),
                                  log::field("entries", static_cast<std::uint64_t>(entries->size())));
                 co_return std::move(*entries);
               });

  commands.add(
      "fetch_optimization_history_paginated", {"app", "page", "page_size"},
      [](commands::AppHandle app, std::optional<std::uint32_t> page,
         std::optional<std::uint32_t> page_size) -> Reply<history::Page<OptimizationHistoryEntry>> {
        if (page_size && *page_size == 0) {
          co_return install_error(core::AppError::operation("pageSize must be at least 1"));
        }
        const auto started = std::chrono::steady_clock::now();
        auto read = co_await context::read_operation_journal_page(
            std::move(app), page, page_size, history::OperationJournalFeature::kOptimizer);
        if (!read) co_return install_error(std::move(read.error()));
        history::Page<OptimizationHistoryEntry> reply;
        reply.pagination = read->pagination;
        for (const history::OperationJournalEntry& record : read->entries) {
          reply.entries.push_back(history_entry_from_journal(record));
        }
        PELMOR_LOG_DEBUG(kInstallTarget, "Fetched paginated optimization history",
                         log::field("duration_ms", install_elapsed_ms(started)),
                         log::field("entries", static_cast<std::uint64_t>(reply.entries.size())),
                         log::field("total", static_cast<std::uint64_t>(reply.pagination.total_entries)));
        co_return reply;
      });

  commands.add("read_history_file", {"app"},
               [](commands::AppHandle app) -> Reply<std::vector<OptimizationHistoryEntry>> {
                 const auto started = std::chrono::steady_clock::now();
                 auto entries = co_await read_optimization_history(std::move(app));
                 if (!entries) co_return install_error(std::move(entries.error()));
                 PELMOR_LOG_DEBUG(kInstallTarget, "Read history file",
                                  log::field("duration_ms", install_elapsed_ms(started)),
                                  log::field("entries", static_cast<std::uint64_t>(entries->size())));
                 co_return std::move(*entries);
               });

  commands.add("update_history_entry", {"app", "history_id", "reverted"},
               [](commands::AppHandle app, std::string history_id, bool reverted) -> Reply<void> {
                 const auto started = std::chrono::steady_clock::now();
                 auto updated =
                     co_await update_optimization_history_entry(std::move(app), history_id, reverted);
                 if (!updated) co_return install_error(std::move(updated.error()));
                 PELMOR_LOG_DEBUG(kInstallTarget, "Updated history entry",
                                  log::field("duration_ms", install_elapsed_ms(started)),
                                  log::field("history_id", history_id),
                                  log::field("reverted", reverted));
                 co_return core::DomainResult<void>();
               });

  commands.add("add_to_optimization_history", {"app", "entry"},
               [](commands::AppHandle app, OptimizationHistoryEntry entry) -> Reply<void> {
                 auto added = co_await add_optimization_history_entry(std::move(app), std::move(entry));
                 if (!added) co_return install_error(std::move(added.error()));
                 co_return core::DomainResult<void>();
               });

  commands.add("add_revert_entry", {"app", "original_entry"},
               [](commands::AppHandle app, OptimizationHistoryEntry original_entry) -> Reply<void> {
                 const auto started = std::chrono::steady_clock::now();
                 OptimizationHistoryEntry entry =
                     build_revert_history_entry(original_entry, !original_entry.enabled);
                 auto added = co_await add_optimization_history_entry(std::move(app), std::move(entry));
                 if (!added) co_return install_error(std::move(added.error()));
                 PELMOR_LOG_DEBUG(kInstallTarget, "Created and added revert entry",
                                  log::field("duration_ms", install_elapsed_ms(started)));
                 co_return core::DomainResult<void>();
               });

  commands.add("get_pending_state", {"app"}, [](commands::AppHandle app) -> Reply<PendingState> {
    const auto body = [](const PendingStore& pending) { return pending.load(); };
    co_return co_await with_pending_store<PendingState>(std::move(app), body);
  });

  commands.add("save_pending_state", {"app", "state"},
               [](commands::AppHandle app, PendingState state) -> Reply<void> {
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
                       return pending.add_change(std::move(change));
                     };
    co_return co_await with_pending_store<PendingState>(std::move(app), body);
               });

  commands.add("remove_pending_change", {"app", "id"},
               [](commands::AppHandle app, std::string id) -> Reply<PendingState> {
                 const auto body = [&id](const PendingStore& pending) { return pending.remove_change(id); };
    co_return co_await with_pending_store<PendingState>(std::move(app), body);
               });

  commands.add("clear_requires_restart", {"app"}, [](commands::AppHandle app) -> Reply<void> {
    const auto body = [](const PendingStore& pending) { return pending.clear_requires_restart(); };
    co_return co_await with_pending_store<void>(std::move(app), body);
  });

  return std::move(commands).failures();
}

}  // namespace pelmor::optimizations
