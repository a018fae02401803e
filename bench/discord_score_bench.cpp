// The presence's machine score over a 100,000-entry cleaner history in a real SQLite database
// and the simulated default machine's startup entries: compute_pelmor_score as the presence
// calls it every 15 s (the tweak count, both reads through the features' registered readers, the
// ladder and the sum), measured against the same history read and startup listing done
// directly, in the same run. "direct_ms" is the baseline's mean and "vs_direct" the ratio.
#include <benchmark/benchmark.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/fresh_folder.hpp"
#include "bench/side_by_side.hpp"
#include "commands/command_table.hpp"
#include "context/context.hpp"
#include "context/journal.hpp"
#include "context/optimization_state.hpp"
#include "core/history/entry_with_id.hpp"
#include "core/history/store.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "features/booster/startup_apps/service.hpp"
#include "features/cleaner/history/cleaner_history.hpp"
#include "features/cleaner/history/history_commands.hpp"
#include "features/discord_rpc/score.hpp"
#include "support/checkout_paths.hpp"

namespace {

using namespace pelmor;

constexpr std::size_t kCleans = 100'000;
constexpr std::int64_t kNow = 1'800'000'000;
// The smoke run of the sanitized host build (PELMOR_BENCH_SMOKE set) only shows that the
// benchmark still works: writing the full history there took three minutes.
constexpr std::size_t kSmokeCleans = 2'000;

std::size_t clean_count() {
  return std::getenv("PELMOR_BENCH_SMOKE") != nullptr ? kSmokeCleans : kCleans;
}

// The stored history, written in one transaction: a clean an hour apart, the newest first.
void seed_history(const history::HistoryStore& store) {
  auto lease = store.pool()->acquire();
  if (!lease) throw std::runtime_error(lease.error());
  if (!(*lease)->execute("BEGIN")) throw std::runtime_error("no transaction");
  auto insert = (*lease)->prepare(
      "INSERT OR REPLACE INTO history_entries (filename, entry_id, created_at, payload) "
      "VALUES (?1, ?2, ?3, ?4)");
  if (!insert) throw std::runtime_error("no statement");
  // One entry's stored form, built once; each row only changes its id and time.
  cleaner::CleanerHistoryEntry clean =
      cleaner::single_category_history_entry("clean-0", "Temporary files", 412, 1'288'490'188);
  clean.timestamp = history::HistoryTime::from_unix_seconds(kNow);
  history::OperationJournalEntry entry = cleaner::cleaner_history_to_store_entry(clean);
  entry.timestamp = clean.timestamp;
  auto base = json::to_value(entry);
  if (!base) throw std::runtime_error("no payload");
  json::Value row = *base;
  for (std::size_t i = 0, cleans = clean_count(); i < cleans; ++i) {
    const std::string id = "journal-" + std::to_string(i);
    const std::int64_t at = kNow - 3600 * static_cast<std::int64_t>(i);
    row["journalId"] = id;
    row["timestamp"] = at;
    auto payload = history::payload_text(row);
    if (!payload) throw std::runtime_error("no payload");
    (void)insert->bind(1, history::kJournalFileName);
    (void)insert->bind(2, id);
    (void)insert->bind(3, at);
    (void)insert->bind(4, *payload);
    if (!insert->run()) throw std::runtime_error("insert failed");
    insert->reset();
  }
  if (!(*lease)->execute("COMMIT")) throw std::runtime_error("no commit");
}

asio::awaitable<std::size_t> direct_history(commands::AppHandle app) {
  auto read =
      co_await context::read_journal_entries(app, history::OperationJournalFeature::kCleaner);
  if (!read) throw std::runtime_error(read.error().display());
  std::size_t count = 0;
  for (const history::OperationJournalEntry& entry : *read) {
    count += cleaner::cleaner_history_from_store_entry(entry).timestamp.unix_seconds() > 0;
  }
  co_return count;
}

asio::awaitable<std::size_t> direct_startup(commands::AppHandle app) {
  auto listed = co_await booster::get_startup_apps_cached(app, true);
  if (!listed) throw std::runtime_error(listed.error().display());
  co_return listed->apps.size();
}

asio::awaitable<std::size_t> direct_reads(commands::AppHandle app) {
  using namespace asio::experimental::awaitable_operators;
  auto [cleans, entries] = co_await (direct_history(app) && direct_startup(app));
  co_return cleans + entries;
}

class Program {
 public:
  Program() : folder_(pelmor::bench::fresh_folder("pelmor-score-bench")), table_(runtime_) {
    auto sim = windows::sim::SimMachine::from_image_file(pelmor::checkout::default_image_path());
    if (!sim) throw std::runtime_error(sim.error());
    sim_ = std::make_unique<windows::sim::SimMachine>(std::move(*sim));
    app_.state().manage(
        std::shared_ptr<windows::Machine>(&sim_->machine(), [](windows::Machine*) {}));
    if (!context::install_app_context(app_, runtime_, folder_).empty()) {
      throw std::runtime_error("no application context");
    }
    if (!booster::install_startup_apps(table_, app_).empty()) {
      throw std::runtime_error("startup apps not installed");
    }
    cleaner::manage_cleaner_history_times(app_.state());
    auto tweaks = std::make_shared<context::OptimizationState>();
    for (int i = 0; i < 60; ++i) {
      context::Optimization tweak;
      tweak.id = "tweak-" + std::to_string(i);
      tweak.enabled = i % 3 == 0;
      tweaks->optimizations.push_back(std::move(tweak));
    }
    app_.state().manage(std::move(tweaks));
    auto store = app_.state().get<context::AppContext>()->history_store();
    if (!store) throw std::runtime_error(store.error().display());
    seed_history(**store);
  }
  ~Program() {
    runtime_.shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::string score() {
    return runtime::block_on(runtime_, discord_rpc::compute_pelmor_score(app_, kNow)).state;
  }
  std::size_t direct() { return runtime::block_on(runtime_, direct_reads(app_)); }

 private:
  std::filesystem::path folder_;
  runtime::Runtime runtime_;
  commands::CommandTable table_;
  commands::AppHandle app_;
  std::unique_ptr<windows::sim::SimMachine> sim_;
};

void BM_PelmorScoreOverAFullCleanerHistory(benchmark::State& state) {
  Program program;
  if (program.score().rfind("pelmor Score: ", 0) != 0 || program.direct() < clean_count()) {
    state.SkipWithError("unexpected score");
    return;
  }
  pelmor::bench::SideBySide timing(state);
  for (auto _ : state) {
    timing.run([&] { benchmark::DoNotOptimize(program.score()); },
               [&] { benchmark::DoNotOptimize(program.direct()); });
  }
  timing.report_ratio<std::milli>("direct_ms", "vs_direct");
}
BENCHMARK(BM_PelmorScoreOverAFullCleanerHistory)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
