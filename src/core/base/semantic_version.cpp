/*
 * Parses version text into numbers and identifier strings, and orders two parsed versions. Parsing
 * peels the text from the right, first the build part and then the pre-release, so that what
 * remains must be exactly three dotted numbers. Comparison splits the stored pre-release strings
 * again at each call and works on views into them, so nothing is cached in the version itself.
 */
#include "core/base/semantic_version.hpp"

#include <vector>

namespace pelmor::base {
namespace {

std::optional<std::uint64_t> semantic_version_number(std::string_view text) {
  // "0" is accepted but "" and "01" are not, so a number has just one spelling.
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the value never wraps: with 1844674407370955161 read so far, a
    // next digit of 5 gives the largest 64-bit value and 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

bool semantic_version_identifiers(std::string_view text) {
  if (text.empty()) return false;
  std::size_t run = 0;
  for (const char c : text) {
    if (c == '.') {
      // An empty run means a leading or doubled dot, as in ".a" or "a..b"; a trailing dot is
      // caught by the final test on the run.
      if (run == 0) return false;
      run = 0;
      continue;
    }
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    c == '-';
    if (!ok) return false;
    ++run;
  }
  return run > 0;
}

// The parts are views into the text and live only as long as it does. Empty pieces are kept, so
// "1..3" gives three parts and an empty text gives one, which lets the callers refuse them.
std::vector<std::string_view> semantic_version_split(std::string_view text) {
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t dot = text.find('.');
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

bool semantic_version_all_digits(std::string_view text) {
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return !text.empty();
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  // The build is cut off first because it may contain '-': in "1.0.0+a-b" a search for the dash
  // would otherwise find one inside the build.
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    version.build = std::string(text.substr(plus + 1));
    if (!semantic_version_identifiers(version.build)) return std::nullopt;
    text = text.substr(0, plus);
  }
  // Splits at the first dash, since later ones belong to the pre-release: "1.0.0-x-y" has the
  // pre-release "x-y".
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(text.substr(dash + 1));
    if (!semantic_version_identifiers(version.pre_release)) return std::nullopt;
    text = text.substr(0, dash);
  }
  const auto parts = semantic_version_split(text);
  if (parts.size() != 3) return std::nullopt;
  const auto major = semantic_version_number(parts[0]);
  const auto minor = semantic_version_number(parts[1]);
  const auto patch = semantic_version_number(parts[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

// An equal result does not mean that operator== holds: versions that differ only in build are
// equal here and different there.
std::strong_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b) {
  if (const auto c = a.major <=> b.major; c != 0) return c;
  if (const auto c = a.minor <=> b.minor; c != 0) return c;
  if (const auto c = a.patch <=> b.patch; c != 0) return c;
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // false orders before true, so the version with an empty pre-release, the release, is the
    // greater; two releases are equal.
    return a.pre_release.empty() <=> b.pre_release.empty();
  }
  const auto left = semantic_version_split(a.pre_release);
  const auto right = semantic_version_split(b.pre_release);
  for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
    const bool left_number = semantic_version_all_digits(left[i]);
    const bool right_number = semantic_version_all_digits(right[i]);
    if (left_number && right_number) {
      // Numeric identifiers compare as numbers: the longer one is larger (no leading zeros
      // matter here: "01" and "1" compare by length first, then by digits).
      if (const auto c = left[i].size() <=> right[i].size(); c != 0) return c;
      // With equal lengths, text order is numeric order. Nothing is converted to an integer, so
      // identifiers too long for 64 bits still compare correctly.
      if (const auto c = left[i].compare(right[i]) <=> 0; c != 0) return c;
      continue;
    }
    if (left_number != right_number) return left_number ? std::strong_ordering::less
                                                        : std::strong_ordering::greater;
    if (const auto c = left[i].compare(right[i]) <=> 0; c != 0) return c;
  }
  // With the shared identifiers equal, the shorter list comes first: "alpha" is below "alpha.1".
  return left.size() <=> right.size();
}

}  // namespace pelmor::base
