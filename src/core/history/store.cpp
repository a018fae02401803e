/*
 * Keeps groups of JSON history entries as rows of a SQLite database, a row being found by its
 * group's file name and its entry id. open_history_store makes the folder, moves unusable database
 * files aside, opens the connection pool and creates the schema before a HistoryStore exists. The
 * coroutines hold on to what they need of the store, run a blocking function through
 * runtime::run_blocking and unwrap its nested result with task_outcome. The blocking functions
 * lease a pooled connection, use its cached statements and turn SQLite's errors into
 * core::AppError. Copies of a store share one pool and one write fault.
 */
#include "core/history/store.hpp"

#include <chrono>
#include <limits>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "core/base/try.hpp"
#include "core/history/statements.hpp"
#include "core/json/json.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking.hpp"
#include "core/storage/data_files.hpp"
#include "core/windows/data_files.hpp"

namespace pelmor::history {
namespace {

constexpr std::string_view kStoreTarget = "pelmor::core::history::store";

// The figure quoted in the busy warning of history_sql_error. Changing it alters no wait: that is
// PoolSettings::busy_timeout_ms, whose default has the same value.
constexpr int kBusyTimeoutMs = 5000;

template <class T>
using Outcome = base::Result<T, core::AppError>;

core::AppError operation_error(std::string message) {
  return core::AppError::operation(std::move(message));
}

core::AppError pool_error(const std::string& description) {
  return operation_error("Failed to get connection from pool: " + description);
}

// Two results are nested here: the outer one fails when the blocking task itself did not finish,
// the inner one carries what the database work answered. An outer failure becomes an AppError, so
// callers see a single level.
template <class T>
Outcome<T> task_outcome(runtime::BlockingResult<Outcome<T>> finished) {
  if (!finished) {
    return base::Unexpected(
        operation_error("History store task failed: " + finished.error().message));
  }
  return std::move(*finished);
}

// floor rounds towards the past also before the epoch: 1.9 s gives 1 and -0.5 s gives -1, where a
// plain duration cast would give 0.
std::int64_t now_seconds(const base::Clock& clock) {
  return std::chrono::floor<std::chrono::seconds>(clock.wall_now().time_since_epoch()).count();
}

// An unsigned value counts as an integer too, so it is told apart first and checked against the
// signed range: 2^63 - 1 is taken, 2^63 answers nothing instead of wrapping to a negative number.
// Fractions and texts answer nothing as well.
std::optional<std::int64_t> signed_integer(const json::Value& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto unsigned_value = value.get<std::uint64_t>();
    if (unsigned_value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(unsigned_value);
    }
  }
  return std::nullopt;
}

// Answers the group's entries in the order of statements::kList. The lease is declared before the
// cached statement, so on each way out the statement is reset before its connection goes back to
// the pool.
Outcome<std::vector<StoredEntry>> list_blocking(ConnectionPool& pool, const std::string& file) {
  auto connection = pool.acquire();
  if (!connection) return base::Unexpected(pool_error(connection.error()));
  auto cached = (*connection)->cached(statements::kList);
  if (!cached)
    return base::Unexpected(history_sql_error("Failed to prepare history query", cached.error()));
  sqlite::Statement& statement = **cached;
  if (auto bound = statement.bind(1, file); !bound) {
    return base::Unexpected(history_sql_error("Failed to iterate history rows", bound.error()));
  }
  std::vector<StoredEntry> entries;
  // `first` selects the error's wording: a failure of the first step means the query did not
  // start, a later one that reading broke off between rows. Either way the rows gathered so far
  // are dropped.
  for (bool first = true;; first = false) {
    auto row = statement.step();
    if (!row) {
      return base::Unexpected(history_sql_error(
          first ? "Failed to iterate history rows" : "Failed to decode history entry",
          row.error()));
    }
    if (!*row) break;
    std::string entry_id = statement.column_text(0).value_or("");
    const auto text = statement.column_text(1);
    auto payload = text ? json::parse_value(*text)
                        : json::Result<json::Value>(json::fail({"the payload is NULL"}));
    // One unreadable payload, or a NULL one, costs its own row and not the whole list.
    // find_blocking differs: it answers an error for such a row.
    if (!payload) {
      PELMOR_LOG_WARN(kStoreTarget, "Skipping history entry {} of {} that is not JSON: {}",
                      entry_id, file, payload.error().message, log::field("entry_id", entry_id));
      continue;
    }
    entries.push_back({std::move(entry_id), std::move(*payload)});
  }
  return entries;
}

// Reads ids without looking at the payloads, so it also names rows that list_blocking skips
// because their payload is not JSON.
Outcome<std::vector<std::string>> list_ids_blocking(ConnectionPool& pool, std::string_view file) {
  auto connection = pool.acquire();
  if (!connection) return base::Unexpected(pool_error(connection.error()));
  constexpr std::string_view kContext = "Failed to list history entry ids";
  auto cached = (*connection)->cached(statements::kListIds);
  if (!cached) return base::Unexpected(history_sql_error(kContext, cached.error()));
  sqlite::Statement& statement = **cached;
  if (auto bound = statement.bind(1, file); !bound) {
    return base::Unexpected(history_sql_error(kContext, bound.error()));
  }
  std::vector<std::string> ids;
  for (;;) {
    auto row = statement.step();
    if (!row) return base::Unexpected(history_sql_error(kContext, row.error()));
    if (!*row) break;
    ids.push_back(statement.column_text(0).value_or(""));
  }
  return ids;
}

using SqlOutcome = base::Result<void, sqlite::SqlError>;

// The two contexts tell the outcomes of upsert_and_prune_blocking apart: an error with the persist
// context means the new row was not stored, one with the prune context that it was.
constexpr std::string_view kPersistContext = "Failed to persist history entry";
constexpr std::string_view kPruneContext = "Failed to prune history entries";

// For statements without parameters, such as BEGIN and COMMIT. The cached statement is reset on
// return, after a failed run too, so the next use starts afresh.
SqlOutcome run_cached(sqlite::Connection& connection, std::string_view sql) {
  auto statement = PELMOR_TRY(connection.cached(sql));
  return statement->run();
}

// A row with the same file and entry id is replaced rather than updated in place. The replacement
// gets a new row id, so among rows of the same second it then counts as the latest written. The
// fault is asked first, so an injected failure leaves the database untouched.
SqlOutcome upsert_row(const HistoryStore& store, sqlite::Connection& connection,
                      const std::string& file, const std::string& entry_id, std::int64_t created_at,
                      const std::string& text) {
  if (auto fault = store.write_fault(HistoryWrite::kUpsert, text)) return base::Unexpected(*fault);
  auto statement = PELMOR_TRY(connection.cached(statements::kUpsert));
  PELMOR_TRY(statement->bind(1, file));
  PELMOR_TRY(statement->bind(2, entry_id));
  PELMOR_TRY(statement->bind(3, created_at));
  PELMOR_TRY(statement->bind(4, text));
  return statement->run();
}

// Deletes the rows of the group past its newest `max_entries` (see statements::kCount).
SqlOutcome prune_rows(const HistoryStore& store, sqlite::Connection& connection,
                      const std::string& file, std::int64_t max_entries) {
  if (auto fault = store.write_fault(HistoryWrite::kPrune, {})) return base::Unexpected(*fault);
  std::int64_t count = 0;
  {
    // The count query is stepped once and never run to its end. The enclosing braces end its use,
    // which resets it, so that no read is still active when the deletes start.
    auto statement = PELMOR_TRY(connection.cached(statements::kCount));
    PELMOR_TRY(statement->bind(1, file));
    PELMOR_TRY(statement->step());
    count = statement->column_int64(0);
  }
  // One pass empties at most the oldest second, so several may be needed. With 12 rows, a maximum
  // of 10 and a single row in the oldest second, the first pass asks for 2 and deletes 1, leaving
  // 11; the second asks for 1 and ends at 10. A maximum of 0 empties the group.
  while (count > max_entries) {
    auto statement = PELMOR_TRY(connection.cached(statements::kDeleteOldest));
    PELMOR_TRY(statement->bind(1, file));
    PELMOR_TRY(statement->bind(2, count - max_entries));
    PELMOR_TRY(statement->run());
    // changes() speaks of the connection's last write, so it has to be read before another
    // statement writes.
    const std::int64_t deleted = connection.changes();
    if (deleted <= 0) break;  // nothing older left: cannot happen while count is right
    count -= deleted;
  }
  return {};
}

Outcome<std::string> stored_text(const json::Value& payload) {
  auto text = payload_text(payload);
  if (!text) {
    return base::Unexpected(operation_error("Failed to serialize entry: " + text.error().message));
  }
  return std::move(*text);
}

// A single statement is its own transaction in SQLite, so there is no BEGIN here and nothing to
// roll back after a failure.
Outcome<void> upsert_blocking(const HistoryStore& store, const std::string& file,
                              const std::string& entry_id, std::int64_t created_at,
                              const json::Value& payload) {
  auto connection = store.pool()->acquire();
  if (!connection) return base::Unexpected(pool_error(connection.error()));
  const std::string text = PELMOR_TRY(stored_text(payload));
  if (auto done = upsert_row(store, **connection, file, entry_id, created_at, text); !done) {
    return base::Unexpected(history_sql_error(kPersistContext, done.error()));
  }
  return {};
}

// The upsert and the prune in one transaction. Should the prune fail, the row is still stored
// and the prune's error returned: the transaction is committed without the prune, or, when
// SQLite has already rolled it back, the row is written again on its own.
Outcome<void> upsert_and_prune_blocking(const HistoryStore& store, const std::string& file,
                                        const std::string& entry_id, std::int64_t created_at,
                                        const json::Value& payload, std::int64_t max_entries) {
  auto connection = store.pool()->acquire();
  if (!connection) return base::Unexpected(pool_error(connection.error()));
  sqlite::Connection& db = **connection;
  // The payload becomes text before BEGIN, so one that cannot be serialised returns without
  // leaving a transaction open on the pooled connection.
  const std::string text = PELMOR_TRY(stored_text(payload));
  // Ends whatever transaction is still open, as the connection goes back to the pool for another
  // caller. The check matters because BEGIN may have failed, or SQLite may have rolled back by
  // itself, and ROLLBACK without a transaction is an error. The rollback's own result is dropped
  // so that the first error is the one reported.
  const auto persist_error = [&](const sqlite::SqlError& error) {
    if (db.in_transaction()) (void)run_cached(db, statements::kRollback);
    return base::Unexpected(history_sql_error(kPersistContext, error));
  };
  if (auto begun = run_cached(db, statements::kBegin); !begun) return persist_error(begun.error());
  if (auto stored = upsert_row(store, db, file, entry_id, created_at, text); !stored) {
    return persist_error(stored.error());
  }
  auto pruned = prune_rows(store, db, file, max_entries);
  if (!pruned && !db.in_transaction()) {
    // Rolled back whole by SQLite: the row goes in on its own, as it would without a prune.
    if (auto stored = upsert_row(store, db, file, entry_id, created_at, text); !stored) {
      return base::Unexpected(history_sql_error(kPersistContext, stored.error()));
    }
    return base::Unexpected(history_sql_error(kPruneContext, pruned.error()));
  }
  // A failed delete undid its own changes; what is left is the upsert alone.
  if (auto committed = run_cached(db, statements::kCommit); !committed) {
    return persist_error(committed.error());
  }
  // COMMIT has succeeded by now, so the new row stays stored although the caller gets an error. A
  // prune failure injected by write_fault comes this way, since it leaves the transaction open.
  if (!pruned) return base::Unexpected(history_sql_error(kPruneContext, pruned.error()));
  return {};
}

// A missing row is a success holding an empty optional; an error means that the lookup failed or
// that the stored payload is NULL or not JSON.
Outcome<std::optional<json::Value>> find_blocking(ConnectionPool& pool, const std::string& file,
                                                  const std::string& entry_id) {
  auto connection = pool.acquire();
  if (!connection) return base::Unexpected(pool_error(connection.error()));
  auto cached = (*connection)->cached(statements::kLookup);
  if (!cached)
    return base::Unexpected(
        history_sql_error("Failed to prepare history entry lookup", cached.error()));
  sqlite::Statement& statement = **cached;
  constexpr std::string_view kContext = "Failed to fetch history entry";
  base::Result<void, sqlite::SqlError> bound = statement.bind(1, file);
  // The second bind runs only after the first succeeded, so `bound` keeps the first error.
  if (bound) bound = statement.bind(2, entry_id);
  if (!bound) return base::Unexpected(history_sql_error(kContext, bound.error()));
  auto row = statement.step();
  if (!row) return base::Unexpected(history_sql_error(kContext, row.error()));
  if (!*row) return std::optional<json::Value>();
  const auto text = statement.column_text(0);
  if (!text)
    return base::Unexpected(operation_error(std::string(kContext) + ": the payload is NULL"));
  auto payload = json::parse_value(*text);
  if (!payload) {
    return base::Unexpected(
        operation_error(std::string(kContext) + ": " + payload.error().message));
  }
  return std::optional<json::Value>(std::move(*payload));
}

Outcome<void> prune_blocking(const HistoryStore& store, const std::string& file,
                             std::int64_t max_entries) {
  auto connection = store.pool()->acquire();
  if (!connection) return base::Unexpected(pool_error(connection.error()));
  sqlite::Connection& db = **connection;
  // One transaction, so the count the deletes go by is the group's own until they are done.
  auto done = run_cached(db, statements::kBegin);
  if (done) done = prune_rows(store, db, file, max_entries);
  if (done) done = run_cached(db, statements::kCommit);
  // One exit for a failure of any of the three steps. After a failed BEGIN there is no
  // transaction, and the rollback is skipped.
  if (!done) {
    if (db.in_transaction()) (void)run_cached(db, statements::kRollback);
    return base::Unexpected(history_sql_error(kPruneContext, done.error()));
  }
  return {};
}

// A maximum beyond SQLite's integers keeps everything, as no group can hold that many rows.
std::int64_t row_limit(std::uint64_t max_entries) {
  // The smaller value is picked while both are unsigned. Casting first would turn 2^63 into a
  // negative limit, which every count exceeds, and the prune would then go for the whole group.
  return static_cast<std::int64_t>(
      std::min<std::uint64_t>(max_entries, std::numeric_limits<std::int64_t>::max()));
}

// Whether the entry `name` of `folder` stands where a database file belongs and is one the
// guarded open refuses: a link or junction, a plain file with a second name, or a file that is
// not plain (a FIFO). No link is followed to tell. A folder there is no file to move aside: the
// open fails on it as it does.
bool unusable_history_file(const windows::VerifiedFolder& folder,
                           const std::filesystem::path& name) {
  // An entry whose kind cannot be told is left where it is, as is a missing one; the open that
  // follows reports its own error.
  auto kind = folder.kind(name);
  if (!kind || *kind == windows::EntryKind::kMissing) return false;
  if (*kind == windows::EntryKind::kLink) return true;
  if (*kind != windows::EntryKind::kOther) return false;
  // The read is a probe and its content is dropped. Just the errors that is_refused_data_file
  // recognises count, so a file that cannot be read for another reason is not moved aside.
  auto file = folder.read(name);
  return !file && windows::is_refused_data_file(file.error());
}

// A link (or a second name of a file, or anything but a file) at the database or a companion file
// is never opened, and would stop every open of the history: it is answered as a damaged store
// file is. The names are moved aside as "<name>.corrupt" (the entries themselves, never what a
// link points to), with one warning, and the open makes a new database. When the database itself
// goes, its companion files go with it: a journal or index of another database would be read
// into the new one. Answers whether anything was moved.
bool move_aside_unusable_history_files(const std::filesystem::path& database) {
  auto folder = windows::verified_folder(
      database.has_parent_path() ? database.parent_path() : std::filesystem::path("."), false);
  if (!folder) return false;
  const std::filesystem::path name = database.filename();
  const std::filesystem::path names[] = {name, std::filesystem::path(name) += "-wal",
                                         std::filesystem::path(name) += "-shm"};
  std::vector<std::filesystem::path> moving;
  for (const auto& each : names) {
    if (unusable_history_file(*folder, each)) moving.push_back(each);
  }
  if (moving.empty()) return false;
  // The database's name is looked at first, so it can stand only at the front. The list is then
  // rebuilt, which avoids naming a companion twice, and takes in companions that are usable
  // themselves: with a link as database, a plain "-wal" and no "-shm", the database and the "-wal"
  // move. When just the "-shm" is a link, it moves alone.
  if (moving.front() == name) {
    moving.assign({name});
    for (const auto& companion : {names[1], names[2]}) {
      auto kind = folder->kind(companion);
      if (kind && *kind != windows::EntryKind::kMissing) moving.push_back(companion);
    }
  }
  std::string moved;
  std::string failed;
  for (const auto& each : moving) {
    // A failed move does not end the loop; both outcomes are gathered for the one warning below.
    if (const std::error_code error = core::move_to_corrupt_copy(*folder, each)) {
      failed += (failed.empty() ? "" : "; ") + core::path_text(each) + ": " + error.message();
    } else {
      moved += (moved.empty() ? "" : ", ") + core::path_text(each);
    }
  }
  PELMOR_LOG_WARN(kStoreTarget,
                  "History database file is a link or not a file of its own; moved aside as "
                  ".corrupt, starting a new database",
                  log::field("path", core::path_text(database)), log::field("moved", moved),
                  log::field("move_error", failed));
  // False when each move failed, which keeps open_history_store from trying a second time with the
  // same files in place.
  return !moved.empty();
}

}  // namespace

