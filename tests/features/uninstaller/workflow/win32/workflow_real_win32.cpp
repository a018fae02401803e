// The uninstall workflow on the real machine under Wine, through the program's command table and
// a real data folder: a stand-in uninstaller listed under the user's own uninstall key hands off
// to a copy of itself that removes its folder and key, and the monitor follows the copy to the
// end; early exits; a running uninstaller restored by a second instance of the program; and a real
// Windows Installer package removed by msiexec.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "commands/command_table.hpp"
#include "commands/invoke.hpp"
#include "context/context.hpp"
#include "core/base/unicode.hpp"
#include "core/events.hpp"
#include "core/json/json.hpp"
#include "core/log/testing/capture_output.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/windows/processes.hpp"
#include "core/windows/real_machine.hpp"
#include "core/windows/registry.hpp"
#include "features/uninstaller/applications/monitor.hpp"
#include "features/uninstaller/applications/software/commands.hpp"
#include "features/uninstaller/applications/uninstall_command.hpp"
#include "features/uninstaller/applications/workflow.hpp"
#include "features/uninstaller/leftovers/workflow_commands.hpp"
#include "support/checkout_paths.hpp"
#include "support/dispatch_call.hpp"
#include "support/managed_machine.hpp"
#include "support/switchable_gate.hpp"
#include "support/temp_folder.hpp"
#include "support/tree.hpp"

namespace pelmor::uninstaller {
namespace {

using namespace std::chrono_literals;
using commands::InvokeReply;
using commands::ReplyStatus;

constexpr std::string_view kOstrichKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\PelmorOstrichWriter";
constexpr std::string_view kOstrich = "Ostrich Writer";
constexpr std::string_view kQuill = "Pelmor Test Quill Notes";
constexpr std::string_view kQuillCode = "{6D1A2B3C-4E5F-4A6B-9C7D-8E9F0A1B2C3D}";

windows::Machine& real() {
  static windows::Machine machine = windows::make_real_machine();
  return machine;
}

// Wine runs no desktop shell, so the entries of the user's own key, which start with the shell's
// token, would be refused ("No desktop shell is running"): a window of this process stands in
// for the shell's, and the uninstaller starts with this process's token through
// CreateProcessWithTokenW. Made once; the system keeps one shell window.
void ensure_stand_in_shell() {
  static const HWND shell = [] {
    HWND window = CreateWindowExW(0, L"STATIC", L"pelmor stand-in shell", WS_OVERLAPPED, 0, 0, 10,
                                  10, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(window, nullptr) << GetLastError();
    // SetShellWindow is exported by user32 but not declared by the headers at hand.
    using SetShell = BOOL(WINAPI*)(HWND);
    const auto set_shell = reinterpret_cast<SetShell>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetShellWindow")));
    EXPECT_NE(set_shell, nullptr);
    if (window != nullptr && set_shell != nullptr && GetShellWindow() == nullptr) {
      EXPECT_TRUE(set_shell(window)) << GetLastError();
    }
    return window;
  }();
  ASSERT_NE(GetShellWindow(), nullptr);
  (void)shell;
}

std::string variable(std::string_view name) {
  auto value = real().environment().get(name);
  EXPECT_TRUE(value && *value) << name;
  return value && *value ? **value : std::string();
}

// The shared desktop. Not the user's own: in the test's prefix that folder is a link to the home
// folder of the account that runs Wine, and the deletion never goes through a link. (Shortcuts of
// the start menu lie too deep below the Windows folder to score as leftovers.)
constexpr std::string_view kDesktop = "C:\\Users\\Public\\Desktop";

std::string start_args(std::string_view name) {
  return R"({"target":{"id":"","name":")" + std::string(name) +
         R"("},"progressStep":1,"totalSteps":3})";
}

std::string job_args(std::string_view job_id) {
  return R"({"jobId":")" + std::string(job_id) + R"("})";
}

bool exists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::path(path), ignored);
}

void write_file(const std::string& path, std::string_view text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(std::filesystem::path(path)) << text;
}

