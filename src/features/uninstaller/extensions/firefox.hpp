#pragma once

#include <asio/awaitable.hpp>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/json/json.hpp"
#include "core/runtime/parallel.hpp"
#include "core/windows/file_system.hpp"
#include "features/uninstaller/extensions/types.hpp"

// What a Firefox-family profile holds: the add-ons of its "extensions" folder, packed (.xpi
// archives, read in memory) or unpacked, each as one record, enabled as the profile's
// "extensions.json" says. The readers never fail: what they skip, they log.
namespace pelmor::uninstaller::extensions {

struct FirefoxAddonEntry {
  std::optional<std::string> id;
  std::optional<bool> active;
  std::optional<bool> userDisabled;
  std::optional<bool> appDisabled;

  static auto json_record() {
    using R = FirefoxAddonEntry;
    return json::record("FirefoxAddonEntry", json::optional("id", &R::id),
                        json::optional("active", &R::active),
                        json::optional("userDisabled", &R::userDisabled),
                        json::optional("appDisabled", &R::appDisabled));
  }
};

struct FirefoxExtensionsFile {
  std::vector<FirefoxAddonEntry> addons;

  static auto json_record() {
    return json::record("FirefoxExtensionsFile",
                        json::required("addons", &FirefoxExtensionsFile::addons));
  }
};

// Add-on id to enabled; an id that is not in the map counts as enabled.
using FirefoxEnabledMap = std::map<std::string, bool>;

// The enabled state of each entry with an id: `active` when given, else neither disabled flag
// set; a later entry of one id decides.
FirefoxEnabledMap firefox_enabled_map(const FirefoxExtensionsFile& file);
// The map of the profile holding `extensions_folder`, from its "extensions.json"; empty when
// the file is missing or cannot be parsed.
FirefoxEnabledMap read_firefox_enabled_map(windows::FileSystem& files,
                                           std::string_view extensions_folder);
bool firefox_addon_enabled(const FirefoxEnabledMap& enabled, std::string_view id);

// A value of a legacy install manifest: the element's one-line content, else its rdf:resource
// or em:NAME attribute, trimmed of white space; nothing when neither is there.
std::optional<std::string> extract_rdf_value(std::string_view text, std::string_view element);

struct FirefoxAddonCandidate {
  enum class Kind : std::uint8_t { archive, folder };
  Kind kind = Kind::folder;
  std::string path;

  friend bool operator==(const FirefoxAddonCandidate&, const FirefoxAddonCandidate&) = default;
};

// A file whose extension is "xpi" in any case is an archive; any other folder a folder; the rest
// nothing.
std::optional<FirefoxAddonCandidate> classify_addon_entry(windows::FileSystem& files,
                                                          std::string_view path);

// One add-on: its record, nothing (the reader has logged why), or the error text.
using FirefoxAddonOutcome = base::Result<std::optional<BrowserExtension>, std::string>;

FirefoxAddonOutcome read_xpi_extension(windows::FileSystem& files, std::string_view path,
                                       const FirefoxEnabledMap& enabled);
FirefoxAddonOutcome read_directory_extension(windows::FileSystem& files, std::string_view folder,
                                             const FirefoxEnabledMap& enabled);

// The icon of an unpacked add-on: the manifest's PNG of size 128, 48, 32 or 16, else a common
// name in the folder, "icons" or "skin".
std::optional<std::string> find_directory_icon(
    windows::FileSystem& files, const std::optional<std::map<std::string, std::string>>& icons,
    std::string_view folder);

// The add-ons of a profile's "extensions" folder, in listing order, read on `pool`.
std::vector<BrowserExtension> read_firefox_profile_extensions(windows::FileSystem& files,
                                                              runtime::ParallelPool& pool,
                                                              std::string_view extensions_folder);

// Deletes an add-on archive (a read-only one too), never following a link at its name. Blocking;
// the failure text, also logged at ERROR.
base::Result<void, std::string> delete_xpi_file(windows::FileSystem& files, std::string_view xpi);

// Removes the add-on: the extensions folder's listed entries named exactly `id` (a folder) and
// `id` + ".xpi" (a file), each whenever it is there, whether or not its manifest reads. Both are
// checked for deletion before either goes, so a refusal changes nothing. Answers the record read
// first (the folder's, else the archive's; an unnamed one when neither reads), or the failure
// text; when neither entry is there nothing changes.
asio::awaitable<base::Result<BrowserExtension, std::string>> uninstall_firefox_extension(
    windows::FileSystem& files, std::string folder, std::string id);

}  // namespace pelmor::uninstaller::extensions
