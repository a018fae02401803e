/*
 * Takes an application context through its two stages: creation, which sets addresses, cache
 * lifetimes and the task supervisor, and directory initialisation, which adds the folders, cache
 * manager, key-value files and history store. Tests describe the surroundings in an
 * AppEnvironment, so the data folder is temporary and opening the history store can be faked or
 * made to fail. A facility that is not there yet answers with an error, which is checked before,
 * after and part-way through initialisation. Further tests cover which supervisor a spawned task
 * lands in, and links planted inside the data folder.
 */
#include "context/context.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/history/store.hpp"
#include "core/log/testing/capture_output.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/runtime/timer.hpp"
#include "core/windows/data_files.hpp"
#include "support/link_maker.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::context {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pelmor::testing::read_text;
using pelmor::testing::TempFolder;
using pelmor::testing::write_text;

// Owns what a test shares: a temporary folder, a runtime, a context that is created but not yet
// initialised, and a recorder for events. Tests call initialize_app_directories themselves, so
// they can prepare the folder or alter the environment first.
class ContextTest : public ::testing::Test {
 protected:
  // options() is static, so calling it here touches no member that is still unbuilt. The context
  // needs the runtime and is therefore made in the body.
  ContextTest() : runtime_(options()) {
    // The `.invalid` top-level domain is reserved and never resolves, so these addresses lead to
    // no real host.
    context_ = create_app_context("https://example.invalid", "https://example.invalid/api/v1",
                                  "https://example.invalid/policy.json", runtime_);
  }
  // Some tests leave coroutines sleeping for a day. A destructor's body runs before its members
  // are destroyed, so the runtime stops while the context and the event recorder still exist.
  ~ContextTest() override { runtime_.shutdown(); }

  static runtime::RuntimeOptions options() {
    runtime::RuntimeOptions options;
    options.worker_threads = 2;
    return options;
  }

  // Returns a new value on each call, which a test may change before use. The callbacks capture
  // the fixture, so the environment must not outlive it.
  AppEnvironment environment() {
    AppEnvironment environment;
    environment.resolve_data_folder = [this] {
      return base::Result<fs::path, std::string>(data_ / "pelmor");
    };
    // The version the cache is checked against: tests that store 0.4.0 beforehand keep their
    // cache, while one with 0.3.0 loses it.
    environment.package_version = "0.4.0";
    environment.events = events_;
    // The history store is its own subsystem: the test only sees where it is opened.
    environment.open_history_store = [this](const fs::path& file) {
      // Counts the calls and keeps the path, so a test can tell how often and where the store was
      // opened.
      ++history_opens_;
      history_file_ = file;
      // The aliasing constructor shares ownership of a dummy int but stores a null pointer. With
      // this environment a test may therefore ask only whether the store's cell is filled, and
      // must not dereference the store itself.
      return base::Result<std::shared_ptr<history::HistoryStore>, core::AppError>(
          std::shared_ptr<history::HistoryStore>(std::make_shared<int>(0), nullptr));
    };
    return environment;
  }

  // Declared first and so destroyed last, after the runtime and the context that work inside it.
  TempFolder data_;
  runtime::Runtime runtime_;
  std::shared_ptr<AppContext> context_;
  // Shared with the environment, so the events recorded during initialisation can be read
  // afterwards.
  std::shared_ptr<core::RecordingEventSink> events_ = std::make_shared<core::RecordingEventSink>();
  int history_opens_ = 0;
  fs::path history_file_;
};

TEST_F(ContextTest, ANewContextHasItsPresetsAndNoFacilities) {
  EXPECT_EQ(context_->api_host(), "https://example.invalid");
  EXPECT_EQ(context_->api_url(), "https://example.invalid/api/v1");
  EXPECT_EQ(context_->emergency_policy_url(), "https://example.invalid/policy.json");
  // Ten minutes, half an hour, one hour, one day, seven days and thirty days, in the order of the
  // enumerators.
  const std::chrono::seconds expected[] = {600s, 1800s, 3600s, 86400s, 604800s, 2592000s};
  // The cast relies on the enumerators running from 0 to 5 without gaps.
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(context_->cache_lifetime(static_cast<CacheLifetime>(i)), expected[i]);
  }
  EXPECT_EQ(context_->directories().error(),
            core::AppError::unexpected("AppContext directories not initialized"));
  EXPECT_EQ(context_->cache_manager().error(),
            core::AppError::unexpected("Cache manager not initialized"));
  EXPECT_EQ(context_->history_store().error(),
            core::AppError::unexpected("History store not initialized"));
  // Empty means that the check has not run yet, which differs from a check that ran and found
  // nothing to discard.
  EXPECT_FALSE(context_->cache_invalidation_outcome());
  // Unlike the facilities above, the supervisor is usable from creation on.
  EXPECT_EQ(context_->task_supervisor().active_tasks(), 0u);
}

