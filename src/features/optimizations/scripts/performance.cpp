// Tweaks that trade Windows defaults for speed, responsiveness or battery.

#include <string>
#include <string_view>
#include <vector>

#include "core/base/unicode.hpp"
#include "core/log/format.hpp"
#include "core/system/registry_values.hpp"
#include "core/system/tool_runner.hpp"
#include "features/optimizations/scripts/registry_batch.hpp"
#include "features/optimizations/scripts/scripts.hpp"
#include "features/optimizations/scripts/system_tools.hpp"

namespace pelmor::optimizations::scripts {
namespace {

constexpr std::string_view kPriorityControl = "SYSTEM\\CurrentControlSet\\Control\\PriorityControl";
constexpr std::string_view kSystemProfile =
    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Multimedia\\SystemProfile";
constexpr std::string_view kAppPrivacy = "SOFTWARE\\Policies\\Microsoft\\Windows\\AppPrivacy";
constexpr std::string_view kBackgroundAccess =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\BackgroundAccessApplications";
constexpr std::string_view kBackgroundSearch =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Search";
constexpr std::string_view kAppx = "SOFTWARE\\Policies\\Microsoft\\Windows\\Appx";
constexpr std::string_view kLighting = "Software\\Microsoft\\Lighting";
constexpr std::string_view kServicesKey = "SYSTEM\\CurrentControlSet\\Services";
constexpr std::string_view kSplitValue = "SvcHostSplitDisable";
// The services whose split setting detect reads.
constexpr std::string_view kSplitProbes[] = {"Themes", "AudioSrv", "EventLog", "Winmgmt",
                                             "Schedule"};
constexpr std::uint32_t kNoNetworkThrottling = 0xFFFFFFFF;

std::string service_key(std::string_view name) {
  return std::string(kServicesKey) + "\\" + std::string(name);
}

// The Xbox services keep their own host processes.
bool is_xbox_service(std::string_view name) {
  const std::string lower = base::ascii_lowered(name);
  return lower.find("xbl") != std::string::npos || lower.find("xbox") != std::string::npos;
}

// What the walk over the service keys did.
struct SplitWrites {
  std::size_t tried = 0;
  std::size_t written = 0;
  std::vector<std::string> failures;
};

// Sets or deletes the split value of one service key; a key without a "Start" value is no
// service's, and a key that is gone or kept from us is skipped.
void write_split_value(ScriptContext& context, std::string_view name, bool on,
                       SplitWrites& writes) {
  if (is_xbox_service(name)) return;
  const std::string path = service_key(name);
  auto start = read_dword(context, kHklm, path, "Start");
  if (!start || !*start) return;
  auto key = core::open_registry_key_for_write(context.machine.registry(),
                                               windows::RegistryRoot::local_machine, path);
  if (key && !*key) return;
  ++writes.tried;
  if (!key) {
    writes.failures.push_back(key.error().display());
    return;
  }
  auto written = on ? core::delete_registry_value_if_present(**key, kSplitValue)
                    : (*key)->set_value(kSplitValue, windows::RegDword{1});
  if (!written) {
    writes.failures.push_back(written.error().display());
    return;
  }
  ++writes.written;
}

// NtfsDisableLastAccessUpdate with bit 0 set and 8.3 names off on every volume.
base::Result<bool, std::string> ntfs_state(ScriptContext& context) {
  auto last_access = read_dword(context, kHklm, kFileSystemKey, kLastAccessValue);
  if (!last_access) return base::Unexpected(std::move(last_access.error()));
  auto short_names = read_dword(context, kHklm, kFileSystemKey, kShortNamesValue);
  if (!short_names) return base::Unexpected(std::move(short_names.error()));
  return *last_access && (**last_access & 1) != 0 && is(*short_names, 1);
}

}  // namespace

ApplyResult apply_prioritize_foreground(ScriptContext& context, bool on) {
  return apply_registry_value(context.machine.registry(), kHklm, kPriorityControl,
                              "Win32PrioritySeparation", off_value(!on, 38));
}

DetectResult detect_prioritize_foreground(ScriptContext& context) {
  return dword_equals(context, kHklm, kPriorityControl, "Win32PrioritySeparation", 38);
}

ApplyResult apply_mmcss(ScriptContext& context, bool on) {
  return apply_registry_value(context.machine.registry(), kHklm, kSystemProfile,
                              "SystemResponsiveness", off_value(!on, 10));
}

DetectResult detect_mmcss(ScriptContext& context) {
  return dword_equals(context, kHklm, kSystemProfile, "SystemResponsiveness", 10);
}

ApplyResult apply_network_throttling(ScriptContext& context, bool on) {
  return apply_registry_value(context.machine.registry(), kHklm, kSystemProfile,
                              "NetworkThrottlingIndex",
                              std::optional<std::uint32_t>(on ? kNoNetworkThrottling : 10));
}

DetectResult detect_network_throttling(ScriptContext& context) {
  return dword_equals(context, kHklm, kSystemProfile, "NetworkThrottlingIndex",
                      kNoNetworkThrottling);
}

ApplyResult apply_background_apps(ScriptContext& context, bool on) {
  RegistryBatch batch;
  batch.set_dword_or_delete(kHklm, kAppPrivacy, "LetAppsRunInBackground", off_value(on, 2))
      .set_dword_or_delete(kHkcu, kBackgroundAccess, "GlobalUserDisabled", off_value(on, 1))
      .set_dword_or_delete(kHkcu, kBackgroundSearch, "BackgroundAppGlobalToggle", off_value(on, 0));
  return apply_registry_batch(context.machine.registry(), std::move(batch));
}

DetectResult detect_background_apps(ScriptContext& context) {
  auto policy = read_dword(context, kHklm, kAppPrivacy, "LetAppsRunInBackground");
  if (!policy) return base::Unexpected(std::move(policy.error()));
  if (is(*policy, 2)) return true;
  return dword_equals(context, kHkcu, kBackgroundAccess, "GlobalUserDisabled", 1);
}

ApplyResult apply_auto_app_archival(ScriptContext& context, bool on) {
  return apply_registry_value(context.machine.registry(), kHklm, kAppx,
                              "AllowAutomaticAppArchiving", off_value(on, 0));
}

DetectResult detect_auto_app_archival(ScriptContext& context) {
  return dword_equals(context, kHklm, kAppx, "AllowAutomaticAppArchiving", 0);
}

ApplyResult apply_dynamic_lighting(ScriptContext& context, bool on) {
  return apply_registry_value(context.machine.registry(), kHkcu, kLighting,
                              "AmbientLightingEnabled", std::optional<std::uint32_t>(on));
}

DetectResult detect_dynamic_lighting(ScriptContext& context) {
  return dword_equals(context, kHkcu, kLighting, "AmbientLightingEnabled", 0);
}

ApplyResult apply_svchost_split(ScriptContext& context, bool on) {
  auto names = core::list_registry_subkeys(context.machine.registry(),
                                           windows::RegistryRoot::local_machine, kServicesKey);
  if (!names) return base::Unexpected(names.error().display());
  SplitWrites writes;
  for (const std::string& name : *names) write_split_value(context, name, on, writes);
  if (writes.failures.empty()) return {};
  if (writes.written == 0) {
    return base::Unexpected(
        fmt::format("{} could not be written: {}", kSplitValue, writes.failures.front()));
  }
  return base::Unexpected(
      fmt::format("{} verification failed: {} of {} service keys not written; first failure: {}",
                  kSplitValue, writes.failures.size(), writes.tried, writes.failures.front()));
}

DetectResult detect_svchost_split(ScriptContext& context) {
  std::uint32_t present = 0;
  std::uint32_t disabled = 0;
  for (std::string_view name : kSplitProbes) {
    const auto value = read_dword_or_absent(context, kHklm, service_key(name), kSplitValue);
    if (!value) continue;
    ++present;
    if (*value == 1) ++disabled;
  }
  return present >= 3 && disabled > present / 2;
}

ApplyResult apply_optimize_ntfs(ScriptContext& context, bool on) {
  const std::string flag = on ? "1" : "0";
  if (auto ran =
          run_checked_tool(context, "fsutil", {"behavior", "set", "disablelastaccess", flag});
      !ran) {
    return ran;
  }
  if (auto ran = run_checked_tool(context, "fsutil", {"8dot3name", "set", flag}); !ran) return ran;
  auto detected = ntfs_state(context);
  if (!detected) return base::Unexpected(std::move(detected.error()));
  if (*detected == on) return {};
  return base::Unexpected(fmt::format(
      "NTFS state verification failed. Expected applied={}, detected applied={}", on, *detected));
}

DetectResult detect_optimize_ntfs(ScriptContext& context) { return ntfs_state(context); }

}  // namespace pelmor::optimizations::scripts
