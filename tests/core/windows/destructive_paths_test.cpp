// The one form the destructive guards judge paths in: the text alone over every spelling Windows
// accepts, the disk's own forms over a simulated tree with short names and links, and the
// protection list over each protected place in each spelling.
#include "core/windows/destructive_paths.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/windows/sim/sim_machine.hpp"
#include "support/expect_ok.hpp"

namespace pelmor::windows {
namespace {

using sim::SimFileInfo;

struct TextCase {
  std::string path;
  std::string form;     // "" when refused
  std::string refusal;  // part of the reason when refused
};

TEST(DestructivePathText, EverySpellingBecomesOneFormOrIsRefused) {
  const TextCase cases[] = {
      {"C:\\Users\\Me\\x.txt", "C:\\Users\\Me\\x.txt", ""},
      {"c:/users/me/x.txt", "c:\\users\\me\\x.txt", ""},
      {"C:\\Temp\\..\\Windows", "C:\\Windows", ""},
      {"C:\\..\\..\\Windows\\.\\System32\\\\", "C:\\Windows\\System32", ""},
      {"C:\\", "C:\\", ""},
      {"C:\\.", "C:\\", ""},
      {"\\\\?\\C:\\Windows\\System32", "C:\\Windows\\System32", ""},
      {"\\\\?\\c:", "c:\\", ""},
      {"//?/C:/Windows", "C:\\Windows", ""},
      {"\\\\?\\C:\\Users\\..\\Windows", "C:\\Windows", ""},
      {"\\\\?\\UNC\\server\\share\\x", "\\\\server\\share\\x", ""},
      {"\\\\?\\unc\\server\\share", "\\\\server\\share", ""},
      {"\\\\server\\share\\a\\..\\..\\..\\x", "\\\\server\\share\\x", ""},
      {"\\\\server\\share\\", "\\\\server\\share", ""},
      {"C:\\Program Fileſ\\x", "C:\\Program Fileſ\\x", ""},
      {"\\\\.\\C:\\Windows", "", "device path"},
      {"\\\\.\\PhysicalDrive0", "", "device path"},
      {"//./C:/Windows", "", "device path"},
      {"\\??\\C:\\Windows", "", "device path"},
      {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume2\\Windows", "", "device or volume path"},
      {"\\\\?\\Volume{8f1c2b3a-0000-0000-0000-501f00000000}\\Windows", "", "device or volume"},
      {"\\\\?\\UNC\\?\\C:\\Windows", "", "Not an absolute path"},
      {"C:\\Windows.", "", "dot or a space"},
      {"C:\\Windows.\\System32", "", "dot or a space"},
      {"C:\\Windows \\System32", "", "dot or a space"},
      {"\\\\?\\C:\\Windows...", "", "dot or a space"},
      {"\\\\server\\share \\x", "", "dot or a space"},
      {"C:\\x.txt:stream", "", "stream"},
      {"C:\\Windows::$INDEX_ALLOCATION", "", "stream"},
      {"C:\\Windows\\*.dll", "", "wildcard"},
      {"C:Windows", "", "Not an absolute path"},
      {"C:", "", "Not an absolute path"},
      {"\\Windows", "", "Not an absolute path"},
      {"Windows", "", "Not an absolute path"},
      {"", "", "Not an absolute path"},
      {"\\\\server", "", "Not an absolute path"},
      {"\\\\server\\", "", "Not an absolute path"},
  };
  for (const TextCase& c : cases) {
    auto form = destructive_path_text(c.path);
    if (c.form.empty()) {
      ASSERT_FALSE(form) << c.path << " gave " << *form;
      EXPECT_NE(form.error().find(c.refusal), std::string::npos) << c.path << ": " << form.error();
    } else {
      ASSERT_TRUE(form) << c.path << ": " << form.error();
      EXPECT_EQ(*form, c.form) << c.path;
    }
  }
}

TEST(DestructivePathText, KeysFoldCaseAsWindowsComparesNames) {
  EXPECT_EQ(guard_key("C:\\Program Fileſ"), guard_key("c:\\PROGRAM FILES"));
  EXPECT_EQ(guard_key("C:/Windows"), guard_key("c:\\windows"));
  EXPECT_NE(guard_key("C:\\Windows2"), guard_key("C:\\Windows"));
  EXPECT_TRUE(key_is_or_inside(guard_key("C:\\WINDOWS\\x"), guard_key("c:\\windows")));
  EXPECT_FALSE(key_is_or_inside(guard_key("C:\\Windows.old"), guard_key("c:\\windows")));
  EXPECT_EQ(without_extended_prefix("\\\\?\\UNC\\srv\\share\\x"), "\\\\srv\\share\\x");
  EXPECT_EQ(without_extended_prefix("\\\\?\\Volume{x}\\y"), "\\\\?\\Volume{x}\\y");
}

class DestructivePathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::SimFileTree& files = sim_.files();
    ASSERT_OK(files.put("C:\\Program Files", {.kind = sim::SimFileKind::directory,
                                               .short_name = "PROGRA~1"}));
    ASSERT_OK(files.put("C:\\Program Files\\Game Studio", {.kind = sim::SimFileKind::directory,
                                                            .short_name = "GAMEST~1"}));
    ASSERT_OK(files.put("C:\\Program Files\\Game Studio\\data.pak", {.size = 1}));
    ASSERT_OK(files.put("C:\\Windows\\win.ini", {.size = 1}));
    ASSERT_OK(files.put("C:\\Users\\Me\\Documents\\linked", SimFileInfo::junction_to("C:\\Windows")));
    ASSERT_OK(files.put("C:\\Users\\Me\\note.txt", SimFileInfo::symlink_to("C:\\Windows\\win.ini")));
    ASSERT_OK(files.put("\\\\nas\\media\\clip.mp4", {.size = 1}));
  }
  FileSystem& fs() { return sim_.machine().file_system(); }

