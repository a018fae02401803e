#include <windows.h>
// After windows.h:
#include <devpropdef.h>
#include <setupapi.h>

#include <map>
#include <vector>

#include "core/windows/win32/wide.hpp"
#include "core/windows/win32/win32_facilities.hpp"

// Newer than the MinGW headers: the query flag for virtual refresh rates and the path flag of a
// boosted refresh rate.
#ifndef QDC_VIRTUAL_REFRESH_RATE_AWARE
#define QDC_VIRTUAL_REFRESH_RATE_AWARE 0x00000040
#endif
#ifndef DISPLAYCONFIG_PATH_BOOST_REFRESH_RATE
#define DISPLAYCONFIG_PATH_BOOST_REFRESH_RATE 0x00000010
#endif

namespace pelmor::windows::win32 {
namespace {

using base::Unexpected;

static_assert(QDC_VIRTUAL_REFRESH_RATE_AWARE == display::kVirtualRefreshRateAware);
static_assert(QDC_ONLY_ACTIVE_PATHS == display::kOnlyActivePaths);
static_assert(QDC_VIRTUAL_MODE_AWARE == display::kVirtualModeAware);
static_assert(DISPLAYCONFIG_PATH_BOOST_REFRESH_RATE == display::kPathBoostRefreshRate);
static_assert(DISPLAYCONFIG_PATH_ACTIVE == kPathActive);
static_assert(DISPLAYCONFIG_MODE_INFO_TYPE_SOURCE == display::kModeTypeSource);
static_assert(DISPLAYCONFIG_MODE_INFO_TYPE_TARGET == display::kModeTypeTarget);
static_assert(sizeof(DISPLAYCONFIG_SOURCE_DEVICE_NAME) == 84);
static_assert(sizeof(DISPLAYCONFIG_TARGET_DEVICE_NAME) == 420);
static_assert(sizeof(DISPLAY_DEVICEW) == 840);
static_assert(sizeof(DEVMODEW) == 220);
static_assert(sizeof(SP_DEVINFO_DATA) == 32);

WindowsError status_error(LONG status) { return windows_error(static_cast<DWORD>(status)); }

LUID to_luid(std::uint64_t packed) {
  LUID luid;
  luid.LowPart = static_cast<DWORD>(packed & 0xFFFFFFFFu);
  luid.HighPart = static_cast<LONG>(static_cast<std::uint32_t>(packed >> 32));
  return luid;
}

std::uint64_t from_luid(const LUID& luid) {
  return display::pack_luid(luid.LowPart, luid.HighPart);
}

GUID to_guid(const Guid& guid) {
  GUID out;
  out.Data1 = guid.data1;
  out.Data2 = guid.data2;
  out.Data3 = guid.data3;
  for (std::size_t i = 0; i < 8; ++i) out.Data4[i] = guid.data4[i];
  return out;
}

template <std::size_t N>
std::string text_of(const WCHAR (&buffer)[N]) {
  return from_wide_buffer(buffer, N);
}

// A device information set with the devices enumerated so far.
class Win32DeviceInfoSet final : public DeviceInfoSet {
 public:
  explicit Win32DeviceInfoSet(HDEVINFO set) : set_(set) {}
  Win32DeviceInfoSet(const Win32DeviceInfoSet&) = delete;
  Win32DeviceInfoSet& operator=(const Win32DeviceInfoSet&) = delete;
  ~Win32DeviceInfoSet() override { SetupDiDestroyDeviceInfoList(set_); }

  HDEVINFO get() const { return set_; }

  // The device's SP_DEVINFO_DATA, enumerated on first use.
  SP_DEVINFO_DATA* device(std::uint32_t index) {
    if (auto found = devices_.find(index); found != devices_.end()) return &found->second;
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof(data);
    if (!SetupDiEnumDeviceInfo(set_, index, &data)) return nullptr;
    return &devices_.emplace(index, data).first->second;
  }

 private:
  HDEVINFO set_;
  std::map<std::uint32_t, SP_DEVINFO_DATA> devices_;
};

// The set and device a call names, or the error for a set of another machine or past the end.
struct DeviceRef {
  HDEVINFO set = nullptr;
  SP_DEVINFO_DATA* device = nullptr;
};
base::Result<DeviceRef, WindowsError> device_ref(DeviceInfoSet& set, std::uint32_t index) {
  auto* win32_set = dynamic_cast<Win32DeviceInfoSet*>(&set);
  if (win32_set == nullptr) return Unexpected(windows_error(ERROR_INVALID_HANDLE));
  SP_DEVINFO_DATA* device = win32_set->device(index);
  if (device == nullptr) return Unexpected(last_error());
  return DeviceRef{win32_set->get(), device};
}

class Win32Displays final : public Displays {
 public:
  base::Result<DisplayConfigBufferSizes, WindowsError> display_config_buffer_sizes(
      std::uint32_t flags) override {
    UINT32 paths = 0;
    UINT32 modes = 0;
    const LONG status = GetDisplayConfigBufferSizes(flags, &paths, &modes);
    if (status != ERROR_SUCCESS) return Unexpected(status_error(status));
    return DisplayConfigBufferSizes{paths, modes};
  }

