// The simulated machine's netsh: the dnsclient commands change the resolvers the adapter query
// answers, a reset gives back what DHCP gives, and a machine image keeps both.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/ip_address.hpp"
#include "core/windows/sim/sim_machine.hpp"

namespace pelmor::windows::sim {
namespace {

// Runs netsh commands through child_processes() and reads their effect back through
// network_interfaces(), so the two simulated facilities have to share the adapter's state. Each
// test loads its own machine from one JSON image, whose adapter starts with one IPv4 and one IPv6
// resolver. The command tests cover what changes the list, failed runs that must leave it alone,
// and a dump that has to carry both the static resolvers and those DHCP gives back.
constexpr std::string_view kNetsh = "C:\\Windows\\system32\\netsh.exe";
constexpr std::uint64_t kNetshLuid = 11;

// The commands pick this adapter by its index, name=7, or by its alias, while the tests query it
// by its luid, 11. Its dns_servers are what a reset to DHCP must bring back.
constexpr std::string_view kNetshImage = R"({
  "child_processes": {"programs": {"C:\\Windows\\system32\\netsh.exe":
                                   {"exit_code": 0, "stdout": "Ok.", "stderr": ""}}},
  "network_interfaces": {"rows": [{"alias": "Ethernet", "description": "NIC",
    "guid": "{3A6B9D12-4C5E-4F70-8A91-B2C3D4E5F601}", "luid": 11, "index": 7, "type": 6,
    "oper_status": 1, "hardware": true, "mac": "00-1A-2B-3C-4D-5E",
    "dns_servers": ["192.168.1.1", "fe80::1"]}]}
})";

// Text makes a failed comparison readable. An IPv4 address sits in the first four bytes; any other
// family is formatted as IPv6 from the whole array.
std::vector<std::string> server_texts(const std::vector<DnsServerAddress>& servers) {
  std::vector<std::string> out;
  for (const DnsServerAddress& server : servers) {
    out.push_back(server.family == kAfInet
                      ? base::format_ipv4({server.bytes[0], server.bytes[1], server.bytes[2],
                                           server.bytes[3]})
                      : base::format_ipv6(server.bytes));
  }
  return out;
}

using AddressTexts = std::vector<std::string>;

TEST(SimNetsh, DnsclientCommandsChangeTheResolversInUse) {
  // The steps run in order on one machine, so each list of servers builds on the step before and
  // reordering them breaks the expectations. Setting a static IPv4 resolver drops the old IPv4 one
  // and puts the new one after the untouched IPv6 one. An index counts within the family: index=2
  // lands third in the whole list, and index=1 lands second.
  const struct {
    const char* name;
    AddressTexts arguments;
    AddressTexts servers;  // in use after the command
  } steps[] = {
      {"a static resolver replaces its family's",
       {"dnsclient", "set", "dnsserver", "name=7", "source=static", "address=1.1.1.1",
        "validate=no"},
       {"fe80::1", "1.1.1.1"}},
      {"a second one goes at its place",
       {"dnsclient", "add", "dnsserver", "name=7", "address=1.0.0.1", "index=2", "validate=no"},
       {"fe80::1", "1.1.1.1", "1.0.0.1"}},
      {"one added first goes before the others of its family",
       {"DNSCLIENT", "Add", "DnsServer", "Name=\"ethernet\"", "ADDRESS=9.9.9.9", "index=1"},
       {"fe80::1", "9.9.9.9", "1.1.1.1", "1.0.0.1"}},
      {"an adapter that is not there changes nothing",
       {"dnsclient", "set", "dnsserver", "name=8", "source=static", "address=8.8.8.8"},
       {"fe80::1", "9.9.9.9", "1.1.1.1", "1.0.0.1"}},
      {"nor does a DoH template",
       {"dnsclient", "add", "encryption", "server=1.1.1.1",
        "dohtemplate=https://one.one.one.one/dns-query"},
       {"fe80::1", "9.9.9.9", "1.1.1.1", "1.0.0.1"}},
      {"nor an address that is none",
       {"dnsclient", "set", "dnsserver", "name=7", "source=static", "address=1.1.1.1 & calc"},
       {"fe80::1", "9.9.9.9", "1.1.1.1", "1.0.0.1"}},
      {"DHCP gives the adapter's own back",
       {"dnsclient", "set", "dnsserver", "name=7", "source=dhcp", "validate=no"},
       {"192.168.1.1", "fe80::1"}},
  };
  auto sim = SimMachine::from_image(kNetshImage);
  ASSERT_TRUE(sim) << sim.error();
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    // The run succeeds even for the steps that change nothing, because the image scripts the
    // program's result. Only the resolver list tells the steps apart.
    ASSERT_TRUE(sim->child_processes().run(kNetsh, step.arguments, true));
    EXPECT_EQ(server_texts(sim->network_interfaces().dns_servers(kNetshLuid)), step.servers);
  }
}

