// The real machine's service manager, child processes, process termination, file probes, token,
// runner and restarts under Wine. Stand-in programs take the place of the real tools and of a
// real service, so nothing is restarted or changed beyond the throwaway prefix.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "core/log/testing/capture_output.hpp"
#include "core/system/restart.hpp"
#include "core/system/tool_runner.hpp"
#include "core/system/url_opener.hpp"
#include "core/windows/real_machine.hpp"
#include "support/checkout_paths.hpp"
#include "support/tree.hpp"
#include "support/win32/stand_in_services.hpp"

namespace pelmor::windows {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Both paths are worked out during static initialisation, before the first test runs. The tests
// start the tool by this path or copy it under another name.
const std::string kTool = pelmor::checkout::built_program("pelmor_stand_in_tool.exe");
const std::string kService = pelmor::checkout::built_program("pelmor_stand_in_service.exe");

// The machine is built at the first call and then shared by the tests of this program until it
// ends. What a test changes through it, such as an environment variable, stays for the next test
// unless it is put back.
Machine& real() {
  static Machine machine = make_real_machine();
  return machine;
}

// A fresh folder under the temporary folder, removed afterwards.
class PrefixTempFolder {
 public:
  // The process id keeps two runs of the program apart and the counter keeps two folders of one
  // run apart. In process 1234 the first folder is pelmor-real-1234-0 and the second
  // pelmor-real-1234-1.
  PrefixTempFolder() {
    path_ =
        std::filesystem::temp_directory_path() /
        ("pelmor-real-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter_++));
    std::filesystem::create_directories(path_);
  }
  // The removal's result is dropped, so a folder that could not be removed does not fail the test.
  ~PrefixTempFolder() { (void)pelmor::testing::remove_tree(path_); }
  std::string str() const { return path_.string(); }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }
  const std::filesystem::path& path() const { return path_; }

 private:
  // Shared by all objects and never set back, so the name of a removed folder is not used again in
  // the same process.
  static inline int counter_ = 0;
  std::filesystem::path path_;
};

// Widens each char by itself without decoding, so the text must be ASCII: a UTF-8 letter of two
// bytes would become two wide characters.
std::wstring wide(std::string_view text) { return std::wstring(text.begin(), text.end()); }

// --- child processes -------------------------------------------------------------------------

// Deeper than a thread of the default stack (1 MiB on Windows) may go: only the stack asked for
// holds it.
TEST(RealThreadWithStack, ABodyDeeperThanTheDefaultStackRunsToTheEnd) {
  std::size_t touched = 0;
  DWORD thread_id = 0;
  // The body needs a little over 4 MiB and the thread is asked for 8 MiB. The lambda writes to
  // locals of this test by reference and they are read right after the call, so the call must not
  // return before the body has ended.
  const auto ran = real().system_info().run_thread_with_stack(8u << 20, [&] {
    thread_id = GetCurrentThreadId();
    // Without volatile the array and both loops could be optimised away, and the stack would never
    // be used.
    volatile char deep[4u << 20];
    // One write in each 4096 bytes is enough to touch each page. That is 4194304 / 4096 = 1024
    // writes of 1, so the second loop must add up to 1024.
    for (std::size_t i = 0; i < sizeof deep; i += 4096) deep[i] = 1;
    for (std::size_t i = 0; i < sizeof deep; i += 4096) touched += deep[i];
  });
  ASSERT_TRUE(ran) << ran.error().display();
  EXPECT_EQ(touched, (4u << 20) / 4096);
  // The body has to run on a thread of its own, as the stack of the calling thread cannot be
  // enlarged.
  EXPECT_NE(thread_id, GetCurrentThreadId());
}

TEST(RealChildProcesses, ExitCodeAndBothOutputs) {
  auto output =
      real().child_processes().run(kTool, {"--out", "hello", "--err", "oops", "--exit", "7"}, true);
  ASSERT_TRUE(output) << output.error().display();
  EXPECT_EQ(output->exit_code, 7);
  EXPECT_EQ(output->stdout_bytes, "hello");
  EXPECT_EQ(output->stderr_bytes, "oops");

  // Windows keeps an exit code as an unsigned 32-bit number, so -1 is held as 0xFFFFFFFF and has
  // to be read back as signed.
  auto negative = real().child_processes().run(kTool, {"--exit", "-1"}, false);
  ASSERT_TRUE(negative);
  EXPECT_EQ(negative->exit_code, -1);
}

// A parent that read standard output to its end before it looked at standard error would hang
// here: the child blocks on its full error pipe and never closes the other one. Both pipes have to
// be drained at the same time.
TEST(RealChildProcesses, FullPipesDoNotHang) {
  // Far beyond a pipe's buffer on both sides, standard error first.
  auto output = real().child_processes().run(
      kTool, {"--flood-err", "3000000", "--flood-out", "3000000"}, true);
  ASSERT_TRUE(output) << output.error().display();
  EXPECT_EQ(output->stderr_bytes.size(), 3000000u);
  EXPECT_EQ(output->stdout_bytes.size(), 3000000u);
}

TEST(RealChildProcesses, ArgumentsArriveUnchanged) {
  // Each entry is a case for the quoting of a Windows command line. An empty argument vanishes
  // without quotes, an inner quote needs a backslash, and a backslash before the closing quote
  // must be doubled or it would escape that quote. The backslashes of \\server\share stand before
  // no quote and must not be doubled.
  const std::vector<std::string> arguments = {"plain",
                                              "two words",
                                              "",
                                              "quote\"inside",
                                              "trailing\\",
                                              "space and trailing\\",
                                              "\\\\server\\share",
                                              "tab\there",
                                              "Gr\u00fc\u00dfe"};
  std::vector<std::string> call{"--echo-args"};
  call.insert(call.end(), arguments.begin(), arguments.end());
  auto output = real().child_processes().run(kTool, call, true);
  ASSERT_TRUE(output) << output.error().display();
  std::string expected;
  // The tool ends each argument with a newline, so the empty argument shows as an empty line and a
  // lost or split argument changes the text.
  for (const std::string& argument : arguments) expected += argument + "\n";
  EXPECT_EQ(output->stdout_bytes, expected);
}

TEST(RealChildProcesses, StandardInputIsEmptyAndNoOtherHandleIsInherited) {
  // The answer is 0 when the input ends at once. A child left with this program's own standard
  // input could wait there for typing.
  auto input = real().child_processes().run(kTool, {"--read-stdin"}, true);
  ASSERT_TRUE(input) << input.error().display();
  EXPECT_EQ(input->stdout_bytes, "0");

  // The event is made inheritable on purpose of the check: a child started with plain handle
  // inheritance, as redirected output needs, would get it as well unless the start names the
  // handles to pass on.
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE event = CreateEventW(&inheritable, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  char hex[32];
  // An inherited handle has the same value in the child as in the parent, so the child can look
  // for the event by this number. A 64-bit value takes at most 16 hex digits, which fits the
  // buffer.
  std::snprintf(hex, sizeof hex, "%llx",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(event)));
  auto probe = real().child_processes().run(kTool, {"--probe-handle", hex}, true);
  // Closed after the run, as the event has to be open while the child is started for the probe to
  // mean anything.
  CloseHandle(event);
  ASSERT_TRUE(probe) << probe.error().display();
  EXPECT_EQ(probe->stdout_bytes, "clean");
}

TEST(RealChildProcesses, AChildStillRunningAtItsTimeLimitIsEnded) {
  // The steady clock does not jump when the system time is set, so the measured span stays true.
  const auto began = std::chrono::steady_clock::now();
  // The child writes before it sleeps, yet the result is an error and not a partial output: a run
  // cut off at its limit counts as failed.
  auto slow = real().child_processes().run(kTool, {"--out", "early", "--sleep", "30000"}, true,
                                           std::chrono::milliseconds(300));
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().win32_code(), kErrorWaitTimeout);
  // Ended at the limit, not after its 30 s of sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 20s);

