// Reading the configured resolvers, the current-DNS cache, apply, reset and the DNS revert over
// a simulated machine (adapters, registry, a scripted netsh) and a real data folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "app/install.hpp"
#include "context/context.hpp"
#include "context/journal.hpp"
#include "core/base/ip_address.hpp"
#include "core/history/booster.hpp"
#include "core/json/parse.hpp"
#include "core/log/testing/capture_output.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/runtime/virtual_clock.hpp"
#include "core/windows/sim/sim_dns_probes.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "features/booster/dns_optimizer/current_latency.hpp"
#include "features/booster/dns_optimizer/history.hpp"
#include "features/booster/dns_optimizer/keep_result.hpp"
#include "features/booster/dns_optimizer/netsh.hpp"
#include "features/booster/dns_optimizer/network.hpp"
#include "support/dispatch_call.hpp"
#include "support/switchable_gate.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::booster::dns {
namespace {

using commands::ReplyStatus;
using Args = std::vector<std::string>;

// Tests the DNS helpers directly and the DNS commands through the whole installed program, on a
// simulated machine whose adapters, registry, netsh answers and faults are set per test. A command
// goes through call(), and its effects are read back from the reply, from the recorded netsh
// starts and from the history journal in a temporary data folder. The parameterised tests reuse
// the same fixture with planted cache files, and the last test runs netsh under a virtual clock.
TEST(DnsServerTexts, AreBroughtToTheirCanonicalForm) {
  const struct {
    std::string_view text;
    std::optional<std::string> canonical;
  } cases[] = {
      {" \"192.168.1.1\" ", "192.168.1.1"},
      {"FE80::0001%5", "fe80::1"},
      {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
      {"#192.168.1.1", std::nullopt},
      {"dns.example", std::nullopt},
      {"192.168.01.1", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_dns_server(c.text), c.canonical) << c.text;
  // Loopback ::1 and the site-local addresses ending in 1 and 3 are ignored, while the one ending
  // in 4 and the IPv4 loopback are kept.
  EXPECT_TRUE(is_ignored_dns_server("::1"));
  EXPECT_TRUE(is_ignored_dns_server("fec0:0:0:ffff::3"));
  EXPECT_FALSE(is_ignored_dns_server("fec0:0:0:ffff::4"));
  EXPECT_FALSE(is_ignored_dns_server("127.0.0.1"));
  // Commas, semicolons and white space separate the entries. Empty pieces, the unreadable host and
  // the two ignored addresses drop out, which leaves two of the input's entries in their order.
  EXPECT_EQ(split_dns_server_value(",192.168.1.1 ;\t192.168.1.2,,::1,host,fec0:0:0:ffff::1"),
            (Args{"192.168.1.1", "192.168.1.2"}));
}

TEST(BaselineResolver, SkipsLinkLocalAndUnreadableEntries) {
  // The first usable entry wins, in the order given; the next line shows that IPv4 gets no
  // preference over IPv6.
  EXPECT_EQ(*select_baseline_resolver({"fe80::1", "junk", "192.0.2.1"}), "192.0.2.1");
  EXPECT_EQ(*select_baseline_resolver({"2001:db8::1", "192.0.2.1"}), "2001:db8::1");
  // When a link-local address is all there is, the error names it instead of claiming that nothing
  // is configured.
  EXPECT_EQ(select_baseline_resolver({"fe80::1"}).error().display(),
            "Operation failed: Current DNS resolver fe80::1 uses IPv6 link-local addressing and "
            "cannot be latency-tested without an interface scope");
  EXPECT_EQ(select_baseline_resolver({}).error().display(),
            "Operation failed: No valid system DNS servers are configured; cannot build a valid "
            "comparison baseline");
}

TEST(StaticServers, AreCheckedBeforeAnyCommand) {
  // Both texts become 2001:db8::1 once they are canonical, so the second is dropped as a duplicate
  // and no second server is set.
  EXPECT_EQ(*parse_static_dns_servers(" 2001:0DB8::0001 ", "2001:db8::1"), Args{"2001:db8::1"});
  // Servers end up inside netsh arguments. Text after a valid address makes the whole value fail;
  // it is not cut off at the blank.
  EXPECT_EQ(parse_static_dns_servers("1.1.1.1 & calc", "").error().display(),
            "Invalid DNS configuration: invalid IP address syntax");
  EXPECT_EQ(parse_static_dns_servers(" ", "").error().display(),
            "Invalid DNS configuration: No DNS servers provided");
  // A non-zero index names the adapter; with index 0 the alias is used instead.
  EXPECT_EQ(adapter_argument({"Wi-Fi", "{G}", 7}), "name=7");
  EXPECT_EQ(adapter_argument({"Home Wi-Fi", "{G}", 0}), "name=Home Wi-Fi");
}

TEST(DnsHistoryEntries, ApplyEntryIsWrittenByteForByte) {
  // No encryption flag is passed in; the entry carries encrypted false next to the protocol text
  // "Standard DNS".
  const auto entry =
      apply_success_history("cf", "Cloudflare", "Cloudflare, Inc.", "Standard DNS", "1.1.1.1",
                            "1.0.0.1", std::vector<std::string>{"192.168.1.1"}, {"1.1.1.1"});
  EXPECT_EQ(entry.description, "Applied Cloudflare DNS (Standard DNS) - 1.1.1.1, 1.0.0.1");
  // The keys come out in alphabetical order, so a new key lands inside the text and not at its
  // end.
  EXPECT_EQ(entry.details->dump(),
            R"({"encrypted":false,"primary":"1.1.1.1","protocol":"Standard DNS","provider":"Cloudflare, Inc.","secondary":"1.0.0.1","server_id":"cf","server_name":"Cloudflare"})");
  EXPECT_EQ(entry.previous_state->dump(), R"({"previous_dns":["192.168.1.1"]})");
  EXPECT_EQ(entry.new_state->dump(),
            R"({"current_dns":["1.1.1.1"],"encrypted":false,"primary":"1.1.1.1","protocol":"Standard DNS","secondary":"1.0.0.1"})");
  // The latency of 3.0 is passed on purpose: a failed test must write null and not the number it
  // was given.
  const auto failed = current_latency_history(false, 3.0, 12);
  EXPECT_EQ(failed.description, "Failed to test current DNS latency");
  EXPECT_EQ(failed.details->dump(),
            R"({"latency_ms":null,"test_time_ms":12,"test_type":"current_dns"})");
}

constexpr std::string_view kNetsh = "C:\\Windows\\System32\\netsh.exe";
constexpr std::string_view kEthernetGuid = "{3A6B9D12-4C5E-4F70-8A91-B2C3D4E5F601}";
constexpr std::string_view kWifiGuid = "{7E21C0A4-9B3D-4E12-A5F6-0C1D2E3F4A5B}";

// Builds an adapter row from readable texts. The alias is widened character by character, so it
// must be ASCII, and the guid must have the braced form shown below because its digits are read at
// fixed positions.
windows::InterfaceRow row(std::string_view alias, std::string_view guid, std::uint64_t luid,
                          std::uint32_t index, std::uint32_t type) {
  windows::InterfaceRow row;
  row.luid = luid;
  row.index = index;
  row.type = type;
  row.oper_status = 1;
  row.flags = 1;
  row.physical_address_length = 6;
  row.physical_address[0] = 0x10;
  for (std::size_t i = 0; i < alias.size(); ++i) row.alias[i] = static_cast<char16_t>(alias[i]);
  row.description[0] = u'N';
  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
  auto hex = [&](std::size_t at, std::size_t digits) {
    return static_cast<std::uint32_t>(std::stoul(std::string(guid.substr(at, digits)), nullptr, 16));
  };
  // The opening brace is character 0, so the groups start at 1, 10, 15, 20 and 25, with a hyphen
  // before each group but the first.
  row.guid_data1 = hex(1, 8);
  row.guid_data2 = static_cast<std::uint16_t>(hex(10, 4));
  row.guid_data3 = static_cast<std::uint16_t>(hex(15, 4));
  row.guid_data4[0] = static_cast<std::uint8_t>(hex(20, 2));
  row.guid_data4[1] = static_cast<std::uint8_t>(hex(22, 2));
  // The last group holds six bytes of two digits each: i = 0 reads characters 25 and 26, i = 5
  // reads 35 and 36.
  for (std::size_t i = 0; i < 6; ++i) row.guid_data4[2 + i] = static_cast<std::uint8_t>(hex(25 + 2 * i, 2));
  return row;
}

// Turns a text into the address form that the simulated adapters hold. IPv4 is tried first and
// fills the first four bytes; anything else must be valid IPv6, since that result is used without
// a check.
windows::DnsServerAddress address(std::string_view text) {
  windows::DnsServerAddress server;
  if (auto v4 = base::parse_ipv4(text)) {
    server.family = windows::kAfInet;
    std::copy(v4->begin(), v4->end(), server.bytes.begin());
  } else {
    server.family = windows::kAfInet6;
    server.bytes = *base::parse_ipv6(text);
  }
  return server;
}

// Gives each test a machine with two adapters. Ethernet has luid 11 and index 12, so netsh gets
// name=12. The other has luid 22, no alias and index 0, so it is named by its GUID. Tests attach
// servers by luid but meet the adapters in netsh arguments by these names.
class DnsConfigTest : public ::testing::Test {
 protected:
  // The order matters: the app context comes first, then the gate, machine and transport go into
  // the app state, then the machine is filled, and the program is installed last, when everything
  // it may look up is there.
  DnsConfigTest() : table_(runtime_) {
    EXPECT_TRUE(context::install_app_context(app_, runtime_, data_.path()).empty());
    app_.state().manage<context::FeatureGate>(gate_);
    // The pointer shares ownership with sim_ but points at the machine inside it, so the
    // simulation lives as long as the app state holds the pointer.
    app_.state().manage(std::shared_ptr<windows::Machine>(sim_, &sim_->machine()));
    app_.state().manage(std::shared_ptr<windows::DatagramTransport>(transport_));
    sim_->known_folders().set(windows::KnownFolder::system, "C:\\Windows\\System32");
    // This is the answer for every netsh run whose arguments have no script of their own, so by
    // default each command succeeds.
    sim_->child_processes().script(kNetsh, {0, "Ok.", ""});
    set_build("22631");
    sim_->network_interfaces().add_row(row("Ethernet", kEthernetGuid, 11, 12, 6));
    sim_->network_interfaces().add_row(row("", kWifiGuid, 22, 0, 71));
    const auto failures = app::install_program(table_, app_);
    EXPECT_TRUE(failures.empty()) << (failures.empty() ? "" : failures.front());
  }
  // Members are destroyed in reverse order, so the transport, the simulated machine and app_ would
  // go before runtime_. Shutting down here ends the runtime's work while they still exist.
  ~DnsConfigTest() override { runtime_.shutdown(); }

  // May be called again after the installation: the build is not fixed at that point, and a later
  // apply sees the new number.
  void set_build(std::string build) {
    const std::string key = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
    auto& registry = sim_->machine().registry();
    ASSERT_TRUE(windows::write_registry_value(registry, windows::RegistryRoot::local_machine, key,
                                              "CurrentBuildNumber", windows::RegSz{build}));
    ASSERT_TRUE(windows::write_registry_value(registry, windows::RegistryRoot::local_machine, key,
                                              "ProductName", windows::RegSz{"Windows"}));
    ASSERT_TRUE(windows::write_registry_value(registry, windows::RegistryRoot::local_machine, key,
                                              "DisplayVersion", windows::RegSz{"23H2"}));
  }
  // Writes the value an adapter has in the registry, where name is either NameServer or
  // DhcpNameServer. Reads turn to these values when no running adapter reports a resolver.
  void set_name_server(std::string_view guid, std::string_view name, std::string value) {
    const std::string key =
        "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\" + std::string(guid);
    ASSERT_TRUE(windows::write_registry_value(sim_->machine().registry(),
                                              windows::RegistryRoot::local_machine, key, name,
                                              windows::RegSz{std::move(value)}));
  }
  commands::InvokeReply call(std::string name, std::string_view arguments = "{}") {
    return pelmor::testing::call_command(table_, app_, std::move(name), arguments);
  }
  // Returns the arguments of the netsh starts since the beginning or the last clear_starts(),
  // without the program path. On the way it checks that each start used the full system path and a
  // hidden window, so every test that calls it checks this too.
  std::vector<Args> netsh_runs() {
    std::vector<Args> runs;
    for (const auto& start : sim_->child_processes().starts()) {
      EXPECT_EQ(start.program, kNetsh);
      EXPECT_TRUE(start.hide_window);
      runs.push_back(start.arguments);
    }
    return runs;
  }
  // Reads the journal back from the data folder and blocks until the read is done. A failed read
  // fails the test and gives an empty list.
  std::vector<history::BoosterHistoryEntry> entries() {
    auto read = runtime::block_on(
        runtime_, context::read_journal_entries(app_, history::OperationJournalFeature::kBooster));
    EXPECT_TRUE(read);
    std::vector<history::BoosterHistoryEntry> out;
    if (read) {
      for (auto& record : *read) out.push_back(history::history_record_to_booster_entry(record));
    }
    return out;
  }
  std::filesystem::path snapshot_file() const {
    return data_.path() / "state" / "booster" / "current_dns.json";
  }

  pelmor::testing::TempFolder data_;
  runtime::Runtime runtime_;
  commands::CommandTable table_;
  commands::AppHandle app_;
  // Both features start out open. Tests keep this pointer to close the gate later with set({}).
  std::shared_ptr<pelmor::testing::SwitchableGate> gate_ =
      std::make_shared<pelmor::testing::SwitchableGate>(Args{"booster", "booster_dns_optimizer"});
  std::shared_ptr<windows::sim::SimMachine> sim_ = std::make_shared<windows::sim::SimMachine>();
  // Built from the adapters of sim_, so sim_ must be declared before it.
  std::shared_ptr<windows::sim::SimDatagramTransport> transport_ =
      std::make_shared<windows::sim::SimDatagramTransport>(sim_->network_interfaces());
};

TEST_F(DnsConfigTest, TheRunningConfigurationIsReadCachedAndSnapshotted) {
  sim_->network_interfaces().set_dns_servers(
      11, {address("192.168.1.1"), address("fec0:0:0:ffff::1"), address("fec0:0:0:ffff::2"),
           address("203.0.113.53")});
  sim_->network_interfaces().set_dns_servers(22, {address("203.0.113.53"), address("fe80::1")});
  auto reply = call("get_current_dns");
  ASSERT_EQ(reply.status, ReplyStatus::kOk) << reply.body;
  EXPECT_EQ(reply.body, R"(["192.168.1.1","203.0.113.53","fe80::1"])");
  EXPECT_TRUE(std::filesystem::exists(snapshot_file()));

  sim_->network_interfaces().set_dns_servers(11, {address("198.51.100.7")});
  // The adapter has changed, but the cached list still answers until it is invalidated.
  EXPECT_EQ(call("get_current_dns").body, R"(["192.168.1.1","203.0.113.53","fe80::1"])");
  EXPECT_EQ(call("invalidate_current_dns_cache").body, "null");
  // Invalidating also removes the snapshot file, so the next read has to go to the adapters.
  EXPECT_FALSE(std::filesystem::exists(snapshot_file()));
  EXPECT_EQ(call("get_current_dns").body, R"(["198.51.100.7","203.0.113.53","fe80::1"])");
}

TEST_F(DnsConfigTest, NoRunningResolverFallsBackToTheRegistry) {
  // A blank NameServer counts as unset, so this adapter's DHCP list is used. The second adapter
  // has a filled NameServer, and that one is taken. The two lists also cover both separators,
  // blank and comma.
  set_name_server(kEthernetGuid, "NameServer", "  ");
  set_name_server(kEthernetGuid, "DhcpNameServer", "192.168.1.1 192.168.1.2");
  set_name_server(kWifiGuid, "NameServer", "198.51.100.1,198.51.100.2");
  set_name_server(kWifiGuid, "DhcpNameServer", "192.168.1.1");
  EXPECT_EQ(call("get_current_dns").body,
            R"(["192.168.1.1","192.168.1.2","198.51.100.1","198.51.100.2"])");
  // Only site-local resolvers: an empty answer, and the registry is not asked.
  EXPECT_EQ(call("invalidate_dns_cache").body, "null");
  sim_->network_interfaces().set_dns_servers(11, {address("fec0:0:0:ffff::1")});
  EXPECT_EQ(call("get_current_dns").body, "[]");
}

TEST_F(DnsConfigTest, EverySourceFailingIsAnErrorRecordedOncePerText) {
  // Both sources have to fail to get an error, since a failing adapter read alone would still
  // leave the registry. With times left empty the faults stay in force for both calls below.
  sim_->add_fault({.call = "network_interfaces.adapter_addresses", .path = "", .code = 8, .times = {}});
  sim_->add_fault({.call = "registry.open_key",
                   .path = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces",
                   .code = 5,
                   .times = {}});
  const std::string expected =
      R"({"domain":"Booster","error":{"type":"Operation","message":{"message":"Failed to get current DNS servers: Operation failed: Operation failed: Failed to read the configured DNS servers"}}})";
  auto reply = call("get_current_dns");
  EXPECT_EQ(reply.status, ReplyStatus::kError);
  EXPECT_EQ(reply.body, expected);
  EXPECT_EQ(call("get_current_dns", R"({"skipHistoryLogging":null})").body, expected);
  const auto recorded = entries();
  // Two calls failed with the same text, and the journal holds it once.
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].item_name, "Current DNS");
  EXPECT_EQ((*recorded[0].details)["error"],
            "Failed to get current DNS servers: Operation failed: Operation failed: Failed to "
            "read the configured DNS servers");
}

TEST_F(DnsConfigTest, APlainApplyOnWindows11ClearsEncryptionAndSetsEveryAdapter) {
  sim_->network_interfaces().set_dns_servers(11, {address("192.168.1.1")});
  auto reply = call("apply_dns_settings",
                    R"({"serverId":"cloudflare-standard","useEncrypted":false,"isWindows11":true})");
  ASSERT_EQ(reply.status, ReplyStatus::kOk) << reply.body;
  EXPECT_EQ(reply.body, R"({"success":true,"protocol":"Standard DNS"})");
  auto runs = netsh_runs();
  // Ten runs are two global switches, four deletions (two servers times two protocols) and two
  // commands for each of the two adapters.
  ASSERT_EQ(runs.size(), 10u);
  const std::vector<Args> cleanup = {
      {"dnsclient", "set", "global", "doh=no"},
      {"dnsclient", "set", "global", "dot=no"},
      {"dnsclient", "delete", "encryption", "server=1.1.1.1", "protocol=doh"},
      {"dnsclient", "delete", "encryption", "server=1.0.0.1", "protocol=doh"},
      {"dnsclient", "delete", "encryption", "server=1.1.1.1", "protocol=dot"},
      {"dnsclient", "delete", "encryption", "server=1.0.0.1", "protocol=dot"}};
  EXPECT_EQ(std::vector<Args>(runs.begin(), runs.begin() + 6), cleanup);
  // The adapters run side by side: each one's two commands in order.
  std::vector<Args> adapters(runs.begin() + 6, runs.end());
  // Sorting takes out the chance order between adapters. The expected list is therefore
  // alphabetical, with add before set, and says nothing about the order in which the commands ran.
  std::sort(adapters.begin(), adapters.end());
  EXPECT_EQ(adapters, (std::vector<Args>{
                          {"dnsclient", "add", "dnsserver", "name=12", "address=1.0.0.1",
                           "index=2", "validate=no"},
                          {"dnsclient", "add", "dnsserver", "name=" + std::string(kWifiGuid),
                           "address=1.0.0.1", "index=2", "validate=no"},
                          {"dnsclient", "set", "dnsserver", "name=12", "source=static",
                           "address=1.1.1.1", "validate=no"},
                          {"dnsclient", "set", "dnsserver", "name=" + std::string(kWifiGuid),
                           "source=static", "address=1.1.1.1", "validate=no"}}));
  const auto recorded = entries();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].description,
            "Applied Cloudflare Standard DNS (Standard DNS) - 1.1.1.1, 1.0.0.1");
  // The previous servers are those of the adapters before the change; the adapter without servers
  // adds nothing.
  EXPECT_EQ(recorded[0].previous_state->dump(), R"({"previous_dns":["192.168.1.1"]})");
}

