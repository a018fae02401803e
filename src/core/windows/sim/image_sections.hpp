#pragma once

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>
#include <optional>
#include <cstdint>

#include "core/base/result.hpp"

namespace pelmor::windows::sim {

using ImageJson = nlohmann::ordered_json;

// Bytes as lower-case hex digits, and back (either case; nullopt for an odd length or another
// character): how the images write binary data.
std::string to_hex(const std::vector<std::uint8_t>& bytes);
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view hex);
using ImageLoaded = base::Result<void, std::string>;

// Shared steps of the section loaders: a refusal, the members an object may have, and one
// member read into `out` when present.
inline ImageLoaded image_refusal(std::string text) { return base::Unexpected(std::move(text)); }

inline ImageLoaded only_members(const ImageJson& object,
                                std::initializer_list<std::string_view> allowed,
                                const std::string& where) {
  if (!object.is_object()) return image_refusal(where + ": must be an object");
  for (const auto& [name, value] : object.items()) {
    if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
      return image_refusal(where + ": unknown member `" + name + "`");
    }
  }
  return {};
}

template <class T>
ImageLoaded read_member(const ImageJson& object, std::string_view name, T& out,
                        const std::string& where) {
  auto it = object.find(name);
  if (it == object.end()) return {};
  try {
    out = it->template get<T>();
  } catch (const ImageJson::exception&) {
    return image_refusal(where + ": member `" + std::string(name) + "` has the wrong type");
  }
  return {};
}

// Returns the refusal of a load step from the calling loader.
#define PELMOR_TRY_LOAD(expression)                 \
  if (ImageLoaded loaded = (expression); !loaded) { \
    return loaded;                                  \
  }

// One section of a machine image, read into and written from one simulated facility.
template <class Sim>
struct ImageSection {
  std::string_view name;
  ImageLoaded (*load)(const ImageJson& content, Sim& facility);
  // Adds the section to `image` when it has anything to say.
  void (*dump)(const Sim& facility, ImageJson& image);
};

// The image sections of a facility of the facility list: none, unless the facility declares its
// own overload below. The machine image reads and writes them in the list's order.
template <class Sim>
std::span<const ImageSection<Sim>> image_sections(std::type_identity<Sim>) {
  return {};
}

class SimRegistry;
class SimEnvironment;
class SimKnownFolders;
class SimServices;
class SimProcesses;
class SimIdentity;
class SimClipboard;
class SimChildProcesses;
class SimTaskScheduler;
class SimFileDialog;
class SimShell;
class SimPowerSchemes;
class SimStorageDevices;
class SimNetworkInterfaces;
// local_pipes_image.cpp: "local_pipes", described there.
class SimLocalPipes;
std::span<const ImageSection<SimLocalPipes>> image_sections(std::type_identity<SimLocalPipes>);

// machine_image.cpp: "registry", "environment", "known_folders", "scheduled_tasks" and
// "task_folders", "file_dialog".
std::span<const ImageSection<SimRegistry>> image_sections(std::type_identity<SimRegistry>);
std::span<const ImageSection<SimEnvironment>> image_sections(std::type_identity<SimEnvironment>);
std::span<const ImageSection<SimKnownFolders>> image_sections(std::type_identity<SimKnownFolders>);
std::span<const ImageSection<SimTaskScheduler>> image_sections(
    std::type_identity<SimTaskScheduler>);
std::span<const ImageSection<SimFileDialog>> image_sections(std::type_identity<SimFileDialog>);
// platform_image.cpp, the sections of the services, processes, process token, clipboard and
// child processes:
//   "services":        { "Spooler": {"display_name": "Print Spooler", "state": 4,
//                        "binary_path": "C:\\Windows\\System32\\spoolsv.exe", "start_type": 2,
//                        "description": "...", "delayed_auto_start": false,
//                        "start_pending_queries": 0, "stop_pending_queries": null} }
//                      (every member but the key optional; null pending queries: never done)
//   "processes":       [ {"exe": "explorer.exe", "session": 1, "pid": 4100, "protected": false} ]
//                      (also "priority_class": 32768, dumped when not 32, and
//                      "foreground_thread": 4104 for the owner of the foreground window, and
//                      "self": true for the program's own process)
//   "identity":        {"domain": "PC", "account": "Player", "sid": "S-1-5-...", "elevated": true}
//                      (the user the program runs as; dumped when it is not SimIdentity's default)
//   "clipboard":       {"text": "...", "held_elsewhere": false}
//   "child_processes": {"shell_running": true, "programs": {
//                        "C:\\Windows\\System32\\shutdown.exe": {"exit_code": 0,
//                        "stdout": "", "stderr": "", "duration_ms": 0, "hangs": false,
//                        "answers": [{"arguments": ["/a"], "exit_code": 1, ...}]} }}
//                      (an answer for exactly those arguments; "duration_ms" and "hangs", on a
//                      program or an answer, make its runs take that long or never exit)
std::span<const ImageSection<SimServices>> image_sections(std::type_identity<SimServices>);
std::span<const ImageSection<SimProcesses>> image_sections(std::type_identity<SimProcesses>);
std::span<const ImageSection<SimIdentity>> image_sections(std::type_identity<SimIdentity>);
std::span<const ImageSection<SimClipboard>> image_sections(std::type_identity<SimClipboard>);
std::span<const ImageSection<SimChildProcesses>> image_sections(
    std::type_identity<SimChildProcesses>);
