// Installer launch: the shared behaviour of both machines (the real one under Wine starts the
// stand-in tool, as the package and as msiexec), then what only the simulation shows. The access
// list and the held handle are checked on the real machine in win32/.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/windows/file_system.hpp"
#include "core/windows/installer_launch.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "machine_suite.hpp"
#include "support/checkout_paths.hpp"

namespace pelmor::windows::testing {
namespace {

constexpr std::string_view kInstallerParent = "C:\\pelmor-suite-installers";

// A package that starts on both machines: the stand-in tool where there is one.
std::string installer_suite_executable() {
#if PELMOR_HAS_STAND_IN_TOOL
  // Binary mode matters on Windows: text mode would turn CR LF into LF and could stop at a 0x1A
  // byte, and the copy would no longer be the program. A file that cannot be opened gives an empty
  // string, which the caller's check for a leading "MZ" catches.
  std::ifstream in(pelmor::checkout::built_program("pelmor_stand_in_tool.exe"), std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
#else
  // Without the tool the package is 70002 bytes: "MZ", then a pattern of (i * 31 + 7) mod 256,
  // which runs 7, 38, 69 and so on. The pattern takes every byte value, including zero and line
  // ends, so a writer that treated the package as text would be noticed.
  std::string bytes = "MZ";
  for (int i = 0; i < 70000; ++i) bytes.push_back(static_cast<char>((i * 31 + 7) & 0xFF));
  return bytes;
#endif
}

std::string installer_suite_msiexec() {
#if PELMOR_HAS_STAND_IN_TOOL
  // This is the path of the tool, not its bytes: here it plays msiexec itself. It has to be a full
  // path, because the launch turns down a bare program name.
  return pelmor::checkout::built_program("pelmor_stand_in_tool.exe");
#else
  return "C:\\Windows\\System32\\msiexec.exe";
#endif
}

std::vector<std::string> installer_suite_names(FileSystem& fs, std::string_view folder) {
  std::vector<std::string> names;
  // A folder that cannot be listed gives the same empty list as a folder with nothing in it, so
  // callers that need the folder to exist have to check that separately.
  if (auto listed = fs.list_directory(folder)) {
    for (const DirectoryEntry& entry : *listed) names.push_back(entry.name);
  }
  return names;
}

// The parent, with what earlier runs left in it removed (their files are no longer held).
void installer_suite_parent(FileSystem& fs) {
  (void)fs.create_directory(kInstallerParent);
  for (const std::string& folder : installer_suite_names(fs, kInstallerParent)) {
    // The names were copied out before the loop began, so removing folders does not disturb the
    // walk.
    const std::string path = installer_join(kInstallerParent, folder);
    // The files go first, since Windows does not remove a folder that still has something in it.
    // Results are dropped on purpose: a leftover that stays does no harm, because the tests look
    // at their own new folder or compare with a listing taken beforehand.
    for (const std::string& file : installer_suite_names(fs, path)) {
      if (auto item = fs.open_for_delete(installer_join(path, file))) {
        (void)(*item)->remove(DeleteMode::plain);
      }
    }
    if (auto item = fs.open_for_delete(path)) (void)(*item)->remove(DeleteMode::plain);
  }
}

bool installer_suite_fresh_name(std::string_view folder) {
  const std::string prefix = std::string(kInstallerParent) + "\\update-";
  if (!folder.starts_with(prefix) || folder.size() != prefix.size() + 16) return false;
  for (const char c : folder.substr(prefix.size())) {
    // The cast is needed because isxdigit is undefined for a negative char, which a non-ASCII byte
    // would be where char is signed.
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

TEST_P(MachineTest, InstallerLaunchStartsTheVerifiedBytesFromAFreshFolderEachTime) {
  FileSystem& fs = machine().file_system();
  installer_suite_parent(fs);
  const std::string package = installer_suite_executable();
  ASSERT_TRUE(package.starts_with("MZ"));
  std::vector<std::string> folders;
  // The same bytes are launched twice and the first folder is not removed in between, so the
  // second round also shows that an earlier launch does not stand in the way of a new one.
  for (int round = 0; round < 2; ++round) {
    auto launched = machine().installer_launch().launch({std::string(kInstallerParent), package, {}});
    ASSERT_TRUE(launched) << launched.error().display();
    EXPECT_EQ(launched->kind, InstallerPackageKind::executable);
    EXPECT_TRUE(installer_suite_fresh_name(launched->folder)) << launched->folder;
    EXPECT_EQ(launched->path, launched->folder + "\\pelmor-setup.exe");
    // An executable is its own program and gets no arguments, so the msiexec field of the request
    // can stay empty.
    EXPECT_EQ(launched->program, launched->path);
    EXPECT_TRUE(launched->arguments.empty());
    // Readers still read it while it is held.
    EXPECT_EQ(read_file(fs, launched->path, package.size()).value(), package);
    EXPECT_EQ(installer_suite_names(fs, launched->folder),
              std::vector<std::string>{"pelmor-setup.exe"});
    folders.push_back(launched->folder);
  }
  EXPECT_NE(folders[0], folders[1]);
}

TEST_P(MachineTest, InstallerLaunchStartsAnMsiThroughMsiexecAndRefusesOtherBytes) {
  FileSystem& fs = machine().file_system();
  installer_suite_parent(fs);
  InstallerLaunch& launch = machine().installer_launch();
  // The eight leading bytes are what gets this package taken as an MSI: the same text cut to seven
  // bytes is refused further down.
  const std::string msi = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "compound file";
  const std::string msiexec = installer_suite_msiexec();
  auto launched = launch.launch({std::string(kInstallerParent), msi, msiexec});
  ASSERT_TRUE(launched) << launched.error().display();
  EXPECT_EQ(launched->kind, InstallerPackageKind::msi);
  EXPECT_EQ(launched->path, launched->folder + "\\pelmor-setup.msi");
  EXPECT_EQ(launched->program, msiexec);
  // The path is an argument of its own and carries no quotes here, so a comparison with a joined
  // command line would not fit.
  EXPECT_EQ(launched->arguments, (std::vector<std::string>{"/i", launched->path, "/passive"}));
  EXPECT_EQ(read_file(fs, launched->path, msi.size()).value(), msi);
  // Taken after the successful launch, so the list is not empty. The check below makes sure of
  // that: the comparison at the end would prove little if the listing had failed both times.
  const auto before = installer_suite_names(fs, kInstallerParent);
  ASSERT_NE(std::find(before.begin(), before.end(),
                      launched->folder.substr(kInstallerParent.size() + 1)),
            before.end());

  // Both the step and the code are compared, so a request that fails for the wrong reason does not
  // pass as the expected refusal.
  struct Refusal {
    InstallerLaunchRequest request;
    InstallerLaunchStep step;
    std::uint32_t code;
  };
  const std::string parent(kInstallerParent);
  const std::string script = "#!/bin/sh\necho not an installer\n";
  const std::string truncated_msi = msi.substr(0, 7);
  // The first four rows fail on the package's bytes alone, down to an empty package and a single
  // "M". The next two have a good package and fail on msiexec, and the last two fail on the
  // parent, one relative and one whose own parent does not exist.
  const Refusal refusals[] = {
      {{parent, "", msiexec}, InstallerLaunchStep::refused, 13},
      {{parent, "M", msiexec}, InstallerLaunchStep::refused, 13},
      {{parent, script, msiexec}, InstallerLaunchStep::refused, 13},
      {{parent, truncated_msi, msiexec}, InstallerLaunchStep::refused, 13},
      // An MSI is started only by a msiexec named by its full path.
      {{parent, msi, ""}, InstallerLaunchStep::start, kErrorInvalidParameter},
      {{parent, msi, "msiexec.exe"}, InstallerLaunchStep::start, kErrorInvalidParameter},
      {{"pelmor-suite-installers", msi, msiexec}, InstallerLaunchStep::create_folder,
       kErrorBadPathname},
      {{"C:\\pelmor-suite-no-such-folder\\below", msi, msiexec},
       InstallerLaunchStep::create_folder, kErrorPathNotFound},
  };
  for (const Refusal& refusal : refusals) {
    auto refused = launch.launch(refusal.request);
    ASSERT_FALSE(refused) << refusal.request.parent << " " << refusal.request.package.size();
    EXPECT_EQ(refused.error().step, refusal.step) << refused.error().display();
    EXPECT_EQ(refused.error().error.win32_code(), refusal.code) << refused.error().display();
  }
  EXPECT_EQ(launch.launch({parent, script, msiexec}).error().display(),
            "The package is neither an executable nor an MSI package");
  // Nothing was written for any of them.
  EXPECT_EQ(installer_suite_names(fs, kInstallerParent), before);
}

namespace {

// What only the simulation shows: bytes altered on the disk, a failed start, the image section.
struct SimInstallerLaunchTest : ::testing::Test {
  // The launch makes its own folder below the parent but not the parent itself, so that has to be
  // there first. A failed assertion here keeps the test body from running.
  void SetUp() override { ASSERT_TRUE(sim.files().put("C:\\Updates", sim::SimFileInfo::folder())); }
  sim::SimMachine sim;
};

TEST_F(SimInstallerLaunchTest, AlteredBytesAndAFailedStartLeaveNothingAndStartNothing) {
  sim.installer_launch().set_alters_written_bytes(true);
  auto differs = sim.machine().installer_launch().launch({"C:\\Updates", "MZ program", {}});
  ASSERT_FALSE(differs);
  // The difference is found after writing and before starting, and the folder made for the attempt
  // is taken away again.
  EXPECT_EQ(differs.error().step, InstallerLaunchStep::differs);
  EXPECT_EQ(differs.error().display(), "The installer on disk differs from the verified package");
  EXPECT_TRUE(sim.files().list("C:\\Updates").value().empty());

  sim.installer_launch().set_alters_written_bytes(false);
  // The fault names the parent folder, yet it hits a start from the new folder below it. It is
  // used up by one call: the same request succeeds at the end of the test without anything being
  // reset.
  sim.add_fault({.call = "installer_launch.start", .path = "C:\\Updates", .code = 1223});
  auto failed = sim.machine().installer_launch().launch({"C:\\Updates", "MZ program", {}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().step, InstallerLaunchStep::start);
  EXPECT_TRUE(failed.error().display().starts_with("Failed to start the installer: "))
      << failed.error().display();
  EXPECT_TRUE(sim.files().list("C:\\Updates").value().empty());
  EXPECT_TRUE(sim.installer_launch().launches().empty());

  auto started = sim.machine().installer_launch().launch({"C:\\Updates", "MZ program", {}});
  ASSERT_TRUE(started) << started.error().display();
  // Just the last launch is recorded, so neither the altered package nor the failed start counts
  // as one.
  EXPECT_EQ(sim.installer_launch().launches(), std::vector<LaunchedInstaller>{*started});
}

TEST_F(SimInstallerLaunchTest, TheImageSectionKeepsTheLaunchesAndTheAlteringDisk) {
  ASSERT_TRUE(sim.machine().installer_launch().launch(
      {"C:\\Updates", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8),
       "C:\\Windows\\System32\\msiexec.exe"}));
  // Switched on after the launch, because with it on the launch would end at the differs step and
  // there would be no record to carry over.
  sim.installer_launch().set_alters_written_bytes(true);
  auto again = sim::SimMachine::from_image(sim.dump_image());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->installer_launch().launches(), sim.installer_launch().launches());
  EXPECT_TRUE(again->installer_launch().alters_written_bytes());
  // Comparing the two dumps also covers parts of the image that the checks above do not name.
  EXPECT_EQ(again->dump_image(), sim.dump_image());

  // An unknown kind fails the whole load, and the message names the key at fault. The unknown key
  // `alters` below is likewise an error and is not skipped, so a misspelt setting cannot go
  // unnoticed.
  auto refused = sim::SimMachine::from_image(
      R"({"installer_launch": {"launches": [{"kind": "bat", "path": "C:\\x.bat"}]}})");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("`kind` must be"), std::string::npos) << refused.error();
  EXPECT_FALSE(sim::SimMachine::from_image(R"({"installer_launch": {"alters": true}})"));
}

}  // namespace
}  // namespace pelmor::windows::testing