// One instance of the program over the real machine and a data folder, on the real clock.
struct RealProgramRun {
  explicit RealProgramRun(const std::filesystem::path& data)
      : runtime(runtime::RuntimeOptions{}), table(runtime) {
    pelmor::testing::manage_machine(app, real());
    app.state().manage<core::EventSink>(events);
    app.state().manage<context::FeatureGate>(gate);
    EXPECT_TRUE(context::install_app_context(app, runtime, data).empty());
    EXPECT_TRUE(install_installed_software(table, app).empty());
    EXPECT_TRUE(install_uninstall_workflow(table, app).empty());
  }
  ~RealProgramRun() { runtime.shutdown(); }

  InvokeReply call(std::string name, std::string_view args = "{}") {
    return pelmor::testing::call_command(table, app, std::move(name), args);
  }
  std::optional<UninstallWorkflowSnapshot> snapshot() {
    return uninstall_workflow_state_of(app)->current();
  }
  // Waits (on the real clock) until the workflow is terminal or the limit passes.
  std::optional<UninstallWorkflowSnapshot> wait_until_terminal(std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto current = snapshot();
      if (!current || current->is_terminal || std::chrono::steady_clock::now() > until) {
        return current;
      }
      std::this_thread::sleep_for(200ms);
    }
  }

  runtime::Runtime runtime;
  commands::CommandTable table;
  commands::AppHandle app;
  std::shared_ptr<core::RecordingEventSink> events = std::make_shared<core::RecordingEventSink>();
  std::shared_ptr<pelmor::testing::SwitchableGate> gate =
      std::make_shared<pelmor::testing::SwitchableGate>(
          std::vector<std::string>{"uninstaller", "uninstaller_software"});
};

UninstallWorkflowSnapshot started_snapshot(const InvokeReply& reply) {
  EXPECT_EQ(reply.status, ReplyStatus::kOk) << reply.body;
  auto started = json::from_text<UninstallWorkflowSnapshot>(reply.body);
  EXPECT_TRUE(started) << reply.body;
  return started ? *started : UninstallWorkflowSnapshot{};
}

std::optional<windows::ProcessEntry> running_process(std::string_view exe) {
  auto entries = real().processes().snapshot();
  EXPECT_TRUE(entries) << entries.error().display();
  if (!entries) return std::nullopt;
  for (const windows::ProcessEntry& entry : *entries) {
    if (base::ascii_lowered(entry.exe_file) == base::ascii_lowered(exe)) return entry;
  }
  return std::nullopt;
}

const CleanupItem* find_item(const std::vector<CleanupItem>& items, const std::string& path) {
  const std::string lowered = base::ascii_lowered(path);
  for (const CleanupItem& item : items) {
    if (base::ascii_lowered(item.path) == lowered) return &item;
  }
  return nullptr;
}

// Deletes the given leftovers of the workflow, every one selected.
InvokeReply delete_leftovers(RealProgramRun& run, const UninstallWorkflowSnapshot& done,
                             const std::vector<const CleanupItem*>& chosen) {
  json::Value args = json::Value::object();
  args["jobId"] = done.job_id;
  std::vector<CleanupItem> items;
  for (const CleanupItem* item : chosen) {
    items.push_back(*item);
    items.back().selected = true;
  }
  args["items"] = *json::to_value(items);
  return run.call("delete_uninstall_workflow_leftovers", args.dump());
}

