#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.hpp"
#include "core/windows/performance_counters.hpp"
#include "core/windows/sim/faults.hpp"

namespace pelmor::windows::sim {

// One simulated performance counter, by its English path (matched without case).
struct SimCounterSeed {
  std::string path;  // "\Processor Information(_Total)\% C1 Time"
  // What the counter reads: a rate counter over the clock time between the query's last two
  // collections, an instant counter from the last collection alone.
  double value = 0;
  bool rate = true;
  // PdhAddEnglishCounterW refuses the counter with this status.
  std::optional<std::uint32_t> add_status;
  friend bool operator==(const SimCounterSeed&, const SimCounterSeed&) = default;
};

// The simulated PDH. A path that no seed names is refused with PDH_CSTATUS_NO_COUNTER when a seed
// shares its object (the text up to the second backslash), else PDH_CSTATUS_NO_OBJECT. A rate
// counter reads PDH_INVALID_DATA until two collections lie apart on the clock. A query copies its
// counters' seeds when they are added, and may outlive the facility.
//
// Fault calls (the fault's code is the PDH status): performance_counters.open_query,
// performance_counters.add_counter (subject: the path), performance_counters.collect,
// performance_counters.read (subject: the path).
class SimPerformanceCounters final : public PerformanceCounters {
 public:
  static constexpr std::string_view kFaultCalls[] = {
      "performance_counters.open_query", "performance_counters.add_counter",
      "performance_counters.collect", "performance_counters.read"};

  explicit SimPerformanceCounters(std::shared_ptr<Faults> faults);

  base::Result<std::unique_ptr<PerformanceQuery>, std::uint32_t> open_query() override;

  // The clock the collections are taken on; it must outlive the queries opened after this.
  void set_clock(const base::Clock& clock);
  void set_counters(std::vector<SimCounterSeed> counters);
  std::vector<SimCounterSeed> counters() const;
  // Queries open now.
  std::size_t open_queries() const;

 private:
  struct Shared {
    std::mutex mutex;
    std::vector<SimCounterSeed> counters;
    const base::Clock* clock = &base::system_clock();
    std::size_t open_queries = 0;
  };
  class Query;

  std::shared_ptr<Faults> faults_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace pelmor::windows::sim
