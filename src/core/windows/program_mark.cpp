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

namespace {

void put16(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

}  // namespace

std::vector<std::uint8_t> program_mark_ico() {
  constexpr std::uint32_t kSide = kProgramMarkSide;
  constexpr std::uint32_t kMaskRow = ((kSide + 31) / 32) * 4;
  constexpr std::uint32_t kImageBytes = 40 + kSide * kSide * 4 + kMaskRow * kSide;
  const std::vector<std::uint8_t> rgba = program_mark_rgba();
  std::vector<std::uint8_t> out;
  // The directory and its one entry.
  put16(out, 0);
  put16(out, 1);
  put16(out, 1);
  out.push_back(static_cast<std::uint8_t>(kSide));
  out.push_back(static_cast<std::uint8_t>(kSide));
  out.push_back(0);
  out.push_back(0);
  put16(out, 1);
  put16(out, 32);
  put32(out, kImageBytes);
  put32(out, 22);
  // The bitmap header: twice the height, for the colour rows and the mask rows.
  put32(out, 40);
  put32(out, kSide);
  put32(out, kSide * 2);
  put16(out, 1);
  put16(out, 32);
  put32(out, 0);
  put32(out, kSide * kSide * 4 + kMaskRow * kSide);
  put32(out, 0);
  put32(out, 0);
  put32(out, 0);
  put32(out, 0);
  for (std::uint32_t row = kSide; row-- > 0;) {
    for (std::uint32_t x = 0; x < kSide; ++x) {
      const std::uint8_t* pixel = &rgba[(row * kSide + x) * 4];
      out.push_back(pixel[2]);
      out.push_back(pixel[1]);
      out.push_back(pixel[0]);
      out.push_back(pixel[3]);
    }
  }
  // The mask: a set bit where the image is transparent.
  for (std::uint32_t row = kSide; row-- > 0;) {
    std::vector<std::uint8_t> bits(kMaskRow, 0);
    for (std::uint32_t x = 0; x < kSide; ++x) {
      if (rgba[(row * kSide + x) * 4 + 3] == 0)
        bits[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
    out.insert(out.end(), bits.begin(), bits.end());
  }
  return out;
}

}  // namespace pelmor::windows
