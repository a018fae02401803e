/*
 * Creates, formats, parses and checks UUIDs, and computes the SHA-1 digest that name-based ids
 * need. Random ids start as bytes from fill_random, get their version and variant bits, and go
 * through format_uuid. Name-based ids take their bytes from sha1 and are returned as bytes, so a
 * caller that wants text formats them itself. The functions share only constants.
 */
#include "core/base/uuid.hpp"

#include <cstdio>
#include <cstdlib>
#include <span>

namespace pelmor::base {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Text positions of the hyphens in the 8-4-4-4-12 form.
constexpr bool is_hyphen_position(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

// The value of a hex digit in either case, or -1 for any other character, a hyphen included.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string format_uuid(const UuidBytes& bytes) {
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens before these bytes land at text positions 8, 13, 18 and 23, the ones
    // is_hyphen_position tests.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHexDigits[bytes[i] >> 4]);
    text.push_back(kHexDigits[bytes[i] & 0x0F]);
  }
  return text;
}

std::optional<UuidBytes> parse_uuid(std::string_view text) {
  // The fixed length keeps text[i + 1] in range and makes the digits fill exactly 16 bytes: 36
  // characters less 4 hyphens are 32 digits. Every group has an even length, so a pair never spans
  // a hyphen position.
  if (text.size() != 36) return std::nullopt;
  UuidBytes bytes{};
  std::size_t out = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (is_hyphen_position(i)) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    const int high = hex_value(text[i]);
    const int low = hex_value(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes[out++] = static_cast<std::uint8_t>(high << 4 | low);
    i += 2;
  }
  return bytes;
}

bool is_uuid_v4(std::string_view text) {
  const auto bytes = parse_uuid(text);
  // The version is the high half of byte 6. The variant is the top two bits of byte 8, which must
  // be 10, so that byte's first digit is 8, 9, a or b.
  return bytes && ((*bytes)[6] >> 4) == 4 && ((*bytes)[8] & 0xC0) == 0x80;
}

Result<std::string, RandomError> try_new_uuid() {
  UuidBytes bytes;
  if (auto filled = fill_random(std::as_writable_bytes(std::span(bytes))); !filled) {
    return Unexpected(std::move(filled.error()));
  }
  // Only the high half is replaced: 0xC7 becomes 0x47.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return format_uuid(bytes);
}

namespace {

// `bits` must be from 1 to 31, since shifting a 32-bit value by 32 is undefined.
constexpr std::uint32_t sha1_rotate(std::uint32_t value, int bits) {
  return (value << bits) | (value >> (32 - bits));
}

// Mixes one block into `state`; `block` must point to 64 readable bytes.
void sha1_block(std::array<std::uint32_t, 5>& state, const std::uint8_t* block) {
  std::array<std::uint32_t, 80> w{};
  for (int i = 0; i < 16; ++i) {
    // Words are read big-endian whatever the machine's byte order. Each byte is widened first so
    // that the shift by 24 is done on an unsigned value.
    w[i] = std::uint32_t{block[4 * i]} << 24 | std::uint32_t{block[4 * i + 1]} << 16 |
           std::uint32_t{block[4 * i + 2]} << 8 | std::uint32_t{block[4 * i + 3]};
  }
  for (int i = 16; i < 80; ++i) w[i] = sha1_rotate(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  for (int i = 0; i < 80; ++i) {
    std::uint32_t f = 0;
    std::uint32_t k = 0;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    // The sum is meant to wrap modulo 2^32, which unsigned arithmetic guarantees.
    const std::uint32_t next = sha1_rotate(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = sha1_rotate(b, 30);
    b = a;
    a = next;
  }
  // Adding to the old state, not replacing it, chains each block to those before it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}

}  // namespace

Sha1Digest sha1(std::string_view bytes) {
  std::array<std::uint32_t, 5> state = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476,
                                        0xC3D2E1F0};
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  // The bytes in full blocks: 150 bytes give 128, leaving 22 for the tail.
  std::size_t whole = bytes.size() / 64 * 64;
  for (std::size_t offset = 0; offset < whole; offset += 64) sha1_block(state, data + offset);
  // The tail, the 0x80 marker, zeros and the length in bits (big-endian) in one or two blocks.
  std::array<std::uint8_t, 128> tail{};
  const std::size_t rest = bytes.size() - whole;
  for (std::size_t i = 0; i < rest; ++i) tail[i] = data[whole + i];
  tail[rest] = 0x80;
  // The marker and the 8 length bytes need 9 bytes after the rest: 55 fill one block exactly, 56
  // need a second.
  const std::size_t tail_size = rest < 56 ? 64 : 128;
  const std::uint64_t bits = static_cast<std::uint64_t>(bytes.size()) * 8;
  for (int i = 0; i < 8; ++i) {
    // Fills backwards from the last byte, so the lowest byte of the length comes last.
    tail[tail_size - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
  }
  sha1_block(state, tail.data());
  if (tail_size == 128) sha1_block(state, tail.data() + 64);
  Sha1Digest digest{};
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 4; ++j) {
      digest[4 * i + j] = static_cast<std::uint8_t>(state[i] >> (24 - 8 * j));
    }
  }
  return digest;
}

UuidBytes name_based_uuid_v5(const UuidBytes& name_space, std::string_view name) {
  std::string input(reinterpret_cast<const char*>(name_space.data()), name_space.size());
  input.append(name);
  const Sha1Digest digest = sha1(input);
  UuidBytes bytes{};
  // The digest has 20 bytes; the last four are dropped.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = digest[i];
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x50);  // version 5
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return bytes;
}

// Returns only with a valid id; on failure it prints the reason and aborts, so callers have no
// error to handle.
std::string new_uuid() {
  auto uuid = try_new_uuid();
  if (!uuid) {
    std::fprintf(stderr, "fatal: no random source for a new id: %s\n",
                 uuid.error().message.c_str());
    std::abort();
  }
  return std::move(*uuid);
}

}  // namespace pelmor::base
