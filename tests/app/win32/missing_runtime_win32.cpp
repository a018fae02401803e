// pelmor.exe started for real in a Wine prefix that has no WebView2 Runtime: the start-up error
// box is read and answered by the window probe, and Yes hands the download page to the prefix's
// https handler, the stand-in tool, which records the address it was given.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

struct Child {
  PROCESS_INFORMATION process{};
  HANDLE output = nullptr;
};

Child start(std::wstring command_line, bool capture) {
  Child child;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  HANDLE write_end = nullptr;
  if (capture) {
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    CreatePipe(&child.output, &write_end, &inherit, 0);
    SetHandleInformation(child.output, HANDLE_FLAG_INHERIT, 0);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write_end;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  }
  const BOOL started = CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, capture, 0,
                                      nullptr, nullptr, &startup, &child.process);
  EXPECT_TRUE(started) << GetLastError();
  if (write_end != nullptr) CloseHandle(write_end);
  return child;
}

DWORD finish(Child& child, DWORD wait_ms) {
  DWORD code = 0xFFFFFFFF;
  if (WaitForSingleObject(child.process.hProcess, wait_ms) == WAIT_OBJECT_0) {
    GetExitCodeProcess(child.process.hProcess, &code);
  } else {
    TerminateProcess(child.process.hProcess, 99);
  }
  CloseHandle(child.process.hProcess);
  CloseHandle(child.process.hThread);
  return code;
}

std::string read_all(HANDLE pipe) {
  std::string out;
  char buffer[512];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) out.append(buffer, got);
  CloseHandle(pipe);
  return out;
}

constexpr wchar_t kHandlerKey[] = L"Software\\Classes\\https\\shell\\open\\command";
constexpr wchar_t kCurrentVersionKey[] = L"Software\\Microsoft\\Windows NT\\CurrentVersion";

// One string value of HKLM set for the test's length, then put back. Every run has a throwaway
// prefix, so nothing outside this test sees it.
class ScopedMachineString {
 public:
  ScopedMachineString(const wchar_t* key, const wchar_t* name, const std::wstring& value)
      : name_(name) {
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                        &key_, nullptr) != ERROR_SUCCESS) {
      key_ = nullptr;
      return;
    }
    wchar_t old[1024] = {};
    DWORD size = sizeof(old);
    DWORD type = 0;
    had_ = RegQueryValueExW(key_, name_, nullptr, &type, reinterpret_cast<BYTE*>(old), &size) ==
               ERROR_SUCCESS &&
           type == REG_SZ;
    if (had_) old_ = old;
    set_ = set(value);
  }
  ScopedMachineString(const ScopedMachineString&) = delete;
  ScopedMachineString& operator=(const ScopedMachineString&) = delete;
  ~ScopedMachineString() {
    if (key_ == nullptr) return;
    if (had_) {
      set(old_);
    } else {
      RegDeleteValueW(key_, name_);
    }
    RegCloseKey(key_);
  }
  bool owned() const { return set_; }

 private:
  bool set(const std::wstring& value) {
    return RegSetValueExW(key_, name_, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) ==
           ERROR_SUCCESS;
  }
  HKEY key_ = nullptr;
  const wchar_t* name_;
  bool had_ = false;
  bool set_ = false;
  std::wstring old_;
};

std::wstring temp_file(const wchar_t* name) {
  wchar_t folder[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, folder);
  return std::wstring(folder) + name;
}

TEST(MissingRuntimeTest, TheBoxAsksAndYesOpensTheDownloadPage) {
  const std::wstring record = temp_file(L"pelmor-missing-runtime-record.txt");
  DeleteFileW(record.c_str());
  // Wine's test prefix answers as Windows 7 (build 7601), where pelmor.exe stops at its version
  // box before it looks for the runtime: the prefix is made to read as Windows 10 22H2.
  const ScopedMachineString build(kCurrentVersionKey, L"CurrentBuildNumber", L"19045");
  ASSERT_TRUE(build.owned());
  const ScopedMachineString handler(kHandlerKey, nullptr,
                                    std::wstring(L"\"") + PELMOR_STAND_IN_TOOL + L"\" \"%1\"");
  ASSERT_TRUE(handler.owned());
  SetEnvironmentVariableW(L"PELMOR_STAND_IN_RECORD", record.c_str());

  Child program = start(std::wstring(L"\"") + PELMOR_EXECUTABLE + L"\"", false);
  Child probe =
      start(std::wstring(L"\"") + PELMOR_WINDOW_PROBE + L"\" \"pelmor startup error\" Yes", true);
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

  // The handler runs on its own; give it a moment to write its line.
  std::string recorded;
  for (int attempt = 0; attempt < 100 && recorded.empty(); ++attempt) {
    std::ifstream in(record.c_str());
    std::stringstream text;
    text << in.rdbuf();
    recorded = text.str();
    if (recorded.empty()) Sleep(100);
  }
  SetEnvironmentVariableW(L"PELMOR_STAND_IN_RECORD", nullptr);
  DeleteFileW(record.c_str());
  EXPECT_EQ(recorded,
            "pelmor_stand_in_tool.exe|https://developer.microsoft.com/microsoft-edge/webview2/\n");
}

}  // namespace
