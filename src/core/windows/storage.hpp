#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.hpp"
#include "core/windows/storage_devices.hpp"
#include "core/windows/windows_error.hpp"

// What the program reads of disks and volumes: one record per physical disk (descriptor,
// geometry, seek penalty, trim, alignment, partition style), one per mount path of a volume, and
// the inventory of both. Everything is blocking and reads the devices afresh.
namespace pelmor::windows {

inline constexpr std::uint32_t kIoctlStorageQueryProperty = 0x002D1400;
inline constexpr std::uint32_t kIoctlStorageGetDeviceNumber = 0x002D1080;
inline constexpr std::uint32_t kIoctlDiskGetDriveGeometryEx = 0x000700A0;
inline constexpr std::uint32_t kIoctlDiskGetDriveLayoutEx = 0x00070050;
inline constexpr std::uint32_t kIoctlDiskPerformance = 0x00070020;

// The property ids of a storage property query.
inline constexpr std::uint32_t kStorageDeviceProperty = 0;
inline constexpr std::uint32_t kStorageAccessAlignmentProperty = 6;
inline constexpr std::uint32_t kStorageDeviceSeekPenaltyProperty = 7;
inline constexpr std::uint32_t kStorageDeviceTrimProperty = 8;

inline constexpr std::uint8_t kBusTypeNvme = 17;

// A growing reply never asks for more than this: a device that keeps answering "more data"
// is refused rather than followed into any size it names.
inline constexpr std::uint32_t kMaxDeviceReplyBytes = 1u << 20;

struct StorageDeviceNumber {
  std::uint32_t device_type = 0;
  std::uint32_t device_number = 0;
  std::uint32_t partition_number = 0;
  friend bool operator==(const StorageDeviceNumber&, const StorageDeviceNumber&) = default;
};

struct PhysicalDriveDetails {
  std::uint32_t disk_number = 0;
  std::optional<std::uint64_t> size_bytes;
  std::optional<std::uint32_t> media_type_code;
  std::string partition_style = "Unknown";
  std::optional<std::uint32_t> bytes_per_logical_sector;
  std::optional<std::uint32_t> bytes_per_physical_sector;
  std::optional<bool> has_seek_penalty;
  std::optional<bool> supports_trim;
  bool descriptor_read = false;
  std::uint8_t bus_type_code = 0;
  std::optional<std::string> model;
  std::optional<std::string> serial_number;
  std::optional<std::string> firmware_version;
  friend bool operator==(const PhysicalDriveDetails&, const PhysicalDriveDetails&) = default;
};

struct VolumeDetails {
  std::optional<std::uint64_t> total_space_bytes;
  std::optional<std::uint64_t> available_space_bytes;
  std::string mount_path;
  std::optional<std::string> file_system;
  std::optional<std::uint32_t> volume_serial_number;
  std::uint32_t disk_number = 0;
  // The volume GUID path the record came from, shared by every mount path of one volume; empty
  // for a drive letter only the drive-letter pass reached.
  std::string volume_name;
  friend bool operator==(const VolumeDetails&, const VolumeDetails&) = default;
};

struct StorageInventory {
  std::vector<PhysicalDriveDetails> drives;  // ascending disk number, one per number
  std::vector<VolumeDetails> volumes;        // enumeration order
};

// "{name} returned {count} bytes, expected at least {minimum}" (E_FAIL).
WindowsError short_reply_error(std::string_view name, std::uint64_t count, std::uint64_t minimum);

// DeviceIoControl without input into a zero-filled buffer of `initial_size` bytes, grown while
// the device answers ERROR_INSUFFICIENT_BUFFER or ERROR_MORE_DATA: to the count it reported when
// that is larger, else to twice the size. A size that would not grow, or would pass
// kMaxDeviceReplyBytes, ends in short_reply_error(name, reported count, current size). The bytes
// are cut to the smaller of the buffer and the reported count.
base::Result<std::vector<std::uint8_t>, WindowsError> device_io_control_growing(
    StorageDevices& devices, DeviceHandle& device, std::uint32_t code, std::uint32_t initial_size,
    std::string_view name);

// IOCTL_STORAGE_GET_DEVICE_NUMBER; a reply under 12 bytes is short_reply_error.
base::Result<StorageDeviceNumber, WindowsError> query_device_number(StorageDevices& devices,
                                                                    DeviceHandle& device);

// "\\.\PhysicalDrive{n}" opened with access 0 and asked every question; only the open can fail.
base::Result<PhysicalDriveDetails, WindowsError> query_physical_drive(StorageDevices& devices,
                                                                      std::uint32_t disk_number);

// The NUL-terminated string at `offset` within the first `valid` bytes of a descriptor, decoded
// as UTF-8 with replacement and trimmed; nothing for offset 0, an offset at or past the valid
// bytes, or an empty result.
std::optional<std::string> descriptor_string(std::span<const std::uint8_t> bytes, std::size_t valid,
                                             std::uint32_t offset);

// "SSD", "HDD", "Fixed Disk", "Removable Media" or "Unknown".
std::string_view media_type_name(std::optional<bool> has_seek_penalty,
                                 std::optional<bool> supports_trim, bool geometry_read,
                                 std::optional<std::uint32_t> media_type_code, bool descriptor_read,
                                 std::uint8_t bus_type_code);

// One mount path's record; never fails (a refused size leaves sizes and file system absent).
VolumeDetails query_volume_details(StorageDevices& devices, std::string_view mount_path,
                                   std::uint32_t disk_number);

// Every mounted volume, one record per mount path (or per volume without one), then the drive
// letters the volume pass did not reach.
std::vector<VolumeDetails> enumerate_volumes(StorageDevices& devices);

// The same listing for a reader that must not take a partial one for the machine's volumes: a
// volume search that fails as a whole (FindFirstVolumeW refused for another reason than there
// being no volume, or FindNextVolumeW failing before the end) is its error, where
// enumerate_volumes would go on with the drive letters alone.
base::Result<std::vector<VolumeDetails>, WindowsError> try_enumerate_volumes(
    StorageDevices& devices);

// (mount path, disk number) of every record in order, leaving out the volumes that have no drive
// letter or folder mount (a mount path of 11 bytes or more that starts with "\\?\Volume{").
std::vector<std::pair<std::string, std::uint32_t>> volume_mount_pairs(
    std::vector<VolumeDetails> volumes);

// The volumes and the physical disks behind them, with every other disk the probe of numbers
// 0, 1, 2... finds before eight misses in a row.
StorageInventory collect_physical_drives(StorageDevices& devices);

}  // namespace pelmor::windows
