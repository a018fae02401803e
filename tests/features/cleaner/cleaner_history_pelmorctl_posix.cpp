// The cleaner history as pelmorctl reads and adds it on a fresh data folder; each run is a
// process of its own over the same history database.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "core/storage/data_files.hpp"
#include "support/pelmorctl_run.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::commands {
namespace {

using pelmor::testing::TempFolder;
using Json = nlohmann::ordered_json;

// Whole seconds since the Unix epoch, the unit the tests expect in an entry's `timestamp`, so
// clock readings and entries compare directly.
std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// gtest builds the fixture anew for each test, so entries added by one test are not seen by the
// next; within a test the runs share state through the data folder.
class CleanerHistoryViaPelmorctl : public ::testing::Test {
 protected:
  // The result converts to true on failure, hence ASSERT_FALSE. A fatal failure here makes gtest
  // skip the test body, so no command runs on an unmarked folder.
  void SetUp() override { ASSERT_FALSE(core::mark_data_folder(data.path())); }

  // Runs one command in a new process and hands back its standard output as JSON. The check is
  // EXPECT, not ASSERT, because ASSERT can't be used in a function that returns a value.
  Json reply(std::string_view name, std::string_view arguments) {
    const ToolRun run = invoke_in(data.path(), name, arguments);
    EXPECT_EQ(run.exit_code, 0) << name << " " << arguments << ": " << run.err;
    // The `false` turns parse exceptions off: unreadable output becomes a discarded value, which
    // then fails the caller's comparison instead of ending the test with a throw.
    return Json::parse(run.out, nullptr, false);
  }
  Json page(std::string_view arguments) {
    return reply("fetch_cleaner_history_paginated", arguments);
  }
  // The id is pasted into the JSON text as it stands, so it must not need escaping. A successful
  // add answers with JSON null.
  void add(std::string_view id) {
    const std::string entry =
        R"({"entry":{"id":")" + std::string(id) +
        R"(","timestamp":1,"totalSize":10,"categories":[{"id":"temp","name":"Temp Files","size":10,"fileCount":2}]}})";
    EXPECT_TRUE(reply("add_cleaner_history_entry", entry).is_null());
  }
  // Keeps the listed order, which the page checks rely on. Entries must hold a text `id`.
  static std::vector<std::string> ids(const Json& entries) {
    std::vector<std::string> out;
    for (const Json& entry : entries) out.push_back(entry["id"]);
    return out;
  }

  TempFolder data;
};

TEST_F(CleanerHistoryViaPelmorctl, AnEmptyJournalHasNoEntriesAndOnePage) {
  EXPECT_EQ(reply("fetch_cleaner_history", "{}"), Json::array());
  // ordered_json compares members in order too, so this pins the order of the keys as well as
  // their values. No entries still make one page.
  const Json empty = Json::parse(
      R"({"entries":[],"pagination":{"page":1,"pageSize":20,"totalEntries":0,"totalPages":1}})");
  EXPECT_EQ(page("{}"), empty);
  // Null or a missing page means page 1, and size 0 falls back to 20, so these replies equal the
  // one without arguments.
  EXPECT_EQ(page(R"({"page":null,"pageSize":0})"), empty);
  EXPECT_EQ(page(R"({"page":0})"), empty);
}

TEST_F(CleanerHistoryViaPelmorctl, PagesThatAreNotUnsigned32BitNumbersAreRefused) {
  // The values go into the text unquoted, as in {"page":-1}. 4294967296 is 2^32, one above the
  // largest unsigned 32-bit number, and the last value is a JSON string.
  for (const char* value : {"-1", "1.5", "4294967296", "\"1\""}) {
    const std::string arguments = std::string(R"({"page":)") + value + "}";
    // Called directly because reply() would report the expected non-zero exit code as a failure.
    const ToolRun run = invoke_in(data.path(), "fetch_cleaner_history_paginated", arguments);
    EXPECT_NE(run.exit_code, 0) << value;
    EXPECT_NE(run.err.find("invalid args `page` for command `fetch_cleaner_history_paginated`"),
              std::string::npos)
        << value << ": " << run.err;
  }
}