  base::Result<DisplayConfig, WindowsError> query_display_config(
      std::uint32_t flags, std::uint32_t path_capacity, std::uint32_t mode_capacity) override {
    std::vector<DISPLAYCONFIG_PATH_INFO> paths(path_capacity);
    std::vector<DISPLAYCONFIG_MODE_INFO> modes(mode_capacity);
    UINT32 path_count = path_capacity;
    UINT32 mode_count = mode_capacity;
    const LONG status =
        QueryDisplayConfig(flags, &path_count, paths.data(), &mode_count, modes.data(), nullptr);
    if (status != ERROR_SUCCESS) return Unexpected(status_error(status));
    DisplayConfig config;
    for (UINT32 i = 0; i < std::min(path_count, path_capacity); ++i) {
      const DISPLAYCONFIG_PATH_INFO& path = paths[i];
      display::DisplayConfigPath out;
      out.source = {from_luid(path.sourceInfo.adapterId), path.sourceInfo.id,
                    path.sourceInfo.modeInfoIdx};
      out.target = {from_luid(path.targetInfo.adapterId), path.targetInfo.id,
                    path.targetInfo.modeInfoIdx};
      out.flags = path.flags;
      config.paths.push_back(out);
    }
    for (UINT32 i = 0; i < std::min(mode_count, mode_capacity); ++i) {
      const DISPLAYCONFIG_MODE_INFO& mode = modes[i];
      display::DisplayConfigMode out;
      out.type = static_cast<std::uint32_t>(mode.infoType);
      out.id = mode.id;
      out.adapter_luid = from_luid(mode.adapterId);
      if (mode.infoType == DISPLAYCONFIG_MODE_INFO_TYPE_SOURCE) {
        out.width = mode.sourceMode.width;
        out.height = mode.sourceMode.height;
        out.position_x = mode.sourceMode.position.x;
        out.position_y = mode.sourceMode.position.y;
      } else if (mode.infoType == DISPLAYCONFIG_MODE_INFO_TYPE_TARGET) {
        out.vsync_numerator = mode.targetMode.targetVideoSignalInfo.vSyncFreq.Numerator;
        out.vsync_denominator = mode.targetMode.targetVideoSignalInfo.vSyncFreq.Denominator;
      }
      config.modes.push_back(out);
    }
    return config;
  }

  base::Result<std::string, WindowsError> source_device_name(std::uint64_t adapter_luid,
                                                             std::uint32_t source_id) override {
    DISPLAYCONFIG_SOURCE_DEVICE_NAME request{};
    request.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME;
    request.header.size = sizeof(request);
    request.header.adapterId = to_luid(adapter_luid);
    request.header.id = source_id;
    const LONG status = DisplayConfigGetDeviceInfo(&request.header);
    if (status != ERROR_SUCCESS) return Unexpected(status_error(status));
    return text_of(request.viewGdiDeviceName);
  }

  base::Result<DisplayTargetName, WindowsError> target_device_name(
      std::uint64_t adapter_luid, std::uint32_t target_id) override {
    DISPLAYCONFIG_TARGET_DEVICE_NAME request{};
    request.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_NAME;
    request.header.size = sizeof(request);
    request.header.adapterId = to_luid(adapter_luid);
    request.header.id = target_id;
    const LONG status = DisplayConfigGetDeviceInfo(&request.header);
    if (status != ERROR_SUCCESS) return Unexpected(status_error(status));
    DisplayTargetName name;
    name.output_technology = static_cast<std::uint32_t>(request.outputTechnology);
    name.edid_manufacture_id = request.edidManufactureId;
    name.edid_product_code_id = request.edidProductCodeId;
    name.connector_instance = request.connectorInstance;
    name.friendly_name = text_of(request.monitorFriendlyDeviceName);
    name.device_path = text_of(request.monitorDevicePath);
    return name;
  }

  std::optional<display::DisplaySettingsMode> display_settings(std::string_view device_name,
                                                               std::uint32_t mode_index) override {
    auto name = to_wide(device_name);
    if (!name) return std::nullopt;
    DEVMODEW mode{};
    mode.dmSize = sizeof(mode);
    mode.dmDriverExtra = 0;
    if (!EnumDisplaySettingsW(name->c_str(), mode_index, &mode)) return std::nullopt;
    return display::DisplaySettingsMode{mode.dmPelsWidth, mode.dmPelsHeight,
                                        mode.dmDisplayFrequency};
  }

