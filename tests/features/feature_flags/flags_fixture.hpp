/*
 * Sets up flag service tests whose parts are real up to the edges: requests go to a local
 * endpoint, snapshots go through a real store file, and just the user, the clock and the save
 * failures are under the test's control. SetUp starts the endpoint and opens the store; a test
 * then sets answers and a user, calls make_service and, where code looks the service up through
 * the app handle, publish. Coroutines are driven by run, which blocks the test on runtime_.
 * TearDown lets go of the service before it stops that runtime.
 */
#pragma once

// A flag service against the service double's flags endpoint: the store file in a temporary data
// folder (or one whose saves can be made to fail), DPAPI of a simulated machine, and a stand-in
// session service whose signed-in user a test sets.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/account/session.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/storage/kv_store.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "features/feature_flags/service.hpp"
#include "features/feature_flags/storage.hpp"
#include "support/temp_folder.hpp"
#include "tools/service_double/service_double.hpp"

namespace pelmor::feature_flags::testing {

// SetUp gives this key to the double and client() gives it to the client, so the two agree.
inline constexpr std::string_view kProjectKey = "phc_0123456789abcdefghijklmnopqrstuvwxyzABCDEFG";

// Goes through the JSON decoder, so the user is built as one from a service answer would be. The
// id is replaced afterwards; it is the part that answer() matches on.
inline account::User flags_user(std::string id = "u1") {
  auto user = json::from_text<account::User>(
                  R"({"id":"u1","username":"ada","email":"ada@example.com","created_at":"c",)"
                  R"("updated_at":"u","status":"active","roles":["member"],)"
                  R"("permissions":["scan"]})")
                  .value();
  user.id = std::move(id);
  return user;
}

// The session service as the flags see it: a signed-in user or nobody.
class StandInSession final : public account::AccountSession {
 public:
  // The lock is needed because a test may change the user while a coroutine on the runtime reads
  // it.
  void sign_in(account::User user) {
    std::lock_guard lock(mutex_);
    user_ = std::move(user);
  }
  void sign_out() {
    std::lock_guard lock(mutex_);
    user_.reset();
  }
  asio::awaitable<std::optional<account::User>> snapshot_auth_state() override {
    // Counts just this way of reading the user, so a test can tell how often the flags asked for a
    // snapshot; get_current_user leaves the counter alone.
    ++reads;
    // The lock may be held in these coroutines because none of them awaits while holding it. An
    // added co_await would suspend with the mutex locked.
    std::lock_guard lock(mutex_);
    co_return user_;
  }
  asio::awaitable<account::AuthResult<bool>> validate_session() override {
    std::lock_guard lock(mutex_);
    co_return user_.has_value();
  }
  asio::awaitable<base::Result<account::AuthenticatedSession, std::string>>
  require_authenticated_session(bool) override {
    co_return base::Unexpected(std::string("Not authenticated"));
  }
  asio::awaitable<std::optional<account::User>> get_current_user() override {
    std::lock_guard lock(mutex_);
    co_return user_;
  }
  void spawn_background_token_refresh() override {}

  std::atomic<int> reads{0};

 private:
  std::mutex mutex_;
  std::optional<account::User> user_;
};

// The store file, whose saves fail while `failing_saves` is above zero.
class FlakyFlagsStore final : public FlagsStore {
 public:
  explicit FlakyFlagsStore(std::shared_ptr<FlagsStore> inner) : inner_(std::move(inner)) {}
  std::optional<json::Value> get() const override { return inner_->get(); }
  void set(json::Value value) override { inner_->set(std::move(value)); }
  void remove() override { inner_->remove(); }
  base::Result<void, std::string> save() override {
    // Just save() fails. An earlier set() or remove() has already reached the inner store, so a
    // failed save leaves it ahead of the file. With failing_saves at 2, two saves fail and the
    // third goes through.
    if (failing_saves > 0) {
      --failing_saves;
      return base::Unexpected(std::string("disk full"));
    }
    return inner_->save();
  }
  void restore_saved(const json::Value& unsaved) override { inner_->restore_saved(unsaved); }
  std::atomic<int> failing_saves{0};

