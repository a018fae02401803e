// The check of an uninstall command before anything starts, over a simulated machine's files:
// the Windows Installer form with its rebuilt arguments, the direct form inside its trusted
// folder, and the refusals.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/windows/sim/sim_machine.hpp"
#include "features/uninstaller/applications/uninstall_command.hpp"
#include "support/expect_ok.hpp"

namespace pelmor::uninstaller {
namespace {

// Runs command texts through the uninstall check against a simulated disk and compares either the
// rebuilt command or the exact refusal. The fixture lays out the files and a junction first, and
// its helper supplies the simulated environment, the file system and one fixed program name, which
// is why that name appears in the table's errors. A large table covers the accepted forms and the
// refusals; two smaller tests look at the remaining fields of the result and call the target and
// containment checks directly.
constexpr std::string_view kZeta = "C:\\Program Files\\Zeta Forge";
// Braces around hex groups of 8-4-4-4-12 digits, the product code form the target check accepts.
constexpr std::string_view kGuid = "{12345678-ABCD-1234-ABCD-123456789ABC}";

// A row describes one of two outcomes: a non-empty error means refusal and leaves executable and
// arguments unused, otherwise those two are compared and error stays empty.
struct ValidationCase {
  std::string_view name;
  std::string uninstall;
  // No value means the entry names no install folder. Installer commands still pass without one,
  // but the direct form is refused.
  std::optional<std::string> location;
  // Empty executable: refused with `error`.
  std::string executable;
  std::string arguments;
  std::string error;
};

class UninstallValidationTest : public ::testing::Test {
 protected:
  // The programs outside the install folder really exist here, so their refusal comes from where
  // they lie and not from a missing file. Zeta Forge Extra shares its first letters with the
  // install folder to catch a comparison by plain text prefix.
  void SetUp() override {
    for (std::string_view path :
         {"C:\\Program Files\\Zeta Forge\\unins000.exe",
          "C:\\Program Files\\Zeta Forge\\bin\\u.exe", "C:\\Program Files\\Other\\evil.exe",
          "C:\\Windows\\System32\\cmd.exe", "C:\\Program Files\\msi tools\\remove.exe",
          "C:\\Program Files\\Zeta Forge\\note.txt", "C:\\Program Files\\Zeta Forge Extra\\u.exe",
          "C:\\Program Files (x86)\\Steam\\steam.exe", "C:\\Program Files\\Zeta Forge\\uninstall.bat",
          "C:\\Program Files\\Zeta Forge\\remove.cmd",
          "D:\\Library\\SteamApps\\common\\Game\\game.exe"}) {
      // A fatal failure in SetUp makes GoogleTest skip the test body, so no case runs on a
      // half-built disk.
      ASSERT_OK(sim_.files().put(path, {.size = 1}));
    }
    // By its text, out\evil.exe lies inside the install folder, but it resolves to Other\evil.exe.
    // Only a check on resolved paths can refuse it.
    ASSERT_OK(sim_.files().put("C:\\Program Files\\Zeta Forge\\out",
                               windows::sim::SimFileInfo::junction_to("C:\\Program Files\\Other")));
  }

  base::Result<ValidatedUninstallCommand, UninstallerError> validate(
      std::string_view text, const std::optional<std::string>& location) {
    return validate_uninstall_command(sim_.machine().environment(), sim_.machine().file_system(),
                                      text, "Zeta Forge", location);
  }

