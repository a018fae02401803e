#include "core/history/sqlite.hpp"

#include <sqlite3.h>

#include <climits>

#include "core/windows/data_files.hpp"

namespace pelmor::history::sqlite {
namespace {

std::string path_utf8(const std::filesystem::path& file) {
  const std::u8string text = file.u8string();
  return {text.begin(), text.end()};
}

int length_of(std::string_view text) {
  return text.size() > static_cast<std::size_t>(INT_MAX) ? -1 : static_cast<int>(text.size());
}

// SQLite opens the "-wal" and "-shm" files itself, and may do so on any statement: its own open
// and delete calls are replaced once, before the first connection, by the data files' own, which
// act in the verified folder and refuse a link or a hard link (see windows::sqlite_system_calls).
bool guard_sqlite_opens() {
  static const bool guarded = [] {
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    if (vfs == nullptr || vfs->iVersion < 3 || vfs->xSetSystemCall == nullptr) return false;
    for (const windows::SqliteSystemCall& call : windows::sqlite_system_calls()) {
      if (vfs->xSetSystemCall(vfs, call.name, reinterpret_cast<sqlite3_syscall_ptr>(call.call)) !=
          SQLITE_OK) {
        return false;
      }
    }
    return true;
  }();
  return guarded;
}

// The refusal behind a failure, when the guarded open refused a file on this thread meanwhile:
// it is the answer, and says which file.
SqlError with_refusal(SqlError error) {
  auto refused = windows::take_refused_sqlite_open();
  if (!refused) return error;
  const char* how = refused->error == windows::DataFileError::kHardLink ? "through a hard link"
                                                                        : "through a link";
  return SqlError{SQLITE_CANTOPEN,
                  std::string("Refusing to open the history database ") + how + ": " +
                      path_utf8(refused->path),
                  true};
}

}  // namespace

bool SqlError::is_busy() const { return primary_code() == SQLITE_BUSY; }

std::string SqlError::describe() const { return message + " (code " + std::to_string(code) + ")"; }

void Connection::Close::operator()(sqlite3* db) const noexcept {
  // Statements are finalised by their owners first; v2 defers the close should one be left.
  sqlite3_close_v2(db);
}

SqlError Connection::last_error(int code) const {
  if (!db_) return with_refusal({code, sqlite3_errstr(code)});
  return with_refusal({sqlite3_extended_errcode(db_.get()), sqlite3_errmsg(db_.get())});
}

SqlResult<Connection> Connection::open(const std::filesystem::path& given) {
  // An absolute path never starts with "file:", so even a SQLite built to read every such name
  // as a URI opens the file of that name.
  std::error_code absolute_error;
  const std::filesystem::path file = std::filesystem::absolute(given, absolute_error);
  if (absolute_error) {
    return base::Unexpected(SqlError{SQLITE_CANTOPEN,
                                     "Cannot make the history database path "
                                     "absolute: " +
                                         absolute_error.message()});
  }
  // The database and its two companion files are never opened through a link: a link planted
  // there would have the history written into (or read from) a file outside the data folder.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::path part = file;
    part += suffix;
    auto kind = windows::entry_kind(part);
    if (kind && *kind == windows::EntryKind::kLink) {
      return base::Unexpected(
          SqlError{SQLITE_CANTOPEN,
                   "Refusing to open the history database through a link: " + path_utf8(part),
                   true});
    }
  }
  if (!guard_sqlite_opens()) {
    return base::Unexpected(
        SqlError{SQLITE_CANTOPEN, "SQLite's file calls cannot be guarded against links", true});
  }
  (void)windows::take_refused_sqlite_open();  // a refusal of an earlier, finished attempt
  sqlite3* db = nullptr;
  // No SQLITE_OPEN_URI: the path is a plain path. NOFOLLOW closes the gap between the look
  // above and the open.
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX;
  const int code = sqlite3_open_v2(path_utf8(file).c_str(), &db, flags, nullptr);
  Connection connection(db);
  if (code != SQLITE_OK) {
    if (db == nullptr) return base::Unexpected(with_refusal(SqlError{code, sqlite3_errstr(code)}));
    SqlError error = connection.last_error(code);
    // SQLite's own look at the path found a link on the way (a folder swapped for one).
    if (error.code == SQLITE_CANTOPEN_SYMLINK) {
      return base::Unexpected(SqlError{
          error.code, "Refusing to open the history database through a link: " + path_utf8(file),
          true});
    }
    return base::Unexpected(std::move(error));
  }
  sqlite3_extended_result_codes(db, 1);
  return connection;
}