TEST_F(ContextTest, InitializationCreatesTheDataFolders) {
  // Has to exist before the call, or the records written during initialisation would be missed.
  log::testing::CaptureOutput capture;
  ASSERT_TRUE(initialize_app_directories(*context_, environment()));
  const fs::path root = data_ / "pelmor";
  for (const auto relative : kDataSubfolders) {
    EXPECT_TRUE(fs::is_directory(root / fs::path(std::string(relative)))) << relative;
  }
  auto directories = context_->directories();
  ASSERT_TRUE(directories);
  EXPECT_EQ(directories->app_data_dir, root);
  EXPECT_EQ(directories->cache_dir, root / "cache");
  EXPECT_EQ(directories->logs_dir, root / "logs");
  EXPECT_EQ(directories->config_dir, root / "config");
  EXPECT_EQ(directories->state_dir, root / "state");
  EXPECT_EQ(directories->runtime_dir, root / "runtime");
  EXPECT_EQ(directories->history_dir, root / "history");
  ASSERT_TRUE(context_->history_store());
  // The environment's callback received the full file path, not just the history folder.
  EXPECT_EQ(history_file_, root / "history" / "history.db");
  EXPECT_TRUE(context_->cache_manager());
  EXPECT_TRUE(context_->kv_store_files());

  EXPECT_TRUE(capture.contains(log::Level::debug, "App paths initialised at"));
  // One completion record is expected, and it carries the folders as fields.
  const auto done = capture.find(log::Level::debug, "App directories initialized");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].target, "pelmor::app::context");
  EXPECT_TRUE(done[0].field("cache_dir"));
  EXPECT_TRUE(done[0].field("runtime_dir"));
}

// The cache here has content but no recorded version, which counts as a change: the old entry
// goes, the current version is written and one event reports it.
TEST_F(ContextTest, TheCacheIsCheckedAgainstTheVersionBeforeAnyStoreOpens) {
  write_text(data_ / "pelmor/cache/booster/old.bin", R"({"k": 1})");
  // The folder already holds a file, and without the mark it could be refused as one that belongs
  // to something else. The call returns an error if there is one, so false is success.
  ASSERT_FALSE(core::mark_data_folder(data_ / "pelmor"));
  ASSERT_TRUE(initialize_app_directories(*context_, environment()));
  auto outcome = context_->cache_invalidation_outcome();
  ASSERT_TRUE(outcome);
  // The outer optional says that the check ran, the inner value that it discarded the cache.
  EXPECT_TRUE(*outcome);
  EXPECT_FALSE(fs::exists(data_ / "pelmor/cache/booster/old.bin"));
  EXPECT_EQ(read_text(data_ / "pelmor/cache/metadata/cache_version"), "0.4.0");
  // The cache's subfolders are in place after the wipe, so stores can be opened at once.
  EXPECT_TRUE(fs::is_directory(data_ / "pelmor/cache/auth"));
  ASSERT_EQ(events_->events().size(), 1u);
  EXPECT_EQ(events_->events()[0].payload, R"({"scope":"versionChange","version":"0.4.0"})");
  // The startup task reads the outcome.
  auto waited = runtime::block_on(runtime_, context_->wait_cache_invalidation());
  EXPECT_TRUE(waited);
}

