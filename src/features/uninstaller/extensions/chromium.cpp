#include "features/uninstaller/extensions/chromium.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>

#include "core/base/utf.hpp"
#include "core/json/json.hpp"
#include "core/json/text.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking.hpp"
#include "core/windows/destructive_paths.hpp"
#include "core/windows/path_text.hpp"
#include "core/windows/tree_removal.hpp"

namespace pelmor::uninstaller::extensions {
namespace {

constexpr std::string_view kChromiumTarget = "pelmor::features::uninstaller::extensions::chromium";

struct ChromiumProfileInfo {
  std::optional<std::string> name;
  static auto json_record() {
    return json::record("ChromiumProfileInfo", json::optional("name", &ChromiumProfileInfo::name));
  }
};

struct ChromiumLocalStateProfile {
  std::optional<std::map<std::string, ChromiumProfileInfo>> info_cache;
  static auto json_record() {
    return json::record("ChromiumLocalStateProfile",
                        json::optional("info_cache", &ChromiumLocalStateProfile::info_cache));
  }
};

struct ChromiumLocalState {
  std::optional<ChromiumLocalStateProfile> profile;
  static auto json_record() {
    return json::record("ChromiumLocalState",
                        json::optional("profile", &ChromiumLocalState::profile));
  }
};

struct ChromiumExtensionSetting {
  std::optional<std::int64_t> state;
  static auto json_record() {
    return json::record("ChromiumExtensionSetting",
                        json::optional("state", &ChromiumExtensionSetting::state));
  }
};

struct ChromiumPreferencesExtensions {
  std::optional<std::map<std::string, ChromiumExtensionSetting>> settings;
  static auto json_record() {
    return json::record("ChromiumPreferencesExtensions",
                        json::optional("settings", &ChromiumPreferencesExtensions::settings));
  }
};

struct ChromiumPreferences {
  std::optional<ChromiumPreferencesExtensions> extensions;
  static auto json_record() {
    return json::record("ChromiumPreferences",
                        json::optional("extensions", &ChromiumPreferences::extensions));
  }
};

bool is_directory(windows::FileSystem& files, const std::string& path) {
  auto metadata = files.metadata(path, windows::LinkMode::follow);
  return metadata && metadata->is_directory();
}

// The enabled map of a profile: absent or broken "Preferences" leave it empty.
std::map<std::string, bool> read_enabled_map(windows::FileSystem& files,
                                             std::string_view profile_folder) {
  std::map<std::string, bool> enabled;
  const std::string path = windows::path_join(profile_folder, "Preferences");
  if (!files.metadata(path, windows::LinkMode::follow)) return enabled;
  auto text = read_text_file(files, path, kBrowserJsonReadLimit);
  if (!text) {
    PELMOR_LOG_WARN(kChromiumTarget, "Failed to read Preferences file {}: {}", path, text.error());
    return enabled;
  }
  auto preferences = json::from_text<ChromiumPreferences>(without_byte_order_mark(*text));
  if (!preferences) {
    PELMOR_LOG_WARN(kChromiumTarget, "Failed to parse Preferences JSON for {}: {}", path,
                    preferences.error().message);
    return enabled;
  }
  if (!preferences->extensions || !preferences->extensions->settings) return enabled;
  for (const auto& [id, setting] : *preferences->extensions->settings) {
    if (setting.state) enabled[id] = *setting.state > 0;
  }
  return enabled;
}

// Reads one candidate: its manifest, icon and texts.
base::Result<BrowserExtension, std::string> read_chromium_extension(
    windows::FileSystem& files, const ChromiumExtensionCandidate& candidate) {
  auto manifest = read_manifest(files, candidate.manifest_path);
  if (!manifest) return base::Unexpected(std::move(manifest.error()));
  const auto folder = windows::path_parent(candidate.manifest_path);
  if (!folder) {
    return base::Unexpected("Could not get parent directory for manifest: " +
                            candidate.manifest_path);
  }
  std::optional<std::string> icon = choose_chromium_icon(files, *manifest, *folder);
  BrowserExtension record =
      build_extension_record(files, std::move(*manifest), candidate.id, *folder, candidate.enabled,
                             std::string(kChromiumExtension), std::move(icon));
  record.path = candidate.version_folder;
  return record;
}

base::Result<void, std::string> append_string(std::string& out, const std::string& text) {
  if (!base::is_valid_utf8(text)) {
    return base::Unexpected(std::string("a text of the document is not valid UTF-8"));
  }
  json::append_quoted(out, text);
  return {};
}

base::Result<void, std::string> append_value(std::string& out, const json::Value& value,
                                             int depth) {
  const std::string indent(2 * static_cast<std::size_t>(depth + 1), ' ');
  const std::string closing(2 * static_cast<std::size_t>(depth), ' ');
  switch (value.type()) {
    case json::Value::value_t::null:
      out += "null";
      return {};
    case json::Value::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return {};
    case json::Value::value_t::number_integer:
      out += std::to_string(value.get<std::int64_t>());
      return {};
    case json::Value::value_t::number_unsigned:
      out += std::to_string(value.get<std::uint64_t>());
      return {};
    case json::Value::value_t::number_float:
      out += json::format_f64(value.get<double>());
      return {};
    case json::Value::value_t::string:
      return append_string(out, value.get_ref<const std::string&>());
    case json::Value::value_t::array: {
      if (value.empty()) {
        out += "[]";
        return {};
      }
      out += "[\n";
      bool first = true;
      for (const json::Value& element : value) {
        if (!first) out += ",\n";
        first = false;
        out += indent;
        if (auto written = append_value(out, element, depth + 1); !written) return written;
      }
      out += '\n';
      out += closing;
      out += ']';
      return {};
    }
    case json::Value::value_t::object: {
      if (value.empty()) {
        out += "{}";
        return {};
      }
      out += "{\n";
      bool first = true;
      // The tree holds its members in ascending byte order of their keys.
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ",\n";
        first = false;
        out += indent;
        if (auto written = append_string(out, key); !written) return written;
        out += ": ";
        if (auto written = append_value(out, member, depth + 1); !written) return written;
      }
      out += '\n';
      out += closing;
      out += '}';
      return {};
    }
    default:
      return base::Unexpected(std::string("the document holds a value JSON cannot write"));
  }
}

std::span<const std::uint8_t> chromium_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The settings object of a Preferences document, or nothing when it has none.
json::Value* chromium_settings_object(json::Value& document) {
  if (!document.is_object()) return nullptr;
  auto extensions = document.find("extensions");
  if (extensions == document.end() || !extensions->is_object()) return nullptr;
  auto settings = extensions->find("settings");
  if (settings == extensions->end() || !settings->is_object()) return nullptr;
  return &*settings;
}

// A profile is changed only where it really lies: reached through a link or junction (the profile
// folder itself, or a folder on the way to it), the Preferences rewritten and the backup written
// beside them would be those of the folder the link points to, one no process of the user could
// write (under C:\ProgramData, say).
base::Result<void, std::string> check_profile_reached_directly(windows::FileSystem& files,
                                                               std::string_view profile_folder) {
  auto real = windows::destructive_path(files, profile_folder);
  if (!real) return base::Unexpected("Failed to read profile directory " + real.error());
  auto own = files.metadata(profile_folder, windows::LinkMode::no_follow);
  if (real->through_link() || (own && own->is_reparse_point())) {
    return base::Unexpected("Profile directory " + std::string(profile_folder) +
                            " is reached through a link or junction; not changing it");
  }
  return {};
}

// The profile folder opened as itself, with no link or junction at it or on the way to it (its
// final path is its path). Preferences and its backup are read and written relative to this
// handle: a folder swapped for a link once it is open changes nothing outside the folder that was
// checked, neither the bytes read nor the files written.
base::Result<std::unique_ptr<windows::OpenFolder>, std::string> open_profile_folder(
    windows::FileSystem& files, std::string_view profile_folder) {
  auto folder = windows::open_folder_checked(files, std::string(profile_folder));
  if (folder) return std::move(*folder);
  if (folder.error().win32_code() == windows::kErrorReparsePointEncountered) {
    return base::Unexpected("Profile directory " + std::string(profile_folder) +
                            " is reached through a link or junction; not changing it");
  }
  return base::Unexpected("Failed to open profile directory " + std::string(profile_folder) + ": " +
                          folder.error().display());
}

// Why a Preferences file was not read: the open's own code (0 when the open went through), and
// the text to answer.
struct PreferencesReadError {
  std::uint32_t open_code = 0;
  std::string message;
};

// The Preferences document `name` of the open profile folder, read through a handle opened
// relative to it without following a link at the name: what was checked is what is read.
base::Result<BrowserJsonFile, PreferencesReadError> read_preferences_in(windows::FileSystem& files,
                                                                        windows::OpenFolder& folder,
                                                                        const std::string& path,
                                                                        std::string_view name) {
  const auto failed = [&](std::string why, std::uint32_t code = 0) {
    return base::Unexpected(PreferencesReadError{code, "Failed to read " + path + ": " + why});
  };
  auto file = folder.open_file_for_read(name);
  if (!file) {
    const std::uint32_t code = file.error().win32_code();
    if (code != windows::kErrorReparsePointEncountered) return failed(file.error().display(), code);
    // Told apart for the message only: the open refused either way.
    auto own = files.metadata(path, windows::LinkMode::no_follow);
    const bool at_name = own && own->is_reparse_point();
    return base::Unexpected(PreferencesReadError{
        code, "Preferences file " + path +
                  (at_name ? " is a link or junction" : " is reached through a link or junction") +
                  "; not changing it"});
  }
  auto bytes = windows::read_open_file(**file, kBrowserJsonReadLimit);
  if (!bytes) {
    if (bytes.error().win32_code() == windows::kErrorFileTooLarge) {
      return failed("the file is larger than the " +
                    std::to_string(kBrowserJsonReadLimit / (1024 * 1024)) + " MiB read limit");
    }
    return failed(bytes.error().display());
  }
  if (!base::is_valid_utf8(*bytes)) return failed("stream did not contain valid UTF-8");
  auto value = json::parse_value(without_byte_order_mark(*bytes));
  if (!value) {
    return base::Unexpected(
        PreferencesReadError{0, "Failed to parse " + path + ": " + value.error().message});
  }
  return BrowserJsonFile{std::move(*bytes), std::move(*value)};
}

// The name of the backup of `path` in its folder, "Preferences.backup-YYYYmmdd-HHMMSS".
std::string backup_name_of(const std::string& backup_path) {
  return std::string(windows::path_file_name(backup_path).value_or(backup_path));
}

bool is_missing(std::uint32_t code) {
  return code == windows::kErrorFileNotFound || code == windows::kErrorPathNotFound;
}

}  // namespace

