#pragma once

// The graphics adapters of the machine: the DXGI adapters with hardware behind them, each with its
// maker, driver version and date (from the display-adapter class of SetupAPI), its memory and
// LUID, the mode of its main display and the displays attached to it; and whether the system lets
// a swap chain tear.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/base/result.hpp"
#include "core/windows/display/display_information.hpp"
#include "core/windows/displays.hpp"
#include "core/windows/graphics_adapters.hpp"
#include "core/windows/windows_error.hpp"

namespace pelmor::windows::display {

// One hardware graphics adapter as the enumeration reports it.
struct DisplayAdapterInfo {
  std::string name;
  std::string manufacturer;
  std::vector<DisplayInformation> displays;  // the primary ones first
  std::optional<std::string> driver_version;
  std::optional<std::string> driver_date;  // YYYY-MM-DD as a rule; see normalize_driver_date
  std::optional<std::string> gpu_architecture;  // AMD adapters only
  // DXGI names no video processor; the field is kept for the records built from this one.
  std::optional<std::string> video_processor;
  std::optional<std::uint32_t> current_refresh_rate;
  std::optional<std::uint32_t> max_refresh_rate;
  std::optional<std::uint32_t> min_refresh_rate;
  std::optional<std::uint32_t> current_horizontal_resolution;
  std::optional<std::uint32_t> current_vertical_resolution;
  std::uint64_t adapter_luid = 0;
  std::uint64_t dedicated_video_memory_bytes = 0;

  bool operator==(const DisplayAdapterInfo&) const = default;
};

// The adapter record the graphics inventory builds its GPU records from.
using GraphicsAdapterRecord = DisplayAdapterInfo;

// Device properties of the display-adapter class the driver map reads.
inline constexpr DevicePropertyKey kDevicePropertyAdapterLuid = {
    {0xC50A3F10, 0xAA5C, 0x4247, {0xB8, 0x30, 0xD6, 0xA6, 0xF8, 0xEA, 0xA3, 0x10}}, 3};
inline constexpr DevicePropertyKey kDevicePropertyDriverDate = {
    {0xA8B865DD, 0x2E3D, 0x4094, {0xAD, 0x97, 0xE5, 0x93, 0xA7, 0x0C, 0x75, 0xD6}}, 2};
inline constexpr DevicePropertyKey kDevicePropertyDriverVersion = {
    {0xA8B865DD, 0x2E3D, 0x4094, {0xAD, 0x97, 0xE5, 0x93, 0xA7, 0x0C, 0x75, 0xD6}}, 3};
inline constexpr std::uint32_t kDevicePropertyTypeFiletime = 0x10;

// The driver version and date of one display adapter.
struct DriverInfo {
  std::optional<std::string> version;
  std::optional<std::string> date;

  bool operator==(const DriverInfo&) const = default;
};
using DriverMap = std::unordered_map<std::uint64_t, DriverInfo>;

// The adapter LUID a device's property holds: a string (or string list) of an unsigned decimal
// number with an optional leading "+", or the first 8 bytes, little-endian, of any other type.
std::optional<std::uint64_t> adapter_luid_of(const DeviceProperty& property);
// The driver date a device's property holds: a FILETIME from 1970-01-01 on as its day, or a text
// through normalize_driver_date.
std::optional<std::string> driver_date_of(const DeviceProperty& property);
// A driver date text as YYYY-MM-DD: a date written %Y-%m-%d or %m/%d/%Y, or the first eight
// digits of a text that starts with them; any other text as it is; white space alone is none.
std::optional<std::string> normalize_driver_date(std::string_view text);
// The four 16-bit parts of a user-mode driver version, the most significant first: "31.0.101.5333".
std::string driver_version_text(std::uint64_t version);

// The driver version and date of every present display adapter, by LUID; a later device with
// the LUID of an earlier one replaces its entry. Never fails: a class that cannot be opened is a
// warning and an empty map, a device without a readable LUID is left out.
DriverMap collect_driver_map(Displays& displays);

// Every hardware adapter in DXGI order. Blocking: run it on the pool for blocking work. Only
// the DXGI factory, the adapter walk and an adapter's description fail the whole call.
base::Result<std::vector<DisplayAdapterInfo>, WindowsError> enumerate_display_adapters(
    Displays& displays, GraphicsAdapters& graphics);

// Whether DXGI allows tearing presentation; every failure is "no". Blocking and brief.
bool check_tearing_support(GraphicsAdapters& graphics);

}  // namespace pelmor::windows::display
