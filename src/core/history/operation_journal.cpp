/*
 * Readies journal entries for storage and answers lookups by loading the matching entries and
 * working on them in memory. Both lookups rely on the newest-first order of read_journal_entries
 * and pass its error on.
 */
#include "core/history/operation_journal.hpp"

#include <utility>

#include "core/base/uuid.hpp"
#include "core/history/entry_with_id.hpp"

namespace pelmor::history {

json::Result<json::Value> operation_journal_entry_to_json(const OperationJournalEntry& entry) {
  return json::to_value(entry);
}

OperationJournalEntry prepare_journal_entry(OperationJournalEntry entry, const base::Clock& clock) {
  // An id already present is kept, so storing the entry again replaces its row.
  if (entry.journal_id.empty()) entry.journal_id = base::new_uuid();
  entry.timestamp = HistoryTime::from_wall(clock.wall_now());
  return entry;
}

asio::awaitable<base::Result<Page<OperationJournalEntry>, core::AppError>>
read_operation_journal_page(const HistoryStore& store, std::optional<std::uint32_t> page,
                            std::optional<std::uint32_t> page_size,
                            std::optional<OperationJournalFeature> feature) {
  auto entries = co_await read_journal_entries(store, feature);
  if (!entries) co_return base::Unexpected(std::move(entries.error()));
  // Defaults fill in only absent values; an explicit 0 reaches paginate. With 45 entries, page 2
  // at the default size holds the 21st to 40th of 3 pages.
  co_return paginate(*entries, page.value_or(1), page_size.value_or(20));
}

asio::awaitable<base::Result<OperationJournalEntry, core::AppError>>
find_journal_entry_by_source_history(const HistoryStore& store, std::string source_history_id,
                                     std::optional<OperationJournalFeature> feature) {
  auto entries = co_await read_journal_entries(store, feature);
  if (!entries) co_return base::Unexpected(std::move(entries.error()));
  for (OperationJournalEntry& entry : *entries) {
    // An entry without a source id never matches, not even an empty one sought.
    if (entry.source_history_id && *entry.source_history_id == source_history_id) {
      co_return std::move(entry);
    }
  }
  co_return base::Unexpected(core::AppError::operation(
      "Operation journal entry with source history " + source_history_id + " not found"));
}

}  // namespace pelmor::history
