/*
 * Carries journal reads and writes from the features to the history store that the managed
 * AppContext holds. Reads resolve the store and pass straight on to the history functions. Appends
 * and updates split on the entry's feature: an unbound row goes to the history store directly, a
 * bound one through store_bound_row with a RowBinding telling a new row from a changed one. A
 * revert's mark takes the bound path without that test.
 */
#include "context/journal.hpp"

#include <chrono>
#include <utility>

#include "context/context.hpp"
#include "context/history_records.hpp"
#include "core/log/log.hpp"

namespace pelmor::context {

using history::OperationJournalEntry;
using history::OperationJournalFeature;
using history::Page;

namespace {

// Stores a made row of a bound feature (or answers why it could not be made) and logs it stored.
asio::awaitable<base::Result<void, core::AppError>> store_bound_row(
    commands::AppHandle app, base::Result<history::StoredJournalEntry, core::AppError> row,
    RowBinding binding, const base::Clock& clock,
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now()) {
  if (!row) co_return base::Unexpected(std::move(row.error()));
  // Copied out first, because the row is moved into the store call and the log line still needs
  // its id afterwards.
  const std::string journal_id = row->entry.journal_id;
  auto stored = co_await store_bound_journal_row(std::move(app), std::move(*row), binding, clock);
  // A mark and a change both replace the row of their id.
  if (stored) history::log_journal_row_stored(journal_id, binding != RowBinding::kNew, started);
  co_return stored;
}

}  // namespace

base::Result<std::shared_ptr<history::HistoryStore>, core::AppError> history_store_of(
    const commands::AppHandle& app) {
  const auto context = app.state().get<AppContext>();
  if (!context) {
    return base::Unexpected(core::AppError::unexpected("History store not initialized"));
  }
  // This can itself be an error, so callers test the result before they dereference the store.
  return context->history_store();
}

asio::awaitable<base::Result<void, core::AppError>> append_journal_entry(
    commands::AppHandle app, OperationJournalEntry entry) {
  auto store = history_store_of(app);
  // Answers for a missing context too, which is why the context fetched next is used without a
  // test of its own.
  if (!store) co_return base::Unexpected(std::move(store.error()));
  const auto context = app.state().get<AppContext>();
  if (!is_bound_journal_feature(entry.feature)) {
    co_return co_await history::append_journal_entry(**store, std::move(entry), context->clock());
  }
  co_return co_await store_bound_row(
      std::move(app), history::journal_append_row(std::move(entry), context->clock()),
      RowBinding::kNew, context->clock());
}

asio::awaitable<base::Result<void, core::AppError>> store_marked_journal_entry(
    commands::AppHandle app, OperationJournalEntry marked) {
  co_return co_await store_bound_row(std::move(app), history::journal_row(std::move(marked)),
                                     RowBinding::kMark, base::system_clock());
}

asio::awaitable<base::Result<std::vector<OperationJournalEntry>, core::AppError>>
read_journal_entries(commands::AppHandle app, std::optional<OperationJournalFeature> feature) {
  // The local shared pointer keeps the store alive while the coroutine is suspended in the read,
  // which gets only a reference to it.
  auto store = history_store_of(app);
  if (!store) co_return base::Unexpected(std::move(store.error()));
  co_return co_await history::read_journal_entries(**store, feature);
}

asio::awaitable<base::Result<Page<OperationJournalEntry>, core::AppError>>
read_operation_journal_page(commands::AppHandle app, std::optional<std::uint32_t> page,
                            std::optional<std::uint32_t> page_size,
                            std::optional<OperationJournalFeature> feature) {
  auto store = history_store_of(app);
  if (!store) co_return base::Unexpected(std::move(store.error()));
  co_return co_await history::read_operation_journal_page(**store, page, page_size, feature);
}

asio::awaitable<base::Result<void, core::AppError>> update_journal_entry(
    commands::AppHandle app, std::string entry_id, history::JournalEntryChange change) {
  auto store = history_store_of(app);
  if (!store) co_return base::Unexpected(std::move(store.error()));
  // Taken before the stored entry is read, so that the logged duration covers the read and the
  // change as well as the write.
  const auto started = std::chrono::steady_clock::now();
  auto row = co_await history::journal_update_row(**store, std::move(entry_id), std::move(change));
  // A failed row skips this branch and reaches store_bound_row, which returns its error without
  // storing anything.
  if (row && !is_bound_journal_feature(row->entry.feature)) {
    // The row is passed without a move because its journal id is read again for the log line.
    auto stored = co_await history::store_journal_row(**store, *row);
    if (stored) history::log_journal_row_stored(row->entry.journal_id, true, started);
    co_return stored;
  }
  // Passing the start time matters here: the default argument would start counting only after the
  // read had finished.
  co_return co_await store_bound_row(std::move(app), std::move(row), RowBinding::kChange,
                                     base::system_clock(), started);
}

asio::awaitable<base::Result<OperationJournalEntry, core::AppError>>
find_journal_entry_by_source_history(commands::AppHandle app, std::string source_history_id,
                                     std::optional<OperationJournalFeature> feature) {
  auto store = history_store_of(app);
  if (!store) co_return base::Unexpected(std::move(store.error()));
  co_return co_await history::find_journal_entry_by_source_history(
      **store, std::move(source_history_id), feature);
}

}  // namespace pelmor::context
