// Start-up of the session service: created, the stored session restored and validated, published
// in the handle (or the failure recorded), and for a restored session the signed-in services
// started.
#include <gtest/gtest.h>

#include <fstream>

#include "context/context.hpp"
#include "core/account/signed_in_services.hpp"
#include "core/log/testing/capture_output.hpp"
#include "features/auth/auth.hpp"
#include "session_fixture.hpp"

namespace pelmor::auth::testing {
namespace {

using account::StoredAuthState;

struct CountingPresence final : account::PresenceControl {
  void start(std::function<bool()>) override { ++starts; }
  asio::awaitable<void> clear() override { co_return; }
  std::atomic<int> starts{0};
};

struct CountingNotifications final : account::NotificationControl {
  asio::awaitable<base::Result<void, std::string>> start_polling(
      std::optional<std::uint64_t> interval) override {
    ++starts;
    EXPECT_EQ(interval, std::nullopt);
    co_return base::Unexpected(std::string("poller busy"));
  }
  asio::awaitable<void> stop_polling() override { co_return; }
  asio::awaitable<void> invalidate_caches() override { co_return; }
  std::atomic<int> starts{0};
};

class StartupTest : public SessionServiceTest {
 protected:
  void SetUp() override {
    SessionServiceTest::SetUp();
    // The service's address is the machine's own variable, as an administrator sets it.
    machine_.environment().set_machine("PELMOR_SERVICE_ORIGIN", double_->origin());
    app_.state().manage(std::shared_ptr<windows::Machine>(&machine_.machine(),
                                                          [](windows::Machine*) {}));
    app_.state().manage<account::PresenceControl>(presence_);
    app_.state().manage<account::NotificationControl>(notifications_);
    const auto failures = context::install_app_context(app_, runtime_, folder_.path(), &clock_);
    EXPECT_TRUE(failures.empty()) << failures.front();
  }

  std::filesystem::path store_file() const {
    return folder_.path() / std::string(account::kAuthSessionStorePath);
  }
  void plant(const StoredAuthState& state) {
    std::filesystem::create_directories(store_file().parent_path());
    json::Value store = json::Value::object();
    store[std::string(account::kAuthStateKey)] = json::to_value(state).value();
    std::ofstream(store_file(), std::ios::binary) << store.dump();
  }
  // A state for a fresh session of the double, due for validation.
  StoredAuthState planted() {
    session_ = double_->open_session("ada@example.com");
    StoredAuthState state;
    state.is_authenticated = true;
    state.user = session_user();
    state.session_token = session_.token;
    state.refresh_token = session_.refresh_token;
    state.last_validated = kStart - 1000;
    state.expires_at = "2099-01-01T00:00:00Z";
    return state;
  }

  base::Result<void, std::string> start() {
    return run(initialize_auth_services(app_, runtime_));
  }
  account::AuthResult<account::AuthHandle::Service> read_handle() {
    return run(app_.state().get<account::AuthHandle>()->read());
  }

