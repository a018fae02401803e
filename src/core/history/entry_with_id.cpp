/*
 * Stores, updates and reads operation-journal entries in the history store. Writing runs in two
 * steps: a StoredJournalEntry is built, holding the record beside its encoded payload, and then it
 * is upserted on a blocking worker. An append and an update differ in how they build the row; an
 * update also carries the payload it replaces, which selects the log message. Functions ending in
 * `_row` that write give the row back, and their shorter counterparts drop it and keep the error.
 * Reading decodes each payload and skips those that fail.
 */
#include "core/history/entry_with_id.hpp"

#include <chrono>
#include <utility>

#include "core/log/log.hpp"
#include "core/runtime/blocking.hpp"

namespace pelmor::history {
namespace {

constexpr std::string_view kTarget = "pelmor::core::history::entry_with_id";

using Stopwatch = std::chrono::steady_clock;

std::uint64_t elapsed_ms(Stopwatch::time_point start) {
  // The cast truncates, so 1.9 ms is reported as 1. The steady clock keeps a change of the wall
  // time from distorting the figure.
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Stopwatch::now() - start).count());
}

base::Unexpected<core::AppError> encode_error(const json::Error& error) {
  return base::Unexpected(
      core::AppError::operation("Failed to encode history entry: " + error.message));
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

// Encodes before moving the entry into the row, because the encoder needs it intact. The payload
// is a snapshot: changing row.entry afterwards leaves the two out of step. `previous_payload`
// stays unset here, which marks the row as new until an update fills it in.
base::Result<StoredJournalEntry, core::AppError> journal_row(OperationJournalEntry entry) {
  auto payload = operation_journal_entry_to_json(entry);
  if (!payload) return encode_error(payload.error());
  StoredJournalEntry row;
  row.entry = std::move(entry);
  row.payload = std::move(*payload);
  return row;
}

base::Result<StoredJournalEntry, core::AppError> journal_append_row(OperationJournalEntry entry,
                                                                    const base::Clock& clock) {
  // Preparation comes before encoding, so whatever it fills in is part of the payload as well as
  // of the record.
  return journal_row(prepare_journal_entry(std::move(entry), clock));
}

// Does the store work on the calling thread, so coroutines go through store_journal_row instead.
// The key comes from row.entry and the text and time from row.payload, so both halves of the row
// must describe the same entry.
base::Result<void, core::AppError> store_journal_row_blocking(const HistoryStore& store,
                                                              const StoredJournalEntry& row,
                                                              const base::Clock& clock) {
  return upsert_and_prune_history_entry_blocking(store, journal_history_file(),
                                                 row.entry.journal_id, row.payload,
                                                 json_entry_timestamp(row.payload, clock));
}

void log_journal_row_stored(std::string_view journal_id, bool replaced,
                            Stopwatch::time_point started) {
  // The caller decides `replaced` from whether the row has a previous payload; the store itself is
  // not asked. The entry id is logged only for an update.
  if (replaced) {
    PELMOR_LOG_DEBUG(kTarget, "Updated history entry",
                     log::field("elapsed_ms", elapsed_ms(started)),
                     log::field("entry_id", std::string(journal_id)));
  } else {
    PELMOR_LOG_DEBUG(kTarget, "Inserted entry into history store",
                     log::field("elapsed_ms", elapsed_ms(started)));
  }
}

asio::awaitable<base::Result<void, core::AppError>> store_journal_row(const HistoryStore& store,
                                                                      const StoredJournalEntry& row,
                                                                      const base::Clock& clock) {
  // The lambda captures by reference, so the store, the row and the clock must outlive the awaited
  // work. The callers here keep the row in their own coroutine frame until this returns.
  auto finished =
      co_await runtime::run_blocking([&] { return store_journal_row_blocking(store, row, clock); });
  // Two results are nested: the outer one fails when the task itself did not complete, the inner
  // one carries the store's own error and is returned as it is.
  if (!finished) {
    co_return base::Unexpected(
        core::AppError::operation("History store task failed: " + finished.error().message));
  }
  co_return std::move(*finished);
}

asio::awaitable<base::Result<StoredJournalEntry, core::AppError>> append_journal_entry_row(
    const HistoryStore& store, OperationJournalEntry entry, const base::Clock& clock) {
  const auto start = Stopwatch::now();
  auto row = journal_append_row(std::move(entry), clock);
  if (!row) co_return base::Unexpected(std::move(row.error()));
  auto stored = co_await store_journal_row(store, *row, clock);
  if (!stored) co_return base::Unexpected(std::move(stored.error()));
  // The row is logged only after the store accepted it, and the time covers preparing, encoding
  // and writing.
  log_journal_row_stored(row->entry.journal_id, row->previous_payload.has_value(), start);
  co_return std::move(*row);
}

asio::awaitable<base::Result<std::vector<OperationJournalEntry>, core::AppError>>
read_journal_entries(const HistoryStore& store, std::optional<OperationJournalFeature> feature) {
  const auto start = Stopwatch::now();
  auto rows = co_await list_history_entries(store, std::string(kJournalFileName));
  if (!rows) co_return base::Unexpected(std::move(rows.error()));
  // Counts the rows as read, before undecodable ones are skipped and the feature filter applies,
  // so it can exceed the number returned.
  PELMOR_LOG_DEBUG(kTarget, "Read history entries from SQLite store",
                   log::field("elapsed_ms", elapsed_ms(start)),
                   log::field("entries", static_cast<std::uint64_t>(rows->size())));
  std::vector<OperationJournalEntry> entries;
  entries.reserve(rows->size());
  for (const StoredEntry& row : *rows) {
    auto entry = json::from_value<OperationJournalEntry>(row.payload);
    // One unreadable payload costs only its own entry; failing here would hide the whole journal.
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

// Builds the updated row without writing it. The stored payload is decoded, changed in memory and
// encoded again, so an entry that is missing or does not decode ends in an error before `change`
// is called.
asio::awaitable<base::Result<StoredJournalEntry, core::AppError>> journal_update_row(
    const HistoryStore& store, std::string entry_id, JournalEntryChange change) {
  // entry_id is not moved here because the error texts and the id reset below still need it.
  auto found = co_await find_history_entry(store, std::string(kJournalFileName), entry_id);
  if (!found) co_return base::Unexpected(std::move(found.error()));
  // The outer result is the lookup's success and the inner optional tells whether the id exists,
  // hence the double dereference for the payload below.
  if (!*found) {
    co_return base::Unexpected(
        core::AppError::operation("History entry with ID " + entry_id + " not found"));
  }
  auto entry = json::from_value<OperationJournalEntry>(**found);
  if (!entry) {
    co_return base::Unexpected(core::AppError::operation("Failed to decode history entry " +
                                                         entry_id + ": " + entry.error().message));
  }
  // An empty `change` is allowed and re-encodes the entry as it stands.
  if (change) change(*entry);
  // The row is keyed by this id; a payload claiming another would be found under one id and
  // name a different one, and a later update of that name would miss it.
  entry->journal_id = entry_id;
  auto row = journal_row(std::move(*entry));
  if (!row) co_return base::Unexpected(std::move(row.error()));
  // The old payload is moved out last, after decoding has read it.
  row->previous_payload = std::move(**found);
  co_return std::move(*row);
}

asio::awaitable<base::Result<StoredJournalEntry, core::AppError>> update_journal_entry_row(
    const HistoryStore& store, std::string entry_id, JournalEntryChange change) {
  const auto start = Stopwatch::now();
  auto row = co_await journal_update_row(store, entry_id, std::move(change));
  if (!row) co_return base::Unexpected(std::move(row.error()));
  // An update takes no clock from its caller, so the system clock is what the store step receives.
  auto stored = co_await store_journal_row(store, *row, base::system_clock());
  if (!stored) co_return base::Unexpected(std::move(stored.error()));
  log_journal_row_stored(row->entry.journal_id, row->previous_payload.has_value(), start);
  co_return std::move(*row);
}

std::vector<OperationJournalEntry> filter_journal_by_feature(
    std::vector<OperationJournalEntry> entries, OperationJournalFeature feature) {
  // Removes in place and keeps the remaining entries in their order.
  std::erase_if(entries,
                [feature](const OperationJournalEntry& entry) { return entry.feature != feature; });
  return entries;
}

}  // namespace pelmor::history
