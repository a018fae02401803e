#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmor::windows {

// Windows path text, read the same on both builds (the host's std::filesystem takes "C:" and "\"
// for plain characters). "\" and "/" both separate components, except after a verbatim "\\?\"
// prefix, where only "\" does and nothing is normalised.

enum class PathPrefixKind {
  kNone,
  kDisk,          // "C:"
  kUnc,           // "\\server\share"
  kVerbatim,      // "\\?\name"
  kVerbatimDisk,  // "\\?\C:"
  kVerbatimUnc,   // "\\?\UNC\server\share"
  kDevice,        // "\\.\name"
};

enum class PathComponentKind {
  kPrefix,   // the prefix, as written
  kRoot,     // the separator after the prefix (or at the start)
  kCurrent,  // a leading "."
  kParent,   // ".."
  kNormal,   // a name
};

struct PathComponent {
  PathComponentKind kind;
  std::string_view text;
};

struct PathPrefix {
  PathPrefixKind kind = PathPrefixKind::kNone;
  std::string_view text;  // the prefix as written, "" for none
};

// The prefix at the start of `path`.
PathPrefix path_prefix(std::string_view path);

// The components: the prefix, the root, then the names. A run of separators counts as one,
// "." components other than a leading one are dropped, and trailing separators add nothing.
std::vector<PathComponent> path_components(std::string_view path);

// Whether the path has a root: "C:\x", "\\server\share\x", "\\?\..." (a bare "C:x" and "\x" do
// not count as absolute).
bool path_is_absolute(std::string_view path);
bool path_has_root(std::string_view path);

// `base` with `more` appended: a `more` that is absolute, or has a prefix, replaces `base`; one
// that starts with a separator keeps only `base`'s prefix; otherwise a "\" goes between them when
// `base` does not already end in a separator.
std::string path_join(std::string_view base, std::string_view more);

// The path without its last component; nothing for a root or prefix alone, or an empty path.
std::optional<std::string_view> path_parent(std::string_view path);

// The last component when it is a name (not "..", a root or a prefix).
std::optional<std::string_view> path_file_name(std::string_view path);

// The file name's text before its last "." ("archive.tar" of "archive.tar.gz"); the whole name
// when it has no "." or its only "." is its first character (".profile").
std::optional<std::string_view> path_stem(std::string_view path);

// The file name's text after its last "."; nothing when it has no "." or its only "." is its first
// character.
std::optional<std::string_view> path_extension(std::string_view path);

// The path with the file name's extension replaced by `extension` (appended after a "." when it
// has none). The path is returned unchanged when it has no file name.
std::string path_with_extension(std::string_view path, std::string_view extension);

}  // namespace pelmor::windows
