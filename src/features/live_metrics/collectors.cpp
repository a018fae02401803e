/*
 * Turns raw Windows counters into CPU, memory, network and disk readings. Most figures are rates,
 * so the CPU fallback, the network and the disk collectors keep the previous counters, subtract
 * them from the current ones and divide by the elapsed time; a first reading therefore yields
 * zeros and only sets the baseline. The arithmetic sits in free functions without state, while the
 * collectors fetch the data, guard their stored samples with mutexes and fill the responses.
 * Counters that run backwards count as no change, and percentages are held between 0 and 100.
 * Calling reset() on a collector that has one drops its baseline.
 */
#include "features/live_metrics/collectors.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <span>
#include <unordered_set>
#include <vector>

#include "core/log/format.hpp"
#include "core/log/log.hpp"

namespace pelmor::live_metrics {
namespace {

using base::Unexpected;
using core::SystemError;

// A memory status aged 149 ms is still reused, while one aged 150 ms is read again.
constexpr auto kMemoryCacheLife = std::chrono::milliseconds(150);
// An unknown physical adapter ends this life early. The refresh log line in
// NetworkCollector::sample() repeats the 30 seconds as a literal, so both have to change together.
constexpr auto kAdapterCacheLife = std::chrono::seconds(30);

// Unsigned subtraction would wrap to a huge number when a counter restarts at a lower value, so a
// step from 500 to 20 gives 0 here.
std::uint64_t minus_or_zero(std::uint64_t current, std::uint64_t previous) {
  return current > previous ? current - previous : 0;
}

// The test compares against the maximum minus b, which cannot overflow itself; adding first and
// checking afterwards would already have wrapped.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// The finite test has to come first because std::clamp lets NaN through. Infinity also becomes 0,
// not 100.
float percent_or_zero(float value) {
  if (!std::isfinite(value)) return 0;
  return std::clamp(value, 0.0f, 100.0f);
}

// Assembles four bytes with the lowest first, so 10 0E 00 00 in hex gives 3600. There is no bounds
// check: the caller must guarantee that at + 3 lies inside the span.
std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

}  // namespace

// Kernel time from GetSystemTimes already includes idle time, so the total is kernel plus user and
// idle must not be added again. With deltas of 800 kernel, 200 user and 600 idle, the total is
// 1000, idle is 60 percent and usage 40. Two identical readings have a total of 0 and return the
// default shares before the division.
CpuShares cpu_shares(const windows::SystemTimes& previous, const windows::SystemTimes& current) {
  const std::uint64_t kernel = minus_or_zero(current.kernel, previous.kernel);
  const std::uint64_t user = minus_or_zero(current.user, previous.user);
  const std::uint64_t total = saturating_add(kernel, user);
  if (total == 0) return {};
  const std::uint64_t idle = minus_or_zero(current.idle, previous.idle);
  const float idle_share =
      static_cast<float>(static_cast<double>(idle) / static_cast<double>(total) * 100.0);
  return {percent_or_zero(100.0f - idle_share), percent_or_zero(idle_share)};
}

// Averages one value per processor and returns 0 when there are no processors or the call fails;
// CpuCollector::sample() passes that 0 on as the frequency.
float average_frequency_ghz(windows::SystemInfo& system_info) {
  const std::uint32_t processors = system_info.system_info().number_of_processors;
  if (processors == 0) return 0;
  // The buffer holds one fixed-size record per processor, which keeps the unchecked reads in the
  // loop below within range.
  std::vector<std::uint8_t> records(std::size_t{processors} * windows::kProcessorPowerRecordSize);
  const std::int32_t status =
      system_info.power_information(windows::kProcessorInformationLevel, records);
  if (status != 0) {
    const SystemError error =
        SystemError::windows(fmt::format("CallNtPowerInformation failed with NTSTATUS 0x{:08X}",
                                         static_cast<std::uint32_t>(status)));
    PELMOR_LOG_TRACE(kCpuTarget, "Failed to query CPU frequency via CallNtPowerInformation",
                     log::field("error", error.debug()));
    return 0;
  }
  std::uint64_t sum = 0;
  for (std::uint32_t i = 0; i < processors; ++i) {
    sum += read_u32(records, std::size_t{i} * windows::kProcessorPowerRecordSize + 8);
  }
  // The sum is in MHz, and dividing by 1000 makes it GHz: two processors at 3600 and 4000 give
  // 7600 / 2 / 1000 = 3.8.
  return static_cast<float>(static_cast<double>(sum) / processors / 1000.0);
}

namespace {

std::string status_text(std::uint32_t status) { return fmt::format("0x{:08X}", status); }

// These statuses mean that the counter is absent or has no data, which add_pdh_counter reports as
// missing. Any other nonzero status counts as a real failure and makes the CPU collector give up
// its query.
bool counter_not_available(std::uint32_t status) {
  return status == windows::kPdhCstatusNoObject || status == windows::kPdhCstatusNoCounter ||
         status == windows::kPdhCstatusInvalidData || status == windows::kPdhNoData;
}

// Paths reported missing in this process, by their exact text.
std::mutex& missing_counters_mutex() {
  static std::mutex mutex;
  return mutex;
}
// Read and change this set only while holding missing_counters_mutex(), because collectors on
// different threads share it. Nothing is removed from it, so a path stays known for the life of
// the process.
std::unordered_set<std::string>& missing_counters() {
  static std::unordered_set<std::string> paths;
  return paths;
}

// Yields no value for a counter that was never added, for a failed formatting call and for a
// counter status other than valid or new data, so a stale number is not mistaken for a reading.
std::optional<double> read_counter_value(windows::PerformanceQuery& query,
                                         const std::optional<windows::PerformanceCounterHandle>&
                                             counter) {
  if (!counter) return std::nullopt;
  const windows::FormattedCounterValue value = query.formatted_double(*counter);
  if (value.status != 0) return std::nullopt;
  if (value.c_status != windows::kPdhCstatusValidData &&
      value.c_status != windows::kPdhCstatusNewData) {
    return std::nullopt;
  }
  return value.value;
}

// An absent value and a true zero both come out as 0, so the caller can no longer tell them apart
// afterwards.
float percent_reading(const std::optional<double>& value) {
  return value ? percent_or_zero(static_cast<float>(*value)) : 0.0f;
}

}  // namespace

// Sorts the outcome into added, missing or failed. The add is attempted even for a path already
// known to be missing; the remembered set only lowers the repeated warning to a trace line. The
// status travels back only with a failure, while a missing counter returns 0 in that field.
AddCounterOutcome add_pdh_counter(windows::PerformanceQuery& query, std::string_view counter_path,
                                  std::string_view description) {
  windows::PerformanceCounterHandle counter = 0;
  // English paths resolve whatever the display language of Windows is, whereas localized names
  // would fail on other systems.
  const std::uint32_t status = query.add_english_counter(counter_path, counter);
  if (status == 0) {
    PELMOR_LOG_TRACE(kPdhTarget, "Successfully added PDH counter",
                     log::field("counter_path", std::string(counter_path)),
                     log::field("description", std::string(description)));
    return {AddCounterOutcome::Kind::kAdded, counter, 0};
  }
  if (counter_not_available(status)) {
    // The lock spans both the lookup and the insert, so two threads that miss the same path at
    // once still write one warning.
    std::lock_guard lock(missing_counters_mutex());
    if (missing_counters().contains(std::string(counter_path))) {
      PELMOR_LOG_TRACE(kPdhTarget, "Skipping known missing PDH counter",
                       log::field("counter_path", std::string(counter_path)),
                       log::field("description", std::string(description)));
    } else {
      PELMOR_LOG_WARN(kPdhTarget,
                      "PDH counter not available on this Windows version (will be skipped)",
                      log::field("counter_path", std::string(counter_path)),
                      log::field("description", std::string(description)),
                      log::field("error_code", status_text(status)));
      missing_counters().insert(std::string(counter_path));
    }
    return {AddCounterOutcome::Kind::kMissing, 0, 0};
  }
  PELMOR_LOG_TRACE(kPdhTarget, "Failed to add PDH counter",
                   log::field("counter_path", std::string(counter_path)),
                   log::field("description", std::string(description)),
                   log::field("error_code", status_text(status)));
  return {AddCounterOutcome::Kind::kFailed, 0, status};
}

// Ends in one of three states. With the processor counter present, PDH supplies the usage. With it
// missing, the query is kept for the other counters but usage comes from the system times. If the
// query cannot be opened or the counter fails otherwise, pdh_ stays empty and sample() relies on
// the system calls alone.
CpuCollector::CpuCollector(windows::SystemInfo& system_info,
                           windows::PerformanceCounters& counters)
    : system_info_(system_info) {
  const auto fall_back = [this](const SystemError& error) {
    PELMOR_LOG_WARN(kCpuTarget, "Failed to create PDH collector; using GetSystemTimes fallback",
                    log::field("error", error.debug()));
    pdh_.reset();
    use_fallback_ = true;
  };
  auto opened = counters.open_query();
  if (!opened) {
    fall_back(SystemError::windows("PdhOpenQueryW failed with " + status_text(opened.error())));
    return;
  }
  // Built in a local and moved into pdh_ only at the very end, so an early return leaves no
  // half-filled query behind.
  PdhCpuQuery pdh;
  pdh.query = std::move(*opened);
  const AddCounterOutcome processor = add_pdh_counter(
      *pdh.query, "\\Processor(_Total)\\% Processor Time", "CPU usage percentage");
  if (processor.kind == AddCounterOutcome::Kind::kAdded) {
    pdh.processor_time = processor.counter;
  } else if (processor.kind == AddCounterOutcome::Kind::kMissing) {
    PELMOR_LOG_WARN(kCpuTarget, "CPU Processor Time counter unavailable");
    // Only the flag is set here, without fall_back, because that would also clear pdh_ and lose
    // the C-state times and the frequency.
    use_fallback_ = true;
  } else {
    pdh.query.reset();
    fall_back(SystemError::pdh(
        core::PdhError{processor.status, "Failed to add Processor Time counter"}));
    return;
  }
  // Missing and failed are treated alike for these counters: each simply has no handle, and its
  // value reads as 0 later. One of them being absent does not switch on the fallback.
  const auto optional_counter = [&pdh](std::string_view path, std::string_view description)
      -> std::optional<windows::PerformanceCounterHandle> {
    const AddCounterOutcome added = add_pdh_counter(*pdh.query, path, description);
    if (added.kind != AddCounterOutcome::Kind::kAdded) return std::nullopt;
    return added.counter;
  };
  pdh.c1_time =
      optional_counter("\\Processor Information(_Total)\\% C1 Time", "CPU C1 time percentage");
  pdh.c2_time =
      optional_counter("\\Processor Information(_Total)\\% C2 Time", "CPU C2 time percentage");
  pdh.c3_time =
      optional_counter("\\Processor Information(_Total)\\% C3 Time", "CPU C3 time percentage");
  pdh.actual_frequency =
      optional_counter("\\Processor Information(_Total)\\Actual Frequency", "CPU actual frequency");
  PELMOR_LOG_DEBUG(kCpuTarget, "PDH CPU collector initialized",
                   log::field("has_processor_time", pdh.processor_time.has_value()),
                   log::field("has_c1", pdh.c1_time.has_value()),
                   log::field("has_c2", pdh.c2_time.has_value()),
                   log::field("has_c3", pdh.c3_time.has_value()),
                   log::field("has_frequency", pdh.actual_frequency.has_value()));
  if (use_fallback_) {
    PELMOR_LOG_WARN(
        kCpuTarget,
        "PDH collector created but Processor Time counter unavailable; using GetSystemTimes "
        "fallback");
  } else {
    PELMOR_LOG_DEBUG(kCpuTarget, "CPU PDH collector initialized successfully");
  }
  pdh_ = std::move(pdh);
}

// No path returns an error: when a source fails, its fields keep their defaults or are filled from
// the next source. The mutex is held through the sleep, so a second caller waits for the whole
// sampling window, and the two collections of one sample are never mixed with those of another.
base::Result<CpuMetricsResponse, SystemError> CpuCollector::sample(const CollectorSleep& sleep) {
  std::lock_guard lock(mutex_);
  CpuMetricsResponse response;
  bool read_times = true;
  if (pdh_) {
    windows::PerformanceQuery& query = *pdh_->query;
    std::optional<SystemError> failed;
    if (const std::uint32_t status = query.collect(); status != 0) {
      failed = SystemError::pdh(core::PdhError{status, "First PdhCollectQueryData failed"});
    } else {
      // Percentage counters are computed from the difference between two collections, so the pause
      // is needed to give them an interval to measure.
      sleep(kPdhSampleWindow);
      if (const std::uint32_t second = query.collect(); second != 0) {
        failed = SystemError::pdh(core::PdhError{second, "Second PdhCollectQueryData failed"});
      }
    }
    if (failed) {
      PELMOR_LOG_TRACE(kCpuTarget, "PDH collection failed, using fallback",
                       log::field("error", failed->debug()));
    } else {
      const float usage = percent_reading(read_counter_value(query, pdh_->processor_time));
      response.cpu_c1_time_percent = percent_reading(read_counter_value(query, pdh_->c1_time));
      response.cpu_c2_time_percent = percent_reading(read_counter_value(query, pdh_->c2_time));
      response.cpu_c3_time_percent = percent_reading(read_counter_value(query, pdh_->c3_time));
      // A frequency that is no number counts as none.
      if (const auto mhz = read_counter_value(query, pdh_->actual_frequency)) {
        const auto ghz = static_cast<float>(*mhz / 1000.0);
        // A frequency that is not finite leaves the field at its default, which lets the power
        // records supply it further down.
        if (std::isfinite(ghz)) response.cpu_frequency_ghz = ghz;
      }
      if (!use_fallback_) {
        response.cpu_usage_percent = usage;
        response.cpu_idle_time_percent = percent_or_zero(100.0f - usage);
        // A usage of exactly 0 may be an unreadable counter that percent_reading turned into 0, so
        // the system times are asked as well. If they fail or have no baseline yet, the 0 from PDH
        // stands.
        read_times = usage == 0.0f;
      }
    }
  }
  if (read_times) {
    auto times = system_info_.system_times();
    if (!times) {
      const SystemError error =
          SystemError::windows("GetSystemTimes failed: " + times.error().display());
      PELMOR_LOG_TRACE(kCpuTarget, "GetSystemTimes failed", log::field("error", error.debug()));
    } else {
      // The first successful read has nothing to compare with and only stores its times; without
      // PDH usage that sample reports 0.
      if (previous_times_) {
        const CpuShares shares = cpu_shares(*previous_times_, *times);
        response.cpu_usage_percent = shares.usage;
        response.cpu_idle_time_percent = shares.idle;
      }
      // Updated only when the system times are read, so the next difference covers the time since
      // the last such read, which can span several samples.
      previous_times_ = *times;
    }
  }
  // The counter's frequency is taken as it reads; only none at all asks the power records.
  if (response.cpu_frequency_ghz == 0.0f) {
    response.cpu_frequency_ghz = average_frequency_ghz(system_info_);
  }
  return response;
}

// The PDH query and the fallback choice survive, because sample() collects twice on its own and
// needs no baseline for them.
void CpuCollector::reset() {
  std::lock_guard lock(mutex_);
  previous_times_.reset();
}

// Answers from the stored status while it is fresh, so several callers in quick succession cost
// one system call. The mutex covers the age check and the refresh together, which keeps two
// threads from both refreshing.
base::Result<MemoryMetricsResponse, SystemError> MemoryCollector::sample() {
  std::lock_guard lock(mutex_);
  const base::MonoTime now = clock_.mono_now();
  if (fetched_at_ && now - *fetched_at_ < kMemoryCacheLife) {
    PELMOR_LOG_TRACE(
        kMemoryTarget, "Using cached memory status",
        log::field("age_ms",
                   static_cast<std::uint64_t>(
                       std::chrono::duration_cast<std::chrono::milliseconds>(now - *fetched_at_)
                           .count())));
  } else {
    auto status = system_info_.memory_status();
    if (!status) {
      PELMOR_LOG_ERROR(kMemoryTarget, "GlobalMemoryStatusEx failed",
                       log::field("error", status.error().display()));
      // The stored status and its time are left untouched on failure, so the next call tries again
      // and an expired status is not served in its place.
      return Unexpected(
          SystemError::windows("GlobalMemoryStatusEx failed: " + status.error().display()));
    }
    PELMOR_LOG_TRACE(kMemoryTarget, "Memory status fetched successfully",
                     log::field("load", status->memory_load),
                     log::field("total_phys", status->total_phys),
                     log::field("avail_phys", status->avail_phys));
    status_ = *status;
    // The clock is read again after the call, so the age counts from when the status arrived and
    // not from when it was requested.
    fetched_at_ = clock_.mono_now();
  }
  return MemoryMetricsResponse{static_cast<float>(status_.memory_load), status_.avail_phys,
                               status_.total_phys};
}

// Both samples must belong to the same interface. The name is set before any early return, so an
// interface without a usable interval still appears under its name, with zero rates.
NetworkInterfaceMetricsResponse interface_rates(std::string name,
                                                const NetworkCounterSample& previous,
                                                const NetworkCounterSample& current) {
  NetworkInterfaceMetricsResponse rates;
  rates.interface_name = std::move(name);
  // Equal times would divide by zero and reversed ones would give negative rates.
  if (current.sampled_at <= previous.sampled_at) return rates;
  const double seconds =
      std::chrono::duration<double>(current.sampled_at - previous.sampled_at).count();
  const auto per_second = [seconds](std::uint64_t now, std::uint64_t before) {
    return static_cast<double>(minus_or_zero(now, before)) / seconds;
  };
  const double received = per_second(current.in_octets, previous.in_octets);
  const double sent = per_second(current.out_octets, previous.out_octets);
  rates.packets_sent_per_sec = per_second(current.packets_sent, previous.packets_sent);
  rates.packets_received_per_sec = per_second(current.packets_received, previous.packets_received);
  // The factor turns bytes into megabits: 8 bits divided by 1,000,000. A rise of 2,500,000 bytes
  // in 2 seconds is 1,250,000 bytes per second, which gives 10 Mbps.
  rates.download_mbps = received * 0.000008;
  rates.upload_mbps = sent * 0.000008;
  rates.total_bytes_per_sec = received + sent;
  rates.packets_per_sec = rates.packets_sent_per_sec + rates.packets_received_per_sec;
  return rates;
}

// Lists the running physical adapters with their rates and sums them into totals. The table is
// read before either lock is taken, so a slow system call does not block reset().
NetworkMetricsResponse NetworkCollector::sample() {
  // An unreadable table reads as no interface at all, as a failed volume search does for the
  // disks: the WARN line tells why the reading is empty.
  const windows::InterfaceTable table = interfaces_.if_table();
  if (table.status != 0) {
    PELMOR_LOG_WARN(kNetworkTarget, "GetIfTable2 failed; returning empty network metrics",
                    log::field("error_code", table.status));
    return {};
  }
  if (table.null_table) {
    PELMOR_LOG_WARN(kNetworkTarget,
                    "GetIfTable2 returned null table pointer; returning empty metrics");
    return {};
  }
  // Held to the end, since previous_ is read and replaced row by row. The inventory lock is taken
  // second, inside this one; code that needs both must keep that order or risk a deadlock.
  std::lock_guard samples_lock(samples_mutex_);
  const base::MonoTime now = clock_.mono_now();
  std::unordered_set<std::uint32_t> physical;
  for (const auto& adapter : core::evaluate_physical_adapters(table.rows)) {
    physical.insert(adapter.if_index);
  }
  std::lock_guard inventory_lock(inventory_mutex_);
  // The comparison with now comes before the subtraction, so a time earlier than the last refresh
  // does not count as expired.
  const bool expired =
      !refreshed_at_ || (now >= *refreshed_at_ && now - *refreshed_at_ >= kAdapterCacheLife);
  // An adapter that has just appeared forces a refresh at once and need not wait up to 30 seconds
  // to be listed. One that vanished may linger in the cache, but without a row in the table it
  // yields no reading.
  const bool unknown = std::ranges::any_of(
      physical, [this](std::uint32_t index) { return !adapters_.contains(index); });
  if (expired || unknown) {
    adapters_.clear();
    // The adapters are evaluated a second time because the first pass kept only their indexes;
    // this happens only on a refresh.
    for (auto& adapter : core::evaluate_physical_adapters(table.rows)) {
      const std::uint32_t index = adapter.if_index;
      adapters_.insert_or_assign(index, std::move(adapter));
    }
    refreshed_at_ = now;
    PELMOR_LOG_DEBUG(
        kNetworkTarget, "Network adapter inventory cache refreshed",
        log::field("cached_adapter_count", static_cast<std::uint64_t>(adapters_.size())),
        log::field("ttl_secs", std::uint64_t{30}));
  }
  NetworkMetricsResponse response;
  for (const windows::InterfaceRow& row : table.rows) {
    // A skipped row keeps its old entry in previous_. When the interface returns, its first rate
    // is therefore averaged over the whole gap.
    if (row.oper_status != 1) continue;
    const auto adapter = adapters_.find(row.index);
    if (adapter == adapters_.end()) continue;
    std::string name =
        adapter->second.description.empty() ? adapter->second.alias : adapter->second.description;
    const windows::InterfaceCounters& counters = row.counters;
    // Every row gets the same timestamp, taken once after the table was read. Packet counts join
    // unicast and non-unicast packets, and the saturating sum stops at the maximum where a plain
    // one would wrap to a small number.
    const NetworkCounterSample current{
        counters.in_octets, counters.out_octets,
        saturating_add(counters.in_ucast_pkts, counters.in_nucast_pkts),
        saturating_add(counters.out_ucast_pkts, counters.out_nucast_pkts), now};
    NetworkInterfaceMetricsResponse rates;
    if (const auto previous = previous_.find(row.index); previous != previous_.end()) {
      rates = interface_rates(std::move(name), previous->second, current);
    } else {
      PELMOR_LOG_TRACE(kNetworkTarget, "No previous network sample for interface",
                       log::field("if_index", row.index));
      rates.interface_name = std::move(name);
    }
    // Must follow the comparison above: storing first would compare the sample with itself and
    // give zero rates.
    previous_.insert_or_assign(row.index, current);
    response.network_download_mbps += rates.download_mbps;
    response.network_upload_mbps += rates.upload_mbps;
    response.network_total_bytes_per_sec += rates.total_bytes_per_sec;
    response.network_packets_per_sec += rates.packets_per_sec;
    response.network_packets_sent_per_sec += rates.packets_sent_per_sec;
    response.network_packets_received_per_sec += rates.packets_received_per_sec;
    response.network_interface_metrics.push_back(std::move(rates));
  }
  PELMOR_LOG_DEBUG(
      kNetworkTarget, "Network metrics collected",
      log::field("download_mbps", fmt::format("{:.2f}", response.network_download_mbps)),
      log::field("upload_mbps", fmt::format("{:.2f}", response.network_upload_mbps)),
      log::field("total_bytes", fmt::format("{:.0f}", response.network_total_bytes_per_sec)),
      log::field("packets", fmt::format("{:.0f}", response.network_packets_per_sec)),
      log::field("interface_count",
                 static_cast<std::uint64_t>(response.network_interface_metrics.size())));
  // The facility hands the table back to the system as soon as it has copied the rows out; the
  // line closes every reading that got a table, as the table's release.
  PELMOR_LOG_TRACE(kNetworkTarget, "MIB table freed");
  return response;
}

// The two locks are taken one after the other and not nested, so the lock order in sample() is not
// at stake. The next sample starts from new baselines and rebuilds the adapter cache.
void NetworkCollector::reset() {
  {
    std::lock_guard lock(samples_mutex_);
    previous_.clear();
  }
  std::lock_guard lock(inventory_mutex_);
  adapters_ = {};
  refreshed_at_.reset();
}

namespace {

constexpr std::uint32_t kFileGenericRead = 0x120089;
constexpr std::uint32_t kIoctlDiskPerformance = 0x70020;
// The last field read from the reply ends at byte 64 (offset 56 plus 8), so a reply of this full
// length covers every read.
constexpr std::size_t kDiskPerformanceSize = 88;

// Reads eight bytes, lowest first, as a signed number and turns a negative one into 0. Eight bytes
// of FF mean -1 and give 0 instead of the largest unsigned value, which would ruin the next
// difference.
std::uint64_t read_counter(std::span<const std::uint8_t> bytes, std::size_t at) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 8; ++i) value |= static_cast<std::uint64_t>(bytes[at + i]) << (8 * i);
  const auto as_signed = static_cast<std::int64_t>(value);
  return as_signed < 0 ? 0 : value;
}

