/*
 * Registers the commands that read the optimization history, whole or by page, and those that add
 * to it or mark an entry. The handlers are thin coroutines: they call the history functions or the
 * journal's page reader, turn an `AppError` into the command's error through `install_error`, and
 * log the time taken. They share no state of their own; what they read and write is the journal
 * behind the app handle. Paging is left to the journal, so a page is converted but not sorted
 * here.
 */
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "context/journal.hpp"
#include "core/history/pagination.hpp"
#include "core/log/log.hpp"
#include "features/optimizations/history.hpp"
#include "features/optimizations/install_groups.hpp"

namespace pelmor::optimizations::install_detail {
namespace {

constexpr std::string_view kInstallTarget = "pelmor::features::optimizations";

// Steady time, cut to whole milliseconds, so changes of the system clock do not affect the logged
// durations.
std::int64_t install_elapsed_ms(std::chrono::steady_clock::time_point started) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               started)
      .count();
}

}  // namespace

// The handlers capture nothing. As coroutines they keep their parameters in their own frame,
// whereas captures would live in the lambda object and have to outlive each suspension.
void add_history_commands(commands::Registrar& commands) {
  commands.add("fetch_optimization_history", {"app"},
               [](commands::AppHandle app) -> Reply<std::vector<OptimizationHistoryEntry>> {
                 const auto started = std::chrono::steady_clock::now();
                 auto entries = co_await read_optimization_history(std::move(app));
                 if (!entries) co_return install_error(std::move(entries.error()));
                 // Newest first. The stable sort keeps the journal's order among equal times: A at
                 // 10, B at 12, C at 10 becomes B, A, C, where a plain sort could swap A and C
                 // between calls.
                 std::stable_sort(entries->begin(), entries->end(),
                                  [](const OptimizationHistoryEntry& a, const OptimizationHistoryEntry& b) {
                                    return a.created_at > b.created_at;
                                  });
                 // The size is read before the list is moved into the reply below.
                 PELMOR_LOG_DEBUG(kInstallTarget, "Fetched optimization history",
                                  log::field("duration_ms", install_elapsed_ms(started)),
                                  log::field("entries", static_cast<std::uint64_t>(entries->size())));
                 co_return std::move(*entries);
               });

  commands.add(
      "fetch_optimization_history_paginated", {"app", "page", "page_size"},
      [](commands::AppHandle app, std::optional<std::uint32_t> page,
         std::optional<std::uint32_t> page_size) -> Reply<history::Page<OptimizationHistoryEntry>> {
        // Refuses a size of zero before the journal is read. An absent size is not an error and is
        // passed on as absent.
        if (page_size && *page_size == 0) {
          co_return install_error(core::AppError::operation("pageSize must be at least 1"));
        }
        const auto started = std::chrono::steady_clock::now();
        auto read = co_await context::read_operation_journal_page(
            std::move(app), page, page_size, history::OperationJournalFeature::kOptimizer);
        if (!read) co_return install_error(std::move(read.error()));
        history::Page<OptimizationHistoryEntry> reply;
        // Taken over unchanged, so the page numbers and the total describe the journal's optimizer
        // records and not just the entries of this reply.
        reply.pagination = read->pagination;
        for (const history::OperationJournalEntry& record : read->entries) {
          // The journal's order within the page is kept.
          reply.entries.push_back(history_entry_from_journal(record));
        }
        PELMOR_LOG_DEBUG(kInstallTarget, "Fetched paginated optimization history",
                         log::field("duration_ms", install_elapsed_ms(started)),
                         log::field("entries", static_cast<std::uint64_t>(reply.entries.size())),
                         log::field("total", static_cast<std::uint64_t>(reply.pagination.total_entries)));
        co_return reply;
      });

  // Differs from `fetch_optimization_history` in that the entries are returned in the order the
  // journal gave them, without a sort.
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

  // The id is kept if the entry has one, while its time is replaced on the way to the journal, so
  // a `created_at` sent by the caller has no effect.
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
                 // This appends the revert entry and does not touch the `reverted` flag of the
                 // original, which `update_history_entry` sets by history id.
                 auto added = co_await add_optimization_history_entry(std::move(app), std::move(entry));
                 if (!added) co_return install_error(std::move(added.error()));
                 PELMOR_LOG_DEBUG(kInstallTarget, "Created and added revert entry",
                                  log::field("duration_ms", install_elapsed_ms(started)));
                 co_return core::DomainResult<void>();
               });
}

}  // namespace pelmor::optimizations::install_detail
