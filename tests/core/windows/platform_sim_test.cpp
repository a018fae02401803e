// Processes, the process token, the clipboard, the file probes, the start-up box and their machine
// image sections, on the simulated machine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/log/testing/capture_output.hpp"
#include "core/windows/gates.hpp"
#include "core/windows/processes.hpp"
#include "core/windows/sim/sim_machine.hpp"

namespace pelmor::windows {
namespace {

// Unwraps two layers: the outer result says whether the read worked, the inner optional whether
// there was any text. A failed read is recorded as a test failure here and then returned as
// nullopt, so a caller that expects nullopt still can't pass on a broken read.
std::optional<std::string> read_clipboard_text(Clipboard& clipboard) {
  auto text = clipboard.text();
  EXPECT_TRUE(text) << text.error().display();
  return text ? *text : std::nullopt;
}

using ::testing::ElementsAre;
using ::testing::Pair;

TEST(NormalizeProcessName, Table) {
  // Blanks are trimmed before the suffix is looked for, or "app.EXE " would keep its extension.
  // One ".exe" is removed, in any case and once only: "widgets.exe.exe" gives "widgets.exe". A
  // name with nothing left gives an empty string.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Widgets", "widgets"},
      {"widgets.exe", "widgets"},
      {"  WIDGETS.EXE \t", "widgets"},
      {"widgets.exe.exe", "widgets.exe"},
      {".exe", ""},
      {"   ", ""},
      {"\u00C9DITEUR.EXE", "\u00C9diteur"},  // non-ASCII letters keep their case
      {"app.EXE ", "app"},
  };
  for (const auto& [name, normalized] : cases) {
    EXPECT_EQ(normalize_process_name(name), normalized) << name;
  }
}

TEST(TerminateProcessesByName, EndsMatchesOfOwnSessionOnly) {
  sim::SimMachine sim;
  auto& processes = sim.processes();
  // The id is kept so that the record of ended processes can be checked against this very process.
  const std::uint32_t mine = processes.add("Widgets.exe", 1);
  processes.add("Widgets.exe", 2);  // another user's
  processes.add("widgets.exe.exe", 1);
  processes.add("explorer.exe", 1);
  processes.add("widgets.exe", 1, false, 0);
  auto ended = terminate_processes_by_name(processes, " WIDGETS.EXE ");
  ASSERT_TRUE(ended);
  // Five processes were added. Three normalize to "widgets", but the one in session 2 is passed
  // over, so two end and three remain.
  EXPECT_EQ(*ended, 2u);
  ASSERT_EQ(processes.ended().size(), 2u);
  EXPECT_THAT(processes.ended().front(), Pair(mine, 1u));
  EXPECT_EQ(processes.processes().size(), 3u);

  // Only the last extension goes, in the request and in the process name alike: both become
  // "widgets.exe", which matches the "widgets.exe.exe" process that the first call left running.
  auto double_extension = terminate_processes_by_name(processes, "widgets.exe.EXE");
  ASSERT_TRUE(double_extension);
  EXPECT_EQ(*double_extension, 1u);
  // Finding no match is a success with a count of zero, not an error.
  EXPECT_EQ(terminate_processes_by_name(processes, "nothing-runs-this"), 0u);
}

TEST(TerminateProcessesByName, BlankNameAsksNothing) {
  sim::SimMachine sim;
  sim.processes().add("x.exe", 1);
  // With no limit on its times, this fault hits every matching process call. The zeros below
  // therefore show that a blank name returns before the process list is asked for anything.
  sim.add_fault({.call = "processes.*", .path = {}, .code = 5, .times = std::nullopt});
  EXPECT_EQ(terminate_processes_by_name(sim.processes(), ".exe"), 0u);
  EXPECT_EQ(terminate_processes_by_name(sim.processes(), "  "), 0u);
  // A name that isn't blank does reach the faulted calls, which proves that the fault was armed
  // during the two checks above.
  auto refused = terminate_processes_by_name(sim.processes(), "x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().win32_code(), kErrorAccessDenied);
}

TEST(TerminateProcessesByName, FirstFailureStopsTheWalk) {
  sim::SimMachine sim;
  sim.processes().add("game.exe", 1);
  // The protected process sits between two that could be ended, so the results tell a walk that
  // stops from one that skips the failure and goes on.
  sim.processes().add("game.exe", 1, /*is_protected=*/true);
  sim.processes().add("game.exe", 1);
  auto ended = terminate_processes_by_name(sim.processes(), "game");
  ASSERT_FALSE(ended);
  // The displayed code is the HRESULT form of Win32 error 5: 0x80070000 plus 5.
  EXPECT_EQ(ended.error().display(), "Access is denied. (0x80070005)");
  EXPECT_EQ(sim.processes().ended().size(), 1u);  // the first stays ended
  // Three were added and one ended. The protected one and the one after it remain, the latter
  // because the walk never got that far.
  EXPECT_EQ(sim.processes().processes().size(), 2u);
}

TEST(SimIdentity, LocalAccountHasNoBackslash) {
  sim::SimMachine sim;
  auto user = current_windows_user(sim.identity());
  ASSERT_TRUE(user);
  EXPECT_EQ(user->account_name, "DESKTOP-PELMOR\\Player");
  sim.identity().set(
      {.domain = "", .account = "gamer", .sid = "S-1-5-21-1-2-3-1001", .elevated = false});
  // With an empty domain the account stands alone, without a leading backslash. The default
  // identity above shows the joined form.
  EXPECT_EQ(current_windows_user(sim.identity())->account_name, "gamer");
  // Comparing with false requires a successful answer of "not elevated". The EXPECT_FALSE on the
  // next call instead tests that the result holds an error, so the two forms aren't
  // interchangeable.
  EXPECT_EQ(is_process_elevated(sim.identity()), false);
  sim.fail_next("identity.is_elevated", 5);
  EXPECT_FALSE(is_process_elevated(sim.identity()));
}

TEST(SimClipboard, StoresNulTerminatedUtf16) {
  sim::SimMachine sim;
  auto& clipboard = sim.clipboard();
  ASSERT_TRUE(set_clipboard_text(clipboard, ""));
  // The count constructor is needed: a string built from an empty literal would have no units at
  // all, not even the terminator.
  EXPECT_EQ(clipboard.block(), std::u16string(1, u'\0'));  // 2 bytes: the terminator alone
  ASSERT_TRUE(set_clipboard_text(clipboard, "a\U0001F3AE"));
  // Four units: one for "a", two for the emoji and one for the terminator. The length is given
  // because construction from a bare pointer would stop at the NUL.
  EXPECT_EQ(clipboard.block(), std::u16string(u"a\U0001F3AE\0", 4));  // a surrogate pair
}

TEST(SimClipboard, NulIsRefusedAndTheClipboardKept) {
  sim::SimMachine sim;
  auto& clipboard = sim.clipboard();
  ASSERT_TRUE(set_clipboard_text(clipboard, "before"));
  // The explicit lengths keep the NULs inside the views. The last case matters as much as the
  // others: a trailing NUL is refused too, rather than taken for the terminator.
  for (std::string_view text :
       {std::string_view("\0ab", 3), std::string_view("a\0b", 3), std::string_view("ab\0", 3)}) {
    auto refused = set_clipboard_text(clipboard, text);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(),
              "Clipboard text cannot contain embedded NUL characters (0x80070057)");
  }
  // The old text survives, so the check has to come before the clipboard is emptied.
  EXPECT_EQ(read_clipboard_text(clipboard), std::optional<std::string>("before"));
}

TEST(SimClipboard, HeldByAnotherProgramFailsAtOnce) {
  sim::SimMachine sim;
  ASSERT_TRUE(set_clipboard_text(sim.clipboard(), "before"));
  sim.clipboard().set_held_elsewhere(true);
  auto refused = set_clipboard_text(sim.clipboard(), "after");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Access is denied. (0x80070005)");
  sim.clipboard().set_held_elsewhere(false);
  // Because the failed call never got hold of the clipboard, it had no chance to empty it, and the
  // earlier text is still there.
  EXPECT_EQ(read_clipboard_text(sim.clipboard()), std::optional<std::string>("before"));

  // Emptied, then the data refused: the clipboard is left empty, as on Windows.
  sim.fail_next("clipboard.set_data", 8);
  EXPECT_FALSE(set_clipboard_text(sim.clipboard(), "after"));
  // The default-constructed optional means no text at all, which differs from an empty string.
  EXPECT_EQ(read_clipboard_text(sim.clipboard()), std::optional<std::string>());
}

TEST(FileProbes, LockedReadOnlyAndMissingFiles) {
  sim::SimMachine sim;
  auto& probes = sim.file_probes();
  ASSERT_TRUE(sim.files().put("C:\\Games\\save.dat", {}));
  ASSERT_TRUE(sim.files().put("C:\\Games\\open.dat", {.locked = true}));
  ASSERT_TRUE(sim.files().put("C:\\Games\\ro.dat", {.attributes = sim::kFileAttributeReadOnly}));
  // Capturing starts before the first probe, so the warning checked below is caught.
  log::testing::CaptureOutput log;

  // The path differs in case from the stored one, so this also covers case-insensitive lookup.
  EXPECT_TRUE(check_file_locked(probes, "c:\\games\\SAVE.dat"));
  auto locked = check_file_locked(probes, "C:\\Games\\open.dat");
  ASSERT_FALSE(locked);
  // The message puts a fixed prefix before the system's own text, while the original error stays
  // available as the cause. The checks below read the code from there.
  EXPECT_EQ(locked.error().message,
            "File is locked or inaccessible: The process cannot access the file because it is "
            "being used by another process. (0x80070020)");
  EXPECT_TRUE(log.contains(log::Level::warn, "File access check failed for C:\\Games\\open.dat"));

  // A read-only file counts as inaccessible even though nobody holds it, so the check asks for
  // more than read access.
  auto read_only = check_file_locked(probes, "C:\\Games\\ro.dat");
  ASSERT_FALSE(read_only);
  EXPECT_EQ(read_only.error().cause.win32_code(), kErrorAccessDenied);
  auto missing = check_file_locked(probes, "C:\\Games\\none.dat");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().cause.win32_code(), kErrorFileNotFound);

