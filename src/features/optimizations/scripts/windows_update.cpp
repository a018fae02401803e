// Tweaks of how Windows Update behaves, all through machine-wide policy values.
#include <array>
#include <string>
#include <string_view>

#include "core/system/os_version.hpp"
#include "core/system/registry_values.hpp"
#include "features/optimizations/scripts/registry_batch.hpp"
#include "features/optimizations/scripts/scripts.hpp"

namespace pelmor::optimizations::scripts {
namespace {

constexpr std::string_view kWu = "SOFTWARE\\Policies\\Microsoft\\Windows\\WindowsUpdate";
constexpr std::string_view kAu = "SOFTWARE\\Policies\\Microsoft\\Windows\\WindowsUpdate\\AU";
constexpr std::string_view kUxSettings = "SOFTWARE\\Microsoft\\WindowsUpdate\\UX\\Settings";
constexpr std::string_view kDeliveryOptimization =
    "SOFTWARE\\Policies\\Microsoft\\Windows\\DeliveryOptimization";
constexpr std::string_view kPreviewBuilds = "SOFTWARE\\Policies\\Microsoft\\Windows\\PreviewBuilds";
constexpr std::string_view kSelfHostVisibility =
    "SOFTWARE\\Microsoft\\WindowsSelfHost\\UI\\Visibility";
constexpr std::string_view kCurrentVersion = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
// The first build of Windows 11.
constexpr std::uint32_t kWindows11Build = 22000;

struct InsiderValue {
  std::string_view key;
  std::string_view name;
  std::uint32_t data;
};
constexpr std::array<InsiderValue, 6> kInsiderValues = {{
    {kWu, "ManagePreviewBuilds", 1},
    {kWu, "ManagePreviewBuildsPolicyValue", 0},
    {kPreviewBuilds, "AllowBuildPreview", 0},
    {kPreviewBuilds, "EnableConfigFlighting", 0},
    {kPreviewBuilds, "EnableExperimentation", 0},
    {kSelfHostVisibility, "HideInsiderPage", 1},
}};

std::string release_value_missing(std::string_view name) {
  return std::string(name) + " not found; the running Windows release cannot be pinned";
}

// "Windows 11" or "Windows 10" for the running system. The build decides: Windows 11 still calls
// itself "Windows 10" in ProductName. Only when the build cannot be read does the product name's
// "11" decide.
base::Result<std::string, std::string> running_product_version(ScriptContext& context,
                                                               const windows::RegKey& key) {
  auto build = core::read_windows_build_number(context.machine);
  if (build && *build) return std::string(**build >= kWindows11Build ? "Windows 11" : "Windows 10");
  auto product = core::read_registry_string(key, "ProductName", context.machine.environment());
  if (!product) return base::Unexpected(product.error().display());
  if (!*product) return base::Unexpected(release_value_missing("ProductName"));
  return std::string((*product)->find("11") != std::string::npos ? "Windows 11" : "Windows 10");
}

}  // namespace

ApplyResult apply_update_auto_reboot(ScriptContext& context, bool on) {
  RegistryBatch batch;
  batch.set_dword_or_delete(kHklm, kWu, "AUPowerManagement", off_value(on, 0))
      .set_dword_or_delete(kHklm, kAu, "NoAutoRebootWithLoggedOnUsers", off_value(on, 1));
  return apply_registry_batch(context.machine.registry(), std::move(batch));
}

DetectResult detect_update_auto_reboot(ScriptContext& context) {
  return dword_equals(context, kHklm, kAu, "NoAutoRebootWithLoggedOnUsers", 1);
}

ApplyResult apply_update_nagging(ScriptContext& context, bool on) {
  RegistryBatch batch;
  batch.set_dword_or_delete(kHklm, kAu, "NoAUAsDefaultShutdownOption", off_value(on, 1))
      .set_dword_or_delete(kHklm, kUxSettings, "HideMCTLink", off_value(on, 1));
  return apply_registry_batch(context.machine.registry(), std::move(batch));
}

DetectResult detect_update_nagging(ScriptContext& context) {
  return dword_equals(context, kHklm, kAu, "NoAUAsDefaultShutdownOption", 1);
}

ApplyResult apply_delivery_optimization(ScriptContext& context, bool on) {
  return apply_registry_value(context.machine.registry(), kHklm, kDeliveryOptimization,
                              "DODownloadMode", off_value(on, 0));
}

DetectResult detect_delivery_optimization(ScriptContext& context) {
  return dword_equals(context, kHklm, kDeliveryOptimization, "DODownloadMode", 0);
}

ApplyResult apply_insider_prompts(ScriptContext& context, bool on) {
  RegistryBatch batch;
  for (const InsiderValue& value : kInsiderValues) {
    batch.set_dword_or_delete(kHklm, value.key, value.name, off_value(!on, value.data));
  }
  return apply_registry_batch(context.machine.registry(), std::move(batch));
}

DetectResult detect_insider_prompts(ScriptContext& context) {
  return dword_equals(context, kHklm, kWu, "ManagePreviewBuilds", 1);
}

ApplyResult apply_auto_updates(ScriptContext& context, bool on) {
  RegistryBatch batch;
  batch.set_dword_or_delete(kHklm, kAu, "NoAutoUpdate", off_value(!on, 0))
      .set_dword_or_delete(kHklm, kAu, "AUOptions", off_value(!on, 2));
  return apply_registry_batch(context.machine.registry(), std::move(batch));
}

DetectResult detect_auto_updates(ScriptContext& context) {
  auto no_auto_update = read_dword(context, kHklm, kAu, "NoAutoUpdate");
  if (!no_auto_update) return base::Unexpected(std::move(no_auto_update.error()));
  auto options = read_dword(context, kHklm, kAu, "AUOptions");
  if (!options) return base::Unexpected(std::move(options.error()));
  return is(*options, 2) && absent_or(*no_auto_update, 0);
}

ApplyResult apply_feature_updates(ScriptContext& context, bool on) {
  RegistryBatch batch;
  if (!on) {
    batch.delete_value(kHklm, kWu, "TargetReleaseVersion")
        .delete_value(kHklm, kWu, "ProductVersion")
        .delete_value(kHklm, kWu, "TargetReleaseVersionInfo");
    return apply_registry_batch(context.machine.registry(), std::move(batch));
  }
  auto key =
      context.machine.registry().open_key(windows::RegistryRoot::local_machine, kCurrentVersion);
  if (!key) return base::Unexpected(key.error().display());
  auto product = running_product_version(context, *key);
  if (!product) return base::Unexpected(std::move(product.error()));
  auto display = core::read_registry_string(*key, "DisplayVersion", context.machine.environment());
  if (!display) return base::Unexpected(display.error().display());
  if (!*display) return base::Unexpected(release_value_missing("DisplayVersion"));
  batch.set_dword(kHklm, kWu, "TargetReleaseVersion", 1)
      .set_string(kHklm, kWu, "ProductVersion", *product)
      .set_string(kHklm, kWu, "TargetReleaseVersionInfo", **display);
  return apply_registry_batch(context.machine.registry(), std::move(batch));
}

DetectResult detect_feature_updates(ScriptContext& context) {
  return dword_equals(context, kHklm, kWu, "TargetReleaseVersion", 1);
}

}  // namespace pelmor::optimizations::scripts
