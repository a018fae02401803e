// The startup runner's events and outcome, and the startup-health record's file.
#include <gtest/gtest.h>

#include <optional>

#include "context/state_records.hpp"
#include "core/log/testing/capture_output.hpp"
#include "core/runtime/signal.hpp"
#include "core/runtime/task.hpp"
#include "core/storage/data_files.hpp"
#include "core/windows/data_files.hpp"
#include "features/updater/service.hpp"
#include "program_fixture.hpp"

namespace pelmor::app {
namespace {

using Lines = std::vector<std::string>;
using pelmor::testing::read_text;
using pelmor::testing::write_text;

// Makes a task body that ends at once with a fixed result. The captured result lives in the
// closure and not in the coroutine's frame, so the row holding the body must outlive the running
// coroutine.
StartupTaskBody body_returning(StartupTaskResult result) {
  return [result](commands::AppHandle, std::shared_ptr<context::AppContext>)
             -> asio::awaitable<StartupTaskResult> { co_return result; };
}

// Adds the runner to the program fixture, which supplies the runtime, the app, its context and the
// recorded events. Each test calls prepare() before it runs a table.
class StartupRunnerTest : public testing::ProgramFixture {
 public:
  // Blocks until the runner's coroutine has ended, so the events, logs and health file can be
  // checked straight afterwards.
  void run(std::vector<StartupTask> table) {
    runtime::block_on(runtime_, run_startup_tasks(app_, context_, std::move(table)));
  }
  std::filesystem::path health_file() const {
    return data_folder() / "runtime" / "startup-health.json";
  }
};

// Proves that rows overlap. A runner that awaited each row before starting the next would hang
// here, because the first row waits for a signal that the third one sends.
TEST_F(StartupRunnerTest, RowsStartInOrderAndFinishAsTheirBodiesDo) {
  prepare();
  auto released = std::make_shared<runtime::Signal>();
  // The first row waits until the third has run; the second finishes without waiting.
  StartupTaskBody waiting = [released](commands::AppHandle, std::shared_ptr<context::AppContext>)
      -> asio::awaitable<StartupTaskResult> {
    co_await released->notified();
    co_return StartupTaskResult{};
  };
  StartupTaskBody releasing = [released](commands::AppHandle, std::shared_ptr<context::AppContext>)
      -> asio::awaitable<StartupTaskResult> {
    released->notify_all();
    co_return StartupTaskResult{};
  };
  run({{"startup:cache-invalidation", waiting, StartupPhase::kCacheInvalidation, true},
       {"startup:auth", body_returning({}), StartupPhase::kAuthService, true},
       {"startup:updater", releasing, StartupPhase::kUpdater, false}});
  // The started events follow the table, while the finishing ones follow the bodies:
  // cacheInvalidation starts first and completes last. The final event comes after every row has
  // finished.
  EXPECT_EQ(progress(),
            (Lines{"cacheInvalidation:started", "authService:started", "authService:completed",
                   "updater:started", "updater:completed", "cacheInvalidation:completed",
                   "completed:completed"}));
  EXPECT_EQ(events_->events().back().payload,
            R"({"phase":"completed","status":"completed","detail":null})");
  // The file is the success marker, written because no critical row failed.
  EXPECT_TRUE(std::filesystem::exists(health_file()));
}

// One row of the outcome table. An empty failure means that the task succeeds, errors is the
// number of critical-failure log entries, and marked tells whether the health file exists
// afterwards.
struct OutcomeCase {
  std::string name;
  std::optional<std::string> auth_failure, updater_failure;
  Lines events;
  std::size_t errors;
  bool marked;
};

class StartupOutcome : public StartupRunnerTest,
                       public ::testing::WithParamInterface<OutcomeCase> {};

// Runs one critical and one non-critical task and checks four traces of the outcome: the events,
// the error log, the warning log and the marker file.
TEST_P(StartupOutcome, CriticalFailuresDecideTheFinalEventAndTheMarker) {
  const OutcomeCase& c = GetParam();
  prepare();
  // Turns an optional message into a task result: a message becomes the failure, and none becomes
  // plain success.
  auto result = [](const std::optional<std::string>& failure) {
    return failure ? StartupTaskResult(base::Unexpected(*failure)) : StartupTaskResult{};
  };
  // Has to exist before the run, since it collects what is logged while it lives.
  log::testing::CaptureOutput capture;
  run({{"startup:auth", body_returning(result(c.auth_failure)), StartupPhase::kAuthService, true},
       {"startup:updater", body_returning(result(c.updater_failure)), StartupPhase::kUpdater,
        false}});
  EXPECT_EQ(progress(), c.events);
  EXPECT_EQ(capture.find(log::Level::error, "Critical startup task failed").size(), c.errors);
  // A failed row that is not critical is logged as a warning with its name and message, and it
  // leaves the final event at completed.
  if (c.updater_failure) {
    const auto warnings = capture.find(log::Level::warn, "Startup task failed");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].field_text("task"), "startup:updater");
    EXPECT_EQ(warnings[0].field_text("detail"), *c.updater_failure);
  }
  EXPECT_EQ(std::filesystem::exists(health_file()), c.marked);
}

