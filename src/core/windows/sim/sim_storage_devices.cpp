/*
 * Simulates disks and volumes at the level of device handles, control codes and raw reply buffers.
 * open_device copies the matching disk or volume into a handle, and device_io_control builds the
 * byte layout Windows would return from that copy. The volume queries instead search the live list
 * by volume name or mount path. Fault rules are consulted before the lock is taken, and mutex_
 * guards the lists and the clock state.
 */
#include "core/windows/sim/sim_storage_devices.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "core/base/utf.hpp"
#include "core/windows/sim/names.hpp"
#include "core/windows/sim/standard_messages.hpp"
#include "core/windows/storage.hpp"

namespace pelmor::windows::sim {
namespace {

constexpr std::uint32_t kErrorInvalidFunction = 1;
constexpr std::uint32_t kErrorNotSupported = 50;
constexpr std::uint32_t kErrorNoMoreFiles = 18;
constexpr std::uint32_t kFileDeviceDisk = 7;

// Holds copies made at opening, so a later put_disk does not change an open handle. open_device
// fills exactly one of disk and volume, and device_io_control relies on that.
struct SimDevice final : DeviceHandle {
  std::string path;
  std::optional<SimDisk> disk;
  std::optional<SimVolume> volume;
};

using Bytes = std::vector<std::uint8_t>;

// Writes the low byte first, whatever the host's byte order: 0x01020304 becomes 04 03 02 01. There
// is no bounds check, so the caller must have sized the buffer to hold offset + 4 bytes.
void put_u32(Bytes& bytes, std::size_t offset, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[offset + i] = std::uint8_t(value >> (8 * i));
}

void put_u64(Bytes& bytes, std::size_t offset, std::uint64_t value) {
  put_u32(bytes, offset, static_cast<std::uint32_t>(value));
  put_u32(bytes, offset + 4, static_cast<std::uint32_t>(value >> 32));
}

// STORAGE_DEVICE_DESCRIPTOR: 40 bytes of fields, then the NUL-terminated strings it points at.
Bytes device_descriptor(const SimDisk& disk) {
  Bytes bytes(40, 0);
  // Stores the string's start offset in its field, then appends the text. With vendor "ABC" the
  // field at 12 gets 40, and the next string starts at 44 after the NUL. An empty text leaves its
  // offset at 0.
  auto add_string = [&bytes](std::size_t field, const std::string& text) {
    if (text.empty()) return;
    put_u32(bytes, field, static_cast<std::uint32_t>(bytes.size()));
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(0);
  };
  add_string(12, disk.vendor);
  add_string(16, disk.model);
  add_string(20, disk.firmware);
  add_string(24, disk.serial);
  put_u32(bytes, 0, 40);
  // The total size must be written after the strings are appended, because it includes them.
  put_u32(bytes, 4, static_cast<std::uint32_t>(bytes.size()));
  put_u32(bytes, 28, disk.bus_type);
  return bytes;
}

// A reply that Windows cuts to the caller's buffer once its 8-byte header fits.
SizedReply copy_prefix(const Bytes& reply, std::span<std::uint8_t> output) {
  // The replies sent through here carry their full size at byte 4, so a caller that offers only 8
  // bytes succeeds and learns how large a buffer to bring next time.
  if (output.size() < 8) return {kErrorInsufficientBuffer, 0};
  const std::size_t count = std::min(reply.size(), output.size());
  std::memcpy(output.data(), reply.data(), count);
  return {0, static_cast<std::uint32_t>(count)};
}

// A reply that must fit whole.
SizedReply copy_whole(const Bytes& reply, std::span<std::uint8_t> output) {
  // Nothing is written when the reply does not fit, and the returned count of 0 does not tell the
  // size needed.
  if (output.size() < reply.size()) return {kErrorInsufficientBuffer, 0};
  std::memcpy(output.data(), reply.data(), reply.size());
  return {0, static_cast<std::uint32_t>(reply.size())};
}

constexpr std::size_t kDiskPerformanceSize = 88;
// Where the simulated disks' QueryTime starts: 2026-01-01 as a FILETIME.
constexpr std::uint64_t kQueryTimeOrigin = 134115840000000000ull;

// DISK_PERFORMANCE after `elapsed` 100 ns units of steady activity.
Bytes disk_performance(const SimDiskActivity& activity, std::uint32_t number,
                       std::uint64_t elapsed) {
  // One second is 10,000,000 units, so 1000 per second over 25,000,000 units gives 2500. The
  // product is formed in double because it could overflow 64-bit integers; the fraction is
  // dropped.
  const auto per_elapsed = [elapsed](std::uint64_t per_second) {
    return static_cast<std::uint64_t>(static_cast<double>(per_second) *
                                      static_cast<double>(elapsed) / 1e7);
  };
  const auto share = [elapsed](std::uint32_t percent) {
    return static_cast<std::uint64_t>(static_cast<double>(elapsed) * percent / 100.0);
  };
  // The cap keeps 100 - busy from wrapping below zero in unsigned arithmetic. Read 70 and write 60
  // give busy 100 and idle time 0, while the read and write times themselves stay uncapped.
  const std::uint32_t busy = std::min(activity.read_time_percent + activity.write_time_percent,
                                      std::uint32_t{100});
  Bytes bytes(kDiskPerformanceSize, 0);
  put_u64(bytes, 0, per_elapsed(activity.read_bytes_per_sec));
  put_u64(bytes, 8, per_elapsed(activity.write_bytes_per_sec));
  put_u64(bytes, 16, share(activity.read_time_percent));
  put_u64(bytes, 24, share(activity.write_time_percent));
  put_u64(bytes, 32, share(100 - busy));
  put_u32(bytes, 40, static_cast<std::uint32_t>(per_elapsed(activity.reads_per_sec)));
  put_u32(bytes, 44, static_cast<std::uint32_t>(per_elapsed(activity.writes_per_sec)));
  put_u32(bytes, 48, activity.queue_depth);
  // The timestamp advances by the same elapsed value as the counters, so a caller that divides the
  // difference of two replies by their time difference gets the configured rates back, apart from
  // rounding.
  put_u64(bytes, 56, kQueryTimeOrigin + elapsed);
  put_u32(bytes, 64, number);
  return bytes;
}


SizedReply property_reply(const SimDisk& disk, std::span<const std::uint8_t> input,
                          std::span<std::uint8_t> output) {
  if (input.size() < 8) return {kErrorInvalidParameter, 0};
  std::uint32_t property = 0;
  std::uint32_t query_type = 0;
  // Copied rather than read through a cast pointer, since the input bytes need not be aligned for
  // a 32-bit value.
  std::memcpy(&property, input.data(), 4);
  std::memcpy(&query_type, input.data() + 4, 4);
  if (query_type != 0) return {kErrorInvalidFunction, 0};
  switch (property) {
    case kStorageDeviceProperty:
      if (!disk.descriptor) return {kErrorNotSupported, 0};
      return copy_prefix(device_descriptor(disk), output);
    case kStorageDeviceSeekPenaltyProperty:
    case kStorageDeviceTrimProperty: {
      const auto& value = property == kStorageDeviceTrimProperty ? disk.trim : disk.seek_penalty;
      // An unset value means the disk does not report the property, which differs from reporting
      // false: the first is an error, the second a reply with byte 8 at 0.
      if (!value) return {kErrorNotSupported, 0};
      Bytes bytes(12, 0);
      put_u32(bytes, 0, 12);
      put_u32(bytes, 4, 12);
      bytes[8] = *value ? 1 : 0;
      return copy_prefix(bytes, output);
    }
    case kStorageAccessAlignmentProperty: {
      // One known sector size is enough for a reply; the other is then reported as 0.
      if (!disk.logical_sector && !disk.physical_sector) return {kErrorNotSupported, 0};
      Bytes bytes(28, 0);
      put_u32(bytes, 0, 28);
      put_u32(bytes, 4, 28);
      put_u32(bytes, 8, 64);
      put_u32(bytes, 16, disk.logical_sector.value_or(0));
      put_u32(bytes, 20, disk.physical_sector.value_or(0));
      return copy_prefix(bytes, output);
    }
    default:
      return {kErrorNotSupported, 0};
  }
}

// DRIVE_LAYOUT_INFORMATION_EX: 48 bytes of header, then one 144-byte entry per partition.
Bytes drive_layout(std::uint32_t style, std::uint32_t partitions) {
  // A disk without volumes still gets one entry. Two partitions make 48 + 2 * 144 = 336 bytes.
  partitions = std::max<std::uint32_t>(partitions, 1);
  Bytes bytes(48 + 144 * std::size_t(partitions), 0);
  put_u32(bytes, 0, style);
  put_u32(bytes, 4, partitions);
  for (std::uint32_t i = 0; i < partitions; ++i) {
    const std::size_t entry = 48 + 144 * std::size_t(i);
    put_u32(bytes, entry, style);
    put_u32(bytes, entry + 24, i + 1);  // PartitionNumber
  }
  return bytes;
}

// Accepts the prefix followed by a plain decimal number, and writes number only on success.
bool is_disk_path(std::string_view path, std::uint32_t& number) {
  constexpr std::string_view kPrefix = "\\\\.\\PhysicalDrive";
  if (path.size() <= kPrefix.size() || !names_equal(path.substr(0, kPrefix.size()), kPrefix)) {
    return false;
  }
  std::string_view digits = path.substr(kPrefix.size());
  // Gives each disk a single spelling: "PhysicalDrive0" is accepted, "PhysicalDrive01" is not.
  if (digits.size() > 1 && digits.front() == '0') return false;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + std::uint64_t(c - '0');
    // Checked after each digit, so the 64-bit value cannot overflow however long the text is.
    // 4294967295 passes and 4294967296 is refused.
    if (value > UINT32_MAX) return false;
  }
  number = static_cast<std::uint32_t>(value);
  return true;
}

// Ends each text with a NUL and the list with one more. "C:\" and "D:\" take 4 + 4 + 1 = 9 units;
// an empty list is a single NUL.
std::u16string multi_string(const std::vector<std::string>& texts) {
  std::u16string units;
  for (const std::string& text : texts) {
    units += base::utf8_to_utf16_lossy(text);
    units.push_back(u'\0');
  }
  units.push_back(u'\0');
  return units;
}

}  // namespace

