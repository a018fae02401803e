// A warm system information bundle call (every record in the cache's memory tier, so the call is
// the load of the last bundle, fifteen memory hits, the merge and the save) against loading and
// saving the same durable snapshot alone, in the same run. The ratio shows what the collection
// and merge cost beyond the snapshot's own file work.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/fresh_folder.hpp"
#include "bench/side_by_side.hpp"
#include "context/context.hpp"
#include "core/graphics_sources.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/storage/durable_snapshot.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "features/system/inventory/bundle.hpp"
#include "support/checkout_paths.hpp"

namespace {

using namespace pelmor;
namespace fs = std::filesystem;
using Bundle = system::SystemInformationBundle;

// Both the detailed and the inventory source of the Fixture return this one record, so they
// describe the same card. The memory size is 10 GiB: 10 * 1024 * 1024 * 1024 = 10737418240.
core::GpuInformation adapter() {
  core::GpuInformation gpu;
  gpu.name = "NVIDIA GeForce RTX 3080";
  gpu.manufacturer = "NVIDIA";
  gpu.memory_size_bytes = 10737418240;
  gpu.driver_version = "31.0.15.5222";
  return gpu;
}

// Holds everything a bundle call needs. Members are built in the order declared, so the runtime
// exists before the constructor body hands it to the context, and they are destroyed in reverse
// after the destructor body has run. The data folder callback captures this, so a Fixture has to
// stay at its address.
struct Fixture {
  fs::path folder = bench::fresh_folder("pelmor-bundle-bench");
  runtime::Runtime runtime{[] {
    runtime::RuntimeOptions options;
    options.worker_threads = 4;
    return options;
  }()};
  std::shared_ptr<context::AppContext> context;
  windows::sim::SimMachine machine;
  core::GraphicsSources graphics;

  Fixture()
      : machine(*windows::sim::SimMachine::from_image_file(pelmor::checkout::default_image_path())) {
    fs::create_directories(folder);
    context = context::create_app_context("https://example.invalid", "https://example.invalid/api",
                                          "https://example.invalid/p.json", runtime);
    context::AppEnvironment environment;
    // Puts the program's data under the bench's own folder, which the destructor removes, so a run
    // neither reads nor leaves files in a real data folder.
    environment.resolve_data_folder = [this] {
      return base::Result<fs::path, std::string>(folder / "pelmor");
    };
    environment.package_version = "0.1.0";
    (void)context::initialize_app_directories(*context, environment);
    // The three graphics sources are coroutines that return fixed values without awaiting
    // anything, so no query of a real adapter enters the timing.
    graphics.summary =
        []() -> asio::awaitable<base::Result<core::Fetched<std::string>, core::AppError>> {
      co_return core::Fetched<std::string>{"NVIDIA GeForce RTX 3080", true};
    };
    graphics.detailed =
        []() -> asio::awaitable<base::Result<core::GpuInformation, core::AppError>> {
      co_return adapter();
    };
    graphics.inventory = []()
        -> asio::awaitable<base::Result<std::vector<core::GpuInformation>, windows::WindowsError>> {
      co_return std::vector<core::GpuInformation>{adapter()};
    };
  }
  // The runtime stops before the folder is removed, so its work is not left using files that are
  // being deleted. The error_code overload keeps a failed removal from throwing out of the
  // destructor.
  ~Fixture() {
    runtime.shutdown();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  Bundle bundle() {
    return runtime::block_on(
        runtime, system::get_system_information_bundle(*context, machine.machine(), graphics));
  }
};

// Samples four of the bundle's records; a single one that is not kFresh makes the result false.
bool all_fresh(const Bundle& b) {
  return b.hostname.status == core::MetricStatus::kFresh &&
         b.graphics.status == core::MetricStatus::kFresh &&
         b.gpu_details_all.status == core::MetricStatus::kFresh &&
         b.storage_details.status == core::MetricStatus::kFresh;
}

// Takes the snapshot by value so that the coroutine frame owns its copy across the awaits. Two
// checks follow the load: the outer one for a load that failed, the inner one for a load that
// yielded no snapshot. Either gives false, and nothing is saved.
asio::awaitable<bool> load_and_save(core::DurableSnapshot snapshot) {
  auto loaded = co_await core::load_durable_snapshot<Bundle>(snapshot);
  if (!loaded || !*loaded) co_return false;
  auto saved = co_await core::save_durable_snapshot(snapshot, (*loaded)->value);
  co_return saved.has_value();
}

// The order matters: the first bundle call also saves the snapshot that load_and_save later reads,
// so without it the second side would have nothing to load.
void BM_WarmBundleAgainstItsSnapshotAlone(benchmark::State& state) {
  Fixture fixture;
  // The first call reads the machine and fills the cache; the calls measured are memory hits.
  if (!all_fresh(fixture.bundle())) state.SkipWithError("the first bundle is not fresh");
  auto snapshot = system::system_information_bundle_snapshot_path(*fixture.context);
  if (!snapshot) {
    state.SkipWithError("no snapshot path");
    return;
  }
  bench::SideBySide timing(state);
  for (auto _ : state) {
    timing.run(
        [&] {
          Bundle b = fixture.bundle();
          if (!all_fresh(b)) state.SkipWithError("a warm bundle is not fresh");
          benchmark::DoNotOptimize(b);
        },
        [&] {
          if (!runtime::block_on(fixture.runtime, load_and_save(*snapshot))) {
            state.SkipWithError("the snapshot did not load and save");
          }
        });
  }
  timing.report_ratio<std::milli>("snapshot_load_save_ms", "bundle_over_snapshot");
}
// Manual time makes the benchmark report what SideBySide measures; the loop's wall clock would
// cover both sides together.
BENCHMARK(BM_WarmBundleAgainstItsSnapshotAlone)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
