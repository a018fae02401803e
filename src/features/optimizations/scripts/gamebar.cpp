// Game Bar and core isolation: Windows features that cost game performance.
#include <array>
#include <string_view>

#include "core/log/log.hpp"
#include "core/system/registry_values.hpp"
#include "features/optimizations/scripts/registry_batch.hpp"
#include "features/optimizations/scripts/scripts.hpp"
#include "features/optimizations/scripts/system_tools.hpp"
#include "features/optimizations/scripts/tweak_keys.hpp"

namespace pelmor::optimizations::scripts {
namespace {

constexpr std::string_view kGameBarTarget = "pelmor::features::optimizations::scripts::gamebar";

constexpr std::string_view kGameConfigStore = "System\\GameConfigStore";
constexpr std::string_view kGameDvr = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\GameDVR";
constexpr std::string_view kGameBar = "SOFTWARE\\Microsoft\\GameBar";
constexpr std::string_view kGameDvrPolicy = "SOFTWARE\\Policies\\Microsoft\\Windows\\GameDVR";
constexpr std::string_view kGameDvrPolicyManager =
    "SOFTWARE\\Microsoft\\PolicyManager\\default\\ApplicationManagement\\AllowGameDVR";
constexpr std::string_view kPresenceWriter =
    "SOFTWARE\\Microsoft\\WindowsRuntime\\ActivatableClassId\\"
    "Windows.Gaming.GameBar.PresenceServer.Internal.PresenceWriter";

// The full-screen behaviour values and what switching the Game Bar off writes into them.
struct UserValue {
  std::string_view key;
  std::string_view name;
  std::uint32_t off;
};
constexpr std::array<UserValue, 11> kGameBarOff = {{
    {kGameConfigStore, "GameDVR_Enabled", 0},
    {kGameConfigStore, "GameDVR_DSEBehavior", 2},
    {kGameConfigStore, "GameDVR_DXGIHonorFSEWindowsCompatible", 1},
    {kGameConfigStore, "GameDVR_EFSEFeatureFlags", 0},
    {kGameConfigStore, "GameDVR_FSEBehavior", 2},
    {kGameConfigStore, "GameDVR_FSEBehaviorMode", 2},
    {kGameConfigStore, "GameDVR_HonorUserFSEBehaviorMode", 1},
    {kGameDvr, "AppCaptureEnabled", 0},
    {kGameBar, "GamePanelStartupTipIndex", 3},
    {kGameBar, "ShowStartupPanel", 0},
    {kGameBar, "UseNexusForGameBarEnabled", 0},
}};

// One machine-wide value, written one at a time: they need administrator rights and a failure
// only costs that value.
struct MachineRow {
  std::string_view key;
  std::string_view name;
  std::optional<std::uint32_t> data;  // nothing: delete
};
constexpr std::array<MachineRow, 3> kMachineRowsOn = {{
    {kGameDvrPolicy, "AllowGameDVR", std::nullopt},
    {kGameDvrPolicyManager, "value", std::nullopt},
    {kPresenceWriter, "ActivationType", 1},
}};
constexpr std::array<MachineRow, 3> kMachineRowsOff = {{
    {kPresenceWriter, "ActivationType", 0},
    {kGameDvrPolicy, "AllowGameDVR", 0},
    {kGameDvrPolicyManager, "value", 0},
}};

RegistryBatch game_bar_user_batch(bool on) {
  RegistryBatch batch;
  if (!on) {
    for (const UserValue& value : kGameBarOff) {
      batch.set_dword(kHkcu, value.key, value.name, value.off);
    }
    return batch;
  }
  for (const UserValue& value : kGameBarOff) {
    if (value.key != kGameDvr && value.name != "GameDVR_Enabled") {
      batch.delete_value(kHkcu, value.key, value.name);
    }
  }
  batch.set_dword(kHkcu, kGameDvr, "AppCaptureEnabled", 1)
      .set_dword(kHkcu, kGameConfigStore, "GameDVR_Enabled", 1);
  return batch;
}

void write_machine_row(ScriptContext& context, const MachineRow& row) {
  auto key = core::open_registry_key_for_write(context.machine.registry(),
                                               windows::RegistryRoot::local_machine, row.key);
  if (!key) {
    PELMOR_LOG_WARN(kGameBarTarget, "Unexpected error opening HKLM '{}': {} (continuing anyway)",
                    row.key, key.error().display());
    return;
  }
  if (!*key) {
    PELMOR_LOG_WARN(kGameBarTarget,
                    "Cannot access HKLM '{}' (missing or access denied), skipping (admin required)",
                    row.key);
    return;
  }
  auto written = row.data ? (*key)->set_value(row.name, windows::RegDword{*row.data})
                          : core::delete_registry_value_if_present(**key, row.name);
  if (!written) {
    PELMOR_LOG_WARN(kGameBarTarget,
                    "Failed to modify HKLM '{}\\{}': {} (continuing without admin settings)",
                    row.key, row.name, written.error().display());
  }
}

RegistryBatch scenario_reset_batch() {
  RegistryBatch batch;
  batch.set_dword(kHklm, kHvciScenarioKey, "Enabled", 0);
  for (std::string_view key : {kShadowStacksScenarioKey, kCredentialGuardScenarioKey}) {
    batch.set_dword(kHklm, key, "Enabled", 0)
        .delete_value(kHklm, key, "ChangedInBootCycle")
        .delete_value(kHklm, key, "WasEnabledBy");
  }
  batch.set_dword(kHklm, kLsaKey, "RunAsPPL", 0);
  return batch;
}

}  // namespace

ApplyResult apply_gamebar(ScriptContext& context, bool on) {
  if (auto user = apply_registry_batch(context.machine.registry(), game_bar_user_batch(on));
      !user) {
    return user;
  }
  for (const MachineRow& row : on ? kMachineRowsOn : kMachineRowsOff) {
    write_machine_row(context, row);
  }
  return {};
}

DetectResult detect_gamebar(ScriptContext& context) {
  constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kUserChecks = {{
      {kGameConfigStore, "GameDVR_Enabled"},
      {kGameDvr, "AppCaptureEnabled"},
      {kGameBar, "ShowStartupPanel"},
      {kGameBar, "UseNexusForGameBarEnabled"},
  }};
  bool user_off = true;
  for (const auto& [key, name] : kUserChecks) {
    auto value = read_dword(context, kHkcu, key, name);
    if (!value) return base::Unexpected(std::move(value.error()));
    user_off = user_off && is(*value, 0);
  }
  auto policy = read_dword(context, kHklm, kGameDvrPolicy, "AllowGameDVR");
  if (!policy) return base::Unexpected(std::move(policy.error()));
  return user_off && absent_or(*policy, 0);
}

ApplyResult apply_core_isolation(ScriptContext& context, bool on) {
  RegistryBatch batch;
  batch.set_dword(kHklm, kDeviceGuardKey, kVbsValue, on ? 1 : 0)
      .set_dword(kHklm, kDeviceGuardKey, kPlatformSecurityValue, on ? 3 : 0);
  if (auto written = apply_registry_batch(context.machine.registry(), std::move(batch)); !written) {
    return written;
  }
  if (auto launched = set_hypervisor_launch(context, on); !launched) return launched;
  // The scenarios follow the switch only once the hypervisor is off for the next boot; what
  // cannot be cleared changes nothing in the result.
  if (!on) (void)apply_registry_batch(context.machine.registry(), scenario_reset_batch());
  return {};
}

DetectResult detect_core_isolation(ScriptContext& context) {
  return dword_equals(context, kHklm, kDeviceGuardKey, kVbsValue, 0);
}

}  // namespace pelmor::optimizations::scripts
