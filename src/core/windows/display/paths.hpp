#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelmor::windows::display {

// Flag sets of the display-configuration query: active paths only, virtual modes, virtual
// refresh rates. The first query asks for all three; systems that refuse the last one are
// asked again without it.
inline constexpr std::uint32_t kOnlyActivePaths = 0x2;
inline constexpr std::uint32_t kVirtualModeAware = 0x10;
inline constexpr std::uint32_t kVirtualRefreshRateAware = 0x40;
inline constexpr std::uint32_t kPathQueryFlags =
    kOnlyActivePaths | kVirtualModeAware | kVirtualRefreshRateAware;
inline constexpr std::uint32_t kPathQueryFallbackFlags = kOnlyActivePaths | kVirtualModeAware;

// The path flag that says Windows boosts the refresh rate of the path.
inline constexpr std::uint32_t kPathBoostRefreshRate = 0x10;

// A mode index that refers to no mode.
inline constexpr std::uint32_t kNoModeIndex = 0xFFFFFFFF;

// What a mode entry of the configuration describes.
inline constexpr std::uint32_t kModeTypeSource = 1;
inline constexpr std::uint32_t kModeTypeTarget = 2;

// An adapter LUID as the module handles it everywhere: the high part above the low part.
constexpr std::uint64_t pack_luid(std::uint32_t low_part, std::int32_t high_part) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(high_part)) << 32) | low_part;
}

// One end of a configuration path: the adapter, the source or target number on it, and the
// index of its mode in the mode list (kNoModeIndex for none).
struct DisplayConfigEnd {
  std::uint64_t adapter_luid = 0;
  std::uint32_t id = 0;
  std::uint32_t mode_index = kNoModeIndex;

  bool operator==(const DisplayConfigEnd&) const = default;
};

// One path of the display configuration, as the displays facility reports it.
struct DisplayConfigPath {
  DisplayConfigEnd source;
  DisplayConfigEnd target;
  std::uint32_t flags = 0;

  bool operator==(const DisplayConfigPath&) const = default;
};

// One mode entry of the display configuration. `type` says which half is meaningful: a source
// mode has its size and desktop position, a target mode its vertical sync frequency.
struct DisplayConfigMode {
  std::uint32_t type = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t position_x = 0;
  std::int32_t position_y = 0;
  std::uint32_t vsync_numerator = 0;
  std::uint32_t vsync_denominator = 0;
  // The source or target number the mode belongs to, and its adapter.
  std::uint32_t id = 0;
  std::uint64_t adapter_luid = 0;

  bool operator==(const DisplayConfigMode&) const = default;
};

// The names of a path's two ends; each is absent when its request failed.
struct DisplayPathNames {
  std::optional<std::string> gdi_device_name;  // such as \\.\DISPLAY1
  std::optional<std::string> friendly_name;
  std::optional<std::string> device_path;  // the monitor's device interface path
};

// One active display path: which source device drives it, which monitor it ends in, its mode
// and its adapter.
struct DisplayPath {
  std::string gdi_device_name;            // empty when unknown
  std::string friendly_name = "Unknown";  // "Unknown" when unknown
  std::string device_path;                // empty when unknown
  std::optional<std::uint32_t> refresh_hz;
  std::optional<std::uint32_t> width;  // width and height: present together, with a source mode
  std::optional<std::uint32_t> height;
  std::int32_t position_x = 0;  // 0 without a source mode
  std::int32_t position_y = 0;
  std::uint64_t adapter_luid = 0;
  bool boost_refresh_rate = false;

  bool operator==(const DisplayPath&) const = default;
};

// A sync frequency rounded to the nearest Hz, halves up; none when either part is 0.
std::optional<std::uint32_t> round_refresh_rate(std::uint32_t numerator, std::uint32_t denominator);

// The display path of one configuration path, given the configuration's mode list and the
// names its two ends were given. Mode indexes are checked against the list and the mode's
// type: a bad source mode gives no size, position 0,0 and no refresh rate.
DisplayPath build_display_path(const DisplayConfigPath& path,
                               std::span<const DisplayConfigMode> modes,
                               const DisplayPathNames& names);

// One display mode a source device offers.
struct DisplaySettingsMode {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t frequency_hz = 0;  // 0 and 1 stand for the hardware default

  bool operator==(const DisplaySettingsMode&) const = default;
};

struct Resolution {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Reads mode number `index` of the named device; none when the device has no such mode.
using DisplayModeReader =
    std::function<std::optional<DisplaySettingsMode>(std::string_view device, std::uint32_t index)>;

// The distinct refresh rates, ascending, of the modes a source device offers, at `resolution`
// when one is given. Modes are read from number 0 until the first that cannot be read; an
// empty or blank device name lists nothing and reads nothing.
std::vector<std::uint32_t> collect_refresh_rates(std::string_view device_name,
                                                 std::optional<Resolution> resolution,
                                                 const DisplayModeReader& read_mode);

}  // namespace pelmor::windows::display