TEST_F(ContextTest, AnOldVersionsFreshEntryIsNeverServed) {
  // Written by version 0.3.0 an hour ago, fresh for another day: its shape may no longer be
  // this version's, so the first read after the update fetches.
  write_text(data_ / "pelmor/cache/metadata/cache_version", "0.3.0");
  // Going by its own expiry this entry would still be served, so a fetched value can only come
  // from the version check having removed it first.
  write_text(data_ / "pelmor/cache/booster/scheduled_tasks_cache.bin",
             R"({"scheduled_tasks_list": {"expires_at": 99999999999, "value": [1, 2, 3]}})");
  ASSERT_TRUE(initialize_app_directories(*context_, environment()));
  auto cache =
      runtime::block_on(runtime_, scheduled_tasks_cache_entry<std::vector<int>>(*context_));
  ASSERT_TRUE(cache) << cache.error();
  int fetches = 0;
  auto value = runtime::block_on(
      runtime_,
      (*cache)->get_or_fetch(
          [&fetches]() -> asio::awaitable<base::Result<std::vector<int>, core::AppError>> {
            // Counts through a reference to a local variable, which is fine because block_on
            // returns only once the coroutine has finished.
            ++fetches;
            co_return std::vector<int>{7};
          }));
  ASSERT_TRUE(value);
  // The first dereference opens the result, the second the handle to the value inside it.
  EXPECT_EQ(**value, std::vector<int>{7});
  EXPECT_EQ(fetches, 1);
}

// With the recorded version equal to the running one, neither the settings nor the cache entry is
// touched, and no event is sent.
TEST_F(ContextTest, AnExistingDataFolderIsLeftAsItIs) {
  write_text(data_ / "pelmor/config/app/user_settings.dat", R"({"locale":"de"})");
  write_text(data_ / "pelmor/cache/metadata/cache_version", "0.4.0");
  write_text(data_ / "pelmor/cache/booster/x.bin", "{}");
  ASSERT_TRUE(initialize_app_directories(*context_, environment()));
  EXPECT_EQ(read_text(data_ / "pelmor/config/app/user_settings.dat"), R"({"locale":"de"})");
  EXPECT_EQ(read_text(data_ / "pelmor/cache/booster/x.bin"), "{}");
  EXPECT_TRUE(events_->events().empty());
}

// The second call succeeds but changes nothing: the manager is the same object, the history store
// was opened once, and the folders stay where the first call put them.
TEST_F(ContextTest, ASecondCallKeepsWhatTheFirstMade) {
  ASSERT_TRUE(initialize_app_directories(*context_, environment()));
  auto manager = *context_->cache_manager();
  AppEnvironment other = environment();
  // A different folder makes a repeated initialisation visible: had it been used, `other` would
  // exist and the directories would point to it.
  other.resolve_data_folder = [this] {
    return base::Result<fs::path, std::string>(data_ / "other");
  };
  ASSERT_TRUE(initialize_app_directories(*context_, other));
  EXPECT_EQ(*context_->cache_manager(), manager);
  EXPECT_TRUE(context_->history_store());
  EXPECT_EQ(context_->directories()->app_data_dir, data_ / "pelmor");
  EXPECT_EQ(history_opens_, 1);
  EXPECT_FALSE(fs::exists(data_ / "other"));
}

// The data folder is resolved before anything is created, so this failure leaves the disk and the
// context as they were. The resolver's own text ends up behind a fixed prefix in the error.
TEST_F(ContextTest, AnUnresolvableDataFolderFailsAndCreatesNothing) {
  AppEnvironment env = environment();
  env.resolve_data_folder = [] {
    return base::Result<fs::path, std::string>(base::Unexpected(std::string("no known folder")));
  };
  auto result = initialize_app_directories(*context_, env);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            core::AppError::operation("Failed to resolve app data dir: no known folder"));
  EXPECT_FALSE(context_->directories());
  EXPECT_FALSE(context_->cache_manager());
  EXPECT_FALSE(fs::exists(data_ / "pelmor"));
}

TEST_F(ContextTest, AFileInThePlaceOfAFolderStopsTheCreation) {
  // A plain file takes the name of a folder that has to be created, and so makes the creation fail
  // part-way.
  write_text(data_ / "pelmor/state", "not a folder");
  // Marked so that the start gets past the ownership check and fails at the file itself.
  ASSERT_FALSE(core::mark_data_folder(data_ / "pelmor"));
  auto result = initialize_app_directories(*context_, environment());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), core::AppError::Kind::kIo);
  // Only the text up to the colon is compared, as the cause that follows can differ between
  // systems.
  const std::string prefix = "Failed to create " + core::path_text(data_ / "pelmor/state") + ": ";
  EXPECT_TRUE(std::string(result.error().message()).starts_with(prefix))
      << result.error().display();
  // The twelve folders before it exist.
  for (std::size_t i = 0; i < 12; ++i) {
    // Folders are created in the order of kDataSubfolders, with `state` at index 12. An entry
    // added before it would change the loop's bound.
    EXPECT_TRUE(fs::is_directory(data_ / "pelmor" / fs::path(std::string(kDataSubfolders[i]))));
  }
  // Folders may be left on disk after such a failure, but the context gets none of its facilities.
  EXPECT_FALSE(context_->directories());
  EXPECT_FALSE(context_->cache_manager());
  EXPECT_FALSE(context_->history_store());
}

