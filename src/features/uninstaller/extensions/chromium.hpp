#pragma once

#include <asio/awaitable.hpp>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.hpp"
#include "core/base/result.hpp"
#include "core/json/value.hpp"
#include "core/runtime/parallel.hpp"
#include "core/windows/file_system.hpp"
#include "core/windows/machine.hpp"
#include "features/uninstaller/extensions/discovery.hpp"
#include "features/uninstaller/extensions/metadata.hpp"
#include "features/uninstaller/extensions/text_rules.hpp"
#include "features/uninstaller/extensions/types.hpp"

// What a Chromium-family browser's files say: its profiles' names in "Local State", and one
// profile's extensions, each from its newest installed version, with whether the browser has it
// enabled. The readers never fail: what they skip, they log.
namespace pelmor::uninstaller::extensions {

// Profile folder name to display name, from the user-data folder's "Local State".
std::map<std::string, std::string> read_chromium_profile_names(windows::FileSystem& files,
                                                               std::string_view user_data);

// The extensions of the extensions folder, in its listing order, read on `pool`; enabled from the
// profile folder's "Preferences".
std::vector<BrowserExtension> read_chromium_profile_extensions(windows::FileSystem& files,
                                                               runtime::ParallelPool& pool,
                                                               std::string_view extensions_folder,
                                                               std::string_view profile_folder);

// A browser file's whole content as one JSON value (a repeated key keeps its last value), or
// "Failed to read {path}: {error}" / "Failed to parse {path}: {error}".
base::Result<json::Value, std::string> read_json_file(windows::FileSystem& files,
                                                      std::string_view path);

// A browser JSON file as it was read: its bytes (what a backup keeps) and its document.
struct BrowserJsonFile {
  std::string text;
  json::Value document;
};
// With the failure texts of read_json_file.
base::Result<BrowserJsonFile, std::string> read_browser_json_file(windows::FileSystem& files,
                                                                  std::string_view path);

// The written form of a rewritten browser file: members sorted by key, two blanks per level, no
// newline at the end; strings as UTF-8 (text that is not valid UTF-8 fails).
base::Result<std::string, std::string> browser_json_text(const json::Value& document);

// The full paths of a folder's entries in listing order; empty (and a DEBUG line) when it cannot
// be listed.
std::vector<std::string> list_directory_entries(windows::FileSystem& files,
                                                std::string_view folder);

// One extension chosen for reading.
struct ChromiumExtensionCandidate {
  std::string manifest_path;
  std::string version_folder;
  std::string id;
  bool enabled = true;
};

// The newest version folder of an extension folder that holds a manifest, or nothing.
std::optional<ChromiumExtensionCandidate> select_extension_version(
    windows::FileSystem& files, std::string_view extension_folder,
    const std::map<std::string, bool>& enabled);

// The icon of the first of the sizes "128", "48", "32" and "16" the manifest names that gives
// data.
std::optional<std::string> choose_chromium_icon(windows::FileSystem& files,
                                                const ExtensionManifest& manifest,
                                                std::string_view folder);

// The record the profile reader gives for one extension folder (its newest version with a
// manifest that reads), or nothing. `enabled` is not looked up.
std::optional<BrowserExtension> read_chromium_extension_folder(windows::FileSystem& files,
                                                               std::string_view extension_folder);

// Sets the "state" of the extension's settings entry in the profile's "Preferences" (1 enabled, 0
// disabled), after a backup of the bytes read beside it; the file is replaced in one step, so a
// failed write leaves it whole. The profile folder is opened once, as itself with no link on the
// way, and the file is read and both files written relative to that handle, so a folder swapped
// for a link meanwhile changes nothing behind the link. Blocking; the failure text.
base::Result<void, std::string> toggle_chromium_preferences(windows::Machine& machine,
                                                            const base::Clock& clock,
                                                            std::string_view profile_folder,
                                                            std::string_view id, bool enable);
// The same as one job on the blocking pool.
asio::awaitable<base::Result<void, std::string>> toggle_chromium_extension(
    windows::Machine& machine, const base::Clock& clock, std::string profile_folder,
    std::string id, bool enable);

// Takes the extension's settings entry out of one preferences file: false when there is none (the
// file is not touched), else backup and replace as above, through the folder's handle. Blocking.
base::Result<bool, std::string> remove_extension_from_preferences_file(windows::Machine& machine,
                                                                       const base::Clock& clock,
                                                                       std::string_view path,
                                                                       std::string_view id);
// Both "Preferences" and "Secure Preferences" of the profile; logs what happened and never fails.
// Blocking.
void remove_extension_from_chromium_preferences(windows::Machine& machine,
                                                const base::Clock& clock,
                                                std::string_view profile_folder,
                                                std::string_view id);

// Removes the extension the profile reader reports now under the extensions folder's entry named
// exactly `id`: its settings entries, then its folder (a link there loses only the link). Answers
// the record read before the deletion, or the failure text; without a record nothing changes.
asio::awaitable<base::Result<BrowserExtension, std::string>> uninstall_chromium_extension(
    windows::Machine& machine, const base::Clock& clock, ExtensionLocation location,
    std::string id);

}  // namespace pelmor::uninstaller::extensions
