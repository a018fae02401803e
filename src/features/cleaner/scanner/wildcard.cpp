/*
 * Compiles wildcard patterns into a list of steps and matches UTF-8 names against them. One form
 * knows "*" and "?", with optional case folding; with_classes adds "[...]" sets and can fail with
 * a message. Both patterns and names are handled as code points, so "?" takes one character
 * however many bytes it has. Folding is applied to the pattern when it is built and to the name
 * when it is matched, and the two must agree.
 */
#include "features/cleaner/scanner/wildcard.hpp"

#include <algorithm>

#include "core/base/thread_local.hpp"
#include "core/base/unicode.hpp"
#include "core/base/utf.hpp"

namespace pelmor::cleaner {
namespace {

void code_points_into(std::u32string& out, std::string_view text, bool fold) {
  out.clear();
  while (!text.empty()) {
    const base::Utf8Step step = base::decode_utf8(text);
    // A decoded length of zero still advances one byte, so the loop ends on any input.
    const std::size_t length = step.length == 0 ? 1 : step.length;
    const char32_t c = step.valid ? step.code_point : base::kReplacementCharacter;
    out.push_back(fold ? base::case_fold(c) : c);
    text.remove_prefix(std::min(length, text.size()));
  }
}

std::u32string code_points(std::string_view text, bool fold) {
  std::u32string out;
  // Each code point uses at least one byte, so the byte count is an upper bound.
  out.reserve(text.size());
  code_points_into(out, text, fold);
  return out;
}

}  // namespace

// No pattern is invalid here: "[" is an ordinary literal.
WildcardPattern::WildcardPattern(std::string_view pattern, bool ignore_case)
    : ignore_case_(ignore_case) {
  for (char32_t c : code_points(pattern, ignore_case)) {
    Step step;
    if (c == U'*') {
      step.kind = Step::Kind::any_run;
    } else if (c == U'?') {
      step.kind = Step::Kind::any_one;
    } else {
      step.literal = c;
    }
    steps_.push_back(std::move(step));
  }
}

std::variant<WildcardPattern, std::string> WildcardPattern::with_classes(std::string_view pattern) {
  const std::u32string points = code_points(pattern, false);
  WildcardPattern compiled;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const char32_t c = points[i];
    Step step;
    if (c == U'*') {
      step.kind = Step::Kind::any_run;
    } else if (c == U'?') {
      step.kind = Step::Kind::any_one;
    } else if (c == U'[') {
      step.kind = Step::Kind::char_class;
      // For "[^a-c]x", j passes "^", reads the range a-c and stops on "]" at index 5; i is then
      // set to 5, and the loop goes on with "x".
      std::size_t j = i + 1;
      if (j < points.size() && points[j] == U'^') {
        step.negated = true;
        ++j;
      }
      bool closed = false;
      for (bool first = true; j < points.size(); first = false) {
        // A "]" in first place is a member, not the end: "[]a]" matches "]" or "a", and "[]" is
        // reported as unclosed.
        if (points[j] == U']' && !first) {
          closed = true;
          break;
        }
        char32_t low = points[j];
        char32_t high = low;
        // A "-" makes a range only between two members. In "[a-]" the "]" closes the set, so "a"
        // and "-" are both plain members.
        if (j + 2 < points.size() && points[j + 1] == U'-' && points[j + 2] != U']') {
          high = points[j + 2];
          if (high < low) return "invalid range in character class: " + std::string(pattern);
          j += 3;
        } else {
          ++j;
        }
        step.ranges.emplace_back(low, high);
      }
      if (!closed) return "unclosed character class: " + std::string(pattern);
      i = j;
    } else {
      step.literal = c;
    }
    compiled.steps_.push_back(std::move(step));
  }
  return compiled;
}

bool WildcardPattern::step_matches(const Step& step, char32_t c) const {
  switch (step.kind) {
    case Step::Kind::literal:
      return step.literal == c;
    case Step::Kind::any_one:
      return true;
    // matches_points handles runs before it asks about a step, so a run never takes a character
    // here.
    case Step::Kind::any_run:
      return false;
    case Step::Kind::char_class: {
      bool member = false;
      for (const auto& [low, high] : step.ranges) {
        if (c >= low && c <= high) member = true;
      }
      // Negation flips the result: for "[^a]", "b" is no member, and false != true gives a match.
      return member != step.negated;
    }
  }
  return false;
}

// `at` gives the code point at an index below `size`, so the same loop serves raw ASCII and
// decoded text. Backing up to the last "*" is enough, as a longer run for an earlier one would
// only leave less text for the steps between them. The time is at worst about the text length
// times the number of steps.
template <class At>
bool WildcardPattern::matches_points(std::size_t size, At at) const {
  // Greedy with one back-up point: the last "*" seen takes one more character on a mismatch.
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::u32string::npos;
  std::size_t star_text = 0;
  while (t < size) {
    if (p < steps_.size() && steps_[p].kind == Step::Kind::any_run) {
      star = p++;
      star_text = t;
    } else if (p < steps_.size() && step_matches(steps_[p], at(t))) {
      ++p;
      ++t;
    } else if (star != std::u32string::npos) {
      // With "a*bc" on "abxbc", "b" matches and then "x" fails against "c". The run grows to "b",
      // then to "bx", and "bc" matches the end.
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < steps_.size() && steps_[p].kind == Step::Kind::any_run) ++p;
  // Trailing runs may match nothing, so "a*" accepts "a"; "a?" doesn't, as its "?" is left over.
  // Empty text matches only a pattern that is empty or all "*".
  return p == steps_.size();
}

bool WildcardPattern::matches(std::string_view text_utf8) const {
  // Asked for every name a walk meets. An ASCII name (most are) is its own code points, and
  // its fold is its ASCII upper case: it is matched in place. Any other is decoded into one
  // buffer per thread.
  const bool ascii = std::ranges::all_of(
      text_utf8, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    if (ignore_case_) {
      return matches_points(text_utf8.size(), [text_utf8](std::size_t i) {
        const char c = text_utf8[i];
        // This has to give what base::case_fold gives for ASCII, because the pattern's literals
        // were folded with that.
        return static_cast<char32_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
      });
    }
    return matches_points(text_utf8.size(), [text_utf8](std::size_t i) {
      return static_cast<char32_t>(text_utf8[i]);
    });
  }
  static base::ThreadLocal<std::u32string> texts;
  // The buffer is overwritten by the thread's next non-ASCII match, so nothing may keep a
  // reference to it past this call.
  std::u32string& text = texts.get();
  code_points_into(text, text_utf8, ignore_case_);
  return matches_points(text.size(), [&text](std::size_t i) { return text[i]; });
}

}  // namespace pelmor::cleaner
