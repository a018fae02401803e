// The storage and network commands through the command table, over a data folder and the
// default machine image or a changed copy of it.
#include "features/system/storage_network_commands.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "commands/command_table.hpp"
#include "commands/ipc_commands.hpp"
#include "context/context.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "support/checkout_paths.hpp"
#include "support/dispatch_call.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::system {
namespace {

using commands::InvokeReply;
using commands::ReplyStatus;

constexpr const char* kWiredLine = "\"Intel(R) Ethernet Controller I225-V (Ethernet)\"";
constexpr const char* kWiredAdapterLine = "\"Ethernet (Ethernet, Operational)\"";

class StorageNetworkCommandsTest : public ::testing::Test {
 protected:
  StorageNetworkCommandsTest() : table_(runtime_) {}
  ~StorageNetworkCommandsTest() override { runtime_.shutdown(); }

  // The program over `machine`, or over the default image.
  void start(std::shared_ptr<windows::sim::SimMachine> machine = nullptr) {
    if (!machine) {
      auto sim = windows::sim::SimMachine::from_image_file(pelmor::checkout::default_image_path());
      ASSERT_TRUE(sim) << sim.error();
      machine = std::make_shared<windows::sim::SimMachine>(std::move(*sim));
    }
    sim_ = std::move(machine);
    ASSERT_TRUE(app_.state().manage<windows::Machine>(
        std::shared_ptr<windows::Machine>(sim_, &sim_->machine())));
    ASSERT_TRUE(context::install_app_context(app_, runtime_, data_.path()).empty());
    ASSERT_EQ(install_storage_and_network_commands(table_, app_), commands::InstallFailures{});
  }

  InvokeReply call(std::string name) {
    return pelmor::testing::call_command(table_, app_, std::move(name), "{}");
  }
  std::string ok(std::string name) {
    InvokeReply reply = call(name);
    EXPECT_EQ(reply.status, ReplyStatus::kOk) << name << ": " << reply.body;
    return reply.body;
  }
  // An up, hardware, wired row that passes the adapter filter.
  void add_wired_adapter(std::u16string_view alias) {
    windows::InterfaceRow row;
    row.type = 6;
    row.oper_status = 1;
    row.flags = 1;
    row.guid_data1 = 0xABCDEF01;
    row.physical_address_length = 6;
    std::copy(alias.begin(), alias.end(), row.alias.begin());
    sim_->network_interfaces().add_row(row);
  }

