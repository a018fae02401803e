// The installed-software scan over 500 simulated applications (each with its eleven values, an
// existing uninstaller with an icon, an install folder and a registry size) against the facility
// calls that scan has to make, in the same run: the five sources opened and listed, every subkey
// opened and its eleven values read, the program, folder and companion probes, the bounded read
// of each uninstaller, and the icon of each entry. The ratio shows what the rules, the records,
// the icon hand-off and the sort cost beyond the calls themselves. Goal: at most 2 in the bench
// build. Icons the facility already holds are taken on the scan's thread, so repeated scans (as
// here after the first iteration) start no helper thread at all.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <string>

#include "bench/side_by_side.hpp"
#include "core/base/clock.hpp"
#include "core/windows/file_system.hpp"
#include "core/windows/icons.hpp"
#include "core/windows/registry.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "features/uninstaller/applications/software/source.hpp"

namespace {

using namespace pelmor;

constexpr int kApplications = 500;
constexpr std::string_view kBenchUninstall =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr std::array<std::string_view, 11> kBenchValues{
    "DisplayName",   "UninstallString", "QuietUninstallString", "SystemComponent",
    "NoRemove",      "WindowsInstaller", "DisplayIcon",         "InstallLocation",
    "EstimatedSize", "Publisher",       "DisplayVersion"};

std::string bench_folder(int n) {
  std::string folder = "C:\\Program Files\\Vendor ";
  folder += std::to_string(n);
  return folder;
}

std::shared_ptr<windows::sim::SimMachine> bench_machine() {
  static std::shared_ptr<windows::sim::SimMachine> machine = [] {
    auto sim = std::make_shared<windows::sim::SimMachine>();
    windows::Registry& registry = sim->machine().registry();
    for (int n = 0; n < kApplications; ++n) {
      const std::string folder = bench_folder(n);
      windows::sim::SimFileInfo program;
      program.content = "MZ uninstaller";
      program.size = program.content.size();
      program.icon = "iVBORw0KGgoAAAANSUhEUgAAACAAAAAgCAYAAABzenr0AAAAL0lEQVR42u3O";
      std::string exe = folder;
      exe += "\\uninstall.exe";
      (void)sim->files().put(exe, program);
      std::string key(kBenchUninstall);
      key += "\\App";
      key += std::to_string(n);
      std::string quoted = "\"";
      quoted += exe;
      quoted += "\" /S";
      std::string name = "Application ";
      name += std::to_string(kApplications - n);
      (void)windows::write_registry_value(registry, windows::RegistryRoot::local_machine, key,
                                          "DisplayName", windows::RegSz{name});
      (void)windows::write_registry_value(registry, windows::RegistryRoot::local_machine, key,
                                          "UninstallString", windows::RegSz{quoted});
      (void)windows::write_registry_value(registry, windows::RegistryRoot::local_machine, key,
                                          "InstallLocation", windows::RegSz{folder});
      (void)windows::write_registry_value(registry, windows::RegistryRoot::local_machine, key,
                                          "Publisher", windows::RegSz{"Vendor, Inc."});
      (void)windows::write_registry_value(registry, windows::RegistryRoot::local_machine, key,
                                          "EstimatedSize", windows::RegDword{1024});
    }
    return sim;
  }();
  return machine;
}

// The calls a scan of these entries cannot do without, and nothing else.
std::size_t bench_raw_calls(windows::Machine& machine) {
  std::size_t seen = 0;
  windows::Registry& registry = machine.registry();
  windows::FileSystem& files = machine.file_system();
  for (const uninstaller::UninstallRegistrySource& source : uninstaller::kUninstallRegistrySources) {
    const windows::RegistryView view = source.view == uninstaller::UninstallRegistryView::kRegistry32
                                           ? windows::RegistryView::view_32
                                           : windows::RegistryView::view_64;
    auto key = registry.open_key(source.hive, source.path, windows::RegistryAccess::read, view);
    if (!key) continue;
    auto names = key->subkey_names();
    if (!names) continue;
    for (const std::string& name : *names) {
      std::string path(source.path);
      path += '\\';
      path += name;
      auto subkey = registry.open_key(source.hive, path, windows::RegistryAccess::read, view);
      if (!subkey) continue;
      for (std::string_view value : kBenchValues) {
        auto raw = subkey->get_raw_value(value);
        benchmark::DoNotOptimize(raw);
      }
      const std::string folder = bench_folder(std::stoi(name.substr(3)));
      std::string exe = folder;
      exe += "\\uninstall.exe";
      auto program = files.metadata(exe, windows::LinkMode::follow);
      auto location = files.metadata(folder, windows::LinkMode::follow);
      auto full = files.full_path(folder);
      auto long_form = files.long_path(folder);
      auto final_path = files.resolved_path(folder);
      auto prefix = windows::read_file_prefix(files, exe, 102'407);
      auto icon = machine.icons().extract_icon_png(exe);
      benchmark::DoNotOptimize(program);
      benchmark::DoNotOptimize(location);
      benchmark::DoNotOptimize(full);
      benchmark::DoNotOptimize(long_form);
      benchmark::DoNotOptimize(final_path);
      benchmark::DoNotOptimize(prefix);
      benchmark::DoNotOptimize(icon);
      ++seen;
    }
  }
  return seen;
}

void BM_InstalledSoftwareScanAgainstRawCalls(benchmark::State& state) {
  std::shared_ptr<windows::sim::SimMachine> sim = bench_machine();
  std::shared_ptr<windows::Machine> machine(sim, &sim->machine());
  uninstaller::SoftwareScanMachine scan{machine, base::system_clock()};
  bench::SideBySide timing(state);
  for (auto _ : state) {
    std::size_t listed = 0;
    std::size_t called = 0;
    timing.run(
        [&] {
          uninstaller::SoftwareScanOptions options{
              base::system_clock().mono_now() + std::chrono::seconds(30), false};
          listed = uninstaller::read_installed_software(scan, options).size();
        },
        [&] { called = bench_raw_calls(*machine); });
    if (listed != static_cast<std::size_t>(kApplications) || called != listed) {
      state.SkipWithError("the scan and the raw calls disagree");
      break;
    }
  }
  timing.report_ratio<std::milli>("raw_calls_ms", "scan_over_raw");
}
BENCHMARK(BM_InstalledSoftwareScanAgainstRawCalls)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