std::map<std::string, std::string> read_chromium_profile_names(windows::FileSystem& files,
                                                               std::string_view user_data) {
  std::map<std::string, std::string> names;
  const std::string path = windows::path_join(user_data, "Local State");
  if (!files.metadata(path, windows::LinkMode::follow)) {
    PELMOR_LOG_DEBUG(kChromiumTarget, "Local State file not found at {}", path);
    return names;
  }
  auto text = read_text_file(files, path, kBrowserJsonReadLimit);
  if (!text) {
    PELMOR_LOG_WARN(kChromiumTarget, "Failed to read Local State file: {}", text.error());
    return names;
  }
  auto state = json::from_text<ChromiumLocalState>(without_byte_order_mark(*text));
  if (!state) {
    PELMOR_LOG_WARN(kChromiumTarget, "Failed to parse Local State JSON: {}", state.error().message);
    return names;
  }
  if (!state->profile || !state->profile->info_cache) return names;
  for (auto& [folder, info] : *state->profile->info_cache) {
    if (info.name) names.emplace(folder, std::move(*info.name));
  }
  PELMOR_LOG_DEBUG(kChromiumTarget, "Read {} profile names from Local State", names.size());
  return names;
}

std::vector<std::string> list_directory_entries(windows::FileSystem& files,
                                                std::string_view folder) {
  std::vector<std::string> paths;
  auto entries = files.list_directory(folder);
  if (!entries) {
    PELMOR_LOG_DEBUG(kChromiumTarget, "Failed to read directory {}: {}", folder,
                     entries.error().display());
    return paths;
  }
  paths.reserve(entries->size());
  for (const windows::DirectoryEntry& entry : *entries) {
    // A name with no Unicode form names no file: the enumeration could not hand it over.
    if (entry.name_replaced) continue;
    paths.push_back(windows::path_join(folder, entry.name));
  }
  return paths;
}

