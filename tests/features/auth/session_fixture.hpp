#pragma once

// A session service against the service double, on a runtime whose clock the test moves: the
// store file in a temporary data folder (or a store whose saves can be made to fail), the events
// and the crash-reporting user recorded.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/account/client.hpp"
#include "core/account/protected_store.hpp"
#include "core/base/rfc3339.hpp"
#include "core/diagnostics/crash_reporting_control.hpp"
#include "core/events.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/runtime/virtual_clock.hpp"
#include "core/storage/kv_store.hpp"
#include "core/system/client_identity.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "features/auth/service/auth_service.hpp"
#include "support/temp_folder.hpp"
#include "tools/service_double/service_double.hpp"

namespace pelmor::auth::testing {

inline constexpr std::int64_t kStart = 1704067200;  // the virtual clock's wall start

inline account::User session_user(std::string status = "active") {
  auto user = json::from_text<account::User>(
                  R"({"id":"u1","username":"ada","email":"ada@example.com","created_at":"c",)"
                  R"("updated_at":"u","status":"active","permissions":["scan","clean"],)"
                  R"("roles":["member"]})")
                  .value();
  user.status = std::move(status);
  return user;
}

struct RecordingCrashUser final : core::CrashReportingControl {
  void init_sentry(bool) override {}
  void set_user(std::optional<std::string> user_id) override {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(user_id));
  }
  std::optional<std::string> last() {
    std::lock_guard lock(mutex);
    return calls.empty() ? std::nullopt : calls.back();
  }
  std::mutex mutex;
  std::vector<std::optional<std::string>> calls;
};

// The store file, whose saves fail while `failing_saves` is above zero.
class FlakyStore final : public SessionStore {
 public:
  explicit FlakyStore(std::shared_ptr<SessionStore> inner) : inner_(std::move(inner)) {}
  std::optional<json::Value> get() const override { return inner_->get(); }
  void set(json::Value value) override { inner_->set(std::move(value)); }
  void remove() override { inner_->remove(); }
  base::Result<void, std::string> save() override {
    std::lock_guard lock(mutex_);
    ++saves;
    if (failing_saves > 0) {
      --failing_saves;
      return base::Unexpected(std::string("disk full"));
    }
    return inner_->save();
  }
  base::Result<void, std::string> discard_file() override {
    std::lock_guard lock(mutex_);
    ++discards;
    return inner_->discard_file();
  }
  int failing_saves = 0;
  int saves = 0;
  int discards = 0;

 private:
  std::mutex mutex_;
  std::shared_ptr<SessionStore> inner_;
};

class SessionServiceTest : public ::testing::Test {
 protected:
  SessionServiceTest() : runtime_(options(clock_)) {}

  static runtime::RuntimeOptions options(runtime::VirtualClock& clock) {
    runtime::RuntimeOptions options;
    options.worker_threads = 2;
    options.virtual_clock = &clock;
    return options;
  }

  void SetUp() override {
    double_ = service_double::ServiceDouble::start().value();
    double_->set_now(kStart);
    double_->set_session_lifetime(std::chrono::hours(24 * 30));
    double_->add_account({"ada@example.com", "pw", session_user(), std::nullopt});
    events_ = std::make_shared<core::RecordingEventSink>();
    crash_ = std::make_shared<RecordingCrashUser>();
    app_.state().manage<core::CrashReportingControl>(crash_);
    core::KvStoreOptions store_options;
    store_options.data_folder = folder_.path();
    files_ = std::make_unique<core::KvStoreFiles>(store_options);
    store_ = std::make_shared<FlakyStore>(
        kv_session_store(files_->open(std::string(account::kAuthSessionStorePath)).value()));
  }

  void TearDown() override {
    service_.reset();
    runtime_.shutdown();
  }

  std::shared_ptr<AuthService> make_service(AuthTimingConfig timing = {}) {
    return make_service_for(double_->origin(), timing);
  }
  std::shared_ptr<AuthService> make_service_for(std::string origin, AuthTimingConfig timing = {}) {
    auto client = account::create_auth_client(
        {std::move(origin), core::build_client_identity(machine_.machine(), "0.2.4"), events_});
    EXPECT_TRUE(client.has_value());
    AuthServiceParts parts;
    parts.runtime = &runtime_;
    parts.state = app_.weak_state();
    parts.client = std::make_shared<const account::AuthClient>(std::move(*client));
    parts.store = store_;
    parts.protection = &machine_.machine().data_protection();
    parts.timing = timing;
    service_ = AuthService::create(std::move(parts));
    return service_;
  }

