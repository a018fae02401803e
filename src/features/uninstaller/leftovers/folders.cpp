#include "features/uninstaller/leftovers/folders.hpp"

#include <algorithm>
#include <utility>

#include "core/base/unicode.hpp"
#include "core/log/log.hpp"
#include "core/windows/destructive_paths.hpp"
#include "core/windows/environment.hpp"
#include "core/windows/machine.hpp"
#include "core/windows/path_text.hpp"

namespace pelmor::uninstaller {
namespace {

constexpr std::string_view kFoldersLogTarget = "pelmor::uninstaller::leftovers::search";

// One of the user's own known folders, where the rule allows it.
std::optional<std::string> folders_user_folder(windows::Machine& machine,
                                               windows::KnownFolder which,
                                               const windows::SystemFolders& system) {
  auto path = machine.known_folders().path(which);
  if (!path || path->empty()) return std::nullopt;
  if (auto refusal = windows::user_folder_refusal(machine.file_system(), *path, system,
                                                  windows::UserFolderUse::folder)) {
    PELMOR_LOG_WARN(kFoldersLogTarget, "Leaving out the user's {} folder: {}",
                    windows::known_folder_name(which), *refusal);
    return std::nullopt;
  }
  // In its long form, as the walk's candidates and the deletion's check spell their paths.
  if (auto long_form = machine.file_system().long_path(*path)) {
    return windows::without_extended_prefix(std::move(*long_form));
  }
  return std::move(*path);
}

std::optional<std::string> folders_machine_folder(windows::KnownFolders& known,
                                                  windows::KnownFolder which) {
  auto path = known.path(which);
  if (!path || path->empty()) return std::nullopt;
  return std::move(*path);
}

// Each component without the dots and blanks that end it: a plain path reaches the disk so.
// "." and ".." stay for the guards to judge.
std::string folders_without_trailing_dots(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view name = text.substr(start, end - start);
    if (name != "." && name != "..") {
      while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
    }
    out += name;
    if (end == text.size()) break;
    out += '\\';
    start = end + 1;
  }
  return out;
}

}  // namespace

std::optional<std::string> LeftoverFolders::variable(std::string_view name) const {
  const auto is = [&](std::string_view other) {
    return base::equals_ignoring_ascii_case(name, other);
  };
  if (is("USERPROFILE")) return system.own_profile;
  if (is("APPDATA")) return roaming_app_data;
  if (is("LOCALAPPDATA")) return local_app_data;
  if (is("ProgramFiles") || is("ProgramW6432")) return system.program_files;
  if (is("ProgramFiles(x86)")) return system.program_files_x86;
  if (is("ProgramData") || is("ALLUSERSPROFILE")) return system.program_data;
  return std::nullopt;
}

std::optional<std::string> LeftoverFolders::expand(std::string_view root) const {
  bool missing = false;
  std::string expanded = windows::expand_with(root, [&](std::string_view name) {
    std::optional<std::string> value = variable(name);
    if (!value) missing = true;
    return value;
  });
  if (missing) return std::nullopt;
  return expanded;
}

LeftoverFolders leftover_folders(windows::Machine& machine) {
  LeftoverFolders folders;
  folders.system = windows::system_folders(machine);
  for (auto [field, which] :
       {std::pair{&folders.roaming_app_data, windows::KnownFolder::roaming_app_data},
        std::pair{&folders.local_app_data, windows::KnownFolder::local_app_data},
        std::pair{&folders.desktop, windows::KnownFolder::desktop},
        std::pair{&folders.documents, windows::KnownFolder::documents},
        std::pair{&folders.start_menu, windows::KnownFolder::start_menu}}) {
    *field = folders_user_folder(machine, which, folders.system);
  }
  folders.common_start_menu =
      folders_machine_folder(machine.known_folders(), windows::KnownFolder::common_start_menu);
  return folders;
}

std::vector<std::string> product_folder_keys(windows::FileSystem& files, std::string_view text) {
  std::vector<std::string> keys;
  text = base::trim_white_space(text);
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    text = base::trim_white_space(text.substr(1, text.size() - 2));
  }
  if (text.empty()) return keys;
  auto canonical = windows::destructive_path_text(folders_without_trailing_dots(text));
  if (!canonical || windows::is_path_root(*canonical)) return keys;
  keys.push_back(windows::guard_key(*canonical));
  // The record may name the folder by its short name ("C:\PROGRA~1\APS"): the candidates carry
  // the long one, as the walk lists it. The text as written is asked too, so the folder is known
  // where the file system itself takes it to lie.
  for (std::string_view spelling : {std::string_view(*canonical), text}) {
    auto long_form = files.long_path(spelling);
    if (!long_form) continue;
    auto readable =
        windows::destructive_path_text(windows::without_extended_prefix(std::move(*long_form)));
    if (!readable || windows::is_path_root(*readable)) continue;
    std::string key = windows::guard_key(*readable);
    if (std::ranges::find(keys, key) == keys.end()) keys.push_back(std::move(key));
  }
  return keys;
}

}  // namespace pelmor::uninstaller