  std::optional<DisplayDevice> display_device(std::string_view parent, std::uint32_t index,
                                              std::uint32_t flags) override {
    std::wstring parent_name;
    if (!parent.empty()) {
      auto wide = to_wide(parent);
      if (!wide) return std::nullopt;
      parent_name = std::move(*wide);
    }
    DISPLAY_DEVICEW device{};
    device.cb = sizeof(device);
    if (!EnumDisplayDevicesW(parent.empty() ? nullptr : parent_name.c_str(), index, &device,
                             flags)) {
      return std::nullopt;
    }
    return DisplayDevice{device.StateFlags, text_of(device.DeviceName),
                         text_of(device.DeviceString), text_of(device.DeviceID),
                         text_of(device.DeviceKey)};
  }

  base::Result<std::unique_ptr<DeviceInfoSet>, WindowsError> present_devices(
      const Guid& setup_class) override {
    const GUID guid = to_guid(setup_class);
    HDEVINFO set = SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return Unexpected(last_error());
    return std::unique_ptr<DeviceInfoSet>(std::make_unique<Win32DeviceInfoSet>(set));
  }

  bool has_device(DeviceInfoSet& set, std::uint32_t index) override {
    return device_ref(set, index).has_value();
  }

  base::Result<std::string, std::uint32_t> device_instance_id(DeviceInfoSet& set,
                                                              std::uint32_t index,
                                                              std::uint32_t buffer_units) override {
    auto ref = device_ref(set, index);
    if (!ref) return Unexpected(0u);
    std::vector<WCHAR> buffer(buffer_units, L'\0');
    DWORD required = 0;
    if (!SetupDiGetDeviceInstanceIdW(ref->set, ref->device, buffer.data(),
                                     static_cast<DWORD>(buffer.size()), &required)) {
      return Unexpected(static_cast<std::uint32_t>(required));
    }
    return from_wide_buffer(buffer.data(), buffer.size());
  }

  base::Result<std::vector<std::uint8_t>, WindowsError> device_registry_value(
      DeviceInfoSet& set, std::uint32_t index, std::string_view value_name) override {
    auto ref = device_ref(set, index);
    if (!ref) return Unexpected(ref.error());
    auto name = to_wide(value_name);
    if (!name) return Unexpected(name.error());
    HKEY key =
        SetupDiOpenDevRegKey(ref->set, ref->device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == nullptr || key == INVALID_HANDLE_VALUE) return Unexpected(last_error());
    DWORD first_size = 0;
    LONG status = RegQueryValueExW(key, name->c_str(), nullptr, nullptr, nullptr, &first_size);
    std::vector<std::uint8_t> bytes;
    if (status == ERROR_SUCCESS && first_size != 0) {
      bytes.assign(first_size, 0);
      DWORD second_size = first_size;
      status = RegQueryValueExW(key, name->c_str(), nullptr, nullptr, bytes.data(), &second_size);
      bytes.resize(std::min(first_size, second_size));
    }
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return Unexpected(status_error(status));
    return bytes;
  }

  base::Result<DeviceProperty, WindowsError> device_property(
      DeviceInfoSet& set, std::uint32_t index, const DevicePropertyKey& key) override {
    auto ref = device_ref(set, index);
    if (!ref) return Unexpected(ref.error());
    DEVPROPKEY property_key;
    property_key.fmtid = to_guid(key.fmtid);
    property_key.pid = key.pid;
    DEVPROPTYPE type = 0;
    DWORD required = 0;
    if (!SetupDiGetDevicePropertyW(ref->set, ref->device, &property_key, &type, nullptr, 0,
                                   &required, 0)) {
      const DWORD error = GetLastError();
      if (error != ERROR_INSUFFICIENT_BUFFER) return Unexpected(windows_error(error));
    }
    DeviceProperty property;
    property.type = type;
    if (required == 0) return property;
    property.bytes.assign(required, 0);
    DWORD returned = 0;
    if (!SetupDiGetDevicePropertyW(ref->set, ref->device, &property_key, &type,
                                   property.bytes.data(), required, &returned, 0)) {
      return Unexpected(last_error());
    }
    property.type = type;
    property.bytes.resize(std::min(required, returned));
    return property;
  }
};

}  // namespace

std::unique_ptr<Displays> make_displays() { return std::make_unique<Win32Displays>(); }

}  // namespace pelmor::windows::win32
