// Shortcut targets over the simulated machine.
#include "core/windows/shortcuts.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "core/log/testing/capture_output.hpp"
#include "core/windows/shortcut_targets.hpp"
#include "core/windows/sim/sim_machine.hpp"

namespace pelmor::windows {
namespace {

using sim::SimFileInfo;
using sim::SimMachine;

// Checks how the path of a .lnk file becomes its stored target, singly through
// resolve_shortcut_target and in batches through PendingShortcutTargets. The tests seed a
// SimMachine's file tree, inject failures by call name where needed, and judge the returned
// optionals. Where the reason for a result matters, a CaptureOutput made before the call collects
// the debug lines to compare.
constexpr std::string_view kLink = "C:\\Users\\Player\\Desktop\\Game.lnk";

TEST(ResolveShortcutTarget, GivesTheStoredTargetEvenWhenItIsGone) {
  SimMachine sim;
  // Nothing exists at the target: the stored path is still the answer.
  sim.files().put(kLink, SimFileInfo::shortcut_to("D:\\Games\\Removed\\game.exe"));
  log::testing::CaptureOutput capture;
  // The path differs from kLink in case alone, so this also needs the lookup to ignore case.
  EXPECT_EQ(resolve_shortcut_target(sim.machine(), "c:\\users\\player\\desktop\\GAME.LNK"),
            "D:\\Games\\Removed\\game.exe");
  const auto resolved = capture.find(log::Level::debug, "Resolved shortcut target");
  // Stops the test here if the line is missing, since the next check indexes the first record.
  ASSERT_EQ(resolved.size(), 1u);
  EXPECT_EQ(resolved[0].field_text("target"), "D:\\Games\\Removed\\game.exe");
}

TEST(ResolveShortcutTarget, GivesNothingWithTheReasonLogged) {
  struct Case {
    std::string name;
    std::function<void(SimMachine&)> seed;
    std::string_view message;
  };
  const Case cases[] = {
      {"missing", [](SimMachine&) {}, "Shortcut file does not exist or is not a file"},
      {"folder", [](SimMachine& sim) { sim.files().put(kLink, SimFileInfo::folder()); },
       "Shortcut file does not exist or is not a file"},
      {"not a link", [](SimMachine& sim) { sim.files().put(kLink, {}); },
       "Failed to load shortcut file"},
      {"no file-system target",
       [](SimMachine& sim) { sim.files().put(kLink, SimFileInfo::shortcut_to("")); },
       "Shortcut target path is empty"},
      {"link object",
       [](SimMachine& sim) {
         sim.files().put(kLink, SimFileInfo::shortcut_to("C:\\x.exe"));
         // The link is seeded whole first, so the injected failure is the one thing that can make
         // this row come back empty.
         sim.fail_next("shortcuts.create", 0x80040154);
       },
       "Failed to create IShellLinkW instance"},
      {"stored path",
       [](SimMachine& sim) {
         sim.files().put(kLink, SimFileInfo::shortcut_to("C:\\x.exe"));
         sim.fail_next("shortcuts.get_path", 0x80004005);
       },
       "Failed to get shortcut target path"},
      {"apartment",
       [](SimMachine& sim) {
         sim.files().put(kLink, SimFileInfo::shortcut_to("C:\\x.exe"));
         sim.fail_next("com.initialize_sta", 0x80010106);
       },
       "Failed to resolve shortcut target on STA thread"},
  };
  for (const Case& c : cases) {
    // A fresh machine for each row keeps files and unspent faults of one row out of the next.
    SimMachine sim;
    c.seed(sim);
    log::testing::CaptureOutput capture;
    EXPECT_EQ(resolve_shortcut_target(sim.machine(), kLink), std::nullopt) << c.name;
    // The return value is the same nullopt in all rows; the message alone tells the reasons apart,
    // and it must be logged exactly once.
    EXPECT_EQ(capture.find(log::Level::debug, c.message).size(), 1u) << c.name;
  }
}

TEST(ResolveShortcutTarget, AWorkerThatFailedToStartFailsEveryResolutionAlike) {
  SimMachine sim;
  sim.files().put(kLink, SimFileInfo::shortcut_to("C:\\x.exe"));
  // One failure is armed, yet both passes below expect it: the failed start has to be remembered,
  // not retried by the second resolution.
  sim.fail_next("com.initialize_sta", 0x80010106);
  for (int i = 0; i < 2; ++i) {
    // Made anew in each pass, so the count of one covers that pass alone.
    log::testing::CaptureOutput capture;
    EXPECT_EQ(resolve_shortcut_target(sim.machine(), kLink), std::nullopt);
    const auto failed =
        capture.find(log::Level::debug, "Failed to resolve shortcut target on STA thread");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].field_text("error"),
              "Failed to initialize STA COM for shortcut resolution: HRESULT(0x80010106)");
  }
}