  // GoogleTest builds a new fixture for each test, so no test sees another's files.
  windows::sim::SimMachine sim_;
};

TEST_F(UninstallValidationTest, FormsAndRefusals) {
  // Copied into strings because a string_view cannot be joined to a literal with +.
  const std::string zeta(kZeta);
  const std::string guid(kGuid);
  // For the installer form, /I{GUID} becomes /x {GUID} /qb- /norestart, while /X{GUID} /qn already
  // names its interface level and passes unchanged. A bare package path gains /x and quotes. Some
  // rows also fix which refusal wins: cmd.exe lies outside the install folder, yet it is reported
  // as a suspicious launcher, so that answer must come before the containment one.
  const ValidationCase cases[] = {
      {"msi /I rewritten", "MsiExec.exe /I" + guid, std::nullopt, "msiexec.exe",
       "/x " + guid + " /qb- /norestart", ""},
      {"msi quiet kept", "MsiExec.exe /X" + guid + " /qn", std::nullopt, "msiexec.exe",
       "/X" + guid + " /qn", ""},
      {"package path", "D:\\Setup\\app.MSI", std::nullopt, "msiexec.exe",
       "/x \"D:\\Setup\\app.MSI\" /qb- /norestart", ""},
      // A blank splits the bare path into words, none of them the package.
      {"package path with a blank", "  C:\\Packages\\Foo Setup.MSI ", std::nullopt, "msiexec.exe",
       "/x \"C:\\Packages\\Foo Setup.MSI\" /qb- /norestart", ""},
      {"package share path with a blank", "\\\\host\\share\\Foo Setup.msi", std::nullopt, "", "",
       "MSI uninstall for 'Zeta Forge' has an invalid uninstall target"},
      // An uninstaller on disk that is handed a package stays the direct form.
      {"program given a package", zeta + "\\unins000.exe /remove D:\\Setup\\app.msi", zeta,
       zeta + "\\unins000.exe", "/remove D:\\Setup\\app.msi", ""},
      {"msi logging refused", "msiexec /x " + guid + " /l*v log.txt", std::nullopt, "", "",
       "MSI uninstall for 'Zeta Forge' includes unsupported arguments"},
      {"msi without target", "msiexec /i /qn", std::nullopt, "", "",
       "MSI uninstall for 'Zeta Forge' has an invalid uninstall target"},
      {"braced target not a GUID", "msiexec /x {anything at all}", std::nullopt, "", "",
       "MSI uninstall for 'Zeta Forge' has an invalid uninstall target"},
      {"direct inside", "\"" + zeta + "\\unins000.exe\" /SILENT", zeta, zeta + "\\unins000.exe",
       "/SILENT", ""},
      {"direct below", "\"" + zeta + "\\bin\\u.exe\"", zeta, zeta + "\\bin\\u.exe", "", ""},
      // A folder whose name holds the word msi runs nothing as the Windows Installer.
      {"msi word in folder", "C:\\Program Files\\msi tools\\remove.exe", zeta, "", "",
       "Uninstaller executable for 'Zeta Forge' is not located under the install directory"},
      {"shell launcher", "C:\\Windows\\System32\\cmd.exe /c del", zeta, "", "",
       "Refusing to run suspicious uninstall launcher for 'Zeta Forge'"},
      {"relative", "unins000.exe /S", zeta, "", "",
       "Uninstaller executable for 'Zeta Forge' must be an absolute path"},
      {"missing file", "\"" + zeta + "\\gone.exe\"", zeta, "", "",
       "Uninstaller executable for 'Zeta Forge' does not exist or is not a file"},
      {"no trusted folder", "\"" + zeta + "\\unins000.exe\"", std::nullopt, "", "",
       "Uninstaller executable for 'Zeta Forge' must be tied to a trusted install location"},
      {"folder is a file", "\"" + zeta + "\\unins000.exe\"", zeta + "\\note.txt", "", "",
       "Trusted install location for 'Zeta Forge' is missing"},
      {"outside", "\"C:\\Program Files\\Other\\evil.exe\"", zeta, "", "",
       "Uninstaller executable for 'Zeta Forge' is not located under the install directory"},
      {"parent step out", "\"" + zeta + "\\..\\Other\\evil.exe\"", zeta, "", "",
       "Uninstaller executable for 'Zeta Forge' is not located under the install directory"},
      {"through a junction", "\"" + zeta + "\\out\\evil.exe\"", zeta, "", "",
       "Uninstaller executable for 'Zeta Forge' is not located under the install directory"},
      // A Steam game's entry runs steam.exe, which is not in the game's folder.
      {"steam game", "\"C:\\Program Files (x86)\\Steam\\steam.exe\" steam://uninstall/440",
       "D:\\Library\\SteamApps\\common\\Game", "", "",
       "Uninstaller executable for 'Zeta Forge' is not located under the install directory"},
      {"blank", "   ", zeta, "", "", "Uninstall string for 'Zeta Forge' is empty"},
      // Windows drops a name's trailing dots and spaces: each of these runs a batch file through
      // the command interpreter, which would run what follows "&".
      {"batch with a trailing dot",
       "\"" + zeta + "\\uninstall.bat.\" /S & echo x > C:\\pwned.txt", zeta, "", "",
       "Refusing to run suspicious uninstall launcher for 'Zeta Forge'"},
      {"batch with trailing dots and spaces", "\"" + zeta + "\\uninstall.BAT . .\" /S", zeta,
       "", "", "Refusing to run suspicious uninstall launcher for 'Zeta Forge'"},
      {"command script with a trailing space", "\"" + zeta + "\\remove.cmd \"", zeta, "", "",
       "Refusing to run suspicious uninstall launcher for 'Zeta Forge'"},
      {"shell with a trailing dot", "\"C:\\Windows\\System32\\cmd.exe.\" /c del x", zeta, "",
       "", "Refusing to run suspicious uninstall launcher for 'Zeta Forge'"},
      // A package from a share or a device path, or a target that hides another switch, would
      // have an elevated msiexec open or install something else.
      {"msi share target", "MsiExec.exe /X \\\\host\\share\\x.msi /qn", std::nullopt, "", "",
       "MSI uninstall for 'Zeta Forge' has an invalid uninstall target"},
      {"msi share package", "\\\\host\\share\\x.msi", std::nullopt, "", "",
       "MSI uninstall for 'Zeta Forge' has an invalid uninstall target"},
      {"msi forward-slash share", "msiexec /x //host/share/x.msi", std::nullopt, "", "",
       "MSI uninstall for 'Zeta Forge' has an invalid uninstall target"},
      {"msi device path", "msiexec /x \\\\.\\C:\\x.msi", std::nullopt, "", "",
       "MSI uninstall for 'Zeta Forge' has an invalid uninstall target"},
      {"msi verbatim path", "msiexec /x \\\\?\\C:\\x.msi", std::nullopt, "", "",
       "MSI uninstall for 'Zeta Forge' has an invalid uninstall target"},
      {"msi switch inside the target", "MsiExec.exe /X \"C:\\a /i C:\\evil.msi\"", std::nullopt,
       "", "", "MSI uninstall for 'Zeta Forge' has an invalid uninstall target"},
      {"msi dash switch inside the target", "MsiExec.exe /X \"C:\\a -i C:\\evil.msi\"",
       std::nullopt, "", "", "MSI uninstall for 'Zeta Forge' has an invalid uninstall target"},
      {"msi relative target", "msiexec /x setup\\x.msi", std::nullopt, "", "",
       "MSI uninstall for 'Zeta Forge' has an invalid uninstall target"},
      {"msi drive-relative target", "msiexec /xC:x.msi", std::nullopt, "", "",
       "MSI uninstall for 'Zeta Forge' has an invalid uninstall target"},
      {"msi local package", "msiexec /x \"C:\\Setup Files\\Tools - Copy\\x.msi\" /qn",
       std::nullopt, "msiexec.exe", "/x \"C:\\Setup Files\\Tools - Copy\\x.msi\" /qn", ""},
  };
  for (const ValidationCase& c : cases) {
    auto validated = validate(c.uninstall, c.location);
    if (!c.error.empty()) {
      // Must be fatal, since the next line reads the error, which exists only after a refusal. The
      // command line is printed to show what was let through.
      ASSERT_FALSE(validated) << c.name << ": " << validated->command_line;
      // The whole message is compared, so a change of wording, or a different rule refusing first,
      // fails the case.
      EXPECT_EQ(validated.error().display(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(validated) << c.name << ": " << validated.error().display();
    EXPECT_EQ(validated->executable, c.executable) << c.name;
    EXPECT_EQ(validated->arguments, c.arguments) << c.name;
    // The flag is derived from the expected executable: a bare msiexec.exe means the installer
    // form, and a full path such as the one to unins000.exe means the direct form.
    EXPECT_EQ(validated->direct_executable, c.executable != "msiexec.exe") << c.name;
  }
}

TEST_F(UninstallValidationTest, RecordFieldsAndWorkingFolder) {
  const std::string zeta(kZeta);
  auto direct = validate("\"" + zeta + "\\bin\\u.exe\" /S", zeta);
  ASSERT_TRUE(direct) << direct.error().display();
  EXPECT_EQ(direct->command_line, "\"" + zeta + "\\bin\\u.exe\" /S");
  EXPECT_EQ(direct->process_name, "u.exe");
  // The program sits in bin, but the working folder is the install folder that was passed in.
  EXPECT_EQ(direct->working_directory, zeta);
  // A trusted folder that is a file: the program's own folder is the working folder.
  auto msi = validate("MsiExec.exe /X" + std::string(kGuid), zeta + "\\note.txt");
  ASSERT_TRUE(msi) << msi.error().display();
  // The switch stays /X, joined to its target, because it already asks for removal. Only the
  // program name is normalised and the missing interface switches are added.
  EXPECT_EQ(msi->command_line, "msiexec.exe /X" + std::string(kGuid) + " /qb- /norestart");
  // The same note.txt as install folder makes the direct form fail as missing. The installer form
  // accepts it and simply carries no working folder.
  EXPECT_EQ(msi->working_directory, std::nullopt);
  // The building step refuses a blank program by itself, without the checks that normally run
  // before it.
  EXPECT_FALSE(build_validated_command("  ", ""));
}

TEST_F(UninstallValidationTest, TargetsAndContainment) {
  EXPECT_TRUE(is_valid_msi_target(kGuid));
  // Quotes around the path are accepted as part of the target, which a path with a blank needs.
  EXPECT_TRUE(is_valid_msi_target("\"C:\\a b\\x.msi\""));
  // Braces alone are not enough; the content must have the GUID shape.
  EXPECT_FALSE(is_valid_msi_target("{1}"));
  // A package is a local absolute path: a bare name would be looked for wherever msiexec runs.
  EXPECT_FALSE(is_valid_msi_target(".msi"));
  EXPECT_FALSE(is_valid_msi_target("x.msi"));
  EXPECT_TRUE(is_valid_msi_target("C:\\x.msi"));
  EXPECT_FALSE(is_valid_msi_target("\\\\host\\share\\x.msi"));
  // A pair of quotes with nothing between them counts as an empty target.
  EXPECT_FALSE(is_valid_msi_target("\"\""));
  // A switch cannot stand in for the target, which is why msiexec /i /qn is refused in the table
  // above.
  EXPECT_FALSE(is_valid_msi_target("/qn"));
  windows::FileSystem& files = sim_.machine().file_system();
  EXPECT_TRUE(is_path_within(files, "C:\\Program Files\\Zeta Forge\\bin\\u.exe", kZeta));
  // This file exists, so the answer comes from the folder comparison: the match has to end at a
  // separator, not in the middle of a folder name.
  EXPECT_FALSE(is_path_within(files, "C:\\Program Files\\Zeta Forge Extra\\u.exe", kZeta));
  // A path that cannot be resolved is never inside.
  EXPECT_FALSE(is_path_within(files, "C:\\Program Files\\Zeta Forge\\gone.exe", kZeta));
}

}  // namespace
}  // namespace pelmor::uninstaller
