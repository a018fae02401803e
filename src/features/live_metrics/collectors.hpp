#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/clock.hpp"
#include "core/base/result.hpp"
#include "core/network_adapters.hpp"
#include "core/system_error.hpp"
#include "core/windows/machine.hpp"
#include "core/windows/performance_counters.hpp"
#include "core/windows/storage.hpp"
#include "core/windows/storage_devices.hpp"
#include "features/live_metrics/types.hpp"

// The collectors behind the live readings. Each keeps what its next reading is measured from;
// each is called by one worker at a time and guards its state itself.
namespace pelmor::live_metrics {

// The log targets of the collectors. A kind's source logs its refreshed reading under its
// collector's target, so one filter shows a kind's whole story.
inline constexpr std::string_view kCpuTarget = "pelmor::features::system::metric_collectors::cpu";
inline constexpr std::string_view kMemoryTarget =
    "pelmor::features::system::metric_collectors::memory";
inline constexpr std::string_view kNetworkTarget =
    "pelmor::features::system::metric_collectors::network";
inline constexpr std::string_view kStorageTarget =
    "pelmor::features::system::metric_collectors::storage";
inline constexpr std::string_view kPdhTarget = "pelmor::features::system::pdh_utils";

// What adding one counter to a query came to.
struct AddCounterOutcome {
  enum class Kind { kAdded, kMissing, kFailed };
  Kind kind = Kind::kFailed;
  windows::PerformanceCounterHandle counter = 0;  // kAdded
  std::uint32_t status = 0;                       // kFailed
};

// Adds the counter at the English `counter_path` to `query`. A counter this system does not
// have is warned about the first time its path is seen in the process, traced afterwards.
AddCounterOutcome add_pdh_counter(windows::PerformanceQuery& query, std::string_view counter_path,
                                  std::string_view description);

// The processor counters of one PDH query. Absent counters read as 0.
struct PdhCpuQuery {
  std::unique_ptr<windows::PerformanceQuery> query;
  std::optional<windows::PerformanceCounterHandle> processor_time;
  std::optional<windows::PerformanceCounterHandle> c1_time;
  std::optional<windows::PerformanceCounterHandle> c2_time;
  std::optional<windows::PerformanceCounterHandle> c3_time;
  std::optional<windows::PerformanceCounterHandle> actual_frequency;
};

// How a sample waits out the window over which PDH measures its rates.
using CollectorSleep = std::function<void(std::chrono::nanoseconds)>;

// The processor readings of one worker thread: utilisation, the C-state shares and the frequency
// from the performance counters where they can be read, otherwise utilisation from the change of
// the system's processor times and the frequency from the processors' power records.
class CpuCollector {
 public:
  // Opens the query once; every failure is logged and leads to the fallback.
  CpuCollector(windows::SystemInfo& system_info, windows::PerformanceCounters& counters);

  // Always a response: a failed step is logged and leaves its values at 0. With the counters,
  // `sleep` waits between the two collections of one sample.
  base::Result<CpuMetricsResponse, core::SystemError> sample(const CollectorSleep& sleep);

  // Forgets the processor-times baseline: the next reading starts a new interval.
  void reset();

  bool has_pdh() const { return pdh_.has_value(); }
  bool uses_fallback() const { return use_fallback_; }

 private:
  windows::SystemInfo& system_info_;
  std::mutex mutex_;
  std::optional<windows::SystemTimes> previous_times_;
  std::optional<PdhCpuQuery> pdh_;
  bool use_fallback_ = false;
};

// How long a sample over the counters waits between its two collections.
inline constexpr std::chrono::milliseconds kPdhSampleWindow{500};

// Utilisation and idle share, percent, from two readings of the processor times; 0 and 0 when no
// time passed. Counters that went back count as no change.
struct CpuShares {
  float usage = 0;
  float idle = 0;
};
CpuShares cpu_shares(const windows::SystemTimes& previous, const windows::SystemTimes& current);

// The average current frequency of the logical processors in GHz, 0 when it cannot be read.
float average_frequency_ghz(windows::SystemInfo& system_info);

// The physical-memory status, answered from the last reading for 150 ms.
class MemoryCollector {
 public:
  MemoryCollector(windows::SystemInfo& system_info, const base::Clock& clock)
      : system_info_(system_info), clock_(clock) {}

