// The process listing the workflow judges uninstalls by, over the simulated process table: image
// paths by either query, the refusals that read as none, the ignore list and the uninstaller
// name test.
#include "features/uninstaller/applications/process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>

#include "core/log/testing/capture_output.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "core/windows/sim/standard_messages.hpp"
#include "features/uninstaller/applications/recovering_lock.hpp"

namespace pelmor::uninstaller {
namespace {

using windows::sim::SimProcesses;

SimProcesses::Process process(std::uint32_t id, std::string exe, std::uint32_t parent,
                              std::optional<std::string> image, std::uint32_t full_refusal = 0,
                              std::uint32_t module_refusal = 0) {
  SimProcesses::Process p;
  p.entry.process_id = id;
  p.entry.exe_file = std::move(exe);
  p.entry.session_id = 1;
  p.entry.parent_process_id = parent;
  p.image_path = std::move(image);
  p.full_image_name_refusal = full_refusal;
  p.module_file_name_refusal = module_refusal;
  return p;
}

TEST(ProcessInspection, ListsParentsAndImagePaths) {
  windows::sim::SimMachine sim;
  const std::string long_path = "C:\\" + std::string(300, 'd') + "\\long.exe";
  sim.processes().add_process(process(0 + 4, "System", 0, std::nullopt));
  sim.processes().add_process(process(100, "setup.exe", 4, "C:\\A\\setup.exe"));
  // The first query refused with another error: WARN, then the second way.
  sim.processes().add_process(process(101, "child.exe", 100, "C:\\A\\child.exe", 31));
  // Both refused as Windows refuses to open: no path, nothing logged.
  sim.processes().add_process(process(102, "guarded.exe", 100, "C:\\A\\guarded.exe", 5, 87));
  sim.processes().add_process(process(103, "", 100, long_path));
  log::testing::CaptureOutput capture;
  auto listed = list_processes(sim.machine().processes());
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 5u);
  EXPECT_EQ((*listed)[0].image_path, std::nullopt);
  EXPECT_EQ((*listed)[1], (RunningProcess{"setup.exe", "C:\\A\\setup.exe", 100, 4}));
  EXPECT_EQ((*listed)[2].image_path, "C:\\A\\child.exe");
  EXPECT_EQ((*listed)[3].image_path, std::nullopt);
  EXPECT_EQ((*listed)[4].name, "pid 103");
  EXPECT_EQ((*listed)[4].image_path, long_path);
  const auto warnings =
      capture.find(log::Level::warn, "Failed to get process path via native APIs");
  EXPECT_EQ(warnings.size(), 1u);

  sim.fail_next("processes.snapshot", 5);
  auto failed = running_process_ids(sim.machine().processes());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().rfind("CreateToolhelp32Snapshot failed: ", 0), 0u) << failed.error();
  // A later entry that cannot be read names its own call, and nothing of the walk is listed.
  sim.add_fault({.call = "processes.next_entry", .path = "guarded.exe", .code = 31});
  auto cut = list_processes(sim.machine().processes());
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), "Process32NextW failed: " + windows::sim::sim_error(31).display());
  auto found = find_running_process(sim.machine().processes(), 101);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->parent_process_id, 100u);
  EXPECT_FALSE(*find_running_process(sim.machine().processes(), 999));
}

TEST(ProcessInspection, IgnoredNamesAndTheUninstallerHeuristic) {
  for (std::string_view name : {"SEARCHINDEXER.EXE", "system", "Secure System", "ieplore.exe"}) {
    EXPECT_TRUE(is_ignored_process_name(name)) << name;
  }
  for (std::string_view name : {"iexplore.exe", "notepad.exe"}) {
    EXPECT_FALSE(is_ignored_process_name(name)) << name;
  }
  struct HeuristicCase {
    std::string_view process;
    std::string_view software;
    std::optional<std::string> file;
    bool matches;
  };
  const HeuristicCase cases[] = {
      {"steamwebhelper.exe", "Steam", std::nullopt, true},
      {"vlc-uninstall.exe", "VLC", std::nullopt, false},
      {"unins000.exe", "X", std::nullopt, true},
      {"Setup.exe", "X", std::nullopt, true},
      {"installer_x64.exe", "X", std::nullopt, true},
      {"msiexec.exe", "X", std::nullopt, true},
      {"mysetup.exe", "X", std::nullopt, false},
      {"install.exe.bak", "X", std::nullopt, false},
      {"uninstall.exe", "X", "Uninstall.EXE", true},
  };
  for (const HeuristicCase& c : cases) {
    EXPECT_EQ(matches_uninstall_heuristic(c.process, c.software, c.file), c.matches) << c.process;
  }
}

}  // namespace
}  // namespace pelmor::uninstaller