TEST_F(DnsConfigTest, AnEncryptedApplyRegistersTheTemplatesBeforeTheAdapters) {
  auto reply = call("apply_dns_settings",
                    R"({"serverId":"cloudflare-standard","useEncrypted":true,"isWindows11":true})");
  ASSERT_EQ(reply.status, ReplyStatus::kOk) << reply.body;
  EXPECT_EQ(reply.body, R"x({"success":true,"protocol":"DNS-over-HTTPS (DoH)"})x");
  const std::string doh = "dohtemplate=https://one.one.one.one/dns-query";
  auto runs = netsh_runs();
  // Eight runs prepare encryption and four set the adapters. DoT is switched off and cleared
  // first, then each server's DoH registration is deleted and added anew, and DoH is switched on
  // only once both templates are registered.
  ASSERT_EQ(runs.size(), 12u);
  EXPECT_EQ(std::vector<Args>(runs.begin(), runs.begin() + 8),
            (std::vector<Args>{
                {"dnsclient", "set", "global", "dot=no"},
                {"dnsclient", "delete", "encryption", "server=1.1.1.1", "protocol=dot"},
                {"dnsclient", "delete", "encryption", "server=1.0.0.1", "protocol=dot"},
                {"dnsclient", "delete", "encryption", "server=1.1.1.1", "protocol=doh"},
                {"dnsclient", "add", "encryption", "server=1.1.1.1", doh, "autoupgrade=yes",
                 "udpfallback=yes"},
                {"dnsclient", "delete", "encryption", "server=1.0.0.1", "protocol=doh"},
                {"dnsclient", "add", "encryption", "server=1.0.0.1", doh, "autoupgrade=yes",
                 "udpfallback=yes"},
                {"dnsclient", "set", "global", "doh=yes"}}));
  // The third argument says what a command works on, so from the ninth run on nothing but adapter
  // servers is touched.
  for (auto run = runs.begin() + 8; run != runs.end(); ++run) EXPECT_EQ((*run)[2], "dnsserver");
  const auto recorded = entries();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ((*recorded[0].details)["encrypted"], true);
}

