#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/json.hpp"

namespace pelmor::windows::display {

// One display attached to a graphics adapter, as the graphics inventory reports it. It is
// written with all ten keys in this order, an absent value as null, and read from an object
// (exact key names, unknown keys skipped, the three texts, `is_primary` and the year required)
// or from an array of the ten values.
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

  static auto json_record() {
    using R = DisplayInformation;
    return json::record(
               "DisplayInformation", json::required("name", &R::name).doc(" Display device name"),
               json::required("manufacturer", &R::manufacturer).doc(" Display manufacturer"),
               json::required("is_primary", &R::is_primary)
                   .doc(" Whether this is the primary display"),
               json::required("device_id", &R::device_id).doc(" Unique device identifier"),
               json::required("product_code", &R::product_code).doc(" Product code"),
               json::required("manufacture_year", &R::manufacture_year).doc(" Year of manufacture"),
               json::nullable("vrr_supported", &R::vrr_supported)
                   .doc(" Whether this monitor appears to support Adaptive Sync based on EDID "
                        "data"),
               json::nullable("dynamic_refresh_rate_enabled", &R::dynamic_refresh_rate_enabled)
                   .doc(" Whether Windows currently has Dynamic Refresh Rate enabled for this "
                        "display path"),
               json::nullable("vrr_min_hz", &R::vrr_min_hz)
                   .doc(" Minimum VRR refresh rate in Hz (from EDID Display Range Limits)"),
               json::nullable("vrr_max_hz", &R::vrr_max_hz)
                   .doc(" Maximum VRR refresh rate in Hz (from EDID Display Range Limits)"))
        .doc(" Represents information about a display device.");
  }
};

}  // namespace pelmor::windows::display
