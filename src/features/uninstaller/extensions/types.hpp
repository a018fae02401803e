#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"

// The records of the browser-extension feature: the list of browsers, profiles and extensions
// the front end receives (also the value of its cache entry and durable snapshot), and the
// answer of the browser-process commands. Plain data; the readers and writers come from the
// record declarations.
namespace pelmor::uninstaller::extensions {

struct BrowserExtension {
  std::string id;
  std::string name;
  std::string version;
  std::string description;
  std::vector<std::string> permissions;
  std::optional<std::string> icon_data;
  bool enabled = false;
  std::string path;
  std::string extension_type;

  friend bool operator==(const BrowserExtension&, const BrowserExtension&) = default;

  static auto json_record() {
    using R = BrowserExtension;
    return json::record(
               "BrowserExtension",
               json::required("id", &R::id)
                   .doc(" The unique identifier of the extension (e.g., extension ID or GUID)."),
               json::required("name", &R::name).doc(" The display name of the extension."),
               json::required("version", &R::version).doc(" The version string of the extension."),
               json::required("description", &R::description)
                   .doc(" The description provided by the extension's manifest."),
               json::required("permissions", &R::permissions)
                   .doc(" A list of permissions requested by the extension."),
               json::nullable("icon_data", &R::icon_data)
                   .doc(" Base64 encoded icon data for the extension, if available."),
               json::required("enabled", &R::enabled)
                   .doc(" Indicates whether the extension is currently enabled.\n"
                        " Note: This might not always be accurate, especially for Firefox."),
               json::required("path", &R::path)
                   .doc(" The file system path to the extension's installation directory or XPI "
                        "file."),
               json::required("extension_type", &R::extension_type)
                   .doc(" A string indicating the type of extension (e.g., \"chromium_extension\", "
                        "\"firefox_xpi\")."))
        .doc(" Represents a single browser extension.");
  }
};

struct BrowserProfile {
  std::string id;
  std::string name;
  std::vector<BrowserExtension> extensions;

  friend bool operator==(const BrowserProfile&, const BrowserProfile&) = default;

  static auto json_record() {
    using R = BrowserProfile;
    return json::record(
               "BrowserProfile",
               json::required("id", &R::id)
                   .doc(" The directory name or identifier for the profile."),
               json::required("name", &R::name).doc(" The user-friendly name of the profile."),
               json::required("extensions", &R::extensions)
                   .doc(" A list of extensions installed within this profile."))
        .doc(" Represents a single browser profile containing its extensions.");
  }
};

struct Browser {
  std::string id;
  std::string name;
  std::vector<BrowserProfile> profiles;
  std::string icon;

  friend bool operator==(const Browser&, const Browser&) = default;

  static auto json_record() {
    using R = Browser;
    return json::record(
               "Browser",
               json::required("id", &R::id)
                   .doc(" The identifier for the browser (e.g., \"chrome\", \"firefox\")."),
               json::required("name", &R::name)
                   .doc(" The user-friendly name of the browser (e.g., \"Google Chrome\")."),
               json::required("profiles", &R::profiles)
                   .doc(" A list of profiles found for this browser."),
               json::required("icon", &R::icon)
                   .doc(" Remix icon name for the browser (e.g., \"ri:chrome-line\", "
                        "\"ri:firefox-line\")."))
        .doc(" Represents a detected browser and its associated profiles.");
  }
};

struct BrowserExtensionsResponse {
  std::vector<Browser> browsers;

  friend bool operator==(const BrowserExtensionsResponse&,
                         const BrowserExtensionsResponse&) = default;

  static auto json_record() {
    using R = BrowserExtensionsResponse;
    return json::record("BrowserExtensionsResponse",
                        json::required("browsers", &R::browsers)
                            .doc(" A list of detected browsers, each containing their profiles "
                                 "and extensions."))
        .doc(" The response structure for the `get_browser_extensions` command.");
  }
};

struct BrowserProcessesStatus {
  bool is_browser_running = false;
  std::vector<std::string> running_browsers;
  bool terminated = false;

  friend bool operator==(const BrowserProcessesStatus&, const BrowserProcessesStatus&) = default;

  static auto json_record() {
    using R = BrowserProcessesStatus;
    return json::record(
               "BrowserProcessesStatus",
               json::required("is_browser_running", &R::is_browser_running)
                   .doc(" True if any known browser process is currently running."),
               json::required("running_browsers", &R::running_browsers)
                   .doc(" A list of names of the browsers currently running."),
               json::required("terminated", &R::terminated)
                   .doc(" True if a termination attempt was made and reported success (may not "
                        "guarantee all processes are gone)."))
        .doc(" Status report for browser process checks and termination attempts.");
  }
};

// The five values the readers write into `extension_type`.
inline constexpr std::string_view kChromiumExtension = "chromium_extension";
inline constexpr std::string_view kFirefoxXpi = "firefox_xpi";
inline constexpr std::string_view kFirefoxXpiLegacy = "firefox_xpi_legacy";
inline constexpr std::string_view kFirefoxDirectory = "firefox_directory";
inline constexpr std::string_view kFirefoxDirectoryLegacy = "firefox_directory_legacy";

}  // namespace pelmor::uninstaller::extensions
