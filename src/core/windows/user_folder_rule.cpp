#include "core/windows/user_folder_rule.hpp"

#include <algorithm>
#include <utility>

#include "core/base/unicode.hpp"
#include "core/windows/destructive_paths.hpp"
#include "core/windows/environment.hpp"
#include "core/windows/file_system.hpp"
#include "core/windows/identity.hpp"
#include "core/windows/machine.hpp"
#include "core/windows/path_text.hpp"
#include "core/windows/registry.hpp"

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

bool is_missing(const WindowsError& error) {
  const std::uint32_t code = error.win32_code();
  return code == kErrorFileNotFound || code == kErrorPathNotFound;
}

// Where a path really lies: its long form and the final path of what it names, for a path that
// does not exist (yet) those of the nearest folder above it that does, with the rest of the
// path as written. Both are nothing when not even its root exists.
struct RealForms {
  std::optional<std::string> long_form;
  std::optional<std::string> final_form;
};

// A path the file system handed back, without the extended-length prefix; a bare drive ("C:", as a
// root may come back) as its root "C:\".
std::string as_plain_path(std::string path) {
  path = without_extended_prefix(std::move(path));
  if (is_bare_drive(path)) path += '\\';
  return path;
}

base::Result<RealForms, std::string> real_forms(FileSystem& files, const std::string& text) {
  std::string_view existing = text;
  std::string rest;
  while (true) {
    auto resolved = files.resolved_path(existing);
    if (resolved) {
      auto long_form = files.long_path(existing);
      if (!long_form) {
        return base::Unexpected(std::string(existing) + ": " + long_form.error().display());
      }
      RealForms forms;
      const auto with_rest = [&](std::string found) {
        found = as_plain_path(std::move(found));
        return rest.empty() ? found : path_join(found, rest);
      };
      forms.long_form = with_rest(std::move(*long_form));
      forms.final_form = with_rest(std::move(*resolved));
      return forms;
    }
    if (!is_missing(resolved.error())) {
      return base::Unexpected(std::string(existing) + ": " + resolved.error().display());
    }
    auto parent = path_parent(existing);
    auto name = path_file_name(existing);
    if (!parent || !name || *parent == existing) return RealForms{};
    rest = rest.empty() ? std::string(*name) : path_join(*name, rest);
    existing = *parent;
  }
}

// The guard keys a folder of SystemFolders is known under: its own and where it really lies.
std::vector<std::string> forms_of(const SystemFolders& system,
                                  const std::optional<std::string>& folder) {
  std::vector<std::string> keys;
  auto key = key_of(folder);
  if (!key) return keys;
  keys.push_back(*key);
  for (const auto& [own, real] : system.real_locations) {
    if (own == *key && real != *key) keys.push_back(real);
  }
  return keys;
}

bool inside_any(std::string_view key, const std::vector<std::string>& folders) {
  return std::ranges::any_of(
      folders, [&](const std::string& folder) { return key_is_or_inside(key, folder); });
}

bool equals_any(std::string_view key, const std::vector<std::string>& folders) {
  return std::ranges::find(folders, key) != folders.end();
}

