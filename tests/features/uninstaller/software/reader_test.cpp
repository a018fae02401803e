// The registry scan over a simulated machine: the sources and their views, the eleven values,
// the Windows Installer completing an entry, and the finished list's filter and order.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/base/clock.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "features/uninstaller/applications/software/source.hpp"

namespace pelmor::uninstaller {
namespace {

using windows::RegistryRoot;
using windows::RegistryView;

constexpr std::string_view kReaderUninstall =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// The tests write uninstall entries into the simulated registry, run the scan directly, without
// commands or caches, and check the finished records. Each test has a new machine, so the exact
// list sizes count only what that test wrote.
class SoftwareReaderTest : public ::testing::Test {
 protected:
  SoftwareReaderTest() : sim_(std::make_shared<windows::sim::SimMachine>()) {}

  // The view is always named by the caller, because the same subkey path can hold different values
  // in the 64-bit and the 32-bit view.
  void value(RegistryRoot root, RegistryView view, std::string_view subkey, std::string_view name,
             windows::RegistryValue data) {
    std::string path(kReaderUninstall);
    path += '\\';
    path += subkey;
    ASSERT_TRUE(
        windows::write_registry_value(sim_->machine().registry(), root, path, name, data, view));
  }
  // Writes the name and the uninstall string, enough for an entry to be listed. The default
  // command names MsiExec.exe, so a test that does not care about the uninstaller needs no program
  // file on the simulated disk.
  void app(RegistryRoot root, RegistryView view, std::string_view subkey, std::string name,
           std::string uninstall = "MsiExec.exe /X{12345678-ABCD-1234-ABCD-123456789ABC}") {
    value(root, view, subkey, "DisplayName", windows::RegSz{std::move(name)});
    value(root, view, subkey, "UninstallString", windows::RegSz{std::move(uninstall)});
  }
  // Quick is the default, since most checks concern registry values only; tests of icons, measured
  // sizes or the installer's answers pass false.
  std::vector<InstalledSoftware> scan(bool quick = true) {
    SoftwareScanMachine machine{std::shared_ptr<windows::Machine>(sim_, &sim_->machine()),
                                base::system_clock()};
    // The deadline is three seconds from now on the real monotonic clock, not a simulated one, so
    // a test halted in a debugger can run past it.
    SoftwareScanOptions options{base::system_clock().mono_now() + std::chrono::seconds(3), quick};
    return read_installed_software(machine, options);
  }
  // The result points into the list passed in, so the list must be kept in a variable: with
  // find(scan(), "X") the record would be gone at the end of the statement. An absent name gives
  // nullptr, which tests check before they read a field.
  const InstalledSoftware* find(const std::vector<InstalledSoftware>& list, std::string_view name) {
    for (const InstalledSoftware& record : list) {
      if (record.name == name) return &record;
    }
    return nullptr;
  }

