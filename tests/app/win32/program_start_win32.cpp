// pelmor.exe started for real in the test's Wine prefix: the build gate's box, read and answered
// by the window probe, and the whole start-up with the real machine and the Win32 shell, driven
// from outside as a person would (the window's close box, the tray menu's Quit). Then the same
// start in this process, where the tray menu can be read back (Wine refuses another process's
// menu): the performance-mode check mark from the stored state and after each toggle.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h.
#include <shellapi.h>
#include <shlobj.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/activation.hpp"
#include "app/hooks.hpp"
#include "app/install.hpp"
#include "app/setup.hpp"
#include "app/shell_context.hpp"
#include "app/startup_health.hpp"
#include "app/startup_tasks.hpp"
#include "app/tray.hpp"
#include "context/context.hpp"
#include "context/state_records.hpp"
#include "core/events.hpp"
#include "core/http/testing/loopback_server.hpp"
#include "core/json/parse.hpp"
#include "core/log/testing/capture_output.hpp"
#include "core/runtime/runtime.hpp"
#include "core/storage/data_files.hpp"
#include "core/windows/real_machine.hpp"
#include "core/windows/win32/shell_win32.hpp"
#include "features/performance_mode/models.hpp"
#include "features/performance_mode/storage.hpp"
#include "shell/webview_runtime.hpp"
#include "support/checkout_paths.hpp"
#include "support/managed_machine.hpp"
#include "support/scoped_environment.hpp"
#include "support/scoped_machine_variable.hpp"
#include "support/temp_folder.hpp"
#include "support/win32/child_process.hpp"
#include "tools/service_double/service_double.hpp"

namespace pelmor::app {
namespace {

using namespace std::chrono_literals;
using namespace testing;

TEST(StartGateWineTest, AnOldWindowsBuildGetsTheBoxAndExit1) {
  const ScopedWindowsBuild build(L"9600");
  ASSERT_TRUE(build.owned());
  Child program = start(quoted(pelmor::checkout::built_program_wide("pelmor.exe")));
  Child probe = start(quoted(pelmor::checkout::built_program_wide("pelmor_window_probe.exe")) +
                          L" \"pelmor startup error\" OK",
                      {.capture_output = true});
  const std::string printed = read_all(probe.output);
  EXPECT_EQ(finish(probe, 60000), 0u) << printed;
  // The box's text as the probe prints it, a line at a time.
  for (const char* line :
       {"pelmor requires Windows 10 or later and cannot start on this version of "
        "Windows.",
        "Detected Windows build: 9600.", "Minimum supported build: 10240."}) {
    EXPECT_NE(printed.find(line), std::string::npos) << line << "\n" << printed;
  }
  EXPECT_EQ(finish(program, 30000), 1u);
}

std::wstring known_folder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::wstring out;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path))) out = path;
  CoTaskMemFree(path);
  return out;
}

std::wstring wide(std::string_view text) { return std::wstring(text.begin(), text.end()); }

bool is_directory(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The program's own data folder in the prefix's roaming profile, gone while the object lives
// from its start and again at its end, whatever an earlier case or run of the same prefix left
// there and however this case ends.
class FreshProgramFolder {
 public:
  explicit FreshProgramFolder(std::wstring path) : path_(std::move(path)) { remove(); }
  ~FreshProgramFolder() { remove(); }
  FreshProgramFolder(const FreshProgramFolder&) = delete;
  FreshProgramFolder& operator=(const FreshProgramFolder&) = delete;
  const std::wstring& path() const { return path_; }

 private:
  void remove() {
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(path_), ignored);
  }
  std::wstring path_;
};

// A WebView2 Runtime as the program looks for one, for the current user: its registration and its
// library, a stand-in whose environment never starts (Wine has no WebView2), so the window stays
// blank and the rest of the start-up goes on.
class RegisteredRuntime {
 public:
  static constexpr wchar_t kVersion[] = L"120.0.2210.91";

