// The scheduled-task commands through the real dispatcher over a simulated Task Scheduler and a
// data folder with a real history database.
#include "features/booster/scheduled_tasks/commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/install.hpp"
#include "commands/invoke.hpp"
#include "context/booster_history.hpp"
#include "context/context.hpp"
#include "context/journal.hpp"
#include "support/feature_gates.hpp"
#include "core/log/testing/capture_output.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "core/windows/sim/standard_messages.hpp"
#include "features/booster/scheduled_tasks/enumeration.hpp"
#include "features/booster/scheduled_tasks/state_change.hpp"
#include "features/booster/scheduled_tasks/task_history.hpp"
#include "support/dispatch_call.hpp"
#include "support/managed_machine.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::booster {
namespace {

using commands::InvokeReply;
using commands::ReplyStatus;
using windows::TaskDefinition;
using windows::TaskRunInfo;
using windows::TaskState;
using windows::TaskTriggerType;

// Checks listing, caching, switching, history and reverting of tasks from the command down to the
// simulated machine. A fixture installs the program, and the tests plant tasks and faults, send
// commands by name and compare the replies with the history, the snapshot file and the log. A
// listing is answered from a cache or by a walk on the shared STA thread, and its snapshot on disk
// answers when the scheduler cannot be reached. A switch checks the id and changes the task;
// success records an entry and drops the cached list, while failure records an entry and keeps it.
// Some tests call the walk, the id check or the switch directly.
constexpr std::uint32_t kAccessDenied = 0x80070005;

TaskDefinition definition_with(std::string author, std::string description, bool enabled = true) {
  TaskDefinition d;
  d.registration_info.author = std::move(author);
  d.registration_info.description = std::move(description);
  d.settings.enabled = enabled;
  return d;
}

// A gate whose enabled flags a test can change after the program is installed.
class SwitchableGate final : public context::FeatureGate {
 public:
  explicit SwitchableGate(std::vector<std::string> enabled) { set(std::move(enabled)); }
  // Replaces the whole set of flags: set({"booster"}) also turns booster_task_scheduler off.
  void set(std::vector<std::string> enabled) {
    gate_ = std::make_shared<pelmor::testing::FlagSnapshotGate>(std::move(enabled));
  }
  asio::awaitable<base::Result<void, core::AppError>> require(
      std::vector<std::string> keys) const override {
    // Asks whichever inner gate is current at the time of the call. The app state holds this outer
    // object, so a later set() takes effect without installing the program again.
    co_return co_await gate_->require(std::move(keys));
  }

 private:
  std::shared_ptr<pelmor::testing::FlagSnapshotGate> gate_;
};

// Gives each test its own program, data folder, simulated machine and runtime. Tests plant tasks
// and faults through scheduler() and sim_, run commands with call(), and read the outcome back
// from the history and the snapshot file.
class ScheduledTasksTest : public ::testing::Test {
 protected:
  // `machine`: the one the commands work on, when not the simulated machine `sim_`.
  explicit ScheduledTasksTest(windows::Machine* machine = nullptr)
      : runtime_(options()), table_(runtime_) {
    // The app state is filled first, with the context over the temporary data folder, the gate and
    // the machine; the program is installed last, on top of them. Both install steps return a list
    // that must be empty.
    EXPECT_TRUE(context::install_app_context(app_, runtime_, data_.path()).empty());
    app_.state().manage<context::FeatureGate>(gate_);
    // With another machine passed in, the commands no longer see sim_, so tasks and faults planted
    // there have no effect on them.
    pelmor::testing::manage_machine(app_, machine != nullptr ? *machine : sim_.machine());
    EXPECT_TRUE(app::install_program(table_, app_).empty());
  }
  // The destructor body runs before any member is destroyed, so the runtime is shut down while the
  // app, the table and the simulated machine still exist.
  ~ScheduledTasksTest() override { runtime_.shutdown(); }

  // Static, because the constructor calls it while the members are still being built.
  static runtime::RuntimeOptions options() {
    runtime::RuntimeOptions options;
    options.worker_threads = 3;
    return options;
  }

  // Blocks the test thread until the reply is there. A test that needs a command to overlap with
  // other work must use start_command and keep the future.
  InvokeReply call(std::string name, std::string_view arguments = "{}") {
    return pelmor::testing::start_command(table_, app_, std::move(name), arguments).get();
  }
  windows::sim::SimTaskScheduler& scheduler() { return sim_.task_scheduler(); }
  // A failed read is reported as a test failure and gives an empty list, so the caller's own
  // checks still run.
  std::vector<history::OperationJournalEntry> journal() {
    auto entries = runtime::block_on(runtime_, context::read_journal_entries(app_, std::nullopt));
    EXPECT_TRUE(entries);
    return entries ? *entries : std::vector<history::OperationJournalEntry>{};
  }
  // The journal can hold records of other features as well, so only the booster ones are
  // converted. Moving each record out is fine because journal() returns a list of its own.
  std::vector<history::BoosterHistoryEntry> booster_entries() {
    std::vector<history::BoosterHistoryEntry> out;
    for (auto& record : journal()) {
      if (record.feature == history::OperationJournalFeature::kBooster) {
        out.push_back(history::history_record_to_booster_entry(std::move(record)));
      }
    }
    return out;
  }
  std::filesystem::path snapshot_file() const {
    return data_.path() / "state" / "booster" / "scheduled_tasks.json";
  }

