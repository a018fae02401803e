// The journal's two commands as the front end and pelmorctl reach them: through the real
// dispatcher, over a data folder whose history database is a real SQLite file.
#include "features/journal/journal_commands.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "app/install.hpp"
#include "commands/command_line.hpp"
#include "context/context.hpp"
#include "core/history/store.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "support/temp_folder.hpp"
#include "tools/pelmorctl/setup.hpp"

namespace pelmor::journal {
namespace {

struct Reply {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Each invoke builds its setup afresh, so the folder behind data_ is what carries entries from one
// call to the next. GoogleTest makes a new fixture object for each test, which therefore starts
// with an empty journal.
class JournalCommandsTest : public ::testing::Test {
 protected:
  // With with_data false the setup's data_dir stays unset, and that is how a run without a history
  // store is made.
  Reply invoke(std::string_view name, std::string_view arguments, bool with_data = true) {
    tools::pelmorctl::CommandLineSetup setup;
    if (with_data) setup.data_dir = data_.path();
    std::ostringstream out;
    std::ostringstream err;
    Reply reply;
    reply.exit_code = commands::invoke_from_command_line(
        name, arguments, out, err, [&setup](auto& table, auto& app) {
          return tools::pelmorctl::install_command_line_run(table, app, setup);
        });
    reply.out = out.str();
    reply.err = err.str();
    return reply;
  }

  // The three values are pasted into the JSON without escaping, so they must hold no quotes,
  // backslashes or control characters. ASSERT_* needs a void function and leaves only this helper
  // when it fails: the calling test goes on.
  void add(std::string_view id, std::string_view feature, std::string_view summary = "Cleaned") {
    const std::string arguments =
        R"({"entry":{"journalId":")" + std::string(id) + R"(","feature":")" + std::string(feature) +
        R"(","actionType":"clean","targetLabel":"Temp","summary":")" + std::string(summary) +
        R"(","status":"success","timestamp":"2024-05-01T12:00:00Z","risk":"safe",)"
        R"("revertability":"none","details":{"freed":1024}}})";
    const Reply reply = invoke("add_operation_journal_entry", arguments);
    ASSERT_EQ(reply.exit_code, 0) << reply.out << reply.err;
    ASSERT_EQ(reply.out, "null\n");
  }

