#include "features/uninstaller/extensions/discovery.hpp"

#include <chrono>
#include <cstdio>

#include "core/base/siphash.hpp"
#include "core/base/unicode.hpp"
#include "core/base/utf.hpp"
#include "core/log/log.hpp"
#include "core/windows/environment.hpp"
#include "core/windows/file_system.hpp"
#include "core/windows/path_text.hpp"
#include "core/windows/system_info.hpp"
#include "core/windows/user_folder_rule.hpp"

namespace pelmor::uninstaller::extensions {
namespace {

constexpr std::string_view kDiscoveryTarget =
    "pelmor::features::uninstaller::extensions::discovery";

// The variable's value when it is set and valid Unicode.
std::optional<std::string> unicode_variable(windows::Environment& environment,
                                            std::string_view name) {
  auto value = environment.get_strict(name);
  if (!value || !*value) return std::nullopt;
  return std::move(**value);
}

std::optional<std::string> root_under(windows::Environment& environment, std::string_view variable,
                                      std::string_view relative) {
  auto base = unicode_variable(environment, variable);
  if (!base) return std::nullopt;
  return windows::path_join(*base, relative);
}

bool entry_exists(windows::FileSystem& files, const std::string& path) {
  return files.metadata(path, windows::LinkMode::no_follow).has_value();
}

bool is_folder(windows::FileSystem& files, const std::string& path) {
  auto metadata = files.metadata(path, windows::LinkMode::follow);
  return metadata && metadata->is_directory();
}

std::optional<std::string_view> installation_folder(std::string_view id) {
  if (id == "chrome") return "Google\\Chrome\\Application";
  if (id == "firefox") return "Mozilla Firefox";
  if (id == "edge") return "Microsoft\\Edge\\Application";
  if (id == "brave") return "BraveSoftware\\Brave-Browser\\Application";
  return std::nullopt;
}

// One family's detection.
struct Family {
  std::string_view variable;
  std::string_view missing_message;
  std::string_view refused_message;
  std::string_view root_name;
  std::string_view extensions_folder;
  std::string_view fallback_icon;
  bool is_firefox_based;
};

constexpr Family kChromiumFamily{"LOCALAPPDATA",
                                 "LOCALAPPDATA not found, skipping Chromium browser detection",
                                 "Skipping Chromium browser detection outside the user's folders",
                                 "User Data",
                                 "Extensions",
                                 "ri:chrome-line",
                                 false};
constexpr Family kFirefoxFamily{"APPDATA",
                                "APPDATA not found, skipping Firefox browser detection",
                                "Skipping Firefox browser detection outside the user's folders",
                                "Profiles",
                                "extensions",
                                "ri:firefox-line",
                                true};

// A root the walk meets through a link lies wherever the link leads.
constexpr std::string_view kLinkedRootRefused =
    "Skipping a browser's profiles reached through a link outside the user's folders";

constexpr int kMaxWalkDepth = 4;

// Whether one of the candidate's entries is a folder holding the extensions folder; the listing
// stops at the first.
bool has_profile_with_extensions(windows::FileSystem& files, const std::string& candidate,
                                 std::string_view extensions_folder) {
  auto entries = files.list_directory(candidate);
  if (!entries) return false;
  for (const windows::DirectoryEntry& entry : *entries) {
    if (entry.name_replaced) continue;
    const std::string profile = windows::path_join(candidate, entry.name);
    const bool folder =
        entry.is_name_surrogate() ? is_folder(files, profile) : entry.is_directory();
    if (!folder) continue;
    if (is_folder(files, windows::path_join(profile, extensions_folder))) return true;
  }
  return false;
}

void append_detected(const Family& family, const std::string& candidate,
                     std::vector<DetectedBrowser>& out) {
  const std::string browser_folder(windows::path_parent(candidate).value_or(candidate));
  DetectedBrowser browser{.id = derive_browser_id(browser_folder),
                          .name = derive_browser_name(browser_folder),
                          .profiles_path = candidate,
                          .icon = {},
                          .extension_path_pattern = std::string(family.extensions_folder),
                          .is_firefox_based = family.is_firefox_based};
  auto icon = match_browser_icon(browser.id);
  if (!icon) icon = match_browser_icon(browser.name);
  browser.icon = std::string(icon.value_or(family.fallback_icon));
  out.push_back(std::move(browser));
}

// Depth first, a folder before its entries, each folder's entries in the file system's order;
// links and junctions are visited but never entered. What the walk enters lies where the base
// folder really lies; a root that is a link is judged on its own before it is looked into.
void walk(windows::FileSystem& files, const windows::SystemFolders& system, const Family& family,
          const std::string& folder, int depth, std::vector<DetectedBrowser>& out) {
  auto entries = files.list_directory(folder);
  if (!entries) return;
  for (const windows::DirectoryEntry& entry : *entries) {
    if (entry.name_replaced) continue;  // the text names no file
    const std::string path = windows::path_join(folder, entry.name);
    const bool link = entry.is_name_surrogate();
    if (entry.name == family.root_name) {
      const bool candidate_folder = link ? is_folder(files, path) : entry.is_directory();
      if (candidate_folder &&
          (!link || listing_may_read(files, system, path, kLinkedRootRefused)) &&
          has_profile_with_extensions(files, path, family.extensions_folder)) {
        append_detected(family, path, out);
      }
    }
    // The entry lies at depth + 1; its own entries would lie one deeper.
    if (!link && entry.is_directory() && depth + 1 < kMaxWalkDepth) {
      walk(files, system, family, path, depth + 1, out);
    }
  }
}

std::vector<DetectedBrowser> detect(windows::Environment& environment, windows::FileSystem& files,
                                    const windows::SystemFolders& system, const Family& family) {
  auto base = unicode_variable(environment, family.variable);
  if (!base) {
    PELMOR_LOG_DEBUG(kDiscoveryTarget, "{}", family.missing_message);
    return {};
  }
  std::vector<DetectedBrowser> out;
  auto root = files.metadata(*base, windows::LinkMode::follow);
  if (!root) return out;
  if (!listing_may_read(files, system, *base, family.refused_message)) return out;
  // The base folder itself is the walk's first entry (depth 0).
  if (windows::path_file_name(*base) == family.root_name && root->is_directory() &&
      has_profile_with_extensions(files, *base, family.extensions_folder)) {
    append_detected(family, *base, out);
  }
  if (root->is_directory()) walk(files, system, family, *base, 0, out);
  return out;
}

// The last component and its parent's, when the text has them.
struct FolderNames {
  std::optional<std::string_view> name;
  std::optional<std::string_view> parent;
};

FolderNames folder_names(std::string_view folder) {
  FolderNames names{windows::path_file_name(folder), std::nullopt};
  if (auto parent = windows::path_parent(folder)) names.parent = windows::path_file_name(*parent);
  return names;
}

// Each word's first character in upper case (full mapping), the rest in lower case.
std::string title_case_words(std::string_view text) {
  std::string spaced(text);
  for (char& c : spaced) {
    if (c == '-' || c == '_') c = ' ';
  }
  std::string out;
  std::string_view rest = spaced;
  for (;;) {
    rest = base::trim_white_space_start(rest);
    if (rest.empty()) break;
    // The word runs to the next white space.
    std::size_t end = 0;
    while (end < rest.size()) {
      const base::Utf8Step step = base::decode_utf8(rest.substr(end));
      if (step.valid && base::is_white_space(step.code_point)) break;
      end += step.length;
    }
    const std::string_view word = rest.substr(0, end);
    rest.remove_prefix(end);
    if (!out.empty()) out += ' ';
    const std::size_t first = base::decode_utf8(word).length;
    out += base::to_full_uppercase(word.substr(0, first));
    out += base::to_full_lowercase(word.substr(first));
  }
  return out;
}

std::string lowered_hex(std::uint64_t value) {
  char digits[17];
  std::snprintf(digits, sizeof digits, "%llx", static_cast<unsigned long long>(value));
  return digits;
}

base::Result<std::string, std::string> profile_folder(windows::Machine& machine,
                                                      std::string_view root,
                                                      std::string_view profile_id) {
  if (auto valid = validate_path_segment(profile_id, "profile_id"); !valid) {
    return base::Unexpected(valid.error());
  }
  std::string path = windows::path_join(root, profile_id);
  if (is_folder(machine.file_system(), path)) return path;
  return base::Unexpected("Profile directory '" + std::string(profile_id) + "' not found at " +
                          path);
}

}  // namespace

std::optional<std::string> chrome_profiles_root(windows::Environment& environment) {
  return root_under(environment, "LOCALAPPDATA", "Google\\Chrome\\User Data");
}

std::optional<std::string> firefox_profiles_root(windows::Environment& environment) {
  return root_under(environment, "APPDATA", "Mozilla\\Firefox\\Profiles");
}

std::optional<std::string> edge_profiles_root(windows::Environment& environment) {
  return root_under(environment, "LOCALAPPDATA", "Microsoft\\Edge\\User Data");
}

std::optional<std::string> brave_profiles_root(windows::Environment& environment) {
  return root_under(environment, "LOCALAPPDATA", "BraveSoftware\\Brave-Browser\\User Data");
}

std::optional<std::string> chrome_profiles_root(windows::Machine& machine) {
  return chrome_profiles_root(machine.environment());
}

std::optional<std::string> firefox_profiles_root(windows::Machine& machine) {
  return firefox_profiles_root(machine.environment());
}

std::optional<std::string> edge_profiles_root(windows::Machine& machine) {
  return edge_profiles_root(machine.environment());
}

std::optional<std::string> brave_profiles_root(windows::Machine& machine) {
  return brave_profiles_root(machine.environment());
}

std::string chromium_profile_name(std::string_view folder_name) { return std::string(folder_name); }

std::string firefox_profile_name(std::string_view folder_name) {
  const std::size_t dot = folder_name.find('.');
  if (dot == std::string_view::npos) return std::string(folder_name);
  std::string rest(folder_name.substr(dot + 1));
  for (char& c : rest) {
    if (c == '-') c = ' ';
  }
  return rest;
}

base::Result<const KnownBrowser*, std::string> get_known_browser(std::string_view id) {
  for (const KnownBrowser& browser : KNOWN_BROWSERS) {
    if (browser.id == id) return &browser;
  }
  return base::Unexpected("Browser '" + std::string(id) + "' not supported or not found");
}

bool is_browser_installed(windows::Machine& machine, const KnownBrowser& browser) {
  return is_browser_installed(machine.environment(), machine.file_system(), browser);
}

bool is_browser_installed(windows::Environment& environment, windows::FileSystem& files,
                          const KnownBrowser& browser) {
  if (auto root = browser.profiles_root(environment); root && entry_exists(files, *root)) {
    return true;
  }
  const std::string first =
      unicode_variable(environment, "ProgramFiles").value_or("C:\\Program Files");
  const std::string second =
      unicode_variable(environment, "ProgramFiles(x86)").value_or("C:\\Program Files (x86)");
  const auto folder = installation_folder(browser.id);
  if (!folder) return false;
  for (const std::string& program_files : {first, second}) {
    const std::string executable =
        windows::path_join(windows::path_join(program_files, *folder), browser.executable);
    if (entry_exists(files, executable)) return true;
  }
  return false;
}

bool listing_may_read(windows::FileSystem& files, const windows::SystemFolders& system,
                      std::string_view folder, std::string_view skipping) {
  auto refusal =
      windows::user_folder_refusal(files, folder, system, windows::UserFolderUse::folder);
  if (!refusal) return true;
  PELMOR_LOG_WARN(kDiscoveryTarget, "{}: {}", skipping, *refusal);
  return false;
}

std::vector<DetectedBrowser> detect_chromium_browsers(windows::Environment& environment,
                                                      windows::FileSystem& files,
                                                      const windows::SystemFolders& system) {
  return detect(environment, files, system, kChromiumFamily);
}

std::vector<DetectedBrowser> detect_firefox_browsers(windows::Environment& environment,
                                                     windows::FileSystem& files,
                                                     const windows::SystemFolders& system) {
  return detect(environment, files, system, kFirefoxFamily);
}

std::vector<DetectedBrowser> detect_chromium_browsers(windows::Machine& machine) {
  return detect(machine.environment(), machine.file_system(), windows::system_folders(machine),
                kChromiumFamily);
}

std::vector<DetectedBrowser> detect_firefox_browsers(windows::Machine& machine) {
  return detect(machine.environment(), machine.file_system(), windows::system_folders(machine),
                kFirefoxFamily);
}

base::Result<DetectedBrowser, std::string> find_detected_browser(windows::Machine& machine,
                                                                 std::string_view id) {
  const windows::SystemFolders system = windows::system_folders(machine);
  for (const Family* family : {&kChromiumFamily, &kFirefoxFamily}) {
    for (DetectedBrowser& browser :
         detect(machine.environment(), machine.file_system(), system, *family)) {
      if (browser.id == id) return std::move(browser);
    }
  }
  return base::Unexpected("Detected browser '" + std::string(id) + "' not found");
}

std::optional<std::string_view> match_browser_icon(std::string_view text) {
  static constexpr std::pair<std::string_view, std::string_view> kRules[] = {
      {"brave", "simple-icons:brave"},   {"opera", "simple-icons:opera"},
      {"safari", "simple-icons:safari"}, {"edge", "ri:edge-new-line"},
      {"firefox", "ri:firefox-line"},    {"chrome", "ri:chrome-line"},
      {"chromium", "ri:chrome-line"}};
  const std::string lower = base::to_full_lowercase(text);
  for (const auto& [word, icon] : kRules) {
    if (lower.find(word) != std::string::npos) return icon;
  }
  return std::nullopt;
}

std::string browser_icon(std::string_view id) {
  if (auto icon = match_browser_icon(id)) return std::string(*icon);
  if (auto known = get_known_browser(id)) {
    const std::string_view pattern = (*known)->extension_path_pattern;
    if (pattern == "Extensions") return "ri:chrome-line";
    if (pattern == "extensions") return "ri:firefox-line";
    PELMOR_LOG_DEBUG(kDiscoveryTarget, "Unexpected extension_path_pattern for {}: {}", id, pattern);
  } else {
    PELMOR_LOG_DEBUG(kDiscoveryTarget, "Could not get browser info for {}: {}, using fallback", id,
                     known.error());
  }
  PELMOR_LOG_DEBUG(kDiscoveryTarget, "No icon match for browser ID: {}, using default", id);
  return "ri:global-line";
}

std::string derive_browser_name(std::string_view folder) {
  const FolderNames names = folder_names(folder);
  if (!names.name || !base::is_valid_utf8(*names.name)) return "Unknown Browser";
  const std::string_view n = *names.name;
  if (names.parent && base::is_valid_utf8(*names.parent)) {
    const std::string_view p = *names.parent;
    if (p != "Local" && p != "Roaming") {
      if (p == "Google" && n == "Chrome") return "Google Chrome";
      if (p == "Microsoft" && n == "Edge") return "Microsoft Edge";
      if (p == "BraveSoftware" && n == "Brave-Browser") return "Brave Browser";
      return std::string(p) + " " + std::string(n);
    }
  }
  return title_case_words(n);
}

std::string derive_browser_id(std::string_view folder) {
  const FolderNames names = folder_names(folder);
  if (!names.name || !base::is_valid_utf8(*names.name)) {
    return "browser_" + lowered_hex(base::siphash13(folder));
  }
  const std::string_view n = *names.name;
  if (names.parent) {
    const std::string_view p = *names.parent;
    if (p == "BraveSoftware" && n == "Brave-Browser") return "brave";
    if (p == "Microsoft" && n == "Edge") return "edge";
    if (p == "Google" && n == "Chrome") return "chrome";
  }
  std::string id = base::to_full_lowercase(n);
  for (char& c : id) {
    if (c == '-' || c == ' ') c = '_';
  }
  return id;
}

base::Result<std::string, std::string> known_browser_profile_path(windows::Machine& machine,
                                                                  const KnownBrowser& browser,
                                                                  std::string_view profile_id) {
  if (auto valid = validate_path_segment(profile_id, "profile_id"); !valid) {
    return base::Unexpected(valid.error());
  }
  auto root = browser.profiles_root(machine.environment());
  if (!root) {
    return base::Unexpected("Could not determine profiles path for " + std::string(browser.name));
  }
  return profile_folder(machine, *root, profile_id);
}

base::Result<std::string, std::string> detected_browser_profile_path(windows::Machine& machine,
                                                                     const DetectedBrowser& browser,
                                                                     std::string_view profile_id) {
  return profile_folder(machine, browser.profiles_path, profile_id);
}

base::Result<ExtensionLocation, core::DomainError> resolve_extension_location(
    windows::Machine& machine, std::string_view browser_id, std::string_view profile_id) {
  const auto failure = [](std::string text) {
    return base::Unexpected(
        core::DomainError::uninstaller(core::AppError::operation(std::move(text))));
  };
  if (auto known = get_known_browser(browser_id)) {
    const KnownBrowser& browser = **known;
    auto profile = known_browser_profile_path(machine, browser, profile_id);
    if (!profile) return failure(std::move(profile.error()));
    return ExtensionLocation{
        .profile_path = *profile,
        .extensions_path = windows::path_join(*profile, browser.extension_path_pattern),
        .browser_name = std::string(browser.name),
        .is_firefox_based = browser.extension_path_pattern == "extensions"};
  }
  auto detected = find_detected_browser(machine, browser_id);
  if (!detected) return failure(std::move(detected.error()));
  auto profile = detected_browser_profile_path(machine, *detected, profile_id);
  if (!profile) return failure(std::move(profile.error()));
  return ExtensionLocation{
      .profile_path = *profile,
      .extensions_path = windows::path_join(*profile, detected->extension_path_pattern),
      .browser_name = detected->name,
      .is_firefox_based = detected->is_firefox_based};
}

std::string preferences_backup_path(std::string_view file, const LocalTime& at) {
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "backup-%04d%02u%02u-%02u%02u%02u", at.year, at.month, at.day,
                at.hour, at.minute, at.second);
  return windows::path_with_extension(file, stamp);
}

LocalTime local_time(windows::Machine& machine, base::WallTime at) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
  const std::int32_t offset = machine.system_info().utc_offset_minutes(seconds).value_or(0);
  const std::int64_t local = seconds + std::int64_t{offset} * 60;
  const std::int64_t days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
  const std::int64_t in_day = local - days * 86400;
  const std::chrono::year_month_day date{std::chrono::sys_days(std::chrono::days(days))};
  return LocalTime{.year = static_cast<int>(date.year()),
                   .month = static_cast<unsigned>(date.month()),
                   .day = static_cast<unsigned>(date.day()),
                   .hour = static_cast<unsigned>(in_day / 3600),
                   .minute = static_cast<unsigned>(in_day / 60 % 60),
                   .second = static_cast<unsigned>(in_day % 60)};
}

std::string preferences_backup_path(windows::Machine& machine, const base::Clock& clock,
                                    std::string_view file) {
  return preferences_backup_path(file, local_time(machine, clock.wall_now()));
}

}  // namespace pelmor::uninstaller::extensions
