#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace pelmor::windows::display {

// One display attached to a graphics adapter, as the graphics inventory reports it.
struct DisplayInformation {
  std::string name;
  std::string manufacturer = "Unknown";
  bool is_primary = false;
  std::string device_id;
  std::string product_code;
  std::uint16_t manufacture_year = 0;
  std::optional<bool> vrr_supported;  // true when EDID range limits were found, else absent
  std::optional<bool> dynamic_refresh_rate_enabled;
  std::optional<std::uint32_t> vrr_min_hz;
  std::optional<std::uint32_t> vrr_max_hz;

  bool operator==(const DisplayInformation&) const = default;
};

}  // namespace pelmor::windows::display
