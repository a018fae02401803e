#include "core/history/store.hpp"

#include <chrono>
#include <limits>
#include <system_error>
#include <utility>

#include "core/json/json.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking.hpp"

namespace pelmor::history {
namespace {

constexpr std::string_view kTarget = "pelmor::core::history::store";

// The schema, made on every open; both statements do nothing when their object exists.
constexpr std::string_view kSchema =
    "\n"
    "            CREATE TABLE IF NOT EXISTS history_entries (\n"
    "                filename TEXT NOT NULL,\n"
    "                entry_id TEXT NOT NULL,\n"
    "                created_at INTEGER NOT NULL,\n"
    "                payload TEXT NOT NULL,\n"
    "                PRIMARY KEY(filename, entry_id)\n"
    "            );\n"
    "            CREATE INDEX IF NOT EXISTS idx_history_entries_filename_created_at\n"
    "                ON history_entries(filename, created_at DESC);\n"
    "            ";

// Newest first; rows of one second in the order they were written, which is the order of
// the index, so nothing is sorted.
constexpr std::string_view kList =
    "SELECT entry_id, payload FROM history_entries WHERE filename = ?1 "
    "ORDER BY created_at DESC, rowid ASC";

constexpr std::string_view kUpsert =
    "INSERT OR REPLACE INTO history_entries (filename, entry_id, created_at, payload)\n"
    "                 VALUES (?1, ?2, ?3, ?4)";

constexpr std::string_view kLookup =
    "SELECT payload FROM history_entries\n"
    "                     WHERE filename = ?1 AND entry_id = ?2\n"
    "                     LIMIT 1";

// Deletes the rows of the group past its newest ?2; of rows of one second the latest written
// count as newer, so the row an append has just written survives its own prune. The rows to go
// are picked from the index by their row ids, so a full group of 1000 costs one index walk
// rather than a set of 1000 ids probed once per row.
constexpr std::string_view kPrune =
    "DELETE FROM history_entries\n"
    "                 WHERE rowid IN (\n"
    "                    SELECT rowid\n"
    "                    FROM history_entries\n"
    "                    WHERE filename = ?1\n"
    "                    ORDER BY created_at DESC, rowid DESC\n"
    "                    LIMIT -1 OFFSET ?2\n"
    "                 )";

constexpr int kBusyTimeoutMs = 5000;

template <class T>
using Outcome = base::Result<T, core::AppError>;

core::AppError operation_error(std::string message) {
  return core::AppError::operation(std::move(message));
}

core::AppError pool_error(const std::string& description) {
  return operation_error("Failed to get connection from pool: " + description);
}

template <class T>
Outcome<T> task_outcome(runtime::BlockingResult<Outcome<T>> finished) {
  if (!finished) {
    return base::Unexpected(
        operation_error("History store task failed: " + finished.error().message));
  }
  return std::move(*finished);
}

std::int64_t now_seconds(const base::Clock& clock) {
  return std::chrono::floor<std::chrono::seconds>(clock.wall_now().time_since_epoch()).count();
}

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

Outcome<std::vector<StoredEntry>> list_blocking(ConnectionPool& pool, const std::string& file) {
  auto connection = pool.acquire();
  if (!connection) return base::Unexpected(pool_error(connection.error()));
  auto statement = (*connection)->prepare(kList);
  if (!statement) {
    return base::Unexpected(
        history_sql_error("Failed to prepare history query", statement.error()));
  }
  if (auto bound = statement->bind(1, file); !bound) {
    return base::Unexpected(history_sql_error("Failed to iterate history rows", bound.error()));
  }
  std::vector<StoredEntry> entries;
  for (bool first = true;; first = false) {
    auto row = statement->step();
    if (!row) {
      return base::Unexpected(history_sql_error(
          first ? "Failed to iterate history rows" : "Failed to decode history entry",
          row.error()));
    }
    if (!*row) break;
    std::string entry_id = statement->column_text(0).value_or("");
    const auto text = statement->column_text(1);
    auto payload = text ? json::parse_value(*text)
                        : json::Result<json::Value>(json::fail({"the payload is NULL"}));
    if (!payload) {
      PELMOR_LOG_WARN(kTarget, "Skipping history entry {} of {} that is not JSON: {}", entry_id,
                      file, payload.error().message, log::field("entry_id", entry_id));
      continue;
    }
    entries.push_back({std::move(entry_id), std::move(*payload)});
  }
  return entries;
}

Outcome<void> upsert_blocking(ConnectionPool& pool, const std::string& file,
                              const std::string& entry_id, std::int64_t created_at,
                              const json::Value& payload) {
  auto connection = pool.acquire();
  if (!connection) return base::Unexpected(pool_error(connection.error()));
  auto text = payload_text(payload);
  if (!text) {
    return base::Unexpected(operation_error("Failed to serialize entry: " + text.error().message));
  }
  constexpr std::string_view kContext = "Failed to persist history entry";
  auto statement = (*connection)->prepare(kUpsert);
  if (!statement) return base::Unexpected(history_sql_error(kContext, statement.error()));
  base::Result<void, sqlite::SqlError> done = statement->bind(1, file);
  if (done) done = statement->bind(2, entry_id);
  if (done) done = statement->bind(3, created_at);
  if (done) done = statement->bind(4, *text);
  if (done) done = statement->run();
  if (!done) return base::Unexpected(history_sql_error(kContext, done.error()));
  return {};
}

Outcome<std::optional<json::Value>> find_blocking(ConnectionPool& pool, const std::string& file,
                                                  const std::string& entry_id) {
  auto connection = pool.acquire();
  if (!connection) return base::Unexpected(pool_error(connection.error()));
  auto statement = (*connection)->prepare(kLookup);
  if (!statement) {
    return base::Unexpected(
        history_sql_error("Failed to prepare history entry lookup", statement.error()));
  }
  constexpr std::string_view kContext = "Failed to fetch history entry";
  base::Result<void, sqlite::SqlError> bound = statement->bind(1, file);
  if (bound) bound = statement->bind(2, entry_id);
  if (!bound) return base::Unexpected(history_sql_error(kContext, bound.error()));
  auto row = statement->step();
  if (!row) return base::Unexpected(history_sql_error(kContext, row.error()));
  if (!*row) return std::optional<json::Value>();
  const auto text = statement->column_text(0);
  if (!text)
    return base::Unexpected(operation_error(std::string(kContext) + ": the payload is NULL"));
  auto payload = json::parse_value(*text);
  if (!payload) {
    return base::Unexpected(
        operation_error(std::string(kContext) + ": " + payload.error().message));
  }
  return std::optional<json::Value>(std::move(*payload));
}

Outcome<void> prune_blocking(ConnectionPool& pool, const std::string& file,
                             std::int64_t max_entries) {
  auto connection = pool.acquire();
  if (!connection) return base::Unexpected(pool_error(connection.error()));
  constexpr std::string_view kContext = "Failed to prune history entries";
  auto statement = (*connection)->prepare(kPrune);
  if (!statement) return base::Unexpected(history_sql_error(kContext, statement.error()));
  base::Result<void, sqlite::SqlError> done = statement->bind(1, file);
  if (done) done = statement->bind(2, max_entries);
  if (done) done = statement->run();
  if (!done) return base::Unexpected(history_sql_error(kContext, done.error()));
  return {};
}

}  // namespace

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
  if (database.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(database.parent_path(), error);
    if (error) {
      return base::Unexpected(
          operation_error("Failed to create history directory: " + error.message()));
    }
  }
  auto pool = ConnectionPool::create(database, settings);
  if (!pool) {
    return base::Unexpected(operation_error("Failed to create connection pool: " + pool.error()));
  }
  {
    auto connection = (*pool)->acquire();
    if (!connection) {
      return base::Unexpected(
          operation_error("Failed to get connection for schema init: " + connection.error()));
    }
    if (auto made = (*connection)->execute(kSchema); !made) {
      return base::Unexpected(
          history_sql_error("Failed to initialize history schema", made.error()));
    }
  }
  return std::make_shared<HistoryStore>(std::move(*pool));
}

