#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/windows/sim/sim_network_interfaces.hpp"

namespace pelmor::windows::sim {

// What a run of the simulated machine's netsh.exe (a program of that file name, in any folder)
// changes once it has succeeded: the "dnsclient" commands that set an adapter's resolvers.
//   dnsclient set dnsserver name=N source=static address=A   A alone among its family's
//   dnsclient add dnsserver name=N address=A [index=K]       A at place K (default: last)
//   dnsclient set dnsserver name=N source=dhcp               back to what DHCP gives
// N is the adapter's interface index or its alias; keywords are matched without case and a
// value may be in double quotes. Any other run, and a command naming no adapter or no address,
// changes nothing (the DoH templates and the global DoH switches are not simulated).
void apply_netsh_run(SimNetworkInterfaces& interfaces, std::string_view program,
                     const std::vector<std::string>& arguments);

}  // namespace pelmor::windows::sim