  // Declaration order matters. runtime_ must come before table_, which is built from it, and since
  // members are destroyed in reverse, the app, the table and the runtime go before the machine and
  // the data folder they work on.
  std::shared_ptr<SwitchableGate> gate_ = std::make_shared<SwitchableGate>(
      std::vector<std::string>{"booster", "booster_task_scheduler"});
  pelmor::testing::TempFolder data_;
  windows::sim::SimMachine sim_;
  runtime::Runtime runtime_;
  commands::CommandTable table_;
  commands::AppHandle app_;
};

TEST_F(ScheduledTasksTest, ListsTasksByteForByte) {
  TaskDefinition updater = definition_with("Vendor Inc.", "Keeps it fresh");
  updater.registration_info.date = "2023-04-01T10:00:00";
  updater.triggers.push_back({.type = TaskTriggerType::logon, .id = {}, .user_id = {}, .delay = {},
                              .start_boundary = {}, .end_boundary = {}});
  // The result 0x41303 is 267011 in decimal; the expected record shows both forms. The empty run
  // times become null.
  scheduler().put_task("\\Vendor\\Updater", updater,
                       TaskRunInfo{.state = TaskState::ready,
                                   .last_run_time = "",
                                   .next_run_time = "",
                                   .last_task_result = 0x41303});
  // The last argument is the task's XML. The definition has no author, date or triggers, yet the
  // expected record shows a publisher, "x-date" and multipleTriggers, so these are taken from the
  // XML. The date is passed on even though it is no date, while run times are cut to the minute:
  // 14:07:59 becomes 14:07 and is not rounded up.
  scheduler().put_task(
      "\\alpha", definition_with("", "", false),
      TaskRunInfo{.state = TaskState::disabled,
                  .last_run_time = "2024-03-05T14:07:59",
                  .next_run_time = "2024-03-06T00:00:00",
                  .last_task_result = 0},
      "<Task><RegistrationInfo><Author>Microsoft Corporation</Author><Date>x-date</Date>"
      "</RegistrationInfo><Triggers><BootTrigger/><LogonTrigger/></Triggers></Task>");
  scheduler().put_task("\\Microsoft\\Windows\\Defrag\\ScheduledDefrag", definition_with("M", ""));
  // Joins the \Microsoft folder created by the line before and so is listed under that spelling.
  // It is not left out, because the listing's exclusion is case-sensitive and "windowsX" does not
  // begin with "Windows". The cast keeps the 32 bits of 0x80070005, which read as -2147024891.
  scheduler().put_task("\\microsoft\\windowsX\\Lower", definition_with("", ""),
                       TaskRunInfo{.state = TaskState::running,
                                   .last_run_time = "",
                                   .next_run_time = "",
                                   .last_task_result = static_cast<std::int32_t>(kAccessDenied)});

  const InvokeReply reply = call("get_scheduled_tasks");
  ASSERT_EQ(reply.status, ReplyStatus::kOk) << reply.body;
  // The order is alpha, Lower, Updater: by name without regard to case, not by folder. One piece
  // uses the raw string delimiter x, because its text contains a closing parenthesis followed by a
  // quote, which would end a plain raw string.
  EXPECT_EQ(
      reply.body,
      R"([{"id":"\\alpha","name":"alpha","path":"\\","description":"","status":"disabled",)"
      R"("lastRun":"2024-03-05 14:07","nextRun":"2024-03-06 00:00",)"
      R"("publisher":"Microsoft Corporation","verified":true,)"
      R"("frequency":{"other":"multipleTriggers"},"source":"taskScheduler",)"
      R"x("lastRunResult":"The operation completed successfully (0)","lastRunCode":0,)x"
      R"("created":"x-date"},)"
      R"({"id":"\\Microsoft\\windowsX\\Lower","name":"Lower","path":"\\Microsoft\\windowsX",)"
      R"("description":"","status":"enabled","lastRun":null,"nextRun":null,"publisher":null,)"
      R"("verified":false,"frequency":"unknown","source":"taskScheduler",)"
      R"("lastRunResult":"0x80070005","lastRunCode":-2147024891,"created":null},)"
      R"({"id":"\\Vendor\\Updater","name":"Updater","path":"\\Vendor",)"
      R"("description":"Keeps it fresh","status":"enabled","lastRun":null,"nextRun":null,)"
      R"("publisher":"Vendor Inc.","verified":false,"frequency":"atLogon",)"
      R"("source":"taskScheduler","lastRunResult":"0x00041303","lastRunCode":267011,)"
      R"("created":"2023-04-01T10:00:00"}])");
}

TEST_F(ScheduledTasksTest, WalkKeepsGoingPastFailuresAndKeepsNameOrder) {
  scheduler().put_task("\\Denied\\Lost", definition_with("", ""));
  scheduler().put_task("\\Denied\\Below\\Kept", definition_with("", ""));
  scheduler().put_task("\\Blind\\Own", definition_with("", ""));
  scheduler().put_task("\\Blind\\Hidden\\Unseen", definition_with("", ""));
  scheduler().put_task("\\Names\\beta", definition_with("GEN DIGITAL INC.", ""));
  scheduler().put_task("\\Names\\Alpha", definition_with("", ""));
  scheduler().put_task("\\Names\\Nameless", definition_with("", ""));
  // Each fault costs something different. \Denied loses its own tasks but its subfolder is still
  // walked; \Blind keeps its own tasks but its subfolders stay unseen; a task without a readable
  // name is dropped; a task without a readable state is kept.
  sim_.add_fault({.call = "task_scheduler.tasks", .path = "\\Denied", .code = kAccessDenied});
  sim_.add_fault(
      {.call = "task_scheduler.folder_names", .path = "\\Blind", .code = kAccessDenied});
  sim_.add_fault(
      {.call = "task_scheduler.name", .path = "\\Names\\Nameless", .code = kAccessDenied});
  sim_.add_fault(
      {.call = "task_scheduler.state", .path = "\\Names\\Alpha", .code = kAccessDenied});

  log::testing::CaptureOutput capture;
  auto result = collect_scheduled_tasks(sim_.machine());
  ASSERT_TRUE(result) << result.error().display();
  std::vector<std::string> ids;
  for (const auto& t : result->tasks) ids.push_back(t.id);
  // Sorted by name across all folders: Alpha, beta, Kept, Own.
  EXPECT_EQ(ids, (std::vector<std::string>{"\\Names\\Alpha", "\\Names\\beta", "\\Denied\\Below\\Kept",
                                           "\\Blind\\Own"}));
  EXPECT_EQ(result->tasks[0].status, TaskStatus::kDisabled);  // its state could not be read
  EXPECT_TRUE(result->tasks[1].verified);
  EXPECT_FALSE(result->tasks[0].verified);
  const std::string denied = windows::sim::sim_error(kAccessDenied).display();
  // Four faults give three issues, as the unreadable state is not reported. An issue names the
  // folder, and for the nameless task that is its parent folder.
  EXPECT_EQ(result->issues,
            (std::vector<std::string>{"get subfolders [\\Blind]: " + denied,
                                      "get tasks [\\Denied]: Failed to get tasks: " + denied,
                                      "read task name [\\Names]: " + denied}));
  EXPECT_TRUE(result->partial_failure);
  EXPECT_TRUE(capture.contains(log::Level::warn, "Scheduled task enumeration completed with partial failures"));
  // The count covers every issue, but only the first three are quoted: five issues give "a; b; c".
  EXPECT_EQ(enumeration_summary({"a", "b", "c", "d", "e"}),
            "5 error(s) during enumeration. Sample: a; b; c");
}

TEST_F(ScheduledTasksTest, OnlyProtectedFoldersGiveAnEmptyListWithoutIssues) {
  scheduler().put_task("\\Microsoft\\Windows\\Defrag\\ScheduledDefrag", definition_with("", ""));
  // WindowsApps only begins like the Windows folder, yet it is left out too, since the exclusion
  // works on the beginning of the path.
  scheduler().put_task("\\Microsoft\\WindowsApps\\Store", definition_with("", ""));
  scheduler().put_task("\\Microsoft\\XblGameSave\\Sync", definition_with("", ""));
  auto result = collect_scheduled_tasks(sim_.machine());
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->tasks.empty());
  // Leaving a folder out on purpose is not a failure, so it must add no issue and set no partial
  // flag.
  EXPECT_TRUE(result->issues.empty());
  EXPECT_FALSE(result->partial_failure);
  const InvokeReply reply = call("get_scheduled_tasks");
  EXPECT_EQ(reply.body, "[]");
}

