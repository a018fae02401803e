// The whole tweak list over every script of the catalogue on the simulated machine (build 22631):
// the stored state read, the build read, the gate, detection on the data-parallel pool and the
// records. The baseline, in the same run, reads the same stored file and the build and calls
// every supported script's detect directly, one after another, which makes exactly the facility
// calls the detects make. The ratio shows what the list computation adds around them.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bench/side_by_side.hpp"
#include "core/storage/data_files.hpp"
#include "core/system/os_version.hpp"
#include "core/windows/registry.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "features/optimizations/catalogue.hpp"
#include "features/optimizations/store.hpp"

namespace {

using namespace pelmor;

windows::sim::SimMachine& seeded_machine() {
  static windows::sim::SimMachine* machine = [] {
    auto loaded =
        windows::sim::SimMachine::from_image_file(PELMOR_SOURCE_DIR "/tests/machines/default.json");
    auto* sim = loaded ? new windows::sim::SimMachine(std::move(*loaded))
                       : new windows::sim::SimMachine();
    (void)windows::write_registry_value(sim->machine().registry(),
                                        windows::RegistryRoot::local_machine,
                                        core::kCurrentVersionKey, "CurrentBuildNumber",
                                        windows::RegSz{"22631"});
    return sim;
  }();
  return *machine;
}

std::filesystem::path stored_state_file() {
  static const std::filesystem::path path = [] {
    auto folder = std::filesystem::temp_directory_path() / "pelmor-optimizations-list-bench";
    std::filesystem::create_directories(folder);
    auto file = folder / "optimizations.json";
    std::ofstream(file) << R"([{"id":"mmcss","enabled":true,"lastEdited":"2026-01-01T00:00:00.000Z"},)"
                           R"({"id":"telemetry","enabled":false,"lastEdited":null}])";
    return file;
  }();
  return path;
}

void BM_OptimizationListVersusDetects(benchmark::State& state) {
  windows::Machine& machine = seeded_machine().machine();
  runtime::ParallelPool pool;
  const std::filesystem::path file = stored_state_file();
  bench::SideBySide timing(state);
  for (auto _ : state) {
    timing.run(
        [&] {
          auto stored = optimizations::load_optimization_states_blocking(file);
          if (!stored) state.SkipWithError("the stored state did not load");
          auto list = optimizations::compute_optimization_list(machine, pool, *stored);
          benchmark::DoNotOptimize(list);
        },
        [&] {
          auto bytes = core::read_file(file);
          benchmark::DoNotOptimize(bytes);
          const auto build = core::read_windows_build_number(machine);
          benchmark::DoNotOptimize(build);
          optimizations::scripts::ScriptContext context =
              optimizations::scripts::script_context(machine);
          for (const optimizations::OptimizationScript& script :
               optimizations::optimization_scripts()) {
            auto detected = script.detect(context);
            benchmark::DoNotOptimize(detected);
          }
        });
  }
  timing.report_ratio<std::milli>("detects_ms", "list_over_detects");
}
BENCHMARK(BM_OptimizationListVersusDetects)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
