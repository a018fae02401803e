// The handle's waiting, the gate's steps, the two commands and the control the account commands
// use, and the flag steps of start-up, with a stand-in session service.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "commands/command_table.hpp"
#include "context/context.hpp"
#include "core/account/signed_in_services.hpp"
#include "core/log/testing/capture_output.hpp"
#include "features/feature_flags/feature_flags.hpp"
#include "features/feature_flags/gate.hpp"
#include "flags_fixture.hpp"
#include "support/dispatch_call.hpp"
#include "support/expect_ok.hpp"
#include "support/feature_gates.hpp"

namespace pelmor::feature_flags::testing {
namespace {

using ServiceResult = base::Result<std::shared_ptr<FeatureFlagsService>, core::AppError>;

// Reads the handle once on behalf of one spawned reader and records the outcome. An error and a
// null service both count as failure, and the counter rises either way, so the test can tell a
// reader that got a bad answer from one that never finished. The handle and the counter are shared
// pointers taken by value, so the coroutine keeps them alive. The failure flag is a plain pointer,
// so the caller must wait for its readers before that bool leaves scope.
asio::awaitable<void> read_into(std::shared_ptr<FeatureFlagsHandle> handle,
                                std::shared_ptr<std::atomic<int>> done, bool* failed) {
  auto read = co_await handle->read();
  if (!read || !*read) *failed = true;
  ++*done;
}

TEST_F(FlagsTest, EveryWaiterWakesWhenTheServiceIsPublished) {
  make_service();
  // How the readers and the publication interleave differs from round to round, so a single pass
  // could miss a lost wake-up. Each round needs a new handle, because a published one no longer
  // makes anybody wait.
  for (int round = 0; round < 20; ++round) {
    auto handle = std::make_shared<FeatureFlagsHandle>();
    auto done = std::make_shared<std::atomic<int>>(0);
    bool failed = false;
    std::vector<runtime::TaskHandle> readers;
    // The readers start before the service is installed, so a reader may be unstarted, checking
    // the slots or already asleep when the publication comes.
    for (int i = 0; i < 8; ++i) readers.push_back(runtime::spawn(runtime_, read_into(handle, done, &failed)));
    // No reader may sleep through a publication that comes while it looks at the slots.
    run(handle->install(service_));
    // Waiting for the readers makes the count final and ends their use of the local failure flag
    // before it is checked and goes out of scope.
    for (auto& reader : readers) run(reader.wait());
    EXPECT_EQ(*done, 8);
    EXPECT_FALSE(failed);
    EXPECT_EQ(handle->try_read().value(), service_);
  }
}

TEST_F(FlagsTest, ARecordedFailureAnswersAtOnce) {
  auto handle = std::make_shared<FeatureFlagsHandle>();
  // Before anything is published, try_read succeeds with a null pointer. "Not there yet" is a
  // value, not an error, so callers must check both the result and the pointer.
  EXPECT_EQ(handle->try_read().value(), nullptr);
  ASSERT_TRUE(handle->try_mark_failed("Failed to create feature flags service: gone"));
  auto read = run(handle->read());
  ASSERT_FALSE(read);
  // The recorded text comes back as an operation error. The text is stored without the "Operation
  // failed: " prefix, which display() adds.
  EXPECT_EQ(read.error(), core::AppError::operation("Failed to create feature flags service: gone"));
  // After a recorded failure try_read gives an error, no longer the null value it gave above.
  EXPECT_FALSE(handle->try_read());
}

// Installs the feature into an app and a command table before each test, but publishes no service.
// Each test decides what the handle holds, through make_service and publish or by marking it
// failed, before it calls a command or the gate.
class GateTest : public FlagsTest {
 protected:
  void SetUp() override {
    FlagsTest::SetUp();
    // A fatal failure in SetUp keeps GoogleTest from running the test body, so no test goes on
    // with a half-installed table.
    ASSERT_EQ(install_feature_flags(table_, app_), commands::InstallFailures{});
  }
  // Asks through the context's entry point rather than the flags service, so the gate registered
  // in the app state is part of what is tested.
  base::Result<void, core::AppError> gate(std::vector<std::string> keys) {
    return run(context::require_feature_flag(app_, std::move(keys)));
  }
  // The arguments are always an empty object, which suits the two flag commands because neither
  // needs any.
  commands::InvokeReply call(std::string name) {
    return pelmor::testing::call_command(table_, app_, std::move(name), "{}");
  }
  commands::CommandTable table_{runtime_};
};

TEST_F(GateTest, NobodySignedInIsRefusedWhateverTheSnapshot) {
  // The held snapshot has booster on, so the refusal can come only from the missing sign-in. Flags
  // left in memory must not open a feature when nobody is signed in.
  make_service(true, build_feature_flags_snapshot("u1", "user:u1", {{"booster", true}}, false,
                                                  std::nullopt, base::WallTime{}));
  publish();
  auto refused = gate({"booster"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), core::AppError::operation("Not authenticated"));
  EXPECT_TRUE(double_->requests().empty());
}

TEST_F(GateTest, TheUsersSnapshotDecidesWithoutARequestStaleOrNot) {
  // The refresh time is the default WallTime rather than the present, and the gate still sends no
  // request: the age of a snapshot does not make it refresh.
  FeatureFlagsSnapshot snapshot = build_feature_flags_snapshot(
      "u1", "user:u1", {{"booster_services", true}, {"cleaner", true}}, false, std::nullopt,
      base::WallTime{});
  make_service(true, snapshot);
  session_->sign_in(flags_user());
  publish();
  // With only booster_services and cleaner on, asking for booster and booster_services reports
  // just booster, so a longer key grants nothing to its prefix. The second case expects
  // booster_task_scheduler before booster, the order asked and not the sorted one. An empty key
  // list passes.
  const struct {
    std::vector<std::string> keys;
    std::vector<std::string> missing;
  } cases[] = {
      {{"booster", "booster_services"}, {"booster"}},
      {{"booster_task_scheduler", "booster"}, {"booster_task_scheduler", "booster"}},
      {{"cleaner"}, {}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    auto answer = gate(c.keys);
    // An empty missing list stands for a pass. Otherwise the whole error is compared, including
    // the list of missing keys that a caller can show.
    if (c.missing.empty()) {
      EXPECT_TRUE(answer);
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(),
                core::AppError::feature_unavailable(
                    "This feature is not enabled in this beta release yet.", "feature_unavailable",
                    c.missing));
    }
  }
  // A stale snapshot gates as a fresh one.
  snapshot.stale = true;
  snapshot.error = "Operation failed: down";
  // The local snapshot was edited, so it has to be handed to the service again. This replaces what
  // is held in memory without sending a request, which the empty request list below confirms.
  run(service_->hold_in_memory(snapshot));
  EXPECT_TRUE(gate({"cleaner"}));
  EXPECT_TRUE(double_->requests().empty());
}

TEST_F(GateTest, AnotherUsersSnapshotIsRefreshedForTheSignedInUserFirst) {
  // The held snapshot belongs to user a and has cleaner on, while b is about to sign in. If the
  // gate used it unchecked, b would get a's features.
  make_service(true, build_feature_flags_snapshot("a", "user:a", {{"cleaner", true}}, false,
                                                  std::nullopt, base::WallTime{}));
  session_->sign_in(flags_user("b"));
  publish();
  answer("b", {"booster"});
  // The first question triggers the refresh, and b's new flags have only booster, so cleaner is
  // refused.
  auto refused = gate({"cleaner"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), core::AppError::Kind::kFeatureUnavailable);
  EXPECT_TRUE(gate({"booster"}));
  // Two questions cost one request: the first fetched b's snapshot and the second was answered
  // from it.
  EXPECT_EQ(double_->requests().size(), 1u);
  EXPECT_EQ(run(service_->current_snapshot()).user_id, "b");

  // When that refresh fails the gate fails with its error.
  session_->sign_in(flags_user("c"));
  // The snapshot now held is b's, so there is nothing of c's to fall back on and the gate has to
  // fail with the refresh error. It reports that error rather than an unavailable feature, since
  // c's flags are unknown.
  double_->script("POST", "/flags/", {.status = 502, .body = "down", .bare = true});
  auto failed = gate({"booster"});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().display().starts_with(
      "Operation failed: Failed to refresh feature flags: Connection Error: API request failed "
      "with status 502 Bad Gateway: down"))
      << failed.error().display();
}

TEST_F(GateTest, TheCommandsAnswerFromTheHandle) {
  make_service();
  publish();
  auto snapshot = call("get_feature_flags_snapshot");
  EXPECT_EQ(snapshot.status, commands::ReplyStatus::kOk);
  // Before any refresh the command succeeds with an empty snapshot. Absent values are written as
  // null, not left out.
  EXPECT_EQ(snapshot.body, R"({"userId":null,"distinctId":null,"flags":[],)"
                           R"("lastRefreshedAt":null,"stale":false,"error":null})");
  // Refreshing needs a signed-in user. Without one the command gives an error reply and sends
  // nothing, while reading the snapshot above needed no user.
  auto refreshed = call("refresh_feature_flags");
  EXPECT_EQ(refreshed.status, commands::ReplyStatus::kError);
  EXPECT_EQ(refreshed.body, R"({"domain":"App","error":{"type":"Operation",)"
                            R"("message":{"message":"Not authenticated"}}})");
  EXPECT_TRUE(double_->requests().empty());

  session_->sign_in(flags_user());
  answer("u1", {"cleaner"});
  refreshed = call("refresh_feature_flags");
  ASSERT_EQ(refreshed.status, commands::ReplyStatus::kOk) << refreshed.body;
  // Only the one entry is searched for, because the body also holds the other table entries and
  // the time of the refresh.
  EXPECT_NE(refreshed.body.find(R"({"name":"cleaner","isEnabled":true})"), std::string::npos);
  // Equal bodies show that the refresh kept its result in the service and that both commands write
  // a snapshot in the same form.
  EXPECT_EQ(call("get_feature_flags_snapshot").body, refreshed.body);
}

TEST_F(GateTest, AFailedStartUpAnswersEveryCallerWithItsText) {
  // The handle is marked failed instead of published, as a start-up that could not build the
  // service leaves it. Callers must then get an answer at once and not wait for a service that
  // will not come.
  run(feature_flags_handle_of(app_.state())
          ->mark_failed("Failed to create feature flags service: Operation failed: no disk"));
  const std::string error = R"({"domain":"App","error":{"type":"Operation","message":{"message":)"
                            R"("Failed to create feature flags service: Operation failed: no disk"}}})";
  EXPECT_EQ(call("get_feature_flags_snapshot").body, error);
  EXPECT_EQ(call("refresh_feature_flags").body, error);
  // Nobody is signed in here, yet the gate reports the start-up failure and not "Not
  // authenticated", so a failed handle takes precedence over the sign-in check.
  auto refused = gate({"booster"});
  ASSERT_FALSE(refused);
  // display() puts its own "Operation failed: " in front, while the one further inside is part of
  // the recorded text. Both are expected.
  EXPECT_EQ(refused.error().display(),
            "Operation failed: Failed to create feature flags service: Operation failed: no disk");
}

TEST_F(GateTest, TheControlRefreshesAfterSignInAndClearsAtSignOut) {
  make_service();
  publish();
  const auto control = app_.state().get<account::FeatureFlagControl>();
  ASSERT_TRUE(control);
  session_->sign_in(flags_user());
  answer("u1", {"cleaner"});
  ASSERT_OK(run(control->refresh()));
  EXPECT_TRUE(flag_on(run(service_->current_snapshot()), "cleaner"));
  // The refresh also wrote the snapshot to the store. Checking this now gives the later check
  // after clear() its meaning.
  ASSERT_TRUE(stored_snapshot());

  // A refresh that fails serves the user's snapshot stale and leaves the follow-up successful.
  double_->script("POST", "/flags/", {.status = 500, .body = "x", .bare = true}, 2);
  log::testing::CaptureOutput capture;
  ASSERT_OK(run(control->refresh()));
  EXPECT_TRUE(run(service_->current_snapshot()).stale);
  EXPECT_FALSE(capture.contains(log::Level::warn, "Failed to refresh backend feature flags"));
  // Without a snapshot of the user to serve, the failure is logged, still not returned.
  session_->sign_in(flags_user("u2"));
  ASSERT_OK(run(control->refresh()));
  EXPECT_TRUE(capture.contains(log::Level::warn, "Failed to refresh backend feature flags"));

  session_->sign_out();
  // Clearing runs after the sign-out, so it must work with nobody signed in.
  ASSERT_OK(run(control->clear()));
  EXPECT_EQ(run(service_->current_snapshot()), FeatureFlagsSnapshot{});
  // Memory and store must both be emptied. If the stored copy stayed, the next start would read
  // back the flags of the user who signed out.
  EXPECT_EQ(stored_snapshot(), std::nullopt);
}

TEST_F(GateTest, AGateRegisteredFirstStays) {
  // A separate app and table are needed, because SetUp has already installed a gate into the
  // fixture's own app.
  commands::AppHandle app;
  auto mine = std::make_shared<pelmor::testing::FlagSnapshotGate>(std::vector<std::string>{});
  ASSERT_TRUE(app.state().manage<context::FeatureGate>(mine));
  commands::CommandTable table(runtime_);
  // Finding a gate already registered is not an install failure. The installer leaves the earlier
  // one in place, which lets a test supply a gate of its own before installing.
  ASSERT_EQ(install_feature_flags(table, app), commands::InstallFailures{});
  EXPECT_EQ(app.state().get<context::FeatureGate>(), mine);
}

// ---- Start-up ----

asio::awaitable<base::Result<void, std::string>> session_steps_publishing(
    commands::AppHandle app, std::shared_ptr<account::AccountSession> session) {
  // The session is published before success is returned, so whatever runs after these steps finds
  // it in the handle. The parameters are taken by value because the coroutine body runs later than
  // the call that creates it.
  co_await account::auth_handle_of(app.state())->install(std::move(session));
  co_return base::Result<void, std::string>{};
}

asio::awaitable<base::Result<void, std::string>> session_steps_failing(commands::AppHandle app) {
  const std::string text = "Failed to create auth service: Network error: no client";
  // The handle gets the bare text, while the returned error carries the "Operation failed: "
  // prefix. The test of failed session steps depends on this difference.
  co_await account::auth_handle_of(app.state())->mark_failed(text);
  co_return base::Unexpected("Operation failed: " + text);
}

asio::awaitable<base::Result<void, std::string>> session_steps_throwing() {
  throw std::runtime_error("session steps broke");
  // Never reached, but needed: the co_return makes this function a coroutine. Without it the
  // exception would leave the call itself, before initialize_feature_flags had started, and the
  // test would prove nothing about the handle.
  co_return base::Result<void, std::string>{};
}

// Runs the start-up steps against a temporary data folder and a simulated machine. Commands are
// not installed here; the tests look at the result of the steps, the handle, the log and the
// stored file.
class FlagStartupTest : public FlagsTest {
 protected:
  void SetUp() override {
    FlagsTest::SetUp();
    // The deleter does nothing because the fixture's machine_ owns the object and the app state
    // only borrows it. An ordinary shared_ptr would delete it a second time.
    app_.state().manage(std::shared_ptr<windows::Machine>(&machine_.machine(), [](windows::Machine*) {}));
    const auto failures = context::install_app_context(app_, runtime_, data_.path());
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(failures.empty()) << failures.front();
  }
  std::filesystem::path flags_file() const { return data_.path() / std::string(kFeatureFlagsStorePath); }
  // The origin is the test double's with or without a key, so a request sent by mistake would
  // still be recorded there.
  FeatureFlagsSettings settings(bool keyed = true) const {
    return {keyed ? std::string(kProjectKey) : std::string(), double_->origin()};
  }
  // The session steps are passed as an awaitable that has not begun; they run only when the
  // start-up awaits them. This lets a test choose whether they publish, fail or throw.
  base::Result<void, std::string> start(asio::awaitable<base::Result<void, std::string>> steps,
                                        bool keyed = true) {
    return run(initialize_feature_flags(app_, runtime_, settings(keyed), std::move(steps)));
  }
  // Waits on the handle like any other caller. It returns only once the handle has been published
  // or marked failed, so each test that uses it also checks that start-up settled the handle.
  base::Result<std::shared_ptr<FeatureFlagsService>, core::AppError> read_handle() {
    return run(feature_flags_handle_of(app_.state())->read());
  }
  pelmor::testing::TempFolder data_;
};

TEST_F(FlagStartupTest, AFreshInstallationPublishesTheServiceAndClears) {
  log::testing::CaptureOutput capture;
  // Started without a project key. The service is still created and published, only without a
  // client, so other code does not have to treat a missing key as a failed start.
  ASSERT_OK(start(session_steps_publishing(app_, session_), false));
  auto service = read_handle();
  ASSERT_OK(service);
  EXPECT_EQ(run((*service)->current_snapshot()), FeatureFlagsSnapshot{});
  EXPECT_FALSE((*service)->has_client());
  EXPECT_TRUE(capture.contains(log::Level::info, "FeatureFlagsService created successfully"));
  EXPECT_TRUE(capture.contains(
      log::Level::warn, "Feature flag client is disabled because no PostHog project key was configured"));
  EXPECT_TRUE(double_->requests().empty());
}

TEST_F(FlagStartupTest, ARestartReadsTheStoredSnapshotAndRefreshesTheSignedInUser) {
  // A first run stores u1's flags.
  session_->sign_in(flags_user());
  answer("u1", {"cleaner"});
  ASSERT_OK(start(session_steps_publishing(app_, session_)));
  ASSERT_TRUE(std::filesystem::exists(flags_file()));
  EXPECT_TRUE(flag_on(run(read_handle().value()->current_snapshot()), "cleaner"));

  // The next run starts from the file, then the refresh fails: the stored flags, stale.
  commands::AppHandle next;
  next.state().manage(std::shared_ptr<windows::Machine>(&machine_.machine(), [](windows::Machine*) {}));
  ASSERT_TRUE(context::install_app_context(next, runtime_, data_.path()).empty());
  // Only the service is created here, without the session steps and the refresh, so the restored
  // snapshot shows what came from the file alone.
  auto created = run(create_feature_flags_service(next, runtime_, settings()));
  ASSERT_OK(created);
  const FeatureFlagsSnapshot restored = run((*created)->current_snapshot());
  EXPECT_TRUE(flag_on(restored, "cleaner"));
  EXPECT_FALSE(restored.stale);
  EXPECT_EQ(restored.error, std::nullopt);
  double_->script("POST", "/flags/", {.status = 500, .body = "x", .bare = true});
  // The failed fetch still returns a value, because a snapshot of the same user is held. It is
  // marked stale, so a caller can tell it from a fresh one.
  auto stale = run((*created)->fetch_feature_flags(flags_user()));
  ASSERT_OK(stale);
  EXPECT_TRUE(stale->stale);
}

TEST_F(FlagStartupTest, ACorruptStoredSnapshotIsLoggedAndTheServiceStartsEmpty) {
  // An ofstream does not create folders, so the parent must exist first or the file would silently
  // not be written.
  std::filesystem::create_directories(flags_file().parent_path());
  // The temporary stream closes at the end of the statement, so the file is complete before
  // start() reads it. Version and Base64 are well formed, which brings the failure to the
  // unprotect step and not to an earlier one.
  std::ofstream(flags_file(), std::ios::binary)
      << R"({"feature_flags_snapshot":{"version":1,"ciphertext":"AAAA"}})";
  log::testing::CaptureOutput capture;
  // The start succeeds: a damaged file costs the remembered flags, not the service.
  ASSERT_OK(start(session_steps_publishing(app_, session_)));
  EXPECT_EQ(run(read_handle().value()->current_snapshot()), FeatureFlagsSnapshot{});
  EXPECT_TRUE(capture.contains(log::Level::error, "Failed to decode stored feature flags snapshot"));
  EXPECT_TRUE(capture.contains(log::Level::error, "Failed to unprotect feature flags payload: "));
}

TEST_F(FlagStartupTest, AStoreThatCannotBeOpenedFailsTheRowAndTheHandle) {
  // A folder where the file should be.
  std::filesystem::create_directories(flags_file());
  log::testing::CaptureOutput capture;
  auto failed = start(session_steps_publishing(app_, session_));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with(
      "Operation failed: Failed to create feature flags service: Operation failed: Failed to "
      "initialize feature flags storage: "))
      << failed.error();
  auto handle = read_handle();
  ASSERT_FALSE(handle);
  // The start-up row and the handle must tell the same story, so the handle's displayed error
  // equals the returned text, prefix included.
  EXPECT_EQ(handle.error().display(), failed.error());
  EXPECT_TRUE(capture.contains(log::Level::warn, "Failed to create feature flags service: "));
  // The session service stays published.
  EXPECT_OK(run(account::auth_handle_of(app_.state())->read()));
}

