#include "features/presence/desktop_presence.hpp"

#include <future>
#include <memory>
#include <utility>

#include "core/account/client.hpp"
#include "core/account/client_async.hpp"
#include "core/account/signed_in_services.hpp"
#include "core/log/log.hpp"
#include "core/runtime/task.hpp"
#include "core/runtime/timer.hpp"
#include "core/windows/machine.hpp"
#include "core/windows/shell.hpp"

namespace pelmor::presence {
namespace {

constexpr std::string_view kPresenceTarget = "pelmor::features::presence";
constexpr std::string_view kMainWindowLabel = "main";

// The seam the account commands and the start-up restore call: start after a sign-in or a
// restored session, clear at logout.
class DesktopPresenceControl final : public account::PresenceControl {
 public:
  explicit DesktopPresenceControl(std::weak_ptr<commands::ManagedState> state)
      : state_(std::move(state)) {}

  void start(std::function<bool()> sign_in_current) override {
    auto state = state_.lock();
    if (!state) return;
    commands::AppHandle app(std::move(state));
    const auto presence = app.state().get<DesktopPresenceState>();
    if (!presence || presence->runtime == nullptr) return;
    runtime::spawn(*presence->runtime,
                   start_desktop_presence(std::move(app), std::move(sign_in_current)));
  }

  asio::awaitable<void> clear() override {
    auto state = state_.lock();
    if (!state) co_return;
    co_await clear_desktop_presence(commands::AppHandle(std::move(state)), true);
  }

