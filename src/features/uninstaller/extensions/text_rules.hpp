#pragma once

#include <compare>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"

// The pure text rules of the browser-extension feature, in a library of their own so the fuzz
// target links them without the rest: the version order of extension folders, the check that an
// identifier from the front end is one path segment, and the entity declarations of legacy
// locale files.
namespace pelmor::uninstaller::extensions {

// The order of two version texts: the numbers between '.', '-' and '_' (an optional leading '+'
// and ASCII digits up to 18446744073709551615; any other piece is dropped) compared in turn, a
// missing one counting as 0; when they are all equal, the texts byte by byte.
std::strong_ordering compare_versions(std::string_view a, std::string_view b);

// Nothing when `value` is a non-blank single path component that Windows takes as it is written;
// otherwise `field` followed by " cannot be empty" (blank) or " must be a single path segment".
// Refused as more than one segment: a prefix ("C:", "\\server\share", "\\?\"), a root, "." or
// "..", a second name; and names Windows would strip or take for something else: made only of
// dots and blanks, ending in "." or a blank, holding ':', NUL, a control character or any of
// <>"|?*, and the device names (CON, PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$, CONOUT$, in any case,
// with or without an extension). Trailing separators are tolerated.
base::Result<void, std::string> validate_path_segment(std::string_view value,
                                                      std::string_view field);

// One match of the entity declaration pattern
//   (?i)<!ENTITY\s+(\w+)\s+["'](.*?)["']\s*>
// with "\w" and "\s" in their Unicode meaning and "." any character but a line feed; the keyword
// compares ASCII letters without case. Offsets are bytes of the searched text.
struct DtdEntityMatch {
  std::size_t start = 0;
  std::size_t end = 0;  // just past the ">"
  std::string_view name;
  std::string_view value;
};

// The leftmost match that starts at `from` or later, as the regular expression finds it, in time
// linear in the text. The text is UTF-8; an invalid byte is a character of its own that is
// neither a word character nor white space.
std::optional<DtdEntityMatch> find_dtd_entity(std::string_view text, std::size_t from = 0);

}  // namespace pelmor::uninstaller::extensions
