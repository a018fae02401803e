#pragma once

#include <cstddef>
#include <string_view>

namespace pelmor::cleaner {

// The built-in cleaning rules: winapp2.ini of the winapp2 project, release 251109, embedded
// unchanged from data/winapp2/ (CC BY-SA 4.0, see the notice there). Plain UTF-8, line feeds
// only, no terminating NUL.
inline constexpr std::size_t kWinapp2RuleTextSize = 1'380'288;

// The bytes, written by the build from the data file.
extern const unsigned char kWinapp2RuleBytes[kWinapp2RuleTextSize];

// The rule text with its fixed length.
inline std::string_view winapp2_rule_text() {
  return {reinterpret_cast<const char*>(kWinapp2RuleBytes), kWinapp2RuleTextSize};
}

}  // namespace pelmor::cleaner