TEST_F(ScheduledTasksTest, ConnectionFailureFailsTheListingUnlessASnapshotAnswers) {
  // The data folder is still new and has no snapshot, so the connection error has to reach the
  // caller.
  sim_.fail_next("task_scheduler.connect", kAccessDenied);
  InvokeReply reply = call("get_scheduled_tasks");
  ASSERT_EQ(reply.status, ReplyStatus::kError);
  EXPECT_NE(reply.body.find("Failed to get scheduled tasks: Windows error: " +
                            windows::sim::sim_error(kAccessDenied).display()),
            std::string::npos)
      << reply.body;

  scheduler().put_task("\\Kept", definition_with("", ""));
  reply = call("get_scheduled_tasks");
  ASSERT_EQ(reply.status, ReplyStatus::kOk) << reply.body;
  ASSERT_TRUE(std::filesystem::exists(snapshot_file()));
  const std::string listed = reply.body;
  // The command removes the snapshot as well as the cached list; otherwise a later failure could
  // bring back the list the user had just thrown away.
  ASSERT_EQ(call("invalidate_tasks_cache").body, "null");
  EXPECT_FALSE(std::filesystem::exists(snapshot_file()));
  // A fresh listing writes it again; with the cache cleared and the scheduler failing, the
  // snapshot answers.
  ASSERT_EQ(call("get_scheduled_tasks").status, ReplyStatus::kOk);
  auto manager = app_.state().get<context::AppContext>()->cache_manager();
  ASSERT_TRUE(manager);
  // Unlike the command, this call clears the cache and leaves the snapshot file, which sets up the
  // case of an empty cache with a snapshot at hand.
  ASSERT_TRUE(runtime::block_on(
      runtime_, clear_scheduled_tasks_cache(*app_.state().get<context::AppContext>())));
  // The new task makes the source visible: the reply can equal the earlier list, without \Newer,
  // only if it did not come from a fresh walk.
  scheduler().put_task("\\Newer", definition_with("", ""));
  sim_.fail_next("task_scheduler.connect", kAccessDenied);
  log::testing::CaptureOutput capture;
  reply = call("get_scheduled_tasks");
  ASSERT_EQ(reply.status, ReplyStatus::kOk) << reply.body;
  EXPECT_EQ(reply.body, listed);
  EXPECT_TRUE(capture.contains(log::Level::warn, "Serving scheduled tasks from durable snapshot"));
}

// What the listing and the invalidation log under the commands' target, in order.
TEST_F(ScheduledTasksTest, TheListingAndTheInvalidationLogTheirStepsAtTheirLevels) {
  scheduler().put_task("\\One", definition_with("", ""));
  log::testing::CaptureOutput capture;
  ASSERT_EQ(call("get_scheduled_tasks").status, ReplyStatus::kOk);
  ASSERT_EQ(call("get_scheduled_tasks").status, ReplyStatus::kOk);  // from memory
  ASSERT_EQ(call("invalidate_tasks_cache").status, ReplyStatus::kOk);
  // The second listing lacks the "Cache miss" line, which shows that no fetch took place. The
  // count of 1 is the number of tasks, logged in the same words for both sources.
  const std::pair<log::Level, std::string> expected[] = {
      {log::Level::debug, "Attempting to get scheduled tasks, checking cache first"},
      {log::Level::debug, "Cache miss or expired. Fetching scheduled tasks from system"},
      {log::Level::debug, "Successfully retrieved 1 scheduled tasks (from cache or fetch)"},
      {log::Level::debug, "Attempting to get scheduled tasks, checking cache first"},
      {log::Level::debug, "Successfully retrieved 1 scheduled tasks (from cache or fetch)"},
      {log::Level::info, "Clearing scheduled tasks cache"},
      {log::Level::debug, "Scheduled tasks cache cleared successfully"},
  };
  std::vector<std::pair<log::Level, std::string>> logged;
  for (const auto& event : capture.events()) {
    // Other parts of the program log into the same capture, so only events of the commands' own
    // target are compared.
    if (event.target == "pelmor::features::booster::scheduled_tasks::commands") {
      logged.emplace_back(event.level, event.message);
    }
  }
  EXPECT_EQ(logged, (std::vector<std::pair<log::Level, std::string>>(std::begin(expected),
                                                                       std::end(expected))));
}