// The stand-in uninstaller installed as "Ostrich Writer" under the user's own uninstall key, in
// a folder of the user's programs, with a settings folder and a desktop shortcut it leaves behind.
class RealWorkflowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = variable("LOCALAPPDATA") + "\\Programs\\Ostrich Writer";
    uninstaller_ = folder_ + "\\unins000.exe";
    settings_ = variable("APPDATA") + "\\Ostrich Writer";
    shortcut_ = std::string(kDesktop) + "\\Ostrich Writer.lnk";
    std::filesystem::create_directories(folder_);
    std::filesystem::copy_file(pelmor::checkout::built_program("pelmor_stand_in_uninstaller.exe"),
                               uninstaller_, std::filesystem::copy_options::overwrite_existing);
    write_file(folder_ + "\\ostrich.dat", "data");
    ensure_stand_in_shell();
  }
  void TearDown() override {
    run_.reset();
    (void)real().registry().delete_tree(windows::RegistryRoot::current_user, kOstrichKey);
    for (const std::string& path : {folder_, settings_, shortcut_}) {
      (void)pelmor::testing::remove_tree(std::filesystem::path(path));
    }
  }

  // The entry, its uninstaller told `arguments`.
  void list_ostrich(std::string_view arguments) {
    auto& registry = real().registry();
    const auto root = windows::RegistryRoot::current_user;
    ASSERT_TRUE(windows::write_registry_value(registry, root, kOstrichKey, "DisplayName",
                                              windows::RegSz{std::string(kOstrich)}));
    ASSERT_TRUE(windows::write_registry_value(
        registry, root, kOstrichKey, "UninstallString",
        windows::RegSz{"\"" + uninstaller_ + "\" " + std::string(arguments)}));
    ASSERT_TRUE(windows::write_registry_value(registry, root, kOstrichKey, "InstallLocation",
                                              windows::RegSz{folder_}));
  }
  // What the uninstaller removes as it ends: its folder and its key.
  std::string removals() const {
    return "--remove-folder \"" + folder_ + "\" --remove-key \"" + std::string(kOstrichKey) + "\"";
  }
  bool listed() {
    return windows::read_registry_value(real().registry(), windows::RegistryRoot::current_user,
                                        kOstrichKey, "DisplayName")
        .has_value();
  }
  RealProgramRun& run() {
    if (!run_) run_ = std::make_unique<RealProgramRun>(data_.path());
    return *run_;
  }
  std::filesystem::path workflow_file() const {
    return data_.path() / "state" / "uninstaller" / "workflow.json";
  }

  std::string folder_;
  std::string uninstaller_;
  std::string settings_;
  std::string shortcut_;
  pelmor::testing::TempFolder data_;
  std::unique_ptr<RealProgramRun> run_;
};

// The uninstaller ends at once after starting a copy of itself in %TEMP%; the copy is followed
// until it has removed the folder and the key and ended; the search then offers the settings
// folder and the shortcut, which the deletion removes; clear ends the workflow.
// Windows opens "uninstall.bat." and "uninstall.bat . ." as the batch file itself, so such a name
// runs through the command interpreter, which would run what follows "&": the validation refuses
// it as the script it is.
TEST(RealUninstallValidationTest, ABatchFileNamedWithTrailingDotsIsRefused) {
  pelmor::testing::TempFolder folder;
  pelmor::testing::write_text(folder / "uninstall.bat", "@echo off\r\n");
  const std::string dir = folder.path().string();
  const std::string pwned = (folder / "pwned.txt").string();
  for (std::string_view name : {"uninstall.bat.", "uninstall.bat . .", "UNINSTALL.BAT "}) {
    const std::string program = dir + "\\" + std::string(name);
    auto seen = real().file_system().metadata(program, windows::LinkMode::follow);
    ASSERT_TRUE(seen) << name << ": " << seen.error().display();
    EXPECT_FALSE(seen->is_directory()) << name;
    auto validated = validate_uninstall_command(
        real().environment(), real().file_system(),
        "\"" + program + "\" /S & echo x > " + pwned, "Bat App", dir);
    ASSERT_FALSE(validated) << name << ": " << validated->command_line;
    EXPECT_EQ(validated.error().display(),
              "Refusing to run suspicious uninstall launcher for 'Bat App'")
        << name;
  }
  EXPECT_FALSE(std::filesystem::exists(pwned));
}

