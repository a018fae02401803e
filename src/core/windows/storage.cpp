#include "core/windows/storage.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "core/base/unicode.hpp"
#include "core/base/utf.hpp"
#include "core/log/format.hpp"
#include "core/log/log.hpp"
#include "core/windows/strings.hpp"

namespace pelmor::windows {
namespace {

constexpr std::string_view kStorageTarget = "pelmor::core::windows::storage";

constexpr std::size_t kDescriptorMinimum = 40;
constexpr std::size_t kGeometryMinimum = 40;
constexpr std::size_t kBooleanPropertyMinimum = 12;
constexpr std::size_t kAlignmentMinimum = 28;
constexpr std::size_t kLayoutMinimum = 192;
constexpr std::size_t kDeviceNumberBytes = 12;
constexpr std::size_t kNameUnits = 261;  // MAX_PATH + 1
constexpr std::size_t kMountPathUnits = 2048;
constexpr std::size_t kDriveStringUnits = 262;
constexpr std::uint32_t kMissesBeforeProbeEnds = 8;

std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t(bytes[offset + i]) << (8 * i);
  return value;
}

std::uint64_t read_u64(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return std::uint64_t(read_u32(bytes, offset)) | std::uint64_t(read_u32(bytes, offset + 4)) << 32;
}

bool needs_bigger_buffer(std::uint32_t error) {
  return error == kErrorInsufficientBuffer || error == kErrorMoreData;
}

// The storage property query: PropertyId, QueryType 0 (standard), 4 bytes of parameters.
std::array<std::uint8_t, 12> property_query(std::uint32_t property_id) {
  std::array<std::uint8_t, 12> query{};
  for (std::size_t i = 0; i < 4; ++i) query[i] = std::uint8_t(property_id >> (8 * i));
  return query;
}

// A property query with a fixed output; the valid bytes, or nothing when it failed.
std::optional<std::vector<std::uint8_t>> query_property(StorageDevices& devices,
                                                        DeviceHandle& device,
                                                        std::uint32_t property_id,
                                                        std::size_t output_size) {
  const auto query = property_query(property_id);
  std::vector<std::uint8_t> output(output_size, 0);
  const SizedReply reply =
      devices.device_io_control(device, kIoctlStorageQueryProperty, query, output);
  if (reply.error != 0) return std::nullopt;
  output.resize(std::min<std::size_t>(output.size(), reply.count));
  return output;
}

// The device descriptor: header first for its size, then the whole of it, grown like the
// growing controls but within the same cap.
std::optional<std::vector<std::uint8_t>> read_descriptor(StorageDevices& devices,
                                                         DeviceHandle& device) {
  auto header = query_property(devices, device, kStorageDeviceProperty, 8);
  if (!header || header->size() < 8) return std::nullopt;
  std::uint32_t size = read_u32(*header, 4);
  if (size == 0 || size > kMaxDeviceReplyBytes) return std::nullopt;
  const auto query = property_query(kStorageDeviceProperty);
  for (;;) {
    std::vector<std::uint8_t> output(size, 0);
    const SizedReply reply =
        devices.device_io_control(device, kIoctlStorageQueryProperty, query, output);
    if (reply.error == 0) {
      output.resize(std::min<std::size_t>(output.size(), reply.count));
      if (output.size() < kDescriptorMinimum) return std::nullopt;
      return output;
    }
    if (!needs_bigger_buffer(reply.error)) return std::nullopt;
    const std::uint64_t next =
        reply.count > size ? std::uint64_t(reply.count) : std::uint64_t(size) * 2;
    if (next <= size || next > kMaxDeviceReplyBytes) return std::nullopt;
    size = static_cast<std::uint32_t>(next);
  }
}

std::string trimmed_mount_path(std::string_view path) {
  while (path.ends_with('\\')) path.remove_suffix(1);
  return std::string(path);
}

std::vector<std::string> read_mount_paths(StorageDevices& devices, const std::string& volume) {
  std::vector<char16_t> buffer(kMountPathUnits, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    const SizedReply reply = devices.volume_path_names(volume, buffer);
    if (reply.error == 0) {
      const std::size_t length = std::min<std::size_t>(reply.count, buffer.size());
      return split_multi_sz(std::u16string_view(buffer.data(), length));
    }
    if (attempt == 0 && reply.error == kErrorMoreData && reply.count > buffer.size() &&
        reply.count <= kMaxDeviceReplyBytes / sizeof(char16_t)) {
      buffer.assign(reply.count, u'\0');
      continue;
    }
    const WindowsError error = windows_error(reply.error);
    PELMOR_LOG_DEBUG(kStorageTarget, "Failed to enumerate volume mount paths",
                     log::field("volume", volume), log::field("error", error.display()));
    return {};
  }
  return {};
}

// The device number behind a volume or drive path opened with access 0.
base::Result<std::uint32_t, WindowsError> device_number_of(StorageDevices& devices,
                                                           std::string_view path) {
  auto device = devices.open_device(path, 0);
  if (!device) return base::Unexpected(std::move(device.error()));
  auto number = query_device_number(devices, **device);
  if (!number) return base::Unexpected(std::move(number.error()));
  return number->device_number;
}

}  // namespace