// The updater is not critical, so its failure still ends in success with a marker. The auth row is
// critical, so its failure gives one error, a failed final event and no marker, though the updater
// row still runs to its end. The lambda turns each name into part of the test's name, so names
// must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartupOutcome,
    ::testing::Values(
        OutcomeCase{"UpdaterFailureStillSucceeds",
                    std::nullopt,
                    "no feed",
                    {"authService:started", "authService:completed", "updater:started",
                     "updater:failed:no feed", "completed:completed"},
                    0,
                    true},
        OutcomeCase{"AccountFailureFailsTheStart",
                    "offline",
                    std::nullopt,
                    {"authService:started", "authService:failed:offline", "updater:started",
                     "updater:completed",
                     "completed:failed:One or more critical startup tasks failed"},
                    1,
                    false}),
    [](const auto& info) { return info.param.name; });

TEST_F(StartupRunnerTest, TheAccountRowLogsItsFailureOnceAndHandsItOn) {
  const std::string failure = "Operation failed: Failed to create feature flags service: locked";
  // The hook replaces the work behind the auth row, so the row's own body from the real table can
  // run and fail with a known message.
  hooks.auth_startup = [failure](commands::AppHandle) -> asio::awaitable<StartupTaskResult> {
    co_return base::Unexpected(failure);
  };
  prepare();
  make_data_folder();
  std::vector<StartupTask> rows;
  // Takes the row from the program's table instead of building one, so its body, phase and
  // critical flag are the real ones.
  for (StartupTask& row : startup_task_table()) {
    if (row.name == "startup:auth") rows.push_back(std::move(row));
  }
  // Stops the test if the row was renamed or doubled; an empty table would otherwise run and give
  // misleading results.
  ASSERT_EQ(rows.size(), 1u);
  log::testing::CaptureOutput capture;
  run(std::move(rows));
  const auto warned = capture.find(log::Level::warn, "Failed to initialize authentication services");
  // Exactly one warning: the row logs the failure itself, then hands the same text on to the
  // progress event checked below.
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].field_text("error"), failure);
  EXPECT_EQ(progress(), (Lines{"authService:started", "authService:failed:" + failure,
                               "completed:failed:One or more critical startup tasks failed"}));
}

// Each critical failure is logged on its own, so there are two errors, but they are gathered into
// a single final event with a general message.
TEST_F(StartupRunnerTest, TwoCriticalFailuresGiveOneFinalFailure) {
  prepare();
  log::testing::CaptureOutput capture;
  run({{"startup:cache-invalidation", body_returning(base::Unexpected(std::string("a"))),
        StartupPhase::kCacheInvalidation, true},
       {"startup:auth", body_returning(base::Unexpected(std::string("b"))),
        StartupPhase::kAuthService, true}});
  const Lines events = progress();
  EXPECT_EQ(capture.find(log::Level::error, "Critical startup task failed").size(), 2u);
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const std::string& e) { return e.starts_with("completed:"); }),
            1);
  EXPECT_EQ(events.back(), "completed:failed:One or more critical startup tasks failed");
}

