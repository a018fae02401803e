#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/base/result.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"

// The records of the startup-apps page: one startup entry with its identity and place, the
// list, its counts, and the error of every startup-apps command.
namespace pelmor::booster {

enum class StartupScope : std::uint8_t { kUser, kMachine };

inline auto json_enum(std::type_identity<StartupScope>) {
  return json::string_enum<StartupScope>(
             "StartupScope", {{StartupScope::kUser, "User"}, {StartupScope::kMachine, "Machine"}})
      .doc(" Indicates whether an entry runs for the current user or all users.");
}

enum class StartupFolderLocation : std::uint8_t { kEnabled, kDisabled };

inline auto json_enum(std::type_identity<StartupFolderLocation>) {
  return json::string_enum<StartupFolderLocation>("StartupFolderLocation",
                                                  {{StartupFolderLocation::kEnabled, "Enabled"},
                                                   {StartupFolderLocation::kDisabled, "Disabled"}})
      .doc(" Startup folder location (enabled vs AutorunsDisabled).");
}

enum class StartupRegistryLocation : std::uint8_t {
  kRun,
  kRunOnce,
  kExplorer,
  kAutorunsDisabled,
  kStartupApprovedRun,
  kStartupApprovedStartupFolder,
  kUnknown,
};

inline auto json_enum(std::type_identity<StartupRegistryLocation>) {
  using enum StartupRegistryLocation;
  return json::string_enum<StartupRegistryLocation>(
             "StartupRegistryLocation",
             {{kRun, "Run"},
              {kRunOnce, "RunOnce"},
              {kExplorer, "Explorer"},
              {kAutorunsDisabled, "AutorunsDisabled"},
              {kStartupApprovedRun, "StartupApprovedRun"},
              {kStartupApprovedStartupFolder, "StartupApprovedStartupFolder"},
              {kUnknown, "Unknown"}})
      .doc(" Registry location classification (Run, RunOnce, Explorer, etc.)");
}

std::string_view startup_scope_name(StartupScope scope);                // "User", "Machine"
std::string_view startup_scope_text(StartupScope scope);                // "user", "machine"
std::string_view folder_location_name(StartupFolderLocation location);  // "Enabled", "Disabled"

struct RegistryEntryId {
  StartupScope scope = StartupScope::kUser;
  std::string path;
  std::string value_name;
  friend bool operator==(const RegistryEntryId&, const RegistryEntryId&) = default;
};

struct FolderEntryId {
  StartupScope scope = StartupScope::kUser;
  StartupFolderLocation location = StartupFolderLocation::kEnabled;
  std::string file_name;
  friend bool operator==(const FolderEntryId&, const FolderEntryId&) = default;
};

struct StartupEntryId {
  using Registry = RegistryEntryId;
  using StartupFolder = FolderEntryId;
  std::variant<Registry, StartupFolder> value;

  const Registry* registry() const { return std::get_if<Registry>(&value); }
  const StartupFolder* folder() const { return std::get_if<StartupFolder>(&value); }
  StartupScope scope() const;

  // Registry { scope: User, path: "..", value_name: ".." }
  std::string debug() const;

  friend bool operator==(const StartupEntryId&, const StartupEntryId&) = default;

  static auto json_enum() {
    return json::tagged_enum(
               "StartupEntryId", &StartupEntryId::value, json::externally_tagged(),
               json::struct_variant("Registry", json::required("scope", &Registry::scope),
                                    json::required("path", &Registry::path),
                                    json::required("value_name", &Registry::value_name)),
               json::struct_variant("StartupFolder", json::required("scope", &StartupFolder::scope),
                                    json::required("location", &StartupFolder::location),
                                    json::required("file_name", &StartupFolder::file_name)))
        .doc(" Identity for a startup entry (registry or shortcut).");
  }
};

struct RegistryEntryKind {
  StartupScope scope = StartupScope::kUser;
  StartupRegistryLocation location = StartupRegistryLocation::kRun;
  friend bool operator==(const RegistryEntryKind&, const RegistryEntryKind&) = default;
};

struct FolderEntryKind {
  StartupScope scope = StartupScope::kUser;
  StartupFolderLocation location = StartupFolderLocation::kEnabled;
  friend bool operator==(const FolderEntryKind&, const FolderEntryKind&) = default;
};

struct StartupEntryKind {
  using Registry = RegistryEntryKind;
  using StartupFolder = FolderEntryKind;
  std::variant<Registry, StartupFolder> value;

