// Uninstall strings: the program and arguments they name, the Windows Installer patterns and the
// installer kind, over a simulated machine's files.
#include <gtest/gtest.h>

#include <string>

#include "core/windows/sim/sim_machine.hpp"
#include "features/uninstaller/applications/uninstall_string.hpp"

namespace pelmor::uninstaller {
namespace {

// A row with a non-empty error expects a failure, and its executable and arguments are then not
// looked at. An empty error expects success and compares both. The two parser tests share this
// shape.
struct ParseCase {
  std::string_view text;
  std::string_view executable;
  std::string_view arguments;
  std::string_view error;
};

TEST(UninstallString, ParsesProgramsAndArguments) {
  windows::sim::SimMachine sim;
  ASSERT_TRUE(sim.machine().environment().set("ProgramFiles", "C:\\Program Files"));
  ASSERT_TRUE(sim.files().put("C:\\Program Files\\A\\u.exe", {.size = 1}));
  ASSERT_TRUE(sim.files().put("C:\\Tools\\Big Tool\\remove.exe", {.size = 1}));
  const ParseCase cases[] = {
      {"\"C:\\Program Files\\App\\uninst.exe\" /S", "C:\\Program Files\\App\\uninst.exe", "/S", ""},
      // An unquoted path with a space is quoted up to its first ".exe".
      {"C:\\Program Files\\App\\uninst.exe /S /norestart", "C:\\Program Files\\App\\uninst.exe",
       "/S /norestart", ""},
      {"MsiExec.exe /X{12345678-ABCD-1234-ABCD-123456789ABC}", "MsiExec.exe",
       "/X{12345678-ABCD-1234-ABCD-123456789ABC}", ""},
      {"'%ProgramFiles%\\A\\u.exe' --quiet", "C:\\Program Files\\A\\u.exe", "--quiet", ""},
      // The quoted part as written: a backslash keeps the next character, itself included.
      {"'C:\\A\\it\\'s.exe'", "C:\\A\\it\\'s.exe", "", ""},
      // A reference that names nothing on disk stays as written.
      {"'%ProgramFiles%\\B\\gone.exe' /x", "%ProgramFiles%\\B\\gone.exe", "/x", ""},
      {"'C:\\A\\u.exe", "", "", "Invalid quoted executable in uninstall string"},
      {"''", "", "", "Failed to parse quoted executable"},
      {"   ", "", "", "Empty uninstall string"},
  };
  for (const ParseCase& c : cases) {
    auto parsed = parse_uninstall_string(sim.machine().environment(), sim.machine().file_system(), c.text);
    if (!c.error.empty()) {
      // This must be an ASSERT, because reading error() from a result that holds a value is not
      // allowed. The continue below skips the value checks for the same reason the other way
      // round.
      ASSERT_FALSE(parsed.has_value()) << c.text;
      EXPECT_EQ(parsed.error(), c.error) << c.text;
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed->executable, c.executable) << c.text;
    EXPECT_EQ(parsed->arguments, c.arguments) << c.text;
  }
}

TEST(UninstallString, QuotedPartsAnywhereAndUnquotedPrefixesOnDisk) {
  windows::sim::SimMachine sim;
  windows::Environment& environment = sim.machine().environment();
  windows::FileSystem& files = sim.machine().file_system();
  // These two files decide the unquoted rows. "C:\Big" names nothing, "C:\Big Tool\remove" names a
  // file once ".exe" is added, and the remaining words are joined by one space, so "/S  /x"
  // becomes "/S /x". "C:\Apps\run" exists as written and gets no extension.
  ASSERT_TRUE(sim.files().put("C:\\Big Tool\\remove.exe", {.size = 1}));
  ASSERT_TRUE(sim.files().put("C:\\Apps\\run", {.size = 1}));
  const ParseCase cases[] = {
      // The first quote never closes: the first quoted part that does is the program.
      {"\"'C:\\Q\\u.exe' /q", "C:\\Q\\u.exe", "/q", ""},
      // The shortest run of words naming a file, with ".exe" added when it lacks one.
      {"C:\\Big Tool\\remove /S  /x", "C:\\Big Tool\\remove.exe", "/S /x", ""},
      {"C:\\Apps\\run now", "C:\\Apps\\run", "now", ""},
      // Nothing on disk: the first word and the rest.
      {"C:\\Gone\\x.exe  -a -b", "C:\\Gone\\x.exe", "-a -b", ""},
      {"'unclosed", "", "", "Invalid quoted executable in uninstall string"},
  };
  for (const ParseCase& c : cases) {
    // The quoted-part parser is called directly, so its fallbacks are pinned apart from
    // parse_uninstall_string.
    auto parsed = parse_quoted_executable(environment, files, c.text);
    if (!c.error.empty()) {
      ASSERT_FALSE(parsed.has_value()) << c.text;
      EXPECT_EQ(parsed.error(), c.error) << c.text;
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed->executable, c.executable) << c.text;
    EXPECT_EQ(parsed->arguments, c.arguments) << c.text;
  }
}

TEST(UninstallString, ResolvesOnlyUnquotedPathsWithSpaces) {
  // Outer blanks go, ".EXE" is found in any letter case but kept as written, and the three spaces
  // before "/S" shrink to one.
  EXPECT_EQ(resolve_uninstall_executable("  C:\\Program Files\\A\\u.EXE   /S "),
            "\"C:\\Program Files\\A\\u.EXE\" /S");
  // No space in the path means no quotes are needed, and the text comes back unchanged.
  EXPECT_EQ(resolve_uninstall_executable("C:\\Tools\\u.exe /S"), "C:\\Tools\\u.exe /S");
  EXPECT_EQ(resolve_uninstall_executable("\"C:\\A B\\u.exe\""), "\"C:\\A B\\u.exe\"");
  // A space before ".exe" is not enough: with no folder in front, the text is left alone.
  EXPECT_EQ(resolve_uninstall_executable("run me.exe"), "run me.exe");
}

TEST(UninstallString, WindowsInstallerPatternsNeedWordBoundaries) {
  // The word "msi" or "msiexec" must stand alone, in any letter case. "setup.MSI" matches because
  // a dot precedes the word and the text ends after it, while "app.msix" fails on the letter that
  // follows.
  const std::pair<std::string_view, bool> cases[] = {
      {"MsiExec.exe /X{12345678-ABCD-1234-ABCD-123456789ABC}", true},
      {"C:\\Packages\\setup.MSI", true},
      {"msi /x", true},
      {"C:\\mymsiexecs\\remove.exe", false},
      {"C:\\msiexecutor\\remove.exe", false},
      {"C:\\Tools\\app.msix", false},
      {"C:\\Tools\\émsi.exe", false},  // "é" is a word character: no boundary before "msi"
      {"C:\\Tools\\unins000.exe", false},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(matches_uninstaller_pattern(text), expected) << text;
  }
}

TEST(UninstallString, OnlyARealInstallerCommandSkipsTheFileCheck) {
  windows::sim::SimMachine sim;
  windows::Environment& environment = sim.machine().environment();
  windows::FileSystem& files = sim.machine().file_system();
  // The test puts no file on the simulated disk, so the positive answers come from the command
  // text alone.
  EXPECT_TRUE(is_windows_installer_command(environment, files, "MsiExec.exe /X{1}"));
  // A full path to msiexec counts too, even without its ".exe".
  EXPECT_TRUE(
      is_windows_installer_command(environment, files, "C:\\Windows\\System32\\msiexec /x p"));
  EXPECT_TRUE(is_windows_installer_command(environment, files, "\"D:\\Setup\\app.msi\""));
  // The word "msi" anywhere else does not make a missing program runnable.
  EXPECT_FALSE(is_windows_installer_command(environment, files, "C:\\msi\\gone.exe /uninstall"));
  // A program merely named msi.exe is not msiexec, so this check is stricter than the word pattern
  // above.
  EXPECT_FALSE(is_windows_installer_command(environment, files, "C:\\Tools\\msi.exe"));
}

TEST(UninstallString, SplitsInstallerArguments) {
  // Quotes group words and are then dropped, so the property value keeps its inner space within
  // one argument. The blanks at both ends add no empty arguments.
  EXPECT_EQ(split_msi_arguments(" /X{A} /qn REBOOT=\"Really Suppress\" "),
            (std::vector<std::string>{"/X{A}", "/qn", "REBOOT=Really Suppress"}));
  EXPECT_TRUE(split_msi_arguments("  ").empty());
}

TEST(UninstallString, RemoteAndDeviceForms) {
  // Network paths count with either slash direction, in the long "\\?\UNC\" form and inside
  // quotes; "\\.\" names a device.
  for (std::string_view path : {"\\\\server\\share\\u.exe", "//server/share/u.exe",
                                "\\\\?\\UNC\\server\\share\\u.exe", "\\\\.\\pipe\\x",
                                "\"\\\\server\\share\\u.exe\""}) {
    EXPECT_TRUE(is_remote_or_device_path(path)) << path;
  }
  // "\\?\C:\" is a local drive in its long form, so two leading backslashes alone do not make a
  // path remote.
  for (std::string_view path : {"C:\\Tools\\u.exe", "\\\\?\\C:\\Tools\\u.exe", "u.exe"}) {
    EXPECT_FALSE(is_remote_or_device_path(path)) << path;
  }
}

// Gives each test a simulated disk of its own: file() fills it, and kind() runs the detection
// against it.
class InstallerKindTest : public ::testing::Test {
 protected:
  void file(std::string_view path, std::string content = {}) {
    windows::sim::SimFileInfo info;
    // The size is taken before the content is moved away; afterwards the string could no longer be
    // relied on for it.
    info.size = content.size();
    info.content = std::move(content);
    ASSERT_TRUE(sim_.files().put(path, info));
  }
  InstallerKind kind(std::string_view text, bool flag = false) {
    return detect_installer_kind(sim_.machine().environment(), sim_.machine().file_system(), text,
                                 flag);
  }
  windows::sim::SimMachine sim_;
};

TEST_F(InstallerKindTest, TextRulesComeFirstAndNeedNoFile) {
  // The flag alone decides here: the program does not exist and its text names no installer.
  EXPECT_EQ(kind("C:\\gone.exe", true), InstallerKind::kWindowsInstaller);
  EXPECT_EQ(kind("MsiExec.exe /X{12345678-ABCD-1234-ABCD-123456789ABC}"),
            InstallerKind::kWindowsInstaller);
  // Neither "msi" nor "msiexec" occurs in this text; its location under Package Cache and the
  // program name decide, with ".EXE" in upper case.
  EXPECT_EQ(kind("\"C:\\ProgramData\\Package Cache\\{AB12}\\Setup}.EXE\" /uninstall"),
            InstallerKind::kWindowsInstaller);
  EXPECT_EQ(kind("sdbinst.exe -u C:\\Fix\\app.sdb"), InstallerKind::kShimDatabase);
  EXPECT_EQ(kind("C:\\Program Files (x86)\\InstallShield Installation Information\\{AB}\\setup.exe"),
            InstallerKind::kInstallShield);
  EXPECT_EQ(kind("powershell.exe -File C:\\Tools\\remove.ps1"), InstallerKind::kPowerShell);
  EXPECT_EQ(kind(""), InstallerKind::kOther);
}

TEST_F(InstallerKindTest, InnoSetupNeedsItsDataFileAndNullsoftItsMarker) {
  file("C:\\Program Files\\Inno\\unins000.exe", "MZ");
  file("C:\\Program Files\\Inno\\unins000.dat", "data");
  EXPECT_EQ(kind("\"C:\\Program Files\\Inno\\unins000.exe\""), InstallerKind::kInnoSetup);

  // The name looks like the one above, but no unins001.dat lies beside it, so the marker in the
  // content decides.
  file("C:\\Program Files\\Lone\\unins001.exe", "MZ\nbuilt with Nullsoft Install System\n");
  EXPECT_EQ(kind("\"C:\\Program Files\\Lone\\unins001.exe\" /S"), InstallerKind::kNullsoft);

  // A marker in a line that starts past the search limit is not seen.
  std::string beyond(kNullsoftSearchBytes + 10, 'x');
  beyond += "\nNullsoft\n";
  file("C:\\Tools\\far.exe", beyond);
  EXPECT_EQ(kind("C:\\Tools\\far.exe"), InstallerKind::kOther);
  // The line break takes the bytes at limit - 4 and limit - 3, so the marker's line starts at
  // limit - 2, inside the limit, though the word ends past it. In the file above the line starts
  // at limit + 11.
  std::string within(kNullsoftSearchBytes - 4, 'x');
  within += "\r\nNullsoft";
  file("C:\\Tools\\near.exe", within);
  EXPECT_EQ(kind("C:\\Tools\\near.exe"), InstallerKind::kNullsoft);

  // A missing program or a folder is no evidence.
  EXPECT_EQ(kind("C:\\Tools\\missing.exe"), InstallerKind::kOther);
  // The entry exists and its name ends in ".exe", but a folder has no content to search.
  ASSERT_TRUE(sim_.files().put("C:\\Tools\\folder.exe", windows::sim::SimFileInfo::folder()));
  EXPECT_EQ(kind("C:\\Tools\\folder.exe"), InstallerKind::kOther);
}

}  // namespace
}  // namespace pelmor::uninstaller
