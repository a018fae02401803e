// The verified package handed to the simulated machine's installer launch: what is started for an
// executable and for an MSI, and that refused bytes, a changed file on disk and a failed start
// start nothing, leave nothing behind and ask the program to end only after a start.
#include <gtest/gtest.h>

#include "core/windows/sim/sim_machine.hpp"
#include "features/updater/service.hpp"
#include "fixture.hpp"

namespace pelmor::updater {
namespace {

// Checks for one offered package, installs it on a simulated machine and inspects what that
// machine was asked to start. MachineInstall sets up the machine's folders and puts an installer
// built over it in place of the fixture's own, while an InstallCase supplies the package bytes, an
// optional fault and the expected error text. The single test body offers the package, arms the
// fault, stores the update through a check and installs it, then splits on whether an error was
// expected. The check has to come before the install, which takes its package from the stored
// result.
constexpr std::string_view kUpdates = "C:\\Program Files\\pelmor\\updates";
const std::string kMsi = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + " compound file";

struct InstallCase {
  std::string name;
  std::string package;
  // May be left empty, so the test looks before calling it; it runs after SetUp and can therefore
  // spoil a machine that is otherwise ready.
  std::function<void(windows::sim::SimMachine&)> arrange;
  // Empty: the install succeeds.
  std::string error;
};

struct MachineInstall : testing::UpdaterFixture, ::testing::WithParamInterface<InstallCase> {
  void SetUp() override {
    UpdaterFixture::SetUp();
    sim.known_folders().set(windows::KnownFolder::system, "C:\\Windows\\System32");
    ASSERT_TRUE(sim.files().put(kUpdates, windows::sim::SimFileInfo::folder()));
    // Assigned once the folders exist and before the test calls source(), so the install goes to
    // the simulated machine.
    machine_installer = make_machine_installer(sim.machine(), std::string(kUpdates));
  }
  std::size_t folders_in_updates() {
    return sim.files().list(kUpdates).value().size();
  }
  windows::sim::SimMachine sim;
};

TEST_P(MachineInstall, OnlyAVerifiedInstallerThatReadsBackWholeIsStarted) {
  const InstallCase& c = GetParam();
  offer("1.1.0", c.package);
  if (c.arrange) c.arrange(sim);
  UpdaterState state("1.0.0");
  const auto updates = source();
  ASSERT_TRUE(check_and_store(*updates, state, "1.0.0"));
  auto installed = install_pending_update(*updates, state);
  // Expected before the branches split: the state returns to idle whether the launch succeeded or
  // failed.
  EXPECT_EQ(state.get_status().download_status, DownloadStatus::kIdle);
  const auto launches = sim.installer_launch().launches();
  if (!c.error.empty()) {
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().display(),
              "Operation failed: Failed to download and install update: " + c.error);
    EXPECT_TRUE(launches.empty());
    EXPECT_EQ(exits, 0);
    // A refused or failed launch leaves no folder behind to be started later.
    EXPECT_EQ(folders_in_updates(), 0u);
    return;
  }
  ASSERT_TRUE(installed) << installed.error().display();
  EXPECT_EQ(exits, 1);
  // Must stop the test on a wrong count, because launches[0] is read next.
  ASSERT_EQ(launches.size(), 1u);
  const windows::LaunchedInstaller& launched = launches[0];
  EXPECT_TRUE(launched.folder.starts_with(std::string(kUpdates) + "\\update-")) << launched.folder;
  // A separator, the 7 characters of "update-" and a 16-character suffix follow the 31 of
  // kUpdates, 55 in total.
  EXPECT_EQ(launched.folder.size(), kUpdates.size() + 1 + 7 + 16);
  EXPECT_EQ(sim.files().read_content(launched.path, false).value(), c.package);
  if (c.package == kMsi) {
    EXPECT_EQ(launched.kind, windows::InstallerPackageKind::msi);
    EXPECT_EQ(launched.path, launched.folder + "\\pelmor-setup.msi");
    EXPECT_EQ(launched.program, "C:\\Windows\\System32\\msiexec.exe");
    // The path is an argument of its own, so the space in "Program Files" needs no quoting here.
    EXPECT_EQ(launched.arguments, (std::vector<std::string>{"/i", launched.path, "/passive"}));
  } else {
    EXPECT_EQ(launched.kind, windows::InstallerPackageKind::executable);
    EXPECT_EQ(launched.path, launched.folder + "\\pelmor-setup.exe");
    EXPECT_EQ(launched.program, launched.path);
    EXPECT_TRUE(launched.arguments.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Packages, MachineInstall,
    ::testing::Values(
        InstallCase{"executable", "MZ the new version", {}, ""},
        InstallCase{"msi", kMsi, {}, ""},
        InstallCase{"script", "#!/bin/sh signed but not an installer", {},
                    "The package is neither an executable nor an MSI package"},
        InstallCase{"zip", std::string("PK\x03\x04 an archive", 14), {},
                    "The package is neither an executable nor an MSI package"},
        InstallCase{"changed_on_disk", "MZ the new version",
                    [](windows::sim::SimMachine& sim) {
                      // The download still verifies; the mismatch shows up only when the written
                      // file is compared with the package.
                      sim.installer_launch().set_alters_written_bytes(true);
                    },
                    "The installer on disk differs from the verified package"},
        InstallCase{"start_fails", "MZ the new version",
                    [](windows::sim::SimMachine& sim) {
                      // Windows error 5 comes back as the HRESULT 0x80070005, that is 0x80070000
                      // with 5 in the low word.
                      sim.add_fault({.call = "installer_launch.start",
                                     .path = std::string(kUpdates),
                                     .code = 5});
                    },
                    "Failed to start the installer: Access is denied. (0x80070005)"},
        InstallCase{"msiexec_not_found", kMsi,
                    [](windows::sim::SimMachine& sim) {
                      // Only an MSI needs the system folder to find its program, hence kMsi here;
                      // error 2 becomes 0x80070002.
                      sim.fail_next("known_folders.path", 2);
                    },
                    "Failed to find msiexec: The system cannot find the file specified. "
                    "(0x80070002)"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace pelmor::updater
