#include "features/uninstaller/leftovers/filesystem.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <regex>
#include <utility>

#include "core/base/unicode.hpp"
#include "core/log/log.hpp"
#include "core/runtime/parallel.hpp"
#include "core/windows/destructive_paths.hpp"
#include "core/windows/path_text.hpp"
#include "core/windows/user_folder_rule.hpp"
#include "features/uninstaller/leftovers/confidence.hpp"
#include "features/uninstaller/leftovers/name_tests.hpp"

namespace pelmor::uninstaller {
namespace {

constexpr std::string_view kFilesystemLogTarget = "pelmor::uninstaller::leftovers::filesystem";

// What a search decides once for every root it walks: the terms, the whole-word matcher, the
// target record (the first of the target's name, ASCII case aside) and its scorer.
struct FilesystemScanTerms {
  FilesystemScanTerms(std::string_view app_name, const std::vector<InstalledSoftware>& installed)
      : name(app_name), terms(build_search_terms(app_name)), matcher(app_name) {
    for (const InstalledSoftware& app : installed) {
      if (base::equals_ignoring_ascii_case(app.name, app_name)) {
        scorer.emplace(app, installed);
        break;
      }
    }
  }
  std::string name;
  std::vector<std::string> terms;
  AppNameMatcher matcher;
  std::optional<LeftoverScorer> scorer;
};

struct FilesystemEntry {
  std::string path;
  // The path lower-cased in full: the parent's lowered path and the lowered name, which is what
  // lowering the whole path gives (a final sigma ends at the separator either way).
  std::string lowered;
  std::string_view name;
  bool directory = false;  // a folder that is not a link
};

std::string filesystem_join(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (out.empty() || (out.back() != '\\' && out.back() != '/')) out += '\\';
  out += name;
  return out;
}

bool filesystem_rejected(std::string_view path, std::string_view lowered) {
  return is_system_directory_lowered(lowered) || path.find("\\.") != std::string_view::npos ||
         path.find("\\Windows") != std::string_view::npos ||
         path.find("\\$Recycle.Bin") != std::string_view::npos;
}

using FilesystemVisit = std::function<void(const FilesystemEntry&)>;

void filesystem_walk_below(windows::FileSystem& files, const FilesystemEntry& folder, int depth,
                           int max_depth, bool files_too, const FilesystemVisit& visit) {
  if (depth >= max_depth) return;
  auto entries = files.list_directory(folder.path);
  if (!entries) return;
  for (const windows::DirectoryEntry& entry : *entries) {
    const bool is_folder = entry.is_directory() && !entry.is_name_surrogate();
    // A pass that looks at folders only has nothing to do with the leaves.
    if (!files_too && !is_folder) continue;
    FilesystemEntry found{
        filesystem_join(folder.path, entry.name),
        filesystem_join(folder.lowered, base::is_ascii(entry.name)
                                            ? base::ascii_lowered(entry.name)
                                            : base::to_full_lowercase(entry.name)),
        {},
        entry.is_directory() && !entry.is_name_surrogate()};
    if (filesystem_rejected(found.path, found.lowered)) continue;
    found.name = std::string_view(found.path).substr(found.path.size() - entry.name.size());
    visit(found);
    if (found.directory) {
      filesystem_walk_below(files, found, depth + 1, max_depth, files_too, visit);
    }
  }
}

// Depth first, pre-order, from `root` at depth 0 to `max_depth`; links reported, never entered;
// rejected entries neither reported nor (folders) entered.
void filesystem_walk(windows::FileSystem& files, const std::string& root, int max_depth,
                     bool files_too, const FilesystemVisit& visit) {
  FilesystemEntry top{root, base::to_full_lowercase(root), {}, false};
  if (filesystem_rejected(top.path, top.lowered)) return;
  auto meta = files.metadata(root, windows::LinkMode::no_follow);
  if (!meta) return;
  top.directory = meta->is_directory() && !meta->is_reparse_point();
  const std::optional<std::string_view> root_name = windows::path_file_name(top.path);
  top.name = root_name ? *root_name : std::string_view(top.path);
  visit(top);
  if (top.directory) filesystem_walk_below(files, top, 0, max_depth, files_too, visit);
}

}  // namespace

int leftover_scan_depth(std::string_view path) {
  const std::string lowered = base::to_full_lowercase(path);
  const int depth = lowered.find("\\program files") != std::string::npos ? 3 : 5;
  PELMOR_LOG_TRACE(kFilesystemLogTarget, "Using max depth {} for path: {}", depth,
                   std::string(path));
  return depth;
}

namespace {

struct FilesystemPattern {
  std::size_t index;
  std::string text;
};

base::Result<std::vector<std::string>, std::string> filesystem_walk_patterns(
    windows::FileSystem& files, const std::string& directory,
    std::span<const FilesystemPattern> patterns, std::size_t remaining,
    std::size_t component_count) {
  const FilesystemPattern& pattern = patterns.front();
  std::regex compiled;
  try {
    compiled = std::regex("^" + pattern.text + "$");
  } catch (const std::regex_error& error) {
    return base::Unexpected("Invalid regex pattern '" + pattern.text + "': " + error.what());
  }
  auto entries = files.list_directory(directory);
  if (!entries) {
    PELMOR_LOG_DEBUG(kFilesystemLogTarget, "Failed to read directory {}: {}", directory,
                     entries.error().display());
    return std::vector<std::string>{};
  }
  std::vector<std::string> kept;
  for (const windows::DirectoryEntry& entry : *entries) {
    if (!std::regex_search(entry.name, compiled)) continue;
    const bool folder = entry.is_directory() && !entry.is_name_surrogate();
    std::string path = filesystem_join(directory, entry.name);
    if (remaining == 1) {
      if (folder || pattern.index + 1 == component_count) kept.push_back(std::move(path));
    } else if (folder) {
      auto deeper = filesystem_walk_patterns(files, path, patterns.subspan(1), remaining - 1,
                                             component_count);
      if (!deeper) return deeper;
      for (std::string& found : *deeper) kept.push_back(std::move(found));
    }
  }
  return kept;
}

}  // namespace

namespace {

// The folders an expanded root names (prepare_directory_paths without the expansion).
base::Result<std::vector<std::string>, std::string> filesystem_prepare_expanded(
    windows::FileSystem& files, const std::string& expanded) {
  if (expanded.find_first_of("*?") == std::string::npos) {
    PELMOR_LOG_TRACE(kFilesystemLogTarget, "Prepared {} directory paths for scanning", 1);
    return std::vector<std::string>{expanded};
  }
  std::vector<std::string> components;
  std::string current;
  for (char c : expanded) {
    if (c == '/' || c == '\\') {
      components.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  components.push_back(std::move(current));
  std::string base;
  bool base_done = false;
  std::vector<FilesystemPattern> patterns;
  for (std::size_t i = 0; i < components.size(); ++i) {
    const std::string& component = components[i];
    if (component.find_first_of("*?") == std::string::npos) {
      // Joined by a backslash: a drive component and the next give "C:\Users", not the
      // drive-relative "C:Users".
      if (!base_done) {
        if (i != 0) base += '\\';
        base += component;
      }
      continue;
    }
    base_done = true;
    std::string text;
    for (char c : component) {
      if (c == '.') {
        text += "\\.";
      } else if (c == '*') {
        text += ".*";
      } else if (c == '?') {
        text += '.';
      } else {
        text += c;
      }
    }
    patterns.push_back({i, std::move(text)});
  }
  if (base.empty()) base.push_back('.');
  auto meta = files.metadata(base, windows::LinkMode::follow);
  if (!meta) {
    PELMOR_LOG_DEBUG(kFilesystemLogTarget, "Base path does not exist: {}", base);
    return std::vector<std::string>{};
  }
  if (!meta->is_directory()) return base::Unexpected("Base path is not a directory: " + base);
  auto found = filesystem_walk_patterns(files, base, patterns, patterns.size(), components.size());
  if (!found) {
    return base::Unexpected("Failed to process path '" + expanded + "': " + found.error());
  }
  PELMOR_LOG_TRACE(kFilesystemLogTarget, "Prepared {} directory paths for scanning", found->size());
  return found;
}

}  // namespace

base::Result<std::vector<std::string>, std::string> prepare_directory_paths(
    windows::FileSystem& files, windows::Environment& environment, std::string_view root) {
  auto expanded_read = windows::expand_environment_strings(environment, root);
  return filesystem_prepare_expanded(files,
                                     expanded_read ? std::move(*expanded_read) : std::string(root));
}

namespace {

bool filesystem_inside(std::string_view path, const LeftoverPathSet& matched_folders) {
  if (matched_folders.empty()) return false;
  for (std::optional<std::string_view> at = path; at; at = windows::path_parent(*at)) {
    if (matched_folders.contains(*at)) return true;
  }
  return false;
}

bool filesystem_has_term(std::string_view lowered, const std::vector<std::string>& terms) {
  for (const std::string& term : terms) {
    if (lowered.find(term) != std::string_view::npos) return true;
  }
  return false;
}

// The item carries the path as it is on disk: the lowered text may name another entry, or
// none ("\u212a" lowers to "k", "\u0130" to "i" and a combining dot), and is used for matching
// and scoring only.
void filesystem_add_candidate(LeftoverScanResult& result, const FilesystemScanTerms& terms,
                              const FilesystemEntry& entry, std::string_view type) {
  const std::string& lowered = entry.lowered;
  CleanupItem item;
  item.name = std::string(entry.name.empty() ? std::string_view(lowered) : entry.name);
  item.type = std::string(type);
  if (terms.scorer) {
    LeftoverScore score = terms.scorer->score(lowered, item.name, leftover_path_depth(lowered));
    if (score.score < 0) return;
    item.confidence = score.score;
    item.confidence_level = std::string(confidence_level_for(score.score));
    item.selected = score.score >= 10;
    item.matched_apps = std::move(score.matched_apps);
  }
  item.path = entry.path;
  result.items.push_back(std::move(item));
}

// With `folders`, the root's variables stand for the folders it names (never the environment's
// values, nor is what they give expanded again), and a root that names a user's folder is judged
// by the rule. Without them, the root is expanded from `environment`.
LeftoverScanResult filesystem_scan_root(windows::FileSystem& files,
                                        windows::Environment* environment,
                                        const FilesystemScanTerms& terms, std::string_view root,
                                        const LeftoverFolders* folders = nullptr) {
  PELMOR_LOG_DEBUG(kFilesystemLogTarget, "Parallel scanning directory for leftovers: {}",
                   std::string(root));
  LeftoverScanResult result;
  const windows::SystemFolders* system = folders ? &folders->system : nullptr;
  base::Result<std::vector<std::string>, std::string> prepared;
  if (folders) {
    std::optional<std::string> expanded = folders->expand(root);
    if (!expanded) {
      PELMOR_LOG_DEBUG(kFilesystemLogTarget, "No folder is known for the leftover root {}",
                       std::string(root));
      return result;
    }
    prepared = filesystem_prepare_expanded(files, *expanded);
  } else {
    prepared = prepare_directory_paths(files, *environment, root);
  }
  if (!prepared) {
    PELMOR_LOG_DEBUG(kFilesystemLogTarget, "Failed to prepare directory paths for {}: {}",
                     std::string(root), prepared.error());
    return result;
  }
  // The folders both walks below go through: a skipped one is skipped by both.
  std::vector<std::string> searched;
  for (std::string& directory : *prepared) {
    // What lies on a share may be another machine's or another user's, whatever its name says.
    if (windows::is_share_or_device_path(directory)) {
      PELMOR_LOG_WARN(kFilesystemLogTarget, "Skipping a leftover root on a share: {}", directory);
      continue;
    }
    if (system && root.find('%') != std::string_view::npos) {
      if (auto refusal = windows::user_folder_refusal(files, directory, *system,
                                                      windows::UserFolderUse::folder)) {
        PELMOR_LOG_WARN(kFilesystemLogTarget, "Skipping a leftover root the environment names: {}",
                        *refusal);
        continue;
      }
    }
    if (!files.metadata(directory, windows::LinkMode::follow)) {
      PELMOR_LOG_DEBUG(kFilesystemLogTarget, "Directory does not exist: {}", directory);
      continue;
    }
    searched.push_back(std::move(directory));
  }
  for (const std::string& directory : searched) {
    PELMOR_LOG_TRACE(kFilesystemLogTarget, "Scanning directory for matching folders: {}",
                     directory);
    filesystem_walk(
        files, directory, leftover_scan_depth(directory), false, [&](const FilesystemEntry& entry) {
          if (!entry.directory) return;
          const std::string& lowered = entry.lowered;
          if (!filesystem_has_term(lowered, terms.terms)) return;
          if (!terms.matcher.matches_lowered(lowered)) return;
          PELMOR_LOG_DEBUG(kFilesystemLogTarget, "Found matching folder: {}", entry.path);
          result.matched_folders.insert(entry.path);
          if (!result.item_paths.insert(windows::guard_key(entry.path)).second) return;
          filesystem_add_candidate(result, terms, entry, "directory");
        });
  }
  for (const std::string& directory : searched) {
    PELMOR_LOG_TRACE(kFilesystemLogTarget, "Scanning for related files in: {}", directory);
    filesystem_walk(files, directory, leftover_scan_depth(directory), true,
                    [&](const FilesystemEntry& entry) {
                      if (entry.directory) return;
                      const std::string& lowered = entry.lowered;
                      if (has_ignored_extension(entry.path)) return;
                      const bool inside = filesystem_inside(entry.path, result.matched_folders);
                      const bool qualifies = inside || (filesystem_has_term(lowered, terms.terms) &&
                                                        terms.matcher.matches_lowered(lowered));
                      if (!qualifies) return;
                      if (!result.item_paths.insert(windows::guard_key(entry.path)).second) return;
                      filesystem_add_candidate(result, terms, entry, "file");
                    });
  }
  PELMOR_LOG_DEBUG(kFilesystemLogTarget, "Parallel scan of {} found {} items", std::string(root),
                   result.items.size());
  return result;
}

}  // namespace

LeftoverScanResult scan_leftover_directories(windows::FileSystem& files,
                                             windows::Environment& environment,
                                             std::string_view app_name, std::string_view root,
                                             const std::vector<InstalledSoftware>& installed) {
  const FilesystemScanTerms terms(app_name, installed);
  return filesystem_scan_root(files, &environment, terms, root);
}

LeftoverScanResult scan_leftover_roots(
    const LeftoverScanTools& tools, std::string_view app_name,
    std::shared_ptr<const std::vector<InstalledSoftware>> installed) {
  PELMOR_LOG_DEBUG(kFilesystemLogTarget, "Starting parallel scan across {} directories",
                   kLeftoverScanRoots.size());
  const auto started = std::chrono::steady_clock::now();
  static const std::vector<InstalledSoftware> kNone;
  const FilesystemScanTerms terms(app_name, installed ? *installed : kNone);
  std::array<std::string_view, kLeftoverScanRoots.size()> roots = kLeftoverScanRoots;
  auto scanned = tools.pool.map(std::span<std::string_view>(roots), [&](std::string_view root) {
    return filesystem_scan_root(tools.files, nullptr, terms, root, &tools.folders);
  });
  LeftoverScanResult merged;
  for (std::size_t i = 0; i < scanned.size(); ++i) {
    if (!scanned[i]) {
      PELMOR_LOG_DEBUG(kFilesystemLogTarget, "Failed to scan {}: {}",
                       std::string(kLeftoverScanRoots[i]), scanned[i].error());
      continue;
    }
    for (CleanupItem& item : scanned[i]->items) {
      // Two roots that name one folder (rows 3 and 7) give its entries once, whatever the letter
      // case of the variables: keyed as Windows compares names.
      if (!merged.item_paths.insert(windows::guard_key(item.path)).second) continue;
      merged.items.push_back(std::move(item));
    }
    for (const std::string& folder : scanned[i]->matched_folders) {
      merged.matched_folders.insert(folder);
    }
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  PELMOR_LOG_DEBUG(kFilesystemLogTarget, "Parallel scan completed in {}ms, found {} items",
                   elapsed.count(), merged.items.size());
  return merged;
}

}  // namespace pelmor::uninstaller