  // The same kind of limit must leave a child alone that ends in time: its output and exit code
  // arrive as in a run without one.
  auto quick = real().child_processes().run(kTool, {"--out", "fast", "--exit", "3"}, true, 20s);
  ASSERT_TRUE(quick) << quick.error().display();
  EXPECT_EQ(quick->stdout_bytes, "fast");
  EXPECT_EQ(quick->exit_code, 3);

  core::ToolResolver resolve = [](std::string_view) {
    return base::Result<std::string, WindowsError>(kTool);
  };
  auto ran = core::run_command(real().child_processes(), resolve, "tool", {"--sleep", "30000"},
                               true, std::chrono::seconds(1));
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().display(),
            "Operation failed: Command `tool --sleep 30000` timed out after 1 s");
}

// A watched start runs in the folder it was given, reads the null device as its standard input
// and gets no inheritable handle of ours.
TEST(RealChildProcesses, AWatchedStartRunsInItsFolderWithNothingInherited) {
  PrefixTempFolder folder;
  // The watched start is followed here by its exit code alone, so the child writes its answers to
  // a file. The path is a full one because the child runs in another folder.
  const std::string report = (folder / "report.txt").string();
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE held = CreateEventW(&inherit, TRUE, FALSE, nullptr);
  ASSERT_NE(held, nullptr);
  std::ostringstream hex;
  hex << std::hex << reinterpret_cast<std::uintptr_t>(held);
  WatchedStart start;
  // The program and its arguments are kept apart, so the quoting is left to start_watched.
  start.program = kTool;
  start.arguments =
      std::vector<std::string>{"--to", report, "--cwd", "--read-stdin", "--probe-handle", hex.str()};
  start.working_directory = folder.str();
  auto started = real().child_processes().start_watched(start);
  ASSERT_TRUE(started) << started.error().display();
  // exit_code() has three outcomes: an error, an empty value while the child still runs, and the
  // code once it has ended.
  std::optional<std::int32_t> code;
  // Asks up to 400 times with 50 ms between, which bounds the wait at about 20 s.
  for (int round = 0; round < 400 && !code; ++round) {
    auto exited = (*started)->exit_code();
    ASSERT_TRUE(exited) << exited.error().display();
    code = *exited;
    if (!code) std::this_thread::sleep_for(50ms);
  }
  CloseHandle(held);
  // An empty optional is not equal to 0, so a child that never ended within the rounds fails here
  // too.
  EXPECT_EQ(code, 0);
  std::ifstream in(report);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // The answers stand in the order of the arguments: the working folder with a newline, then 0 for
  // the empty input, then clean for the handle that did not come across.
  EXPECT_EQ(text, folder.str() + "\n0clean");
}

