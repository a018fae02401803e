// The emergency policy at start-up: retries, the startup-health record, rollback and the enforced
// installation, on fakes with a recorded sleeper and a settable clock; and the policy over HTTP.
#include <gtest/gtest.h>

#include <deque>

#include "core/http/testing/loopback_server.hpp"
#include "core/log/testing/capture_output.hpp"
#include "features/updater/service.hpp"

namespace pelmor::updater {
namespace {

using Kind = EmergencyOutcomeKind;
using State = EmergencyUpdateState;

class FakeRelease final : public PendingUpdate {
 public:
  FakeRelease(std::string version, std::shared_ptr<int> installs, bool fails)
      : version_(std::move(version)), installs_(std::move(installs)), fails_(fails) {}
  std::string version() const override { return version_; }
  std::optional<std::string> body() const override { return std::nullopt; }
  std::optional<std::string> date() const override { return std::nullopt; }
  base::Result<void, core::AppError> download_update_package() const override {
    if (fails_) return base::Unexpected(core::AppError::operation("Signature verification failed"));
    ++*installs_;
    return {};
  }

 private:
  std::string version_;
  std::shared_ptr<int> installs_;
  bool fails_;
};

class FakeSource final : public UpdateSource {
 public:
  // The next answers of check (none when empty).
  mutable std::deque<CheckResult> checks;
  mutable std::deque<CheckResult> rollbacks;
  mutable std::vector<std::pair<std::string, std::vector<std::string>>> rollback_calls;
  mutable int check_calls = 0;
  std::shared_ptr<int> installs = std::make_shared<int>(0);

  PendingHandle release(std::string version, bool fails = false) const {
    return std::make_shared<const FakeRelease>(std::move(version), installs, fails);
  }
  CheckResult check() const override {
    ++check_calls;
    if (checks.empty()) return std::optional<PendingHandle>();
    auto next = std::move(checks.front());
    checks.pop_front();
    return next;
  }
  CheckResult check_rollback(const std::string& version,
                             const std::vector<std::string>& endpoints) const override {
    rollback_calls.emplace_back(version, endpoints);
    if (rollbacks.empty()) return std::optional<PendingHandle>();
    auto next = std::move(rollbacks.front());
    rollbacks.pop_front();
    return next;
  }
};

class FakeFetcher final : public EmergencyPolicyFetcher {
 public:
  std::deque<base::Result<EmergencyUpdatePolicy, core::AppError>> answers;
  std::vector<std::string> urls;
  base::Result<EmergencyUpdatePolicy, core::AppError> fetch_emergency_policy(
      const std::string& url) override {
    urls.push_back(url);
    if (answers.empty()) return base::Unexpected(core::AppError::operation("no answer"));
    auto next = answers.front();  // the last answer stays for every later call
    if (answers.size() > 1) answers.pop_front();
    return next;
  }
};

class MemoryHealth final : public StartupHealthStore {
 public:
  HealthRecord record;
  int loads = 0, saves = 0;
  bool failing = false;
  base::Result<HealthRecord, core::AppError> load() override {
    ++loads;
    if (failing) return base::Unexpected(core::AppError::operation("Failed to read startup health: denied"));
    return record;
  }
  base::Result<void, core::AppError> save(const HealthRecord& saved) override {
    ++saves;
    if (failing) return base::Unexpected(core::AppError::operation("denied"));
    record = saved;
    return {};
  }
};

EmergencyUpdatePolicy policy_of(std::string_view text) {
  auto policy = read_emergency_policy(text);
  EXPECT_TRUE(policy) << text;
  return policy.value_or(EmergencyUpdatePolicy{});
}

struct EmergencyRig {
  base::Result<EmergencyCheckOutcome, core::AppError> run(std::string version = "0.2.4") {
    EmergencyServices services{&fetcher, &source,
                               [this](std::chrono::nanoseconds pause) { pauses.push_back(pause); },
                               &health, [this] { return now; }};
    return run_emergency_update_check(services, state, version, "https://policy.test/e.json");
  }
  void serve(std::string_view text) { fetcher.answers = {policy_of(text)}; }