// Both arguments share one unit, so 3,000,000 of 10,000,000 gives 30. A part larger than the whole
// is cut to 100.
float time_percent(std::uint64_t part, std::uint64_t whole) {
  const double value = static_cast<double>(part) / static_cast<double>(whole) * 100.0;
  return percent_or_zero(static_cast<float>(value));
}

// Times are in units of 100 nanoseconds, 10,000 to the millisecond: 500,000 units over 10
// operations are 50,000 each, or 5 ms. No operations means a latency of 0, not a division by zero.
float latency_ms(std::uint64_t time, std::uint64_t count) {
  if (count == 0) return 0;
  return static_cast<float>(static_cast<double>(time) / static_cast<double>(count) / 10000.0);
}

}  // namespace

// Returns running totals, not rates; disk_metrics needs two such readings to derive any. Failure
// to open the drive, a failed control call and a short reply each come back as an error.
base::Result<DiskPerformanceCounters, windows::WindowsError> read_disk_performance(
    windows::StorageDevices& devices, std::uint32_t disk_number) {
  std::string path = "\\\\.\\PhysicalDrive";
  path += std::to_string(disk_number);
  auto device = devices.open_device(path, kFileGenericRead);
  if (!device) return Unexpected(std::move(device.error()));
  std::vector<std::uint8_t> buffer(kDiskPerformanceSize, 0);
  const windows::SizedReply reply =
      devices.device_io_control(**device, kIoctlDiskPerformance, {}, buffer);
  if (reply.error != 0) {
    return Unexpected(windows::windows_error(windows::hresult_from_win32(reply.error)));
  }
  // The buffer was filled with zeros, so a short reply would otherwise pass its unwritten tail off
  // as counters of 0.
  if (reply.count < kDiskPerformanceSize) {
    return Unexpected(
        windows::short_reply_error("IOCTL_DISK_PERFORMANCE", reply.count, kDiskPerformanceSize));
  }
  DiskPerformanceCounters counters;
  counters.bytes_read = read_counter(buffer, 0);
  counters.bytes_written = read_counter(buffer, 8);
  counters.read_time = read_counter(buffer, 16);
  counters.write_time = read_counter(buffer, 24);
  counters.idle_time = read_counter(buffer, 32);
  counters.read_count = read_u32(buffer, 40);
  counters.write_count = read_u32(buffer, 44);
  counters.queue_depth = read_u32(buffer, 48);
  counters.query_time = read_counter(buffer, 56);
  return counters;
}

