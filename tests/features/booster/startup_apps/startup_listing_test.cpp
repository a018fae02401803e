// Reading startup entries from a simulated machine: the twelve keys, approval values, the four
// folders, duplicates, command-line resolution and file details.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/log/testing/capture_output.hpp"
#include "core/windows/registry.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "core/windows/sim/standard_messages.hpp"
#include "features/booster/startup_apps/file_info.hpp"
#include "features/booster/startup_apps/repository.hpp"
#include "features/booster/startup_apps/utils.hpp"

namespace pelmor::booster {
namespace {

using windows::RegistryRoot;
using windows::sim::SimFileInfo;

// Paths are relative to a root, so the same constant serves for both the machine and the user
// hive.
constexpr std::string_view kRun = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr std::string_view kStartupListingRunOnce =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
// Where 32-bit programs' machine-wide entries live on 64-bit Windows; their approvals are looked
// up under a different key from those of Run.
constexpr std::string_view kRun32 =
    "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run";
// A subkey of Run whose values are listed as disabled entries.
constexpr std::string_view kDisabled =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\AutorunsDisabled";
// Has to begin with the APPDATA the fixture sets, or files put here would not be found by the
// listing.
constexpr std::string_view kStartupListingUserStartup =
    "C:\\Users\\P\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup";
// Has to begin with the program_data folder the fixture sets.
constexpr std::string_view kStartupListingMachineStartup =
    "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup";

// Gives each test a simulated machine with the folders and variables that the listing resolves
// paths from. Tests fill the registry and files through the helpers, then read them back through
// the booster functions.
class StartupListingTest : public ::testing::Test {
 protected:
  // EXPECT is used here because ASSERT returns from the enclosing function with a value, which a
  // constructor does not allow.
  StartupListingTest() {
    EXPECT_TRUE(env().set("APPDATA", "C:\\Users\\P\\AppData\\Roaming"));
    sim_.known_folders().set(windows::KnownFolder::program_data, "C:\\ProgramData");
    EXPECT_TRUE(env().set("ProgramFiles", "C:\\Program Files"));
  }
  windows::Machine& machine() { return sim_.machine(); }
  windows::Environment& env() { return machine().environment(); }
  // Writes well-formed, typed data. A failed ASSERT in this helper leaves only the helper, and the
  // test goes on with the failure recorded.
  void value(RegistryRoot root, std::string_view path, std::string_view name,
             windows::RegistryValue data) {
    ASSERT_TRUE(windows::write_registry_value(machine().registry(), root, path, name, data));
  }
  // Stores the type and bytes just as given, which allows data that does not fit its type, such as
  // a two-byte DWORD.
  void raw(RegistryRoot root, std::string_view path, std::string_view name, std::uint32_t type,
           std::vector<std::uint8_t> bytes) {
    ASSERT_TRUE(sim_.registry().import_value(root, path, name, {type, std::move(bytes)}));
  }
  // Fixes the type to binary, because an approval stored as another type does not change the
  // entry's state.
  void approval(RegistryRoot root, std::string_view key, std::string_view name,
                std::vector<std::uint8_t> bytes) {
    raw(root, key, name, windows::kRegBinary, std::move(bytes));
  }
  // Reduces each entry to its identity and state, such as "registry:User:A=on", so that a test can
  // compare a whole listing without the file details.
  std::vector<std::string> names(const std::vector<StartupApp>& apps) {
    std::vector<std::string> out;
    for (const StartupApp& app : apps) {
      out.push_back(startup_entry_dedupe_key(app.id) + (app.enabled ? "=on" : "=off"));
    }
    return out;
  }

