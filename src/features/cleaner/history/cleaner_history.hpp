#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/managed_state.hpp"
#include "core/error.hpp"
#include "core/history/operation_journal.hpp"
#include "core/history/types.hpp"
#include "core/json/json.hpp"

// The cleaner history: each past clean is one operation-journal entry of feature `cleaner`,
// converted to and from the record the front end shows.
namespace pelmor::cleaner {

// A history time read only from a JSON integer of Unix seconds (one outside the calendar reads as
// the current time); written as whole seconds.
struct CleanerHistoryTime {
  using value_type = history::HistoryTime;
  static json::Status read(const json::Input& in, history::HistoryTime& out);
  static void write(json::Writer& w, const history::HistoryTime& value) {
    w.integer(value.unix_seconds());
  }
  static json::TypeDescription describe(json::TypeCatalog&) {
    return json::TypeDescription::of(json::Primitive::kI64);
  }
};

struct CleanerHistoryCategory {
  std::string id;
  std::string name;
  std::int64_t size = 0;
  std::optional<std::int32_t> file_count;

  friend bool operator==(const CleanerHistoryCategory&, const CleanerHistoryCategory&) = default;

  static auto json_record() {
    using R = CleanerHistoryCategory;
    return json::record(
               "CleanerHistoryCategory",
               json::required("id", &R::id)
                   .doc(" A unique identifier for the category, usually its name or a specific ID."),
               json::required("name", &R::name).doc(" The display name of the category."),
               json::required("size", &R::size)
                   .doc(" The total size of files cleaned in bytes for this category."),
               json::nullable("fileCount", &R::file_count)
                   .alias("file_count")
                   .doc(" The number of files that were deleted for this category."))
        .doc(
            " Represents a category within a cleaner history entry, containing details about "
            "what was cleaned.");
  }
};

struct CleanerHistoryEntry {
  std::string id;
  history::HistoryTime timestamp;
  std::int64_t total_size = 0;
  std::vector<CleanerHistoryCategory> categories;

  friend bool operator==(const CleanerHistoryEntry&, const CleanerHistoryEntry&) = default;

  static auto json_record() {
    using R = CleanerHistoryEntry;
    return json::record(
               "CleanerHistoryEntry",
               json::defaulted("id", &R::id)
                   .doc(" A unique identifier for the history entry, typically a UUID."),
               json::required("timestamp", &R::timestamp)
                   .with(CleanerHistoryTime{})
                   .doc(" The timestamp when the cleaning operation was performed, serialized "
                        "as Unix seconds."),
               json::required("totalSize", &R::total_size)
                   .alias("total_size")
                   .doc(" The total size of files cleaned in bytes for this entry."),
               json::required("categories", &R::categories)
                   .doc(" A list of categories included in this cleaning operation."))
        .doc(
            " Represents a single entry in the cleaner history with metadata about the cleaning "
            "operation.");
  }
};

// The entry with a new v4 UUID in place of an empty `id`.
CleanerHistoryEntry prepare_cleaner_history_entry(CleanerHistoryEntry entry);

// The journal entry that stores `entry`: feature `cleaner`, action "cleanup", destructive, not
// revertable, a passed preflight, the entry's figures under `details` and its `id` as
// `sourceHistoryId`. `journalId` stays empty for the append to fill.
history::OperationJournalEntry cleaner_history_to_store_entry(const CleanerHistoryEntry& entry);

// The entry a journal entry stores. Any journal entry converts: details that do not read give a
// total of 0 or no categories.
CleanerHistoryEntry cleaner_history_from_store_entry(const history::OperationJournalEntry& entry);
std::vector<CleanerHistoryEntry> cleaner_history_from_store_entries(
    const std::vector<history::OperationJournalEntry>& entries);

// An entry of one category stamped now: the bytes clamped to the signed 64-bit range, the file
// count to the signed 32-bit one.
CleanerHistoryEntry single_category_history_entry(std::string id, std::string name,
                                                  std::uint64_t files, std::uint64_t bytes);

// Prepares, converts and appends the entry to the operation journal; the journal's error comes
// back with the domain Cleaner.
asio::awaitable<core::DomainResult<void>> persist_cleaner_history_entry(CleanerHistoryEntry entry,
                                                                       commands::AppHandle app);

}  // namespace pelmor::cleaner
