#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/windows/display/paths.hpp"
#include "core/windows/windows_error.hpp"

namespace pelmor::windows {

// A GUID as Windows lays it out.
struct Guid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::array<std::uint8_t, 8> data4{};

  friend bool operator==(const Guid&, const Guid&) = default;
  friend auto operator<=>(const Guid&, const Guid&) = default;
};

// "{4D36E96E-E325-11CE-BFC1-08002BE10318}", upper-case.
std::string guid_text(const Guid& guid);
// The braced form in any letter case; nothing for any other text.
std::optional<Guid> parse_guid(std::string_view text);

// A device property key: the property set and the property number in it.
struct DevicePropertyKey {
  Guid fmtid;
  std::uint32_t pid = 0;

  friend bool operator==(const DevicePropertyKey&, const DevicePropertyKey&) = default;
  friend auto operator<=>(const DevicePropertyKey&, const DevicePropertyKey&) = default;
};

// "{A45C254E-DF1C-4EFD-8020-67D146A850E0} 14": the set, one blank, the number in decimal.
std::string property_key_text(const DevicePropertyKey& key);
std::optional<DevicePropertyKey> parse_property_key(std::string_view text);

// Setup classes of the device classes the display module walks.
inline constexpr Guid kMonitorDeviceClass = {
    0x4D36E96E, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
inline constexpr Guid kDisplayAdapterDeviceClass = {
    0x4D36E968, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

// Device properties the display module reads.
inline constexpr DevicePropertyKey kDevicePropertyFriendlyName = {
    {0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}}, 14};
inline constexpr DevicePropertyKey kDevicePropertyBusReportedDeviceDesc = {
    {0x540B947E, 0x8B40, 0x45BC, {0xA8, 0xA2, 0x6A, 0x0B, 0x89, 0x4C, 0xBD, 0xA2}}, 4};

// Property types (DEVPROPTYPE) that hold text.
inline constexpr std::uint32_t kDevicePropertyTypeString = 0x12;
inline constexpr std::uint32_t kDevicePropertyTypeStringList = 0x2012;
inline constexpr std::uint32_t kDevicePropertyTypeBinary = 0x1003;

// One device property: its type and its bytes as SetupAPI returns them.
struct DeviceProperty {
  std::uint32_t type = 0;
  std::vector<std::uint8_t> bytes;

  friend bool operator==(const DeviceProperty&, const DeviceProperty&) = default;
};

// Path kinds of the display-configuration query; exactly one of them goes into a flag set.
inline constexpr std::uint32_t kQueryAllPaths = 0x1;
inline constexpr std::uint32_t kQueryDatabaseCurrent = 0x4;
// Head-mounted displays are listed too.
inline constexpr std::uint32_t kQueryIncludeHmd = 0x20;

// Path flags: the path is active; its mode indexes are in the virtual-mode form (below).
inline constexpr std::uint32_t kPathActive = 0x1;
inline constexpr std::uint32_t kPathSupportVirtualMode = 0x8;

// In the virtual-mode form a path end's 32-bit mode index holds two 16-bit halves: the source end
// its clone group (low) and its source mode index (high), the target end its desktop image mode
// index (low) and its target mode index (high). 0xFFFF in a half refers to no mode.
inline constexpr std::uint32_t kNoVirtualModeIndex = 0xFFFF;

// What a mode entry of type 3 describes: the desktop image of a path in the virtual-mode form.
inline constexpr std::uint32_t kModeTypeDesktopImage = 3;

// Output technologies of a target (DISPLAYCONFIG_VIDEO_OUTPUT_TECHNOLOGY).
inline constexpr std::uint32_t kOutputTechnologyHdmi = 5;
inline constexpr std::uint32_t kOutputTechnologyDvi = 4;
inline constexpr std::uint32_t kOutputTechnologyDisplayPortExternal = 10;
inline constexpr std::uint32_t kOutputTechnologyInternal = 0x80000000;

// The display devices list: with this flag a monitor's DeviceID is its device interface path.
inline constexpr std::uint32_t kGetDeviceInterfaceName = 0x1;
// State flags of a source device (the first is also a monitor's "active").
inline constexpr std::uint32_t kDisplayDevicePrimaryDevice = 0x4;
inline constexpr std::uint32_t kDisplayDeviceMonitorAttached = 0x2;

// The counts a display-configuration query of some flags needs room for.
struct DisplayConfigBufferSizes {
  std::uint32_t path_count = 0;
  std::uint32_t mode_count = 0;

  friend bool operator==(const DisplayConfigBufferSizes&,
                         const DisplayConfigBufferSizes&) = default;
};

// What a display-configuration query wrote: its paths and modes, mode indexes as Windows gives
// them (in the virtual-mode form on a path with kPathSupportVirtualMode).
struct DisplayConfig {
  std::vector<display::DisplayConfigPath> paths;
  std::vector<display::DisplayConfigMode> modes;
};

// The name request of a path's target.
struct DisplayTargetName {
  std::uint32_t output_technology = 0;
  std::uint16_t edid_manufacture_id = 0;  // as the EDID stores it, big-endian letters
  std::uint16_t edid_product_code_id = 0;
  std::uint32_t connector_instance = 0;
  std::string friendly_name;  // empty when the monitor has none
  std::string device_path;    // the monitor's device interface path

  friend bool operator==(const DisplayTargetName&, const DisplayTargetName&) = default;
};

// One entry of the display devices list: a source device, or a monitor under one.
struct DisplayDevice {
  std::uint32_t state_flags = 0;
  std::string device_name;    // \\.\DISPLAY1, or \\.\DISPLAY1\Monitor0
  std::string device_string;  // the adapter's or the monitor's description
  std::string device_id;
  std::string device_key;

  friend bool operator==(const DisplayDevice&, const DisplayDevice&) = default;
};

// A snapshot of the present devices of one setup class; each machine hands out its own kind and
// accepts only those. Devices are numbered from 0 in the order the system lists them.
class DeviceInfoSet {
 public:
  virtual ~DeviceInfoSet() = default;
};

// The display configuration, the display devices and their modes, and the SetupAPI walk of the
// devices of a setup class. Failed calls give the HRESULT of their Win32 code.
class Displays {
 public:
  virtual ~Displays() = default;

  // GetDisplayConfigBufferSizes. A flag set the system does not take is 87.
  virtual base::Result<DisplayConfigBufferSizes, WindowsError> display_config_buffer_sizes(
      std::uint32_t flags) = 0;
  // QueryDisplayConfig into room for `path_capacity` paths and `mode_capacity` modes, without
  // the topology; 122 when the configuration has more than that, 87 for a flag set the system
  // does not take.
  virtual base::Result<DisplayConfig, WindowsError> query_display_config(
      std::uint32_t flags, std::uint32_t path_capacity, std::uint32_t mode_capacity) = 0;
  // DisplayConfigGetDeviceInfo with the source name request: the GDI name of the source.
  virtual base::Result<std::string, WindowsError> source_device_name(std::uint64_t adapter_luid,
                                                                     std::uint32_t source_id) = 0;
  // DisplayConfigGetDeviceInfo with the target name request.
  virtual base::Result<DisplayTargetName, WindowsError> target_device_name(
      std::uint64_t adapter_luid, std::uint32_t target_id) = 0;
  // EnumDisplaySettingsW: mode number `mode_index` of the named source device; nothing when the
  // call fails (past the last mode, or an unknown device).
  virtual std::optional<display::DisplaySettingsMode> display_settings(
      std::string_view device_name, std::uint32_t mode_index) = 0;
  // EnumDisplayDevicesW: entry `index` of the source devices (an empty `parent`) or of the
  // monitors of the source device `parent`; nothing when the call fails.
  virtual std::optional<DisplayDevice> display_device(std::string_view parent, std::uint32_t index,
                                                      std::uint32_t flags) = 0;

  // SetupDiGetClassDevsW of the present devices of a setup class (a class without devices is an
  // empty set).
  virtual base::Result<std::unique_ptr<DeviceInfoSet>, WindowsError> present_devices(
      const Guid& setup_class) = 0;
  // SetupDiEnumDeviceInfo: whether the set has device number `index`.
  virtual bool has_device(DeviceInfoSet& set, std::uint32_t index) = 0;
  // SetupDiGetDeviceInstanceIdW into a zero-filled buffer of `buffer_units` UTF-16 units: the
  // identifier, or the size in units the call asked for when it failed (0 when it named none).
  virtual base::Result<std::string, std::uint32_t> device_instance_id(
      DeviceInfoSet& set, std::uint32_t index, std::uint32_t buffer_units) = 0;
  // A value of the device's hardware registry key (SetupDiOpenDevRegKey, global, for reading) as
  // its bytes; a missing value is 2.
  virtual base::Result<std::vector<std::uint8_t>, WindowsError> device_registry_value(
      DeviceInfoSet& set, std::uint32_t index, std::string_view value_name) = 0;
  // SetupDiGetDevicePropertyW: the type and bytes (no bytes when the system named a size of 0);
  // a property the device lacks is 1168.
  virtual base::Result<DeviceProperty, WindowsError> device_property(
      DeviceInfoSet& set, std::uint32_t index, const DevicePropertyKey& key) = 0;
};

inline constexpr std::uint32_t kErrorNotFound = 1168;

}  // namespace pelmor::windows
