#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "features/cleaner/scanner/wildcard.hpp"
#include "features/cleaner/winapp/models.hpp"

// The FILE and PATH exclusions of one entry scan, built once and asked for every path the
// folder walks meet. They protect a path whatever its letter case: a miss by case would let the
// file be selected and deleted. REG exclusions belong to the registry key scan.
namespace pelmor::cleaner {

struct PathExcludeRule {
  std::string base_path;
  WildcardPattern expression;
};

struct ScanExclusions {
  // The case-folded text of every path a FILE exclusion names.
  std::unordered_set<std::string> excluded_files;
  std::vector<PathExcludeRule> path_rules;
};

// The key under which two paths count as one for de-duplication: ASCII letters lower-cased,
// everything else as it is.
std::string path_match_key(std::string_view path);

// FILE: the base path, or the base path with the pattern as a child (an absolute pattern stands
// alone); "*" and "?" are literal there. PATH: the pattern ("*" when none) split at ";", each
// trimmed piece one rule below the base path.
ScanExclusions build_scan_exclusions(const std::vector<ExcludeKeyInfo>& exclude_keys);

// Whether a FILE exclusion names the path, or the path is a PATH rule's base path or below it
// (component by component) with the rest matching the rule's pattern; logs the rule that does.
bool is_scan_path_excluded(std::string_view path, const ScanExclusions& exclusions);

}  // namespace pelmor::cleaner