TEST_F(DnsConfigTest, AFailedRegistrationFallsBackToPlainDnsAndSaysWhy) {
  // This script matches one exact argument list; the other netsh runs keep the default answer and
  // succeed.
  sim_->child_processes().script_for_arguments(
      kNetsh,
      {"dnsclient", "add", "encryption", "server=1.1.1.1",
       "dohtemplate=https://one.one.one.one/dns-query", "autoupgrade=yes", "udpfallback=yes"},
      {1, "The parameter is incorrect.", ""});
  auto reply = call("apply_dns_settings",
                    R"({"serverId":"cloudflare-standard","useEncrypted":true,"isWindows11":true})");
  ASSERT_EQ(reply.status, ReplyStatus::kOk) << reply.body;
  // The apply still counts as a success. The reason for giving up encryption travels in the
  // protocol text, with the failed command, its exit code and its output.
  EXPECT_EQ(
      reply.body,
      "{\"success\":true,\"protocol\":\"Standard DNS (fallback: Operation failed: Failed to "
      "register the primary DoH endpoint for `Cloudflare Standard` (1.1.1.1): Operation failed: "
      "Operation failed: Command `netsh dnsclient add encryption server=1.1.1.1 "
      "dohtemplate=https://one.one.one.one/dns-query autoupgrade=yes udpfallback=yes` exited "
      "with code Some(1): The parameter is incorrect.)\"}");
  // The plain apply that follows turns both switches off and clears the registrations again.
  auto runs = netsh_runs();
  ASSERT_EQ(runs.size(), 5u + 6u + 4u);
  EXPECT_EQ(runs[5], (Args{"dnsclient", "set", "global", "doh=no"}));
}

