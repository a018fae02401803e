// The booster history commands through the real dispatcher, over a data folder whose history
// database is a real SQLite file, with test restores and a test feature gate.
#include "features/booster/history/booster_history_commands.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/install.hpp"
#include "commands/command_line.hpp"
#include "commands/invoke.hpp"
#include "commands/ipc_commands.hpp"
#include "context/booster_history.hpp"
#include "context/context.hpp"
#include "context/account_records.hpp"
#include "context/history_records.hpp"
#include "context/journal.hpp"
#include "core/history/entry_with_id.hpp"
#include "core/history/store.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/runtime/timer.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "support/dispatch_call.hpp"
#include "support/temp_folder.hpp"
#include "tools/pelmorctl/setup.hpp"
#include "support/feature_gates.hpp"
#include "support/managed_machine.hpp"

namespace pelmor::booster {
namespace {

using commands::InvokeReply;
using commands::ReplyStatus;
using history::ActionStatus;
using history::BoosterActionType;
using history::BoosterHistoryEntry;
using history::OperationJournalEntry;
using history::OperationJournalFeature;

// What the test restores saw and how they answer.
struct RestoreLog {
  // Counts restores that were started, including those that go on to fail, so a test can tell a
  // refused revert from one that reached the restore.
  std::atomic<int> calls{0};
  std::atomic<int> running{0};
  // The highest value `running` has reached. It stays up after the restores end, so tests can read
  // it once the replies are in.
  std::atomic<int> most_running{0};
  // Ids in the order the restores started. Guarded by `mutex`, since restores may run on different
  // workers.
  std::vector<std::string> ids;
  std::mutex mutex;
  // When set, the restore ends with this message as a booster operation error, after its pause and
  // its meeting but before it records an entry.
  std::optional<std::string> fail_with;
  // Makes a successful restore write a history entry of its own, as a real change of a startup app
  // would, so the journal grows while the revert is still under way.
  bool record_own_entry = false;
  std::chrono::milliseconds pause{0};
  // When set, a restore holds until that many restores have run at once. Polled, with a ceiling
  // of 30 s, so restores that are kept apart fail the test's check of most_running, not hang it.
  std::atomic<int> meet{0};
  // What another process does while the restore runs.
  std::function<asio::awaitable<void>()> meanwhile;
};

// Builds a restore that changes nothing and reports what happened to it through the shared log.
// The closure holds its own reference, so the log lives as long as the registered restore. The
// order is fixed: count, note the id, wait, run `meanwhile`, then fail or record.
context::BoosterRestore test_restore(std::shared_ptr<RestoreLog> log) {
  return [log](commands::AppHandle app,
               BoosterHistoryEntry entry) -> asio::awaitable<core::DomainResult<void>> {
    ++log->calls;
    const int now = ++log->running;
    int seen = log->most_running.load();
    // Raises the maximum without losing a concurrent update. A failed exchange reloads `seen`:
    // with now = 2 and seen = 0, if another restore stores 1 first, seen becomes 1 and the loop
    // tries again; if it stores 2, the loop ends.
    while (now > seen && !log->most_running.compare_exchange_weak(seen, now)) {
    }
    {
      // Locked in a block of its own so the mutex is released before the first co_await, after
      // which the coroutine may continue on another thread.
      std::lock_guard lock(log->mutex);
      log->ids.push_back(entry.id);
    }
    if (log->pause.count() > 0) co_await runtime::sleep_for(log->pause);
    const auto ceiling = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // With meet at 0 the loop is skipped. With meet = 2 the first restore sees a maximum of 1 and
    // polls, until the second raises it to 2 and both go on. The maximum is compared and not
    // `running`, so a restore that has already left does not strand the other.
    while (log->most_running.load() < log->meet.load() &&
           std::chrono::steady_clock::now() < ceiling) {
      co_await runtime::sleep_for(std::chrono::milliseconds(1));
    }
    if (log->meanwhile) co_await log->meanwhile();
    // Lowered before the failure branch, so a failing restore also leaves the count of running
    // ones.
    --log->running;
    if (log->fail_with) {
      co_return base::Unexpected(
          core::DomainError::booster(core::AppError::operation(*log->fail_with)));
    }
    if (log->record_own_entry) {
      // The text starts with "Enabled" because the entries being reverted mostly say "Disabled":
      // it describes the opposite change. The entry gets an id other than the reverted one, so
      // records_of() does not return it for that id.
      auto recorded = co_await context::record_booster_history_entry(
          app, entry.item_name, "Enabled startup application: " + entry.item_name, std::nullopt,
          std::nullopt, std::nullopt, ActionStatus::kSuccess, entry.action_type);
      if (!recorded) {
        co_return base::Unexpected(core::DomainError::booster(std::move(recorded.error())));
      }
    }
    co_return core::DomainResult<void>();
  };
}

// The program over a data folder, as the shell runs it: one runtime, one table, one app.
class BoosterHistoryTest : public ::testing::Test {
 protected:
  // Builds the program in the order its parts need: the app context, then the machine with the
  // records, then the feature gate, then the restores around the installation of the program.
  BoosterHistoryTest() : runtime_(options()), table_(runtime_) {
    EXPECT_TRUE(context::install_app_context(app_, runtime_, data_.path()).empty());
    // The machine holds the records that bind the rows the revert acts on.
    pelmor::testing::manage_machine(app_, sim_.machine());
    // Opens the gate for the booster feature, whose commands are the ones called here.
    app_.state().manage<context::FeatureGate>(
        std::make_shared<pelmor::testing::FlagSnapshotGate>(std::vector<std::string>{"booster"}));
    // The stand-in restore goes in first: a type keeps the first restore it is given, and the
    // program installs the startup apps' own.
    auto restores = context::booster_restores_of(app_.state());
    restores->add(BoosterActionType::kStartupApp, test_restore(log_));
    EXPECT_TRUE(app::install_program(table_, app_).empty());
    restores->add(BoosterActionType::kServiceConfiguration, test_restore(log_));
  }
  // The log, the app and the table are declared after the runtime and so are destroyed before it.
  // The workers must have stopped by then, or a command still running would use them.
  ~BoosterHistoryTest() override { runtime_.shutdown(); }

