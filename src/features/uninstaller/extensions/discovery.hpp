#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.hpp"
#include "core/base/result.hpp"
#include "core/error.hpp"
#include "core/windows/environment.hpp"
#include "core/windows/file_system.hpp"
#include "core/windows/machine.hpp"
#include "features/uninstaller/extensions/text_rules.hpp"

namespace pelmor::windows {
struct SystemFolders;
}  // namespace pelmor::windows

// Which browsers there are: the four the feature knows by name, further ones of the Chromium and
// Firefox families found under the user's application-data folders, where their profiles live
// and how they are shown; and the resolution of a front end's browser and profile ids into the
// folders a change works in. Read-only queries of the environment and the file system.
namespace pelmor::uninstaller::extensions {

struct KnownBrowser {
  std::string_view id;
  std::string_view name;
  std::string_view executable;
  // Where the browser keeps its profiles; nothing when its environment variable is missing or
  // not valid Unicode. Whether the folder exists is not asked.
  std::optional<std::string> (*profiles_root)(windows::Environment& environment);
  std::string_view extension_path_pattern;
  std::string (*profile_name)(std::string_view folder_name);
};

std::optional<std::string> chrome_profiles_root(windows::Environment& environment);
std::optional<std::string> firefox_profiles_root(windows::Environment& environment);
std::optional<std::string> edge_profiles_root(windows::Environment& environment);
std::optional<std::string> brave_profiles_root(windows::Environment& environment);
std::optional<std::string> chrome_profiles_root(windows::Machine& machine);
std::optional<std::string> firefox_profiles_root(windows::Machine& machine);
std::optional<std::string> edge_profiles_root(windows::Machine& machine);
std::optional<std::string> brave_profiles_root(windows::Machine& machine);

// The folder name unchanged.
std::string chromium_profile_name(std::string_view folder_name);
// Everything after the first '.', hyphens made blanks; a name without '.' unchanged.
std::string firefox_profile_name(std::string_view folder_name);

// The four known browsers, in the order callers go through them.
inline constexpr KnownBrowser KNOWN_BROWSERS[] = {
    {"chrome", "Google Chrome", "chrome.exe", chrome_profiles_root, "Extensions",
     chromium_profile_name},
    {"firefox", "Mozilla Firefox", "firefox.exe", firefox_profiles_root, "extensions",
     firefox_profile_name},
    {"edge", "Microsoft Edge", "msedge.exe", edge_profiles_root, "Extensions",
     chromium_profile_name},
    {"brave", "Brave Browser", "brave.exe", brave_profiles_root, "Extensions",
     chromium_profile_name},
};

// A browser found by walking an application-data folder.
struct DetectedBrowser {
  std::string id;
  std::string name;
  std::string profiles_path;  // the "User Data" or "Profiles" folder
  std::string icon;
  std::string extension_path_pattern;
  bool is_firefox_based = false;

  friend bool operator==(const DetectedBrowser&, const DetectedBrowser&) = default;
};

// The row whose id is exactly `id`, or "Browser '{id}' not supported or not found".
base::Result<const KnownBrowser*, std::string> get_known_browser(std::string_view id);

// Whether the browser's profile root exists, or its executable in either program-files folder.
bool is_browser_installed(windows::Machine& machine, const KnownBrowser& browser);
bool is_browser_installed(windows::Environment& environment, windows::FileSystem& files,
                          const KnownBrowser& browser);

// Whether a listing may read `folder`, one that LOCALAPPDATA or APPDATA leads to: any process of
// the user can point those at another user's profile, a share or a system folder, and the
// elevated listing would show what lies there. The per-user folder rule judges where the folder
// really lies, against `system`; a refusal is logged as a WARN, `skipping` and then the reason.
bool listing_may_read(windows::FileSystem& files, const windows::SystemFolders& system,
                      std::string_view folder, std::string_view skipping);

// Chromium-family browsers under LOCALAPPDATA and Firefox-family ones under APPDATA, in walk
// order, duplicates and known browsers included; nothing under a base folder, nor from a root
// reached through a link, that `listing_may_read` refuses. Never fail.
std::vector<DetectedBrowser> detect_chromium_browsers(windows::Machine& machine);
std::vector<DetectedBrowser> detect_firefox_browsers(windows::Machine& machine);
// The same over an environment and a file system of the caller's choosing, the folders judged
// against `system`.
std::vector<DetectedBrowser> detect_chromium_browsers(windows::Environment& environment,
                                                      windows::FileSystem& files,
                                                      const windows::SystemFolders& system);
std::vector<DetectedBrowser> detect_firefox_browsers(windows::Environment& environment,
                                                     windows::FileSystem& files,
                                                     const windows::SystemFolders& system);

// The first record of both detections (Chromium first) with exactly this id, or
// "Detected browser '{id}' not found".
base::Result<DetectedBrowser, std::string> find_detected_browser(windows::Machine& machine,
                                                                 std::string_view id);

// The icon name of a browser id: by its words, then by its known row's family, else
// "ri:global-line".
std::string browser_icon(std::string_view id);
// The icon of the first browser word the text holds, lower-cased; nothing without one.
std::optional<std::string_view> match_browser_icon(std::string_view text);

// A browser's display name and id from its folder ("...\Microsoft\Edge Beta" gives
// "Microsoft Edge Beta" and "edge_beta").
std::string derive_browser_name(std::string_view folder);
std::string derive_browser_id(std::string_view folder);

// The profile's folder, which must exist and be a folder, or the error text.
base::Result<std::string, std::string> known_browser_profile_path(windows::Machine& machine,
                                                                  const KnownBrowser& browser,
                                                                  std::string_view profile_id);
base::Result<std::string, std::string> detected_browser_profile_path(windows::Machine& machine,
                                                                     const DetectedBrowser& browser,
                                                                     std::string_view profile_id);

// Where a change of one extension of one profile works.
struct ExtensionLocation {
  std::string profile_path;
  std::string extensions_path;  // not checked
  std::string browser_name;
  bool is_firefox_based = false;

  friend bool operator==(const ExtensionLocation&, const ExtensionLocation&) = default;
};

// The profile of a known browser, else of a detected one; failures are Uninstaller operation
// errors with the texts above. The browser id has been checked by the caller.
base::Result<ExtensionLocation, core::DomainError> resolve_extension_location(
    windows::Machine& machine, std::string_view browser_id, std::string_view profile_id);

// Local civil time, to the second.
struct LocalTime {
  int year = 1970;
  unsigned month = 1;
  unsigned day = 1;
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
};

// The file path with its extension replaced by "backup-YYYYmmdd-HHMMSS" of `at`: "Preferences"
// gets "Preferences.backup-20260302-090507" beside it.
std::string preferences_backup_path(std::string_view file, const LocalTime& at);
// The same at the machine's current local time.
std::string preferences_backup_path(windows::Machine& machine, const base::Clock& clock,
                                    std::string_view file);
// The local time of a wall-clock instant in the machine's time zone (UTC when it gives none).
LocalTime local_time(windows::Machine& machine, base::WallTime at);

}  // namespace pelmor::uninstaller::extensions