SqlResult<void> Connection::distrust_schema() {
  struct Setting {
    int option;
    int value;
    const char* name;
  };
  static constexpr Setting kSettings[] = {
      {SQLITE_DBCONFIG_DEFENSIVE, 1, "defensive mode"},
      {SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, "trusted_schema"},
      {SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, "triggers"},
      {SQLITE_DBCONFIG_ENABLE_VIEW, 0, "views"},
  };
  for (const Setting& setting : kSettings) {
    int now = -1;
    const int code = sqlite3_db_config(db_.get(), setting.option, setting.value, &now);
    if (code != SQLITE_OK) return base::Unexpected(last_error(code));
    if (now != setting.value) {
      return base::Unexpected(
          SqlError{SQLITE_MISUSE, std::string("SQLite did not set ") + setting.name + " as asked"});
    }
  }
  return {};
}

SqlResult<void> Connection::execute(std::string_view sql) {
  // sqlite3_exec needs a terminated text; statements are constants, so this copy is cheap.
  const std::string text(sql);
  char* message = nullptr;
  const int code = sqlite3_exec(db_.get(), text.c_str(), nullptr, nullptr, &message);
  if (code == SQLITE_OK) return {};
  SqlError error{sqlite3_extended_errcode(db_.get()),
                 message != nullptr ? message : sqlite3_errstr(code)};
  sqlite3_free(message);
  return base::Unexpected(with_refusal(std::move(error)));
}

SqlResult<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* statement = nullptr;
  const int code = sqlite3_prepare_v2(db_.get(), sql.data(), length_of(sql), &statement, nullptr);
  if (code != SQLITE_OK) {
    sqlite3_finalize(statement);
    return base::Unexpected(last_error(code));
  }
  return Statement(statement, db_.get());
}

struct Connection::Kept {
  std::string sql;
  Statement statement;
};

Connection::Connection() = default;
Connection::Connection(sqlite3* db) : db_(db) {}
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() = default;

SqlResult<CachedStatement> Connection::cached(std::string_view sql) {
  for (const auto& kept : kept_) {
    if (kept->sql == sql) return CachedStatement(&kept->statement);
  }
  auto prepared = prepare(sql);
  if (!prepared) return base::Unexpected(std::move(prepared.error()));
  kept_.push_back(std::make_unique<Kept>(Kept{std::string(sql), std::move(*prepared)}));
  return CachedStatement(&kept_.back()->statement);
}

bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_.get()) == 0; }

std::int64_t Connection::changes() const { return sqlite3_changes64(db_.get()); }

SqlResult<void> Connection::set_busy_timeout(int milliseconds) {
  const int code = sqlite3_busy_timeout(db_.get(), milliseconds);
  if (code != SQLITE_OK) return base::Unexpected(last_error(code));
  return {};
}

void Statement::Finalize::operator()(sqlite3_stmt* statement) const noexcept {
  sqlite3_finalize(statement);
}

SqlError Statement::last_error(int code) const {
  if (db_ == nullptr) return with_refusal({code, sqlite3_errstr(code)});
  return with_refusal({sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)});
}

SqlResult<void> Statement::bind(int index, std::int64_t value) {
  const int code = sqlite3_bind_int64(statement_.get(), index, value);
  if (code != SQLITE_OK) return base::Unexpected(last_error(code));
  return {};
}

SqlResult<void> Statement::bind(int index, std::string_view text) {
  const int length = length_of(text);
  if (length < 0) return base::Unexpected(SqlError{SQLITE_TOOBIG, sqlite3_errstr(SQLITE_TOOBIG)});
  const int code = sqlite3_bind_text(statement_.get(), index, text.empty() ? "" : text.data(),
                                     length, SQLITE_TRANSIENT);
  if (code != SQLITE_OK) return base::Unexpected(last_error(code));
  return {};
}

SqlResult<bool> Statement::step() {
  const int code = sqlite3_step(statement_.get());
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  return base::Unexpected(last_error(code));
}

SqlResult<void> Statement::run() {
  while (true) {
    auto stepped = step();
    if (!stepped) return base::Unexpected(std::move(stepped.error()));
    if (!*stepped) return {};
  }
}

void Statement::reset() {
  // The code sqlite3_reset returns is the last step's, already reported by step().
  sqlite3_reset(statement_.get());
  sqlite3_clear_bindings(statement_.get());
}

std::optional<std::string> Statement::column_text(int index) const {
  const unsigned char* text = sqlite3_column_text(statement_.get(), index);
  if (text == nullptr) return std::nullopt;
  const int length = sqlite3_column_bytes(statement_.get(), index);
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
}

std::int64_t Statement::column_int64(int index) const {
  return sqlite3_column_int64(statement_.get(), index);
}

}  // namespace pelmor::history::sqlite
