#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace pelmor::base {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';
inline constexpr char32_t kMaxCodePoint = 0x10FFFF;

// Where a text stopped being valid: the offset is in code units of the input (bytes for UTF-8,
// 16-bit units for UTF-16) and points at the start of the bad sequence.
struct EncodingError {
  std::size_t offset = 0;
  std::string message;

  friend bool operator==(const EncodingError &, const EncodingError &) = default;
};

// Strict conversions: overlong forms, encoded surrogates, code points beyond U+10FFFF, truncated
// sequences and lone surrogates are refused, never guessed at.
Result<std::u16string, EncodingError> utf8_to_utf16(std::string_view text);
Result<std::string, EncodingError> utf16_to_utf8(std::u16string_view text);

// Lossy conversions for display and logs: every invalid sequence becomes one U+FFFD (for UTF-8 the
// "maximal subpart" rule, as browsers do; for UTF-16 one per lone surrogate).
std::string utf16_to_utf8_lossy(std::u16string_view text);
std::u16string utf8_to_utf16_lossy(std::string_view text);
// UTF-8 bytes as valid UTF-8, each maximal invalid subpart replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Strict check without converting.
bool is_valid_utf8(std::string_view text);

// One step of UTF-8 decoding at the start of `text`. `length` is the number of bytes consumed (at
// least 1 unless `text` is empty): on an invalid sequence it is the length of the maximal invalid
// subpart, so a caller that skips it resynchronises where a lossy decoder would. Invalid steps
// report U+FFFD.
struct Utf8Step {
  char32_t code_point = kReplacementCharacter;
  std::size_t length = 0;
  bool valid = false;
};
Utf8Step decode_utf8(std::string_view text);

// Appends the encoding of a scalar value. Surrogates and values beyond U+10FFFF are written as
// U+FFFD: they have no valid encoding.
void append_utf8(std::string &out, char32_t code_point);
void append_utf16(std::u16string &out, char32_t code_point);

inline bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }
inline bool is_scalar_value(char32_t c) { return c <= kMaxCodePoint && !is_surrogate(c); }

}  // namespace pelmor::base
