#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace pelmor::base {

// Character properties from the Unicode Character Database the build found (the tables are
// generated from Debian's unicode-data at build time).

// The database's version, such as "15.0.0".
std::string_view unicode_version();

// The White_Space property: ASCII blanks plus U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F and U+3000.
bool is_white_space(char32_t c);

// One-to-one case mappings of UnicodeData.txt; a code point without one maps to itself.
// Context and language (final sigma, Turkish i) are deliberately not applied.
char32_t simple_lowercase(char32_t c);
char32_t simple_uppercase(char32_t c);

// The key under which names compare without regard to case. Windows compares names (files,
// registry keys and values, services) by upper-casing each character, so the fold is the
// simple uppercase: "ς", "σ" and "Σ" are one name, "ı" and "i" both fold to "I", while "İ"
// stays apart from "i".
inline char32_t case_fold(char32_t c) { return simple_uppercase(c); }

// ASCII case. Most paths, names and commands that Windows hands over are ASCII, and for them
// these give what the Unicode mappings give, without decoding anything.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
bool is_ascii(std::string_view text);
// The text with its ASCII letters lowered; every other byte as it is.
std::string ascii_lowered(std::string_view text);
// The text with its ASCII letters raised; every other byte as it is.
std::string ascii_uppered(std::string_view text);
// Whether `text`, its ASCII letters lowered, is `lower` (which is already in lower case).
bool equals_ascii_lowered(std::string_view text, std::string_view lower);
// Whether the two are the same text but for the case of ASCII letters.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// Text versions over UTF-8. Invalid bytes are kept as they are, so distinct invalid names do
// not collapse into one.
std::string to_simple_lowercase(std::string_view utf8);
std::string to_simple_uppercase(std::string_view utf8);
// Full upper-casing: the unconditional mappings of SpecialCasing.txt ("ß" gives "SS", "ﬁ" gives
// "FI"), else the simple one. Conditional mappings (language, context) are not applied.
std::string to_full_uppercase(std::string_view utf8);
// Full lower-casing: the unconditional mappings of SpecialCasing.txt ("İ" gives "i̇"), a
// capital sigma that ends a word as "ς" (Final_Sigma) and any other as "σ", else the simple one.
// Language-specific mappings are not applied. Invalid bytes are kept as they are.
std::string to_full_lowercase(std::string_view utf8);
std::string case_fold(std::string_view utf8);
// case_fold into `out`, replacing its text: a caller folding many texts reuses one buffer.
void case_fold_into(std::string& out, std::string_view utf8);

// Comparison by folded code points without building the folded texts. Invalid bytes order
// after every code point and by their value.
bool equals_ignore_case(std::string_view a, std::string_view b);
std::strong_ordering compare_ignore_case(std::string_view a, std::string_view b);
bool starts_with_ignore_case(std::string_view text, std::string_view prefix);

// Transparent function objects for maps and sets keyed by names that ignore case.
struct CaseInsensitiveLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const {
    return compare_ignore_case(a, b) < 0;
  }
};
struct CaseInsensitiveEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return equals_ignore_case(a, b); }
};
struct CaseInsensitiveHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const;
};
// The hash of the text exactly as it is, for maps of texts looked up by view without a copy
// (with std::equal_to<>).
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>{}(text);
  }
};

// Removes White_Space code points from the ends of UTF-8 text. Invalid bytes are not white
// space and stop the trim.
std::string_view trim_white_space(std::string_view utf8);
std::string_view trim_white_space_start(std::string_view utf8);
std::string_view trim_white_space_end(std::string_view utf8);

}  // namespace pelmor::base