base::Result<std::unique_ptr<DeviceHandle>, WindowsError> SimStorageDevices::open_device(
    std::string_view path, std::uint32_t) {
  if (auto fault = faults_->take("storage_devices.open", path)) return base::Unexpected(*fault);
  auto device = std::make_unique<SimDevice>();
  device->path = std::string(path);
  std::lock_guard lock(mutex_);
  std::uint32_t number = 0;
  if (is_disk_path(path, number)) {
    for (const SimDisk& disk : disks_) {
      if (disk.number == number) device->disk = disk;
    }
  } else if (path.size() == 6 && path.starts_with("\\\\.\\") && path[5] == ':') {
    // Turns "\\.\C:" into "C:\", the form in which mount paths are stored.
    const std::string root = std::string(path.substr(4)) + "\\";
    for (const SimVolume& volume : volumes_) {
      for (const std::string& mount : volume.mount_paths) {
        if (names_equal(mount, root)) device->volume = volume;
      }
    }
  } else {
    for (const SimVolume& volume : volumes_) {
      // Stored volume names end in a backslash while a path for opening comes without it, so it is
      // added for the comparison.
      if (names_equal(volume.name, std::string(path) + "\\")) device->volume = volume;
    }
  }
  if (!device->disk && !device->volume) return base::Unexpected(sim_error(kErrorFileNotFound));
  return std::unique_ptr<DeviceHandle>(std::move(device));
}

