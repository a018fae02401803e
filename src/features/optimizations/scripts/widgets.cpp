// Widgets: the two machine policies decide the result; the packages follow them as best they can.
#include "features/optimizations/scripts/widgets.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/unicode.hpp"
#include "core/log/log.hpp"
#include "core/windows/file_system.hpp"
#include "core/windows/known_folders.hpp"
#include "core/windows/path_text.hpp"
#include "core/windows/processes.hpp"
#include "features/optimizations/scripts/registry_batch.hpp"
#include "features/optimizations/scripts/scripts.hpp"

namespace pelmor::optimizations::scripts {
namespace {

constexpr std::string_view kWidgetsTarget = "pelmor::features::optimizations::scripts::widgets";

constexpr std::string_view kWidgetsFeedsKey = "SOFTWARE\\Policies\\Microsoft\\Windows\\Windows Feeds";
constexpr std::string_view kWidgetsFeedsValue = "EnableFeeds";
constexpr std::string_view kWidgetsDshKey = "SOFTWARE\\Policies\\Microsoft\\Dsh";
constexpr std::string_view kWidgetsDshValue = "AllowNewsAndInterests";
constexpr std::string_view kWidgetsManifest = "AppxManifest.xml";
// ERROR_SHARING_VIOLATION as an HRESULT: the code a failed WindowsApps scan is reported with.
constexpr std::uint32_t kWidgetsScanFailure = 0x80070020;

void widgets_enumeration_warning(const windows::PackagesError& error) {
  PELMOR_LOG_WARN(kWidgetsTarget,
                  "Failed to enumerate widget packages; registry policy was still applied",
                  log::field("error", error.display()));
}

void widgets_not_found_warning() {
  PELMOR_LOG_WARN(kWidgetsTarget,
                  "Widget package manifests were not found; registry policy was still applied");
}

std::vector<std::string> widgets_target_prefixes() {
  std::vector<std::string> names(kWidgetPackages.begin(), kWidgetPackages.end());
  return windows::normalize_package_names(names);
}

void remove_widget_packages(ScriptContext& context) {
  windows::Machine& machine = context.machine;
  if (auto ended = windows::terminate_processes_by_name(machine.processes(), "Widgets"); !ended) {
    PELMOR_LOG_WARN(kWidgetsTarget, "Failed to terminate Widgets.exe; package removal will continue",
                    log::field("error", ended.error().display()));
  }
  if (auto joined = machine.com_apartments().ensure_mta(); !joined) {
    widgets_enumeration_warning(windows::PackagesError::windows(
        "COM MTA usage initialization failed", std::move(joined.error())));
    return;
  }
  auto opened = windows::open_package_context(machine);
  if (!opened) {
    widgets_enumeration_warning(opened.error());
    return;
  }
  auto listed = windows::find_all_packages(*opened->manager);
  if (!listed) {
    widgets_enumeration_warning(listed.error());
    return;
  }
  const std::vector<std::string> prefixes = widgets_target_prefixes();
  std::vector<windows::UwpPackageInfo> selected;
  for (auto& package : *listed) {
    auto mapped = windows::map_package(*package);
    if (!mapped) continue;
    const std::string texts[] = {base::ascii_lowered(mapped->name),
                                 base::ascii_lowered(mapped->full_name),
                                 base::ascii_lowered(windows::package_family_name(*package))};
    bool matches = false;
    for (const std::string& text : texts) {
      for (const std::string& prefix : prefixes) matches = matches || text.starts_with(prefix);
    }
    if (!matches) continue;
    auto again = windows::map_package(*package);
    if (!again) {
      widgets_enumeration_warning(again.error());
      return;
    }
    if (again->is_protected) continue;
    selected.push_back(std::move(*again));
  }
  for (const windows::UwpPackageInfo& record :
       windows::dedupe_packages_by_full_name(std::move(selected))) {
    if (auto removed = windows::remove_package_for_all_users(machine, record.full_name); !removed) {
      PELMOR_LOG_WARN(kWidgetsTarget,
                      "Failed to remove widget package; registry policy was still applied",
                      log::field("full_name", record.full_name),
                      log::field("error", removed.error().display()));
    }
  }
}

void register_widget_packages(ScriptContext& context) {
  windows::Machine& machine = context.machine;
  // Only the known folder: the program registers, elevated, what it finds there.
  auto program_files = machine.known_folders().path(windows::KnownFolder::program_files);
  if (!program_files || program_files->empty()) {
    widgets_not_found_warning();
    return;
  }
  auto manifests =
      find_widget_manifests(machine, windows::path_join(*program_files, "WindowsApps"));
  if (!manifests) {
    PELMOR_LOG_WARN(kWidgetsTarget,
                    "Failed to locate widget package manifests; registry policy was still applied",
                    log::field("error", manifests.error().display()));
    return;
  }
  if (manifests->empty()) {
    widgets_not_found_warning();
    return;
  }
  for (const std::string& manifest : *manifests) {
    if (auto registered = windows::register_package_manifest(machine, manifest); !registered) {
      PELMOR_LOG_WARN(kWidgetsTarget,
                      "Failed to register widget package; registry policy was still applied",
                      log::field("manifest", manifest),
                      log::field("error", registered.error().display()));
    }
  }
}

}  // namespace

windows::PackagesResult<std::vector<std::string>> find_widget_manifests(
    windows::Machine& machine, std::string_view apps_folder) {
  windows::FileSystem& files = machine.file_system();
  std::vector<std::string> found;
  for (const std::string& wanted : widgets_target_prefixes()) {
    auto entries = files.list_directory(apps_folder);
    if (!entries) {
      const std::uint32_t code = entries.error().win32_code();
      if (code == windows::kErrorFileNotFound || code == windows::kErrorPathNotFound) continue;
      std::string text = entries.error().message();
      if (text.empty()) text = windows::system_message(entries.error().code());
      return base::Unexpected(windows::PackagesError::windows(
          "Failed to scan WindowsApps for Appx manifest",
          windows::WindowsError(kWidgetsScanFailure, std::string(apps_folder) + ": " + text)));
    }
    for (const windows::DirectoryEntry& entry : *entries) {
      if (entry.name_replaced) continue;
      // A real folder only: a link or junction could lead the registration anywhere.
      if (!entry.is_directory() || (entry.attributes & windows::kAttributeReparsePoint) != 0) {
        continue;
      }
      if (!base::ascii_lowered(entry.name).starts_with(wanted)) continue;
      const std::string manifest =
          windows::path_join(windows::path_join(apps_folder, entry.name), kWidgetsManifest);
      auto metadata = files.metadata(manifest, windows::LinkMode::no_follow);
      if (!metadata || metadata->is_directory() || metadata->is_reparse_point()) continue;
      found.push_back(manifest);
      break;
    }
  }
  return found;
}

void update_widget_packages(ScriptContext& context, bool available) {
  if (available) {
    register_widget_packages(context);
  } else {
    remove_widget_packages(context);
  }
}

ApplyResult apply_widgets(ScriptContext& context, bool on) {
  RegistryBatch batch;
  if (on) {
    batch.delete_value(kHklm, kWidgetsFeedsKey, kWidgetsFeedsValue)
        .delete_value(kHklm, kWidgetsDshKey, kWidgetsDshValue);
  } else {
    batch.set_dword(kHklm, kWidgetsFeedsKey, kWidgetsFeedsValue, 0)
        .set_dword(kHklm, kWidgetsDshKey, kWidgetsDshValue, 0);
  }
  if (auto written = apply_registry_batch(context.machine.registry(), std::move(batch)); !written) {
    return written;
  }
  update_widget_packages(context, on);
  return {};
}

DetectResult detect_widgets(ScriptContext& context) {
  auto feeds = read_dword(context, kHklm, kWidgetsFeedsKey, kWidgetsFeedsValue);
  if (!feeds) return base::Unexpected(std::move(feeds.error()));
  auto news = read_dword(context, kHklm, kWidgetsDshKey, kWidgetsDshValue);
  if (!news) return base::Unexpected(std::move(news.error()));
  return is(*feeds, 0) && is(*news, 0);
}

}  // namespace pelmor::optimizations::scripts
