// The Copilot tweak on Windows 11 (build 22631): its two batches, winget started from the App
// Installer package's own folder with its ten arguments, the refusals of any other winget, and
// the package removal that only warns.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/windows/sim/sim_file_tree.hpp"

#include "features/optimizations/scripts/copilot.hpp"
#include "features/optimizations/scripts/script_test_machine.hpp"
#include "features/optimizations/scripts/scripts.hpp"

namespace pelmor::optimizations::scripts::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr std::string_view kCopilotPolicyKey = "SOFTWARE\\Policies\\Microsoft\\Windows\\WindowsCopilot";
constexpr std::string_view kCopilotShellKey = "SOFTWARE\\Microsoft\\Windows\\Shell\\Copilot";
constexpr std::string_view kCopilotAdvancedKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced";
constexpr std::string_view kCopilotBlockedKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Blocked";
// The App Installer package of the simulated machine must name this very folder, version included,
// because the expected program path is built from it and compared whole.
constexpr std::string_view kAppInstallerFolder =
    "C:\\Program Files\\WindowsApps\\Microsoft.DesktopAppInstaller_1.22.10861.0_x64__8wekyb3d8bbwe";

// Compared as a whole list, so an argument that is dropped, added or moved fails the test. The
// product id is an element of its own after --id: the arguments are checked one by one and not as
// a joined command line.
const std::vector<std::string> kWingetArguments = {
    "install", "-e", "--id", "9NHT9RB2F4HD", "--uninstall-previous", "-h",
    "--accept-source-agreements", "--accept-package-agreements", "--force",
    "--disable-interactivity"};

// The machine under test reports build 22631. The using lines make fail and sim public, because
// the seeds of the refusal table are plain functions that get the fixture as a CopilotScript
// reference and reach both through it.
class CopilotScript : public ScriptMachineTest {
 public:
  using ScriptMachineTest::fail;
  using ScriptMachineTest::sim;

  CopilotScript() {
    put(HKLM, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "CurrentBuildNumber",
        windows::RegSz{"22631"});
  }
  std::string winget() { return std::string(kAppInstallerFolder) + "\\winget.exe"; }
  // Picks the starts by the end of the program path and not by the whole path, so a winget from a
  // wrong folder would be listed too and an empty result says that none was started from anywhere.
  std::vector<windows::sim::SimChildProcesses::Start> winget_starts() {
    std::vector<windows::sim::SimChildProcesses::Start> out;
    for (const auto& start : starts()) {
      if (start.program.ends_with("winget.exe")) out.push_back(start);
    }
    return out;
  }
  // The App Installer package of the player moved to `folder`.
  void app_installer_at(std::string folder) {
    // The list is a copy to edit: the new folder takes effect when set_user_packages hands the
    // list back. Where no App Installer is listed, it goes back as it was.
    auto packages = sim().store_packages().user_packages(kPlayerSid);
    for (auto& package : packages) {
      if (package.name == "Microsoft.DesktopAppInstaller") package.install_folder = folder;
    }
    sim().store_packages().set_user_packages(kPlayerSid, std::move(packages));
  }
  std::vector<std::string> user_package_names() {
    std::vector<std::string> names;
    for (const auto& package : sim().store_packages().user_packages(kPlayerSid)) {
      names.push_back(package.name);
    }
    return names;
  }
};