TEST(RealChildProcesses, MissingProgramIsAnError) {
  auto output = real().child_processes().run("C:\\pelmor-missing\\tool.exe", {}, true);
  ASSERT_FALSE(output);
  // 2 is ERROR_FILE_NOT_FOUND and 3 is ERROR_PATH_NOT_FOUND. The folder is missing as well as the
  // program, so either answer is right.
  EXPECT_THAT(output.error().win32_code(), ::testing::AnyOf(2u, 3u));
}

// --- the runner and the restarts ---------------------------------------------------------------

TEST(RealRunner, PolicyOverARealTool) {
  core::ToolResolver resolve = [](std::string_view) {
    return base::Result<std::string, WindowsError>(kTool);
  };
  // The capture has to exist before the command runs, or the warning counted below would be
  // missed.
  log::testing::CaptureOutput log;
  // The tool writes the bytes given in hex: a space, three bytes that are not valid UTF-8, and a
  // newline.
  auto output = core::run_command(real().child_processes(), resolve, "tool",
                                  {"--raw-out", "20bad0ff0a", "--exit", "5"}, true);
  // A nonzero exit is still a successful run at this level. run_command hands the output on, and
  // ensure_command_success judges the code.
  ASSERT_TRUE(output) << output.error().display();
  EXPECT_EQ(log.count(log::Level::warn), 1u);
  auto checked = core::ensure_command_success("tool", {"/x"}, *output, std::nullopt);
  ASSERT_FALSE(checked);
  // The blanks at both ends are trimmed and BA, D0 and FF each become one U+FFFD, whose UTF-8 form
  // is EF BF BD. The command in the text comes from the arguments of this call, so it shows /x and
  // not what was run.
  EXPECT_EQ(checked.error().display(),
            "Operation failed: Command `tool /x` exited with code Some(5): "
            "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  // The same output passes once 5 is named as an accepted exit code.
  EXPECT_TRUE(core::ensure_command_success("tool", {}, *output, 5));

  // Here the real resolver is used with a name that no system folder holds. The check stops at the
  // prefix because the rest of the message depends on the cause.
  auto missing = core::run_command(real().child_processes(),
                                   core::system_tool_resolver(real().known_folders()),
                                   "pelmor-no-such-tool", {"/q"}, true);
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().display(), HasSubstr("Failed to execute pelmor-no-such-tool /q: "));
}

TEST(RealRunner, ToolsResolveInTheSystemFolders) {
  core::ToolResolver resolve = core::system_tool_resolver(real().known_folders());
  auto system = real().known_folders().path(KnownFolder::system);
  auto windows = real().known_folders().path(KnownFolder::windows);
  ASSERT_TRUE(system && windows);
  // A bare name gets .exe added, while a name that has it is kept. shutdown lies in the system
  // folder and explorer in the Windows folder above it, so one folder for both would be wrong.
  EXPECT_EQ(resolve("shutdown"), *system + "\\shutdown.exe");
  EXPECT_EQ(resolve("explorer.exe"), *windows + "\\explorer.exe");
}

class RealRestart : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tool records the name it was started under, so a copy under each name shows which
    // program was chosen.
    for (const char* name : {"shutdown.exe", "taskkill.exe", "explorer.exe"}) {
      std::filesystem::copy_file(kTool, folder_ / name);
    }
    record_ = (folder_ / "record.txt").string();
    // The variable is set in this process and the started children inherit it, which leaves their
    // command lines exactly as the restart code made them.
    ASSERT_TRUE(real().environment().set("PELMOR_STAND_IN_RECORD", record_));
    tools_ = core::restart_tools(real());
    // The lambda reads folder_ through this, so tools_ must not be used after the fixture is gone.
    // shutdown and explorer.exe are both accepted, as .exe is added where it is missing.
    tools_.resolve = [this](std::string_view tool) {
      std::string name(tool);
      if (!name.ends_with(".exe")) name += ".exe";
      return base::Result<std::string, WindowsError>((folder_ / name).string());
    };
  }
  // Runs even when an assertion in SetUp failed. The variables belong to the whole process, so one
  // left set would change the delay, exit code or record file of later tests.
  void TearDown() override {
    (void)real().environment().set("PELMOR_STAND_IN_RECORD", std::nullopt);
    (void)real().environment().set("PELMOR_RESTART_DELAY_SECS", std::nullopt);
    (void)real().environment().set("PELMOR_STAND_IN_EXIT", std::nullopt);
  }

  // The recorded runs; waits a little for a program that was not waited for.
  std::vector<std::string> records(std::size_t at_least) {
    std::vector<std::string> lines;
    // Waits at most about 5 s. With at_least 0 the first reading is returned at once, so
    // records(0) tells what has been written up to now.
    for (int round = 0; round < 100; ++round) {
      // The file is read from its start in each round, so lines kept from the round before would
      // be counted twice. A file that does not exist yet gives no lines.
      lines.clear();
      std::ifstream in(record_);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.size() >= at_least) break;
      std::this_thread::sleep_for(50ms);
    }
    return lines;
  }

  PrefixTempFolder folder_;
  std::string record_;
  core::RestartTools tools_;
};