TEST_F(FlagStartupTest, FailedSessionStepsFailTheFlagHandleWithTheirText) {
  auto failed = start(session_steps_failing(app_));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Operation failed: Failed to create auth service: Network error: no client");
  auto handle = read_handle();
  ASSERT_FALSE(handle);
  // The returned text already begins with "Operation failed: ". The handle's error is built from
  // the text without that prefix, so displaying it shows the prefix once and not twice.
  EXPECT_EQ(handle.error(), core::AppError::operation(
                                "Failed to create auth service: Network error: no client"));
}

TEST_F(FlagStartupTest, AThrowLeavesTheHandleFailedNotWaiting) {
  // The exception passes through the start-up to its caller instead of being turned into an error
  // value.
  EXPECT_THROW((void)start(session_steps_throwing()), std::runtime_error);
  // Were the handle left unsettled by the throw, this read would wait for good, and so would the
  // gate and the commands.
  auto handle = read_handle();
  ASSERT_FALSE(handle);
  EXPECT_EQ(handle.error(),
            core::AppError::operation("Failed to create feature flags service: start-up ended "
                                      "before the service was created"));
}

TEST(FlagSettings, AMachineKeyIsTakenOnlyInItsForm) {
  const std::string good(kProjectKey);
  // A missing variable falls back to the compiled key silently, and white space around a good key
  // is trimmed. A key in the wrong form falls back too, but with a warning, so a mistyped setting
  // does not go unnoticed.
  const struct {
    std::optional<std::string> key;
    std::string expected;
    bool warns;
  } cases[] = {
      {std::nullopt, std::string(compiled_analytics_project_key()), false},
      {"  " + good + "\n", good, false},
      {good.substr(0, 46), std::string(compiled_analytics_project_key()), true},
      {good.substr(0, 46) + "-", std::string(compiled_analytics_project_key()), true},
  };
  for (const auto& c : cases) {
    // A new capture for each case keeps one case's warning from counting in the next.
    log::testing::CaptureOutput capture;
    // The key and the origin from the machine's own variables.
    const FeatureFlagsSettings settings =
        feature_flags_settings([&](std::string_view name) -> std::optional<std::string> {
          if (name == kAnalyticsProjectKeyVariable) return c.key;
          if (name == kAnalyticsOriginVariable) return std::string("http://127.0.0.1:9/");
          return std::nullopt;
        });
    EXPECT_EQ(settings.project_key, c.expected);
    // The variable ends in a slash and the setting must not, so the trailing slash is removed.
    EXPECT_EQ(settings.host, "http://127.0.0.1:9");
    EXPECT_EQ(capture.contains(log::Level::warn, std::string(kAnalyticsProjectKeyVariable)), c.warns);
    // The value never reaches the log.
    for (const auto& event : capture.events()) {
      // The 40 characters from the middle are also part of the two cut keys, so one search covers
      // the accepted and the refused values, and finds a partly printed key as well.
      EXPECT_EQ(event.message.find(good.substr(4, 40)), std::string::npos) << event.message;
    }
  }
  EXPECT_TRUE(compiled_analytics_origin().starts_with("https://"));
}

