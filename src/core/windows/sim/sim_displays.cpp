/*
 * Answers the display queries from one stored SimDisplayState. The queries that read this state
 * first let the fault list fail them, then take the mutex and search it. Both configuration calls
 * build their result with answer, so the reported sizes fit a later query with the same flags as
 * long as the state has not changed. present_devices copies a device class into a set; the calls
 * that take a set read only that copy and need no lock.
 */
#include "core/windows/sim/sim_displays.hpp"

#include "core/base/utf.hpp"
#include "core/windows/sim/names.hpp"
#include "core/windows/sim/standard_messages.hpp"

namespace pelmor::windows::sim {
namespace {

using base::Unexpected;
using display::kNoModeIndex;

constexpr std::uint32_t kPathKinds =
    kQueryAllPaths | display::kOnlyActivePaths | kQueryDatabaseCurrent;
constexpr std::uint32_t kKnownQueryFlags =
    kPathKinds | display::kVirtualModeAware | kQueryIncludeHmd | display::kVirtualRefreshRateAware;

// Owns its copy of the devices; a device's index is its position in this vector.
struct SimDeviceInfoSet final : DeviceInfoSet {
  std::vector<SimDevice> devices;
};

// Null for a set of another type and for an index past the end. The pointer leads into the set, so
// it is valid only while the set lives and its vector is unchanged.
const SimDevice* device_of(DeviceInfoSet& set, std::uint32_t index) {
  auto* sim_set = dynamic_cast<SimDeviceInfoSet*>(&set);
  if (sim_set == nullptr || index >= sim_set->devices.size()) return nullptr;
  return &sim_set->devices[index];
}

// One half of a virtual-mode index: the plain index, or 0xFFFF for none.
std::uint32_t virtual_half(std::uint32_t plain) {
  return plain == kNoModeIndex ? kNoVirtualModeIndex : plain & 0xFFFF;
}

// Counts UTF-16 units, not bytes or characters: a character outside the basic plane counts as two.
std::size_t utf16_units(std::string_view text) { return base::utf8_to_utf16_lossy(text).size(); }

}  // namespace

base::Result<DisplayConfig, WindowsError> SimDisplays::answer(std::uint32_t flags) const {
  const std::uint32_t kind = flags & kPathKinds;
  // The masked bits are compared as a whole, so no kind bit, or two at once, match neither
  // constant and are refused below.
  const bool one_kind = kind == kQueryAllPaths || kind == display::kOnlyActivePaths;
  if (!one_kind || (flags & ~kKnownQueryFlags) != 0 || (flags & state_.rejected_query_flags) != 0) {
    return Unexpected(sim_error(kErrorInvalidParameter));
  }
  DisplayConfig config;
  // Modes stay unfiltered even when paths are skipped, because the paths refer to them by position
  // and dropping one would shift the rest.
  config.modes = state_.modes;
  for (const display::DisplayConfigPath& stored : state_.paths) {
    if (kind == display::kOnlyActivePaths && (stored.flags & kPathActive) == 0) continue;
    // Changes go to a copy, so the stored indexes stay plain for the next query.
    display::DisplayConfigPath path = stored;
    if ((flags & display::kVirtualModeAware) != 0) {
      path.flags |= kPathSupportVirtualMode;
      const std::uint32_t source = virtual_half(stored.source.mode_index);
      // The high half is the source mode index, the low half the clone group: index 2 becomes
      // 0x00020002.
      path.source.mode_index = (source << 16) | source;
      // The high half is the target mode index and the low half, the desktop image index, is set
      // to none: index 1 becomes 0x0001FFFF.
      path.target.mode_index = (virtual_half(stored.target.mode_index) << 16) | kNoVirtualModeIndex;
    }
    config.paths.push_back(path);
  }
  return config;
}

base::Result<DisplayConfigBufferSizes, WindowsError> SimDisplays::display_config_buffer_sizes(
    std::uint32_t flags) {
  if (auto fault = faults_->take("displays.buffer_sizes", "")) return Unexpected(*fault);
  std::lock_guard lock(mutex_);
  auto config = answer(flags);
  if (!config) return Unexpected(config.error());
  return DisplayConfigBufferSizes{static_cast<std::uint32_t>(config->paths.size()),
                                  static_cast<std::uint32_t>(config->modes.size())};
}

base::Result<DisplayConfig, WindowsError> SimDisplays::query_display_config(
    std::uint32_t flags, std::uint32_t path_capacity, std::uint32_t mode_capacity) {
  if (auto fault = faults_->take("displays.query_config", "")) return Unexpected(*fault);
  std::lock_guard lock(mutex_);
  auto config = answer(flags);
  if (!config) return config;
  // Capacities count entries, and an exact fit passes. A caller whose sizes date from before the
  // state grew ends up here and has to ask for them again.
  if (config->paths.size() > path_capacity || config->modes.size() > mode_capacity) {
    return Unexpected(sim_error(kErrorInsufficientBuffer));
  }
  return config;
}

base::Result<std::string, WindowsError> SimDisplays::source_device_name(std::uint64_t adapter_luid,
                                                                        std::uint32_t source_id) {
  if (auto fault = faults_->take("displays.source_name", "")) return Unexpected(*fault);
  std::lock_guard lock(mutex_);
  for (const SimDisplaySource& source : state_.sources) {
    // An id counts only together with its adapter, since two adapters may use the same id. The
    // first match wins.
    if (source.adapter_luid == adapter_luid && source.id == source_id) {
      return source.gdi_device_name;
    }
  }
  return Unexpected(sim_error(kErrorInvalidParameter));
}

base::Result<DisplayTargetName, WindowsError> SimDisplays::target_device_name(
    std::uint64_t adapter_luid, std::uint32_t target_id) {
  if (auto fault = faults_->take("displays.target_name", "")) return Unexpected(*fault);
  std::lock_guard lock(mutex_);
  for (const SimDisplayTarget& target : state_.targets) {
    if (target.adapter_luid == adapter_luid && target.id == target_id) return target.name;
  }
  return Unexpected(sim_error(kErrorInvalidParameter));
}

std::optional<display::DisplaySettingsMode> SimDisplays::display_settings(
    std::string_view device_name, std::uint32_t mode_index) {
  // The return type carries no error, so a fault looks the same to the caller as an unknown device
  // or the end of the modes.
  if (faults_->take("displays.settings", device_name)) return std::nullopt;
  std::lock_guard lock(mutex_);
  for (const SimDisplayDevice& device : state_.display_devices) {
    if (!names_equal(device.device.device_name, device_name)) continue;
    // With three modes, indexes 0 to 2 answer and 3 gives nullopt, which ends a caller's count
    // upwards. Later devices of the same name are not tried.
    if (mode_index >= device.modes.size()) return std::nullopt;
    return device.modes[mode_index];
  }
  return std::nullopt;
}

std::optional<DisplayDevice> SimDisplays::display_device(std::string_view parent,
                                                         std::uint32_t index, std::uint32_t flags) {
  if (faults_->take("displays.devices", parent)) return std::nullopt;
  std::lock_guard lock(mutex_);
  // An empty parent lists the display devices themselves, and flags plays no part; any other
  // parent lists the monitors of the device with that name.
  if (parent.empty()) {
    if (index >= state_.display_devices.size()) return std::nullopt;
    return state_.display_devices[index].device;
  }
  for (const SimDisplayDevice& device : state_.display_devices) {
    if (!names_equal(device.device.device_name, parent)) continue;
    if (index >= device.monitors.size()) return std::nullopt;
    const SimDisplayMonitor& monitor = device.monitors[index];
    return DisplayDevice{
        monitor.state_flags, monitor.device_name, monitor.device_string,
        (flags & kGetDeviceInterfaceName) != 0 ? monitor.interface_name : monitor.device_id,
        monitor.device_key};
  }
  return std::nullopt;
}

base::Result<std::unique_ptr<DeviceInfoSet>, WindowsError> SimDisplays::present_devices(
    const Guid& setup_class) {
  if (auto fault = faults_->take("displays.open_class", guid_text(setup_class))) {
    return Unexpected(*fault);
  }
  auto set = std::make_unique<SimDeviceInfoSet>();
  std::lock_guard lock(mutex_);
  // A class without an entry gives an empty set, not an error. find is used because operator[]
  // would add the class to the state.
  if (auto found = state_.device_classes.find(setup_class); found != state_.device_classes.end()) {
    set->devices = found->second;
  }
  return std::unique_ptr<DeviceInfoSet>(std::move(set));
}

bool SimDisplays::has_device(DeviceInfoSet& set, std::uint32_t index) {
  return device_of(set, index) != nullptr;
}

base::Result<std::string, std::uint32_t> SimDisplays::device_instance_id(
    DeviceInfoSet& set, std::uint32_t index, std::uint32_t buffer_units) {
  const SimDevice* device = device_of(set, index);
  // The error value is the room needed in units. Zero means a failure that more room does not
  // cure, and cannot be mistaken for a size because the NUL makes each real need at least 1.
  if (device == nullptr) return Unexpected(0u);
  if (faults_->take("displays.instance_id", device->instance_id)) return Unexpected(0u);
  // Asks for one unit more than offered, 201 for 200, so a caller that enlarges its buffer and
  // retries needs its own limit.
  if (device->instance_id_grows) return Unexpected(buffer_units + 1);
  // The identifier and its NUL.
  const std::size_t needed = utf16_units(device->instance_id) + 1;
  // An identifier of 10 units needs 11: a buffer of 10 is refused with 11, and one of 11 succeeds.
  if (needed > buffer_units) return Unexpected(static_cast<std::uint32_t>(needed));
  return device->instance_id;
}

base::Result<std::vector<std::uint8_t>, WindowsError> SimDisplays::device_registry_value(
    DeviceInfoSet& set, std::uint32_t index, std::string_view value_name) {
  const SimDevice* device = device_of(set, index);
  // The device is looked up before the fault list is asked, because its instance identifier is the
  // fault's subject.
  if (device == nullptr) return Unexpected(sim_error(kErrorNoMoreItems));
  if (auto fault = faults_->take("displays.registry_value", device->instance_id)) {
    return Unexpected(*fault);
  }
  // Searched in stored order, so the first of two names that differ only in case is returned.
  for (const auto& [name, bytes] : device->registry) {
    if (names_equal(name, value_name)) return bytes;
  }
  return Unexpected(sim_error(kErrorFileNotFound));
}

base::Result<DeviceProperty, WindowsError> SimDisplays::device_property(
    DeviceInfoSet& set, std::uint32_t index, const DevicePropertyKey& key) {
  const SimDevice* device = device_of(set, index);
  if (device == nullptr) return Unexpected(sim_error(kErrorNoMoreItems));
  if (auto fault = faults_->take("displays.property", device->instance_id)) {
    return Unexpected(*fault);
  }
  auto found = device->properties.find(key);
  // A device that lacks the property gets a different error from an index past the end, so a
  // caller can tell the two apart.
  if (found == device->properties.end()) return Unexpected(sim_error(kErrorNotFound));
  return found->second;
}

// Replaces the state as a whole. Device sets that are already open keep the devices they copied.
void SimDisplays::set_state(SimDisplayState state) {
  std::lock_guard lock(mutex_);
  state_ = std::move(state);
}

SimDisplayState SimDisplays::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void SimDisplays::add_device(const Guid& setup_class, SimDevice device) {
  std::lock_guard lock(mutex_);
  // operator[] creates the class entry when this is its first device.
  state_.device_classes[setup_class].push_back(std::move(device));
}

}  // namespace pelmor::windows::sim