  // Static because it is called while the first of the dependent members is being built. Several
  // workers are needed: with a single one, two reverts could not show by their timing whether they
  // are held apart.
  static runtime::RuntimeOptions options() {
    runtime::RuntimeOptions options;
    options.worker_threads = 3;
    return options;
  }

  // Returns at once with the command under way, which is how a test gets two reverts to overlap.
  // call() is the blocking form.
  std::future<InvokeReply> start(std::string name, std::string_view arguments) {
    return pelmor::testing::start_command(table_, app_, std::move(name), arguments);
  }
  InvokeReply call(std::string name, std::string_view arguments) {
    // Blocks until the reply is there, so plain fields of the log may be changed between two calls
    // without a restore reading them at the same time.
    return start(std::move(name), arguments).get();
  }

  // Stores a journal entry directly, stamped with `seconds`, and binds it to its record as the
  // program does with the rows it writes.
  void store_at(OperationJournalEntry record, std::int64_t seconds) {
    // The journal takes an entry's time from the clock it is given, so a hand-set clock gives a
    // row an exact, repeatable time.
    base::ManualClock clock;
    clock.set_wall(base::WallTime(std::chrono::seconds(seconds)));
    auto store = context::history_store_of(app_);
    // A failed ASSERT leaves just this helper; the test that called it goes on, with the failure
    // recorded.
    ASSERT_TRUE(store);
    // A feature without bound records is appended as a plain row. The others take the longer path
    // below, because a revert refuses a row that does not match its record.
    if (!context::is_bound_journal_feature(record.feature)) {
      auto appended = runtime::block_on(
          runtime_, history::append_journal_entry_row(**store, std::move(record), clock));
      ASSERT_TRUE(appended) << appended.error().display();
      return;
    }
    // Made in two steps: the row is first built with its id and time, then stored together with
    // its record. kNew tells the store that the row has no earlier record to agree with.
    auto row = history::journal_append_row(std::move(record), clock);
    ASSERT_TRUE(row) << row.error().display();
    auto stored = runtime::block_on(
        runtime_,
        context::store_bound_journal_row(app_, std::move(*row), context::RowBinding::kNew, clock));
    ASSERT_TRUE(stored) << stored.error().display();
  }
  void store_booster_at(std::string id, std::int64_t seconds,
                        std::string description = "Disabled startup application: Tool",
                        ActionStatus status = ActionStatus::kSuccess,
                        BoosterActionType type = BoosterActionType::kStartupApp) {
    // Goes around the add command, which would replace the time with the present one. This way
    // tests choose the time, the wording and the status, including combinations that are not
    // revertable.
    BoosterHistoryEntry entry;
    entry.id = std::move(id);
    entry.timestamp = history::HistoryTime::from_unix_seconds(seconds);
    entry.action_type = type;
    entry.item_name = "Tool";
    entry.description = std::move(description);
    entry.status = status;
    // A state that fits a startup app. For an entry of the DNS type the same value is invalid,
    // which the refusal test makes use of.
    entry.previous_state = json::Value::parse(R"({"entry_id":"x"})");
    store_at(history::booster_entry_to_history_record(entry), seconds);
  }
  std::vector<OperationJournalEntry> journal() {
    auto entries =
        runtime::block_on(runtime_, context::read_journal_entries(app_, std::nullopt));
    EXPECT_TRUE(entries);
    // A failed read is reported by the expectation above and then answered with an empty list, so
    // the caller does not dereference an error.
    return entries ? *entries : std::vector<OperationJournalEntry>{};
  }
  std::vector<OperationJournalEntry> records_of(std::string_view id) {
    std::vector<OperationJournalEntry> found;
    // The temporary list lives for the whole loop, so its entries may be moved out of it. The
    // order of the journal is kept, newest first.
    for (OperationJournalEntry& entry : journal()) {
      // The id is optional. An entry without one compares unequal to any text and is skipped.
      if (entry.source_history_id == id) found.push_back(std::move(entry));
    }
    return found;
  }

