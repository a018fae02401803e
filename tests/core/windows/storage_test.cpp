// The disk and volume readers over scripted devices that answer whatever bytes a test gives them
// (hostile lengths and offsets included), and over the simulated machine.
#include "core/windows/storage.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>

#include "core/windows/sim/sim_machine.hpp"
#include "support/checkout_paths.hpp"

namespace pelmor::windows {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One scripted answer: an error, the count reported, and the bytes written (cut to the buffer).
struct Answer {
  std::uint32_t error = 0;
  std::uint32_t count = 0;
  Bytes bytes;
};

// A disk whose every control is a function of the code, the property id and the buffer size.
class ScriptedDevices final : public StorageDevices {
 public:
  using Script =
      std::function<Answer(std::uint32_t code, std::uint32_t property, std::size_t output_size)>;

  explicit ScriptedDevices(Script script) : script_(std::move(script)) {}

  std::vector<std::string> opened;
  std::vector<std::size_t> sizes;  // every output size asked for

  base::Result<std::unique_ptr<DeviceHandle>, WindowsError> open_device(std::string_view path,
                                                                        std::uint32_t) override {
    opened.emplace_back(path);
    if (path != "\\\\.\\PhysicalDrive0") return base::Unexpected(windows_error(2));
    return std::unique_ptr<DeviceHandle>(std::make_unique<DeviceHandle>());
  }
  SizedReply device_io_control(DeviceHandle&, std::uint32_t code,
                               std::span<const std::uint8_t> input,
                               std::span<std::uint8_t> output) override {
    sizes.push_back(output.size());
    std::uint32_t property = 0xFFFFFFFF;
    if (input.size() >= 4) std::memcpy(&property, input.data(), 4);
    Answer answer = script_(code, property, output.size());
    const std::size_t written = std::min(output.size(), answer.bytes.size());
    if (written > 0) std::memcpy(output.data(), answer.bytes.data(), written);
    return {answer.error, answer.count};
  }
  base::Result<std::vector<std::string>, VolumeSearchError> volume_names() override {
    return base::Unexpected(VolumeSearchError{true, windows_error(18)});
  }
  SizedReply volume_path_names(std::string_view, std::span<char16_t>) override { return {2, 0}; }
  base::Result<VolumeInformation, WindowsError> volume_information(std::string_view) override {
    return base::Unexpected(windows_error(3));
  }
  base::Result<DiskFreeSpace, WindowsError> disk_free_space(std::string_view) override {
    return base::Unexpected(windows_error(3));
  }
  base::Result<void, WindowsError> logical_drive_strings(std::span<char16_t>) override {
    return base::Unexpected(windows_error(1));
  }

 private:
  Script script_;
};

void put_u32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  if (bytes.size() < at + 4) bytes.resize(at + 4, 0);
  std::memcpy(bytes.data() + at, &value, 4);
}

Answer ok(Bytes bytes) {
  const auto count = static_cast<std::uint32_t>(bytes.size());
  return {0, count, std::move(bytes)};
}

constexpr std::uint32_t kNotSupported = 50;

TEST(DeviceIoControlGrowing, GrowsToTheReportedSizeElseDoubles) {
  int calls = 0;
  ScriptedDevices devices([&](std::uint32_t, std::uint32_t, std::size_t size) -> Answer {
    ++calls;
    if (size == 1024) return {kErrorMoreData, 1500, {}};
    if (size == 1500) return {kErrorMoreData, 1500, {}};  // no larger count: doubled
    return ok(Bytes(10, 7));
  });
  DeviceHandle device;
  auto bytes = device_io_control_growing(devices, device, 1, 1024, "Q");
  ASSERT_TRUE(bytes) << bytes.error().display();
  EXPECT_EQ(devices.sizes, (std::vector<std::size_t>{1024, 1500, 3000}));
  EXPECT_EQ(*bytes, Bytes(10, 7));
}