TEST(SimNetsh, AFailedRunChangesNothing) {
  auto sim = SimMachine::from_image(kNetshImage);
  ASSERT_TRUE(sim) << sim.error();
  const AddressTexts set{"dnsclient", "set", "dnsserver", "name=7", "source=static",
                    "address=1.1.1.1"};
  // A result scripted for these exact arguments takes precedence over the image's general exit
  // code 0 for the program.
  sim->child_processes().script_for_arguments(
      kNetsh, set, {.exit_code = 1, .stdout_bytes = "The parameter is incorrect."});
  // The run itself succeeds, since the process started and ended; it is its exit code 1 that keeps
  // the command from taking effect.
  ASSERT_TRUE(sim->child_processes().run(kNetsh, set, true));
  EXPECT_EQ(server_texts(sim->network_interfaces().dns_servers(kNetshLuid)),
            (AddressTexts{"192.168.1.1", "fe80::1"}));
  // Here the process does not start at all. The command below uses another address, so the
  // scripted exit code 1 does not apply and only this fault can stop it.
  sim->fail_next("child_processes.run", 5);
  EXPECT_FALSE(sim->child_processes().run(kNetsh, {"dnsclient", "set", "dnsserver", "name=7",
                                                   "source=static", "address=8.8.8.8"},
                                          true));
  EXPECT_EQ(server_texts(sim->network_interfaces().dns_servers(kNetshLuid)),
            (AddressTexts{"192.168.1.1", "fe80::1"}));
}

TEST(SimNetsh, AnImageKeepsTheStaticResolversAndWhatDhcpGives) {
  auto sim = SimMachine::from_image(kNetshImage);
  ASSERT_TRUE(sim) << sim.error();
  ASSERT_TRUE(sim->child_processes().run(
      kNetsh, {"dnsclient", "set", "dnsserver", "name=7", "source=static", "address=1.1.1.1"},
      true));
  auto again = SimMachine::from_image(sim->dump_image());
  ASSERT_TRUE(again) << again.error();
  // Equal dumps show that loading loses nothing the image writes.
  EXPECT_EQ(again->dump_image(), sim->dump_image());
  EXPECT_EQ(server_texts(again->network_interfaces().dns_servers(kNetshLuid)),
            (AddressTexts{"fe80::1", "1.1.1.1"}));
  // This machine never ran the static command, so it can restore the DHCP resolvers only if the
  // image carried them beside the static one.
  ASSERT_TRUE(again->child_processes().run(
      kNetsh, {"dnsclient", "set", "dnsserver", "name=Ethernet", "source=dhcp"}, true));
  EXPECT_EQ(server_texts(again->network_interfaces().dns_servers(kNetshLuid)),
            (AddressTexts{"192.168.1.1", "fe80::1"}));
  // Back on DHCP, the image says nothing more than before.
  EXPECT_EQ(again->dump_image().find("dhcp_dns_servers"), std::string::npos);
}

}  // namespace
}  // namespace pelmor::windows::sim