  // googletest builds a new fixture for each test, so no registry value or file carries over.
  windows::sim::SimMachine sim_;
};

// Compares the complete JSON, so a change in field names, field order or entry order fails here.
// Both entries lead to one executable and therefore share its details, while their ids and
// commands differ.
TEST_F(StartupListingTest, TheListingOfAKeyAndAShortcutIsExact) {
  SimFileInfo tool;
  tool.version_info =
      windows::sim::SimVersionInfo{std::pair<std::uint16_t, std::uint16_t>{0x0409, 0x04B0},
                                   {{"CompanyName", "Tool Co"}, {"FileVersion", "2.1"}}};
  tool.icon = "iVBORw0KGgo=";
  // Counted in 100 ns steps from 1601: taking off 116444736000000000 for 1970 leaves 1706812800
  // seconds, which is 18:40:00 on 1 February 2024, as install_date shows below.
  tool.created = 133512864000000000ull;
  ASSERT_TRUE(sim_.files().put("C:\\Program Files\\Tool\\tool.exe", tool));
  ASSERT_TRUE(sim_.files().put(std::string(kStartupListingUserStartup) + "\\Tool Link.lnk",
                               SimFileInfo::shortcut_to("C:\\Program Files\\Tool\\tool.exe")));
  // The variable is expanded for executable_path but kept as written in command, and the quotes
  // and the argument stay in command too.
  value(RegistryRoot::current_user, kRun, "Tool",
        windows::RegExpandSz{"\"%ProgramFiles%\\Tool\\tool.exe\" --tray"});
  const std::vector<StartupApp> apps = list_startup_apps(machine(), false);
  // The version strings hold no product name, so the expected name is the executable's stem. For
  // the shortcut, command is the path of the link itself and registry_name is its file name
  // without the extension.
  EXPECT_EQ(
      *json::to_text(StartupApps{apps}),
      R"({"apps":[{"id":{"Registry":{"scope":"User","path":"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run","value_name":"Tool"}},)"
      R"("kind":{"Registry":{"scope":"User","location":"Run"}},"name":"tool","version":"2.1","rating":3,"enabled":true,)"
      R"("icon":"iVBORw0KGgo=","manufacturer":"Tool Co","install_date":"20240201184000.000000+000",)"
      R"("executable_path":"C:\\Program Files\\Tool\\tool.exe","command":"\"%ProgramFiles%\\Tool\\tool.exe\" --tray",)"
      R"("registry_name":"Tool","registry_location":"user"},)"
      R"({"id":{"StartupFolder":{"scope":"User","location":"Enabled","file_name":"Tool Link.lnk"}},)"
      R"("kind":{"StartupFolder":{"scope":"User","location":"Enabled"}},"name":"tool","version":"2.1","rating":3,"enabled":true,)"
      R"("icon":"iVBORw0KGgo=","manufacturer":"Tool Co","install_date":"20240201184000.000000+000",)"
      R"("executable_path":"C:\\Program Files\\Tool\\tool.exe",)"
      R"("command":"C:\\Users\\P\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\\Tool Link.lnk",)"
      R"("registry_name":"Tool Link","registry_location":"user"}]})");
}

TEST_F(StartupListingTest, ValuesOfEveryTypeAndUndecodableOnesSkipped) {
  value(RegistryRoot::local_machine, kRun, "A", windows::RegSz{"C:\\a.exe"});
  value(RegistryRoot::local_machine, kRun, "B", windows::RegExpandSz{"%ProgramFiles%\\b.exe"});
  // A DWORD is listed with its number as decimal text, here "7".
  value(RegistryRoot::local_machine, kRun, "C", windows::RegDword{7});
  value(RegistryRoot::local_machine, kRun, "D", windows::RegBinary{{1, 2}});
  value(RegistryRoot::local_machine, kRun, "E", windows::RegMultiSz{{"x"}});
  // Three bytes cannot be split into two-byte UTF-16 units.
  raw(RegistryRoot::local_machine, kRun, "F", windows::kRegSz, {'a', 0, 'b'});  // odd length
  raw(RegistryRoot::local_machine, kRun, "G", windows::kRegDword, {1, 0});      // short DWORD
  const auto apps = list_startup_apps(machine(), true);
  std::vector<std::pair<std::string, std::string>> commands;
  for (const StartupApp& app : apps) commands.emplace_back(app.registry_name, app.command);
  // Sorting keeps this test independent of the listing's own order, which is checked in the next
  // test.
  std::sort(commands.begin(), commands.end());
  EXPECT_EQ(commands, (std::vector<std::pair<std::string, std::string>>{
                          {"A", "C:\\a.exe"}, {"B", "%ProgramFiles%\\b.exe"}, {"C", "7"}}));
  // The summary counts every value name.
  EXPECT_EQ(count_startup_apps(machine()), (StartupAppsSummary{7, 7}));
}

// Ten items are stored. The text file is not an entry, and RunOnce's Foo, the disabled Bar and the
// disabled App.lnk each give way to a counterpart in the same scope, which leaves six.
TEST_F(StartupListingTest, DuplicatesKeepTheFirstEnabledAndTheListSortsByBytes) {
  // Written before Run's Foo and still the one dropped, so the order of writing does not decide
  // which duplicate stays.
  value(RegistryRoot::local_machine, kStartupListingRunOnce, "Foo", windows::RegSz{"C:\\zoom.exe"});
  value(RegistryRoot::local_machine, kRun, "Foo", windows::RegSz{"C:\\Zoom.exe"});
  // Same scope and name as Run's Foo, yet kept: the 32-bit key is not merged with Run.
  value(RegistryRoot::local_machine, kRun32, "Foo", windows::RegSz{"C:\\discord.exe"});
  value(RegistryRoot::current_user, kRun, "Foo", windows::RegSz{"C:\\Adobe.exe"});
  // Also stored ahead of its enabled counterpart, and replaced by it: bar2.exe is listed and
  // bar.exe is not.
  value(RegistryRoot::current_user, kDisabled, "Bar", windows::RegSz{"C:\\bar.exe"});
  value(RegistryRoot::current_user, kRun, "Bar", windows::RegSz{"C:\\bar2.exe"});
  ASSERT_TRUE(
      sim_.files().put(std::string(kStartupListingUserStartup) + "\\AutorunsDisabled\\App.lnk",
                       SimFileInfo::shortcut_to("C:\\app.exe")));
  ASSERT_TRUE(sim_.files().put(std::string(kStartupListingUserStartup) + "\\App.lnk",
                               SimFileInfo::shortcut_to("C:\\app.exe")));
  ASSERT_TRUE(sim_.files().put(std::string(kStartupListingMachineStartup) + "\\App.lnk",
                               SimFileInfo::shortcut_to("C:\\app.exe")));
  ASSERT_TRUE(sim_.files().put(std::string(kStartupListingMachineStartup) + "\\notes.txt", {}));
  const auto apps = list_startup_apps(machine(), false);
  std::vector<std::string> order;
  for (const StartupApp& app : apps) order.push_back(app.name + "|" + app.command);
  // Capitals sort before small letters in byte order, so Zoom precedes app. The two app rows tie
  // on name and come user first, although the machine path would be first by its bytes.
  EXPECT_EQ(order, (std::vector<std::string>{
                       "Adobe|C:\\Adobe.exe", "Zoom|C:\\Zoom.exe",
                       "app|" + std::string(kStartupListingUserStartup) + "\\App.lnk",
                       "app|" + std::string(kStartupListingMachineStartup) + "\\App.lnk",
                       "bar2|C:\\bar2.exe", "discord|C:\\discord.exe"}));
  // Unlike undecodable values, duplicates are merged in the count as well, so it agrees with the
  // six rows above.
  EXPECT_EQ(count_startup_apps(machine()), (StartupAppsSummary{6, 6}));
}

// Of the first bytes tried, 2 leaves an entry enabled while 0, 3 and 6 disable it. An empty,
// non-binary or absent approval has no effect.
TEST_F(StartupListingTest, ApprovalValuesDecideByTheirFirstByte) {
  struct Case {
    std::string_view name;
    // Optional, so that a value with no bytes (Empty) can be told from no value at all (None).
    std::optional<std::vector<std::uint8_t>> bytes;
    std::uint32_t type;
    bool enabled;
  };
  const Case cases[] = {
      {"Two", std::vector<std::uint8_t>{2, 0, 0}, windows::kRegBinary, true},
      {"Three", std::vector<std::uint8_t>{3}, windows::kRegBinary, false},
      {"Zero", std::vector<std::uint8_t>{0}, windows::kRegBinary, false},
      {"Six", std::vector<std::uint8_t>{6, 0}, windows::kRegBinary, false},
      {"Empty", std::vector<std::uint8_t>{}, windows::kRegBinary, true},
      {"Dword", std::vector<std::uint8_t>{3, 0, 0, 0}, windows::kRegDword, true},
      {"None", std::nullopt, windows::kRegBinary, true},
  };
  for (const Case& c : cases) {
    value(RegistryRoot::current_user, kRun, c.name, windows::RegSz{"C:\\x.exe"});
    if (c.bytes) raw(RegistryRoot::current_user, kApprovalRunKey, c.name, c.type, *c.bytes);
  }
  // The 32-bit machine entry answers to Run32 only.
  value(RegistryRoot::local_machine, kRun32, "Wow", windows::RegSz{"C:\\x.exe"});
  // Byte 3 would disable the entry, but it is stored under the key that 32-bit entries do not
  // consult, so Wow stays enabled.
  approval(RegistryRoot::local_machine, kApprovalRunKey, "Wow", {3});
  value(RegistryRoot::local_machine, kRun32, "Wow2", windows::RegSz{"C:\\x.exe"});
  approval(RegistryRoot::local_machine, kApprovalRun32Key, "Wow2", {3});
  // AutorunsDisabled stays disabled whatever its approval says.
  value(RegistryRoot::current_user, kDisabled, "Off", windows::RegSz{"C:\\x.exe"});
  approval(RegistryRoot::current_user, kApprovalRunKey, "Off", {2});
  // Keyed by value name alone, so the names used in this test must differ across all the keys.
  std::map<std::string, bool> states;
  // Has to exist before the listing runs, as the debug lines are written during it.
  log::testing::CaptureOutput capture;
  for (const StartupApp& app : list_startup_apps(machine(), true)) {
    states[app.registry_name] = app.enabled;
  }
  for (const Case& c : cases) EXPECT_EQ(states[std::string(c.name)], c.enabled) << c.name;
  // The override's line names the entry as it is listed, its details already read.
  const auto overrides = capture.find(log::Level::debug, "StartupApproved overrode enabled state");
  // Without this check the loop below would pass on an empty result.
  ASSERT_FALSE(overrides.empty());
  // Every command here is C:\x.exe, so "x" can only come from the resolved executable and not from
  // a value name such as Three.
  for (const auto& line : overrides) EXPECT_EQ(line.field_text("name"), "x");
  EXPECT_TRUE(states["Wow"]);
  EXPECT_FALSE(states["Wow2"]);
  EXPECT_FALSE(states["Off"]);
}

TEST_F(StartupListingTest, WithoutAppDataTheRegistryIsStillListed) {
  // Setting nullopt removes the variable that the fixture set.
  ASSERT_TRUE(env().set("APPDATA", std::nullopt));
  value(RegistryRoot::current_user, kRun, "A", windows::RegSz{"C:\\a.exe"});
  ASSERT_TRUE(sim_.files().put(std::string(kStartupListingMachineStartup) + "\\App.lnk", {}));
  // The machine folder does not depend on APPDATA, yet its App.lnk is missing too: the folders are
  // resolved together, and one failure drops them all.
  EXPECT_EQ(names(list_startup_apps(machine(), true)),
            std::vector<std::string>{"registry:User:A=on"});
  auto folders = resolve_startup_folders(machine());
  ASSERT_FALSE(folders);
  EXPECT_EQ(folders.error().message().substr(0, 17), "Failed to read AP");
  EXPECT_TRUE(list_startup_apps(sim_.machine(), true).size() == 1);
}

// An APPDATA that is not valid Unicode is no value: the folders fail as with none, rather than
// being looked for under a path with U+FFFD in it.
TEST_F(StartupListingTest, AnAppDataThatIsNotUnicodeIsNotRead) {
  sim_.environment().mark_not_unicode("APPDATA");
  ASSERT_TRUE(sim_.files().put(std::string(kStartupListingMachineStartup) + "\\App.lnk", {}));
  auto folders = resolve_startup_folders(machine());
  ASSERT_FALSE(folders);
  EXPECT_EQ(folders.error().message(),
            "Failed to read APPDATA: " +
                windows::sim::sim_error(windows::kErrorNoUnicodeTranslation).display());
  // No registry value was written, so an empty list shows that the machine folder's shortcut was
  // left out as well.
  EXPECT_TRUE(list_startup_apps(machine(), true).empty());
}

TEST_F(StartupListingTest, CommandLinesResolveToTheirExecutable) {
  ASSERT_TRUE(
      sim_.files().put("C:\\Data\\list.lnk", SimFileInfo::shortcut_to("C:\\Apps\\list.exe")));
  ASSERT_TRUE(sim_.files().put("C:\\Apps\\list.exe", {}));
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"   ", ""},
      {"\"C:\\Program Files\\Vendor\\tool.exe\" --quiet", "C:\\Program Files\\Vendor\\tool.exe"},
      {"C:\\Program Files\\Vendor\\tool.exe --quiet", "C:\\Program Files\\Vendor\\tool.exe"},
      {"rundll32.exe shell32.dll,Control_RunDLL", "rundll32.exe"},
      {"cmd /c start C:\\Tools\\sync.exe", "C:\\Tools\\sync.exe"},
      {"cmd /c start sync.exe", "cmd"},
      {"C:\\Windows\\explorer.exe C:\\Data\\list.lnk", "C:\\Apps\\list.exe"},
      {"C:\\Tools\\start.exe C:\\x.exe", "C:\\Tools\\start.exe"},
      {"powershell -File C:\\Scripts\\job.ps1", "C:\\Scripts\\job.ps1"},
      {"C:\\My Tools\\run -x C:\\a.exe", "C:\\My"},
      {"%ProgramFiles%\\Vendor\\tool.exe", "C:\\Program Files\\Vendor\\tool.exe"},
      {"C:\\Data\\LIST.LNK", "C:\\Apps\\list.exe"},
  };
  for (const auto& [command, expected] : cases) {
    EXPECT_EQ(resolve_command_executable(machine(), command), expected) << command;
  }
  // Only the last extension is removed, so a dot within the name survives.
  EXPECT_EQ(display_name_from_path("C:\\Tools\\viewer.beta.exe"), "viewer.beta");
  EXPECT_EQ(display_name_from_path(""), "");
  std::vector<std::string> entries{"current", "app-1.2.0", "app-1.10.0",
                                   "Bin",     "app-1.9.9", "data"};
  // The comparison serves as a less-than: "current" comes first, then the app- folders in
  // descending text order. Text is not version order: 9 beats 2 beats 1 at the first differing
  // character, so app-1.10.0 lands behind app-1.2.0.
  std::stable_sort(entries.begin(), entries.end(), [](const std::string& a, const std::string& b) {
    return compare_install_candidates(a, b);
  });
  EXPECT_EQ(entries, (std::vector<std::string>{"current", "app-1.9.9", "app-1.2.0", "app-1.10.0",
                                               "Bin", "data"}));
}

