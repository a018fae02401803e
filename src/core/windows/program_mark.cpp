#include "core/windows/program_mark.hpp"

namespace pelmor::windows {
namespace {

// Whole pixels only: the mark is drawn at its one size, so no smoothing is wanted.
bool inside_rounded_square(int x, int y) {
  constexpr int kLast = static_cast<int>(kProgramMarkSide) - 1;
  constexpr int kRadius = 7;
  const int cx = x < kRadius ? kRadius : (x > kLast - kRadius ? kLast - kRadius : x);
  const int cy = y < kRadius ? kRadius : (y > kLast - kRadius ? kLast - kRadius : y);
  const int dx = x - cx, dy = y - cy;
  return dx * dx + dy * dy <= kRadius * kRadius;
}

bool inside_letter(int x, int y) {
  // The stem, from the bowl's top down past the baseline.
  if (x >= 9 && x <= 12 && y >= 8 && y <= 26) return true;
  // The bowl: a ring around (17, 14).
  const int dx = x - 17, dy = y - 14;
  const int d2 = dx * dx + dy * dy;
  return d2 <= 6 * 6 && d2 >= 3 * 3 && x >= 11;
}

}  // namespace

std::vector<std::uint8_t> program_mark_rgba() {
  std::vector<std::uint8_t> pixels(kProgramMarkSide * kProgramMarkSide * 4, 0);
  for (int y = 0; y < static_cast<int>(kProgramMarkSide); ++y) {
    for (int x = 0; x < static_cast<int>(kProgramMarkSide); ++x) {
      std::uint8_t* pixel = &pixels[(y * kProgramMarkSide + x) * 4];
      if (!inside_rounded_square(x, y)) continue;
      if (inside_letter(x, y)) {
        pixel[0] = 0xFF, pixel[1] = 0xFF, pixel[2] = 0xFF;
      } else {
        pixel[0] = 0x6C, pixel[1] = 0x4D, pixel[2] = 0xF2;
      }
      pixel[3] = 0xFF;
    }
  }
  return pixels;
}

}  // namespace pelmor::windows