  sim::SimMachine sim_;
};

TEST_F(DestructivePathTest, TheDisksFormsExpandShortNamesAndNameWhereLinksLead) {
  struct Case {
    std::string path;
    std::string form;
    std::string final_path;
  };
  const Case cases[] = {
      {"C:\\PROGRA~1\\GAMEST~1\\data.pak", "C:\\Program Files\\Game Studio\\data.pak",
       "C:\\Program Files\\Game Studio\\data.pak"},
      {"\\\\?\\C:\\progra~1\\Game Studio\\DATA.PAK", "C:\\Program Files\\Game Studio\\data.pak",
       "C:\\Program Files\\Game Studio\\data.pak"},
      {"c:/program files/game studio/", "C:\\Program Files\\Game Studio",
       "C:\\Program Files\\Game Studio"},
      {"C:\\Users\\Me\\Documents\\linked\\win.ini", "C:\\Users\\Me\\Documents\\linked\\win.ini",
       "C:\\Windows\\win.ini"},
      {"C:\\Users\\Me\\Documents\\linked", "C:\\Users\\Me\\Documents\\linked", "C:\\Windows"},
      {"C:\\Users\\Me\\note.txt", "C:\\Users\\Me\\note.txt", "C:\\Windows\\win.ini"},
      {"\\\\?\\UNC\\nas\\media\\clip.mp4", "\\\\nas\\media\\clip.mp4", "\\\\nas\\media\\clip.mp4"},
  };
  for (const Case& c : cases) {
    auto target = destructive_path(fs(), c.path);
    ASSERT_TRUE(target) << c.path << ": " << target.error();
    EXPECT_EQ(target->path, c.form) << c.path;
    EXPECT_EQ(target->final_path, c.final_path) << c.path;
    EXPECT_EQ(target->through_link(), c.form != c.final_path) << c.path;
  }
  auto missing = destructive_path(fs(), "C:\\Program Files\\Gone\\x.exe");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "C:\\Program Files\\Gone\\x.exe: not found");
  EXPECT_FALSE(destructive_path(fs(), "\\\\.\\C:\\Windows\\win.ini"));
  EXPECT_FALSE(destructive_path(fs(), "C:\\Windows\\win.ini."));
}