  std::shared_ptr<CountingPresence> presence_ = std::make_shared<CountingPresence>();
  std::shared_ptr<CountingNotifications> notifications_ = std::make_shared<CountingNotifications>();
};

TEST_F(StartupTest, AFreshInstallationIsPublishedSignedOut) {
  log::testing::CaptureOutput capture;
  EXPECT_TRUE(start().has_value());
  const auto service = read_handle();
  ASSERT_TRUE(service.has_value());
  EXPECT_FALSE(run(std::dynamic_pointer_cast<AuthService>(*service)->is_cached_authenticated()));
  EXPECT_TRUE(capture.contains(log::Level::info, "AuthService created successfully"));
  EXPECT_TRUE(capture.contains(log::Level::info,
                               "AuthService initialized successfully - cached state loaded"));
  EXPECT_TRUE(capture.contains(log::Level::info,
                               "No authenticated desktop session restored on startup"));
  EXPECT_EQ(presence_->starts, 0);
  EXPECT_TRUE(double_->requests().empty());
}

TEST_F(StartupTest, ARestoredSessionIsValidatedAndStartsTheSignedInServices) {
  plant(planted());
  log::testing::CaptureOutput capture;
  EXPECT_TRUE(start().has_value());
  const auto service = read_handle();
  ASSERT_TRUE(service.has_value());
  EXPECT_TRUE(capture.contains(log::Level::info, "Session validated successfully on startup"));
  EXPECT_EQ(presence_->starts, 1);
  EXPECT_EQ(notifications_->starts, 1);
  EXPECT_TRUE(capture.contains(log::Level::warn,
                               "Failed to start notification polling for restored session"));
  // The stored session is protected now.
  std::ifstream file(store_file(), std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(file), {}};
  EXPECT_EQ(text.find(session_.token), std::string::npos);
  EXPECT_NE(text.find("ciphertext"), std::string::npos);
}

TEST_F(StartupTest, ASessionOfAnotherTypeIsClearedAndTheServiceStillPublished) {
  double_->add_account({"ada@example.com", "pw", session_user(), std::nullopt, "web"});
  plant(planted());
  log::testing::CaptureOutput capture;
  EXPECT_TRUE(start().has_value());
  ASSERT_TRUE(read_handle().has_value());
  EXPECT_TRUE(capture.contains(log::Level::error, "Session type mismatch on startup, clearing: "
                                                  "Session is not valid for the desktop "
                                                  "application"));
  std::ifstream file(store_file(), std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(file), {}};
  EXPECT_EQ(text.find("auth_state"), std::string::npos);
  EXPECT_EQ(presence_->starts, 0);
}

asio::awaitable<void> startup_ignored(asio::awaitable<base::Result<void, std::string>> work) {
  (void)co_await std::move(work);
}
asio::awaitable<void> startup_read_into(std::shared_ptr<account::AuthHandle> handle,
                                        std::optional<account::AuthResult<account::AuthHandle::Service>>* out) {
  out->emplace(co_await handle->read());
}

TEST_F(StartupTest, AStartEndedBeforeItPublishedLeavesTheHandleFailedForItsReaders) {
  plant(planted());
  // The stored session's validation finds no answer and waits before trying again.
  double_->script("GET", "/api/v1/auth/session", {.drop = true}, 3);
  const auto handle = account::auth_handle_of(app_.state());
  std::optional<account::AuthResult<account::AuthHandle::Service>> waited;
  auto reader = runtime::spawn(runtime_, startup_read_into(handle, &waited));
  auto startup = runtime::spawn(runtime_, startup_ignored(initialize_auth_services(app_, runtime_)));
  clock_.advance(std::chrono::seconds(0));
  ASSERT_FALSE(startup.finished());
  ASSERT_FALSE(reader.finished()) << "nothing is published while the session is validated";

  // The start-up ends early, as at shutdown.
  startup.cancel();
  clock_.advance(std::chrono::seconds(0));
  EXPECT_EQ(startup.end(), runtime::TaskEnd::kAborted);
  ASSERT_TRUE(reader.finished()) << "the reader waited for a service that never comes";
  runtime_.wait_idle();
  ASSERT_TRUE(waited.has_value());
  ASSERT_FALSE(waited->has_value());
  constexpr std::string_view kText =
      "Auth service unavailable: Failed to initialize auth service: start-up ended before the "
      "service was ready";
  EXPECT_EQ(waited->error().display(), kText);
  const auto now = handle->try_read();
  ASSERT_FALSE(now.has_value());
  EXPECT_EQ(now.error().display(), kText);
}

TEST_F(StartupTest, AStoreThatCannotOpenRecordsTheFailure) {
  std::filesystem::create_directories(store_file());
  const auto started = start();
  ASSERT_FALSE(started.has_value());
  EXPECT_TRUE(started.error().starts_with(
      "Operation failed: Failed to create auth service: Storage error: "))
      << started.error();
  const auto service = read_handle();
  ASSERT_FALSE(service.has_value());
  EXPECT_TRUE(service.error().display().starts_with(
      "Auth service unavailable: Failed to create auth service: Storage error: "));
}

}  // namespace
}  // namespace pelmor::auth::testing
