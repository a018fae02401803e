#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "features/cleaner/winapp/models.hpp"

namespace pelmor::cleaner {

// "base|patterns|flags": the base path (trimmed; an empty one drops the key), the patterns
// split at ";" (trimmed, empty ones dropped; "*" when the part is missing or blank) and
// `recurse` when the upper-cased flags contain RECURSE anywhere. REMOVESELF is never honoured:
// `remove_self` stays false so emptied folders are kept.
std::optional<FileKeyInfo> parse_file_key(std::string_view value);

// "KIND|base[|pattern...]" with KIND FILE, PATH or REG in any case (not trimmed). The base path
// is kept exactly as written; the pattern is everything after the second bar, bars included.
std::optional<ExcludeKeyInfo> parse_exclude_key(std::string_view value);

// A DetectFile value as a path: the value itself, or "folder|name" joined with exactly one
// backslash ("%WinDir%|SIGVERIF.TXT" gives "%WinDir%\SIGVERIF.TXT"); a blank side leaves the
// other as it is.
std::string detect_file_path(std::string_view value);

}  // namespace pelmor::cleaner
