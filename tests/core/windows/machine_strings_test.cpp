// Texts the machine itself keeps, expanded from the machine's own values: the system's folders
// for the names Windows derives from them, the machine's variables for the rest, and never the
// process environment, which the user's programs shape.
#include "core/windows/machine_strings.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/windows/sim/sim_machine.hpp"
#include "support/expect_ok.hpp"

namespace pelmor::windows {
namespace {

class MachineStringsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& folders = sim_.known_folders();
    folders.set(KnownFolder::program_files, "C:\\Program Files");
    folders.set(KnownFolder::program_files_x86, "C:\\Program Files (x86)");
    folders.set(KnownFolder::program_files_common, "C:\\Program Files\\Common Files");
    folders.set(KnownFolder::windows, "C:\\Windows");
    folders.set(KnownFolder::program_data, "C:\\ProgramData");
    folders.set(KnownFolder::public_profile, "C:\\Users\\Public");
    folders.set(KnownFolder::profile, "C:\\Users\\Player");
    // The user's programs point every name elsewhere.
    for (const char* name :
         {"ProgramFiles", "ProgramFiles(x86)", "ProgramW6432", "CommonProgramFiles",
          "CommonProgramFiles(x86)", "CommonProgramW6432", "SystemRoot", "windir", "SystemDrive",
          "ProgramData", "ALLUSERSPROFILE", "PUBLIC", "TOOLS", "USERPROFILE", "ONLY_USER"}) {
      ASSERT_OK(sim_.environment().set(name, "D:\\evil"));
    }
    sim_.environment().set_machine("TOOLS", "C:\\Tools");
    sim_.environment().set_machine("ComSpec", "%SystemRoot%\\system32\\cmd.exe", true);
    sim_.environment().set_machine("SystemRoot", "C:\\Windows");
  }

  sim::SimMachine sim_;
};

TEST_F(MachineStringsTest, NamesTakeTheMachinesValues) {
  struct ExpandCase {
    std::string_view text;
    std::string expanded;
  };
  const ExpandCase cases[] = {
      {"%ProgramFiles%\\Foo\\u.exe", "C:\\Program Files\\Foo\\u.exe"},
      {"%programfiles(x86)%", "C:\\Program Files (x86)"},
      {"%ProgramW6432%", "C:\\Program Files"},
      {"%CommonProgramFiles%", "C:\\Program Files\\Common Files"},
      {"%CommonProgramFiles(x86)%", "C:\\Program Files (x86)\\Common Files"},
      {"%CommonProgramW6432%", "C:\\Program Files\\Common Files"},
      {"%SystemRoot%|%WINDIR%", "C:\\Windows|C:\\Windows"},
      {"%SystemDrive%\\x", "C:\\x"},
      {"%ProgramData%|%ALLUSERSPROFILE%", "C:\\ProgramData|C:\\ProgramData"},
      {"%PUBLIC%\\Desktop", "C:\\Users\\Public\\Desktop"},
      // Any other name is the machine's variable, an expandable one expanded from the machine.
      {"%TOOLS%\\a.exe", "C:\\Tools\\a.exe"},
      {"%ComSpec%", "C:\\Windows\\system32\\cmd.exe"},
      // ExpandEnvironmentStringsW's reading: "%%" and an unclosed % stay as written.
      {"100%% sure", "100%% sure"},
      {"%TOOLS%\\50%", "C:\\Tools\\50%"},
      {"no percent", "no percent"},
  };
  for (const ExpandCase& c : cases) {
    auto expanded = expand_machine_strings(sim_.machine(), c.text);
    ASSERT_TRUE(expanded) << c.text << ": " << expanded.error().display();
    EXPECT_EQ(*expanded, c.expanded) << c.text;
  }
}

