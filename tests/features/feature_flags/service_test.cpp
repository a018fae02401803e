// The flag service against the double's flags endpoint: the request, the answer's shapes, the
// failures with the stale fallback, the store file following memory, and a user switch.
#include <gtest/gtest.h>

#include <chrono>

#include "core/log/testing/capture_output.hpp"
#include "flags_fixture.hpp"
#include "support/expect_ok.hpp"

namespace pelmor::feature_flags::testing {
namespace {

// Two fetches differ in two user fields, so comparing their bodies shows which parts of the
// request are fixed and which follow the user. The first snapshot is also checked for the id it
// was asked under and for its time.
TEST_F(FlagsTest, TheRequestCarriesTheKeyTheDistinctIdAndThePersonProperties) {
  make_service();
  answer("u1", {"cleaner"});
  auto plain = run(service_->fetch_feature_flags(flags_user()));
  ASSERT_OK(plain);
  account::User full = flags_user();
  full.email_verified = true;
  full.tier = "pro";
  ASSERT_OK(run(service_->fetch_feature_flags(full)));

  const auto requests = double_->requests();
  // This has to stop the test on a mismatch, because the loop below indexes both requests.
  ASSERT_EQ(requests.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& request = requests[i];
    EXPECT_EQ(request.method, "POST");
    // The host's trailing "//" is gone.
    EXPECT_EQ(request.target, "/flags/?v=2");
    EXPECT_EQ(request.headers.find("Content-Type").value_or(""), "application/json");
    const json::Value body = json::Value::parse(request.body);
    // The size is pinned so that an extra top-level member fails here, even when the three named
    // ones are right.
    ASSERT_EQ(body.size(), 3u) << request.body;
    EXPECT_EQ(body["api_key"], kProjectKey);
    EXPECT_EQ(body["distinct_id"], "user:u1");
    // Setting email_verified and tier adds two properties, 7 + 2 = 9. An unset field is therefore
    // left out of the body and not sent as null.
    EXPECT_EQ(body["person_properties"].size(), i == 0 ? 7u : 9u) << request.body;
    EXPECT_EQ(body["person_properties"]["app_version"], "0.2.4");
  }
  EXPECT_EQ(json::Value::parse(requests[1].body)["person_properties"]["tier"], "pro");
  EXPECT_EQ(plain->distinct_id, "user:u1");
  // An exact time can match only while the service runs on a fixed clock; reading the system time
  // would break this line.
  EXPECT_EQ(plain->last_refreshed_at, "2025-03-01T10:00:00+00:00");
}

// The number of entries comes from the service's own table and not from the answer: a flag the
// answer does not mention is listed as off, and a key outside the table adds nothing to the 24.
TEST_F(FlagsTest, BothAnswerShapesGiveTwentyFourSortedEntries) {
  make_service();
  // In the first shape `enabled` decides alone: booster has the variant "beta" but stays off, and
  // your_pc is on with a null variant. In the second shape the value itself decides: true and any
  // string switch a flag on, even the empty string given for booster, while false leaves optimizer
  // off.
  const struct {
    const char* answer;
    std::vector<std::string> on;
  } cases[] = {
      {R"({"flags":{"your_pc":{"key":"your_pc","enabled":true,"variant":null},)"
       R"("cleaner":{"key":"cleaner","enabled":true,"variant":"beta"},)"
       R"("booster":{"key":"booster","enabled":false,"variant":"beta"},)"
       R"("not_a_table_key":{"key":"x","enabled":true}},"errorsWhileComputingFlags":false})",
       {"cleaner", "your_pc"}},
      {R"({"featureFlags":{"booster":"","optimizer":false,"cleaner":true},)"
       R"("featureFlagPayloads":{}})",
       {"booster", "cleaner"}},
  };
  // Both cases run against one service, so the second answer must also replace the first. your_pc
  // is on after the first case and has to be off after the second, which does not name it.
  for (const auto& c : cases) {
    double_->set_flags_answer("user:u1", c.answer);
    auto snapshot = run(service_->fetch_feature_flags(flags_user()));
    ASSERT_OK(snapshot);
    ASSERT_EQ(snapshot->flags.size(), 24u);
    EXPECT_EQ(snapshot->flags.front().name, "booster");
    EXPECT_EQ(snapshot->flags.back().name, "your_pc_windows_fixer");
    // The names are collected in snapshot order, so the comparison with c.on checks the sorting as
    // well as the set of flags that are on.
    std::vector<std::string> on;
    for (const auto& flag : snapshot->flags) {
      if (flag.is_enabled) on.push_back(flag.name);
    }
    EXPECT_EQ(on, c.on) << c.answer;
    EXPECT_FALSE(snapshot->stale);
    EXPECT_EQ(stored_snapshot(), *snapshot);
  }
}

// No snapshot exists at any point in this test, so there is nothing to fall back on and each
// failure reaches the caller as an error instead of a stale snapshot.
TEST_F(FlagsTest, AnErrorStatusIsQuotedAndNothingIsStored) {
  make_service();
  double_->script("POST", "/flags/", {.status = 500, .body = "oops", .bare = true});
  auto failed = run(service_->fetch_feature_flags(flags_user()));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            core::AppError::operation("Failed to refresh feature flags: Connection Error: API "
                                      "request failed with status 500 Internal Server Error: oops"));
  EXPECT_EQ(stored_snapshot(), std::nullopt);

