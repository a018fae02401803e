#pragma once

// Semantic versions: "MAJOR.MINOR.PATCH[-PRE][+BUILD]" and their precedence.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelmor::base {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // after '-', empty for a release
  std::string build;        // after '+', empty when none; no part of the precedence
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// Decimal numbers without leading zeros; pre-release and build identifiers are non-empty runs of
// ASCII letters, digits and '-', separated by '.'. Nothing for anything else.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// Precedence: the numbers, then a release above its pre-releases, then the pre-release
// identifiers one by one (numeric ones as numbers and below alphanumeric ones); build ignored.
std::strong_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace pelmor::base
