#pragma once

// pelmor.exe and the test tools started as real child processes in the test's Wine prefix, and
// the prefix's registry values a test sets for its length. Every run has a throwaway prefix, so
// nothing outside the test sees what it changes.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace pelmor::testing {

struct Child {
  PROCESS_INFORMATION process{};
  HANDLE output = nullptr;  // the read end of what it writes, when asked for
};

struct ChildOptions {
  bool capture_output = false;         // standard output into Child::output
  bool capture_errors = false;         // standard error there too (with capture_output)
  const wchar_t* directory = nullptr;  // its current directory; nullptr: the test's
};

inline Child start(std::wstring command_line, const ChildOptions& options = {}) {
  Child child;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  HANDLE write_end = nullptr;
  if (options.capture_output) {
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    CreatePipe(&child.output, &write_end, &inherit, 0);
    SetHandleInformation(child.output, HANDLE_FLAG_INHERIT, 0);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write_end;
    startup.hStdError = options.capture_errors ? write_end : GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  }
  const BOOL started =
      CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, options.capture_output, 0,
                     nullptr, options.directory, &startup, &child.process);
  EXPECT_TRUE(started) << GetLastError();
  if (write_end != nullptr) CloseHandle(write_end);
  return child;
}

// Its exit code once it has ended within `wait_ms`; otherwise it is ended with 99 and the answer
// is 0xFFFFFFFF.
inline DWORD finish(Child& child, DWORD wait_ms) {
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

inline bool running(const Child& child) {
  return WaitForSingleObject(child.process.hProcess, 0) == WAIT_TIMEOUT;
}

// Everything written to `pipe` until every writer has closed it.
inline std::string read_all(HANDLE pipe) {
  std::string out;
  char buffer[512];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) out.append(buffer, got);
  CloseHandle(pipe);
  return out;
}

// `"path"`, for a command line.
inline std::wstring quoted(const std::wstring& path) { return L"\"" + path + L"\""; }

// Asks `done` every 50 ms until it answers true or `limit` has passed.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// One string value set for the test's length, then put back (or removed when there was none).
class ScopedRegistryString {
 public:
  ScopedRegistryString(HKEY root, const wchar_t* key, const wchar_t* name,
                       const std::wstring& value, REGSAM view = 0)
      : name_(name) {
    if (RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_READ | KEY_WRITE | view, nullptr, &key_,
                        nullptr) != ERROR_SUCCESS) {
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
  ScopedRegistryString(const ScopedRegistryString&) = delete;
  ScopedRegistryString& operator=(const ScopedRegistryString&) = delete;
  ~ScopedRegistryString() {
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

inline constexpr wchar_t kCurrentVersionKey[] = L"Software\\Microsoft\\Windows NT\\CurrentVersion";

// The Windows build the prefix reports, set for the object's life (the test prefix reports
// Windows 10 itself, as scripts/wine-prefix makes it).
class ScopedWindowsBuild {
 public:
  explicit ScopedWindowsBuild(const wchar_t* build)
      : value_(HKEY_LOCAL_MACHINE, kCurrentVersionKey, L"CurrentBuildNumber", build) {}
  bool owned() const { return value_.owned(); }

 private:
  ScopedRegistryString value_;
};

inline std::wstring temp_path(const wchar_t* name) {
  wchar_t folder[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, folder);
  return std::wstring(folder) + name;
}

}  // namespace pelmor::testing
