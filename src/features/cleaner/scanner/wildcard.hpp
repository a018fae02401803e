#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace pelmor::cleaner {

// A pattern of "*" (any run of characters, backslashes too), "?" (one character) and literal
// characters, matched against a whole text code point by code point. With `ignore_case` both
// sides compare by the base library's case fold. Invalid UTF-8 counts one U+FFFD per bad byte.
class WildcardPattern {
 public:
  WildcardPattern(std::string_view pattern, bool ignore_case);

  // A file pattern, which may also hold classes: "[abc]", ranges "[0-9]", "[^...]" for any
  // character outside the class; a "]" right after the opening bracket (or its "^") is a member.
  // A class without its closing bracket makes the pattern invalid: the error names it.
  static std::variant<WildcardPattern, std::string> with_classes(std::string_view pattern);

  bool matches(std::string_view text) const;

 private:
  // One step of the pattern: a literal, "?", "*" or a class.
  struct Step {
    enum class Kind : std::uint8_t { literal, any_one, any_run, char_class } kind = Kind::literal;
    char32_t literal = 0;
    bool negated = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;  // a class's members, as ranges
  };
  WildcardPattern() = default;
  bool step_matches(const Step& step, char32_t c) const;
  // The match over a text of `size` code points, `at(i)` being the i-th (folded when the case is
  // ignored).
  template <class At>
  bool matches_points(std::size_t size, At at) const;

  std::vector<Step> steps_;
  bool ignore_case_ = false;
};

}  // namespace pelmor::cleaner
