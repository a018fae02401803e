// A real Windows Installer package, installed into the test's own prefix with msiexec: the scan
// lists it as a Windows Installer product, valid, with the folder msi.dll reports when the
// registry gives none; it is gone after the package is removed.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "core/base/clock.hpp"
#include "core/windows/real_machine.hpp"
#include "features/uninstaller/applications/software/source.hpp"
#include "support/checkout_paths.hpp"

namespace pelmor::uninstaller {
namespace {

constexpr std::string_view kQuillCode = "{6D1A2B3C-4E5F-4A6B-9C7D-8E9F0A1B2C3D}";

std::string quill_key() {
  return std::string(kUninstallKeyPath) + "\\" + std::string(kQuillCode);
}

const InstalledSoftware* find_quill(const std::vector<InstalledSoftware>& list) {
  for (const InstalledSoftware& record : list) {
    if (record.id == "HKLM\\" + quill_key()) return &record;
  }
  return nullptr;
}

TEST(MsiInstallReal, ListedCompletedByTheInstallerAndGoneAfterRemoval) {
  auto machine = std::make_shared<windows::Machine>(windows::make_real_machine());
  auto root = machine->environment().get("SystemRoot");
  ASSERT_TRUE(root && *root);
  const std::string msiexec = **root + "\\System32\\msiexec.exe";
  // The package is a 32-bit one: it installs under the 32-bit program folder. No trailing
  // backslash: msiexec reads its own command line and would keep the doubled one of the quoting.
  auto programs = machine->environment().get("ProgramFiles(x86)");
  ASSERT_TRUE(programs && *programs);
  const std::string folder = **programs + "\\Pelmor Test Quill Notes";
  auto installed = machine->child_processes().run(
      msiexec,
      {"/i", pelmor::checkout::built_file("tests/features/uninstaller/software/quill_notes.msi"),
       "ARPINSTALLLOCATION=" + folder, "/qn"},
      true, std::chrono::minutes(2));
  ASSERT_TRUE(installed) << installed.error().display();
  ASSERT_EQ(installed->exit_code, 0) << installed->stdout_bytes << installed->stderr_bytes;

  // The entry without an InstallLocation of its own: msi.dll's answer completes it.
  // A 32-bit package keeps its entry in the 32-bit view; the identity names no view.
  auto key = machine->registry().open_key(windows::RegistryRoot::local_machine, quill_key(),
                                          windows::RegistryAccess::write);
  if (!key) {
    key = machine->registry().open_key(windows::RegistryRoot::local_machine, quill_key(),
                                       windows::RegistryAccess::write,
                                       windows::RegistryView::view_32);
  }
  ASSERT_TRUE(key) << key.error().display();
  (void)key->delete_value("InstallLocation");

  SoftwareScanMachine scan{machine, base::system_clock()};
  SoftwareScanOptions options{base::system_clock().mono_now() + std::chrono::seconds(3), true};
  const auto listed = read_installed_software(scan, options);
  const InstalledSoftware* quill = find_quill(listed);
  ASSERT_NE(quill, nullptr);
  EXPECT_EQ(quill->name, "Pelmor Test Quill Notes");
  EXPECT_TRUE(quill->is_valid) << quill->uninstall_string;
  EXPECT_NE(quill->uninstall_string.find(kQuillCode), std::string::npos) << quill->uninstall_string;
  auto reported = machine->windows_installer().product_info(kQuillCode, "InstallLocation");
  ASSERT_TRUE(reported) << reported.error().display();
  if (!reported->empty()) {
    EXPECT_EQ(quill->location, *reported);
  } else {
    ADD_FAILURE() << "the installer reported no InstallLocation";
  }
  // The product icon, as far as this installer records it: when it names an existing file, the
  // icon path is that file.
  auto icon = machine->windows_installer().product_info(kQuillCode, "ProductIcon");
  if (icon && !icon->empty() && machine->file_system().metadata(*icon, windows::LinkMode::follow)) {
    EXPECT_EQ(quill->icon_path, *icon);
  } else {
    std::printf("ProductIcon not recorded by this installer: \"%s\"\n",
                icon ? icon->c_str() : icon.error().display().c_str());
  }

  auto removed = machine->child_processes().run(msiexec, {"/x", std::string(kQuillCode), "/qn"},
                                                true, std::chrono::minutes(2));
  ASSERT_TRUE(removed) << removed.error().display();
  EXPECT_EQ(removed->exit_code, 0);
  EXPECT_EQ(find_quill(read_installed_software(scan, options)), nullptr);
}

}  // namespace
}  // namespace pelmor::uninstaller
