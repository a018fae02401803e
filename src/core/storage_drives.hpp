#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/windows/storage.hpp"

// The physical drives as the system pages show them: each disk with its volumes folded in,
// classified and named, and the capacity text of all of them.
namespace pelmor::core {

struct StorageDriveInformation {
  std::string model;
  std::string drive_type;
  std::uint64_t total_space_bytes = 0;
  std::uint64_t available_space_bytes = 0;
  std::string file_system;
  std::string mount_point;
  std::vector<std::string> partitions;
  std::vector<std::string> partition_file_systems;
  std::string partition_style;
  std::optional<std::uint32_t> disk_number;
  std::optional<std::uint32_t> volume_serial_number;
  std::optional<std::string> device_path;
  std::optional<std::string> firmware_version;
  std::optional<std::string> serial_number;
  std::optional<std::string> interface_type;
  std::optional<std::string> media_type;
  std::optional<std::string> bus_type;
  std::optional<std::uint32_t> bytes_per_physical_sector;
  std::optional<std::uint32_t> bytes_per_logical_sector;
  std::optional<bool> has_seek_penalty;
  std::optional<bool> supports_trim;
  std::optional<std::uint32_t> spindle_speed_rpm;

  friend bool operator==(const StorageDriveInformation&, const StorageDriveInformation&) = default;
  static auto json_record() {
    using R = StorageDriveInformation;
    return json::record(
               "StorageDriveInformation",
               json::required("model", &R::model).doc(" Drive model name"),
               json::required("drive_type", &R::drive_type)
                   .doc(" Type of drive (e.g., HDD, SSD, NVMe SSD, Removable)"),
               json::required("total_space_bytes", &R::total_space_bytes)
                   .doc(" Total drive capacity in bytes"),
               json::required("available_space_bytes", &R::available_space_bytes)
                   .doc(" Available space in bytes"),
               json::required("file_system", &R::file_system)
                   .doc(" File system type (e.g., NTFS, FAT32)"),
               json::required("mount_point", &R::mount_point)
                   .doc(" Drive mount point (e.g., C:\\)"),
               json::required("partitions", &R::partitions)
                   .doc(" All partitions/volumes on this physical disk"),
               json::defaulted("partition_file_systems", &R::partition_file_systems)
                   .doc(" File system for each visible partition, aligned by index with "
                        "`partitions`"),
               json::required("partition_style", &R::partition_style)
                   .doc(" Partition style (e.g., MBR, GPT)"),
               json::nullable("disk_number", &R::disk_number)
                   .doc(" Physical disk number backing this logical drive, if available"),
               json::nullable("volume_serial_number", &R::volume_serial_number)
                   .doc(" Serial number of the volume, if reported by the OS"),
               json::nullable("device_path", &R::device_path)
                   .doc(" Raw device path (e.g., `\\\\\\\\.\\\\PhysicalDrive0`) if retrievable"),
               json::nullable("firmware_version", &R::firmware_version).doc(" Firmware version"),
               json::nullable("serial_number", &R::serial_number)
                   .doc(" Serial number of the drive itself"),
               json::nullable("interface_type", &R::interface_type)
                   .doc(" Interface type (e.g., SATA, NVMe, USB, SCSI)"),
               json::nullable("media_type", &R::media_type)
                   .doc(" Media type (e.g., SSD, HDD, Removable Media)"),
               json::nullable("bus_type", &R::bus_type)
                   .doc(" Bus type (e.g., SATA, NVMe, USB, SCSI, etc.)"),
               json::nullable("bytes_per_physical_sector", &R::bytes_per_physical_sector)
                   .doc(" Physical sector size in bytes"),
               json::nullable("bytes_per_logical_sector", &R::bytes_per_logical_sector)
                   .doc(" Logical sector size in bytes"),
               json::nullable("has_seek_penalty", &R::has_seek_penalty)
                   .doc(" Whether the drive has seek penalty (true for HDD, false for SSD)"),
               json::nullable("supports_trim", &R::supports_trim)
                   .doc(" Whether the drive supports TRIM (SSD feature)"),
               json::nullable("spindle_speed_rpm", &R::spindle_speed_rpm)
                   .doc(" Spindle speed in RPM (0 for SSDs, 5400/7200/etc for HDDs)"))
        .doc(" Represents detailed information about a single storage drive.");
  }
};

struct StorageInformation {
  std::vector<StorageDriveInformation> drives;

  friend bool operator==(const StorageInformation&, const StorageInformation&) = default;
  static auto json_record() {
    using R = StorageInformation;
    return json::record("StorageInformation",
                        json::required("drives", &R::drives).doc(" List of storage drives"))
        .doc(" Represents information about all storage drives in the system.");
  }
};

// The name of a storage bus type code (1 "SCSI" ... 17 "NVMe", 18 "Microsoft Reserved");
// nothing for 0 and codes above 18.
std::optional<std::string_view> bus_type_name(std::uint8_t code);

// "HDD", "SSD", "NVMe SSD", "Fixed Disk", "Removable" or "Unknown".
std::string_view classify_drive_type(std::optional<bool> has_seek_penalty,
                                     std::optional<bool> supports_trim,
                                     std::optional<std::uint32_t> media_type_code, bool nvme);

// "0 bytes", "1023 bytes", "1 KB", "1.50 KB", "465.76 GB", "1 TB".
std::string format_storage_total(std::uint64_t bytes);

// One record per disk of the inventory, in its order, its volumes folded in: a volume counts
// once in its drive's sizes however many mount paths it has, and the sums saturate.
std::vector<StorageDriveInformation> build_storage_drives(windows::StorageInventory inventory);

// Blocking: the inventory of the machine's disks and volumes, built into records.
std::vector<StorageDriveInformation> collect_storage_drives(windows::StorageDevices& devices);

}  // namespace pelmor::core
