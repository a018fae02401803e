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

  base::Result<void, WindowsError> terminate(std::uint32_t process_id,
                                             std::uint32_t exit_code) override {
    UniqueHandle process(OpenProcess(PROCESS_TERMINATE, FALSE, process_id));
    if (!process) return Unexpected(last_error());
    if (!TerminateProcess(process.get(), exit_code)) return Unexpected(last_error());
    return {};
  }
};

}  // namespace

std::unique_ptr<Processes> make_processes() { return std::make_unique<Win32Processes>(); }

}  // namespace pelmor::windows::win32