// Why the folder whose guard key is `key` may not be used, as a phrase that follows the value;
// nothing when it may.
std::optional<std::string> location_refusal(const std::string& key, const SystemFolders& system,
                                            UserFolderUse use) {
  const bool temporary = use == UserFolderUse::temporary;
  if (is_path_root(key)) return std::string(" is a drive or share root");
  const std::vector<std::string> windows = forms_of(system, system.windows);
  if (inside_any(key, windows)) {
    const bool allowed = temporary && std::ranges::any_of(windows, [&](const std::string& folder) {
                           return key_is_or_inside(key, folder + "\\TEMP") ||
                                  key_is_or_inside(key, folder + "\\SYSTEMTEMP");
                         });
    if (!allowed) return std::string(" lies inside the Windows folder");
  }
  for (const std::optional<std::string>* tree :
       {&system.system, &system.program_files, &system.program_files_x86,
        &system.program_files_common, &system.program_data}) {
    if (inside_any(key, forms_of(system, *tree))) {
      return " lies inside a protected folder: " + **tree;
    }
  }
  const std::vector<std::string> own = forms_of(system, system.own_profile);
  const auto own_form = std::ranges::find_if(
      own, [&](const std::string& folder) { return key_is_or_inside(key, folder); });
  const bool in_own_profile = own_form != own.end();
  std::vector<std::string> users = forms_of(system, system.users);
  std::ranges::copy(forms_of(system, system.profiles_directory), std::back_inserter(users));
  if (equals_any(key, users)) return std::string(" is the Users folder");
  if (inside_any(key, users) && !in_own_profile) {
    return std::string(" lies inside a profile folder that is not the user's own");
  }
  if (inside_any(key, forms_of(system, system.public_profile))) {
    return std::string(" lies inside a profile folder that is not the user's own");
  }
  // Every other profile the machine lists, wherever it lies; one that holds the user's own (an
  // odd list) still refuses what lies in it outside the user's own.
  for (const std::string& profile : system.profiles) {
    const std::vector<std::string> forms = forms_of(system, profile);
    if (std::ranges::any_of(forms,
                            [&](const std::string& form) { return equals_any(form, own); })) {
      continue;
    }
    if (!inside_any(key, forms)) continue;
    const bool holds_own = std::ranges::any_of(
        own, [&](const std::string& folder) { return inside_any(folder, forms); });
    if (!holds_own || !in_own_profile) {
      return " lies inside a profile folder that is not the user's own: " + profile;
    }
  }
  // Above a system folder, a clean of the value would reach it too. The user's own profile may
  // be the value itself (%UserProfile%), not below it.
  for (const std::optional<std::string>* folder :
       {&system.windows, &system.system, &system.program_files, &system.program_files_x86,
        &system.program_files_common, &system.program_data, &system.public_profile, &system.users,
        &system.profiles_directory, &system.own_profile}) {
    for (const std::string& inner : forms_of(system, *folder)) {
      if (!key_is_or_inside(inner, key)) continue;
      if (folder == &system.own_profile && inner == key) continue;
      return " holds a system folder: " + **folder;
    }
  }
  for (const std::string& profile : system.profiles) {
    for (const std::string& inner : forms_of(system, profile)) {
      if (key_is_or_inside(inner, key) && !equals_any(inner, own)) {
        return " holds a profile folder: " + profile;
      }
    }
  }
  if (!temporary) return std::nullopt;

  if (in_own_profile) {
    if (key == *own_form) return std::string(" is the Users folder or a profile folder");
    if (!named_temporary(key, own_form->size() + 1)) {
      return std::string(" lies inside a profile folder but is not the user's own Temp folder");
    }
    return std::nullopt;
  }
  const bool system_temp = std::ranges::any_of(windows, [&](const std::string& folder) {
    return key_is_or_inside(key, folder + "\\SYSTEMTEMP");
  });
  if (!system_temp && !named_temporary(key, components_start(key))) {
    return std::string(
        " is not a temporary folder: neither it nor a folder above it is named Temp or Tmp");
  }
  return std::nullopt;
}

// Puts a folder the facility named in its long form, where it exists, and records where it really
// lies when a link or junction makes that another place. A name the guards cannot read, or that
// cannot be looked up, stays as it is.
void settle(FileSystem& files, SystemFolders& system, std::string& folder) {
  auto text = destructive_path_text(folder);
  if (!text) return;
  auto forms = real_forms(files, *text);
  if (!forms || !forms->long_form) return;
  if (auto long_text = destructive_path_text(*forms->long_form)) folder = std::move(*long_text);
  if (!forms->final_form || is_share_or_device_path(*forms->final_form)) return;
  auto real = destructive_path_text(*forms->final_form);
  if (!real) return;
  std::string own_key = guard_key(folder);
  std::string real_key = guard_key(*real);
  if (real_key != own_key)
    system.real_locations.emplace_back(std::move(own_key), std::move(real_key));
}

// A value of the profile list, expanded: %SystemDrive%, %SystemRoot% and %windir% from the
// Windows folder the known folders name (the variables are the user's to set), any other name
// from the machine's own variables; nothing when a name stays unexpanded or the text is no path.
std::optional<std::string> expanded_profile_path(Environment& environment,
                                                 const std::optional<std::string>& windows_folder,
                                                 const RegistryValue& value) {
  auto text = registry_string(value);
  if (!text || text->empty()) return std::nullopt;
  bool unknown = false;
  std::string expanded =
      expand_with(*text, [&](std::string_view name) -> std::optional<std::string> {
        const std::string folded = base::case_fold(name);
        if (windows_folder && (folded == "SYSTEMROOT" || folded == "WINDIR"))
          return *windows_folder;
        if (windows_folder && folded == "SYSTEMDRIVE" && windows_folder->size() >= 2 &&
            is_bare_drive(std::string_view(*windows_folder).substr(0, 2))) {
          return windows_folder->substr(0, 2);
        }
        auto machine_value = environment.machine_get(name);
        if (machine_value && *machine_value && (*machine_value)->find('%') == std::string::npos) {
          return **machine_value;
        }
        unknown = true;
        return std::nullopt;
      });
  if (unknown || !destructive_path_text(expanded)) return std::nullopt;
  return expanded;
}

}  // namespace

