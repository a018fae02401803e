#include "core/base/base64.hpp"

#include <array>
#include <cstdint>

namespace pelmor::base {
namespace {

constexpr std::string_view kStandard =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::uint8_t kInvalid = 0xFF;

using DecodeTable = std::array<std::uint8_t, 256>;

constexpr DecodeTable make_decode_table(std::string_view alphabet) {
  DecodeTable table{};
  table.fill(kInvalid);
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}

constexpr DecodeTable kStandardDecode = make_decode_table(kStandard);
constexpr DecodeTable kUrlSafeDecode = make_decode_table(kUrlSafe);

std::string encode(std::span<const std::byte> bytes, std::string_view alphabet, bool pad) {
  const std::size_t whole = bytes.size() / 3;
  const std::size_t rest = bytes.size() - whole * 3;
  const std::size_t tail = rest == 0 ? 0 : (pad ? 4 : rest + 1);
  // Sized once and written in place: a text of a few kilobytes (an icon) costs no check per
  // character.
  std::string text(whole * 4 + tail, '\0');
  char* out = text.data();
  const std::byte* in = bytes.data();
  for (std::size_t group = 0; group < whole; ++group, in += 3, out += 4) {
    const auto n = std::to_integer<std::uint32_t>(in[0]) << 16 |
                   std::to_integer<std::uint32_t>(in[1]) << 8 |
                   std::to_integer<std::uint32_t>(in[2]);
    out[0] = alphabet[n >> 18];
    out[1] = alphabet[(n >> 12) & 0x3F];
    out[2] = alphabet[(n >> 6) & 0x3F];
    out[3] = alphabet[n & 0x3F];
  }
  if (rest == 0) return text;
  std::uint32_t n = std::to_integer<std::uint32_t>(in[0]) << 16;
  if (rest == 2) n |= std::to_integer<std::uint32_t>(in[1]) << 8;
  *out++ = alphabet[n >> 18];
  *out++ = alphabet[(n >> 12) & 0x3F];
  if (rest == 2) *out++ = alphabet[(n >> 6) & 0x3F];
  if (pad) {
    *out++ = '=';
    if (rest == 1) *out = '=';
  }
  return text;
}

Base64Error error_at(std::size_t offset, std::string message) {
  return Base64Error{offset, std::move(message)};
}

// Decodes `text` whose length without padding is `data_length`. The caller has already
// checked the padding, so every character here must be in the alphabet.
template <class Out>
Result<Out, Base64Error> decode_data(std::string_view text, std::size_t data_length,
                                     const DecodeTable& table) {
  if (data_length % 4 == 1) {
    return Unexpected(error_at(data_length - 1, "base64 text has a dangling character"));
  }
  Out out;
  out.reserve(data_length / 4 * 3 + 2);
  std::uint32_t accumulator = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data_length; ++i) {
    const std::uint8_t value = table[static_cast<unsigned char>(text[i])];
    if (value == kInvalid) {
      return Unexpected(
          error_at(i, text[i] == '=' ? "misplaced base64 padding" : "invalid base64 character"));
    }
    accumulator = accumulator << 6 | value;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<typename Out::value_type>((accumulator >> bits) & 0xFF));
    }
  }
  // Two or three characters left over carry 4 or 2 bits that the encoder always sets to
  // zero; anything else is a second spelling of the same bytes.
  if ((accumulator & ((1u << bits) - 1)) != 0) {
    return Unexpected(error_at(data_length - 1, "base64 text has non-zero trailing bits"));
  }
  return out;
}

template <class Out>
Result<Out, Base64Error> decode_padded(std::string_view text) {
  if (text.size() % 4 != 0) {
    return Unexpected(error_at(text.size(), "base64 text length is not a multiple of 4"));
  }
  std::size_t data_length = text.size();
  if (data_length > 0 && text[data_length - 1] == '=') --data_length;
  if (data_length > 0 && text[data_length - 1] == '=') --data_length;
  // A third "=" ("x===", "====") stays in the data and is refused there as misplaced.
  return decode_data<Out>(text, data_length, kStandardDecode);
}

}  // namespace

std::string base64_encode(std::span<const std::byte> bytes) {
  return encode(bytes, kStandard, true);
}

std::string base64_encode(std::string_view bytes) {
  return base64_encode(std::as_bytes(std::span(bytes.data(), bytes.size())));
}

Result<std::vector<std::byte>, Base64Error> base64_decode(std::string_view text) {
  return decode_padded<std::vector<std::byte>>(text);
}

Result<std::string, Base64Error> base64_decode_to_string(std::string_view text) {
  return decode_padded<std::string>(text);
}

std::string base64url_encode(std::span<const std::byte> bytes) {
  return encode(bytes, kUrlSafe, false);
}

std::string base64url_encode(std::string_view bytes) {
  return base64url_encode(std::as_bytes(std::span(bytes.data(), bytes.size())));
}

Result<std::vector<std::byte>, Base64Error> base64url_decode(std::string_view text) {
  return decode_data<std::vector<std::byte>>(text, text.size(), kUrlSafeDecode);
}

}  // namespace pelmor::base
