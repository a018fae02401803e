/*
 * Decodes a device property's raw bytes into trimmed text, or nothing when no text is left.
 */
#include "core/windows/display/properties.hpp"

#include <string_view>
#include <vector>

#include "core/base/unicode.hpp"
#include "core/windows/strings.hpp"

namespace pelmor::windows::display {

std::optional<std::string> property_text(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 2) return std::nullopt;
  // Copied unit by unit: the bytes need not be aligned for char16_t.
  std::vector<char16_t> units(bytes.size() / 2);
  for (std::size_t i = 0; i < units.size(); ++i) {
    // The low byte comes first: 0x41 0x00 gives 0x0041.
    units[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  const std::string text = wide_buf_to_string(units.data(), units.size());
  const std::string_view trimmed = base::trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  // Copied because trimmed is a view into the local text.
  return std::string(trimmed);
}

}  // namespace pelmor::windows::display
