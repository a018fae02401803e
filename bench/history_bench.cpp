// The history database under the load the program puts on it: an append is an upsert and a
// prune of the journal, and a page of the journal reads and decodes the whole journal (1000
// entries at most) before cutting one page out of it. The append to a full journal is measured
// against the same rows written by bare SQLite calls in the same run.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/fresh_folder.hpp"
#include "bench/side_by_side.hpp"
#include "core/history/entry_with_id.hpp"
#include "core/history/operation_journal.hpp"
#include "core/history/statements.hpp"
#include "core/history/store.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"

namespace {

using namespace pelmor;
using history::OperationJournalEntry;

// A database in a fresh folder, removed at the end.
class BenchDatabase {
 public:
  BenchDatabase() : folder_(pelmor::bench::fresh_folder("pelmor-bench")) {
    auto opened = history::open_history_store(folder_ / "history.db");
    if (!opened) throw std::runtime_error(opened.error().display());
    store_ = std::move(*opened);
  }
  ~BenchDatabase() {
    store_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  history::HistoryStore& store() { return *store_; }
  runtime::Runtime& runtime() { return runtime_; }

  void append(OperationJournalEntry entry) {
    auto done =
        runtime::block_on(runtime_, history::append_journal_entry(*store_, std::move(entry)));
    if (!done) throw std::runtime_error(done.error().display());
  }

 private:
  std::filesystem::path folder_;
  runtime::Runtime runtime_;
  std::shared_ptr<history::HistoryStore> store_;
};

// The baseline: the journal's rows written with SQLite's C API alone, on one thread, over the
// store's schema, connection settings and statements (the upsert, then the prune: a count and
// deletes of the oldest rows), prepared once, one transaction per row.
class RawJournal {
 public:
  RawJournal() : folder_(pelmor::bench::fresh_folder("pelmor-bench")) {
    std::filesystem::create_directories(folder_);
    check(sqlite3_open_v2((folder_ / "history.db").c_str(), &db_,
                          SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                          nullptr));
    exec("PRAGMA journal_mode = WAL;");
    exec("PRAGMA synchronous = NORMAL;");
    exec("PRAGMA temp_store = MEMORY;");
    exec(std::string(history::statements::kSchema));
    begin_ = prepare(history::statements::kBegin);
    upsert_ = prepare(history::statements::kUpsert);
    count_ = prepare(history::statements::kCount);
    delete_oldest_ = prepare(history::statements::kDeleteOldest);
    commit_ = prepare(history::statements::kCommit);
  }
  ~RawJournal() {
    for (sqlite3_stmt* statement : {begin_, upsert_, count_, delete_oldest_, commit_}) {
      sqlite3_finalize(statement);
    }
    sqlite3_close_v2(db_);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  RawJournal(const RawJournal&) = delete;
  RawJournal& operator=(const RawJournal&) = delete;

  void append(const std::string& entry_id, std::int64_t created_at, const std::string& payload) {
    const std::string_view file = history::kJournalFileName;
    const auto max = static_cast<std::int64_t>(history::kJournalMaxEntries);
    done(begin_);
    sqlite3_bind_text(upsert_, 1, file.data(), static_cast<int>(file.size()), SQLITE_STATIC);
    sqlite3_bind_text(upsert_, 2, entry_id.data(), static_cast<int>(entry_id.size()),
                      SQLITE_STATIC);
    sqlite3_bind_int64(upsert_, 3, created_at);
    sqlite3_bind_text(upsert_, 4, payload.data(), static_cast<int>(payload.size()), SQLITE_STATIC);
    done(upsert_);
    sqlite3_bind_text(count_, 1, file.data(), static_cast<int>(file.size()), SQLITE_STATIC);
    if (sqlite3_step(count_) != SQLITE_ROW) fail();
    std::int64_t count = sqlite3_column_int64(count_, 0);
    sqlite3_reset(count_);
    while (count > max) {
      sqlite3_bind_text(delete_oldest_, 1, file.data(), static_cast<int>(file.size()),
                        SQLITE_STATIC);
      sqlite3_bind_int64(delete_oldest_, 2, count - max);
      done(delete_oldest_);
      count -= sqlite3_changes64(db_);
    }
    done(commit_);
  }

 private:
  [[noreturn]] void fail() const { throw std::runtime_error(sqlite3_errmsg(db_)); }
  void check(int code) const {
    if (code != SQLITE_OK) fail();
  }
  void exec(const std::string& sql) const {
    check(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr));
  }
  sqlite3_stmt* prepare(std::string_view sql) const {
    sqlite3_stmt* statement = nullptr;
    check(sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr));
    return statement;
  }
  void done(sqlite3_stmt* statement) const {
    const int code = sqlite3_step(statement);
    sqlite3_reset(statement);
    if (code != SQLITE_DONE) fail();
  }