namespace pelmor::uninstaller {
namespace {

// The simulated watched start the workflow tests stand on: it joins the process table with its
// image, ends on the runtime's clock with its script's exit code, and hands off as scripted.
TEST(WatchedStartSim, LivesHandsOffAndRemoves) {
  windows::sim::SimMachine sim;
  const std::string program = "C:\\Apps\\Zeta\\unins000.exe";
  ASSERT_TRUE(sim.files().put(program, {.size = 1}));
  ASSERT_TRUE(sim.files().put("C:\\Apps\\Zeta\\data\\a.bin", {.size = 1}));
  sim.child_processes().script(program, windows::ProcessOutput{3, "", ""});
  sim.child_processes().script_timing(program, {std::chrono::milliseconds(0), false});
  sim.child_processes().script_watched(
      program, {windows::sim::SimChildProcesses::HandOff{"Au_.exe", "C:\\Temp\\Au_.exe",
                                                         std::chrono::milliseconds(0)},
                {"C:\\Apps\\Zeta"},
                {}});
  windows::WatchedStart start;
  start.program = program;
  start.arguments = std::string("/S  /x");
  start.working_directory = "C:\\Apps\\Zeta";
  start.inherit_standard_input = true;
  auto started = sim.machine().child_processes().start_watched(start);
  ASSERT_TRUE(started) << started.error().display();
  const std::uint32_t id = (*started)->process_id();
  // No lifetime: it has ended by the first look, and its copy has too.
  auto code = (*started)->exit_code();
  ASSERT_TRUE(code && *code);
  EXPECT_EQ(**code, 3);
  auto listing = list_processes(sim.machine().processes());
  ASSERT_TRUE(listing);
  EXPECT_TRUE(std::ranges::none_of(*listing, [&](const RunningProcess& p) {
    return p.process_id == id || p.name == "Au_.exe";
  }));
  EXPECT_FALSE(sim.files().exists("C:\\Apps\\Zeta"));
  const auto starts = sim.child_processes().starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_TRUE(starts[0].watched && starts[0].verbatim && starts[0].inherited_input);
  EXPECT_EQ(starts[0].arguments, (std::vector<std::string>{"/S  /x"}));
  // A program with no script does not exist.
  start.program = "C:\\Apps\\gone.exe";
  auto missing = sim.machine().child_processes().start_watched(start);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().win32_code(), 2u);
  // A hang runs until ended, in the table with its image.
  const std::string hang = "C:\\Apps\\hang.exe";
  sim.child_processes().script(hang, windows::ProcessOutput{});
  sim.child_processes().script_timing(hang, {std::chrono::milliseconds(0), true});
  start.program = hang;
  start.arguments = std::vector<std::string>{"a b"};
  auto running = sim.machine().child_processes().start_watched(start);
  ASSERT_TRUE(running);
  EXPECT_EQ(*(*running)->exit_code(), std::nullopt);
  auto found = find_running_process(sim.machine().processes(), (*running)->process_id());
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->name, "hang.exe");
  EXPECT_EQ((*found)->image_path, hang);
}

TEST(RecoveringLock, AHolderLeavingByAnExceptionPoisonsEveryLaterLock) {
  log::testing::CaptureOutput capture;
  RecoveringMutex<int> guarded("pelmor::test", "Test mutex poisoned; recovering state");
  *guarded.lock() = 1;
  EXPECT_FALSE(guarded.poisoned());
  try {
    auto held = guarded.lock();
    *held = 2;
    throw std::runtime_error("half done");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(guarded.poisoned());
  EXPECT_TRUE(capture.find(log::Level::warn, "Test mutex poisoned").empty());
  // The value as the holder left it, with the warning at each lock.
  EXPECT_EQ(*guarded.lock(), 2);
  EXPECT_EQ(*guarded.lock(), 2);
  EXPECT_EQ(capture.find(log::Level::warn, "Test mutex poisoned; recovering state").size(), 2u);
}

}  // namespace
}  // namespace pelmor::uninstaller
