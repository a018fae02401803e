// The logon task on the real machine (Windows build only, so under Wine, whose Task Scheduler
// has no logon triggers yet: there a registration may fail with E_NOTIMPL, which is accepted).
#include <gtest/gtest.h>

#include <cstdio>

#include "core/system/autostart.hpp"
#include "core/windows/identity.hpp"
#include "core/windows/real_machine.hpp"

namespace pelmor::core {
namespace {

using windows::RegistryRoot;

TEST(RealAutostart, SyncsTheTaskAndRemovesTheLegacyValue) {
  auto machine = std::make_shared<windows::Machine>(windows::make_real_machine());
  AutostartTask autostart(machine);
  ASSERT_TRUE(windows::write_registry_value(machine->registry(), RegistryRoot::current_user,
                                            kRunKey, "pelmor", windows::RegSz{"old"}));

  auto enabled = autostart.sync_autostart(true);
  if (enabled) {
    EXPECT_EQ(autostart.query_autostart_task(), AutostartTaskState::kEnabled);
  } else {
    const std::string text = enabled.error().display();
    std::printf("registration refused here: %s\n", text.c_str());
    EXPECT_EQ(text.rfind("Operation failed: ", 0), 0u) << text;
    EXPECT_NE(text.find("(0x80004001)"), std::string::npos) << text;
  }

  auto disabled = autostart.sync_autostart(false);
  ASSERT_TRUE(disabled) << disabled.error().display();
  EXPECT_EQ(autostart.query_autostart_task(), AutostartTaskState::kMissing);
  EXPECT_FALSE(windows::read_registry_value(machine->registry(), RegistryRoot::current_user,
                                            kRunKey, "pelmor"));
}

TEST(RealAutostart, KnowsTheProgramAndItsUser) {
  auto machine = windows::make_real_machine();
  auto executable = machine.autostart_host().executable_path();
  ASSERT_TRUE(executable) << executable.error().display();
  EXPECT_NE(executable->find("core_tests"), std::string::npos) << *executable;
  EXPECT_FALSE(parent_folder(*executable).empty());
  auto user = windows::current_windows_user(machine.identity());
  ASSERT_TRUE(user) << user.error().display();
  EXPECT_FALSE(user->account_name.empty());
  EXPECT_EQ(user->sid.rfind("S-1-", 0), 0u) << user->sid;
}

}  // namespace
}  // namespace pelmor::core
