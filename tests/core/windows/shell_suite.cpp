// The shell's shared behaviour: windows, the loop and the main thread, the tray.
#include "shell_suite.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/windows/recording_web_view.hpp"
#include "core/windows/sim/sim_shell.hpp"

namespace pelmor::windows::testing {
namespace {

// Converts a size at 96 dpi to the window's own: 1080 at 144 dpi gives 1620. Multiplying first
// matters in whole numbers, as 480 at 120 dpi gives 600, whereas 120 / 96 on its own would already
// be cut to 1.
std::uint32_t scaled(std::uint32_t logical, std::uint32_t dpi) { return logical * dpi / 96; }

// Runs `work` on another thread while the calling thread runs the shell's loop; `work` ends the
// loop with its exit request. Returns the loop's exit code.
int with_loop(Shell& shell, const std::function<void()>& work) {
  std::thread other([&] {
    // The headless shell answers at once while no loop runs; the Win32 one queues for it.
    if (auto* headless = dynamic_cast<sim::SimShell*>(&shell)) headless->wait_for_loop();
    work();
  });
  // The loop has to run on the calling thread, the one the tests compare against as the main
  // thread.
  const int code = shell.run();
  // Joining before the return means that whatever `work` wrote through its captured references can
  // be read by the test without a lock.
  other.join();
  return code;
}

TEST_P(ShellTest, TheMainWindowIsHiddenAtCreationAndSizedAsConfigured) {
  auto state = shell().window_state("main");
  ASSERT_TRUE(state) << state.error().display();
  EXPECT_FALSE(state->visible);
  EXPECT_FALSE(state->maximized);
  EXPECT_FALSE(state->minimized);
  EXPECT_FALSE(state->decorations);
  EXPECT_EQ(state->title, "pelmor");
  // Sizes are configured in logical pixels and read back in physical ones. They are scaled by the
  // dpi the window itself reports, so the test holds on any display setting.
  EXPECT_EQ(state->client_width, scaled(1080, state->dpi));
  EXPECT_EQ(state->client_height, scaled(660, state->dpi));
  EXPECT_EQ(state->min_track_width, scaled(792, state->dpi));
  EXPECT_EQ(state->min_track_height, scaled(480, state->dpi));
  EXPECT_EQ(shell().window_labels(), std::vector<std::string>{"main"});
}

TEST_P(ShellTest, StateReadsBackAfterEachOperation) {
  ASSERT_TRUE(shell().show("main"));
  EXPECT_TRUE(shell().window_state("main")->visible);

  ASSERT_TRUE(shell().maximize("main"));
  EXPECT_EQ(shell().is_maximized("main"), true);
  EXPECT_TRUE(shell().window_state("main")->maximized);

  ASSERT_TRUE(shell().unmaximize("main"));
  EXPECT_EQ(shell().is_maximized("main"), false);
  auto restored = shell().window_state("main");
  // Leaving the maximised state must bring back the configured client size, not just clear the
  // flag.
  EXPECT_EQ(restored->client_width, scaled(1080, restored->dpi));
  EXPECT_EQ(restored->client_height, scaled(660, restored->dpi));

  ASSERT_TRUE(shell().minimize("main"));
  EXPECT_TRUE(shell().window_state("main")->minimized);
  EXPECT_EQ(shell().is_maximized("main"), false);

  // `unmaximize` restores a minimised window as well; there is no separate call for that in this
  // sequence.
  ASSERT_TRUE(shell().unmaximize("main"));
  EXPECT_FALSE(shell().window_state("main")->minimized);

  ASSERT_TRUE(shell().hide("main"));
  EXPECT_FALSE(shell().window_state("main")->visible);
}

TEST_P(ShellTest, AnUnknownLabelIsAnInvalidWindow) {
  // The operations with a plain result share one table. `is_maximized` returns a value and
  // `web_view` a pointer, so they are checked after it; the latter answers null where the others
  // give an error.
  const std::function<ShellResult()> operations[] = {
      [&] { return shell().show("other"); },
      [&] { return shell().hide("other"); },
      [&] { return shell().focus("other"); },
      [&] { return shell().minimize("other"); },
      [&] { return shell().maximize("other"); },
      [&] { return shell().unmaximize("other"); },
      [&] { return shell().request_close("other"); },
      [&] { return shell().start_dragging("other"); },
  };
  for (const auto& operation : operations) {
    auto result = operation();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().win32_code(), kErrorInvalidWindowHandle);
  }
  EXPECT_EQ(shell().is_maximized("other").error().win32_code(), kErrorInvalidWindowHandle);
  EXPECT_EQ(shell().web_view("other"), nullptr);
}

TEST_P(ShellTest, APreventedCloseKeepsTheWindowAndAnAllowedOneEndsTheLoopWithZero) {
  std::vector<WindowEventKind> seen;
  bool keep = true;
  // The handler runs during `request_close`, which is why the window can be checked right after
  // each call. Both locals are captured by reference, so clearing `keep` changes the answer to the
  // second request. Only two kinds are noted; others may arrive and are ignored.
  shell().set_window_event_handler([&](WindowEvent& event) {
    if (event.label != "main") return;
    if (event.kind == WindowEventKind::kCloseRequested ||
        event.kind == WindowEventKind::kDestroyed) {
      seen.push_back(event.kind);
    }
    if (event.kind == WindowEventKind::kCloseRequested) event.prevent_close = keep;
  });
  ASSERT_TRUE(shell().request_close("main"));
  EXPECT_TRUE(shell().has_window("main"));
  keep = false;
  ASSERT_TRUE(shell().request_close("main"));
  EXPECT_FALSE(shell().has_window("main"));
  // The first request is prevented and so has no destruction after it; the second is allowed and
  // is followed by one.
  EXPECT_EQ(seen, (std::vector<WindowEventKind>{WindowEventKind::kCloseRequested,
                                                WindowEventKind::kCloseRequested,
                                                WindowEventKind::kDestroyed}));
  // The window is already gone when the loop is entered, and it must still return with 0 instead
  // of waiting for further events.
  EXPECT_EQ(shell().run(), 0);
}

TEST_P(ShellTest, RunOnMainFromAnotherThreadRunsOnTheLoopsThread) {
  const std::thread::id main = std::this_thread::get_id();
  std::thread::id ran_on;
  // Starts as true, and a failed query also falls back to true, so the final check passes only if
  // the query really ran and answered false.
  bool was_maximized = true;
  const int code = with_loop(shell(), [&] {
    ASSERT_TRUE(shell().run_on_main([&] { ran_on = std::this_thread::get_id(); }));
    // A window operation from this thread is carried there too.
    EXPECT_TRUE(shell().show("main"));
    was_maximized = shell().is_maximized("main").value_or(true);
    shell().request_exit(7);
  });
  EXPECT_EQ(code, 7);
  // `ran_on` is set by the queued function, so this also shows that it ran before the exit request
  // ended the loop.
  EXPECT_EQ(ran_on, main);
  EXPECT_FALSE(was_maximized);
  EXPECT_TRUE(shell().window_state("main")->visible);
}

TEST_P(ShellTest, EventsReachEveryWindowsWebView) {
  ASSERT_TRUE(shell().emit_to_all("cache-invalidation-event", R"({"version":"1"})"));
  // The cast relies on both machines being set up with the recording view; the check for null
  // catches one that is not.
  auto* view = dynamic_cast<RecordingWebView*>(shell().web_view("main"));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->events(), (std::vector<RecordingWebView::Delivered>{
                                {"cache-invalidation-event", R"({"version":"1"})"}}));
  // The callback edits the view's settings in place, and the change is visible as soon as the call
  // returns.
  ASSERT_TRUE(view->with_settings([](WebViewSettings& settings) { settings.dev_tools = false; }));
  EXPECT_FALSE(view->settings().dev_tools);
}