asio::awaitable<base::Result<std::vector<StoredEntry>, core::AppError>> list_history_entries(
    const HistoryStore& store, std::string file_name) {
  const std::shared_ptr<ConnectionPool> pool = store.pool();
  auto finished = co_await runtime::run_blocking([&] { return list_blocking(*pool, file_name); });
  co_return task_outcome(std::move(finished));
}

asio::awaitable<base::Result<void, core::AppError>> upsert_history_entry(const HistoryStore& store,
                                                                         std::string file_name,
                                                                         std::string entry_id,
                                                                         json::Value payload,
                                                                         const base::Clock& clock) {
  const std::shared_ptr<ConnectionPool> pool = store.pool();
  const std::int64_t created_at = json_entry_timestamp(payload, clock);
  auto finished = co_await runtime::run_blocking(
      [&] { return upsert_blocking(*pool, file_name, entry_id, created_at, payload); });
  co_return task_outcome(std::move(finished));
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
  if (!file.max_entries) co_return base::Result<void, core::AppError>();
  const std::shared_ptr<ConnectionPool> pool = store.pool();
  // A maximum beyond SQLite's integers keeps everything, as no group can hold that many rows.
  const auto limit = static_cast<std::int64_t>(
      std::min<std::uint64_t>(*file.max_entries, std::numeric_limits<std::int64_t>::max()));
  auto finished =
      co_await runtime::run_blocking([&] { return prune_blocking(*pool, file.name, limit); });
  co_return task_outcome(std::move(finished));
}

}  // namespace pelmor::history
