#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace pelmor::windows::display {

// The text of a device property's bytes as SetupAPI returned them: little-endian UTF-16 units
// (an odd last byte is ignored) up to the first NUL or the end of the bytes, whichever comes
// first, unpaired surrogates as U+FFFD, white space trimmed at both ends. Fewer than 2 bytes, or
// nothing left after trimming, give no text. For a string list this is its first string.
std::optional<std::string> property_text(std::span<const std::uint8_t> bytes);

}  // namespace pelmor::windows::display
