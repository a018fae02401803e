#include "core/system/client_identity.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/log/testing/capture_output.hpp"
#include "core/windows/sim/sim_machine.hpp"

namespace pelmor::core {
namespace {

constexpr std::string_view kGuid = "5f0c2c1e-8d5a-4b0e-9f43-2a7d3c9e1b64";
constexpr std::string_view kClientIdentityKey = "SOFTWARE\\Microsoft\\Cryptography";

void seed_machine_id(windows::sim::SimMachine& sim, std::string_view id) {
  ASSERT_TRUE(windows::write_registry_value(
      sim.machine().registry(), windows::RegistryRoot::local_machine, kClientIdentityKey,
      "MachineGuid", windows::RegSz{std::string(id)}));
}

TEST(ClientIdentityTest, TheUserAgentAndQueryWithAReadableMachineId) {
  windows::sim::SimMachine sim;
  seed_machine_id(sim, kGuid);
  const ClientIdentity identity = build_client_identity(sim.machine(), "0.2.4");
  EXPECT_EQ(identity.user_agent, "pelmor/0.2.4 (windows)");
  EXPECT_EQ(identity.query,
            "desktop=true&device_id=5f0c2c1e-8d5a-4b0e-9f43-2a7d3c9e1b64&platform=windows"
            "&app_version=0.2.4&client_info=%7B%22arch%22%3A%22x86_64%22%2C%22os%22%3A%22windows"
            "%22%2C%22shell%22%3Atrue%2C%22version%22%3A%220.2.4%22%7D");
}

TEST(ClientIdentityTest, TheMachineIdIsTrimmedAndItsAbsenceIsNotLogged) {
  windows::sim::SimMachine spaced;
  seed_machine_id(spaced, " \t5f0c2c1e-8d5a-4b0e-9f43-2a7d3c9e1b64\r\n");
  EXPECT_TRUE(build_client_identity(spaced.machine(), "0.2.4")
                  .query.starts_with("desktop=true&device_id=5f0c2c1e-8d5a-4b0e-9f43-2a7d3c9e1b64&"));

  log::testing::CaptureOutput capture;
  windows::sim::SimMachine missing;
  (void)build_client_identity(missing.machine(), "0.2.4");
  EXPECT_TRUE(capture.events().empty());
}

TEST(ClientIdentityTest, AnUnreadableMachineIdOnlyDropsTheDeviceId) {
  windows::sim::SimMachine missing;
  const ClientIdentity identity = build_client_identity(missing.machine(), "0.2.4");
  EXPECT_TRUE(identity.query.starts_with("desktop=true&platform=windows&app_version=0.2.4&"))
      << identity.query;

  windows::sim::SimMachine denied;
  seed_machine_id(denied, kGuid);
  denied.fail_next("registry.open_key", 5);
  EXPECT_TRUE(build_client_identity(denied.machine(), "1.0")
                  .query.starts_with("desktop=true&platform=windows&"));

  // A value that is not text is no identifier.
  windows::sim::SimMachine number;
  ASSERT_TRUE(windows::write_registry_value(
      number.machine().registry(), windows::RegistryRoot::local_machine, kClientIdentityKey,
      "MachineGuid", windows::RegDword{7}));
  EXPECT_TRUE(build_client_identity(number.machine(), "1.0")
                  .query.starts_with("desktop=true&platform=windows&"));
}

TEST(ClientIdentityTest, TheMachineIdIsEncodedWithoutItsSurroundingBlanks) {
  windows::sim::SimMachine sim;
  seed_machine_id(sim, " {A b}/é ");
  EXPECT_TRUE(build_client_identity(sim.machine(), "1.0")
                  .query.starts_with("desktop=true&device_id=%7BA%20b%7D%2F%C3%A9&platform="));
}

TEST(ClientIdentityTest, PercentEncodingKeepsOnlyTheUnreservedCharacters) {
  EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(percent_encode("{\":,} +&=?/%"), "%7B%22%3A%2C%7D%20%2B%26%3D%3F%2F%25");
  EXPECT_EQ(percent_encode("\x01\xff"), "%01%FF");
  EXPECT_EQ(percent_encode("1.0.0-beta+2"), "1.0.0-beta%2B2");
}

TEST(ClientIdentityTest, TheClientInformationIsCompactInKeyOrder) {
  EXPECT_EQ(client_info_json("0.2.4"),
            R"({"arch":"x86_64","os":"windows","shell":true,"version":"0.2.4"})");
  EXPECT_EQ(client_info_json("1\"2"),
            R"({"arch":"x86_64","os":"windows","shell":true,"version":"1\"2"})");
}

TEST(ClientIdentityTest, TheBuildsVersionIsUsed) {
  windows::sim::SimMachine sim;
  EXPECT_EQ(build_client_identity(sim.machine()).user_agent,
            "pelmor/" PELMOR_PACKAGE_VERSION " (windows)");
}

TEST(ClientIdentityTest, TheCellReadsTheMachineOnceForEveryReader) {
  windows::sim::SimMachine sim;
  seed_machine_id(sim, kGuid);
  ClientIdentityCell cell;
  std::vector<const ClientIdentity*> seen(8);
  std::vector<std::thread> readers;
  for (auto& slot : seen) readers.emplace_back([&] { slot = &cell.get(sim.machine()); });
  for (auto& reader : readers) reader.join();
  for (const ClientIdentity* identity : seen) EXPECT_EQ(identity, seen[0]);
  EXPECT_NE(seen[0]->query.find("device_id="), std::string::npos);
  // Later changes of the machine are not read again.
  seed_machine_id(sim, "other");
  EXPECT_EQ(cell.get(sim.machine()).query, seen[0]->query);
}

}  // namespace
}  // namespace pelmor::core
