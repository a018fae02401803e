// The registry key scan of an entry over the simulated registry.
#include "features/cleaner/scanner/registry_scanner.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/log/testing/capture_output.hpp"
#include "core/windows/sim/sim_machine.hpp"

namespace pelmor::cleaner {
namespace {

using ::testing::ElementsAre;
using windows::RegistryRoot;

// A bar makes the result a value even when nothing follows it, and text after a second bar is
// dropped. Both parts are trimmed, and without a key part there is no result.
TEST(ParseRegistryPath, SplitsTheKeyFromTheValue) {
  struct Case {
    const char* text;
    std::optional<RegistryKeyResult> parsed;
  };
  const Case cases[] = {
      {"HKCU\\Software\\X", RegistryKeyResult{"HKCU\\Software\\X", true, std::nullopt}},
      {"  HKCU\\Software\\X | Recent ", RegistryKeyResult{"HKCU\\Software\\X", false, "Recent"}},
      {"HKCU\\Software\\X|", RegistryKeyResult{"HKCU\\Software\\X", false, ""}},
      {"HKCU\\Software\\X|a|b", RegistryKeyResult{"HKCU\\Software\\X", false, "a"}},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"|Value", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_registry_path(c.text), c.parsed) << c.text;
}

// Hive names become short, letters upper case, and a closing backslash goes. Runs of backslashes
// shrink to one, but a doubled forward slash survives as two backslashes, as in hkcu/software//x.
// An unknown hive such as HKPD keeps its name.
TEST(NormalizeRegistryPath, OneFormForEverySpelling) {
  struct Case {
    const char* text;
    const char* form;
  };
  const Case cases[] = {
      {"HKEY_CURRENT_USER\\Software\\X", "HKCU\\SOFTWARE\\X"},
      {" hkcu/software//x ", "HKCU\\SOFTWARE\\\\X"},
      {"HKCU\\\\\\Software\\X", "HKCU\\SOFTWARE\\X"},
      {"HKCU\\Software\\X\\", "HKCU\\SOFTWARE\\X"},
      {"hkey_local_machine", "HKLM"},
      {"HKPD\\x", "HKPD\\X"},
      {"  ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_registry_path(c.text), c.form) << c.text;
}

class RegistryScannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& registry = sim.machine().registry();
    // FooBar and Foo are siblings where one name begins with the other, which the exclusion test
    // needs.
    for (const char* key : {"Software\\Vendor\\App", "Software\\Vendor\\App\\Cache",
                            "Software\\Vendor\\FooBar", "Software\\Vendor\\Foo"}) {
      ASSERT_TRUE(registry.create_key(RegistryRoot::current_user, key));
    }
  }

  // Flattens the scan results to text, path or path|name, in the order the scan returned them.
  std::vector<std::string> found(const std::vector<std::string>& reg_keys,
                                 const std::vector<std::string>& exclusions = {}) {
    std::vector<std::string> list;
    for (const RegistryKeyResult& result :
         scan_entry_registry_keys(sim.machine().registry(), reg_keys, exclusions)) {
      list.push_back(result.path + (result.subkey_or_value ? "|" + *result.subkey_or_value : ""));
    }
    return list;
  }

  windows::sim::SimMachine sim;
};

// Results keep the spelling they were given, including the long hive name and the closing
// backslash. Only the key is looked up: App|NoSuchValue stays because App exists.
// HKCU/Software/Vendor is dropped although the key exists, since forward slashes are not converted
// for the lookup.
TEST_F(RegistryScannerTest, KeepsTheExistingKeysInRuleOrder) {
  EXPECT_THAT(found({"HKLM\\Software\\Missing", "HKCU\\Software\\Vendor\\FooBar",
                     "HKEY_CURRENT_USER\\Software\\Vendor\\App|NoSuchValue", "hkcu\\Software",
                     "HKCU", "HKCU\\", "HKPD\\Counters", "HKCU/Software/Vendor"}),
              ElementsAre("HKCU\\Software\\Vendor\\FooBar",
                          "HKEY_CURRENT_USER\\Software\\Vendor\\App|NoSuchValue", "hkcu\\Software",
                          "HKCU", "HKCU\\"));
  EXPECT_THAT(found({}), ElementsAre());
}

// Exclusions are matched whatever their case, slashes or hive form, unlike the scanned paths.
// Excluding App removes App and App\Cache; excluding App\Cache leaves App itself.
TEST_F(RegistryScannerTest, ExclusionsProtectAKeyAndWhatIsBelowIt) {
  const std::vector<std::string> keys = {"HKCU\\Software\\Vendor\\App",
                                         "HKCU\\Software\\Vendor\\App\\Cache",
                                         "HKCU\\Software\\Vendor\\FooBar"};
  struct Case {
    std::vector<std::string> exclusions;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {{"HKEY_CURRENT_USER/software/vendor/app"}, {"HKCU\\Software\\Vendor\\FooBar"}},
      {{"HKCU\\Software\\Vendor\\App\\Cache\\"},
       {"HKCU\\Software\\Vendor\\App", "HKCU\\Software\\Vendor\\FooBar"}},
      // A text prefix that is not a parent key protects nothing.
      {{"HKCU\\Software\\Vendor\\Foo"}, keys},
      {{"hkcu\\\\SOFTWARE"}, {}},
      {{"", "  "}, keys},
  };
  // Blank exclusions must be ignored: taken as an empty prefix they would match each key and leave
  // nothing to clean.
  for (const Case& c : cases) {
    EXPECT_THAT(found(keys, c.exclusions), ::testing::ElementsAreArray(c.kept))
        << ::testing::PrintToString(c.exclusions);
  }
}

TEST_F(RegistryScannerTest, LogsBadPathsAndUnknownHives) {
  log::testing::CaptureOutput capture;
  // An empty rule list returns without logging a batch.
  found({});
  EXPECT_TRUE(capture.find(log::Level::debug, "Batch scanning").empty());
  // One empty path, two with an unknown hive and one real key.
  found({"", "HKXX\\a", "hkxx\\b", "HKCU\\Software"});
  EXPECT_EQ(capture.find(log::Level::warn, "Empty registry path").size(), 1u);
  // HKXX and hkxx are the same hive in another case, so it is warned of once.
  EXPECT_EQ(capture.find(log::Level::warn, "Unknown registry hive").size(), 1u);
  const auto done = capture.find(log::Level::debug, "Finished batch scanning registry keys");
  ASSERT_EQ(done.size(), 1u);
  // Counts the bad paths too: 4 were given and 1 was found.
  EXPECT_EQ(done[0].field_text("scanned"), "4");
  EXPECT_EQ(done[0].field_text("found"), "1");
}

// No slash conversion happens here, so HKCU/Software is not found, while a hive name alone counts
// as an existing key.
TEST_F(RegistryScannerTest, KeyExistsTakesThePathAsWritten) {
  auto& registry = sim.machine().registry();
  EXPECT_TRUE(registry_key_exists(registry, "HKCU\\Software\\Vendor\\App"));
  EXPECT_TRUE(registry_key_exists(registry, "HKEY_CURRENT_USER"));
  EXPECT_FALSE(registry_key_exists(registry, "HKCU\\Software\\Vendor\\Nope"));
  EXPECT_FALSE(registry_key_exists(registry, "HKCU/Software"));
  EXPECT_FALSE(registry_key_exists(registry, "HKPD\\x"));
  // A failed open reads as absent, even for a key that is there.
  sim.fail_next("registry.open_key", 5);
  EXPECT_FALSE(registry_key_exists(registry, "HKCU\\Software\\Vendor\\App"));
}

}  // namespace
}  // namespace pelmor::cleaner