WindowsError short_reply_error(std::string_view name, std::uint64_t count, std::uint64_t minimum) {
  return layer_error(
      kEFail, fmt::format("{} returned {} bytes, expected at least {}", name, count, minimum));
}

base::Result<std::vector<std::uint8_t>, WindowsError> device_io_control_growing(
    StorageDevices& devices, DeviceHandle& device, std::uint32_t code, std::uint32_t initial_size,
    std::string_view name) {
  std::uint32_t size = initial_size;
  for (;;) {
    std::vector<std::uint8_t> output(size, 0);
    const SizedReply reply = devices.device_io_control(device, code, {}, output);
    if (reply.error == 0) {
      output.resize(std::min<std::size_t>(output.size(), reply.count));
      return output;
    }
    if (!needs_bigger_buffer(reply.error)) return base::Unexpected(windows_error(reply.error));
    const std::uint64_t next =
        reply.count > size ? std::uint64_t(reply.count) : std::uint64_t(size) * 2;
    if (next <= size || next > kMaxDeviceReplyBytes) {
      return base::Unexpected(short_reply_error(name, reply.count, size));
    }
    size = static_cast<std::uint32_t>(next);
  }
}

base::Result<StorageDeviceNumber, WindowsError> query_device_number(StorageDevices& devices,
                                                                    DeviceHandle& device) {
  std::array<std::uint8_t, kDeviceNumberBytes> output{};
  const SizedReply reply =
      devices.device_io_control(device, kIoctlStorageGetDeviceNumber, {}, output);
  if (reply.error != 0) return base::Unexpected(windows_error(reply.error));
  if (reply.count < kDeviceNumberBytes) {
    return base::Unexpected(
        short_reply_error("IOCTL_STORAGE_GET_DEVICE_NUMBER", reply.count, kDeviceNumberBytes));
  }
  return StorageDeviceNumber{read_u32(output, 0), read_u32(output, 4), read_u32(output, 8)};
}

std::optional<std::string> descriptor_string(std::span<const std::uint8_t> bytes, std::size_t valid,
                                             std::uint32_t offset) {
  valid = std::min(valid, bytes.size());
  if (offset == 0 || offset >= valid) return std::nullopt;
  const auto* begin = reinterpret_cast<const char*>(bytes.data()) + offset;
  std::string_view raw(begin, valid - offset);
  raw = raw.substr(0, raw.find('\0'));
  std::u16string units = base::utf8_to_utf16_lossy(raw);
  std::string text = base::utf16_to_utf8_lossy(units);
  std::string_view kept = base::trim_white_space(text);
  if (kept.empty()) return std::nullopt;
  return std::string(kept);
}

std::string_view media_type_name(std::optional<bool> has_seek_penalty,
                                 std::optional<bool> supports_trim, bool geometry_read,
                                 std::optional<std::uint32_t> media_type_code, bool descriptor_read,
                                 std::uint8_t bus_type_code) {
  const bool nvme = descriptor_read && bus_type_code == kBusTypeNvme;
  if (has_seek_penalty) return *has_seek_penalty ? "HDD" : "SSD";
  if (supports_trim.value_or(false)) return "SSD";
  if (!geometry_read || !media_type_code) return nvme ? "SSD" : "Unknown";
  switch (*media_type_code) {
    case 3:
      return nvme ? "SSD" : "Fixed Disk";
    case 4:
    case 5:
    case 7:
      return "Removable Media";
    case 12:
      return "SSD";
    default:
      return nvme ? "SSD" : "Unknown";
  }
}