  pelmor::testing::TempFolder data_;
  runtime::Runtime runtime_;
  commands::CommandTable table_;
  commands::AppHandle app_;
  std::shared_ptr<windows::sim::SimMachine> sim_;
};

TEST_F(StorageNetworkCommandsTest, MatchesTheirCatalogueRows) {
  start();
  EXPECT_EQ(commands::check_registrations(table_).differences, std::vector<std::string>{});
}

TEST_F(StorageNetworkCommandsTest, DefaultMachineTexts) {
  start();
  EXPECT_EQ(ok("get_storage_information"), R"("2.73 TB")");
  EXPECT_EQ(ok("get_network_information"), kWiredLine);
  EXPECT_EQ(ok("get_active_network_adapter_info"), kWiredLine);
  EXPECT_EQ(ok("get_network_adapter_info"), kWiredAdapterLine);
}

TEST_F(StorageNetworkCommandsTest, DetailedStorageRecordsInKeyOrder) {
  start();
  EXPECT_EQ(
      ok("get_detailed_storage_information"),
      R"({"drives":[{"model":"Samsung SSD 980 PRO 1TB","drive_type":"NVMe SSD",)"
      R"("total_space_bytes":1000204886016,"available_space_bytes":612516596736,)"
      R"("file_system":"FAT32, NTFS","mount_point":"C:\\","partitions":["C:\\"],)"
      R"("partition_file_systems":["NTFS"],"partition_style":"GPT","disk_number":0,)"
      R"("volume_serial_number":1490836226,"device_path":"\\\\.\\PhysicalDrive0",)"
      R"("firmware_version":"5B2QGXA7","serial_number":"S5GXNX0T512345A","interface_type":"NVMe",)"
      R"("media_type":"SSD","bus_type":"NVMe","bytes_per_physical_sector":512,)"
      R"("bytes_per_logical_sector":512,"has_seek_penalty":false,"supports_trim":true,)"
      R"("spindle_speed_rpm":null},)"
      R"({"model":"ST2000DM008-2FR102","drive_type":"HDD","total_space_bytes":2000398934016,)"
      R"("available_space_bytes":1234567890944,"file_system":"NTFS","mount_point":"D:\\",)"
      R"("partitions":["D:\\"],"partition_file_systems":["NTFS"],"partition_style":"GPT",)"
      R"("disk_number":1,"volume_serial_number":1178934821,"device_path":"\\\\.\\PhysicalDrive1",)"
      R"("firmware_version":"0001","serial_number":"ZFL3ABCD","interface_type":"SATA",)"
      R"("media_type":"HDD","bus_type":"SATA","bytes_per_physical_sector":4096,)"
      R"("bytes_per_logical_sector":512,"has_seek_penalty":true,"supports_trim":false,)"
      R"("spindle_speed_rpm":null}]})");
}

TEST_F(StorageNetworkCommandsTest, SecondCallIsServedFromTheCache) {
  start();
  const std::string storage = ok("get_storage_information");
  const std::string adapters = ok("get_network_adapter_info");
  sim_->storage_devices().put_disk(windows::sim::SimDisk{});  // disk 0 without a size
  add_wired_adapter(u"Ethernet 9");
  EXPECT_EQ(ok("get_storage_information"), storage);
  EXPECT_EQ(ok("get_network_adapter_info"), adapters);
}

TEST_F(StorageNetworkCommandsTest, FailedTableReadAnswersFallbacksThatAreNotKept) {
  start();
  // A fallback is answered from the one read through the cache.
  sim_->add_fault({"network_interfaces.if_table", "", 87, std::size_t(1)});
  EXPECT_EQ(ok("get_network_information"), R"("No network adapters found")");
  // An error runs the read again outside the cache: both reads fail.
  sim_->add_fault({"network_interfaces.if_table", "", 87, std::size_t(2)});
  const InvokeReply failed = call("get_network_adapter_info");
  ASSERT_EQ(failed.status, ReplyStatus::kError) << failed.body;
  EXPECT_EQ(failed.body,
            R"({"domain":"System","error":{"type":"Operation","message":{"message":)"
            R"("Failed to enumerate adapters: Windows API error: GetIfTable2 failed with error )"
            R"(code: 87"}}})");
  // Neither the fallback nor the error was kept.
  EXPECT_EQ(ok("get_network_information"), kWiredLine);
  EXPECT_EQ(ok("get_network_adapter_info"), kWiredAdapterLine);
}

TEST_F(StorageNetworkCommandsTest, NoPhysicalAdapterIsAGenuineAbsenceThatIsKept) {
  start(std::make_shared<windows::sim::SimMachine>());
  EXPECT_EQ(ok("get_network_adapter_info"), R"("No network adapters detected")");
  EXPECT_EQ(ok("get_network_information"), R"("No network adapters found")");
  EXPECT_EQ(ok("get_active_network_adapter_info"), R"("No network adapters found")");
  add_wired_adapter(u"Ethernet 9");
  EXPECT_EQ(ok("get_network_information"), R"("No network adapters found")");
  EXPECT_EQ(ok("get_network_adapter_info"), R"("No network adapters detected")");
  // A machine without disks or volumes has nothing to sum.
  EXPECT_EQ(ok("get_storage_information"), R"("0 bytes")");
  EXPECT_EQ(ok("get_detailed_storage_information"), R"({"drives":[]})");
}

}  // namespace
}  // namespace pelmor::system

