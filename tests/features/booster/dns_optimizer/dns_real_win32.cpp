// Under Wine: netsh's calls through the real child processes, with the stand-in tool started in
// its place (it records each argument list and answers as its environment says), and the real
// machine's adapters and resolvers read without changing anything.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>

#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/windows/real_machine.hpp"
#include "features/booster/dns_optimizer/netsh.hpp"
#include "features/booster/dns_optimizer/network.hpp"
#include "support/checkout_paths.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace pelmor::booster::dns {
namespace {

const std::string kTool = pelmor::checkout::built_program("pelmor_stand_in_tool.exe");

windows::Machine& real() {
  static windows::Machine machine = windows::make_real_machine();
  return machine;
}

class StandInNetsh : public ::testing::Test {
 protected:
  StandInNetsh() {
    record_ = std::filesystem::temp_directory_path() /
              ("pelmor-netsh-" + std::to_string(GetCurrentProcessId()) + ".txt");
    SetEnvironmentVariableW(L"PELMOR_STAND_IN_RECORD", record_.wstring().c_str());
    tools_ = make_netsh_tools(std::shared_ptr<windows::Machine>(&real(), [](windows::Machine*) {}),
                              runtime_);
    tools_.resolve = [](std::string_view) {
      return base::Result<std::string, windows::WindowsError>(kTool);
    };
  }
  ~StandInNetsh() override {
    for (const wchar_t* name : {L"PELMOR_STAND_IN_RECORD", L"PELMOR_STAND_IN_EXIT",
                                L"PELMOR_STAND_IN_STDERR"}) {
      SetEnvironmentVariableW(name, nullptr);
    }
    std::error_code ignored;
    std::filesystem::remove(record_, ignored);
    runtime_.shutdown();
  }
  std::vector<std::string> recorded() const {
    std::ifstream in(record_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::filesystem::path record_;
  runtime::Runtime runtime_;
  NetshTools tools_;
};

TEST_F(StandInNetsh, StaticServersReachTheToolAsSeparateArguments) {
  ASSERT_TRUE(configure_adapter_dns(tools_, " 2001:0DB8::0001 ", "9.9.9.9", "name=Home Wi-Fi",
                                    "Home Wi-Fi"));
  EXPECT_EQ(recorded(),
            (std::vector<std::string>{
                "pelmor_stand_in_tool.exe|dnsclient|set|dnsserver|name=Home "
                "Wi-Fi|source=static|address=2001:db8::1|validate=no",
                "pelmor_stand_in_tool.exe|dnsclient|add|dnsserver|name=Home "
                "Wi-Fi|address=9.9.9.9|index=2|validate=no"}));
}

TEST_F(StandInNetsh, TheRegistrationRunsAfterItsRemovalAndAFailureCarriesTheToolsText) {
  auto registered = runtime::block_on(
      runtime_, register_doh_server(tools_, "1.1.1.1", "https://one.one.one.one/dns-query"));
  ASSERT_TRUE(registered) << registered.error().display();
  EXPECT_EQ(recorded(),
            (std::vector<std::string>{
                "pelmor_stand_in_tool.exe|dnsclient|delete|encryption|server=1.1.1.1|protocol=doh",
                "pelmor_stand_in_tool.exe|dnsclient|add|encryption|server=1.1.1.1|dohtemplate="
                "https://one.one.one.one/dns-query|autoupgrade=yes|udpfallback=yes"}));

  SetEnvironmentVariableW(L"PELMOR_STAND_IN_EXIT", L"1");
  SetEnvironmentVariableW(L"PELMOR_STAND_IN_STDERR", L"The interface is unknown.\r\n");
  const DnsVoid reset = switch_adapter_dns_to_dhcp(tools_, "name=7", "Ethernet");
  ASSERT_FALSE(reset);
  EXPECT_EQ(reset.error().display(),
            "Operation failed: Failed to reset DNS to DHCP on adapter `Ethernet`: Operation "
            "failed: Operation failed: Command `netsh dnsclient set dnsserver name=7 source=dhcp "
            "validate=no` exited with code Some(1): The interface is unknown.");
}

TEST(RealDnsAdapters, AreReadWithoutChangingAnything) {
  runtime::Runtime runtime;
  auto adapters = runtime::block_on(runtime, detect_dns_network_adapters(real().network_interfaces()));
  if (adapters) {
    EXPECT_FALSE(adapters->empty());
    for (const NetworkAdapter& adapter : *adapters) {
      EXPECT_EQ(adapter.id.size(), 38u) << adapter.id;
      EXPECT_FALSE(adapter.name.empty());
    }
  } else {
    EXPECT_EQ(adapters.error().display(), "No network adapters found");
  }
  auto servers = runtime::block_on(runtime, read_current_dns_servers(real()));
  if (servers) {
    for (const std::string& server : *servers) EXPECT_EQ(normalize_dns_server(server), server);
  } else {
    EXPECT_FALSE(servers.error().display().empty());
  }
  runtime.shutdown();
}

}  // namespace
}  // namespace pelmor::booster::dns