  FakeFetcher fetcher;
  FakeSource source;
  MemoryHealth health;
  UpdaterState state{"0.2.4"};
  std::uint64_t now = 1'000'000;
  std::vector<std::chrono::nanoseconds> pauses;
};

struct EmergencyCheck : ::testing::Test, EmergencyRig {};

TEST_F(EmergencyCheck, AnUnloadablePolicyIsRetriedTwiceThenIgnored) {
  fetcher.answers = {base::Unexpected(core::AppError::operation(
      "Emergency policy request returned 503 Service Unavailable"))};
  log::testing::CaptureOutput capture;
  auto outcome = run();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->kind, Kind::kContinue);
  EXPECT_EQ(fetcher.urls.size(), 3u);
  EXPECT_EQ(pauses, (std::vector<std::chrono::nanoseconds>{std::chrono::seconds(4),
                                                          std::chrono::seconds(8)}));
  const auto retries = capture.find(log::Level::warn, "Emergency policy fetch failed; retrying");
  ASSERT_EQ(retries.size(), 2u);
  EXPECT_EQ(retries[0].field_text("attempt"), "1");
  EXPECT_EQ(retries[1].field_text("attempt"), "2");
  const auto last = capture.find(log::Level::warn, "continuing without enforcement");
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].field_text("policy_url"), "https://policy.test/e.json");
  const auto status = state.get_emergency_status();
  EXPECT_EQ(status.state, State::kFailed);
  EXPECT_EQ(status.message,
            "Operation failed: Emergency policy request returned 503 Service Unavailable");
  EXPECT_EQ(status.minimum_version, std::nullopt);
  EXPECT_EQ(health.loads + health.saves, 0);  // this start is not recorded
}

TEST_F(EmergencyCheck, TheUpdateDecision) {
  const struct {
    const char* policy;
    const char* version;
    State state;
    bool installs;
  } cases[] = {
      {R"({"minimumVersion":"9.0.0","forceInstall":false,"message":"m"})", "0.2.4",
       State::kNotRequired, false},
      {R"({"minimumVersion":"0.2.4-hotfix","forceInstall":true})", "0.2.4", State::kNotRequired,
       false},
      {R"({"minimumVersion":"0.10.0","forceInstall":true,"message":"m"})", "0.2.4",
       State::kInstalling, true},
      {R"({"minimumVersion":"abc","forceInstall":false})", "0.2.4", State::kNotRequired, false},
  };
  for (const auto& c : cases) {
    EmergencyRig fixture;
    fixture.serve(c.policy);
    fixture.source.checks = {std::optional<PendingHandle>(fixture.source.release("0.10.0"))};
    auto outcome = fixture.run(c.version);
    ASSERT_TRUE(outcome) << c.policy;
    EXPECT_EQ(outcome->kind, c.installs ? Kind::kUpdateScheduled : Kind::kContinue) << c.policy;
    EXPECT_EQ(fixture.state.get_emergency_status().state, c.state) << c.policy;
    EXPECT_EQ(*fixture.source.installs, c.installs ? 1 : 0) << c.policy;
    EXPECT_EQ(fixture.state.get_status().download_status,
              c.installs ? DownloadStatus::kInstalling : DownloadStatus::kIdle);
  }
}

TEST_F(EmergencyCheck, UnparsableVersions) {
  serve(R"({"minimumVersion":"letters","forceInstall":true})");
  log::testing::CaptureOutput capture;
  auto minimum = run();
  ASSERT_TRUE(minimum);
  EXPECT_EQ(minimum->kind, Kind::kContinue);
  EXPECT_EQ(state.get_emergency_status().state, State::kFailed);
  EXPECT_EQ(state.get_emergency_status().message,
            "Operation failed: Unable to parse emergency minimum version: letters");
  EXPECT_TRUE(capture.contains(log::Level::warn, "Unable to parse emergency minimum version"));

  EmergencyRig other;
  other.serve(R"({"minimumVersion":"1.0.0","forceInstall":true})");
  auto current = other.run("v-not-a-version");
  ASSERT_FALSE(current);
  EXPECT_EQ(current.error().display(),
            "Operation failed: Unable to parse current version: v-not-a-version");
  EXPECT_EQ(other.state.get_emergency_status().state, State::kUnknown);
}

