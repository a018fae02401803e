#include "core/text/word_characters.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string_view>

namespace pelmor::core {
namespace {

struct WordCharacterRange {
  char32_t first;
  char32_t last;
};

#include "core/text/word_characters.inc"
#include "core/text/alphanumeric_characters.inc"

static_assert(std::ranges::is_sorted(kWordCharacterRanges, std::ranges::less{},
                                     &WordCharacterRange::first));
static_assert(std::ranges::is_sorted(kAlphanumericRanges, std::ranges::less{},
                                     &WordCharacterRange::first));

template <std::size_t N>
bool word_characters_in(const WordCharacterRange (&ranges)[N], char32_t c) {
  const auto* it = std::ranges::upper_bound(ranges, c, {}, &WordCharacterRange::first);
  return it != std::begin(ranges) && c <= std::prev(it)->last;
}

}  // namespace

bool is_word_character(char32_t c) {
  if (c < 0x80) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  }
  return word_characters_in(kWordCharacterRanges, c);
}

bool is_alphanumeric_character(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return word_characters_in(kAlphanumericRanges, c);
}

}  // namespace pelmor::core
