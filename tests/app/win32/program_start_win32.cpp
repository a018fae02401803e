// pelmor.exe started for real in the test's Wine prefix: the build gate's box, read and answered
// by the window probe, and the whole start-up with the real machine and the Win32 shell, driven
// from outside as a person would (the window's close box, the tray menu's Quit).
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h.
#include <shellapi.h>
#include <shlobj.h>

#include <chrono>
#include <string>

#include "app/shell_context.hpp"
#include "app/tray.hpp"
#include "core/http/testing/loopback_server.hpp"
#include "core/windows/win32/shell_win32.hpp"
#include "shell/webview_runtime.hpp"
#include "support/win32/child_process.hpp"

namespace pelmor::app {
namespace {

using namespace std::chrono_literals;
using namespace testing;

TEST(StartGateWineTest, AnOldWindowsBuildGetsTheBoxAndExit1) {
  const ScopedWindowsBuild build(L"9600");
  ASSERT_TRUE(build.owned());
  Child program = start(quoted(PELMOR_EXECUTABLE));
  Child probe = start(quoted(PELMOR_WINDOW_PROBE) + L" \"pelmor startup error\" OK",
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

// A WebView2 Runtime as the program looks for one, for the current user: its registration and its
// library, a stand-in whose environment never starts (Wine has no WebView2), so the window stays
// blank and the rest of the start-up goes on.
class RegisteredRuntime {
 public:
  static constexpr wchar_t kVersion[] = L"120.0.2210.91";

  RegisteredRuntime()
      : registration_(
            HKEY_CURRENT_USER,
            (L"Software\\Microsoft\\EdgeUpdate\\Clients\\" + wide(webview::kRuntimeClientId))
                .c_str(),
            L"pv", kVersion, KEY_WOW64_64KEY) {
    std::wstring folder = known_folder(FOLDERID_LocalAppData);
    for (const wchar_t* part :
         {L"Microsoft", L"EdgeWebView", L"Application", kVersion, L"EBWebView", L"x64"}) {
      folder += L"\\";
      folder += part;
      CreateDirectoryW(folder.c_str(), nullptr);
    }
    library_ = folder + L"\\EmbeddedBrowserWebView.dll";
    made_ = CopyFileW(PELMOR_FAKE_WEBVIEW, library_.c_str(), FALSE) != FALSE;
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
  const std::wstring data_folder =
      known_folder(FOLDERID_RoamingAppData) + L"\\" + wide(kAppIdentifier);
  ASSERT_FALSE(data_folder.empty());
  ASSERT_FALSE(is_directory(data_folder));
  SetEnvironmentVariableW(L"PELMOR_LOOPBACK_ONLY", L"1");
  // A benign emergency policy and no update, so the start neither retries nor installs.
  auto updates = http::testing::LoopbackServer::start().value();
  updates->route("/windows/emergency.json",
                 http::testing::ScriptedResponse::text(
                     200, R"({"minimumVersion":"0.0.1","forceInstall":false})"));
  updates->route("/windows/latest/exe.json", http::testing::ScriptedResponse::text(204, ""));
  const std::string origin = updates->url("");
  SetEnvironmentVariableW(L"PELMOR_UPDATE_ORIGIN", std::wstring(origin.begin(), origin.end()).c_str());

  Child program = start(quoted(PELMOR_EXECUTABLE));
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
  // The emergency check recorded this start for rollback detection.
  EXPECT_NE(GetFileAttributesW((data_folder + L"\\runtime\\startup-health.json").c_str()),
            INVALID_FILE_ATTRIBUTES);
  SetEnvironmentVariableW(L"PELMOR_LOOPBACK_ONLY", nullptr);
  SetEnvironmentVariableW(L"PELMOR_UPDATE_ORIGIN", nullptr);
}

}  // namespace
}  // namespace pelmor::app
