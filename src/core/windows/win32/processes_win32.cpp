#include <windows.h>
// After windows.h.
#include <tlhelp32.h>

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
        ProcessEntry item;
        item.process_id = entry.th32ProcessID;
        item.exe_file = wide_buf_to_string(reinterpret_cast<const char16_t*>(entry.szExeFile),
                                           std::size(entry.szExeFile));
        DWORD session = 0;
        if (ProcessIdToSessionId(entry.th32ProcessID, &session)) item.session_id = session;
        entries.push_back(std::move(item));
        if (!Process32NextW(snapshot.get(), &entry)) {
          DWORD error = GetLastError();
          if (error == ERROR_NO_MORE_FILES) break;
          return Unexpected(windows_error(error));
        }
      }
    }
    return entries;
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
};

}  // namespace

std::unique_ptr<Processes> make_processes() { return std::make_unique<Win32Processes>(); }

}  // namespace pelmor::windows::win32