TEST(DeviceIoControlGrowing, StopsWhereTheBufferCannotGrow) {
  struct Case {
    std::uint32_t initial;
    std::uint32_t reported;
    std::string message;
  };
  const Case cases[] = {
      // Nothing to double.
      {0, 0, "Q returned 0 bytes, expected at least 0"},
      // A device that keeps asking for more stops at 1 MiB.
      {4096, 0, "Q returned 0 bytes, expected at least 1048576"},
      // A count past the cap is refused at once, not allocated.
      {40, 0xFFFFFFFF, "Q returned 4294967295 bytes, expected at least 40"},
  };
  for (const Case& c : cases) {
    ScriptedDevices devices([&](std::uint32_t, std::uint32_t, std::size_t) -> Answer {
      return {kErrorInsufficientBuffer, c.reported, {}};
    });
    DeviceHandle device;
    auto bytes = device_io_control_growing(devices, device, 1, c.initial, "Q");
    ASSERT_FALSE(bytes) << c.message;
    EXPECT_EQ(bytes.error().code(), kEFail);
    EXPECT_EQ(bytes.error().message(), c.message);
    EXPECT_LE(devices.sizes.back(), kMaxDeviceReplyBytes);
  }
}

TEST(DeviceIoControlGrowing, OtherFailuresAndOverlongCountsAreHandled) {
  ScriptedDevices refusing([](std::uint32_t, std::uint32_t, std::size_t) -> Answer {
    return {kNotSupported, 0, {}};
  });
  DeviceHandle device;
  auto refused = device_io_control_growing(refusing, device, 1, 40, "Q");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().win32_code(), kNotSupported);
  // A success that claims more bytes than the buffer holds is cut to the buffer.
  ScriptedDevices boasting([](std::uint32_t, std::uint32_t, std::size_t) -> Answer {
    return {0, 100000, Bytes(40, 1)};
  });
  auto cut = device_io_control_growing(boasting, device, 1, 40, "Q");
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->size(), 40u);
}

TEST(DeviceNumber, ShortReplyIsAnError) {
  ScriptedDevices devices([](std::uint32_t, std::uint32_t, std::size_t) -> Answer {
    return {0, 8, Bytes(8, 0)};
  });
  DeviceHandle device;
  auto number = query_device_number(devices, device);
  ASSERT_FALSE(number);
  EXPECT_EQ(number.error().message(),
            "IOCTL_STORAGE_GET_DEVICE_NUMBER returned 8 bytes, expected at least 12");
}

TEST(DescriptorString, ReadsWithinTheValidBytes) {
  Bytes bytes(48, 0);
  const char text[] = "  Disk\xff One ";
  std::memcpy(bytes.data() + 20, text, sizeof(text) - 1);
  std::memcpy(bytes.data() + 40, "   ", 3);
  std::memcpy(bytes.data() + 44, "ABCD", 4);  // no NUL before the end
  struct Case {
    std::size_t valid;
    std::uint32_t offset;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {48, 0, std::nullopt},
      {48, 48, std::nullopt},
      {48, 0xFFFFFFFF, std::nullopt},
      {48, 20, "Disk\xEF\xBF\xBD One"},
      {48, 40, std::nullopt},  // blanks only
      {48, 44, "ABCD"},
      {46, 44, "AB"},      // cut at the valid length
      {1000, 44, "ABCD"},  // never past the bytes themselves
  };
  for (const Case& c : cases) {
    EXPECT_EQ(descriptor_string(bytes, c.valid, c.offset), c.text) << c.valid << " " << c.offset;
  }
}