bool is_share_or_device_path(std::string_view text) {
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  if (text.size() < 2 || !separator(text[0]) || !separator(text[1])) return false;
  // "\\?\C:\x" is a path of a local drive written in the extended-length form.
  if (text.size() >= 6 && text[2] == '?' && separator(text[3]) &&
      is_bare_drive(text.substr(4, 2))) {
    return false;
  }
  return true;
}

SystemFolders system_folders(Machine& machine) {
  KnownFolders& known = machine.known_folders();
  FileSystem& files = machine.file_system();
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

  // The machine's list of profiles: only an administrator changes it, and it names every
  // profile, also one outside the Users folder.
  std::optional<std::string> own_sid;
  if (auto user = machine.identity().current_user(); user && !user->sid.empty()) {
    own_sid = base::case_fold(user->sid);
  }
  if (auto list = machine.registry().open_key(RegistryRoot::local_machine, kProfileListKey)) {
    for (std::string_view name : {"ProfilesDirectory", "Default", "Public"}) {
      auto value = list->get_value(name);
      if (!value) continue;
      auto path = expanded_profile_path(machine.environment(), folders.windows, *value);
      if (!path) continue;
      if (name == "ProfilesDirectory") {
        folders.profiles_directory = std::move(*path);
      } else {
        folders.profiles.push_back(std::move(*path));
      }
    }
    if (auto sids = list->subkey_names()) {
      for (const std::string& sid : *sids) {
        auto profile = machine.registry().open_key(RegistryRoot::local_machine,
                                                   std::string(kProfileListKey) + "\\" + sid);
        if (!profile) continue;
        auto value = profile->get_value("ProfileImagePath");
        if (!value) continue;
        auto path = expanded_profile_path(machine.environment(), folders.windows, *value);
        if (!path) continue;
        if (own_sid && base::case_fold(sid) == *own_sid) folders.own_profile = *path;
        folders.profiles.push_back(std::move(*path));
      }
    }
  }

  for (std::optional<std::string>* folder :
       {&folders.windows, &folders.system, &folders.program_files, &folders.program_files_x86,
        &folders.program_files_common, &folders.program_data, &folders.public_profile,
        &folders.users, &folders.own_profile, &folders.profiles_directory}) {
    if (*folder) settle(files, folders, **folder);
  }
  for (std::string& profile : folders.profiles) settle(files, folders, profile);
  return folders;
}

base::Result<std::string, std::string> allowed_user_folder(FileSystem& files,
                                                           std::string_view value,
                                                           const SystemFolders& system,
                                                           UserFolderUse use) {
  const std::string shown(value);
  const auto refused = [](std::string reason) { return base::Unexpected(std::move(reason)); };
  if (is_share_or_device_path(value)) return refused(shown + " is a share or device path");
  if (has_dot_component(value)) return refused(shown + " has a \".\" or \"..\" component");
  auto text = destructive_path_text(value);
  if (!text) return refused(shown + " is not a plain absolute path: " + text.error());
  if (is_path_root(*text)) return refused(shown + " is a drive or share root");

  auto forms = real_forms(files, *text);
  if (!forms)
    return refused(shown + " could not be looked up where it really lies: " + forms.error());
  // The long form stands for the text: it is the same folder, with every 8.3 name spelt out, so
  // the user's own profile written short is still the user's own.
  const std::string long_form = forms->long_form.value_or(*text);
  auto long_text = destructive_path_text(long_form);
  if (!long_text) return refused(shown + " is not a plain absolute path: " + long_text.error());
  const std::string long_key = guard_key(*long_text);
  if (auto refusal = location_refusal(long_key, system, use)) {
    if (long_key == guard_key(*text)) return refused(shown + *refusal);
    return refused(shown + " (" + *long_text + ")" + *refusal);
  }
  if (forms->final_form) {
    if (is_share_or_device_path(*forms->final_form)) {
      return refused(shown + " leads to a share or device: " + *forms->final_form);
    }
    auto final_text = destructive_path_text(*forms->final_form);
    if (!final_text) {
      return refused(shown +
                     " leads to a path that is not a plain absolute one: " + final_text.error());
    }
    const std::string final_key = guard_key(*final_text);
    if (final_key != long_key) {
      if (auto refusal = location_refusal(final_key, system, use)) {
        return refused(shown + " (really " + *final_text + ")" + *refusal);
      }
    }
  }
  return std::move(*long_text);
}

std::optional<std::string> user_folder_refusal(FileSystem& files, std::string_view value,
                                               const SystemFolders& system, UserFolderUse use) {
  auto allowed = allowed_user_folder(files, value, system, use);
  if (allowed) return std::nullopt;
  return std::move(allowed.error());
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
