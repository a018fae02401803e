#include "context/journal.hpp"

#include <utility>

#include "context/context.hpp"
#include "context/history_records.hpp"
#include "core/log/log.hpp"

namespace pelmor::context {

using history::OperationJournalEntry;
using history::OperationJournalFeature;
using history::Page;

constexpr std::string_view kJournalTarget = "pelmor::context::journal";

// A row stored but not bound stays in the history; only its revert is refused, with the reason.
void warn_unbound(const history::StoredJournalEntry& row, const core::AppError& error) {
  PELMOR_LOG_WARN(kJournalTarget,
                  "History entry {} is stored without its record and cannot be reverted: {}",
                  row.entry.journal_id, error.display(),
                  log::field("entry_id", row.entry.journal_id));
}

namespace {

// The row is stored either way. Unbound, it only cannot be reverted, as long as the record its id
// held before is gone too; a record that could not be dropped might bind the row's earlier bytes,
// written back, again, so that is the write's failure.
base::Result<void, core::AppError> unbound_outcome(const history::StoredJournalEntry& row,
                                                   UnboundJournalRow unbound) {
  warn_unbound(row, unbound.error);
  if (unbound.record_kept) return base::Unexpected(std::move(*unbound.record_kept));
  return {};
}

}  // namespace

base::Result<std::shared_ptr<history::HistoryStore>, core::AppError> history_store_of(
    const commands::AppHandle& app) {
  const auto context = app.state().get<AppContext>();
  if (!context) {
    return base::Unexpected(core::AppError::unexpected("History store not initialized"));
  }
  return context->history_store();
}

asio::awaitable<base::Result<void, core::AppError>> append_journal_entry(
    commands::AppHandle app, OperationJournalEntry entry) {
  auto store = history_store_of(app);
  if (!store) co_return base::Unexpected(std::move(store.error()));
  const auto context = app.state().get<AppContext>();
  if (!is_bound_journal_feature(entry.feature)) {
    co_return co_await history::append_journal_entry(**store, std::move(entry), context->clock());
  }
  auto row = co_await history::append_journal_entry_row(**store, std::move(entry), context->clock());
  if (!row) co_return base::Unexpected(std::move(row.error()));
  auto bound = co_await bind_journal_row(app, *row);
  if (!bound) co_return unbound_outcome(*row, std::move(bound.error()));
  co_return base::Result<void, core::AppError>();
}

asio::awaitable<base::Result<std::vector<OperationJournalEntry>, core::AppError>>
read_journal_entries(commands::AppHandle app, std::optional<OperationJournalFeature> feature) {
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
  auto row =
      co_await history::update_journal_entry_row(**store, std::move(entry_id), std::move(change));
  if (!row) co_return base::Unexpected(std::move(row.error()));
  if (is_bound_journal_feature(row->entry.feature)) {
    auto bound = co_await bind_journal_row(app, *row);
    if (!bound) co_return unbound_outcome(*row, std::move(bound.error()));
  }
  co_return base::Result<void, core::AppError>();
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