TEST_F(CopilotScript, OffWritesItsBatchAndRemovesTheCopilotPackage) {
  // Checked first, since the absence asserted at the end would prove nothing if the image did not
  // have the package.
  ASSERT_THAT(user_package_names(), ::testing::Contains("Microsoft.Copilot"));
  ASSERT_TRUE(apply_copilot(context(), false));
  EXPECT_EQ(dword(HKLM, kCopilotPolicyKey, "TurnOffWindowsCopilot"), 1u);
  EXPECT_EQ(dword(HKCU, kCopilotPolicyKey, "TurnOffWindowsCopilot"), 1u);
  EXPECT_EQ(dword(HKCU, kCopilotAdvancedKey, "ShowCopilotButton"), 0u);
  EXPECT_EQ(dword(HKLM, kCopilotShellKey, "IsCopilotAvailable"), 0u);
  EXPECT_EQ(text(HKLM, kCopilotShellKey, "CopilotDisabledReason"),
            "IsEnabledForGeographicRegionFailed");
  EXPECT_EQ(dword(HKCU, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WindowsCopilot",
                  "AllowCopilotRuntime"),
            0u);
  EXPECT_EQ(text(HKLM, kCopilotBlockedKey, "{CB3B0003-8088-4EDE-8769-8B354AB2FF8C}"), "");
  EXPECT_EQ(dword(HKLM, "SOFTWARE\\Microsoft\\Windows\\Shell\\Copilot\\BingChat", "IsUserEligible"),
            0u);
  EXPECT_THAT(user_package_names(), ::testing::Not(::testing::Contains("Microsoft.Copilot")));
  EXPECT_THAT(winget_starts(), IsEmpty());
  // Detect answers for the tweak and not for Copilot: true after apply(false), false after
  // apply(true).
  EXPECT_EQ(detect_copilot(context()), true);
}

TEST_F(CopilotScript, OnDeletesTheBatchAndInstallsThroughTheAppInstallersWinget) {
  ASSERT_TRUE(apply_copilot(context(), false));
  ASSERT_TRUE(apply_copilot(context(), true));
  EXPECT_FALSE(value(HKLM, kCopilotPolicyKey, "TurnOffWindowsCopilot"));
  EXPECT_FALSE(value(HKCU, kCopilotPolicyKey, "TurnOffWindowsCopilot"));
  EXPECT_EQ(dword(HKCU, kCopilotAdvancedKey, "ShowCopilotButton"), 1u);
  EXPECT_FALSE(value(HKLM, kCopilotShellKey, "IsCopilotAvailable"));
  EXPECT_FALSE(value(HKLM, kCopilotShellKey, "CopilotDisabledReason"));
  EXPECT_FALSE(value(HKLM, kCopilotBlockedKey, "{CB3B0003-8088-4EDE-8769-8B354AB2FF8C}"));
  const auto runs = winget_starts();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].program, winget());
  EXPECT_EQ(runs[0].arguments, kWingetArguments);
  EXPECT_EQ(detect_copilot(context()), false);
}

TEST_F(CopilotScript, AWingetThatFailsIsTheInstallFailure) {
  windows::ProcessOutput failing;
  // The exit code is signed and the literal is above its range: the cast keeps the 32 bits, which
  // read as -1978335212.
  failing.exit_code = static_cast<std::int32_t>(0x8A150014);
  sim().child_processes().script(winget(), failing);
  auto applied = apply_copilot(context(), true);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error(), "Failed to install Copilot via winget");
  // The batch stays written.
  EXPECT_EQ(dword(HKCU, kCopilotAdvancedKey, "ShowCopilotButton"), 1u);
}

