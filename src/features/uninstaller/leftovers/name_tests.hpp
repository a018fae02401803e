#pragma once

#include <string>
#include <string_view>
#include <vector>

// The name and path tests of the leftover walk: an application name broken into pieces, the
// search terms made from it, a whole-word name match, the shared system locations and the
// throw-away extensions. Pure text rules.
namespace pelmor::uninstaller {

// The lower-cased name without " (64-bit)", " (32-bit)", " (x64)" and " (x86)", split at every
// space, "-", "_" and "."; empty pieces dropped.
std::vector<std::string> strip_architecture_suffix(std::string_view name);

// The lower-cased name, then every piece of strip_architecture_suffix of 3 bytes or more that is
// not already a term.
std::vector<std::string> build_search_terms(std::string_view name);

// The whole-word matcher of one application name, built once and used for many paths: each
// piece of 2 bytes or more is looked for as a whole word ("\b" on both sides, as a Unicode
// regular expression reads it) in the lower-cased text.
class AppNameMatcher {
 public:
  explicit AppNameMatcher(std::string_view app_name);
  // At least one piece found, and two different ones when the name has three pieces or more.
  bool matches(std::string_view path) const;
  // The same for a text the caller has already lower-cased in full.
  bool matches_lowered(std::string_view lowered) const;
  // Whether the name has more than two pieces.
  bool many_pieces() const { return piece_count_ > 2; }

 private:
  std::vector<std::string> words_;
  std::size_t piece_count_ = 0;
};

// Whether the path names the application (AppNameMatcher, built for this one call).
bool path_matches_app_name(std::string_view path, std::string_view app_name);

// Whether the lower-cased path lies in a shared system location: it holds "\windows\",
// "\system32\", "\programdata\microsoft\", or a Common Files or WindowsApps folder of either
// Program Files.
bool is_system_directory(std::string_view path);
// The same for a path the caller has already lower-cased in full.
bool is_system_directory_lowered(std::string_view lowered);

// Whether the file name's extension, lower-cased, is one of cache, log, tmp, bak, old, sys, drv,
// mui.
bool has_ignored_extension(std::string_view path);

}  // namespace pelmor::uninstaller