// Held through a shared pointer, so a fault set on one store also acts in its copies, among them
// those the coroutines take for their blocking work. The mutex is needed because that work may
// read the fault on another thread.
struct HistoryStore::Faults {
  mutable std::mutex mutex;
  HistoryWriteFault fault;
};

HistoryStore::HistoryStore(std::shared_ptr<ConnectionPool> pool)
    : pool_(std::move(pool)), faults_(std::make_shared<Faults>()) {}

void HistoryStore::set_write_fault(HistoryWriteFault fault) {
  std::lock_guard lock(faults_->mutex);
  faults_->fault = std::move(fault);
}

// The fault function runs with the mutex held, so it must not set a fault or write through the
// same store. Without a function, or when it answers nothing, the write goes ahead.
std::optional<sqlite::SqlError> HistoryStore::write_fault(HistoryWrite write,
                                                          std::string_view payload) const {
  std::lock_guard lock(faults_->mutex);
  if (!faults_->fault) return std::nullopt;
  return faults_->fault(write, payload);
}

// Joins the context and SQLite's description, as in "Failed to persist history entry: database is
// locked (code 5)". Extended busy codes get the warning too, because is_busy compares the primary
// code: 517 & 0xff is 5.
core::AppError history_sql_error(std::string_view context, const sqlite::SqlError& error) {
  if (error.is_busy()) {
    PELMOR_LOG_WARN("history", "{}: SQLite database is busy; operation will wait up to {}ms",
                    context, kBusyTimeoutMs);
  }
  return operation_error(std::string(context) + ": " + error.describe());
}

