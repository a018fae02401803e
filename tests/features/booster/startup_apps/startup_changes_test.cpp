// Enabling, disabling and deleting entries on a simulated machine, and the refusals of ids that
// name no listed place.
#include <gtest/gtest.h>

#include "core/windows/registry.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "features/booster/startup_apps/changes.hpp"
#include "features/booster/startup_apps/repository.hpp"

namespace pelmor::booster {
namespace {

using windows::RegistryRoot;
using windows::sim::SimFileInfo;

constexpr std::string_view kStartupChangesRunOnce =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
constexpr std::string_view kStartupChangesUserStartup =
    "C:\\Users\\P\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup";
const std::vector<std::uint8_t> kDisabledBytes{3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const std::vector<std::uint8_t> kEnabledBytes{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

StartupEntryId registry_id(StartupScope scope, std::string_view path, std::string name) {
  return StartupEntryId{StartupEntryId::Registry{scope, std::string(path), std::move(name)}};
}

class StartupChangesTest : public ::testing::Test {
 protected:
  StartupChangesTest() {
    EXPECT_TRUE(machine().environment().set("APPDATA", "C:\\Users\\P\\AppData\\Roaming"));
    sim_.known_folders().set(windows::KnownFolder::program_data, "C:\\ProgramData");
  }
  windows::Machine& machine() { return sim_.machine(); }
  void raw(RegistryRoot root, std::string_view path, std::string_view name, std::uint32_t type,
           std::vector<std::uint8_t> bytes) {
    ASSERT_TRUE(sim_.registry().import_value(root, path, name, {type, std::move(bytes)}));
  }
  std::optional<windows::RawRegistryValue> stored(RegistryRoot root, std::string_view path,
                                                  std::string_view name) {
    auto key = machine().registry().open_key(root, path);
    if (!key) return std::nullopt;
    auto value = key->get_raw_value(name);
    if (!value) return std::nullopt;
    return *value;
  }
  std::string dump() { return sim_.dump_image(); }

  windows::sim::SimMachine sim_;
};

TEST_F(StartupChangesTest, DisablingAndEnablingMovesTheValueWithItsTypeAndWritesTheApproval) {
  const std::vector<std::uint8_t> expand{'%', 0, 'X', 0, '%', 0, 0, 0};
  raw(RegistryRoot::local_machine, kRunKey32, "Tool", windows::kRegExpandSz, expand);
  const auto id = registry_id(StartupScope::kMachine, kRunKey32, "Tool");
  ASSERT_TRUE(toggle_registry_startup_entry(machine(), id, false));
  EXPECT_FALSE(stored(RegistryRoot::local_machine, kRunKey32, "Tool"));
  EXPECT_EQ(stored(RegistryRoot::local_machine, kDisabledKey32, "Tool"),
            (windows::RawRegistryValue{windows::kRegExpandSz, expand}));
  EXPECT_EQ(stored(RegistryRoot::local_machine, kApprovalRun32Key, "Tool"),
            (windows::RawRegistryValue{windows::kRegBinary, kDisabledBytes}));
  EXPECT_FALSE(stored(RegistryRoot::local_machine, kApprovalRunKey, "Tool"));

  const auto disabled = registry_id(StartupScope::kMachine, kDisabledKey32, "Tool");
  ASSERT_TRUE(toggle_registry_startup_entry(machine(), disabled, true));
  EXPECT_EQ(stored(RegistryRoot::local_machine, kRunKey32, "Tool"),
            (windows::RawRegistryValue{windows::kRegExpandSz, expand}));
  EXPECT_EQ(stored(RegistryRoot::local_machine, kApprovalRun32Key, "Tool"),
            (windows::RawRegistryValue{windows::kRegBinary, kEnabledBytes}));
}

TEST_F(StartupChangesTest, EnablingInPlaceWritesOnlyTheApproval) {
  raw(RegistryRoot::current_user, kRunKey, "Tool", windows::kRegDword, {7, 0, 0, 0});
  raw(RegistryRoot::current_user, kApprovalRunKey, "Tool", windows::kRegBinary, kDisabledBytes);
  ASSERT_TRUE(toggle_registry_startup_entry(
      machine(), registry_id(StartupScope::kUser, kRunKey, "Tool"), true));
  EXPECT_EQ(stored(RegistryRoot::current_user, kRunKey, "Tool"),
            (windows::RawRegistryValue{windows::kRegDword, {7, 0, 0, 0}}));
  EXPECT_EQ(stored(RegistryRoot::current_user, kApprovalRunKey, "Tool"),
            (windows::RawRegistryValue{windows::kRegBinary, kEnabledBytes}));
}

TEST_F(StartupChangesTest, RefusedChangesWriteNothing) {
  raw(RegistryRoot::current_user, kStartupChangesRunOnce, "Once", windows::kRegSz, {'a', 0, 0, 0});
  raw(RegistryRoot::current_user, kRunKey, "Both", windows::kRegSz, {'a', 0, 0, 0});
  raw(RegistryRoot::current_user, kDisabledKey, "Both", windows::kRegSz, {'b', 0, 0, 0});
  const std::string before = dump();
  struct Case {
    StartupEntryId id;
    bool enable;
    std::string_view message;
  };
  const Case cases[] = {
      {registry_id(StartupScope::kUser, kStartupChangesRunOnce, "Once"), false,
       "Invalid input: Startup entry 'Once' can only be deleted from "
       "HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce"},
      {registry_id(StartupScope::kUser, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\..\\x",
                   "Both"),
       false, "Invalid input: Startup entry 'Both' is not in a startup registry location"},
      {registry_id(StartupScope::kUser, "SOFTWARE\\Classes", "Both"), true,
       "Invalid input: Startup entry 'Both' is not in a startup registry location"},
      {registry_id(StartupScope::kUser, kRunKey, "Gone"), true,
       "Invalid input: Startup entry 'Gone' not found"},
      {registry_id(StartupScope::kUser, kRunKey, "Both"), false,
       "Invalid input: A different startup entry 'Both' already exists in "
       "HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\AutorunsDisabled"},
      {StartupEntryId{StartupEntryId::StartupFolder{StartupScope::kUser,
                                                    StartupFolderLocation::kEnabled, "a.lnk"}},
       true, "Invalid input: Startup entry is not registry-backed"},
  };
  for (const Case& c : cases) {
    auto changed = toggle_registry_startup_entry(machine(), c.id, c.enable);
    ASSERT_FALSE(changed) << c.id.debug();
    EXPECT_EQ(changed.error().display(), c.message);
  }
  auto deleted = delete_registry_startup_entry(
      machine(), registry_id(StartupScope::kMachine, kRunKey, "Nothing"));
  ASSERT_FALSE(deleted);
  EXPECT_EQ(
      deleted.error().display(),
      "Registry error: Registry key not found: SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run");
  EXPECT_EQ(dump(), before);
}

// A move whose write into the other key fails leaves the entry where it was, unapproved either
// way, and says which registry call failed and why.
TEST_F(StartupChangesTest, AFailedWriteOfTheMovedValueLeavesTheEntryAndNamesTheWrite) {
  const windows::RawRegistryValue on{windows::kRegSz, {'a', 0, 0, 0}};
  const windows::RawRegistryValue off{windows::kRegExpandSz, {'b', 0, 0, 0}};
  raw(RegistryRoot::current_user, kRunKey, "On", on.type, on.bytes);
  raw(RegistryRoot::local_machine, kDisabledKey32, "Off", off.type, off.bytes);
  struct Case {
    StartupEntryId id;
    bool enable;
    RegistryRoot root;
    std::string_view destination;
    std::string_view refused;  // the subject of the refused write
    std::uint32_t code;
    windows::RawRegistryValue value;
    std::string_view approval_key;
    std::string_view message;
  };
  const Case cases[] = {
      {registry_id(StartupScope::kUser, kRunKey, "On"), false, RegistryRoot::current_user,
       kDisabledKey,
       "HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\AutorunsDisabled\\On", 5, on,
       kApprovalRunKey,
       "Registry error: set registry string value failed: Access is denied. (0x80070005)"},
      {registry_id(StartupScope::kMachine, kDisabledKey32, "Off"), true,
       RegistryRoot::local_machine, kRunKey32,
       "HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run\\Off", 1009, off,
       kApprovalRun32Key,
       "Registry error: set registry string value failed: The configuration registry database "
       "is corrupt. (0x800703F1)"},
  };
  for (const Case& c : cases) {
    const auto* id = c.id.registry();
    sim_.add_fault({.call = "registry.set_value", .path = std::string(c.refused), .code = c.code});
    auto changed = toggle_registry_startup_entry(machine(), c.id, c.enable);
    ASSERT_FALSE(changed) << c.id.debug();
    EXPECT_EQ(changed.error().display(), c.message);
    EXPECT_EQ(stored(c.root, id->path, id->value_name), c.value) << c.id.debug();
    EXPECT_FALSE(stored(c.root, c.destination, id->value_name)) << c.id.debug();
    EXPECT_FALSE(stored(c.root, c.approval_key, id->value_name)) << c.id.debug();
  }
}

TEST_F(StartupChangesTest, DeletingRemovesTheValueAndItsApproval) {
  raw(RegistryRoot::current_user, kStartupChangesRunOnce, "Once", windows::kRegSz, {'a', 0, 0, 0});
  raw(RegistryRoot::current_user, kApprovalRunKey, "Once", windows::kRegBinary, kEnabledBytes);
  ASSERT_TRUE(delete_registry_startup_entry(
      machine(), registry_id(StartupScope::kUser, kStartupChangesRunOnce, "Once")));
  EXPECT_FALSE(stored(RegistryRoot::current_user, kStartupChangesRunOnce, "Once"));
  EXPECT_FALSE(stored(RegistryRoot::current_user, kApprovalRunKey, "Once"));
}

TEST_F(StartupChangesTest, ShortcutsMoveBetweenTheFolderAndItsDisabledSubfolder) {
  const std::string enabled = std::string(kStartupChangesUserStartup) + "\\Tool.lnk";
  const std::string disabled_folder =
      std::string(kStartupChangesUserStartup) + "\\AutorunsDisabled";
  ASSERT_TRUE(sim_.files().put(enabled, SimFileInfo::shortcut_to("C:\\tool.exe")));
  auto off = toggle_startup_shortcut(machine(), "Tool.lnk", StartupScope::kUser, false);
  ASSERT_TRUE(off) << off.error().display();
  EXPECT_EQ(off->name, "Tool");
  EXPECT_TRUE(off->previous_enabled);
  EXPECT_EQ(off->new_path, disabled_folder + "\\Tool.lnk");
  auto folder = sim_.files().stat(disabled_folder);
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->attributes & 3u, 3u);
  EXPECT_FALSE(sim_.files().exists(enabled));
  EXPECT_EQ(stored(RegistryRoot::current_user, kApprovalFolderKey, "Tool.lnk"),
            (windows::RawRegistryValue{windows::kRegBinary, kDisabledBytes}));

  auto on = toggle_startup_shortcut(machine(), "tool.LNK", StartupScope::kUser, true);
  ASSERT_TRUE(on) << on.error().display();
  EXPECT_FALSE(on->previous_enabled);
  EXPECT_TRUE(sim_.files().exists(enabled));
  EXPECT_FALSE(sim_.files().exists(disabled_folder));
  EXPECT_EQ(stored(RegistryRoot::current_user, kApprovalFolderKey, "Tool.lnk"),
            (windows::RawRegistryValue{windows::kRegBinary, kEnabledBytes}));

  auto gone = delete_startup_shortcut(machine(), "Tool.lnk", StartupScope::kUser);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(sim_.files().exists(enabled));
  EXPECT_FALSE(stored(RegistryRoot::current_user, kApprovalFolderKey, "Tool.lnk"));
}

// The shell keeps AutorunsDisabled hidden and read-only: every disable marks it so, also when it
// was there already and when the shortcut was in it already.
TEST_F(StartupChangesTest, EveryDisableMarksTheDisabledFolder) {
  const std::string startup(kStartupChangesUserStartup);
  const std::string disabled_folder = startup + "\\AutorunsDisabled";
  ASSERT_TRUE(sim_.files().put(disabled_folder, SimFileInfo::folder()));
  ASSERT_TRUE(
      sim_.files().put(disabled_folder + "\\Old.lnk", SimFileInfo::shortcut_to("C:\\o.exe")));
  ASSERT_TRUE(sim_.files().put(startup + "\\Tool.lnk", SimFileInfo::shortcut_to("C:\\tool.exe")));
  const auto marked = [&] {
    auto folder = sim_.files().stat(disabled_folder);
    return folder && (folder->attributes & 3u) == 3u;
  };
  ASSERT_FALSE(marked());
  // The folder was there; the shortcut moves into it.
  auto moved = toggle_startup_shortcut(machine(), "Tool.lnk", StartupScope::kUser, false);
  ASSERT_TRUE(moved) << moved.error().display();
  EXPECT_EQ(moved->new_path, disabled_folder + "\\Tool.lnk");
  EXPECT_TRUE(marked());
  // The shortcut was disabled already: nothing moves, the folder is marked again.
  ASSERT_TRUE(sim_.files().set_attributes(disabled_folder, 0));
  auto in_place = toggle_startup_shortcut(machine(), "Old.lnk", StartupScope::kUser, false);
  ASSERT_TRUE(in_place) << in_place.error().display();
  EXPECT_FALSE(in_place->previous_enabled);
  EXPECT_EQ(in_place->new_path, in_place->path);
  EXPECT_TRUE(marked());
  // An enable leaves it as it is.
  ASSERT_TRUE(sim_.files().set_attributes(disabled_folder, 0));
  ASSERT_TRUE(toggle_startup_shortcut(machine(), "Tool.lnk", StartupScope::kUser, true));
  EXPECT_FALSE(marked());
}

TEST_F(StartupChangesTest, AFailedDeleteNamesTheShortcutsFullPath) {
  const std::string path = std::string(kStartupChangesUserStartup) + "\\Discord.lnk";
  SimFileInfo held = SimFileInfo::shortcut_to("C:\\discord.exe");
  held.locked = true;
  ASSERT_TRUE(sim_.files().put(path, held));
  auto deleted = delete_startup_shortcut(machine(), "Discord.lnk", StartupScope::kUser);
  ASSERT_FALSE(deleted);
  EXPECT_TRUE(deleted.error().display().starts_with(
      "File system error: Failed to delete startup shortcut '" + path + "': "))
      << deleted.error().display();
  EXPECT_TRUE(sim_.files().exists(path));
}

TEST_F(StartupChangesTest, ShortcutNamesThatReachOutsideTheFoldersAreRefused) {
  ASSERT_TRUE(sim_.files().put("C:\\Users\\P\\secret.lnk", SimFileInfo::shortcut_to("C:\\x.exe")));
  SimFileInfo long_named = SimFileInfo::shortcut_to("C:\\x.exe");
  long_named.short_name = "NOTES~1.LNK";
  ASSERT_TRUE(
      sim_.files().put(std::string(kStartupChangesUserStartup) + "\\notes.lnkx", long_named));
  ASSERT_TRUE(sim_.files().put(std::string(kStartupChangesUserStartup) + "\\Tool.lnk",
                               SimFileInfo::shortcut_to("C:\\x.exe")));
  const std::string before = dump();
  for (std::string_view name :
       {"..\\..\\..\\..\\..\\..\\..\\secret.lnk", "\\\\?\\C:\\Users\\P\\secret.lnk", "C:secret.lnk",
        "NOTES~1.LNK", "..", "Tool.lnk\\..\\Tool.lnk", "*.lnk", "notes.lnkx"}) {
    auto toggled = toggle_startup_shortcut(machine(), name, StartupScope::kUser, false);
    EXPECT_FALSE(toggled) << name;
    auto deleted = delete_startup_shortcut(machine(), name, StartupScope::kUser);
    EXPECT_FALSE(deleted) << name;
  }
  EXPECT_EQ(dump(), before);
  // A junction in place of the disabled folder is never used.
  ASSERT_TRUE(sim_.files().put(std::string(kStartupChangesUserStartup) + "\\AutorunsDisabled",
                               SimFileInfo::junction_to("C:\\Users\\P")));
  auto toggled = toggle_startup_shortcut(machine(), "Tool.lnk", StartupScope::kUser, false);
  ASSERT_FALSE(toggled);
  EXPECT_TRUE(sim_.files().exists(std::string(kStartupChangesUserStartup) + "\\Tool.lnk"));
  EXPECT_FALSE(sim_.files().exists("C:\\Users\\P\\Tool.lnk"));
}

TEST_F(StartupChangesTest, AMoveNeverReplacesAFileOfTheSameName) {
  ASSERT_TRUE(sim_.files().put(std::string(kStartupChangesUserStartup) + "\\Tool.lnk",
                               SimFileInfo::shortcut_to("C:\\new.exe")));
  ASSERT_TRUE(
      sim_.files().put(std::string(kStartupChangesUserStartup) + "\\AutorunsDisabled\\Tool.lnk",
                       SimFileInfo::shortcut_to("C:\\old.exe")));
  auto toggled = toggle_startup_shortcut(machine(), "Tool.lnk", StartupScope::kUser, false);
  ASSERT_FALSE(toggled);
  EXPECT_EQ(toggled.error().display().substr(0, 53),
            "File system error: Failed to disable startup folder e");
  EXPECT_EQ(sim_.files().stat(std::string(kStartupChangesUserStartup) + "\\Tool.lnk")->shortcut,
            "C:\\new.exe");
  EXPECT_EQ(sim_.files()
                .stat(std::string(kStartupChangesUserStartup) + "\\AutorunsDisabled\\Tool.lnk")
                ->shortcut,
            "C:\\old.exe");
}

}  // namespace
}  // namespace pelmor::booster
