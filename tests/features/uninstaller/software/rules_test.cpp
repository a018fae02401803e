// The rules that judge and clean an uninstall entry's texts, and the install-folder checks that
// hold against "..", 8.3 names, junctions and shares.
#include <gtest/gtest.h>

#include <string>

#include "core/windows/sim/sim_machine.hpp"
#include "features/uninstaller/applications/software/registry/entry_files.hpp"
#include "features/uninstaller/applications/software/registry/paths.hpp"

namespace pelmor::uninstaller {
namespace {

// Feeds registry-style texts to the rules and compares each verdict or cleaned text with a fixed
// answer. Rules that need nothing but text run as plain tests; those that expand variables or look
// at files use this fixture, whose simulated machine starts with two variables and a few folders.
// Tests add files, short names and junctions as they go, and a later call through context() sees
// them. The last test instead checks the layer that remembers file answers, where a change on the
// machine must stay unseen for a while.
class SoftwareRulesTest : public ::testing::Test {
 protected:
  SoftwareRulesTest() {
    // EXPECT is used because a constructor cannot contain GoogleTest's ASSERT macros, which return
    // from the function they stand in.
    EXPECT_TRUE(sim_.machine().environment().set("SystemRoot", "C:\\Windows"));
    EXPECT_TRUE(sim_.machine().environment().set("ProgramFiles", "C:\\Program Files"));
    folder("C:\\Windows\\System32");
    folder("C:\\Program Files\\App");
    folder("C:\\Temp\\App");
  }
  // ASSERT works here because the helper returns void, but a failure leaves only the helper; the
  // calling test is marked as failed and runs on.
  void folder(std::string_view path) {
    ASSERT_TRUE(sim_.files().put(path, windows::sim::SimFileInfo::folder()));
  }
  void file(std::string_view path) { ASSERT_TRUE(sim_.files().put(path, {})); }
  SoftwarePathContext context() {
    return {sim_.machine().environment(), sim_.machine().file_system()};
  }
  windows::sim::SimMachine sim_;
};

TEST(SoftwareRules, SkipAndProtectByName) {
  EXPECT_TRUE(is_skipped_software_name("Microsoft Teams classic"));
  EXPECT_FALSE(is_skipped_software_name("microsoft teams"));
  EXPECT_FALSE(is_protected_software("C:\\Windows", "microsoft teams", "", false, false));
  EXPECT_TRUE(is_protected_software("C:\\Windows", "Windows Terminal", "", false, false));
  EXPECT_TRUE(is_protected_software(
      "C:\\Windows", "Microsoft Visual C++ 2015-2022 Redistributable (x64)", "", false, false));
  // "Quill" matches no name rule and has no folder, so this case and the next show that either
  // flag protects an entry on its own.
  EXPECT_TRUE(is_protected_software("C:\\Windows", "Quill", "", false, true));
  EXPECT_TRUE(is_protected_software("C:\\Windows", "Quill", "", true, false));
  // The Windows folder is compared without ASCII case.
  EXPECT_TRUE(is_protected_software("D:\\WinNT", "Quill", "d:\\winnt\\Tools", false, false));
  // The counterpart of the case above: same Windows folder and name, but an install folder outside
  // it, so the match on the folder is what protected the entry.
  EXPECT_FALSE(is_protected_software("D:\\WinNT", "Quill", "D:\\Tools", false, false));
}

TEST(SoftwareRules, CleansPublishers) {
  // One company suffix is removed at most, so "Acme Inc. Inc." keeps its first "Inc.". "Acme GmbH
  // & Co. KG" stays whole, and a no-break space before "Corporation" counts as a space.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Acme(R) Software  Ltd.", "Acme Software"},
      {"Acme, Inc.", "Acme"},
      {"Acme Inc. Inc.", "Acme Inc."},
      {"Acme GmbH & Co. KG", "Acme GmbH & Co. KG"},
      {"  Contoso\u00a0Corporation ", "Contoso"},
      {"Fabrikam™", "Fabrikam"},
      {"", ""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(clean_publisher(text), expected) << text;
}

TEST(SoftwareRules, ProductCodesComeFromTheFirstBracePair) {
  // The code comes back in upper case whatever the command's spelling.
  EXPECT_EQ(extract_product_code("MsiExec.exe /I{12345678-abcd-1234-abcd-123456789abc}"),
            "{12345678-ABCD-1234-ABCD-123456789ABC}");
  // The search does not move on: "{short}" is the first pair and fails, so the well-formed code
  // after it is ignored.
  EXPECT_EQ(extract_product_code("{short} {12345678-ABCD-1234-ABCD-123456789ABC}"), std::nullopt);
  // The length is right, 38 characters with the braces, but an underscore stands where the first
  // hyphen belongs.
  EXPECT_EQ(extract_product_code("{12345678_ABCD-1234-ABCD-123456789ABC}"), std::nullopt);
  EXPECT_EQ(extract_product_code("no braces"), std::nullopt);
}

TEST_F(SoftwareRulesTest, CleansIconTexts) {
  windows::Environment& environment = sim_.machine().environment();
  EXPECT_EQ(clean_icon_text(environment, "%SystemRoot%\\app.ico,0"), "C:\\Windows\\app.ico");
  EXPECT_EQ(clean_icon_text(environment, "\"app.exe\",-0"), "app.exe");
  // Only a zero index, written ",0" or ",-0", is cut off; any other stays part of the text.
  EXPECT_EQ(clean_icon_text(environment, "app.exe,1"), "app.exe,1");
  EXPECT_EQ(clean_icon_text(environment, "\\\\server\\share\\app.ico"), "");
}

TEST_F(SoftwareRulesTest, FindsTheProgramOfACommand) {
  windows::Environment& environment = sim_.machine().environment();
  // Quotes settle where the program ends. Without them the text is cut after ".exe" in any case,
  // which keeps the space in "Program Files", or else before a switch such as " /S". With neither,
  // it ends at the first space, which is why the unquoted "remove" gives "C:\Program". A bare name
  // or an unclosed quote gives an empty text.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"\"C:\\Program Files\\App\\uninst.exe\" /S", "C:\\Program Files\\App\\uninst.exe"},
      {"C:\\Program Files\\App\\uninst.exe /S", "C:\\Program Files\\App\\uninst.exe"},
      {"C:\\Program Files\\App\\remove /S", "C:\\Program Files\\App\\remove"},
      {"C:\\Tools\\remove", "C:\\Tools\\remove"},
      {"C:\\Program Files\\App\\remove", "C:\\Program"},
      {"%ProgramFiles%\\App\\u.EXE,0", "C:\\Program Files\\App\\u.EXE"},
      {"setup -x", ""},
      {"\"\" /S", ""},
      {"\"C:\\unclosed /S", ""},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(extract_command_path(environment, text), expected) << text;
  }
}

TEST(SoftwareRules, AcceptableInstallFolders) {
  // This check sees only text, so the folders need not exist. C:\Temp\App passes although C:\Temp
  // itself is refused below, while a user's AppData Temp is refused for what lies under it too,
  // and a Windows folder is refused on any drive letter.
  for (std::string_view path : {"C:\\Program Files\\App", "C:\\Temp\\App", "D:\\Games\\X"}) {
    EXPECT_TRUE(is_acceptable_install_dir(path)) << path;
  }
  for (std::string_view path :
       {"D:\\", "C:", "C:\\Windows\\System32", "C:\\Temp", "C:\\WINDOWS",
        "C:\\Users\\p\\AppData\\Local\\Temp\\x", "E:\\Windows\\app", "C:\\x\\SysWOW64"}) {
    EXPECT_FALSE(is_acceptable_install_dir(path)) << path;
  }
}

TEST_F(SoftwareRulesTest, InstallFolderCandidatesHoldOnceResolved) {
  EXPECT_EQ(location_from_text(context(), "\"%ProgramFiles%\\App\""), "C:\\Program Files\\App");
  // The path is well formed but the folder is not on the machine, and that alone gives an empty
  // answer.
  EXPECT_EQ(location_from_text(context(), "C:\\Program Files\\Gone"), "");
  // "..", an 8.3 spelling and a junction that end in the Windows folder are refused.
  EXPECT_EQ(location_from_text(context(), "C:\\Program Files\\App\\..\\..\\Windows\\System32"),
            "");
  // Putting C:\Windows again with a short name lets WINDOW~1 lead to it, so the spelling below
  // hides the Windows folder from a plain text comparison.
  windows::sim::SimFileInfo windows_folder = windows::sim::SimFileInfo::folder();
  windows_folder.short_name = "WINDOW~1";
  ASSERT_TRUE(sim_.files().put("C:\\Windows", windows_folder));
  // The folder must exist, or the two refusals that follow could come from a missing folder and
  // prove nothing about where the path leads.
  folder("C:\\Windows\\Tools");
  EXPECT_EQ(location_from_text(context(), "C:\\WINDOW~1\\Tools"), "");
  // The junction's own path looks like an ordinary program folder; only its target gives it away.
  ASSERT_TRUE(sim_.files().put("C:\\Program Files\\Sneaky",
                               windows::sim::SimFileInfo::junction_to("C:\\Windows\\Tools")));
  EXPECT_EQ(location_from_text(context(), "C:\\Program Files\\Sneaky"), "");
  EXPECT_EQ(location_from_text(context(), "\\\\server\\share\\App"), "");
  // The record keeps the text it was given.
  EXPECT_EQ(location_from_text(context(), "c:\\program files\\app"), "c:\\program files\\app");
}

TEST_F(SoftwareRulesTest, InstallFolderFallsThroughItsSources) {
  file("C:\\Program Files\\App\\uninst.exe");
  // The sources are tried in argument order. The first folder is missing, so the folder of the
  // uninstall program is used.
  EXPECT_EQ(resolve_install_location(context(), "C:\\Program Files\\Gone",
                                     "\"C:\\Program Files\\App\\uninst.exe\" /S", "", ""),
            "C:\\Program Files\\App");
  // MsiExec.exe comes without a folder, so the icon text is next; its ",0" is dropped before the
  // folder is taken.
  EXPECT_EQ(resolve_install_location(context(), "", "MsiExec.exe /X{A}",
                                     "C:\\Program Files\\App\\uninst.exe,0", ""),
            "C:\\Program Files\\App");
  // The last source is a folder already and is returned as written, with its closing backslash.
  EXPECT_EQ(resolve_install_location(context(), "", "MsiExec.exe /X{A}", "",
                                     "C:\\Program Files\\App\\"),
            "C:\\Program Files\\App\\");
  EXPECT_EQ(resolve_install_location(context(), "", "MsiExec.exe /X{A}", "", ""), "");
}

TEST_F(SoftwareRulesTest, ValidUninstallCommands) {
  file("C:\\Program Files\\App\\uninst.exe");
  file("C:\\Program Files\\App\\remove.bat");
  // No MsiExec.exe was put on the machine: a command with a product code is accepted without a
  // file to back it.
  EXPECT_TRUE(is_valid_uninstall_string(context(),
                                        "MsiExec.exe /X{12345678-ABCD-1234-ABCD-123456789ABC}"));
  EXPECT_TRUE(is_valid_uninstall_string(context(), "C:\\Program Files\\App\\uninst.exe /S"));
  // The file exists, so the refusal is due to the .bat extension and not to a missing program.
  EXPECT_FALSE(is_valid_uninstall_string(context(), "\"C:\\Program Files\\App\\remove.bat\""));
  EXPECT_FALSE(is_valid_uninstall_string(context(), "cmd /c del x"));
  EXPECT_FALSE(is_valid_uninstall_string(context(), "uninstall.exe"));
  // "msi" in the folder name does not make this a Windows Installer command; it is judged as a
  // path, and the file is missing.
  EXPECT_FALSE(is_valid_uninstall_string(context(), "C:\\msi\\gone.exe"));
  // The path exists but is a folder, and only a file can be run.
  EXPECT_FALSE(is_valid_uninstall_string(context(), "\"C:\\Program Files\\App\""));
  EXPECT_FALSE(is_valid_uninstall_string(context(), "  "));
  EXPECT_TRUE(is_script_host("C:\\Windows\\System32\\WScript.EXE"));
  EXPECT_TRUE(is_script_host("C:\\x\\setup.PS1"));
  // Here ".bat" is the whole file name and not an extension.
  EXPECT_FALSE(is_script_host("C:\\x\\.bat"));
  // The name as Windows opens it: trailing dots and spaces dropped.
  for (std::string_view host : {"C:\\x\\uninstall.bat.", "C:\\x\\uninstall.Cmd .. ",
                                "C:\\x\\run.ps1.", "C:\\Windows\\System32\\cmd.exe.",
                                "C:\\Windows\\System32\\mshta ", "C:\\x\\uninstall.bat\\."}) {
    // "uninstall.Cmd .. " is judged as "uninstall.Cmd", and "mshta " counts as a host even without
    // its extension.
    EXPECT_TRUE(is_script_host(host)) << host;
  }
  // Dropping the dot must not turn other names into hosts: what remains is an .exe here and a
  // plain "bat" below.
  EXPECT_FALSE(is_script_host("C:\\x\\uninstall.exe."));
  EXPECT_FALSE(is_script_host("C:\\x\\bat."));
}

// An entry's file system keeps the answers of the last few paths it was asked about, by path and
// link mode, and asks the machine for anything else.
TEST_F(SoftwareRulesTest, AnEntrysFileSystemKeepsTheAnswersOfItsLastPaths) {
  file("C:\\Program Files\\App\\uninstall.exe");
  SoftwareEntryFiles files(sim_.machine().file_system());
  const auto follow = windows::LinkMode::follow;
  const auto no_follow = windows::LinkMode::no_follow;
  const std::string program = "C:\\Program Files\\App\\uninstall.exe";
  ASSERT_TRUE(files.metadata(program, follow));
  EXPECT_FALSE(files.metadata("C:\\Program Files\\App\\gone.exe", follow));
  // The file leaves the machine but not the answers already held. From here on, a hit for this
  // path can only be a remembered answer, and a miss a fresh one.
  ASSERT_TRUE(sim_.files().remove(program));
  // Kept: the entry still sees the file it saw; another link mode is a new question.
  EXPECT_TRUE(files.metadata(program, follow));
  EXPECT_FALSE(files.metadata(program, no_follow));
  EXPECT_TRUE(files.metadata("C:\\Program Files\\App", follow)->is_directory());
  // A fresh entry asks the machine.
  SoftwareEntryFiles next(sim_.machine().file_system());
  EXPECT_FALSE(next.metadata(program, follow));
  // Four other paths later the first is asked again.
  for (std::string_view other : {"C:\\a", "C:\\b", "C:\\c"}) {
    // With the App folder asked about above, these three make the four other paths; none of them
    // exists on the machine.
    EXPECT_FALSE(files.metadata(other, follow));
  }
  EXPECT_FALSE(files.metadata(program, follow));
}

}  // namespace
}  // namespace pelmor::uninstaller