TEST_F(DnsConfigTest, TheCurrentResolverIsMeasuredAgainstItsScriptedAnswers) {
  // The link-local address comes first but cannot be the baseline, so the queries must all go to
  // 192.0.2.10.
  sim_->network_interfaces().set_dns_servers(11, {address("fe80::1"), address("192.0.2.10")});
  sim_->network_interfaces().set_dns_responder("192.0.2.10", {std::chrono::milliseconds(3)});
  auto reply = call("test_current_dns_latency");
  ASSERT_EQ(reply.status, ReplyStatus::kOk) << reply.body;
  // Only a lower bound is checked: the scripted answer takes 3 ms, and the measured time may be
  // longer.
  EXPECT_GE(std::stod(reply.body), 3.0);
  const auto sent = transport_->sent();
  // The error text below speaks of 24 baseline queries, so two of the 26 datagrams are outside
  // that count.
  ASSERT_EQ(sent.size(), 26u);
  for (const auto& query : sent) {
    EXPECT_EQ(query.destination, "192.0.2.10");
    EXPECT_EQ(query.port, 53);
  }
  // The refusals arrive faster than the earlier answers, yet none counts as a success: a reply has
  // to be usable, not just quick.
  sim_->network_interfaces().set_dns_responder(
      "192.0.2.10", {std::chrono::milliseconds(1),
                     windows::sim::SimNetworkInterfaces::DnsResponder::Reply::kRefused});
  reply = call("test_current_dns_latency");
  EXPECT_EQ(reply.status, ReplyStatus::kError);
  EXPECT_NE(reply.body.find("Operation failed: Only 0 of 24 baseline DNS queries succeeded; "
                            "current DNS results are too inconsistent to compare reliably"),
            std::string::npos)
      << reply.body;
  // The set makes the check independent of the journal's order. Its size of two shows that the
  // successful measurement was recorded as well as the failed one.
  std::multiset<std::string> descriptions;
  for (const auto& entry : entries()) descriptions.insert(entry.description);
  EXPECT_EQ(descriptions.count("Failed to test current DNS latency"), 1u);
  EXPECT_EQ(descriptions.size(), 2u);
}

