// scan_cleanup_entry through the command table, over the default machine image.
#include "features/cleaner/cleaner_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <nlohmann/json.hpp>

#include "commands/command_table.hpp"
#include "commands/ipc_commands.hpp"
#include "core/json/parse.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "features/cleaner/scanner/file_scanner.hpp"
#include "support/checkout_paths.hpp"
#include "support/dispatch_call.hpp"

namespace pelmor::commands {
namespace {

using ::testing::HasSubstr;

class CleanerCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto sim = windows::sim::SimMachine::from_image_file(pelmor::checkout::default_image_path());
    ASSERT_TRUE(sim) << sim.error();
    auto owner = std::make_shared<windows::sim::SimMachine>(std::move(*sim));
    ASSERT_TRUE(app_.state().manage<windows::Machine>(
        std::shared_ptr<windows::Machine>(owner, &owner->machine())));
    ASSERT_EQ(cleaner::install_cleaner(table_, app_), std::vector<std::string>{});
  }

  InvokeReply call(std::string name, std::string_view args) {
    return pelmor::testing::call_command(table_, app_, std::move(name), args);
  }

  runtime::Runtime runtime_;
  CommandTable table_{runtime_};
  AppHandle app_;
};

TEST_F(CleanerCommandsTest, MatchesItsCatalogueRow) {
  EXPECT_EQ(check_registrations(table_).differences, std::vector<std::string>{});
}

TEST_F(CleanerCommandsTest, ScansTheUsersTempFolder) {
  const InvokeReply reply = call("scan_cleanup_entry", R"({"entry":{
      "name":"Windows Temp Files","category":"Windows","high_level_category":"System",
      "detection":{},"reg_keys":["HKCU\\Environment","HKCU\\Software\\pelmor-none"],
      "file_keys":[{"base_path":"C:\\Users\\Player\\AppData\\Local\\Temp",
                    "file_patterns":["*.tmp","*.log"],"recurse":true,"remove_self":false}],
      "exclude_keys":[{"exclude_type":"File","base_path":"C:\\Users\\Player\\AppData\\Local\\Temp",
                       "pattern":"setup_readonly.LOG"}]}})");
  ASSERT_EQ(reply.status, ReplyStatus::kOk) << reply.body;
  // File patterns are case-sensitive (MSI4f2a1.LOG and ~DF....TMP stay), the junction into
  // System32 is not entered, the excluded log is left whatever its case, and the cookie file is
  // found but not selected.
  EXPECT_EQ(reply.body,
            R"({"entry_name":"Windows Temp Files","category":"Windows",)"
            R"("high_level_category":"System","subcategory_name":null,"item_name":"Temp Files",)"
            R"("warning_message":null,"requires_advanced_opt_in":false,"items":[)"
            R"({"path":"C:\\Users\\Player\\AppData\\Local\\Temp\\chrome_cookie_export.tmp",)"
            R"("size":2048,"is_directory":false,"name":"chrome_cookie_export.tmp",)"
            R"("icon":"ri:file-line","selected":false,"is_warning":true,)"
            R"("requires_advanced_opt_in":false,"warning_message":null},)"
            R"({"path":"C:\\Users\\Player\\AppData\\Local\\Temp\\wct7D3E.tmp","size":4096,)"
            R"("is_directory":false,"name":"wct7D3E.tmp","icon":"ri:file-line","selected":true,)"
            R"("is_warning":false,"requires_advanced_opt_in":false,"warning_message":null}],)"
            R"("registry_keys":[{"path":"HKCU\\Environment","is_full_key":true,)"
            R"("subkey_or_value":null}],"total_size":6144,"total_selected_size":4096,)"
            R"("total_selected_count":1})");
}

