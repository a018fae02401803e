// pelmorctl.exe on the real machine (under Wine): the hostname is the prefix's computer name, the
// BIOS and board texts come from the prefix's BIOS key (Wine's own values are empty texts; the
// test also writes values of its own and puts the old ones back), and the AtlasOS check reads the
// AME playbook keys that the test writes and removes.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/json/json.hpp"
#include "core/storage/durable_snapshot.hpp"
#include "core/windows/real_machine.hpp"
#include "core/windows/registry.hpp"
#include "features/system/hostname/hostname.hpp"
#include "features/system/inventory/bundle.hpp"
#include "support/pelmorctl_run.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::system {
namespace {

using commands::invoke_in;
using commands::ToolRun;
using windows::RegistryRoot;

constexpr std::string_view kBiosKey = "HARDWARE\\DESCRIPTION\\System\\BIOS";
constexpr const char* kBiosValues[] = {"BIOSVersion", "BIOSVendor", "BIOSReleaseDate",
                                       "BaseBoardManufacturer", "BaseBoardProduct"};

std::string answer(const std::filesystem::path& data, std::string_view command) {
  const ToolRun run = invoke_in(data, command, "{}");
  EXPECT_EQ(run.exit_code, 0) << command << ": " << run.out << run.err;
  return run.out;
}

class FirmwarePelmorctlReal : public ::testing::Test {
 protected:
  FirmwarePelmorctlReal()
      : machine_(std::make_shared<windows::Machine>(windows::make_real_machine())) {}

  // The BIOS key's values as they are now (nothing for a missing one).
  std::map<std::string, std::optional<windows::RegistryValue>> bios_values() {
    std::map<std::string, std::optional<windows::RegistryValue>> values;
    auto key = machine_->registry().open_key(RegistryRoot::local_machine, kBiosKey);
    for (const char* name : kBiosValues) {
      values[name] = std::nullopt;
      if (!key) continue;
      auto value = key->get_value(name);
      if (value) values[name] = std::move(*value);
    }
    return values;
  }

  void put_bios_values(const std::map<std::string, std::optional<windows::RegistryValue>>& values) {
    auto key = machine_->registry().create_key(RegistryRoot::local_machine, kBiosKey);
    ASSERT_TRUE(key) << key.error().display();
    for (const auto& [name, value] : values) {
      if (value) {
        ASSERT_TRUE(key->set_value(name, *value));
      } else {
        (void)key->delete_value(name);
      }
    }
  }

