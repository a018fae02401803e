#include "features/booster/startup_apps/changes.hpp"

#include "core/base/unicode.hpp"
#include "core/log/log.hpp"
#include "core/windows/file_system.hpp"
#include "core/windows/machine.hpp"
#include "core/windows/registry.hpp"
#include "features/booster/startup_apps/registry_errors.hpp"

namespace pelmor::booster {
namespace {

constexpr std::string_view kChangesTarget = "pelmor::features::booster::startup_apps";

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

bool is_link(windows::Machine& machine, std::string_view path) {
  auto metadata = machine.file_system().metadata(path, windows::LinkMode::no_follow);
  return metadata && metadata->is_reparse_point();
}

// The disabled folder is never used when it is a link or junction: what is moved into it would
// land outside the startup folders.
StartupResult<void> check_disabled_folder(windows::Machine& machine,
                                          const StartupFolderPair& pair) {
  if (is_link(machine, pair.disabled)) {
    return Unexpected(StartupAppsError::file_system("The disabled startup folder " + pair.disabled +
                                                    " is a link; not using it"));
  }
  return {};
}

// Finds the file by its own long name (never by an 8.3 name) directly inside one of the two
// folders, the startup folder first.
StartupResult<LocatedShortcut> locate_startup_shortcut(windows::Machine& machine,
                                                       const StartupFolderPair& pair,
                                                       std::string_view file_name) {
  if (auto checked = check_shortcut_name(file_name); !checked) return Unexpected(checked.error());
  for (bool in_disabled : {false, true}) {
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

StartupResult<void> set_folder_attributes(windows::Machine& machine, std::string_view path,
                                          std::uint32_t attributes) {
  if (auto set = machine.file_system().set_attributes(path, attributes); !set) {
    return Unexpected(StartupAppsError::windows_api("SetFileAttributesW", set.error().display()));
  }
  return {};
}

// Creates the folder and its missing parents.
base::Result<void, windows::WindowsError> create_folder_tree(windows::Machine& machine,
                                                             const std::string& path) {
  windows::FileSystem& files = machine.file_system();
  if (files.metadata(path, windows::LinkMode::follow)) return {};
  const std::size_t slash = path.find_last_of('\\');
  if (slash != std::string::npos && slash > 2) {
    if (auto parent = create_folder_tree(machine, path.substr(0, slash)); !parent) return parent;
  }
  auto made = files.create_directory(path);
  if (!made && made.error().win32_code() != windows::kErrorAlreadyExists) return made;
  return {};
}

// An empty, real AutorunsDisabled folder is removed; anything else stays.
StartupResult<void> remove_empty_disabled_folder(windows::Machine& machine,
                                                 std::string_view folder) {
  auto metadata = machine.file_system().metadata(folder, windows::LinkMode::no_follow);
  if (!metadata || !metadata->is_directory() || metadata->is_reparse_point()) return {};
  auto entries = machine.file_system().list_directory(folder);
  if (!entries || !entries->empty()) return {};
  if (auto normal = set_folder_attributes(machine, folder, windows::kAttributeNormal); !normal) {
    return normal;
  }
  (void)machine.file_system().remove_directory(folder);
  return {};
}

StartupResult<StartupFolderPair> folder_pair_for(windows::Machine& machine, StartupScope scope) {
  auto folders = resolve_startup_folders(machine);
  if (!folders) return Unexpected(folders.error());
  StartupFolderPair pair = pick_startup_folder_pair(*folders, scope);
  if (auto checked = check_disabled_folder(machine, pair); !checked) {
    return Unexpected(checked.error());
  }
  return pair;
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
  auto located = locate_startup_shortcut(machine, *pair, file_name);
  if (!located) return Unexpected(located.error());
  auto stem = shortcut_display_stem(file_name);
  if (!stem) return Unexpected(stem.error());
  std::string target;
  if (enable) {
    target = join_windows_path(pair->enabled, located->stored_name);
  } else {
    if (auto made = create_folder_tree(machine, pair->disabled); !made) {
      return Unexpected(StartupAppsError::file_system("Failed to create disabled startup folder: " +
                                                      made.error().display()));
    }
    if (auto checked = check_disabled_folder(machine, *pair); !checked) {
      return Unexpected(checked.error());
    }
    if (auto hidden = set_folder_attributes(
            machine, pair->disabled, windows::kAttributeHidden | windows::kAttributeReadOnly);
        !hidden) {
      return Unexpected(hidden.error());
    }
    target = join_windows_path(pair->disabled, located->stored_name);
  }
  if (located->in_disabled != enable) {
    // Already where it is asked to be.
    target = located->path;
  } else if (auto moved = machine.file_system().rename_no_replace(located->path, target); !moved) {
    return Unexpected(
        StartupAppsError::file_system(std::string("Failed to ") + (enable ? "enable" : "disable") +
                                      " startup folder entry: " + moved.error().display()));
  }
  if (enable) {
    if (auto removed = remove_empty_disabled_folder(machine, pair->disabled); !removed) {
      PELMOR_LOG_WARN(kChangesTarget, "Failed to remove empty disabled startup folder",
                      log::field("error", removed.error().display()),
                      log::field("path", pair->disabled));
    }
  }
  update_folder_approval(machine, scope, located->stored_name, enable, false);
  return ShortcutChange{*stem, located->path, target, !located->in_disabled};
}

StartupResult<ShortcutChange> delete_startup_shortcut(windows::Machine& machine,
                                                      std::string_view file_name,
                                                      StartupScope scope) {
  if (auto checked = check_shortcut_name(file_name); !checked) return Unexpected(checked.error());
  auto pair = folder_pair_for(machine, scope);
  if (!pair) return Unexpected(pair.error());
  auto located = locate_startup_shortcut(machine, *pair, file_name);
  if (!located) return Unexpected(located.error());
  auto stem = shortcut_display_stem(file_name);
  if (!stem) return Unexpected(stem.error());
  const auto failure = [&](const windows::WindowsError& error) {
    return Unexpected(StartupAppsError::file_system(
        "Failed to delete startup shortcut '" + std::string(file_name) + "': " + error.display()));
  };
  auto item = machine.file_system().open_for_delete(located->path);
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
