#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "commands/managed_state.hpp"
#include "core/base/result.hpp"
#include "core/metric_snapshot.hpp"

// What the Discord presence reads of other features, without knowing them: the live metrics,
// the cleaner history and the startup entries each register their reader in the managed state.
// A reader that is not registered leaves the presence its fallback.
namespace pelmor::context {

struct PresenceCpuReading {
  float cpu_usage_percent = 0;
  float cpu_frequency_ghz = 0;
  friend bool operator==(const PresenceCpuReading&, const PresenceCpuReading&) = default;
};
struct PresenceMemoryReading {
  std::uint64_t ram_total_bytes = 0;
  std::uint64_t ram_free_bytes = 0;
  friend bool operator==(const PresenceMemoryReading&, const PresenceMemoryReading&) = default;
};
struct PresenceNetworkReading {
  double network_download_mbps = 0;
  double network_upload_mbps = 0;
  friend bool operator==(const PresenceNetworkReading&, const PresenceNetworkReading&) = default;
};
struct PresenceStorageReading {
  double disk_total_bytes_per_sec = 0;
  friend bool operator==(const PresenceStorageReading&, const PresenceStorageReading&) = default;
};

template <class T>
using PresenceReading = asio::awaitable<base::Result<core::MetricSnapshot<T>, std::string>>;

// The latest snapshot of each kind as the live metrics publish it (collected at once when none
// is published yet); the failure's text, such as "Metrics runtime not managed".
class PresenceMetricReadings {
 public:
  virtual ~PresenceMetricReadings() = default;
  virtual PresenceReading<PresenceCpuReading> cpu(commands::AppHandle app) = 0;
  virtual PresenceReading<PresenceMemoryReading> memory(commands::AppHandle app) = 0;
  virtual PresenceReading<PresenceNetworkReading> network(commands::AppHandle app) = 0;
  virtual PresenceReading<PresenceStorageReading> storage(commands::AppHandle app) = 0;
};

// The times of the stored cleans, whole seconds since the Unix epoch, in no order; the read's
// failure text, such as "History store not initialized".
class CleanerHistoryTimes {
 public:
  virtual ~CleanerHistoryTimes() = default;
  virtual asio::awaitable<base::Result<std::vector<std::int64_t>, std::string>> clean_times(
      commands::AppHandle app) = 0;
};

// Whether each startup entry is enabled, one flag per entry; the listing's failure text.
class StartupEntryFlags {
 public:
  virtual ~StartupEntryFlags() = default;
  virtual asio::awaitable<base::Result<std::vector<bool>, std::string>> enabled_flags(
      commands::AppHandle app) = 0;
};

}  // namespace pelmor::context
