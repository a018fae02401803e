#include "features/booster/history/booster_history_commands.hpp"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "context/booster_history.hpp"
#include "context/context.hpp"
#include "context/history_records.hpp"
#include "context/journal.hpp"
#include "core/history/booster.hpp"
#include "core/log/log.hpp"
#include "core/runtime/rw_lock.hpp"

namespace pelmor::booster {
namespace {

constexpr std::string_view kTarget = "pelmor::booster::history";

using history::ActionStatus;
using history::BoosterHistoryEntry;
using history::OperationJournalEntry;
using history::OperationJournalFeature;
using history::Page;

base::Unexpected<core::DomainError> booster_error(core::AppError error) {
  return base::Unexpected(core::DomainError::booster(std::move(error)));
}

base::Unexpected<core::DomainError> booster_operation(std::string message) {
  return booster_error(core::AppError::operation(std::move(message)));
}

// One lock per entry id, so that two reverts of an entry run one after the other: the second
// then reads the entry already reverted and is refused by the rule.
class RevertLocks {
 public:
  std::shared_ptr<runtime::RwLock> lock_for(const std::string& entry_id) {
    std::lock_guard guard(mutex_);
    // Locks no revert holds any longer are dropped as new ones are made.
    std::erase_if(locks_, [](const auto& item) { return item.second.use_count() == 1; });
    auto& lock = locks_[entry_id];
    if (!lock) lock = std::make_shared<runtime::RwLock>();
    return lock;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<runtime::RwLock>> locks_;
};

history::JournalEntryChange mark_reverted() {
  return [](OperationJournalEntry& entry) {
    entry.status = ActionStatus::kReverted;
    entry.rollback_status = history::OperationRollbackStatus::kApplied;
  };
}

// The booster journal entry stored under `journal_id`, or nothing when the journal no longer
// holds it.
asio::awaitable<base::Result<std::optional<OperationJournalEntry>, core::AppError>>
find_booster_row(commands::AppHandle app, std::string journal_id) {
  auto entries = co_await context::read_journal_entries(std::move(app),
                                                        OperationJournalFeature::kBooster);
  if (!entries) co_return base::Unexpected(std::move(entries.error()));
  for (OperationJournalEntry& entry : *entries) {
    if (entry.journal_id == journal_id) {
      co_return std::optional<OperationJournalEntry>(std::move(entry));
    }
  }
  co_return std::optional<OperationJournalEntry>();
}

asio::awaitable<core::DomainResult<void>> revert_holding_lock(commands::AppHandle app,
                                                              std::string entry_id) {
  const auto started = std::chrono::steady_clock::now();
  auto found = co_await context::find_journal_entry_by_source_history(
      app, entry_id, OperationJournalFeature::kBooster);
  if (!found) co_return booster_error(std::move(found.error()));
  const OperationJournalEntry record = *found;
  BoosterHistoryEntry entry = history::history_record_to_booster_entry(std::move(*found));
  if (!history::is_booster_entry_revertable(entry)) {
    co_return booster_operation("Entry with ID " + entry_id + " is not revertable");
  }
  // The data folder is the user's to write: only the row the program bound decides the change.
  auto bound = co_await context::bound_journal_entry(app, record.journal_id);
  if (!bound) co_return booster_error(std::move(bound.error()));
  if (bound->entry != record) {
    co_return booster_operation(std::string(context::kHistoryEntryChangedOutside));
  }

  const auto restore = context::booster_restores_of(app.state())->find(entry.action_type);
  if (!restore) {
    co_return booster_operation("Reverting " +
                                std::string(history::booster_action_type_name(entry.action_type)) +
                                " entries is not available");
  }
  // The mark is set on the entry verified above, not on the row as it reads now: another process
  // may rewrite that row meanwhile. Its record is spent for the mark before the machine changes,
  // so that whatever the database does with the mark, the row as it was verified cannot be
  // reverted a second time.
  OperationJournalEntry marked = record;
  mark_reverted()(marked);
  auto spent = co_await context::spend_journal_record(app, *bound, marked);
  if (!spent) co_return booster_error(std::move(spent.error()));
  auto restored = co_await (*restore)(app, std::move(entry));
  if (!restored) {
    // Not reverted: the entry stays as it was, and can be reverted once it is tried again.
    co_await context::give_back_journal_record(app, std::move(*spent));
    co_return base::Unexpected(std::move(restored.error()));
  }

  // The restoring change records an entry of its own, which can push this one out of the
  // journal's newest 1000. The change has been made, so the entry is written back, reverted.
  auto current = co_await find_booster_row(app, record.journal_id);
  base::Result<void, core::AppError> stored;
  if (!current) {
    stored = base::Unexpected(std::move(current.error()));
  } else if (*current) {
    stored = co_await context::store_marked_journal_entry(app, marked);
  } else {
    PELMOR_LOG_WARN(kTarget, "Reverted booster history entry was pruned; recording it again",
                    log::field("entry_id", entry_id));
    stored = co_await context::append_journal_entry(app, std::move(marked));
  }
  if (!stored) {
    PELMOR_LOG_ERROR(kTarget, "Failed to mark reverted booster history entry {}: {}", entry_id,
                     stored.error().display(), log::field("entry_id", entry_id));
    co_return booster_error(std::move(stored.error()));
  }

  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - started)
                           .count();
  PELMOR_LOG_DEBUG(kTarget, "Reverted booster history entry",
                   log::field("elapsed_ms", static_cast<std::int64_t>(elapsed)),
                   log::field("entry_id", entry_id));
  co_return core::DomainResult<void>();
}

}  // namespace

asio::awaitable<core::DomainResult<void>> revert_booster_entry(commands::AppHandle app,
                                                               std::string entry_id) {
  auto locks = app.state().get<RevertLocks>();
  if (!locks) {
    app.state().manage(std::make_shared<RevertLocks>());
    locks = app.state().get<RevertLocks>();
  }
  const std::shared_ptr<runtime::RwLock> lock = locks->lock_for(entry_id);
  const runtime::RwLock::WriteGuard held = co_await lock->write();
  co_return co_await revert_holding_lock(std::move(app), std::move(entry_id));
}

commands::InstallFailures install_booster_history(commands::CommandTable& table,
                                                  commands::AppHandle& app) {
  app.state().manage(std::make_shared<RevertLocks>());
  context::booster_restores_of(app.state());
  commands::Registrar commands(table);

  commands.add(
      "fetch_booster_history", {"app", "page", "page_size"},
      [](commands::AppHandle app, std::optional<std::uint32_t> page,
         std::optional<std::uint32_t> page_size)
          -> asio::awaitable<core::DomainResult<Page<BoosterHistoryEntry>>> {
        auto read = co_await context::read_operation_journal_page(
            std::move(app), page, page_size, OperationJournalFeature::kBooster);
        if (!read) co_return booster_error(std::move(read.error()));
        Page<BoosterHistoryEntry> reply;
        reply.pagination = read->pagination;
        reply.entries.reserve(read->entries.size());
        for (OperationJournalEntry& record : read->entries) {
          reply.entries.push_back(history::history_record_to_booster_entry(std::move(record)));
        }
        co_return reply;
      });

  commands.add("add_booster_history_entry", {"app", "entry"},
               [](commands::AppHandle app,
                  BoosterHistoryEntry entry) -> asio::awaitable<core::DomainResult<void>> {
                 entry.is_revertable = history::is_booster_entry_revertable(entry);
                 const auto context = app.state().get<context::AppContext>();
                 const base::Clock& clock = context ? context->clock() : base::system_clock();
                 entry = history::prepare_booster_history_entry(std::move(entry), clock);
                 OperationJournalEntry record = history::booster_entry_to_history_record(entry);
                 auto appended =
                     co_await context::append_journal_entry(std::move(app), std::move(record));
                 if (!appended) co_return booster_error(std::move(appended.error()));
                 co_return core::DomainResult<void>();
               });

  commands.add(
      "update_booster_history_entry_status", {"app", "entry_id", "new_status"},
      [](commands::AppHandle app, std::string entry_id,
         ActionStatus new_status) -> asio::awaitable<core::DomainResult<void>> {
        auto found = co_await context::find_journal_entry_by_source_history(
            app, std::move(entry_id), OperationJournalFeature::kBooster);
        if (!found) co_return booster_error(std::move(found.error()));
        history::JournalEntryChange change = [new_status](OperationJournalEntry& entry) {
          entry.status = new_status;
          if (new_status == ActionStatus::kReverted) {
            entry.rollback_status = history::OperationRollbackStatus::kApplied;
          }
        };
        auto updated =
            co_await context::update_journal_entry(app, found->journal_id, std::move(change));
        if (!updated) co_return booster_error(std::move(updated.error()));
        co_return core::DomainResult<void>();
      });

  commands.add("revert_booster_history_entry", {"app", "entry_id"},
               [](commands::AppHandle app,
                  std::string entry_id) -> asio::awaitable<core::DomainResult<void>> {
                 co_return co_await revert_booster_entry(std::move(app), std::move(entry_id));
               });

  return std::move(commands).failures();
}

}  // namespace pelmor::booster
