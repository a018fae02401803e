#include <string>
#include <windows.h>
// After windows.h.
#include <cpuid.h>
#include <powrprof.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/windows/win32/wide.hpp"
#include "core/windows/win32/win32_facilities.hpp"

namespace pelmor::windows::win32 {
namespace {

using base::Unexpected;

SystemInfoRecord record_of(const SYSTEM_INFO& info) {
  return {info.wProcessorArchitecture, info.dwNumberOfProcessors};
}

// FILETIME ticks (100 ns since 1601) of a Unix second.
ULARGE_INTEGER filetime_of(std::int64_t unix_seconds) {
  ULARGE_INTEGER ticks{};
  ticks.QuadPart = static_cast<ULONGLONG>(unix_seconds + 11644473600LL) * 10000000ULL;
  return ticks;
}

DWORD WINAPI run_body(void* parameter) {
  const std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(parameter));
  (*body)();
  return 0;
}

class Win32SystemInfo final : public SystemInfo {
 public:
  SystemInfoRecord system_info() override {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return record_of(info);
  }

  SystemInfoRecord native_system_info() override {
    SYSTEM_INFO info{};
    GetNativeSystemInfo(&info);
    return record_of(info);
  }

  base::Result<void, WindowsError> logical_processor_information(
      std::uint32_t relation, std::span<std::uint8_t> buffer, std::uint32_t& length) override {
    DWORD size = static_cast<DWORD>(buffer.size());
    auto* records = buffer.empty()
                        ? nullptr
                        : reinterpret_cast<PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX>(buffer.data());
    const BOOL ok = GetLogicalProcessorInformationEx(
        static_cast<LOGICAL_PROCESSOR_RELATIONSHIP>(relation), records, &size);
    length = size;
    if (!ok) return Unexpected(last_error());
    return {};
  }

  std::int32_t power_information(std::uint32_t level, std::span<std::uint8_t> buffer) override {
    return CallNtPowerInformation(static_cast<POWER_INFORMATION_LEVEL>(level), nullptr, 0,
                                  buffer.empty() ? nullptr : buffer.data(),
                                  static_cast<ULONG>(buffer.size()));
  }

  bool processor_feature_present(std::uint32_t feature) override {
    return IsProcessorFeaturePresent(feature) != FALSE;
  }

  std::array<std::uint32_t, 4> cpuid(std::uint32_t leaf) override {
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid_count(leaf, 0, eax, ebx, ecx, edx);
    return {eax, ebx, ecx, edx};
  }

  void name_current_thread(const std::string& name) override {
    // SetThreadDescription arrived with Windows 10 1607; without it threads stay unnamed.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (!kernel) return;
    auto set = reinterpret_cast<SetDescription>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
    if (!set) return;
    std::wstring wide(name.begin(), name.end());
    (void)set(GetCurrentThread(), wide.c_str());
  }

  base::Result<void, WindowsError> run_thread_with_stack(std::size_t stack_bytes,
                                                         std::function<void()> body) override {
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    HANDLE thread = CreateThread(nullptr, stack_bytes, &run_body, owned.get(),
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) return Unexpected(last_error());
    owned.release();  // the thread's now
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return {};
  }

  base::Result<SystemTimes, WindowsError> system_times() override {
    FILETIME idle{}, kernel{}, user{};
    if (!GetSystemTimes(&idle, &kernel, &user)) return Unexpected(last_error());
    const auto ticks = [](const FILETIME& time) {
      return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    return SystemTimes{ticks(idle), ticks(kernel), ticks(user)};
  }

  std::uint64_t uptime_ms() override { return static_cast<std::uint64_t>(GetTickCount64()); }

  base::Result<MemoryStatus, WindowsError> memory_status() override {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof(status);
    if (!GlobalMemoryStatusEx(&status)) return Unexpected(last_error());
    return MemoryStatus{status.dwMemoryLoad, status.ullTotalPhys, status.ullAvailPhys};
  }

  base::Result<std::uint64_t, WindowsError> installed_memory_kb() override {
    ULONGLONG kb = 0;
    if (!GetPhysicallyInstalledSystemMemory(&kb)) return Unexpected(last_error());
    return static_cast<std::uint64_t>(kb);
  }

  base::Result<void, WindowsError> computer_name(std::span<char16_t> buffer,
                                                 std::uint32_t& size) override {
    DWORD units = static_cast<DWORD>(buffer.size());
    const BOOL ok = GetComputerNameW(
        buffer.empty() ? nullptr : reinterpret_cast<wchar_t*>(buffer.data()), &units);
    size = units;
    if (!ok) return Unexpected(last_error());
    return {};
  }

  std::optional<std::int32_t> utc_offset_minutes(std::int64_t unix_seconds) override {
    const ULARGE_INTEGER ticks = filetime_of(unix_seconds);
    FILETIME utc_file{ticks.LowPart, ticks.HighPart};
    SYSTEMTIME utc{};
    SYSTEMTIME local{};
    if (!FileTimeToSystemTime(&utc_file, &utc)) return std::nullopt;
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return std::nullopt;
    FILETIME local_file{};
    if (!SystemTimeToFileTime(&local, &local_file)) return std::nullopt;
    ULARGE_INTEGER local_ticks{};
    local_ticks.LowPart = local_file.dwLowDateTime;
    local_ticks.HighPart = local_file.dwHighDateTime;
    const auto difference = static_cast<std::int64_t>(local_ticks.QuadPart) -
                            static_cast<std::int64_t>(ticks.QuadPart);
    return static_cast<std::int32_t>(difference / (60LL * 10000000LL));
  }
};

}  // namespace

std::unique_ptr<SystemInfo> make_system_info() { return std::make_unique<Win32SystemInfo>(); }

}  // namespace pelmor::windows::win32