  // A long error body is quoted up to 1,000 characters (here two bytes each).
  std::string long_body;
  // 1,500 characters make 3,000 bytes, and the quote must end after 1,000 characters, which is
  // 2,000 bytes. Cutting by bytes would keep half as many and could split a character.
  for (int i = 0; i < 1500; ++i) long_body += "\xC3\xA9";
  double_->script("POST", "/flags/", {.status = 503, .body = long_body, .bare = true});
  failed = run(service_->fetch_feature_flags(flags_user()));
  ASSERT_FALSE(failed);
  const std::string text = failed.error().display();
  // The ": " right before the quote fixes its start, so a quote that is longer or shorter than
  // 2,000 bytes fails.
  EXPECT_TRUE(text.ends_with(": " + long_body.substr(0, 2000))) << text.substr(0, 200);

  // A refused key is an error status like any other.
  double_->set_flags_project_key("phc_another");
  failed = run(service_->fetch_feature_flags(flags_user()));
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().display().find("status 401 Unauthorized"), std::string::npos);
}

// The answer is held back for 3.6 seconds, longer than the client is willing to wait. The refresh
// must end by itself at about 3 seconds and report a connection error.
TEST_F(FlagsTest, AnAnswerLaterThanThreeSecondsIsAFailedRefresh) {
  make_service();
  double_->script("POST", "/flags/", {.body = R"({"flags":{}})", .bare = true,
                                      .delay = std::chrono::milliseconds(3600)});
  // The steady clock is used because a change of the system time during the wait must not alter
  // the measured span.
  const auto started = std::chrono::steady_clock::now();
  auto failed = run(service_->fetch_feature_flags(flags_user()));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().display().starts_with(
      "Operation failed: Failed to refresh feature flags: Connection Error: "))
      << failed.error().display();
  // The upper bound lies below the 3.6 second delay, so passing it proves that the client gave up
  // before the answer came. The lower bound shows that it did wait and did not fail at once for
  // another reason.
  EXPECT_LT(took, std::chrono::milliseconds(3500));
  EXPECT_GE(took, std::chrono::milliseconds(2900));
}

// Without a project key the refresh fails before any network use. What the caller sees then
// depends on memory: an error when it is empty, the user's earlier snapshot marked stale when
// there is one.
TEST_F(FlagsTest, AKeylessBuildAsksNothingAndServesTheUsersEarlierSnapshotStale) {
  // The default WallTime differs from the time a fresh fetch would record, so the later check on
  // last_refreshed_at notices a fallback that stamps the snapshot anew.
  const FeatureFlagsSnapshot earlier = build_feature_flags_snapshot(
      "u1", "user:u1", {{"cleaner", true}}, false, std::nullopt, base::WallTime{});
  make_service(false);
  auto none = run(service_->fetch_feature_flags(flags_user()));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), core::AppError::operation(std::string(kNotConfiguredMessage)));

  make_service(false, earlier);
  // The capture has to exist before the fetch, since the log line is written during it.
  log::testing::CaptureOutput capture;
  auto stale = run(service_->fetch_feature_flags(flags_user()));
  ASSERT_OK(stale);
  EXPECT_TRUE(stale->stale);
  EXPECT_EQ(stale->error, "Operation failed: PostHog feature flags are not configured for this build");
  EXPECT_EQ(stale->flags, earlier.flags);
  EXPECT_EQ(stale->last_refreshed_at, earlier.last_refreshed_at);
  // The stale copy also replaces the one in memory, so later readers see the same stale mark and
  // error text as this caller.
  EXPECT_EQ(run(service_->current_snapshot()), *stale);
  EXPECT_TRUE(capture.contains(log::Level::info,
                               "Using cached feature flags snapshot after refresh failure"));
  EXPECT_TRUE(double_->requests().empty());
}