TEST_F(StartupRunnerTest, AFailedMarkerIsAWarningAfterTheFinalEvent) {
  prepare();
  // From here on the data folder cannot be resolved, so the run itself works and writing the
  // marker fails.
  data_folder_error = "gone";
  log::testing::CaptureOutput capture;
  run({{"startup:auth", body_returning({}), StartupPhase::kAuthService, true}});
  // The lost marker does not change the outcome: the front end is still told that the start
  // completed, and the cause goes to the log.
  EXPECT_EQ(progress().back(), "completed:completed");
  const auto warnings = capture.find(log::Level::warn, "Failed to persist startup success marker");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].field_text("error"), "Operation failed: Failed to resolve app data dir: gone");
}

TEST_F(StartupRunnerTest, AnEventThatCannotBeSentIsAWarning) {
  prepare();
  events_->refuse_with("window gone");
  log::testing::CaptureOutput capture;
  run({{"startup:auth", body_returning({}), StartupPhase::kAuthService, true}});
  const auto warnings = capture.find(log::Level::warn, "Failed to emit startup progress event");
  // One task makes three events, namely its start, its completion and the final one, and each
  // refused send is logged separately.
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_EQ(warnings[0].field_text("error"), "window gone");
  // Refused events do not count as task failures, so the marker is still written.
  EXPECT_TRUE(std::filesystem::exists(health_file()));
}

// Works on the health record directly. The program accepts a file as its own when the text matches
// a protected record kept beside it, so tests that want a valid file must store both.
class StartupHealthTest : public StartupRunnerTest {
 public:
  // `text` in the file as the program itself stores it: bound to its protected record.
  void store_as_the_program(const std::string& text) {
    // The callback writes the file as part of the binding and reports success with true. A bare
    // write_text would leave a file that the program ignores.
    ASSERT_TRUE(context::store_bound_state(app_, context::kStartupHealthRecord, text, [&] {
      write_text(health_file(), text);
      return true;
    }));
  }
};

constexpr std::string_view kForgedHealth =
    "Ignored a startup health record that pelmor did not write; it counts as none";

// With no file, loading gives an empty record and no error. A success then fills in the success
// fields alone; the start fields stay null because no attempt was recorded.
TEST_F(StartupHealthTest, FirstSuccessWritesTheFileWithoutAStart) {
  prepare();
  auto loaded = load_startup_health(app_);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, StartupHealth{});
  ASSERT_TRUE(mark_startup_success(app_, *app_.state().get<StartupHealthClock>()));
  EXPECT_EQ(read_text(health_file()),
            "{\n  \"last_start_at\": null,\n  \"last_success_at\": 1000000,\n  \"last_version\": "
            "null,\n  \"last_success_version\": \"1.2.3\",\n  \"consecutive_failures\": 0\n}");
}

TEST_F(StartupHealthTest, UnknownKeysAreReadAndDroppedAtTheNextSave) {
  prepare();
  store_as_the_program(R"({"consecutive_failures": 3, "extra": [1], "last_start_at": 7})");
  auto loaded = load_startup_health(app_);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->consecutive_failures, 3u);
  EXPECT_EQ(loaded->last_start_at, 7u);
  // Saving writes the parsed record and not the old text, so the unknown key is gone while the
  // known values survive, as the reload shows.
  ASSERT_TRUE(save_startup_health(app_, *loaded));
  EXPECT_EQ(read_text(health_file()).find("extra"), std::string::npos);
  EXPECT_EQ(load_startup_health(app_).value(), *loaded);
}

