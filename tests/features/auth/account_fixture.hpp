#pragma once

// The account commands through a command table of their own, against the service double: the
// session service published in the handle, a data folder with its context, and recording fakes
// of the desktop presence, notification polling, feature flags and the browser opener.

#include <gtest/gtest.h>

#include <thread>

#include "commands/command_table.hpp"
#include "context/context.hpp"
#include "core/account/client_async.hpp"
#include "core/account/signed_in_services.hpp"
#include "core/log/testing/capture_output.hpp"
#include "core/system/url_opener.hpp"
#include "features/auth/auth.hpp"
#include "session_fixture.hpp"
#include "support/dispatch_call.hpp"

namespace pelmor::auth::testing {

// Every call the fakes saw, in order: "presence.start", "flags.refresh", ...
class CallLog {
 public:
  void add(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Waits (real time) until `count` calls are in.
  bool wait_for(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (calls().size() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return calls().size() >= count;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// Clears the presence at the service, as the real one does: a DELETE with the session token,
// only after a start.
class RecordingPresence final : public account::PresenceControl {
 public:
  RecordingPresence(CallLog& log, std::weak_ptr<AuthService> service)
      : log_(log), service_(std::move(service)) {}
  void start(std::function<bool()>) override {
    running_ = true;
    log_.add("presence.start");
  }
  asio::awaitable<void> clear() override {
    log_.add("presence.clear");
    if (!running_.exchange(false)) co_return;
    auto service = service_.lock();
    if (!service) co_return;
    auto session = co_await service->require_authenticated_session(false);
    if (!session) co_return;
    const account::AuthClient& client = *session->client;
    const std::string& token = session->token;
    (void)co_await account::run_api_request([&] {
      return account::delete_authenticated<json::Value>(client, "/desktop/presence", token, true);
    });
  }

 private:
  CallLog& log_;
  std::weak_ptr<AuthService> service_;
  std::atomic<bool> running_{false};
};

class RecordingNotifications final : public account::NotificationControl {
 public:
  explicit RecordingNotifications(CallLog& log) : log_(log) {}
  asio::awaitable<base::Result<void, std::string>> start_polling(
      std::optional<std::uint64_t> interval) override {
    log_.add(interval ? "notifications.start:" + std::to_string(*interval)
                      : std::string("notifications.start"));
    if (!start_failure.empty()) co_return base::Unexpected(start_failure);
    co_return base::Result<void, std::string>{};
  }
  asio::awaitable<void> stop_polling() override {
    log_.add("notifications.stop");
    co_return;
  }
  asio::awaitable<void> invalidate_caches() override {
    log_.add("notifications.invalidate");
    co_return;
  }
  std::string start_failure;

 private:
  CallLog& log_;
};

class RecordingFlags final : public account::FeatureFlagControl {
 public:
  explicit RecordingFlags(CallLog& log) : log_(log) {}
  asio::awaitable<base::Result<void, std::string>> refresh() override {
    log_.add("flags.refresh");
    if (!refresh_failure.empty()) co_return base::Unexpected(refresh_failure);
    co_return base::Result<void, std::string>{};
  }
  asio::awaitable<base::Result<void, std::string>> clear() override {
    log_.add("flags.clear");
    if (!clear_failure.empty()) co_return base::Unexpected(clear_failure);
    co_return base::Result<void, std::string>{};
  }
  std::string refresh_failure;
  std::string clear_failure;

 private:
  CallLog& log_;
};

// Keeps the addresses the program would have shown in the browser; with a failure set, each open
// is kept and then refused with it, as a machine without a browser refuses it.
class RecordingOpener final : public core::UrlOpener {
 public:
  base::Result<void, core::AppError> open(std::string_view url) override {
    std::lock_guard lock(mutex_);
    opened_.emplace_back(url);
    if (failure_) return base::Unexpected(core::AppError::operation(*failure_));
    return {};
  }
  void fail_with(std::optional<std::string> message) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(message);
  }
  std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  std::optional<std::string> failure_;
};

class AccountCommandsTest : public SessionServiceTest {
 protected:
  void SetUp() override {
    SessionServiceTest::SetUp();
    app_.state().manage<core::EventSink>(events_);
    app_.state().manage(std::shared_ptr<windows::Machine>(&machine_.machine(),
                                                          [](windows::Machine*) {}));
    if (with_context_) {
      const auto failures = context::install_app_context(app_, runtime_, folder_.path(), &clock_);
      ASSERT_TRUE(failures.empty()) << failures.front();
    }
    ASSERT_TRUE(install_auth(table_, app_).empty());
    if (service_origin_) {
      make_service_for(*service_origin_);
    } else {
      make_service();
    }
    presence_ = std::make_shared<RecordingPresence>(log_, service_);
    notifications_ = std::make_shared<RecordingNotifications>(log_);
    flags_ = std::make_shared<RecordingFlags>(log_);
    opener_ = std::make_shared<RecordingOpener>();
    if (manage_presence_) app_.state().manage<account::PresenceControl>(presence_);
    app_.state().manage<account::NotificationControl>(notifications_);
    if (manage_flags_) app_.state().manage<account::FeatureFlagControl>(flags_);
    if (manage_opener_) app_.state().manage<core::UrlOpener>(opener_);
    run(install_service());
  }

  asio::awaitable<void> install_service() {
    co_await app_.state().get<account::AuthHandle>()->install(service_);
  }

  commands::InvokeReply call(std::string command, std::string_view arguments = "{}") {
    return pelmor::testing::call_command(table_, app_, std::move(command), arguments);
  }

  // Signs ada in through the double and waits for the bootstrap to end.
  void sign_in() {
    auto reply = call("login", R"({"email":"ada@example.com","password":"pw"})");
    ASSERT_EQ(reply.status, commands::ReplyStatus::kOk) << reply.body;
    ASSERT_TRUE(log_.wait_for(3));
  }

  // The names of the tracked tasks the supervisor started while `capture` listened.
  static std::vector<std::string> started_tasks(const log::testing::CaptureOutput& capture) {
    std::vector<std::string> names;
    for (const auto& event : capture.find(log::Level::debug, "Background task started")) {
      names.push_back(event.field_text("task").value_or(""));
    }
    return names;
  }

  bool with_context_ = true;
  bool manage_presence_ = true;
  bool manage_flags_ = true;
  // Without the recording opener the program's own opens the browser, on the simulated machine.
  bool manage_opener_ = true;
  // The service's address instead of the double's.
  std::optional<std::string> service_origin_;
  commands::CommandTable table_{runtime_};
  CallLog log_;
  std::shared_ptr<RecordingPresence> presence_;
  std::shared_ptr<RecordingNotifications> notifications_;
  std::shared_ptr<RecordingFlags> flags_;
  std::shared_ptr<RecordingOpener> opener_;
};

}  // namespace pelmor::auth::testing