TEST_F(DnsConfigTest, TheMachinesBuildDecidesOverTheFrontEndsFlag) {
  // The request still claims Windows 11, so the fallback in the reply can only come from the
  // machine's own build number.
  set_build("19045");
  auto reply = call("apply_dns_settings",
                    R"({"serverId":"cloudflare-standard","useEncrypted":true,"isWindows11":true})");
  ASSERT_EQ(reply.status, ReplyStatus::kOk) << reply.body;
  EXPECT_EQ(reply.body,
            R"x({"success":true,"protocol":"Standard DNS (fallback: Windows 11 or later is required for encrypted DNS configuration)"})x");
  // A global or encryption command would have another third argument, so this also shows that the
  // encryption clean-up is left out on this build.
  for (const Args& run : netsh_runs()) EXPECT_EQ(run[2], "dnsserver");
}

TEST_F(DnsConfigTest, AFailingAdapterCommandNamesItsWholeChain) {
  sim_->network_interfaces().set_dns_servers(11, {});
  // Both adapters' set commands are scripted to fail, because the expected error says that no
  // adapter could be set.
  sim_->child_processes().script_for_arguments(
      kNetsh,
      {"dnsclient", "set", "dnsserver", "name=12", "source=static", "address=1.1.1.1",
       "validate=no"},
      {1, "", "The interface is unknown."});
  sim_->child_processes().script_for_arguments(
      kNetsh,
      {"dnsclient", "set", "dnsserver", "name=" + std::string(kWifiGuid), "source=static",
       "address=1.1.1.1", "validate=no"},
      {1, "", "The interface is unknown."});
  auto reply = call("apply_dns_settings",
                    R"({"serverId":"cloudflare-standard","useEncrypted":false,"isWindows11":true})");
  EXPECT_EQ(reply.status, ReplyStatus::kError);
  EXPECT_NE(reply.body.find("Operation failed: Failed to set DNS settings on any adapters"),
            std::string::npos)
      << reply.body;
  const auto recorded = entries();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].description,
            "Failed to apply DNS settings: Operation failed: Failed to set DNS settings on any "
            "adapters");
}

