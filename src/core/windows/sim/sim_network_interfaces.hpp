#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "core/base/clock.hpp"
#include "core/windows/network_interfaces.hpp"
#include "core/windows/sim/faults.hpp"

namespace pelmor::windows::sim {

// The simulated interface table. Fault call: network_interfaces.if_table (no subject), whose
// code becomes the table's return code.
class SimNetworkInterfaces final : public NetworkInterfaces {
 public:
  static constexpr std::string_view kFaultCalls[] = {"network_interfaces.if_table"};

  explicit SimNetworkInterfaces(std::shared_ptr<Faults> faults) : faults_(std::move(faults)) {}

  InterfaceTable if_table() override;

  // `row.counters` at the clock's first reading, growing by `per_second` every second after.
  void add_row(const InterfaceRow& row, const InterfaceCounters& per_second = {});
  std::vector<InterfaceCounters> per_second() const;
  void set_clock(const base::Clock& clock);
  void set_null_table(bool null_table);
  std::vector<InterfaceRow> rows() const;
  bool null_table() const;

 private:
  std::shared_ptr<Faults> faults_;
  mutable std::mutex mutex_;
  std::vector<InterfaceRow> rows_;
  std::vector<InterfaceCounters> per_second_;
  const base::Clock* clock_ = &base::system_clock();
  std::optional<base::MonoTime> clock_origin_;
  bool null_table_ = false;
};

}  // namespace pelmor::windows::sim