// A failure to open the history store comes after the directories and the cache manager were set,
// and they stay. The call reports the error, yet the context remains usable for everything but
// history.
TEST_F(ContextTest, AHistoryStoreThatCannotOpenLeavesOnlyItsCellEmpty) {
  AppEnvironment env = environment();
  env.open_history_store = [](const fs::path&) {
    return base::Result<std::shared_ptr<history::HistoryStore>, core::AppError>(
        base::Unexpected(core::AppError::operation("database is locked")));
  };
  auto result = initialize_app_directories(*context_, env);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), core::AppError::operation("database is locked"));
  EXPECT_TRUE(context_->directories());
  EXPECT_TRUE(context_->cache_manager());
  EXPECT_FALSE(context_->history_store());
}

// A link planted at the history database of a data folder the program already uses (a symbolic
// link, or where none can be made a hard link): the next start moves it aside, with one warning,
// and goes on with a new database, the file it points to untouched. Once it ended every start.
TEST_F(ContextTest, ALinkAtTheHistoryDatabaseLeavesTheStartGoingOnWithANewDatabase) {
  AppEnvironment env = environment();
  // Uses the real store in place of the fixture's fake, as the test needs an actual database file.
  env.open_history_store = [](const fs::path& database) {
    return history::open_history_store(database);
  };
  ASSERT_TRUE(initialize_app_directories(*context_, env));
  const fs::path database = data_ / "pelmor/history/history.db";
  ASSERT_TRUE(fs::exists(database));
  // Dropping the context lets go of the store. On Windows a file that is still open usually cannot
  // be removed.
  context_.reset();

  TempFolder outside;
  write_text(outside / "other.db", "another program's file");
  fs::remove(database);
  // Both helpers return an error, which is true on failure. The hard link is tried only if the
  // symbolic link failed, and the test is skipped only if both did.
  if (pelmor::testing::make_file_symlink(outside / "other.db", database) &&
      pelmor::testing::make_hard_link(outside / "other.db", database)) {
    GTEST_SKIP() << "no link can be made here";
  }
  // Starts after the first initialisation, so the single warning expected below belongs to the
  // second start.
  log::testing::CaptureOutput capture;
  auto next = create_app_context("", "", "", runtime_);
  auto started = initialize_app_directories(*next, env);
  ASSERT_TRUE(started) << started.error().display();
  auto store = next->history_store();
  ASSERT_TRUE(store) << store.error().display();
  // Reads through the store to show that the new database works, beyond merely having been opened.
  auto listed = runtime::block_on(runtime_, history::list_history_entries(**store, "a.json"));
  ASSERT_TRUE(listed) << listed.error().display();
  EXPECT_TRUE(listed->empty());
  EXPECT_EQ(capture.find(log::Level::warn, "moved aside").size(), 1u);
  // The += operator appends to the path without a separator, which gives `history.db.corrupt`.
  EXPECT_TRUE(fs::exists(fs::path(database) += ".corrupt"));
  EXPECT_EQ(read_text(outside / "other.db"), "another program's file");
}

