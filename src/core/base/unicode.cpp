/*
 * Maps, compares and trims UTF-8 text by Unicode case and white-space rules. Functions walk the
 * bytes with a fast path for ASCII and decode the rest one code point at a time, looking each up
 * in sorted tables. Invalid bytes do not cause failure: the mappings copy them through, the
 * comparisons give them keys of their own, and trimming stops at them. Comparison, prefix test and
 * hash share one folding cursor, which is what keeps them consistent with each other.
 */
#include "core/base/unicode.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <span>

#include "core/base/utf.hpp"

namespace pelmor::base {
namespace {

// Both ends belong to the range, so a single code point has first equal to last.
struct CodePointRange {
  char32_t first;
  char32_t last;
};

struct CaseMapping {
  char32_t from;
  char32_t to;
};

// A mapping to one, two or three code points (SpecialCasing.txt).
struct FullCaseMapping {
  char32_t from;
  // How many entries of `to` are used; the rest must not be written out.
  std::uint8_t length;
  char32_t to[3];
};

#include "core/base/unicode_tables.inc"

// Binary search relies on the order of the database files; check it when compiling rather
// than trusting them.
constexpr bool ranges_sorted(std::span<const CodePointRange> ranges) {
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (ranges[i].first > ranges[i].last) return false;
    // The strict test also rules out overlap, so a code point lies in at most one range.
    if (i > 0 && ranges[i - 1].last >= ranges[i].first) return false;
  }
  return true;
}
constexpr bool mappings_sorted(std::span<const CaseMapping> mappings) {
  for (std::size_t i = 1; i < mappings.size(); ++i) {
    // Equal neighbours fail too, so a code point has at most one mapping.
    if (mappings[i - 1].from >= mappings[i].from) return false;
  }
  return true;
}
static_assert(ranges_sorted(kWhiteSpaceRanges));
static_assert(ranges_sorted(kCasedRanges));
static_assert(ranges_sorted(kCaseIgnorableRanges));
// The special-casing tables need no such check, as they are searched from front to back.
static_assert(mappings_sorted(kSimpleUppercase));
static_assert(mappings_sorted(kSimpleLowercase));

// A code point without an entry maps to itself, so the tables need to hold only those that change.
char32_t look_up(std::span<const CaseMapping> table, char32_t c) {
  const auto it = std::lower_bound(table.begin(), table.end(), c,
                                   [](const CaseMapping& m, char32_t v) { return m.from < v; });
  return it != table.end() && it->from == c ? it->to : c;
}

// One unit of a text seen by the case-insensitive functions: a folded code point, or an
// invalid byte. Invalid bytes get keys above every code point so they sort last.
constexpr std::uint32_t kInvalidByteKey = 0x110000;

// Call next() only while done() is false, as it reads the lead byte unchecked.
struct FoldCursor {
  std::string_view text;
  std::size_t pos = 0;

  bool done() const { return pos >= text.size(); }

  std::uint32_t next() {
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) {
      ++pos;
      // ASCII folds to upper case, which affects order: '_' (0x5F) sorts after the letters, since
      // 'a' counts as 0x41.
      return lead >= 'a' && lead <= 'z' ? lead - ('a' - 'A') : lead;
    }
    const Utf8Step step = decode_utf8(text.substr(pos));
    if (!step.valid) {
      // Moves one byte only, so decoding starts afresh at the byte after. 0xFF gets the key
      // 0x1100FF, and two different invalid bytes never match.
      ++pos;
      return kInvalidByteKey + lead;
    }
    pos += step.length;
    return case_fold(step.code_point);
  }
};

template <class Map>
void map_text_into(std::string& out, std::string_view utf8, Map map) {
  // Must not be given a view into `out`, since growing the string can move its storage. The size
  // is only a first estimate: a mapped character may take more bytes than its source.
  out.reserve(out.size() + utf8.size());
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const auto byte = static_cast<unsigned char>(utf8[pos]);
    if (byte < 0x80) {
      // ASCII, the bulk of most paths and names: no decoding, and no encoding when the mapped
      // character is ASCII too.
      const char32_t mapped = map(static_cast<char32_t>(byte));
      if (mapped < 0x80) {
        out.push_back(static_cast<char>(mapped));
      } else {
        append_utf8(out, mapped);
      }
      ++pos;
      continue;
    }
    const Utf8Step step = decode_utf8(utf8.substr(pos));
    if (!step.valid) {
      out.push_back(utf8[pos]);
      ++pos;
      continue;
    }
    append_utf8(out, map(step.code_point));
    pos += step.length;
  }
}

