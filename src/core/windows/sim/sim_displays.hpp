#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/windows/displays.hpp"
#include "core/windows/sim/faults.hpp"

namespace pelmor::windows::sim {

// The name of one source of the display configuration.
struct SimDisplaySource {
  std::uint64_t adapter_luid = 0;
  std::uint32_t id = 0;
  std::string gdi_device_name;

  friend bool operator==(const SimDisplaySource&, const SimDisplaySource&) = default;
};

// The name of one target of the display configuration.
struct SimDisplayTarget {
  std::uint64_t adapter_luid = 0;
  std::uint32_t id = 0;
  DisplayTargetName name;

  friend bool operator==(const SimDisplayTarget&, const SimDisplayTarget&) = default;
};

// A monitor of the display devices list. Its DeviceID is `device_id`, or `interface_name` when
// the caller asks for device interface names.
struct SimDisplayMonitor {
  std::uint32_t state_flags = 0;
  std::string device_name;  // \\.\DISPLAY1\Monitor0
  std::string device_string;
  std::string device_id;       // MONITOR\DELA1D4\{4d36e96e-...}\0000
  std::string interface_name;  // \\?\DISPLAY#DELA1D4#...#{e6f07b5f-...}
  std::string device_key;

  friend bool operator==(const SimDisplayMonitor&, const SimDisplayMonitor&) = default;
};

// A source device of the display devices list with its monitors and the modes it offers, in
// the order EnumDisplaySettingsW numbers them.
struct SimDisplayDevice {
  DisplayDevice device;
  std::vector<SimDisplayMonitor> monitors;
  std::vector<display::DisplaySettingsMode> modes;

  friend bool operator==(const SimDisplayDevice&, const SimDisplayDevice&) = default;
};

// A present device of a setup class.
struct SimDevice {
  std::string instance_id;
  // A driver whose instance identifier asks for more room on every call, however much it gets.
  bool instance_id_grows = false;
  // The values of its hardware registry key, by name (compared without case), as bytes.
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> registry;
  std::map<DevicePropertyKey, DeviceProperty> properties;

  friend bool operator==(const SimDevice&, const SimDevice&) = default;
};

// Everything the simulated displays answer from.
struct SimDisplayState {
  // Bits a flag set may not carry on this system: an older Windows 10 refuses the virtual
  // refresh rate flag (0x40) with 87.
  std::uint32_t rejected_query_flags = 0;
  // The configuration's paths in query order, their mode indexes plain (kNoModeIndex for none);
  // a query with the virtual-mode flag is answered in the virtual-mode form.
  std::vector<display::DisplayConfigPath> paths;
  std::vector<display::DisplayConfigMode> modes;
  std::vector<SimDisplaySource> sources;
  std::vector<SimDisplayTarget> targets;
  std::vector<SimDisplayDevice> display_devices;  // in EnumDisplayDevicesW order
  std::map<Guid, std::vector<SimDevice>> device_classes;

  friend bool operator==(const SimDisplayState&, const SimDisplayState&) = default;
};

// The simulated display configuration, display devices and SetupAPI device classes.
//
// A flag set of the configuration calls must hold exactly one of all paths (0x1), active paths
// (0x2) and the current database (0x4, refused here: it needs the topology, which these calls do
// not ask for), and besides only the virtual-mode (0x10), head-mounted (0x20) and virtual refresh
// rate (0x40) flags, none of them among the rejected bits; anything else is 87. Active paths are
// those with the path flag 0x1; the mode list is answered whole. With the virtual-mode flag each
// path gets flag 0x8 and its mode indexes in the virtual-mode form: the source end's clone group
// is its source mode index. A name request for a source or target the configuration lacks is 87.
// Device names of the display devices and settings calls compare without case; a device info
// set is a snapshot of its class as it was opened.
//
// Fault calls (subject in brackets): displays.buffer_sizes, displays.query_config,
// displays.source_name, displays.target_name, displays.settings (the device name),
// displays.devices (the parent name), displays.open_class (the class GUID),
// displays.instance_id, displays.registry_value, displays.property (the instance identifier).
class SimDisplays final : public Displays {
 public:
  static constexpr std::string_view kFaultCalls[] = {
      "displays.buffer_sizes",   "displays.devices",  "displays.instance_id",
      "displays.open_class",     "displays.property", "displays.query_config",
      "displays.registry_value", "displays.settings", "displays.source_name",
      "displays.target_name"};

  explicit SimDisplays(std::shared_ptr<Faults> faults) : faults_(std::move(faults)) {}

  base::Result<DisplayConfigBufferSizes, WindowsError> display_config_buffer_sizes(
      std::uint32_t flags) override;
  base::Result<DisplayConfig, WindowsError> query_display_config(
      std::uint32_t flags, std::uint32_t path_capacity, std::uint32_t mode_capacity) override;
  base::Result<std::string, WindowsError> source_device_name(std::uint64_t adapter_luid,
                                                             std::uint32_t source_id) override;
  base::Result<DisplayTargetName, WindowsError> target_device_name(
      std::uint64_t adapter_luid, std::uint32_t target_id) override;
  std::optional<display::DisplaySettingsMode> display_settings(std::string_view device_name,
                                                               std::uint32_t mode_index) override;
  std::optional<DisplayDevice> display_device(std::string_view parent, std::uint32_t index,
                                              std::uint32_t flags) override;
  base::Result<std::unique_ptr<DeviceInfoSet>, WindowsError> present_devices(
      const Guid& setup_class) override;
  bool has_device(DeviceInfoSet& set, std::uint32_t index) override;
  base::Result<std::string, std::uint32_t> device_instance_id(DeviceInfoSet& set,
                                                              std::uint32_t index,
                                                              std::uint32_t buffer_units) override;
  base::Result<std::vector<std::uint8_t>, WindowsError> device_registry_value(
      DeviceInfoSet& set, std::uint32_t index, std::string_view value_name) override;
  base::Result<DeviceProperty, WindowsError> device_property(DeviceInfoSet& set,
                                                             std::uint32_t index,
                                                             const DevicePropertyKey& key) override;

  void set_state(SimDisplayState state);
  SimDisplayState state() const;
  // Adds a present device to a setup class, after those it has.
  void add_device(const Guid& setup_class, SimDevice device);

 private:
  // The configuration a valid flag set lists; 87 for any other flag set. Caller holds the lock.
  base::Result<DisplayConfig, WindowsError> answer(std::uint32_t flags) const;

  std::shared_ptr<Faults> faults_;
  mutable std::mutex mutex_;
  SimDisplayState state_;
};

}  // namespace pelmor::windows::sim
