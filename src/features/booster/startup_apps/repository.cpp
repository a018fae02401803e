#include "features/booster/startup_apps/repository.hpp"

#include <algorithm>
#include <span>

#include "core/base/unicode.hpp"
#include "core/base/utf.hpp"
#include "core/log/log.hpp"
#include "core/windows/command_line.hpp"
#include "core/windows/environment.hpp"
#include "core/windows/file_system.hpp"
#include "core/windows/icons.hpp"
#include "core/windows/machine.hpp"
#include "core/windows/shortcut_targets.hpp"
#include "core/windows/shortcuts.hpp"
#include "core/windows/user_folder_rule.hpp"
#include "features/booster/startup_apps/registry_errors.hpp"
#include "features/booster/startup_apps/utils.hpp"

namespace pelmor::booster {
namespace {

constexpr std::string_view kRepositoryTarget = "pelmor::features::booster::startup_apps";

std::string folder_path(std::string_view base) {
  std::string path(base);
  for (std::string_view part : {"Microsoft", "Windows", "Start Menu", "Programs", "Startup"}) {
    path = join_windows_path(path, part);
  }
  return path;
}

}  // namespace

std::string join_windows_path(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (!out.empty() && out.back() != '\\' && out.back() != '/') out += '\\';
  out += name;
  return out;
}

windows::RegistryRoot registry_root_of(StartupScope scope) {
  return scope == StartupScope::kUser ? windows::RegistryRoot::current_user
                                      : windows::RegistryRoot::local_machine;
}

bool contains_text(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::string_view approval_key_for(StartupScope scope, std::string_view path) {
  return scope == StartupScope::kMachine && contains_text(path, "WOW6432Node") ? kApprovalRun32Key
                                                                               : kApprovalRunKey;
}

const RunLocation* find_run_location(StartupScope scope, std::string_view path) {
  for (const RunLocation& row : kRunLocations) {
    if (row.scope == scope && row.path == path) return &row;
  }
  return nullptr;
}

StartupRegistryLocation classify_registry_path(std::string_view path) {
  using enum StartupRegistryLocation;
  if (contains_text(path, "RunOnce")) return kRunOnce;
  if (contains_text(path, "Explorer")) return kExplorer;
  if (contains_text(path, "AutorunsDisabled")) return kAutorunsDisabled;
  if (contains_text(path, "StartupApproved\\Run")) return kStartupApprovedRun;
  if (contains_text(path, "StartupApproved\\StartupFolder")) return kStartupApprovedStartupFolder;
  if (contains_text(path, "Run")) return kRun;
  return kUnknown;
}

base::Result<std::string, std::string> extract_executable_icon(windows::Machine& machine,
                                                               std::string_view command,
                                                               ShortcutTargets* targets,
                                                               const KnownCommand* known) {
  std::optional<base::Result<windows::ProgramAndArguments, std::string>> own;
  if (known == nullptr) own = windows::command_line_to_argv(machine.environment(), command);
  const auto& split = known != nullptr ? *known->parsed : *own;
  if (split) {
    std::string_view file = split->program;
    std::optional<std::string> target;
    if (is_shortcut_file_name(file.substr(last_path_separator(file) + 1))) {
      target = targets != nullptr ? targets->resolve(machine, file)
                                  : windows::resolve_shortcut_target(machine, file);
      if (target && !is_shortcut_file_name(
                        std::string_view(*target).substr(last_path_separator(*target) + 1))) {
        file = *target;
      }
    }
    if (auto icon = machine.icons().extract_icon_png(file)) return std::move(*icon);
  }
  const std::string resolved = known != nullptr
                                   ? *known->executable
                                   : resolve_command_executable(machine, command, split, targets);
  if (auto icon = machine.icons().extract_icon_png(resolved)) return std::move(*icon);
  return base::Unexpected(std::string("Failed to extract icon"));
}

const FileVersionInfo& cached_executable_details(windows::Machine& machine,
                                                 StartupDetailsCache& cache,
                                                 std::string_view path) {
  if (auto found = cache.details.find(path); found != cache.details.end()) return found->second;
  auto details = read_executable_details(machine, path);
  return cache.details.emplace(path, details ? std::move(*details) : FileVersionInfo{})
      .first->second;
}

std::string_view cached_icon(windows::Machine& machine, StartupDetailsCache& cache,
                             std::string_view command, const KnownCommand* known) {
  if (auto found = cache.icons.find(command); found != cache.icons.end()) return found->second;
  auto icon = extract_executable_icon(machine, command, &cache.shortcuts, known);
  return cache.icons.emplace(command, icon ? std::string_view(*icon) : std::string_view())
      .first->second;
}

namespace {

using ParsedCommand = base::Result<windows::ProgramAndArguments, std::string>;

// The parts of the records that come from their commands: the executable each starts, its icon,
// and the executable's publisher (as the manufacturer), install date, name and version. Done in
// two passes over all the records, the commands with their icons, then the executables' details:
// each pass runs one stretch of code over and over, which stays in the processor's caches, where
// taking one record at a time through both missed them again for every record (a sixth of the
// listing's time).
void fill_command_details(std::span<StartupApp> apps, windows::Machine& machine,
                          StartupDetailsCache& cache) {
  cache.icons.reserve(cache.icons.size() + apps.size());
  cache.details.reserve(cache.details.size() + apps.size());
  for (StartupApp& app : apps) {
    const ParsedCommand parsed = windows::command_line_to_argv(machine.environment(), app.command);
    app.executable_path =
        resolve_command_executable(machine, app.command, parsed, &cache.shortcuts);
    const KnownCommand known{&parsed, &app.executable_path};
    app.icon = cached_icon(machine, cache, app.command, &known);
  }
  for (StartupApp& app : apps) {
    const FileVersionInfo& details = cached_executable_details(machine, cache, app.executable_path);
    auto [manufacturer, install_date] = derive_app_details(details);
    app.manufacturer = std::move(manufacturer);
    app.install_date = std::move(install_date);
    app.name = display_name_from_path(app.executable_path);
    app.version = details.file_version;
  }
}

// A registry entry's record but for what comes from its command, with what the record takes from
// its key worked out once for the key: the key's kind and whether the entry is enabled there.
void fill_registry_fields(StartupApp& app, StartupScope scope, std::string_view path,
                          StartupRegistryLocation location, std::string_view value_name,
                          std::string command, bool enabled) {
  PELMOR_LOG_DEBUG(kRepositoryTarget, "Creating registry startup entry",
                   log::field("registry_name", std::string(value_name)),
                   log::field("path", std::string(path)));
  app.command = std::move(command);
  app.id.value = StartupEntryId::Registry{scope, std::string(path), std::string(value_name)};
  app.kind.value = StartupEntryKind::Registry{scope, location};
  app.rating = 3;
  app.enabled = enabled;
  app.registry_name = std::string(value_name);
  app.registry_location = std::string(startup_scope_text(scope));
}

// A shortcut's record but for what comes from its command, the shortcut's own path.
void fill_folder_fields(StartupApp& app, std::string_view full_path, std::string_view file_name,
                        std::string_view stem, StartupScope scope, StartupFolderLocation location,
                        bool enabled) {
  app.command = std::string(full_path);
  app.id.value = StartupEntryId::StartupFolder{scope, location, std::string(file_name)};
  app.kind.value = StartupEntryKind::StartupFolder{scope, location};
  app.rating = 3;
  app.enabled = enabled;
  app.registry_name = std::string(stem);
  app.registry_location = std::string(startup_scope_text(scope));
}

}  // namespace

StartupApp build_startup_app(windows::Machine& machine, StartupScope scope, std::string_view path,
                             std::string_view value_name, std::string_view command,
                             std::string_view fallback_manufacturer, bool enabled,
                             StartupDetailsCache& cache) {
  StartupApp app;
  fill_registry_fields(app, scope, path, classify_registry_path(path), value_name,
                       std::string(command), enabled && !contains_text(path, "AutorunsDisabled"));
  fill_command_details(std::span<StartupApp>(&app, 1), machine, cache);
  if (app.manufacturer.empty()) app.manufacturer = std::string(fallback_manufacturer);
  return app;
}

StartupApp build_folder_startup_app(windows::Machine& machine, std::string_view full_path,
                                    std::string_view file_name, std::string_view stem,
                                    StartupScope scope, StartupFolderLocation location,
                                    bool enabled, StartupDetailsCache& cache) {
  StartupApp app;
  fill_folder_fields(app, full_path, file_name, stem, scope, location, enabled);
  fill_command_details(std::span<StartupApp>(&app, 1), machine, cache);
  return app;
}

std::optional<std::string> startup_command_text(const windows::RawRegistryValue& value) {
  switch (value.type) {
    case windows::kRegSz:
    case windows::kRegExpandSz: {
      if (value.bytes.size() % 2 != 0) return std::nullopt;
      // The UTF-16 text up to its first NUL. Plain ASCII is copied across as it is; any other
      // text is converted whole.
      const auto unit_at = [&value](std::size_t i) {
        return static_cast<char16_t>(value.bytes[2 * i] | (value.bytes[2 * i + 1] << 8));
      };
      const std::size_t count = value.bytes.size() / 2;
      std::size_t length = 0;
      bool ascii = true;
      for (; length < count; ++length) {
        const char16_t unit = unit_at(length);
        if (unit == u'\0') break;
        ascii = ascii && unit < 0x80;
      }
      if (ascii) {
        std::string text(length, '\0');
        for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>(value.bytes[2 * i]);
        return text;
      }
      std::u16string units(length, u'\0');
      for (std::size_t i = 0; i < length; ++i) units[i] = unit_at(i);
      return base::utf16_to_utf8_lossy(units);
    }
    case windows::kRegDword: {
      if (value.bytes.size() < 4) return std::nullopt;
      const std::uint32_t number = value.bytes[0] | (value.bytes[1] << 8) | (value.bytes[2] << 16) |
                                   (static_cast<std::uint32_t>(value.bytes[3]) << 24);
      return std::to_string(number);
    }
    default:
      return std::nullopt;
  }
}

namespace {

// Room for `more` records, growing geometrically so that appending key by key moves each record
// a bounded number of times.
void make_room(std::vector<StartupApp>& apps, std::size_t more) {
  if (apps.capacity() - apps.size() >= more) return;
  apps.reserve(std::max(apps.capacity() * 2, apps.size() + more));
}

// A Run key opened with its value names; no key when it does not exist.
struct OpenedRunKey {
  std::optional<windows::RegKey> key;
  std::vector<std::string> names;
};

StartupResult<OpenedRunKey> open_run_key(windows::Machine& machine, StartupScope scope,
                                         std::string_view path) {
  auto key = machine.registry().open_key(registry_root_of(scope), path);
  if (!key) {
    if (is_missing(key.error())) {
      PELMOR_LOG_DEBUG(kRepositoryTarget, "Registry path not found or empty",
                       log::field("path", std::string(path)));
      return OpenedRunKey{};
    }
    return base::Unexpected(registry_failure("open registry key", key.error()));
  }
  auto names = key->value_names();
  if (!names) return base::Unexpected(registry_failure("enumerate registry values", names.error()));
  return OpenedRunKey{std::move(*key), std::move(*names)};
}

// The records of an opened Run key, appended to `out` without what comes from their commands
// (fill_command_details); on failure `out` is as it was.
StartupResult<void> append_run_key_entries(StartupScope scope, std::string_view path,
                                           const OpenedRunKey& opened,
                                           std::vector<StartupApp>& out) {
  if (!opened.key) return {};
  const bool enabled = !contains_text(path, "AutorunsDisabled");
  const StartupRegistryLocation location = classify_registry_path(path);
  const std::size_t first = out.size();
  make_room(out, opened.names.size());
  for (const std::string& name : opened.names) {
    auto raw = opened.key->get_raw_value(name);
    if (!raw) {
      if (is_missing(raw.error())) continue;  // gone since the listing
      out.erase(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
      return base::Unexpected(registry_failure("read registry value", raw.error()));
    }
    const bool textual = raw->type == windows::kRegSz || raw->type == windows::kRegExpandSz ||
                         raw->type == windows::kRegDword;
    auto command = startup_command_text(*raw);
    if (!command) {
      if (textual) {
        PELMOR_LOG_WARN(kRepositoryTarget, "Skipping startup registry value that does not decode",
                        log::field("path", std::string(path)), log::field("name", name));
      }
      continue;
    }
    PELMOR_LOG_DEBUG(kRepositoryTarget, "Found startup registry entry", log::field("name", name),
                     log::field("value", *command));
    fill_registry_fields(out.emplace_back(), scope, path, location, name, std::move(*command),
                         enabled);
  }
  return {};
}

}  // namespace

StartupResult<std::vector<StartupApp>> read_startup_registry_entries(windows::Machine& machine,
                                                                     StartupScope scope,
                                                                     std::string_view path,
                                                                     StartupDetailsCache& cache) {
  auto opened = open_run_key(machine, scope, path);
  if (!opened) return base::Unexpected(std::move(opened.error()));
  std::vector<StartupApp> apps;
  auto read = append_run_key_entries(scope, path, *opened, apps);
  if (!read) return base::Unexpected(std::move(read.error()));
  fill_command_details(apps, machine, cache);
  return apps;
}

std::optional<bool> read_startup_approval(windows::Machine& machine, StartupScope scope,
                                          std::string_view key_path, std::string_view value_name) {
  auto key = machine.registry().open_key(registry_root_of(scope), key_path);
  if (!key) return std::nullopt;
  auto raw = key->get_raw_value(value_name);
  if (!raw || raw->type != windows::kRegBinary || raw->bytes.empty()) return std::nullopt;
  return raw->bytes[0] == 2;
}

StartupResult<std::vector<std::string>> list_registry_value_names(windows::Machine& machine,
                                                                  StartupScope scope,
                                                                  std::string_view path) {
  auto key = machine.registry().open_key(registry_root_of(scope), path);
  if (!key) {
    if (is_missing(key.error())) return std::vector<std::string>{};
    return base::Unexpected(registry_failure("open registry key", key.error()));
  }
  auto names = key->value_names();
  if (!names) {
    return base::Unexpected(registry_failure("enumerate registry value names", names.error()));
  }
  return std::move(*names);
}

StartupResult<void> resolve_startup_folders_into(windows::Machine& machine,
                                                 StartupFolders& found) {
  found = {};
  auto app_data = machine.environment().get_strict("APPDATA");
  if (!app_data) {
    return base::Unexpected(
        StartupAppsError::invalid_input("Failed to read APPDATA: " + app_data.error().display()));
  }
  if (!*app_data) {
    return base::Unexpected(StartupAppsError::invalid_input(
        "Failed to read APPDATA: environment variable not found"));
  }
  // APPDATA is the user's to set (HKCU\Environment), and the shortcuts found under it are moved
  // and deleted elevated: it may name only a folder the per-user folder rule allows.
  std::optional<StartupAppsError> user_failure;
  windows::KnownFolders& known = machine.known_folders();
  if (auto refusal = windows::user_folder_refusal(machine.file_system(), **app_data,
                                                  windows::system_folders(machine),
                                                  windows::UserFolderUse::folder)) {
    user_failure = StartupAppsError::invalid_input("Failed to read APPDATA: " + *refusal);
  } else {
    found.user = folder_path(**app_data);
    found.user_disabled = join_windows_path(found.user, "AutorunsDisabled");
  }
  // The all-users folder comes from the machine's own ProgramData, which only an administrator
  // can move; the ProgramData variable is the user's to set like any other.
  auto program_data = known.path(windows::KnownFolder::program_data);
  if (!program_data) {
    found = {};
    if (user_failure) return base::Unexpected(std::move(*user_failure));
    return base::Unexpected(StartupAppsError::invalid_input("Failed to read ProgramData: " +
                                                            program_data.error().display()));
  }
  found.machine = folder_path(*program_data);
  found.machine_disabled = join_windows_path(found.machine, "AutorunsDisabled");
  if (user_failure) return base::Unexpected(std::move(*user_failure));
  return {};
}

StartupResult<StartupFolders> resolve_startup_folders(windows::Machine& machine) {
  StartupFolders folders;
  if (auto resolved = resolve_startup_folders_into(machine, folders); !resolved) {
    return base::Unexpected(resolved.error());
  }
  return folders;
}

StartupFolderPair pick_startup_folder_pair(const StartupFolders& folders, StartupScope scope) {
  if (scope == StartupScope::kUser) return {folders.user, folders.user_disabled, scope};
  return {folders.machine, folders.machine_disabled, scope};
}

bool is_shortcut_file_name(std::string_view name) {
  if (name == "..") return false;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot - 1 != 3) return false;
  return base::equals_ignore_case(name.substr(dot + 1), "lnk");
}

namespace {

// The paths of a folder's shortcuts that name an entry, for reading their targets ahead.
void add_shortcut_paths(std::string_view folder,
                        const std::vector<windows::DirectoryEntry>& entries,
                        std::vector<std::string>& paths) {
  for (const windows::DirectoryEntry& entry : entries) {
    if (!is_shortcut_file_name(entry.name) || entry.name.rfind('.') == 0) continue;
    paths.push_back(join_windows_path(folder, entry.name));
  }
}

// The records of a folder's shortcuts, already listed, appended to `out` without what comes from
// their commands (fill_command_details).
void append_folder_entries(std::string_view folder,
                           const std::vector<windows::DirectoryEntry>* entries, StartupScope scope,
                           StartupFolderLocation location, bool enabled,
                           std::vector<StartupApp>& out) {
  struct Shortcut {
    const windows::DirectoryEntry* entry;
    std::string full_path;
  };
  std::vector<Shortcut> shortcuts;
  for (const windows::DirectoryEntry& entry : *entries) {
    if (!is_shortcut_file_name(entry.name)) continue;
    shortcuts.push_back({&entry, join_windows_path(folder, entry.name)});
  }
  make_room(out, shortcuts.size());
  for (const Shortcut& shortcut : shortcuts) {
    const std::string& name = shortcut.entry->name;
    const std::string& full_path = shortcut.full_path;
    const std::string stem = name.substr(0, name.rfind('.'));
    if (stem.empty()) {
      PELMOR_LOG_WARN(kRepositoryTarget, "Skipping startup shortcut without valid metadata",
                      log::field("path", full_path));
      continue;
    }
    PELMOR_LOG_DEBUG(kRepositoryTarget, "Creating startup folder entry",
                     log::field("registry_name", stem), log::field("path", full_path),
                     log::field("scope", std::string(startup_scope_name(scope))),
                     log::field("location", std::string(folder_location_name(location))));
    fill_folder_fields(out.emplace_back(), full_path, name, stem, scope, location, enabled);
  }
}

}  // namespace

void scan_startup_folder(windows::Machine& machine, std::string_view folder, StartupScope scope,
                         StartupFolderLocation location, bool enabled, StartupDetailsCache& cache,
                         std::vector<StartupApp>& out) {
  auto entries = machine.file_system().list_directory(folder);
  if (!entries) return;
  std::vector<std::string> paths;
  add_shortcut_paths(folder, *entries, paths);
  cache.shortcuts.read_all(machine, paths);
  const std::size_t first = out.size();
  append_folder_entries(folder, &*entries, scope, location, enabled, out);
  fill_command_details(std::span<StartupApp>(out).subspan(first), machine, cache);
}

std::vector<std::string> list_startup_shortcut_names(windows::Machine& machine,
                                                     std::string_view folder) {
  std::vector<std::string> names;
  auto entries = machine.file_system().list_directory(folder);
  if (!entries) return names;
  for (const windows::DirectoryEntry& entry : *entries) {
    if (entry.name_replaced || !is_shortcut_file_name(entry.name)) continue;
    names.push_back(entry.name);
  }
  return names;
}

void dedupe_startup_apps(std::vector<StartupApp>& apps) {
  // Every record's key is written into one text and looked up as a view of it.
  std::string keys;
  std::vector<std::size_t> key_ends;
  key_ends.reserve(apps.size());
  for (const StartupApp& app : apps) {
    append_dedupe_key(keys, app.id);
    key_ends.push_back(keys.size());
  }
  std::pmr::monotonic_buffer_resource arena;
  std::pmr::unordered_map<std::string_view, std::size_t> kept(&arena);
  kept.reserve(apps.size());
  std::vector<bool> dropped(apps.size(), false);
  for (std::size_t i = 0; i < apps.size(); ++i) {
    const std::size_t start = i == 0 ? 0 : key_ends[i - 1];
    const std::string_view key = std::string_view(keys).substr(start, key_ends[i] - start);
    auto [at, inserted] = kept.emplace(key, i);
    if (inserted) continue;
    if (apps[i].enabled && !apps[at->second].enabled) {
      dropped[at->second] = true;
      at->second = i;
    } else {
      dropped[i] = true;
    }
  }
  // The survivors close up in place, keeping their order.
  std::size_t count = 0;
  for (std::size_t i = 0; i < apps.size(); ++i) {
    if (dropped[i]) continue;
    if (count != i) apps[count] = std::move(apps[i]);
    ++count;
  }
  apps.erase(apps.begin() + static_cast<std::ptrdiff_t>(count), apps.end());
  // Sorted by name through their positions, then each record moved once along its cycle.
  std::vector<std::size_t> order(apps.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&apps](std::size_t a, std::size_t b) { return apps[a].name < apps[b].name; });
  std::vector<bool> placed(order.size(), false);
  for (std::size_t start = 0; start < order.size(); ++start) {
    if (placed[start] || order[start] == start) continue;
    StartupApp held = std::move(apps[start]);
    std::size_t at = start;
    while (order[at] != start) {
      apps[at] = std::move(apps[order[at]]);
      placed[at] = true;
      at = order[at];
    }
    apps[at] = std::move(held);
    placed[at] = true;
  }
}

void record_summary_entry(std::map<std::string, bool>& table, const std::string& key,
                          bool enabled) {
  auto [at, inserted] = table.emplace(key, enabled);
  if (!inserted) at->second = at->second || enabled;
}

std::optional<StartupApp> find_startup_app_by_id(std::vector<StartupApp> apps,
                                                 const StartupEntryId& id) {
  for (StartupApp& app : apps) {
    if (app.id == id) return std::move(app);
  }
  return std::nullopt;
}

namespace {

bool folder_exists(windows::Machine& machine, std::string_view path) {
  return machine.file_system().metadata(path, windows::LinkMode::follow).has_value();
}

// The approval keys of one listing, each opened once; a key that cannot be opened gives no
// override, as read_startup_approval's own opening does.
class ApprovalKeys {
 public:
  explicit ApprovalKeys(windows::Machine& machine) : machine_(machine) {}