TEST_F(RealRestart, PcRestartRunsShutdownWithTheDelay) {
  // The blanks around the number must be dropped: " 5 " has to arrive at shutdown as the plain
  // argument 5.
  ASSERT_TRUE(real().environment().set("PELMOR_RESTART_DELAY_SECS", " 5 "));
  ASSERT_TRUE(core::restart_pc(tools_));
  EXPECT_THAT(records(1), ElementsAre("shutdown.exe|/r|/t|5|/f"));
}

TEST_F(RealRestart, PcRestartReportsTheToolsExit) {
  ASSERT_TRUE(real().environment().set("PELMOR_STAND_IN_EXIT", "1"));
  auto refused = core::restart_pc(tools_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "Operation failed: Command `shutdown /r /t 30 /f` exited with code Some(1): No output "
            "captured");
}

TEST_F(RealRestart, ExplorerRestartNeedsTheShellsToken) {
  // Asked here just to learn which outcome to expect, as a desktop shell may or may not run on the
  // system.
  auto token = real().child_processes().shell_user_token();
  auto restarted = core::restart_explorer(tools_);
  if (!token) {
    // Headless Wine runs no shell window: the restart is refused before anything is ended.
    ASSERT_FALSE(restarted);
    EXPECT_THAT(restarted.error().display(), HasSubstr("Cannot restart explorer.exe"));
    // The token has to be obtained before taskkill runs. In the other order a refusal would leave
    // the user with Explorer ended and not started again.
    EXPECT_TRUE(records(0).empty());
    return;
  }
  ASSERT_TRUE(restarted) << restarted.error().display();
  // The order matters: the old Explorer is ended first, then the new one is started. Two lines are
  // waited for, as Explorer itself is not waited for by the restart.
  EXPECT_THAT(records(2), ElementsAre("taskkill.exe|/f|/im|explorer.exe", "explorer.exe"));
}

// --- opening a web address ---------------------------------------------------------------------

// Makes `command` the current user's handler of https addresses while it lives (the user's
// classes come before the machine's), and puts back what was there.
class HttpsHandler {
 public:
  // The top key of the handler, which the destructor may delete as a whole. The command key below
  // lies inside it.
  static constexpr const wchar_t* kClass = L"Software\\Classes\\https";
  static constexpr const wchar_t* kCommand = L"Software\\Classes\\https\\shell\\open\\command";

  // Looks at what exists before it writes, since set() creates the missing keys and the class
  // would then seem to have been there from the start.
  explicit HttpsHandler(const std::wstring& command) {
    HKEY probe = nullptr;
    class_existed_ = RegOpenKeyExW(HKEY_CURRENT_USER, kClass, 0, KEY_READ, &probe) == ERROR_SUCCESS;
    if (probe != nullptr) RegCloseKey(probe);
    wchar_t old[2048];
    // The size counts bytes, not characters. RegGetValueW ends the text it returns with a null, so
    // it can be made into a string directly.
    DWORD size = sizeof old;
    if (RegGetValueW(HKEY_CURRENT_USER, kCommand, nullptr, RRF_RT_REG_SZ, nullptr, old, &size) ==
        ERROR_SUCCESS) {
      old_ = std::wstring(old);
    }
    set(command);
  }
  ~HttpsHandler() {
    // An old command is written back over ours. The whole class is deleted just where the
    // constructor found none, so a class that was there keeps its other keys.
    if (old_) {
      set(*old_);
    } else if (!class_existed_) {
      RegDeleteTreeW(HKEY_CURRENT_USER, kClass);
    }
  }
  bool ok() const { return ok_; }

 private:
  void set(const std::wstring& command) {
    // RegSetKeyValueW creates the keys of the path that are missing. The size is in bytes and
    // includes the ending null: a command of 10 characters gives (10 + 1) * 2 = 22.
    ok_ = RegSetKeyValueW(HKEY_CURRENT_USER, kCommand, nullptr, REG_SZ, command.c_str(),
                          static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))) ==
          ERROR_SUCCESS;
  }
  bool class_existed_ = false;
  // Empty when no command could be read at the start, which is not the same as an empty command.
  std::optional<std::wstring> old_;
  bool ok_ = false;
};

