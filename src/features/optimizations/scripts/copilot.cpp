// Copilot: its policies and switches in one batch, then the Copilot app installed through winget
// or its packages removed.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/unicode.hpp"
#include "core/log/log.hpp"
#include "core/system/tool_runner.hpp"
#include "core/windows/file_system.hpp"
#include "core/windows/known_folders.hpp"
#include "core/windows/packages.hpp"
#include "core/windows/path_text.hpp"
#include "features/optimizations/scripts/copilot.hpp"
#include "features/optimizations/scripts/registry_batch.hpp"
#include "features/optimizations/scripts/scripts.hpp"

namespace pelmor::optimizations::scripts {
namespace {

constexpr std::string_view kCopilotTarget = "pelmor::features::optimizations::scripts::copilot";

constexpr std::string_view kCopilotPolicy = "SOFTWARE\\Policies\\Microsoft\\Windows\\WindowsCopilot";
constexpr std::string_view kCopilotAdvanced =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced";
constexpr std::string_view kCopilotShell = "SOFTWARE\\Microsoft\\Windows\\Shell\\Copilot";
constexpr std::string_view kCopilotUser = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WindowsCopilot";
constexpr std::string_view kCopilotBlocked =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Blocked";
constexpr std::string_view kCopilotBingChat = "SOFTWARE\\Microsoft\\Windows\\Shell\\Copilot\\BingChat";
constexpr std::string_view kCopilotBlockedClass = "{CB3B0003-8088-4EDE-8769-8B354AB2FF8C}";
constexpr std::string_view kAppInstallerName = "Microsoft.DesktopAppInstaller";

bool copilot_same_name(std::string_view a, std::string_view b) {
  return base::ascii_lowered(a) == base::ascii_lowered(b);
}

// The names of `path` below its root; nothing when it is not an absolute plain path (no ".",
// "..", device or verbatim prefix).
std::optional<std::vector<std::string>> copilot_plain_names(std::string_view path) {
  if (!windows::path_is_absolute(path)) return std::nullopt;
  const windows::PathPrefix prefix = windows::path_prefix(path);
  if (prefix.kind != windows::PathPrefixKind::kDisk) return std::nullopt;
  std::vector<std::string> names;
  for (const windows::PathComponent& component : windows::path_components(path)) {
    switch (component.kind) {
      case windows::PathComponentKind::kPrefix:
      case windows::PathComponentKind::kNormal:
        names.emplace_back(component.text);
        break;
      case windows::PathComponentKind::kRoot:
        break;
      case windows::PathComponentKind::kCurrent:
      case windows::PathComponentKind::kParent:
        return std::nullopt;
    }
  }
  return names;
}

windows::WindowsError copilot_no_app_installer() {
  return windows::WindowsError(windows::hresult_from_win32(windows::kErrorFileNotFound),
                               "App Installer package not found");
}

}  // namespace

base::Result<std::string, windows::WindowsError> resolve_winget(windows::Machine& machine) {
  auto packages = windows::list_user_packages(machine);
  if (!packages) return base::Unexpected(copilot_no_app_installer());
  auto program_files = machine.known_folders().path(windows::KnownFolder::program_files);
  if (!program_files) return base::Unexpected(copilot_no_app_installer());
  const std::string apps = windows::path_join(*program_files, "WindowsApps");
  const auto apps_names = copilot_plain_names(apps);
  if (!apps_names) return base::Unexpected(copilot_no_app_installer());
  windows::FileSystem& files = machine.file_system();
  for (const windows::UwpPackageInfo& package : *packages) {
    if (!copilot_same_name(package.name, kAppInstallerName)) continue;
    const auto names = copilot_plain_names(package.install_location);
    if (!names || names->size() <= apps_names->size() ||
        !std::equal(apps_names->begin(), apps_names->end(), names->begin(), copilot_same_name)) {
      continue;
    }
    // WindowsApps and every folder below it down to the package's own are real folders, so no
    // link or junction leads the start somewhere else.
    bool real = true;
    std::string folder = apps;
    for (std::size_t i = apps_names->size(); real; ++i) {
      auto metadata = files.metadata(folder, windows::LinkMode::no_follow);
      real = metadata && metadata->is_directory() && !metadata->is_reparse_point();
      if (i == names->size()) break;
      folder = windows::path_join(folder, (*names)[i]);
    }
    if (!real) continue;
    return windows::path_join(package.install_location, "winget.exe");
  }
  return base::Unexpected(copilot_no_app_installer());
}

ApplyResult apply_copilot(ScriptContext& context, bool on) {
  RegistryBatch batch;
  if (on) {
    batch.delete_value(kHklm, kCopilotPolicy, "TurnOffWindowsCopilot")
        .delete_value(kHkcu, kCopilotPolicy, "TurnOffWindowsCopilot")
        .set_dword(kHkcu, kCopilotAdvanced, "ShowCopilotButton", 1)
        .delete_value(kHklm, kCopilotShell, "IsCopilotAvailable")
        .delete_value(kHklm, kCopilotShell, "CopilotDisabledReason")
        .delete_value(kHkcu, kCopilotUser, "AllowCopilotRuntime")
        .delete_value(kHklm, kCopilotBlocked, kCopilotBlockedClass)
        .delete_value(kHklm, kCopilotBingChat, "IsUserEligible");
  } else {
    batch.set_dword(kHklm, kCopilotPolicy, "TurnOffWindowsCopilot", 1)
        .set_dword(kHkcu, kCopilotPolicy, "TurnOffWindowsCopilot", 1)
        .set_dword(kHkcu, kCopilotAdvanced, "ShowCopilotButton", 0)
        .set_dword(kHklm, kCopilotShell, "IsCopilotAvailable", 0)
        .set_string(kHklm, kCopilotShell, "CopilotDisabledReason",
                    "IsEnabledForGeographicRegionFailed")
        .set_dword(kHkcu, kCopilotUser, "AllowCopilotRuntime", 0)
        .set_string(kHklm, kCopilotBlocked, kCopilotBlockedClass, "")
        .set_dword(kHklm, kCopilotBingChat, "IsUserEligible", 0);
  }
  if (auto written = apply_registry_batch(context.machine.registry(), std::move(batch)); !written) {
    return written;
  }
  if (!on) {
    auto removed = windows::remove_user_packages_by_prefix(context.machine, "Microsoft.Copilot");
    if (!removed) {
      PELMOR_LOG_WARN(kCopilotTarget, "Failed to remove Copilot packages",
                      log::field("error", removed.error().display()));
    }
    return {};
  }
  // winget only from the App Installer package's own folder: the per-user alias is a file
  // anyone could put there, and the program runs elevated.
  core::ToolResolver winget = [&machine = context.machine](std::string_view) {
    return resolve_winget(machine);
  };
  const std::vector<std::string> arguments = {
      "install", "-e", "--id", "9NHT9RB2F4HD", "--uninstall-previous", "-h",
      "--accept-source-agreements", "--accept-package-agreements", "--force",
      "--disable-interactivity"};
  auto output =
      core::run_command(context.machine.child_processes(), winget, "winget", arguments, true);
  if (!output) return base::Unexpected(output.error().display());
  if (output->exit_code != 0) return base::Unexpected(std::string("Failed to install Copilot via winget"));
  return {};
}

DetectResult detect_copilot(ScriptContext& context) {
  auto user_policy = read_dword(context, kHkcu, kCopilotPolicy, "TurnOffWindowsCopilot");
  if (!user_policy) return base::Unexpected(std::move(user_policy.error()));
  auto machine_policy = read_dword(context, kHklm, kCopilotPolicy, "TurnOffWindowsCopilot");
  if (!machine_policy) return base::Unexpected(std::move(machine_policy.error()));
  auto button = read_dword(context, kHkcu, kCopilotAdvanced, "ShowCopilotButton");
  if (!button) return base::Unexpected(std::move(button.error()));
  auto available = read_dword(context, kHklm, kCopilotShell, "IsCopilotAvailable");
  if (!available) return base::Unexpected(std::move(available.error()));
  auto runtime = read_dword(context, kHkcu, kCopilotUser, "AllowCopilotRuntime");
  if (!runtime) return base::Unexpected(std::move(runtime.error()));
  return (is(*user_policy, 1) || is(*machine_policy, 1)) && is(*button, 0) &&
         absent_or(*available, 0) && absent_or(*runtime, 0);
}

}  // namespace pelmor::optimizations::scripts
