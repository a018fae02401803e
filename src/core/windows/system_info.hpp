#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "core/base/result.hpp"
#include "core/windows/windows_error.hpp"

namespace pelmor::windows {

// The members of SYSTEM_INFO the program reads.
struct SystemInfoRecord {
  std::uint16_t processor_architecture = 0;  // PROCESSOR_ARCHITECTURE_*
  std::uint32_t number_of_processors = 0;
  friend bool operator==(const SystemInfoRecord&, const SystemInfoRecord&) = default;
};

inline constexpr std::uint16_t kProcessorArchitectureIntel = 0;
inline constexpr std::uint16_t kProcessorArchitectureArm = 5;
inline constexpr std::uint16_t kProcessorArchitectureIa64 = 6;
inline constexpr std::uint16_t kProcessorArchitectureAmd64 = 9;
inline constexpr std::uint16_t kProcessorArchitectureArm64 = 12;

// GetLogicalProcessorInformationEx relationships and record layout (little-endian, 64-bit).
inline constexpr std::uint32_t kRelationProcessorCore = 0;
inline constexpr std::uint32_t kRelationNumaNode = 1;
inline constexpr std::uint32_t kRelationCache = 2;
inline constexpr std::uint32_t kRelationProcessorPackage = 3;
inline constexpr std::uint32_t kRelationGroup = 4;
inline constexpr std::uint32_t kRelationAll = 0xFFFF;

// CallNtPowerInformation's ProcessorInformation level and the size of one
// PROCESSOR_POWER_INFORMATION (six 32-bit members).
inline constexpr std::uint32_t kProcessorInformationLevel = 11;
inline constexpr std::size_t kProcessorPowerRecordSize = 24;
inline constexpr std::int32_t kStatusBufferTooSmall = static_cast<std::int32_t>(0xC0000023);

inline constexpr std::uint32_t kPfVirtFirmwareEnabled = 21;

// GetSystemTimes: the idle, kernel (idle included) and user times of all processors, each a
// FILETIME read as one count of 100-nanosecond units.
struct SystemTimes {
  std::uint64_t idle = 0;
  std::uint64_t kernel = 0;
  std::uint64_t user = 0;
  friend bool operator==(const SystemTimes&, const SystemTimes&) = default;
};

// The members of MEMORYSTATUSEX the program reads (GlobalMemoryStatusEx).
struct MemoryStatus {
  std::uint32_t memory_load = 0;  // percent of physical memory in use, 0 to 100
  std::uint64_t total_phys = 0;
  std::uint64_t avail_phys = 0;
  friend bool operator==(const MemoryStatus&, const MemoryStatus&) = default;
};

// Processor, memory and machine facts: the SYSTEM_INFO calls, the logical-processor topology,
// processor power records, processor features, CPUID, the installed memory, the computer name and
// the local time zone. The buffer calls keep Windows' own contract, so the one parser of their
// bytes serves both machines.
class SystemInfo {
 public:
  virtual ~SystemInfo() = default;

  virtual SystemInfoRecord system_info() = 0;         // GetSystemInfo
  virtual SystemInfoRecord native_system_info() = 0;  // GetNativeSystemInfo

  // GetLogicalProcessorInformationEx(relation, buffer, &length): fills at most `buffer.size()`
  // bytes; when they are too few it fails with error 122 and sets `length` to the size needed.
  // On success `length` is the number of bytes filled.
  virtual base::Result<void, WindowsError> logical_processor_information(
      std::uint32_t relation, std::span<std::uint8_t> buffer, std::uint32_t& length) = 0;

  // CallNtPowerInformation(level, no input, buffer): the NTSTATUS.
  virtual std::int32_t power_information(std::uint32_t level, std::span<std::uint8_t> buffer) = 0;

  virtual bool processor_feature_present(std::uint32_t feature) = 0;

  // EAX, EBX, ECX, EDX of CPUID `leaf` (sub-leaf 0).
  virtual std::array<std::uint32_t, 4> cpuid(std::uint32_t leaf) = 0;

  // GetPhysicallyInstalledSystemMemory, in kilobytes.
  virtual base::Result<std::uint64_t, WindowsError> installed_memory_kb() = 0;

  // GetComputerNameW(buffer, &size): with too small a buffer it fails with error 111 and sets
  // `size` to the units needed, the NUL included; on success `size` is the length without it.
  virtual base::Result<void, WindowsError> computer_name(std::span<char16_t> buffer,
                                                         std::uint32_t& size) = 0;

  // The local time zone's offset from UTC, in minutes east, in effect at `unix_seconds`
  // (daylight saving included); nothing when the system's rules give none.
  virtual std::optional<std::int32_t> utc_offset_minutes(std::int64_t unix_seconds) = 0;

  // GetSystemTimes. A machine that cannot say answers ERROR_CALL_NOT_IMPLEMENTED.
  virtual base::Result<SystemTimes, WindowsError> system_times() {
    return base::Unexpected(windows_error(hresult_from_win32(120)));
  }
  // Names the calling thread (SetThreadDescription, where the system has it); a name the
  // system cannot take is no failure.
  virtual void name_current_thread(const std::string& name) { (void)name; }

  // GlobalMemoryStatusEx. A machine that cannot say answers ERROR_CALL_NOT_IMPLEMENTED.
  virtual base::Result<MemoryStatus, WindowsError> memory_status() {
    return base::Unexpected(windows_error(hresult_from_win32(120)));
  }

  // GetTickCount64: the milliseconds since the system started.
  virtual std::uint64_t uptime_ms() { return 0; }

  // Runs `body` on a new thread whose stack reserves `stack_bytes` and waits until it ends
  // (CreateThread). When the thread cannot be made nothing runs and the system's error is
  // answered; a machine that cannot make threads answers ERROR_CALL_NOT_IMPLEMENTED.
  virtual base::Result<void, WindowsError> run_thread_with_stack(std::size_t stack_bytes,
                                                                 std::function<void()> body) {
    (void)stack_bytes;
    (void)body;
    return base::Unexpected(windows_error(hresult_from_win32(120)));
  }
};

}  // namespace pelmor::windows
