#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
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
//
// It also holds the machine's scripted DNS resolvers, which the simulated probe transport
// (sim_dns_probes.hpp) answers from: nothing here sends or receives anything.
class SimNetworkInterfaces final : public NetworkInterfaces {
 public:
  // A resolver the simulated probes reach, by its address (UDP) or by the host of its DoH URL.
  struct DnsResponder {
    enum class Reply : std::uint8_t {
      kAnswer,    // the query back with the answer bit set; DoH: `doh_status`
      kWrongId,   // a reply with another id (still an answer to the probes)
      kSilence,   // nothing: the probe's wait runs out
      kOversize,  // a 600-byte reply, too long for a DNS probe's buffer
      kRefused,   // the destination refuses: a receive failure; DoH: no connection
    };
    std::chrono::milliseconds delay{0};
    Reply reply = Reply::kAnswer;
    int doh_status = 200;
    friend bool operator==(const DnsResponder&, const DnsResponder&) = default;
  };
  static constexpr std::string_view kFaultCalls[] = {"network_interfaces.if_table",
                                                     "network_interfaces.adapter_addresses"};

  explicit SimNetworkInterfaces(std::shared_ptr<Faults> faults) : faults_(std::move(faults)) {}

  InterfaceTable if_table() override;
  AdapterAddresses adapter_addresses(std::uint32_t family, std::uint32_t flags) override;

  // `row.counters` at the clock's first reading, growing by `per_second` every second after.
  void add_row(const InterfaceRow& row, const InterfaceCounters& per_second = {});
  // The resolvers of the row with `luid`, in order, of both families (each query answers its
  // own family's); `listed` false leaves the row out of the addresses query. They are what DHCP
  // gives the row, and in use until a static resolver is set.
  void set_dns_servers(std::uint64_t luid, std::vector<DnsServerAddress> servers,
                       bool listed = true);
  std::vector<DnsServerAddress> dns_servers(std::uint64_t luid) const;
  // The configuration commands' changes (see sim_netsh.hpp). A static resolver in place of all
  // of its family's; one more at place `index` (1 first) among its family's, at the end when
  // the list is shorter.
  void set_static_dns_server(std::uint64_t luid, const DnsServerAddress& server);
  void add_static_dns_server(std::uint64_t luid, const DnsServerAddress& server,
                             std::size_t index);
  // The row's resolvers back to what DHCP gives it.
  void use_dhcp_dns_servers(std::uint64_t luid);
  // What DHCP gives the row; set alone (an image's), the resolvers in use stay as they are.
  std::vector<DnsServerAddress> dhcp_dns_servers(std::uint64_t luid) const;
  void set_dhcp_dns_servers(std::uint64_t luid, std::vector<DnsServerAddress> servers);
  // The row a configuration command names: by its interface index in decimal, else by its
  // alias or its GUID text ({8-4-4-4-12 hex digits}), without regard to case.
  std::optional<std::uint64_t> luid_named(std::string_view name) const;
  bool listed_in_addresses(std::uint64_t luid) const;
  std::vector<InterfaceCounters> per_second() const;
  void set_clock(const base::Clock& clock);
  void set_null_table(bool null_table);
  std::vector<InterfaceRow> rows() const;
  bool null_table() const;

  // `destination` (an address text, compared in canonical form, or a host name, compared
  // without regard to case) answers as `responder` says.
  void set_dns_responder(std::string_view destination, DnsResponder responder);
  std::optional<DnsResponder> dns_responder(std::string_view destination) const;
  // By destination as first written, in order of their keys.
  std::vector<std::pair<std::string, DnsResponder>> dns_responders() const;

 private:
  std::shared_ptr<Faults> faults_;
  mutable std::mutex mutex_;
  std::vector<InterfaceRow> rows_;
  std::vector<InterfaceCounters> per_second_;
  std::map<std::uint64_t, std::vector<DnsServerAddress>> dns_servers_;
  std::map<std::uint64_t, std::vector<DnsServerAddress>> dhcp_dns_servers_;
  std::map<std::uint64_t, bool> unlisted_;
  const base::Clock* clock_ = &base::system_clock();
  std::optional<base::MonoTime> clock_origin_;
  bool null_table_ = false;
  std::map<std::string, std::pair<std::string, DnsResponder>> responders_;
};

}  // namespace pelmor::windows::sim