json::Result<std::string> payload_text(const json::Value& payload) {
  return json::to_text(payload);
}

// "timestamp" goes before "createdAt", and a member that is not a fitting integer is passed over:
// {"timestamp": "x", "createdAt": 1700} gives 1700. The number is used as it stands, without a
// change of unit or a range check, and decides which rows a prune removes first. The clock is
// asked when neither member serves.
std::int64_t json_entry_timestamp(const json::Value& payload, const base::Clock& clock) {
  if (payload.is_object()) {
    for (const char* key : {"timestamp", "createdAt"}) {
      const auto member = payload.find(key);
      if (member == payload.end()) continue;
      if (const auto seconds = signed_integer(*member)) return *seconds;
    }
  }
  return now_seconds(clock);
}

base::Result<std::shared_ptr<HistoryStore>, core::AppError> open_history_store(
    const std::filesystem::path& database) {
  return open_history_store(database, PoolSettings{});
}

base::Result<std::shared_ptr<HistoryStore>, core::AppError> open_history_store(
    const std::filesystem::path& database, const PoolSettings& settings) {
  // Made from the data folder's kept top, never beyond a folder swapped for a link.
  if (database.has_parent_path()) {
    if (std::error_code error = core::make_folders(database.parent_path())) {
      return base::Unexpected(
          operation_error("Failed to create history directory: " + error.message()));
    }
  }
  (void)move_aside_unusable_history_files(database);
  auto pool = ConnectionPool::create(database, settings);
  // A name planted between the look and the open is refused by the open itself: one more look.
  if (!pool && move_aside_unusable_history_files(database)) {
    // Tried again only after something was moved. Another cause of failure would most likely
    // repeat, and create may wait the whole acquire timeout each time.
    pool = ConnectionPool::create(database, settings);
  }
  if (!pool) {
    return base::Unexpected(operation_error("Failed to create connection pool: " + pool.error()));
  }
  {
    // The braces end the lease before the pool is handed to the store, so the connection used for
    // the schema is back in the pool by then.
    auto connection = (*pool)->acquire();
    if (!connection) {
      return base::Unexpected(
          operation_error("Failed to get connection for schema init: " + connection.error()));
    }
    if (auto made = (*connection)->execute(statements::kSchema); !made) {
      return base::Unexpected(
          history_sql_error("Failed to initialize history schema", made.error()));
    }
  }
  return std::make_shared<HistoryStore>(std::move(*pool));
}