base::Result<PhysicalDriveDetails, WindowsError> query_physical_drive(StorageDevices& devices,
                                                                      std::uint32_t disk_number) {
  auto opened = devices.open_device(fmt::format("\\\\.\\PhysicalDrive{}", disk_number), 0);
  if (!opened) return base::Unexpected(std::move(opened.error()));
  DeviceHandle& device = **opened;
  PhysicalDriveDetails drive;
  drive.disk_number = disk_number;

  if (auto descriptor = read_descriptor(devices, device)) {
    drive.descriptor_read = true;
    drive.bus_type_code = (*descriptor)[28];
    const std::size_t valid = descriptor->size();
    drive.model = descriptor_string(*descriptor, valid, read_u32(*descriptor, 16));
    drive.firmware_version = descriptor_string(*descriptor, valid, read_u32(*descriptor, 20));
    drive.serial_number = descriptor_string(*descriptor, valid, read_u32(*descriptor, 24));
  }

  auto geometry = device_io_control_growing(devices, device, kIoctlDiskGetDriveGeometryEx,
                                            kGeometryMinimum, "IOCTL_DISK_GET_DRIVE_GEOMETRY_EX");
  if (geometry && geometry->size() >= kGeometryMinimum) {
    drive.media_type_code = read_u32(*geometry, 8);
    const auto size = static_cast<std::int64_t>(read_u64(*geometry, 24));
    if (size > 0) drive.size_bytes = static_cast<std::uint64_t>(size);
  }

  if (auto penalty = query_property(devices, device, kStorageDeviceSeekPenaltyProperty,
                                    kBooleanPropertyMinimum);
      penalty && penalty->size() >= kBooleanPropertyMinimum) {
    drive.has_seek_penalty = ((*penalty)[8] & 1) != 0;
  }
  if (auto trim =
          query_property(devices, device, kStorageDeviceTrimProperty, kBooleanPropertyMinimum);
      trim && trim->size() >= kBooleanPropertyMinimum) {
    drive.supports_trim = ((*trim)[8] & 1) != 0;
  }
  if (auto alignment =
          query_property(devices, device, kStorageAccessAlignmentProperty, kAlignmentMinimum);
      alignment && alignment->size() >= kAlignmentMinimum) {
    if (std::uint32_t logical = read_u32(*alignment, 16); logical != 0) {
      drive.bytes_per_logical_sector = logical;
    }
    if (std::uint32_t physical = read_u32(*alignment, 20); physical != 0) {
      drive.bytes_per_physical_sector = physical;
    }
  }

  auto layout = device_io_control_growing(devices, device, kIoctlDiskGetDriveLayoutEx, 4096,
                                          "IOCTL_DISK_GET_DRIVE_LAYOUT_EX");
  if (layout && layout->size() >= kLayoutMinimum) {
    switch (read_u32(*layout, 0)) {
      case 0:
        drive.partition_style = "MBR";
        break;
      case 1:
        drive.partition_style = "GPT";
        break;
      case 2:
        drive.partition_style = "RAW";
        break;
      default:
        drive.partition_style = "Unknown";
    }
  }
  return drive;
}

VolumeDetails query_volume_details(StorageDevices& devices, std::string_view mount_path,
                                   std::uint32_t disk_number) {
  VolumeDetails volume;
  volume.mount_path = trimmed_mount_path(mount_path);
  volume.disk_number = disk_number;
  const std::string root = volume.mount_path + "\\";
  if (auto information = devices.volume_information(root)) {
    volume.volume_serial_number = information->serial_number;
  }
  auto space = devices.disk_free_space(root);
  if (!space) {
    PELMOR_LOG_DEBUG(
        kStorageTarget, "Failed to query volume free space; keeping degraded volume metadata",
        log::field("mount_path", volume.mount_path), log::field("error", space.error().display()));
    return volume;
  }
  volume.total_space_bytes = space->total;
  volume.available_space_bytes = space->available_to_caller;
  if (auto information = devices.volume_information(root)) {
    std::string name = wide_buf_to_string(information->file_system.data(),
                                          std::min(information->file_system.size(), kNameUnits));
    if (!name.empty() && name != "Unknown") volume.file_system = std::move(name);
  }
  return volume;
}

