/*
 * Simulates the adapter table, its traffic counters and the DNS servers of each adapter. Rows and
 * per-second rates are added in pairs, and a table query computes the counters from them and the
 * clock without storing the result. DNS servers are kept twice by LUID, as the list in force and
 * as the one DHCP gives, so that static changes can be undone. A separate map holds how DNS
 * destinations respond, keyed by a normalized address or host name. One mutex guards all of this,
 * and the getters return copies.
 */
#include "core/windows/sim/sim_network_interfaces.hpp"

#include <algorithm>
#include <chrono>

#include "core/base/ip_address.hpp"
#include "core/windows/sim/names.hpp"
#include "core/windows/strings.hpp"

namespace pelmor::windows::sim {

InterfaceTable SimNetworkInterfaces::if_table() {
  InterfaceTable table;
  if (auto fault = faults_->take("network_interfaces.if_table", "")) {
    table.status = fault->win32_code();
    return table;
  }
  std::lock_guard lock(mutex_);
  table.null_table = null_table_;
  // Leaves before the clock is read, so a null table does not start the counters' time.
  if (null_table_) return table;
  table.rows = rows_;
  const base::MonoTime now = clock_->mono_now();
  // Time counts from the first table read, so that read shows the counters exactly as they were
  // added.
  if (!clock_origin_) clock_origin_ = now;
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(now - *clock_origin_).count();
  // A clock that stands before the origin counts as no time passed; casting a negative value to
  // unsigned would give a huge one.
  const std::uint64_t ms = elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0;
  for (std::size_t i = 0; i < table.rows.size(); ++i) {
    InterfaceCounters& counters = table.rows[i].counters;
    const InterfaceCounters& rate = per_second_[i];
    const auto grow = [ms](std::uint64_t& value, std::uint64_t per_second) {
      // Works on the copied rows, so growth is computed from the base values and not from the
      // previous answer. A rate of 1000 after 2500 ms adds 2500. Multiplying before dividing keeps
      // parts of a second: a rate of 3 after 500 ms adds 1.
      value += per_second * ms / 1000;
    };
    grow(counters.in_octets, rate.in_octets);
    grow(counters.out_octets, rate.out_octets);
    grow(counters.in_ucast_pkts, rate.in_ucast_pkts);
    grow(counters.in_nucast_pkts, rate.in_nucast_pkts);
    grow(counters.out_ucast_pkts, rate.out_ucast_pkts);
    grow(counters.out_nucast_pkts, rate.out_nucast_pkts);
  }
  return table;
}

AdapterAddresses SimNetworkInterfaces::adapter_addresses(std::uint32_t family,
                                                         std::uint32_t /*flags*/) {
  AdapterAddresses answer;
  // Checked ahead of the faults, so a call with a bad family does not reach a rule meant for a
  // valid one.
  if (family != kAfInet && family != kAfInet6) {
    answer.status = 87;  // ERROR_INVALID_PARAMETER
    return answer;
  }
  if (auto fault = faults_->take("network_interfaces.adapter_addresses",
                                 family == kAfInet ? "ipv4" : "ipv6")) {
    answer.status = fault->win32_code();
    return answer;
  }
  std::lock_guard lock(mutex_);
  for (const InterfaceRow& row : rows_) {
    // An unlisted adapter is left out here but still appears in if_table(), which does not look at
    // this map.
    if (unlisted_.contains(row.luid)) continue;
    AdapterAddressEntry entry;
    entry.luid = row.luid;
    entry.oper_status = row.oper_status;
    entry.if_type = row.type;
    entry.physical_address_length = row.physical_address_length;
    if (const auto found = dns_servers_.find(row.luid); found != dns_servers_.end()) {
      for (const DnsServerAddress& server : found->second) {
        const bool v4 = server.family == kAfInet;
        // Both families share one list in order of preference; filtering keeps that order. An
        // adapter with no server of the asked family is still listed, with an empty list.
        if ((family == kAfInet) == v4) entry.dns_servers.push_back(server);
      }
    }
    answer.adapters.push_back(std::move(entry));
  }
  return answer;
}

void SimNetworkInterfaces::set_dns_servers(std::uint64_t luid,
                                           std::vector<DnsServerAddress> servers, bool listed) {
  std::lock_guard lock(mutex_);
  // The given list becomes the DHCP baseline too, so use_dhcp_dns_servers() returns to it. The
  // copy must come before the move below empties `servers`.
  dhcp_dns_servers_[luid] = servers;
  dns_servers_[luid] = std::move(servers);
  if (listed) {
    unlisted_.erase(luid);
  } else {
    unlisted_[luid] = true;
  }
}

std::vector<DnsServerAddress> SimNetworkInterfaces::dns_servers(std::uint64_t luid) const {
  std::lock_guard lock(mutex_);
  const auto found = dns_servers_.find(luid);
  return found == dns_servers_.end() ? std::vector<DnsServerAddress>{} : found->second;
}

void SimNetworkInterfaces::set_static_dns_server(std::uint64_t luid,
                                                 const DnsServerAddress& server) {
  std::lock_guard lock(mutex_);
  std::vector<DnsServerAddress>& servers = dns_servers_[luid];
  // Only the same family is cleared: setting an IPv4 server leaves the adapter's IPv6 servers in
  // place.
  std::erase_if(servers, [&](const DnsServerAddress& old) { return old.family == server.family; });
  servers.push_back(server);
}

void SimNetworkInterfaces::add_static_dns_server(std::uint64_t luid,
                                                 const DnsServerAddress& server,
                                                 std::size_t index) {
  std::lock_guard lock(mutex_);
  std::vector<DnsServerAddress>& servers = dns_servers_[luid];
  // Before the family's entry at `index`, counting that family's entries only.
  std::size_t seen = 0;
  // Places count from 1. For an IPv4 server at index 2 in a list of IPv4 A, IPv6 B, IPv4 C, the
  // count reaches 2 at C and the result is A, B, new, C. With index 0 or one past the family's
  // count the loop runs to the end and the server goes last.
  auto at = servers.begin();
  for (; at != servers.end(); ++at) {
    if (at->family == server.family && ++seen == index) break;
  }
  servers.insert(at, server);
}

void SimNetworkInterfaces::use_dhcp_dns_servers(std::uint64_t luid) {
  std::lock_guard lock(mutex_);
  const auto found = dhcp_dns_servers_.find(luid);
  // An adapter with no DHCP list ends up with no servers, not with its static ones.
  dns_servers_[luid] = found == dhcp_dns_servers_.end() ? std::vector<DnsServerAddress>{}
                                                        : found->second;
}

std::vector<DnsServerAddress> SimNetworkInterfaces::dhcp_dns_servers(std::uint64_t luid) const {
  std::lock_guard lock(mutex_);
  const auto found = dhcp_dns_servers_.find(luid);
  return found == dhcp_dns_servers_.end() ? std::vector<DnsServerAddress>{} : found->second;
}

void SimNetworkInterfaces::set_dhcp_dns_servers(std::uint64_t luid,
                                                std::vector<DnsServerAddress> servers) {
  std::lock_guard lock(mutex_);
  // Changes only the baseline; the servers in force stay until use_dhcp_dns_servers() is called.
  dhcp_dns_servers_[luid] = std::move(servers);
}

std::optional<std::uint64_t> SimNetworkInterfaces::luid_named(std::string_view name) const {
  std::uint32_t index = 0;
  // Nine digits at most always fit 32 bits. A longer run of digits is compared as an alias or GUID
  // instead.
  const bool numeric = !name.empty() && name.size() <= 9 &&
                       std::all_of(name.begin(), name.end(),
                                   [](char c) { return c >= '0' && c <= '9'; });
  if (numeric) {
    for (char c : name) index = index * 10 + static_cast<std::uint32_t>(c - '0');
  }
  std::lock_guard lock(mutex_);
  for (const InterfaceRow& row : rows_) {
    // An all-digit name is matched by interface index alone, so an adapter whose alias is "12" is
    // not found by that alias. The first matching row wins.
    if (numeric ? row.index == index
                : names_equal(wide_buf_to_string(row.alias.data(), row.alias.size()), name) ||
                      names_equal(interface_guid_text(row), name)) {
      return row.luid;
    }
  }
  return std::nullopt;
}

bool SimNetworkInterfaces::listed_in_addresses(std::uint64_t luid) const {
  std::lock_guard lock(mutex_);
  // Also true for a LUID that has no row, since only set_dns_servers() marks one unlisted.
  return !unlisted_.contains(luid);
}

void SimNetworkInterfaces::add_row(const InterfaceRow& row, const InterfaceCounters& per_second) {
  std::lock_guard lock(mutex_);
  // if_table() reads the rate at the row's own index, so the two vectors must grow together.
  rows_.push_back(row);
  per_second_.push_back(per_second);
}

std::vector<InterfaceCounters> SimNetworkInterfaces::per_second() const {
  std::lock_guard lock(mutex_);
  return per_second_;
}

void SimNetworkInterfaces::set_clock(const base::Clock& clock) {
  std::lock_guard lock(mutex_);
  // Only the address is kept, so the clock must outlive its use here. Clearing the origin restarts
  // growth at the next table read, as times from two clocks cannot be subtracted.
  clock_ = &clock;
  clock_origin_.reset();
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

namespace {

// One key per destination: an address in its canonical text, a host name in lower case.
std::string responder_key(std::string_view destination) {
  if (auto v4 = base::parse_ipv4(destination)) return base::format_ipv4(*v4);
  std::string_view bare = destination;
  // "[::1]" and "::1" must give one key, so the brackets come off before parsing. The length check
  // leaves "[]" as it is.
  if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') {
    bare = bare.substr(1, bare.size() - 2);
  }
  if (auto v6 = base::parse_ipv6(bare)) return base::format_ipv6(*v6);
  // Starts from the full destination, so a bracketed text that is no IPv6 address keeps its
  // brackets in the key.
  std::string key(destination);
  for (char& c : key) {
    // ASCII letters only: "DNS.Example" becomes "dns.example", and other bytes stay as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

}  // namespace

void SimNetworkInterfaces::set_dns_responder(std::string_view destination,
                                             DnsResponder responder) {
  std::lock_guard lock(mutex_);
  auto& entry = responders_[responder_key(destination)];
  // The first spelling is kept for dns_responders() to give back; setting the same destination
  // again in another spelling replaces only the responder.
  if (entry.first.empty()) entry.first = std::string(destination);
  entry.second = responder;
}

std::optional<SimNetworkInterfaces::DnsResponder> SimNetworkInterfaces::dns_responder(
    std::string_view destination) const {
  std::lock_guard lock(mutex_);
  // The same normalizing as when it was set, so any spelling that gives the same key finds the
  // entry.
  auto it = responders_.find(responder_key(destination));
  if (it == responders_.end()) return std::nullopt;
  return it->second.second;
}

std::vector<std::pair<std::string, SimNetworkInterfaces::DnsResponder>>
SimNetworkInterfaces::dns_responders() const {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::string, DnsResponder>> list;
  // Gives the spelling stored with the entry, not the lookup key.
  for (const auto& [key, entry] : responders_) list.push_back(entry);
  return list;
}

}  // namespace pelmor::windows::sim