// Before initialisation the snapshot paths and the cache entry each give an error; afterwards the
// same context answers with real paths, so the earlier failure was not remembered.
TEST_F(ContextTest, FeatureLocationsNeedTheFolders) {
  auto tasks = scheduled_tasks_snapshot_path(*context_);
  ASSERT_FALSE(tasks);
  EXPECT_EQ(tasks.error(), core::AppError::unexpected("AppContext directories not initialized"));
  auto services = services_snapshot_path(*context_);
  ASSERT_FALSE(services);
  // This function reports plain text where the one above returns an AppError, hence the kind's
  // prefix in front of the message.
  EXPECT_EQ(services.error(), "Unexpected error: AppContext directories not initialized");
  auto cache =
      runtime::block_on(runtime_, scheduled_tasks_cache_entry<std::vector<int>>(*context_));
  ASSERT_FALSE(cache);
  // Two prefixes pile up: the function's own, then the one from the AppError's text.
  EXPECT_EQ(cache.error(),
            "Failed to resolve cache manager: Unexpected error: Cache manager not initialized");

  ASSERT_TRUE(initialize_app_directories(*context_, environment()));
  const fs::path root = data_ / "pelmor";
  EXPECT_EQ(scheduled_tasks_snapshot_path(*context_)->path,
            root / fs::path("state/booster/scheduled_tasks.json").make_preferred());
  EXPECT_EQ(services_snapshot_path(*context_)->path,
            root / fs::path("state/booster/services.json").make_preferred());
  EXPECT_EQ(uwp_apps_snapshot_path(*context_)->path,
            root / fs::path("state/uninstaller/uwp_apps.json").make_preferred());
  EXPECT_EQ(installed_software_snapshot_path(*context_)->path,
            root / fs::path("state/uninstaller/installed_software.json").make_preferred());
  EXPECT_EQ(installed_software_count_snapshot_path(*context_)->schema_version, 1u);

  auto entry =
      runtime::block_on(runtime_, scheduled_tasks_cache_entry<std::vector<int>>(*context_));
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_EQ((*entry)->store_key(), "scheduled_tasks_list");
  // The same half hour as the second lifetime preset.
  EXPECT_EQ((*entry)->ttl(), 1800s);
  EXPECT_EQ((*entry)->store().path(),
            root / fs::path("cache/booster/scheduled_tasks_cache.bin").make_preferred());
}

TEST_F(ContextTest, TheContextSpawnsThroughItsSupervisor) {
  // The lambda captures nothing, so the coroutine does not depend on the closure, which is gone
  // when this statement ends.
  context_->spawn_background_task(
      "startup:background", []() -> asio::awaitable<void> { co_await runtime::sleep_for(24h); }());
  // Returns although the task is still asleep: it waits for running work to settle, not for tasks
  // to end.
  runtime_.wait_idle();
  EXPECT_EQ(context_->task_supervisor().task_names(),
            std::vector<std::string>{"startup:background"});
}

// Sleeps long enough for a spawned task to be listed still when a test reads the supervisor's
// names.
asio::awaitable<void> waits_a_day() { co_await runtime::sleep_for(24h); }

TEST_F(ContextTest, SpawnersTrackUnderTheManagedContextOrRunPlain) {
  commands::AppHandle app;
  // No managed context: the work runs, untracked.
  bool ran = false;
  // The flag is a parameter, not a capture. An asio coroutine starts only when it is run, and by
  // then the closure with its captures would be gone, while parameters live on in the coroutine's
  // frame.
  auto body = [](bool& done) -> asio::awaitable<void> {
    done = true;
    co_return;
  }(ran);
  spawn_post_auth_bootstrap(app, runtime_, "login", std::move(body));
  runtime_.wait_idle();
  EXPECT_TRUE(ran);
  // Without a managed context there is no supervisor to find, which is why the work above ran
  // untracked.
  EXPECT_FALSE(managed_task_supervisor(app));

  // From here on the same handle leads to the fixture's context, and the spawners find its
  // supervisor through it.
  ASSERT_TRUE(app.state().manage(context_));
  spawn_post_auth_bootstrap(app, runtime_, "verify_2fa", waits_a_day());
  spawn_oauth_post_auth_bootstrap(app, runtime_, "oauth_login", waits_a_day());
  spawn_background_token_refresh(app, runtime_, waits_a_day());
  // A null supervisor means that none was given, so the managed one is used.
  spawn_uninstall_monitor(app, runtime_, nullptr, "job-1", waits_a_day());
  spawn_leftover_scan(app, runtime_, nullptr, "job-1", waits_a_day());
  runtime_.wait_idle();
  // Names are a fixed prefix plus the caller's label or job, such as `verify_2fa`; the token
  // refresh has no label. They are listed in the order of spawning.
  EXPECT_EQ(context_->task_supervisor().task_names(),
            (std::vector<std::string>{
                "auth:post-auth-bootstrap:verify_2fa", "auth:oauth-post-auth-bootstrap:oauth_login",
                "auth:background-token-refresh", "uninstaller:workflow:monitor:job-1",
                "uninstaller:workflow:scan:job-1"}));
}