// A cache the manager refuses (its file is a folder): the listing and the clearing each put
// their own words before the manager's text, and only those.
TEST_F(ScheduledTasksTest, ARefusedCacheIsNamedOnceByTheListingAndByTheClearing) {
  std::filesystem::create_directories(data_.path() / "cache" / "booster" /
                                      "scheduled_tasks_cache.bin");
  const struct {
    const char* command;
    std::string message;
  } cases[] = {
      {"get_scheduled_tasks", "Cache operation failed: Failed to initialize scheduled tasks "
                              "cache: Operation failed: Failed to open cache store "
                              "cache/booster/scheduled_tasks_cache.bin: "},
      {"invalidate_tasks_cache", "Cache operation failed: Failed to clear scheduled tasks cache: "
                                 "Operation failed: Failed to open cache store "
                                 "cache/booster/scheduled_tasks_cache.bin: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const InvokeReply reply = call(c.command);
    ASSERT_EQ(reply.status, ReplyStatus::kError) << reply.body;
    // The text lies two levels down: `error` holds a `message` object, which has a `message` text
    // of its own.
    const std::string message =
        json::parse_value(reply.body).value()["error"]["message"]["message"].get<std::string>();
    // Only the beginning is compared, which leaves the reason after the last colon open.
    EXPECT_TRUE(message.starts_with(c.message)) << message;
  }
}

// COM apartments whose worker cannot be reached: the call throws on the blocking thread, so the
// blocking job that enumerates the tasks ends abnormally.
class LostApartments final : public windows::ComApartments {
 public:
  windows::StaWorker& sta_worker() override { throw std::runtime_error("apartment lost"); }
  base::Result<void, windows::WindowsError> ensure_mta() override { return {}; }
};

// A simulated machine whose COM apartments are the lost ones.
windows::Machine& machine_with_lost_apartments() {
  // The fault table, the file tree and the machine are built once and deliberately never freed. A
  // fixture takes the machine by reference, so it must outlive them all, and leaking it also
  // avoids any question of destruction order at exit.
  static auto* const faults = new std::shared_ptr<windows::sim::Faults>([] {
    std::vector<std::string_view> calls;
// PELMOR_WINDOWS_FACILITIES expands the given macro once for each facility. This first pass
// gathers the call names of every simulated facility, because the fault table needs the full list
// when it is built.
#define PELMOR_TEST_FAULT_CALLS(name, Interface, Sim) \
  calls.insert(calls.end(), std::begin(windows::sim::Sim::kFaultCalls),   \
               std::end(windows::sim::Sim::kFaultCalls));
    PELMOR_WINDOWS_FACILITIES(PELMOR_TEST_FAULT_CALLS)
#undef PELMOR_TEST_FAULT_CALLS
    return std::make_shared<windows::sim::Faults>(std::move(calls));
  }());
  static auto* const files =
      new std::shared_ptr<windows::sim::SimFileTree>(std::make_shared<windows::sim::SimFileTree>());
  // The argument is a null pointer that only carries the type to build and is never dereferenced.
  const auto make = [](auto* sim) {
    using Sim = std::remove_pointer_t<decltype(sim)>;
    // Simulated facilities that accept a file tree all get the same one, so they see the same
    // files. The others take just the fault table; `if constexpr` keeps the constructor call that
    // does not fit from being compiled.
    if constexpr (std::is_constructible_v<Sim, std::shared_ptr<windows::sim::Faults>,
                                          std::shared_ptr<windows::sim::SimFileTree>>) {
      return std::make_unique<Sim>(*faults, *files);
    } else {
      return std::make_unique<Sim>(*faults);
    }
  };
  static auto* const machine = [&] {
    windows::Facilities facilities;
// The second pass fills every facility with its simulated form. The lost apartments must be put in
// after it, or the pass would overwrite them.
#define PELMOR_TEST_FACILITY(name, Interface, Sim) \
  facilities.name = make(static_cast<windows::sim::Sim*>(nullptr));
    PELMOR_WINDOWS_FACILITIES(PELMOR_TEST_FACILITY)
#undef PELMOR_TEST_FACILITY
    facilities.com_apartments = std::make_unique<LostApartments>();
    return new windows::Machine(std::move(facilities));
  }();
  return *machine;
}

// Runs the commands on the machine with the lost apartments. The inherited sim_ still exists but
// is not the machine the commands use.
class LostEnumerationTest : public ScheduledTasksTest {
 protected:
  LostEnumerationTest() : ScheduledTasksTest(&machine_with_lost_apartments()) {}
};

TEST_F(LostEnumerationTest, AnEnumerationThatCannotBeJoinedFailsWithItsOwnText) {
  // The exception is thrown inside the blocking job, but must come back as an ordinary error reply
  // that ends with the exception's own text.
  const InvokeReply reply = call("get_scheduled_tasks");
  ASSERT_EQ(reply.status, ReplyStatus::kError) << reply.body;
  EXPECT_EQ(json::parse_value(reply.body).value()["error"]["message"]["message"],
            "Failed to get scheduled tasks: Task enumeration join error: apartment lost")
      << reply.body;
}

TEST_F(ScheduledTasksTest, SecondListingComesFromMemoryAndTheSnapshotStillAdvances) {
  scheduler().put_task("\\One", definition_with("", ""));
  ASSERT_EQ(call("get_scheduled_tasks").status, ReplyStatus::kOk);
  // Added after the first listing, so its absence from the second reply proves that the cached
  // list was used.
  scheduler().put_task("\\Two", definition_with("", ""));
  // The file is removed so that its return can come only from the second listing: an answer from
  // the cache writes the snapshot too.
  std::filesystem::remove(snapshot_file());
  const InvokeReply again = call("get_scheduled_tasks");
  // The search text is \\Two with two backslashes, the JSON-escaped form of the path \Two.
  EXPECT_EQ(again.body.find("\\\\Two"), std::string::npos) << again.body;
  EXPECT_TRUE(std::filesystem::exists(snapshot_file()));
}

// A listing whose walk waits while the cache is cleared hands its list to its own caller only:
// the next listing walks the Task Scheduler again.
TEST_F(ScheduledTasksTest, AListingBegunBeforeAnInvalidationStoresNothing) {
  scheduler().put_task("\\One", definition_with("", ""));
  log::testing::CaptureOutput capture;
  // The shared STA worker is held, so the listing's walk cannot start.
  std::promise<void> held;
  // Two signals in opposite directions: `held` tells the test that the worker is occupied, and
  // `release` tells the worker to go on.
  std::promise<void> release;
  std::thread holder([&] {
    auto ran = windows::run_on_sta_thread(sim_.machine().com_apartments(), [&] {
      held.set_value();
      release.get_future().wait();
    });
    EXPECT_TRUE(ran);
  });
  // Without this wait the listing could reach the worker before the holder and finish its walk at
  // once.
  held.get_future().wait();
  auto listing = pelmor::testing::start_command(table_, app_, "get_scheduled_tasks", "{}");
  // The fetch has begun once it says so; the cache's generation was read before.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!capture.contains(log::Level::debug, "Fetching scheduled tasks from system") &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The result is kept and asserted only after the join. An ASSERT here would leave the test with
  // the worker held and the thread unjoined, and destroying a joinable std::thread ends the
  // process.
  const bool began = capture.contains(log::Level::debug, "Fetching scheduled tasks from system");
  if (began) {
    // Waiting for this reply is possible while the worker is held, because the clearing does not
    // need that worker.
    const InvokeReply cleared = call("invalidate_tasks_cache");
    EXPECT_EQ(cleared.status, ReplyStatus::kOk) << cleared.body;
  }
  // The worker is let go whatever happened, so the test never ends with it held.
  release.set_value();
  holder.join();
  ASSERT_TRUE(began);
  const InvokeReply first = listing.get();
  ASSERT_EQ(first.status, ReplyStatus::kOk) << first.body;
  // The caller of the overtaken listing still gets its list; it is just not kept for others.
  EXPECT_NE(first.body.find("\\\\One"), std::string::npos) << first.body;

  // The second reply can show this task only if the first list was not stored, since a cached list
  // would hold \One alone.
  scheduler().put_task("\\Two", definition_with("", ""));
  const InvokeReply second = call("get_scheduled_tasks");
  ASSERT_EQ(second.status, ReplyStatus::kOk) << second.body;
  EXPECT_NE(second.body.find("\\\\Two"), std::string::npos) << second.body;
}

// One id to check, with either the expected refusal text or the normalised id; the unused one of
// the two is empty.
struct IdCase {
  std::string id;
  // Empty: the id passes, as `normalized`.
  std::string error;
  std::string normalized;
};

TEST(TaskIds, AreNormalisedBeforeTheProtectedTest) {
  // Normalising trims the ends, turns slashes into backslashes, joins runs of them into one and
  // adds a leading one, so "MyFolder/Backup" becomes \MyFolder\Backup. An id of nothing but blanks
  // counts as empty. Protected folders match as prefixes without regard to case:
  // WindowsUpdateHelper and XblGameSaveTask are refused, while XblGameSav is one letter short and
  // passes. The refusal quotes the normalised id in the caller's own case.
  const IdCase cases[] = {
      {"  \\MyFolder\\Backup  ", "", "\\MyFolder\\Backup"},
      {"MyFolder/Backup", "", "\\MyFolder\\Backup"},
      {"\\\\MyFolder\\\\\\Backup", "", "\\MyFolder\\Backup"},
      {" \t ", "Invalid task id: Task id is empty", ""},
      {"", "Invalid task id: Task id is empty", ""},
      {"\\Microsoft\\Windows\\Defrag\\ScheduledDefrag",
       "Protected scheduled task path: \\Microsoft\\Windows\\Defrag\\ScheduledDefrag", ""},
      {"\\Microsoft\\WindowsUpdateHelper", "Protected scheduled task path: \\Microsoft\\WindowsUpdateHelper", ""},
      {"\\microsoft\\windows\\Defrag", "Protected scheduled task path: \\microsoft\\windows\\Defrag", ""},
      {"microsoft/ONECORE/x", "Protected scheduled task path: \\microsoft\\ONECORE\\x", ""},
      {"\\Microsoft\\XblGameSav", "", "\\Microsoft\\XblGameSav"},
      {"\\Microsoft\\XblGameSaveTask", "Protected scheduled task path: \\Microsoft\\XblGameSaveTask", ""},
      {"\\Microsoft\\Office\\Update", "", "\\Microsoft\\Office\\Update"},
  };
  for (const IdCase& c : cases) {
    auto checked = validate_task_id(c.id);
    if (c.error.empty()) {
      ASSERT_TRUE(checked) << c.id << ": " << checked.error().display();
      EXPECT_EQ(*checked, c.normalized);
    } else {
      ASSERT_FALSE(checked) << c.id;
      EXPECT_EQ(checked.error().display(), c.error);
    }
  }
  // The listing's own exclusion stays byte for byte.
  EXPECT_TRUE(is_excluded_task_folder("\\Microsoft\\WindowsFoo"));
  // The same lower-case path is refused by validate_task_id above, so the two tests must not be
  // merged: the listing's is case-sensitive and the switch's is not.
  EXPECT_FALSE(is_excluded_task_folder("\\microsoft\\windows"));
}

// The task service finds "\Microſoft\Windows\..." (U+017F, the long s) as the protected task
// itself, so the protected test must read it as the service does.
TEST_F(ScheduledTasksTest, AProtectedTaskInAnotherCaseFoldingSpellingIsNotSwitched) {
  scheduler().put_task("\\Microsoft\\Windows\\Defrag\\ScheduledDefrag", definition_with("", ""));
  for (std::string_view id : {"\\Micro\u017Foft\\Windows\\Defrag\\ScheduledDefrag",
                              "\\MICROSOFT\\WINDOWS\\Defrag\\ScheduledDefrag",
                              "/Microsoft/Window\u017F/Defrag/ScheduledDefrag"}) {
    SCOPED_TRACE(id);
    std::string arguments = R"({"taskId":")";
    // Doubles each backslash to make the id valid inside a JSON string. Working byte by byte
    // leaves the UTF-8 bytes of the long s as they are.
    for (char c : id) arguments += c == '\\' ? std::string("\\\\") : std::string(1, c);
    arguments += R"("})";
    const InvokeReply reply = call("disable_scheduled_task", arguments);
    ASSERT_EQ(reply.status, ReplyStatus::kError) << reply.body;
    EXPECT_NE(reply.body.find("Protected scheduled task path"), std::string::npos) << reply.body;
  }
  // Checked once after all spellings, since a single one that got through would have left the task
  // disabled.
  EXPECT_TRUE(
      scheduler().task("\\Microsoft\\Windows\\Defrag\\ScheduledDefrag")->definition.settings.enabled);
}

