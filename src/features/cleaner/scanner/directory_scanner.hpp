#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/windows/file_system.hpp"
#include "features/cleaner/scanner/exclusions.hpp"
#include "features/cleaner/scanner/models.hpp"
#include "features/cleaner/scanner/wildcard.hpp"
#include "features/cleaner/winapp/models.hpp"

// The files one FileKey rule wants from one folder: names matching one of its patterns, below
// the folder too with RECURSE, minus the entry's exclusions. Links and junctions are never
// entered or selected. Blocking; runs on the caller's thread.
namespace pelmor::cleaner {

struct FileKeyScanContext {
  std::string entry_name;
  std::optional<std::string> warning_message;
  bool has_warning = false;
  bool requires_advanced_opt_in = false;
  FileKeyInfo file_key;
  const ScanExclusions* exclusions = nullptr;
};

// The rule's file patterns, matched case-sensitively against whole names. A pattern whose class
// cannot be read is left out with a WARN (after one saying the patterns are tried one by one).
class FilePatternMatcher {
 public:
  static FilePatternMatcher build(const FileKeyScanContext& context);
  bool matches(std::string_view name) const;

 private:
  std::vector<WildcardPattern> patterns_;
};

// Folders entered by recursion, compared component by component with case significant.
using VisitedDirectories = std::set<std::string>;

// Lists `folder` and appends a ScanResult for every matching file; logs a WARN and appends nothing
// when the folder cannot be listed. The walk keeps its own stack, depth first: a subfolder's
// contents come before the next entry of its parent.
void scan_directory_contents(windows::FileSystem& files, std::string_view folder,
                             const FileKeyScanContext& context, std::vector<ScanResult>& results,
                             VisitedDirectories& visited_directories);

}  // namespace pelmor::cleaner
