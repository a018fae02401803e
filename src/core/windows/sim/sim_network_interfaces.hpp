#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "core/base/clock.hpp"
#include "core/windows/network_interfaces.hpp"
#include "core/windows/sim/faults.hpp"

namespace pelmor::windows::sim {

// The simulated interface table and adapter addresses. Fault calls:
// network_interfaces.if_table (no subject), whose code becomes the table's return code, and
// network_interfaces.adapter_addresses (subject "ipv4" or "ipv6"), whose code becomes that
// family's answer. Each row of the table is also an adapter of the addresses query, with its
// resolvers of the asked family; rows marked without addresses are left out of it.
class SimNetworkInterfaces final : public NetworkInterfaces {
 public:
  static constexpr std::string_view kFaultCalls[] = {"network_interfaces.if_table",
                                                     "network_interfaces.adapter_addresses"};

  explicit SimNetworkInterfaces(std::shared_ptr<Faults> faults) : faults_(std::move(faults)) {}

  InterfaceTable if_table() override;
  AdapterAddresses adapter_addresses(std::uint32_t family, std::uint32_t flags) override;

  // `row.counters` at the clock's first reading, growing by `per_second` every second after.
  void add_row(const InterfaceRow& row, const InterfaceCounters& per_second = {});
  // The resolvers of the row with `luid`, in order, of both families (each query answers its
  // own family's); `listed` false leaves the row out of the addresses query.
  void set_dns_servers(std::uint64_t luid, std::vector<DnsServerAddress> servers,
                       bool listed = true);
  std::vector<DnsServerAddress> dns_servers(std::uint64_t luid) const;
  bool listed_in_addresses(std::uint64_t luid) const;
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
  std::map<std::uint64_t, std::vector<DnsServerAddress>> dns_servers_;
  std::map<std::uint64_t, bool> unlisted_;
  const base::Clock* clock_ = &base::system_clock();
  std::optional<base::MonoTime> clock_origin_;
  bool null_table_ = false;
};

}  // namespace pelmor::windows::sim
