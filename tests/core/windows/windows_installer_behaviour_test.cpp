// The Windows Installer's product data: what both machines answer for products that are not
// installed and for codes that are not product codes, then the simulation's own products, image
// section and fault.
#include <gtest/gtest.h>

#include <string>

#include "core/windows/sim/sim_machine.hpp"
#include "machine_suite.hpp"

namespace pelmor::windows::testing {

TEST_P(MachineTest, ProductInfoOfAProductNotInstalledIsUnknownProduct) {
  auto answer = machine().windows_installer().product_info(
      "{0C2D1E3F-4A5B-4C6D-8E7F-901A2B3C4D5E}", "InstallLocation");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().win32_code(), kErrorUnknownProduct) << answer.error().display();
}

TEST_P(MachineTest, ProductInfoOfTextThatIsNoProductCodeIsRefused) {
  for (std::string_view code : {"", "not a code", "{0C2D1E3F-4A5B-4C6D-8E7F-901A2B3C4D5E"}) {
    auto answer = machine().windows_installer().product_info(code, "InstallLocation");
    ASSERT_FALSE(answer.has_value()) << code;
    EXPECT_NE(answer.error().win32_code(), kErrorSuccess) << code;
  }
}

namespace {

constexpr std::string_view kInstallerImage = R"({
  "windows_installer": {
    "{6D1A2B3C-4E5F-4A6B-9C7D-8E9F0A1B2C3D}": {
      "InstallLocation": "C:\\Program Files\\Quill\\",
      "ProductIcon": "C:\\Windows\\Installer\\{6D1A2B3C-4E5F-4A6B-9C7D-8E9F0A1B2C3D}\\quill.ico"
    }
  }
})";

}  // namespace

TEST(SimWindowsInstaller, AnswersSeededPropertiesByCodeInAnyCase) {
  auto machine = sim::SimMachine::from_image(kInstallerImage);
  ASSERT_TRUE(machine.has_value()) << machine.error();
  WindowsInstaller& installer = machine->machine().windows_installer();
  auto location =
      installer.product_info("{6d1a2b3c-4e5f-4a6b-9c7d-8e9f0a1b2c3d}", "InstallLocation");
  ASSERT_TRUE(location.has_value()) << location.error().display();
  EXPECT_EQ(*location, "C:\\Program Files\\Quill\\");
  // A property the product leaves unset is empty; a name the installer does not know is 1608.
  auto publisher = installer.product_info("{6D1A2B3C-4E5F-4A6B-9C7D-8E9F0A1B2C3D}", "Publisher");
  ASSERT_TRUE(publisher.has_value());
  EXPECT_EQ(*publisher, "");
  auto unknown = installer.product_info("{6D1A2B3C-4E5F-4A6B-9C7D-8E9F0A1B2C3D}", "Colour");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().win32_code(), kErrorUnknownProperty);
}

TEST(SimWindowsInstaller, ImageRoundTripsAndRefusesBadCodes) {
  auto machine = sim::SimMachine::from_image(kInstallerImage);
  ASSERT_TRUE(machine.has_value()) << machine.error();
  auto again = sim::SimMachine::from_image(machine->dump_image());
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(again->windows_installer().products(), machine->windows_installer().products());

  auto refused = sim::SimMachine::from_image(R"({"windows_installer": {"{not-a-code}": {}}})");
  EXPECT_FALSE(refused.has_value());
  auto bad_value = sim::SimMachine::from_image(
      R"({"windows_installer": {"{6D1A2B3C-4E5F-4A6B-9C7D-8E9F0A1B2C3D}": {"ProductIcon": 3}}})");
  EXPECT_FALSE(bad_value.has_value());
}

TEST(SimWindowsInstaller, FaultFailsTheNamedProductOnly) {
  auto machine = sim::SimMachine::from_image(kInstallerImage);
  ASSERT_TRUE(machine.has_value()) << machine.error();
  machine->add_fault({.call = "windows_installer.product_info",
                      .path = "{6D1A2B3C-4E5F-4A6B-9C7D-8E9F0A1B2C3D}",
                      .code = 1603,
                      .times = 1});
  auto failed = machine->machine().windows_installer().product_info(
      "{6D1A2B3C-4E5F-4A6B-9C7D-8E9F0A1B2C3D}", "InstallLocation");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().win32_code(), 1603u);
  EXPECT_TRUE(machine->machine()
                  .windows_installer()
                  .product_info("{6D1A2B3C-4E5F-4A6B-9C7D-8E9F0A1B2C3D}", "InstallLocation")
                  .has_value());
}

}  // namespace pelmor::windows::testing
