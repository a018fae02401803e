/*
 * Checks which registry keys and values the cleaner deletes, which it refuses and how it reports
 * both. The table test runs the protection check alone on path text, without a registry. The
 * fixture tests hand whole batches to the cleaner over a simulated registry that is seeded anew
 * for each test, then compare the returned lists and counts with what the registry still holds and
 * what was logged.
 */
#include "features/cleaner/cleanup/registry_cleaner.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log/testing/capture_output.hpp"
#include "core/windows/sim/sim_machine.hpp"

namespace pelmor::cleaner {
namespace {

using windows::RegistryRoot;

// Asks for the key with everything below it, so no value name is carried.
RegistryKeyResult key(std::string path) { return {.path = std::move(path), .is_full_key = true, .subkey_or_value = std::nullopt};
}
// Without a name the request is neither a key nor a value; the batch test below finds it in none
// of the outcome's lists.
RegistryKeyResult value(std::string path, std::optional<std::string> name) {
  return {.path = std::move(path), .is_full_key = false, .subkey_or_value = std::move(name)};
}

// The expected prefix is in short, upper-case form whatever the spelling of the path, and an empty
// one means the deletion may go ahead. HKU\<user id> counts as HKCU and HKCR as
// HKLM\SOFTWARE\CLASSES.
TEST(RegistryCleanerTest, ProtectedPathsOnATable) {
  const struct {
    std::string path;
    // Changes the answer for the same path: HKCU\Software is refused as a whole key, since
    // protected keys lie below it, but allowed when only a value in it would go.
    bool is_full_key;
    std::string prefix;
  } cases[] = {
      {"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\APR_DEACTIVATED", true,
       "HKCU\\SOFTWARE\\MICROSOFT\\WINDOWS"},
      {"HKLM\\SYSTEM\\Setup", false, "HKLM\\SYSTEM"},
      {"HKLM\\HARDWAREX\\Vendor", true, ""},
      {"HKEY_LOCAL_MACHINE\\SYSTEM\\Vendor", true, "HKLM\\SYSTEM"},
      {"hklm\\\\system\\\\x", false, "HKLM\\SYSTEM"},
      {"HKU\\S-1-5-21-1\\Software\\Microsoft\\Windows\\Shell", true,
       "HKCU\\SOFTWARE\\MICROSOFT\\WINDOWS"},
      {"HKEY_USERS\\.DEFAULT\\Software\\Vendor\\App", true, ""},
      {"HKCR\\.tmp\\OpenWith", false, "HKLM\\SOFTWARE\\CLASSES"},
      {"HKCC\\Software\\Fonts", false, "HKCC"},
      {"HKEY_CURRENT_CONFIG\\System\\x", true, "HKCC"},
      // Whole keys that hold a protected prefix, or sit too near their hive.
      {"HKLM\\SOFTWARE", true, "HKLM\\SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION"},
      {"HKCU\\Software\\Microsoft\\", true, "HKCU\\SOFTWARE\\MICROSOFT\\WINDOWS"},
      {"HKCU\\Software", true, "HKCU\\SOFTWARE\\MICROSOFT\\WINDOWS"},
      {"HKCU\\Vendor", true, "HKCU"},
      {"HKCU", true, "HKCU\\SOFTWARE\\MICROSOFT\\WINDOWS"},
      {"HKLM\\Vendor", true, "HKLM"},
      {"HKCU\\Software", false, ""},
      {"HKCU\\Software\\Vendor", true, ""},
      {"HKLM\\SOFTWARE\\Vendor\\App", true, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(protected_registry_prefix(c.path, c.is_full_key), c.prefix) << c.path;
  }
}

class RegistryCleanerMachineTest : public ::testing::Test {
 protected:
  // HKLM\SYSTEM\Setup must exist, or its refusal later could not be told from a key that was never
  // there.
  void SetUp() override {
    ASSERT_TRUE(registry().create_key(RegistryRoot::current_user, "Software\\Vendor\\Tree\\Deep"));
    auto values = registry().create_key(RegistryRoot::current_user, "Software\\Vendor\\Values");
    ASSERT_TRUE(values);
    ASSERT_TRUE(values->set_value("Stale", windows::RegSz{"x"}));
    ASSERT_TRUE(registry().create_key(RegistryRoot::local_machine, "SYSTEM\\Setup"));
  }
  windows::Registry& registry() { return sim_.machine().registry(); }

  windows::sim::SimMachine sim_;
};

TEST_F(RegistryCleanerMachineTest, DeletesKeysAndValuesAndListsWhatItRefused) {
  log::testing::CaptureOutput capture;
  // The order matters, as removed and not_found hold positions in this list, counted from 0.
  const RegistryCleanupOutcome outcome = clean_registry_keys_batched(
      registry(), {key("HKCU\\Software\\Vendor\\Tree"), key("hkey_current_user\\Software\\Gone\\X"),
                   value("HKCU\\Software\\Vendor\\Values", "Stale"),
                   value("HKCU\\Software\\Vendor\\Values", "Absent"),
                   value("HKCU\\Software\\Vendor\\Missing", "Stale"),
                   value("HKCU\\Software\\Vendor\\Values", std::nullopt),
                   value("HKLM\\SYSTEM\\Setup", "x"), key("HKXX\\Software\\Vendor\\A"),
                   key("HKCU\\Software")});
  // The refused paths come first although the value under Missing stands before them in the batch.
  // A value whose key is absent is a failure, written path|name, while an absent whole key is only
  // not found.
  EXPECT_EQ(outcome.failed,
            (std::vector<std::string>{"HKLM\\SYSTEM\\Setup", "HKXX\\Software\\Vendor\\A",
                                      "HKCU\\Software", "HKCU\\Software\\Vendor\\Missing|Stale"}));
  // The key and the value that were not there are not found: neither deleted nor failed.
  EXPECT_EQ(outcome.keys_deleted, 1u);
  EXPECT_EQ(outcome.values_deleted, 1u);
  EXPECT_EQ(outcome.removed, (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(outcome.not_found, (std::vector<std::size_t>{1, 3}));
  EXPECT_FALSE(registry().open_key(RegistryRoot::current_user, "Software\\Vendor\\Tree"));
  EXPECT_TRUE(registry().open_key(RegistryRoot::local_machine, "SYSTEM\\Setup"));
  EXPECT_TRUE(registry().open_key(RegistryRoot::current_user, "Software"));
  // One path alone names an unknown hive, and it accounts for both lines.
  EXPECT_EQ(capture.find(log::Level::warn, "Unknown registry hive").size(), 2u);
  // One line for SYSTEM\Setup and one for HKCU\Software.
  EXPECT_EQ(capture.find(log::Level::warn, "Blocked deletion of critical registry path or its subkey")
                .size(),
            2u);
}

TEST_F(RegistryCleanerMachineTest, AccessDeniedTreeFallsBackToTheKeyAlone) {
  // Values has no subkeys, so deleting just that key succeeds after the tree deletion is denied.
  sim_.fail_next("registry.delete_tree", windows::kErrorAccessDenied);
  const RegistryCleanupOutcome leaf =
      clean_registry_keys_batched(registry(), {key("HKCU\\Software\\Vendor\\Values")});
  EXPECT_EQ(leaf.failed, std::vector<std::string>{});
  EXPECT_EQ(leaf.keys_deleted, 1u);

  // Armed again for the second run. Tree still has Deep below it, so the key alone cannot go and
  // the path is reported as failed.
  sim_.fail_next("registry.delete_tree", windows::kErrorAccessDenied);
  const RegistryCleanupOutcome parent =
      clean_registry_keys_batched(registry(), {key("HKCU\\Software\\Vendor\\Tree")});
  EXPECT_EQ(parent.failed, std::vector<std::string>{"HKCU\\Software\\Vendor\\Tree"});
  EXPECT_TRUE(registry().open_key(RegistryRoot::current_user, "Software\\Vendor\\Tree\\Deep"));

  // Starts after the two runs above, whose start lines would otherwise be found.
  log::testing::CaptureOutput capture;
  EXPECT_EQ(clean_registry_keys_batched(registry(), {}).failed, std::vector<std::string>{});
  EXPECT_TRUE(capture.find(log::Level::info, "Starting batched registry cleaning operation").empty());
}

}  // namespace
}  // namespace pelmor::cleaner
