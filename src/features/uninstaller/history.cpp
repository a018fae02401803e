#include "features/uninstaller/history.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "commands/registrar.hpp"
#include "context/journal.hpp"
#include "core/base/clock.hpp"
#include "core/base/uuid.hpp"
#include "core/history/pagination.hpp"
#include "core/json/json.hpp"

namespace pelmor::uninstaller {
namespace {

constexpr std::uint32_t kHistoryDefaultPageSize = 20;

std::string_view history_action_text(UninstallerActionType type) {
  switch (type) {
    case UninstallerActionType::kSoftware:
      return "software";
    case UninstallerActionType::kBrowserExtension:
      return "browserExtension";
    case UninstallerActionType::kCleanup:
      break;
  }
  return "cleanup";
}

asio::awaitable<core::DomainResult<void>> append_history_entry(
    commands::AppHandle app, UninstallerHistoryEntry entry) {
  auto appended = co_await context::append_journal_entry(
      std::move(app), uninstaller_entry_to_journal(normalize_uninstaller_history_entry(
                          std::move(entry))));
  if (!appended) co_return base::Unexpected(core::DomainError::uninstaller(std::move(appended.error())));
  co_return core::DomainResult<void>();
}

asio::awaitable<core::DomainResult<history::Page<UninstallerHistoryEntry>>> fetch_history_page(
    commands::AppHandle app, std::optional<std::uint32_t> page,
    std::optional<std::uint32_t> page_size) {
  const std::uint32_t number = std::max<std::uint32_t>(page.value_or(1), 1);
  // A page size of 0 reads as the default.
  const std::uint32_t given = page_size.value_or(kHistoryDefaultPageSize);
  const std::uint32_t size = given == 0 ? kHistoryDefaultPageSize : given;
  // A page that starts beyond what 32 bits count lies past every list: the first page's totals,
  // no entries, the page as asked.
  const bool beyond = std::uint64_t{number - 1} * size > std::numeric_limits<std::uint32_t>::max();
  auto read = co_await context::read_operation_journal_page(
      std::move(app), beyond ? 1u : number, size, history::OperationJournalFeature::kUninstaller);
  if (!read) co_return base::Unexpected(core::DomainError::uninstaller(std::move(read.error())));
  history::Page<UninstallerHistoryEntry> reply;
  reply.pagination = read->pagination;
  if (beyond) {
    reply.pagination.page = number;
    co_return reply;
  }
  reply.entries.reserve(read->entries.size());
  for (const history::OperationJournalEntry& record : read->entries) {
    reply.entries.push_back(journal_to_uninstaller_entry(record));
  }
  co_return reply;
}

}  // namespace

UninstallerHistoryEntry normalize_uninstaller_history_entry(UninstallerHistoryEntry entry) {
  if (entry.id.empty()) entry.id = base::new_uuid();
  entry.is_revertable = false;
  return entry;
}

history::OperationJournalEntry uninstaller_entry_to_journal(const UninstallerHistoryEntry& entry) {
  history::OperationJournalEntry record;
  record.feature = history::OperationJournalFeature::kUninstaller;
  record.action_type = std::string(history_action_text(entry.action_type));
  record.target_label = entry.item_name;
  record.summary = entry.description;
  record.status = entry.status;
  record.timestamp = entry.timestamp;
  record.risk = history::OperationRisk::kDestructive;
  record.revertability = history::OperationRevertability::kNone;
  record.rollback_status = history::OperationRollbackStatus::kNotApplicable;
  json::Value details = json::Value::object();
  details["details"] = entry.details.value_or(json::Value(nullptr));
  record.details = std::move(details);
  record.source_history_id = entry.id;
  return record;
}

UninstallerHistoryEntry journal_to_uninstaller_entry(const history::OperationJournalEntry& record) {
  UninstallerHistoryEntry entry;
  entry.id = record.source_history_id.value_or(record.journal_id);
  entry.timestamp = record.timestamp;
  entry.action_type = record.action_type == "software"           ? UninstallerActionType::kSoftware
                      : record.action_type == "browserExtension" ? UninstallerActionType::kBrowserExtension
                                                                 : UninstallerActionType::kCleanup;
  entry.item_name = record.target_label;
  entry.description = record.summary;
  entry.status = record.status;
  if (record.details && record.details->is_object()) {
    auto found = record.details->find("details");
    // A stored null is no details, as the record writes none.
    if (found != record.details->end() && !found->is_null()) entry.details = *found;
  }
  entry.is_revertable = false;
  return entry;
}

asio::awaitable<core::DomainResult<void>> record_uninstaller_history_entry(
    commands::AppHandle app, UninstallerActionType action_type, std::string item_name,
    std::string description, history::ActionStatus status, std::optional<json::Value> details) {
  UninstallerHistoryEntry entry;
  entry.timestamp = history::HistoryTime::from_wall(base::system_clock().wall_now());
  entry.action_type = action_type;
  entry.item_name = std::move(item_name);
  entry.description = std::move(description);
  entry.status = status;
  entry.details = std::move(details);
  co_return co_await append_history_entry(std::move(app), std::move(entry));
}

void register_uninstaller_history(commands::Registrar& commands) {
  commands.add("add_uninstaller_history_entry", {"app", "entry"},
               [](commands::AppHandle app, UninstallerHistoryEntry entry) {
                 return append_history_entry(std::move(app), std::move(entry));
               });
  commands.add("fetch_uninstaller_history", {"app", "page", "page_size"},
               [](commands::AppHandle app, std::optional<std::uint32_t> page,
                  std::optional<std::uint32_t> page_size) {
                 return fetch_history_page(std::move(app), page, page_size);
               });
}

}  // namespace pelmor::uninstaller