// The program runs elevated, so open_url opens an address only as the desktop shell's user, by
// Explorer started with that user's token. The stand-in is the prefix's handler of https
// addresses here and records each start; the shell's open verb called in this process would
// start it (and a real browser) with the program's own elevated token. Headless Wine runs no
// shell window: open_url then answers why, and nothing starts.
TEST(RealUrlOpener, OpensOnlyAsTheDesktopShellsUser) {
  PrefixTempFolder folder;
  const std::string record = (folder / "record.txt").string();
  ASSERT_TRUE(real().environment().set("PELMOR_STAND_IN_RECORD", record));
  // The shell puts the address in place of %1. The quotes keep the program's path and the address
  // each in one piece.
  HttpsHandler handler(L"\"" + wide(kTool) + L"\" \"%1\"");
  ASSERT_TRUE(handler.ok());
  // The recorded starts, once `at_least` are in or after 2 s.
  auto recorded = [&record](std::size_t at_least) {
    std::vector<std::string> lines;
    for (int round = 0; round < 40; ++round) {
      lines.clear();
      std::ifstream in(record);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      // With at_least 0 the loop does not stop early but runs its full 2 s. A handler started by
      // mistake may write its line late, and an immediate look would miss it.
      if (lines.size() >= at_least && at_least > 0) break;
      std::this_thread::sleep_for(50ms);
    }
    return lines;
  };

  // Decides which branch is expected. When there is no token its error is also needed, as open_url
  // has to repeat the same reason in its message.
  auto token = real().child_processes().shell_user_token();
  // The blanks around the address must be gone in what is opened and in the error text, while the
  // query with its comma must arrive whole.
  auto opened = core::open_url(real(), " https://example.com/sign-in?x=1,2 ");
  if (token) {
    // A shell runs: Explorer, as its user, hands the address to the user's handler.
    ASSERT_TRUE(opened) << opened.error().display();
    EXPECT_THAT(recorded(1),
                ElementsAre("pelmor_stand_in_tool.exe|https://example.com/sign-in?x=1,2"));
  } else {
    ASSERT_FALSE(opened) << "opened without a shell to lend its user's token";
    EXPECT_EQ(opened.error().display(),
              "Operation failed: Failed to open URL: https://example.com/sign-in?x=1,2 (no "
              "running desktop shell to open it as the signed-in user: " +
                  token.error().display() + ")");
    // The error alone is not enough: open_url could have failed after it had already started
    // something.
    EXPECT_TRUE(recorded(0).empty()) << "a handler was started with the program's own token";
  }
  (void)real().environment().set("PELMOR_STAND_IN_RECORD", std::nullopt);
}

// --- process termination -----------------------------------------------------------------------

TEST(RealProcesses, EndsTheProcessesOfOneName) {
  PrefixTempFolder folder;
  const std::string victim = (folder / "pelmor-victim.exe").string();
  std::filesystem::copy_file(kTool, victim);
  // The 60 s of sleep outlast the search below, so the process cannot be gone before it is to be
  // ended.
  ASSERT_TRUE(real().child_processes().start_detached(victim, {"--sleep", "60000"}, nullptr));
  bool seen = false;
  // A detached process may not be in the first snapshot, so up to 100 are taken with 50 ms
  // between, about 5 s in all.
  for (int round = 0; round < 100 && !seen; ++round) {
    auto entries = real().processes().snapshot();
    ASSERT_TRUE(entries) << entries.error().display();
    for (const ProcessEntry& entry : *entries) seen = seen || entry.exe_file == "pelmor-victim.exe";
    if (!seen) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(seen);
  // The name is trimmed, compared without regard to case and taken without its ending, so "
  // PELMOR-VICTIM " has to match pelmor-victim.exe.
  auto ended = terminate_processes_by_name(real().processes(), " PELMOR-VICTIM ");
  ASSERT_TRUE(ended) << ended.error().display();
  EXPECT_EQ(*ended, 1u);
  // Finding no process is a success with the count 0, not an error. It also shows that the ended
  // process is no longer found.
  EXPECT_EQ(terminate_processes_by_name(real().processes(), "pelmor-victim.exe"), 0u);
}

// --- service control ---------------------------------------------------------------------------

// The prefix starts the services Windows starts at boot and that the program's calls need
// running: the RPC service and the Task Scheduler run before any test does, started by the
// prefix itself, not by a first connect (Wine's Task Scheduler connect starts its service, and
// that start is refused while another service is starting). Only reads, so a prefix whose
// services start on demand finds the Task Scheduler stopped.
TEST(RealPrefixServices, TheRpcAndTaskSchedulerServicesRunFromTheStart) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  ASSERT_NE(manager, nullptr) << GetLastError();
  for (const wchar_t* name : {L"RpcSs", L"Schedule"}) {
    // Adds the service's name to a failure inside the loop, which would otherwise not tell which
    // of the two it was. The copy char by char suits these ASCII names.
    SCOPED_TRACE(std::string(name, name + std::wcslen(name)));
    SC_HANDLE service = OpenServiceW(manager, name, SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG);
    ASSERT_NE(service, nullptr) << GetLastError();
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    EXPECT_TRUE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO,
                                     reinterpret_cast<BYTE*>(&status), sizeof status, &needed))
        << GetLastError();
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    // QueryServiceConfigW puts the strings after the structure in the same buffer, so it has to be
    // larger than the structure. The alignment is needed because the bytes are read through a
    // QUERY_SERVICE_CONFIGW pointer.
    alignas(QUERY_SERVICE_CONFIGW) BYTE buffer[8192];
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer);
    EXPECT_TRUE(QueryServiceConfigW(service, config, sizeof buffer, &needed)) << GetLastError();
    EXPECT_EQ(config->dwStartType, static_cast<DWORD>(SERVICE_AUTO_START));
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
}

