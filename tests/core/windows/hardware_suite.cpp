// The shared behaviour of the disk, volume and network interface facilities: what the default
// simulated machine and a real one (under Wine: one disk, C: and Z:) both answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "core/network_adapters.hpp"
#include "core/windows/network_interfaces.hpp"
#include "core/windows/storage.hpp"
#include "core/windows/storage_devices.hpp"
#include "machine_suite.hpp"

namespace pelmor::windows::testing {
namespace {

// Checks the storage and network facilities twice over, by raw device calls and by the functions
// that build records from them, and compares the two where it can. Disk 0 is the common thread: it
// is opened by path, described, found behind the volume C: and expected first in the drive list.
// The network case runs the machine's raw interface rows through the core adapter filter and looks
// at both what was kept and what was counted as skipped.
TEST_P(MachineTest, FirstPhysicalDriveOpensWithoutRights) {
  StorageDevices& devices = machine().storage_devices();
  auto device = devices.open_device("\\\\.\\PhysicalDrive0", 0);
  ASSERT_TRUE(device) << device.error().display();
  // The descriptor header names a whole descriptor.
  std::array<std::uint8_t, 12> query{};
  std::array<std::uint8_t, 8> header{};
  // The zeroed query asks for the device descriptor in its standard form. The output has room only
  // for the version and size fields, so the call returns 8 bytes, and the size at offset 4 tells
  // how much the whole descriptor needs.
  const SizedReply reply =
      devices.device_io_control(**device, kIoctlStorageQueryProperty, query, header);
  ASSERT_EQ(reply.error, 0u);
  EXPECT_EQ(reply.count, 8u);
  std::uint32_t size = 0;
  std::memcpy(&size, header.data() + 4, 4);
  EXPECT_GE(size, 40u);

  auto missing = devices.open_device("\\\\.\\PhysicalDrive97", 0);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().win32_code(), kErrorFileNotFound);
}

TEST_P(MachineTest, FirstPhysicalDriveHasADescriptorAndASize) {
  auto drive = query_physical_drive(machine().storage_devices(), 0);
  ASSERT_TRUE(drive) << drive.error().display();
  EXPECT_EQ(drive->disk_number, 0u);
  EXPECT_TRUE(drive->descriptor_read);
  ASSERT_TRUE(drive->size_bytes);
  EXPECT_GT(*drive->size_bytes, 0u);
  EXPECT_TRUE(drive->media_type_code);
  EXPECT_TRUE(drive->partition_style == "MBR" || drive->partition_style == "GPT" ||
              drive->partition_style == "RAW" || drive->partition_style == "Unknown")
      << drive->partition_style;
}

TEST_P(MachineTest, RefusedDiskQueriesLeaveOnlyTheirOwnFieldsOut) {
  StorageDevices& devices = machine().storage_devices();
  auto device = devices.open_device("\\\\.\\PhysicalDrive0", 0);
  ASSERT_TRUE(device) << device.error().display();
  // Asks the open disk directly whether it answers a property, so the expectation comes from the
  // machine under test. The property id fills the first four bytes of the query and the rest stays
  // zero; a reply shorter than size counts as no answer.
  auto answers = [&](std::uint32_t property, std::size_t size) {
    std::array<std::uint8_t, 12> query{};
    std::memcpy(query.data(), &property, 4);
    std::vector<std::uint8_t> output(size, 0);
    const SizedReply reply =
        devices.device_io_control(**device, kIoctlStorageQueryProperty, query, output);
    return reply.error == 0 && reply.count >= size;
  };
  const bool penalty = answers(kStorageDeviceSeekPenaltyProperty, 12);
  const bool trim = answers(kStorageDeviceTrimProperty, 12);
  auto drive = query_physical_drive(devices, 0);
  ASSERT_TRUE(drive) << drive.error().display();
  // Compares presence only: a refused query has to leave its field empty, not false, and an
  // answered one has to fill it with either value.
  EXPECT_EQ(drive->has_seek_penalty.has_value(), penalty);
  EXPECT_EQ(drive->supports_trim.has_value(), trim);
  // Whatever was refused, the descriptor and the geometry are still there.
  EXPECT_TRUE(drive->descriptor_read);
  EXPECT_TRUE(drive->size_bytes);
}

TEST_P(MachineTest, SystemDriveIsAVolumeOnDiskZero) {
  const auto volumes = enumerate_volumes(machine().storage_devices());
  auto c = std::find_if(volumes.begin(), volumes.end(),
                        [](const VolumeDetails& volume) { return volume.mount_path == "C:"; });
  // Has to stop the test when C: is not listed, because the lines below dereference the iterator.
  ASSERT_NE(c, volumes.end());
  EXPECT_EQ(c->disk_number, 0u);
  ASSERT_TRUE(c->total_space_bytes);
  EXPECT_GT(*c->total_space_bytes, 0u);
  ASSERT_TRUE(c->available_space_bytes);
  EXPECT_LE(*c->available_space_bytes, *c->total_space_bytes);
  // Every mount path is listed once.
  for (const VolumeDetails& volume : volumes) {
    // Each volume also matches itself, so a count of 1 means no other entry shares its mount path.
    EXPECT_EQ(std::count_if(volumes.begin(), volumes.end(),
                            [&](const VolumeDetails& other) {
                              return other.mount_path == volume.mount_path;
                            }),
              1)
        << volume.mount_path;
  }
  auto number = [&](std::string_view path) {
    auto device = machine().storage_devices().open_device(path, 0);
    EXPECT_TRUE(device) << path;
    auto read = query_device_number(machine().storage_devices(), **device);
    EXPECT_TRUE(read) << read.error().display();
    // A failed read gives a number that cannot be mistaken for disk 0, so the comparison below
    // fails as well.
    return read ? read->device_number : 0xFFFFFFFFu;
  };
  // Without a trailing backslash the path opens the volume itself and not its root folder, which
  // is what a device number query needs. The answer has to match the disk number found by the
  // enumeration.
  EXPECT_EQ(number("\\\\.\\C:"), 0u);
}

TEST_P(MachineTest, DriveCollectionHoldsDiskZero) {
  const StorageInventory inventory = collect_physical_drives(machine().storage_devices());
  ASSERT_FALSE(inventory.drives.empty());
  EXPECT_EQ(inventory.drives.front().disk_number, 0u);
  // Strictly rising numbers rule out duplicates as well as disorder.
  for (std::size_t i = 1; i < inventory.drives.size(); ++i) {
    EXPECT_LT(inventory.drives[i - 1].disk_number, inventory.drives[i].disk_number);
  }
}

TEST_P(MachineTest, InterfaceTableNeverKeepsLoopback) {
  const InterfaceTable table = machine().network_interfaces().if_table();
  ASSERT_EQ(table.status, 0u);
  ASSERT_FALSE(table.null_table);
  ASSERT_FALSE(table.rows.empty());
  constexpr std::uint32_t kSoftwareLoopback = 24;
  // The raw table has to contain a loopback row; otherwise its absence from the filtered adapters
  // would prove nothing.
  EXPECT_TRUE(std::any_of(table.rows.begin(), table.rows.end(),
                          [](const InterfaceRow& row) { return row.type == kSoftwareLoopback; }));
  core::AdapterFilterCounters counters;
  const auto adapters = core::evaluate_physical_adapters(table.rows, &counters);
  for (const core::PhysicalNetworkAdapter& adapter : adapters) {
    EXPECT_TRUE(adapter.if_type == 6 || adapter.if_type == 71) << adapter.alias;
    // A GUID in braces has 32 hex digits, 4 hyphens and 2 braces, 38 characters in all.
    EXPECT_EQ(adapter.guid.size(), 38u);
  }
  // The loopback row has to be counted as skipped, but which counter takes it depends on the
  // filter's order of checks, so only the sum is tested.
  EXPECT_GE(counters.skipped_unsupported_type + counters.skipped_non_hardware +
                counters.skipped_non_operational,
            1u);
}

}  // namespace
}  // namespace pelmor::windows::testing
