/*
 * Turns a base path with wildcards in its folder names into the real folders it matches and scans
 * each one. The text is first cut into a root, which is not expanded, and the components below it.
 * The walk then uses up one component per recursion level, extending the current path, until none
 * is left and the path goes to scan_directory_contents. Every branch is passed the same results
 * and the same visited set. A folder that is missing or cannot be listed ends its own branch
 * without an error.
 */
#include "features/cleaner/scanner/wildcard_scanner.hpp"

#include "core/log/log.hpp"
#include "features/cleaner/scanner/wildcard.hpp"

namespace pelmor::cleaner {
namespace {

constexpr std::string_view kWildcardScannerTarget =
    "pelmor::features::cleaner::scanner::wildcard_scanner";

// Gives at least one piece, even for empty text, so the first piece can be read without a check.
// Doubled or trailing separators give empty pieces.
std::vector<std::string> split_keeping_empty(std::string_view text) {
  std::vector<std::string> pieces;
  while (true) {
    const std::size_t end = std::min(text.find('\\'), text.size());
    pieces.emplace_back(text.substr(0, end));
    if (end == text.size()) break;
    text.remove_prefix(end + 1);
  }
  return pieces;
}

void add_non_empty(std::vector<std::string>& to, std::vector<std::string> pieces,
                   std::size_t from) {
  for (std::size_t i = from; i < pieces.size(); ++i) {
    if (!pieces[i].empty()) to.push_back(std::move(pieces[i]));
  }
}

bool is_wildcard(std::string_view component) {
  return component.find_first_of("*?") != std::string_view::npos;
}

// A drive root such as "C:\" already ends in a separator and a share root does not; both get
// exactly one before the name.
std::string join(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.empty() && path.back() != '\\') path += '\\';
  path += name;
  return path;
}

}  // namespace

WildcardBasePath split_wildcard_base_path(std::string_view base_path) {
  std::string text(base_path);
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  WildcardBasePath split;
  if (text.size() >= 3 && text[1] == ':' && text[2] == '\\') {
    split.root = text.substr(0, 2) + "\\";
    add_non_empty(split.components, split_keeping_empty(std::string_view(text).substr(3)), 0);
  } else if (text.starts_with("\\\\")) {
    // "\\server\share\logs*" gives the root "\\server\share" and the component "logs*". A text of
    // nothing but separators finds no start, and substr would throw on it, hence the empty text
    // below.
    const std::size_t start = text.find_first_not_of('\\');
    std::vector<std::string> pieces =
        split_keeping_empty(start == std::string::npos ? "" : std::string_view(text).substr(start));
    if (start == std::string::npos || pieces.size() < 2) return split;
    split.root = "\\\\" + pieces[0] + "\\" + pieces[1];
    add_non_empty(split.components, std::move(pieces), 2);
  } else {
    std::vector<std::string> pieces = split_keeping_empty(text);
    split.root = pieces[0];
    add_non_empty(split.components, std::move(pieces), 1);
  }
  return split;
}

void scan_wildcard_path(windows::FileSystem& files, const std::string& current,
                        std::span<const std::string> components, const FileKeyScanContext& context,
                        std::vector<ScanResult>& results, VisitedDirectories& visited_directories) {
  if (components.empty()) {
    PELMOR_LOG_TRACE(
        kWildcardScannerTarget, "Reached target directory for wildcard path, scanning content",
        log::field("entry_name", context.entry_name), log::field("target_dir", current));
    scan_directory_contents(files, current, context, results, visited_directories);
    return;
  }
  const std::string& component = components.front();
  // A view, not a copy: the strings belong to the first caller and must live until the walk ends.
  const std::span<const std::string> rest = components.subspan(1);
  if (!is_wildcard(component)) {
    const std::string next = join(current, component);
    if (files.metadata(next, windows::LinkMode::follow)) {
      PELMOR_LOG_TRACE(kWildcardScannerTarget,
                       "Processing literal component, descending into next path",
                       log::field("entry_name", context.entry_name),
                       log::field("component", component), log::field("next_path", next));
      scan_wildcard_path(files, next, rest, context, results, visited_directories);
    } else {
      PELMOR_LOG_TRACE(kWildcardScannerTarget,
                       "Skipping wildcard branch because literal component does not exist",
                       log::field("entry_name", context.entry_name),
                       log::field("component", component), log::field("next_path", next));
    }
    return;
  }
  PELMOR_LOG_TRACE(kWildcardScannerTarget, "Processing wildcard component",
                   log::field("entry_name", context.entry_name), log::field("component", component),
                   log::field("current_path", current));
  auto listing = files.list_directory(current);
  // Ends this branch alone; the loop one level up goes on to its next match.
  if (!listing) return;
  // Square brackets are plain characters in folder names; the pattern always compiles. Folder
  // names match without case, as Windows finds them: a rule's %AppData%\Discord* names the
  // folder discord too.
  const WildcardPattern pattern(component, true);
  for (const windows::DirectoryEntry& entry : *listing) {
    // A folder that stands for another path is passed over here, so a wildcard does not lead the
    // walk into a different tree, while a literal component may name a link.
    if (entry.name_replaced || !entry.is_directory() || entry.is_name_surrogate()) continue;
    if (!pattern.matches(entry.name)) continue;
    const std::string matched = join(current, entry.name);
    PELMOR_LOG_TRACE(kWildcardScannerTarget, "Found matching directory for wildcard component",
                     log::field("entry_name", context.entry_name), log::field("pattern", component),
                     log::field("matched_dir", matched));
    scan_wildcard_path(files, matched, rest, context, results, visited_directories);
  }
}

}  // namespace pelmor::cleaner