  // A machine-wide runtime, the only kind the elevated program loads: registered in HKLM's
  // 32-bit view, its library below Program Files (x86).
  RegisteredRuntime()
      : registration_(
            HKEY_LOCAL_MACHINE,
            (L"Software\\Microsoft\\EdgeUpdate\\Clients\\" + wide(webview::kRuntimeClientId))
                .c_str(),
            L"pv", kVersion, KEY_WOW64_32KEY) {
    std::wstring folder = known_folder(FOLDERID_ProgramFilesX86);
    for (const wchar_t* part :
         {L"Microsoft", L"EdgeWebView", L"Application", kVersion, L"EBWebView", L"x64"}) {
      folder += L"\\";
      folder += part;
      CreateDirectoryW(folder.c_str(), nullptr);
    }
    library_ = folder + L"\\EmbeddedBrowserWebView.dll";
    made_ = CopyFileW(pelmor::checkout::built_program_wide("pelmor_fake_webview.dll").c_str(),
                      library_.c_str(), FALSE) != FALSE;
  }
  RegisteredRuntime(const RegisteredRuntime&) = delete;
  RegisteredRuntime& operator=(const RegisteredRuntime&) = delete;
  ~RegisteredRuntime() { DeleteFileW(library_.c_str()); }

  bool owned() const { return registration_.owned() && made_; }

 private:
  ScopedRegistryString registration_;
  std::wstring library_;
  bool made_ = false;
};

struct WindowSearch {
  DWORD process = 0;
  const wchar_t* window_class = nullptr;
  HWND found = nullptr;
};

BOOL CALLBACK match_window(HWND hwnd, LPARAM context) {
  auto* search = reinterpret_cast<WindowSearch*>(context);
  DWORD owner = 0;
  GetWindowThreadProcessId(hwnd, &owner);
  wchar_t name[64] = {};
  GetClassNameW(hwnd, name, 64);
  if (owner == search->process && std::wstring(name) == search->window_class) {
    search->found = hwnd;
    return FALSE;
  }
  return TRUE;
}

// The child's top-level window of `window_class`, or nullptr.
HWND window_of(const Child& child, const wchar_t* window_class) {
  WindowSearch search{child.process.dwProcessId, window_class};
  EnumWindows(&match_window, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Whether the notification area has icon `id` of `owner`: modifying nothing succeeds only for an
// icon that is there.
bool has_tray_icon(HWND owner, UINT id) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = owner;
  data.uID = id;
  return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

UINT tray_command(std::string_view id) {
  const auto items = tray_menu_items();
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].id == id) return windows::win32::kFirstTrayCommand + static_cast<UINT>(i);
  }
  ADD_FAILURE() << "no tray item " << id;
  return 0;
}

TEST(ProgramStartWineTest, StartsWithItsFolderTrayAndWindowHidesOnCloseAndQuitsFromTheTray) {
  const ScopedWindowsBuild build(L"19045");
  ASSERT_TRUE(build.owned());
  const RegisteredRuntime runtime;
  ASSERT_TRUE(runtime.owned());
  const std::wstring roaming = known_folder(FOLDERID_RoamingAppData);
  ASSERT_FALSE(roaming.empty());
  // The start is the first one: it makes the folder itself.
  const FreshProgramFolder fresh(roaming + L"\\" + wide(kAppIdentifier));
  const std::wstring& data_folder = fresh.path();
  ASSERT_FALSE(is_directory(data_folder));
  const pelmor::testing::ScopedEnvironment loopback_only("PELMOR_LOOPBACK_ONLY", "1");
  // A benign emergency policy and no update, so the start neither retries nor installs.
  auto updates = http::testing::LoopbackServer::start().value();
  updates->route("/windows/emergency.json",
                 http::testing::ScriptedResponse::text(
                     200, R"({"minimumVersion":"0.0.1","forceInstall":false})"));
  updates->route("/windows/latest/exe.json", http::testing::ScriptedResponse::text(204, ""));
  // The update origin is the machine's own variable (the system's key of this test's prefix); the
  // process environment the program inherits names another server for the policy and the
  // updates, which must hear nothing.
  windows::Machine variables_machine(windows::make_real_machine());
  const pelmor::testing::ScopedMachineVariable update_origin(
      variables_machine, "PELMOR_UPDATE_ORIGIN", updates->url(""));
  auto planted = http::testing::LoopbackServer::start().value();
  const pelmor::testing::ScopedEnvironment user_origin("PELMOR_UPDATE_ORIGIN", planted->url(""));
  const pelmor::testing::ScopedEnvironment user_policy("PELMOR_EMERGENCY_UPDATE_URL",
                                                       planted->url("/windows/emergency.json"));

  Child program = start(quoted(pelmor::checkout::built_program_wide("pelmor.exe")));
  HWND main = nullptr;
  HWND host = nullptr;
  // The launch's own intent shows the window first; the folder and the tray follow in setup.
  wait_until(
      [&] {
        main = window_of(program, L"pelmor-window");
        host = window_of(program, windows::win32::kShellHostClass);
        return (main != nullptr && IsWindowVisible(main) && host != nullptr &&
                is_directory(data_folder) && has_tray_icon(host, windows::win32::kTrayIconId)) ||
               !running(program);
      },
      90s);
  ASSERT_TRUE(running(program)) << "exit code " << finish(program, 0);
  ASSERT_NE(main, nullptr);
  ASSERT_NE(host, nullptr);
  EXPECT_TRUE(IsWindowVisible(main));
  EXPECT_TRUE(is_directory(data_folder));
  EXPECT_TRUE(has_tray_icon(host, windows::win32::kTrayIconId));
  EXPECT_FALSE(has_tray_icon(host, windows::win32::kTrayIconId + 1));

  // The close box hides the window to the tray; the program goes on.
  PostMessageW(main, WM_CLOSE, 0, 0);
  EXPECT_TRUE(wait_until([&] { return !IsWindowVisible(main); }, 20s));
  Sleep(500);
  EXPECT_TRUE(running(program));
  EXPECT_TRUE(IsWindow(main));

  // The tray menu's Quit, as the menu sends it when the item is picked.
  PostMessageW(host, WM_COMMAND, MAKEWPARAM(tray_command(tray_ids::kQuit), 0), 0);
  EXPECT_EQ(finish(program, 30000), 0u);
  EXPECT_GE(updates->request_count(), 1u);
  EXPECT_EQ(planted->request_count(), 0u);
  // The emergency check recorded this start for rollback detection.
  EXPECT_NE(GetFileAttributesW((data_folder + L"\\runtime\\startup-health.json").c_str()),
            INVALID_FILE_ATTRIBUTES);
}

