#include "core/text/word_characters.hpp"

#include <algorithm>
#include <iterator>

namespace pelmor::core {
namespace {

struct WordCharacterRange {
  char32_t first;
  char32_t last;
};

#include "core/text/word_characters.inc"

static_assert(std::ranges::is_sorted(kWordCharacterRanges, std::ranges::less{},
                                     &WordCharacterRange::first));

}  // namespace

bool is_word_character(char32_t c) {
  if (c < 0x80) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  }
  const auto* it =
      std::ranges::upper_bound(kWordCharacterRanges, c, {}, &WordCharacterRange::first);
  return it != std::begin(kWordCharacterRanges) && c <= std::prev(it)->last;
}

}  // namespace pelmor::core
