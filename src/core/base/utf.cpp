/*
 * Converts text between UTF-8 and UTF-16 and checks or repairs UTF-8. The UTF-8 readers rest on
 * step_utf8, which classifies one sequence at the start of a view, and the UTF-16 readers on
 * step_utf16. Strict conversions stop at the first fault and return its offset. Lossy ones write
 * the U+FFFD that the step reports and move on by its length. The push functions encode without
 * checking, so they must be given scalar values; the public append functions check first.
 */
#include "core/base/utf.hpp"

#include <algorithm>
#include <string>

namespace pelmor::base {
namespace {

// Why a UTF-8 step failed; kNone for a valid step.
enum class Utf8Fault : std::uint8_t {
  kNone,
  kEmpty,
  kContinuationLead,
  kOverlong,
  kSurrogate,
  kTooLarge,
  kBadContinuation,
  kTruncated,
};

// On a fault, `length` is the number of bytes to skip. It is 0 only for empty text, so a loop over
// remaining text always advances.
struct Step {
  char32_t code_point;
  std::uint8_t length;
  Utf8Fault fault;
};

bool is_continuation_byte(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes by the table of well-formed byte sequences in the Unicode standard (chapter 3): the range
// allowed for the second byte depends on the lead byte, which is what refuses overlong forms,
// surrogates and values past U+10FFFF without extra checks.
Step step_utf8(std::string_view text) {
  if (text.empty()) return {kReplacementCharacter, 0, Utf8Fault::kEmpty};
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return {lead, 1, Utf8Fault::kNone};
  if (lead < 0xC0) return {kReplacementCharacter, 1, Utf8Fault::kContinuationLead};
  // 0xC0 and 0xC1 could only encode values below 0x80, which fit in a single byte.
  if (lead < 0xC2) return {kReplacementCharacter, 1, Utf8Fault::kOverlong};
  // The smallest value 0xF5 could start is 0x140000, already past U+10FFFF.
  if (lead > 0xF4) return {kReplacementCharacter, 1, Utf8Fault::kTooLarge};

  std::uint8_t length = 0;
  char32_t value = 0;
  unsigned char second_min = 0x80;
  unsigned char second_max = 0xBF;
  Utf8Fault second_fault = Utf8Fault::kBadContinuation;
  if (lead < 0xE0) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead < 0xF0) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) {
      // A smaller second byte would encode a value below 0x800: E0 9F BF would be 0x7FF, which
      // fits in two bytes.
      second_min = 0xA0;
      second_fault = Utf8Fault::kOverlong;
    } else if (lead == 0xED) {
      // ED A0 80 would be U+D800, the first surrogate.
      second_max = 0x9F;
      second_fault = Utf8Fault::kSurrogate;
    }
  } else {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) {
      // F0 8F BF BF would be 0xFFFF, which fits in three bytes.
      second_min = 0x90;
      second_fault = Utf8Fault::kOverlong;
    } else if (lead == 0xF4) {
      // F4 90 80 80 would be 0x110000, one past the last code point.
      second_max = 0x8F;
      second_fault = Utf8Fault::kTooLarge;
    }
  }

  for (std::uint8_t i = 1; i < length; ++i) {
    // The bytes read so far are a good prefix and count as one invalid subpart: E2 82 at the end
    // of the text has length 2 and becomes a single U+FFFD.
    if (i >= text.size()) return {kReplacementCharacter, i, Utf8Fault::kTruncated};
    const auto b = static_cast<unsigned char>(text[i]);
    // A continuation byte outside the narrowed range cannot belong to this lead, so only the lead
    // is consumed. The rest is then judged by itself: ED A0 80 takes three steps and gives three
    // U+FFFD.
    if (i == 1 && is_continuation_byte(b) && (b < second_min || b > second_max)) {
      return {kReplacementCharacter, 1, second_fault};
    }
    // The byte that breaks the sequence is not consumed, so in E2 82 41 the "A" survives as the
    // next step.
    if (!is_continuation_byte(b)) return {kReplacementCharacter, i, Utf8Fault::kBadContinuation};
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    value = (value << 6) | (b & 0x3F);
  }
  return {value, length, Utf8Fault::kNone};
}

// `lead` is the first byte of the failed sequence, not the byte that broke it.
std::string utf8_fault_message(Utf8Fault fault, unsigned char lead) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string byte = "0x";
  byte += kHex[lead >> 4];
  byte += kHex[lead & 0x0F];
  switch (fault) {
    case Utf8Fault::kContinuationLead:
      return "unexpected UTF-8 continuation byte " + byte;
    case Utf8Fault::kOverlong:
      return "overlong UTF-8 sequence starting with byte " + byte;
    case Utf8Fault::kSurrogate:
      return "UTF-8 sequence encodes a surrogate code point";
    case Utf8Fault::kTooLarge:
      return "UTF-8 sequence encodes a value beyond U+10FFFF (byte " + byte + ")";
    case Utf8Fault::kBadContinuation:
      return "UTF-8 sequence starting with byte " + byte + " lacks a continuation byte";
    case Utf8Fault::kTruncated:
      return "truncated UTF-8 sequence at end of text";
    case Utf8Fault::kNone:
    case Utf8Fault::kEmpty:
      break;
  }
  return "invalid UTF-8";
}