TEST(TaskIds, ProtectedFoldersAreMatchedInEveryCaseFoldingSpelling) {
  const std::string_view protected_ids[] = {
      "\\Micro\u017Foft\\Windows\\Defrag\\ScheduledDefrag",  // U+017F: upper-cases to S
      "\\MICRO\u017FOFT\\ONECORE\\x",
      "\\M\u0131crosoft\\Windows\\x",  // U+0131, dotless i: upper-cases to I
      "\\M\u0130crosoft\\Windows\\x",  // U+0130: lower-cases to i
      "\\Microsoft\\XblGame\u017Fave\\Sync",
      "\\microsoft\\windows\\Defrag",
  };
  for (std::string_view id : protected_ids) {
    auto checked = validate_task_id(id);
    ASSERT_FALSE(checked) << id;
    // The kind is checked and not just the failure, so that a refusal for another reason does not
    // count.
    EXPECT_EQ(checked.error().kind(), ScheduledTaskError::Kind::kProtectedTaskPath) << id;
  }
  // The counter-examples: an ordinary folder under \Microsoft, and an id with the long s that
  // folds to \Microso\Windows. The letter alone must not cause a refusal; the folded path has to
  // match a protected folder.
  for (std::string_view id : {"\\Microsoft\\Office\\Update", "\\Micro\u017Fo\\Windows"}) {
    EXPECT_TRUE(validate_task_id(id)) << id;
  }
}