template <class Map>
std::string map_text(std::string_view utf8, Map map) {
  std::string out;
  map_text_into(out, utf8, map);
  return out;
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string_view unicode_version() { return kUnicodeVersion; }

bool is_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  // Finds the first range that does not end before c; c is white space only if that range has also
  // begun.
  const auto it = std::lower_bound(std::begin(kWhiteSpaceRanges), std::end(kWhiteSpaceRanges), c,
                                   [](const CodePointRange& r, char32_t v) { return r.last < v; });
  return it != std::end(kWhiteSpaceRanges) && it->first <= c;
}

char32_t simple_lowercase(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
  return look_up(kSimpleLowercase, c);
}

char32_t simple_uppercase(char32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c;
  return look_up(kSimpleUppercase, c);
}

std::string to_simple_lowercase(std::string_view utf8) {
  return map_text(utf8, [](char32_t c) { return simple_lowercase(c); });
}

std::string to_simple_uppercase(std::string_view utf8) {
  return map_text(utf8, [](char32_t c) { return simple_uppercase(c); });
}

// Unlike the simple form, one code point may become up to three, so the result can hold more
// characters than the input.
std::string to_full_uppercase(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const auto byte = static_cast<unsigned char>(utf8[pos]);
    if (byte < 0x80) {
      out.push_back(static_cast<char>(simple_uppercase(byte)));
      ++pos;
      continue;
    }
    const Utf8Step step = decode_utf8(utf8.substr(pos));
    if (!step.valid) {
      out.push_back(utf8[pos]);
      ++pos;
      continue;
    }
    pos += step.length;
    // About a hundred entries, reached only by text outside ASCII.
    const auto special =
        std::ranges::find(kSpecialUppercase, step.code_point, &FullCaseMapping::from);
    // The special table is asked first and wins; the simple mapping serves only code points
    // missing from it.
    if (special == std::end(kSpecialUppercase)) {
      append_utf8(out, simple_uppercase(step.code_point));
      continue;
    }
    for (std::uint8_t i = 0; i < special->length; ++i) append_utf8(out, special->to[i]);
  }
  return out;
}

namespace {

bool in_ranges(std::span<const CodePointRange> ranges, char32_t c) {
  // Finds the first range starting after c, so only the range before it can contain c; at the
  // beginning there is none.
  const auto it = std::upper_bound(ranges.begin(), ranges.end(), c,
                                   [](char32_t v, const CodePointRange& r) { return v < r.first; });
  return it != ranges.begin() && c <= std::prev(it)->last;
}

bool is_cased(char32_t c) { return in_ranges(kCasedRanges, c); }
bool is_case_ignorable(char32_t c) { return in_ranges(kCaseIgnorableRanges, c); }

constexpr char32_t kCapitalSigma = 0x03A3;

// The code points of a text, an invalid byte standing as a value no property holds.
std::u32string decoded_points(std::string_view utf8) {
  std::u32string points;
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const Utf8Step step = decode_utf8(utf8.substr(pos));
    points.push_back(step.valid ? step.code_point : char32_t{0xFFFFFFFF});
    // to_full_lowercase must advance in the same steps, because its index is used to look into
    // this list.
    pos += step.length;
  }
  return points;
}

// Final_Sigma: a cased letter and then only case-ignorable ones before the sigma, and no cased
// letter after the case-ignorable ones that follow it.
bool ends_word(const std::u32string& points, std::size_t at) {
  bool cased_before = false;
  // Visits at - 1 down to 0 and does nothing when the sigma comes first, so a lone sigma is not
  // treated as final.
  for (std::size_t i = at; i-- > 0;) {
    // Tested before the cased property, so a code point with both properties is skipped.
    if (is_case_ignorable(points[i])) continue;
    cased_before = is_cased(points[i]);
    break;
  }
  if (!cased_before) return false;
  for (std::size_t i = at + 1; i < points.size(); ++i) {
    if (is_case_ignorable(points[i])) continue;
    // The first code point that is not ignorable decides: a space lets the sigma be final, a
    // letter such as alpha does not.
    return !is_cased(points[i]);
  }
  return true;
}

}  // namespace

std::string to_full_lowercase(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::u32string points;  // decoded only when a capital sigma needs its neighbours
  std::size_t index = 0;  // of the code point at `pos`, counting invalid bytes as one each
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const auto byte = static_cast<unsigned char>(utf8[pos]);
    if (byte < 0x80) {
      out.push_back(ascii_lower(static_cast<char>(byte)));
      ++pos;
      ++index;
      continue;
    }
    const Utf8Step step = decode_utf8(utf8.substr(pos));
    if (!step.valid) {
      out.append(utf8.substr(pos, step.length));
      pos += step.length;
      ++index;
      continue;
    }
    pos += step.length;
    const char32_t c = step.code_point;
    if (c == kCapitalSigma) {
      // Decoded at most once per call: the text contains this sigma, so the list is not empty
      // afterwards.
      if (points.empty()) points = decoded_points(utf8);
      // U+03C2 is the final form and U+03C3 the ordinary one: the last letter of "ΟΔΟΣ" becomes
      // 'ς', while the first of "ΣΟΣ" becomes 'σ'.
      append_utf8(out, ends_word(points, index) ? char32_t{0x03C2} : char32_t{0x03C3});
      ++index;
      continue;
    }
    ++index;
    const auto special = std::ranges::find(kSpecialLowercase, c, &FullCaseMapping::from);
    if (special == std::end(kSpecialLowercase)) {
      append_utf8(out, simple_lowercase(c));
      continue;
    }
    for (std::uint8_t i = 0; i < special->length; ++i) append_utf8(out, special->to[i]);
  }
  return out;
}