TEST(MediaTypeName, FollowsPenaltyThenTrimThenMediaCode) {
  struct Case {
    std::optional<bool> penalty;
    std::optional<bool> trim;
    bool geometry;
    std::optional<std::uint32_t> code;
    bool nvme;
    std::string_view name;
  };
  const Case cases[] = {
      {std::nullopt, true, true, 11, false, "SSD"},
      {false, std::nullopt, true, 4, false, "SSD"},
      {true, true, true, 12, true, "HDD"},
      {std::nullopt, false, true, 4, true, "Removable Media"},
      {std::nullopt, false, true, 5, false, "Removable Media"},
      {std::nullopt, false, true, 7, false, "Removable Media"},
      {std::nullopt, std::nullopt, true, 3, true, "SSD"},
      {std::nullopt, std::nullopt, true, 3, false, "Fixed Disk"},
      {std::nullopt, std::nullopt, true, 12, false, "SSD"},
      {std::nullopt, std::nullopt, true, 11, false, "Unknown"},
      {std::nullopt, std::nullopt, true, 11, true, "SSD"},
      {std::nullopt, std::nullopt, false, std::nullopt, false, "Unknown"},
      {std::nullopt, std::nullopt, false, std::nullopt, true, "SSD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(media_type_name(c.penalty, c.trim, c.geometry, c.code, c.nvme, c.nvme ? 17 : 11),
              c.name);
  }
  // NVMe needs the descriptor: a bus code of 17 without it is not NVMe.
  EXPECT_EQ(media_type_name(std::nullopt, std::nullopt, true, 3, false, 17), "Fixed Disk");
}

// A disk answering with the given descriptor and everything else refused or as scripted.
struct DiskScript {
  Bytes descriptor;
  std::optional<Answer> geometry;
  std::optional<Answer> alignment;
  std::optional<Answer> layout;
};

ScriptedDevices scripted_disk(DiskScript disk) {
  return ScriptedDevices(
      [disk](std::uint32_t code, std::uint32_t property, std::size_t size) -> Answer {
        if (code == kIoctlStorageQueryProperty && property == kStorageDeviceProperty) {
          if (disk.descriptor.empty()) return {kNotSupported, 0, {}};
          const auto count = static_cast<std::uint32_t>(std::min(size, disk.descriptor.size()));
          return {0, count, disk.descriptor};
        }
        if (code == kIoctlStorageQueryProperty && property == kStorageAccessAlignmentProperty &&
            disk.alignment) {
          return *disk.alignment;
        }
        if (code == kIoctlDiskGetDriveGeometryEx && disk.geometry) return *disk.geometry;
        if (code == kIoctlDiskGetDriveLayoutEx && disk.layout) return *disk.layout;
        return {kNotSupported, 0, {}};
      });
}

TEST(PhysicalDrive, OnlyTheOpenCanFail) {
  ScriptedDevices devices = scripted_disk(DiskScript());
  auto missing = query_physical_drive(devices, 3);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().win32_code(), 2u);
  auto refused = query_physical_drive(devices, 0);
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->descriptor_read);
  EXPECT_EQ(refused->partition_style, "Unknown");
  EXPECT_EQ(refused->size_bytes, std::nullopt);
  EXPECT_EQ(refused->has_seek_penalty, std::nullopt);
}

TEST(PhysicalDrive, HostileDescriptorsAreReadWithinTheirBytes) {
  struct Case {
    const char* what;
    Bytes descriptor;
    bool read;
    std::optional<std::string> model;
  };
  Bytes good(40, 0);
  put_u32(good, 4, 48);
  put_u32(good, 16, 40);  // product id
  put_u32(good, 24, 0);   // no serial
  put_u32(good, 28, 17);
  good.insert(good.end(), {'N', 'V', 'M', 'e', ' ', 'X', 0, 0});
  Bytes offsets_past_end = good;
  put_u32(offsets_past_end, 16, 0xFFFFFFF0);
  put_u32(offsets_past_end, 20, 48);
  Bytes huge_size = good;
  put_u32(huge_size, 4, 0xFFFFFFFF);
  Bytes short_descriptor(30, 0);
  put_u32(short_descriptor, 4, 30);
  Bytes zero_size = good;
  put_u32(zero_size, 4, 0);
  const Case cases[] = {
      {"good", good, true, "NVMe X"},
      {"offsets past the end", offsets_past_end, true, std::nullopt},
      {"a size past the cap", huge_size, false, std::nullopt},
      {"under 40 bytes", short_descriptor, false, std::nullopt},
      {"a size of 0", zero_size, false, std::nullopt},
  };
  for (const Case& c : cases) {
    DiskScript script;
    script.descriptor = c.descriptor;
    ScriptedDevices devices = scripted_disk(script);
    auto drive = query_physical_drive(devices, 0);
    ASSERT_TRUE(drive) << c.what;
    EXPECT_EQ(drive->descriptor_read, c.read) << c.what;
    EXPECT_EQ(drive->model, c.model) << c.what;
    EXPECT_EQ(drive->serial_number, std::nullopt) << c.what;
    EXPECT_EQ(drive->firmware_version, std::nullopt) << c.what;
    if (c.read) {
      EXPECT_EQ(drive->bus_type_code, 17) << c.what;
    }
  }
}

