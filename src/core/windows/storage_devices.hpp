#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/windows/windows_error.hpp"

namespace pelmor::windows {

// An open disk or volume device. Closing is the destructor's.
class DeviceHandle {
 public:
  virtual ~DeviceHandle() = default;
};

// What a sized Win32 call answered: its last error (0 on success) and the count it reported
// (bytes for a device control, UTF-16 units for a mount-path list). On ERROR_MORE_DATA and
// ERROR_INSUFFICIENT_BUFFER the count may name more than the buffer holds.
struct SizedReply {
  std::uint32_t error = 0;
  std::uint32_t count = 0;
};

// Why the volume search gave no list: FindFirstVolumeW failed (`at_first`), or FindNextVolumeW
// failed with something else than the end of the list.
struct VolumeSearchError {
  bool at_first = true;
  WindowsError error;
};

struct VolumeInformation {
  std::uint32_t serial_number = 0;
  // The file-system name buffer as Windows filled it (261 units).
  std::u16string file_system;
  // The volume's label, up to its first NUL; empty when it has none.
  std::u16string label;
};

// GetDriveTypeW's answers.
inline constexpr std::uint32_t kDriveUnknown = 0;
inline constexpr std::uint32_t kDriveNoRootDir = 1;
inline constexpr std::uint32_t kDriveRemovable = 2;
inline constexpr std::uint32_t kDriveFixed = 3;
inline constexpr std::uint32_t kDriveRemote = 4;
inline constexpr std::uint32_t kDriveCdrom = 5;
inline constexpr std::uint32_t kDriveRamdisk = 6;

struct DiskFreeSpace {
  std::uint64_t available_to_caller = 0;
  std::uint64_t total = 0;
  std::uint64_t total_free = 0;
};

// Disks and volumes through their device paths: CreateFileW on "\\.\PhysicalDriveN", "\\.\C:"
// or a volume GUID path, DeviceIoControl on the open device, and the volume calls
// (FindFirstVolumeW/FindNextVolumeW, GetVolumePathNamesForVolumeNameW, GetVolumeInformationW,
// GetDiskFreeSpaceExW, GetLogicalDriveStringsW). The replies are Windows' own byte layouts and
// untrusted: the readers in storage.hpp check every length and offset.
class StorageDevices {
 public:
  virtual ~StorageDevices() = default;

  // CreateFileW with `access` (0 asks no read or write right), shared reading and writing, an
  // existing object.
  virtual base::Result<std::unique_ptr<DeviceHandle>, WindowsError> open_device(
      std::string_view path, std::uint32_t access) = 0;
  // DeviceIoControl with `input` and `output`. `output` is filled up to the reported count when
  // that fits.
  virtual SizedReply device_io_control(DeviceHandle& device, std::uint32_t code,
                                       std::span<const std::uint8_t> input,
                                       std::span<std::uint8_t> output) = 0;
  // Every volume GUID path, as Windows spells it (with its trailing backslash), in search order.
  virtual base::Result<std::vector<std::string>, VolumeSearchError> volume_names() = 0;
  // GetVolumePathNamesForVolumeNameW into `buffer`; the count is the reported length in units.
  virtual SizedReply volume_path_names(std::string_view volume_name,
                                       std::span<char16_t> buffer) = 0;
  // GetVolumeInformationW of a root path ("C:\", a GUID path with its backslash).
  virtual base::Result<VolumeInformation, WindowsError> volume_information(
      std::string_view root) = 0;
  virtual base::Result<DiskFreeSpace, WindowsError> disk_free_space(std::string_view root) = 0;
  // GetDriveTypeW of a root path; a device set that cannot tell answers kDriveUnknown.
  virtual std::uint32_t drive_type(std::string_view /*root*/) { return kDriveUnknown; }
  // GetLogicalDriveStringsW into `buffer` ("C:\", NUL, "D:\", NUL, NUL); fails when the call
  // answers 0.
  virtual base::Result<void, WindowsError> logical_drive_strings(std::span<char16_t> buffer) = 0;
};

}  // namespace pelmor::windows