asio::awaitable<base::Result<std::vector<StoredEntry>, core::AppError>> list_history_entries(
    const HistoryStore& store, std::string file_name) {
  // A share of the pool is kept in the coroutine, so the pool outlives the wait even if the
  // caller's store is dropped meanwhile. The reference to the store is not used after the
  // suspension.
  const std::shared_ptr<ConnectionPool> pool = store.pool();
  auto finished = co_await runtime::run_blocking([&] { return list_blocking(*pool, file_name); });
  co_return task_outcome(std::move(finished));
}

// Works on the calling thread and may wait there for a free connection, up to the pool's acquire
// timeout.
base::Result<std::vector<std::string>, core::AppError> history_entry_ids_blocking(
    const HistoryStore& store, std::string_view file_name) {
  return list_ids_blocking(*store.pool(), file_name);
}

asio::awaitable<base::Result<void, core::AppError>> upsert_history_entry(const HistoryStore& store,
                                                                         std::string file_name,
                                                                         std::string entry_id,
                                                                         json::Value payload,
                                                                         const base::Clock& clock) {
  // The whole store is copied, not just its pool, because the write also asks the store for its
  // fault.
  const HistoryStore held = store;
  // Settled before the suspension: the time does not shift while the write waits for a connection,
  // and the clock reference is not needed afterwards.
  const std::int64_t created_at = json_entry_timestamp(payload, clock);
  auto finished = co_await runtime::run_blocking(
      [&] { return upsert_blocking(held, file_name, entry_id, created_at, payload); });
  co_return task_outcome(std::move(finished));
}

