#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace pelmor::base {

// Appends `bytes` to `out` as lower-case hexadecimal, two digits a byte.
inline void append_hex(std::string& out, std::span<const std::byte> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (const std::byte b : bytes) {
    out += kDigits[std::to_integer<unsigned>(b) >> 4];
    out += kDigits[std::to_integer<unsigned>(b) & 0xF];
  }
}

}  // namespace pelmor::base