// Builds a fresh description on each call, so a test can hand one to the shell and compare against
// another. The icon is 2 by 2 pixels of four bytes each, hence 16 bytes.
TrayIconSpec tray_spec() {
  TrayIconSpec spec;
  spec.width = 2;
  spec.height = 2;
  spec.rgba.assign(16, 0xFF);
  spec.tooltip = "pelmor";
  spec.menu = {
      {TrayItemKind::kPlain, "open", "Open pelmor", false, true},
      {TrayItemKind::kSeparator, "", "", false, true},
      {TrayItemKind::kCheck, "minimize_to_tray", "Keep running in the tray", true, true},
      {TrayItemKind::kCheck, "autostart", "Start with Windows", false, true},
      {TrayItemKind::kPlain, "quit", "Quit", false, true},
  };
  return spec;
}

TEST_P(ShellTest, TheTrayMenuReadsBackItsItemsInOrder) {
  ASSERT_TRUE(shell().set_tray(tray_spec()));
  EXPECT_EQ(shell().tray_menu(), tray_spec().menu);
  std::vector<TrayMenuItem> after;
  const int code = with_loop(shell(), [&] {
    // Check marks are set from any thread.
    EXPECT_TRUE(shell().set_tray_item_checked("minimize_to_tray", false));
    EXPECT_TRUE(shell().set_tray_item_checked("autostart", true));
    // `open` is a plain item and has no check mark, so the call is refused as an invalid
    // parameter, even though the id exists.
    auto missing = shell().set_tray_item_checked("open", true);
    EXPECT_FALSE(missing);
    if (!missing) {
      EXPECT_EQ(missing.error().win32_code(), kErrorInvalidParameter);
    }
    // Read while the loop still runs, after both changes, so the copy shows their effect from the
    // other thread's side.
    after = shell().tray_menu().value_or(std::vector<TrayMenuItem>{});
    shell().request_exit(0);
  });
  EXPECT_EQ(code, 0);
  std::vector<TrayMenuItem> expected = tray_spec().menu;
  // Index 2 is `minimize_to_tray` and 3 is `autostart`; the separator counts as an item. One mark
  // goes off and the other on, so both directions are covered.
  expected[2].checked = false;
  expected[3].checked = true;
  EXPECT_EQ(after, expected);
  ASSERT_TRUE(shell().remove_tray());
  // Without a tray the menu reads as an empty list, not as an error.
  EXPECT_EQ(shell().tray_menu(), std::vector<TrayMenuItem>{});
}

TEST_P(ShellTest, AMenuCommandReachesTheHandlerWithItsTextId) {
  ASSERT_TRUE(shell().set_tray(tray_spec()));
  const std::thread::id main = std::this_thread::get_id();
  std::vector<std::string> chosen;
  std::thread::id handled_on;
  shell().set_tray_handlers(
      [&](std::string_view id) {
        // The id is copied into a string because the view is valid for sure only during the call.
        chosen.emplace_back(id);
        handled_on = std::this_thread::get_id();
        // The exit request comes from the handler, so the other thread makes none. Were the `quit`
        // choice lost, the loop would not end.
        if (id == "quit") shell().request_exit(3);
      },
      nullptr);
  const int code = with_loop(shell(), [&] {
    choose_tray_item("autostart");
    choose_tray_item("quit");
  });
  EXPECT_EQ(code, 3);
  // The ids arrive in the order chosen, and `autostart` is handled before `quit` ends the loop.
  EXPECT_EQ(chosen, (std::vector<std::string>{"autostart", "quit"}));
  EXPECT_EQ(handled_on, main);
  ASSERT_TRUE(shell().remove_tray());
}

}  // namespace
}  // namespace pelmor::windows::testing
