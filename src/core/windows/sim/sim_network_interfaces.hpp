#pragma once

#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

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

  void add_row(const InterfaceRow& row);
  void set_null_table(bool null_table);
  std::vector<InterfaceRow> rows() const;
  bool null_table() const;

 private:
  std::shared_ptr<Faults> faults_;
  mutable std::mutex mutex_;
  std::vector<InterfaceRow> rows_;
  bool null_table_ = false;
};

}  // namespace pelmor::windows::sim