  // Runs `work` to its end, moving the clock a second at a time while it waits (at most
  // `limit`); how far the clock moved comes back in `waited`.
  void run(asio::awaitable<void> work, std::chrono::seconds limit = std::chrono::seconds(120)) {
    run(done_marker(std::move(work)), limit);
  }
  static asio::awaitable<bool> done_marker(asio::awaitable<void> work) {
    co_await std::move(work);
    co_return true;
  }

  template <class T>
  T run(asio::awaitable<T> work, std::chrono::seconds limit = std::chrono::seconds(120)) {
    std::optional<T> result;
    auto handle = runtime::spawn(runtime_, keep(std::move(work), &result));
    const auto started = clock_.mono_now();
    clock_.advance(std::chrono::seconds(0));
    // The clock moves only once every task waits: a request the double is still answering, or a
    // job on the blocking pool, takes real time, which a loaded machine stretches, and must not
    // see the whole limit pass on the clock meanwhile.
    runtime_.wait_idle();
    while (!handle.finished() && clock_.mono_now() - started < limit) {
      clock_.advance(std::chrono::seconds(1));
      runtime_.wait_idle();
    }
    waited = std::chrono::duration_cast<std::chrono::seconds>(clock_.mono_now() - started);
    EXPECT_TRUE(handle.finished()) << "still waiting after " << limit.count() << " s";
    runtime_.wait_idle();
    return std::move(result).value();
  }

  template <class T>
  static asio::awaitable<void> keep(asio::awaitable<T> work, std::optional<T>* out) {
    out->emplace(co_await std::move(work));
  }

  // Plants a stored session (plain JSON, as an earlier build kept it) and loads it.
  void restore(account::StoredAuthState state) {
    store_->set(json::to_value(state).value());
    ASSERT_TRUE(store_->save().has_value());
    auto restored = run(service_->check_stored_session());
    ASSERT_TRUE(restored.has_value());
  }

  // A signed-in state for a session the double handed out, validated `age` seconds ago and
  // expiring `expires_in` seconds from now.
  account::StoredAuthState signed_in(std::int64_t age, std::int64_t expires_in) {
    session_ = double_->open_session("ada@example.com");
    account::StoredAuthState state;
    state.is_authenticated = true;
    state.user = session_user();
    state.session_token = session_.token;
    state.refresh_token = session_.refresh_token;
    const std::int64_t now = service_->now_secs();
    state.last_validated = now - age;
    state.permissions_last_validated = now - age;
    state.expires_at = base::format_rfc3339_unix_seconds(now + expires_in).value();
    return state;
  }

  // An origin where nothing listens: every request fails to connect.
  static std::string closed_origin() {
    auto gone = service_double::ServiceDouble::start().value();
    std::string origin = gone->origin();
    gone->stop();
    return origin;
  }

  std::size_t requests_to(std::string_view method, std::string_view path) const {
    std::size_t count = 0;
    for (const auto& request : double_->requests()) {
      if (request.method == method && request.target.substr(0, request.target.find('?')) == path) {
        ++count;
      }
    }
    return count;
  }
  std::size_t logout_events() const { return events_->events().size(); }

  account::StoredAuthState state() { return run(service_->copy_state()); }

  runtime::VirtualClock clock_;
  runtime::Runtime runtime_;
  windows::sim::SimMachine machine_;
  commands::AppHandle app_;
  pelmor::testing::TempFolder folder_;
  std::unique_ptr<core::KvStoreFiles> files_;
  std::shared_ptr<FlakyStore> store_;
  std::unique_ptr<service_double::ServiceDouble> double_;
  std::shared_ptr<core::RecordingEventSink> events_;
  std::shared_ptr<RecordingCrashUser> crash_;
  std::shared_ptr<AuthService> service_;
  service_double::DoubleSession session_;
  std::chrono::seconds waited{0};
};

}  // namespace pelmor::auth::testing
