#include "core/storage_drives.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "core/log/format.hpp"

namespace pelmor::core {
namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

bool is_volume_path(std::string_view path) {
  return path.size() >= 11 && path.starts_with("\\\\?\\Volume{");
}

StorageDriveInformation build_drive(windows::PhysicalDriveDetails& disk,
                                    std::vector<windows::VolumeDetails> volumes) {
  std::uint64_t total_sum = 0;
  std::uint64_t free_sum = 0;
  std::vector<std::string> partitions;
  std::vector<std::string> partition_file_systems;
  std::vector<std::string> file_systems;
  std::set<std::string> partition_names;
  std::set<std::string> counted_volumes;
  for (const windows::VolumeDetails& volume : volumes) {
    // A volume mounted at several paths holds its bytes once.
    const bool first_of_volume =
        volume.volume_name.empty() || counted_volumes.insert(volume.volume_name).second;
    if (first_of_volume) {
      if (volume.total_space_bytes)
        total_sum = saturating_add(total_sum, *volume.total_space_bytes);
      if (volume.available_space_bytes) {
        free_sum = saturating_add(free_sum, *volume.available_space_bytes);
      }
    }
    std::optional<std::string> file_system;
    if (volume.file_system && !volume.file_system->empty() && *volume.file_system != "Unknown") {
      file_system = volume.file_system;
    }
    if (!is_volume_path(volume.mount_path)) {
      std::string name = volume.mount_path + "\\";
      if (partition_names.insert(name).second) {
        partitions.push_back(std::move(name));
        partition_file_systems.push_back(file_system.value_or("Unknown"));
      }
    }
    if (file_system) file_systems.push_back(*file_system);
  }
  std::vector<std::string> distinct;
  for (std::string& name : file_systems) {
    if (std::find(distinct.begin(), distinct.end(), name) == distinct.end()) {
      distinct.push_back(std::move(name));
    }
  }
  const std::uint64_t total = disk.size_bytes ? std::max(*disk.size_bytes, total_sum) : total_sum;
  if (partitions.empty() && total > total_sum) {
    distinct.clear();
    free_sum = 0;
  }

  const bool nvme = disk.descriptor_read && disk.bus_type_code == windows::kBusTypeNvme;
  StorageDriveInformation drive;
  drive.model = disk.model.value_or("Unknown");
  drive.drive_type = std::string(
      classify_drive_type(disk.has_seek_penalty, disk.supports_trim, disk.media_type_code, nvme));
  drive.total_space_bytes = total;
  drive.available_space_bytes = std::min(free_sum, total);
  if (distinct.empty()) {
    drive.file_system = "Unknown";
  } else {
    drive.file_system = distinct.front();
    for (std::size_t i = 1; i < distinct.size(); ++i) drive.file_system += ", " + distinct[i];
  }
  drive.mount_point =
      partitions.empty() ? fmt::format("PhysicalDrive{}\\", disk.disk_number) : partitions.front();
  drive.partitions = std::move(partitions);
  drive.partition_file_systems = std::move(partition_file_systems);
  drive.partition_style = disk.partition_style;
  drive.disk_number = disk.disk_number;
  if (!volumes.empty()) drive.volume_serial_number = volumes.front().volume_serial_number;
  drive.device_path = fmt::format("\\\\.\\PhysicalDrive{}", disk.disk_number);
  drive.firmware_version = std::move(disk.firmware_version);
  drive.serial_number = std::move(disk.serial_number);
  if (disk.descriptor_read) {
    if (auto name = bus_type_name(disk.bus_type_code)) {
      drive.interface_type = std::string(*name);
      drive.bus_type = std::string(*name);
    }
  }
  const std::string_view media = windows::media_type_name(
      disk.has_seek_penalty, disk.supports_trim, disk.media_type_code.has_value(),
      disk.media_type_code, disk.descriptor_read, disk.bus_type_code);
  if (media != "Unknown") drive.media_type = std::string(media);
  drive.bytes_per_physical_sector = disk.bytes_per_physical_sector;
  drive.bytes_per_logical_sector = disk.bytes_per_logical_sector;
  drive.has_seek_penalty = disk.has_seek_penalty;
  drive.supports_trim = disk.supports_trim;
  return drive;
}

}  // namespace

std::optional<std::string_view> bus_type_name(std::uint8_t code) {
  static constexpr std::array<std::string_view, 18> kNames{"SCSI",
                                                           "ATAPI",
                                                           "ATA",
                                                           "1394",
                                                           "SSA",
                                                           "Fibre Channel",
                                                           "USB",
                                                           "RAID",
                                                           "iSCSI",
                                                           "SAS",
                                                           "SATA",
                                                           "SD",
                                                           "MMC",
                                                           "Virtual",
                                                           "File Backed Virtual",
                                                           "Storage Spaces",
                                                           "NVMe",
                                                           "Microsoft Reserved"};
  if (code == 0 || code > kNames.size()) return std::nullopt;
  return kNames[code - 1];
}

std::string_view classify_drive_type(std::optional<bool> has_seek_penalty,
                                     std::optional<bool> supports_trim,
                                     std::optional<std::uint32_t> media_type_code, bool nvme) {
  const std::string_view ssd = nvme ? "NVMe SSD" : "SSD";
  if (has_seek_penalty) return *has_seek_penalty ? "HDD" : ssd;
  if (supports_trim.value_or(false)) return ssd;
  switch (media_type_code.value_or(0xFFFFFFFFu)) {
    case 3:
      return nvme ? "NVMe SSD" : "Fixed Disk";
    case 4:
    case 5:
    case 7:
      return "Removable";
    case 12:
      return ssd;
    default:
      return nvme ? "NVMe SSD" : "Unknown";
  }
}

std::string format_storage_total(std::uint64_t bytes) {
  struct Unit {
    std::uint64_t size;
    std::string_view name;
  };
  static constexpr std::array<Unit, 4> kUnits{
      {{1ull << 40, "TB"}, {1ull << 30, "GB"}, {1ull << 20, "MB"}, {1ull << 10, "KB"}}};
  double value = static_cast<double>(bytes);
  std::string_view unit = "bytes";
  for (const Unit& candidate : kUnits) {
    if (bytes >= candidate.size) {
      value = static_cast<double>(bytes) / static_cast<double>(candidate.size);
      unit = candidate.name;
      break;
    }
  }
  const double whole = std::floor(value);
  if (value - whole < 0.01) return fmt::format("{:.0f} {}", whole, unit);
  return fmt::format("{:.2f} {}", value, unit);
}

std::vector<StorageDriveInformation> build_storage_drives(windows::StorageInventory inventory) {
  std::map<std::uint32_t, std::vector<windows::VolumeDetails>> by_disk;
  for (windows::VolumeDetails& volume : inventory.volumes) {
    by_disk[volume.disk_number].push_back(std::move(volume));
  }
  std::vector<StorageDriveInformation> drives;
  drives.reserve(inventory.drives.size());
  for (windows::PhysicalDriveDetails& disk : inventory.drives) {
    std::vector<windows::VolumeDetails> volumes;
    if (auto found = by_disk.find(disk.disk_number); found != by_disk.end()) {
      volumes = std::move(found->second);
      by_disk.erase(found);
    }
    drives.push_back(build_drive(disk, std::move(volumes)));
  }
  return drives;
}

std::vector<StorageDriveInformation> collect_storage_drives(windows::StorageDevices& devices) {
  return build_storage_drives(windows::collect_physical_drives(devices));
}

}  // namespace pelmor::core