TEST(PhysicalDrive, ShortAndOddRepliesLeaveTheirFieldsOut) {
  Bytes geometry(40, 0);
  put_u32(geometry, 8, 12);  // media type; DiskSize 0
  Bytes alignment(28, 0);
  put_u32(alignment, 16, 512);
  Bytes raw_layout(192, 0);
  put_u32(raw_layout, 0, 2);
  ScriptedDevices devices = scripted_disk({Bytes(), ok(geometry), ok(alignment), ok(raw_layout)});
  auto drive = query_physical_drive(devices, 0);
  ASSERT_TRUE(drive);
  EXPECT_EQ(drive->media_type_code, 12u);
  EXPECT_EQ(drive->size_bytes, std::nullopt);
  EXPECT_EQ(drive->bytes_per_logical_sector, 512u);
  EXPECT_EQ(drive->bytes_per_physical_sector, std::nullopt);
  EXPECT_EQ(drive->partition_style, "RAW");

  ScriptedDevices short_replies =
      scripted_disk({Bytes(), ok(Bytes(32, 1)), ok(Bytes(20, 1)), ok(Bytes(100, 0))});
  auto cut = query_physical_drive(short_replies, 0);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->media_type_code, std::nullopt);
  EXPECT_EQ(cut->bytes_per_logical_sector, std::nullopt);
  EXPECT_EQ(cut->partition_style, "Unknown");
}

sim::SimDisk sim_disk(std::uint32_t number, std::optional<std::uint64_t> size = std::nullopt) {
  sim::SimDisk disk;
  disk.number = number;
  disk.size = size;
  return disk;
}

sim::SimVolume sim_volume(std::string name, std::uint32_t disk, std::vector<std::string> paths,
                          std::optional<std::uint64_t> total, std::uint64_t free,
                          std::string file_system = "NTFS", std::uint32_t serial = 0) {
  sim::SimVolume volume;
  volume.name = std::move(name);
  volume.disk = disk;
  volume.mount_paths = std::move(paths);
  volume.total = total;
  volume.free = free;
  volume.file_system = std::move(file_system);
  volume.serial = serial;
  return volume;
}

sim::SimMachine default_machine() {
  auto sim = sim::SimMachine::from_image_file(pelmor::checkout::default_image_path());
  EXPECT_TRUE(sim) << sim.error();
  return std::move(*sim);
}

TEST(Volumes, DefaultMachineListsEveryVolumeOnce) {
  sim::SimMachine sim = default_machine();
  const auto volumes = enumerate_volumes(sim.machine().storage_devices());
  std::vector<std::string> paths;
  for (const VolumeDetails& volume : volumes) paths.push_back(volume.mount_path);
  EXPECT_EQ(paths, (std::vector<std::string>{
                       "\\\\?\\Volume{8f1c2b3a-0000-0000-0000-100000000000}",
                       "C:", "\\\\?\\Volume{8f1c2b3a-0000-0000-0000-f0ffa0e80000}", "D:"}));
  EXPECT_EQ(volumes[1].disk_number, 0u);
  EXPECT_EQ(volumes[1].file_system, "NTFS");
  EXPECT_EQ(volumes[1].total_space_bytes, 998436843520u);
  EXPECT_EQ(volumes[1].available_space_bytes, 612345678848u);
  EXPECT_EQ(volumes[3].disk_number, 1u);
}

