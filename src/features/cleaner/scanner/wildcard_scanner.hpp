#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "features/cleaner/scanner/directory_scanner.hpp"

// FileKey base paths with "*" or "?" in folder names ("C:\Users\*\AppData\Local\Temp"): split
// into a root and components, then walked from the root, every folder the whole path matches
// handed to the directory contents scan.
namespace pelmor::cleaner {

struct WildcardBasePath {
  std::string root;
  std::vector<std::string> components;
  friend bool operator==(const WildcardBasePath&, const WildcardBasePath&) = default;
};

// Drive form ("C:\..." gives the root "C:\"), network form ("\\server\share\..."; with no
// share the root is empty and there are no components), or any other text, whose first piece
// is the root. "/" separates too; empty components are dropped.
WildcardBasePath split_wildcard_base_path(std::string_view base_path);

// Walks `components` from `current`: a literal component must exist (links followed); a wildcard
// one ("*", "?", everything else literal, without case as Windows finds folders) matches the
// names of the folders in a listing, links and junctions left out, each match walked before the
// next (depth first). A component needs no compiling, so none is ever refused.
void scan_wildcard_path(windows::FileSystem& files, const std::string& current,
                        std::span<const std::string> components, const FileKeyScanContext& context,
                        std::vector<ScanResult>& results, VisitedDirectories& visited_directories);

}  // namespace pelmor::cleaner
