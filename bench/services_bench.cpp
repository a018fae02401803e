// The services list read from a simulated Service Control Manager holding 300 third-party
// services, each with an executable that has version information and an icon. It is measured
// against the bare Service Control Manager calls that the read makes (open the manager, enumerate,
// then open and query the configuration of each service), and against those calls with the
// icon and version-resource reads of each executable, in the same run, so the ratios show what
// building the records costs beyond asking the machine.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/side_by_side.hpp"
#include "core/windows/environment.hpp"
#include "core/windows/services.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "features/booster/services/operations.hpp"

namespace {

using namespace pelmor;

constexpr int kServices = 300;

windows::sim::SimMachine& seeded_machine() {
  static windows::sim::SimMachine* machine = [] {
    auto* sim = new windows::sim::SimMachine();
    for (int i = 0; i < kServices; ++i) {
      const std::string folder = "C:\\Program Files\\Vendor " + std::to_string(i);
      windows::sim::SimFileInfo file;
      file.version_info =
          windows::sim::SimVersionInfo{std::pair<std::uint16_t, std::uint16_t>{0x0409, 0x04B0},
                                       {{"CompanyName", "Vendor " + std::to_string(i) + " Ltd."}}};
      file.icon = "iVBORw0KGgoAAAANSUhEUgAAACAAAAAgCAYAAABzenr0AAAAL0lEQVR42u3O";
      (void)sim->files().put(folder + "\\agent.exe", file);
      sim->services().put({.name = "VendorAgent" + std::to_string(i),
                           .display_name = "Vendor Agent " + std::to_string(i),
                           .state = windows::kServiceRunning,
                           .binary_path = "\"" + folder + "\\agent.exe\" --service",
                           .start_type = windows::kServiceAutoStart,
                           .description = "Keeps the vendor's software up to date."});
    }
    return sim;
  }();
  return *machine;
}

// The step both benchmarks time: the services list as the command reads it.
void list_services(benchmark::State& state, windows::Machine& machine) {
  auto list = booster::enumerate_services_blocking(machine);
  if (!list || list->size() != kServices) state.SkipWithError("the list is incomplete");
  benchmark::DoNotOptimize(list);
}

// The bare Service Control Manager calls of the list.
void raw_service_calls(windows::Machine& machine) {
  windows::ServiceManager& services = machine.services();
  auto manager = services.open_manager(windows::kScManagerEnumerateService);
  auto entries = services.enum_services(**manager);
  for (const auto& entry : *entries) {
    auto service = services.open_service(**manager, entry.name, windows::kServiceQueryConfig);
    auto config = services.query_raw_config(**service);
    benchmark::DoNotOptimize(config);
  }
}

// Every facility call of the list, the executable's icon and version resource included (the
// configuration's command line split as the list splits it).
void all_facility_calls(windows::Machine& machine) {
  windows::ServiceManager& services = machine.services();
  auto manager = services.open_manager(windows::kScManagerEnumerateService);
  auto entries = services.enum_services(**manager);
  for (const auto& entry : *entries) {
    auto service = services.open_service(**manager, entry.name, windows::kServiceQueryConfig);
    auto config = windows::query_service_config(services, machine.environment(), **service);
    auto icon = machine.icons().extract_icon_png(config.executable);
    auto resource = machine.file_versions().read_version_resource(config.executable);
    benchmark::DoNotOptimize(icon);
    benchmark::DoNotOptimize(resource);
  }
}

void BM_ServiceListVersusRawCalls(benchmark::State& state) {
  windows::Machine& machine = seeded_machine().machine();
  bench::SideBySide timing(state);
  for (auto _ : state) {
    timing.run([&] { list_services(state, machine); }, [&] { raw_service_calls(machine); });
  }
  timing.report_ratio<std::milli>("raw_calls_ms", "list_over_raw");
}
BENCHMARK(BM_ServiceListVersusRawCalls)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same list against every facility call it makes.
void BM_ServiceListVersusAllFacilityCalls(benchmark::State& state) {
  windows::Machine& machine = seeded_machine().machine();
  bench::SideBySide timing(state);
  for (auto _ : state) {
    timing.run([&] { list_services(state, machine); }, [&] { all_facility_calls(machine); });
  }
  timing.report_ratio<std::milli>("facility_calls_ms", "list_over_facility_calls");
}
BENCHMARK(BM_ServiceListVersusAllFacilityCalls)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
