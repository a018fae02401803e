// The shortcut and prefetch detectors over a seeded simulated machine.
#include "features/uninstaller/leftovers/detectors.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/windows/sim/sim_machine.hpp"
#include "support/expect_ok.hpp"

namespace pelmor::uninstaller {
namespace {

using windows::sim::SimFileInfo;
using Paths = std::vector<std::string>;

// Programs is one level below the Start Menu folder that SetUp registers, so shortcuts expected
// here show that the code under test adds that last component itself.
constexpr std::string_view kUserPrograms =
    "C:\\Users\\Player\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs";
constexpr std::string_view kCommonPrograms =
    "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs";

// The name may hold a subfolder as well, as in "Zeta Tools\\Uninstall Zeta.lnk"; the two parts are
// joined with one backslash and nothing is normalized.
std::string detectors_in(std::string_view folder, std::string_view name) {
  return std::string(folder) + "\\" + std::string(name);
}

// gtest builds a new fixture for each test, so files and known folders set in one test are not
// seen by the next.
class LeftoverDetectorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folders come from the known folders only; the environment points elsewhere.
    auto& environment = sim_.machine().environment();
    // These values lead to the places where the first test seeds decoy shortcuts and the last one
    // a decoy prefetch file. A lookup through the environment would therefore show up as an extra
    // entry.
    ASSERT_TRUE(environment.set("APPDATA", "C:\\Users\\Other\\AppData\\Roaming"));
    ASSERT_TRUE(environment.set("PROGRAMDATA", "C:\\Elsewhere"));
    ASSERT_TRUE(environment.set("USERPROFILE", "C:\\Users\\Other"));
    ASSERT_TRUE(environment.set("WINDIR", "C:\\Elsewhere"));
    auto& known = sim_.known_folders();
    known.set(windows::KnownFolder::profile, "C:\\Users\\Player");
    known.set(windows::KnownFolder::user_profiles, "C:\\Users");
    // No public desktop is registered here, yet its shortcut is expected from
    // C:\Users\Public\Desktop.
    known.set(windows::KnownFolder::public_profile, "C:\\Users\\Public");
    known.set(windows::KnownFolder::windows, "C:\\Windows");
    known.set(windows::KnownFolder::program_data, "C:\\ProgramData");
    known.set(windows::KnownFolder::desktop, "C:\\Users\\Player\\Desktop");
    known.set(windows::KnownFolder::start_menu,
              "C:\\Users\\Player\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu");
    known.set(windows::KnownFolder::common_start_menu,
              "C:\\ProgramData\\Microsoft\\Windows\\Start Menu");
  }
  void put(std::string_view path, SimFileInfo info = {}) { ASSERT_OK(sim_.files().put(path, info)); }
  // The folders are worked out again on each call, so a known folder changed by a test takes
  // effect at the next call. The case loop of the first test depends on this.
  Paths shortcuts() {
    return list_shortcut_files(sim_.machine().file_system(),
                               leftover_folders(sim_.machine()));
  }

  windows::sim::SimMachine sim_;
};