  // Given a file instead of a folder, the probe answers for that file: true if it can be written,
  // false if it is read-only or missing.
  EXPECT_TRUE(probe_directory_writable(probes, "C:\\Games\\save.dat"));
  EXPECT_FALSE(probe_directory_writable(probes, "C:\\Games\\ro.dat"));
  EXPECT_FALSE(probe_directory_writable(probes, "C:\\Games\\none.dat"));
}

TEST(FileProbes, FoldersAreProbedWithAFreshFile) {
  sim::SimMachine sim;
  auto& probes = sim.file_probes();
  ASSERT_TRUE(sim.files().put("C:\\Games", sim::SimFileInfo::folder()));
  ASSERT_TRUE(sim.files().put(
      "C:\\Windows\\System32",
      {.kind = sim::SimFileKind::directory, .attributes = sim::kFileAttributeReadOnly}));
  ASSERT_TRUE(sim.files().put("\\\\server\\share\\folder", sim::SimFileInfo::folder()));
  log::testing::CaptureOutput log;

  // The trailing backslash must not matter, as the folder was stored without one.
  EXPECT_TRUE(probe_directory_writable(probes, "C:\\Games\\"));
  EXPECT_FALSE(probe_directory_writable(probes, "C:\\Windows\\System32"));
  // Two folders were probed but only one file was created: the refused attempt in the read-only
  // folder doesn't count.
  EXPECT_EQ(probes.probe_files_created(), 1u);
  // This has to run before the share is probed, since the captured log would hold the message from
  // then on.
  EXPECT_FALSE(log.contains(log::Level::debug, "Detected network path"));
  EXPECT_TRUE(probe_directory_writable(probes, "\\\\server\\share\\folder"));
  EXPECT_TRUE(log.contains(log::Level::debug,
                           "Detected network path \\\\server\\share\\folder while checking"));
  // The same folder passed above, so the false result comes from the failed creation alone and not
  // from the folder's attributes.
  sim.fail_next("file_probes.create_probe_file", 5);
  EXPECT_FALSE(probe_directory_writable(probes, "C:\\Games"));
}