// Each row breaks one condition for the folder, then asks resolve_winget directly and the whole
// apply after it. All seven rows end in the same error, so the text does not tell which condition
// was broken, not even when the package manager itself failed with 0x80040154.
TEST_F(CopilotScript, OnlyTheAppInstallersOwnFolderIsStartedFrom) {
  struct Refusal {
    std::string_view name;
    std::function<void(CopilotScript&)> seed;
  };
  const Refusal refusals[] = {
      {"no App Installer package",
       [](CopilotScript& t) {
         auto packages = t.sim().store_packages().user_packages(kPlayerSid);
         std::erase_if(packages, [](const auto& p) { return p.name == "Microsoft.DesktopAppInstaller"; });
         t.sim().store_packages().set_user_packages(kPlayerSid, std::move(packages));
       }},
      {"a folder outside WindowsApps",
       [](CopilotScript& t) {
         // The folder is made so that the refusal is about its place and not about its absence. A
         // failing ASSERT_TRUE leaves just the lambda; the row would still go on to its checks.
         ASSERT_TRUE(t.sim().files().create("C:\\Users\\Player\\AppData\\Local\\Fake",
                                            windows::sim::SimFileInfo::folder()));
         t.app_installer_at("C:\\Users\\Player\\AppData\\Local\\Fake");
       }},
      {"WindowsApps itself", [](CopilotScript& t) { t.app_installer_at("C:\\Program Files\\WindowsApps"); }},
      {"a climb out of WindowsApps",
       [](CopilotScript& t) {
         // As text this begins with the WindowsApps path, but it resolves to C:\Program
         // Files\Fake, so comparing the start of the unresolved path is not enough.
         t.app_installer_at("C:\\Program Files\\WindowsApps\\..\\Fake");
       }},
      {"a junction",
       [](CopilotScript& t) {
         ASSERT_TRUE(t.sim().files().create("C:\\Users\\Player\\Planted",
                                            windows::sim::SimFileInfo::folder()));
         // The junction lies inside WindowsApps and leads to a folder of the player, so the
         // refusal has to come from the link and not from the text of the path.
         ASSERT_TRUE(t.sim().files().create(
             "C:\\Program Files\\WindowsApps\\Planted",
             windows::sim::SimFileInfo::junction_to("C:\\Users\\Player\\Planted")));
         t.app_installer_at("C:\\Program Files\\WindowsApps\\Planted");
       }},
      {"a folder that is not there",
       [](CopilotScript& t) {
         t.app_installer_at("C:\\Program Files\\WindowsApps\\Microsoft.DesktopAppInstaller_0_x64__gone");
       }},
      {"the package manager failing",
       [](CopilotScript& t) {
         // Both calls of a row, resolve_winget and apply_copilot, have to meet this fault.
         t.fail("store_packages.activate_manager", "", 0x80040154, std::nullopt);
       }},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(std::string(refusal.name));
    reload();
    refusal.seed(*this);
    auto resolved = resolve_winget(sim().machine());
    ASSERT_FALSE(resolved) << *resolved;
    EXPECT_EQ(resolved.error().display(), "App Installer package not found (0x80070002)");
    auto applied = apply_copilot(context(), true);
    ASSERT_FALSE(applied);
    EXPECT_THAT(applied.error(), HasSubstr("App Installer package not found (0x80070002)"));
    EXPECT_THAT(winget_starts(), IsEmpty());
  }
}

TEST_F(CopilotScript, AFailedRemovalOnlyWarns) {
  auto warnings = WarningLog::attach_new();
  fail("store_packages.activate_manager", "", 0x80040154);
  ASSERT_TRUE(apply_copilot(context(), false));
  ASSERT_EQ(warnings->lines().size(), 1u);
  EXPECT_EQ(warnings->lines()[0].message, "Failed to remove Copilot packages");
  EXPECT_THAT(warnings->lines()[0].field("error"), HasSubstr("0x80040154"));
  // The registry values are in place although the removal failed, and detect goes by them.
  EXPECT_EQ(detect_copilot(context()), true);
}

TEST_F(CopilotScript, DetectNeedsOnePolicyAndTheButtonOff) {
  put_dword(HKLM, kCopilotPolicyKey, "TurnOffWindowsCopilot", 1);
  EXPECT_EQ(detect_copilot(context()), false);  // the button is not there
  // The policy in HKLM is enough: the one in HKCU was not set here.
  put_dword(HKCU, kCopilotAdvancedKey, "ShowCopilotButton", 0);
  EXPECT_EQ(detect_copilot(context()), true);
  // An IsCopilotAvailable of 1 overrules the policy and the button, which are both still in place.
  put_dword(HKLM, kCopilotShellKey, "IsCopilotAvailable", 1);
  EXPECT_EQ(detect_copilot(context()), false);
}

}  // namespace
}  // namespace pelmor::optimizations::scripts::testing