class RealServices : public ::testing::Test {
 protected:
  static constexpr const wchar_t* kName = L"PelmorStandIn";

  void SetUp() override {
    scm_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(scm_, nullptr) << GetLastError();
    remove();
    // The service's path is quoted because it may hold blanks. The stop delay of 1500 ms gives the
    // tests a stop that takes a known time, and "two words" checks that quoted arguments are kept.
    const std::wstring binary = L"\"" + wide(kService) + L"\" --stop-delay 1500 \"two words\"";
    SC_HANDLE service = pelmor::testing::create_service_when_free(
        scm_, kName, L"pelmor stand-in service", SERVICE_AUTO_START, binary);
    ASSERT_NE(service, nullptr) << GetLastError();
    wchar_t description[] = L"Stands in for a real service";
    SERVICE_DESCRIPTIONW text{description};
    ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &text);
    SERVICE_DELAYED_AUTO_START_INFO delayed{TRUE};
    // The result is kept and not asserted, as a system may refuse this setting. The configuration
    // test then expects what was really set.
    delayed_set_ = ChangeServiceConfig2W(service, SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &delayed);
    // Windows frees the name of a deleted service when its last handle is closed, so a handle left
    // open here would block the removal.
    CloseServiceHandle(service);
  }
  void TearDown() override {
    remove();
    if (scm_ != nullptr) CloseServiceHandle(scm_);
  }

  void remove() { pelmor::testing::delete_service_and_wait(scm_, kName, 5s); }

  std::unique_ptr<ServiceHandle> open(std::uint32_t access) {
    auto manager = services().open_manager(kScManagerConnect);
    EXPECT_TRUE(manager) << manager.error().display();
    // The service was created as PelmorStandIn and is opened in small letters, as service names
    // are compared without regard to case.
    auto service = services().open_service(**manager, "pelmorstandin", access);
    EXPECT_TRUE(service) << service.error().display();
    // Null after a failed open, which the expectation above has already reported. The service
    // handle stays usable though the manager's handle ends with this function.
    return service ? std::move(*service) : nullptr;
  }

  ServiceManager& services() { return real().services(); }

  SC_HANDLE scm_ = nullptr;
  bool delayed_set_ = false;
};

TEST_F(RealServices, IsListedAndConfigured) {
  auto manager = services().open_manager(kScManagerEnumerateService);
  ASSERT_TRUE(manager) << manager.error().display();
  auto list = services().enum_services(**manager);
  ASSERT_TRUE(list) << list.error().display();
  // Compares with regard to case: the list must show the name as it was created, not as open()
  // spells it.
  auto found = std::ranges::find(*list, std::string("PelmorStandIn"), &EnumeratedService::name);
  ASSERT_NE(found, list->end());
  EXPECT_EQ(found->display_name, "pelmor stand-in service");
  // A service with automatic start is started at boot, not when it is created, so it is still
  // stopped here.
  EXPECT_EQ(found->current_state, kServiceStopped);

  // The handle from open() is a temporary that lives until the end of this statement, which is as
  // long as the query needs it.
  ServiceConfigInfo config =
      query_service_config(services(), real().environment(), *open(kServiceQueryConfig));
  // The binary path is split: the program loses its quotes, while the arguments stay one text with
  // theirs.
  EXPECT_EQ(config.executable, kService);
  EXPECT_EQ(config.arguments, R"(--stop-delay 1500 "two words")");
  EXPECT_EQ(config.start_type, kServiceAutoStart);
  EXPECT_EQ(config.description, "Stands in for a real service");
  EXPECT_EQ(config.delayed_auto_start, delayed_set_);

  // Without the right to read the configuration: the defaults.
  EXPECT_EQ(query_service_config(services(), real().environment(), *open(kServiceQueryStatus)),
            ServiceConfigInfo{});
}

