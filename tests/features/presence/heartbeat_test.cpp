// The desktop presence heartbeat against the service double on 127.0.0.1, on a virtual clock:
// the start, the 30-second ticks, mode changes, clears while running and
// idle, a stale loop after clear and start, the 401 and non-JSON replies, and the seam.
#include <gtest/gtest.h>

#include <memory>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "commands/command_table.hpp"
#include "core/account/client.hpp"
#include "core/account/session.hpp"
#include "core/account/signed_in_services.hpp"
#include "core/json/parse.hpp"
#include "core/log/testing/capture_output.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/rw_lock.hpp"
#include "core/runtime/task.hpp"
#include "core/runtime/virtual_clock.hpp"
#include "core/system/client_identity.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "features/presence/desktop_presence.hpp"
#include "support/managed_machine.hpp"
#include "tools/service_double/service_double.hpp"

namespace pelmor::presence {
namespace {

using service_double::ServiceDouble;

// The stored session of a signed-in user, as the session service hands it out unvalidated.
class StoredSession final : public account::AccountSession {
 public:
  explicit StoredSession(std::optional<account::AuthenticatedSession> session)
      : session_(std::move(session)) {}
  asio::awaitable<std::optional<account::User>> snapshot_auth_state() override {
    co_return std::nullopt;
  }
  asio::awaitable<account::AuthResult<bool>> validate_session() override { co_return true; }
  asio::awaitable<base::Result<account::AuthenticatedSession, std::string>>
  require_authenticated_session(bool validate) override {
    EXPECT_FALSE(validate) << "the presence never validates";
    if (!session_) co_return base::Unexpected(std::string("Not authenticated"));
    co_return *session_;
  }
  asio::awaitable<std::optional<account::User>> get_current_user() override {
    co_return std::nullopt;
  }
  void spawn_background_token_refresh() override {}

 private:
  std::optional<account::AuthenticatedSession> session_;
};

runtime::RuntimeOptions on_clock(runtime::VirtualClock& clock) {
  runtime::RuntimeOptions options;
  options.virtual_clock = &clock;
  return options;
}

class DesktopPresenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service_ = ServiceDouble::start().value();
    account::User user;
    user.id = "u1";
    user.username = "ada";
    user.email = "ada@example.com";
    service_->add_account({"ada@example.com", "pw", user, std::nullopt});
    testing::manage_machine(app_, sim_.machine());
    ASSERT_EQ(install_presence(table_, app_), std::vector<std::string>{});
  }
  void TearDown() override {
    runtime_.shutdown();
    service_->stop();
  }

  void sign_in() {
    auto client = account::create_auth_client(
        {service_->origin(), core::build_client_identity(sim_.machine(), "0.2.4"), nullptr});
    ASSERT_TRUE(client);
    const auto opened = service_->open_session("ada@example.com");
    account::AuthenticatedSession session{
        std::make_shared<const account::AuthClient>(std::move(*client)), opened.token};
    auto handle = account::auth_handle_of(app_.state());
    runtime::block_on(runtime_, handle->install(std::make_shared<StoredSession>(session)));
  }
  void run(asio::awaitable<void> work) { runtime::block_on(runtime_, std::move(work)); }
  void advance(std::chrono::seconds by) { clock_.advance(by); }

  // The presence requests the double saw: "POST visible", "POST tray", "DELETE".
  std::vector<std::string> presence_requests() {
    std::vector<std::string> seen;
    for (const auto& request : service_->requests()) {
      if (request.target.find("/api/v1/desktop/presence") != 0) continue;
      EXPECT_NE(request.target.find("desktop=true"), std::string::npos) << request.target;
      if (request.method == "POST") {
        const json::Value body = *json::parse_value(request.body);
        EXPECT_EQ(body.size(), 1u) << request.body;
        seen.push_back("POST " + body["mode"].get<std::string>());
      } else {
        seen.push_back(request.method);
      }
    }
    return seen;
  }
  DesktopPresenceState& state() { return *app_.state().get<DesktopPresenceState>(); }

  runtime::VirtualClock clock_;
  runtime::Runtime runtime_{on_clock(clock_)};
  commands::CommandTable table_{runtime_};
  commands::AppHandle app_;
  windows::sim::SimMachine sim_;
  std::unique_ptr<ServiceDouble> service_;
};