// Returns the metrics of one disk and hands the raw differences back through deltas, from which
// the caller builds latencies across all disks. Without a previous reading only the number and
// letters are set.
DiskMetrics disk_metrics(std::uint32_t disk_number, std::vector<std::string> drive_letters,
                         const std::optional<DiskPerformanceCounters>& previous,
                         const DiskPerformanceCounters& current, DiskDeltas& deltas) {
  DiskMetrics metrics;
  metrics.disk_number = disk_number;
  metrics.drive_letters = std::move(drive_letters);
  // Cleared before the first return, so the caller can add the deltas without checking whether a
  // baseline existed.
  deltas = {};
  if (!previous) return metrics;
  deltas.read_time = minus_or_zero(current.read_time, previous->read_time);
  deltas.write_time = minus_or_zero(current.write_time, previous->write_time);
  deltas.read_count = minus_or_zero(current.read_count, previous->read_count);
  deltas.write_count = minus_or_zero(current.write_count, previous->write_count);
  // The interval comes from the query time inside the disk's own replies, which ties it to the
  // moment the counters were taken. It counts in units of 100 nanoseconds, so 20,000,000 is 2
  // seconds.
  const std::uint64_t query = minus_or_zero(current.query_time, previous->query_time);
  const double seconds = static_cast<double>(query) / 10000000.0;
  // Stops a division by zero when the query time did not advance. The differences computed above
  // still reach the caller.
  if (!(seconds > 0)) return metrics;
  const auto rate = [seconds](std::uint64_t change) {
    return static_cast<double>(change) / seconds;
  };
  metrics.read_bytes_per_sec = rate(minus_or_zero(current.bytes_read, previous->bytes_read));
  metrics.write_bytes_per_sec = rate(minus_or_zero(current.bytes_written, previous->bytes_written));
  metrics.total_bytes_per_sec = metrics.read_bytes_per_sec + metrics.write_bytes_per_sec;
  metrics.read_iops = rate(deltas.read_count);
  metrics.write_iops = rate(deltas.write_count);
  metrics.total_iops = metrics.read_iops + metrics.write_iops;
  metrics.read_time_percent = time_percent(deltas.read_time, query);
  metrics.write_time_percent = time_percent(deltas.write_time, query);
  metrics.idle_time_percent =
      time_percent(minus_or_zero(current.idle_time, previous->idle_time), query);
  // This is the depth at the moment of the current reading, not a difference or an average over
  // the interval.
  metrics.queue_length = static_cast<float>(current.queue_depth);
  metrics.avg_read_latency_ms = latency_ms(deltas.read_time, deltas.read_count);
  metrics.avg_write_latency_ms = latency_ms(deltas.write_time, deltas.write_count);
  // Total time over total operations weights the result by use. Ten reads taking 500,000 units and
  // thirty writes taking 300,000 give 800,000 / 40, or 2 ms, while the plain mean of 5 ms and 1 ms
  // would be 3.
  metrics.avg_latency_ms = latency_ms(saturating_add(deltas.read_time, deltas.write_time),
                                      saturating_add(deltas.read_count, deltas.write_count));
  return metrics;
}