  base::Result<MemoryMetricsResponse, core::SystemError> sample();

 private:
  windows::SystemInfo& system_info_;
  const base::Clock& clock_;
  std::mutex mutex_;
  windows::MemoryStatus status_;
  std::optional<base::MonoTime> fetched_at_;
};

// One interface's counters at one reading.
struct NetworkCounterSample {
  std::uint64_t in_octets = 0;
  std::uint64_t out_octets = 0;
  std::uint64_t packets_received = 0;
  std::uint64_t packets_sent = 0;
  base::MonoTime sampled_at{};
};

// Throughput of the physical Ethernet and Wi-Fi interfaces that are up, from the change of their
// counters since the previous reading.
class NetworkCollector {
 public:
  NetworkCollector(windows::NetworkInterfaces& interfaces, const base::Clock& clock)
      : interfaces_(interfaces), clock_(clock) {}

  // Never fails: a table that cannot be read is an empty reading, as is a machine without
  // adapters, and leaves what the next reading is measured from as it was.
  NetworkMetricsResponse sample();

  // Forgets the previous counters and the adapter inventory.
  void reset();

 private:
  windows::NetworkInterfaces& interfaces_;
  const base::Clock& clock_;
  std::mutex samples_mutex_;
  std::unordered_map<std::uint32_t, NetworkCounterSample> previous_;
  std::mutex inventory_mutex_;
  std::unordered_map<std::uint32_t, core::PhysicalNetworkAdapter> adapters_;
  std::optional<base::MonoTime> refreshed_at_;
};

// The rates of one interface between two samples; all 0 when no time passed.
NetworkInterfaceMetricsResponse interface_rates(std::string name,
                                                const NetworkCounterSample& previous,
                                                const NetworkCounterSample& current);

}  // namespace pelmor::live_metrics

namespace pelmor::live_metrics {

// One disk's IOCTL_DISK_PERFORMANCE counters; negative counters read as 0.
struct DiskPerformanceCounters {
  std::uint64_t bytes_read = 0;
  std::uint64_t bytes_written = 0;
  std::uint64_t read_time = 0;   // 100 ns units
  std::uint64_t write_time = 0;  // 100 ns units
  std::uint64_t idle_time = 0;   // 100 ns units
  std::uint64_t read_count = 0;
  std::uint64_t write_count = 0;
  std::uint64_t query_time = 0;  // 100 ns units
  std::uint32_t queue_depth = 0;
  friend bool operator==(const DiskPerformanceCounters&, const DiskPerformanceCounters&) = default;
};

// "\\.\PhysicalDrive{n}" opened for reading and asked for its performance counters.
base::Result<DiskPerformanceCounters, windows::WindowsError> read_disk_performance(
    windows::StorageDevices& devices, std::uint32_t disk_number);

// The changes of two readings of one disk, for the aggregate latencies.
struct DiskDeltas {
  std::uint64_t read_time = 0;
  std::uint64_t write_time = 0;
  std::uint64_t read_count = 0;
  std::uint64_t write_count = 0;
};

// One disk's metrics from two readings (all 0 without a previous one or without elapsed time).
DiskMetrics disk_metrics(std::uint32_t disk_number, std::vector<std::string> drive_letters,
                         const std::optional<DiskPerformanceCounters>& previous,
                         const DiskPerformanceCounters& current, DiskDeltas& deltas);

// Disk activity of the physical disks that carry a mounted volume, from the change of their
// counters since the previous reading of each.
class StorageCollector {
 public:
  explicit StorageCollector(windows::StorageDevices& devices) : devices_(devices) {}

  // Never fails: a disk that cannot be read is left out.
  StorageMetricsResponse sample();

  // Forgets every disk's previous reading.
  void reset();

 private:
  windows::StorageDevices& devices_;
  std::mutex mutex_;
  std::unordered_map<std::uint32_t, DiskPerformanceCounters> previous_;
};

}  // namespace pelmor::live_metrics