TEST_F(CleanerCommandsTest, AnEntryThatFindsNothingIsAnError) {
  const InvokeReply reply = call("scan_cleanup_entry", R"({"entry":{
      "name":"Nothing","category":"Windows","high_level_category":"System","detection":{},
      "file_keys":[{"base_path":"C:\\pelmor-none","file_patterns":["*"],"recurse":false,
                    "remove_self":false}],"reg_keys":[],"exclude_keys":[]}})");
  EXPECT_NE(reply.status, ReplyStatus::kOk);
  EXPECT_EQ(reply.body, R"({"domain":"Cleaner","error":{"type":"Operation","message":)"
                        R"({"message":"Skipped entry Nothing - contains no items"}}})");
  const InvokeReply bad = call("scan_cleanup_entry", R"({"entry":{"name":"x"}})");
  EXPECT_NE(bad.status, ReplyStatus::kOk);
  EXPECT_THAT(bad.body, HasSubstr("missing field `category`"));
}

TEST_F(CleanerCommandsTest, CleanupEntriesAreThoseOfTheInstalledApplications) {
  const InvokeReply reply = call("get_cleanup_entries", "{}");
  ASSERT_EQ(reply.status, ReplyStatus::kOk) << reply.body;
  const nlohmann::json entries = nlohmann::json::parse(reply.body);
  ASSERT_TRUE(entries.is_array());
  std::vector<std::string> applications;
  for (const auto& entry : entries) {
    if (entry["high_level_category"] != "Browsers" && entry["high_level_category"] != "System") {
      applications.push_back(entry["name"]);
    }
  }
  // By registry (Discord, Epic Games Launcher, Steam), by a file (OBS Studio's second DetectFile)
  // and by a wildcard (NVIDIA Control Panel's package folder), in the rules' order.
  EXPECT_EQ(applications,
            (std::vector<std::string>{"Discord", "Epic Games Launcher", "NVIDIA Control Panel",
                                      "OBS Studio", "Steam", "Steam Games", "Steam Installers",
                                      "Steam Packages"}));
  // A second call answers the same.
  EXPECT_EQ(call("get_cleanup_entries", "{}").body, reply.body);
}

TEST_F(CleanerCommandsTest, CleanupEntriesOfAMachineWithoutApplicationsAreEmpty) {
  runtime::Runtime runtime;
  CommandTable table{runtime};
  AppHandle app;
  auto owner = std::make_shared<windows::sim::SimMachine>();
  ASSERT_TRUE(app.state().manage<windows::Machine>(
      std::shared_ptr<windows::Machine>(owner, &owner->machine())));
  ASSERT_EQ(cleaner::install_cleaner(table, app), std::vector<std::string>{});
  const InvokeReply reply =
      pelmor::testing::call_command(table, app, "get_cleanup_entries", R"({"ignored":1})");
  ASSERT_EQ(reply.status, ReplyStatus::kOk) << reply.body;
  EXPECT_EQ(reply.body, "[]");
}

TEST_F(CleanerCommandsTest, TheEntryScanTaskStopsAtTheCancelFlag) {
  cleaner::CleanupEntry entry;
  entry.name = "Temp";
  entry.file_keys = {{.base_path = "C:\\Users\\Player\\AppData\\Local\\Temp",
                      .file_patterns = {"*"},
                      .recurse = false,
                      .remove_self = false}};
  auto flag = std::make_shared<std::atomic<bool>>(true);
  auto cancelled =
      runtime::block_on(runtime_, cleaner::scan_entry_in_background(app_, entry, flag));
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().display(), "Cleaner error: Operation cancelled");
  flag->store(false);
  auto scanned = runtime::block_on(runtime_, cleaner::scan_entry_in_background(app_, entry, flag));
  ASSERT_TRUE(scanned) << scanned.error().display();
  EXPECT_FALSE(scanned->items.empty());

  AppHandle bare;
  auto no_machine = runtime::block_on(runtime_, cleaner::scan_entry_in_background(bare, entry, nullptr));
  ASSERT_FALSE(no_machine);
  EXPECT_EQ(no_machine.error().display(),
            "Cleaner error: Unexpected error: Cleanup scan task for Temp panicked: no machine to "
            "scan");
}

}  // namespace
}  // namespace pelmor::commands