// A process of the user sets the key in the user's environment, which the elevated program
// inherits: the settings never take it, and the start names it once, without its value.
TEST(FlagSettings, AKeyInTheUsersEnvironmentOnlyIsIgnoredWithOneWarning) {
  const std::string users(kProjectKey);
  // The two lookups are kept apart on purpose: the process environment has the key, the machine's
  // variables have nothing. Only the warning step sees both; the settings are read from the
  // machine lookup alone.
  const core::EnvironmentLookup process = [&](std::string_view name) -> std::optional<std::string> {
    if (name == kAnalyticsProjectKeyVariable) return users;
    return std::nullopt;
  };
  const core::EnvironmentLookup machine = core::no_machine_variable;
  log::testing::CaptureOutput capture;
  core::warn_ignored_user_addresses(process, machine);
  const FeatureFlagsSettings settings = feature_flags_settings(machine);
  EXPECT_EQ(settings.project_key, compiled_analytics_project_key());
  // Shows that the user's key differs from the compiled one. If they were equal, the check before
  // this would pass even with the wrong source.
  EXPECT_NE(settings.project_key, users);
  const auto warned = capture.find(log::Level::warn, std::string(kAnalyticsProjectKeyVariable));
  // Fatal on a wrong count, because the next check indexes the first element.
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].line.find("from the user's environment"), std::string::npos)
      << warned[0].line;
  for (const auto& event : capture.events()) {
    EXPECT_EQ(event.line.find(users.substr(4, 40)), std::string::npos) << event.line;
  }
}

}  // namespace
}  // namespace pelmor::feature_flags::testing