std::string case_fold(std::string_view utf8) {
  // Folds one code point to one code point, so no character expands into several.
  return map_text(utf8, [](char32_t c) { return case_fold(c); });
}

void case_fold_into(std::string& out, std::string_view utf8) {
  // Clearing keeps the string's capacity on common implementations, so one buffer can serve many
  // calls. The input must not be a view into it.
  out.clear();
  map_text_into(out, utf8, [](char32_t c) { return case_fold(c); });
}

std::strong_ordering compare_ignore_case(std::string_view a, std::string_view b) {
  FoldCursor ca{a};
  FoldCursor cb{b};
  while (!ca.done() && !cb.done()) {
    const std::uint32_t ka = ca.next();
    const std::uint32_t kb = cb.next();
    // The first differing key decides, whatever the lengths: "B" is above "abc".
    if (ka != kb) return ka <=> kb;
  }
  // One text is used up and the keys so far were equal, so the one with something left is greater:
  // "ab" is below "ABC".
  return !ca.done()   ? std::strong_ordering::greater
         : !cb.done() ? std::strong_ordering::less
                      : std::strong_ordering::equal;
}

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::string ascii_uppered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

// Only `text` is lowered, so `lower` must already be lower case; an upper-case letter in it can
// never match.
bool equals_ascii_lowered(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ascii_lower(text[i]) != lower[i]) return false;
  }
  return true;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool equals_ignore_case(std::string_view a, std::string_view b) {
  // Byte sizes are not compared first, because the two case forms of a letter can take different
  // numbers of UTF-8 bytes.
  return compare_ignore_case(a, b) == 0;
}

bool starts_with_ignore_case(std::string_view text, std::string_view prefix) {
  FoldCursor ct{text};
  FoldCursor cp{prefix};
  while (!cp.done()) {
    // The end test comes first, so next() is not called on a used-up text. An empty prefix matches
    // any text.
    if (ct.done() || ct.next() != cp.next()) return false;
  }
  return true;
}

std::size_t CaseInsensitiveHash::operator()(std::string_view text) const {
  // FNV-1a over the folded keys: texts that compare equal hash equal.
  std::uint64_t hash = 0xCBF29CE484222325ULL;
  FoldCursor cursor{text};
  while (!cursor.done()) {
    std::uint32_t key = cursor.next();
    // Three bytes hold the largest key, 0x1100FF, so no part of it is left out of the hash.
    for (int i = 0; i < 3; ++i) {
      hash = (hash ^ (key & 0xFF)) * 0x100000001B3ULL;
      key >>= 8;
    }
  }
  return static_cast<std::size_t>(hash);
}

std::string_view trim_white_space_start(std::string_view utf8) {
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const auto byte = static_cast<unsigned char>(utf8[pos]);
    if (byte < 0x80) {
      // ASCII needs no decoding.
      if (!is_white_space(byte)) break;
      ++pos;
      continue;
    }
    const Utf8Step step = decode_utf8(utf8.substr(pos));
    // An invalid byte counts as content and ends the trimming.
    if (!step.valid || !is_white_space(step.code_point)) break;
    pos += step.length;
  }
  // The result is a view into the argument, empty when the text was white space throughout.
  return utf8.substr(pos);
}

std::string_view trim_white_space_end(std::string_view utf8) {
  std::size_t end = utf8.size();
  while (end > 0) {
    const auto last = static_cast<unsigned char>(utf8[end - 1]);
    if (last < 0x80) {
      if (!is_white_space(last)) break;
      --end;
      continue;
    }
    // Step back to the lead byte of the last sequence (at most three continuation bytes).
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && is_continuation(utf8[start])) --start;
    const Utf8Step step = decode_utf8(utf8.substr(start, end - start));
    // The sequence must end exactly at `end`. For C2 A0 80 the step back reaches C2, which decodes
    // as a two-byte space, but a stray byte follows it, so nothing is trimmed.
    if (!step.valid || start + step.length != end || !is_white_space(step.code_point)) break;
    end = start;
  }
  return utf8.substr(0, end);
}

std::string_view trim_white_space(std::string_view utf8) {
  return trim_white_space_end(trim_white_space_start(utf8));
}

}  // namespace pelmor::base
