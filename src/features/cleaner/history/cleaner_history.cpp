#include "features/cleaner/history/cleaner_history.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "context/journal.hpp"
#include "core/base/clock.hpp"
#include "core/base/uuid.hpp"

namespace pelmor::cleaner {

json::Status CleanerHistoryTime::read(const json::Input& in, history::HistoryTime& out) {
  if (in.kind() != json::Kind::kUnsigned && in.kind() != json::Kind::kNegative) {
    return json::fail(in.invalid_type("i64"));
  }
  return history::read_history_timestamp(in, out);
}

CleanerHistoryEntry prepare_cleaner_history_entry(CleanerHistoryEntry entry) {
  if (entry.id.empty()) entry.id = base::new_uuid();
  return entry;
}

history::OperationJournalEntry cleaner_history_to_store_entry(const CleanerHistoryEntry& entry) {
  const std::size_t count = entry.categories.size();
  std::int64_t files = 0;
  json::Value categories = json::Value::array();
  for (const CleanerHistoryCategory& category : entry.categories) {
    files += category.file_count.value_or(0);
    auto value = json::to_value(category);
    categories.push_back(value ? std::move(*value) : json::Value());
  }
  history::OperationJournalEntry journal;
  journal.feature = history::OperationJournalFeature::kCleaner;
  journal.action_type = "cleanup";
  journal.target_label =
      count == 1 ? entry.categories.front().name : std::to_string(count) + " categories";
  journal.summary = "Cleaned " + std::to_string(entry.total_size) + " bytes across " +
                    std::to_string(count) + " categories";
  journal.status = history::ActionStatus::kSuccess;
  journal.timestamp = entry.timestamp;
  journal.risk = history::OperationRisk::kDestructive;
  journal.revertability = history::OperationRevertability::kNone;
  journal.preflight = history::OperationPreflight{history::OperationPreflightStatus::kPassed, {}};
  json::Value details = json::Value::object();
  details["totalSize"] = entry.total_size;
  details["categoryCount"] = static_cast<std::uint64_t>(count);
  // Summed in 64 bits and held to the 32-bit range the count is read back in.
  details["fileCount"] =
      std::clamp<std::int64_t>(files, std::numeric_limits<std::int32_t>::min(),
                               std::numeric_limits<std::int32_t>::max());
  details["categories"] = std::move(categories);
  journal.details = std::move(details);
  journal.source_history_id = entry.id;
  return journal;
}

CleanerHistoryEntry cleaner_history_from_store_entry(const history::OperationJournalEntry& entry) {
  CleanerHistoryEntry out;
  out.id = entry.source_history_id ? *entry.source_history_id : entry.journal_id;
  out.timestamp = entry.timestamp;
  if (entry.details && entry.details->is_object()) {
    const json::Value& details = *entry.details;
    if (details.contains("totalSize")) {
      if (auto total = json::from_value<std::int64_t>(details["totalSize"])) out.total_size = *total;
    }
    if (details.contains("categories")) {
      auto categories =
          json::from_value<std::vector<CleanerHistoryCategory>>(details["categories"]);
      if (categories) out.categories = std::move(*categories);
    }
  }
  return out;
}

std::vector<CleanerHistoryEntry> cleaner_history_from_store_entries(
    const std::vector<history::OperationJournalEntry>& entries) {
  std::vector<CleanerHistoryEntry> out;
  out.reserve(entries.size());
  for (const auto& entry : entries) out.push_back(cleaner_history_from_store_entry(entry));
  return out;
}

asio::awaitable<core::DomainResult<void>> persist_cleaner_history_entry(CleanerHistoryEntry entry,
                                                                       commands::AppHandle app) {
  history::OperationJournalEntry journal =
      cleaner_history_to_store_entry(prepare_cleaner_history_entry(std::move(entry)));
  auto appended = co_await context::append_journal_entry(std::move(app), std::move(journal));
  if (!appended) co_return base::Unexpected(core::DomainError::cleaner(std::move(appended.error())));
  co_return core::DomainResult<void>();
}

CleanerHistoryEntry single_category_history_entry(std::string id, std::string name,
                                                  std::uint64_t files, std::uint64_t bytes) {
  CleanerHistoryEntry entry;
  entry.timestamp = history::HistoryTime::from_wall(base::system_clock().wall_now());
  const auto size = static_cast<std::int64_t>(
      std::min<std::uint64_t>(bytes, std::numeric_limits<std::int64_t>::max()));
  entry.total_size = size;
  entry.categories.push_back(CleanerHistoryCategory{
      .id = std::move(id),
      .name = std::move(name),
      .size = size,
      .file_count = static_cast<std::int32_t>(
          std::min<std::uint64_t>(files, std::numeric_limits<std::int32_t>::max()))});
  return entry;
}

}  // namespace pelmor::cleaner