TEST_F(ScheduledTasksTest, GateRunsFirstThenTheIdCheck) {
  gate_->set({"booster"});
  // The empty id would be refused as well, so getting FeatureUnavailable shows that the gate is
  // asked first.
  InvokeReply reply = call("disable_scheduled_task", R"({"taskId":""})");
  ASSERT_EQ(reply.status, ReplyStatus::kError);
  EXPECT_NE(reply.body.find("FeatureUnavailable"), std::string::npos) << reply.body;
  // A call stopped by the gate leaves no history entry, unlike a switch that the scheduler
  // refuses.
  EXPECT_TRUE(booster_entries().empty());
}

TEST_F(ScheduledTasksTest, DisablingRecordsItsEntryAndClearsTheCache) {
  scheduler().put_task("\\Vendor\\Updater", definition_with("", ""));
  // Fills the cache with the task still enabled, so that the last check can tell a fresh walk from
  // the old list.
  ASSERT_EQ(call("get_scheduled_tasks").status, ReplyStatus::kOk);
  // The id becomes \vendor\Updater, and the scheduler finds the task planted as \Vendor\Updater
  // despite the different case.
  const InvokeReply reply = call("disable_scheduled_task", R"({"taskId":"  vendor//Updater "})");
  ASSERT_EQ(reply.status, ReplyStatus::kOk) << reply.body;
  EXPECT_EQ(reply.body, "null");
  EXPECT_FALSE(scheduler().task("\\Vendor\\Updater")->definition.settings.enabled);
  const auto entries = booster_entries();
  ASSERT_EQ(entries.size(), 1u);
  const auto& entry = entries[0];
  EXPECT_EQ(entry.action_type, history::BoosterActionType::kScheduledTask);
  EXPECT_EQ(entry.status, history::ActionStatus::kSuccess);
  EXPECT_EQ(entry.item_name, "Updater");
  EXPECT_EQ(entry.description, "Disabled scheduled task: Updater");
  // Both states keep the id in its normalised form with the caller's lower-case v, not the
  // spelling the task was planted with.
  EXPECT_EQ(entry.previous_state->dump(), R"({"status":"Enabled","task_id":"\\vendor\\Updater"})");
  EXPECT_EQ(entry.new_state->dump(), R"({"status":"Disabled","task_id":"\\vendor\\Updater"})");
  // Absent details and a JSON null are both accepted.
  EXPECT_FALSE(entry.details.has_value() && !entry.details->is_null());
  EXPECT_FALSE(entry.is_revertable);
  // The next listing enumerates again.
  EXPECT_NE(call("get_scheduled_tasks").body.find(R"("status":"disabled")"), std::string::npos);
}

TEST_F(ScheduledTasksTest, ARefusedSwitchRecordsAFailureAndKeepsTheCache) {
  scheduler().put_task("\\Vendor\\Updater", definition_with("", ""));
  ASSERT_EQ(call("get_scheduled_tasks").status, ReplyStatus::kOk);
  // Both ways of switching must be blocked. With put_enabled alone refused, the switch would
  // register the task again and succeed.
  sim_.add_fault({.call = "task_scheduler.put_enabled", .path = "\\Vendor\\Updater", .code = kAccessDenied});
  sim_.add_fault({.call = "task_scheduler.reregister", .path = "\\Vendor\\Updater", .code = kAccessDenied});
  const InvokeReply reply = call("disable_scheduled_task", R"({"taskId":"\\Vendor\\Updater"})");
  ASSERT_EQ(reply.status, ReplyStatus::kError);
  const std::string error =
      "Unable to update task state: " + windows::sim::sim_error(kAccessDenied).display();
  EXPECT_NE(reply.body.find(error), std::string::npos) << reply.body;
  const auto entries = booster_entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].status, history::ActionStatus::kFailed);
  // The failed entry is named by the full id, whereas a successful one uses the short name
  // "Updater".
  EXPECT_EQ(entries[0].item_name, "\\Vendor\\Updater");
  EXPECT_EQ(entries[0].description, "Failed to disable scheduled task: \\Vendor\\Updater");
  // Built as a JSON value so that dump() does the escaping on both sides of the comparison,
  // whatever characters the error text holds.
  json::Value details = json::Value::object();
  details["error"] = error;
  details["task_id"] = "\\Vendor\\Updater";
  EXPECT_EQ(entries[0].details->dump(), details.dump());
  // A failed switch changed nothing, so its entry has no state to go back to.
  EXPECT_TRUE(!entries[0].previous_state || entries[0].previous_state->is_null());
  // The cache kept its list: the task still reads enabled.
  EXPECT_NE(call("get_scheduled_tasks").body.find(R"("status":"enabled")"), std::string::npos);
}