TEST_F(StartupListingTest, FileDetailsAndTheirFallbacks) {
  // The large constant is the start of 1970 in 100 ns steps since 1601; 86399 seconds later is the
  // last second of that day.
  EXPECT_EQ(format_creation_time(116444736000000000ull + 86399ull * 10000000ull),
            std::optional<std::string>("19700101235959"));
  // A single step before 1970 already gives no value.
  EXPECT_EQ(format_creation_time(116444736000000000ull - 1), std::nullopt);
  const std::tuple<std::string_view, std::string_view, std::string_view> notices[] = {
      {"Co", "\xC2\xA9 Other", "Co"},
      {"", "\xC2\xA9 Example. All rights reserved.", "Example."},
      {"", "\xC2\xA9 2024 Example Ltd.", "2024"},
      {"", "(c) Example Ltd.", "(c) Example Ltd."},
      {"", "", ""},
  };
  for (const auto& [company, notice, expected] : notices) {
    FileVersionInfo info;
    info.company_name = company;
    info.legal_notice = notice;
    EXPECT_EQ(derive_app_details(info).first, expected) << notice;
  }
  ASSERT_TRUE(sim_.files().put("C:\\Apps\\Example\\Updater.exe", {}));
  ASSERT_TRUE(sim_.files().put("C:\\Apps\\Example\\example.exe", {}));
  // Updater.exe is passed over for the file whose stem matches the directory's name apart from
  // case.
  EXPECT_EQ(find_executable_in_directory(machine(), "C:\\Apps\\Example"),
            std::optional<std::string>("C:\\Apps\\Example\\example.exe"));
  // None of these folders has an executable beside it in Multi, so the search goes into the
  // subfolders and takes them in candidate order, "current" first.
  for (std::string_view sub : {"app-1.2.0", "app-1.10.0", "current", "data"}) {
    ASSERT_TRUE(sim_.files().put("C:\\Apps\\Multi\\" + std::string(sub) + "\\x.exe", {}));
  }
  EXPECT_EQ(find_executable_in_directory(machine(), "C:\\Apps\\Multi"),
            std::optional<std::string>("C:\\Apps\\Multi\\current\\x.exe"));
  // The executable is two levels down, and the search descends only one.
  ASSERT_TRUE(sim_.files().put("C:\\Apps\\Deep\\a\\b\\x.exe", {}));
  EXPECT_EQ(find_executable_in_directory(machine(), "C:\\Apps\\Deep"), std::nullopt);
  // No version resource: the stem stands in, the creation time still counts.
  SimFileInfo plain;
  // Exactly the start of 1970, the earliest time that is still formatted.
  plain.created = 116444736000000000ull;
  ASSERT_TRUE(sim_.files().put("C:\\Apps\\plain.exe", plain));
  auto details = read_executable_details(machine(), "C:\\Apps\\plain.exe");
  ASSERT_TRUE(details);
  EXPECT_EQ(details->product_name, "plain");
  EXPECT_EQ(details->original_filename, "plain.exe");
  EXPECT_EQ(details->created, std::optional<std::string>("19700101000000"));
  // A missing file is reported as an error carrying the path, not as details filled from the file
  // name.
  EXPECT_EQ(read_executable_details(machine(), "C:\\Nope.exe").error(),
            "File not found: C:\\Nope.exe");
}

}  // namespace
}  // namespace pelmor::booster
