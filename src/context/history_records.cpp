#include "context/history_records.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <type_traits>
#include <utility>
#include <vector>

#include "context/account_records.hpp"
#include "context/journal.hpp"
#include "core/history/row_digest.hpp"
#include "core/history/store.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking.hpp"
#include "core/windows/machine.hpp"

namespace pelmor::context {
namespace {

constexpr std::string_view kRecordsTarget = "pelmor::context::history_records";

using history::OperationJournalEntry;
using history::OperationJournalFeature;

std::string_view journal_kind(OperationJournalFeature feature) {
  switch (feature) {
    case OperationJournalFeature::kBooster:
      return "booster";
    case OperationJournalFeature::kCleaner:
      return "cleaner";
    case OperationJournalFeature::kOptimizer:
      return "optimizer";
    case OperationJournalFeature::kUninstaller:
      return "uninstaller";
  }
  return "booster";
}

// One binding at a time: a sweep lists the records before the rows, so it never drops the record
// of a row stored meanwhile, as long as no record is written while it runs.
std::mutex& binding_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Why a row was left unbound. The record its id held before is dropped with it, so that the bytes
// the row held then, written back, match nothing; `record_kept` is the error of that drop when it
// failed and a record other than the row's may still be held.
struct UnboundJournalRow {
  core::AppError error;
  std::optional<core::AppError> record_kept;
};
using Bound = base::Result<void, UnboundJournalRow>;

base::Unexpected<UnboundJournalRow> unbound(core::AppError error) {
  return base::Unexpected(UnboundJournalRow{std::move(error), std::nullopt});
}

// A row stored but not bound stays in the history; only its revert is refused, with the reason.
void warn_unbound(const std::string& entry_id, const core::AppError& error) {
  PELMOR_LOG_WARN(kRecordsTarget,
                  "History entry {} is stored without its record and cannot be reverted: {}",
                  entry_id, error.display(), log::field("entry_id", entry_id));
}

base::Unexpected<core::AppError> changed_outside() {
  return base::Unexpected(core::AppError::operation(std::string(kHistoryEntryChangedOutside)));
}

// The digest of a row of `entry`'s kind under `entry_id`, or nothing when its payload does not
// encode (a row the program wrote always does).
std::optional<std::string> digest_of(OperationJournalFeature feature, std::string_view entry_id,
                                     const json::Value& payload) {
  auto text = history::payload_text(payload);
  if (!text) return std::nullopt;
  return history::history_row_digest(journal_kind(feature), entry_id, *text);
}

base::Result<std::shared_ptr<windows::Machine>, core::AppError> machine_of(
    const commands::AppHandle& app) {
  auto machine = app.state().get<windows::Machine>();
  if (!machine) return base::Unexpected(core::AppError::unexpected("Machine not available"));
  return machine;
}

// The account's records of its rows and of its tweaks' newest rows.
struct JournalRecords {
  AccountRecords rows;
  AccountRecords latest;
};

base::Result<JournalRecords, core::AppError> journal_records_of(const commands::AppHandle& app) {
  auto machine = machine_of(app);
  if (!machine) return base::Unexpected(std::move(machine.error()));
  auto rows = AccountRecords::of(**machine, kHistoryRecordStore);
  if (!rows) {
    return base::Unexpected(core::AppError::operation(
        "Failed to read the account of the history records: " + rows.error().display()));
  }
  AccountRecords latest((*machine)->protected_records(), kLatestTweakEntryStore, rows->sid());
  return JournalRecords{std::move(*rows), std::move(latest)};
}

core::AppError record_task_failed(const std::string& message) {
  return core::AppError::operation("History record task failed: " + message);
}

// A job of the protected records on the pool for blocking work: its own result, or the failure of
// a task that never ran it. `job` outlives the wait, as the pool runs it in place.
template <class Job>
asio::awaitable<base::Result<std::invoke_result_t<Job&>, core::AppError>> run_records_job(
    Job& job) {
  auto finished = co_await runtime::run_blocking(job);
  if (!finished) co_return base::Unexpected(record_task_failed(finished.error().message));
  co_return std::move(*finished);
}

core::AppError record_error(std::string_view what, std::string_view entry_id,
                            const windows::WindowsError& error) {
  return core::AppError::operation(std::string(what) + " of history entry " +
                                   std::string(entry_id) + ": " + error.display());
}

// The ids of the rows this account's journal holds, read once when first asked: an old record
// (from before the records were kept per account) that names one of them, or binds one, is this
// account's. An unreadable journal holds none, so nothing is taken over then.
class JournalIds {
 public:
  explicit JournalIds(const history::HistoryStore& store) : store_(store) {}