  friend bool operator==(const StartupEntryKind&, const StartupEntryKind&) = default;

  static auto json_enum() {
    return json::tagged_enum(
               "StartupEntryKind", &StartupEntryKind::value, json::externally_tagged(),
               json::struct_variant("Registry", json::required("scope", &Registry::scope),
                                    json::required("location", &Registry::location)),
               json::struct_variant("StartupFolder", json::required("scope", &StartupFolder::scope),
                                    json::required("location", &StartupFolder::location)))
        .doc(" Classification metadata for entries.");
  }
};

struct StartupApp {
  StartupEntryId id;
  StartupEntryKind kind;
  std::string name;
  std::string version;
  std::int32_t rating = 3;
  bool enabled = false;
  std::string icon;
  std::string manufacturer;
  std::string install_date;
  std::string executable_path;
  std::string command;
  std::string registry_name;
  std::string registry_location;

  friend bool operator==(const StartupApp&, const StartupApp&) = default;

  static auto json_record() {
    using R = StartupApp;
    return json::record(
               "StartupApp",
               json::required("id", &R::id).doc(" Stable identifier for downstream commands."),
               json::required("kind", &R::kind)
                   .doc(" Classification metadata describing where the entry is stored."),
               json::required("name", &R::name).doc(" Display name of the application"),
               json::required("version", &R::version).doc(" Version string of the application"),
               json::required("rating", &R::rating).doc(" Performance impact rating (1-5)"),
               json::required("enabled", &R::enabled)
                   .doc(" Whether the application is enabled to run at startup"),
               json::required("icon", &R::icon).doc(" Base64 encoded PNG icon data"),
               json::required("manufacturer", &R::manufacturer).doc(" Software manufacturer name"),
               json::required("install_date", &R::install_date)
                   .doc(" Installation date of the application"),
               json::required("executable_path", &R::executable_path)
                   .doc(" Full path to the executable"),
               json::required("command", &R::command)
                   .doc(" Complete command line used to start the application"),
               json::required("registry_name", &R::registry_name)
                   .doc(" Registry key name under which the startup entry is stored (or shortcut "
                        "name)"),
               json::required("registry_location", &R::registry_location)
                   .doc(" Registry location type (user, machine, etc.)"))
        .doc(" Represents a single startup application with its properties");
  }
};

struct StartupApps {
  std::vector<StartupApp> apps;
  friend bool operator==(const StartupApps&, const StartupApps&) = default;

  static auto json_record() {
    return json::record("StartupApps", json::required("apps", &StartupApps::apps)
                                           .doc(" Vector containing all startup applications"))
        .doc(" Collection of startup applications");
  }
};

struct StartupAppsSummary {
  std::uint32_t total_apps = 0;
  std::uint32_t enabled_apps = 0;
  friend bool operator==(const StartupAppsSummary&, const StartupAppsSummary&) = default;

  static auto json_record() {
    using R = StartupAppsSummary;
    return json::record("StartupAppsSummary",
                        json::required("totalApps", &R::total_apps)
                            .doc(" Total number of startup entries detected."),
                        json::required("enabledApps", &R::enabled_apps)
                            .doc(" Number of startup entries currently enabled."))
        .doc(
            " Lightweight summary of startup applications (counts only).\n"
            "\n"
            " Used by the dashboard to avoid transferring the full startup apps list over IPC.");
  }
};

// The error of the five startup-apps commands. JSON: {"kind": variant name, "message": {its
// fields}}.
struct StartupErrorText {
  std::string message;
  friend bool operator==(const StartupErrorText&, const StartupErrorText&) = default;
};

struct StartupFeatureUnavailable {
  std::string message;
  std::string code;
  std::vector<std::string> required_flags;
  friend bool operator==(const StartupFeatureUnavailable&,
                         const StartupFeatureUnavailable&) = default;
};

struct StartupWindowsApiError {
  std::string context;
  std::string message;
  friend bool operator==(const StartupWindowsApiError&, const StartupWindowsApiError&) = default;
};

class StartupAppsError {
 public:
  using Text = StartupErrorText;
  using FeatureUnavailable = StartupFeatureUnavailable;
  using WindowsApi = StartupWindowsApiError;
  using Variant = std::variant<Text, FeatureUnavailable, Text, Text, WindowsApi, Text, Text>;
  enum class Kind : std::uint8_t {
    kInvalidInput,
    kFeatureUnavailable,
    kRegistry,
    kFileSystem,
    kWindowsApi,
    kCache,
    kUnknown
  };