  std::shared_ptr<windows::sim::SimMachine> sim_;
};

// Seven subkeys over two views end as three records. An identity is the root, path and subkey name
// without the view, so the second view's entry of the same name is a duplicate, unless the first
// one never took the identity.
TEST_F(SoftwareReaderTest, SixtyFourBitViewWinsAndIdentitiesCarryNoView) {
  app(RegistryRoot::local_machine, RegistryView::view_64, "Both", "Both 64");
  app(RegistryRoot::local_machine, RegistryView::view_32, "Both", "Both 32");
  app(RegistryRoot::local_machine, RegistryView::view_32, "Only32", "Only 32");
  // The 64-bit subkey without a name leaves the identity to the 32-bit one.
  value(RegistryRoot::local_machine, RegistryView::view_64, "Nameless", "UninstallString",
        windows::RegSz{"MsiExec.exe /X{A}"});
  app(RegistryRoot::local_machine, RegistryView::view_32, "Nameless", "Named in 32");
  // A system component takes its identity and is then dropped: neither is listed.
  app(RegistryRoot::local_machine, RegistryView::view_64, "Hidden", "Hidden 64");
  value(RegistryRoot::local_machine, RegistryView::view_64, "Hidden", "SystemComponent",
        windows::RegDword{1});
  app(RegistryRoot::local_machine, RegistryView::view_32, "Hidden", "Hidden 32");

  const auto list = scan();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, "Both 64");
  EXPECT_EQ(list[0].id, "HKLM\\" + std::string(kReaderUninstall) + "\\Both");
  EXPECT_EQ(list[1].name, "Named in 32");
  // Found only in the 32-bit view, yet its id has the same form as that of a 64-bit entry.
  EXPECT_EQ(list[2].id, "HKLM\\" + std::string(kReaderUninstall) + "\\Only32");
}

TEST_F(SoftwareReaderTest, ReadsTextsSizesAndFallbacks) {
  app(RegistryRoot::current_user, RegistryView::view_64, "Dword", "Dword");
  // EstimatedSize counts kilobytes and the record holds bytes: 2048 * 1024 = 2097152.
  value(RegistryRoot::current_user, RegistryView::view_64, "Dword", "EstimatedSize",
        windows::RegDword{2048});
  // A number where a text is expected is read as its decimal digits, here "5".
  value(RegistryRoot::current_user, RegistryView::view_64, "Dword", "DisplayVersion",
        windows::RegDword{5});
  app(RegistryRoot::current_user, RegistryView::view_64, "Plus", "Plus");
  // A size given as text may carry a plus sign: "+5" is 5 KB, or 5120 bytes. A leading space, as
  // in the next entry but one line of values below, makes the text no number and the size 0.
  value(RegistryRoot::current_user, RegistryView::view_64, "Plus", "EstimatedSize",
        windows::RegSz{"+5"});
  app(RegistryRoot::current_user, RegistryView::view_64, "Spaced", "Spaced");
  value(RegistryRoot::current_user, RegistryView::view_64, "Spaced", "EstimatedSize",
        windows::RegSz{" 5"});
  app(RegistryRoot::current_user, RegistryView::view_64, "Huge", "Huge");
  // This is 2^54, and times 1024 it would be 2^64, one more than 64 bits hold. The size stops at
  // the largest value, 18446744073709551615, instead of wrapping round to 0.
  value(RegistryRoot::current_user, RegistryView::view_64, "Huge", "EstimatedSize",
        windows::RegSz{"18014398509481984"});
  app(RegistryRoot::current_user, RegistryView::view_64, "Zero", "Zero");
  value(RegistryRoot::current_user, RegistryView::view_64, "Zero", "EstimatedSize",
        windows::RegDword{0});
  // The name is trimmed: the record is later found as "Quiet", without the spaces.
  value(RegistryRoot::current_user, RegistryView::view_64, "Quiet", "DisplayName",
        windows::RegSz{"  Quiet  "});
  // An uninstall string of spaces counts as absent, so the quiet command takes its place in the
  // record.
  value(RegistryRoot::current_user, RegistryView::view_64, "Quiet", "UninstallString",
        windows::RegSz{"  "});
  value(RegistryRoot::current_user, RegistryView::view_64, "Quiet", "QuietUninstallString",
        windows::RegSz{"MsiExec.exe /X{B} /qn"});
  // A name that is empty once trimmed drops the entry, although its uninstall string is usable.
  // Only the list's size at the end shows this.
  value(RegistryRoot::current_user, RegistryView::view_64, "Blank", "DisplayName",
        windows::RegSz{"   "});
  value(RegistryRoot::current_user, RegistryView::view_64, "Blank", "UninstallString",
        windows::RegSz{"MsiExec.exe /X{C}"});
  // A two-byte DWORD in any of the values skips the whole subkey.
  app(RegistryRoot::current_user, RegistryView::view_64, "Broken", "Broken");
  value(RegistryRoot::current_user, RegistryView::view_64, "Broken", "NoRemove",
        windows::RegOther{windows::kRegDword, {1, 0}});
  // A complete entry, dropped by the finished list's filter because of what it is and not because
  // a value is missing.
  app(RegistryRoot::current_user, RegistryView::view_64, "Teams", "Microsoft Teams classic");

  const auto list = scan();
  ASSERT_NE(find(list, "Dword"), nullptr);
  EXPECT_EQ(find(list, "Dword")->size, 2097152u);
  EXPECT_EQ(find(list, "Dword")->version, "5");
  EXPECT_EQ(find(list, "Plus")->size, 5120u);
  EXPECT_EQ(find(list, "Spaced")->size, 0u);
  EXPECT_EQ(find(list, "Huge")->size, 18446744073709551615ull);
  EXPECT_EQ(find(list, "Zero")->size, 0u);
  ASSERT_NE(find(list, "Quiet"), nullptr);
  EXPECT_EQ(find(list, "Quiet")->uninstall_string, "MsiExec.exe /X{B} /qn");
  EXPECT_EQ(find(list, "Broken"), nullptr);
  EXPECT_EQ(find(list, "Microsoft Teams classic"), nullptr);
  // Nine subkeys were written; Blank, Broken and Teams are gone. The exact count also catches an
  // entry listed under an unexpected name.
  EXPECT_EQ(list.size(), 6u);
}

// Without case the order is alpha, app, app, beta; a plain byte order would put "App" and "Beta"
// before "alpha". The two equal names are settled by id, so subkey a ("App") precedes subkey b
// ("app") although it was written second.
TEST_F(SoftwareReaderTest, SortsWithoutCaseThenById) {
  app(RegistryRoot::local_machine, RegistryView::view_64, "b", "app");
  app(RegistryRoot::local_machine, RegistryView::view_64, "a", "App");
  app(RegistryRoot::local_machine, RegistryView::view_64, "c", "Beta");
  app(RegistryRoot::local_machine, RegistryView::view_64, "d", "alpha");
  const auto list = scan();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].name, "alpha");
  EXPECT_EQ(list[1].name, "App");
  EXPECT_EQ(list[2].name, "app");
  EXPECT_EQ(list[3].name, "Beta");
}

