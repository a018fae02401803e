#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/windows/machine.hpp"
#include "core/windows/packages.hpp"
#include "features/optimizations/scripts/script_context.hpp"

// The widgets board and News and Interests: two machine policies, then the two store packages
// that carry the feature, ended and removed or registered again from their manifests.
namespace pelmor::optimizations::scripts {

inline constexpr std::array<std::string_view, 2> kWidgetPackages = {
    "Microsoft.WidgetsPlatformRuntime", "MicrosoftWindows.Client.WebExperience"};

// The AppxManifest.xml of each widget package in `apps_folder` (WindowsApps), in the order of
// kWidgetPackages, at most one per name: the first real folder (no link or junction) whose name
// starts with the package's name, ignoring ASCII case, and holds the manifest as a plain file. A
// folder that is not there has none; any other failure to list it is the scan failure
// (0x80070020, the folder and the system's text).
windows::PackagesResult<std::vector<std::string>> find_widget_manifests(
    windows::Machine& machine, std::string_view apps_folder);

// The package part of the apply, after its policies were written: false ends Widgets.exe and
// removes the packages for all users, true registers them again. What fails is logged, never
// returned.
void update_widget_packages(ScriptContext& context, bool available);

}  // namespace pelmor::optimizations::scripts