// Nine entries go into the four folders and four come back. The rest differ from a listed shortcut
// in one respect each: depth, an empty stem, being a folder, the extension, or being a symlink.
TEST_F(LeftoverDetectorsTest, ListsShortcutFilesDirectlyInTheFourFolders) {
  put(detectors_in(kUserPrograms, "Zeta.lnk"), SimFileInfo::shortcut_to("C:\\Zeta\\zeta.exe"));
  // One level too deep: the listing does not go into subfolders.
  put(detectors_in(kUserPrograms, "Zeta Tools\\Uninstall Zeta.lnk"), SimFileInfo::shortcut_to("x"));
  // The upper-case extension still counts, and the path comes back in its stored case.
  put(detectors_in(kCommonPrograms, "Shortcut.LNK"), SimFileInfo::shortcut_to("y"));
  put(detectors_in(kCommonPrograms, ".lnk"));
  // A folder is left out even though its name ends in .lnk.
  put(detectors_in(kCommonPrograms, "Tools.lnk"), SimFileInfo::folder());
  put(detectors_in(kCommonPrograms, "notes.txt"));
  put("C:\\Users\\Player\\Desktop\\Zeta Forge.lnk", SimFileInfo::shortcut_to("z"));
  // A symlink is left out too, whatever its name or its target's name ends in.
  put("C:\\Users\\Player\\Desktop\\link.lnk", SimFileInfo::symlink_to("C:\\x.lnk"));
  put("C:\\Users\\Public\\Desktop\\Zeta Public.lnk", SimFileInfo::shortcut_to("z"));
  // Where the environment points: never listed.
  put("C:\\Users\\Other\\Desktop\\Zeta Other.lnk", SimFileInfo::shortcut_to("z"));
  put("C:\\Users\\Other\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Zeta.lnk",
      SimFileInfo::shortcut_to("z"));
  put("C:\\Elsewhere\\Microsoft\\Windows\\Start Menu\\Programs\\Zeta.lnk",
      SimFileInfo::shortcut_to("z"));
  // The comparison is ordered: the user's Programs, the common Programs, the user's desktop, then
  // the public desktop.
  EXPECT_EQ(shortcuts(), (Paths{detectors_in(kUserPrograms, "Zeta.lnk"), detectors_in(kCommonPrograms, "Shortcut.LNK"),
                                "C:\\Users\\Player\\Desktop\\Zeta Forge.lnk",
                                "C:\\Users\\Public\\Desktop\\Zeta Public.lnk"}));
  // A user's folder the facility does not name, or the rule refuses (another profile, a system
  // folder), is left out; the others stay.
  struct Case {
    windows::KnownFolder folder;
    std::optional<std::string> path;
    Paths listed;
  };
  // Each row replaces one folder and expects the list above without that folder's entry.
  // C:\Users\Other holds shortcuts of its own, so accepting it would add an entry and not merely
  // keep one. In the last row the user's Start Menu equals the common one, and Shortcut.LNK must
  // still appear once.
  const Case cases[] = {
      {windows::KnownFolder::desktop,
       std::nullopt,
       {detectors_in(kUserPrograms, "Zeta.lnk"), detectors_in(kCommonPrograms, "Shortcut.LNK"),
        "C:\\Users\\Public\\Desktop\\Zeta Public.lnk"}},
      {windows::KnownFolder::desktop,
       "C:\\Users\\Other\\Desktop",
       {detectors_in(kUserPrograms, "Zeta.lnk"), detectors_in(kCommonPrograms, "Shortcut.LNK"),
        "C:\\Users\\Public\\Desktop\\Zeta Public.lnk"}},
      {windows::KnownFolder::start_menu,
       "C:\\Users\\Other\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu",
       {detectors_in(kCommonPrograms, "Shortcut.LNK"), "C:\\Users\\Player\\Desktop\\Zeta Forge.lnk",
        "C:\\Users\\Public\\Desktop\\Zeta Public.lnk"}},
      {windows::KnownFolder::start_menu,
       "C:\\ProgramData\\Microsoft\\Windows\\Start Menu",
       {detectors_in(kCommonPrograms, "Shortcut.LNK"), "C:\\Users\\Player\\Desktop\\Zeta Forge.lnk",
        "C:\\Users\\Public\\Desktop\\Zeta Public.lnk"}},
  };
  for (const Case& c : cases) {
    // The old value is put back at the end of the round, so the changes do not add up from row to
    // row.
    const std::optional<std::string> kept = sim_.known_folders().get(c.folder);
    sim_.known_folders().set(c.folder, c.path);
    // A non-fatal check, so a failing row still reaches the line that restores the folder.
    EXPECT_EQ(shortcuts(), c.listed) << c.path.value_or("(none)");
    sim_.known_folders().set(c.folder, kept);
  }
}

// The match ignores case and looks for the name anywhere in the stem: "ZETA" is found in "Zeta"
// and "My zeta forge", but not in "Zet", which is too short to hold it. These paths are not seeded
// on the machine; the detector works from the list it is given.
TEST_F(LeftoverDetectorsTest, ShortcutsWhoseStemHoldsTheName) {
  InstalledSoftware target;
  target.name = "ZETA";
  const Paths listed = {"C:\\d\\Zeta.lnk", "C:\\d\\My zeta forge.LNK", "C:\\d\\Other.lnk",
                        "C:\\d\\Zet.lnk"};
  const std::vector<CleanupItem> items = detect_shortcut_leftovers(listed, target);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].path, "C:\\d\\Zeta.lnk");
  EXPECT_EQ(items[0].name, "Zeta");
  EXPECT_EQ(items[1].name, "My zeta forge");
  // A shortcut match is not scored and not preselected. Its level agrees with its number, since
  // confidence 0 falls in the "Low" band.
  for (const CleanupItem& item : items) {
    EXPECT_EQ(item.type, "file");
    EXPECT_FALSE(item.selected);
    EXPECT_EQ(item.confidence, 0);
    EXPECT_EQ(item.confidence_level, "Low");
  }
  target.name = "";
  EXPECT_EQ(detect_shortcut_leftovers(listed, target).size(), listed.size());
}