std::vector<std::pair<std::string, std::uint32_t>> volume_mount_pairs(
    std::vector<VolumeDetails> volumes) {
  std::vector<std::pair<std::string, std::uint32_t>> pairs;
  pairs.reserve(volumes.size());
  for (VolumeDetails& volume : volumes) {
    if (volume.mount_path.size() >= 11 && volume.mount_path.starts_with("\\\\?\\Volume{")) continue;
    pairs.emplace_back(std::move(volume.mount_path), volume.disk_number);
  }
  return pairs;
}

namespace {

// ERROR_NO_MORE_FILES from FindFirstVolumeW: a machine without volumes, not a failed search.
constexpr std::uint32_t kNoVolumesAtAll = 18;

bool search_found_nothing(const VolumeSearchError& error) {
  return error.at_first && error.error.win32_code() == kNoVolumesAtAll;
}

std::vector<VolumeDetails> volume_records(
    StorageDevices& devices, base::Result<std::vector<std::string>, VolumeSearchError> names) {
  std::vector<VolumeDetails> records;
  std::set<std::string> seen_paths;

  if (!names && !names.error().at_first) {
    PELMOR_LOG_WARN(kStorageTarget, "Failed while enumerating volumes",
                    log::field("error", names.error().error.display()));
  }
  if (names) {
    std::vector<std::pair<std::string, std::vector<std::string>>> pairs;
    for (std::string& name : *names) {
      std::vector<std::string> paths = read_mount_paths(devices, name);
      pairs.emplace_back(std::move(name), std::move(paths));
    }
    for (const auto& [name, paths] : pairs) {
      auto number = device_number_of(devices, trimmed_mount_path(name));
      if (!number) continue;
      if (paths.empty()) {
        records.push_back(query_volume_details(devices, name, *number));
        records.back().volume_name = name;
        continue;
      }
      for (const std::string& path : paths) {
        seen_paths.insert(path);
        records.push_back(query_volume_details(devices, path, *number));
        records.back().volume_name = name;
      }
    }
  }

  std::vector<char16_t> buffer(kDriveStringUnits, u'\0');
  if (!devices.logical_drive_strings(buffer)) return records;
  for (const std::string& root :
       split_multi_sz(std::u16string_view(buffer.data(), buffer.size()))) {
    if (seen_paths.contains(root)) continue;
    const unsigned char first = static_cast<unsigned char>(root.front());
    if (!((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z'))) continue;
    auto device = devices.open_device("\\\\.\\" + trimmed_mount_path(root), 0);
    if (!device) {
      PELMOR_LOG_WARN(kStorageTarget, "Failed to open handle for {}: {}", root,
                      device.error().display());
      continue;
    }
    auto number = query_device_number(devices, **device);
    if (!number) {
      PELMOR_LOG_WARN(kStorageTarget, "Failed to query device number for {}: {}", root,
                      number.error().display());
      continue;
    }
    records.push_back(query_volume_details(devices, root, number->device_number));
  }
  return records;
}

}  // namespace

std::vector<VolumeDetails> enumerate_volumes(StorageDevices& devices) {
  return volume_records(devices, devices.volume_names());
}

base::Result<std::vector<VolumeDetails>, WindowsError> try_enumerate_volumes(
    StorageDevices& devices) {
  auto names = devices.volume_names();
  if (!names && !search_found_nothing(names.error())) {
    return base::Unexpected(std::move(names.error().error));
  }
  return volume_records(devices, std::move(names));
}

StorageInventory collect_physical_drives(StorageDevices& devices) {
  StorageInventory inventory;
  inventory.volumes = enumerate_volumes(devices);
  std::map<std::uint32_t, PhysicalDriveDetails> stored;
  std::set<std::uint32_t> named;
  for (const VolumeDetails& volume : inventory.volumes) named.insert(volume.disk_number);
  for (std::uint32_t number : named) {
    auto drive = query_physical_drive(devices, number);
    if (!drive) {
      PELMOR_LOG_WARN(kStorageTarget, "Failed to open physical drive {}: {}", number,
                      drive.error().display());
      continue;
    }
    stored.emplace(number, std::move(*drive));
  }
  std::uint32_t misses = 0;
  for (std::uint32_t number = 0; misses < kMissesBeforeProbeEnds; ++number) {
    auto drive = query_physical_drive(devices, number);
    if (!drive) {
      ++misses;
    } else {
      misses = 0;
      stored.try_emplace(number, std::move(*drive));
    }
    if (number == UINT32_MAX) break;
  }
  for (auto& [number, drive] : stored) inventory.drives.push_back(std::move(drive));
  return inventory;
}

}  // namespace pelmor::windows
