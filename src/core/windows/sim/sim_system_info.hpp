#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.hpp"
#include "core/windows/sim/faults.hpp"
#include "core/windows/system_info.hpp"

namespace pelmor::windows::sim {

// One cache of the simulated processor: per core, or one for the whole package.
struct CacheSeed {
  std::uint8_t level = 1;
  std::uint32_t type = 0;  // PROCESSOR_CACHE_TYPE: 0 unified, 1 instruction, 2 data, 3 trace
  std::uint32_t size = 0;  // bytes
  std::uint8_t associativity = 8;
  std::uint16_t line_size = 64;
  bool per_core = true;
  friend bool operator==(const CacheSeed&, const CacheSeed&) = default;
};

// A transition of a time-zone rule as TIME_ZONE_INFORMATION gives it: the `week`th (5: last)
// `day_of_week` (0: Sunday) of `month`, at `hour`:`minute` local time. Month 0: no transition.
struct TimeZoneTransition {
  std::uint8_t month = 0;
  std::uint8_t week = 0;
  std::uint8_t day_of_week = 0;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  friend bool operator==(const TimeZoneTransition&, const TimeZoneTransition&) = default;
};

// Bias in minutes as Windows keeps it: UTC = local time + bias (+ the standard or daylight bias).
struct TimeZoneSeed {
  std::int32_t bias = 0;
  std::int32_t standard_bias = 0;
  std::int32_t daylight_bias = 0;
  TimeZoneTransition standard_date;  // the end of daylight saving, in daylight local time
  TimeZoneTransition daylight_date;  // its start, in standard local time
  friend bool operator==(const TimeZoneSeed&, const TimeZoneSeed&) = default;
};

// The local offset from UTC, in minutes east, at `unix_seconds` under `zone`'s rules.
std::int32_t time_zone_offset_minutes(const TimeZoneSeed& zone, std::int64_t unix_seconds);

struct ProcessorSeed {
  std::uint16_t architecture = kProcessorArchitectureAmd64;
  std::uint32_t cores = 1;
  std::uint32_t threads_per_core = 1;
  std::vector<CacheSeed> caches;
  std::uint32_t max_mhz = 0;
  std::uint32_t current_mhz = 0;
  std::map<std::uint32_t, std::array<std::uint32_t, 4>> cpuid;
  std::vector<std::uint32_t> features;
  friend bool operator==(const ProcessorSeed&, const ProcessorSeed&) = default;
};

// The SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX records Windows gives for RelationAll on one
// package in one group: a core record per core, the NUMA node, the caches (each core's, then
// the shared ones), the package and the group, each laid out and sized as on 64-bit Windows.
std::vector<std::uint8_t> build_logical_processor_information(const ProcessorSeed& processor);

// The simulated processor and machine facts. Unless told otherwise it is one x64 core with
// nothing else known.
//
// Fault calls: system_info.logical_processor_information (subject "probe" for a call without a
// buffer, "read" for one with), and with no subject system_info.power_information (the fault's code is the NTSTATUS), system_info.installed_memory,
// system_info.computer_name, system_info.system_times, system_info.memory_status,
// system_info.run_thread_with_stack.
class SimSystemInfo final : public SystemInfo {
 public:
  static constexpr std::string_view kFaultCalls[] = {
      "system_info.logical_processor_information", "system_info.power_information",
      "system_info.installed_memory", "system_info.computer_name", "system_info.system_times",
      "system_info.memory_status",
      "system_info.run_thread_with_stack"};

  explicit SimSystemInfo(std::shared_ptr<Faults> faults) : faults_(std::move(faults)) {}

  SystemInfoRecord system_info() override;
  SystemInfoRecord native_system_info() override;
  base::Result<void, WindowsError> logical_processor_information(
      std::uint32_t relation, std::span<std::uint8_t> buffer, std::uint32_t& length) override;
  std::int32_t power_information(std::uint32_t level, std::span<std::uint8_t> buffer) override;
  bool processor_feature_present(std::uint32_t feature) override;
  std::array<std::uint32_t, 4> cpuid(std::uint32_t leaf) override;
  base::Result<std::uint64_t, WindowsError> installed_memory_kb() override;
  base::Result<void, WindowsError> computer_name(std::span<char16_t> buffer,
                                                 std::uint32_t& size) override;
  std::optional<std::int32_t> utc_offset_minutes(std::int64_t unix_seconds) override;
  base::Result<SystemTimes, WindowsError> system_times() override;
  base::Result<MemoryStatus, WindowsError> memory_status() override;
  // `uptime_ms` of the state plus the time the clock has advanced since its first reading.
  std::uint64_t uptime_ms() override;
  // Records the name; names no host thread.
  void name_current_thread(const std::string& name) override;
  // Records the stack size asked for and runs `body` on a host thread of the default stack.
  base::Result<void, WindowsError> run_thread_with_stack(std::size_t stack_bytes,
                                                         std::function<void()> body) override;
  std::vector<std::size_t> thread_stack_requests() const;
  std::vector<std::string> thread_names() const;

  // The clock the processor times advance with; they count from its first reading.
  void set_clock(const base::Clock& clock);

  struct State {
    ProcessorSeed processor;
    // Replaces the records made from `processor` (for hostile layouts).
    std::optional<std::vector<std::uint8_t>> topology_bytes;
    // Replaces the power records made from `processor`.
    std::optional<std::vector<std::uint8_t>> power_bytes;
    // nullopt: the call fails with ERROR_NOT_FOUND (no memory description in the firmware).
    std::optional<std::uint64_t> installed_memory_kb;
    std::string computer_name = "DESKTOP-PELMOR";
    std::optional<TimeZoneSeed> time_zone;  // nullopt: UTC without daylight saving
    // The processor times at the clock's first reading; from then on every logical processor is
    // busy `cpu_busy_percent` of the time, half of it in kernel and half in user mode.
    SystemTimes system_times;
    std::uint32_t cpu_busy_percent = 0;
    // nullopt: the installed memory (16 GiB when unknown), all of it available.
    std::optional<MemoryStatus> memory_status;
    // The system's uptime at the clock's first reading (an hour unless the image says otherwise).
    std::uint64_t uptime_ms = 3600000;
    friend bool operator==(const State&, const State&) = default;
  };
  void set(State state);
  State state() const;

 private:
  std::shared_ptr<Faults> faults_;
  mutable std::mutex mutex_;
  State state_;
  const base::Clock* clock_ = &base::system_clock();
  std::optional<base::MonoTime> clock_origin_;
  std::vector<std::string> thread_names_;
  std::vector<std::size_t> thread_stack_requests_;
};

}  // namespace pelmor::windows::sim
