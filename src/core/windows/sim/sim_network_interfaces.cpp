#include "core/windows/sim/sim_network_interfaces.hpp"

namespace pelmor::windows::sim {

InterfaceTable SimNetworkInterfaces::if_table() {
  InterfaceTable table;
  if (auto fault = faults_->take("network_interfaces.if_table", "")) {
    table.status = fault->win32_code();
    return table;
  }
  std::lock_guard lock(mutex_);
  table.null_table = null_table_;
  if (!null_table_) table.rows = rows_;
  return table;
}

void SimNetworkInterfaces::add_row(const InterfaceRow& row) {
  std::lock_guard lock(mutex_);
  rows_.push_back(row);
}

void SimNetworkInterfaces::set_null_table(bool null_table) {
  std::lock_guard lock(mutex_);
  null_table_ = null_table;
}

std::vector<InterfaceRow> SimNetworkInterfaces::rows() const {
  std::lock_guard lock(mutex_);
  return rows_;
}

bool SimNetworkInterfaces::null_table() const {
  std::lock_guard lock(mutex_);
  return null_table_;
}

}  // namespace pelmor::windows::sim
