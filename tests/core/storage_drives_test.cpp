// The storage drive records: volumes folded into their disks, the drive kinds and bus names, the
// capacity text, and the JSON forms.
#include "core/storage_drives.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace pelmor::core {
namespace {

using windows::PhysicalDriveDetails;
using windows::StorageInventory;
using windows::VolumeDetails;

PhysicalDriveDetails disk(std::uint32_t number, std::optional<std::uint64_t> size) {
  PhysicalDriveDetails d;
  d.disk_number = number;
  d.size_bytes = size;
  d.partition_style = "GPT";
  return d;
}

VolumeDetails volume(std::string path, std::uint32_t disk_number,
                     std::optional<std::uint64_t> total, std::optional<std::uint64_t> free,
                     std::optional<std::string> file_system, std::string volume_name = {}) {
  VolumeDetails v;
  v.mount_path = std::move(path);
  v.disk_number = disk_number;
  v.total_space_bytes = total;
  v.available_space_bytes = free;
  v.file_system = std::move(file_system);
  v.volume_name = std::move(volume_name);
  return v;
}

StorageDriveInformation only_drive(StorageInventory inventory) {
  auto drives = build_storage_drives(std::move(inventory));
  EXPECT_EQ(drives.size(), 1u);
  return drives.empty() ? StorageDriveInformation{} : drives.front();
}

TEST(StorageDrives, DiskWithoutVolumes) {
  const auto drive = only_drive({{disk(1, 5000)}, {}});
  EXPECT_EQ(drive.mount_point, "PhysicalDrive1\\");
  EXPECT_EQ(drive.device_path, "\\\\.\\PhysicalDrive1");
  EXPECT_EQ(drive.total_space_bytes, 5000u);
  EXPECT_EQ(drive.available_space_bytes, 0u);
  EXPECT_EQ(drive.file_system, "Unknown");
  EXPECT_TRUE(drive.partitions.empty());
  EXPECT_EQ(drive.volume_serial_number, std::nullopt);
  EXPECT_EQ(drive.model, "Unknown");
  const auto unknown_size = only_drive({{disk(2, std::nullopt)}, {}});
  EXPECT_EQ(unknown_size.total_space_bytes, 0u);
}

TEST(StorageDrives, VolumeWithoutMountPathCountsButIsNoPartition) {
  const std::string guid = "\\\\?\\Volume{ab}";
  // Smaller than the disk: its file system and free bytes say nothing of the disk.
  auto drive = only_drive({{disk(0, 1000)}, {volume(guid, 0, 600, 100, "NTFS")}});
  EXPECT_TRUE(drive.partitions.empty());
  EXPECT_EQ(drive.total_space_bytes, 1000u);
  EXPECT_EQ(drive.available_space_bytes, 0u);
  EXPECT_EQ(drive.file_system, "Unknown");
  // As large as the disk: they stay.
  drive = only_drive({{disk(0, 1000)}, {volume(guid, 0, 1000, 100, "NTFS")}});
  EXPECT_EQ(drive.available_space_bytes, 100u);
  EXPECT_EQ(drive.file_system, "NTFS");
}

TEST(StorageDrives, VolumeWithSeveralMountPathsCountsOnce) {
  const std::string name = "\\\\?\\Volume{e}\\";
  const auto drive = only_drive({{disk(0, 100)},
                                 {volume("E:", 0, 400, 300, "NTFS", name),
                                  volume("C:\\Data\\Mount", 0, 400, 300, "NTFS", name)}});
  EXPECT_EQ(drive.partitions, (std::vector<std::string>{"E:\\", "C:\\Data\\Mount\\"}));
  EXPECT_EQ(drive.total_space_bytes, 400u);
  EXPECT_EQ(drive.available_space_bytes, 300u);
  EXPECT_EQ(drive.mount_point, "E:\\");
}

TEST(StorageDrives, FileSystemsAndPartitionsPairUp) {
  const auto drive =
      only_drive({{disk(0, 10)},
                  {volume("C:", 0, 1, 1, "NTFS"), volume("D:", 0, 1, 1, "FAT32"),
                   volume("E:", 0, 1, 1, "NTFS"), volume("F:", 0, 1, 1, std::nullopt),
                   volume("C:", 0, 1, 1, "exFAT")}});
  EXPECT_EQ(drive.partitions, (std::vector<std::string>{"C:\\", "D:\\", "E:\\", "F:\\"}));
  EXPECT_EQ(drive.partition_file_systems,
            (std::vector<std::string>{"NTFS", "FAT32", "NTFS", "Unknown"}));
  // The repeated C: still counts, and its file system is listed.
  EXPECT_EQ(drive.file_system, "NTFS, FAT32, exFAT");
  EXPECT_EQ(drive.total_space_bytes, 10u);
}

TEST(StorageDrives, SumsSaturateAndFreeBytesNeverExceedTheTotal) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  auto drive =
      only_drive({{disk(0, std::nullopt)},
                  {volume("C:", 0, kMax - 1, 5, "NTFS"), volume("D:", 0, 9, kMax, "NTFS")}});
  EXPECT_EQ(drive.total_space_bytes, kMax);
  EXPECT_EQ(drive.available_space_bytes, kMax);
  drive = only_drive({{disk(0, std::nullopt)}, {volume("C:", 0, 10, 50, "NTFS")}});
  EXPECT_EQ(drive.available_space_bytes, 10u);
}