TEST_F(CleanerHistoryViaPelmorctl, AFilledJournalIsPagedOverItsCleanerEntriesOnly) {
  for (const char* id : {"e1", "e2", "e3", "e4", "e5"}) add(id);
  // An entry of another feature never counts.
  const ToolRun other = invoke_in(
      data.path(), "add_operation_journal_entry",
      R"({"entry":{"journalId":"","feature":"booster","actionType":"x","targetLabel":"t",)"
      R"("summary":"s","status":"success","timestamp":1,"risk":"safe","revertability":"none"}})");
  // The foreign entry must really be stored, or the count of five below would prove nothing about
  // leaving it out.
  ASSERT_EQ(other.exit_code, 0) << other.err;

  const Json all = reply("fetch_cleaner_history", "{}");
  ASSERT_EQ(all.size(), 5u);
  // The five adds can fall into the same second, so their order is not assumed: the ids are sorted
  // here, and the page checks take their expected ids from the full list.
  std::vector<std::string> listed = ids(all);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"e1", "e2", "e3", "e4", "e5"}));
  EXPECT_EQ(all[0]["totalSize"], 10);
  EXPECT_EQ(all[0]["categories"],
            Json::parse(R"([{"id":"temp","name":"Temp Files","size":10,"fileCount":2}])"));

  // Five entries at two a page make three pages: 2 + 2 + 1.
  const Json first = page(R"({"page":1,"pageSize":2})");
  EXPECT_EQ(first["pagination"],
            Json::parse(R"({"page":1,"pageSize":2,"totalEntries":5,"totalPages":3})"));
  EXPECT_EQ(ids(first["entries"]), (std::vector<std::string>{ids(all)[0], ids(all)[1]}));
  // Page 0 is answered as page 1, and the reply also reports page 1.
  EXPECT_EQ(page(R"({"page":0,"pageSize":2})"), first);
  // Page 3 starts at (3 - 1) * 2 = 4, the index of the last entry.
  const Json last = page(R"({"page":3,"pageSize":2})");
  EXPECT_EQ(ids(last["entries"]), std::vector<std::string>{ids(all)[4]});
  // A page past the end is no error: it is empty, and its number is echoed as 4 instead of being
  // lowered to 3.
  const Json past = page(R"({"page":4,"pageSize":2})");
  EXPECT_EQ(past["entries"], Json::array());
  EXPECT_EQ(past["pagination"],
            Json::parse(R"({"page":4,"pageSize":2,"totalEntries":5,"totalPages":3})"));
  // A page whose start does not fit 32 bits lies past the end as well.
  const Json far = page(R"({"page":4294967295,"pageSize":2})");
  // The start would be 4294967294 * 2 = 8589934588.
  EXPECT_EQ(far["entries"], Json::array());
  EXPECT_EQ(far["pagination"],
            Json::parse(R"({"page":4294967295,"pageSize":2,"totalEntries":5,"totalPages":3})"));
  EXPECT_EQ(page(R"({"pageSize":0})")["pagination"],
            Json::parse(R"({"page":1,"pageSize":20,"totalEntries":5,"totalPages":1})"));
}

TEST_F(CleanerHistoryViaPelmorctl, AnAddedEntryGetsANewIdAndTheTimeOfTheAdd) {
  add("older");
  // One second ahead of the clock, so that once it is reached "older" lies in an earlier second
  // and the order of the two entries is certain.
  const std::int64_t before = now_seconds() + 1;
  // The journal lists by whole seconds: the new entry comes a second later.
  while (now_seconds() < before) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Mixes the snake_case and camelCase keys, leaves out the id and sends timestamp 5, which must
  // not survive. The file counts 3 and null add up to the 3 expected in the journal's details.
  EXPECT_TRUE(reply("add_cleaner_history_entry",
                    R"({"entry":{"timestamp":5,"total_size":2048,"categories":[)"
                    R"({"id":"a","name":"A","size":1024,"file_count":3},)"
                    R"({"id":"b","name":"B","size":1024,"fileCount":null}]}})")
                  .is_null());
  // Read after the add has returned, so the stored time must lie between `before` and `after`,
  // both included.
  const std::int64_t after = now_seconds();

  const Json all = reply("fetch_cleaner_history", "{}");
  ASSERT_EQ(all.size(), 2u);
  // The newest entry is listed first.
  const Json& added = all[0];
  const std::string id = added["id"];
  // The pattern of a random UUID: the third group starts with version digit 4, the fourth with
  // variant digit 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(
      id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << id;
  EXPECT_GE(added["timestamp"].get<std::int64_t>(), before);
  EXPECT_LE(added["timestamp"].get<std::int64_t>(), after);
  EXPECT_EQ(page("{}")["entries"][0], added);

  const Json journal = reply("fetch_operation_journal", R"({"feature":"cleaner"})");
  const Json& entry = journal["entries"][0];
  // The journal entry has an id of its own and keeps the history id beside it as the link back.
  EXPECT_EQ(entry["sourceHistoryId"], id);
  EXPECT_NE(entry["journalId"], id);
  EXPECT_EQ(entry["feature"], "cleaner");
  EXPECT_EQ(entry["actionType"], "cleanup");
  EXPECT_TRUE(entry["targetId"].is_null());
  EXPECT_EQ(entry["targetLabel"], "2 categories");
  EXPECT_EQ(entry["summary"], "Cleaned 2048 bytes across 2 categories");
  EXPECT_EQ(entry["status"], "success");
  EXPECT_EQ(entry["timestamp"], added["timestamp"]);
  EXPECT_EQ(entry["risk"], "destructive");
  EXPECT_EQ(entry["revertability"], "none");
  EXPECT_TRUE(entry["rollbackStatus"].is_null());
  EXPECT_EQ(entry["preflight"], Json::parse(R"({"status":"passed","reason":null})"));
  // The details are an object without a member order of its own.
  EXPECT_EQ(nlohmann::json::parse(entry["details"].dump()),
            nlohmann::json::parse(R"({"categories":[{"id":"a","name":"A","size":1024,"fileCount":3},)"
                        R"({"id":"b","name":"B","size":1024,"fileCount":null}],)"
                        R"("categoryCount":2,"fileCount":3,"totalSize":2048})"));
}

}  // namespace
}  // namespace pelmor::commands