// Reads each disk that carries a mounted volume once and combines the results: throughput and
// operations are summed, percentages and queue length averaged, and latencies derived from the
// pooled differences.
StorageMetricsResponse StorageCollector::sample() {
  std::lock_guard lock(mutex_);
  StorageMetricsResponse response;
  // A failed volume search reads as no disk at all: the drive letters alone would list some
  // disks and leave others out of the totals.
  auto volumes = windows::try_enumerate_volumes(devices_);
  if (!volumes) {
    PELMOR_LOG_WARN(kStorageTarget, "Failed to enumerate storage devices; returning empty metrics",
                    log::field("error", volumes.error().display()));
    return response;
  }
  const auto pairs = windows::volume_mount_pairs(std::move(*volumes));
  // Groups the mount paths by disk, so a disk with two volumes is counted once in the totals. The
  // ordered map also lists the disks by ascending number.
  std::map<std::uint32_t, std::vector<std::string>> disks;
  for (const auto& [path, disk] : pairs) disks[disk].push_back(path);
  if (disks.empty()) return response;
  std::uint64_t read_time = 0, write_time = 0, read_count = 0, write_count = 0;
  float read_percent = 0, write_percent = 0, queue = 0, idle_percent = 0;
  for (auto& [disk, paths] : disks) {
    // std::unique removes only neighbouring duplicates, so the sort has to come first.
    std::ranges::sort(paths);
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    auto counters = read_disk_performance(devices_, disk);
    if (!counters) {
      PELMOR_LOG_WARN(kStorageTarget, "Failed to open physical drive",
                      log::field("disk_number", disk),
                      log::field("error", counters.error().display()));
      // One unreadable disk does not spoil the rest: it is left out of the list, the sums and the
      // averages. Its old baseline stays, so its next good reading covers the whole gap.
      continue;
    }
    std::optional<DiskPerformanceCounters> previous;
    if (auto found = previous_.find(disk); found != previous_.end()) previous = found->second;
    DiskDeltas deltas;
    DiskMetrics metrics = disk_metrics(disk, std::move(paths), previous, *counters, deltas);
    // Stored only after disk_metrics has used the old value, and also on a first reading, which
    // makes it the baseline for the next one.
    previous_.insert_or_assign(disk, *counters);
    read_time = saturating_add(read_time, deltas.read_time);
    write_time = saturating_add(write_time, deltas.write_time);
    read_count = saturating_add(read_count, deltas.read_count);
    write_count = saturating_add(write_count, deltas.write_count);
    response.disk_read_bytes_per_sec += metrics.read_bytes_per_sec;
    response.disk_write_bytes_per_sec += metrics.write_bytes_per_sec;
    response.disk_read_iops += metrics.read_iops;
    response.disk_write_iops += metrics.write_iops;
    response.disk_total_iops += metrics.total_iops;
    read_percent += metrics.read_time_percent;
    write_percent += metrics.write_time_percent;
    queue += metrics.queue_length;
    idle_percent += metrics.idle_time_percent;
    response.per_disk_metrics.push_back(std::move(metrics));
  }
  response.disk_total_bytes_per_sec =
      response.disk_write_bytes_per_sec + response.disk_read_bytes_per_sec;
  // Counts only the disks that were read. Two disks busy reading 40 and 0 percent of the time give
  // 20. With none read, the fields keep their defaults and nothing is divided by zero.
  const auto n = static_cast<float>(response.per_disk_metrics.size());
  if (n > 0) {
    response.disk_read_time_percent = read_percent / n;
    response.disk_write_time_percent = write_percent / n;
    response.disk_queue_length = queue / n;
    response.disk_idle_time_percent = idle_percent / n;
  }
  // Uses the pooled differences because averaging the latencies of the disks would give an idle
  // disk the same weight as a busy one.
  response.disk_avg_read_latency_ms = latency_ms(read_time, read_count);
  response.disk_avg_write_latency_ms = latency_ms(write_time, write_count);
  response.disk_avg_latency_ms =
      latency_ms(saturating_add(read_time, write_time), saturating_add(read_count, write_count));
  PELMOR_LOG_DEBUG(
      kStorageTarget, "Storage metrics collected",
      log::field("read_bytes", fmt::format("{:.0f}", response.disk_read_bytes_per_sec)),
      log::field("write_bytes", fmt::format("{:.0f}", response.disk_write_bytes_per_sec)),
      log::field("queue", fmt::format("{:.1f}", response.disk_queue_length)),
      log::field("disk_count", static_cast<std::uint64_t>(response.per_disk_metrics.size())));
  return response;
}

// Each disk then counts as seen for the first time, so the next sample reports zero rates and
// stores new baselines.
void StorageCollector::reset() {
  std::lock_guard lock(mutex_);
  previous_.clear();
}

}  // namespace pelmor::live_metrics
