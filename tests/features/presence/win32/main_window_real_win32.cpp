// The presence mode read from the real main window (Windows build, under Wine with a display):
// no window labelled "main" is the visible default, a hidden one is the tray, a shown one
// visible, and hiding it again is the tray.
#include <gtest/gtest.h>

#include "commands/managed_state.hpp"
#include "core/windows/real_machine.hpp"
#include "core/windows/sim/sim_shell.hpp"
#include "features/presence/desktop_presence.hpp"
#include "support/managed_machine.hpp"

namespace pelmor::presence {
namespace {

TEST(DesktopPresenceRealWindowTest, TheModeFollowsTheMainWindowsVisibility) {
  windows::Machine machine = windows::make_real_machine();
  commands::AppHandle app;
  testing::manage_machine(app, machine);

  EXPECT_EQ(presence_mode_from_window(app), DesktopPresenceMode::kVisible);

  ASSERT_TRUE(machine.shell().create_window(windows::sim::SimShell::default_main_window()));
  EXPECT_EQ(presence_mode_from_window(app), DesktopPresenceMode::kTray);

  ASSERT_TRUE(machine.shell().show("main"));
  EXPECT_EQ(presence_mode_from_window(app), DesktopPresenceMode::kVisible);

  ASSERT_TRUE(machine.shell().hide("main"));
  EXPECT_EQ(presence_mode_from_window(app), DesktopPresenceMode::kTray);
}

}  // namespace
}  // namespace pelmor::presence