// One way the switch can go: the faults to plant, and the error text to expect from them.
struct SwitchCase {
  std::string name;
  std::vector<windows::sim::FaultRule> faults;
  std::string error;  // empty for success
};

TEST_F(ScheduledTasksTest, SwitchFallsBackAndReportsItsErrors) {
  const std::string denied = windows::sim::sim_error(kAccessDenied).display();
  const std::string path = "\\Vendor\\Switch";
  // Refusing put_enabled alone must still end in success through the fall-back. The error texts
  // depend on the step that failed: an unreadable state is reported as a connection failure to the
  // Task Scheduler, while an unreadable name and a failed connect are both plain Windows errors.
  const SwitchCase cases[] = {
      {"Direct", {}, ""},
      {"Fallback", {{.call = "task_scheduler.put_enabled", .path = path, .code = kAccessDenied}}, ""},
      {"StateUnreadable",
       {{.call = "task_scheduler.state", .path = path, .code = kAccessDenied}},
       "Failed to connect to Task Scheduler: " + denied},
      {"NameUnreadable",
       {{.call = "task_scheduler.name", .path = path, .code = kAccessDenied}},
       "Windows error: " + denied},
      {"Connect", {{.call = "task_scheduler.connect", .path = "", .code = kAccessDenied}},
       "Windows error: " + denied},
  };
  for (const SwitchCase& c : cases) {
    TaskDefinition d = definition_with("", "");
    d.principal.logon_type = windows::TaskLogonType::s4u;
    // Planting the task again at the same path makes it enabled once more, so an earlier case that
    // disabled it does not affect the next one.
    scheduler().put_task(path, d);
    for (const auto& rule : c.faults) sim_.add_fault(rule);
    auto changed = set_task_enabled_blocking(sim_.machine(), path, TaskStatus::kDisabled);
    if (c.error.empty()) {
      ASSERT_TRUE(changed) << c.name << ": " << changed.error().display();
      // The change holds the status before the switch: kEnabled here, although kDisabled was asked
      // for. The history needs it as the previous state.
      EXPECT_EQ(*changed, (TaskStateChange{"Switch", TaskStatus::kEnabled})) << c.name;
      EXPECT_FALSE(scheduler().task(path)->definition.settings.enabled) << c.name;
      // Registered again only by the fall-back, with the principal's logon type.
      EXPECT_EQ(scheduler().task(path)->registered_logon_type,
                c.name == "Fallback" ? windows::TaskLogonType::s4u
                                     : windows::TaskLogonType::interactive_token)
          << c.name;
    } else {
      ASSERT_FALSE(changed) << c.name;
      EXPECT_EQ(changed.error().display(), c.error) << c.name;
      // A switch that reports an error must not have changed the task.
      EXPECT_TRUE(scheduler().task(path)->definition.settings.enabled) << c.name;
    }
  }
  auto missing = set_task_enabled_blocking(sim_.machine(), "\\Vendor\\None", TaskStatus::kEnabled);
  ASSERT_FALSE(missing);
  // rfind with position 0 tests only the beginning, which leaves the system's own text for a
  // missing task open.
  EXPECT_EQ(missing.error().display().rfind("Windows error: ", 0), 0u);
  // The switch makes the protected test itself, so callers that bypass the command are refused
  // too. No such task was planted, yet the answer is the protected error and not that of a missing
  // task.
  auto guarded = set_task_enabled_blocking(sim_.machine(), "\\Microsoft\\Windows\\X", TaskStatus::kEnabled);
  EXPECT_EQ(guarded.error().display(), "Protected scheduled task path: \\Microsoft\\Windows\\X");
}