// displays_image.cpp: "displays", described there.
class SimDisplays;
std::span<const ImageSection<SimDisplays>> image_sections(std::type_identity<SimDisplays>);
// graphics_adapters_image.cpp: "graphics_adapters", described there.
class SimGraphicsAdapters;
std::span<const ImageSection<SimGraphicsAdapters>> image_sections(
    std::type_identity<SimGraphicsAdapters>);
// shell_image.cpp: "shell", the windows and the shell calls that always fail (sim_shell.hpp).
std::span<const ImageSection<SimShell>> image_sections(std::type_identity<SimShell>);
// power_schemes_image.cpp: "power_schemes".
std::span<const ImageSection<SimPowerSchemes>> image_sections(
    std::type_identity<SimPowerSchemes>);
// event_log_channels_image.cpp: "event_log_channels" (described there).
class SimEventLogChannels;
std::span<const ImageSection<SimEventLogChannels>> image_sections(
    std::type_identity<SimEventLogChannels>);
// hardware_image.cpp: "firmware_tables" and "system_info" (described there).
class SimFirmwareTables;
class SimSystemInfo;
std::span<const ImageSection<SimFirmwareTables>> image_sections(
    std::type_identity<SimFirmwareTables>);
std::span<const ImageSection<SimSystemInfo>> image_sections(std::type_identity<SimSystemInfo>);
// storage_network_image.cpp: "storage_devices" and "network_interfaces" (described there).
std::span<const ImageSection<SimStorageDevices>> image_sections(
    std::type_identity<SimStorageDevices>);
std::span<const ImageSection<SimNetworkInterfaces>> image_sections(
    std::type_identity<SimNetworkInterfaces>);
// performance_counters_image.cpp: "performance_counters" (described there).
class SimPerformanceCounters;
std::span<const ImageSection<SimPerformanceCounters>> image_sections(
    std::type_identity<SimPerformanceCounters>);
// adlx_image.cpp: "adlx" (described there).
class SimAdlx;
std::span<const ImageSection<SimAdlx>> image_sections(std::type_identity<SimAdlx>);

// data_protection_image.cpp: "data_protection", {"key": "<Base64 of 32 bytes>"}.
class SimDataProtection;
std::span<const ImageSection<SimDataProtection>> image_sections(
    std::type_identity<SimDataProtection>);

// windows_installer_image.cpp: "windows_installer", {"{CODE}": {"InstallLocation": "..."}}.
class SimWindowsInstaller;
std::span<const ImageSection<SimWindowsInstaller>> image_sections(
    std::type_identity<SimWindowsInstaller>);

// store_packages_image.cpp: "store_packages" (described there).
class SimStorePackages;
std::span<const ImageSection<SimStorePackages>> image_sections(
    std::type_identity<SimStorePackages>);

// installer_launch_image.cpp: "installer_launch" (described there).
class SimInstallerLaunch;
std::span<const ImageSection<SimInstallerLaunch>> image_sections(
    std::type_identity<SimInstallerLaunch>);

// protected_records_image.cpp: "protected_records", {"<store>": {"<name>": "<text>"}}.
class SimProtectedRecords;
std::span<const ImageSection<SimProtectedRecords>> image_sections(
    std::type_identity<SimProtectedRecords>);

// nvml_image.cpp: "nvml" (described there).
class SimNvml;
std::span<const ImageSection<SimNvml>> image_sections(std::type_identity<SimNvml>);

}  // namespace pelmor::windows::sim