TEST_F(MachineStringsTest, ANameWithoutAMachineValueRefusesTheText) {
  struct RefusalCase {
    std::string_view text;
    std::string name;
  };
  const RefusalCase cases[] = {
      // Per-user names have no machine value, whatever the process environment holds.
      {"%USERPROFILE%\\x", "USERPROFILE"},
      {"%ONLY_USER%", "ONLY_USER"},
      // Left as written it would name a folder any user can make: "C:\%NOBODY%".
      {"C:\\%NOBODY%\\u.exe", "NOBODY"},
      {"%ProgramFiles%\\%ONLY_USER%", "ONLY_USER"},
  };
  for (const RefusalCase& c : cases) {
    auto expanded = expand_machine_strings(sim_.machine(), c.text);
    ASSERT_FALSE(expanded) << c.text << ": " << *expanded;
    EXPECT_EQ(expanded.error(), (MachineStringRefusal{c.name, std::nullopt})) << c.text;
  }
  EXPECT_EQ((MachineStringRefusal{"ONLY_USER", std::nullopt}.display()),
            "the machine gives no value for %ONLY_USER%");

  // A value the system cannot give refuses the text with the system's error.
  sim_.environment().mark_machine_not_unicode("TOOLS");
  auto broken = expand_machine_strings(sim_.machine(), "%TOOLS%");
  ASSERT_FALSE(broken);
  ASSERT_TRUE(broken.error().error);
  EXPECT_EQ(broken.error().error->win32_code(), kErrorNoUnicodeTranslation);
  sim_.known_folders().set(KnownFolder::program_data, std::nullopt);
  auto missing = expand_machine_strings(sim_.machine(), "%ProgramData%");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().name, "ProgramData");
  ASSERT_TRUE(missing.error().error);
}

// Windows stores the machine's TEMP, TMP and Path over %SystemRoot%, a name it never stores among
// the machine's variables but gives every process from its own folder: a record naming %TEMP% is
// the machine's Temp folder, not refused and never the user's SystemRoot.
TEST_F(MachineStringsTest, AMachineVariableStoredOverTheSystemsFoldersExpandsFromThem) {
  sim_.environment().set_machine("SystemRoot", std::nullopt);
  sim_.environment().set_machine("TEMP", "%SystemRoot%\\TEMP", true);
  sim_.environment().set_machine("Path", "%SystemRoot%\\system32;%ProgramFiles%\\Tools", true);
  ASSERT_OK(sim_.environment().set("TEMP", "D:\\evil"));
  EXPECT_EQ(sim_.environment().machine_get("TEMP").value(),
            std::optional<std::string>("C:\\Windows\\TEMP"));
  const struct {
    std::string_view text;
    std::string expanded;
  } cases[] = {
      {"%TEMP%\\setup.log", "C:\\Windows\\TEMP\\setup.log"},
      {"%Path%", "C:\\Windows\\system32;C:\\Program Files\\Tools"},
      {"%ComSpec%", "C:\\Windows\\system32\\cmd.exe"},
  };
  for (const auto& c : cases) {
    auto expanded = expand_machine_strings(sim_.machine(), c.text);
    ASSERT_TRUE(expanded) << c.text << ": " << expanded.error().display();
    EXPECT_EQ(*expanded, c.expanded) << c.text;
  }
  // The folders decide: a moved Windows folder moves what the variables name.
  sim_.known_folders().set(KnownFolder::windows, "D:\\Windows");
  EXPECT_EQ(expand_machine_strings(sim_.machine(), "%TEMP%").value(), "D:\\Windows\\TEMP");
}

TEST_F(MachineStringsTest, SystemDriveIsTheWindowsFoldersDrive) {
  sim_.known_folders().set(KnownFolder::windows, "D:\\Windows");
  auto expanded = expand_machine_strings(sim_.machine(), "%SystemDrive%\\Games");
  ASSERT_TRUE(expanded);
  EXPECT_EQ(*expanded, "D:\\Games");
}

// Code that expands through an Environment reads the machine's values only.
TEST_F(MachineStringsTest, TheRecordEnvironmentAnswersMachineValues) {
  MachineStringsEnvironment environment(sim_.machine());
  auto value = environment.get("programfiles");
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, std::optional<std::string>("C:\\Program Files"));
  value = environment.get("ONLY_USER");
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, std::nullopt);
  auto expanded = expand_environment_strings(environment, "%ProgramFiles%\\Foo");
  ASSERT_TRUE(expanded);
  EXPECT_EQ(*expanded, "C:\\Program Files\\Foo");
  auto refused = expand_environment_strings(environment, "%ONLY_USER%\\Foo");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().win32_code(), kErrorEnvvarNotFound);
  EXPECT_FALSE(environment.set("TOOLS", "D:\\evil"));
  auto kept = sim_.environment().machine_get("TOOLS");
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, std::optional<std::string>("C:\\Tools"));
}

}  // namespace
}  // namespace pelmor::windows