TEST(StartupErrorBox, TitleStyleAndLineBreaks) {
  StartupErrorBox box = startup_error_box("Run as administrator.\n\nDetail: x");
  EXPECT_EQ(box.title, u"pelmor startup error");
  // Line feeds go through as they are, with no carriage returns added.
  EXPECT_EQ(box.text, u"Run as administrator.\n\nDetail: x");
  EXPECT_EQ(box.style, 0x00050010u);
  EXPECT_EQ(startup_error_box("").text, u"");
}

TEST(PlatformImage, SectionsLoadAndDumpBack) {
  // In a raw string the doubled backslashes reach the JSON parser, which turns each pair into one.
  constexpr std::string_view kImage = R"({
    "services": {"Spooler": {"display_name": "Print Spooler", "state": 4, "start_type": 2,
                             "binary_path": "C:\\Windows\\System32\\spoolsv.exe",
                             "stop_pending_queries": null}},
    "processes": [{"exe": "explorer.exe", "session": 1, "pid": 4100}],
    "identity": {"domain": "", "account": "gamer", "elevated": false},
    "clipboard": {"text": "copied"},
    "files": {"C:\\Games": {"directory": true}},
    "child_processes": {"shell_running": false,
                        "programs": {"C:\\Windows\\System32\\shutdown.exe": {"exit_code": 5}}}
  })";
  auto sim = sim::SimMachine::from_image(kImage);
  ASSERT_TRUE(sim) << sim.error();
  // The service is stored as "Spooler" and found as "spooler", so lookup ignores case.
  EXPECT_EQ(sim->services().get("spooler")->display_name, "Print Spooler");
  EXPECT_EQ(sim->services().get("spooler")->stop_pending_queries, std::nullopt);
  EXPECT_EQ(sim->processes().processes().at(0).entry.process_id, 4100u);
  EXPECT_EQ(sim->identity().token().account, "gamer");
  EXPECT_EQ(read_clipboard_text(sim->clipboard()), std::optional<std::string>("copied"));
  EXPECT_TRUE(sim->file_probes().is_directory("c:\\games"));
  EXPECT_FALSE(sim->child_processes().shell_running());

  auto again = sim::SimMachine::from_image(sim->dump_image());
  ASSERT_TRUE(again) << again.error();
  // The two dumps are compared with each other, not with the input text, whose layout a dump
  // needn't repeat. Comparing the services directly as well would reveal a field that the dump
  // leaves out.
  EXPECT_EQ(again->dump_image(), sim->dump_image());
  EXPECT_EQ(again->services().services(), sim->services().services());

  auto wrong = sim::SimMachine::from_image(R"({"services": {"X": {"state": "running"}}})");
  ASSERT_FALSE(wrong);
  EXPECT_THAT(wrong.error(),
              ::testing::HasSubstr("service `X`: member `state` has the wrong type"));
  // An unknown member is an error, so a misspelt name in an image can't be silently ignored.
  auto unknown = sim::SimMachine::from_image(R"({"files": {"C:\\x": {"colour": true}}})");
  ASSERT_FALSE(unknown);
  EXPECT_THAT(unknown.error(), ::testing::HasSubstr("unknown member `colour`"));
}

TEST(SimThreadWithStack, RecordsTheStackAskedForAndFailsWithNothingRunWhenTold) {
  sim::SimMachine sim;
  bool ran = false;
  ASSERT_TRUE(sim.system_info().run_thread_with_stack(8u << 20, [&ran] { ran = true; }));
  // The flag is read straight after the call without any join, which relies on the function having
  // finished by the time the call returns.
  EXPECT_TRUE(ran);
  sim.fail_next("system_info.run_thread_with_stack", 8);  // ERROR_NOT_ENOUGH_MEMORY
  // Reset, or the value left by the first run would hide whether the refused call ran the
  // function.
  ran = false;
  const auto refused = sim.system_info().run_thread_with_stack(1u << 20, [&ran] { ran = true; });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().win32_code(), 8u);
  EXPECT_FALSE(ran);
  // The refused request is recorded as well, so both sizes appear in call order: 8u << 20 is
  // 8388608 bytes and 1u << 20 is 1048576.
  EXPECT_EQ(sim.system_info().thread_stack_requests(), (std::vector<std::size_t>{8u << 20, 1u << 20}));
}

}  // namespace
}  // namespace pelmor::windows
