#include "features/cleaner/utils/path_utils.hpp"

#include <algorithm>
#include <optional>

#include "core/log/log.hpp"

namespace pelmor::cleaner {
namespace {

constexpr std::string_view kPathUtilsTarget = "pelmor::features::cleaner::utils::path_utils";

// A variable's value, or nothing when it is not set or not valid Unicode.
std::optional<std::string> usable_variable(windows::Environment& environment,
                                           std::string_view name) {
  auto value = environment.get(name);
  if (!value) return std::nullopt;
  return *value;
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

PathVariableMap resolve_windows_path_variables(windows::KnownFolders& known_folders,
                                               windows::Environment& environment) {
  using windows::KnownFolder;
  PathVariableMap variables;
  variables.emplace("%SystemDrive%",
                    usable_variable(environment, "SystemDrive").value_or(std::string("C:")));
  auto folder = [&](std::string_view token, KnownFolder which) {
    if (auto path = known_folders.path(which)) variables.emplace(token, std::move(*path));
  };
  folder("%AppData%", KnownFolder::roaming_app_data);
  // One lookup serves both names of the folder.
  if (auto program_data = known_folders.path(KnownFolder::program_data)) {
    variables.emplace("%CommonAppData%", *program_data);
    variables.emplace("%ProgramData%", std::move(*program_data));
  }
  folder("%CommonProgramFiles%", KnownFolder::program_files_common);
  folder("%Documents%", KnownFolder::documents);
  folder("%LocalAppData%", KnownFolder::local_app_data);
  folder("%LocalLowAppData%", KnownFolder::local_app_data_low);
  folder("%Music%", KnownFolder::music);
  folder("%Pictures%", KnownFolder::pictures);
  folder("%ProgramFiles%", KnownFolder::program_files);
  folder("%Public%", KnownFolder::public_profile);
  folder("%UserProfile%", KnownFolder::profile);
  std::optional<std::string> temp = usable_variable(environment, "TEMP");
  if (!temp) temp = usable_variable(environment, "TMP");
  if (!temp) {
    if (auto directory = known_folders.temporary_directory(); directory && !directory->empty()) {
      temp = std::move(*directory);
    }
  }
  if (temp) variables.emplace("%Temp%", std::move(*temp));
  folder("%Video%", KnownFolder::videos);
  folder("%WinDir%", KnownFolder::windows);
  PELMOR_LOG_DEBUG(kPathUtilsTarget, "Resolved Windows path variables using API",
                   log::field("variable_count", variables.size()));
  return variables;
}

const std::vector<std::pair<std::string, std::string>>& PathVariables::sorted() {
  std::call_once(once_, [this] {
    PathVariableMap map = resolve_windows_path_variables(known_folders_, environment_);
    sorted_.assign(std::make_move_iterator(map.begin()), std::make_move_iterator(map.end()));
    std::ranges::stable_sort(
        sorted_, [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  });
  return sorted_;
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
  if (auto user_name = usable_variable(variables.environment(), "USERNAME")) {
    if (text.find("%UserName%") != std::string::npos) {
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
