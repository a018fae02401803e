#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.hpp"
#include "core/base/result.hpp"
#include "core/error.hpp"
#include "core/history/pool.hpp"
#include "core/history/sqlite.hpp"
#include "core/json/value.hpp"

// The history database: every history record of the program, in one SQLite file
// ("history/history.db") in write-ahead-log mode. Rows are grouped by a logical file name,
// keyed by an entry id within the group, stamped with a creation time in Unix seconds and
// hold the entry as compact JSON text. The statements run on the runtime's pool for blocking
// work, at most one per pooled connection at a time.
namespace pelmor::history {

// One group of history rows and how many of its newest rows pruning keeps (all when empty).
struct HistoryFile {
  HistoryFile(std::string name, std::optional<std::uint64_t> max_entries)
      : name(std::move(name)), max_entries(max_entries) {}

  std::string name;
  std::optional<std::uint64_t> max_entries;
};

// The two writes of the store: a row inserted or replaced, and the deletes that prune a group.
enum class HistoryWrite { kUpsert, kPrune };

// A failure a test has a write of the store meet, as SQLite would report it, for the write and
// the payload text of the row (empty for a prune); nothing lets the write run. The database lies
// where every process of the user can write it and hold it locked, so any write can fail; this
// makes one fail on cue whatever SQLite itself would do.
using HistoryWriteFault =
    std::function<std::optional<sqlite::SqlError>(HistoryWrite write, std::string_view payload)>;

// The handle of the database: a shared reference to its connection pool. Copies share it, and
// the write fault set on any of them.
class HistoryStore {
 public:
  explicit HistoryStore(std::shared_ptr<ConnectionPool> pool);

  const std::shared_ptr<ConnectionPool>& pool() const { return pool_; }

  // For tests: every later write first asks `fault`; an empty function clears it.
  void set_write_fault(HistoryWriteFault fault);
  std::optional<sqlite::SqlError> write_fault(HistoryWrite write, std::string_view payload) const;

 private:
  struct Faults;
  std::shared_ptr<ConnectionPool> pool_;
  std::shared_ptr<Faults> faults_;
};

// A stored row as a list read gives it back.
struct StoredEntry {
  std::string entry_id;
  json::Value payload;
};

// Creates the file's folder, opens the pool (waiting up to 5 s for its first connection) and
// makes the table and its index when they are missing. Blocks its caller.
base::Result<std::shared_ptr<HistoryStore>, core::AppError> open_history_store(
    const std::filesystem::path& database);
base::Result<std::shared_ptr<HistoryStore>, core::AppError> open_history_store(
    const std::filesystem::path& database, const PoolSettings& settings);

// Every row of a group, newest first (rows of one second in the order they were written). A
// row whose payload is no longer JSON is left out with a warning naming it, so one damaged
// row cannot hide the rest of a history.
asio::awaitable<base::Result<std::vector<StoredEntry>, core::AppError>> list_history_entries(
    const HistoryStore& store, std::string file_name);

// The entry ids of a group's rows, in no order of time. Blocks its caller: for work that already
// runs on the pool for blocking work.
base::Result<std::vector<std::string>, core::AppError> history_entry_ids_blocking(
    const HistoryStore& store, std::string_view file_name);

// Inserts the row, or replaces the row of the same group and id whole (its creation time
// included). The creation time is json_entry_timestamp(payload, clock).
asio::awaitable<base::Result<void, core::AppError>> upsert_history_entry(
    const HistoryStore& store, std::string file_name, std::string entry_id, json::Value payload,
    const base::Clock& clock = base::system_clock());

// upsert_history_entry and then prune_history_entries, in one transaction and one trip to the
// pool for blocking work. When the prune fails the row stays stored and the prune's error
// ("Failed to prune history entries: ...") is returned.
asio::awaitable<base::Result<void, core::AppError>> upsert_and_prune_history_entry(
    const HistoryStore& store, HistoryFile file, std::string entry_id, json::Value payload,
    const base::Clock& clock = base::system_clock());

// upsert_and_prune_history_entry on the calling thread, for work that already runs on the pool
// for blocking work; `created_at` as json_entry_timestamp gives it.
base::Result<void, core::AppError> upsert_and_prune_history_entry_blocking(
    const HistoryStore& store, const HistoryFile& file, const std::string& entry_id,
    const json::Value& payload, std::int64_t created_at);

// The payload of one row, or nothing when the group holds no such id.
asio::awaitable<base::Result<std::optional<json::Value>, core::AppError>> find_history_entry(
    const HistoryStore& store, std::string file_name, std::string entry_id);

// Deletes every row of the group but its `max_entries` newest; of rows written in one second
// the later ones count as newer, so the row just written is never the one that goes. Does
// nothing for a group without a maximum.
asio::awaitable<base::Result<void, core::AppError>> prune_history_entries(const HistoryStore& store,
                                                                          HistoryFile file);

// The creation time of a payload in Unix seconds: its member "timestamp" when that is a JSON
// integer of the signed 64-bit range, else its "createdAt" of that kind, else the clock's
// current time. No unit conversion is made.
std::int64_t json_entry_timestamp(const json::Value& payload,
                                  const base::Clock& clock = base::system_clock());

// "{context}: {database error}". A busy database is logged at WARN first (target "history").
core::AppError history_sql_error(std::string_view context, const sqlite::SqlError& error);

// The payload as it is stored: compact JSON, object members in ascending byte order of their
// keys, non-ASCII characters unescaped.
json::Result<std::string> payload_text(const json::Value& payload);

}  // namespace pelmor::history