// Both supervisors are available here, so the empty managed one shows that the task went to the
// given one alone, not to both.
TEST_F(ContextTest, AGivenSupervisorComesBeforeTheManagedOne) {
  commands::AppHandle app;
  ASSERT_TRUE(app.state().manage(context_));
  TaskSupervisor workflow(runtime_);
  spawn_leftover_scan(app, runtime_, &workflow, "job-2", waits_a_day());
  runtime_.wait_idle();
  EXPECT_EQ(workflow.task_names(), std::vector<std::string>{"uninstaller:workflow:scan:job-2"});
  EXPECT_EQ(context_->task_supervisor().active_tasks(), 0u);
}

TEST_F(ContextTest, TheWorkflowRestoreGetsTheSupervisorItRunsUnder) {
  commands::AppHandle app;
  const TaskSupervisor& supervisor = context_->task_supervisor();
  // The restore spawns the stored workflow's scan through the supervisor it was handed.
  spawn_workflow_restore(app, supervisor, [this](commands::AppHandle, TaskSupervisor handed) {
    // The supervisor and the runtime are passed as parameters and so live in the coroutine's
    // frame, which keeps the address of `s` valid for the call below.
    return [](TaskSupervisor s, runtime::Runtime& rt) -> asio::awaitable<void> {
      // The handle is empty and offers no managed context, so the scan can be tracked only through
      // the supervisor handed in.
      spawn_leftover_scan(commands::AppHandle(), rt, &s, "job-3", waits_a_day());
      co_await waits_a_day();  // still registered when the test looks
    }(std::move(handed), runtime_);
  });
  runtime_.wait_idle();
  // Both tasks appear under the context's supervisor, so the object handed to the restore shares
  // its task list instead of keeping one of its own.
  EXPECT_EQ(supervisor.task_names(), (std::vector<std::string>{"uninstaller:workflow:restore",
                                                               "uninstaller:workflow:scan:job-3"}));
}

// Here the folder does not exist beforehand, and initialisation leaves the mark by which later
// starts recognise it.
TEST_F(ContextTest, ANewDataFolderIsMarkedAsTheProgramsOwn) {
  ASSERT_TRUE(initialize_app_directories(*context_, environment()));
  EXPECT_TRUE(core::is_marked_data_folder(data_ / "pelmor"));
}

TEST_F(ContextTest, AFolderThatHoldsSomethingElseIsRefusedAndKeepsItsFiles) {
  // A subfolder called `cache` is not enough to make the folder the program's own. The refusal has
  // to come before the cache check, which would otherwise wipe this file.
  write_text(data_ / "pelmor/cache/pip/wheel.bin", "someone else's");
  write_text(data_ / "pelmor/notes.txt", "mine");
  auto initialized = initialize_app_directories(*context_, environment());
  ASSERT_FALSE(initialized);
  EXPECT_NE(initialized.error().display().find("holds no data folder of the program"),
            std::string::npos)
      << initialized.error().display();
  EXPECT_EQ(read_text(data_ / "pelmor/cache/pip/wheel.bin"), "someone else's");
  // The refusal also comes before any folder is created, and the folder stays unmarked.
  EXPECT_FALSE(fs::exists(data_ / "pelmor/config"));
  EXPECT_FALSE(core::is_marked_data_folder(data_ / "pelmor"));
}

