#pragma once

#include <string>
#include <string_view>

namespace pelmor::cleaner {

// A pattern of "*" (any run of characters, backslashes too), "?" (one character) and literal
// characters, matched against a whole text code point by code point. With `ignore_case` both
// sides compare by the base library's case fold. Invalid UTF-8 counts one U+FFFD per bad byte.
class WildcardPattern {
 public:
  WildcardPattern(std::string_view pattern, bool ignore_case);

  bool matches(std::string_view text) const;

 private:
  std::u32string pattern_;
  bool ignore_case_;
};

}  // namespace pelmor::cleaner
