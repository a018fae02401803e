#include "features/uninstaller/leftovers/detectors.hpp"

#include <utility>

#include "core/base/unicode.hpp"
#include "core/base/utf.hpp"
#include "core/windows/path_text.hpp"

namespace pelmor::uninstaller {
namespace {

CleanupItem detectors_item(std::string path, std::string name) {
  CleanupItem item;
  item.path = std::move(path);
  item.name = std::move(name);
  item.type = "file";
  item.selected = false;
  item.confidence = 0;
  item.confidence_level = "Low";
  return item;
}

}  // namespace

std::vector<std::string> shortcut_folders(const LeftoverFolders& folders) {
  std::vector<std::string> found;
  for (const std::optional<std::string>* menu : {&folders.start_menu, &folders.common_start_menu}) {
    if (*menu) found.push_back(windows::path_join(**menu, "Programs"));
  }
  if (folders.desktop) found.push_back(*folders.desktop);
  if (folders.system.public_profile) {
    found.push_back(windows::path_join(*folders.system.public_profile, "Desktop"));
  }
  return found;
}

std::vector<std::string> list_shortcut_files(windows::FileSystem& files,
                                             const LeftoverFolders& folders) {
  std::vector<std::string> shortcuts;
  for (const std::string& folder : shortcut_folders(folders)) {
    auto entries = files.list_directory(folder);
    if (!entries) continue;
    for (const windows::DirectoryEntry& entry : *entries) {
      if (entry.is_directory() || (entry.attributes & windows::kAttributeReparsePoint) != 0) {
        continue;
      }
      const std::optional<std::string_view> extension = windows::path_extension(entry.name);
      if (!extension || !base::equals_ignoring_ascii_case(*extension, "lnk")) continue;
      shortcuts.push_back(windows::path_join(folder, entry.name));
    }
  }
  return shortcuts;
}

std::vector<CleanupItem> detect_shortcut_leftovers(const std::vector<std::string>& shortcuts,
                                                   const InstalledSoftware& target) {
  const std::string app = base::to_full_lowercase(target.name);
  std::vector<CleanupItem> items;
  for (const std::string& shortcut : shortcuts) {
    const std::optional<std::string_view> stem = windows::path_stem(shortcut);
    if (!stem || !base::is_valid_utf8(*stem)) continue;
    if (base::to_full_lowercase(*stem).find(app) == std::string::npos) continue;
    items.push_back(detectors_item(shortcut, std::string(*stem)));
  }
  return items;
}

void PrefetchLeftoverDetector::prepare(const std::vector<InstalledSoftware>&) {
  std::unordered_map<std::string, std::vector<std::string>> index;
  if (windows_folder_) {
    const std::string folder = windows::path_join(*windows_folder_, "Prefetch");
    auto meta = files_.metadata(folder, windows::LinkMode::follow);
    auto entries = files_.list_directory(folder);
    if (meta && meta->is_directory() && entries) {
      for (const windows::DirectoryEntry& entry : *entries) {
        if (entry.name_replaced || entry.is_directory()) continue;
        const std::optional<std::string_view> extension = windows::path_extension(entry.name);
        if (!extension || extension->size() != 2 ||
            !base::equals_ignoring_ascii_case(*extension, "pf")) {
          continue;
        }
        const std::size_t hyphen = entry.name.rfind('-');
        if (hyphen == std::string::npos) continue;
        std::string key = base::to_full_lowercase(std::string_view(entry.name).substr(0, hyphen));
        if (key.size() < 4 || !key.ends_with(".exe")) continue;
        index[std::move(key)].push_back(windows::path_join(folder, entry.name));
      }
    }
  }
  index_ = std::move(index);
}

std::optional<std::string> uninstall_executable_file_name(std::string_view uninstall_string) {
  const std::string_view trimmed = base::trim_white_space(uninstall_string);
  std::string_view executable;
  if (trimmed.starts_with('"')) {
    const std::size_t closing = trimmed.find('"', 1);
    executable = closing == std::string_view::npos ? trimmed : trimmed.substr(1, closing - 1);
  } else {
    std::size_t end = 0;
    while (end < trimmed.size()) {
      const base::Utf8Step step = base::decode_utf8(trimmed.substr(end));
      if (step.valid && base::is_white_space(step.code_point)) break;
      end += step.length;
    }
    executable = trimmed.substr(0, end);
  }
  const std::optional<std::string_view> name = windows::path_file_name(executable);
  if (!name || name->empty()) return std::nullopt;
  return std::string(*name);
}

std::vector<CleanupItem> PrefetchLeftoverDetector::detect(const InstalledSoftware& target) {
  std::vector<CleanupItem> items;
  const std::optional<std::string> name = uninstall_executable_file_name(target.uninstall_string);
  if (!name) return items;
  const auto found = index_.find(base::to_full_lowercase(*name));
  if (found == index_.end()) return items;
  for (const std::string& path : found->second) {
    const std::optional<std::string_view> file_name = windows::path_file_name(path);
    items.push_back(detectors_item(path, file_name ? std::string(*file_name) : std::string()));
  }
  return items;
}

}  // namespace pelmor::uninstaller