SizedReply SimStorageDevices::device_io_control(DeviceHandle& handle, std::uint32_t code,
                                                std::span<const std::uint8_t> input,
                                                std::span<std::uint8_t> output) {
  // The cast is unchecked, so the handle must be one that open_device made.
  auto& device = static_cast<SimDevice&>(handle);
  if (auto fault = faults_->take("storage_devices.io_control", device.path)) {
    return {fault->win32_code(), 0};
  }
  // The one code a volume handle answers as well. It reports the disk the volume lies on, with
  // partition number 1, where a disk handle reports 0.
  if (code == kIoctlStorageGetDeviceNumber) {
    Bytes bytes(12, 0);
    put_u32(bytes, 0, kFileDeviceDisk);
    put_u32(bytes, 4, device.disk ? device.disk->number : device.volume->disk);
    put_u32(bytes, 8, device.disk ? 0 : 1);
    return copy_whole(bytes, output);
  }
  if (!device.disk) return {kErrorInvalidFunction, 0};
  const SimDisk& disk = *device.disk;
  switch (code) {
    case kIoctlStorageQueryProperty:
      return property_reply(disk, input, output);
    case kIoctlDiskGetDriveGeometryEx: {
      if (!disk.size) return {kErrorNotSupported, 0};
      Bytes bytes(40, 0);
      const std::uint64_t sector = disk.logical_sector.value_or(512);
      // With 512-byte sectors a cylinder is 255 * 63 * 512 = 8,225,280 bytes, so a disk of
      // 1,000,000,000,000 bytes has 121,576. The division rounds down; the exact size goes in at
      // offset 24.
      put_u64(bytes, 0, *disk.size / (255ull * 63ull * sector));  // cylinders
      put_u32(bytes, 8, disk.media_type);
      put_u32(bytes, 12, 255);
      put_u32(bytes, 16, 63);
      put_u32(bytes, 20, static_cast<std::uint32_t>(sector));
      put_u64(bytes, 24, *disk.size);
      return copy_whole(bytes, output);
    }
    case kIoctlDiskGetDriveLayoutEx: {
      if (!disk.partition_style) return {kErrorNotSupported, 0};
      std::uint32_t partitions = 0;
      {
        // The volumes are counted live, so one added after the handle was opened appears in the
        // layout, although the disk's own data is the copy from opening.
        std::lock_guard lock(mutex_);
        for (const SimVolume& volume : volumes_) partitions += volume.disk == disk.number;
      }
      return copy_whole(drive_layout(*disk.partition_style, partitions), output);
    }
    case kIoctlDiskPerformance: {
      if (!disk.activity) return {kErrorNotSupported, 0};
      // elapsed_since_origin locks mutex_ itself, so it must not be called with that lock held.
      return copy_whole(disk_performance(*disk.activity, disk.number, elapsed_since_origin()),
                        output);
    }
    default:
      return {kErrorInvalidFunction, 0};
  }
}