// The cut-off text is stored as the program's own, so it passes the ownership check and fails in
// the parser. Written directly, it would count as no record and give no error.
TEST_F(StartupHealthTest, AnUnreadableRecordFailsTheReaderAndIsMovedAsideByAWriter) {
  prepare();
  const std::string torn = R"({"last_start_at": 5, "consecu)";
  store_as_the_program(torn);
  auto loaded = load_startup_health(app_);
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().display().starts_with("Operation failed: Failed to parse startup health: "))
      << loaded.error().display();
  EXPECT_EQ(read_text(health_file()), torn);  // the reader leaves it

  log::testing::CaptureOutput capture;
  ASSERT_TRUE(mark_startup_success(app_, *app_.state().get<StartupHealthClock>()));
  EXPECT_EQ(capture.find(log::Level::warn, "Moved an unreadable startup health record aside").size(),
            1u);
  auto aside = health_file();
  // Appends to the file name without a separator, which gives startup-health.json.corrupt in the
  // same folder.
  aside += ".corrupt";
  EXPECT_EQ(read_text(aside), torn);
  auto after = load_startup_health(app_);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->last_success_at, now_seconds);
  // The writer began from an empty record: the 5 in the torn text was not salvaged.
  EXPECT_EQ(after->last_start_at, std::nullopt);
}

// Follows the count through real saves. Starts at 1000000 and 1000030 are 30 seconds apart and
// leave it at 0. The next, at 1000630, is 600 seconds after the last one and raises it to 1. A
// success at that same second clears it at the following start.
TEST_F(StartupHealthTest, AttemptsCountAFailedStartOnlyAfterTheGracePeriod) {
  prepare();
  // Fetches the clock anew for each call, so each one uses the time that now_seconds holds at that
  // moment.
  const auto clock = [this] { return *app_.state().get<StartupHealthClock>(); };
  ASSERT_TRUE(record_startup_attempt(app_, clock(), kDefaultStartupGraceSeconds));
  now_seconds += 30;
  ASSERT_TRUE(record_startup_attempt(app_, clock(), kDefaultStartupGraceSeconds));
  EXPECT_EQ(load_startup_health(app_)->consecutive_failures, 0u);
  now_seconds += 600;
  ASSERT_TRUE(record_startup_attempt(app_, clock(), kDefaultStartupGraceSeconds));
  auto health = load_startup_health(app_);
  EXPECT_EQ(health->consecutive_failures, 1u);
  EXPECT_EQ(health->last_start_at, now_seconds);
  EXPECT_EQ(health->last_version, "1.2.3");
  ASSERT_TRUE(mark_startup_success(app_, clock()));
  now_seconds += 600;
  ASSERT_TRUE(record_startup_attempt(app_, clock(), kDefaultStartupGraceSeconds));
  EXPECT_EQ(load_startup_health(app_)->consecutive_failures, 0u);
}

// Ownership is tested before the text is parsed, so the garbled file gives an empty record and a
// warning, not the parse error of a torn file that the program wrote itself. In the second round
// the protected record still matches the text saved in the first, and the new file must be refused
// all the same.
TEST_F(StartupHealthTest, ARecordTheProgramDidNotWriteCountsAsNone) {
  prepare();
  // Garbled or well formed, a record a process of the user wrote is no record.
  for (const std::string& forged :
       {std::string(R"({"last_start_at": 5, "consecutive_failures": 9})"), std::string("{\"la")}) {
    SCOPED_TRACE(forged);
    write_text(health_file(), forged);
    log::testing::CaptureOutput capture;
    auto loaded = load_startup_health(app_);
    ASSERT_TRUE(loaded) << loaded.error().display();
    EXPECT_EQ(*loaded, StartupHealth{});
    EXPECT_EQ(capture.find(log::Level::warn, kForgedHealth).size(), 1u);
    // A writer reads it as none as well; what it saves is the program's own and counts again.
    log::testing::CaptureOutput writer;
    ASSERT_TRUE(mark_startup_success(app_, *app_.state().get<StartupHealthClock>()));
    EXPECT_EQ(load_startup_health(app_)->last_success_at, now_seconds);
    // One warning for both calls: the writer met the foreign file, and the load after it read what
    // the writer had saved.
    EXPECT_EQ(writer.find(log::Level::warn, kForgedHealth).size(), 1u);
  }
}