// Of the ten names five are indexed, under four keys, because the two UNINS000 files share one.
// The others lack the .pf extension, the hyphen, or an .EXE before the hyphen. Case does not
// matter, and the hyphen inside MY-TOOL stays part of its key.
TEST_F(LeftoverDetectorsTest, PrefetchFilesOfTheUninstaller) {
  for (std::string_view name :
       {"UNINS000.EXE-1A2B3C4D.pf", "unins000.exe-99999999.PF", "MY-TOOL.EXE-0011AABB.pf",
        "MSIEXEC.EXE-8FD1B1F4.pf", "layout.ini", "APP.EXE-1234.PFX", "NOHYPHEN.pf",
        "NAME-1234.pf", ".pf", "X.EXE-1.Pf"}) {
    put(detectors_in("C:\\Windows\\Prefetch", name), {.size = 10});
  }
  // Lies under the folder WINDIR names; if it were read, the keys below would include "other.exe".
  put("C:\\Elsewhere\\Prefetch\\OTHER.EXE-1A2B3C4D.pf", {.size = 10});
  PrefetchLeftoverDetector detector(
      sim_.machine().file_system(),
      leftover_folders(sim_.machine()).system.windows);
  InstalledSoftware target;
  // Leading spaces, quotes and the switch after them have to be dropped before the last path
  // component, unins000.exe, can be looked up.
  target.uninstall_string = "  \"C:\\Program Files\\Zeta\\unins000.exe\" /SILENT";
  // detect only looks into the index that prepare fills, so prepare has to run first.
  EXPECT_TRUE(detector.detect(target).empty()) << "nothing before prepare";
  detector.prepare({});
  std::vector<std::string> keys;
  // Sorted so that the check does not depend on the order in which the index is walked.
  for (const auto& [key, paths] : detector.index()) keys.push_back(key);
  std::ranges::sort(keys);
  EXPECT_EQ(keys, (Paths{"msiexec.exe", "my-tool.exe", "unins000.exe", "x.exe"}));
  const std::vector<CleanupItem> items = detector.detect(target);
  // Both files whose names differ just in the part after the hyphen belong to the same program, so
  // one uninstaller gives two items. The item's name is the full file name here, not the stem as
  // for shortcuts.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].path, "C:\\Windows\\Prefetch\\UNINS000.EXE-1A2B3C4D.pf");
  EXPECT_EQ(items[0].name, "UNINS000.EXE-1A2B3C4D.pf");
  EXPECT_FALSE(items[0].selected);
  EXPECT_EQ(items[0].confidence_level, "Low");

  struct Case {
    std::string_view uninstall_string;
    std::size_t items;
  };
  const Case cases[] = {
      {"MsiExec.exe /X{12345678-ABCD-1234-ABCD-123456789ABC}", 1},
      {"C:\\Program Files\\My-Tool.exe --uninstall", 0},  // the first word ends before the space
      {"C:\\Tools\\my-tool.exe", 1},
      {"\"C:\\Tools\\unins000.exe", 2},  // no closing quote: the whole text is the path
      {"", 0},
      {"C:\\", 0},
  };
  for (const Case& c : cases) {
    target.uninstall_string = std::string(c.uninstall_string);
    EXPECT_EQ(detector.detect(target).size(), c.items) << c.uninstall_string;
  }
  // Without a Windows folder prepare indexes nothing, although the seeded prefetch files are still
  // on the machine.
  PrefetchLeftoverDetector without(sim_.machine().file_system(), std::nullopt);
  without.prepare({});
  EXPECT_TRUE(without.index().empty());
}

}  // namespace
}  // namespace pelmor::uninstaller