  std::optional<bool> read(StartupScope scope, std::string_view key_path,
                           std::string_view value_name) {
    const bool run32 = key_path == kApprovalRun32Key;
    std::optional<std::optional<windows::RegKey>>& slot =
        keys_[scope == StartupScope::kUser ? 0 : 1][run32 ? 1 : 0];
    if (!slot) {
      auto key = machine_.registry().open_key(registry_root_of(scope), key_path);
      slot.emplace(key ? std::optional<windows::RegKey>(std::move(*key)) : std::nullopt);
    }
    if (!*slot) return std::nullopt;
    auto raw = (*slot)->get_raw_value(value_name);
    if (!raw || raw->type != windows::kRegBinary || raw->bytes.empty()) return std::nullopt;
    return raw->bytes[0] == 2;
  }

 private:
  windows::Machine& machine_;
  std::optional<std::optional<windows::RegKey>> keys_[2][2];
};

// Whether the approval values leave a registry entry enabled.
bool approved_state(ApprovalKeys& approvals, const StartupEntryId::Registry& id, bool current) {
  const auto override_state =
      approvals.read(id.scope, approval_key_for(id.scope, id.path), id.value_name);
  return override_state.value_or(current) && !contains_text(id.path, "AutorunsDisabled");
}

}  // namespace

std::vector<StartupApp> list_startup_apps(windows::Machine& machine, bool skip_logging) {
  StartupDetailsCache cache;
  // Every key and folder is listed first, so that the records are built in place in one block.
  std::vector<StartupResult<OpenedRunKey>> keys;
  keys.reserve(kRunLocations.size());
  std::size_t expected = 0;
  for (const RunLocation& row : kRunLocations) {
    keys.push_back(open_run_key(machine, row.scope, row.path));
    if (keys.back()) expected += keys.back()->names.size();
  }
  struct FolderRow {
    std::string path;
    StartupScope scope;
    StartupFolderLocation location;
    bool enabled;
    std::optional<std::vector<windows::DirectoryEntry>> entries;
  };
  std::vector<FolderRow> folder_rows;
  StartupFolders folders;
  const StartupResult<void> resolved = resolve_startup_folders_into(machine, folders);
  if (!folders.user.empty()) {
    folder_rows.push_back(
        {folders.user, StartupScope::kUser, StartupFolderLocation::kEnabled, true, {}});
    folder_rows.push_back({folders.user_disabled,
                           StartupScope::kUser,
                           StartupFolderLocation::kDisabled,
                           false,
                           {}});
  }
  if (!folders.machine.empty()) {
    folder_rows.push_back(
        {folders.machine, StartupScope::kMachine, StartupFolderLocation::kEnabled, true, {}});
    folder_rows.push_back({folders.machine_disabled,
                           StartupScope::kMachine,
                           StartupFolderLocation::kDisabled,
                           false,
                           {}});
  }
  for (FolderRow& row : folder_rows) {
    if (!folder_exists(machine, row.path)) continue;
    if (auto entries = machine.file_system().list_directory(row.path)) {
      expected += entries->size();
      row.entries = std::move(*entries);
    }
  }
  // The shell-link worker reads every shortcut's target of the four folders in one job while the
  // Run keys' records are built here.
  std::vector<std::string> shortcut_paths;
  for (const FolderRow& row : folder_rows) {
    if (row.entries) add_shortcut_paths(row.path, *row.entries, shortcut_paths);
  }
  windows::PendingShortcutTargets shortcut_targets(machine, std::move(shortcut_paths));
  std::vector<StartupApp> apps;
  apps.reserve(expected);
  for (std::size_t i = 0; i < kRunLocations.size(); ++i) {
    const RunLocation& row = kRunLocations[i];
    const std::size_t before = apps.size();
    auto read = keys[i] ? append_run_key_entries(row.scope, row.path, *keys[i], apps)
                        : StartupResult<void>(base::Unexpected(keys[i].error()));
    if (!read) {
      PELMOR_LOG_ERROR(kRepositoryTarget, "Failed to get startup apps from registry path",
                       log::field("error", read.error().debug()),
                       log::field("path", std::string(row.path)));
      continue;
    }
    if (!skip_logging && apps.size() > before) {
      PELMOR_LOG_DEBUG(kRepositoryTarget, "Found startup apps in registry path",
                       log::field("count", static_cast<std::int64_t>(apps.size() - before)),
                       log::field("path", std::string(row.path)));
    }
  }
  fill_command_details(apps, machine, cache);
  ApprovalKeys approvals(machine);
  for (StartupApp& app : apps) {
    const auto* id = app.id.registry();
    if (id == nullptr) continue;
    const bool now = approved_state(approvals, *id, app.enabled);
    if (now != app.enabled) {
      PELMOR_LOG_DEBUG(kRepositoryTarget, "StartupApproved overrode enabled state",
                       log::field("name", app.name), log::field("registry_name", app.registry_name),
                       log::field("old_enabled", app.enabled), log::field("new_enabled", now));
      app.enabled = now;
    }
  }
  if (!folder_rows.empty()) {
    cache.shortcuts.take_all(shortcut_targets);
    const std::size_t first = apps.size();
    for (const FolderRow& row : folder_rows) {
      if (!row.entries) continue;
      append_folder_entries(row.path, &*row.entries, row.scope, row.location, row.enabled, apps);
    }
    fill_command_details(std::span<StartupApp>(apps).subspan(first), machine, cache);
  }
  if (!resolved && folder_rows.empty()) {
    PELMOR_LOG_WARN(kRepositoryTarget,
                    "Failed to resolve startup folders; skipping folder enumeration",
                    log::field("error", resolved.error().debug()));
  } else if (!resolved) {
    PELMOR_LOG_WARN(kRepositoryTarget,
                    "Failed to resolve the user's startup folders; skipping them",
                    log::field("error", resolved.error().debug()));
  }
  dedupe_startup_apps(apps);
  if (apps.empty()) {
    PELMOR_LOG_WARN(kRepositoryTarget, "No startup applications found in any registry location");
  } else if (!skip_logging) {
    PELMOR_LOG_DEBUG(kRepositoryTarget,
                     "Total unique startup applications found across all registry locations",
                     log::field("count", static_cast<std::int64_t>(apps.size())));
  }
  return apps;
}

StartupAppsSummary count_startup_apps(windows::Machine& machine) {
  std::map<std::string, bool> table;
  ApprovalKeys approvals(machine);
  for (const RunLocation& row : kRunLocations) {
    auto names = list_registry_value_names(machine, row.scope, row.path);
    if (!names) {
      PELMOR_LOG_WARN(kRepositoryTarget, "Failed to enumerate startup summary from registry",
                      log::field("error", names.error().debug()),
                      log::field("path", std::string(row.path)));
      continue;
    }
    for (const std::string& name : *names) {
      const StartupEntryId::Registry id{row.scope, std::string(row.path), name};
      const bool enabled =
          approved_state(approvals, id, !contains_text(row.path, "AutorunsDisabled"));
      record_summary_entry(table, startup_entry_dedupe_key(StartupEntryId{id}), enabled);
    }
  }
  StartupFolders folders;
  const StartupResult<void> resolved = resolve_startup_folders_into(machine, folders);
  if (!resolved) {
    PELMOR_LOG_WARN(kRepositoryTarget, "Failed to resolve startup folders for summary",
                    log::field("error", resolved.error().debug()));
  }
  for (StartupScope scope : {StartupScope::kUser, StartupScope::kMachine}) {
    const StartupFolderPair pair = pick_startup_folder_pair(folders, scope);
    // A folder it could not find is left out (an APPDATA the folder rule refuses).
    if (pair.enabled.empty()) continue;
    for (const auto& [path, enabled] :
         {std::pair<const std::string&, bool>{pair.enabled, true},
          std::pair<const std::string&, bool>{pair.disabled, false}}) {
      if (!folder_exists(machine, path)) continue;
      for (const std::string& name : list_startup_shortcut_names(machine, path)) {
        const StartupEntryId id{StartupEntryId::StartupFolder{
            scope, enabled ? StartupFolderLocation::kEnabled : StartupFolderLocation::kDisabled,
            name}};
        record_summary_entry(table, startup_entry_dedupe_key(id), enabled);
      }
    }
  }
  StartupAppsSummary summary;
  summary.total_apps = static_cast<std::uint32_t>(table.size());
  for (const auto& [key, enabled] : table) summary.enabled_apps += enabled ? 1 : 0;
  return summary;
}

}  // namespace pelmor::booster
