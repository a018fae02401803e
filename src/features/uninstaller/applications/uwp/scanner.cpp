#include "features/uninstaller/applications/uwp/scanner.hpp"

#include <algorithm>
#include <chrono>

#include "core/base/base64.hpp"
#include "core/base/unicode.hpp"
#include "core/base/utf.hpp"
#include "core/log/log.hpp"
#include "core/runtime/external_work.hpp"
#include "core/text/xml_reader.hpp"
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

bool scanner_is_logo_attribute(std::string_view local) {
  return std::any_of(std::begin(kManifestLogoAttributes), std::end(kManifestLogoAttributes),
                     [&](std::string_view known) {
                       return base::equals_ignoring_ascii_case(known, local);
                     });
}

bool scanner_named(std::string_view name, std::string_view wanted) {
  return base::equals_ignoring_ascii_case(text::xml_local_name(name), wanted);
}

// Whether `inner` lies below `root`, both final paths, letter case ignored.
bool scanner_lies_inside(std::string_view root, std::string_view inner) {
  while (!root.empty() && (root.back() == '\\' || root.back() == '/')) root.remove_suffix(1);
  if (root.empty() || inner.size() <= root.size() + 1) return false;
  if (!base::equals_ignoring_ascii_case(inner.substr(0, root.size()), root)) return false;
  return inner[root.size()] == '\\';
}

}  // namespace

std::optional<std::string> normalize_logo_reference(std::string_view reference) {
  std::string_view text = base::trim_white_space(reference);
  if (text.empty() || text.starts_with("ms-resource:")) return std::nullopt;
  for (std::string_view prefix : {"ms-appx:///", "ms-appx://", "ms-appx:"}) {
    if (text.starts_with(prefix)) {
      text.remove_prefix(prefix.size());
      break;
    }
  }
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::string normalized(text);
  std::replace(normalized.begin(), normalized.end(), '\\', '/');
  // Package content names files of the package only: no root, drive, stream or parent.
  if (normalized.front() == '/' || normalized.find(':') != std::string::npos) return std::nullopt;
  std::size_t start = 0;
  while (start <= normalized.size()) {
    const std::size_t end = std::min(normalized.find('/', start), normalized.size());
    if (std::string_view(normalized).substr(start, end - start) == "..") return std::nullopt;
    start = end + 1;
  }
  return normalized;
}

void add_logo_candidate(std::vector<std::string>& candidates, std::string_view reference) {
  auto normalized = normalize_logo_reference(reference);
  if (!normalized) return;
  for (const std::string& kept : candidates) {
    if (kept.size() == normalized->size() && base::equals_ignoring_ascii_case(kept, *normalized)) {
      return;
    }
  }
  candidates.push_back(std::move(*normalized));
}

std::vector<std::string> read_manifest_logo_candidates(std::string_view manifest) {
  std::vector<std::string> candidates;
  text::XmlReader reader(manifest);
  bool in_logo = false;
  for (;;) {
    auto event = reader.next();
    if (!event) {
      PELMOR_LOG_DEBUG(kScannerLogTarget, "Failed to parse AppxManifest.xml",
                       log::field("error", event.error().display()));
      break;
    }
    using Kind = text::XmlEvent::Kind;
    if (event->kind == Kind::kEndOfDocument) break;
    if ((event->kind == Kind::kStart || event->kind == Kind::kEmpty) &&
        scanner_named(event->text, "VisualElements")) {
      text::XmlAttributeReader attributes(event->attributes);
      for (;;) {
        auto attribute = attributes.next();
        if (!attribute) {
          PELMOR_LOG_DEBUG(kScannerLogTarget, "Failed to parse AppxManifest.xml attribute",
                           log::field("error", attribute.error().display()));
          continue;
        }
        if (!*attribute) break;
        if (!scanner_is_logo_attribute(text::xml_local_name((*attribute)->name))) continue;
        if (auto value = text::xml_unescape((*attribute)->raw_value)) {
          add_logo_candidate(candidates, *value);
        }
      }
      continue;
    }
    if (event->kind == Kind::kStart && scanner_named(event->text, "Logo")) {
      in_logo = true;
    } else if (event->kind == Kind::kEnd && scanner_named(event->text, "Logo")) {
      in_logo = false;
    } else if (event->kind == Kind::kText && in_logo) {
      if (auto value = text::xml_unescape(event->text)) add_logo_candidate(candidates, *value);
    }
  }
  return candidates;
}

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
  windows::FileSystem& files = machine.file_system();
  auto final_path = files.resolved_path(path);
  if (!final_path || !scanner_lies_inside(folder.final_path, *final_path)) return std::nullopt;
  auto bytes = windows::read_file(files, *final_path, kUwpPackageFileLimit);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::optional<std::string> resolve_logo_file(windows::Machine& machine,
                                             const UwpPackageFolder& folder,
                                             std::string_view reference) {
  auto normalized = normalize_logo_reference(reference);
  if (!normalized) return std::nullopt;
  auto attempt = [&](std::string_view relative) -> std::optional<std::string> {
    auto bytes = read_uwp_package_file(machine, folder, relative);
    if (!bytes) return std::nullopt;
    return base::base64_encode(std::string_view(*bytes));
  };
  const std::string lowered = base::ascii_lowered(*normalized);
  if (lowered.find(".scale-") != std::string::npos ||
      lowered.find(".targetsize-") != std::string::npos) {
    return attempt(*normalized);
  }
  std::string_view base = *normalized;
  if (base.ends_with(".png")) base.remove_suffix(4);
  for (std::string_view suffix : kLogoVariantSuffixes) {
    if (auto found = attempt(std::string(base) + std::string(suffix))) return found;
  }
  return attempt(*normalized);
}

std::optional<std::string> find_uwp_app_icon(windows::Machine& machine,
                                             std::string_view install_location,
                                             std::string_view app_name) {
  const base::Clock& clock = runtime::blocking_job_clock();
  const base::MonoTime started = clock.mono_now();
  std::optional<std::string> icon;
  if (auto folder = open_uwp_package_folder(machine, install_location)) {
    if (auto manifest = read_uwp_package_file(machine, *folder, "AppxManifest.xml");
        manifest && base::is_valid_utf8(*manifest)) {
      for (const std::string& candidate : read_manifest_logo_candidates(*manifest)) {
        icon = resolve_logo_file(machine, *folder, candidate);
        if (icon) break;
      }
    }
    for (std::string_view base : kDefaultLogoBases) {
      if (icon) break;
      icon = resolve_logo_file(machine, *folder, std::string(base) + ".png");
      if (icon) break;
      std::string_view rest = base;
      while (rest.starts_with("Assets/")) rest.remove_prefix(7);
      while (rest.starts_with("Images/")) rest.remove_prefix(7);
      icon = resolve_logo_file(machine, *folder, "en-us/" + std::string(rest) + ".png");
    }
    if (!icon) {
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
  return icon;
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