TEST_F(RealWorkflowTest, AHandOffIsFollowedToTheEndAndItsLeftoversDeleted) {
  list_ostrich("--hand-off --stay 3000 " + removals());
  write_file(settings_ + "\\settings.json", "{\"theme\":\"dark\"}");
  write_file(shortcut_, "L");

  const UninstallWorkflowSnapshot started =
      started_snapshot(run().call("start_uninstall_workflow", start_args(kOstrich)));
  ASSERT_TRUE(started.process_info);
  EXPECT_EQ(started.status_text, "Running uninstaller");
  EXPECT_EQ(started.process_info->process_name, "unins000.exe");
  const std::uint32_t original = started.process_info->original_process_id;
  const std::string copy_name = "pelmor-Au_" + std::to_string(original) + ".exe";
  // The original has ended; its copy runs on and is among the processes the launch saw appear.
  const auto copy = running_process(copy_name);
  ASSERT_TRUE(copy) << copy_name;
  EXPECT_EQ(copy->parent_process_id, original);
  const auto& children = started.process_info->child_processes;
  EXPECT_NE(std::ranges::find(children, copy->process_id), children.end());
  EXPECT_TRUE(listed());

  const auto done = run().wait_until_terminal(90s);
  ASSERT_TRUE(done);
  ASSERT_TRUE(done->is_terminal) << done->status_text;
  EXPECT_EQ(done->status_text, "Review leftover files") << done->error.value_or("");
  EXPECT_FALSE(running_process(copy_name));
  EXPECT_FALSE(exists(folder_));
  EXPECT_FALSE(listed());
  EXPECT_NE(run().call("fetch_uninstaller_history").body.find(
                "Uninstall completed for 'Ostrich Writer'"),
            std::string::npos);

  const CleanupItem* settings = find_item(done->leftover_items, settings_);
  const CleanupItem* shortcut = find_item(done->leftover_items, shortcut_);
  ASSERT_NE(settings, nullptr) << *json::to_text(done->leftover_items);
  ASSERT_NE(shortcut, nullptr) << *json::to_text(done->leftover_items);
  const InvokeReply deleted = delete_leftovers(run(), *done, {settings, shortcut});
  EXPECT_EQ(deleted.status, ReplyStatus::kOk) << deleted.body;
  EXPECT_NE(deleted.body.find(R"("deleted_count":2,"failed_count":0)"), std::string::npos)
      << deleted.body;
  EXPECT_FALSE(exists(settings_));
  EXPECT_FALSE(exists(shortcut_));
  EXPECT_EQ(run().call("clear_uninstall_workflow", job_args(done->job_id)).body, "null");
  EXPECT_EQ(run().call("get_uninstall_workflow_snapshot").body, "null");
  EXPECT_FALSE(std::filesystem::exists(workflow_file()));
  (void)pelmor::testing::remove_tree(std::filesystem::path(variable("TEMP")) / copy_name);
}

// An uninstaller that fails at once is caught by the check 1.5 s after the start; nothing is
// left: no workflow, no file.
TEST_F(RealWorkflowTest, EarlyExitsEndTheStart) {
  struct EarlyExit {
    std::string_view arguments;
    std::string_view text;
  };
  const EarlyExit cases[] = {
      {"--exit 2", "Uninstaller process exited early with non-zero exit code: 2"},
      {"--exit 0xC0000005",
       "Uninstaller process exited early with non-zero exit code: terminated_by_signal"},
  };
  for (const EarlyExit& c : cases) {
    list_ostrich(c.arguments);
    // The list is read again, as after the front end's refresh.
    EXPECT_EQ(run().call("clear_installed_software_cache").status, ReplyStatus::kOk);
    const auto before = std::chrono::steady_clock::now();
    const InvokeReply reply = run().call("start_uninstall_workflow", start_args(kOstrich));
    EXPECT_GE(std::chrono::steady_clock::now() - before, 1500ms) << c.arguments;
    EXPECT_EQ(reply.body,
              R"({"type":"operation","message":{"message":")" + std::string(c.text) + R"("}})")
        << c.arguments;
    EXPECT_FALSE(run().snapshot()) << c.arguments;
    EXPECT_FALSE(std::filesystem::exists(workflow_file())) << c.arguments;
  }
}

// The program ends while the uninstaller runs; the next instance reads the workflow file, takes
// the uninstaller's tracking back and follows it to the end. (It removes only its key: its own
// folder, where it runs from, is no folder it can remove.)
TEST_F(RealWorkflowTest, ASecondInstanceRestoresTheRunningUninstaller) {
  list_ostrich("--stay 6000 --remove-key \"" + std::string(kOstrichKey) + "\"");
  const UninstallWorkflowSnapshot started =
      started_snapshot(run().call("start_uninstall_workflow", start_args(kOstrich)));
  ASSERT_TRUE(started.process_info);
  const std::uint32_t pid = started.process_info->original_process_id;
  run_.reset();
  ASSERT_TRUE(running_process("unins000.exe"));
  ASSERT_TRUE(std::filesystem::exists(workflow_file()));

  RealProgramRun& second = run();
  auto supervisor = context::managed_task_supervisor(second.app);
  ASSERT_TRUE(supervisor);
  runtime::block_on(second.runtime, restore_uninstall_workflow(second.app, *supervisor));
  EXPECT_EQ(second.snapshot(), started);
  const auto entry = second.app.state().get<UninstallMonitorState>()->get_tracked_process(pid);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->software_name, kOstrich);
  EXPECT_EQ(entry->uninstall_file, "unins000.exe");

  const auto done = second.wait_until_terminal(90s);
  ASSERT_TRUE(done);
  ASSERT_TRUE(done->is_terminal) << done->status_text;
  EXPECT_EQ(done->error, std::nullopt);
  EXPECT_FALSE(running_process("unins000.exe"));
  EXPECT_FALSE(listed());
  EXPECT_NE(second.call("fetch_uninstaller_history").body.find(
                "Uninstall completed for 'Ostrich Writer'"),
            std::string::npos);
}

