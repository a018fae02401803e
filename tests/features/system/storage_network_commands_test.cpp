// The storage and network commands through the command table, over a data folder and the
// default machine image or a changed copy of it.
#include "features/system/storage_network_commands.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "commands/command_table.hpp"
#include "commands/ipc_commands.hpp"
#include "context/context.hpp"
#include "core/runtime/runtime.hpp"
#include "core/windows/sim/sim_machine.hpp"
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
      auto sim = windows::sim::SimMachine::from_image_file(PELMOR_SOURCE_DIR
                                                           "/tests/machines/default.json");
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
