// Closing the main window (hide to the tray or quit), the window events and the tray's actions.
#include <gtest/gtest.h>


#include "app/visibility.hpp"
#include "core/log/testing/capture_output.hpp"
#include "program_fixture.hpp"

namespace pelmor::app {
namespace {

using Lines = std::vector<std::string>;

class CloseAndTrayTest : public testing::ProgramFixture {
 public:
  void prepare_with_tray() {
    hooks.clear_presence = [this](StartupHooks::Handle) { ++presence_cleared; };
    hooks.update_presence_mode = [this](StartupHooks::Handle, std::string_view mode) {
      presence_modes.emplace_back(mode);
    };
    hooks.mark_window_interaction = [this](StartupHooks::Handle, std::chrono::nanoseconds pause) {
      pauses.push_back(pause);
    };
    prepare();
    make_data_folder();
    app_.state().manage(std::make_shared<TrayNotificationState>());
    ASSERT_TRUE(build_tray(app_));
    ASSERT_TRUE(shell().show(kMainWindow));
  }

  windows::WindowEvent close() {
    windows::WindowEvent event{.label = std::string(kMainWindow),
                               .kind = windows::WindowEventKind::kCloseRequested};
    handle_main_window_event(app_, event);
    return event;
  }

  bool visible() { return shell().window_state(kMainWindow)->visible; }

  int presence_cleared = 0;
  Lines presence_modes;
  std::vector<std::chrono::nanoseconds> pauses;
};

TEST_F(CloseAndTrayTest, FirstCloseHidesWithTheNoticeAndLaterClosesOnlyHide) {
  prepare_with_tray();
  EXPECT_TRUE(close().prevent_close);
  EXPECT_FALSE(visible());
  ASSERT_EQ(shell().toasts().size(), 1u);
  EXPECT_NE(shell().toasts()[0].xml.find("pelmor is running in background"), std::string::npos);
  EXPECT_EQ(visibility_events(), Lines{"false"});
  EXPECT_EQ(presence_modes, Lines{"tray"});

  // The flag is in the tray's store file, so a new process would not show the notice either.
  TrayNotificationState fresh;
  EXPECT_TRUE(tray_notification_shown(fresh, app_));
  EXPECT_TRUE(std::filesystem::exists(data_folder() / "state" / "tray" / "settings.dat"));

  ASSERT_TRUE(shell().show(kMainWindow));
  EXPECT_TRUE(close().prevent_close);
  EXPECT_EQ(shell().toasts().size(), 1u);
  EXPECT_EQ(visibility_events(), (Lines{"false", "false"}));
  EXPECT_EQ(presence_cleared, 0);
}

TEST_F(CloseAndTrayTest, AStoredTextTrueDoesNotCountAsShown) {
  prepare_with_tray();
  TrayNotificationState state;
  auto store = open_tray_store(state, app_);
  ASSERT_TRUE(store);
  store->set(kMinimizedNotificationShownKey, json::Value(std::string("true")));
  ASSERT_TRUE(store->save());
  EXPECT_FALSE(tray_notification_shown(state, app_));
}

TEST_F(CloseAndTrayTest, CloseWithMinimizeToTrayOffQuits) {
  prepare_with_tray();
  settings::GeneralSettings general;
  general.minimize_to_tray = false;
  ASSERT_TRUE(settings::save_general_settings(storage(), general));
  EXPECT_FALSE(close().prevent_close);
  EXPECT_TRUE(visible());  // the shell closes it; the handler does not hide it
  EXPECT_TRUE(shell().toasts().empty());
  EXPECT_TRUE(visibility_events().empty());
  EXPECT_EQ(presence_cleared, 1);
}

TEST_F(CloseAndTrayTest, UndecodableSettingsHideToTheTray) {
  prepare_with_tray();
  auto store = settings::settings_store(storage());
  ASSERT_TRUE(store);
  store->set("general", json::Value(std::string("not settings")));
  ASSERT_TRUE(store->save());
  EXPECT_TRUE(close().prevent_close);
  EXPECT_FALSE(visible());
}

TEST_F(CloseAndTrayTest, AFailedHideKeepsTheWindowAndLogsOneError) {
  prepare_with_tray();
  ASSERT_TRUE(shell().fail_always("shell.hide", 5));
  log::testing::CaptureOutput capture;
  EXPECT_TRUE(close().prevent_close);
  EXPECT_TRUE(visible());
  EXPECT_TRUE(visibility_events().empty());
  const auto errors = capture.find(log::Level::error, "Failed to hide window on close: ");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].fields.empty());
}