std::optional<ChromiumExtensionCandidate> select_extension_version(
    windows::FileSystem& files, std::string_view extension_folder,
    const std::map<std::string, bool>& enabled) {
  const auto id = windows::path_file_name(extension_folder);
  if (!id || !base::is_valid_utf8(*id)) return std::nullopt;
  std::vector<std::string> versions;
  for (std::string& entry : list_directory_entries(files, extension_folder)) {
    if (!is_directory(files, entry)) continue;
    if (!files.metadata(windows::path_join(entry, "manifest.json"), windows::LinkMode::follow)) {
      continue;
    }
    versions.push_back(std::move(entry));
  }
  if (versions.empty()) return std::nullopt;
  const auto name_of = [](const std::string& path) {
    return windows::path_file_name(path).value_or(std::string_view());
  };
  std::stable_sort(versions.begin(), versions.end(),
                   [&](const std::string& a, const std::string& b) {
                     return compare_versions(name_of(a), name_of(b)) > 0;
                   });
  const std::string& chosen = versions.front();
  const auto found = enabled.find(std::string(*id));
  return ChromiumExtensionCandidate{.manifest_path = windows::path_join(chosen, "manifest.json"),
                                    .version_folder = chosen,
                                    .id = std::string(*id),
                                    .enabled = found == enabled.end() || found->second};
}