// A real Windows Installer package: installed by the test, then removed by the workflow through
// msiexec from the System folder with the rewritten command line, followed to the end; the
// folder and the shortcut the test left are found and deleted.
TEST_F(RealWorkflowTest, AWindowsInstallerPackageIsRemovedThroughMsiexec) {
  const std::string msiexec = variable("SystemRoot") + "\\System32\\msiexec.exe";
  const std::string program = variable("ProgramFiles(x86)") + "\\Pelmor Test Quill Notes";
  auto installed = real().child_processes().run(
      msiexec,
      {"/i", pelmor::checkout::built_file("tests/features/uninstaller/software/quill_notes.msi"),
       "ARPINSTALLLOCATION=" + program, "/qn"},
      true, std::chrono::minutes(2));
  ASSERT_TRUE(installed) << installed.error().display();
  ASSERT_EQ(installed->exit_code, 0);
  const std::string notes = variable("APPDATA") + "\\Pelmor Test Quill Notes";
  const std::string link = std::string(kDesktop) + "\\Pelmor Test Quill Notes.lnk";
  write_file(notes + "\\notes.txt", "a note");
  write_file(link, "L");

  log::testing::CaptureOutput capture(log::Level::info);
  const UninstallWorkflowSnapshot started =
      started_snapshot(run().call("start_uninstall_workflow", start_args(kQuill)));
  ASSERT_TRUE(started.process_info) << started.status_text;
  EXPECT_EQ(base::ascii_lowered(started.process_info->process_name), "msiexec.exe");
  // The registry's "MsiExec.exe /I{...}" or "/X{...}" becomes a removal with the basic interface.
  const auto launched = capture.find(log::Level::info, "Successfully launched uninstaller");
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0].field_text("launch_kind"), "Msi");
  EXPECT_EQ(launched[0].field_text("launch_command"),
            "msiexec.exe /x " + std::string(kQuillCode) + " /qb- /norestart");
  capture.detach();
  const auto done = run().wait_until_terminal(180s);
  ASSERT_TRUE(done);
  ASSERT_TRUE(done->is_terminal) << done->status_text;
  EXPECT_EQ(done->error, std::nullopt);
  // The product is gone from the installer's list and its entry from the registry.
  auto product = real().windows_installer().product_info(kQuillCode, "InstallLocation");
  EXPECT_FALSE(product && !product->empty());
  for (auto view : {windows::RegistryView::view_64, windows::RegistryView::view_32}) {
    EXPECT_FALSE(windows::read_registry_value(
        real().registry(), windows::RegistryRoot::local_machine,
        "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + std::string(kQuillCode),
        "DisplayName", view));
  }

  const CleanupItem* folder = find_item(done->leftover_items, notes);
  const CleanupItem* shortcut = find_item(done->leftover_items, link);
  ASSERT_NE(folder, nullptr) << *json::to_text(done->leftover_items);
  ASSERT_NE(shortcut, nullptr) << *json::to_text(done->leftover_items);
  const InvokeReply deleted = delete_leftovers(run(), *done, {folder, shortcut});
  EXPECT_EQ(deleted.status, ReplyStatus::kOk) << deleted.body;
  EXPECT_NE(deleted.body.find(R"("deleted_count":2,"failed_count":0)"), std::string::npos)
      << deleted.body;
  EXPECT_FALSE(exists(notes));
  EXPECT_FALSE(exists(link));
  EXPECT_EQ(run().call("clear_uninstall_workflow", job_args(done->job_id)).body, "null");
}

}  // namespace
}  // namespace pelmor::uninstaller