 private:
  std::weak_ptr<commands::ManagedState> state_;
};

asio::awaitable<DesktopPresenceMode> presence_read_mode(DesktopPresenceState& state) {
  auto guard = co_await state.mode_lock.write();
  co_return state.mode;
}

}  // namespace

std::string_view presence_mode_wire(DesktopPresenceMode mode) {
  return mode == DesktopPresenceMode::kTray ? "tray" : "visible";
}

asio::awaitable<std::optional<account::AuthenticatedSession>> resolve_presence_session(
    commands::AppHandle app) {
  using Session = std::optional<account::AuthenticatedSession>;
  const auto handle = app.state().get<account::AuthHandle>();
  if (!handle) co_return Session();
  auto service = handle->try_read();
  if (!service) {
    PELMOR_LOG_WARN(kPresenceTarget, "Auth service failed while resolving desktop presence",
                    log::field("error", service.error().display()));
    co_return Session();
  }
  std::shared_ptr<account::AccountSession> session = *service;
  if (!session) {
    auto waited = co_await handle->read();
    if (!waited) {
      PELMOR_LOG_WARN(kPresenceTarget, "Auth service was not ready for desktop presence",
                      log::field("error", waited.error().display()));
      co_return Session();
    }
    session = *waited;
  }
  auto signed_in = co_await session->require_authenticated_session(false);
  if (!signed_in) {
    PELMOR_LOG_DEBUG(kPresenceTarget,
                     "Skipping desktop presence update without an authenticated session",
                     log::field("error", signed_in.error()));
    co_return Session();
  }
  co_return Session(std::move(*signed_in));
}

asio::awaitable<void> send_desktop_presence_heartbeat(commands::AppHandle app,
                                                      DesktopPresenceMode mode,
                                                      std::optional<std::uint64_t> generation) {
  const auto state = app.state().get<DesktopPresenceState>();
  auto session = co_await resolve_presence_session(app);
  if (!session) co_return;
  json::Value body = {{"mode", std::string(presence_mode_wire(mode))}};
  std::optional<runtime::RwLock::WriteGuard> turn;
  if (state) {
    turn.emplace(co_await state->send_lock.write());
    // A clear since this beat was decided on has withdrawn the presence: the beat is not sent.
    if (generation && state->generation.load() != *generation) co_return;
  }
  const account::AuthClient& client = *session->client;
  const std::string& token = session->token;
  auto sent = co_await account::run_api_request([&] {
    return account::post_authenticated<json::Value>(client, kPresencePath, token, body);
  });
  if (sent) co_return;
  if (sent.error().kind() == account::AuthServiceError::Kind::kSessionExpired) {
    PELMOR_LOG_DEBUG(kPresenceTarget,
                     "Desktop presence heartbeat skipped because the session expired");
  } else {
    PELMOR_LOG_WARN(kPresenceTarget, "Failed to update desktop presence",
                    log::field("error", sent.error().display()),
                    log::field("mode", presence_mode_wire(mode)));
  }
}

DesktopPresenceMode presence_mode_from_window(const commands::AppHandle& app) {
  const auto machine = app.state().get<windows::Machine>();
  if (!machine) return DesktopPresenceMode::kVisible;
  auto window = machine->shell().window_state(kMainWindowLabel);
  if (!window) {
    // No window of that label is the visible default, not a failure.
    if (window.error().win32_code() != windows::kErrorInvalidWindowHandle) {
      PELMOR_LOG_WARN(kPresenceTarget, "Failed to read window visibility for desktop presence",
                      log::field("error", window.error().display()));
    }
    return DesktopPresenceMode::kVisible;
  }
  return window->visible ? DesktopPresenceMode::kVisible : DesktopPresenceMode::kTray;
}

asio::awaitable<void> start_desktop_presence(commands::AppHandle app,
                                             std::function<bool()> sign_in_current) {
  const auto state = app.state().get<DesktopPresenceState>();
  if (!state) {
    PELMOR_LOG_WARN(kPresenceTarget, "Desktop presence state is unavailable");
    co_return;
  }
  // A clear from here on withdraws what this start would send. Read before the sign-in is
  // checked: a sign-out clears the presence only after it has ended the sign-in, so either the
  // check below sees the sign-out or the generation shows its clear.
  const std::uint64_t started_in = state->generation.load();
  if (sign_in_current && !sign_in_current()) {
    PELMOR_LOG_DEBUG(kPresenceTarget, "Desktop presence not started: the sign-in has ended");
    co_return;
  }
  const DesktopPresenceMode mode = presence_mode_from_window(app);
  {
    auto guard = co_await state->mode_lock.write();
    state->mode = mode;
  }
  // Running from before the first beat on, so that a clear while it is under way has a presence
  // to withdraw: its DELETE follows the beat.
  std::optional<std::uint64_t> loop_generation;
  std::uint64_t beat_generation = started_in;
  {
    std::lock_guard lock(state->switch_mutex);
    if (state->generation.load() != started_in) {
      PELMOR_LOG_DEBUG(kPresenceTarget, "Desktop presence not started: it was cleared meanwhile");
      co_return;
    }
    if (!state->running.exchange(true)) {
      loop_generation = state->generation.fetch_add(1) + 1;
      beat_generation = *loop_generation;
    }
  }
  co_await send_desktop_presence_heartbeat(app, mode, beat_generation);
  // Another start's loop runs already; or a clear during the beat took the presence down.
  if (!loop_generation || state->generation.load() != *loop_generation) co_return;
  if (state->runtime != nullptr) {
    runtime::spawn(*state->runtime, run_desktop_presence_loop(app, *loop_generation));
  }
}

asio::awaitable<void> run_desktop_presence_loop(commands::AppHandle app, std::uint64_t generation) {
  std::chrono::nanoseconds period = std::chrono::seconds(30);
  if (const auto state = app.state().get<DesktopPresenceState>()) period = state->period;
  // Late ticks are delivered at once until the schedule is caught up.
  runtime::Interval ticks(period, runtime::MissedTick::kBurst);
  (void)co_await ticks.tick();
  for (;;) {
    (void)co_await ticks.tick();
    const auto state = app.state().get<DesktopPresenceState>();
    if (!state) co_return;
    if (!state->running.load() || state->generation.load() != generation) {
      PELMOR_LOG_DEBUG(kPresenceTarget, "Desktop presence loop stopped");
      co_return;
    }
    const DesktopPresenceMode mode = co_await presence_read_mode(*state);
    co_await send_desktop_presence_heartbeat(app, mode, generation);
  }
}

asio::awaitable<void> set_desktop_presence_mode(commands::AppHandle app, DesktopPresenceMode mode) {
  const auto state = app.state().get<DesktopPresenceState>();
  if (!state) co_return;
  {
    auto guard = co_await state->mode_lock.write();
    if (state->mode == mode) co_return;
    state->mode = mode;
  }
  if (!state->running.load()) co_return;
  co_await send_desktop_presence_heartbeat(app, mode, state->generation.load());
}

asio::awaitable<void> clear_desktop_presence(commands::AppHandle app, bool notify_server) {
  const auto state = app.state().get<DesktopPresenceState>();
  if (!state) co_return;
  bool was_running = false;
  {
    std::lock_guard lock(state->switch_mutex);
    was_running = state->running.exchange(false);
    state->generation.fetch_add(1);
  }
  if (!was_running || !notify_server) co_return;
  auto session = co_await resolve_presence_session(app);
  if (!session) co_return;
  // After any beat under way, and before any beat decided on earlier.
  auto turn = co_await state->send_lock.write();
  const account::AuthClient& client = *session->client;
  const std::string& token = session->token;
  auto deleted = co_await account::run_api_request([&] {
    return account::delete_authenticated<json::Value>(client, kPresencePath, token, true);
  });
  if (!deleted) {
    PELMOR_LOG_WARN(kPresenceTarget, "Failed to clear desktop presence",
                    log::field("error", deleted.error().display()));
  }
}

void spawn_presence_mode_change(const commands::AppHandle& app, std::string_view mode) {
  const auto state = app.state().get<DesktopPresenceState>();
  if (!state || state->runtime == nullptr) return;
  const DesktopPresenceMode wanted =
      mode == "tray" ? DesktopPresenceMode::kTray : DesktopPresenceMode::kVisible;
  runtime::spawn(*state->runtime, set_desktop_presence_mode(app, wanted));
}

void clear_presence_before_exit(const commands::AppHandle& app, std::chrono::milliseconds wait) {
  const auto state = app.state().get<DesktopPresenceState>();
  if (!state || state->runtime == nullptr) return;
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> cleared = done->get_future();
  runtime::spawn(*state->runtime, clear_desktop_presence(app, true),
                 [done](runtime::TaskEnd) { done->set_value(); });
  if (cleared.wait_for(wait) != std::future_status::ready) {
    PELMOR_LOG_WARN(kPresenceTarget, "Desktop presence clear did not finish before exit");
  }
}

commands::InstallFailures install_presence(commands::CommandTable& table, commands::AppHandle& app) {
  auto state = std::make_shared<DesktopPresenceState>();
  state->runtime = &table.runtime();
  app.state().manage(std::move(state));
  app.state().manage<account::PresenceControl>(
      std::make_shared<DesktopPresenceControl>(app.weak_state()));
  return {};
}

}  // namespace pelmor::presence