  bool holds(std::string_view id) {
    if (!ids_) {
      ids_.emplace();
      auto ids = history::history_entry_ids_blocking(store_, history::kJournalFileName);
      if (ids) {
        ids_->insert(ids->begin(), ids->end());
      } else {
        PELMOR_LOG_WARN(kRecordsTarget, "Failed to list history entries for their records: {}",
                        ids.error().display());
      }
    }
    return ids_->contains(std::string(id));
  }

 private:
  const history::HistoryStore& store_;
  std::optional<std::set<std::string>> ids_;
};

// The records of rows the journal no longer holds go: the account's own, never another account's
// or an old one not yet taken over, which bind rows of another data folder. Failures are logged: a
// record left over binds nothing that exists, and the next binding tries again.
void sweep_records(AccountRecords& records, const history::HistoryStore& store) {
  auto names = records.names();
  if (!names) {
    PELMOR_LOG_WARN(kRecordsTarget, "Failed to list history records: {}", names.error().display());
    return;
  }
  auto ids = history::history_entry_ids_blocking(store, history::kJournalFileName);
  if (!ids) {
    PELMOR_LOG_WARN(kRecordsTarget, "Failed to list history entries for their records: {}",
                    ids.error().display());
    return;
  }
  const std::set<std::string> held(ids->begin(), ids->end());
  for (const std::string& name : *names) {
    if (held.contains(name)) continue;
    if (auto removed = records.remove(name); !removed) {
      PELMOR_LOG_WARN(kRecordsTarget, "Failed to drop the record of history entry {}: {}", name,
                      removed.error().display(), log::field("entry_id", name));
    }
  }
}

// The tweak an optimizer row is of, as the tweak history reads it; nothing when it names none.
std::optional<std::string> tweak_of(const OperationJournalEntry& entry) {
  std::string tweak = entry.target_id.value_or(entry.target_label);
  if (tweak.empty()) return std::nullopt;
  return tweak;
}

// Names `entry_id` the newest row of `tweak`. A name that cannot be written leaves the old one,
// which points to an older row of the tweak: once the newer rows are deleted, that row would pass
// for the tweak's newest change. It loses its record instead, so it cannot be reverted at all (nor
// can the newer row, whose name is missing, until the tweak's next row is named).
void name_latest_tweak_entry(JournalRecords& records, JournalIds& journal, const std::string& tweak,
                             const std::string& entry_id) {
  const auto in_journal = [&](std::string_view id) { return journal.holds(id); };
  // An old name pointing to a row of this journal moves under the account first, so that a name
  // that cannot be written below leaves no old row of the tweak named elsewhere.
  if (auto taken = records.latest.get_taking_over(tweak, in_journal); !taken) {
    PELMOR_LOG_WARN(kRecordsTarget, "Failed to read the latest history entry of tweak {}: {}",
                    tweak, taken.error().display(), log::field("tweak", tweak));
  }
  auto put = records.latest.put(tweak, entry_id);
  if (put) return;
  PELMOR_LOG_WARN(kRecordsTarget, "Failed to record history entry {} as the latest of tweak {}: {}",
                  entry_id, tweak, put.error().display(), log::field("entry_id", entry_id),
                  log::field("tweak", tweak));
  auto named = records.latest.get_taking_over(tweak, in_journal);
  if (!named) {
    PELMOR_LOG_ERROR(kRecordsTarget, "Failed to read the latest history entry of tweak {}: {}",
                     tweak, named.error().display(), log::field("tweak", tweak));
    return;
  }
  if (!*named || **named == entry_id) return;
  const std::string& stale = **named;
  if (auto removed = records.rows.remove_taking_over(
          stale, [&](std::string_view) { return in_journal(stale); });
      !removed) {
    PELMOR_LOG_ERROR(kRecordsTarget,
                     "Failed to drop the record of history entry {}, still named the latest of "
                     "tweak {}: {}",
                     stale, tweak, removed.error().display(), log::field("entry_id", stale),
                     log::field("tweak", tweak));
  }
}

}  // namespace

bool is_bound_journal_feature(OperationJournalFeature feature) {
  return feature == OperationJournalFeature::kBooster ||
         feature == OperationJournalFeature::kOptimizer;
}

asio::awaitable<base::Result<void, core::AppError>> store_bound_journal_row(
    commands::AppHandle app, history::StoredJournalEntry row, RowBinding binding,
    const base::Clock& clock) {
  using Outcome = base::Result<void, core::AppError>;
  auto store = history_store_of(app);
  if (!store) co_return base::Unexpected(std::move(store.error()));
  const std::string& id = row.entry.journal_id;
  auto account = journal_records_of(app);
  if (!account) {
    // No records to bind it to: the row is kept all the same, as one that cannot be reverted.
    warn_unbound(id, account.error());
    co_return co_await history::store_journal_row(**store, row, clock);
  }
  const auto digest = digest_of(row.entry.feature, id, row.payload);
  std::optional<std::string> previous;
  if (binding == RowBinding::kChange && digest && row.previous_payload) {
    previous = digest_of(row.entry.feature, id, *row.previous_payload);
  }
  // Only a row the program adds is the newest of its tweak; a change of a row (the revert's mark)
  // leaves the name as it is.
  std::optional<std::string> tweak;
  if (binding == RowBinding::kNew && row.entry.feature == OperationJournalFeature::kOptimizer) {
    tweak = tweak_of(row.entry);
  }
  JournalRecords& records = *account;
  const history::HistoryStore& history = **store;
  JournalIds journal(history);
  // A row left unbound must not keep the record its id held: the bytes it held then, written
  // back by anyone, would match it and make the row revertable once more.
  const auto drop_old_record = [&](core::AppError error) -> Bound {
    auto removed =
        records.rows.remove_taking_over(id, [&](std::string_view) { return journal.holds(id); });
    if (removed) return unbound(std::move(error));
    auto held = records.rows.get(id);
    if (held && (!*held || (digest && **held == *digest))) return unbound(std::move(error));
    return base::Unexpected(UnboundJournalRow{
        std::move(error), record_error("Failed to drop the record", id, removed.error())});
  };
  // The record the row gets, written before the row is. A change whose starting row was not the
  // one bound leaves its result unbound.
  const auto bind = [&]() -> Bound {
    if (tweak) name_latest_tweak_entry(records, journal, *tweak, id);
    if (!digest) {
      return drop_old_record(
          core::AppError::operation("Failed to encode history entry " + id + " for its record"));
    }
    if (binding == RowBinding::kChange) {
      if (!previous) return drop_old_record(changed_outside().error());
      // The row it started from may still be bound by an old record of this account.
      auto held =
          records.rows.get_taking_over(id, [&](std::string_view old) { return old == *previous; });
      if (!held) {
        return drop_old_record(record_error("Failed to read the record", id, held.error()));
      }
      if (!*held) return unbound(changed_outside().error());
      if (**held != *previous) return drop_old_record(changed_outside().error());
    }
    if (auto put = records.rows.put(id, *digest); !put) {
      return drop_old_record(record_error("Failed to write the record", id, put.error()));
    }
    return {};
  };
  struct Written {
    Bound bound;
    Outcome stored;
  };
  auto job = [&]() -> Written {
    std::lock_guard lock(binding_mutex());
    Written written{bind(), {}};
    written.stored = history::store_journal_row_blocking(history, row, clock);
    // Also drops the record of a row that could not be stored at all.
    sweep_records(records.rows, history);
    return written;
  };
  auto finished = co_await run_records_job(job);
  if (!finished) co_return base::Unexpected(std::move(finished.error()));
  if (!finished->bound) warn_unbound(id, finished->bound.error().error);
  if (!finished->stored) co_return base::Unexpected(std::move(finished->stored.error()));
  if (!finished->bound && finished->bound.error().record_kept) {
    co_return base::Unexpected(std::move(*finished->bound.error().record_kept));
  }
  co_return Outcome();
}

asio::awaitable<base::Result<VerifiedJournalEntry, core::AppError>> bound_journal_entry(
    commands::AppHandle app, std::string journal_id) {
  auto account = journal_records_of(app);
  if (!account) co_return base::Unexpected(std::move(account.error()));
  auto store = history_store_of(app);
  if (!store) co_return base::Unexpected(std::move(store.error()));
  auto row = co_await history::find_history_entry(**store, std::string(history::kJournalFileName),
                                                  journal_id);
  if (!row) co_return base::Unexpected(std::move(row.error()));
  if (!*row) co_return changed_outside();
  auto entry = json::from_value<OperationJournalEntry>(**row);
  if (!entry || entry->journal_id != journal_id || !is_bound_journal_feature(entry->feature)) {
    co_return changed_outside();
  }
  auto digest = digest_of(entry->feature, journal_id, **row);
  if (!digest) co_return changed_outside();
  AccountRecords& records = account->rows;
  // An old record of the row, from before the records were kept per account, is this account's
  // when it binds exactly this row of its own journal.
  auto job = [&] {
    std::lock_guard lock(binding_mutex());
    return records.get_taking_over(journal_id,
                                   [&](std::string_view old) { return old == *digest; });
  };
  auto finished = co_await run_records_job(job);
  if (!finished) co_return base::Unexpected(std::move(finished.error()));
  if (!*finished) {
    co_return base::Unexpected(
        record_error("Failed to read the record", journal_id, finished->error()));
  }
  const std::optional<std::string>& held = **finished;
  if (!held || *held != *digest) {
    PELMOR_LOG_WARN(kRecordsTarget, "History entry {} does not match its record", journal_id,
                    log::field("entry_id", journal_id), log::field("recorded", held.has_value()));
    co_return changed_outside();
  }
  co_return VerifiedJournalEntry{std::move(*entry), std::move(*digest)};
}

asio::awaitable<base::Result<SpentJournalRecord, core::AppError>> spend_journal_record(
    commands::AppHandle app, const VerifiedJournalEntry& verified, OperationJournalEntry marked) {
  auto account = journal_records_of(app);
  if (!account) co_return base::Unexpected(std::move(account.error()));
  const std::string& id = verified.entry.journal_id;
  marked.journal_id = id;
  auto payload = history::operation_journal_entry_to_json(marked);
  std::optional<std::string> digest;
  if (payload) digest = digest_of(marked.feature, id, *payload);
  if (!digest) {
    co_return base::Unexpected(
        core::AppError::operation("Failed to encode history entry " + id + " for its record"));
  }
  SpentJournalRecord spent{id, verified.record, std::move(*digest)};
  AccountRecords& records = account->rows;
  auto job = [&]() -> base::Result<void, core::AppError> {
    std::lock_guard lock(binding_mutex());
    auto held = records.get(id);
    if (!held) return base::Unexpected(record_error("Failed to read the record", id, held.error()));
    if (!*held || **held != spent.verified) return changed_outside();
    if (auto put = records.put(id, spent.marked); !put) {
      return base::Unexpected(record_error("Failed to write the record", id, put.error()));
    }
    return {};
  };
  auto finished = co_await run_records_job(job);
  if (!finished) co_return base::Unexpected(std::move(finished.error()));
  if (!*finished) co_return base::Unexpected(std::move(finished->error()));
  co_return std::move(spent);
}

asio::awaitable<void> give_back_journal_record(commands::AppHandle app, SpentJournalRecord spent) {
  auto account = journal_records_of(app);
  if (!account) {
    PELMOR_LOG_ERROR(kRecordsTarget, "Failed to give back the record of history entry {}: {}",
                     spent.journal_id, account.error().display(),
                     log::field("entry_id", spent.journal_id));
    co_return;
  }
  AccountRecords& records = account->rows;
  auto job = [&]() -> base::Result<void, core::AppError> {
    std::lock_guard lock(binding_mutex());
    auto held = records.get(spent.journal_id);
    if (!held) {
      return base::Unexpected(
          record_error("Failed to read the record", spent.journal_id, held.error()));
    }
    // Anything else was bound since (or the record went with its row): it stays.
    if (!*held || **held != spent.marked) return {};
    if (auto put = records.put(spent.journal_id, spent.verified); !put) {
      return base::Unexpected(
          record_error("Failed to write the record", spent.journal_id, put.error()));
    }
    return {};
  };
  auto finished = co_await run_records_job(job);
  if (finished && *finished) co_return;
  const core::AppError error = finished ? finished->error() : finished.error();
  // The entry stays unrevertable: safe, though the revert it failed cannot be tried again.
  PELMOR_LOG_ERROR(kRecordsTarget, "Failed to give back the record of history entry {}: {}",
                   spent.journal_id, error.display(), log::field("entry_id", spent.journal_id));
}

asio::awaitable<base::Result<std::vector<OperationJournalEntry>, core::AppError>>
bound_journal_entries(commands::AppHandle app, OperationJournalFeature feature) {
  std::vector<OperationJournalEntry> entries;
  if (!is_bound_journal_feature(feature)) co_return entries;
  auto account = journal_records_of(app);
  if (!account) co_return base::Unexpected(std::move(account.error()));
  auto store = history_store_of(app);
  if (!store) co_return base::Unexpected(std::move(store.error()));
  auto rows =
      co_await history::list_history_entries(**store, std::string(history::kJournalFileName));
  if (!rows) co_return base::Unexpected(std::move(rows.error()));
  std::vector<std::string> digests;
  for (const history::StoredEntry& row : *rows) {
    auto entry = json::from_value<OperationJournalEntry>(row.payload);
    if (!entry || entry->feature != feature || entry->journal_id != row.entry_id) continue;
    auto digest = digest_of(feature, row.entry_id, row.payload);
    if (!digest) continue;
    entries.push_back(std::move(*entry));
    digests.push_back(std::move(*digest));
  }
  AccountRecords& records = account->rows;
  auto job = [&]() -> base::Result<std::vector<OperationJournalEntry>, core::AppError> {
    std::lock_guard lock(binding_mutex());
    std::vector<OperationJournalEntry> bound;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const std::string& id = entries[i].journal_id;
      auto held =
          records.get_taking_over(id, [&](std::string_view old) { return old == digests[i]; });
      if (!held) {
        return base::Unexpected(record_error("Failed to read the record", id, held.error()));
      }
      if (*held && **held == digests[i]) bound.push_back(std::move(entries[i]));
    }
    return bound;
  };
  auto finished = co_await run_records_job(job);
  if (!finished) co_return base::Unexpected(std::move(finished.error()));
  co_return std::move(*finished);
}