  pelmor::testing::TempFolder data_;
};

TEST_F(JournalCommandsTest, AnEmptyJournalAnswersOneEmptyPage) {
  const Reply reply = invoke("fetch_operation_journal", "{}");
  EXPECT_EQ(reply.exit_code, 0) << reply.err;
  EXPECT_EQ(
      reply.out,
      R"({"entries":[],"pagination":{"page":1,"pageSize":20,"totalEntries":0,"totalPages":1}})"
      "\n");
  // Reading alone has created the database file; no entry was written before.
  EXPECT_TRUE(std::filesystem::exists(data_ / "history/history.db"));
}

// The ten keys that add sends come back, and the four it leaves out (targetId, rollbackStatus,
// preflight and sourceHistoryId) are written as null rather than dropped.
TEST_F(JournalCommandsTest, AnAddedEntryComesBackWithItsFourteenKeysInOrder) {
  add("j-1", "cleaner");
  const Reply reply = invoke("fetch_operation_journal", "{}");
  ASSERT_EQ(reply.exit_code, 0) << reply.err;
  // The timestamp is the moment of the append, whatever the front end sent.
  const std::string prefix =
      R"({"entries":[{"journalId":"j-1","feature":"cleaner","actionType":"clean",)"
      R"("targetId":null,"targetLabel":"Temp","summary":"Cleaned","status":"success","timestamp":)";
  // rfind with position 0 can match only at the start, so it works as a prefix test. It is an
  // ASSERT because the offsets below count from the end of the prefix.
  ASSERT_EQ(reply.out.rfind(prefix, 0), 0u) << reply.out;
  const std::size_t stamp_end = reply.out.find(',', prefix.size());
  const long long stamp = std::stoll(reply.out.substr(prefix.size(), stamp_end - prefix.size()));
  // This number is 2024-05-01T12:00:00Z in Unix seconds, exactly the timestamp that add sends, so
  // a strictly greater value shows that the sent one was not stored.
  EXPECT_GT(stamp, 1'714'564'800);
  EXPECT_EQ(reply.out.substr(stamp_end),
            R"(,"risk":"safe","revertability":"none","rollbackStatus":null,"preflight":null,)"
            R"("details":{"freed":1024},"sourceHistoryId":null}],)"
            R"("pagination":{"page":1,"pageSize":20,"totalEntries":1,"totalPages":1}})"
            "\n");
}

// Four writes under three ids leave three entries, as the second write of "a" replaces the first.
// At two per page that is 3 / 2 rounded up: 2 pages.
TEST_F(JournalCommandsTest, ReplacesOnTheSameIdAndPagesNewestFirst) {
  add("a", "cleaner");
  add("b", "booster");
  add("c", "cleaner");
  add("a", "cleaner", "Cleaned again");
  // Finds the ids by text search, not by parsing JSON. The searched key with its colon and opening
  // quote is 13 characters long, so the id begins at + 13 and runs up to the next quote.
  const auto ids_of = [](const std::string& body) {
    std::vector<std::string> ids;
    for (std::size_t at = body.find("\"journalId\":\""); at != std::string::npos;
         at = body.find("\"journalId\":\"", at + 1)) {
      const std::size_t start = at + 13;
      ids.push_back(body.substr(start, body.find('"', start) - start));
    }
    return ids;
  };
  // All four were written in the same second or two; within a second they come in write order.
  Reply reply = invoke("fetch_operation_journal", R"({"pageSize":2})");
  ASSERT_EQ(reply.exit_code, 0) << reply.err;
  EXPECT_NE(
      reply.out.find(R"("pagination":{"page":1,"pageSize":2,"totalEntries":3,"totalPages":2})"),
      std::string::npos)
      << reply.out;
  EXPECT_EQ(ids_of(reply.out).size(), 2u);

  reply = invoke("fetch_operation_journal", R"({"page":2,"pageSize":2})");
  EXPECT_EQ(ids_of(reply.out).size(), 1u);
  EXPECT_NE(
      reply.out.find(R"("pagination":{"page":2,"pageSize":2,"totalEntries":3,"totalPages":2})"),
      std::string::npos);

  // Page 0 is answered as page 1. The filter applies before the counting: "a" and "c" are cleaner
  // entries and "b" is not, which leaves 2 entries on 1 page.
  reply = invoke("fetch_operation_journal", R"({"page":0,"pageSize":2,"feature":"cleaner"})");
  EXPECT_NE(
      reply.out.find(R"("pagination":{"page":1,"pageSize":2,"totalEntries":2,"totalPages":1})"),
      std::string::npos)
      << reply.out;
  EXPECT_NE(reply.out.find("Cleaned again"), std::string::npos);

  // A page past the end keeps its number and comes back empty instead of being pulled back to page
  // 2. A null feature counts as no filter, hence 3 entries.
  reply = invoke("fetch_operation_journal", R"({"page":3,"pageSize":2,"feature":null})");
  EXPECT_EQ(reply.out,
            R"({"entries":[],"pagination":{"page":3,"pageSize":2,"totalEntries":3,"totalPages":2}})"
            "\n");

  // A page size of 0 pages one entry at a time rather than failing.
  reply = invoke("fetch_operation_journal", R"({"page":3,"pageSize":0})");
  ASSERT_EQ(reply.exit_code, 0) << reply.err;
  EXPECT_EQ(ids_of(reply.out).size(), 1u);
  EXPECT_NE(
      reply.out.find(R"("pagination":{"page":3,"pageSize":1,"totalEntries":3,"totalPages":3})"),
      std::string::npos)
      << reply.out;
}

TEST_F(JournalCommandsTest, ArgumentsThatCannotBeReadAreRefusedBeforeTheJournalIsTouched) {
  struct Case {
    std::string_view name;
    std::string_view arguments;
  };
  // A page must be a whole number of 0 or more, feature names are case-sensitive, and an entry
  // must be there with its required fields.
  const Case cases[] = {
      {"fetch_operation_journal", R"({"page":-1})"},
      {"fetch_operation_journal", R"({"page":1.5})"},
      {"fetch_operation_journal", R"({"feature":"Cleaner"})"},
      {"add_operation_journal_entry", "{}"},
      {"add_operation_journal_entry", R"({"entry":{"journalId":"x"}})"},
  };
  for (const auto& [name, arguments] : cases) {
    const Reply reply = invoke(name, arguments);
    EXPECT_EQ(reply.exit_code, 2) << arguments << ": " << reply.out;
    EXPECT_EQ(reply.out, "");
  }
  EXPECT_EQ(invoke("fetch_operation_journal", R"({"feature":"Cleaner"})").err,
            "invalid args `feature` for command `fetch_operation_journal`: unknown variant "
            "`Cleaner`, expected one of `booster`, `cleaner`, `optimizer`, `uninstaller`\n");
  EXPECT_EQ(invoke("add_operation_journal_entry", R"({"entry":{"journalId":"x"}})").err,
            "invalid args `entry` for command `add_operation_journal_entry`: missing field "
            "`feature`\n");
  const Reply empty = invoke("fetch_operation_journal", "{}");
  EXPECT_NE(empty.out.find(R"("totalEntries":0)"), std::string::npos);
}

TEST_F(JournalCommandsTest, WithoutAHistoryStoreBothCommandsSaySo) {
  // This error is JSON on standard output with exit code 3, unlike refused arguments, which give
  // exit code 2 and a plain sentence on the error stream.
  constexpr std::string_view kError =
      R"({"domain":"App","error":{"type":"Unexpected","message":{"message":"History store not initialized"}}})"
      "\n";
  Reply reply = invoke("fetch_operation_journal", "{}", false);
  EXPECT_EQ(reply.exit_code, 3);
  EXPECT_EQ(reply.out, kError);
  // The entry is complete enough to be read, so the missing store decides the outcome and not the
  // arguments.
  reply = invoke("add_operation_journal_entry",
                 R"({"entry":{"journalId":"","feature":"booster","actionType":"a",)"
                 R"("targetLabel":"t","summary":"s","status":"failed","timestamp":0,)"
                 R"("risk":"caution","revertability":"manual"}})",
                 false);
  EXPECT_EQ(reply.exit_code, 3);
  EXPECT_EQ(reply.out, kError);
}

}  // namespace
}  // namespace pelmor::journal
