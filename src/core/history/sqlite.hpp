#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

// A small RAII layer over SQLite's C API: a connection, a prepared statement with numbered
// parameters, and the database's error as a value. Every value reaches SQL through a bound
// parameter; no statement text is ever built from data.
namespace pelmor::history::sqlite {

// A failure reported by SQLite: its extended result code and its own message.
struct SqlError {
  int code = 0;
  std::string message;
  // The file was refused before SQLite saw it (a link in its place): trying again cannot help.
  bool refused = false;

  // The primary result code (SQLITE_BUSY for SQLITE_BUSY_SNAPSHOT, ...).
  int primary_code() const { return code & 0xff; }
  bool is_busy() const;
  // "database is locked (code 5)": the message and the result code.
  std::string describe() const;
};

template <class T>
using SqlResult = base::Result<T, SqlError>;

class Statement;
class CachedStatement;

// One open database connection. Used by one thread at a time (it is opened without SQLite's
// own mutex); closed when dropped.
class Connection {
 public:
  // Opens `file` read-write, creating it when missing, with URI file names allowed.
  static SqlResult<Connection> open(const std::filesystem::path& file);

  Connection();
  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  ~Connection();

  // Runs one or more statements that take no parameters; rows they answer are ignored.
  SqlResult<void> execute(std::string_view sql);
  SqlResult<Statement> prepare(std::string_view sql);
  // The connection's own prepared statement for `sql`, prepared on its first use and kept
  // until the connection closes; reset and cleared of its parameters when the use ends. For
  // the constant statements run again and again.
  SqlResult<CachedStatement> cached(std::string_view sql);
  // Whether a transaction is open: BEGIN ran and neither COMMIT nor a rollback has ended it.
  bool in_transaction() const;
  // The rows the last INSERT, UPDATE or DELETE of this connection changed.
  std::int64_t changes() const;
  // How long SQLite keeps retrying a locked database before it reports it busy.
  SqlResult<void> set_busy_timeout(int milliseconds);
  // Treats the file as one another program may have written: defensive mode on (no writable
  // schema, no direct writes to shadow tables), functions and virtual tables that the schema
  // names limited to the harmless ones, and no trigger or view of the file ever run. Fails when
  // SQLite does not confirm each setting.
  SqlResult<void> distrust_schema();

  explicit operator bool() const { return db_ != nullptr; }
  sqlite3* raw() const { return db_.get(); }

 private:
  struct Close {
    void operator()(sqlite3* db) const noexcept;
  };
  explicit Connection(sqlite3* db);
  SqlError last_error(int code) const;

  struct Kept;

  std::unique_ptr<sqlite3, Close> db_;
  // Finalised before the connection closes: destroyed first.
  std::vector<std::unique_ptr<Kept>> kept_;
  friend class Statement;
};

// A prepared statement. Parameters are numbered from 1, as ?1, ?2 in the statement text.
class Statement {
 public:
  Statement() = default;
  Statement(Statement&&) noexcept = default;
  Statement& operator=(Statement&&) noexcept = default;

  SqlResult<void> bind(int index, std::int64_t value);
  // The text is copied by SQLite, so it may go away before the statement runs.
  SqlResult<void> bind(int index, std::string_view text);

  // One step: true when a row is ready to read, false when the statement is done.
  SqlResult<bool> step();
  // Steps until the statement is done.
  SqlResult<void> run();
  // Back to before its first step, its parameters unbound.
  void reset();

  // The column of the current row as UTF-8 text; nothing for SQL NULL.
  std::optional<std::string> column_text(int index) const;
  std::int64_t column_int64(int index) const;

 private:
  struct Finalize {
    void operator()(sqlite3_stmt* statement) const noexcept;
  };
  Statement(sqlite3_stmt* statement, sqlite3* db) : statement_(statement), db_(db) {}
  SqlError last_error(int code) const;

  std::unique_ptr<sqlite3_stmt, Finalize> statement_;
  sqlite3* db_ = nullptr;
  friend class Connection;
};

// A use of a connection's cached statement; the statement is reset when the use ends. Lives
// no longer than its connection.
class CachedStatement {
 public:
  CachedStatement(CachedStatement&& other) noexcept
      : statement_(std::exchange(other.statement_, nullptr)) {}
  CachedStatement& operator=(CachedStatement&&) = delete;
  ~CachedStatement() {
    if (statement_ != nullptr) statement_->reset();
  }

  Statement& operator*() const { return *statement_; }
  Statement* operator->() const { return statement_; }

 private:
  friend class Connection;
  explicit CachedStatement(Statement* statement) : statement_(statement) {}
  Statement* statement_;
};

}  // namespace pelmor::history::sqlite
