#include "features/uninstaller/applications/uwp/scanner.hpp"

#include <algorithm>
#include <chrono>

#include "core/base/base64.hpp"
#include "core/base/unicode.hpp"
#include "core/base/utf.hpp"
#include "core/log/log.hpp"
#include "core/runtime/external_work.hpp"
#include "core/windows/file_system.hpp"
#include "core/windows/machine.hpp"
#include "core/windows/path_text.hpp"

namespace pelmor::uninstaller {
namespace {

constexpr std::string_view kScannerLogTarget = "pelmor::uninstaller::applications::uwp::scanner";

std::int64_t scanner_elapsed_ms(const base::Clock& clock, base::MonoTime started) {
  const auto now = clock.mono_now();
  if (now < started) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - started).count();
}

// Whether `inner` lies below `root`, both final paths, letter case ignored.
bool scanner_lies_inside(std::string_view root, std::string_view inner) {
  while (!root.empty() && (root.back() == '\\' || root.back() == '/')) root.remove_suffix(1);
  if (root.empty() || inner.size() <= root.size() + 1) return false;
  if (!base::equals_ignoring_ascii_case(inner.substr(0, root.size()), root)) return false;
  return inner[root.size()] == '\\';
}

}  // namespace

std::optional<UwpPackageFolder> open_uwp_package_folder(windows::Machine& machine,
                                                        std::string_view install_location) {
  if (base::trim_white_space(install_location).empty()) return std::nullopt;
  windows::FileSystem& files = machine.file_system();
  auto metadata = files.metadata(install_location, windows::LinkMode::follow);
  if (!metadata || !metadata->is_directory()) return std::nullopt;
  auto final_path = files.resolved_path(install_location);
  if (!final_path) return std::nullopt;
  return UwpPackageFolder{std::string(install_location), std::move(*final_path)};
}

