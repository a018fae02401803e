/*
 * Converts GUIDs and device property keys to text and back. The parsers accept the layout the
 * writers produce, with hexadecimal digits in either case, and give nothing for malformed text;
 * parse_property_key hands its first 38 characters to parse_guid and reads the rest as a decimal
 * number.
 */
#include "core/windows/displays.hpp"

#include <charconv>
#include <cstdio>

namespace pelmor::windows {
namespace {

// The length is not checked: an empty text gives 0, and more than 16 digits can overflow the
// value. parse_guid passes pieces of 2 to 8 digits.
std::optional<std::uint64_t> hex_value(std::string_view text) {
  std::uint64_t value = 0;
  for (char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint64_t>(digit);
  }
  return value;
}

}  // namespace

std::string guid_text(const Guid& guid) {
  // Room for 38 characters and the closing NUL.
  char text[39];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(guid.data1), static_cast<unsigned>(guid.data2),
                static_cast<unsigned>(guid.data3), guid.data4[0], guid.data4[1], guid.data4[2],
                guid.data4[3], guid.data4[4], guid.data4[5], guid.data4[6], guid.data4[7]);
  return text;
}

std::optional<Guid> parse_guid(std::string_view text) {
  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return std::nullopt;
  if (text[9] != '-' || text[14] != '-' || text[19] != '-' || text[24] != '-') {
    return std::nullopt;
  }
  auto part = [&](std::size_t at, std::size_t length) {
    return hex_value(text.substr(at, length));
  };
  auto d1 = part(1, 8);
  auto d2 = part(10, 4);
  auto d3 = part(15, 4);
  if (!d1 || !d2 || !d3) return std::nullopt;
  Guid guid;
  guid.data1 = static_cast<std::uint32_t>(*d1);
  guid.data2 = static_cast<std::uint16_t>(*d2);
  guid.data3 = static_cast<std::uint16_t>(*d3);
  // Offsets of the byte pairs; the step from 22 to 25 skips the dash at 24.
  const std::size_t starts[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (std::size_t i = 0; i < 8; ++i) {
    auto byte = part(starts[i], 2);
    if (!byte) return std::nullopt;
    guid.data4[i] = static_cast<std::uint8_t>(*byte);
  }
  return guid;
}

std::string property_key_text(const DevicePropertyKey& key) {
  return guid_text(key.fmtid) + " " + std::to_string(key.pid);
}

std::optional<DevicePropertyKey> parse_property_key(std::string_view text) {
  // 40 is the 38 of the GUID, the blank and at least one digit.
  if (text.size() < 40 || text[38] != ' ') return std::nullopt;
  auto fmtid = parse_guid(text.substr(0, 38));
  if (!fmtid) return std::nullopt;
  const std::string_view number = text.substr(39);
  std::uint32_t pid = 0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), pid);
  // The end check rejects trailing text such as 14x, and a number too big for 32 bits comes back
  // as an error.
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return DevicePropertyKey{*fmtid, pid};
}

}  // namespace pelmor::windows
