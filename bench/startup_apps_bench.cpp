// The startup listing over 500 simulated entries (40 values in each of the twelve Run-type keys,
// five shortcuts in each of the four startup folders, every target with version information and
// an icon) against a bare enumeration of the same keys and folders through the facilities in the
// same run: every value read, every approval value read, every folder listed, every shortcut's
// target read, and every target's version resource and icon read, nothing built. The ratio shows
// what the records, the command-line resolution, the dedupe and the sort cost beyond the reads.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/side_by_side.hpp"
#include "core/windows/environment.hpp"
#include "core/windows/file_system.hpp"
#include "core/windows/file_versions.hpp"
#include "core/windows/icons.hpp"
#include "core/windows/known_folders.hpp"
#include "core/windows/registry.hpp"
#include "core/windows/shortcuts.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "features/booster/startup_apps/repository.hpp"

namespace {

using namespace pelmor;

constexpr int kValuesPerKey = 40;
constexpr int kShortcutsPerFolder = 5;
constexpr int kEntries = 12 * kValuesPerKey + 4 * kShortcutsPerFolder;

const std::string kUserStartup =
    "C:\\Users\\P\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup";
const std::string kMachineStartup = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup";

// Built piece by piece: g++ 12 at -O3 takes a concatenation for an overlapping copy.
std::vector<std::string> startup_folders() {
  std::vector<std::string> folders;
  for (const std::string& folder : {kUserStartup, kMachineStartup}) {
    folders.push_back(folder);
    std::string disabled = folder;
    disabled += "\\AutorunsDisabled";
    folders.push_back(std::move(disabled));
  }
  return folders;
}

std::string target_of(int n) {
  std::string path = "C:\\Program Files\\Vendor ";
  path += std::to_string(n);
  path += "\\app.exe";
  return path;
}

void put_target(windows::sim::SimMachine& sim, int n) {
  windows::sim::SimFileInfo file;
  file.size = 4096;
  std::string company = "Vendor ";
  company += std::to_string(n);
  file.version_info = windows::sim::SimVersionInfo{
      std::pair<std::uint16_t, std::uint16_t>{0x0409, 0x04B0},
      {{"CompanyName", company}, {"FileVersion", "1.2.3"}, {"ProductName", "App"}}};
  file.icon = "iVBORw0KGgoAAAANSUhEUgAAACAAAAAgCAYAAABzenr0AAAAL0lEQVR42u3O";
  (void)sim.files().put(target_of(n), file);
}

windows::sim::SimMachine& seeded_machine() {
  static windows::sim::SimMachine* machine = [] {
    auto* sim = new windows::sim::SimMachine();
    (void)sim->machine().environment().set("APPDATA", "C:\\Users\\P\\AppData\\Roaming");
    // The all-users folder comes from the machine's ProgramData, the user's from APPDATA, which
    // must lie in the user's own profile.
    sim->known_folders().set(windows::KnownFolder::program_data, "C:\\ProgramData");
    sim->known_folders().set(windows::KnownFolder::profile, "C:\\Users\\P");
    sim->known_folders().set(windows::KnownFolder::user_profiles, "C:\\Users");
    windows::Registry& registry = sim->machine().registry();
    int n = 0;
    for (const booster::RunLocation& location : booster::kRunLocations) {
      const windows::RegistryRoot root = booster::registry_root_of(location.scope);
      for (int i = 0; i < kValuesPerKey; ++i, ++n) {
        put_target(*sim, n);
        std::string name = "Entry ";
        name += std::to_string(n);
        std::string command = "\"";
        command += target_of(n);
        command += "\" --tray";
        (void)windows::write_registry_value(registry, root, location.path, name,
                                            windows::RegSz{command});
      }
    }
    for (const std::string& folder : startup_folders()) {
      for (int i = 0; i < kShortcutsPerFolder; ++i, ++n) {
        put_target(*sim, n);
        std::string file = folder;
        file += "\\Link ";
        file += std::to_string(n);
        file += ".lnk";
        (void)sim->files().put(file, windows::sim::SimFileInfo::shortcut_to(target_of(n)));
      }
    }
    return sim;
  }();
  return *machine;
}

// The target's details as the listing asks for them.
void read_details(windows::Machine& machine, const std::string& path) {
  auto found = machine.file_system().metadata(path, windows::LinkMode::follow);
  auto resource = machine.file_versions().read_version_resource(path);
  auto icon = machine.icons().extract_icon_png(path);
  benchmark::DoNotOptimize(found);
  benchmark::DoNotOptimize(resource);
  benchmark::DoNotOptimize(icon);
}

// The executable of a quoted command, without any of the listing's resolution rules.
std::string quoted_executable(const std::string& command) {
  if (command.size() < 2 || command[0] != '"') return command;
  const std::size_t end = command.find('"', 1);
  return command.substr(1, end == std::string::npos ? std::string::npos : end - 1);
}

std::size_t raw_enumeration(windows::Machine& machine) {
  std::size_t seen = 0;
  windows::Registry& registry = machine.registry();
  for (const booster::RunLocation& location : booster::kRunLocations) {
    const windows::RegistryRoot root = booster::registry_root_of(location.scope);
    auto key = registry.open_key(root, location.path);
    if (!key) continue;
    auto values = key->values();
    if (!values) continue;
    auto approvals = registry.open_key(
        root, booster::approval_key_for(location.scope, location.path));
    for (const windows::NamedRegistryValue& value : *values) {
      if (approvals) {
        auto approval = approvals->get_raw_value(value.name);
        benchmark::DoNotOptimize(approval);
      }
      if (const auto* text = std::get_if<windows::RegSz>(&value.value)) {
        read_details(machine, quoted_executable(text->text));
        ++seen;
      }
    }
  }
  auto approvals = registry.open_key(windows::RegistryRoot::current_user,
                                     booster::kApprovalFolderKey);
  for (const std::string& folder : startup_folders()) {
    auto entries = machine.file_system().list_directory(folder);
    if (!entries) continue;
    for (const windows::DirectoryEntry& entry : *entries) {
      std::string path = folder;
      path += "\\";
      path += entry.name;
      if (approvals) {
        auto approval = approvals->get_raw_value(entry.name);
        benchmark::DoNotOptimize(approval);
      }
      auto target = machine.shortcuts().read_target(path);
      if (!target) continue;
      read_details(machine, *target);
      ++seen;
    }
  }
  return seen;
}

void BM_StartupListingAgainstRawEnumeration(benchmark::State& state) {
  windows::Machine& machine = seeded_machine().machine();
  bench::SideBySide timing(state);
  for (auto _ : state) {
    std::size_t listed = 0;
    std::size_t enumerated = 0;
    timing.run([&] { listed = booster::list_startup_apps(machine, true).size(); },
               [&] { enumerated = raw_enumeration(machine); });
    if (listed != static_cast<std::size_t>(kEntries) || enumerated != listed) {
      state.SkipWithError("the listing and the enumeration disagree");
      break;
    }
  }
  timing.report_ratio<std::milli>("raw_enumeration_ms", "listing_over_raw");
}
BENCHMARK(BM_StartupListingAgainstRawEnumeration)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