void push_utf16(std::u16string &out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    // The remaining 20 bits split into two halves of ten: U+1F600 leaves 0xF600, giving D83D and
    // DE00.
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  }
}

// The limits follow the payload of each form: 7, 11, 16 and 21 bits. A surrogate would pass
// through here as three bytes, so callers must rule it out.
void push_utf8(std::string &out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_high_surrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// One step of UTF-16 decoding at `i`; length 0 marks a lone surrogate (one unit consumed).
struct Utf16Step {
  char32_t code_point;
  std::uint8_t length;
};

Utf16Step step_utf16(std::u16string_view text, std::size_t i) {
  const char16_t u = text[i];
  if (!is_surrogate(u)) return {u, 1};
  if (is_high_surrogate(u) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
    // The reverse of push_utf16: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
    const char32_t c = 0x10000 + ((char32_t{u} - 0xD800) << 10) + (char32_t{text[i + 1]} - 0xDC00);
    return {c, 2};
  }
  // Reached for a low surrogate without a high one before it, and for a high one at the end or
  // before any other unit. That following unit is left for the next step.
  return {kReplacementCharacter, 0};
}

// Runs of ASCII are common in paths, names and logs; copying them without decoding keeps the
// conversions cheap.
template <class Out>
std::size_t copy_ascii(std::string_view text, std::size_t i, Out &out) {
  // Returns the index of the first byte that is not ASCII, or text.size(). Callers must test for
  // the end before decoding, because a step on empty text has length 0 and reports a fault.
  const std::size_t start = i;
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  for (std::size_t k = start; k < i; ++k) out.push_back(static_cast<char16_t>(text[k]));
  return i;
}

}  // namespace

Utf8Step decode_utf8(std::string_view text) {
  const Step s = step_utf8(text);
  return {s.code_point, s.length, s.fault == Utf8Fault::kNone};
}

void append_utf8(std::string &out, char32_t code_point) {
  push_utf8(out, is_scalar_value(code_point) ? code_point : kReplacementCharacter);
}

void append_utf16(std::u16string &out, char32_t code_point) {
  push_utf16(out, is_scalar_value(code_point) ? code_point : kReplacementCharacter);
}

std::string utf8_lossy(std::string_view bytes) {
  // Valid text is copied whole; the step-by-step rebuild is only for text with a fault somewhere.
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  // Only a starting size: a single bad byte grows to the three bytes of U+FFFD.
  out.reserve(bytes.size() + 8);
  while (!bytes.empty()) {
    const Utf8Step step = decode_utf8(bytes);
    if (step.valid) {
      out.append(bytes.substr(0, step.length));
    } else {
      append_utf8(out, kReplacementCharacter);
    }
    bytes.remove_prefix(std::max<std::size_t>(step.length, 1));
  }
  return out;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const Step s = step_utf8(text.substr(i));
    if (s.fault != Utf8Fault::kNone) return false;
    i += s.length;
  }
  return true;
}

Result<std::u16string, EncodingError> utf8_to_utf16(std::string_view text) {
  std::u16string out;
  // Enough for any input, as no sequence yields more UTF-16 units than it has bytes: one to three
  // bytes give one unit, four give two.
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    i = copy_ascii(text, i, out);
    if (i == text.size()) break;
    const Step s = step_utf8(text.substr(i));
    if (s.fault != Utf8Fault::kNone) {
      // `i` is still at the start of the bad sequence, which is the offset EncodingError promises.
      // The text converted so far is dropped.
      return Unexpected(
          EncodingError{i, utf8_fault_message(s.fault, static_cast<unsigned char>(text[i]))});
    }
    push_utf16(out, s.code_point);
    i += s.length;
  }
  return out;
}

std::u16string utf8_to_utf16_lossy(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    i = copy_ascii(text, i, out);
    if (i == text.size()) break;
    const Step s = step_utf8(text.substr(i));
    // No test for a fault is needed: a failed step already carries U+FFFD and the length to skip.
    push_utf16(out, s.code_point);
    i += s.length;
  }
  return out;
}

Result<std::string, EncodingError> utf16_to_utf8(std::u16string_view text) {
  std::string out;
  // A starting size that suffices for ASCII; other units can take up to three bytes each.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Utf16Step s = step_utf16(text, i);
    if (s.length == 0) {
      return Unexpected(EncodingError{i, is_high_surrogate(text[i])
                                             ? "lone high surrogate in UTF-16 text"
                                             : "lone low surrogate in UTF-16 text"});
    }
    push_utf8(out, s.code_point);
    i += s.length;
  }
  return out;
}

std::string utf16_to_utf8_lossy(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Utf16Step s = step_utf16(text, i);
    push_utf8(out, s.code_point);
    // A lone surrogate reports length 0, so it must be counted as one unit here or the loop would
    // never end.
    i += s.length == 0 ? 1 : s.length;
  }
  return out;
}

}  // namespace pelmor::base
