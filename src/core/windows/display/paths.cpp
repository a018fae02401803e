/*
 * Turns raw display-configuration data into DisplayPath records and lists the refresh rates a
 * source device offers. build_display_path resolves a path's mode indexes through mode_at and
 * rounds the target's frequency with round_refresh_rate; collect_refresh_rates works separately,
 * on modes it pulls through a reader callback. Nothing here keeps state between calls.
 */
#include "core/windows/display/paths.hpp"

#include <algorithm>

#include "core/base/unicode.hpp"

namespace pelmor::windows::display {
namespace {

// The mode an index refers to, when it is in the list and of the wanted type.
const DisplayConfigMode* mode_at(std::span<const DisplayConfigMode> modes, std::uint32_t index,
                                 std::uint32_t type) {
  if (index == kNoModeIndex || index >= modes.size()) return nullptr;
  const DisplayConfigMode& mode = modes[index];
  // The pointer refers into the caller's list and is valid only as long as that list is.
  return mode.type == type ? &mode : nullptr;
}

std::string non_empty_or(const std::optional<std::string>& text, std::string_view fallback) {
  if (text && !text->empty()) return *text;
  return std::string(fallback);
}

}  // namespace

std::optional<std::uint32_t> round_refresh_rate(std::uint32_t numerator,
                                                std::uint32_t denominator) {
  // A zero denominator must be turned away before the division. For 60000/1001 the sum is 60000 +
  // 500 = 60500, and 60500 / 1001 gives 60.
  if (numerator == 0 || denominator == 0) return std::nullopt;
  // In 64 bits the sum cannot overflow, and the quotient never exceeds the numerator.
  const std::uint64_t rounded =
      (static_cast<std::uint64_t>(numerator) + denominator / 2) / denominator;
  return static_cast<std::uint32_t>(rounded);
}

DisplayPath build_display_path(const DisplayConfigPath& path,
                               std::span<const DisplayConfigMode> modes,
                               const DisplayPathNames& names) {
  DisplayPath out;
  out.gdi_device_name = non_empty_or(names.gdi_device_name, "");
  // An empty name counts like an absent one; build_display_information later lets a matched
  // candidate's name replace this "Unknown".
  out.friendly_name = non_empty_or(names.friendly_name, "Unknown");
  out.device_path = non_empty_or(names.device_path, "");
  out.adapter_luid = path.source.adapter_luid;
  out.boost_refresh_rate = (path.flags & kPathBoostRefreshRate) != 0;
  const DisplayConfigMode* source = mode_at(modes, path.source.mode_index, kModeTypeSource);
  if (source == nullptr) return out;
  out.width = source->width;
  out.height = source->height;
  out.position_x = source->position_x;
  out.position_y = source->position_y;
  if (const DisplayConfigMode* target = mode_at(modes, path.target.mode_index, kModeTypeTarget)) {
    out.refresh_hz = round_refresh_rate(target->vsync_numerator, target->vsync_denominator);
  }
  return out;
}

std::vector<std::uint32_t> collect_refresh_rates(std::string_view device_name,
                                                 std::optional<Resolution> resolution,
                                                 const DisplayModeReader& read_mode) {
  std::vector<std::uint32_t> rates;
  if (base::trim_white_space(device_name).empty()) return rates;
  for (std::uint32_t index = 0;; ++index) {
    const std::optional<DisplaySettingsMode> mode = read_mode(device_name, index);
    // The only way out of the loop: read_mode has to give nothing at some index, or the reading
    // goes on.
    if (!mode) break;
    if (mode->frequency_hz <= 1) continue;
    if (resolution && (mode->width != resolution->width || mode->height != resolution->height)) {
      continue;
    }
    rates.push_back(mode->frequency_hz);
  }
  // unique drops only neighbouring repeats, so the sort has to come first: 144, 60, 60, 144
  // becomes 60, 144.
  std::sort(rates.begin(), rates.end());
  rates.erase(std::unique(rates.begin(), rates.end()), rates.end());
  return rates;
}

}  // namespace pelmor::windows::display