std::optional<std::string> choose_chromium_icon(windows::FileSystem& files,
                                                const ExtensionManifest& manifest,
                                                std::string_view folder) {
  if (manifest.icons) {
    for (std::string_view size : {"128", "48", "32", "16"}) {
      const auto value = manifest.icons->find(std::string(size));
      if (value == manifest.icons->end()) continue;
      const auto file = icon_file_in_folder(files, folder, value->second);
      if (!file) continue;
      if (auto data = read_icon_data(files, *file)) {
        PELMOR_LOG_DEBUG(kChromiumTarget, "Found icon at {} for size {}", *file, size);
        return data;
      }
    }
  }
  PELMOR_LOG_DEBUG(kChromiumTarget, "No suitable icon found in manifest for {}", folder);
  return std::nullopt;
}

std::vector<BrowserExtension> read_chromium_profile_extensions(windows::FileSystem& files,
                                                               runtime::ParallelPool& pool,
                                                               std::string_view extensions_folder,
                                                               std::string_view profile_folder) {
  if (!is_directory(files, std::string(extensions_folder))) return {};
  const std::map<std::string, bool> enabled = read_enabled_map(files, profile_folder);
  std::vector<ChromiumExtensionCandidate> candidates;
  for (const std::string& entry : list_directory_entries(files, extensions_folder)) {
    if (!is_directory(files, entry)) continue;
    if (auto candidate = select_extension_version(files, entry, enabled)) {
      candidates.push_back(std::move(*candidate));
    }
  }
  auto results = pool.map(candidates, [&files](const ChromiumExtensionCandidate& candidate) {
    return read_chromium_extension(files, candidate);
  });
  std::vector<BrowserExtension> extensions;
  extensions.reserve(results.size());
  for (std::size_t i = 0; i < results.size(); ++i) {
    // A job that threw fails with its exception's text, as a failed read does.
    auto read =
        results[i].has_value()
            ? std::move(*results[i])
            : base::Result<BrowserExtension, std::string>(base::Unexpected(results[i].error()));
    if (!read) {
      PELMOR_LOG_ERROR(kChromiumTarget, "Failed to parse manifest for {}: {}", candidates[i].id,
                       read.error());
      continue;
    }
    extensions.push_back(std::move(*read));
  }
  return extensions;
}

