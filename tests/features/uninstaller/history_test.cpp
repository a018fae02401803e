// The uninstaller history through the program's command table over a real data folder: entries
// added and fetched as the journal stores them, the timestamp forms, ids, details and paging, and
// the recorder the uninstall features call.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/install.hpp"
#include "commands/command_table.hpp"
#include "context/context.hpp"
#include "context/journal.hpp"
#include "core/json/parse.hpp"
#include "core/json/value.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "features/uninstaller/history.hpp"
#include "support/dispatch_call.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::uninstaller {
namespace {

using commands::InvokeReply;
using commands::ReplyStatus;

class UninstallerHistoryTest : public ::testing::Test {
 protected:
  UninstallerHistoryTest() : runtime_(options()), table_(runtime_) {
    EXPECT_TRUE(context::install_app_context(app_, runtime_, data_.path()).empty());
    app_.state().manage(std::shared_ptr<windows::Machine>(sim_, &sim_->machine()));
    EXPECT_TRUE(app::install_program(table_, app_).empty());
  }
  ~UninstallerHistoryTest() override { runtime_.shutdown(); }

  static runtime::RuntimeOptions options() {
    runtime::RuntimeOptions options;
    options.worker_threads = 2;
    return options;
  }

  InvokeReply call(std::string command, std::string_view arguments) {
    return pelmor::testing::call_command(table_, app_, std::move(command), arguments);
  }
  InvokeReply add(std::string_view entry) {
    return call("add_uninstaller_history_entry", "{\"entry\":" + std::string(entry) + "}");
  }
  json::Value fetch(std::string_view arguments = "{}") {
    const InvokeReply reply = call("fetch_uninstaller_history", arguments);
    EXPECT_EQ(reply.status, ReplyStatus::kOk) << reply.body;
    auto page = json::parse_value(reply.body);
    EXPECT_TRUE(page) << reply.body;
    return page ? std::move(*page) : json::Value();
  }
  static std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  static std::string entry_with(std::string_view id, std::string_view timestamp,
                                std::string_view rest = "") {
    return std::string("{\"id\":\"") + std::string(id) + "\",\"timestamp\":" +
           std::string(timestamp) +
           ",\"actionType\":\"software\",\"itemName\":\"Zeta Forge\",\"description\":"
           "\"Uninstalled\",\"status\":\"success\",\"isRevertable\":true" +
           std::string(rest) + "}";
  }

  pelmor::testing::TempFolder data_;
  runtime::Runtime runtime_;
  commands::CommandTable table_;
  commands::AppHandle app_;
  std::shared_ptr<windows::sim::SimMachine> sim_ = std::make_shared<windows::sim::SimMachine>();
};

TEST_F(UninstallerHistoryTest, AnAddedEntryIsFetchedWithANewIdTheTimeOfTheAddAndItsDetails) {
  const std::int64_t before = now_seconds();
  ASSERT_EQ(add(entry_with("", "0", R"(,"details":{"paths":["a","b"],"size":12})")).body, "null");
  const std::int64_t after = now_seconds();
  const InvokeReply reply = call("fetch_uninstaller_history", "{}");
  const json::Value page = json::parse_value(reply.body).value();
  ASSERT_EQ(page["entries"].size(), 1u) << reply.body;
  const json::Value& entry = page["entries"][0];
  const std::string id = entry["id"].get<std::string>();
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4') << id;
  for (char c : id) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << id;
  ASSERT_TRUE(entry["timestamp"].is_number_integer()) << entry.dump();
  EXPECT_GE(entry["timestamp"].get<std::int64_t>(), before);
  EXPECT_LE(entry["timestamp"].get<std::int64_t>(), after);
  // Every key, in the record's order, never revertable.
  EXPECT_NE(reply.body.find(
            R"({"id":")" + id + R"(","timestamp":)" + std::to_string(entry["timestamp"].get<std::int64_t>()) +
                R"(,"actionType":"software","itemName":"Zeta Forge","description":"Uninstalled","status":"success","details":{"paths":["a","b"],"size":12},"isRevertable":false})"),
            std::string::npos)
      << reply.body;

  // The journal keeps the details under their own key, the history id as its source.
  auto stored = runtime::block_on(runtime_, context::read_journal_entries(
                                                app_, history::OperationJournalFeature::kUninstaller));
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 1u);
  const history::OperationJournalEntry& record = stored->front();
  EXPECT_EQ(record.action_type, "software");
  EXPECT_EQ(record.target_label, "Zeta Forge");
  EXPECT_EQ(record.risk, history::OperationRisk::kDestructive);
  EXPECT_EQ(record.revertability, history::OperationRevertability::kNone);
  EXPECT_EQ(record.rollback_status, history::OperationRollbackStatus::kNotApplicable);
  EXPECT_FALSE(record.target_id.has_value());
  EXPECT_EQ(record.source_history_id, id);
  EXPECT_NE(record.journal_id, id);
  ASSERT_TRUE(record.details);
  EXPECT_EQ(*record.details, json::parse_value(R"({"details":{"paths":["a","b"],"size":12}})").value());
}

