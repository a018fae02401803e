// svchost_split's apply over 1000 service keys of a simulated machine, against the registry calls
// it cannot do without, made directly in the same run: list the services key, then per key read
// "Start", open the key for writing, write "SvcHostSplitDisable" and close it. The ratio shows what
// the script adds beyond those calls (the Xbox check, the counts, its error texts).
#include <benchmark/benchmark.h>

#include <string>

#include "bench/side_by_side.hpp"
#include "core/system/registry_values.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "features/optimizations/scripts/scripts.hpp"

namespace {

using namespace pelmor;

constexpr int kServiceKeys = 1000;
constexpr std::string_view kServices = "SYSTEM\\CurrentControlSet\\Services";

windows::sim::SimMachine& seeded_machine() {
  static windows::sim::SimMachine* machine = [] {
    auto* sim = new windows::sim::SimMachine();
    for (int i = 0; i < kServiceKeys; ++i) {
      const std::string key = std::string(kServices) + "\\VendorService" + std::to_string(i);
      (void)windows::write_registry_value(sim->machine().registry(),
                                          windows::RegistryRoot::local_machine, key, "Start",
                                          windows::RegDword{3});
    }
    return sim;
  }();
  return *machine;
}

void raw_registry_calls(windows::Registry& registry) {
  constexpr auto kHklm = windows::RegistryRoot::local_machine;
  auto services = registry.open_key(kHklm, kServices);
  auto names = services->subkey_names();
  for (const std::string& name : *names) {
    const std::string path = std::string(kServices) + "\\" + name;
    auto start = core::read_optional_registry_dword(registry, kHklm, path, "Start");
    benchmark::DoNotOptimize(start);
    auto key = registry.open_key(kHklm, path, windows::RegistryAccess::write);
    auto written = key->set_value("SvcHostSplitDisable", windows::RegDword{1});
    benchmark::DoNotOptimize(written);
  }
}

void BM_SvchostSplitVersusRawCalls(benchmark::State& state) {
  windows::Machine& machine = seeded_machine().machine();
  optimizations::scripts::ScriptContext context = optimizations::scripts::script_context(machine);
  bench::SideBySide timing(state);
  for (auto _ : state) {
    timing.run(
        [&] {
          auto applied = optimizations::scripts::apply_svchost_split(context, false);
          if (!applied) state.SkipWithError("the apply failed");
        },
        [&] { raw_registry_calls(machine.registry()); });
  }
  timing.report_ratio<std::milli>("raw_calls_ms", "apply_over_raw");
}
BENCHMARK(BM_SvchostSplitVersusRawCalls)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