TEST_F(DesktopPresenceTest, StartBeatsOnceThenEveryThirtySeconds) {
  sign_in();
  // The default machine's main window is hidden: the program starts in the tray.
  run(start_desktop_presence(app_));
  EXPECT_EQ(presence_requests(), std::vector<std::string>{"POST tray"});
  EXPECT_TRUE(state().running.load());
  EXPECT_EQ(state().generation.load(), 1u);
  advance(std::chrono::seconds(29));
  EXPECT_EQ(presence_requests().size(), 1u) << "the loop's first beat comes 30 s after the start";
  advance(std::chrono::seconds(1));
  EXPECT_EQ(presence_requests().size(), 2u);
  // A second start beats once and starts no second loop.
  ASSERT_TRUE(sim_.machine().shell().show("main"));
  run(start_desktop_presence(app_));
  EXPECT_EQ(state().generation.load(), 1u);
  EXPECT_EQ(presence_requests().back(), "POST visible");
  const std::size_t before = presence_requests().size();
  advance(std::chrono::seconds(30));
  EXPECT_EQ(presence_requests().size(), before + 1);
  // The schedule holds over a long stretch: one beat per 30 s, none skipped.
  advance(std::chrono::seconds(90));
  EXPECT_EQ(presence_requests().size(), before + 4);
}

TEST_F(DesktopPresenceTest, TicksThatFellDueDuringALateBeatFollowAtOnceOnTheFirstSchedule) {
  sign_in();
  run(start_desktop_presence(app_));
  ASSERT_EQ(presence_requests().size(), 1u);
  // The beat of the 30 s tick waits for its turn to send (as behind a DELETE under way) while
  // the ticks of 60 s and 90 s fall due.
  std::optional<runtime::RwLock::WriteGuard> turn =
      runtime::block_on(runtime_, state().send_lock.write());
  advance(std::chrono::seconds(30));
  advance(std::chrono::seconds(60));
  EXPECT_EQ(presence_requests().size(), 1u);
  turn.reset();
  advance(std::chrono::seconds(0));
  EXPECT_EQ(presence_requests().size(), 4u)
      << "the late beat, then one beat for each tick missed, without waiting";
  // The catch-up keeps the schedule of the loop's start: the next tick is at 120 s.
  advance(std::chrono::seconds(29));
  EXPECT_EQ(presence_requests().size(), 4u);
  advance(std::chrono::seconds(1));
  EXPECT_EQ(presence_requests().size(), 5u);
  EXPECT_TRUE(state().running.load());
}

TEST_F(DesktopPresenceTest, ModeChangesBeatOnlyWhenTheyChangeSomethingWhileActive) {
  sign_in();
  run(set_desktop_presence_mode(app_, DesktopPresenceMode::kTray));
  EXPECT_TRUE(presence_requests().empty()) << "idle: the mode is only stored";
  run(start_desktop_presence(app_));  // hidden window: tray
  run(set_desktop_presence_mode(app_, DesktopPresenceMode::kTray));
  run(set_desktop_presence_mode(app_, DesktopPresenceMode::kVisible));
  EXPECT_EQ(presence_requests(), (std::vector<std::string>{"POST tray", "POST visible"}));
  spawn_presence_mode_change(app_, "tray");
  advance(std::chrono::seconds(0));
  EXPECT_EQ(presence_requests().back(), "POST tray");
}

TEST_F(DesktopPresenceTest, ClearDeletesOnceAndStopsTheLoop) {
  sign_in();
  log::testing::CaptureOutput capture;
  run(clear_desktop_presence(app_, true));
  EXPECT_TRUE(presence_requests().empty()) << "idle: no DELETE";
  EXPECT_EQ(state().generation.load(), 1u);
  run(start_desktop_presence(app_));
  run(clear_desktop_presence(app_, true));
  EXPECT_EQ(presence_requests(), (std::vector<std::string>{"POST tray", "DELETE"}));
  // A start within 30 s: the old loop stops at its tick, only the new one beats.
  run(start_desktop_presence(app_));
  advance(std::chrono::seconds(30));
  EXPECT_EQ(capture.find(log::Level::debug, "Desktop presence loop stopped").size(), 1u);
  EXPECT_EQ(presence_requests(),
            (std::vector<std::string>{"POST tray", "DELETE", "POST tray", "POST tray"}));
  // The seam's clear is the logout's; afterwards no beat follows.
  run(app_.state().get<account::PresenceControl>()->clear());
  advance(std::chrono::seconds(120));
  EXPECT_EQ(presence_requests().back(), "DELETE");
  EXPECT_EQ(presence_requests().size(), 5u);
}