TEST_F(UninstallerHistoryTest, AGivenIdIsKeptAndAddingTwiceGivesTwoEntries) {
  const std::string entry = entry_with("mine-1", "\"2024-03-01T10:00:00+02:00\"");
  ASSERT_EQ(add(entry).body, "null");
  ASSERT_EQ(add(entry).body, "null");
  const json::Value page = fetch();
  ASSERT_EQ(page["entries"].size(), 2u);
  for (const json::Value& fetched : page["entries"]) {
    EXPECT_EQ(fetched["id"], "mine-1");
    EXPECT_TRUE(fetched["details"].is_null()) << "no details given";
  }
}

TEST_F(UninstallerHistoryTest, TimestampsAreReadInEveryFormAndRefusedOtherwise) {
  struct Case {
    std::string_view timestamp;
    bool accepted;
  };
  for (const Case& c : {Case{"0", true}, Case{"\"2021-06-01T00:00:00Z\"", true},
                        Case{"\"1700000000\"", true}, Case{"\"-5\"", true},
                        Case{"\"not a time\"", true}, Case{"\"\"", true},
                        Case{"1.5", false}, Case{"null", false}, Case{"true", false},
                        Case{"[1]", false}, Case{"18446744073709551615", false}}) {
    const InvokeReply reply = add(entry_with("t", c.timestamp));
    if (c.accepted) {
      EXPECT_EQ(reply.body, "null") << c.timestamp;
    } else {
      EXPECT_EQ(reply.status, ReplyStatus::kRefused) << c.timestamp;
      EXPECT_NE(reply.body.find("data did not match any variant of untagged enum TimestampFormat"),
                std::string::npos)
          << c.timestamp << ": " << reply.body;
    }
  }
  EXPECT_EQ(fetch()["pagination"]["totalEntries"], 6) << "refusals store nothing";
}

TEST_F(UninstallerHistoryTest, MissingFieldsAndUnknownActionTypesAreRefused) {
  for (std::string_view entry :
       {R"({"id":"","timestamp":0,"actionType":"software","description":"d","status":"success","isRevertable":false})",
        R"({"id":"","timestamp":0,"actionType":"software","itemName":"n","description":"d","status":"success"})",
        R"({"id":"","timestamp":0,"actionType":"removal","itemName":"n","description":"d","status":"success","isRevertable":false})",
        R"({"id":"","timestamp":0,"actionType":"software","itemName":"n","description":"d","status":"done","isRevertable":false})"}) {
    EXPECT_EQ(add(entry).status, ReplyStatus::kRefused) << entry;
  }
  EXPECT_EQ(fetch()["entries"].size(), 0u);
}

