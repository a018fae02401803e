/*
 * Walks a folder depth-first over an explicit stack of directory listings and appends a result for
 * each file whose name matches one of the file key's patterns. Patterns are compiled once per
 * call, after the start folder has been listed, while exclusions are tested against each joined
 * path before a folder is entered or a file matched. The result list and the set of visited
 * folders belong to the caller and are only added to, so calls that share the set do not enter the
 * same subfolder twice.
 */
#include "features/cleaner/scanner/directory_scanner.hpp"

#include <algorithm>
#include <type_traits>

#include "core/log/log.hpp"

namespace pelmor::cleaner {
namespace {

constexpr std::string_view kDirectoryScannerTarget =
    "pelmor::features::cleaner::scanner::directory_scanner";

// A separator is added only where one is lacking: "C:\" and "a" give "C:\a", "C:\x" and "a" give
// "C:\x\a". An empty folder yields the name alone.
std::string join(std::string_view folder, std::string_view name) {
  std::string path;
  path.reserve(folder.size() + 1 + name.size());
  path.append(folder);
  if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
  path += name;
  return path;
}

// The path's components joined by one backslash: the form folders are compared in.
std::string visit_key(std::string_view path) {
  std::string key;
  std::size_t at = 0;
  while (at < path.size()) {
    while (at < path.size() && (path[at] == '\\' || path[at] == '/')) ++at;
    const std::size_t start = at;
    while (at < path.size() && path[at] != '\\' && path[at] != '/') ++at;
    if (at == start) break;
    if (!key.empty()) key += '\\';
    key.append(path.substr(start, at - start));
  }
  return key;
}

// Finds the word anywhere in the name, folding ASCII letters only: "MyCookies.dat" matches at
// offset 2.
bool names_a_cookie(std::string_view name) {
  constexpr std::string_view kCookie = "cookie";
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  // Adding on the left avoids an unsigned wrap: a name shorter than six characters never enters
  // the loop.
  for (std::size_t at = 0; at + kCookie.size() <= name.size(); ++at) {
    if (lower(name[at]) != 'c') continue;
    std::size_t i = 1;
    while (i < kCookie.size() && lower(name[at + i]) == kCookie[i]) ++i;
    if (i == kCookie.size()) return true;
  }
  return false;
}

// Where the path's native text is UTF-8 already, it is moved in as it is.
std::filesystem::path path_from_utf8(std::string text) {
  if constexpr (std::is_same_v<std::filesystem::path::value_type, char>) {
    return std::filesystem::path(std::move(text));
  } else {
    // The char8_t text makes the path constructor decode UTF-8; plain char would be read in the
    // native narrow encoding.
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
  }
}

// The entry's name is moved into the result: the walk reads nothing of the entry afterwards.
ScanResult found_file(const FileKeyScanContext& context, std::string path,
                      windows::DirectoryEntry& entry) {
  // Must be computed before the name is moved into the result below.
  const bool cookie = !context.has_warning && names_a_cookie(entry.name);
  ScanResult result{.path = path_from_utf8(std::move(path)),
                    .size = entry.size,
                    .is_directory = false,
                    .name = std::move(entry.name),
                    .icon = std::string(kFileIcon),
                    .selected = false,
                    .is_warning = false,
                    .requires_advanced_opt_in = context.requires_advanced_opt_in,
                    .warning_message = std::nullopt};
  // A warning from the context takes precedence and brings its message. Otherwise a cookie name or
  // the advanced opt-in marks the file without one: "cookies.db" ends as a warning, unselected,
  // with no message.
  if (context.has_warning) {
    result.is_warning = true;
    result.warning_message = context.warning_message;
  } else {
    result.is_warning = cookie || context.requires_advanced_opt_in;
  }
  result.selected = !result.is_warning;
  return result;
}

// One open folder of the walk; entries before `next` have already been taken.
struct Level {
  std::string folder;
  std::vector<windows::DirectoryEntry> entries;
  std::size_t next = 0;
};

}  // namespace

FilePatternMatcher FilePatternMatcher::build(const FileKeyScanContext& context) {
  FilePatternMatcher matcher;
  std::vector<std::string> errors;
  for (const std::string& text : context.file_key.file_patterns) {
    auto compiled = WildcardPattern::with_classes(text);
    if (auto* pattern = std::get_if<WildcardPattern>(&compiled)) {
      matcher.patterns_.push_back(std::move(*pattern));
    } else {
      errors.push_back(std::get<std::string>(compiled));
    }
  }
  // Patterns that compiled stay in the matcher regardless. If none did, it matches nothing and the
  // walk yields no files.
  if (!errors.empty()) {
    PELMOR_LOG_WARN(
        kDirectoryScannerTarget, "Failed to build RegexSet, falling back to individual regexes",
        log::field("entry_name", context.entry_name), log::field("error", errors.front()));
    for (const std::string& error : errors) {
      PELMOR_LOG_WARN(kDirectoryScannerTarget, "Invalid pattern, skipping",
                      log::field("error", error));
    }
  }
  return matcher;
}

bool FilePatternMatcher::matches(std::string_view name) const {
  for (const WildcardPattern& pattern : patterns_) {
    if (pattern.matches(name)) return true;
  }
  return false;
}

void scan_directory_contents(windows::FileSystem& files, std::string_view folder,
                             const FileKeyScanContext& context, std::vector<ScanResult>& results,
                             VisitedDirectories& visited_directories) {
  PELMOR_LOG_TRACE(kDirectoryScannerTarget, "Scanning directory contents",
                   log::field("entry_name", context.entry_name), log::field("path", folder));
  auto listing = files.list_directory(folder);
  if (!listing) {
    PELMOR_LOG_WARN(kDirectoryScannerTarget, "Failed to read directory contents, skipping",
                    log::field("entry_name", context.entry_name), log::field("path", folder));
    return;
  }
  const FilePatternMatcher matcher = FilePatternMatcher::build(context);
  // A named local, so that the reference below stays valid for the whole walk when the context has
  // no exclusions.
  const ScanExclusions no_exclusions;
  const ScanExclusions& exclusions = context.exclusions ? *context.exclusions : no_exclusions;

  std::vector<Level> stack;
  stack.push_back({std::string(folder), std::move(*listing)});
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == level.entries.size()) {
      stack.pop_back();
      continue;
    }
    // The index advances before the entry is examined, so every `continue` below still makes
    // progress. After a subfolder is finished, its parent resumes at the following entry.
    windows::DirectoryEntry& entry = level.entries[level.next++];
    std::string path = join(level.folder, entry.name);
    if (entry.name_replaced) {
      PELMOR_LOG_WARN(kDirectoryScannerTarget, "Skipping an entry whose name is not valid Unicode",
                      log::field("entry_name", context.entry_name), log::field("path", path));
      continue;
    }
    // Tested before the directory branch, so an excluded folder is not descended into and its
    // whole subtree is left out.
    if (is_scan_path_excluded(path, exclusions)) {
      PELMOR_LOG_TRACE(kDirectoryScannerTarget, "Skipping excluded path", log::field("path", path));
      continue;
    }
    // Name surrogates, such as junctions and symbolic links, stand for another location; they are
    // neither followed nor reported, which keeps the walk from leaving the tree or looping through
    // them.
    if (entry.is_name_surrogate()) continue;
    if (entry.is_directory()) {
      if (!context.file_key.recurse) continue;
      PELMOR_LOG_TRACE(kDirectoryScannerTarget, "Recursing into subdirectory",
                       log::field("entry_name", context.entry_name), log::field("subdir", path));
      // The key is recorded before listing, so a folder that cannot be listed is not tried again
      // through the same set.
      if (!visited_directories.insert(visit_key(path)).second) continue;
      auto below = files.list_directory(path);
      if (!below) continue;
      // `level` is not used past this point: the push may move it.
      stack.push_back({std::move(path), std::move(*below)});
      continue;
    }
    if (!matcher.matches(entry.name)) continue;
    PELMOR_LOG_TRACE(kDirectoryScannerTarget, "Found matching file",
                     log::field("entry_name", context.entry_name),
                     log::field("file_name", entry.name), log::field("parent_dir", level.folder));
    // Comes last because it moves out both the path and the entry's name, which the matching and
    // logging above still read.
    results.push_back(found_file(context, std::move(path), entry));
  }
}

}  // namespace pelmor::cleaner
