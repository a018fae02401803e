// What the headless shell adds to the shared suite: its record, its image section and its faults.
#include <gtest/gtest.h>

#include "core/windows/sim/sim_machine.hpp"

namespace pelmor::windows::sim {
namespace {

// Queries such as `is_maximized` are recorded like the operations that change something. The
// failed `hide` of an unknown window is missing from the list, so a call with a bad label leaves
// no entry.
TEST(SimShellTest, RecordsEveryOperationInOrder) {
  SimMachine sim;
  SimShell& shell = sim.shell();
  ASSERT_TRUE(shell.show("main"));
  ASSERT_TRUE(shell.maximize("main"));
  ASSERT_TRUE(shell.is_maximized("main"));
  ASSERT_TRUE(shell.start_dragging("main"));
  ASSERT_TRUE(shell.set_tray({}));
  ASSERT_TRUE(shell.show_toast({"<toast/>", "app.pelmor.desktop"}));
  EXPECT_FALSE(shell.hide("nowhere"));
  EXPECT_EQ(shell.operations(),
            (std::vector<std::string>{"show main", "maximize main", "is_maximized main",
                                      "start_dragging main", "set_tray", "toast"}));
  EXPECT_EQ(shell.toasts(), (std::vector<ToastRequest>{{"<toast/>", "app.pelmor.desktop"}}));
}

// The work area is 1920 by 1040 and the window 1080 by 660, which puts its corner at 420, 190. At
// 96 dpi logical and physical pixels are the same, so no scaling enters the sum.
TEST(SimShellTest, TheMainWindowIsCentredOnTheWorkArea) {
  SimMachine sim;
  auto state = sim.shell().window_state("main");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->x, (1920 - 1080) / 2);
  EXPECT_EQ(state->y, (1040 - 660) / 2);
  EXPECT_EQ(state->dpi, 96u);
}

TEST(SimShellTest, AFaultFailsTheCallAndChangesNothing) {
  SimMachine sim;
  // Fails one call only: the same operation succeeds at the end of the test, and the state read in
  // between shows that the failed one did not maximise the window.
  sim.fail_next("shell.maximize", 5);
  auto failed = sim.shell().maximize("main");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "Access is denied. (0x80070005)");
  EXPECT_EQ(sim.shell().is_maximized("main"), false);
  EXPECT_TRUE(sim.shell().maximize("main"));
}

TEST(SimShellTest, TheIconHandlerGetsEachPressAndRelease) {
  SimMachine sim;
  std::vector<TrayIconEvent> clicks;
  // Only the icon handler is set; the menu handler stays null. The handler runs inside
  // `click_tray`, so `clicks` is complete when it is compared. Press and release arrive as
  // separate events, so code that acts on both would act twice per click.
  sim.shell().set_tray_handlers(nullptr, [&](const TrayIconEvent& e) { clicks.push_back(e); });
  sim.shell().click_tray({MouseButton::kLeft, ButtonState::kDown});
  sim.shell().click_tray({MouseButton::kLeft, ButtonState::kUp});
  EXPECT_EQ(clicks, (std::vector<TrayIconEvent>{{MouseButton::kLeft, ButtonState::kDown},
                                                {MouseButton::kLeft, ButtonState::kUp}}));
}

TEST(SimShellTest, TheImageSeedsWindowsAndFailures) {
  // Failure codes may be given in either form. 1400 is a Win32 code and is wrapped to 0x80070578,
  // while 2147500037 is already the HRESULT 0x80004005 and stays as it is.
  auto sim = SimMachine::from_image(R"({"shell": {
      "windows": {"main": {"visible": true, "state": "maximized", "focused": true}},
      "failures": {"shell.unmaximize": 1400, "shell.is_maximized": 2147500037}}})");
  ASSERT_TRUE(sim) << sim.error();
  // `window_state` is not among the seeded failures, so it still reports the maximised window
  // although `is_maximized` fails.
  auto state = sim->shell().window_state("main");
  EXPECT_TRUE(state->visible);
  EXPECT_TRUE(state->maximized);
  EXPECT_TRUE(state->focused);
  // The failures hold for every call, not only the next.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(sim->shell().unmaximize("main").error().display(),
              "Invalid window handle. (0x80070578)");
    EXPECT_EQ(sim->shell().is_maximized("main").error().display(),
              "Unspecified error (0x80004005)");
  }
  EXPECT_NE(sim->dump_image().find(R"("state": "maximized")"), std::string::npos);
}

TEST(SimShellTest, AnImageWithoutWindowsHasNone) {
  // An empty `windows` object is not the same as no section at all, which gives the usual main
  // window. The dump has to keep the difference, or the window would reappear after the reload.
  auto sim = SimMachine::from_image(R"({"shell": {"windows": {}}})");
  ASSERT_TRUE(sim) << sim.error();
  EXPECT_TRUE(sim->shell().window_labels().empty());
  auto again = SimMachine::from_image(sim->dump_image());
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->shell().window_labels().empty());
  // The machine as every machine starts leaves the section out.
  EXPECT_EQ(SimMachine().dump_image().find("\"shell\""), std::string::npos);
}

// Each image holds one mistake, and the expected text names the member, window or call at fault. A
// failure must name a call of the shell, so `registry.open_key` is refused, and so is the misspelt
// `shell.maximise`.
TEST(SimShellTest, ABadSectionIsRefusedWithWhereItWentWrong) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"shell": {"window": {}}})", "\"shell\": unknown member `window`"},
      {R"({"shell": {"windows": {"main": {"state": "tiny"}}}})",
       "\"shell\" window `main`: `state` must be \"restored\", \"maximized\" or \"minimized\""},
      {R"({"shell": {"windows": {"main": {"visible": 1}}}})",
       "\"shell\" window `main`: member `visible` must be true or false"},
      {R"({"shell": {"failures": {"registry.open_key": 5}}})",
       "\"shell\": `registry.open_key` is not a shell call"},
      {R"({"shell": {"failures": {"shell.maximise": 5}}})", "shell.maximise"},
      {R"({"shell": {"failures": {"shell.maximize": -1}}})",
       "\"shell\": failure `shell.maximize` must be a non-negative code"},
  };
  for (const auto& [image, text] : cases) {
    auto sim = SimMachine::from_image(image);
    ASSERT_FALSE(sim) << image;
    // Searches for a part of the message, so the loader may put more text around it.
    EXPECT_NE(sim.error().find(text), std::string::npos) << sim.error();
  }
}

}  // namespace
}  // namespace pelmor::windows::sim