// An answer that cannot be read in full is treated like a failed request: none of it is applied,
// and the flags from the last good answer go on being served.
TEST_F(FlagsTest, AHostileAnswerKeepsTheFlagsInMemoryAndTheLastGoodSnapshotInTheFile) {
  make_service();
  answer("u1", {"cleaner", "booster"});
  const FeatureFlagsSnapshot good = run(service_->fetch_feature_flags(flags_user())).value();
  // The bodies in order: a variant that is a number, a flag value that is neither boolean nor
  // string, a flag without `enabled`, a repeated `flags` member, a repeated member deep inside
  // `reason`, a body just over 1 MiB, and an array where an object is expected.
  const std::string hostile[] = {
      R"({"flags":{"cleaner":{"key":"cleaner","enabled":true,"variant":7}}})",
      R"({"featureFlags":{"cleaner":1}})",
      R"({"flags":{"cleaner":{"key":"cleaner","variant":"a"}}})",
      R"({"flags":{"cleaner":{"key":"cleaner","enabled":true}},"flags":{}})",
      R"({"flags":{"cleaner":{"key":"cleaner","enabled":true,"reason":{"code":1,"code":2}}}})",
      R"({"featureFlags":{"cleaner":")" + std::string(1024 * 1024, 'x') + R"("}})",
      "[]",
  };
  // From the second body on, the snapshot in memory is already stale, so the loop also shows that
  // falling back on a stale snapshot keeps its flags.
  for (const std::string& body : hostile) {
    double_->set_flags_answer("user:u1", body);
    auto served = run(service_->fetch_feature_flags(flags_user()));
    ASSERT_OK(served);
    EXPECT_TRUE(served->stale) << body.substr(0, 60);
    ASSERT_TRUE(served->error);
    EXPECT_TRUE(served->error->starts_with("Operation failed: Failed to refresh feature flags: "))
        << *served->error;
    EXPECT_EQ(served->flags, good.flags);
    EXPECT_EQ(run(service_->current_snapshot()), *served);
    // The file keeps the last fresh snapshot: stale is never stored.
    EXPECT_EQ(stored_snapshot(), good);
  }
}

// Switching from user a to user b must not let b see a's flags. The clear comes first, so that a
// failed request for b finds nothing to fall back on.
TEST_F(FlagsTest, AnotherUsersSnapshotIsClearedBeforeTheRequest) {
  make_service();
  answer("a", {"cleaner"});
  ASSERT_OK(run(service_->fetch_feature_flags(flags_user("a"))));
  ASSERT_TRUE(stored_snapshot());
  // The request for b has to fail, because a good answer would overwrite a's snapshot and hide
  // whether it had been cleared.
  double_->script("POST", "/flags/", {.status = 503, .body = "busy", .bare = true});
  auto failed = run(service_->fetch_feature_flags(flags_user("b")));
  ASSERT_FALSE(failed);
  EXPECT_EQ(run(service_->current_snapshot()), FeatureFlagsSnapshot{});
  EXPECT_EQ(stored_snapshot(), std::nullopt);
  EXPECT_EQ(run(service_->cached_snapshot_for_user("a")), std::nullopt);

  // A clear that cannot be saved stops the refresh before it asks.
  answer("a", {"cleaner"});
  ASSERT_OK(run(service_->fetch_feature_flags(flags_user("a"))));
  const std::size_t asked = double_->requests().size();
  // This is set after a's fetch, whose own save would otherwise use up the failure. The next save
  // is then the one that clears a's snapshot for b.
  store_->failing_saves = 1;
  failed = run(service_->fetch_feature_flags(flags_user("b")));
  ASSERT_FALSE(failed);
  // The store's error arrives without the "Failed to refresh feature flags" prefix, since the
  // refresh itself never started.
  EXPECT_EQ(failed.error(), core::AppError::operation("disk full"));
  EXPECT_EQ(double_->requests().size(), asked);
}