// A beat is under way, holding the turn to send, when the clear comes (the test holds that turn
// for it, so that every task can come to wait): the DELETE waits for the beat's answer, a beat
// decided on before the clear that gets its turn after it is not sent, and the loop's ticks
// send nothing more.
TEST_F(DesktopPresenceTest, NoBeatFollowsTheDelete) {
  sign_in();
  run(start_desktop_presence(app_));
  const std::uint64_t before_clear = state().generation.load();
  std::optional<runtime::RwLock::WriteGuard> beat_under_way =
      runtime::block_on(runtime_, state().send_lock.write());
  auto clear = runtime::spawn(runtime_, clear_desktop_presence(app_, true));
  runtime_.wait_idle();
  EXPECT_FALSE(clear.finished());
  EXPECT_EQ(presence_requests().size(), 1u) << "the DELETE did not wait for the beat under way";
  auto late = runtime::spawn(runtime_, send_desktop_presence_heartbeat(
                                           app_, DesktopPresenceMode::kVisible, before_clear));
  runtime_.wait_idle();
  beat_under_way.reset();
  runtime::block_on(runtime_, clear.wait());
  runtime::block_on(runtime_, late.wait());
  // Past the loop's next ticks, every task waiting after each.
  advance(std::chrono::seconds(90));
  EXPECT_EQ(presence_requests(), (std::vector<std::string>{"POST tray", "DELETE"}));
  EXPECT_FALSE(state().running.load());
}

// A sign-out while the start's first beat is under way: the beat is followed by the DELETE, and no
// loop is left beating after the sign-out.
TEST_F(DesktopPresenceTest, ASignOutDuringTheFirstBeatDeletesAndLeavesNoLoop) {
  sign_in();
  // The double holds the first beat's answer until the sign-out's clear has begun.
  auto beat = std::make_shared<service_double::ResponseHold>();
  service_->script("POST", "/api/v1/desktop/presence", {.status = 200, .body = "null", .hold = beat});
  auto start = runtime::spawn(runtime_, start_desktop_presence(app_));
  ASSERT_TRUE(service_->wait_for_requests(1, std::chrono::seconds(30)));
  const std::uint64_t during_beat = state().generation.load();
  auto clear = runtime::spawn(runtime_, clear_desktop_presence(app_, true));
  // The clear has taken the presence down once it has raised the generation.
  bool cleared = false;
  for (const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       !cleared && std::chrono::steady_clock::now() < give_up;) {
    cleared = state().generation.load() != during_beat;
    if (!cleared) std::this_thread::yield();
  }
  beat->release();
  ASSERT_TRUE(cleared) << "the clear never began";
  runtime::block_on(runtime_, start.wait());
  runtime::block_on(runtime_, clear.wait());
  EXPECT_EQ(presence_requests(), (std::vector<std::string>{"POST tray", "DELETE"}));
  EXPECT_FALSE(state().running.load());
  advance(std::chrono::seconds(90));
  EXPECT_EQ(presence_requests().size(), 2u) << "no loop beats after the sign-out";
  runtime_.wait_idle();
  EXPECT_EQ(runtime_.task_count(), 0u);
}

// A clear that comes after a start has begun and before it has sent anything (here while the
// start waits for the mode): the start then sends nothing and starts no loop.
TEST_F(DesktopPresenceTest, AClearBeforeTheStartsFirstBeatLeavesItIdle) {
  sign_in();
  std::optional<runtime::RwLock::WriteGuard> mode =
      runtime::block_on(runtime_, state().mode_lock.write());
  auto start = runtime::spawn(runtime_, start_desktop_presence(app_));
  runtime_.wait_idle();  // the start waits for the mode lock
  run(clear_desktop_presence(app_, true));
  mode.reset();
  runtime::block_on(runtime_, start.wait());
  advance(std::chrono::seconds(90));
  EXPECT_TRUE(presence_requests().empty());
  EXPECT_FALSE(state().running.load());
  runtime_.wait_idle();
  EXPECT_EQ(runtime_.task_count(), 0u);
}

