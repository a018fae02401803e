#include <windows.h>
// After windows.h.
#include <tlhelp32.h>
#include <psapi.h>

#include <algorithm>
#include <vector>

#include "core/windows/strings.hpp"
#include "core/windows/win32/unique_handle.hpp"
#include "core/windows/win32/wide.hpp"
#include "core/windows/win32/win32_facilities.hpp"

namespace pelmor::windows::win32 {
namespace {

using base::Unexpected;

struct Win32ProcessHandle final : ProcessHandle {
  UniqueHandle handle;
};

// One entry of a process snapshot, with its session when Windows tells it.
ProcessEntry process_entry_of(const PROCESSENTRY32W& entry) {
  ProcessEntry item;
  item.process_id = entry.th32ProcessID;
  item.exe_file = wide_buf_to_string(reinterpret_cast<const char16_t*>(entry.szExeFile),
                                     std::size(entry.szExeFile));
  DWORD session = 0;
  if (ProcessIdToSessionId(entry.th32ProcessID, &session)) item.session_id = session;
  item.parent_process_id = entry.th32ParentProcessID;
  return item;
}

class Win32Processes final : public Processes {
 public:
  base::Result<std::vector<ProcessEntry>, WindowsError> snapshot() override {
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return Unexpected(last_error());
    std::vector<ProcessEntry> entries;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    // No first entry is an empty picture, not an error.
    if (Process32FirstW(snapshot.get(), &entry)) {
      for (;;) {
        entries.push_back(process_entry_of(entry));
        if (!Process32NextW(snapshot.get(), &entry)) {
          DWORD error = GetLastError();
          if (error == ERROR_NO_MORE_FILES) break;
          return Unexpected(windows_error(error));
        }
      }
    }
    return entries;
  }

  ProcessWalk walk() override {
    ProcessWalk walk;
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) {
      walk.stop = ProcessWalkStop::no_snapshot;
      walk.error = last_error();
      return walk;
    }
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    if (!Process32FirstW(snapshot.get(), &entry)) {
      walk.stop = ProcessWalkStop::first_entry;
      walk.error = last_error();
      return walk;
    }
    for (;;) {
      walk.entries.push_back(process_entry_of(entry));
      if (!Process32NextW(snapshot.get(), &entry)) {
        const DWORD error = GetLastError();
        if (error != ERROR_NO_MORE_FILES) {
          walk.stop = ProcessWalkStop::next_entry;
          walk.error = windows_error(error);
        }
        return walk;
      }
    }
  }

  base::Result<std::uint32_t, WindowsError> current_session_id() override {
    DWORD session = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) return Unexpected(last_error());
    return static_cast<std::uint32_t>(session);
  }

  std::uint32_t current_process_id() override {
    return static_cast<std::uint32_t>(GetCurrentProcessId());
  }

  base::Result<void, WindowsError> terminate(std::uint32_t process_id,
                                             std::uint32_t exit_code) override {
    UniqueHandle process(OpenProcess(PROCESS_TERMINATE, FALSE, process_id));
    if (!process) return Unexpected(last_error());
    if (!TerminateProcess(process.get(), exit_code)) return Unexpected(last_error());
    return {};
  }

  base::Result<std::optional<WindowOwner>, WindowsError> foreground_window_owner() override {
    HWND window = GetForegroundWindow();
    if (window == nullptr) return std::optional<WindowOwner>();
    DWORD process_id = 0;
    const DWORD thread_id = GetWindowThreadProcessId(window, &process_id);
    return std::optional<WindowOwner>(WindowOwner{thread_id, process_id});
  }

  base::Result<std::unique_ptr<ProcessHandle>, WindowsError> open_process(
      std::uint32_t process_id, std::uint32_t access) override {
    auto handle = std::make_unique<Win32ProcessHandle>();
    handle->handle = UniqueHandle(OpenProcess(access, FALSE, process_id));
    if (!handle->handle) return Unexpected(last_error());
    return std::unique_ptr<ProcessHandle>(std::move(handle));
  }

  base::Result<std::uint32_t, WindowsError> priority_class(ProcessHandle& process) override {
    auto* own = dynamic_cast<Win32ProcessHandle*>(&process);
    if (own == nullptr) return Unexpected(windows_error(ERROR_INVALID_HANDLE));
    const DWORD priority = GetPriorityClass(own->handle.get());
    if (priority == 0) return Unexpected(last_error());
    return static_cast<std::uint32_t>(priority);
  }

  base::Result<void, WindowsError> set_priority_class(ProcessHandle& process,
                                                      std::uint32_t priority) override {
    auto* own = dynamic_cast<Win32ProcessHandle*>(&process);
    if (own == nullptr) return Unexpected(windows_error(ERROR_INVALID_HANDLE));
    if (!SetPriorityClass(own->handle.get(), priority)) return Unexpected(last_error());
    return {};
  }

  base::Result<std::optional<std::string>, WindowsError> full_image_name(
      std::uint32_t process_id) override {
    auto process = open_for_image_query(
        process_id, PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_QUERY_INFORMATION | PROCESS_VM_READ);
    if (!process) return Unexpected(process.error());
    if (!*process) return std::optional<std::string>();
    std::vector<wchar_t> buffer(260);
    for (;;) {
      DWORD length = static_cast<DWORD>(buffer.size());
      if (QueryFullProcessImageNameW(process->get(), 0, buffer.data(), &length)) {
        if (length == 0) return std::optional<std::string>();
        length = std::min<DWORD>(length, static_cast<DWORD>(buffer.size()));
        return std::optional<std::string>(from_wide(std::wstring_view(buffer.data(), length)));
      }
      const DWORD error = GetLastError();
      if (error == ERROR_ACCESS_DENIED) return std::optional<std::string>();
      if (error != ERROR_INSUFFICIENT_BUFFER || buffer.size() >= 32768) {
        return Unexpected(windows_error(error));
      }
      buffer.resize(std::max(buffer.size() * 2, buffer.size() + 256));
    }
  }

  base::Result<std::optional<std::string>, WindowsError> module_file_name(
      std::uint32_t process_id) override {
    auto process = open_for_image_query(process_id, PROCESS_QUERY_INFORMATION | PROCESS_VM_READ);
    if (!process) return Unexpected(process.error());
    if (!*process) return std::optional<std::string>();
    std::vector<wchar_t> buffer(260);
    for (;;) {
      const DWORD length = K32GetModuleFileNameExW(process->get(), nullptr, buffer.data(),
                                                   static_cast<DWORD>(buffer.size()));
      if (length == 0) return std::optional<std::string>();
      // A full buffer may hold a cut path: ask again with more room.
      if (length < buffer.size() || buffer.size() >= 32768) {
        return std::optional<std::string>(from_wide(std::wstring_view(
            buffer.data(), std::min<std::size_t>(length, buffer.size()))));
      }
      buffer.resize(std::max(buffer.size() * 2, buffer.size() + 256));
    }
  }

 private:
  // An empty handle when the process may not be opened (5) or its id is not one to open (87).
  static base::Result<UniqueHandle, WindowsError> open_for_image_query(std::uint32_t process_id,
                                                                       DWORD access) {
    UniqueHandle process(OpenProcess(access, FALSE, process_id));
    if (process) return process;
    const DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_PARAMETER) return UniqueHandle();
    return Unexpected(windows_error(error));
  }
};

}  // namespace

std::unique_ptr<Processes> make_processes() { return std::make_unique<Win32Processes>(); }

}  // namespace pelmor::windows::win32