asio::awaitable<base::Result<bool, core::AppError>> is_latest_tweak_entry(
    commands::AppHandle app, OperationJournalEntry entry) {
  const auto tweak = tweak_of(entry);
  if (!tweak) co_return true;
  auto account = journal_records_of(app);
  if (!account) co_return base::Unexpected(std::move(account.error()));
  auto store = history_store_of(app);
  if (!store) co_return base::Unexpected(std::move(store.error()));
  AccountRecords& records = account->latest;
  JournalIds journal(**store);
  // An old name is this account's when it names a row of its own journal.
  auto job = [&] {
    std::lock_guard lock(binding_mutex());
    return records.get_taking_over(
        *tweak, [&](std::string_view id) { return id == entry.journal_id || journal.holds(id); });
  };
  auto finished = co_await run_records_job(job);
  if (!finished) co_return base::Unexpected(std::move(finished.error()));
  if (!*finished) {
    co_return base::Unexpected(
        core::AppError::operation("Failed to read the latest history entry of tweak " + *tweak +
                                  ": " + finished->error().display()));
  }
  const std::optional<std::string>& named = **finished;
  co_return !named || *named == entry.journal_id;
}

asio::awaitable<void> name_unnamed_tweaks(commands::AppHandle app,
                                          std::map<std::string, std::string> newest) {
  if (newest.empty()) co_return;
  auto account = journal_records_of(app);
  if (!account) {
    PELMOR_LOG_WARN(kRecordsTarget, "{}", account.error().display());
    co_return;
  }
  auto store = history_store_of(app);
  if (!store) co_return;
  AccountRecords& records = account->latest;
  JournalIds journal(**store);
  auto job = [&] {
    std::lock_guard lock(binding_mutex());
    for (const auto& [tweak, entry_id] : newest) {
      // An old name of this account's journal stays the tweak's name.
      auto named =
          records.get_taking_over(tweak, [&](std::string_view id) { return journal.holds(id); });
      if (!named) {
        PELMOR_LOG_WARN(kRecordsTarget, "Failed to read the latest history entry of tweak {}: {}",
                        tweak, named.error().display(), log::field("tweak", tweak));
        continue;
      }
      if (*named) continue;
      if (auto put = records.put(tweak, entry_id); !put) {
        PELMOR_LOG_WARN(kRecordsTarget,
                        "Failed to record history entry {} as the latest of tweak {}: {}", entry_id,
                        tweak, put.error().display(), log::field("entry_id", entry_id),
                        log::field("tweak", tweak));
      }
    }
  };
  auto finished = co_await runtime::run_blocking(job);
  if (!finished) {
    PELMOR_LOG_WARN(kRecordsTarget, "History record task failed: {}", finished.error().message);
  }
}

}  // namespace pelmor::context