// The seam's start runs later as a task of its own; a sign-out before it gets going (the sign-in
// no longer current) leaves the presence idle, a current one starts it.
TEST_F(DesktopPresenceTest, AStartForASignInThatHasEndedStartsNothing) {
  sign_in();
  run(start_desktop_presence(app_, [] { return false; }));
  advance(std::chrono::seconds(60));
  EXPECT_TRUE(presence_requests().empty());
  EXPECT_FALSE(state().running.load());
  EXPECT_EQ(state().generation.load(), 0u);
  app_.state().get<account::PresenceControl>()->start([] { return true; });
  advance(std::chrono::seconds(0));
  runtime_.wait_idle();
  EXPECT_EQ(presence_requests(), std::vector<std::string>{"POST tray"});
  EXPECT_TRUE(state().running.load());
}

TEST_F(DesktopPresenceTest, RepliesAreLoggedAndTheLoopGoesOn) {
  sign_in();
  log::testing::CaptureOutput capture;
  service_->script("POST", "/api/v1/desktop/presence",
                   {.status = 401, .body = R"({"success":false})", .bare = true});
  run(start_desktop_presence(app_));
  EXPECT_TRUE(capture.contains(log::Level::debug,
                               "Desktop presence heartbeat skipped because the session expired"));
  EXPECT_FALSE(capture.contains(log::Level::warn, "Failed to update desktop presence"));
  service_->script("POST", "/api/v1/desktop/presence",
                   {.status = 200, .body = "<html>ok</html>", .bare = true});
  advance(std::chrono::seconds(30));
  auto warned = capture.find(log::Level::warn, "Failed to update desktop presence");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].field_text("mode"), "tray");
  service_->script("POST", "/api/v1/desktop/presence", {.status = 500, .body = "busy", .bare = true});
  advance(std::chrono::seconds(30));
  EXPECT_EQ(capture.find(log::Level::warn, "Failed to update desktop presence").size(), 2u);
  advance(std::chrono::seconds(30));
  EXPECT_EQ(presence_requests().size(), 4u);
  EXPECT_TRUE(state().running.load());
}

TEST_F(DesktopPresenceTest, WithoutASessionNothingIsSent) {
  log::testing::CaptureOutput capture;
  auto handle = account::auth_handle_of(app_.state());
  run(handle->install(std::make_shared<StoredSession>(std::nullopt)));
  run(start_desktop_presence(app_));
  advance(std::chrono::seconds(60));
  EXPECT_TRUE(presence_requests().empty());
  EXPECT_GE(capture.find(log::Level::debug,
                         "Skipping desktop presence update without an authenticated session")
                .size(),
            3u);
  EXPECT_TRUE(state().running.load()) << "the loop keeps ticking";
}

TEST_F(DesktopPresenceTest, WindowModeAndAMissingState) {
  EXPECT_EQ(presence_mode_from_window(app_), DesktopPresenceMode::kTray);
  ASSERT_TRUE(sim_.machine().shell().show("main"));
  EXPECT_EQ(presence_mode_from_window(app_), DesktopPresenceMode::kVisible);
  sim_.shell().clear_windows();
  EXPECT_EQ(presence_mode_from_window(app_), DesktopPresenceMode::kVisible);
  commands::AppHandle bare;
  log::testing::CaptureOutput capture;
  run(start_desktop_presence(bare));
  EXPECT_TRUE(capture.contains(log::Level::warn, "Desktop presence state is unavailable"));
}

TEST_F(DesktopPresenceTest, TheExitClearWaitsForTheDelete) {
  sign_in();
  run(start_desktop_presence(app_));
  std::thread main_thread([this] { clear_presence_before_exit(app_); });
  main_thread.join();
  EXPECT_EQ(presence_requests().back(), "DELETE");
}

}  // namespace
}  // namespace pelmor::presence