base::Result<json::Value, std::string> read_json_file(windows::FileSystem& files,
                                                      std::string_view path) {
  auto read = read_browser_json_file(files, path);
  if (!read) return base::Unexpected(std::move(read.error()));
  return std::move(read->document);
}

base::Result<BrowserJsonFile, std::string> read_browser_json_file(windows::FileSystem& files,
                                                                  std::string_view path) {
  auto text = read_text_file(files, path, kBrowserJsonReadLimit);
  if (!text) return base::Unexpected("Failed to read " + std::string(path) + ": " + text.error());
  auto value = json::parse_value(without_byte_order_mark(*text));
  if (!value) {
    return base::Unexpected("Failed to parse " + std::string(path) + ": " + value.error().message);
  }
  return BrowserJsonFile{std::move(*text), std::move(*value)};
}

base::Result<std::string, std::string> browser_json_text(const json::Value& document) {
  std::string out;
  if (auto written = append_value(out, document, 0); !written) {
    return base::Unexpected(std::move(written.error()));
  }
  return out;
}

std::optional<BrowserExtension> read_chromium_extension_folder(windows::FileSystem& files,
                                                               std::string_view extension_folder) {
  auto candidate = select_extension_version(files, extension_folder, {});
  if (!candidate) return std::nullopt;
  auto read = read_chromium_extension(files, *candidate);
  if (!read) {
    PELMOR_LOG_ERROR(kChromiumTarget, "Failed to parse manifest for {}: {}", candidate->id,
                     read.error());
    return std::nullopt;
  }
  return std::move(*read);
}

base::Result<void, std::string> toggle_chromium_preferences(windows::Machine& machine,
                                                            const base::Clock& clock,
                                                            std::string_view profile_folder,
                                                            std::string_view id, bool enable) {
  windows::FileSystem& files = machine.file_system();
  const std::string_view state = enable ? "enabled" : "disabled";
  PELMOR_LOG_INFO(kChromiumTarget, "Toggling Chromium extension {} in profile {} to {}", id,
                  profile_folder, state);
  if (auto direct = check_profile_reached_directly(files, profile_folder); !direct) {
    return base::Unexpected(std::move(direct.error()));
  }
  auto folder = open_profile_folder(files, profile_folder);
  if (!folder) return base::Unexpected(std::move(folder.error()));
  const std::string path = windows::path_join(profile_folder, "Preferences");
  auto read = read_preferences_in(files, **folder, path, "Preferences");
  if (!read) {
    if (is_missing(read.error().open_code)) {
      return base::Unexpected("Preferences file not found at: " + path);
    }
    return base::Unexpected(std::move(read.error().message));
  }
  json::Value* settings = chromium_settings_object(read->document);
  if (settings == nullptr) {
    return base::Unexpected(std::string("Could not find extensions.settings object in Preferences"));
  }
  auto entry = settings->find(std::string(id));
  if (entry == settings->end()) {
    return base::Unexpected("Extension '" + std::string(id) + "' not found in preferences settings");
  }
  if (!entry->is_object()) {
    return base::Unexpected("Extension setting for " + std::string(id) + " is not an object");
  }
  (*entry)["state"] = enable ? 1 : 0;

  // The backup holds the bytes read, and is replaced as the file is: a link at its name is
  // replaced, never written through. Both land in the folder read from.
  const std::string backup = preferences_backup_path(machine, clock, path);
  const std::string backup_name = backup_name_of(backup);
  if (auto saved = (*folder)->replace_file(backup_name, chromium_bytes(read->text)); !saved) {
    PELMOR_LOG_WARN(kChromiumTarget,
                    "Failed to create backup of Preferences file to {}: {}. Continuing anyway.",
                    backup, saved.error().display());
  } else {
    PELMOR_LOG_DEBUG(kChromiumTarget, "Created preferences backup at {}", backup);
  }
  auto text = browser_json_text(read->document);
  if (!text) return base::Unexpected("Failed to serialize updated preferences: " + text.error());
  auto written = (*folder)->replace_file("Preferences", chromium_bytes(*text));
  if (written) {
    PELMOR_LOG_DEBUG(kChromiumTarget, "Successfully updated Preferences file at {}", path);
    return {};
  }
  std::string failure = "Failed to write updated Preferences file: " + written.error().display();
  PELMOR_LOG_ERROR(kChromiumTarget, "{}", failure);
  auto kept = (*folder)->open_file_for_read(backup_name);
  if (kept || !is_missing(kept.error().win32_code())) {
    auto bytes =
        kept ? windows::read_open_file(**kept, kBrowserJsonReadLimit)
             : base::Result<std::string, windows::WindowsError>(base::Unexpected(kept.error()));
    base::Result<void, windows::WindowsError> restored =
        bytes ? (*folder)->replace_file("Preferences", chromium_bytes(*bytes))
              : base::Result<void, windows::WindowsError>(base::Unexpected(bytes.error()));
    if (restored) {
      PELMOR_LOG_INFO(kChromiumTarget, "Successfully restored preferences from backup at {}",
                      backup);
    } else {
      PELMOR_LOG_ERROR(kChromiumTarget, "Failed to restore preferences backup from {}: {}", backup,
                       restored.error().display());
    }
  }
  return base::Unexpected(std::move(failure));
}

