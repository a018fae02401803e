#include "core/windows/display/edid.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include "core/base/unicode.hpp"

namespace pelmor::windows::display {
namespace {

constexpr std::array<std::uint8_t, 8> kEdidHeader{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr std::size_t kYearOffset = 17;
constexpr std::size_t kHeaderBlockSize = 18;  // enough for the header and the year
constexpr std::size_t kBaseBlockSize = 128;   // the four descriptors end at 126
constexpr std::array<std::size_t, 4> kDescriptorOffsets{54, 72, 90, 108};
constexpr std::uint8_t kRangeLimitsTag = 0xFD;

// One 18-byte descriptor; the caller guarantees its bytes lie within the block.
std::optional<RefreshRange> range_limits(std::span<const std::uint8_t> descriptor) {
  if (descriptor[0] != 0 || descriptor[1] != 0 || descriptor[3] != kRangeLimitsTag) {
    return std::nullopt;
  }
  const unsigned flags = descriptor[4] & 0x03u;
  std::uint32_t min = descriptor[5];
  std::uint32_t max = descriptor[6];
  // The offset flags add 255 to the maximum (2) or to both rates (3).
  if (flags == 2 || flags == 3) max += 255;
  if (flags == 3) min += 255;
  if (min == 0 || max == 0 || min >= max) return std::nullopt;
  return RefreshRange{min, max};
}

}  // namespace

EdidFacts parse_edid(std::span<const std::uint8_t> edid) {
  EdidFacts facts;
  if (edid.size() < kHeaderBlockSize ||
      !std::equal(kEdidHeader.begin(), kEdidHeader.end(), edid.begin())) {
    return facts;
  }
  facts.manufacture_year = static_cast<std::uint16_t>(edid[kYearOffset] + 1990);
  if (edid.size() < kBaseBlockSize) return facts;
  for (std::size_t offset : kDescriptorOffsets) {
    if (auto range = range_limits(edid.subspan(offset, 18))) {
      facts.range = range;
      break;
    }
  }
  return facts;
}

std::string normalize_monitor_device_id(std::string_view device_id) {
  std::string_view text = base::trim_white_space(device_id);
  if (text.starts_with("\\\\?\\")) text.remove_prefix(4);
  std::string replaced(text);
  std::replace(replaced.begin(), replaced.end(), '#', '\\');
  std::string upper = base::to_simple_uppercase(replaced);
  if (upper.size() > 7 && upper.starts_with("DISPLAY\\")) {
    const std::size_t first = upper.find('\\');
    const std::size_t second = upper.find('\\', first + 1);
    if (second != std::string::npos) {
      // Three pieces or more: keep the first three.
      const std::size_t third = upper.find('\\', second + 1);
      if (third != std::string::npos) upper.resize(third);
    }
  }
  return upper;
}

}  // namespace pelmor::windows::display