// Memory is updated before the file is written. When the write fails the caller gets the store's
// error, memory already has booster on, and the file still holds the first snapshot with cleaner.
TEST_F(FlagsTest, AFailedSaveErrsWhileMemoryHoldsTheNewSnapshot) {
  make_service();
  answer("u1", {"cleaner"});
  const FeatureFlagsSnapshot first = run(service_->fetch_feature_flags(flags_user())).value();
  answer("u1", {"booster"});
  store_->failing_saves = 1;
  auto failed = run(service_->fetch_feature_flags(flags_user()));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), core::AppError::operation("disk full"));
  const FeatureFlagsSnapshot held = run(service_->current_snapshot());
  EXPECT_TRUE(flag_on(held, "booster"));
  // A failed save is not a failed refresh: the flags in memory are the new ones, so they are not
  // marked stale.
  EXPECT_FALSE(held.stale);
  EXPECT_EQ(stored_snapshot(), first);
}

// A sign-out clears the snapshot while an answer is still on its way. The late answer must be
// dropped, or the flags of the signed-out user would come back into memory and the file.
TEST_F(FlagsTest, ARefreshOvertakenBySignOutStoresNothing) {
  make_service();
  answer("u1", {"cleaner"});
  double_->script("POST", "/flags/",
                  {.body = R"({"flags":{"cleaner":{"key":"cleaner","enabled":true}}})",
                   .bare = true, .delay = std::chrono::milliseconds(600)});
  // The optional is empty until the coroutine finishes, which lets the test tell a refresh that
  // never ended from one that failed.
  std::optional<base::Result<FeatureFlagsSnapshot, core::AppError>> outcome;
  // The service and the output pointer are passed as parameters, not captured, because a coroutine
  // keeps its parameters in its own frame while captures live in the lambda object.
  auto refresh = [](std::shared_ptr<FeatureFlagsService> service,
                    std::optional<base::Result<FeatureFlagsSnapshot, core::AppError>>* out)
      -> asio::awaitable<void> { out->emplace(co_await service->fetch_feature_flags(flags_user())); };
  auto task = runtime::spawn(runtime_, refresh(service_, &outcome));
  // The clear must come after the request was sent and before its answer. Waiting for the request
  // gives the first half, and the 600 ms delay leaves time for the second.
  ASSERT_TRUE(double_->wait_for_requests(1, std::chrono::seconds(2)));
  ASSERT_OK(run(service_->clear_feature_flags_snapshot()));
  // The task is awaited before `outcome` is read, because the coroutine writes to it through a
  // pointer.
  run(task.wait());
  ASSERT_TRUE(outcome);
  ASSERT_FALSE(*outcome);
  EXPECT_EQ(outcome->error(), core::AppError::operation("Not authenticated"));
  EXPECT_EQ(run(service_->current_snapshot()), FeatureFlagsSnapshot{});
  EXPECT_EQ(stored_snapshot(), std::nullopt);
}

// Twenty saves and twenty clears run as two tasks. Which one comes last is not fixed, so the test
// accepts either end state and asks just that memory and file agree on it.
TEST_F(FlagsTest, ConcurrentSavesAndClearsLeaveTheFileAsMemory) {
  make_service();
  const FeatureFlagsSnapshot snapshot = build_feature_flags_snapshot(
      "u1", "user:u1", {{"cleaner", true}}, false, std::nullopt, base::WallTime{});
  auto churn = [](std::shared_ptr<FeatureFlagsService> service, FeatureFlagsSnapshot snapshot,
                  bool clear) -> asio::awaitable<void> {
    for (int i = 0; i < 20; ++i) {
      if (clear) {
        (void)co_await service->clear_feature_flags_snapshot();
      } else {
        (void)co_await service->save_feature_flags_snapshot(snapshot);
      }
    }
  };
  auto saves = runtime::spawn(runtime_, churn(service_, snapshot, false));
  auto clears = runtime::spawn(runtime_, churn(service_, snapshot, true));
  run(saves.wait());
  run(clears.wait());
  const FeatureFlagsSnapshot held = run(service_->current_snapshot());
  // A set user_id means a save came last and the file must equal memory; without one a clear came
  // last and nothing may be stored.
  if (held.user_id) {
    EXPECT_EQ(stored_snapshot(), held);
  } else {
    EXPECT_EQ(stored_snapshot(), std::nullopt);
  }
}

}  // namespace
}  // namespace pelmor::feature_flags::testing