  std::filesystem::path folder_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* begin_ = nullptr;
  sqlite3_stmt* upsert_ = nullptr;
  sqlite3_stmt* count_ = nullptr;
  sqlite3_stmt* delete_oldest_ = nullptr;
  sqlite3_stmt* commit_ = nullptr;
};

std::string id_of(std::size_t n) {
  std::string id("e");
  id.append(std::to_string(n));
  return id;
}

// An entry the size a feature writes: a short summary and a small details object.
OperationJournalEntry entry(std::string id) {
  OperationJournalEntry e;
  e.journal_id = std::move(id);
  e.feature = history::OperationJournalFeature::kCleaner;
  e.action_type = "cleanup";
  e.target_id = "temp";
  e.target_label = "Temporary files";
  e.summary = "Removed 412 files (1.2 GB) from the temporary folders";
  e.risk = history::OperationRisk::kCaution;
  e.revertability = history::OperationRevertability::kNone;
  e.details = json::Value{{"files", 412}, {"bytes", 1288490188}, {"categories", {"temp", "cache"}}};
  e.source_history_id = "7a1d0b7e-41f2-4b4e-9a3c-1c2d3e4f5a6b";
  return e;
}

void BM_AppendToAGrowingJournal(benchmark::State& state) {
  BenchDatabase database;
  std::size_t next = 0;
  for (auto _ : state) database.append(entry(id_of(next++)));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_AppendToAGrowingJournal)->Unit(benchmark::kMicrosecond)->UseRealTime();

// What the baseline stores for an entry: the row an append writes for it.
struct RawRow {
  std::string entry_id;
  std::int64_t created_at;
  std::string payload;
};

RawRow raw_row(const OperationJournalEntry& e) {
  const auto value = history::operation_journal_entry_to_json(history::prepare_journal_entry(e));
  if (!value) throw std::runtime_error(value.error().message);
  auto text = history::payload_text(*value);
  if (!text) throw std::runtime_error(text.error().message);
  return {e.journal_id, history::json_entry_timestamp(*value), std::move(*text)};
}

// Every append to a full journal also deletes its oldest entry. Each iteration appends one
// entry through the store (the time reported) and writes the same row to a second full journal
// with bare SQLite calls; "raw_us" is the baseline's mean and "vs_raw" the ratio of the two.
// The loop runs in a task on the runtime, where the program's callers await the append, so the
// time is the append's own, not that of a thread waiting for the runtime.
void BM_AppendToAFullJournal(benchmark::State& state) {
  BenchDatabase database;
  RawJournal raw;
  std::size_t next = 0;
  for (; next < history::kJournalMaxEntries; ++next) {
    database.append(entry(id_of(next)));
    const RawRow row = raw_row(entry(id_of(next)));
    raw.append(row.entry_id, row.created_at, row.payload);
  }
  pelmor::bench::SideBySide timing(state);
  using Clock = pelmor::bench::SideBySide::Clock;
  auto loop = [&]() -> asio::awaitable<void> {
    for (auto _ : state) {
      OperationJournalEntry appended = entry(id_of(next++));
      const RawRow row = raw_row(appended);
      const auto start = Clock::now();
      auto done = co_await history::append_journal_entry(database.store(), std::move(appended));
      const auto stored = Clock::now();
      if (!done) {
        state.SkipWithError(done.error().display().c_str());
        break;
      }
      raw.append(row.entry_id, row.created_at, row.payload);
      timing.add(stored - start, Clock::now() - stored);
    }
  };
  runtime::block_on(database.runtime(), loop());
  timing.report_ratio<std::micro>("raw_us", "vs_raw");
}
BENCHMARK(BM_AppendToAFullJournal)->Unit(benchmark::kMicrosecond)->UseManualTime();

// What fetch_operation_journal does for one page of a full journal, reply text included.
void BM_ReadAPageOfAFullJournal(benchmark::State& state) {
  BenchDatabase database;
  for (std::size_t i = 0; i < history::kJournalMaxEntries; ++i) {
    database.append(entry(id_of(i)));
  }
  const auto feature = state.range(0) == 0 ? std::optional<history::OperationJournalFeature>()
                                           : history::OperationJournalFeature::kBooster;
  for (auto _ : state) {
    auto page = runtime::block_on(
        database.runtime(), history::read_operation_journal_page(database.store(), 3, 20, feature));
    if (!page) throw std::runtime_error(page.error().display());
    auto body = history::page_reply_body(std::move(*page));
    benchmark::DoNotOptimize(body);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_ReadAPageOfAFullJournal)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
