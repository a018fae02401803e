// One status check of the uninstall monitor over 1,000 simulated processes, each with an image
// path, timed against the listing it cannot avoid (one walk of the process table, which tells a
// snapshot never taken from an entry that could not be read, and one image query per process)
// in the same iteration (counter check_over_listing, goal: at most 1.5). The listing is taken the
// way the check takes it, on the pool for blocking work from a task of the runtime, so that both
// pay the same hand-overs between threads and the ratio is the check's own work. The check takes
// its longest road: nothing of the uninstall runs, so every process is tested against the install
// folder and the uninstaller names before the grace period is asked. Counter bare_listing_us: the
// same listing called directly, without the hand-overs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "bench/side_by_side.hpp"
#include "commands/managed_state.hpp"
#include "core/runtime/blocking.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/windows/processes.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "features/uninstaller/applications/monitor.hpp"

namespace {

using namespace pelmor;

constexpr std::uint32_t kProcesses = 1000;
constexpr std::uint32_t kWatched = 90000;

void BM_UninstallStatusCheckAgainstListing(benchmark::State& state) {
  windows::sim::SimMachine sim;
  uninstaller::ProcessIdSet initial;
  for (std::uint32_t i = 0; i < kProcesses; ++i) {
    windows::sim::SimProcesses::Process process;
    process.entry.process_id = 1000 + i;
    process.entry.exe_file = "worker" + std::to_string(i) + ".exe";
    process.entry.session_id = 1;
    process.entry.parent_process_id = 1000 + i / 2;
    process.image_path = "C:\\Program Files\\Vendor " + std::to_string(i % 40) + "\\Product " +
                         std::to_string(i) + "\\worker" + std::to_string(i) + ".exe";
    sim.processes().add_process(std::move(process));
    // Half were there before the launch; the rest started since and are tested.
    if (i % 2 == 0) initial.insert(1000 + i);
  }
  commands::AppHandle app;
  app.state().manage(std::shared_ptr<windows::Machine>(&sim.machine(), [](windows::Machine*) {}));
  auto tracking = std::make_shared<uninstaller::UninstallMonitorState>();
  app.state().manage(tracking);
  runtime::Runtime runtime;
  uninstaller::UninstallTrackingEntry entry;
  entry.software_id = "HKLM\\SOFTWARE\\Zeta";
  entry.software_name = "Zeta Forge";
  entry.initial_processes = initial;
  entry.install_location = "C:\\Program Files\\Zeta Forge";
  entry.uninstall_file = "unins000.exe";
  entry.started = std::chrono::steady_clock::now();
  tracking->store(kWatched, entry);

  windows::Processes& processes = sim.machine().processes();
  // The processes listed with an image path, from one walk as the check takes it.
  const auto list = [&processes] {
    std::size_t found = 0;
    auto listed = windows::list_process_table(processes);
    if (!listed) return found;
    for (const windows::ProcessEntry& process : *listed) {
      if (auto path = processes.full_image_name(process.process_id); path && *path) ++found;
    }
    return found;
  };
  bench::SideBySide timing(state);
  std::chrono::steady_clock::duration bare{};
  for (auto _ : state) {
    tracking->reset_no_process_timer(kWatched);
    bool finished = true;
    std::size_t paths = 0;
    timing.run(
        [&] {
          auto checked =
              runtime::block_on(runtime, uninstaller::check_uninstall_status(app, kWatched));
          finished = !checked || *checked;
        },
        [&] {
          runtime::block_on(runtime, [&]() -> asio::awaitable<void> {
            co_await runtime::run_blocking([&] { paths = list(); });
          }());
        });
    const auto bare_start = std::chrono::steady_clock::now();
    if (list() != kProcesses) paths = 0;
    bare += std::chrono::steady_clock::now() - bare_start;
    if (finished || paths != kProcesses) {
      state.SkipWithError("the check ended or the listing missed processes");
      break;
    }
  }
  timing.report_ratio<std::micro>("listing_us", "check_over_listing");
  if (state.iterations() > 0) {
    state.counters["bare_listing_us"] = std::chrono::duration<double, std::micro>(bare).count() /
                                        static_cast<double>(state.iterations());
  }
  runtime.shutdown();
}
BENCHMARK(BM_UninstallStatusCheckAgainstListing)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
