#include <windows.h>

#include <algorithm>
#include <cstring>

#include "core/windows/win32/unique_handle.hpp"
#include "core/windows/win32/wide.hpp"
#include "core/windows/win32/win32_facilities.hpp"

namespace pelmor::windows::win32 {
namespace {

using base::Unexpected;

class Win32Device final : public DeviceHandle {
 public:
  explicit Win32Device(UniqueHandle handle) : handle_(std::move(handle)) {}
  HANDLE get() const { return handle_.get(); }

 private:
  UniqueHandle handle_;
};

// Volume search handles close with FindVolumeClose, not CloseHandle.
class VolumeSearch {
 public:
  explicit VolumeSearch(HANDLE handle) : handle_(handle) {}
  ~VolumeSearch() {
    if (handle_ != INVALID_HANDLE_VALUE) FindVolumeClose(handle_);
  }
  VolumeSearch(const VolumeSearch&) = delete;
  VolumeSearch& operator=(const VolumeSearch&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

constexpr DWORD kNameUnits = MAX_PATH + 1;

class Win32StorageDevices final : public StorageDevices {
 public:
  base::Result<std::unique_ptr<DeviceHandle>, WindowsError> open_device(
      std::string_view path, std::uint32_t access) override {
    auto wide = to_wide(path);
    if (!wide) return Unexpected(std::move(wide.error()));
    UniqueHandle handle(CreateFileW(wide->c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) return Unexpected(last_error());
    return std::unique_ptr<DeviceHandle>(std::make_unique<Win32Device>(std::move(handle)));
  }

  SizedReply device_io_control(DeviceHandle& device, std::uint32_t code,
                               std::span<const std::uint8_t> input,
                               std::span<std::uint8_t> output) override {
    DWORD returned = 0;
    const BOOL ok =
        DeviceIoControl(static_cast<Win32Device&>(device).get(), code,
                        input.empty() ? nullptr : const_cast<std::uint8_t*>(input.data()),
                        static_cast<DWORD>(input.size()), output.empty() ? nullptr : output.data(),
                        static_cast<DWORD>(output.size()), &returned, nullptr);
    if (!ok) return {GetLastError(), returned};
    return {0, returned};
  }

  base::Result<std::vector<std::string>, VolumeSearchError> volume_names() override {
    std::vector<wchar_t> name(kNameUnits, L'\0');
    VolumeSearch search(FindFirstVolumeW(name.data(), kNameUnits));
    if (search.get() == INVALID_HANDLE_VALUE) {
      return Unexpected(VolumeSearchError{true, last_error()});
    }
    std::vector<std::string> names;
    for (;;) {
      names.push_back(from_wide_buffer(name.data(), name.size()));
      std::fill(name.begin(), name.end(), L'\0');
      if (FindNextVolumeW(search.get(), name.data(), kNameUnits)) continue;
      const DWORD error = GetLastError();
      if (error == ERROR_NO_MORE_FILES) return names;
      return Unexpected(VolumeSearchError{false, windows_error(error)});
    }
  }

  SizedReply volume_path_names(std::string_view volume_name, std::span<char16_t> buffer) override {
    auto wide = to_wide(volume_name);
    if (!wide) return {ERROR_INVALID_NAME, 0};
    DWORD length = 0;
    if (!GetVolumePathNamesForVolumeNameW(wide->c_str(), reinterpret_cast<wchar_t*>(buffer.data()),
                                          static_cast<DWORD>(buffer.size()), &length)) {
      return {GetLastError(), length};
    }
    return {0, length};
  }

  base::Result<VolumeInformation, WindowsError> volume_information(std::string_view root) override {
    auto wide = to_wide(root);
    if (!wide) return Unexpected(std::move(wide.error()));
    std::vector<wchar_t> label(kNameUnits, L'\0');
    std::vector<wchar_t> file_system(kNameUnits, L'\0');
    DWORD serial = 0;
    if (!GetVolumeInformationW(wide->c_str(), label.data(), kNameUnits, &serial, nullptr, nullptr,
                               file_system.data(), kNameUnits)) {
      return Unexpected(last_error());
    }
    VolumeInformation information;
    information.serial_number = serial;
    std::u16string name(file_system.size(), u'\0');
    std::memcpy(name.data(), file_system.data(), file_system.size() * sizeof(wchar_t));
    information.file_system = std::move(name);
    const std::size_t label_units = std::find(label.begin(), label.end(), L'\0') - label.begin();
    information.label.resize(label_units);
    std::memcpy(information.label.data(), label.data(), label_units * sizeof(wchar_t));
    return information;
  }

  std::uint32_t drive_type(std::string_view root) override {
    auto wide = to_wide(root);
    if (!wide) return kDriveUnknown;
    return GetDriveTypeW(wide->c_str());
  }

  base::Result<DiskFreeSpace, WindowsError> disk_free_space(std::string_view root) override {
    auto wide = to_wide(root);
    if (!wide) return Unexpected(std::move(wide.error()));
    ULARGE_INTEGER available{}, total{}, total_free{};
    if (!GetDiskFreeSpaceExW(wide->c_str(), &available, &total, &total_free)) {
      return Unexpected(last_error());
    }
    return DiskFreeSpace{available.QuadPart, total.QuadPart, total_free.QuadPart};
  }

  base::Result<void, WindowsError> logical_drive_strings(std::span<char16_t> buffer) override {
    const DWORD length = GetLogicalDriveStringsW(static_cast<DWORD>(buffer.size()),
                                                 reinterpret_cast<wchar_t*>(buffer.data()));
    if (length == 0) return Unexpected(last_error());
    return {};
  }
};

}  // namespace

std::unique_ptr<StorageDevices> make_storage_devices() {
  return std::make_unique<Win32StorageDevices>();
}

}  // namespace pelmor::windows::win32