asio::awaitable<base::Result<void, core::AppError>> upsert_and_prune_history_entry(
    const HistoryStore& store, HistoryFile file, std::string entry_id, json::Value payload,
    const base::Clock& clock) {
  // Without a maximum there is nothing to prune, so the plain upsert serves and no explicit
  // transaction is opened.
  if (!file.max_entries) {
    co_return co_await upsert_history_entry(store, std::move(file.name), std::move(entry_id),
                                            std::move(payload), clock);
  }
  const HistoryStore held = store;
  const std::int64_t created_at = json_entry_timestamp(payload, clock);
  auto finished = co_await runtime::run_blocking([&] {
    return upsert_and_prune_history_entry_blocking(held, file, entry_id, payload, created_at);
  });
  co_return task_outcome(std::move(finished));
}

// For callers already on a thread that may block; the coroutine above ends here too. The caller
// supplies created_at, and the payload's own timestamp is not looked at.
base::Result<void, core::AppError> upsert_and_prune_history_entry_blocking(
    const HistoryStore& store, const HistoryFile& file, const std::string& entry_id,
    const json::Value& payload, std::int64_t created_at) {
  if (!file.max_entries) return upsert_blocking(store, file.name, entry_id, created_at, payload);
  return upsert_and_prune_blocking(store, file.name, entry_id, created_at, payload,
                                   row_limit(*file.max_entries));
}

asio::awaitable<base::Result<std::optional<json::Value>, core::AppError>> find_history_entry(
    const HistoryStore& store, std::string file_name, std::string entry_id) {
  const std::shared_ptr<ConnectionPool> pool = store.pool();
  auto finished =
      co_await runtime::run_blocking([&] { return find_blocking(*pool, file_name, entry_id); });
  co_return task_outcome(std::move(finished));
}

asio::awaitable<base::Result<void, core::AppError>> prune_history_entries(const HistoryStore& store,
                                                                          HistoryFile file) {
  // A group without a maximum is a success at once, without taking a connection.
  if (!file.max_entries) co_return base::Result<void, core::AppError>();
  const HistoryStore held = store;
  const std::int64_t limit = row_limit(*file.max_entries);
  auto finished =
      co_await runtime::run_blocking([&] { return prune_blocking(held, file.name, limit); });
  co_return task_outcome(std::move(finished));
}

}  // namespace pelmor::history
