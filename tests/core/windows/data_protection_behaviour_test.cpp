// Data protection: the shared behaviour of both machines (the real one is DPAPI under Wine),
// then what only the simulation can show.
#include <gtest/gtest.h>

#include <string>

#include "core/windows/sim/sim_machine.hpp"
#include "machine_suite.hpp"
#include "support/checkout_paths.hpp"

namespace pelmor::windows::testing {
namespace {

std::string bytes_0_to_255(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  return out;
}

}  // namespace

TEST_P(MachineTest, ProtectedBytesComeBackWhole) {
  DataProtection& protection = machine().data_protection();
  for (const std::string& data : {std::string(), std::string("{\"is_authenticated\":false}"),
                                  bytes_0_to_255(64 * 1024)}) {
    auto sealed = protect_data(protection, data);
    ASSERT_TRUE(sealed.has_value()) << sealed.error().display();
    EXPECT_EQ(sealed->find("is_authenticated"), std::string::npos);
    auto opened = unprotect_data(protection, *sealed);
    ASSERT_TRUE(opened.has_value()) << opened.error().display();
    EXPECT_EQ(*opened, data);
  }
}

TEST_P(MachineTest, DamagedBlobsAreRefused) {
  DataProtection& protection = machine().data_protection();
  auto sealed = protect_data(protection, "a secret worth keeping");
  ASSERT_TRUE(sealed.has_value()) << sealed.error().display();

  std::string altered_tail = *sealed;
  altered_tail.back() = static_cast<char>(altered_tail.back() ^ 0x40);
  std::string altered_middle = *sealed;
  altered_middle[altered_middle.size() / 2] ^= 0x01;
  const std::string cases[] = {
      std::string(),
      "not a blob at all",
      bytes_0_to_255(300),
      sealed->substr(0, sealed->size() / 2),
      sealed->substr(0, sealed->size() - 1),
      altered_tail,
      altered_middle,
  };
  for (const std::string& blob : cases) {
    auto opened = unprotect_data(protection, blob);
    EXPECT_FALSE(opened.has_value()) << "a blob of " << blob.size() << " bytes opened";
  }
}

namespace {

// What only the simulation shows: blobs of another user's key, the image's key, faults.
TEST(SimDataProtection, AnotherUsersBlobIsRefusedAsWindowsDoes) {
  sim::SimMachine mine;
  sim::SimMachine theirs;
  theirs.identity().set({.sid = "S-1-5-21-1-2-3-1002"});
  auto sealed = protect_data(theirs.machine().data_protection(), "their secret");
  ASSERT_TRUE(sealed.has_value());
  auto opened = unprotect_data(mine.machine().data_protection(), *sealed);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().code(), 0x8009000Bu);
  EXPECT_EQ(opened.error().message(), "Key not valid for use in specified state.");

  // Another machine of the same user opens nothing either: the MachineGuid is in the key.
  sim::SimMachine elsewhere;
  ASSERT_TRUE(write_registry_value(elsewhere.machine().registry(), RegistryRoot::local_machine,
                                   "SOFTWARE\\Microsoft\\Cryptography", "MachineGuid",
                                   RegSz{"1b4e28ba-2fa1-11d2-883f-0016d3cca427"}));
  auto mine_sealed = protect_data(mine.machine().data_protection(), "mine");
  ASSERT_TRUE(mine_sealed.has_value());
  EXPECT_FALSE(unprotect_data(elsewhere.machine().data_protection(), *mine_sealed).has_value());
}

TEST(SimDataProtection, TheImagesKeyIsSharedByItsMachinesAndDumped) {
  auto first = sim::SimMachine::from_image_file(pelmor::checkout::default_image_path());
  auto second = sim::SimMachine::from_image_file(pelmor::checkout::default_image_path());
  ASSERT_TRUE(first.has_value() && second.has_value());
  // The image names its key, so the user in it does not matter.
  second->identity().set({.sid = "S-1-5-21-9-9-9-1001"});
  auto sealed = protect_data(first->machine().data_protection(), "shared");
  ASSERT_TRUE(sealed.has_value());
  auto opened = unprotect_data(second->machine().data_protection(), *sealed);
  ASSERT_TRUE(opened.has_value()) << opened.error().display();
  EXPECT_EQ(*opened, "shared");

  EXPECT_FALSE(sim::SimMachine::from_image(R"({"data_protection": {"key": "c2hvcnQ="}})"));
  EXPECT_FALSE(sim::SimMachine::from_image(R"({"data_protection": {"seed": 1}})"));
}

TEST(SimDataProtection, FaultsFailTheirCall) {
  sim::SimMachine sim;
  sim.fail_next("data_protection.protect", 5);
  EXPECT_EQ(protect_data(sim.machine().data_protection(), "x").error().win32_code(), 5u);
  auto sealed = protect_data(sim.machine().data_protection(), "x");
  ASSERT_TRUE(sealed.has_value());
  sim.fail_next("data_protection.unprotect", 13);
  EXPECT_EQ(unprotect_data(sim.machine().data_protection(), *sealed).error().win32_code(), 13u);
  EXPECT_EQ(unprotect_data(sim.machine().data_protection(), *sealed).value(), "x");
}

}  // namespace
}  // namespace pelmor::windows::testing
