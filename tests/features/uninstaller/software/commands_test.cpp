// The four installed-software commands through the program's command table, over a simulated
// machine and a real data folder: caches, snapshots, paging and clearing.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "app/install.hpp"
#include "commands/ipc_commands.hpp"
#include "context/context.hpp"
#include "core/runtime/runtime.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "support/dispatch_call.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::uninstaller {
namespace {

using commands::InvokeReply;

constexpr std::string_view kCommandsUninstall =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// Each test gets its own data folder, runtime, command table and simulated machine, so caches and
// snapshots start empty. Member order matters: runtime_ must exist before table_, which takes it,
// and sim_, though declared last, already has its value when the constructor's body runs.
class SoftwareCommandsTest : public ::testing::Test {
 protected:
  SoftwareCommandsTest() : runtime_(options()), table_(runtime_) {
    EXPECT_TRUE(context::install_app_context(app_, runtime_, data_.path()).empty());
    // The pointer shares ownership of the whole SimMachine while pointing at the Machine inside
    // it, so the state keeps the simulation alive. It is handed over before install_program runs,
    // so the program is installed with the simulated machine already in its state.
    app_.state().manage(std::shared_ptr<windows::Machine>(sim_, &sim_->machine()));
    EXPECT_TRUE(app::install_program(table_, app_).empty());
  }
  // A destructor's body runs before the members go, so the runtime is shut down while the table,
  // the handle, the simulation and the data folder still exist.
  ~SoftwareCommandsTest() override { runtime_.shutdown(); }

  // Static, because the constructor's initializer list calls it before any member is built.
  static runtime::RuntimeOptions options() {
    runtime::RuntimeOptions options;
    options.worker_threads = 2;
    return options;
  }
  InvokeReply call(std::string name, std::string_view arguments = "{}") {
    return pelmor::testing::call_command(table_, app_, std::move(name), arguments);
  }
  // The ASSERT lines leave only this helper, not the test that called it: after a failed write the
  // test goes on with the entry missing or half written.
  void app(std::string_view subkey, std::string name) {
    const std::string path = std::string(kCommandsUninstall) + "\\" + std::string(subkey);
    ASSERT_TRUE(windows::write_registry_value(sim_->machine().registry(),
                                              windows::RegistryRoot::local_machine, path,
                                              "DisplayName", windows::RegSz{std::move(name)}));
    ASSERT_TRUE(windows::write_registry_value(
        sim_->machine().registry(), windows::RegistryRoot::local_machine, path, "UninstallString",
        windows::RegSz{"MsiExec.exe /X{12345678-ABCD-1234-ABCD-123456789ABC}"}));
  }
  std::filesystem::path list_snapshot() const {
    return data_.path() / "state" / "uninstaller" / "installed_software.json";
  }
  std::filesystem::path count_snapshot() const {
    return data_.path() / "state" / "uninstaller" / "installed_software_count.json";
  }

  pelmor::testing::TempFolder data_;
  runtime::Runtime runtime_;
  commands::CommandTable table_;
  commands::AppHandle app_;
  std::shared_ptr<windows::sim::SimMachine> sim_ = std::make_shared<windows::sim::SimMachine>();
};

TEST_F(SoftwareCommandsTest, TheCommandsMatchTheirCatalogueRows) {
  // Differences that concern other commands are left out, so this test fails only for rows that
  // mention installed_software.
  for (const std::string& difference : commands::check_registrations(table_).differences) {
    EXPECT_EQ(difference.find("installed_software"), std::string::npos) << difference;
  }
}

TEST_F(SoftwareCommandsTest, ListIsCachedSnapshottedAndCleared) {
  app("Alpha", "Alpha");
  app("Beta", "Beta");
  const InvokeReply first = call("get_installed_software");
  ASSERT_EQ(first.status, commands::ReplyStatus::kOk) << first.body;
  EXPECT_NE(first.body.find(R"("name":"Alpha")"), std::string::npos) << first.body;
  EXPECT_TRUE(std::filesystem::exists(list_snapshot()));
  // Listing alone writes the count's snapshot too; no count command has run yet.
  EXPECT_TRUE(std::filesystem::exists(count_snapshot()));
  // A new entry is not seen until the cache is cleared.
  app("Gamma", "Gamma");
  EXPECT_EQ(call("get_installed_software").body, first.body);
  // Still 2 with three entries in the registry: the count comes from the same cached list of Alpha
  // and Beta.
  EXPECT_EQ(call("get_installed_software_count").body, "2");
  EXPECT_EQ(call("clear_installed_software_cache").body, "null");
  EXPECT_FALSE(std::filesystem::exists(list_snapshot()));
  EXPECT_FALSE(std::filesystem::exists(count_snapshot()));
  // With both snapshots gone the count is asked before the list, so it has to go back to the
  // registry by itself.
  EXPECT_EQ(call("get_installed_software_count").body, "3");
  EXPECT_NE(call("get_installed_software").body.find(R"("name":"Gamma")"), std::string::npos);
}

TEST_F(SoftwareCommandsTest, PagesTheList) {
  for (char c = 'a'; c <= 'e'; ++c) app(std::string(1, c), std::string("App ") + c);
  // Page 0 and size 0 are raised to 1 instead of refused: five entries at one a page give five
  // pages, and the first holds only "App a".
  const InvokeReply page = call("get_installed_software_paginated", R"({"page":0,"pageSize":0})");
  ASSERT_EQ(page.status, commands::ReplyStatus::kOk) << page.body;
  EXPECT_NE(page.body.find(R"("name":"App a")"), std::string::npos);
  EXPECT_EQ(page.body.find(R"("name":"App b")"), std::string::npos);
  EXPECT_NE(page.body.find(R"("pagination":{"page":1,"pageSize":1,"totalEntries":5,"totalPages":5})"),
            std::string::npos)
      << page.body;
  // Five entries at two a page fill three pages. Page 4 lies past them and answers with no
  // entries; it is not moved back to the last page.
  const InvokeReply beyond = call("get_installed_software_paginated", R"({"page":4,"pageSize":2})");
  EXPECT_NE(beyond.body.find(R"("entries":[])"), std::string::npos) << beyond.body;
  EXPECT_NE(call("get_installed_software_paginated").body.find(R"("pageSize":50)"),
            std::string::npos);
  // Unlike 0, these are errors: a negative size, a fraction, and 4294967296, which is 2^32 and one
  // more than an unsigned 32-bit number holds.
  for (std::string_view bad : {R"({"pageSize":-1})", R"({"pageSize":1.5})",
                               R"({"pageSize":4294967296})"}) {
    EXPECT_NE(call("get_installed_software_paginated", bad).status, commands::ReplyStatus::kOk)
        << bad;
  }
}

TEST_F(SoftwareCommandsTest, AnEmptyMachineListsNothing) {
  EXPECT_EQ(call("get_installed_software").body, "[]");
  EXPECT_EQ(call("get_installed_software_count").body, "0");
  // No entries still make one page, not zero.
  EXPECT_NE(call("get_installed_software_paginated").body.find(R"("totalPages":1)"),
            std::string::npos);
}

}  // namespace
}  // namespace pelmor::uninstaller