// The first call fixes the origin and returns 0, and disks share that origin whichever is asked
// first. The result is in 100 ns units: one second later it is 10,000,000.
std::uint64_t SimStorageDevices::elapsed_since_origin() {
  std::lock_guard lock(mutex_);
  const base::MonoTime now = clock_->mono_now();
  if (!clock_origin_) clock_origin_ = now;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(now - *clock_origin_).count() / 100);
}

void SimStorageDevices::set_clock(const base::Clock& clock) {
  std::lock_guard lock(mutex_);
  // Only the address is kept, so the clock must outlive its use here. The origin is dropped with
  // the old clock because readings of two clocks cannot be subtracted meaningfully.
  clock_ = &clock;
  clock_origin_.reset();
}

base::Result<std::vector<std::string>, VolumeSearchError> SimStorageDevices::volume_names() {
  if (auto fault = faults_->take("storage_devices.volume_names", "")) {
    return base::Unexpected(VolumeSearchError{true, *fault});
  }
  std::lock_guard lock(mutex_);
  // A machine without volumes is reported as a failed search, not as an empty list.
  if (volumes_.empty()) {
    return base::Unexpected(VolumeSearchError{true, sim_error(kErrorNoMoreFiles)});
  }
  std::vector<std::string> names;
  for (const SimVolume& volume : volumes_) names.push_back(volume.name);
  return names;
}

SizedReply SimStorageDevices::volume_path_names(std::string_view volume_name,
                                                std::span<char16_t> buffer) {
  if (auto fault = faults_->take("storage_devices.volume_paths", volume_name)) {
    return {fault->win32_code(), 0};
  }
  std::lock_guard lock(mutex_);
  for (const SimVolume& volume : volumes_) {
    if (!names_equal(volume.name, volume_name)) continue;
    const std::u16string units = multi_string(volume.mount_paths);
    // A buffer that is too small stays untouched and the reply gives the units needed, closing
    // NULs included, so the caller can retry with that size.
    if (units.size() > buffer.size()) {
      return {kErrorMoreData, static_cast<std::uint32_t>(units.size())};
    }
    std::copy(units.begin(), units.end(), buffer.begin());
    return {0, static_cast<std::uint32_t>(units.size())};
  }
  return {kErrorFileNotFound, 0};
}

