#include "features/booster/startup_apps/changes.hpp"

#include "core/base/unicode.hpp"
#include "core/log/log.hpp"
#include "core/windows/destructive_paths.hpp"
#include "core/windows/file_system.hpp"
#include "core/windows/machine.hpp"
#include "core/windows/registry.hpp"
#include "core/windows/tree_removal.hpp"
#include "features/booster/startup_apps/registry_errors.hpp"

namespace pelmor::booster {
namespace {

constexpr std::string_view kChangesTarget = "pelmor::features::booster::startup_apps";
// The last component of a scope's disabled folder (StartupFolders).
constexpr std::string_view kDisabledFolderName = "AutorunsDisabled";

using base::Unexpected;

StartupAppsError not_found(std::string_view label) {
  return StartupAppsError::invalid_input("Startup entry '" + std::string(label) + "' not found");
}

std::string shown_key(StartupScope scope, std::string_view path) {
  return windows::format_registry_path(registry_root_of(scope), path);
}

// The id's row of the table, or the refusal of a place that is not listed.
StartupResult<const StartupEntryId::Registry*> checked_registry_id(const StartupEntryId& id) {
  const auto* registry = id.registry();
  if (registry == nullptr) {
    return Unexpected(StartupAppsError::invalid_input("Startup entry is not registry-backed"));
  }
  if (find_run_location(registry->scope, registry->path) == nullptr) {
    return Unexpected(StartupAppsError::invalid_input("Startup entry '" + registry->value_name +
                                                      "' is not in a startup registry location"));
  }
  return registry;
}

// The value as it is now in its key.
StartupResult<windows::RawRegistryValue> current_value(windows::Machine& machine,
                                                       const StartupEntryId::Registry& id) {
  auto key = machine.registry().open_key(registry_root_of(id.scope), id.path);
  if (!key) {
    if (is_missing(key.error())) return Unexpected(not_found(id.value_name));
    return Unexpected(registry_failure("open registry key", key.error()));
  }
  auto raw = key->get_raw_value(id.value_name);
  if (!raw) {
    if (is_missing(raw.error())) return Unexpected(not_found(id.value_name));
    return Unexpected(registry_failure("read registry value", raw.error()));
  }
  return std::move(*raw);
}

// Moves the value, with its type and data as they are now, from the id's key to `destination`.
StartupResult<void> move_value(windows::Machine& machine, const StartupEntryId::Registry& id,
                               std::string_view destination) {
  windows::Registry& registry = machine.registry();
  const windows::RegistryRoot root = registry_root_of(id.scope);
  auto source = registry.open_key(root, id.path, windows::RegistryAccess::write);
  if (!source) {
    if (is_missing(source.error())) {
      return Unexpected(StartupAppsError::registry("Registry key not found: " + id.path));
    }
    return Unexpected(registry_failure("open registry key", source.error()));
  }
  auto raw = source->get_raw_value(id.value_name);
  if (!raw) {
    if (is_missing(raw.error())) return Unexpected(not_found(id.value_name));
    return Unexpected(registry_failure("read registry value", raw.error()));
  }
  auto target = registry.create_key(root, destination);
  if (!target) return Unexpected(registry_failure("create registry key", target.error()));
  bool already_there = false;
  if (auto existing = target->get_raw_value(id.value_name)) {
    if (*existing != *raw) {
      return Unexpected(StartupAppsError::invalid_input("A different startup entry '" +
                                                        id.value_name + "' already exists in " +
                                                        shown_key(id.scope, destination)));
    }
    already_there = true;
  } else if (!is_missing(existing.error())) {
    return Unexpected(registry_failure("read registry value", existing.error()));
  }
  if (!already_there) {
    const windows::RegistryValue value = windows::decode_registry_value(raw->type, raw->bytes);
    if (auto set = target->set_value(id.value_name, value); !set) {
      return Unexpected(registry_failure("set registry string value", set.error()));
    }
  }
  if (auto deleted = source->delete_value(id.value_name);
      !deleted && !is_missing(deleted.error())) {
    PELMOR_LOG_ERROR(kChangesTarget, "Failed to delete registry value",
                     log::field("error", deleted.error().display()),
                     log::field("value_name", id.value_name));
    // Never leave the entry in both keys.
    if (!already_there) (void)target->delete_value(id.value_name);
    return Unexpected(registry_failure("delete registry value", deleted.error()));
  }
  return {};
}

bool is_one_time_or_policy(std::string_view path) {
  return contains_text(path, "RunOnce") || contains_text(path, "Policies");
}

// ---- Shortcuts ----------------------------------------------------------------------------

// A plain shortcut name: one path component, ending in .lnk, without wildcards or devices.
StartupResult<void> check_shortcut_name(std::string_view file_name) {
  const bool plain = !file_name.empty() && file_name != "." && file_name != ".." &&
                     file_name.find_first_of("\\/:*?\"<>|") == std::string_view::npos &&
                     file_name.find('\0') == std::string_view::npos;
  if (!plain || !is_shortcut_file_name(file_name)) {
    return Unexpected(StartupAppsError::invalid_input("Startup entry '" + std::string(file_name) +
                                                      "' is not a shortcut in a startup folder"));
  }
  return {};
}

StartupResult<std::string> shortcut_display_stem(std::string_view file_name) {
  const std::string stem = file_stem_of(file_name);
  const std::string_view trimmed = base::trim_white_space(stem);
  if (stem == file_name || trimmed.empty()) {
    return Unexpected(StartupAppsError::invalid_input("Startup entry '" + std::string(file_name) +
                                                      "' does not have a valid file stem"));
  }
  return std::string(trimmed);
}

struct LocatedShortcut {
  std::string path;
  std::string stored_name;  // as the folder lists it
  bool in_disabled = false;
};

// A startup folder is used only as a real folder reached through no link or junction, its path
// and where it really lies being one: behind a link, the shortcut deleted or moved would be one
// of the folder the link points to (the all-users Startup folder behind a junction in place of
// the user's own), and a folder made there would be made outside. A folder that is not there is
// false when `missing_allowed`, a refusal otherwise; a real one is true.
StartupResult<bool> check_real_folder(windows::Machine& machine, const std::string& path,
                                      std::string_view what, bool missing_allowed) {
  windows::FileSystem& files = machine.file_system();
  auto refused = [&](std::string_view why) {
    return Unexpected(StartupAppsError::file_system("The " + std::string(what) + " " + path + " " +
                                                    std::string(why) + "; not using it"));
  };
  auto metadata = files.metadata(path, windows::LinkMode::no_follow);
  if (!metadata) {
    const std::uint32_t code = metadata.error().win32_code();
    if (missing_allowed &&
        (code == windows::kErrorFileNotFound || code == windows::kErrorPathNotFound)) {
      return false;
    }
    return Unexpected(StartupAppsError::file_system("Failed to read the " + std::string(what) +
                                                    " " + path + ": " +
                                                    metadata.error().display()));
  }
  if (metadata->is_reparse_point()) return refused("is a link");
  if (!metadata->is_directory()) return refused("is not a folder");
  auto real = windows::destructive_path(files, path);
  if (!real) {
    return Unexpected(StartupAppsError::file_system("Failed to read the " + std::string(what) +
                                                    " " + path + ": " + real.error()));
  }
  if (real->through_link()) return refused("is reached through a link or junction");
  return true;
}

// Finds the file by its own long name (never by an 8.3 name) directly inside one of the two
// folders, the startup folder first. The disabled folder is listed only when it is there.
StartupResult<LocatedShortcut> locate_startup_shortcut(windows::Machine& machine,
                                                       const StartupFolderPair& pair,
                                                       bool disabled_present,
                                                       std::string_view file_name) {
  if (auto checked = check_shortcut_name(file_name); !checked) return Unexpected(checked.error());
  for (bool in_disabled : {false, true}) {
    if (in_disabled && !disabled_present) continue;
    const std::string& folder = in_disabled ? pair.disabled : pair.enabled;
    auto entries = machine.file_system().list_directory(folder);
    if (!entries) continue;
    for (const windows::DirectoryEntry& entry : *entries) {
      if (entry.name_replaced || !base::equals_ignore_case(entry.name, file_name)) continue;
      if (entry.is_directory() || (entry.attributes & windows::kAttributeReparsePoint) != 0) {
        return Unexpected(StartupAppsError::invalid_input(
            "Startup entry '" + std::string(file_name) + "' is not a shortcut file"));
      }
      return LocatedShortcut{join_windows_path(folder, entry.name), entry.name, in_disabled};
    }
  }
  return Unexpected(StartupAppsError::file_system(
      "Startup shortcut '" + std::string(file_name) + "' not found in " +
      std::string(startup_scope_text(pair.scope)) + " startup folders"));
}

// The disabled folder, opened through its handle: made inside the startup folder's own handle
// when it is missing, so that it is made and used inside the real startup folder even if that
// folder's path is swapped for a link meanwhile. Every disable marks it hidden and read-only, as
// the shell keeps it, also when it was there already.
StartupResult<std::unique_ptr<windows::OpenFolder>> open_disabled_folder(
    windows::Machine& machine, const StartupFolderPair& pair, bool present) {
  windows::FileSystem& files = machine.file_system();
  const auto failure = [](std::string_view what, const windows::WindowsError& error) {
    return Unexpected(StartupAppsError::file_system(std::string(what) + error.display()));
  };
  std::unique_ptr<windows::OpenFolder> disabled;
  if (present) {
    auto folder = windows::open_folder_checked(files, pair.disabled);
    if (!folder) return failure("Failed to open disabled startup folder: ", folder.error());
    disabled = std::move(*folder);
  } else {
    auto startup = windows::open_folder_checked(files, pair.enabled);
    if (!startup) return failure("Failed to open startup folder: ", startup.error());
    auto made = (*startup)->create_folder(kDisabledFolderName);
    if (!made) return failure("Failed to create disabled startup folder: ", made.error());
    disabled = std::move(*made);
  }
  const std::uint32_t shell_bits = windows::kAttributeHidden | windows::kAttributeReadOnly;
  if (auto hidden = disabled->set_attributes(shell_bits); !hidden) {
    return Unexpected(
        StartupAppsError::windows_api("SetFileAttributesW", hidden.error().display()));
  }
  return disabled;
}

// An empty, real AutorunsDisabled folder is removed: its read-only bit cleared through its own
// checked handle, then deleted through another; anything else stays.
StartupResult<void> remove_empty_disabled_folder(windows::Machine& machine,
                                                 const std::string& folder) {
  windows::FileSystem& files = machine.file_system();
  auto metadata = files.metadata(folder, windows::LinkMode::no_follow);
  if (!metadata || !metadata->is_directory() || metadata->is_reparse_point()) return {};
  auto entries = files.list_directory(folder);
  if (!entries || !entries->empty()) return {};
  {
    // No longer reached directly (4395) or gone: it stays.
    auto opened = windows::open_folder_checked(files, folder);
    if (!opened) return {};
    if (auto normal = (*opened)->set_attributes(windows::kAttributeNormal); !normal) {
      return Unexpected(
          StartupAppsError::windows_api("SetFileAttributesW", normal.error().display()));
    }
  }
  // Not empty by now (145), or no longer reached directly (4395): it stays.
  if (auto removed = windows::delete_file_checked(files, folder); !removed) {
    const std::uint32_t code = removed.error().win32_code();
    if (code == windows::kErrorDirNotEmpty || code == windows::kErrorReparsePointEncountered) {
      return {};
    }
    return Unexpected(StartupAppsError::file_system(removed.error().display()));
  }
  return {};
}

// The scope's two folders, checked: each must be a real one when it is there (a missing startup
// folder holds no shortcut to find). The answer says whether the disabled folder is there.
StartupResult<bool> check_folder_pair(windows::Machine& machine, const StartupFolderPair& pair) {
  auto startup = check_real_folder(machine, pair.enabled, "startup folder", true);
  if (!startup) return Unexpected(startup.error());
  if (!*startup) return false;
  return check_real_folder(machine, pair.disabled, "disabled startup folder", true);
}

StartupResult<StartupFolderPair> folder_pair_for(windows::Machine& machine, StartupScope scope) {
  StartupFolders folders;
  // An APPDATA the folder rule refuses takes only the user's folders with it.
  auto resolved = resolve_startup_folders_into(machine, folders);
  if (!resolved && (scope == StartupScope::kUser || folders.machine.empty())) {
    return Unexpected(resolved.error());
  }
  return pick_startup_folder_pair(folders, scope);
}

void update_folder_approval(windows::Machine& machine, StartupScope scope,
                            std::string_view file_name, bool enabled, bool remove) {
  if (auto written =
          write_startup_approval(machine, scope, kApprovalFolderKey, file_name, enabled, remove);
      !written) {
    PELMOR_LOG_WARN(kChangesTarget, "Failed to update startup folder approval entry",
                    log::field("error", written.error().display()),
                    log::field("file_name", std::string(file_name)));
  }
}

}  // namespace

std::mutex& startup_change_mutex() {
  static std::mutex mutex;
  return mutex;
}

StartupResult<void> write_startup_approval(windows::Machine& machine, StartupScope scope,
                                           std::string_view key_path, std::string_view value_name,
                                           bool enabled, bool remove) {
  windows::Registry& registry = machine.registry();
  const windows::RegistryRoot root = registry_root_of(scope);
  if (remove) {
    auto key = registry.open_key(root, key_path, windows::RegistryAccess::set_value);
    if (!key) {
      if (is_missing(key.error())) return {};
      return Unexpected(registry_failure("open registry key", key.error()));
    }
    if (auto deleted = key->delete_value(value_name); !deleted && !is_missing(deleted.error())) {
      PELMOR_LOG_ERROR(kChangesTarget, "Failed to delete registry value",
                       log::field("error", deleted.error().display()),
                       log::field("value_name", std::string(value_name)));
      return Unexpected(registry_failure("delete registry value", deleted.error()));
    }
    return {};
  }
  auto key = registry.create_key(root, key_path);
  if (!key) return Unexpected(registry_failure("create registry key", key.error()));
  windows::RegBinary value;
  value.bytes.assign(12, 0);
  value.bytes[0] = enabled ? 2 : 3;
  if (auto set = key->set_value(value_name, value); !set) {
    return Unexpected(registry_failure("set startup approval value", set.error()));
  }
  return {};
}

StartupResult<void> toggle_registry_startup_entry(windows::Machine& machine,
                                                  const StartupEntryId& id, bool enable) {
  auto checked = checked_registry_id(id);
  if (!checked) return Unexpected(checked.error());
  const StartupEntryId::Registry& entry = **checked;
  const bool in_disabled = contains_text(entry.path, "AutorunsDisabled");
  const bool wow =
      entry.scope == StartupScope::kMachine && contains_text(entry.path, "WOW6432Node");
  if (enable == in_disabled) {
    if (!enable && is_one_time_or_policy(entry.path)) {
      return Unexpected(StartupAppsError::invalid_input("Startup entry '" + entry.value_name +
                                                        "' can only be deleted from " +
                                                        shown_key(entry.scope, entry.path)));
    }
    const std::string_view destination =
        enable ? (wow ? kRunKey32 : kRunKey) : (wow ? kDisabledKey32 : kDisabledKey);
    if (auto moved = move_value(machine, entry, destination); !moved) return moved;
  } else if (auto present = current_value(machine, entry); !present) {
    return Unexpected(present.error());
  }
  if (auto approved =
          write_startup_approval(machine, entry.scope, approval_key_for(entry.scope, entry.path),
                                 entry.value_name, enable, false);
      !approved) {
    PELMOR_LOG_WARN(kChangesTarget, "Failed to update startup approval entry",
                    log::field("error", approved.error().display()),
                    log::field("entry_id", id.debug()));
  }
  return {};
}

StartupResult<bool> registry_startup_value_present(windows::Machine& machine,
                                                   const StartupEntryId& id) {
  auto checked = checked_registry_id(id);
  if (!checked) return Unexpected(checked.error());
  auto present = current_value(machine, **checked);
  if (present) return true;
  if (present.error().kind() == StartupAppsError::Kind::kInvalidInput) return false;
  return Unexpected(std::move(present.error()));
}

StartupResult<void> delete_registry_startup_entry(windows::Machine& machine,
                                                  const StartupEntryId& id) {
  auto checked = checked_registry_id(id);
  if (!checked) return Unexpected(checked.error());
  const StartupEntryId::Registry& entry = **checked;
  auto key = machine.registry().open_key(registry_root_of(entry.scope), entry.path,
                                         windows::RegistryAccess::write);
  if (!key) {
    if (is_missing(key.error())) {
      return Unexpected(StartupAppsError::registry("Registry key not found: " + entry.path));
    }
    return Unexpected(registry_failure("open registry key", key.error()));
  }
  if (auto present = key->get_raw_value(entry.value_name); !present) {
    if (is_missing(present.error())) return Unexpected(not_found(entry.value_name));
    return Unexpected(registry_failure("read registry value", present.error()));
  }
  if (auto deleted = key->delete_value(entry.value_name);
      !deleted && !is_missing(deleted.error())) {
    PELMOR_LOG_ERROR(kChangesTarget, "Failed to delete registry value",
                     log::field("error", deleted.error().display()),
                     log::field("value_name", entry.value_name));
    return Unexpected(registry_failure("delete registry value", deleted.error()));
  }
  if (auto removed =
          write_startup_approval(machine, entry.scope, approval_key_for(entry.scope, entry.path),
                                 entry.value_name, false, true);
      !removed) {
    PELMOR_LOG_WARN(kChangesTarget, "Failed to update startup approval entry after delete",
                    log::field("error", removed.error().display()),
                    log::field("entry_id", id.debug()));
  }
  return {};
}

StartupResult<ShortcutChange> toggle_startup_shortcut(windows::Machine& machine,
                                                      std::string_view file_name,
                                                      StartupScope scope, bool enable) {
  if (auto checked = check_shortcut_name(file_name); !checked) return Unexpected(checked.error());
  auto pair = folder_pair_for(machine, scope);
  if (!pair) return Unexpected(pair.error());
  auto disabled_present = check_folder_pair(machine, *pair);
  if (!disabled_present) return Unexpected(disabled_present.error());
  auto located = locate_startup_shortcut(machine, *pair, *disabled_present, file_name);
  if (!located) return Unexpected(located.error());
  auto stem = shortcut_display_stem(file_name);
  if (!stem) return Unexpected(stem.error());
  windows::FileSystem& files = machine.file_system();
  const std::string target =
      join_windows_path(enable ? pair->enabled : pair->disabled, located->stored_name);
  const auto move_failure = [&](const windows::WindowsError& error) {
    return Unexpected(
        StartupAppsError::file_system(std::string("Failed to ") + (enable ? "enable" : "disable") +
                                      " startup folder entry: " + error.display()));
  };
  if (located->in_disabled != enable) {
    // Already where it is asked to be; a disable still marks its folder.
    if (!enable) {
      auto folder = open_disabled_folder(machine, *pair, *disabled_present);
      if (!folder) return Unexpected(folder.error());
    }
  } else {
    // The shortcut is opened as itself, its final path checked, and moved through that handle
    // into the destination folder's own handle: a folder on either way swapped for a link or
    // junction changes nothing outside the startup folders.
    auto item = windows::open_for_delete_checked(files, located->path);
    if (!item) return move_failure(item.error());
    std::unique_ptr<windows::OpenFolder> destination;
    if (enable) {
      auto folder = windows::open_folder_checked(files, pair->enabled);
      if (!folder) return move_failure(folder.error());
      destination = std::move(*folder);
    } else {
      auto folder = open_disabled_folder(machine, *pair, *disabled_present);
      if (!folder) return Unexpected(folder.error());
      destination = std::move(*folder);
    }
    if (auto moved = (*item)->move_into(*destination, located->stored_name); !moved) {
      return move_failure(moved.error());
    }
  }
  if (enable) {
    if (auto removed = remove_empty_disabled_folder(machine, pair->disabled); !removed) {
      PELMOR_LOG_WARN(kChangesTarget, "Failed to remove empty disabled startup folder",
                      log::field("error", removed.error().display()),
                      log::field("path", pair->disabled));
    }
  }
  update_folder_approval(machine, scope, located->stored_name, enable, false);
  return ShortcutChange{*stem, located->path,
                        located->in_disabled != enable ? located->path : target,
                        !located->in_disabled};
}

StartupResult<ShortcutChange> delete_startup_shortcut(windows::Machine& machine,
                                                      std::string_view file_name,
                                                      StartupScope scope) {
  if (auto checked = check_shortcut_name(file_name); !checked) return Unexpected(checked.error());
  auto pair = folder_pair_for(machine, scope);
  if (!pair) return Unexpected(pair.error());
  auto disabled_present = check_folder_pair(machine, *pair);
  if (!disabled_present) return Unexpected(disabled_present.error());
  auto located = locate_startup_shortcut(machine, *pair, *disabled_present, file_name);
  if (!located) return Unexpected(located.error());
  auto stem = shortcut_display_stem(file_name);
  if (!stem) return Unexpected(stem.error());
  const auto failure = [&](const windows::WindowsError& error) {
    return Unexpected(StartupAppsError::file_system("Failed to delete startup shortcut '" +
                                                    located->path + "': " + error.display()));
  };
  // Opened as itself with its final path checked, and deleted through that handle: a folder on
  // the way swapped for a link or junction is refused, never reached through.
  auto item = windows::open_for_delete_checked(machine.file_system(), located->path);
  if (!item) return failure(item.error());
  if (auto removed = (*item)->remove(windows::DeleteMode::plain); !removed) {
    return failure(removed.error());
  }
  item->reset();
  if (located->in_disabled) {
    if (auto removed = remove_empty_disabled_folder(machine, pair->disabled); !removed) {
      PELMOR_LOG_WARN(kChangesTarget, "Failed to remove empty disabled startup folder",
                      log::field("error", removed.error().display()),
                      log::field("path", pair->disabled));
    }
  }
  update_folder_approval(machine, scope, located->stored_name, false, true);
  return ShortcutChange{*stem, located->path, std::nullopt, !located->in_disabled};
}

}  // namespace pelmor::booster