TEST(StorageDrives, VolumesOfUnknownDisksAreDroppedAndOrderIsKept) {
  auto drives = build_storage_drives(
      {{disk(0, 10), disk(3, 20)}, {volume("Z:", 7, 5, 5, "NTFS"), volume("D:", 3, 5, 5, "NTFS")}});
  ASSERT_EQ(drives.size(), 2u);
  EXPECT_EQ(drives[0].disk_number, 0u);
  EXPECT_TRUE(drives[0].partitions.empty());
  EXPECT_EQ(drives[1].partitions, std::vector<std::string>{"D:\\"});
}

TEST(StorageDrives, DriveKindsAndBusNames) {
  struct Case {
    std::optional<bool> penalty;
    std::optional<bool> trim;
    std::optional<std::uint32_t> media;
    bool descriptor;
    std::uint8_t bus;
    std::string drive_type;
    std::optional<std::string> media_type;
    std::optional<std::string> bus_name;
  };
  const Case cases[] = {
      {std::nullopt, false, 11, true, 17, "NVMe SSD", "SSD", "NVMe"},
      {true, true, 12, true, 17, "HDD", "HDD", "NVMe"},
      {false, std::nullopt, std::nullopt, true, 11, "SSD", "SSD", "SATA"},
      {std::nullopt, true, 3, true, 11, "SSD", "SSD", "SATA"},
      {std::nullopt, std::nullopt, 3, true, 7, "Fixed Disk", "Fixed Disk", "USB"},
      {std::nullopt, std::nullopt, 3, true, 17, "NVMe SSD", "SSD", "NVMe"},
      {std::nullopt, std::nullopt, 4, true, 17, "Removable", "Removable Media", "NVMe"},
      {std::nullopt, std::nullopt, 12, false, 0, "SSD", "SSD", std::nullopt},
      {std::nullopt, std::nullopt, 11, true, 14, "Unknown", std::nullopt, "Virtual"},
      {std::nullopt, std::nullopt, std::nullopt, true, 0, "Unknown", std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt, true, 19, "Unknown", std::nullopt, std::nullopt},
      // A bus code without the descriptor that carries it is not read.
      {std::nullopt, std::nullopt, std::nullopt, false, 17, "Unknown", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    PhysicalDriveDetails d = disk(0, 1);
    d.has_seek_penalty = c.penalty;
    d.supports_trim = c.trim;
    d.media_type_code = c.media;
    d.descriptor_read = c.descriptor;
    d.bus_type_code = c.bus;
    const auto drive = only_drive({{d}, {}});
    EXPECT_EQ(drive.drive_type, c.drive_type) << int(c.bus);
    EXPECT_EQ(drive.media_type, c.media_type) << int(c.bus);
    EXPECT_EQ(drive.bus_type, c.bus_name) << int(c.bus);
    EXPECT_EQ(drive.interface_type, c.bus_name) << int(c.bus);
  }
  EXPECT_EQ(bus_type_name(1), "SCSI");
  EXPECT_EQ(bus_type_name(18), "Microsoft Reserved");
}

TEST(StorageDrives, CapacityTexts) {
  struct Case {
    std::uint64_t bytes;
    std::string text;
  };
  const Case cases[] = {
      {0, "0 bytes"},
      {1023, "1023 bytes"},
      {1024, "1 KB"},
      {1536, "1.50 KB"},
      {1ull << 40, "1 TB"},
      {5ull << 39, "2.50 TB"},
      {static_cast<std::uint64_t>(1.004 * double(1ull << 40)), "1 TB"},
      {500107862016ull, "465.76 GB"},
      {2000398934016ull, "1.82 TB"},
      {std::numeric_limits<std::uint64_t>::max(), "16777216 TB"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_storage_total(c.bytes), c.text) << c.bytes;
}

TEST(StorageDrives, JsonFormsWriteEveryKeyAndReadLeniently) {
  StorageDriveInformation drive;
  drive.model = "M";
  drive.drive_type = "SSD";
  drive.file_system = "Unknown";
  drive.mount_point = "PhysicalDrive0\\";
  drive.partition_style = "GPT";
  auto text = json::to_text(drive);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            R"({"model":"M","drive_type":"SSD","total_space_bytes":0,"available_space_bytes":0,)"
            R"("file_system":"Unknown","mount_point":"PhysicalDrive0\\","partitions":[],)"
            R"("partition_file_systems":[],"partition_style":"GPT","disk_number":null,)"
            R"("volume_serial_number":null,"device_path":null,"firmware_version":null,)"
            R"("serial_number":null,"interface_type":null,"media_type":null,"bus_type":null,)"
            R"("bytes_per_physical_sector":null,"bytes_per_logical_sector":null,)"
            R"("has_seek_penalty":null,"supports_trim":null,"spindle_speed_rpm":null})");
  EXPECT_EQ(json::from_text<StorageDriveInformation>(*text), drive);

  auto lenient = json::from_text<StorageInformation>(
      R"({"drives":[{"model":"M","drive_type":"SSD","total_space_bytes":0,)"
      R"("available_space_bytes":0,"file_system":"x","mount_point":"y","partitions":[],)"
      R"("partition_style":"MBR","future_field":1}]})");
  ASSERT_TRUE(lenient) << lenient.error().message;
  EXPECT_TRUE(lenient->drives.front().partition_file_systems.empty());

  auto missing = json::from_text<StorageDriveInformation>(
      R"({"model":"M","drive_type":"SSD","total_space_bytes":0,"available_space_bytes":0,)"
      R"("file_system":"x","mount_point":"y","partitions":[]})");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("missing field `partition_style`"), std::string::npos)
      << missing.error().message;
  auto short_array = json::from_text<StorageInformation>("[]");
  ASSERT_FALSE(short_array);
  EXPECT_NE(short_array.error().message.find("struct StorageInformation with 1 element"),
            std::string::npos)
      << short_array.error().message;
}

}  // namespace
}  // namespace pelmor::core
