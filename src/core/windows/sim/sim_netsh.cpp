/*
 * Applies the effect of a netsh command line to the simulated adapters. The program name and the
 * first three arguments decide whether the command counts at all; the remaining name=value
 * arguments go into a map, from which the adapter, the source and the address are resolved in
 * turn. An adapter or address that does not resolve ends the run before the adapters are touched,
 * and nothing is reported to the caller.
 */
#include "core/windows/sim/sim_netsh.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>

#include "core/base/ip_address.hpp"
#include "core/base/unicode.hpp"

namespace pelmor::windows::sim {
namespace {

// The file name of a program path, after its last separator.
std::string_view program_file_name(std::string_view program) {
  const std::size_t slash = program.find_last_of("\\/");
  return slash == std::string_view::npos ? program : program.substr(slash + 1);
}

std::optional<DnsServerAddress> netsh_address(std::string_view text) {
  DnsServerAddress server;
  if (const auto v4 = base::parse_ipv4(text)) {
    server.family = kAfInet;
    // An IPv4 address fills only the front of the array that an IPv6 address fills whole; the
    // family tells readers which it is.
    std::copy(v4->begin(), v4->end(), server.bytes.begin());
    return server;
  }
  if (const auto v6 = base::parse_ipv6(text)) {
    server.family = kAfInet6;
    server.bytes = *v6;
    return server;
  }
  return std::nullopt;
}

std::optional<std::size_t> netsh_index(std::string_view text) {
  // Six digits at most keep the sum far from overflow. Signs, spaces and longer numbers give no
  // index rather than an error.
  if (text.empty() || text.size() > 6) return std::nullopt;
  std::size_t index = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    index = index * 10 + static_cast<std::size_t>(c - '0');
  }
  return index;
}

}  // namespace

void apply_netsh_run(SimNetworkInterfaces& interfaces, std::string_view program,
                     const std::vector<std::string>& arguments) {
  if (!base::equals_ignoring_ascii_case(program_file_name(program), "netsh.exe")) return;
  if (arguments.size() < 3 || !base::equals_ignoring_ascii_case(arguments[0], "dnsclient") ||
      !base::equals_ignoring_ascii_case(arguments[2], "dnsserver")) {
    return;
  }
  const bool set = base::equals_ignoring_ascii_case(arguments[1], "set");
  if (!set && !base::equals_ignoring_ascii_case(arguments[1], "add")) return;
  std::map<std::string, std::string> values;
  // Order does not matter among these arguments, and a repeated keyword keeps its last value.
  // Words without '=' are skipped.
  for (std::size_t i = 3; i < arguments.size(); ++i) {
    std::string_view argument = arguments[i];
    const std::size_t equals = argument.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view value = argument.substr(equals + 1);
    // The length check keeps a lone quote from counting as both the opening and the closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    values[base::ascii_lowered(argument.substr(0, equals))] = std::string(value);
  }
  // Indexing the map turns a missing keyword into an empty string, so the lookups below need no
  // separate test for absence.
  const auto luid = interfaces.luid_named(values["name"]);
  if (!luid) return;
  if (set && base::equals_ignoring_ascii_case(values["source"], "dhcp")) {
    interfaces.use_dhcp_dns_servers(*luid);
    return;
  }
  if (set && !base::equals_ignoring_ascii_case(values["source"], "static")) return;
  const auto address = netsh_address(values["address"]);
  if (!address) return;
  if (set) {
    interfaces.set_static_dns_server(*luid, *address);
    return;
  }
  // A missing or malformed index becomes the largest size_t, a place no entry reaches, so the
  // address goes last.
  const auto index = values.contains("index") ? netsh_index(values["index"]) : std::nullopt;
  interfaces.add_static_dns_server(*luid, *address,
                                   index.value_or(std::numeric_limits<std::size_t>::max()));
}

}  // namespace pelmor::windows::sim