  pelmor::testing::TempFolder data_;
  windows::sim::SimMachine sim_;
  runtime::Runtime runtime_;
  commands::CommandTable table_;
  commands::AppHandle app_;
  std::shared_ptr<RestoreLog> log_ = std::make_shared<RestoreLog>();
};

// The exact text of one entry in a reply. Replies are compared as strings, so the order of the
// members and the lack of spaces are part of what is tested. The time is given in Unix seconds.
std::string entry_json(std::int64_t seconds, std::string_view id) {
  return R"({"id":")" + std::string(id) + R"(","timestamp":)" + std::to_string(seconds) +
         R"(,"actionType":"startupApp","itemName":"Tool",)"
         R"("description":"Disabled startup application: Tool","status":"success",)"
         R"("details":null,"previousState":{"entry_id":"x"},"newState":null,"isRevertable":false})";
}

TEST_F(BoosterHistoryTest, PagesTheBoosterEntriesOnlyNewestFirst) {
  // An empty history still reports one page, not zero.
  InvokeReply reply = call("fetch_booster_history", "{}");
  ASSERT_EQ(reply.status, ReplyStatus::kOk) << reply.body;
  EXPECT_EQ(
      reply.body,
      R"({"entries":[],"pagination":{"page":1,"pageSize":20,"totalEntries":0,"totalPages":1}})");

  // For each booster entry there is another one of the same time and id under a different feature.
  // If those were counted, the total would be 90 and not 45.
  for (int i = 0; i < 45; ++i) {
    store_booster_at("b" + std::to_string(i), 1'700'000'000 + i);
    OperationJournalEntry other;
    other.journal_id = "c" + std::to_string(i);
    other.feature = i % 2 ? OperationJournalFeature::kCleaner : OperationJournalFeature::kOptimizer;
    other.action_type = "clean";
    other.source_history_id = "b" + std::to_string(i);  // same id, other feature: never booster
    store_at(other, 1'700'000'000 + i);
  }
  reply = call("fetch_booster_history", R"({"page":3,"pageSize":20})");
  ASSERT_EQ(reply.status, ReplyStatus::kOk) << reply.body;
  std::string expected = R"({"entries":[)";
  // Page 3 skips the 40 newest entries, b44 down to b5, which leaves b4 to b0. The total of 45 at
  // 20 a page rounds up to 3 pages.
  for (int i = 4; i >= 0; --i) {
    if (i != 4) expected += ",";
    expected += entry_json(1'700'000'000 + i, "b" + std::to_string(i));
  }
  expected += R"(],"pagination":{"page":3,"pageSize":20,"totalEntries":45,"totalPages":3}})";
  EXPECT_EQ(reply.body, expected);

  // Explicit nulls mean the defaults, page 1 of 20, and page 0 is read as page 1, so both replies
  // must be the same to the byte.
  const InvokeReply first = call("fetch_booster_history", R"({"page":null,"pageSize":null})");
  const InvokeReply zero = call("fetch_booster_history", R"({"page":0})");
  EXPECT_EQ(zero.body, first.body);
  // The opening {"entries":[ is 12 characters long, so a match at 12 proves that the newest entry
  // comes first and not merely that it is on the page.
  EXPECT_EQ(first.body.find(entry_json(1'700'000'044, "b44")), 12u) << first.body;
  EXPECT_NE(first.body.find(R"("pagination":{"page":1,"pageSize":20,"totalEntries":45,"totalPages":3})"),
            std::string::npos);

  // A page past the end is no error: the list is empty while the page asked for and the totals are
  // still reported.
  reply = call("fetch_booster_history", R"({"page":4})");
  EXPECT_EQ(
      reply.body,
      R"({"entries":[],"pagination":{"page":4,"pageSize":20,"totalEntries":45,"totalPages":3}})");
  // A page size of 0 pages by one, as the journal does.
  reply = call("fetch_booster_history", R"({"page":2,"pageSize":0})");
  // The size in the reply is 1, the one actually used. Page 2 then holds the second newest entry,
  // b43, and there are 45 pages.
  EXPECT_EQ(reply.body, R"({"entries":[)" + entry_json(1'700'000'043, "b43") +
                            R"(],"pagination":{"page":2,"pageSize":1,"totalEntries":45,"totalPages":45}})");

  // A negative number, a fraction and a number in quotes are refused while the arguments are read,
  // which gives a status of its own and not an error of the command.
  for (const std::string_view bad : {R"({"page":-1})", R"({"page":1.5})", R"({"pageSize":"2"})"}) {
    EXPECT_EQ(call("fetch_booster_history", bad).status, ReplyStatus::kRefused) << bad;
  }
}

TEST_F(BoosterHistoryTest, AddStoresTheRulesAnswerAndTheTimeOfTheAdd) {
  // Cut to whole seconds because stored times are compared in whole seconds. With the fraction
  // kept, an entry added in the same second could look older than the start of the test.
  const auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())
                          .time_since_epoch()
                          .count();
  struct Case {
    std::string id;
    // Raw JSON put into the arguments unquoted, so a case that sends text brings its own quotes.
    std::string timestamp;
    std::string description;
    std::string status;
    bool sent_revertable;
    history::OperationRevertability revertability;
    history::OperationRollbackStatus rollback;
  };
  using history::OperationRevertability;
  using history::OperationRollbackStatus;
  // The flag the caller sends contradicts the expected answer throughout, so a stored flag cannot
  // pass for the rule. A known wording with success is automatic (a1, a5); an unknown wording
  // (a2), a failure (a3) and an already reverted entry (a4) are not, and a4 counts as rolled back.
  // The last case sends no id and has one made for it.
  const std::vector<Case> cases = {
      {"a1", "0", "Disabled startup application: Tool", "success", false,
       OperationRevertability::kAutomatic, OperationRollbackStatus::kAvailable},
      {"a2", R"("2024-05-01T10:00:00+02:00")", "Applied something", "success", true,
       OperationRevertability::kNone, OperationRollbackStatus::kNotApplicable},
      {"a3", R"("+1714550400")", "Disabled startup application: Tool", "failed", true,
       OperationRevertability::kNone, OperationRollbackStatus::kNotApplicable},
      {"a4", R"("yesterday")", "Enabled startup application: Tool", "reverted", true,
       OperationRevertability::kNone, OperationRollbackStatus::kApplied},
      {"a5", "-5", "Deleted startup application: Tool", "success", false,
       OperationRevertability::kAutomatic, OperationRollbackStatus::kAvailable},
      {"", R"("")", "Disabled startup application: Tool", "success", false,
       OperationRevertability::kAutomatic, OperationRollbackStatus::kAvailable},
  };
  for (const Case& c : cases) {
    const std::string arguments =
        R"({"entry":{"id":")" + c.id + R"(","timestamp":)" + c.timestamp +
        R"(,"actionType":"startupApp","itemName":"Tool","description":")" + c.description +
        R"(","status":")" + c.status + R"(","details":{"k":1},"previousState":{"entry_id":"x"},)"
        R"("newState":null,"isRevertable":)" + (c.sent_revertable ? "true" : "false") + "}}";
    const InvokeReply reply = call("add_booster_history_entry", arguments);
    ASSERT_EQ(reply.status, ReplyStatus::kOk) << arguments << reply.body;
    EXPECT_EQ(reply.body, "null");
    // Looked up in the whole journal, since the entries of the earlier cases are still there.
    std::optional<OperationJournalEntry> found;
    for (OperationJournalEntry& entry : journal()) {
      // The case ids are short; a made one is a UUID, which may start with any hex digit.
      const bool fresh = entry.source_history_id->size() == 36;
      // The comparison is finished before the entry is moved out, and a moved entry is not looked
      // at again in this loop.
      if (c.id.empty() ? fresh : entry.source_history_id == c.id) found = std::move(entry);
    }
    ASSERT_TRUE(found) << c.id;
    const OperationJournalEntry& stored = *found;
    if (c.id.empty()) {
      EXPECT_EQ(stored.source_history_id->size(), 36u);
    } else {
      EXPECT_EQ(stored.source_history_id, c.id);
    }
    EXPECT_EQ(stored.feature, OperationJournalFeature::kBooster);
    EXPECT_EQ(stored.action_type, "startupApp");
    EXPECT_EQ(stored.risk, history::OperationRisk::kCaution);
    EXPECT_EQ(stored.revertability, c.revertability) << c.id;
    EXPECT_EQ(stored.rollback_status, c.rollback) << c.id;
    // The three JSON members of the entry are kept together in the one details column of the
    // journal, with a null written out and not dropped.
    EXPECT_EQ(stored.details, json::Value::parse(
                                  R"({"details":{"k":1},"previousState":{"entry_id":"x"},"newState":null})"));
    // The times sent lie in the past or cannot be read as a time, yet each stored one is at or
    // after the start of the test: the add stamps its own time.
    EXPECT_GE(stored.timestamp.unix_seconds(), before) << c.id;
  }
  // One row for each add. A case that stored two, or replaced the row of another, would change the
  // count.
  EXPECT_EQ(journal().size(), cases.size());
}

TEST_F(BoosterHistoryTest, AddRefusesWhatTheReaderRefusesAndStoresNothing) {
  // The base of the broken variants. Each replace swaps out the exact length of what it finds: 13
  // characters for "timestamp":1, 12 for "startupApp" with its quotes, and 21 for the last member
  // with its leading comma.
  const std::string good = entry_json(1, "r");
  const std::vector<std::string> refused = {
      R"({"entry":)" + std::string(good).replace(good.find(R"("timestamp":1)"), 13,
                                                  R"("timestamp":1.5)") + "}",
      R"({"entry":)" + std::string(good).replace(good.find(R"("timestamp":1)"), 13,
                                                  R"("timestamp":null)") + "}",
      R"({"entry":["r",1,"startupApp","Tool","Disabled","success",null,null,null]})",
      R"({"entry":["r",1,"startupApp","Tool","Disabled","success",null,null,null,true,1]})",
      R"({"entry":)" + std::string(good).replace(good.find(R"(,"isRevertable":false)"), 21, "") +
          "}",
      R"({"entry":)" + std::string(good).replace(good.find(R"("startupApp")"), 12, R"("boost")") +
          "}",
      R"({})",
  };
  for (const std::string& arguments : refused) {
    const InvokeReply reply = call("add_booster_history_entry", arguments);
    EXPECT_EQ(reply.status, ReplyStatus::kRefused) << arguments << " gave " << reply.body;
  }
  // Must come before the accepted array below, which does store an entry.
  EXPECT_TRUE(journal().empty());
  // An entry may also be given as an array of its 10 fields in order. The refused lists above have
  // 9 and 11 values, so the length has to match exactly.
  const InvokeReply array = call(
      "add_booster_history_entry",
      R"({"entry":["r",1,"startupApp","Tool","Disabled","success",null,null,null,true]})");
  EXPECT_EQ(array.status, ReplyStatus::kOk) << array.body;
}

TEST_F(BoosterHistoryTest, StatusUpdatesSetTheStatusAndMarkRevertedOnes) {
  store_booster_at("s", 1'700'000'000);
  struct Step {
    std::string status;
    ActionStatus stored;
    history::OperationRollbackStatus rollback;
  };
  // The steps run one after another on the same row, so each starts from what the last one left.
  // "failed" leaves nothing to roll back, "reverted" sets the rollback to applied, and going back
  // to "success" changes the status while the rollback stays applied.
  const std::vector<Step> steps = {
      {"failed", ActionStatus::kFailed, history::OperationRollbackStatus::kNotApplicable},
      {"reverted", ActionStatus::kReverted, history::OperationRollbackStatus::kApplied},
      {"success", ActionStatus::kSuccess, history::OperationRollbackStatus::kApplied},
  };
  for (const Step& step : steps) {
    const InvokeReply reply = call("update_booster_history_entry_status",
                                   R"({"entryId":"s","newStatus":")" + step.status + R"("})");
    ASSERT_EQ(reply.status, ReplyStatus::kOk) << reply.body;
    const auto stored = records_of("s");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].status, step.stored);
    EXPECT_EQ(stored[0].rollback_status, step.rollback) << step.status;
    // A change of status keeps the time of the entry, so it does not move to another place in the
    // history.
    EXPECT_EQ(stored[0].timestamp.unix_seconds(), 1'700'000'000);
  }
  // Success again: the rule lets it be reverted once more.
  EXPECT_EQ(call("revert_booster_history_entry", R"({"entryId":"s"})").status, ReplyStatus::kOk);

  // An unknown id gets past the argument check and fails inside the command, so the reply is an
  // error with a body. The capital letter in the last call is stopped earlier, as a refusal.
  const InvokeReply unknown =
      call("update_booster_history_entry_status", R"({"entryId":"nope","newStatus":"failed"})");
  EXPECT_EQ(unknown.status, ReplyStatus::kError);
  EXPECT_EQ(unknown.body,
            R"({"domain":"Booster","error":{"type":"Operation","message":{"message":)"
            R"("Operation journal entry with source history nope not found"}}})");
  EXPECT_EQ(call("update_booster_history_entry_status", R"({"entryId":"s","newStatus":"Failed"})")
                .status,
            ReplyStatus::kRefused);
}

TEST_F(BoosterHistoryTest, RevertRefusesWithoutTouchingAnything) {
  store_booster_at("failed", 1'700'000'000, "Disabled startup application: Tool",
                   ActionStatus::kFailed);
  // Has a successful status but a wording that the rule does not know, so the wording alone makes
  // it not revertable.
  store_booster_at("wording", 1'700'000'001, "Changed startup entry");
  // Passes the revertable check and fails one step later, since its previous state is that of a
  // startup app and cannot be read as a DNS state.
  store_booster_at("dns", 1'700'000'002, "Encrypted DNS enabled", ActionStatus::kSuccess,
                   BoosterActionType::kDnsOptimization);
  // Has the id that one case asks for, but under another feature. The lookup must treat it as not
  // found, with the same message as for an id that does not exist.
  OperationJournalEntry cleaner;
  cleaner.journal_id = "c";
  cleaner.feature = OperationJournalFeature::kCleaner;
  cleaner.source_history_id = "cleaner-only";
  store_at(cleaner, 1'700'000'003);
  const auto before = journal();

  // Wraps a message in the full error body, so the cases compare the whole reply.
  const auto operation = [](std::string_view message) {
    return R"({"domain":"Booster","error":{"type":"Operation","message":{"message":")" +
           std::string(message) + R"("}}})";
  };
  struct Case {
    std::string id;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"missing", operation("Operation journal entry with source history missing not found")},
      {"cleaner-only",
       operation("Operation journal entry with source history cleaner-only not found")},
      {"failed", operation("Entry with ID failed is not revertable")},
      {"wording", operation("Entry with ID wording is not revertable")},
      {"dns", operation("Invalid previous DNS state format")},
  };
  for (const Case& c : cases) {
    const InvokeReply reply =
        call("revert_booster_history_entry", R"({"entryId":")" + c.id + R"("})");
    EXPECT_EQ(reply.status, ReplyStatus::kError) << c.id;
    EXPECT_EQ(reply.body, c.body);
  }
  // None of the refusals above got as far as a restore.
  EXPECT_EQ(log_->calls, 0);

  // A restore that fails leaves the entry as it was.
  store_booster_at("breaks", 1'700'000'004);
  // Plain assignment is enough here, as no restore is running between two blocking calls.
  log_->fail_with = "Toggle failed";
  const InvokeReply failed = call("revert_booster_history_entry", R"({"entryId":"breaks"})");
  EXPECT_EQ(failed.body, operation("Toggle failed"));
  EXPECT_EQ(log_->calls, 1);
  EXPECT_EQ(records_of("breaks").at(0).status, ActionStatus::kSuccess);
  // Just the entry added for this part: a failed restore writes neither a mark nor an entry of its
  // own.
  EXPECT_EQ(journal().size(), before.size() + 1);
  // Its record was given back: once the restore works, the entry reverts.
  log_->fail_with.reset();
  EXPECT_EQ(call("revert_booster_history_entry", R"({"entryId":"breaks"})").body, "null");
  EXPECT_EQ(log_->calls, 2);
}

TEST_F(BoosterHistoryTest, RevertRestoresThenMarksTheNewestEntryOfTheId) {
  // Under this wording the older entry is not revertable, so a revert that picked it would be
  // refused and the test would fail.
  store_booster_at("r", 1'700'000'000, "Old wording");
  store_booster_at("r", 1'700'000'001);  // a second entry of the id; the newest counts
  log_->record_own_entry = true;
  const InvokeReply reply = call("revert_booster_history_entry", R"({"entryId":"r"})");
  ASSERT_EQ(reply.status, ReplyStatus::kOk) << reply.body;
  EXPECT_EQ(reply.body, "null");
  EXPECT_EQ(log_->ids, std::vector<std::string>{"r"});
  // Two entries and not three: the one recorded by the restore has a different id. The first is
  // the newest, which now carries the mark with its old summary and time; the second is the older
  // one, left as it was.
  const auto stored = records_of("r");
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].summary, "Disabled startup application: Tool");
  EXPECT_EQ(stored[0].status, ActionStatus::kReverted);
  EXPECT_EQ(stored[0].rollback_status, history::OperationRollbackStatus::kApplied);
  EXPECT_EQ(stored[0].timestamp.unix_seconds(), 1'700'000'001);
  EXPECT_EQ(stored[1].status, ActionStatus::kSuccess);
  // The restoring change's own entry, and nothing else.
  EXPECT_EQ(journal().size(), 3u);

  // The newest entry of the id is now reverted, and the lookup does not fall back to the older
  // one, so no second restore runs.
  const InvokeReply again = call("revert_booster_history_entry", R"({"entryId":"r"})");
  EXPECT_EQ(again.body,
            R"({"domain":"Booster","error":{"type":"Operation","message":{"message":)"
            R"("Entry with ID r is not revertable"}}})");
  EXPECT_EQ(log_->calls, 1);
}

// The mark of a revert is the entry the revert verified, and the entry's record is moved to it
// before the restore: a row rewritten by another process while the restore runs is replaced by the
// mark, and the row's bytes from before the revert, written back, are refused, so the change is not
// restored a second time. A record that cannot be moved refuses the revert before anything changes.
TEST_F(BoosterHistoryTest, TheRecordMovesToTheMarkBeforeTheRestore) {
  struct Case {
    std::string id;
    bool record_unwritable;
  };
  // The first case lets the row change during the restore; the second makes the write of the
  // record fail, so the restore must not start.
  const std::vector<Case> cases = {{"rewritten", false}, {"unwritable", true}};
  // Held for the whole test to read and write rows directly, past the step that would also move
  // their records.
  auto store = context::history_store_of(app_);
  ASSERT_TRUE(store);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    store_booster_at(c.id, 1'700'000'000);
    const OperationJournalEntry verified = records_of(c.id).at(0);
    const std::string row_id = verified.journal_id;
    // The stored form of the row before the revert, kept so that it can be written back
    // afterwards. A missing row would leave nothing to write back, hence the check of both levels.
    const auto before_revert = runtime::block_on(
        runtime_,
        history::find_history_entry(**store, std::string(history::kJournalFileName), row_id));
    ASSERT_TRUE(before_revert && *before_revert);
    if (c.record_unwritable) {
      // The path names the record of this one row in the store of the simulated account, so writes
      // of other records still work.
      sim_.add_fault({.call = "protected_records.put",
                      .path = context::account_record_store(context::kHistoryRecordStore,
                                                            sim_.identity().token().sid) +
                              "\\" + row_id,
                      .code = 5});
    } else {
      // The captures belong to the lambda object and not to the coroutine it starts, so the lambda
      // has to stay in the log until the restore has finished. It is cleared only after the
      // blocking call below returns. The row id is copied, as it is a local of this loop.
      log_->meanwhile = [&store, row_id]() -> asio::awaitable<void> {
        history::JournalEntryChange rewrite = [](OperationJournalEntry& entry) {
          entry.summary = "Disabled startup application: Other";
        };
        // Changes the row without touching its record, which is what a writer outside the program
        // would do.
        auto rewritten = co_await history::update_journal_entry(**store, row_id, rewrite);
        EXPECT_TRUE(rewritten) << rewritten.error().display();
      };
    }
    // The counter runs on across the cases, so each one compares against its own starting value.
    const int calls = log_->calls;
    const InvokeReply reply =
        call("revert_booster_history_entry", R"({"entryId":")" + c.id + R"("})");
    log_->meanwhile = nullptr;
    sim_.clear_faults();
    if (c.record_unwritable) {
      EXPECT_EQ(reply.status, ReplyStatus::kError);
      EXPECT_NE(reply.body.find("Failed to write the record of history entry " + row_id),
                std::string::npos)
          << reply.body;
      EXPECT_EQ(log_->calls, calls) << "restored without moving the record";
      // The refused revert left the row exactly as it was. With the fault cleared, the same
      // request succeeds, so the refusal did not use up the entry either.
      EXPECT_EQ(records_of(c.id).at(0), verified);
      EXPECT_EQ(call("revert_booster_history_entry", R"({"entryId":")" + c.id + R"("})").body,
                "null");
      EXPECT_EQ(log_->calls, calls + 1);
      continue;
    }
    EXPECT_EQ(reply.body, "null");
    EXPECT_EQ(log_->calls, calls + 1);
    // Built from the entry as read before the revert, so the summary ending in "Other" that was
    // written during the restore must be gone.
    OperationJournalEntry marked = verified;
    marked.status = ActionStatus::kReverted;
    marked.rollback_status = history::OperationRollbackStatus::kApplied;
    EXPECT_EQ(records_of(c.id).at(0), marked) << "the mark is the verified entry's";

    // Puts the old row back, which again says success and would pass the rule by its content. The
    // record was moved to the mark, so the two no longer match and the revert is refused with no
    // further restore.
    auto written_back = runtime::block_on(
        runtime_, history::upsert_history_entry(**store, std::string(history::kJournalFileName),
                                                row_id, **before_revert));
    ASSERT_TRUE(written_back) << written_back.error().display();
    const InvokeReply again =
        call("revert_booster_history_entry", R"({"entryId":")" + c.id + R"("})");
    EXPECT_EQ(again.status, ReplyStatus::kError);
    EXPECT_NE(again.body.find(context::kHistoryEntryChangedOutside), std::string::npos)
        << again.body;
    EXPECT_EQ(log_->calls, calls + 1) << "restored a second time";
  }
}

TEST_F(BoosterHistoryTest, RevertOfTheOldestOfAFullJournalKeepsItsEntry) {
  store_booster_at("oldest", 1'600'000'000);
  // Adds 999 later rows to the first, which fills the journal to 1000 and leaves the booster entry
  // as the oldest, the next to be pruned.
  for (int i = 1; i < 1000; ++i) {
    OperationJournalEntry other;
    other.journal_id = "j" + std::to_string(i);
    other.feature = OperationJournalFeature::kCleaner;
    other.action_type = "clean";
    store_at(other, 1'600'000'000 + i);
  }
  ASSERT_EQ(journal().size(), 1000u);
  log_->record_own_entry = true;  // its entry prunes the one being reverted
  const InvokeReply reply = call("revert_booster_history_entry", R"({"entryId":"oldest"})");
  ASSERT_EQ(reply.status, ReplyStatus::kOk) << reply.body;
  const auto stored = records_of("oldest");
  // The mark has to bring the pruned row back from the entry that the revert read at the start. An
  // update of an existing row would find nothing to change.
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].status, ActionStatus::kReverted);
  EXPECT_EQ(stored[0].rollback_status, history::OperationRollbackStatus::kApplied);
  EXPECT_EQ(stored[0].summary, "Disabled startup application: Tool");
  // The journal keeps to its limit although the restore added an entry and the mark was written
  // after it.
  EXPECT_EQ(journal().size(), 1000u);
  EXPECT_EQ(call("revert_booster_history_entry", R"({"entryId":"oldest"})").status,
            ReplyStatus::kError);
  EXPECT_EQ(log_->calls, 1);
}

TEST_F(BoosterHistoryTest, TwoRevertsOfOneIdRunOneAfterTheOther) {
  store_booster_at("twice", 1'700'000'000);
  // The other direction of a startup change, which is revertable as well. It is stored now and
  // reverted in the second half.
  store_booster_at("other", 1'700'000'001, "Enabled startup application: Tool",
                   ActionStatus::kSuccess, BoosterActionType::kStartupApp);
  // The first restore lasts 200 ms: a window in which a second revert that nothing held back
  // would restore too. What is checked does not depend on it: held back, the second revert reads
  // the entry reverted whenever it runs.
  log_->pause = std::chrono::milliseconds(200);
  auto first = start("revert_booster_history_entry", R"({"entryId":"twice"})");
  auto second = start("revert_booster_history_entry", R"({"entryId":"twice"})");
  const InvokeReply a = first.get();
  const InvokeReply b = second.get();
  // Either of the two may win, so the test counts the successes and then checks the body of
  // whichever lost.
  const int ok = (a.status == ReplyStatus::kOk) + (b.status == ReplyStatus::kOk);
  EXPECT_EQ(ok, 1) << a.body << " / " << b.body;
  const std::string refusal =
      R"({"domain":"Booster","error":{"type":"Operation","message":{"message":)"
      R"("Entry with ID twice is not revertable"}}})";
  EXPECT_EQ(a.status == ReplyStatus::kOk ? b.body : a.body, refusal);
  // Together with the refusal this shows that the loser read the entry after the winner had marked
  // it.
  EXPECT_EQ(log_->calls, 1);
  EXPECT_EQ(records_of("twice").at(0).status, ActionStatus::kReverted);

  // Reverts of different ids are not held back by each other: each restore waits until both run.
  store_booster_at("third", 1'700'000'002);
  log_->pause = std::chrono::milliseconds(0);
  // Cleared because it still holds the maximum of the first half. No restore is running here, so
  // `running` is at 0 too.
  log_->most_running = 0;
  // Each restore now waits until two have been running at once. If reverts of different ids were
  // kept apart, the first would wait out the ceiling alone and the maximum would stay at 1.
  log_->meet = 2;
  auto x = start("revert_booster_history_entry", R"({"entryId":"other"})");
  auto y = start("revert_booster_history_entry", R"({"entryId":"third"})");
  EXPECT_EQ(x.get().status, ReplyStatus::kOk);
  EXPECT_EQ(y.get().status, ReplyStatus::kOk);
  EXPECT_EQ(log_->most_running, 2);
}

TEST_F(BoosterHistoryTest, TheBindingsDescribeTheCommandsAndTheRecordsOnce) {
  json::TypeCatalog catalog;
  // Gathers the signatures of the commands and fills the catalog with the record types they use,
  // so the catalog is not read before this call.
  const auto signatures = commands::collect_ipc_commands(table_, catalog);
  const std::vector<std::pair<std::string, std::string>> docs = {
      {"fetch_booster_history", " Fetches all booster history entries with pagination support"},
      {"add_booster_history_entry", " Adds a new entry to the booster history"},
      {"update_booster_history_entry_status", " Updates the status of an existing history entry"},
      {"revert_booster_history_entry", " Reverts a history entry to its previous state"},
  };
  for (const auto& [name, doc] : docs) {
    const auto found = std::find_if(signatures.begin(), signatures.end(),
                                    [&](const auto& signature) { return signature.name == name; });
    ASSERT_NE(found, signatures.end()) << name;
    // rfind with position 0 tests for a prefix: the documentation may go on after this first line.
    // The texts begin with a space, which is part of the comparison.
    EXPECT_EQ(found->documentation.rfind(doc, 0), 0u) << found->documentation;
  }
  // Counts definitions by name. The entry type is used by more than one command and must still be
  // defined a single time.
  const auto named = [&](std::string_view name) {
    return std::count_if(catalog.definitions().begin(), catalog.definitions().end(),
                         [&](const json::RecordDefinition& d) { return d.name == name; });
  };
  EXPECT_EQ(named("BoosterHistoryEntry"), 1);
  EXPECT_EQ(named("BoosterActionType"), 1);
  const json::RecordDefinition* entry = catalog.find("BoosterHistoryEntry");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->doc, " Represents a single entry in the booster history");
  std::vector<std::string> fields;
  for (const json::FieldDefinition& field : entry->fields) fields.push_back(field.name);
  // The same names in the same order as in entry_json(), so the described record and the JSON
  // actually sent agree.
  EXPECT_EQ(fields, (std::vector<std::string>{"id", "timestamp", "actionType", "itemName",
                                              "description", "status", "details", "previousState",
                                              "newState", "isRevertable"}));
  const json::RecordDefinition* type = catalog.find("BoosterActionType");
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->doc, " Represents the type of booster action that was performed");
}

// Through pelmorctl's own setup: the program's gate and no restores.
int invoke_command_line(const std::optional<std::filesystem::path>& data_dir,
                        std::string_view name, std::string_view arguments, std::string& out,
                        std::string& err) {
  // Every call sets up the program anew, so two calls share nothing except what the data folder
  // holds.
  tools::pelmorctl::CommandLineSetup setup;
  setup.data_dir = data_dir;
  std::ostringstream out_stream;
  std::ostringstream err_stream;
  // The setup is captured by reference, which is enough because the callback is used during this
  // call. The result is the exit code of the command line.
  const int code = commands::invoke_from_command_line(
      name, arguments, out_stream, err_stream, [&setup](auto& table, auto& app) {
        return tools::pelmorctl::install_command_line_run(table, app, setup);
      });
  // Replaces the text of an earlier call, so the same strings can be used again for the next one.
  out = out_stream.str();
  err = err_stream.str();
  return code;
}

TEST(BoosterHistoryCommandLineTest, WithoutADataFolderTheHistoryIsNotAvailable) {
  std::string out, err;
  // The failed command ends with exit code 3, and its error is still printed as JSON with a
  // newline on the normal output.
  EXPECT_EQ(invoke_command_line(std::nullopt, "fetch_booster_history", "{}", out, err), 3) << err;
  EXPECT_EQ(out, R"({"domain":"Booster","error":{"type":"Unexpected","message":)"
                 R"({"message":"History store not initialized"}}})"
                 "\n");
}

// Command arguments are a parsed JSON value, where a repeated key keeps its last value; only a
// record read straight from text refuses a repeated member (the reader's own tests).
TEST(BoosterHistoryCommandLineTest, ARepeatedMemberOfTheEntryArgumentKeepsItsLastValue) {
  pelmor::testing::TempFolder data;
  // Cutting the final brace reopens the entry so that a second id can be appended. Of the two
  // closing braces that follow, the first ends the entry and the second the arguments.
  const std::string good = entry_json(1, "r");
  std::string out, err;
  EXPECT_EQ(invoke_command_line(data.path(), "add_booster_history_entry",
                                R"({"entry":)" + good.substr(0, good.size() - 1) +
                                    R"(,"id":"again"}})",
                                out, err),
            0)
      << err;
  // A second run over the same folder, so the entry has to come from the stored database and not
  // from memory.
  ASSERT_EQ(invoke_command_line(data.path(), "fetch_booster_history", "{}", out, err), 0) << err;
  // The later value "again" has replaced "r". The total of 1 below shows that the repeated member
  // did not lead to a second entry.
  EXPECT_NE(out.find(R"("id":"again")"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("totalEntries":1)"), std::string::npos) << out;
}

}  // namespace
}  // namespace pelmor::booster