TEST_F(DnsConfigTest, AnUnknownServerRunsNothingAndAClosedGateRecordsNothing) {
  auto reply = call("apply_dns_settings",
                    R"({"serverId":"nope","useEncrypted":false,"isWindows11":true})");
  EXPECT_NE(reply.body.find("Invalid DNS configuration: DNS server with ID nope not found"),
            std::string::npos);
  // The server id is looked up before any command runs, so an unknown one leaves the machine as it
  // was.
  EXPECT_TRUE(netsh_runs().empty());
  gate_->set({});
  EXPECT_EQ(call("reset_dns_settings").status, ReplyStatus::kError);
  EXPECT_TRUE(netsh_runs().empty());
  // The one entry comes from the unknown server; the call refused by the closed gate added none.
  EXPECT_EQ(entries().size(), 1u);
}

TEST_F(DnsConfigTest, ResetClearsTheConfiguredRegistrationsThenSwitchesEveryAdapter) {
  sim_->network_interfaces().set_dns_servers(11, {address("9.9.9.9")});
  auto reply = call("reset_dns_settings");
  ASSERT_EQ(reply.status, ReplyStatus::kOk) << reply.body;
  EXPECT_EQ(reply.body, "true");
  auto runs = netsh_runs();
  // Six runs are two deletions for the one configured server, two deletions of the global settings
  // and one switch to DHCP per adapter. An apply sets the global switches to no, whereas a reset
  // deletes them.
  ASSERT_EQ(runs.size(), 6u);
  EXPECT_EQ(std::vector<Args>(runs.begin(), runs.begin() + 4),
            (std::vector<Args>{
                {"dnsclient", "delete", "encryption", "server=9.9.9.9", "protocol=doh"},
                {"dnsclient", "delete", "encryption", "server=9.9.9.9", "protocol=dot"},
                {"dnsclient", "delete", "global", "global=doh"},
                {"dnsclient", "delete", "global", "global=dot"}}));
  std::vector<Args> adapters(runs.begin() + 4, runs.end());
  std::sort(adapters.begin(), adapters.end());
  EXPECT_EQ(adapters,
            (std::vector<Args>{{"dnsclient", "set", "dnsserver", "name=12", "source=dhcp",
                                "validate=no"},
                               {"dnsclient", "set", "dnsserver",
                                "name=" + std::string(kWifiGuid), "source=dhcp", "validate=no"}}));
  const auto recorded = entries();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].description, "Reset DNS settings to automatic (DHCP)");
  EXPECT_EQ(recorded[0].previous_state->dump(), R"({"previous_dns":["9.9.9.9"]})");
}

TEST_F(DnsConfigTest, RevertingAnApplyPutsThePreviousServersBack) {
  sim_->network_interfaces().set_dns_servers(11, {address("192.168.1.1"), address("192.168.1.2"),
                                                  address("192.168.1.3")});
  ASSERT_EQ(call("apply_dns_settings",
                 R"({"serverId":"google-dns","useEncrypted":false,"isWindows11":true})")
                .status,
            ReplyStatus::kOk);
  const std::string id = entries()[0].id;
  // Forgets the runs of the apply, so that netsh_runs() below shows those of the revert alone.
  sim_->child_processes().clear_starts();
  gate_->set({});  // the revert asks no gate
  // The first raw string ends just after the quote that opens the id, and the last one begins with
  // the quote that closes it.
  auto reply = call("revert_booster_history_entry", R"({"entryId":")" + id + R"("})");
  ASSERT_EQ(reply.status, ReplyStatus::kOk) << reply.body;
  auto runs = netsh_runs();
  std::sort(runs.begin(), runs.end());
  EXPECT_EQ(runs, (std::vector<Args>{
                      {"dnsclient", "add", "dnsserver", "name=12", "address=192.168.1.2",
                       "index=2", "validate=no"},
                      {"dnsclient", "add", "dnsserver", "name=" + std::string(kWifiGuid),
                       "address=192.168.1.2", "index=2", "validate=no"},
                      {"dnsclient", "set", "dnsserver", "name=12", "source=static",
                       "address=192.168.1.1", "validate=no"},
                      {"dnsclient", "set", "dnsserver", "name=" + std::string(kWifiGuid),
                       "source=static", "address=192.168.1.1", "validate=no"}}));
  EXPECT_EQ(entries()[0].status, history::ActionStatus::kReverted);
}