asio::awaitable<base::Result<void, std::string>> toggle_chromium_extension(
    windows::Machine& machine, const base::Clock& clock, std::string profile_folder,
    std::string id, bool enable) {
  const auto job = [&]() {
    return toggle_chromium_preferences(machine, clock, profile_folder, id, enable);
  };
  auto outcome = co_await runtime::run_blocking(std::ref(job));
  if (!outcome) {
    co_return base::Unexpected("Task join error for preferences update: " +
                               outcome.error().message);
  }
  co_return std::move(*outcome);
}

base::Result<bool, std::string> remove_extension_from_preferences_file(windows::Machine& machine,
                                                                       const base::Clock& clock,
                                                                       std::string_view path,
                                                                       std::string_view id) {
  windows::FileSystem& files = machine.file_system();
  const std::string file(path);
  const auto parent = windows::path_parent(file);
  const auto name = windows::path_file_name(file);
  if (!parent || !name) return base::Unexpected("Failed to read " + file + ": not a file path");
  // The profile folder opened once, as itself: the file is read as itself, never through a link
  // (the bytes read go into a backup in the user's profile, so a link there must not have an
  // elevated read copy a file the user could not read), and both writes land in that folder.
  auto folder = open_profile_folder(files, *parent);
  if (!folder) return base::Unexpected(std::move(folder.error()));
  auto read = read_preferences_in(files, **folder, file, *name);
  if (!read) return base::Unexpected(std::move(read.error().message));
  json::Value* settings = chromium_settings_object(read->document);
  if (settings == nullptr) return false;
  auto entry = settings->find(std::string(id));
  if (entry == settings->end()) return false;
  settings->erase(entry);
  const std::string backup = preferences_backup_path(machine, clock, path);
  if (auto saved = (*folder)->replace_file(backup_name_of(backup), chromium_bytes(read->text));
      !saved) {
    PELMOR_LOG_WARN(kChromiumTarget, "Failed to backup preferences file {} to {}: {}", path, backup,
                    saved.error().display());
  }
  auto text = browser_json_text(read->document);
  if (!text) {
    return base::Unexpected("Failed to serialize preferences for " + file + ": " + text.error());
  }
  if (auto written = (*folder)->replace_file(*name, chromium_bytes(*text)); !written) {
    return base::Unexpected("Failed to write preferences to " + file + ": " +
                            written.error().display());
  }
  return true;
}