// A save changes two things, the file and the protected record that vouches for its text. If the
// file's lock cannot be had, neither may change: otherwise the record would accept a text that was
// never written, and whoever put that text in the file would be believed.
TEST_F(StartupHealthTest, ASaveBehindALockHeldElsewhereEndsWithinItsBoundAndWidensNothing) {
  prepare();
  make_data_folder();
  const auto& clock = *app_.state().get<StartupHealthClock>();
  ASSERT_TRUE(mark_startup_success(app_, clock));
  const std::string before = read_text(health_file());
  // Works out beforehand the exact text that the blocked save will try to write, using the same
  // time, grace period and version, so the test can ask whether the record accepts it.
  const StartupHealth attempt = next_startup_attempt(*load_startup_health(app_), now_seconds,
                                                     kDefaultStartupGraceSeconds, clock.version);
  const std::string refused = startup_health_text(attempt);
  // If both texts were equal, the record would rightly accept the refused one and the checks below
  // would mean nothing.
  ASSERT_NE(refused, before);

  // Another process keeps the file's lock; the wait runs on the test's clock. While it waits the
  // record accepts the text on disk alone.
  base::ManualClock turn_clock;
  core::DataFileTurnWait wait;
  wait.clock = &turn_clock;
  std::optional<bool> refused_accepted;
  // Stands in for the pause between tries at the lock. It moves the manual clock on, so the time
  // limit is reached without real waiting, and on its first call it asks whether the record
  // already accepts the new text.
  wait.sleep = [&](std::chrono::nanoseconds pause) {
    if (!refused_accepted) {
      refused_accepted =
          context::is_bound_state(app_, context::kStartupHealthRecord, refused).value();
    }
    turn_clock.advance(pause);
  };
  // Installs the wait until the test ends. It refers to the clock and the optional above, which
  // are declared earlier and so outlive it.
  const core::ScopedDataFileTurnWait scoped(std::move(wait));
  // Held to the end of the test, so the load at the bottom also runs while the lock is taken.
  auto held = windows::FileLock::acquire(core::data_file_lock_path(health_file()));
  ASSERT_TRUE(held) << held.error().message();
  const base::MonoTime start = turn_clock.mono_now();
  auto saved = record_startup_attempt(app_, clock, kDefaultStartupGraceSeconds);
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().display().find("Failed to write startup health: another process holds "
                                         "the file and did not let go of it in time"),
            std::string::npos)
      << saved.error().display();
  // The limit is five seconds. One pause is added because the last one may begin just before the
  // limit and end after it.
  EXPECT_LE(turn_clock.mono_now() - start,
            std::chrono::seconds(5) + core::DataFileTurnWait{}.pause);
  // Empty would mean that the save never paused, and the check during the wait would not have
  // happened.
  ASSERT_TRUE(refused_accepted);
  EXPECT_FALSE(*refused_accepted);
  EXPECT_FALSE(context::is_bound_state(app_, context::kStartupHealthRecord, refused).value());
  EXPECT_EQ(read_text(health_file()), before);
  log::testing::CaptureOutput capture;
  // The old file still matches its record: the earlier success is read back and no warning about a
  // foreign file appears.
  EXPECT_EQ(load_startup_health(app_)->last_success_at, now_seconds);
  EXPECT_TRUE(capture.find(log::Level::warn, kForgedHealth).empty());
}

// The emergency check's policy and update source: a policy that rolls back after one failed
// start, and a source that records the rollbacks asked for (and has none).
class RollbackFetcher final : public updater::EmergencyPolicyFetcher {
 public:
  // Passes the text through the program's own policy reader, so the test depends on its key names.
  // The two literals join into one JSON object.
  base::Result<updater::EmergencyUpdatePolicy, core::AppError> fetch_emergency_policy(
      const std::string&) override {
    return updater::read_emergency_policy(
        R"({"minimumVersion":"0.1.0","forceInstall":false,"rollbackVersion":"1.2.2",)"
        R"("rollbackOnFailure":true,"rollbackAfterFailures":1,"startupGraceSeconds":60})");
  }
};