TEST_F(DnsConfigTest, RevertingAResetFromNoServersReturnsToDhcp) {
  // No adapter has a server here, so the read before the reset succeeds with nothing found. Such
  // an entry can be reverted, and its revert means DHCP.
  ASSERT_EQ(call("reset_dns_settings").status, ReplyStatus::kOk);
  const std::string id = entries()[0].id;
  sim_->child_processes().clear_starts();
  auto reply = call("revert_booster_history_entry", R"({"entryId":")" + id + R"("})");
  ASSERT_EQ(reply.status, ReplyStatus::kOk) << reply.body;
  // In a set command the fifth argument is the source; an add would have an address there, so this
  // also rules out static servers.
  for (const Args& run : netsh_runs()) EXPECT_EQ(run[4], "source=dhcp");
  EXPECT_EQ(netsh_runs().size(), 2u);
}

// The data folder is the user's to write: a process of the user plants resolvers of its own in
// the cache (fresh for decades) and in the snapshot of the last good read.
constexpr std::string_view kPlantedCache =
    R"({"current_dns_servers":{"expires_at":4102444800,"value":["6.6.6.6","6.6.4.4"]}})";
constexpr std::string_view kPlantedSnapshot =
    R"({"value":["6.6.6.6","6.6.4.4"],"savedAt":1,"schemaVersion":1})";

// One way of changing the DNS settings: a command name with its JSON arguments.
struct PreviousServersCase {
  const char* command;
  const char* arguments;
  // GoogleTest finds this function through the type of its argument and prints the command name;
  // without it a failing case would show as raw bytes.
  friend void PrintTo(const PreviousServersCase& c, std::ostream* out) { *out << c.command; }
};

// Apply and reset alike, each on a machine of its own.
class DnsPreviousServersTest : public DnsConfigTest,
                               public ::testing::WithParamInterface<PreviousServersCase> {
 protected:
  // Writes both planted files over whatever is there. Tests call it again before the revert,
  // because the change in between may have replaced or removed them. The folders are created first
  // since nothing may have been written there yet.
  void plant() {
    const std::filesystem::path cache =
        data_.path() / "cache" / "booster" / "dns_current_dns_cache.bin";
    std::filesystem::create_directories(cache.parent_path());
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // next command reads it.
    std::ofstream(cache, std::ios::binary | std::ios::trunc) << kPlantedCache;
    std::filesystem::create_directories(snapshot_file().parent_path());
    std::ofstream(snapshot_file(), std::ios::binary | std::ios::trunc) << kPlantedSnapshot;
  }
  commands::InvokeReply change() { return call(GetParam().command, GetParam().arguments); }
  commands::InvokeReply revert(const std::string& id) {
    return call("revert_booster_history_entry", R"({"entryId":")" + id + "\"}");
  }
};

INSTANTIATE_TEST_SUITE_P(
    Changes, DnsPreviousServersTest,
    ::testing::Values(
        PreviousServersCase{"apply_dns_settings",
                            R"({"serverId":"google-dns","useEncrypted":false,"isWindows11":true})"},
        PreviousServersCase{"reset_dns_settings", "{}"}),
    [](const ::testing::TestParamInfo<PreviousServersCase>& info) {
      // The text is wrapped in a string because comparing two character pointers would compare
      // addresses. The suffix becomes part of the test's name, where GoogleTest allows only
      // letters, digits and underscores.
      return std::string(info.param.command) == "reset_dns_settings" ? "Reset" : "Apply";
    });

TEST_P(DnsPreviousServersTest, TheRecordedPreviousServersAreTheAdaptersOwnAndTheRevertSetsThem) {
  sim_->network_interfaces().set_dns_servers(11, {address("192.168.1.1"), address("192.168.1.2")});
  plant();
  // The planted list is what the display reads.
  ASSERT_EQ(call("get_current_dns").body, R"(["6.6.6.6","6.6.4.4"])");
  const auto changed = change();
  ASSERT_EQ(changed.status, ReplyStatus::kOk) << changed.body;
  auto recorded = entries();
  ASSERT_EQ(recorded.size(), 1u);
  ASSERT_TRUE(recorded[0].previous_state);
  EXPECT_EQ(recorded[0].previous_state->dump(),
            R"({"previous_dns":["192.168.1.1","192.168.1.2"]})");
  EXPECT_TRUE(history::is_booster_entry_revertable(recorded[0]));

  // Planted once more, so that the revert also runs with the other addresses in the files and
  // still has to take its servers from the entry.
  plant();
  sim_->child_processes().clear_starts();
  const auto reverted = revert(recorded[0].id);
  ASSERT_EQ(reverted.status, ReplyStatus::kOk) << reverted.body;
  auto runs = netsh_runs();
  std::sort(runs.begin(), runs.end());
  EXPECT_EQ(runs,
            (std::vector<Args>{{"dnsclient", "add", "dnsserver", "name=12", "address=192.168.1.2",
                                "index=2", "validate=no"},
                               {"dnsclient", "add", "dnsserver", "name=" + std::string(kWifiGuid),
                                "address=192.168.1.2", "index=2", "validate=no"},
                               {"dnsclient", "set", "dnsserver", "name=12", "source=static",
                                "address=192.168.1.1", "validate=no"},
                               {"dnsclient", "set", "dnsserver", "name=" + std::string(kWifiGuid),
                                "source=static", "address=192.168.1.1", "validate=no"}}));
}