// The "toggle_performance_mode" item's check mark as the real menu holds it, or nothing.
std::optional<bool> performance_mode_checked(windows::Shell& shell) {
  auto menu = shell.tray_menu();
  if (!menu) return std::nullopt;
  for (const auto& item : *menu) {
    if (item.id == tray_ids::kTogglePerformanceMode) return item.checked;
  }
  return std::nullopt;
}

// Its activation listener goes on serving the program's pipe for the rest of the process, and
// its machine is never destroyed; the other cases do not depend on either (a started program
// that finds the pipe taken only logs it), so the cases run in any order, or alone.
TEST(ProgramStartWineTest, TheTrayCheckMarkFollowsTheStoredStateAndEachToggleInProcess) {
  auto service = service_double::ServiceDouble::start().value();
  service->set_emergency_policy(R"({"minimumVersion":"0.0.1","forceInstall":false})");
  service->serve_file("/windows/latest/exe.json", http::testing::ScriptedResponse::text(204, ""));
  const std::string origin = service->origin();
  const pelmor::testing::ScopedEnvironment loopback_only("PELMOR_LOOPBACK_ONLY", "1");

  // A data folder of the program's, where an earlier run left performance mode on.
  pelmor::testing::TempFolder data;
  std::ofstream(data.path() / std::string(core::kDataFolderMarkFile), std::ios::binary) << "";
  performance_mode::PerformanceModeActiveState active;
  active.is_enabled = true;
  active.end_time = "2099-01-01T00:00:00Z";
  json::Value store = json::Value::object();
  store[std::string(performance_mode::kActiveStateKey)] = json::to_value(active).value();
  const auto store_file = data.path() / std::string(performance_mode::kStorePath);
  std::filesystem::create_directories(store_file.parent_path());

  static windows::Machine* const machine = new windows::Machine(windows::make_real_machine());
  const pelmor::testing::ScopedMachineVariable update_origin(*machine, "PELMOR_UPDATE_ORIGIN",
                                                             origin);
  windows::Shell& shell = machine->shell();
  // This thread is the shell's main thread, as the program's own is.
  ASSERT_TRUE(shell.tray_menu());
  runtime::Runtime runtime;
  commands::CommandTable table(runtime);
  commands::AppHandle app;
  pelmor::testing::manage_machine(app, *machine);
  // Stored as the program stores it: bound to its protected record first.
  const std::string store_text = store.dump();
  ASSERT_TRUE(context::store_bound_state(app, context::kPerformanceModeStateRecord,
                                         performance_mode::active_state_record_text(active), [&] {
                                           std::ofstream(store_file, std::ios::binary)
                                               << store_text;
                                           return true;
                                         }));
  auto context = context::create_app_context(origin, origin + "/api/v1",
                                             origin + "/windows/emergency.json", runtime);
  app.state().manage(context);
  app.state().manage(std::make_shared<LaunchArguments>());
  app.state().manage(std::make_shared<StartupHooks>(program_startup_hooks(table)));
  auto events = std::make_shared<core::RecordingEventSink>();
  app.state().manage(std::shared_ptr<core::EventSink>(events));
  const core::DataFolderResolver resolve =
      [folder = data.path()]() -> base::Result<std::filesystem::path, std::string> {
    return folder;
  };
  app.state().manage(std::make_shared<DataFolderLocator>(DataFolderLocator{resolve}));
  const auto now = [] { return static_cast<std::uint64_t>(std::time(nullptr)); };
  app.state().manage(std::make_shared<StartupHealthClock>(StartupHealthClock{now, "0.1.0"}));
  context::AppEnvironment environment;
  environment.resolve_data_folder = resolve;
  environment.package_version = "0.1.0";
  environment.events = events;
  app.state().manage(std::make_shared<SetupEnvironment>(SetupEnvironment{environment}));
  ShellContext identity;
  identity.config.identifier = std::string(kAppIdentifier);
  identity.config.product_name = "pelmor";
  identity.default_window_icon = WindowIcon{1, 1, {255, 0, 0, 255}};
  app.state().manage(std::make_shared<ProgramIdentity>(ProgramIdentity{identity}));
  log::testing::CaptureOutput capture;
  const auto startup_hook = startup_hooks(app).start_cleaner_history_writer;
  ASSERT_TRUE(startup_hook);
  startup_hook(app);
  EXPECT_EQ(install_program(table, app), std::vector<std::string>{});

  const auto started = run_setup_pipeline(app, std::nullopt);
  ASSERT_TRUE(started) << started.error();

  // Driven from another thread while this one runs the shell's loop, as a person would: the
  // menu's commands posted to the host window.
  Child self;
  self.process.dwProcessId = GetCurrentProcessId();
  HWND host = window_of(self, windows::win32::kShellHostClass);
  ASSERT_NE(host, nullptr);
  const UINT toggle = tray_command(tray_ids::kTogglePerformanceMode);
  const UINT quit = tray_command(tray_ids::kQuit);
  std::vector<std::optional<bool>> marks;
  bool completed = false;
  std::thread driver([&] {
    const auto wait_for_mark = [&](bool wanted) {
      std::optional<bool> mark;
      wait_until(
          [&] {
            mark = performance_mode_checked(shell);
            return mark == wanted;
          },
          30s);
      marks.push_back(mark);
    };
    // Set once the tray is built, from the stored state.
    wait_for_mark(true);
    PostMessageW(host, WM_COMMAND, MAKEWPARAM(toggle, 0), 0);
    wait_for_mark(false);
    PostMessageW(host, WM_COMMAND, MAKEWPARAM(toggle, 0), 0);
    wait_for_mark(true);
    completed = wait_until(
        [&] {
          for (const auto& event : events->events()) {
            if (event.name == kStartupProgressEvent &&
                event.payload.find(R"("phase":"completed")") != std::string::npos) {
              return true;
            }
          }
          return false;
        },
        60s);
    PostMessageW(host, WM_COMMAND, MAKEWPARAM(quit, 0), 0);
  });
  const int code = shell.run();
  driver.join();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(marks, (std::vector<std::optional<bool>>{true, false, true}));
  EXPECT_TRUE(completed);
  EXPECT_FALSE(capture.contains(log::Level::debug, "Start-up hook not installed; skipped"));
  EXPECT_TRUE(capture.contains(log::Level::info, "FeatureFlagsService created successfully"));
  EXPECT_EQ(capture.find(log::Level::info, "Tray action: toggle performance mode").size(), 2u);
  // Each switch ended in its toast, which Wine cannot show: a failure names its title.
  for (const auto& failed : capture.find(log::Level::error, "Failed to show notification")) {
    EXPECT_EQ(failed.field_text("notification_title"), "Performance Mode") << failed.line;
  }
  // The toggles stored their states: on again now.
  const std::string stored = pelmor::testing::read_text(store_file);
  const auto stored_value = json::parse_value(stored);
  ASSERT_TRUE(stored_value && stored_value->contains("active_state")) << stored;
  EXPECT_EQ(stored_value->at("active_state").at("is_enabled"), json::Value(true)) << stored;
  runtime.shutdown();
}

}  // namespace
}  // namespace pelmor::app