TEST_F(EmergencyCheck, TwoInstallAttemptsWithBackoff) {
  serve(R"({"minimumVersion":"1.0.0","forceInstall":true})");
  log::testing::CaptureOutput capture;
  auto outcome = run();
  ASSERT_TRUE(outcome);
  const std::string text =
      "Operation failed: Emergency update required but no update is available";
  EXPECT_EQ(*outcome, (EmergencyCheckOutcome{Kind::kFailed, text}));
  EXPECT_EQ(source.check_calls, 2);
  EXPECT_EQ(pauses, std::vector<std::chrono::nanoseconds>{std::chrono::seconds(5)});
  const auto retry = capture.find(log::Level::warn, "Emergency update attempt failed; retrying");
  ASSERT_EQ(retry.size(), 1u);
  EXPECT_EQ(retry[0].field_text("attempt"), "1");
  EXPECT_EQ(capture.find(log::Level::error, "Emergency update failed").at(0).field_text("error"),
            text);
  EXPECT_EQ(state.get_emergency_status().state, State::kFailed);
  EXPECT_EQ(state.get_emergency_status().message, text);
  EXPECT_EQ(state.get_status().download_status, DownloadStatus::kIdle);

  // A failed first download, a 0 backoff counting as 1 s, and a found release the second time.
  EmergencyRig again;
  again.serve(R"({"minimumVersion":"1.0.0","forceInstall":true,"retryBackoffSeconds":0})");
  again.source.checks = {std::optional<PendingHandle>(again.source.release("1.0.0", true)),
                         std::optional<PendingHandle>(again.source.release("1.0.0"))};
  auto second = again.run();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->kind, Kind::kUpdateScheduled);
  EXPECT_EQ(again.pauses, std::vector<std::chrono::nanoseconds>{std::chrono::seconds(1)});
  EXPECT_EQ(again.health.record.last_success_version, "0.2.4");
}

constexpr std::string_view kRollbackPolicy =
    R"({"minimumVersion":"0.1.0","forceInstall":false,"rollbackVersion":"0.2.3",)"
    R"("rollbackOnFailure":true,"rollbackAfterFailures":3,"startupGraceSeconds":60})";

TEST_F(EmergencyCheck, RollsBackAfterTheThresholdOfFailedStarts) {
  serve(kRollbackPolicy);
  source.rollbacks = {std::optional<PendingHandle>(source.release("0.2.3"))};
  // Four starts, each 100 s after the one before, none reaching success.
  for (int start = 1; start <= 3; ++start) {
    auto outcome = run();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, Kind::kContinue) << start;
    now += 100;
  }
  EXPECT_EQ(health.record.consecutive_failures, 2u);
  EXPECT_TRUE(source.rollback_calls.empty());
  auto rolled = run();
  ASSERT_TRUE(rolled);
  EXPECT_EQ(rolled->kind, Kind::kRollbackScheduled);
  EXPECT_EQ(source.rollback_calls.at(0).first, "0.2.3");
  EXPECT_EQ(state.get_emergency_status().state, State::kRollbackInstalling);
  EXPECT_EQ(state.get_emergency_status().message, "Rolling back to 0.2.3");
  EXPECT_EQ(health.record.consecutive_failures, 0u);
  EXPECT_EQ(health.record.last_success_at, health.record.last_start_at);
}

TEST_F(EmergencyCheck, StartsWithinTheGraceKeepTheCount) {
  serve(kRollbackPolicy);
  health.record = {now - 10, std::nullopt, "0.2.4", std::nullopt, 2};
  ASSERT_TRUE(run());
  EXPECT_EQ(health.record.consecutive_failures, 2u);
  EXPECT_EQ(health.record.last_start_at, now);
  // A success after the last start clears it.
  health.record.last_success_at = now;
  now += 1000;
  ASSERT_TRUE(run());
  EXPECT_EQ(health.record.consecutive_failures, 0u);
  // The count stops at its largest value.
  health.record = {now - 1000, std::nullopt, "0.2.4", std::nullopt, 4294967295u};
  source.rollbacks = {std::optional<PendingHandle>(source.release("0.2.3"))};
  ASSERT_TRUE(run());
  EXPECT_EQ(source.rollback_calls.size(), 1u);
}

TEST_F(EmergencyCheck, AnUnwritableHealthRecordSkipsTheRollbackOnly) {
  serve(R"({"minimumVersion":"1.0.0","forceInstall":true,"rollbackVersion":"0.2.3",)"
        R"("rollbackOnFailure":true})");
  health.failing = true;
  source.checks = {std::optional<PendingHandle>(source.release("1.0.0"))};
  log::testing::CaptureOutput capture;
  auto outcome = run();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->kind, Kind::kUpdateScheduled);
  EXPECT_TRUE(capture.contains(log::Level::warn, "Failed to update startup health"));
  EXPECT_TRUE(source.rollback_calls.empty());
}

struct RollbackCase {
  std::string name;
  std::string extra;  // more policy keys
  std::function<void(FakeSource&)> arrange;
  State state;
  std::string message;
  bool attempted;  // check_rollback was asked
};

class RollbackRows : public EmergencyCheck, public ::testing::WithParamInterface<RollbackCase> {};

