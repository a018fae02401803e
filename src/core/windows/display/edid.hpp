#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pelmor::windows::display {

// A vertical refresh range in Hz, as a monitor's EDID Display Range Limits give it.
struct RefreshRange {
  std::uint32_t min_hz = 0;
  std::uint32_t max_hz = 0;

  bool operator==(const RefreshRange&) const = default;
};

// What the display module keeps of one monitor's EDID block and device properties.
struct MonitorEdidInfo {
  std::string manufacturer = "Unknown";  // maker of the device identifier
  std::string product_code;              // product code of the device identifier; may be empty
  std::string friendly_name;             // the device's friendly name, else its bus description
  std::optional<std::uint32_t> vrr_min_hz;  // present together with vrr_max_hz, or neither
  std::optional<std::uint32_t> vrr_max_hz;
  std::uint16_t manufacture_year = 0;  // 0 when unknown

  bool operator==(const MonitorEdidInfo&) const = default;
};

// The facts read from an EDID base block.
struct EdidFacts {
  std::uint16_t manufacture_year = 0;  // 0 without a valid header
  std::optional<RefreshRange> range;   // the first usable Display Range Limits descriptor

  bool operator==(const EdidFacts&) const = default;
};

// Reads the year of manufacture and the vertical range limits from EDID bytes of any length.
// The bytes come from drivers and the device registry, so nothing beyond `edid.size()` is read:
// a short, truncated or garbage block gives year 0 and no range, or only what its bytes hold.
EdidFacts parse_edid(std::span<const std::uint8_t> edid);

// The form in which display paths, monitor lists and the SetupAPI walk all name one monitor:
// trimmed, without the \\?\ prefix of an interface path, "#" turned into "\", upper-cased, and
// a DISPLAY\ identifier cut to its first three pieces (dropping an interface class GUID).
std::string normalize_monitor_device_id(std::string_view device_id);

}  // namespace pelmor::windows::display