TEST_F(RealServices, StartsAndStopsWithBoundedWaits) {
  // Starting needs one right and waiting for the state another, so both are asked for.
  auto starter = open(kServiceStart | kServiceQueryStatus);
  ASSERT_TRUE(start_service_and_wait(services(), *starter, 15s));
  EXPECT_EQ(query_service_status(services(), *starter)->current_state, kServiceRunning);
  EXPECT_TRUE(start_service_and_wait(services(), *starter, 15s));  // running: nothing to do

  // The plain start of a running service is the system's refusal.
  auto again = services().start_service(*starter);
  ASSERT_FALSE(again);
  // The plain call passes the system's refusal on, while start_service_and_wait above treats a
  // running service as done.
  EXPECT_EQ(again.error().win32_code(), kErrorServiceAlreadyRunning);
  EXPECT_EQ(again.error(), windows_error(kErrorServiceAlreadyRunning));

  auto stopper = open(kServiceStop | kServiceQueryStatus);
  // The stand-in takes 1.5 s to stop: a 0.2 s wait runs out and names the wanted state.
  auto early = control_service(services(), *stopper, 200ms);
  ASSERT_FALSE(early);
  // The 1 is SERVICE_STOPPED, the state that was waited for, and not the state the service was in.
  EXPECT_EQ(early.error().display(),
            "Timed out waiting for service state SERVICE_STATUS_CURRENT_STATE(1) (0x80004005)");
  // The stop sent by the timed-out call is still under way, so it is enough to wait for it without
  // sending another. This must come before the next call, which expects a stopped service.
  EXPECT_TRUE(poll_service_state(services(), *stopper, kServiceStopped, 15s));
  EXPECT_TRUE(control_service(services(), *stopper, 15s));  // stopped: nothing to send

  // A direct stop of a stopped service is refused by the system, where control_service above
  // answered success.
  auto not_active = services().send_stop(*stopper);
  ASSERT_FALSE(not_active);
  EXPECT_EQ(not_active.error().win32_code(), kErrorServiceNotActive);
}

TEST_F(RealServices, RefusalsCarryTheSystemsCodes) {
  // Windows fixes the rights when the handle is opened. The start is refused because this handle
  // lacks the right, even though the same user could open one that has it.
  auto query_only = open(kServiceQueryStatus);
  auto denied = services().start_service(*query_only);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().win32_code(), kErrorAccessDenied);

  SC_HANDLE raw = OpenServiceW(scm_, kName, SERVICE_CHANGE_CONFIG);
  ASSERT_NE(raw, nullptr);
  // Changes the start type alone: SERVICE_NO_CHANGE and the null pointers leave the rest as it
  // was.
  ASSERT_TRUE(ChangeServiceConfigW(raw, SERVICE_NO_CHANGE, SERVICE_DISABLED, SERVICE_NO_CHANGE,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  CloseServiceHandle(raw);
  auto disabled =
      start_service_and_wait(services(), *open(kServiceStart | kServiceQueryStatus), 15s);
  ASSERT_FALSE(disabled);
  // The system's code comes back as it is, not as a timeout of the 15 s wait.
  EXPECT_EQ(disabled.error(), windows_error(kErrorServiceDisabled));
}

// --- file probes -------------------------------------------------------------------------------

TEST(RealFileProbes, FolderProbeLeavesNothingAndTouchesNoExistingFile) {
  PrefixTempFolder folder;
  const std::filesystem::path kept = folder / ".pelmor_test";
  { std::ofstream(kept) << "a user's file"; }
  // To find out whether the folder can be written to, the probe has to create something in it. The
  // file here must be neither overwritten nor removed by that.
  EXPECT_TRUE(probe_directory_writable(real().file_probes(), folder.str()));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    names.push_back(entry.path().filename().string());
  }
  // Exactly one name proves two things: the user's file is still there, and the probe removed its
  // own.
  EXPECT_THAT(names, ElementsAre(".pelmor_test"));
  std::ifstream in(kept);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), "a user's file");

  log::testing::CaptureOutput log;
  EXPECT_TRUE(probe_directory_writable(real().file_probes(), "\\\\?\\" + folder.str()));
  EXPECT_TRUE(log.contains(log::Level::debug, "Detected network path"));
  EXPECT_FALSE(probe_directory_writable(real().file_probes(), (folder / "missing").string()));
}