TEST_P(RollbackRows, EachEnd) {
  const RollbackCase& c = GetParam();
  serve(R"({"minimumVersion":"0.2.0","forceInstall":false,"rollbackOnFailure":true)" + c.extra +
        "}");
  health.record = {now - 1000, std::nullopt, "0.2.4", std::nullopt, 0};
  c.arrange(source);
  log::testing::CaptureOutput capture;
  auto outcome = run();
  ASSERT_TRUE(outcome);
  // A rollback that fails lets start-up go on: a missing release cannot stop every later start.
  EXPECT_EQ(outcome->kind, Kind::kContinue);
  EXPECT_EQ(state.get_emergency_status().state, c.state);
  const std::string message = state.get_emergency_status().message.value_or("");
  EXPECT_TRUE(c.message.empty() ? message.empty() : message.starts_with(c.message)) << message;
  EXPECT_EQ(!source.rollback_calls.empty(), c.attempted);
  if (c.state == State::kFailed) {
    EXPECT_EQ(capture.find(log::Level::error, "Rollback update failed").at(0).field_text("error"),
              message);
  }
  EXPECT_EQ(state.get_status().download_status, DownloadStatus::kIdle);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, RollbackRows,
    ::testing::Values(
        RollbackCase{"no_version", "", [](FakeSource&) {}, State::kNotRequired, "", false},
        RollbackCase{"relative_template",
                     R"(,"rollbackVersion":"0.2.3","rollbackEndpoints":["rel/{{rollback_version}}"])",
                     [](FakeSource&) {}, State::kFailed,
                     "Operation failed: Invalid endpoint URL: ", false},
        RollbackCase{"not_available", R"(,"rollbackVersion":"0.2.3")", [](FakeSource&) {},
                     State::kFailed, "Operation failed: Rollback version 0.2.3 not available",
                     true},
        RollbackCase{"other_version", R"(,"rollbackVersion":"0.2.3")",
                     [](FakeSource& s) {
                       s.rollbacks = {std::optional<PendingHandle>(s.release("0.2.2"))};
                     },
                     State::kFailed,
                     "Operation failed: Rollback endpoint returned version 0.2.2, expected 0.2.3",
                     true},
        RollbackCase{"install_fails", R"(,"rollbackVersion":"0.2.3")",
                     [](FakeSource& s) {
                       s.rollbacks = {std::optional<PendingHandle>(s.release("0.2.3", true))};
                     },
                     State::kFailed,
                     "Operation failed: Rollback install failed: Signature verification failed",
                     true},
        RollbackCase{"running_version", R"(,"rollbackVersion":"0.2.4")", [](FakeSource&) {},
                     State::kNotRequired, "", false}),
    [](const auto& info) { return info.param.name; });

TEST_F(EmergencyCheck, NeverRollsBackBelowAnEnforcedMinimum) {
  serve(R"({"minimumVersion":"0.2.0","forceInstall":true,"rollbackVersion":"0.1.9",)"
        R"("rollbackOnFailure":true,"rollbackEndpoints":["https://u.test/{{rollback_version}}"]})");
  health.record = {now - 1000, std::nullopt, "0.2.4", std::nullopt, 0};
  log::testing::CaptureOutput capture;
  auto outcome = run();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->kind, Kind::kContinue);
  EXPECT_TRUE(source.rollback_calls.empty());
  EXPECT_TRUE(capture.contains(log::Level::warn, "below the enforced minimum"));
  EXPECT_EQ(state.get_emergency_status().state, State::kNotRequired);
}

TEST_F(EmergencyCheck, RollbackEndpointsAreBuiltFromTheTemplates) {
  serve(R"({"minimumVersion":"0.2.0","forceInstall":false,"rollbackVersion":"0.2.3",)"
        R"("rollbackOnFailure":true,"rollbackEndpoints":["https://u.test/{{rollback_version}}/exe.json"]})");
  health.record = {now - 1000, std::nullopt, "0.2.4", std::nullopt, 0};
  source.rollbacks = {std::optional<PendingHandle>(source.release("0.2.3"))};
  auto outcome = run();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->kind, Kind::kRollbackScheduled);
  EXPECT_EQ(source.rollback_calls.at(0).second,
            std::vector<std::string>{"https://u.test/0.2.3/exe.json"});
}

