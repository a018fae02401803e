// The rule list on the real machine under Wine: the prefix's own known folders, environment and
// registry, with applications the test installs (a key, a folder, a package folder found by a
// wildcard) and removes again.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/windows/real_machine.hpp"
#include "features/cleaner/winapp/prepared_entries.hpp"
#include "support/tree.hpp"

namespace pelmor::cleaner {
namespace {

using windows::KnownFolder;
using windows::RegistryRoot;

std::vector<std::string> names_of(const std::vector<CleanupEntry>& entries) {
  std::vector<std::string> names;
  for (const CleanupEntry& entry : entries) names.push_back(entry.name);
  return names;
}

bool has(const std::vector<std::string>& names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
}

const CleanupEntry& named(const std::vector<CleanupEntry>& entries, std::string_view name) {
  return *std::ranges::find(entries, name, &CleanupEntry::name);
}

TEST(RealCleanupEntries, InstalledApplicationsAppearWithTheirPathsResolved) {
  auto machine = std::make_shared<windows::Machine>(windows::make_real_machine());
  const std::string roaming = machine->known_folders().path(KnownFolder::roaming_app_data).value();
  const std::string local = machine->known_folders().path(KnownFolder::local_app_data).value();
  const std::filesystem::path obs = std::filesystem::path(roaming) / "obs-studio";
  const std::filesystem::path package =
      std::filesystem::path(local) / "Packages" / "NVIDIACorp.NVIDIAControlPanel_pelmortest";
  auto clean_up = [&] {
    (void)machine->registry().delete_tree(RegistryRoot::current_user, "Software\\Valve\\Steam");
    (void)pelmor::testing::remove_tree(obs);
    (void)pelmor::testing::remove_tree(package);
  };
  clean_up();

  RuleDatabase before(machine);
  const std::vector<std::string> without = names_of(prepare_cleanup_entries(before).value());
  EXPECT_FALSE(has(without, "Steam"));
  EXPECT_FALSE(has(without, "OBS Studio"));
  EXPECT_FALSE(has(without, "NVIDIA Control Panel"));

  ASSERT_TRUE(machine->registry().create_key(RegistryRoot::current_user, "Software\\Valve\\Steam"));
  std::filesystem::create_directories(obs);
  std::filesystem::create_directories(package / "LocalCache");
  RuleDatabase after(machine);
  const auto entries = prepare_cleanup_entries(after);
  clean_up();
  ASSERT_TRUE(entries);
  const std::vector<std::string> with = names_of(*entries);
  ASSERT_TRUE(has(with, "Steam"));
  ASSERT_TRUE(has(with, "OBS Studio"));
  ASSERT_TRUE(has(with, "NVIDIA Control Panel"));
  // Everything found before is found again, and in the same order.
  std::vector<std::string> old_ones;
  for (const std::string& name : with) {
    if (has(without, name)) old_ones.push_back(name);
  }
  EXPECT_EQ(old_ones, without);

  EXPECT_EQ(named(*entries, "OBS Studio").detection.files[1], roaming + "\\obs-studio");
  EXPECT_EQ(named(*entries, "NVIDIA Control Panel").detection.files,
            std::vector<std::string>{local + "\\Packages\\NVIDIACorp.NVIDIAControlPanel_*"});
  EXPECT_EQ(named(*entries, "Steam").detection.registry, "HKCU\\Software\\Valve\\Steam");
  for (const CleanupEntry& entry : *entries) {
    for (const FileKeyInfo& key : entry.file_keys) {
      EXPECT_EQ(key.base_path.find("%AppData%"), std::string::npos) << entry.name;
      EXPECT_EQ(key.base_path.find("%LocalAppData%"), std::string::npos) << entry.name;
    }
  }
}

}  // namespace
}  // namespace pelmor::cleaner
