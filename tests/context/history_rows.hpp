#pragma once

// The history database as any other process of the user reaches it: SQLite's own C API on the
// file in the data folder, none of the program's code. The revert tests change rows with it
// between the program's calls, as such a process could.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace pelmor::testing {

struct JournalRow {
  std::string entry_id;
  std::int64_t created_at = 0;
  json::Value payload;
};

// One connection, closed at the end; every failure fails the test that uses it.
class HistoryFile {
 public:
  explicit HistoryFile(const std::filesystem::path& database) {
    const std::string name = database.string();
    if (sqlite3_open_v2(name.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "cannot open " << name << ": " << sqlite3_errmsg(db_);
    }
    sqlite3_busy_timeout(db_, 5000);
  }
  HistoryFile(const HistoryFile&) = delete;
  HistoryFile& operator=(const HistoryFile&) = delete;
  ~HistoryFile() { sqlite3_close(db_); }

  // Every row of the operation journal.
  std::vector<JournalRow> rows() {
    std::vector<JournalRow> rows;
    sqlite3_stmt* statement = prepare(
        "SELECT entry_id, created_at, payload FROM history_entries "
        "WHERE filename = 'operation_journal.json'");
    while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
      JournalRow row;
      row.entry_id = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
      row.created_at = sqlite3_column_int64(statement, 1);
      row.payload =
          json::Value::parse(reinterpret_cast<const char*>(sqlite3_column_text(statement, 2)));
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(statement);
    return rows;
  }

  // The row of the entry the history shows under `history_id` (its "sourceHistoryId").
  std::optional<JournalRow> row_of(std::string_view history_id) {
    for (JournalRow& row : rows()) {
      const auto source = row.payload.find("sourceHistoryId");
      if (source != row.payload.end() && *source == history_id) return std::move(row);
    }
    return std::nullopt;
  }

  // Writes the row as given: in place of the row of its id, or as a new one.
  void write(const JournalRow& row) {
    sqlite3_stmt* statement = prepare(
        "INSERT OR REPLACE INTO history_entries (filename, entry_id, created_at, payload) "
        "VALUES ('operation_journal.json', ?1, ?2, ?3)");
    if (statement == nullptr) return;
    const std::string text = row.payload.dump();
    sqlite3_bind_text(statement, 1, row.entry_id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(statement, 2, row.created_at);
    sqlite3_bind_text(statement, 3, text.c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE) << sqlite3_errmsg(db_);
    sqlite3_finalize(statement);
  }

  // Runs statements of the test's own (a planted trigger, a transaction held open).
  void execute(const char* sql) {
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, &message), SQLITE_OK)
        << sql << ": " << (message != nullptr ? message : "");
    sqlite3_free(message);
  }

  // The integer the query answers.
  std::int64_t count(const char* sql) {
    sqlite3_stmt* statement = prepare(sql);
    if (statement == nullptr) return -1;
    std::int64_t value = -1;
    if (sqlite3_step(statement) == SQLITE_ROW) value = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return value;
  }

  // Deletes the row of `entry_id`.
  void remove(std::string_view entry_id) {
    sqlite3_stmt* statement = prepare(
        "DELETE FROM history_entries WHERE filename = 'operation_journal.json' AND entry_id = ?1");
    if (statement == nullptr) return;
    const std::string id(entry_id);
    sqlite3_bind_text(statement, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE) << sqlite3_errmsg(db_);
    sqlite3_finalize(statement);
  }

 private:
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
      return nullptr;
    }
    return statement;
  }

  sqlite3* db_ = nullptr;
};

}  // namespace pelmor::testing
