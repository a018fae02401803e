// A page of the booster history out of a full journal: fetch_booster_history through the real
// dispatcher (the journal read, the conversion of each entry and the reply text), measured
// against the journal's own page read of the same entries with its reply text, in the same run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/fresh_folder.hpp"
#include "bench/side_by_side.hpp"
#include "commands/command_table.hpp"
#include "commands/invoke.hpp"
#include "context/context.hpp"
#include "context/journal.hpp"
#include "core/history/booster.hpp"
#include "core/history/entry_with_id.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "features/booster/history/booster_history_commands.hpp"

namespace {

using namespace pelmor;
using history::OperationJournalEntry;

// Half booster entries the size a service change writes, half cleaner entries.
OperationJournalEntry mixed_entry(std::size_t i) {
  if (i % 2 == 0) {
    history::BoosterHistoryEntry entry;
    entry.id = "booster-" + std::to_string(i);
    entry.timestamp = history::HistoryTime::from_unix_seconds(1'700'000'000);
    entry.action_type = history::BoosterActionType::kServiceConfiguration;
    entry.item_name = "Spooler";
    entry.description = "Changed service 'Print Spooler' startup type to Manual";
    entry.previous_state = json::Value{{"name", "Spooler"}, {"startup_type", "Automatic"}};
    entry.new_state = json::Value{{"name", "Spooler"}, {"startup_type", "Manual"}};
    return history::booster_entry_to_history_record(entry);
  }
  OperationJournalEntry e;
  e.journal_id = "cleaner-" + std::to_string(i);
  e.feature = history::OperationJournalFeature::kCleaner;
  e.action_type = "cleanup";
  e.target_label = "Temporary files";
  e.summary = "Removed 412 files (1.2 GB) from the temporary folders";
  e.details = json::Value{{"files", 412}, {"bytes", 1288490188}};
  return e;
}

// The program over a data folder with a full journal, and the booster history installed.
class Program {
 public:
  Program() : folder_(pelmor::bench::fresh_folder("pelmor-booster-bench")), table_(runtime_) {
    if (!context::install_app_context(app_, runtime_, folder_).empty()) {
      throw std::runtime_error("no application context");
    }
    if (!booster::install_booster_history(table_, app_).empty()) {
      throw std::runtime_error("booster history not installed");
    }
    for (std::size_t i = 0; i < history::kJournalMaxEntries; ++i) {
      auto done = runtime::block_on(runtime_, context::append_journal_entry(app_, mixed_entry(i)));
      if (!done) throw std::runtime_error(done.error().display());
    }
  }
  ~Program() {
    runtime_.shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::string fetch_page() {
    std::promise<commands::InvokeReply> replied;
    auto reply = replied.get_future();
    commands::InvokeCall call;
    call.command = "fetch_booster_history";
    call.payload = json::Value{{"page", 3}, {"pageSize", 20}};
    call.source.app = app_;
    call.reply = commands::ReplyChannel(
        [&replied](commands::InvokeReply settled) { replied.set_value(std::move(settled)); });
    if (!table_.dispatch_invoke(std::move(call))) throw std::runtime_error("not dispatched");
    commands::InvokeReply settled = reply.get();
    if (settled.status != commands::ReplyStatus::kOk) throw std::runtime_error(settled.body);
    return std::move(settled.body);
  }

  std::string journal_page() {
    auto page =
        runtime::block_on(runtime_, context::read_operation_journal_page(
                                        app_, 3, 20, history::OperationJournalFeature::kBooster));
    if (!page) throw std::runtime_error(page.error().display());
    auto body = history::page_reply_body(std::move(*page));
    if (!body) throw std::runtime_error(body.error().message);
    return std::move(*body);
  }

 private:
  std::filesystem::path folder_;
  runtime::Runtime runtime_;
  commands::CommandTable table_;
  commands::AppHandle app_;
};

// Each iteration reads the page through the command (the time reported) and through the
// journal; "journal_ms" is the baseline's mean and "vs_journal" the ratio of the two.
void BM_FetchABoosterPageOfAFullJournal(benchmark::State& state) {
  Program program;
  pelmor::bench::SideBySide timing(state);
  for (auto _ : state) {
    timing.run([&] { benchmark::DoNotOptimize(program.fetch_page()); },
               [&] { benchmark::DoNotOptimize(program.journal_page()); });
  }
  timing.report_ratio<std::milli>("journal_ms", "vs_journal");
}
BENCHMARK(BM_FetchABoosterPageOfAFullJournal)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
