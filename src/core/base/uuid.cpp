#include "core/base/uuid.hpp"

#include <cstdio>
#include <cstdlib>
#include <span>

namespace pelmor::base {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Text positions of the hyphens in the 8-4-4-4-12 form.
constexpr bool is_hyphen_position(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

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
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHexDigits[bytes[i] >> 4]);
    text.push_back(kHexDigits[bytes[i] & 0x0F]);
  }
  return text;
}

std::optional<UuidBytes> parse_uuid(std::string_view text) {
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
  return bytes && ((*bytes)[6] >> 4) == 4 && ((*bytes)[8] & 0xC0) == 0x80;
}

Result<std::string, RandomError> try_new_uuid() {
  UuidBytes bytes;
  if (auto filled = fill_random(std::as_writable_bytes(std::span(bytes))); !filled) {
    return Unexpected(std::move(filled.error()));
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return format_uuid(bytes);
}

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
