#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/json/json.hpp"
#include "core/windows/file_system.hpp"
#include "features/uninstaller/extensions/types.hpp"

// What an unpacked extension's folder says about it: its manifest, the messages its "__MSG_"
// texts name in its locale files, its icon, and the record the front end shows.
namespace pelmor::uninstaller::extensions {

// How much of a browser's file is read, at most: nothing limits what a profile folder holds.
inline constexpr std::uint64_t kIconReadLimit = 2 * 1024 * 1024;
inline constexpr std::uint64_t kManifestReadLimit = 4 * 1024 * 1024;
inline constexpr std::uint64_t kBrowserJsonReadLimit = 64 * 1024 * 1024;

struct ExtensionManifest {
  std::optional<std::string> name;
  std::optional<std::string> version;
  std::optional<std::string> description;
  std::optional<std::map<std::string, std::string>> icons;
  std::optional<std::vector<std::string>> permissions;
  std::optional<std::string> default_locale;

  friend bool operator==(const ExtensionManifest&, const ExtensionManifest&) = default;

  static auto json_record() {
    using R = ExtensionManifest;
    return json::record(
        "ExtensionManifest", json::optional("name", &R::name),
        json::optional("version", &R::version), json::optional("description", &R::description),
        json::optional("icons", &R::icons), json::optional("permissions", &R::permissions),
        json::optional("default_locale", &R::default_locale));
  }
};

// A file's whole text, at most `limit` bytes of valid UTF-8; the error is the reason ("... is
// larger than the 4 MiB read limit" for a longer file).
base::Result<std::string, std::string> read_text_file(windows::FileSystem& files,
                                                      std::string_view path, std::uint64_t limit);
// The text without a UTF-8 byte order mark at its start.
std::string_view without_byte_order_mark(std::string_view text);

// The manifest's text as an ExtensionManifest, or the JSON reader's error text.
base::Result<ExtensionManifest, std::string> parse_manifest_text(std::string_view text);
// "Failed to read manifest {path}: {error}" or "Failed to parse manifest {path}: {error}".
base::Result<ExtensionManifest, std::string> read_manifest(windows::FileSystem& files,
                                                           std::string_view path);

// The icon file's bytes in Base64; nothing for a missing file, a folder, an SVG icon or a file
// that cannot be read.
std::optional<std::string> read_icon_data(windows::FileSystem& files, std::string_view path);

// The file inside `folder` that a manifest's icon value names, when it is safe to read: leading
// '/' and '\' removed; nothing for a value holding "..", a root, a drive or share prefix, ':' or
// NUL, or a file that is a link or whose final path lies outside the folder's own.
std::optional<std::string> icon_file_in_folder(windows::FileSystem& files, std::string_view folder,
                                               std::string_view value);

// The message a "__MSG_key__" text names in the folder's locale files, or the text unchanged.
std::string resolve_directory_message(windows::FileSystem& files, std::string_view text,
                                      std::string_view folder);

BrowserExtension build_extension_record(windows::FileSystem& files, ExtensionManifest manifest,
                                        std::string id, std::string_view folder, bool enabled,
                                        std::string extension_type,
                                        std::optional<std::string> icon_data);

// The localised name of the extension folder `id` of `extensions_folder`; nothing when the id is
// not one path segment or its manifest is missing or unreadable.
std::optional<std::string> read_extension_display_name(windows::FileSystem& files,
                                                       std::string_view extensions_folder,
                                                       std::string_view id);

// The message of `key` in a locale file's JSON text: the member named exactly so, else the first
// in byte order whose lower-case name is `key_lower`, each only when it holds a text "message".
// `exact_match` tells which of the two gave it.
std::optional<std::string> json_locale_message(std::string_view text, std::string_view key,
                                               std::string_view key_lower,
                                               bool* exact_match = nullptr);

// The entity methods of a legacy locale file, in turn, for the key (and its lower-case form).
std::optional<std::string> entity_message(std::string_view text, std::string_view key,
                                          std::string_view key_lower);

// The extensions folder joined with the id, after validate_path_segment of the id under
// "extension_id"; the check's text otherwise.
base::Result<std::string, std::string> extension_folder_path(std::string_view extensions_folder,
                                                             std::string_view id);

// The entry of the folder's listing whose name is exactly `name` (no other spelling: no 8.3 name,
// letter case or trailing dot), or nothing, also when the folder cannot be listed.
std::optional<windows::DirectoryEntry> find_listed_entry(windows::FileSystem& files,
                                                         std::string_view folder,
                                                         std::string_view name);

// Removes the folder with everything below it, as one job on the blocking pool, never following a
// link: a link or junction inside goes as itself, and a folder that is itself one loses only the
// link. The failure text ("Failed to delete extension directory ..." is also logged at ERROR).
asio::awaitable<base::Result<void, std::string>> delete_extension_directory(
    windows::FileSystem& files, std::string dir);

// Whether the entry at `path` can be opened for deletion where its path says (its own link not
// followed): the check a removal makes first, run before any of the browser's files is changed so
// that a refusal leaves them all as they were. Blocking. The failure text names the entry as the
// removal's own would: `failure` ("Failed to delete extension directory "), the path, ": " and
// the system's text (also logged at ERROR).
base::Result<void, std::string> check_extension_removable(windows::FileSystem& files,
                                                          const std::string& path,
                                                          std::string_view failure);

}  // namespace pelmor::uninstaller::extensions