TEST_F(SoftwareReaderTest, WindowsInstallerCompletesTheLocationAndIcon) {
  // The product code is both the subkey's name and the argument of the uninstall command.
  const std::string code = "{6D1A2B3C-4E5F-4A6B-9C7D-8E9F0A1B2C3D}";
  app(RegistryRoot::local_machine, RegistryView::view_64, code, "Quill",
      "MsiExec.exe /X" + code);
  ASSERT_TRUE(sim_->files().put("C:\\Program Files\\Quill", windows::sim::SimFileInfo::folder()));
  windows::sim::SimFileInfo icon;
  icon.icon = "iVBORw0KGgo=";
  ASSERT_TRUE(sim_->files().put("C:\\Program Files\\Quill\\quill.ico", icon));
  // The spaces around the location are deliberate: the record must hold the trimmed path.
  sim_->windows_installer().set_product(
      code, {{"InstallLocation", " C:\\Program Files\\Quill "},
             {"ProductIcon", "C:\\Program Files\\Quill\\quill.ico"}});
  // Another product without a code asks the installer nothing.
  app(RegistryRoot::local_machine, RegistryView::view_64, "Plain", "Plain", "C:\\gone\\u.exe");

  const auto list = scan(false);
  const InstalledSoftware* quill = find(list, "Quill");
  ASSERT_NE(quill, nullptr);
  EXPECT_EQ(quill->location, "C:\\Program Files\\Quill");
  EXPECT_EQ(quill->icon_path, "C:\\Program Files\\Quill\\quill.ico");
  EXPECT_TRUE(quill->is_valid);
  EXPECT_FALSE(find(list, "Plain")->is_valid);
  // One query for each of Quill's two missing values, location and icon. Plain lacks them too but
  // has no product code, so it adds none.
  EXPECT_EQ(sim_->windows_installer().queries(), 2u);
}

// A machine-wide entry's texts, the installer's answers included, take the machine's values:
// a user variable ProgramFiles=C:\evil with a copy of the product there changes nothing, and a
// text naming what only the user sets is read as absent. The user's own entry expands from the
// user's environment.
TEST_F(SoftwareReaderTest, MachineEntriesExpandFromTheMachinesValues) {
  // The machine's value of ProgramFiles comes from this known folder, while the environment set
  // next plays the user's.
  sim_->known_folders().set(windows::KnownFolder::program_files, "C:\\Program Files");
  ASSERT_TRUE(sim_->environment().set("ProgramFiles", "C:\\evil"));
  ASSERT_TRUE(sim_->environment().set("USER_TOOLS", "C:\\evil"));
  // The icon file exists in both folders with different contents, so a wrong expansion would find
  // a real file and show up as a C:\evil path instead of as a missing icon.
  for (std::string_view root : {"C:\\Program Files", "C:\\evil"}) {
    windows::sim::SimFileInfo icon;
    icon.icon = root == "C:\\evil" ? "ZXZpbA==" : "iVBORw0KGgo=";
    ASSERT_TRUE(sim_->files().put(std::string(root) + "\\Quill\\quill.ico", icon));
  }
  const std::string code = "{6D1A2B3C-4E5F-4A6B-9C7D-8E9F0A1B2C3D}";
  app(RegistryRoot::local_machine, RegistryView::view_64, code, "Quill", "MsiExec.exe /X" + code);
  // LOCALAPPDATA belongs to a user, so for a machine-wide entry this icon is read as absent and
  // the installer's ProductIcon fills the gap.
  value(RegistryRoot::local_machine, RegistryView::view_64, code, "DisplayIcon",
        windows::RegExpandSz{"%LOCALAPPDATA%\\quill.ico"});
  sim_->windows_installer().set_product(code,
                                        {{"InstallLocation", "%ProgramFiles%\\Quill"},
                                         {"ProductIcon", "%ProgramFiles%\\Quill\\quill.ico"}});
  const std::string other = "{7D1A2B3C-4E5F-4A6B-9C7D-8E9F0A1B2C3D}";
  app(RegistryRoot::local_machine, RegistryView::view_64, other, "Quill Tools",
      "MsiExec.exe /X" + other);
  sim_->windows_installer().set_product(other, {{"InstallLocation", "%USER_TOOLS%\\Quill"}});
  app(RegistryRoot::current_user, RegistryView::view_64, "QuillUser", "Quill User",
      "MsiExec.exe /X{8D1A2B3C-4E5F-4A6B-9C7D-8E9F0A1B2C3D}");
  // The same texts as the machine-wide product's, under the current user's root: here
  // %ProgramFiles% does become C:\evil.
  value(RegistryRoot::current_user, RegistryView::view_64, "QuillUser", "DisplayIcon",
        windows::RegExpandSz{"%ProgramFiles%\\Quill\\quill.ico"});
  value(RegistryRoot::current_user, RegistryView::view_64, "QuillUser", "InstallLocation",
        windows::RegExpandSz{"%ProgramFiles%\\Quill"});

  const auto list = scan(false);
  const InstalledSoftware* quill = find(list, "Quill");
  ASSERT_NE(quill, nullptr);
  EXPECT_EQ(quill->location, "C:\\Program Files\\Quill");
  EXPECT_EQ(quill->icon_path, "C:\\Program Files\\Quill\\quill.ico");
  // The uninstall string holds no variable: only the icon was left out, the record stays valid.
  EXPECT_TRUE(quill->is_valid);
  ASSERT_NE(find(list, "Quill Tools"), nullptr);
  // Neither C:\evil\Quill nor the unexpanded text is kept: the location stays empty.
  EXPECT_EQ(find(list, "Quill Tools")->location, "");
  const InstalledSoftware* user = find(list, "Quill User");
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(user->location, "C:\\evil\\Quill");
  EXPECT_EQ(user->icon_path, "C:\\evil\\Quill\\quill.ico");
}