TEST(PendingShortcutTargets, AnswersEachPathInOrderOnceTaken) {
  SimMachine sim;
  sim.files().put(kLink, SimFileInfo::shortcut_to("C:\\Games\\game.exe"));
  sim.files().put("C:\\Users\\Player\\Desktop\\Notes.lnk", {});
  const std::vector<std::string> paths = {std::string(kLink), "C:\\Missing.lnk",
                                          "C:\\Users\\Player\\Desktop\\Notes.lnk"};
  PendingShortcutTargets pending(sim.machine(), paths);
  // The caller may change the tree meanwhile: what the job reads was decided when it was handed in.
  sim.files().put("C:\\Other.lnk", SimFileInfo::shortcut_to("C:\\other.exe"));
  EXPECT_EQ(pending.paths(), paths);
  // One answer per path, in the order handed in: the link gives its target, the missing file
  // nothing, and Notes.lnk, a plain file with no link data, nothing.
  EXPECT_EQ(pending.take(), (std::vector<std::optional<std::string>>{"C:\\Games\\game.exe",
                                                                     std::nullopt, std::nullopt}));
  // A second take keeps the length of three but holds no targets, because the first one handed
  // them over.
  EXPECT_EQ(pending.take(), (std::vector<std::optional<std::string>>(3)));
  // The direct batch call reads the links again, so the earlier take does not affect it.
  EXPECT_EQ(resolve_shortcut_targets(sim.machine(), paths)[0], "C:\\Games\\game.exe");
}

TEST(PendingShortcutTargets, AWorkerThatCannotStartGivesNothingForEveryFile) {
  SimMachine sim;
  sim.files().put(kLink, SimFileInfo::shortcut_to("C:\\x.exe"));
  sim.fail_next("com.initialize_sta", 0x80010106);
  log::testing::CaptureOutput capture;
  PendingShortcutTargets pending(sim.machine(), {std::string(kLink), "C:\\Missing.lnk"});
  EXPECT_EQ(pending.take(), (std::vector<std::optional<std::string>>(2)));
  // Two paths but one line: a worker that cannot start is reported once for the batch, not once
  // per file.
  EXPECT_EQ(
      capture.find(log::Level::debug, "Failed to resolve shortcut target on STA thread").size(),
      1u);
}

// Dropped untaken, the read waits for its job, so the machine can go right after it (the
// sanitizers would see a job reading a facility that is gone).
TEST(PendingShortcutTargets, DroppedUntakenItWaitsForItsJob) {
  auto sim = std::make_unique<SimMachine>();
  std::vector<std::string> paths;
  // Fifty links give the job enough to do that it may still be running when the block below ends.
  for (int i = 0; i < 50; ++i) {
    paths.push_back("C:\\Links\\" + std::to_string(i) + ".lnk");
    sim->files().put(paths.back(), SimFileInfo::shortcut_to("C:\\x.exe"));
  }
  { PendingShortcutTargets pending(sim->machine(), paths); }
  sim.reset();
  SUCCEED();
}

}  // namespace
}  // namespace pelmor::windows