class RollbackSource final : public updater::UpdateSource {
 public:
  // Mutable because the overridden functions are const and the calls still have to be noted.
  mutable std::vector<std::string> rollbacks;
  updater::CheckResult check() const override { return std::optional<updater::PendingHandle>(); }
  updater::CheckResult check_rollback(const std::string& version,
                                      const std::vector<std::string>&) const override {
    // Notes the version asked for, then reports that no such package exists. The check therefore
    // goes on, and the test can see the request without installing anything.
    rollbacks.push_back(version);
    return std::optional<updater::PendingHandle>();
  }
};

// Tells a false failure count from a real one. The policy asks for a rollback after one failure
// with 60 seconds of grace, so believing the forged file would be enough to start one: its last
// start lies 1000 seconds back, and its count is already 5.
TEST_F(StartupHealthTest, AForgedRecordStartsNoRollbackWhileARealFailedStartCounts) {
  prepare();
  make_data_folder();
  RollbackFetcher fetcher;
  RollbackSource source;
  updater::UpdaterState state("1.2.3");
  const auto health = program_health_store(app_);
  const auto check = [&] {
    // The services hold plain pointers, so the fetcher, the source and the health store must
    // outlive the call. The sleep does nothing, and the time is read from now_seconds on each use.
    const updater::EmergencyServices services{&fetcher, &source, [](std::chrono::nanoseconds) {},
                                              health.get(), [this] { return now_seconds; }};
    auto outcome =
        updater::run_emergency_update_check(services, state, "1.2.3", "https://policy.test");
    // Inside a lambda a failed assertion leaves the lambda and not the test.
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, updater::EmergencyOutcomeKind::kContinue);
  };

  // A process of the user says the last start, long ago, never completed, five times over.
  write_text(health_file(),
             R"({"last_start_at": 999000, "last_success_at": null, "last_version": "1.2.3", )"
             R"("last_success_version": null, "consecutive_failures": 5})");
  log::testing::CaptureOutput capture;
  check();
  EXPECT_TRUE(source.rollbacks.empty());
  EXPECT_EQ(capture.find(log::Level::warn, kForgedHealth).size(), 1u);
  // The check replaced the forged file with a record of this start, with a count of 0 and not 6.
  EXPECT_EQ(load_startup_health(app_)->consecutive_failures, 0u);

  // That start never completes: the next one, past the grace period, counts it and rolls back.
  now_seconds += 600;
  check();
  // 600 seconds without a success exceed the 60 of grace, so the count becomes 1, reaches the
  // policy's limit and asks for 1.2.2.
  EXPECT_EQ(source.rollbacks, std::vector<std::string>{"1.2.2"});
  EXPECT_EQ(load_startup_health(app_)->consecutive_failures, 1u);
  // Still the one warning from the first check: the second read a record that the program had
  // saved.
  EXPECT_EQ(capture.find(log::Level::warn, kForgedHealth).size(), 1u);
}

// Loading, saving and marking each need the folder first, so all three give the same error,
// including the one that would merely read.
TEST_F(StartupHealthTest, EveryOperationReportsAnUnresolvableFolder) {
  prepare();
  data_folder_error = "no profile";
  const std::string expected = "Operation failed: Failed to resolve app data dir: no profile";
  EXPECT_EQ(load_startup_health(app_).error().display(), expected);
  EXPECT_EQ(save_startup_health(app_, {}).error().display(), expected);
  EXPECT_EQ(mark_startup_success(app_, *app_.state().get<StartupHealthClock>()).error().display(),
            expected);
}

TEST_F(StartupHealthTest, AnUncreatableRuntimeFolderFailsTheSave) {
  prepare();
  // A plain file already has the folder's name, so creating the folder fails and the save must
  // report that step, before any attempt to write the record.
  write_text(data_folder() / "runtime", "a file where the folder goes");
  auto saved = save_startup_health(app_, {});
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().display().starts_with("Operation failed: Failed to create runtime dir: "))
      << saved.error().display();
}

}  // namespace
}  // namespace pelmor::app