std::optional<std::string> read_uwp_package_file(windows::Machine& machine,
                                                 const UwpPackageFolder& folder,
                                                 std::string_view relative) {
  std::string native(relative);
  std::replace(native.begin(), native.end(), '/', '\\');
  const std::string path = windows::path_join(folder.location, native);
  // One open: the link at the file itself is refused, and the handle tells where it really lies
  // (a junction on the way may lead anywhere) before a byte is read through that same handle.
  auto file = machine.file_system().open_for_read(path, windows::LinkMode::no_follow);
  if (!file) return std::nullopt;
  auto final_path = (*file)->final_path();
  if (!final_path || !scanner_lies_inside(folder.final_path, *final_path)) return std::nullopt;
  auto bytes = windows::read_open_file(**file, kUwpPackageFileLimit);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

bool UwpLookupLimit::reached() const {
  return deadline && runtime::blocking_job_clock().mono_now() >= *deadline;
}

std::optional<std::string> resolve_logo_file(windows::Machine& machine,
                                             const UwpPackageFolder& folder,
                                             std::string_view reference,
                                             const UwpLookupLimit& limit) {
  for (const std::string& relative : logo_file_tries(reference)) {
    if (limit.reached()) return std::nullopt;
    if (auto bytes = read_uwp_package_file(machine, folder, relative)) {
      return base::base64_encode(std::string_view(*bytes));
    }
  }
  return std::nullopt;
}

std::optional<std::string> find_uwp_app_icon(windows::Machine& machine,
                                             std::string_view install_location,
                                             std::string_view app_name,
                                             const UwpLookupLimit& limit) {
  return look_up_uwp_app_icon(machine, install_location, app_name, limit).icon;
}

UwpIconLookup look_up_uwp_app_icon(windows::Machine& machine, std::string_view install_location,
                                   std::string_view app_name, const UwpLookupLimit& limit) {
  const base::Clock& clock = runtime::blocking_job_clock();
  const base::MonoTime started = clock.mono_now();
  std::optional<std::string> icon;
  bool stopped = false;
  if (auto folder = open_uwp_package_folder(machine, install_location)) {
    if (auto manifest = read_uwp_package_file(machine, *folder, "AppxManifest.xml");
        manifest && base::is_valid_utf8(*manifest)) {
      for (const std::string& candidate : read_manifest_logo_candidates(*manifest)) {
        icon = resolve_logo_file(machine, *folder, candidate, limit);
        if (icon || limit.reached()) break;
      }
    }
    if (!icon) {
      for (const std::string& reference : default_logo_references()) {
        icon = resolve_logo_file(machine, *folder, reference, limit);
        if (icon || limit.reached()) break;
      }
    }
    if (!icon && limit.reached()) {
      // Whoever asked has had its answer by now: the rest of the work would be for nothing.
      stopped = true;
      PELMOR_LOG_DEBUG(kScannerLogTarget, "UWP icon lookup stopped at its time limit",
                       log::field("app", std::string(app_name)));
    } else if (!icon) {
      PELMOR_LOG_DEBUG(kScannerLogTarget, "Could not find icon for package: {}",
                       std::string(app_name));
    }
  }
  const std::int64_t elapsed = scanner_elapsed_ms(clock, started);
  if (icon || elapsed >= 150) {
    PELMOR_LOG_DEBUG(kScannerLogTarget, "UWP icon lookup completed",
                     log::field("app", std::string(app_name)),
                     log::field("found", icon.has_value()), log::field("elapsed_ms", elapsed));
  }
  return UwpIconLookup{std::move(icon), stopped};
}

base::Result<std::optional<std::string>, std::string> find_listed_uwp_app_icon(
    windows::Machine& machine, std::string_view full_name, std::string_view app_name,
    const UwpLookupLimit& limit) {
  auto packages = windows::list_user_packages(machine);
  if (!packages) return base::Unexpected(packages.error().display());
  const windows::UwpPackageInfo* package = windows::find_package_by_full_name(*packages, full_name);
  if (package == nullptr || !map_package_to_uwp_app(machine, *package, false)) {
    PELMOR_LOG_DEBUG(kScannerLogTarget, "UWP package not listed for its icon",
                     log::field("full_name", std::string(full_name)));
    return std::optional<std::string>();
  }
  if (base::trim_white_space(package->install_location).empty()) {
    return std::optional<std::string>();
  }
  UwpIconLookup found = look_up_uwp_app_icon(machine, package->install_location, app_name, limit);
  // An answer of no logo is kept for a day: only a lookup that tried every file may give it.
  if (found.stopped) return base::Unexpected(std::string(kUwpIconLookupStopped));
  return std::move(found.icon);
}

base::Result<UwpApp, std::string> map_package_to_uwp_app(windows::Machine& machine,
                                                         const windows::UwpPackageInfo& package,
                                                         bool include_icons) {
  if (package.is_framework) return base::Unexpected(std::string("Package is a framework"));
  if (package.is_protected) return base::Unexpected(std::string("Protected system app"));
  UwpApp app;
  app.name = base::trim_white_space(package.display_name).empty() ? package.name
                                                                   : package.display_name;
  app.full_name = package.full_name;
  app.publisher = package.publisher_display_name;
  app.version = package.version;
  app.install_location = package.install_location;
  if (include_icons && !base::trim_white_space(package.install_location).empty()) {
    app.icon_data = find_uwp_app_icon(machine, package.install_location, app.name);
  }
  return app;
}

base::Result<std::vector<UwpApp>, std::string> scan_uwp_apps(windows::Machine& machine,
                                                             bool include_icons) {
  const base::Clock& clock = runtime::blocking_job_clock();
  const base::MonoTime started = clock.mono_now();
  PELMOR_LOG_DEBUG(kScannerLogTarget, "Starting UWP app scan using WinRT PackageManager",
                   log::field("include_icons", include_icons));
  auto packages = windows::list_user_packages(machine);
  if (!packages) return base::Unexpected(packages.error().display());
  PELMOR_LOG_DEBUG(kScannerLogTarget, "Parsed UWP packages from WinRT",
                   log::field("count", static_cast<std::int64_t>(packages->size())),
                   log::field("elapsed_ms", scanner_elapsed_ms(clock, started)));
  const base::MonoTime mapping = clock.mono_now();
  std::vector<std::pair<std::string, UwpApp>> keyed;
  for (const windows::UwpPackageInfo& package : *packages) {
    auto app = map_package_to_uwp_app(machine, package, include_icons);
    if (!app) {
      PELMOR_LOG_DEBUG(kScannerLogTarget, "Failed to map UWP package",
                       log::field("error", app.error()));
      continue;
    }
    std::string key = base::to_full_lowercase(app->name);
    keyed.emplace_back(std::move(key), std::move(*app));
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<UwpApp> apps;
  apps.reserve(keyed.size());
  for (auto& [key, app] : keyed) apps.push_back(std::move(app));
  PELMOR_LOG_DEBUG(kScannerLogTarget, "Mapped UWP packages to apps",
                   log::field("count", static_cast<std::int64_t>(apps.size())),
                   log::field("elapsed_ms", scanner_elapsed_ms(clock, mapping)));
  PELMOR_LOG_DEBUG(kScannerLogTarget, "Completed UWP app scan",
                   log::field("elapsed_ms", scanner_elapsed_ms(clock, started)));
  return apps;
}

base::Result<void, std::string> uninstall_uwp_package(windows::Machine& machine,
                                                      std::string_view full_name) {
  PELMOR_LOG_DEBUG(kScannerLogTarget, "Uninstalling UWP app: {}", std::string(full_name));
  if (auto removed = windows::remove_user_package(machine, full_name); !removed) {
    return base::Unexpected(removed.error().display());
  }
  PELMOR_LOG_DEBUG(kScannerLogTarget, "Successfully uninstalled UWP app: {}",
                   std::string(full_name));
  return {};
}

}  // namespace pelmor::uninstaller
