// The history database under the load the program puts on it: an append is an upsert and a
// prune of the journal, and a page of the journal reads and decodes the whole journal (1000
// entries at most) before cutting one page out of it.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "core/history/entry_with_id.hpp"
#include "core/history/operation_journal.hpp"
#include "core/history/store.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"

namespace {

using namespace pelmor;
using history::OperationJournalEntry;

// A database in a fresh folder, removed at the end.
class BenchDatabase {
 public:
  BenchDatabase() {
    static std::atomic<unsigned> counter{0};
    folder_ = std::filesystem::temp_directory_path() /
              ("pelmor-bench-" +
               std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
               std::to_string(counter++));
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

// Every append to a full journal also deletes its oldest entry.
void BM_AppendToAFullJournal(benchmark::State& state) {
  BenchDatabase database;
  std::size_t next = 0;
  for (; next < history::kJournalMaxEntries; ++next) database.append(entry(id_of(next)));
  for (auto _ : state) database.append(entry(id_of(next++)));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_AppendToAFullJournal)->Unit(benchmark::kMicrosecond)->UseRealTime();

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