TEST(RealFileProbes, LockedAndSharedFiles) {
  PrefixTempFolder folder;
  const std::string file = (folder / "data.bin").string();
  { std::ofstream(file) << "x"; }
  // Success means that the file is not locked, despite how the name reads. A lock is reported as
  // the error.
  EXPECT_TRUE(check_file_locked(real().file_probes(), file));
  // The probe also takes the path of a file and not just of a folder.
  EXPECT_TRUE(probe_directory_writable(real().file_probes(), file));

  // This handle shares reading, writing and deleting, so an open file alone must not count as
  // locked.
  HANDLE shared = CreateFileW(wide(file).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(shared, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(check_file_locked(real().file_probes(), file));
  CloseHandle(shared);

  // Sharing is limited to reading, so an open for writing fails while this handle exists, even
  // though the handle itself just reads.
  HANDLE exclusive = CreateFileW(wide(file).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
  log::testing::CaptureOutput log;
  auto locked = check_file_locked(real().file_probes(), file);
  // Closed before the assertions, as a failed one leaves the test at once and the open file would
  // then hinder the folder's removal.
  CloseHandle(exclusive);
  ASSERT_FALSE(locked);
  // 32 is ERROR_SHARING_VIOLATION. It is what tells a file in use from a missing or a protected
  // one.
  EXPECT_EQ(locked.error().cause.win32_code(), 32u);
  EXPECT_EQ(locked.error().message,
            "File is locked or inaccessible: " + windows_error(32).display());
  EXPECT_TRUE(log.contains(log::Level::warn, "File access check failed for"));

  auto missing = check_file_locked(real().file_probes(), (folder / "none.bin").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().cause.win32_code(), kErrorFileNotFound);
}

TEST(RealFileProbes, ReadOnlyFile) {
  PrefixTempFolder folder;
  const std::string file = (folder / "read-only.bin").string();
  { std::ofstream(file) << "x"; }
  ASSERT_TRUE(SetFileAttributesW(wide(file).c_str(), FILE_ATTRIBUTE_READONLY));
  // A direct open shows whether this system enforces the attribute at all. Where it does not, the
  // checks below would have nothing to detect.
  HANDLE direct =
      CreateFileW(wide(file).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (direct != INVALID_HANDLE_VALUE) {
    // Wine run as root maps the attribute to permissions that root ignores.
    CloseHandle(direct);
    // GTEST_SKIP leaves the test at once, so the attribute has to be cleared before it.
    SetFileAttributesW(wide(file).c_str(), FILE_ATTRIBUTE_NORMAL);
    GTEST_SKIP() << "this system lets read-only files be opened for writing";
  }
  auto locked = check_file_locked(real().file_probes(), file);
  ASSERT_FALSE(locked);
  // A read-only file gives access denied and not the sharing violation of a file in use.
  EXPECT_EQ(locked.error().cause.win32_code(), kErrorAccessDenied);
  EXPECT_FALSE(probe_directory_writable(real().file_probes(), file));
  // Windows does not delete a file marked read-only, so the mark is taken off before the folder's
  // destructor runs.
  SetFileAttributesW(wide(file).c_str(), FILE_ATTRIBUTE_NORMAL);
}

// --- clipboard -----------------------------------------------------------------------------------

TEST(RealClipboard, HeldByAnotherThreadFailsAtOnce) {
  // Put there first so that the last check can show that the refused call left the text unchanged.
  ASSERT_TRUE(set_clipboard_text(real().clipboard(), "before"));
  // Both events are manual-reset and stay set, so it does not matter whether a thread waits before
  // or after the other one signals.
  HANDLE opened = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // A second thread is needed because the clipboard is held by the thread that opened it, and that
  // thread also has to close it. It signals opened even when OpenClipboard failed, so that the
  // test does not wait forever.
  std::thread holder([&] {
    bool held = OpenClipboard(nullptr);
    SetEvent(opened);
    WaitForSingleObject(release, INFINITE);
    if (held) CloseClipboard();
  });
  // Without this wait the test could try the clipboard before the other thread holds it.
  WaitForSingleObject(opened, INFINITE);
  // Headless Wine does not keep the clipboard to the thread that opened it.
  const bool exclusive = !OpenClipboard(nullptr);
  // The trial open succeeded, so this thread now has the clipboard and must give it back.
  if (!exclusive) CloseClipboard();
  // The empty success stands in where the clipboard is not exclusive. It is never looked at, as
  // the test is skipped further down.
  auto refused = exclusive ? set_clipboard_text(real().clipboard(), "after")
                           : base::Result<void, WindowsError>();
  SetEvent(release);
  // Nothing between the thread's start and this join may leave the test early: destroying a thread
  // that was not joined ends the whole program. The assertions therefore come after it.
  holder.join();
  CloseHandle(opened);
  CloseHandle(release);
  if (!exclusive) GTEST_SKIP() << "this system does not hold the clipboard for one thread";
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), windows_error(kErrorAccessDenied));
  auto text = real().clipboard().text();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, std::optional<std::string>("before"));
}

// --- token ---------------------------------------------------------------------------------------

TEST(RealIdentity, AccountIsQualifiedByItsDomain) {
  auto user = current_windows_user(real().identity());
  ASSERT_TRUE(user) << user.error().display();
  wchar_t name[256];
  DWORD size = 256;
  ASSERT_TRUE(GetUserNameW(name, &size));
  // GetUserNameW takes the size in characters and returns the length with the ending null. For Ann
  // it gives 4, so size - 1 keeps the three letters.
  std::string account(name, name + size - 1);
  // Accepts Ann alone or DOMAIN\Ann. The backslash belongs to the comparison, since without it
  // JoAnn would pass as well.
  EXPECT_TRUE(user->account_name == account || user->account_name.ends_with("\\" + account))
      << user->account_name;
}

}  // namespace
}  // namespace pelmor::windows
