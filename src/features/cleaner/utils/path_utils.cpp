#include "features/cleaner/utils/path_utils.hpp"

#include <algorithm>
#include <optional>

#include "core/log/log.hpp"
#include "core/windows/destructive_paths.hpp"
#include "core/windows/machine.hpp"
#include "core/windows/user_folder_rule.hpp"

namespace pelmor::cleaner {
namespace {

constexpr std::string_view kPathUtilsTarget = "pelmor::features::cleaner::utils::path_utils";

// A variable's value, or nothing when it is not set or not valid Unicode (the strict read: a
// value with an unpaired surrogate would otherwise come back with U+FFFD in it).
std::optional<std::string> usable_variable(windows::Environment& environment,
                                           std::string_view name) {
  auto value = environment.get_strict(name);
  if (!value || !*value) return std::nullopt;
  return std::move(**value);
}

// "D:" of "D:\Windows"; nothing for a path without a drive.
std::optional<std::string> drive_of(const std::optional<std::string>& path) {
  if (!path || path->size() < 2 || !windows::is_bare_drive(std::string_view(*path).substr(0, 2))) {
    return std::nullopt;
  }
  return path->substr(0, 2);
}

// The SystemDrive value when it is a bare drive, else the Windows folder's drive, else "C:". The
// variable is the user's to set; the Windows folder only an administrator places.
std::string system_drive(windows::Environment& environment, const windows::SystemFolders& system) {
  const std::optional<std::string> value = usable_variable(environment, "SystemDrive");
  if (value && windows::is_bare_drive(*value)) return *value;
  const std::string fallback = drive_of(system.windows).value_or(std::string("C:"));
  if (value) {
    PELMOR_LOG_WARN(kPathUtilsTarget, "Ignoring a SystemDrive that is not a bare drive",
                    log::field("variable", "%SystemDrive%"), log::field("value", *value),
                    log::field("used", fallback));
  }
  return fallback;
}

// Every occurrence, left to right, without overlaps.
void replace_all(std::string& text, std::string_view token, std::string_view value) {
  std::string out;
  out.reserve(text.size() + value.size());
  std::size_t start = 0;
  for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, start)) {
    out.append(text, start, at - start);
    out.append(value);
    start = at + token.size();
  }
  out.append(text, start, std::string::npos);
  text = std::move(out);
}

}  // namespace

