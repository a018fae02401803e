#include "core/windows/user_folder_rule.hpp"

#include <algorithm>
#include <utility>

#include "core/windows/destructive_paths.hpp"
#include "core/windows/path_text.hpp"

namespace pelmor::windows {
namespace {

std::optional<std::string> known_path(KnownFolders& known, KnownFolder which) {
  auto path = known.path(which);
  if (!path || path->empty()) return std::nullopt;
  return std::move(*path);
}

// The folder's guard key, when the facility named one that the guards can read.
std::optional<std::string> key_of(const std::optional<std::string>& folder) {
  if (!folder) return std::nullopt;
  auto text = destructive_path_text(*folder);
  if (!text) return std::nullopt;
  return guard_key(*text);
}

// Whether a component written in the value is "." or "..": Windows applies them before it opens
// the path, so the text would name another folder than it seems to.
bool has_dot_component(std::string_view value) {
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t end = value.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = value.size();
    const std::string_view name = value.substr(start, end - start);
    if (name == "." || name == "..") return true;
    start = end + 1;
  }
  return false;
}

// Whether a folder named Temp or Tmp is `key` or lies above it, counting only the components
// after the first `skip` characters.
bool named_temporary(std::string_view key, std::size_t skip) {
  std::string_view rest = key.substr(std::min(skip, key.size()));
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\\'), rest.size());
    const std::string_view name = rest.substr(0, end);
    if (name == "TEMP" || name == "TMP") return true;
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return false;
}

// Where the root of a guards'-form path ends: after "C:\", or after "\\server\share\".
std::size_t components_start(std::string_view key) {
  if (key.size() >= 3 && key[1] == ':') return 3;
  const std::size_t server_end = key.find('\\', 2);
  if (server_end == std::string_view::npos) return key.size();
  const std::size_t share_end = key.find('\\', server_end + 1);
  return share_end == std::string_view::npos ? key.size() : share_end + 1;
}

}  // namespace

SystemFolders system_folders(KnownFolders& known) {
  SystemFolders folders;
  folders.windows = known_path(known, KnownFolder::windows);
  folders.system = known_path(known, KnownFolder::system);
  folders.program_files = known_path(known, KnownFolder::program_files);
  folders.program_files_x86 = known_path(known, KnownFolder::program_files_x86);
  folders.program_files_common = known_path(known, KnownFolder::program_files_common);
  folders.program_data = known_path(known, KnownFolder::program_data);
  folders.public_profile = known_path(known, KnownFolder::public_profile);
  folders.users = known_path(known, KnownFolder::user_profiles);
  if (!folders.users && folders.public_profile) {
    if (auto parent = path_parent(*folders.public_profile); parent && !is_path_root(*parent)) {
      folders.users = std::string(*parent);
    }
  }
  folders.own_profile = known_path(known, KnownFolder::profile);
  return folders;
}

std::optional<std::string> user_folder_refusal(std::string_view value, const SystemFolders& system,
                                               UserFolderUse use) {
  const std::string shown(value);
  if (has_dot_component(value)) return shown + " has a \".\" or \"..\" component";
  auto text = destructive_path_text(value);
  if (!text) return shown + " is not a plain absolute path: " + text.error();
  if (is_path_root(*text)) return shown + " is a drive or share root";
  const std::string key = guard_key(*text);
  const bool temporary = use == UserFolderUse::temporary;

  if (auto windows = key_of(system.windows); windows && key_is_or_inside(key, *windows)) {
    const bool allowed = temporary && (key_is_or_inside(key, *windows + "\\TEMP") ||
                                       key_is_or_inside(key, *windows + "\\SYSTEMTEMP"));
    if (!allowed) return shown + " lies inside the Windows folder";
  }
  for (const std::optional<std::string>* tree :
       {&system.system, &system.program_files, &system.program_files_x86,
        &system.program_files_common, &system.program_data}) {
    if (auto folder = key_of(*tree); folder && key_is_or_inside(key, *folder)) {
      return shown + " lies inside a protected folder: " + **tree;
    }
  }
  const std::optional<std::string> own = key_of(system.own_profile);
  const bool in_own_profile = own && key_is_or_inside(key, *own);
  if (auto users = key_of(system.users)) {
    if (key == *users) return shown + " is the Users folder";
    if (key_is_or_inside(key, *users) && !in_own_profile) {
      return shown + " lies inside a profile folder that is not the user's own";
    }
  }
  if (auto pub = key_of(system.public_profile); pub && key_is_or_inside(key, *pub)) {
    return shown + " lies inside a profile folder that is not the user's own";
  }
  // Above a system folder, a clean of the value would reach it too. The user's own profile may
  // be the value itself (%UserProfile%), not below it.
  for (const std::optional<std::string>* folder :
       {&system.windows, &system.system, &system.program_files, &system.program_files_x86,
        &system.program_files_common, &system.program_data, &system.public_profile, &system.users,
        &system.own_profile}) {
    auto inner = key_of(*folder);
    if (!inner || !key_is_or_inside(*inner, key)) continue;
    if (folder == &system.own_profile && *inner == key) continue;
    return shown + " holds a system folder: " + **folder;
  }
  if (!temporary) return std::nullopt;

  if (in_own_profile) {
    if (key == *own) return shown + " is the Users folder or a profile folder";
    if (!named_temporary(key, own->size() + 1)) {
      return shown + " lies inside a profile folder but is not the user's own Temp folder";
    }
    return std::nullopt;
  }
  const bool system_temp = [&] {
    auto windows = key_of(system.windows);
    return windows && key_is_or_inside(key, *windows + "\\SYSTEMTEMP");
  }();
  if (!system_temp && !named_temporary(key, components_start(key))) {
    return shown +
           " is not a temporary folder: neither it nor a folder above it is named Temp or Tmp";
  }
  return std::nullopt;
}

bool is_plain_user_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("\\/:") == std::string_view::npos;
}

bool is_bare_drive(std::string_view text) {
  return text.size() == 2 && text[1] == ':' &&
         ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
}

}  // namespace pelmor::windows