 private:
  std::shared_ptr<FlagsStore> inner_;
};

class FlagsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    double_ = service_double::ServiceDouble::start().value();
    double_->set_flags_project_key(std::string(kProjectKey));
    core::KvStoreOptions options;
    options.data_folder = folder_.path();
    files_ = std::make_unique<core::KvStoreFiles>(options);
    // open_store uses files_, so files_ has to be set first. The typed pointer is kept so that a
    // test can reach failing_saves.
    store_ = std::make_shared<FlakyFlagsStore>(kv_flags_store(open_store()));
  }
  void TearDown() override {
    // Gives up the fixture's reference while the runtime still runs.
    service_.reset();
    runtime_.shutdown();
  }

  core::KvStore open_store() {
    return files_->open(std::string(kFeatureFlagsStorePath)).value();
  }
  // The store file as another reader sees it: the stored key's value, decoded.
  std::optional<FeatureFlagsSnapshot> stored_snapshot() {
    // A second KvStoreFiles on the same folder reads what was really written, not what store_
    // holds in memory. No entry gives nullopt. The same simulated machine decodes it, as protected
    // data is bound to where it was protected.
    core::KvStoreOptions options;
    options.data_folder = folder_.path();
    core::KvStoreFiles fresh(options);
    auto value = fresh.open(std::string(kFeatureFlagsStorePath)).value().get(kFeatureFlagsSnapshotKey);
    if (!value) return std::nullopt;
    return decode_protected_flags_snapshot(machine_.machine().data_protection(), *value).value();
  }

  std::shared_ptr<AnalyticsClient> client(std::string host = {}) {
    AnalyticsClientOptions options;
    options.project_key = std::string(kProjectKey);
    // The double's origin gets two extra slashes, so the client has to cope with trailing ones in
    // each test that uses the default. A host passed in is taken as it is.
    options.host = host.empty() ? double_->origin() + "//" : std::move(host);
    return AnalyticsClient::create(std::move(options)).value();
  }
  std::shared_ptr<FeatureFlagsService> make_service(bool with_client = true,
                                                    FeatureFlagsSnapshot initial = {}) {
    FeatureFlagsServiceParts parts;
    parts.store = store_;
    // A plain pointer into machine_, which is declared before service_ and so outlives the
    // fixture's reference to it.
    parts.protection = &machine_.machine().data_protection();
    if (with_client) parts.client = client();
    parts.initial = std::move(initial);
    // The clock stands still, so times in a snapshot are the same in each run.
    parts.now = [] { return base::WallTime(std::chrono::seconds(1740823200)); };
    parts.app_version = "0.2.4";
    service_ = std::make_shared<FeatureFlagsService>(std::move(parts));
    return service_;
  }
  // Publishes the stand-in session and the service in the handles.
  void publish() {
    // The session is installed in any case, the service just when make_service has been called
    // before.
    auto auth = account::auth_handle_of(app_.state());
    run(auth->install(session_));
    if (service_) run(feature_flags_handle_of(app_.state())->install(service_));
  }

  template <class T>
  T run(asio::awaitable<T> work) {
    return runtime::block_on(runtime_, std::move(work));
  }
  void run(asio::awaitable<void> work) { runtime::block_on(runtime_, std::move(work)); }

  // The answer of the double for user `id`: the current shape with `on` enabled.
  void answer(std::string id, std::vector<std::string> on) {
    // The key b for user u1 gives {"flags":{"b":{"key":"b","enabled":true,"variant":null}}} under
    // user:u1; no keys give an empty flags object. Keys are inserted unescaped, so they must not
    // contain quotes.
    std::string flags;
    for (const std::string& key : on) {
      if (!flags.empty()) flags += ',';
      flags += '"' + key + R"(":{"key":")" + key + R"(","enabled":true,"variant":null})";
    }
    double_->set_flags_answer("user:" + id, R"({"flags":{)" + flags + "}}");
  }

  runtime::Runtime runtime_;
  commands::AppHandle app_;
  windows::sim::SimMachine machine_;
  pelmor::testing::TempFolder folder_;
  std::unique_ptr<core::KvStoreFiles> files_;
  std::shared_ptr<FlakyFlagsStore> store_;
  std::unique_ptr<service_double::ServiceDouble> double_;
  std::shared_ptr<StandInSession> session_ = std::make_shared<StandInSession>();
  std::shared_ptr<FeatureFlagsService> service_;
};

// False means either switched off or not in the snapshot; a test that must tell these apart has to
// look at flags itself.
inline bool flag_on(const FeatureFlagsSnapshot& snapshot, std::string_view key) {
  for (const FeatureFlagState& flag : snapshot.flags) {
    if (flag.name == key) return flag.is_enabled;
  }
  return false;
}

}  // namespace pelmor::feature_flags::testing