TEST_F(CloseAndTrayTest, MovesAndResizesPauseTheMetrics) {
  prepare_with_tray();
  for (auto kind : {windows::WindowEventKind::kMoved, windows::WindowEventKind::kResized,
                    windows::WindowEventKind::kScaleFactorChanged,
                    windows::WindowEventKind::kDestroyed}) {
    windows::WindowEvent event{.label = "main", .kind = kind};
    handle_main_window_event(app_, event);
  }
  EXPECT_EQ(pauses, std::vector<std::chrono::nanoseconds>(3, std::chrono::milliseconds(350)));
}

TEST_F(CloseAndTrayTest, LeftClickShowsAndFocusesRightClickDoesNothing) {
  prepare_with_tray();
  ASSERT_TRUE(shell().hide(kMainWindow));
  shell().click_tray({windows::MouseButton::kRight, windows::ButtonState::kUp});
  EXPECT_FALSE(visible());
  EXPECT_TRUE(visibility_events().empty());
  shell().click_tray({windows::MouseButton::kLeft, windows::ButtonState::kDown});
  shell().click_tray({windows::MouseButton::kLeft, windows::ButtonState::kUp});
  EXPECT_TRUE(visible());
  EXPECT_TRUE(shell().window_state(kMainWindow)->focused);
  EXPECT_EQ(visibility_events(), (Lines{"true", "true"}));
  EXPECT_EQ(presence_modes, (Lines{"visible", "visible"}));
}

TEST_F(CloseAndTrayTest, OpenSettingsShowsAndNavigatesUnlessTheShowFails) {
  prepare_with_tray();
  ASSERT_TRUE(shell().hide(kMainWindow));
  shell().choose_tray_item(tray_ids::kOpenSettings);
  EXPECT_TRUE(visible());
  EXPECT_EQ(shell().recording_web_view(kMainWindow)->scripts(),
            Lines{"window.location.href = \"/app/settings/app\""});
  EXPECT_EQ(visibility_events(), Lines{"true"});

  ASSERT_TRUE(shell().fail_always("shell.show", 5));
  shell().choose_tray_item(tray_ids::kOpenSettings);
  EXPECT_EQ(shell().recording_web_view(kMainWindow)->scripts().size(), 1u);
  EXPECT_EQ(visibility_events(), Lines{"true"});
}

TEST_F(CloseAndTrayTest, OpenWindowStillFocusesWhenTheShowFails) {
  prepare_with_tray();
  ASSERT_TRUE(shell().fail_always("shell.show", 5));
  log::testing::CaptureOutput capture;
  shell().choose_tray_item(tray_ids::kOpen);
  EXPECT_TRUE(capture.contains(log::Level::error, "Failed to show main window"));
  const Lines operations = shell().operations();
  EXPECT_EQ(operations.back(), "focus main");
  EXPECT_TRUE(visibility_events().empty());
}

TEST_F(CloseAndTrayTest, QuitEndsTheLoopWithZeroAndUnknownItemsDoNothing) {
  prepare_with_tray();
  {
    log::testing::CaptureOutput capture;
    shell().choose_tray_item("no_such_item");
    EXPECT_TRUE(capture.events().empty());
  }
  shell().choose_tray_item(tray_ids::kQuit);
  EXPECT_EQ(presence_cleared, 1);
  EXPECT_EQ(shell().run(), 0);
}

}  // namespace
}  // namespace pelmor::app