TEST_F(UninstallerHistoryTest, PagesCutTheListAndAPageBeyondTheLastIsEmptyWithTheTotals) {
  for (int i = 0; i < 23; ++i) {
    ASSERT_EQ(add(entry_with("e" + std::to_string(i), "0")).body, "null");
  }
  const json::Value first = fetch();
  ASSERT_EQ(first["entries"].size(), 20u);
  EXPECT_EQ(first["pagination"]["totalEntries"], 23);
  EXPECT_EQ(first["pagination"]["totalPages"], 2);
  const json::Value second = fetch(R"({"page":2})");
  ASSERT_EQ(second["entries"].size(), 3u);
  std::set<std::string> ids;
  for (const json::Value* page : {&first, &second}) {
    for (const json::Value& entry : (*page)["entries"]) ids.insert(entry["id"].get<std::string>());
  }
  EXPECT_EQ(ids.size(), 23u) << "every entry on exactly one page";
  EXPECT_EQ(fetch(R"({"page":0,"pageSize":0})")["entries"].size(), 20u)
      << "page 0 and size 0 read as the defaults";
  const json::Value beyond = fetch(R"({"page":9,"pageSize":5})");
  EXPECT_EQ(beyond["entries"].size(), 0u);
  EXPECT_EQ(beyond["pagination"]["totalEntries"], 23);
  EXPECT_EQ(beyond["pagination"]["page"], 9);
  const json::Value furthest = fetch(R"({"page":4294967295,"pageSize":4294967295})");
  EXPECT_EQ(furthest["entries"].size(), 0u);
  EXPECT_EQ(furthest["pagination"]["totalEntries"], 23);
}

TEST_F(UninstallerHistoryTest, JournalEntriesOfOtherWritersReadAsCleanupUnderTheirJournalId) {
  history::OperationJournalEntry record;
  record.feature = history::OperationJournalFeature::kUninstaller;
  record.action_type = "prefetch";
  record.target_label = "Old game";
  record.summary = "Removed prefetch files";
  record.status = history::ActionStatus::kFailed;
  record.details = json::parse_value(R"({"count":3})").value();
  ASSERT_TRUE(runtime::block_on(runtime_, context::append_journal_entry(app_, record)));
  history::OperationJournalEntry other = record;
  other.feature = history::OperationJournalFeature::kCleaner;
  ASSERT_TRUE(runtime::block_on(runtime_, context::append_journal_entry(app_, other)));

  const json::Value page = fetch();
  ASSERT_EQ(page["entries"].size(), 1u) << "only the uninstaller's entries";
  const json::Value& entry = page["entries"][0];
  EXPECT_EQ(entry["actionType"], "cleanup");
  EXPECT_EQ(entry["status"], "failed");
  EXPECT_TRUE(entry["details"].is_null()) << "details not under their own key are none";
  auto stored = runtime::block_on(runtime_, context::read_journal_entries(
                                                app_, history::OperationJournalFeature::kUninstaller));
  ASSERT_TRUE(stored);
  EXPECT_EQ(entry["id"], stored->front().journal_id);
}

TEST_F(UninstallerHistoryTest, TheRecorderStoresTheActionNow) {
  auto recorded = runtime::block_on(
      runtime_, record_uninstaller_history_entry(app_, UninstallerActionType::kBrowserExtension,
                                                 "uBlock", "Removed from Chrome",
                                                 history::ActionStatus::kSuccess, std::nullopt));
  ASSERT_TRUE(recorded) << recorded.error().display();
  const json::Value entry = fetch()["entries"][0];
  EXPECT_EQ(entry["actionType"], "browserExtension");
  EXPECT_EQ(entry["itemName"], "uBlock");
  EXPECT_EQ(entry["id"].get<std::string>().size(), 36u);
  EXPECT_LE(std::llabs(entry["timestamp"].get<std::int64_t>() - now_seconds()), 5);
}

TEST(UninstallerHistoryWithoutContext, TheRecorderAndTheCommandsAnswerTheStoreError) {
  runtime::Runtime runtime;
  commands::AppHandle app;
  auto recorded = runtime::block_on(
      runtime, record_uninstaller_history_entry(app, UninstallerActionType::kSoftware, "x", "y",
                                                history::ActionStatus::kSuccess, std::nullopt));
  ASSERT_FALSE(recorded);
  EXPECT_EQ(recorded.error().domain(), core::Domain::kUninstaller);
  EXPECT_NE(recorded.error().display().find("History store not initialized"), std::string::npos)
      << recorded.error().display();
  runtime.shutdown();
}

}  // namespace
}  // namespace pelmor::uninstaller