// A folder of the data folder that is a link: the cache's link is replaced by a real folder, any
// other is refused; the link's target is never written.
TEST_F(ContextTest, ALinkedSubfolderIsNeverWrittenThrough) {
  // One linked subfolder per case, and whether the start is refused because of it.
  struct Case {
    const char* folder;
    bool refused;
  };
  for (const Case c :
       {Case{"cache", false}, Case{"config", true}, Case{"logs", true}, Case{"history", true}}) {
    SCOPED_TRACE(c.folder);
    TempFolder data;
    TempFolder outside;
    // The mark makes the folder count as the program's own, so a refusal can only be due to the
    // link.
    ASSERT_FALSE(core::mark_data_folder(data.path()));
    if (auto error = pelmor::testing::make_directory_symlink(outside.path(), data / c.folder)) {
      GTEST_SKIP() << "a folder symlink cannot be made here: " << error.message();
    }
    // A context that is already initialised would keep its first folders, so each case needs a new
    // one.
    auto context = create_app_context("", "", "", runtime_);
    AppEnvironment env = environment();
    env.resolve_data_folder = [&data] { return base::Result<fs::path, std::string>(data.path()); };
    auto initialized = initialize_app_directories(*context, env);
    EXPECT_EQ(!initialized, c.refused);
    if (c.refused) {
      EXPECT_NE(initialized.error().display().find("is a link"), std::string::npos)
          << initialized.error().display();
    } else {
      auto kind = windows::entry_kind(data / c.folder);
      ASSERT_TRUE(kind);
      // The name now belongs to a real directory, so the link is gone rather than followed.
      EXPECT_EQ(*kind, windows::EntryKind::kDirectory);
    }
    // Holds for the cache as well, although that case goes on to create folders below the name
    // that was a link.
    EXPECT_TRUE(fs::is_empty(outside.path()));
  }
}

// The names in `folder` with their bytes, to show that nothing there changed.
std::map<std::string, std::string> contents_of(const fs::path& folder) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : fs::directory_iterator(folder)) {
    // A subfolder is noted by name only and not entered, so a caller that cares about its files
    // has to list it separately.
    contents[entry.path().filename().string()] =
        entry.is_regular_file() ? read_text(entry.path()) : std::string("<folder>");
  }
  return contents;
}

// A folder of the data folder swapped for a junction while the program runs, between two saves
// of a store: the second save is refused, and the link's target (which holds an unreadable file of
// the store's name, which a save would move aside) keeps its files as they were.
TEST_F(ContextTest, AFolderSwappedForALinkBetweenTwoSavesChangesNothingOutside) {
  // Swaps the file's direct parent and then a folder further up, so a check of the last folder
  // alone would not pass both rounds.
  for (const char* swapped : {"config/app", "config"}) {
    SCOPED_TRACE(swapped);
    TempFolder data;
    TempFolder outside;
    fs::create_directories(outside / "app");
    // With either folder swapped, the store's path would lead to this file: config/app stands for
    // outside/app, and config for outside, which has an app folder of its own.
    write_text(outside / "app/user_settings.dat", "{ torn");
    write_text(outside / "user_settings.dat", "{ torn");
    const auto before = contents_of(outside.path());
    const auto before_app = contents_of(outside / "app");
    auto context = create_app_context("", "", "", runtime_);
    AppEnvironment env = environment();
    env.resolve_data_folder = [&data] { return base::Result<fs::path, std::string>(data.path()); };
    ASSERT_TRUE(initialize_app_directories(*context, env));
    auto files = context->kv_store_files();
    ASSERT_TRUE(files);
    auto store = (*files)->open("config/app/user_settings.dat");
    ASSERT_TRUE(store) << store.error().message;
    store->set("locale", "de");
    // The first save works through the real folder, so the later refusal is due to the swap alone.
    ASSERT_TRUE(store->save());

    // config/app (or config) goes aside, and a link to the outside folder takes its name.
    const fs::path folder = data / swapped;
    // Renamed rather than deleted, which frees the name for the link within the same data folder.
    fs::rename(folder, fs::path(folder) += ".moved");
    const fs::path target = std::string_view(swapped) == "config" ? outside.path() : outside / "app";
    // A junction needs no privilege on Windows (a symbolic link on the host).
    if (auto error = pelmor::testing::make_junction(target, folder)) {
      GTEST_SKIP() << "a junction cannot be made here: " << error.message();
    }
    // The store opened before the swap is used again, so the path has to be checked at each save
    // and not just on opening.
    store->set("locale", "fr");
    auto saved = store->save();
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().message.find("link"), std::string::npos) << saved.error().message;
    EXPECT_EQ(contents_of(outside.path()), before);
    EXPECT_EQ(contents_of(outside / "app"), before_app);
    // A store opened after the swap reads and moves nothing there either.
    EXPECT_FALSE((*files)->open("config/app/other.dat"));
    // Compared again because opening a store could also move an unreadable file aside.
    EXPECT_EQ(contents_of(outside / "app"), before_app);
  }
}

}  // namespace
}  // namespace pelmor::context
