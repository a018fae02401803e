#pragma once

#include <cstdint>
#include <vector>

namespace pelmor::windows {

// The program's own mark as a 32 x 32 RGBA image (four bytes a pixel, rows top to bottom): a
// rounded violet square with a white lower-case "p", transparent outside the square. It is the
// default window icon, the notification-area icon and, as icon.ico, the executable's icon.
inline constexpr std::uint32_t kProgramMarkSide = 32;
std::vector<std::uint8_t> program_mark_rgba();

// The mark as an .ico file of one 32-bit image (pixels bottom-up as BGRA, then the AND mask),
// the form the executable's icon resource is built from (src/app/icons/pelmor.ico).
std::vector<std::uint8_t> program_mark_ico();

}  // namespace pelmor::windows
