// pelmor.exe started for real in a Wine prefix that has no machine-wide WebView2 Runtime: a
// per-user one is registered and its library planted, as any process of the user can, and the
// elevated program must not load it. The start-up error box is read and answered by the window
// probe, and Yes hands the download page to the prefix's
// https handler, the stand-in tool, which records the address it was given. The page opens as the
// desktop shell's user only: where no shell runs (a headless prefix) nothing may be started, for
// a handler started by the elevated program would carry its token.
#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/checkout_paths.hpp"
#include "support/win32/child_process.hpp"

namespace {

using namespace pelmor::testing;

constexpr wchar_t kHandlerKey[] = L"Software\\Classes\\https\\shell\\open\\command";
constexpr wchar_t kUserRuntimeKey[] =
    L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr wchar_t kUserRuntimeVersion[] = L"120.0.2210.91";

// The per-user runtime's library where such an install keeps it, a web view library that would
// show the program's window if it were loaded. Removed again at the end.
class PlantedUserRuntime {
 public:
  PlantedUserRuntime() {
    wchar_t* local = nullptr;
    if (FAILED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local))) return;
    std::wstring folder = local;
    CoTaskMemFree(local);
    for (const wchar_t* part : {L"Microsoft", L"EdgeWebView", L"Application", kUserRuntimeVersion,
                                L"EBWebView", L"x64"}) {
      folder += L"\\";
      folder += part;
      CreateDirectoryW(folder.c_str(), nullptr);
    }
    library_ = folder + L"\\EmbeddedBrowserWebView.dll";
    made_ = CopyFileW(pelmor::checkout::built_program_wide("pelmor_fake_webview.dll").c_str(),
                      library_.c_str(), FALSE) != FALSE;
  }
  PlantedUserRuntime(const PlantedUserRuntime&) = delete;
  PlantedUserRuntime& operator=(const PlantedUserRuntime&) = delete;
  ~PlantedUserRuntime() {
    if (!library_.empty()) DeleteFileW(library_.c_str());
  }
  bool made() const { return made_; }

 private:
  std::wstring library_;
  bool made_ = false;
};

TEST(MissingRuntimeTest, TheBoxAsksAndYesOpensTheDownloadPageAsTheShellsUser) {
  const std::wstring record = temp_path(L"pelmor-missing-runtime-record.txt");
  DeleteFileW(record.c_str());
  // pelmor.exe stops at its version box before it looks for the runtime on a build older than
  // Windows 10: the prefix is pinned to read as Windows 10 22H2, whatever it reports itself.
  const ScopedWindowsBuild build(L"19045");
  ASSERT_TRUE(build.owned());
  const ScopedRegistryString handler(
      HKEY_LOCAL_MACHINE, kHandlerKey, nullptr,
      quoted(pelmor::checkout::built_program_wide("pelmor_stand_in_tool.exe")) + L" \"%1\"");
  ASSERT_TRUE(handler.owned());
  const ScopedRegistryString user_runtime(HKEY_CURRENT_USER, kUserRuntimeKey, L"pv",
                                          kUserRuntimeVersion);
  ASSERT_TRUE(user_runtime.owned());
  const PlantedUserRuntime planted;
  ASSERT_TRUE(planted.made());
  SetEnvironmentVariableW(L"PELMOR_STAND_IN_RECORD", record.c_str());

  Child program = start(quoted(pelmor::checkout::built_program_wide("pelmor.exe")));
  Child probe = start(quoted(pelmor::checkout::built_program_wide("pelmor_window_probe.exe")) +
                          L" \"pelmor startup error\" Yes",
                      {.capture_output = true});
  const std::string printed = read_all(probe.output);
  EXPECT_EQ(finish(probe, 60000), 0u) << printed;
  EXPECT_NE(printed.find("The Microsoft Edge WebView2 Runtime is missing. pelmor needs it to show "
                         "its window."),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find("Do you want to open the WebView2 Runtime download page?"),
            std::string::npos)
      << printed;
  EXPECT_EQ(finish(program, 30000), 1u);

  // The handler runs on its own; give it a moment to write its line (or to fail to).
  const bool shell_runs = GetShellWindow() != nullptr;
  std::string recorded;
  for (int attempt = 0; attempt < (shell_runs ? 100 : 20) && recorded.empty(); ++attempt) {
    std::ifstream in(record.c_str());
    std::stringstream text;
    text << in.rdbuf();
    recorded = text.str();
    if (recorded.empty()) Sleep(100);
  }
  SetEnvironmentVariableW(L"PELMOR_STAND_IN_RECORD", nullptr);
  DeleteFileW(record.c_str());
  if (shell_runs) {
    EXPECT_EQ(recorded,
              "pelmor_stand_in_tool.exe|https://developer.microsoft.com/microsoft-edge/webview2/\n");
  } else {
    EXPECT_EQ(recorded, "") << "the download page was opened without a shell to lend its token";
  }
}

}  // namespace
