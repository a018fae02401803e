#include "core/history/entry_with_id.hpp"

#include <chrono>
#include <utility>

#include "core/log/log.hpp"

namespace pelmor::history {
namespace {

constexpr std::string_view kTarget = "pelmor::core::history::entry_with_id";

using Stopwatch = std::chrono::steady_clock;

std::uint64_t elapsed_ms(Stopwatch::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Stopwatch::now() - start).count());
}

base::Unexpected<core::AppError> encode_error(const json::Error& error) {
  return base::Unexpected(
      core::AppError::operation("Failed to encode history entry: " + error.message));
}

// Stores `entry` under `entry_id`, then prunes the journal; the payload written.
asio::awaitable<base::Result<json::Value, core::AppError>> store_and_prune(
    const HistoryStore& store, const std::string& entry_id, const OperationJournalEntry& entry,
    const base::Clock& clock) {
  auto payload = operation_journal_entry_to_json(entry);
  if (!payload) co_return encode_error(payload.error());
  auto stored = co_await upsert_and_prune_history_entry(store, journal_history_file(), entry_id,
                                                        *payload, clock);
  if (!stored) co_return base::Unexpected(std::move(stored.error()));
  co_return std::move(*payload);
}

base::Result<void, core::AppError> without_row(base::Result<StoredJournalEntry, core::AppError> row) {
  if (!row) return base::Unexpected(std::move(row.error()));
  return {};
}

}  // namespace

HistoryFile journal_history_file() {
  return HistoryFile(std::string(kJournalFileName), kJournalMaxEntries);
}

asio::awaitable<base::Result<void, core::AppError>> append_journal_entry(
    const HistoryStore& store, OperationJournalEntry entry, const base::Clock& clock) {
  co_return without_row(co_await append_journal_entry_row(store, std::move(entry), clock));
}

asio::awaitable<base::Result<StoredJournalEntry, core::AppError>> append_journal_entry_row(
    const HistoryStore& store, OperationJournalEntry entry, const base::Clock& clock) {
  const auto start = Stopwatch::now();
  StoredJournalEntry row;
  row.entry = prepare_journal_entry(std::move(entry), clock);
  auto stored = co_await store_and_prune(store, row.entry.journal_id, row.entry, clock);
  if (!stored) co_return base::Unexpected(std::move(stored.error()));
  row.payload = std::move(*stored);
  PELMOR_LOG_DEBUG(kTarget, "Inserted entry into history store",
                   log::field("elapsed_ms", elapsed_ms(start)));
  co_return row;
}

asio::awaitable<base::Result<std::vector<OperationJournalEntry>, core::AppError>>
read_journal_entries(const HistoryStore& store, std::optional<OperationJournalFeature> feature) {
  const auto start = Stopwatch::now();
  auto rows = co_await list_history_entries(store, std::string(kJournalFileName));
  if (!rows) co_return base::Unexpected(std::move(rows.error()));
  PELMOR_LOG_DEBUG(kTarget, "Read history entries from SQLite store",
                   log::field("elapsed_ms", elapsed_ms(start)),
                   log::field("entries", static_cast<std::uint64_t>(rows->size())));
  std::vector<OperationJournalEntry> entries;
  entries.reserve(rows->size());
  for (const StoredEntry& row : *rows) {
    auto entry = json::from_value<OperationJournalEntry>(row.payload);
    if (!entry) {
      PELMOR_LOG_WARN(kTarget, "Skipping history entry {} that no longer decodes: {}", row.entry_id,
                      entry.error().message, log::field("entry_id", row.entry_id));
      continue;
    }
    entries.push_back(std::move(*entry));
  }
  if (feature) entries = filter_journal_by_feature(std::move(entries), *feature);
  co_return entries;
}

asio::awaitable<base::Result<void, core::AppError>> update_journal_entry(
    const HistoryStore& store, std::string entry_id, JournalEntryChange change) {
  co_return without_row(
      co_await update_journal_entry_row(store, std::move(entry_id), std::move(change)));
}

asio::awaitable<base::Result<StoredJournalEntry, core::AppError>> update_journal_entry_row(
    const HistoryStore& store, std::string entry_id, JournalEntryChange change) {
  const auto start = Stopwatch::now();
  auto found = co_await find_history_entry(store, std::string(kJournalFileName), entry_id);
  if (!found) co_return base::Unexpected(std::move(found.error()));
  if (!*found) {
    co_return base::Unexpected(
        core::AppError::operation("History entry with ID " + entry_id + " not found"));
  }
  auto entry = json::from_value<OperationJournalEntry>(**found);
  if (!entry) {
    co_return base::Unexpected(core::AppError::operation("Failed to decode history entry " +
                                                         entry_id + ": " + entry.error().message));
  }
  if (change) change(*entry);
  // The row is keyed by this id; a payload claiming another would be found under one id and
  // name a different one, and a later update of that name would miss it.
  entry->journal_id = entry_id;
  auto stored = co_await store_and_prune(store, entry_id, *entry, base::system_clock());
  if (!stored) co_return base::Unexpected(std::move(stored.error()));
  PELMOR_LOG_DEBUG(kTarget, "Updated history entry", log::field("elapsed_ms", elapsed_ms(start)),
                   log::field("entry_id", entry_id));
  StoredJournalEntry row;
  row.entry = std::move(*entry);
  row.payload = std::move(*stored);
  row.previous_payload = std::move(**found);
  co_return row;
}

std::vector<OperationJournalEntry> filter_journal_by_feature(
    std::vector<OperationJournalEntry> entries, OperationJournalFeature feature) {
  std::erase_if(entries,
                [feature](const OperationJournalEntry& entry) { return entry.feature != feature; });
  return entries;
}

}  // namespace pelmor::history