// Takes either a volume name or a mount path and returns a copy, which callers may use after the
// lock is released.
std::optional<SimVolume> SimStorageDevices::volume_at_root(std::string_view root) const {
  std::lock_guard lock(mutex_);
  for (const SimVolume& volume : volumes_) {
    if (names_equal(volume.name, root)) return volume;
    for (const std::string& mount : volume.mount_paths) {
      if (names_equal(mount, root)) return volume;
    }
  }
  return std::nullopt;
}

base::Result<VolumeInformation, WindowsError> SimStorageDevices::volume_information(
    std::string_view root) {
  if (auto fault = faults_->take("storage_devices.volume_information", root)) {
    return base::Unexpected(*fault);
  }
  auto volume = volume_at_root(root);
  if (!volume) return base::Unexpected(sim_error(kErrorPathNotFound));
  // A volume without a total is present but has no readable medium: this call and disk_free_space
  // fail, while drive_type still answers.
  if (!volume->total) return base::Unexpected(sim_error(21));  // ERROR_NOT_READY
  VolumeInformation information;
  information.serial_number = volume->serial;
  information.file_system = base::utf8_to_utf16_lossy(volume->file_system);
  // Fixes the length as a Windows name buffer would: "NTFS" is followed by 257 NULs, so a reader
  // has to stop at the first one.
  information.file_system.resize(261, u'\0');
  information.label = base::utf8_to_utf16_lossy(volume->label);
  return information;
}

std::uint32_t SimStorageDevices::drive_type(std::string_view root) {
  auto volume = volume_at_root(root);
  return volume ? volume->drive_type : kDriveNoRootDir;
}

base::Result<DiskFreeSpace, WindowsError> SimStorageDevices::disk_free_space(
    std::string_view root) {
  if (auto fault = faults_->take("storage_devices.free_space", root)) {
    return base::Unexpected(*fault);
  }
  auto volume = volume_at_root(root);
  if (!volume) return base::Unexpected(sim_error(kErrorPathNotFound));
  if (!volume->total) return base::Unexpected(sim_error(21));
  return DiskFreeSpace{volume->free, *volume->total, volume->free};
}

base::Result<void, WindowsError> SimStorageDevices::logical_drive_strings(
    std::span<char16_t> buffer) {
  if (auto fault = faults_->take("storage_devices.drive_strings", "")) {
    return base::Unexpected(*fault);
  }
  std::vector<std::string> roots;
  {
    std::lock_guard lock(mutex_);
    for (const SimVolume& volume : volumes_) {
      for (const std::string& mount : volume.mount_paths) {
        // Lists drive-letter roots only; a volume mounted in a folder such as "C:\Data\" is left
        // out for that path.
        if (mount.size() == 3 && mount[1] == ':' && mount[2] == '\\') roots.push_back(mount);
      }
    }
  }
  // Volumes stay in the order they were added, so sorting is what puts "C:\" before "D:\".
  std::sort(roots.begin(), roots.end());
  const std::u16string units = multi_string(roots);
  // Like GetLogicalDriveStringsW, a buffer too small is left as it was.
  if (units.size() <= buffer.size()) std::copy(units.begin(), units.end(), buffer.begin());
  // Also reached when the buffer was too small; only an injected fault makes this call fail.
  return {};
}

void SimStorageDevices::put_disk(SimDisk disk) {
  std::lock_guard lock(mutex_);
  // Keeps disks_ sorted with one entry per number. With disks 0 and 2 present, disk 1 goes in
  // before 2, while another disk 2 replaces the old one.
  auto at = std::find_if(disks_.begin(), disks_.end(),
                         [&](const SimDisk& d) { return d.number >= disk.number; });
  if (at != disks_.end() && at->number == disk.number) {
    *at = std::move(disk);
  } else {
    disks_.insert(at, std::move(disk));
  }
}

void SimStorageDevices::add_volume(SimVolume volume) {
  std::lock_guard lock(mutex_);
  // Appended without a check for duplicates. The order matters: volume_names reports it, and
  // volume_at_root returns the first match.
  volumes_.push_back(std::move(volume));
}

std::vector<SimDisk> SimStorageDevices::disks() const {
  std::lock_guard lock(mutex_);
  return disks_;
}

std::vector<SimVolume> SimStorageDevices::volumes() const {
  std::lock_guard lock(mutex_);
  return volumes_;
}

}  // namespace pelmor::windows::sim
