// The client identity on the real machine (under Wine in the tests): the installation's
// identifier is read from the registry and sent as it is stored.
#include <gtest/gtest.h>

#include <cctype>

#include "core/system/client_identity.hpp"
#include "core/windows/real_machine.hpp"

namespace pelmor::core {
namespace {

bool is_guid_text(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

TEST(ClientIdentityRealMachineTest, TheQueryCarriesTheInstallationsIdentifier) {
  const windows::Machine machine = windows::make_real_machine();
  auto stored =
      windows::read_registry_value(machine.registry(), windows::RegistryRoot::local_machine,
                                   "SOFTWARE\\Microsoft\\Cryptography", "MachineGuid");
  ASSERT_TRUE(stored) << stored.error().display();
  const std::string id = windows::registry_string(*stored).value();
  EXPECT_TRUE(is_guid_text(id)) << id;

  const ClientIdentity& identity = client_identity(machine);
  EXPECT_EQ(identity.user_agent, "pelmor/" PELMOR_PACKAGE_VERSION " (windows)");
  EXPECT_TRUE(identity.query.starts_with("desktop=true&device_id=" + id + "&platform=windows&"))
      << identity.query;
  EXPECT_EQ(&client_identity(machine), &identity);
}

}  // namespace
}  // namespace pelmor::core