DestructiveProtection machine_protection() {
  DestructiveProtection protection;
  for (std::string_view tree :
       {"C:\\Windows", "C:\\Program Files", "C:\\Program Files (x86)", "C:\\ProgramData",
        "C:\\Users\\Other", "C:\\Users\\Public", "C:\\Users\\Default"}) {
    add_protected(protection.trees, tree);
  }
  add_protected(protection.own_trees, "C:\\Program Files\\pelmor\\");
  add_protected(protection.own_trees, "\\\\?\\C:\\Users\\Me\\AppData\\Roaming\\pelmor");
  add_protected(protection.folders, "C:\\Users");
  add_protected(protection.folders, "c:/users/me/");
  return protection;
}

TEST(DestructiveProtectionTest, EachProtectedPlaceIsRefusedInEverySpelling) {
  struct Case {
    std::string path;  // in the guards' form, as destructive_path gives it
    std::string refusal;  // "" when it may go
  };
  const Case cases[] = {
      {"C:\\", "a drive or share root"},
      {"D:\\", "a drive or share root"},
      {"\\\\server\\share", "a drive or share root"},
      {"D:\\$Recycle.Bin\\S-1-5-21\\$R1.dat", "a protected system folder"},
      {"C:\\$RECYCLE.BIN", "a protected system folder"},
      {"E:\\System Volume Information\\x", "a protected system folder"},
      {"C:\\pagefile.sys", "a protected system file"},
      {"D:\\HIBERFIL.SYS", "a protected system file"},
      {"C:\\swapfile.sys", "a protected system file"},
      {"C:\\Windows", "a protected system folder"},
      {"c:\\windows\\system32\\kernel32.dll", "a protected system folder"},
      {"C:\\Windowſ\\MEMORY.DMP", "a protected system folder"},
      {"C:\\Program Files\\Game\\game.exe", "a protected system folder"},
      {"C:\\PROGRAM FILEſ (X86)\\x", "a protected system folder"},
      {"C:\\ProgramData\\Vendor\\app.cfg", "a protected system folder"},
      {"C:\\Users\\Other\\Documents\\letter.txt", "a protected system folder"},
      {"C:\\Users\\Public\\Documents\\shared.txt", "a protected system folder"},
      {"C:\\Users\\Default\\NTUSER.DAT", "a protected system folder"},
      {"C:\\Users\\Me\\AppData\\Roaming\\pelmor\\pelmor-data-folder", "the program's own files"},
      {"C:\\Users", "a profile folder"},
      {"C:\\USERS\\ME", "a profile folder"},
      {"C:\\Users\\Me\\AppData", "a folder that holds a protected folder"},
      {"C:\\Users\\Me\\AppData\\Roaming", "a folder that holds a protected folder"},
      {"C:\\Users\\Me\\Documents\\old.txt", ""},
      {"C:\\Users\\Mex\\x", ""},
      {"C:\\Windows.old\\x", ""},
      {"C:\\Data\\pagefile.sys", ""},
      {"D:\\Games\\$Recycle.Bin", ""},
      {"\\\\server\\share\\x", ""},
  };
  const DestructiveProtection protection = machine_protection();
  for (const Case& c : cases) {
    EXPECT_EQ(protection_refusal(c.path, protection).value_or(""), c.refusal) << c.path;
  }
  // The final path is judged as well as the text.
  const DestructivePath linked{.path = "C:\\Users\\Me\\Documents\\linked\\win.ini",
                               .final_path = "C:\\Windows\\win.ini"};
  EXPECT_EQ(protection_refusal(linked, protection).value_or(""), "a protected system folder");
  const DestructivePath plain{.path = "C:\\Users\\Me\\x", .final_path = "C:\\Users\\Me\\x"};
  EXPECT_FALSE(protection_refusal(plain, protection));
}

}  // namespace
}  // namespace pelmor::windows