PathVariableMap resolve_windows_path_variables(windows::Machine& machine) {
  using windows::KnownFolder;
  using windows::UserFolderUse;
  windows::KnownFolders& known_folders = machine.known_folders();
  windows::Environment& environment = machine.environment();
  const windows::SystemFolders system = windows::system_folders(machine);
  PathVariableMap variables;
  // A value from the user (the environment, or a known folder the user may redirect) is used only
  // where the rule for such folders allows it: the rules' files are deleted elevated.
  auto add_checked = [&](std::string_view token, std::string value, UserFolderUse use) {
    auto allowed = windows::allowed_user_folder(machine.file_system(), value, system, use);
    if (!allowed) {
      PELMOR_LOG_WARN(kPathUtilsTarget, "Leaving out a path variable whose folder may not be used",
                      log::field("variable", token), log::field("value", value),
                      log::field("reason", allowed.error()));
      return;
    }
    // A value with 8.3 names is used as it was judged, spelt out: what the rules find there is
    // named as the user knows it, and as the delete-time checks compare it. A trailing separator
    // is kept.
    if (auto text = windows::destructive_path_text(value);
        text && windows::guard_key(*text) != windows::guard_key(*allowed)) {
      if (value.ends_with('\\') || value.ends_with('/')) *allowed += '\\';
      value = std::move(*allowed);
    }
    variables.emplace(token, std::move(value));
  };
  variables.emplace("%SystemDrive%", system_drive(environment, system));
  auto folder = [&](std::string_view token, KnownFolder which) {
    if (auto path = known_folders.path(which)) variables.emplace(token, std::move(*path));
  };
  auto user_folder = [&](std::string_view token, KnownFolder which) {
    if (auto path = known_folders.path(which)) {
      add_checked(token, std::move(*path), UserFolderUse::folder);
    }
  };
  user_folder("%AppData%", KnownFolder::roaming_app_data);
  // One lookup serves both names of the folder.
  if (auto program_data = known_folders.path(KnownFolder::program_data)) {
    variables.emplace("%CommonAppData%", *program_data);
    variables.emplace("%ProgramData%", std::move(*program_data));
  }
  folder("%CommonProgramFiles%", KnownFolder::program_files_common);
  user_folder("%Documents%", KnownFolder::documents);
  user_folder("%LocalAppData%", KnownFolder::local_app_data);
  user_folder("%LocalLowAppData%", KnownFolder::local_app_data_low);
  user_folder("%Music%", KnownFolder::music);
  user_folder("%Pictures%", KnownFolder::pictures);
  folder("%ProgramFiles%", KnownFolder::program_files);
  folder("%Public%", KnownFolder::public_profile);
  user_folder("%UserProfile%", KnownFolder::profile);
  std::optional<std::string> temp = usable_variable(environment, "TEMP");
  if (!temp) temp = usable_variable(environment, "TMP");
  if (!temp) {
    if (auto directory = known_folders.temporary_directory(); directory && !directory->empty()) {
      temp = std::move(*directory);
    }
  }
  if (temp) add_checked("%Temp%", std::move(*temp), UserFolderUse::temporary);
  user_folder("%Video%", KnownFolder::videos);
  folder("%WinDir%", KnownFolder::windows);
  PELMOR_LOG_DEBUG(kPathUtilsTarget, "Resolved Windows path variables using API",
                   log::field("variable_count", variables.size()));
  return variables;
}

PathVariables::PathVariables(windows::Machine& machine)
    : machine_(machine), environment_(machine.environment()) {}

const std::vector<std::pair<std::string, std::string>>& PathVariables::sorted() {
  std::call_once(once_, [this] {
    PathVariableMap map = resolve_windows_path_variables(machine_);
    sorted_.assign(std::make_move_iterator(map.begin()), std::make_move_iterator(map.end()));
    std::ranges::stable_sort(
        sorted_, [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  });
  return sorted_;
}

std::optional<std::string> PathVariables::user_name() {
  std::optional<std::string> value = usable_variable(environment_, "USERNAME");
  if (!value || windows::is_plain_user_name(*value)) return value;
  // Read afresh at every expansion: warned once for each value refused, not once per path.
  std::lock_guard lock(user_name_mutex_);
  if (refused_user_name_ != *value) {
    PELMOR_LOG_WARN(kPathUtilsTarget, "Leaving a user name that is not a plain name unexpanded",
                    log::field("variable", "%UserName%"), log::field("value", *value));
    refused_user_name_ = *value;
  }
  return std::nullopt;
}

std::string replace_path_variables(PathVariables& variables, std::string_view path) {
  std::string text(path);
  PELMOR_LOG_TRACE(kPathUtilsTarget, "Starting path variable replacement",
                   log::field("original_path", path));
  for (const auto& [token, value] : variables.sorted()) {
    if (text.find(token) == std::string::npos) continue;
    PELMOR_LOG_TRACE(kPathUtilsTarget, "Replacing path variable", log::field("variable", token),
                     log::field("value", value));
    replace_all(text, token, value);
  }
  if (text.find("%UserName%") != std::string::npos) {
    if (auto user_name = variables.user_name()) {
      PELMOR_LOG_TRACE(kPathUtilsTarget, "Replacing %UserName% variable",
                       log::field("username", *user_name));
      replace_all(text, "%UserName%", *user_name);
    }
  }
  PELMOR_LOG_TRACE(kPathUtilsTarget, "Completed path variable replacement",
                   log::field("resolved_path", text));
  return text;
}

std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string without_trailing_separators(std::string path) {
  while (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  return path;
}

bool is_or_inside(std::string_view path, std::string_view folder) {
  return path == folder ||
         (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '\\');
}

}  // namespace pelmor::cleaner