TEST_F(SoftwareReaderTest, QuickModeSkipsIconsAndMeasuring) {
  // No InstallLocation is written; the full scan takes the location from the folder of the quoted
  // uninstaller.
  app(RegistryRoot::local_machine, RegistryView::view_64, "Sized", "Sized",
      "\"C:\\Program Files\\Sized\\u.exe\"");
  windows::sim::SimFileInfo program;
  program.size = 4000;
  program.icon = "iVBORw0KGgo=";
  ASSERT_TRUE(sim_->files().put("C:\\Program Files\\Sized\\u.exe", program));
  windows::sim::SimFileInfo data;
  data.size = 96;
  ASSERT_TRUE(sim_->files().put("C:\\Program Files\\Sized\\sub\\data.bin", data));
  // Lies inside the folder but is not counted: its 1000000 bytes would swamp the expected total.
  ASSERT_TRUE(sim_->files().put("C:\\Program Files\\Sized\\node_modules\\big.bin",
                                windows::sim::SimFileInfo{.size = 1000000}));
  // The junction leads to the parent of the measured folder. Following it would come back to Sized
  // and count the same files again.
  ASSERT_TRUE(sim_->files().put("C:\\Program Files\\Sized\\link",
                                windows::sim::SimFileInfo::junction_to("C:\\Program Files")));

  const auto quick = scan(true);
  ASSERT_EQ(quick.size(), 1u);
  // The registry gives no EstimatedSize and quick mode does not measure, so the size stays 0.
  EXPECT_EQ(quick[0].size, 0u);
  EXPECT_EQ(quick[0].icon_data, std::nullopt);
  const auto full = scan(false);
  ASSERT_EQ(full.size(), 1u);
  EXPECT_EQ(full[0].location, "C:\\Program Files\\Sized");
  // 4000 bytes of u.exe and 96 of sub\data.bin; neither node_modules nor the link's target adds to
  // it.
  EXPECT_EQ(full[0].size, 4096u);
  EXPECT_EQ(full[0].icon_data, "iVBORw0KGgo=");

  // A second scan takes the icon the facility kept, on the scan's own thread, but only while the
  // uninstaller is still there.
  EXPECT_EQ(scan(false)[0].icon_data, "iVBORw0KGgo=");
  // One extraction after a quick scan and two full ones: the quick scan asked for none and the
  // second full scan reused the first one's icon.
  EXPECT_EQ(sim_->icons().extractions(), 1u);
  ASSERT_TRUE(sim_->files().remove("C:\\Program Files\\Sized\\u.exe"));
  const auto gone = scan(false);
  // The entry outlives its uninstaller: only the icon goes, though the facility had kept it.
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0].icon_data, std::nullopt);
}

}  // namespace
}  // namespace pelmor::uninstaller
