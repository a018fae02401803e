#include "features/cleaner/scanner/wildcard.hpp"

#include "core/base/unicode.hpp"
#include "core/base/utf.hpp"

namespace pelmor::cleaner {
namespace {

std::u32string code_points(std::string_view text, bool fold) {
  std::u32string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const base::Utf8Step step = base::decode_utf8(text);
    const std::size_t length = step.length == 0 ? 1 : step.length;
    const char32_t c = step.valid ? step.code_point : base::kReplacementCharacter;
    out.push_back(fold ? base::case_fold(c) : c);
    text.remove_prefix(std::min(length, text.size()));
  }
  return out;
}

}  // namespace

WildcardPattern::WildcardPattern(std::string_view pattern, bool ignore_case)
    : pattern_(code_points(pattern, ignore_case)), ignore_case_(ignore_case) {}

bool WildcardPattern::matches(std::string_view text_utf8) const {
  const std::u32string text = code_points(text_utf8, ignore_case_);
  // Greedy with one back-up point: the last "*" seen takes one more character on a mismatch.
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::u32string::npos;
  std::size_t star_text = 0;
  while (t < text.size()) {
    if (p < pattern_.size() && (pattern_[p] == U'?' || pattern_[p] == text[t]) &&
        pattern_[p] != U'*') {
      ++p;
      ++t;
    } else if (p < pattern_.size() && pattern_[p] == U'*') {
      star = p++;
      star_text = t;
    } else if (star != std::u32string::npos) {
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern_.size() && pattern_[p] == U'*') ++p;
  return p == pattern_.size();
}

}  // namespace pelmor::cleaner
