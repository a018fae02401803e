// The multi-entry scan commands and the cancel through the built pelmorctl on the default image,
// with the events each emits (--events).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/checkout_paths.hpp"
#include "support/pelmorctl_run.hpp"

namespace pelmor::commands {
namespace {

using ::testing::ElementsAre;
using Json = nlohmann::ordered_json;

const std::string kDefaultImage = pelmor::checkout::default_image_path();

// The user's temp folder holds two files the patterns find; the other entry finds nothing.
constexpr std::string_view kTempEntry =
    R"({"name":"Windows Temp Files","category":"Windows","high_level_category":"System",)"
    R"("detection":{},"reg_keys":[],"exclude_keys":[],)"
    R"("file_keys":[{"base_path":"C:\\Users\\Player\\AppData\\Local\\Temp",)"
    R"("file_patterns":["*.tmp"],"recurse":false,"remove_self":false}]})";
// The doubled backslashes are JSON escapes, kept as they are by the raw string. The category names
// here reappear in the entry_error event checked below.
constexpr std::string_view kNothingEntry =
    R"({"name":"Nothing Here","category":"GoogleChrome","high_level_category":"Browsers",)"
    R"("detection":{},"reg_keys":[],"exclude_keys":[],)"
    R"("file_keys":[{"base_path":"C:\\pelmor-none","file_patterns":["*"],"recurse":false,)"
    R"("remove_self":false}]})";

struct Outcome {
  // 0 when the command replied, 3 when it refused with an error as its reply, 2 when the arguments
  // could not be read.
  int exit_code;
  // Standard output without its last newline, so it compares directly with null or [].
  std::string reply;
  // In the order they were written to standard error.
  std::vector<Json> events;
  // The whole of standard error, kept because parsing would lose how numbers are spelled and tests
  // below check that.
  std::string err;
};

// The arguments in single quotes for sh, so the paths' backslashes stay as they are.
Outcome invoke(std::string_view name, const std::string& arguments) {
  // A single quote inside the arguments would end the shell quoting early.
  EXPECT_EQ(arguments.find('\''), std::string::npos);
  const ToolRun run =
      run_pelmorctl(std::string("--machine ") + kDefaultImage + " --events invoke " +
                    std::string(name) + " '" + arguments + "'");
  Outcome outcome{run.exit_code, run.out, {}, run.err};
  if (outcome.reply.ends_with('\n')) outcome.reply.pop_back();
  std::istringstream lines(run.err);
  for (std::string line; std::getline(lines, line);) {
    // Other lines on standard error, such as log output, are passed over.
    if (line.starts_with(R"({"event":)")) outcome.events.push_back(Json::parse(line));
  }
  return outcome;
}

// Joins ready JSON text. The session is inserted as it stands, so a string must bring its own
// quotes: a session of 42 gives "sessionId":42, and an empty one leaves the member out.
std::string entries(std::initializer_list<std::string_view> list, std::string_view session = "") {
  std::string text = R"({"entries":[)";
  bool first = true;
  for (const std::string_view entry : list) {
    if (!first) text += ",";
    first = false;
    text += entry;
  }
  text += "]";
  if (!session.empty()) text += R"(,"sessionId":)" + std::string(session);
  return text + "}";
}

TEST(ScanCommandsViaPelmorctl, ScanCleanupEntriesRepliesWithTheResultsThatFoundSomething) {
  // A session id left out and one given as null must behave alike.
  for (const std::string_view session : {"", "null"}) {
    const Outcome run =
        invoke("scan_cleanup_entries", entries({kNothingEntry, kTempEntry}, session));
    ASSERT_EQ(run.exit_code, 0) << run.reply << run.err;
    const Json reply = Json::parse(run.reply);
    // The entry that found nothing is left out of the reply, although it was scanned first.
    ASSERT_EQ(reply.size(), 1u) << run.reply;
    EXPECT_EQ(reply[0]["entry_name"], "Windows Temp Files");
    EXPECT_EQ(reply[0]["total_size"], 6144);
    EXPECT_TRUE(run.events.empty());
  }
  // With no entries both commands reply with an empty list and send no events.
  for (const std::string_view command :
       {"scan_cleanup_entries", "scan_cleanup_entries_with_progress"}) {
    const Outcome empty = invoke(command, R"({"entries":[]})");
    EXPECT_EQ(empty.exit_code, 0) << empty.err;
    EXPECT_EQ(empty.reply, "[]") << command;
    EXPECT_TRUE(empty.events.empty()) << command;
  }
}

// Upper case, braces, the urn:uuid: prefix and missing hyphens are all accepted, and the events
// carry the id in lower case with hyphens whichever form came in.
TEST(ScanCommandsViaPelmorctl, EverySessionIdFormIsAcceptedAndOthersRefused) {
  for (const std::string_view id :
       {"\"0F8FAD5B-D9CB-469F-A165-70867728950E\"", "\"0f8fad5b-d9cb-469f-a165-70867728950e\"",
        "\"{0f8fad5b-d9cb-469f-a165-70867728950e}\"",
        "\"urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e\"",
        "\"0f8fad5bd9cb469fa16570867728950e\""}) {
    const Outcome run = invoke("scan_cleanup_entries_with_progress", entries({kTempEntry}, id));
    ASSERT_EQ(run.exit_code, 0) << id << run.reply << run.err;
    ASSERT_FALSE(run.events.empty()) << id;
    for (const Json& event : run.events) {
      EXPECT_EQ(event["payload"]["sessionId"], "0f8fad5b-d9cb-469f-a165-70867728950e") << id;
    }
    EXPECT_EQ(invoke("cancel_cleanup_scan", R"({"sessionId":)" + std::string(id) + "}").reply,
              "null");
  }
  for (const std::string_view command :
       {"scan_cleanup_entries", "scan_cleanup_entries_with_progress",
        "scan_cleanup_entries_streaming", "cancel_cleanup_scan"}) {
    // Not an id at all, empty, one digit short with 31, and the prefix in upper case, which is
    // refused although upper-case digits are fine.
    for (const std::string_view id : {"\"abc\"", "\"\"", "\"0f8fad5bd9cb469fa16570867728950\"",
                                      "\"URN:UUID:0f8fad5b-d9cb-469f-a165-70867728950e\""}) {
      // The cancel command gets the entries as well; they do not keep it from reporting the bad
      // id.
      const Outcome run = invoke(command, entries({kTempEntry}, id));
      ASSERT_EQ(run.exit_code, 3) << command << id << run.reply << run.err;
      const Json error = Json::parse(run.reply);
      EXPECT_EQ(error["domain"], "Cleaner");
      EXPECT_EQ(error["error"]["type"], "Operation");
      EXPECT_TRUE(error["error"]["message"]["message"].get<std::string>().starts_with(
          "Invalid session id: "))
          << run.reply;
      // The id is checked before scanning starts, since this entry would otherwise produce events.
      EXPECT_TRUE(run.events.empty()) << command << id;
    }
  }
}

// A value of the wrong JSON type fails while the arguments are read, with exit code 2, whereas a
// string that is no valid id reaches the command and gives 3.
TEST(ScanCommandsViaPelmorctl, ASessionIdThatIsNotAStringIsRefusedAsAnArgument) {
  for (const std::string_view id : {"42", "true", "[]", "{}"}) {
    const Outcome run = invoke("scan_cleanup_entries_streaming", entries({kTempEntry}, id));
    EXPECT_EQ(run.exit_code, 2) << id << run.reply;
    EXPECT_TRUE(run.events.empty());
    EXPECT_EQ(invoke("cancel_cleanup_scan", R"({"sessionId":)" + std::string(id) + "}").exit_code,
              2);
  }
  // A null session id is fine; what is refused here is the missing entries list.
  EXPECT_EQ(invoke("scan_cleanup_entries", R"({"sessionId":null})").exit_code, 2);
}

// Cancelling is not an error when there is no scan to stop, with or without an id.
TEST(ScanCommandsViaPelmorctl, CancelWhileNothingRunsRepliesNull) {
  for (const std::string_view arguments :
       {"{}", R"({"sessionId":null})", R"({"sessionId":"0f8fad5b-d9cb-469f-a165-70867728950e"})"}) {
    const Outcome run = invoke("cancel_cleanup_scan", std::string(arguments));
    EXPECT_EQ(run.exit_code, 0) << arguments << run.err;
    EXPECT_EQ(run.reply, "null");
    EXPECT_TRUE(run.events.empty());
  }
}

TEST(ScanCommandsViaPelmorctl, WithProgressSendsTheProgressOfEachEntry) {
  const Outcome run = invoke("scan_cleanup_entries_with_progress",
                             entries({kTempEntry, kNothingEntry, kTempEntry}));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // The same entry given twice is scanned and reported twice; repeats are not merged.
  EXPECT_EQ(Json::parse(run.reply).size(), 2u);
  std::vector<std::string> seen;
  for (const Json& event : run.events) {
    EXPECT_EQ(event["event"], "cleaner-scan-progress-event");
    const Json& p = event["payload"];
    // Gives lines such as entry_complete|Windows Temp Files|1/3.
    seen.push_back(std::string(p["stage"]) + "|" + std::string(p["entryName"]) + "|" +
                   std::to_string(p["index"].get<int>()) + "/" +
                   std::to_string(p["total"].get<int>()));
  }
  // The throttle may drop an "entry_start"; the ends always come.
  std::vector<std::string> ends;
  // Drops the start events, whose number can vary from run to run.
  for (const std::string& line : seen) {
    if (!line.starts_with("entry_start")) ends.push_back(line);
  }
  // A start event carries the count of entries done before it, so the first is 0/3, while an end
  // event already counts its own entry.
  EXPECT_EQ(seen.front(), "entry_start|Windows Temp Files|0/3");
  // This command leaves the entry name empty on an error; the streaming one fills it in.
  EXPECT_THAT(ends, ElementsAre("entry_complete|Windows Temp Files|1/3", "entry_error||2/3",
                                "entry_complete|Windows Temp Files|3/3"));
  // The quotients in 32-bit floats, written in their shortest form.
  EXPECT_NE(run.err.find(R"("progress":33.333336)"), std::string::npos) << run.err;
  // The division comes first and the multiplication by 100 after it: 100 / 3 in 32-bit floats
  // would print 33.333332 rather than the 33.333336 above.
  EXPECT_NE(run.err.find(R"("progress":66.66667)"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(R"("progress":100.0)"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(R"("progress":0.0)"), std::string::npos) << run.err;
  // Compared as raw text, so the order of the fields is checked too.
  EXPECT_NE(run.err.find(R"("stage":"entry_error","entryName":"","category":"GoogleChrome",)"
                         R"("highLevelCategory":"Browsers","index":2,"total":3,)"),
            std::string::npos)
      << run.err;
}

// The reply itself is null, as the results travel in events and the totals in the closing one.
TEST(ScanCommandsViaPelmorctl, StreamingSendsResultsErrorsAndTheCompleteEvent) {
  const Outcome run =
      invoke("scan_cleanup_entries_streaming", entries({kTempEntry, kNothingEntry}));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.reply, "null");
  // A lower bound, because the number of start events is not fixed. It also guarantees that back()
  // has an event to return.
  ASSERT_GE(run.events.size(), 4u);
  const Json& complete = run.events.back();
  EXPECT_EQ(complete["event"], "cleaner-scan-complete-event");
  std::vector<std::string> keys;
  // ordered_json keeps the members as they were written, so this checks their order; the plain
  // json type would sort them.
  for (const auto& [key, value] : complete["payload"].items()) keys.push_back(key);
  EXPECT_THAT(keys, ElementsAre("sessionId", "successfulCount", "totalProcessed", "totalSize",
                                "durationMs", "wasCancelled"));
  // Only the entry that found files counts as successful, while totalProcessed covers both.
  EXPECT_EQ(complete["payload"]["successfulCount"], 1);
  EXPECT_EQ(complete["payload"]["totalProcessed"], 2);
  EXPECT_EQ(complete["payload"]["totalSize"], 6144);
  EXPECT_EQ(complete["payload"]["wasCancelled"], false);
  std::size_t results = 0;
  bool named_error = false;
  for (const Json& event : run.events) {
    if (event["event"] == "cleaner-scan-result-event") {
      ++results;
      // Positions count from one, and the entry with files was given first.
      EXPECT_EQ(event["payload"]["index"], 1);
      EXPECT_EQ(event["payload"]["total"], 2);
      EXPECT_EQ(event["payload"]["result"]["entry_name"], "Windows Temp Files");
    }
    if (event["event"] == "cleaner-scan-progress-event" &&
        event["payload"]["stage"] == "entry_error") {
      // Only one entry finds nothing, so a single error event decides this flag.
      named_error = event["payload"]["entryName"] == "Nothing Here";
    }
  }
  EXPECT_EQ(results, 1u);
  EXPECT_TRUE(named_error) << run.err;

  // Even an empty list ends with the complete event, so a listener is not left waiting.
  const Outcome empty = invoke("scan_cleanup_entries_streaming", R"({"entries":[]})");
  ASSERT_EQ(empty.events.size(), 1u);
  EXPECT_EQ(empty.events[0]["event"], "cleaner-scan-complete-event");
  EXPECT_EQ(empty.reply, "null");
}

}  // namespace
}  // namespace pelmor::commands