// The policy over HTTP.
TEST(EmergencyPolicyFetch, AnswersOverHttp) {
  using http::testing::LoopbackServer;
  using http::testing::ScriptedResponse;
  auto server = LoopbackServer::start().value();
  const auto fetcher = make_http_policy_fetcher();
  server->route("/windows/emergency.json",
                ScriptedResponse::text(200, R"({"minimumVersion":"0.2.0","forceInstall":true})"));
  auto policy = fetcher->fetch_emergency_policy(server->url("/windows/emergency.json"));
  ASSERT_TRUE(policy) << policy.error().display();
  EXPECT_EQ(policy->minimum_version, "0.2.0");
  EXPECT_EQ(server->requests().at(0).headers.find("User-Agent"), "pelmor-updater/emergency-policy");

  // Keys served twice are refused, not resolved.
  server->route("/windows/emergency.json",
                ScriptedResponse::text(200, R"({"minimumVersion":"0.2.0","forceInstall":true,)"
                                            R"("forceInstall":false})"));
  auto repeated = fetcher->fetch_emergency_policy(server->url("/windows/emergency.json"));
  ASSERT_FALSE(repeated);
  EXPECT_TRUE(repeated.error().display().starts_with(
      "Operation failed: Emergency policy parse failed: "));

  server->route("/windows/emergency.json", ScriptedResponse::text(503, "busy"));
  auto busy = fetcher->fetch_emergency_policy(server->url("/windows/emergency.json"));
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().display(),
            "Operation failed: Emergency policy request returned 503 Service Unavailable");

  auto unusable = fetcher->fetch_emergency_policy("not a url");
  ASSERT_FALSE(unusable);
  EXPECT_TRUE(unusable.error().display().starts_with(
      "Operation failed: Emergency policy request failed: "));
}

// The one slow test: a policy that does not come within 10 seconds is a failed request.
TEST(EmergencyPolicyFetch, GivesUpAfterTenSeconds) {
  using http::testing::LoopbackServer;
  using http::testing::ScriptedResponse;
  auto server = LoopbackServer::start().value();
  auto slow = ScriptedResponse::text(200, R"({"minimumVersion":"0.2.0","forceInstall":true})");
  slow.delay_before_headers = std::chrono::seconds(12);
  server->route("/windows/emergency.json", std::move(slow));
  const auto started = std::chrono::steady_clock::now();
  auto policy = make_http_policy_fetcher()->fetch_emergency_policy(
      server->url("/windows/emergency.json"));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(policy);
  EXPECT_TRUE(policy.error().display().starts_with(
      "Operation failed: Emergency policy request failed: "));
  EXPECT_GE(took, std::chrono::seconds(9));
  EXPECT_LT(took, std::chrono::seconds(12));
}

}  // namespace
}  // namespace pelmor::updater

#include "tools/service_double/service_double.hpp"

namespace pelmor::updater {
namespace {

// The whole check over HTTP against the service double: its policy as served, this start in the
// health record, and no update wanted.
TEST(EmergencyOverTheDouble, ABenignPolicyLetsStartUpGoOn) {
  auto service = service_double::ServiceDouble::start().value();
  service->set_emergency_policy(
      R"({"minimumVersion":"0.1.0","forceInstall":true,"recommendedVersion":"0.3.0","message":"ok"})");
  const auto fetcher = make_http_policy_fetcher();
  FakeSource source;
  MemoryHealth health;
  UpdaterState state("0.2.4");
  EmergencyServices services{fetcher.get(), &source, [](std::chrono::nanoseconds) {}, &health,
                             [] { return std::uint64_t{5000}; }};
  auto outcome =
      run_emergency_update_check(services, state, "0.2.4", service->origin() + "/windows/emergency.json");
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_EQ(outcome->kind, Kind::kContinue);
  const auto status = state.get_emergency_status();
  EXPECT_EQ(status.state, State::kNotRequired);
  EXPECT_EQ(status.recommended_version, "0.3.0");
  EXPECT_EQ(status.message, "ok");
  EXPECT_EQ(health.record.last_start_at, 5000u);
  EXPECT_EQ(source.check_calls, 0);

  // Served twice, a key makes the policy unusable: three tries, then start-up goes on.
  service->set_emergency_policy(R"({"minimumVersion":"9.0.0","forceInstall":true,"forceInstall":true})");
  UpdaterState second("0.2.4");
  auto repeated = run_emergency_update_check(services, second, "0.2.4",
                                             service->origin() + "/windows/emergency.json");
  ASSERT_TRUE(repeated);
  EXPECT_EQ(repeated->kind, Kind::kContinue);
  EXPECT_EQ(second.get_emergency_status().state, State::kFailed);
  EXPECT_EQ(source.check_calls, 0);
}

}  // namespace
}  // namespace pelmor::updater