TEST(TaskHistoryStates, AreReadBackStrictly) {
  struct Case {
    std::string previous;
    std::optional<std::string> next;
    std::string outcome;  // "enabled \id", "disabled \id" or the error's display text
  };
  // A status may be "Enabled" or "disabled", but "DISABLED" is unknown. Ids are compared after
  // normalising, so " A " and \A match. The outcome takes its status from the previous state, the
  // one to go back to. An absent next state is not checked, whereas a JSON null is a state without
  // a task_id and is refused. A number as task_id, or a state that is no object, also counts as a
  // missing task_id.
  const Case cases[] = {
      {R"({"status":"disabled","task_id":"\\A"})", std::nullopt, "disabled \\A"},
      {R"({"status":"Enabled","task_id":" A "})", R"({"status":"Disabled","task_id":"\\A"})",
       "enabled \\A"},
      {R"({"status":"DISABLED","task_id":"\\A"})", std::nullopt,
       "Invalid scheduled task history state: Unknown scheduled task status: DISABLED"},
      {R"({"status":"Enabled","task_id":"\\A"})", R"({"status":"Disabled","task_id":"\\B"})",
       "Invalid scheduled task history state: Scheduled task history state task ids do not match"},
      {R"({"status":"Enabled","task_id":"\\A"})", "null",
       "Invalid scheduled task history state: Missing task_id in scheduled task history state"},
      {R"({"status":"Enabled","task_id":5})", std::nullopt,
       "Invalid scheduled task history state: Missing task_id in scheduled task history state"},
      {R"({"task_id":"\\A"})", std::nullopt,
       "Invalid scheduled task history state: Missing status in scheduled task history state"},
      {R"({"status":"Enabled","task_id":"   "})", std::nullopt, "Invalid task id: Task id is empty"},
      {R"("text")", std::nullopt,
       "Invalid scheduled task history state: Missing task_id in scheduled task history state"},
  };
  for (const Case& c : cases) {
    std::optional<json::Value> next;
    // Keeps "no next state" apart from a next state whose text is null; the cases above expect
    // different outcomes for them.
    if (c.next) next = json::Value::parse(*c.next);
    auto read = read_task_revert_state(json::Value::parse(c.previous), next);
    const std::string outcome =
        read ? std::string(read->status == TaskStatus::kEnabled ? "enabled " : "disabled ") +
                   read->task_id
             : read.error().display();
    EXPECT_EQ(outcome, c.outcome) << c.previous;
  }
  // The history writes the status with a capital letter, unlike the task record's JSON, where it
  // is "disabled".
  EXPECT_EQ(task_history_state_to_json("\\V\\U", TaskStatus::kDisabled).dump(),
            R"({"status":"Disabled","task_id":"\\V\\U"})");
  const auto failed = task_change_failure_entry("\\Vendor\\Updater", TaskStatus::kEnabled, "E");
  EXPECT_EQ(failed.description, "Failed to enable scheduled task: \\Vendor\\Updater");
  EXPECT_EQ(failed.details->dump(), R"({"error":"E","task_id":"\\Vendor\\Updater"})");
  // Neither state is set, as the switch did not take place.
  EXPECT_FALSE(failed.previous_state.has_value());
  EXPECT_FALSE(failed.new_state.has_value());
}

TEST_F(ScheduledTasksTest, RevertSwitchesTheTaskBackAndMarksTheEntry) {
  scheduler().put_task("\\Vendor\\Updater", definition_with("", ""));
  ASSERT_EQ(call("disable_scheduled_task", R"({"taskId":"\\Vendor\\Updater"})").status,
            ReplyStatus::kOk);
  ASSERT_FALSE(scheduler().task("\\Vendor\\Updater")->definition.settings.enabled);
  // The disabling has written the only entry so far, so the first one is the entry to revert.
  const std::string id = booster_entries().at(0).id;
  const InvokeReply reply = call("revert_booster_history_entry", R"({"entryId":")" + id + R"("})");
  ASSERT_EQ(reply.status, ReplyStatus::kOk) << reply.body;
  EXPECT_TRUE(scheduler().task("\\Vendor\\Updater")->definition.settings.enabled);
  // A revert does two things to the history: it marks the old entry as reverted and adds a new one
  // for the enabling. They are looked for by id and by description, so the order of the entries
  // does not matter.
  bool found_reverted = false;
  bool found_restoring = false;
  for (const auto& entry : booster_entries()) {
    if (entry.id == id) found_reverted = entry.status == history::ActionStatus::kReverted;
    if (entry.description == "Enabled scheduled task: Updater") found_restoring = true;
  }
  EXPECT_TRUE(found_reverted);
  EXPECT_TRUE(found_restoring);
  // An entry that is already reverted cannot be reverted a second time.
  EXPECT_EQ(call("revert_booster_history_entry", R"({"entryId":")" + id + R"("})").status,
            ReplyStatus::kError);
}

TEST_F(ScheduledTasksTest, RevertIsRefusedByTheGate) {
  scheduler().put_task("\\Vendor\\Updater", definition_with("", ""));
  ASSERT_EQ(call("disable_scheduled_task", R"({"taskId":"\\Vendor\\Updater"})").status,
            ReplyStatus::kOk);
  // The flag goes off only after the disabling, so the entry exists and the refusal must come from
  // the gate at the time of the revert.
  gate_->set({"booster"});
  const std::string id = booster_entries().at(0).id;
  const InvokeReply reply = call("revert_booster_history_entry", R"({"entryId":")" + id + R"("})");
  ASSERT_EQ(reply.status, ReplyStatus::kError);
  EXPECT_NE(reply.body.find("FeatureUnavailable"), std::string::npos) << reply.body;
  // The refused revert must leave the task as the switch left it, disabled.
  EXPECT_FALSE(scheduler().task("\\Vendor\\Updater")->definition.settings.enabled);
}

}  // namespace
}  // namespace pelmor::booster