namespace pelmor::system {
namespace {

// A disk layer whose every call throws, as a failing driver layer or an allocation would: the
// blocking job gives no result.
class ThrowingDevices final : public windows::StorageDevices {
 public:
  [[noreturn]] static void fail() { throw std::runtime_error("device layer gone"); }
  base::Result<std::unique_ptr<windows::DeviceHandle>, windows::WindowsError> open_device(
      std::string_view, std::uint32_t) override {
    fail();
  }
  windows::SizedReply device_io_control(windows::DeviceHandle&, std::uint32_t,
                                        std::span<const std::uint8_t>,
                                        std::span<std::uint8_t>) override {
    fail();
  }
  base::Result<std::vector<std::string>, windows::VolumeSearchError> volume_names() override {
    fail();
  }
  windows::SizedReply volume_path_names(std::string_view, std::span<char16_t>) override { fail(); }
  base::Result<windows::VolumeInformation, windows::WindowsError> volume_information(
      std::string_view) override {
    fail();
  }
  base::Result<windows::DiskFreeSpace, windows::WindowsError> disk_free_space(
      std::string_view) override {
    fail();
  }
  base::Result<void, windows::WindowsError> logical_drive_strings(std::span<char16_t>) override {
    fail();
  }
};

class ThrowingInterfaces final : public windows::NetworkInterfaces {
 public:
  windows::InterfaceTable if_table() override { throw std::runtime_error("table gone"); }
  windows::AdapterAddresses adapter_addresses(std::uint32_t, std::uint32_t) override {
    throw std::runtime_error("addresses gone");
  }
};

TEST(StorageNetworkFetchers, AJobThatThrowsGivesTheJoinTexts) {
  runtime::Runtime runtime;
  ThrowingDevices devices;
  const auto summary = runtime::block_on(runtime, fetch_storage_summary(devices));
  EXPECT_EQ(summary.value, "Unknown");
  EXPECT_FALSE(summary.keep);
  const auto details = runtime::block_on(runtime, fetch_storage_details(devices));
  ASSERT_FALSE(details);
  EXPECT_EQ(details.error().display(),
            "Operation failed: Failed to fetch detailed storage info: Storage collection join "
            "error (0x80004005)");

  ThrowingInterfaces interfaces;
  const auto network = runtime::block_on(runtime, fetch_network_info(interfaces));
  EXPECT_EQ(network.value, "No network adapters found");
  EXPECT_FALSE(network.keep);
  const auto active = runtime::block_on(runtime, fetch_active_network_adapter_info(interfaces));
  EXPECT_EQ(active.value, "No network adapters found");
  EXPECT_FALSE(active.keep);
  const auto listed = runtime::block_on(runtime, fetch_network_adapter_info(interfaces));
  ASSERT_FALSE(listed);
  EXPECT_TRUE(listed.error().display().starts_with(
      "Operation failed: Failed to enumerate adapters: Windows API error: Task join error: "))
      << listed.error().display();
  runtime.shutdown();
}

TEST(StorageNetworkFetchers, ActiveAdapterPrefersTheLastWiredOne) {
  runtime::Runtime runtime;
  auto adapter = [](std::uint32_t type, std::uint32_t guid, std::u16string_view name) {
    windows::InterfaceRow row;
    row.type = type;
    row.oper_status = 1;
    row.flags = 1;
    row.guid_data1 = guid;
    row.physical_address_length = 6;
    std::copy(name.begin(), name.end(), row.description.begin());
    return row;
  };
  windows::sim::SimMachine mixed;
  mixed.network_interfaces().add_row(adapter(71, 1, u"Wireless A"));
  mixed.network_interfaces().add_row(adapter(6, 2, u"Wired B"));
  mixed.network_interfaces().add_row(adapter(6, 3, u"Wired C"));
  EXPECT_EQ(runtime::block_on(
                runtime, fetch_active_network_adapter_info(mixed.machine().network_interfaces()))
                .value,
            "Wired C (Ethernet)");
  EXPECT_EQ(
      runtime::block_on(runtime, fetch_network_info(mixed.machine().network_interfaces())).value,
      "Wireless A (Wireless)\nWired B (Ethernet)\nWired C (Ethernet)");
  windows::sim::SimMachine wireless;
  wireless.network_interfaces().add_row(adapter(71, 1, u"Wireless A"));
  wireless.network_interfaces().add_row(adapter(71, 2, u"Wireless B"));
  EXPECT_EQ(runtime::block_on(
                runtime, fetch_active_network_adapter_info(wireless.machine().network_interfaces()))
                .value,
            "Wireless B (Wireless)");
  runtime.shutdown();
}

}  // namespace
}  // namespace pelmor::system
