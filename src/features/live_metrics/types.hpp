/*
 * Defines plain value types for each kind of reading, for the monitor's settings and for the event
 * that carries one reading on a stream. Each type pairs its data with a static description,
 * json_record or json_enum, that ties JSON keys to member pointers, so data and wire format are
 * changed in one place. Network and storage readings nest a list of per-device entries beside
 * their totals, and MetricStreamEvent wraps a snapshot of one kind under a type tag. The types
 * compute and check nothing: whoever fills them has to keep totals, percentages and lists
 * consistent.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json/json.hpp"
#include "core/gpu_metrics.hpp"
#include "core/metric_snapshot.hpp"

// The readings of the live monitor and its configuration, as they cross the bridge.
namespace pelmor::live_metrics {

// A default-constructed reading is all zeros and looks the same as a measured zero, so the absence
// of a reading has to be expressed outside this type.
struct CpuMetricsResponse {
  float cpu_usage_percent = 0;
  float cpu_c1_time_percent = 0;
  float cpu_c2_time_percent = 0;
  float cpu_c3_time_percent = 0;
  float cpu_idle_time_percent = 0;
  // In gigahertz, so a source that reports 3600 MHz has to be stored as 3.6.
  float cpu_frequency_ghz = 0;
  // Compares the floats exactly, without a tolerance: readings of 12.5 and 12.50001 differ, and a
  // NaN in a field makes a reading unequal even to itself.
  friend bool operator==(const CpuMetricsResponse&, const CpuMetricsResponse&) = default;

  // The keys are string literals independent of the member names: renaming a member leaves the
  // JSON unchanged, and changing a key changes what the other side of the bridge sees. The return
  // type is deduced, so the body has to stay visible in the header.
  static auto json_record() {
    using R = CpuMetricsResponse;
    return json::record("CpuMetricsResponse",
                        json::required("cpu_usage_percent", &R::cpu_usage_percent),
                        json::required("cpu_c1_time_percent", &R::cpu_c1_time_percent),
                        json::required("cpu_c2_time_percent", &R::cpu_c2_time_percent),
                        json::required("cpu_c3_time_percent", &R::cpu_c3_time_percent),
                        json::required("cpu_idle_time_percent", &R::cpu_idle_time_percent),
                        json::required("cpu_frequency_ghz", &R::cpu_frequency_ghz))
        .doc(" Response structure containing CPU performance metrics.");
  }
};

struct MemoryMetricsResponse {
  float ram_usage_percent = 0;
  // Byte counts need 64 bits: 16 GiB is 17,179,869,184 bytes, well beyond the 4,294,967,295 that
  // 32 bits can hold.
  std::uint64_t ram_free_bytes = 0;
  std::uint64_t ram_total_bytes = 0;
  friend bool operator==(const MemoryMetricsResponse&, const MemoryMetricsResponse&) = default;

  static auto json_record() {
    using R = MemoryMetricsResponse;
    return json::record("MemoryMetricsResponse",
                        json::required("ram_usage_percent", &R::ram_usage_percent),
                        json::required("ram_free_bytes", &R::ram_free_bytes),
                        json::required("ram_total_bytes", &R::ram_total_bytes))
        .doc(" Response structure containing memory (RAM) metrics.");
  }
};

// One entry of the list in NetworkMetricsResponse. Its keys lack the network_ prefix that the
// totals there carry.
struct NetworkInterfaceMetricsResponse {
  // The only field that identifies the entry; the position in the list carries no key.
  std::string interface_name;
  double download_mbps = 0;
  double upload_mbps = 0;
  // In bytes, unlike the two rates above, so it cannot be compared with their sum without
  // converting units.
  double total_bytes_per_sec = 0;
  double packets_per_sec = 0;
  double packets_sent_per_sec = 0;
  double packets_received_per_sec = 0;
  friend bool operator==(const NetworkInterfaceMetricsResponse&,
                         const NetworkInterfaceMetricsResponse&) = default;

  static auto json_record() {
    using R = NetworkInterfaceMetricsResponse;
    return json::record("NetworkInterfaceMetricsResponse",
                        json::required("interface_name", &R::interface_name),
                        json::required("download_mbps", &R::download_mbps),
                        json::required("upload_mbps", &R::upload_mbps),
                        json::required("total_bytes_per_sec", &R::total_bytes_per_sec),
                        json::required("packets_per_sec", &R::packets_per_sec),
                        json::required("packets_sent_per_sec", &R::packets_sent_per_sec),
                        json::required("packets_received_per_sec", &R::packets_received_per_sec))
        .doc(" Response structure containing metrics for a single network interface.");
  }
};

// Holds the overall rates and the per-interface breakdown side by side. Nothing here derives one
// from the other, so code that adds or filters interfaces has to set the totals itself.
struct NetworkMetricsResponse {
  double network_download_mbps = 0;
  double network_upload_mbps = 0;
  double network_total_bytes_per_sec = 0;
  double network_packets_per_sec = 0;
  double network_packets_sent_per_sec = 0;
  double network_packets_received_per_sec = 0;
  std::vector<NetworkInterfaceMetricsResponse> network_interface_metrics;
  // The vector is compared element by element in order, so the same interfaces listed in a
  // different order make two readings unequal.
  friend bool operator==(const NetworkMetricsResponse&, const NetworkMetricsResponse&) = default;

  static auto json_record() {
    using R = NetworkMetricsResponse;
    return json::record(
               "NetworkMetricsResponse",
               json::required("network_download_mbps", &R::network_download_mbps),
               json::required("network_upload_mbps", &R::network_upload_mbps),
               json::required("network_total_bytes_per_sec", &R::network_total_bytes_per_sec),
               json::required("network_packets_per_sec", &R::network_packets_per_sec),
               json::required("network_packets_sent_per_sec", &R::network_packets_sent_per_sec),
               json::required("network_packets_received_per_sec",
                              &R::network_packets_received_per_sec),
               json::required("network_interface_metrics", &R::network_interface_metrics))
        .doc(" Response structure containing network performance metrics.");
  }
};

// Unlike the other records here, this one uses camelCase keys. Since it is nested in
// StorageMetricsResponse, one payload mixes both styles: the read rate of the first disk is
// per_disk_metrics[0].readBytesPerSec, next to the total disk_read_bytes_per_sec.
struct DiskMetrics {
  // The default 0 is also a valid disk number on Windows, so it does not mark an entry as unset.
  std::uint32_t disk_number = 0;
  // A list because one physical disk can hold several lettered volumes, or none, in which case it
  // stays empty.
  std::vector<std::string> drive_letters;
  double read_bytes_per_sec = 0;
  double write_bytes_per_sec = 0;
  double total_bytes_per_sec = 0;
  float read_time_percent = 0;
  float write_time_percent = 0;
  // A float, so it can also hold a fractional length such as 0.5.
  float queue_length = 0;
  float idle_time_percent = 0;
  double read_iops = 0;
  double write_iops = 0;
  // Stored rather than computed: with 120 reads and 30 writes per second, the filling code has to
  // write 150 here itself.
  double total_iops = 0;
  float avg_read_latency_ms = 0;
  float avg_write_latency_ms = 0;
  // An average over all operations cannot be recovered from the two averages above alone, because
  // it depends on the counts: 120 reads at 2 ms and 30 writes at 7 ms average (240 + 210) / 150 =
  // 3 ms, not the midpoint of 4.5 ms.
  float avg_latency_ms = 0;
  friend bool operator==(const DiskMetrics&, const DiskMetrics&) = default;

  static auto json_record() {
    using R = DiskMetrics;
    return json::record(
               "DiskMetrics",
               json::required("diskNumber", &R::disk_number).doc(" Physical disk number"),
               json::required("driveLetters", &R::drive_letters).doc(" Associated drive letters"),
               json::required("readBytesPerSec", &R::read_bytes_per_sec)
                   .doc(" Disk read speed in bytes per second"),
               json::required("writeBytesPerSec", &R::write_bytes_per_sec)
                   .doc(" Disk write speed in bytes per second"),
               json::required("totalBytesPerSec", &R::total_bytes_per_sec)
                   .doc(" Total disk throughput in bytes per second"),
               json::required("readTimePercent", &R::read_time_percent)
                   .doc(" Percentage of time spent reading"),
               json::required("writeTimePercent", &R::write_time_percent)
                   .doc(" Percentage of time spent writing"),
               json::required("queueLength", &R::queue_length).doc(" Current disk queue length"),
               json::required("idleTimePercent", &R::idle_time_percent)
                   .doc(" Percentage of time disk is idle"),
               json::required("readIops", &R::read_iops).doc(" Read operations per second (IOPS)"),
               json::required("writeIops", &R::write_iops)
                   .doc(" Write operations per second (IOPS)"),
               json::required("totalIops", &R::total_iops)
                   .doc(" Total operations per second (IOPS)"),
               json::required("avgReadLatencyMs", &R::avg_read_latency_ms)
                   .doc(" Average read latency in milliseconds"),
               json::required("avgWriteLatencyMs", &R::avg_write_latency_ms)
                   .doc(" Average write latency in milliseconds"),
               json::required("avgLatencyMs", &R::avg_latency_ms)
                   .doc(" Average total latency in milliseconds"))
        .doc(" Represents metrics for an individual disk drive.");
  }
};

// Repeats the 13 measurements of DiskMetrics under a disk_ prefix and with the same number types,
// so values can be copied across without conversion. The disk number and drive letters exist only
// in the per-disk entries.
struct StorageMetricsResponse {
  double disk_read_bytes_per_sec = 0;
  double disk_write_bytes_per_sec = 0;
  double disk_total_bytes_per_sec = 0;
  float disk_read_time_percent = 0;
  float disk_write_time_percent = 0;
  float disk_queue_length = 0;
  float disk_idle_time_percent = 0;
  double disk_read_iops = 0;
  double disk_write_iops = 0;
  double disk_total_iops = 0;
  float disk_avg_read_latency_ms = 0;
  float disk_avg_write_latency_ms = 0;
  float disk_avg_latency_ms = 0;
  // Compared in order like any vector, so a stable disk order is needed for two equal readings to
  // compare equal.
  std::vector<DiskMetrics> per_disk_metrics;
  friend bool operator==(const StorageMetricsResponse&, const StorageMetricsResponse&) = default;

  static auto json_record() {
    using R = StorageMetricsResponse;
    return json::record("StorageMetricsResponse",
                        json::required("disk_read_bytes_per_sec", &R::disk_read_bytes_per_sec),
                        json::required("disk_write_bytes_per_sec", &R::disk_write_bytes_per_sec),
                        json::required("disk_total_bytes_per_sec", &R::disk_total_bytes_per_sec),
                        json::required("disk_read_time_percent", &R::disk_read_time_percent),
                        json::required("disk_write_time_percent", &R::disk_write_time_percent),
                        json::required("disk_queue_length", &R::disk_queue_length),
                        json::required("disk_idle_time_percent", &R::disk_idle_time_percent),
                        json::required("disk_read_iops", &R::disk_read_iops),
                        json::required("disk_write_iops", &R::disk_write_iops),
                        json::required("disk_total_iops", &R::disk_total_iops),
                        json::required("disk_avg_read_latency_ms", &R::disk_avg_read_latency_ms),
                        json::required("disk_avg_write_latency_ms", &R::disk_avg_write_latency_ms),
                        json::required("disk_avg_latency_ms", &R::disk_avg_latency_ms),
                        json::required("per_disk_metrics", &R::per_disk_metrics))
        .doc(" Response structure containing storage performance metrics.");
  }
};

using core::GpuMetricsResponse;

// Whole seconds, one interval for each kind and a single one for both GPU stream tags. The
// unsigned type rules out negative values but admits 0, so a lower bound is up to the code that
// applies the interval.
struct MetricIntervals {
  std::uint32_t cpu_interval_secs = 1;
  std::uint32_t memory_interval_secs = 1;
  // Separate from the 2-second time-out in MetricsRuntime::read_network: raising the interval to
  // 10 makes readings rarer but does not give a single one more time.
  std::uint32_t network_interval_secs = 2;
  // Likewise independent of the equal 3-second time-out in MetricsRuntime::read_storage.
  std::uint32_t storage_interval_secs = 3;
  std::uint32_t gpu_interval_secs = 2;
  friend bool operator==(const MetricIntervals&, const MetricIntervals&) = default;

  // The defaults are repeated in the texts below, once per field and again in the closing summary,
  // so a changed initializer needs both texts changed too.
  static auto json_record() {
    using R = MetricIntervals;
    return json::record("MetricIntervals",
                        json::required("cpu_interval_secs", &R::cpu_interval_secs)
                            .doc(" CPU metrics polling interval in seconds (default: 1)"),
                        json::required("memory_interval_secs", &R::memory_interval_secs)
                            .doc(" Memory metrics polling interval in seconds (default: 1)"),
                        json::required("network_interval_secs", &R::network_interval_secs)
                            .doc(" Network metrics polling interval in seconds (default: 2)"),
                        json::required("storage_interval_secs", &R::storage_interval_secs)
                            .doc(" Storage metrics polling interval in seconds (default: 3)"),
                        json::required("gpu_interval_secs", &R::gpu_interval_secs)
                            .doc(" GPU metrics polling interval in seconds (default: 2)"))
        .doc(
            " Different metrics have different update frequencies based on their nature:\n"
            " - CPU/Memory: Fast (1s) - frequently changing, lightweight to collect\n"
            " - Network: Medium (2s) - moderate change rate\n"
            " - Storage: Slow (3s) - less frequent changes, heavier collection\n"
            " - GPU: Medium (2s) - moderate change rate");
  }
};

// The live monitor's configuration, kept in memory only.
struct MonitoringState {
  bool cpu_enabled = true;
  // The switches say ram and disk where the intervals and the stream tags say memory and storage;
  // code that maps a kind to its switch cannot rely on one shared name.
  bool ram_enabled = true;
  bool network_enabled = true;
  bool disk_enabled = true;
  // One switch for GPU monitoring, although the stream distinguishes nvidia_gpu from amd_gpu.
  bool gpu_enabled = true;
  // This type only stores the value next to metric_intervals; choosing between the two is left to
  // the code that reads the state.
  std::uint32_t refresh_interval_secs = 0;
  // Nested as its own record, so the five intervals appear as one object under this key instead of
  // beside the switches.
  MetricIntervals metric_intervals;
  friend bool operator==(const MonitoringState&, const MonitoringState&) = default;

  static auto json_record() {
    using R = MonitoringState;
    return json::record(
               "MonitoringState",
               json::required("cpu_enabled", &R::cpu_enabled)
                   .doc(" Whether CPU monitoring is enabled"),
               json::required("ram_enabled", &R::ram_enabled)
                   .doc(" Whether RAM monitoring is enabled"),
               json::required("network_enabled", &R::network_enabled)
                   .doc(" Whether network monitoring is enabled"),
               json::required("disk_enabled", &R::disk_enabled)
                   .doc(" Whether disk monitoring is enabled"),
               json::required("gpu_enabled", &R::gpu_enabled)
                   .doc(" Whether GPU monitoring is enabled"),
               json::required("refresh_interval_secs", &R::refresh_interval_secs)
                   .doc(" Legacy global interval in seconds (kept for backward compatibility)\n"
                        " When set, overrides per-metric intervals. Use metric_intervals for "
                        "fine-grained control."),
               json::required("metric_intervals", &R::metric_intervals)
                   .doc(" Per-metric polling intervals (OPT-SYS-005)"))
        .doc(
            " Represents the current state of system monitoring, including which metrics are "
            "being collected.");
  }
};

// One publication of one kind on a metric stream: {"type": kind, "payload": snapshot}.
struct MetricStreamEvent {
  using Variant = std::variant<
      core::MetricSnapshot<CpuMetricsResponse>, core::MetricSnapshot<MemoryMetricsResponse>,
      core::MetricSnapshot<NetworkMetricsResponse>, core::MetricSnapshot<StorageMetricsResponse>,
      core::MetricSnapshot<GpuMetricsResponse>, core::MetricSnapshot<GpuMetricsResponse>>;
  // The last two alternatives have the same type, so only the index tells NVIDIA (4) from AMD (5).
  // A GPU event has to be built and read by index, for example with std::in_place_index<5>;
  // std::get by that type or plain conversion from a GPU snapshot does not compile.
  Variant value;
  // Variant equality compares the index first, so the same GPU snapshot published as NVIDIA and as
  // AMD gives two unequal events.
  friend bool operator==(const MetricStreamEvent&, const MetricStreamEvent&) = default;

  static auto json_enum() {
    // The names are listed in the order of the alternatives in Variant, and the two lists have to
    // change together. Index 2 holds a network snapshot and is written as {"type": "network",
    // "payload": ...}; swapping the last two names would label NVIDIA readings as AMD without a
    // type error.
    return json::tagged_enum("MetricStreamEvent", &MetricStreamEvent::value,
                             json::adjacently_tagged("type", "payload"),
                             json::newtype_variant("cpu"), json::newtype_variant("memory"),
                             json::newtype_variant("network"), json::newtype_variant("storage"),
                             json::newtype_variant("nvidia_gpu"), json::newtype_variant("amd_gpu"));
  }
};

}  // namespace pelmor::live_metrics