TEST(Volumes, ManyMountPathsAndDegradedVolumes) {
  sim::SimMachine sim;
  auto& devices = sim.storage_devices();
  devices.put_disk(sim_disk(0));
  std::vector<std::string> long_list{"C:\\"};
  // A mount-path list longer than the first buffer of 2048 units.
  for (int i = 0; i < 120; ++i)
    long_list.push_back("C:\\Mounts\\Folder" + std::to_string(i) + "\\");
  devices.add_volume(sim_volume("\\\\?\\Volume{1}\\", 0, long_list, 100, 40, "Unknown", 7));
  // An optical drive without a disc.
  devices.add_volume(sim_volume("\\\\?\\Volume{2}\\", 0, {"E:\\"}, std::nullopt, 0, ""));
  const auto volumes = enumerate_volumes(sim.machine().storage_devices());
  ASSERT_EQ(volumes.size(), long_list.size() + 1);
  EXPECT_EQ(volumes[0].mount_path, "C:");
  EXPECT_EQ(volumes[0].file_system, std::nullopt);  // "Unknown" is no name
  EXPECT_EQ(volumes[0].volume_serial_number, 7u);
  EXPECT_EQ(volumes[120].mount_path, "C:\\Mounts\\Folder119");
  const VolumeDetails& optical = volumes.back();
  EXPECT_EQ(optical.mount_path, "E:");
  EXPECT_EQ(optical.total_space_bytes, std::nullopt);
  EXPECT_EQ(optical.available_space_bytes, std::nullopt);
  EXPECT_EQ(optical.file_system, std::nullopt);
}

TEST(Volumes, FailedSearchLeavesTheDriveLetterPass) {
  sim::SimMachine sim = default_machine();
  sim.fail_next("storage_devices.volume_names", 5);
  auto volumes = enumerate_volumes(sim.machine().storage_devices());
  std::vector<std::string> paths;
  for (const VolumeDetails& volume : volumes) paths.push_back(volume.mount_path);
  EXPECT_EQ(paths, (std::vector<std::string>{"C:", "D:"}));
  // A letter whose device cannot be opened is skipped.
  sim.fail_next("storage_devices.volume_names", 5);
  sim.add_fault({.call = "storage_devices.open", .path = "\\\\.\\D:", .code = 5, .times = 1});
  volumes = enumerate_volumes(sim.machine().storage_devices());
  ASSERT_EQ(volumes.size(), 1u);
  EXPECT_EQ(volumes[0].mount_path, "C:");
}

TEST(DriveCollection, ProbesPastTheKnownDisksUntilEightMisses) {
  sim::SimMachine sim;
  auto& devices = sim.storage_devices();
  for (std::uint32_t number : {0u, 1u, 5u}) devices.put_disk(sim_disk(number, 1000));
  devices.add_volume(sim_volume("\\\\?\\Volume{1}\\", 1, {"C:\\"}, 10, 5));
  const StorageInventory inventory = collect_physical_drives(sim.machine().storage_devices());
  std::vector<std::uint32_t> numbers;
  for (const PhysicalDriveDetails& drive : inventory.drives) numbers.push_back(drive.disk_number);
  EXPECT_EQ(numbers, (std::vector<std::uint32_t>{0, 1, 5}));
  ASSERT_EQ(inventory.volumes.size(), 1u);

  sim::SimMachine empty;
  EXPECT_TRUE(collect_physical_drives(empty.machine().storage_devices()).drives.empty());
}

TEST(DriveCollection, ScriptedProbeStopsAfterEightMisses) {
  ScriptedDevices devices = scripted_disk(DiskScript());
  const StorageInventory inventory = collect_physical_drives(devices);
  ASSERT_EQ(inventory.drives.size(), 1u);
  std::vector<std::string> expected;
  for (int n = 0; n <= 8; ++n) expected.push_back("\\\\.\\PhysicalDrive" + std::to_string(n));
  EXPECT_EQ(devices.opened, expected);
}

}  // namespace
}  // namespace pelmor::windows