void remove_extension_from_chromium_preferences(windows::Machine& machine,
                                                const base::Clock& clock,
                                                std::string_view profile_folder,
                                                std::string_view id) {
  PELMOR_LOG_DEBUG(kChromiumTarget, "Updating preferences in profile {} to remove extension {}",
                   profile_folder, id);
  // Each file with the line that says it is missing.
  struct PreferencesFile {
    std::string_view name;
    std::string_view missing;
  };
  static constexpr PreferencesFile kFiles[] = {
      {"Preferences", "Preferences file not found, skipping update."},
      {"Secure Preferences", "Secure Preferences file not found, skipping update."}};
  for (const auto& [name, missing] : kFiles) {
    const std::string path = windows::path_join(profile_folder, name);
    if (!machine.file_system().metadata(path, windows::LinkMode::follow)) {
      PELMOR_LOG_DEBUG(kChromiumTarget, "{}", missing);
      continue;
    }
    PELMOR_LOG_DEBUG(kChromiumTarget, "Updating {} file: {}", name, path);
    auto removed = remove_extension_from_preferences_file(machine, clock, path, id);
    if (!removed) {
      PELMOR_LOG_WARN(kChromiumTarget, "Could not read/parse {} file at {}: {}. Skipping update.",
                      name, path, removed.error());
    } else if (*removed) {
      PELMOR_LOG_DEBUG(kChromiumTarget, "Removed extension {} from {}", id, name);
    } else {
      PELMOR_LOG_DEBUG(kChromiumTarget, "Extension {} not found in {} settings", id, name);
    }
  }
}

asio::awaitable<base::Result<BrowserExtension, std::string>> uninstall_chromium_extension(
    windows::Machine& machine, const base::Clock& clock, ExtensionLocation location,
    std::string id) {
  auto dir = extension_folder_path(location.extensions_path, id);
  if (!dir) co_return base::Unexpected(std::move(dir.error()));
  windows::FileSystem& files = machine.file_system();
  // Only what the reader reports now is removed: the listed entry of exactly this name, read.
  // The folder must also be removable as it is before the preferences lose its entry: a refusal
  // leaves the browser's files as they were.
  struct Found {
    std::optional<BrowserExtension> extension;
    base::Result<void, std::string> removable;
  };
  const auto find = [&]() -> Found {
    auto entry = find_listed_entry(files, location.extensions_path, id);
    if (!entry || !entry->is_directory()) return {};
    Found found{read_chromium_extension_folder(files, *dir), {}};
    if (found.extension) {
      found.removable =
          check_extension_removable(files, *dir, "Failed to delete extension directory ");
    }
    return found;
  };
  auto found = co_await runtime::run_blocking(std::ref(find));
  if (!found) {
    co_return base::Unexpected("Task join error for extension lookup: " + found.error().message);
  }
  if (!found->extension) {
    co_return base::Unexpected("Chromium extension directory not found at " + *dir);
  }
  PELMOR_LOG_DEBUG(kChromiumTarget, "Found Chromium extension directory: {}", *dir);
  if (!found->removable) co_return base::Unexpected(std::move(found->removable.error()));
  const auto update = [&]() {
    remove_extension_from_chromium_preferences(machine, clock, location.profile_path, id);
  };
  if (auto updated = co_await runtime::run_blocking(std::ref(update)); !updated) {
    co_return base::Unexpected("Task join error for preferences update: " +
                               updated.error().message);
  }
  if (auto deleted = co_await delete_extension_directory(files, *dir); !deleted) {
    co_return base::Unexpected(std::move(deleted.error()));
  }
  PELMOR_LOG_INFO(kChromiumTarget, "Chromium extension {} uninstalled successfully from profile {}",
                  id, location.profile_path);
  co_return std::move(*found->extension);
}

}  // namespace pelmor::uninstaller::extensions