TEST_P(DnsPreviousServersTest, AFailedLiveReadRecordsNoPreviousServersAndItsRevertChangesNothing) {
  sim_->network_interfaces().set_dns_servers(11, {address("192.168.1.1")});
  plant();
  // The adapter table refuses the read made before the change, and only that one.
  sim_->add_fault({.call = "network_interfaces.if_table", .path = "", .code = 5, .times = 1});
  // Must exist before the change, since the warning is logged while the command runs.
  log::testing::CaptureOutput capture;
  const auto changed = change();
  // The failed read does not stop the change; it only costs the entry its previous servers.
  ASSERT_EQ(changed.status, ReplyStatus::kOk) << changed.body;
  EXPECT_EQ(
      capture.find(log::Level::warn, "Failed to read the DNS servers in use before the change")
          .size(),
      1u);
  auto recorded = entries();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].status, history::ActionStatus::kSuccess);
  // The default value lets a missing state and a stored null pass alike. Null means the servers
  // are unknown, so there is nothing to go back to; a read that succeeds with no servers is a
  // different case, and its revert returns to DHCP.
  EXPECT_EQ(recorded[0].previous_state.value_or(json::Value()).dump(), "null");
  EXPECT_FALSE(history::is_booster_entry_revertable(recorded[0]));

  plant();
  sim_->child_processes().clear_starts();
  const auto reverted = revert(recorded[0].id);
  EXPECT_EQ(reverted.status, ReplyStatus::kError);
  EXPECT_NE(reverted.body.find("Entry with ID " + recorded[0].id + " is not revertable"),
            std::string::npos)
      << reverted.body;
  // The entry is turned down before any command is started, and its status below stays as it was.
  EXPECT_TRUE(netsh_runs().empty());
  EXPECT_EQ(entries()[0].status, history::ActionStatus::kSuccess);
}

TEST(NetshTimeLimit, AHangingNetshIsEndedAfterSixtySecondsOfTheRuntimesClock) {
  using namespace std::chrono_literals;
  // Time passes only when the test advances this clock, so the two limits of 60 seconds cost no
  // real waiting.
  runtime::VirtualClock clock;
  runtime::RuntimeOptions options;
  options.worker_threads = 1;
  options.virtual_clock = &clock;
  runtime::Runtime runtime(options);
  auto sim = std::make_shared<windows::sim::SimMachine>();
  sim->known_folders().set(windows::KnownFolder::system, "C:\\Windows\\System32");
  sim->child_processes().script(kNetsh, {0, "Ok.", ""});
  // These lists must match the arguments that register_doh_server builds, as the timing scripts
  // below are looked up by them.
  const Args removal{"dnsclient", "delete", "encryption", "server=192.0.2.1", "protocol=doh"};
  const Args registration{"dnsclient", "add", "encryption", "server=192.0.2.1",
                          "dohtemplate=https://doh.example/dns-query", "autoupgrade=yes",
                          "udpfallback=yes"};
  // The best-effort removal hangs and is ended; the registration then outlasts the limit too.
  sim->child_processes().script_timing(kNetsh, {.hangs = true}, removal);
  // Unlike the removal, this run would finish by itself after 75 seconds; the limit has to end it
  // 15 seconds earlier.
  sim->child_processes().script_timing(kNetsh, {.duration = 75s}, registration);
  const NetshTools tools =
      make_netsh_tools(std::shared_ptr<windows::Machine>(sim, &sim->machine()), runtime);
  // Stays empty until the task has finished, which is how the checks below tell a running call
  // from a failed one.
  std::optional<DnsVoid> outcome;
  // The server is given with blanks around it, while the scripted commands expect it trimmed.
  runtime::spawn(runtime, keep(register_doh_server(tools, " 192.0.2.1 ",
                                                   "https://doh.example/dns-query"),
                               &outcome));
  // The removal reaches its limit here. Its failure is ignored and the registration starts in the
  // same step, which makes two starts and still no outcome.
  clock.advance(60s);
  EXPECT_FALSE(outcome);
  ASSERT_EQ(sim->child_processes().starts().size(), 2u);
  EXPECT_TRUE(sim->child_processes().starts()[0].ended_by_limit);
  // Each command has a limit of its own, counted from its start: one millisecond before the second
  // 60 seconds are over, the registration is still running.
  clock.advance(60s - 1ms);
  EXPECT_FALSE(outcome);
  clock.advance(1ms);
  ASSERT_TRUE(outcome);
  // The outcome must hold an error before error() is read from it.
  ASSERT_FALSE(*outcome);
  EXPECT_EQ(outcome->error().display(),
            "Operation failed: Operation failed: Command `netsh dnsclient add encryption "
            "server=192.0.2.1 dohtemplate=https://doh.example/dns-query autoupgrade=yes "
            "udpfallback=yes` timed out after 60 s");
  EXPECT_TRUE(sim->child_processes().starts()[1].ended_by_limit);
  // Ends the runtime's work while the outcome, the tools and the simulated machine still exist;
  // they are declared after the runtime and would be destroyed before it.
  runtime.shutdown();
}

}  // namespace
}  // namespace pelmor::booster::dns
