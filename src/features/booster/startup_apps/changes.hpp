#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "features/booster/startup_apps/repository.hpp"
#include "features/booster/startup_apps/types.hpp"

namespace pelmor::windows {
class Machine;
}

// Enabling, disabling and deleting startup entries on the machine as it is now. An id names a
// place only when it is one of the listed places exactly: a registry id one of the twelve Run
// keys, a folder id a plain shortcut name directly inside a startup folder.
namespace pelmor::booster {

// What a shortcut move or deletion did.
struct ShortcutChange {
  std::string name;                     // the shortcut's display stem
  std::string path;                     // before the change
  std::optional<std::string> new_path;  // after a move
  bool previous_enabled = false;
};

// Held around every change of a startup entry, so two changes never interleave.
std::mutex& startup_change_mutex();

// Writes (or with `remove`, deletes) the 12-byte approval value: first byte 2 enabled, 3
// disabled. A missing key or value counts as removed.
StartupResult<void> write_startup_approval(windows::Machine& machine, StartupScope scope,
                                           std::string_view key, std::string_view value_name,
                                           bool enabled, bool remove);

// Registry entries. Refused with InvalidInput: a folder id ("Startup entry is not
// registry-backed"), a path that is none of the twelve Run keys, a value that is gone ("Startup
// entry '{}' not found"), disabling a RunOnce or Policies entry ("Startup entry '{}' can only be
// deleted from {path}"). Values move with their own type and data and never over a different
// value of the same name.
StartupResult<void> toggle_registry_startup_entry(windows::Machine& machine,
                                                  const StartupEntryId& id, bool enable);
StartupResult<void> delete_registry_startup_entry(windows::Machine& machine,
                                                  const StartupEntryId& id);

// Whether the registry id's value is there now: false when its key or the value is missing, the
// failure of any other read. Refused as the changes refuse an id that is no listed place.
StartupResult<bool> registry_startup_value_present(windows::Machine& machine,
                                                   const StartupEntryId& id);

// Shortcuts: moved between the scope's startup folder and its AutorunsDisabled subfolder, never
// over another file, or deleted; their StartupFolder approval value (named by file name) follows.
// Once the shortcut has moved or gone, a failing approval write, attribute change or folder
// removal is only logged.
StartupResult<ShortcutChange> toggle_startup_shortcut(windows::Machine& machine,
                                                      std::string_view file_name,
                                                      StartupScope scope, bool enable);
StartupResult<ShortcutChange> delete_startup_shortcut(windows::Machine& machine,
                                                      std::string_view file_name,
                                                      StartupScope scope);

}  // namespace pelmor::booster