  std::shared_ptr<windows::Machine> machine_;
  pelmor::testing::TempFolder folder_;
};

TEST_F(FirmwarePelmorctlReal, TheHostnameIsThePrefixsComputerName) {
  auto name = query_computer_name(machine_->system_info());
  ASSERT_TRUE(name) << name.error().display();
  ASSERT_FALSE(name->empty());
  EXPECT_EQ(answer(folder_.path() / "data", "get_hostname"), "\"" + *name + "\"");
}

TEST_F(FirmwarePelmorctlReal, WinesOwnBiosValuesAreEmptyTexts) {
  // Wine fills the key with empty texts: the version, vendor and date are empty, and so are the
  // board's two names, joined by their blank.
  for (const auto& [name, value] : bios_values()) {
    ASSERT_TRUE(value.has_value()) << name;
    ASSERT_EQ(*value, windows::RegistryValue(windows::RegSz{""})) << name;
  }
  const auto data = folder_.path() / "data";
  EXPECT_EQ(answer(data, "get_bios_information"), R"j(" by  ()")j");
  EXPECT_EQ(answer(data, "get_motherboard_information"), R"(" ")");
}

TEST_F(FirmwarePelmorctlReal, WrittenBiosAndBoardValuesAreAnswered) {
  const auto original = bios_values();
  put_bios_values({{"BIOSVersion", windows::RegSz{"F37f"}},
                   {"BIOSVendor", windows::RegSz{"American Megatrends International, LLC."}},
                   {"BIOSReleaseDate", windows::RegSz{"08/10/2023"}},
                   {"BaseBoardManufacturer", windows::RegSz{"Gigabyte Technology Co., Ltd."}},
                   {"BaseBoardProduct", windows::RegSz{"X570 AORUS ELITE"}}});
  const auto data = folder_.path() / "written";
  const std::string bios = answer(data, "get_bios_information");
  const std::string board = answer(data, "get_motherboard_information");
  // A board without a product is "Unknown", and a missing BIOS value reads "Unknown" too.
  put_bios_values({{"BIOSVendor", std::nullopt}, {"BaseBoardProduct", std::nullopt}});
  const auto missing = folder_.path() / "missing";
  const std::string bios_missing = answer(missing, "get_bios_information");
  const std::string board_missing = answer(missing, "get_motherboard_information");
  put_bios_values(original);

  EXPECT_EQ(bios, R"j("F37f by American Megatrends International, LLC. (08/10/2023)")j");
  EXPECT_EQ(board, R"("Gigabyte Technology Co., Ltd. X570 AORUS ELITE")");
  EXPECT_EQ(bios_missing, R"j("F37f by Unknown (08/10/2023)")j");
  EXPECT_EQ(board_missing, R"("Unknown")");
  // The first answers are kept in the cache files of their data folder.
  EXPECT_EQ(answer(data, "get_bios_information"), bios);
}

TEST_F(FirmwarePelmorctlReal, TheAtlasCheckReadsThePlaybookKeys) {
  constexpr std::string_view kAme = "SOFTWARE\\AME";
  constexpr std::string_view kApplied = "SOFTWARE\\AME\\Playbooks\\Applied";
  (void)machine_->registry().delete_tree(RegistryRoot::local_machine, kAme);
  const auto data = folder_.path() / "data";
  const std::string without = answer(data, "is_atlas_os_installed");

  auto other = machine_->registry().create_key(
      RegistryRoot::local_machine,
      std::string(kApplied) + "\\{0a1b2c3d-0000-4000-8000-000000000001}");
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->set_value("Name", windows::RegSz{"ReviOS"}));
  const std::string another_playbook = answer(data, "is_atlas_os_installed");

  auto atlas = machine_->registry().create_key(
      RegistryRoot::local_machine,
      std::string(kApplied) + "\\{0a1b2c3d-0000-4000-8000-000000000002}");
  ASSERT_TRUE(atlas);
  ASSERT_TRUE(atlas->set_value("Name", windows::RegSz{"AtlasOS"}));
  const std::string with_atlas = answer(data, "is_atlas_os_installed");

  (void)machine_->registry().delete_tree(RegistryRoot::local_machine, kAme);
  EXPECT_EQ(without, "false");
  EXPECT_EQ(another_playbook, "false");
  EXPECT_EQ(with_atlas, "true");
}

TEST_F(FirmwarePelmorctlReal, TheBundleAnswersFifteenRecordsAndKeepsItsSnapshot) {
  const auto data = folder_.path() / "data";
  const std::string reply = answer(data, "get_system_information_bundle");
  auto bundle = json::from_text<SystemInformationBundle>(reply);
  ASSERT_TRUE(bundle) << reply;
  EXPECT_EQ(*json::to_text(*bundle), reply);
  EXPECT_EQ(bundle->hostname.status, core::MetricStatus::kFresh);
  EXPECT_EQ(bundle->bios.status, core::MetricStatus::kFresh);
  std::ifstream in(data / "state/system/system_information_bundle.json", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto envelope = json::from_text<core::DurableSnapshotEnvelope<SystemInformationBundle>>(text);
  ASSERT_TRUE(envelope) << text;
  EXPECT_EQ(envelope->schema_version, 1u);
  EXPECT_EQ(*json::to_text(envelope->value), reply);
}

}  // namespace
}  // namespace pelmor::system