  StartupAppsError() = default;
  StartupAppsError(Variant value) : value_(std::move(value)) {}

  static StartupAppsError invalid_input(std::string message) { return text<0>(std::move(message)); }
  static StartupAppsError registry(std::string message) { return text<2>(std::move(message)); }
  static StartupAppsError file_system(std::string message) { return text<3>(std::move(message)); }
  static StartupAppsError windows_api(std::string context, std::string message) {
    return StartupAppsError(
        Variant(std::in_place_index<4>, WindowsApi{std::move(context), std::move(message)}));
  }
  static StartupAppsError cache(std::string message) { return text<5>(std::move(message)); }
  static StartupAppsError unknown(std::string message) { return text<6>(std::move(message)); }
  // FeatureUnavailable keeps its fields; every other AppError becomes Unknown with its text.
  static StartupAppsError from_app_error(const core::AppError& error);

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  const Variant& value() const { return value_; }
  // The message field of every kind.
  const std::string& message() const;

  // "Invalid input: {}", the gate's message, "Registry error: {}", "File system error: {}",
  // "Windows error in {}: {}", "Cache error: {}", the message of Unknown.
  std::string display() const;
  // Registry { message: ".." }
  std::string debug() const;

  friend bool operator==(const StartupAppsError&, const StartupAppsError&) = default;

  static auto json_enum() {
    return json::tagged_enum(
        "StartupAppsError", &StartupAppsError::value_, json::adjacently_tagged("kind", "message"),
        json::struct_variant<Text>("InvalidInput", json::required("message", &Text::message)),
        json::struct_variant("FeatureUnavailable",
                             json::required("message", &FeatureUnavailable::message),
                             json::required("code", &FeatureUnavailable::code),
                             json::required("required_flags", &FeatureUnavailable::required_flags)),
        json::struct_variant<Text>("Registry", json::required("message", &Text::message)),
        json::struct_variant<Text>("FileSystem", json::required("message", &Text::message)),
        json::struct_variant("WindowsApi", json::required("context", &WindowsApi::context),
                             json::required("message", &WindowsApi::message)),
        json::struct_variant<Text>("Cache", json::required("message", &Text::message)),
        json::struct_variant<Text>("Unknown", json::required("message", &Text::message)));
  }

 private:
  template <std::size_t I>
  static StartupAppsError text(std::string message) {
    return StartupAppsError(Variant(std::in_place_index<I>, Text{std::move(message)}));
  }
  Variant value_;
};

template <class T>
using StartupResult = base::Result<T, StartupAppsError>;

// The error a command answers when its blocking job gave no reply.
inline StartupAppsError make_blocking_failure(std::type_identity<StartupAppsError>,
                                              std::string text) {
  return StartupAppsError::unknown(std::move(text));
}

// "registry:User:Name", with ":wow64" when the key path holds "WOW6432Node";
// "folder:Machine:Tool.lnk".
std::string startup_entry_dedupe_key(const StartupEntryId& id);
// startup_entry_dedupe_key's text, appended to `out`.
void append_dedupe_key(std::string& out, const StartupEntryId& id);

// The file stem of a file name (the whole name when it has no stem, "." and ".." included).
std::string file_stem_of(std::string_view file_name);

// The value name of a registry id; the file stem of a folder id's file name.
std::string startup_entry_display_name(const StartupEntryId& id);

}  // namespace pelmor::booster
