// The installed-software service: the lookup of a target, the count served from the list cache,
// and the two caches kept apart, over a simulated machine and a real data folder.
#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "commands/managed_state.hpp"
#include "context/context.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "features/uninstaller/applications/software/cache.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::uninstaller {
namespace {

InstalledSoftware service_record(std::string id, std::string name) {
  InstalledSoftware record;
  record.id = std::move(id);
  record.name = std::move(name);
  record.uninstall_string = "u.exe";
  return record;
}

TEST(SoftwareLookup, MatchesIdsWithoutAsciiCaseThenNames) {
  const std::vector<InstalledSoftware> list{service_record("HKLM\\x\\abc", "Quill"),
                                            service_record("HKLM\\x\\Ärger", "Lantern"),
                                            service_record("HKLM\\x\\dup1", "Twin"),
                                            service_record("HKLM\\x\\dup2", "twin")};
  EXPECT_EQ(find_software_in(list, {"HKLM\\X\\ABC", "other"})->name, "Quill");
  // Non-ASCII letters must match exactly.
  auto umlaut = find_software_in(list, {"HKLM\\x\\äRGER", "nothing"});
  ASSERT_FALSE(umlaut.has_value());
  EXPECT_EQ(umlaut.error().message(),
            "Could not find software 'nothing' with id 'HKLM\\x\\äRGER'");
  // An id that matches nothing falls back to a name only one record has.
  EXPECT_EQ(find_software_in(list, {"HKLM\\gone", "LANTERN"})->id, "HKLM\\x\\Ärger");
  EXPECT_FALSE(find_software_in(list, {"HKLM\\gone", "Twin"}).has_value());
  // Without an id the first record of the name is taken.
  EXPECT_EQ(find_software_in(list, {"  ", "Twin"})->id, "HKLM\\x\\dup1");
  auto missing = find_software_in(list, {"", "Nope"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "Could not find software 'Nope'");
}

class SoftwareServiceTest : public ::testing::Test {
 protected:
  SoftwareServiceTest() : runtime_(options()) {
    EXPECT_TRUE(context::install_app_context(app_, runtime_, data_.path()).empty());
    app_.state().manage(std::shared_ptr<windows::Machine>(sim_, &sim_->machine()));
  }
  ~SoftwareServiceTest() override { runtime_.shutdown(); }
  static runtime::RuntimeOptions options() {
    runtime::RuntimeOptions options;
    options.worker_threads = 2;
    return options;
  }
  void app(std::string_view subkey) {
    const std::string path =
        "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + std::string(subkey);
    ASSERT_TRUE(windows::write_registry_value(sim_->machine().registry(),
                                              windows::RegistryRoot::local_machine, path,
                                              "DisplayName", windows::RegSz{std::string(subkey)}));
    ASSERT_TRUE(windows::write_registry_value(sim_->machine().registry(),
                                              windows::RegistryRoot::local_machine, path,
                                              "UninstallString", windows::RegSz{"MsiExec.exe /X{A}"}));
  }
  InstalledSoftwareService service() { return InstalledSoftwareService::of(app_); }
  std::size_t list_size() {
    auto list = runtime::block_on(runtime_, service().fetch_installed_software());
    EXPECT_TRUE(list.has_value());
    return list ? list->size() : 0;
  }
  std::uint32_t count() {
    auto counted = runtime::block_on(runtime_, service().fetch_installed_software_count());
    EXPECT_TRUE(counted.has_value());
    return counted ? *counted : 0;
  }

  pelmor::testing::TempFolder data_;
  runtime::Runtime runtime_;
  commands::AppHandle app_;
  std::shared_ptr<windows::sim::SimMachine> sim_ = std::make_shared<windows::sim::SimMachine>();
};

TEST_F(SoftwareServiceTest, ABlankTargetIsRefusedBeforeAnyScan) {
  auto refused = runtime::block_on(runtime_, service().find_installed_software({"", "   "}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "Invalid software target provided");
}

TEST_F(SoftwareServiceTest, CountComesFromTheListCacheThenItsOwn) {
  app("One");
  EXPECT_EQ(list_size(), 1u);
  app("Two");
  // The fresh list answers the count: no scan sees the second entry.
  EXPECT_EQ(count(), 1u);
  ASSERT_TRUE(service().clear_installed_software_caches());
  // Both caches empty: a quick count scan fills only the count cache.
  EXPECT_EQ(count(), 2u);
  app("Three");
  EXPECT_EQ(count(), 2u);
  EXPECT_EQ(list_size(), 3u);
  // The full scan refreshed the count with the list's length.
  EXPECT_EQ(count(), 3u);
  auto found = runtime::block_on(
      runtime_, service().find_installed_software(
                    {"hklm\\software\\microsoft\\windows\\currentversion\\uninstall\\two", ""}));
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->name, "Two");
}

// Each scan asks the Windows Installer twice for the one product (its folder and its icon), so
// the installer's query count tells how many scans ran.
TEST_F(SoftwareServiceTest, ConcurrentMissesShareAScanAndListAndCountScanApart) {
  const std::string path =
      "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{6D1A2B3C-4E5F-4A6B-9C7D-8E9F0A1B2C3D}";
  ASSERT_TRUE(windows::write_registry_value(sim_->machine().registry(),
                                            windows::RegistryRoot::local_machine, path,
                                            "DisplayName", windows::RegSz{"Quill"}));
  ASSERT_TRUE(windows::write_registry_value(
      sim_->machine().registry(), windows::RegistryRoot::local_machine, path, "UninstallString",
      windows::RegSz{"MsiExec.exe /X{6D1A2B3C-4E5F-4A6B-9C7D-8E9F0A1B2C3D}"}));
  std::vector<std::future<std::size_t>> lists;
  for (int i = 0; i < 3; ++i) {
    lists.push_back(std::async(std::launch::async, [this] { return list_size(); }));
  }
  for (auto& listed : lists) EXPECT_EQ(listed.get(), 1u);
  EXPECT_EQ(sim_->windows_installer().queries(), 2u);

  ASSERT_TRUE(service().clear_installed_software_caches());
  auto listed = std::async(std::launch::async, [this] { return list_size(); });
  auto counted = std::async(std::launch::async, [this] { return count(); });
  EXPECT_EQ(listed.get(), 1u);
  EXPECT_EQ(counted.get(), 1u);
  // The count may have been answered by the list that finished first; otherwise it scanned on
  // its own, after the list's scan had ended.
  const std::size_t queries = sim_->windows_installer().queries();
  EXPECT_TRUE(queries == 4u || queries == 6u) << queries;
}

}  // namespace
}  // namespace pelmor::uninstaller
