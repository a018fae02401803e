#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.hpp"
#include "core/windows/sim/faults.hpp"
#include "core/windows/storage_devices.hpp"

namespace pelmor::windows::sim {

// A disk's steady activity: IOCTL_DISK_PERFORMANCE counts it up from the clock's first reading.
struct SimDiskActivity {
  std::uint64_t read_bytes_per_sec = 0;
  std::uint64_t write_bytes_per_sec = 0;
  std::uint32_t reads_per_sec = 0;
  std::uint32_t writes_per_sec = 0;
  std::uint32_t read_time_percent = 0;   // of the elapsed time; the rest not written is idle
  std::uint32_t write_time_percent = 0;
  std::uint32_t queue_depth = 0;
  friend bool operator==(const SimDiskActivity&, const SimDiskActivity&) = default;
};

// One simulated physical disk. An absent answer is refused with ERROR_NOT_SUPPORTED (50), as
// drivers that do not implement a query do.
struct SimDisk {
  std::uint32_t number = 0;
  bool descriptor = true;  // answers the device descriptor
  std::uint8_t bus_type = 0;
  std::string vendor;
  std::string model;
  std::string firmware;
  std::string serial;
  std::optional<std::uint64_t> size;  // the geometry (with media_type)
  std::uint32_t media_type = 12;
  std::optional<bool> seek_penalty;
  std::optional<bool> trim;
  std::optional<std::uint32_t> logical_sector;  // the alignment, when either is present
  std::optional<std::uint32_t> physical_sector;
  std::optional<std::uint32_t> partition_style;  // the layout: 0 MBR, 1 GPT, 2 RAW
  std::optional<SimDiskActivity> activity;        // the performance counters
  friend bool operator==(const SimDisk&, const SimDisk&) = default;
};

// One simulated volume on one disk.
struct SimVolume {
  std::string name;  // "\\?\Volume{...}\"
  std::uint32_t disk = 0;
  std::vector<std::string> mount_paths;  // "C:\", "C:\Data\Mount\"
  std::string file_system;               // empty: none
  std::uint32_t serial = 0;
  std::optional<std::uint64_t> total;  // absent: the free-space query fails (no medium)
  std::uint64_t free = 0;
  std::string label;                       // empty: none
  std::uint32_t drive_type = kDriveFixed;  // as GetDriveTypeW answers for its roots
  friend bool operator==(const SimVolume&, const SimVolume&) = default;
};

// The simulated disks and volumes. Devices open by "\\.\PhysicalDriveN", by "\\.\C:" for a
// volume's drive letter, and by a volume's GUID path without its backslash; each answers the
// device controls in Windows' byte layouts. The drive strings are every drive-letter mount path.
//
// Fault calls (subjects): storage_devices.open (the path), storage_devices.io_control (the path
// the device was opened by), storage_devices.volume_names, storage_devices.volume_paths (the
// volume name), storage_devices.volume_information and storage_devices.free_space (the root),
// storage_devices.drive_strings.
class SimStorageDevices final : public StorageDevices {
 public:
  static constexpr std::string_view kFaultCalls[] = {
      "storage_devices.drive_strings",      "storage_devices.free_space",
      "storage_devices.io_control",         "storage_devices.open",
      "storage_devices.volume_information", "storage_devices.volume_names",
      "storage_devices.volume_paths"};

  explicit SimStorageDevices(std::shared_ptr<Faults> faults) : faults_(std::move(faults)) {}

  base::Result<std::unique_ptr<DeviceHandle>, WindowsError> open_device(
      std::string_view path, std::uint32_t access) override;
  SizedReply device_io_control(DeviceHandle& device, std::uint32_t code,
                               std::span<const std::uint8_t> input,
                               std::span<std::uint8_t> output) override;
  base::Result<std::vector<std::string>, VolumeSearchError> volume_names() override;
  SizedReply volume_path_names(std::string_view volume_name, std::span<char16_t> buffer) override;
  base::Result<VolumeInformation, WindowsError> volume_information(std::string_view root) override;
  base::Result<DiskFreeSpace, WindowsError> disk_free_space(std::string_view root) override;
  base::Result<void, WindowsError> logical_drive_strings(std::span<char16_t> buffer) override;
  // The volume's kind at one of its roots; kDriveNoRootDir for any other path.
  std::uint32_t drive_type(std::string_view root) override;

  // Replaces a disk of the same number, or adds it.
  void put_disk(SimDisk disk);
  void add_volume(SimVolume volume);
  std::vector<SimDisk> disks() const;
  std::vector<SimVolume> volumes() const;

  // The clock the disks' performance counters advance with; they count from its first reading.
  void set_clock(const base::Clock& clock);

 private:
  std::optional<SimVolume> volume_at_root(std::string_view root) const;
  // 100 ns units since the clock's first reading.
  std::uint64_t elapsed_since_origin();

  std::shared_ptr<Faults> faults_;
  mutable std::mutex mutex_;
  std::vector<SimDisk> disks_;  // ascending number
  std::vector<SimVolume> volumes_;
  const base::Clock* clock_ = &base::system_clock();
  std::optional<base::MonoTime> clock_origin_;
};

}  // namespace pelmor::windows::sim
