// generate_cleanup_summary and clean_scan_results through the command table, over the default
// machine image: the summary's forms and refusals, the feature gate, and scan-then-clean with
// a stand-in for the built-in rule list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_table.hpp"
#include "core/json/parse.hpp"
#include "core/json/value.hpp"
#include "core/log/testing/capture_output.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "features/cleaner/cleaner_commands.hpp"
#include "features/cleaner/cleanup/cleaner.hpp"
#include "features/cleaner/cleanup/history_queue.hpp"
#include "features/cleaner/scanner/scan_findings.hpp"
#include "support/checkout_paths.hpp"
#include "support/dispatch_call.hpp"
#include "support/feature_gates.hpp"

namespace pelmor::cleaner {
namespace {

using commands::InvokeReply;
using commands::ReplyStatus;
using ::testing::HasSubstr;

// Has no trailing backslash, so the tests add one before a file name.
constexpr std::string_view kTemp = "C:\\Users\\Player\\AppData\\Local\\Temp";

// Stands in for the prepared rule list: the one rule a test offers, none before.
class OneRule final : public BuiltInRules {
 public:
  // Replaces the rule offered before. The fixture keeps a pointer to the same object it puts into
  // the application state, so an offer takes effect after the cleaner has been installed.
  void offer(CleanupEntry rule) { rule_ = std::move(rule); }
  // Matches the exact name and returns a copy of the rule; with no rule offered, or under another
  // name, nothing is found.
  std::optional<CleanupEntry> find(std::string_view name) const override {
    if (!rule_ || name != rule_->name) return std::nullopt;
    return rule_;
  }

 private:
  std::optional<CleanupEntry> rule_;
};

// The rule the tests scan: every file of the user's Temp folder, two registry findings.
CleanupEntry temp_rule() {
  CleanupEntry entry;
  entry.name = "Test Temp Files";
  entry.category = Category::Windows;
  entry.high_level_category = HighLevelCategory::System;
  // Recursive, so files in subfolders of Temp are found too; the junction tests depend on that.
  entry.file_keys = {{.base_path = std::string(kTemp), .file_patterns = {"*"}, .recurse = true}};
  // The first finding is a whole key. In the second, the part after the bar names one value inside
  // the key.
  entry.reg_keys = {"HKCU\\Software\\pelmor-test\\Junk",
                    "HKCU\\Software\\pelmor-test\\Values|Stale"};
  return entry;
}

// A body that does not parse is recorded as a failure and gives a default value, so the caller can
// go on to its own checks.
json::Value as_json(const std::string& body) {
  auto value = json::parse_value(body);
  EXPECT_TRUE(value) << body;
  return value ? *value : json::Value();
}

// Builds a simulated machine, the application state and the command table for each test. Commands
// run through the table with JSON arguments, while the tests look directly at the simulated files,
// the registry and the history channel to see what really happened.
class CleanupCommandsTest : public ::testing::Test {
 protected:
  // Machine, rules and history queue are put into the application state before install_cleaner. No
  // feature gate is added here, so a test starts signed out until it calls sign_in.
  void SetUp() override {
    auto sim = windows::sim::SimMachine::from_image_file(pelmor::checkout::default_image_path());
    ASSERT_TRUE(sim) << sim.error();
    sim_ = std::make_shared<windows::sim::SimMachine>(std::move(*sim));
    // The pointer refers to the machine inside the simulation but shares ownership of the whole
    // simulation, so the simulation lives as long as the state holds the machine.
    ASSERT_TRUE(app_.state().manage<windows::Machine>(
        std::shared_ptr<windows::Machine>(sim_, &sim_->machine())));
    auto& registry = sim_->machine().registry();
    // The key Junk gets a subkey, so its removal has to cope with something below it.
    ASSERT_TRUE(registry.create_key(windows::RegistryRoot::current_user,
                                    "Software\\pelmor-test\\Junk\\Below"));
    auto values =
        registry.create_key(windows::RegistryRoot::current_user, "Software\\pelmor-test\\Values");
    ASSERT_TRUE(values);
    // The rule targets Stale; Kept lies in the same key to show that removing one value spares its
    // neighbour.
    ASSERT_TRUE(values->set_value("Stale", windows::RegSz{"x"}));
    ASSERT_TRUE(values->set_value("Kept", windows::RegSz{"y"}));
    ASSERT_TRUE(app_.state().manage<BuiltInRules>(rules_));
    // The history queue with no writer: what the cleanups queue stays here to be looked at.
    ASSERT_TRUE(app_.state().manage(std::make_shared<CleanerHistoryQueue>(history_)));
    ASSERT_EQ(install_cleaner(table_, app_), std::vector<std::string>{});
  }

  // Adds a gate that holds exactly these flags. Without this call the gated commands answer "Not
  // authenticated".
  void sign_in(std::vector<std::string> flags) {
    app_.state().manage<context::FeatureGate>(
        std::make_shared<pelmor::testing::FlagSnapshotGate>(std::move(flags)));
  }
  void offer_rule(CleanupEntry rule) { rules_->offer(std::move(rule)); }

  InvokeReply call(std::string name, std::string_view args) {
    return testing::call_command(table_, app_, std::move(name), args);
  }

  // The scan's reply to `entry`, every item selected.
  json::Value scan_all_selected(const CleanupEntry& entry) {
    // The scan does more than answer: for an entry equal to the built-in rule it also records what
    // it reported, and a later clean accepts only recorded targets. Tests therefore call this for
    // that effect even when they drop the result.
    json::Value args = json::Value::object();
    args["entry"] = *json::to_value(entry);
    const InvokeReply reply = call("scan_cleanup_entry", args.dump());
    EXPECT_EQ(reply.status, ReplyStatus::kOk) << reply.body;
    json::Value result = as_json(reply.body);
    // The cleaning skips unselected items, so the selection is set here on the reply, as a user
    // would choose the items.
    for (json::Value& item : result["items"]) item["selected"] = true;
    return result;
  }

  // The argument key is camelCase, while the results inside it keep the snake_case keys of the
  // scan's reply.
  InvokeReply clean(const json::Value& results) {
    json::Value args = json::Value::object();
    args["scanResults"] = results;
    return call("clean_scan_results", args.dump());
  }

  bool file_exists(std::string_view name) {
    return sim_->files().exists(std::string(kTemp) + "\\" + std::string(name));
  }

  runtime::Runtime runtime_;
  // Built from runtime_, which must therefore be declared before it; members are also destroyed in
  // reverse order, so the table goes first.
  commands::CommandTable table_{runtime_};
  commands::AppHandle app_;
  // Null until SetUp has loaded the image.
  std::shared_ptr<windows::sim::SimMachine> sim_;
  std::shared_ptr<OneRule> rules_ = std::make_shared<OneRule>();
  // Shared with the queue in the application state, so a test can take out the entries that a
  // cleanup put in.
  std::shared_ptr<CleanerHistoryChannel> history_ =
      std::make_shared<CleanerHistoryChannel>(kCleanerHistoryCapacity);
};

TEST_F(CleanupCommandsTest, SummaryAddsTheSummariesAsReceived) {
  // A result in the object form. Its category "Zero" has only zeros and must still show up in the
  // sum.
  const std::string first =
      R"({"cleaned_items":[],"failed_items":["C:\\x"],"summary":{"file_count":5,)"
      R"("folder_count":1,"total_size":100,"failed_count":1,)"
      R"("category_stats":{"GoogleChrome":{"count":2,"size":60},"Zero":{"count":0,"size":0}},)"
      R"("high_level_stats":{"Browsers":{"count":2,"size":60}}}})";
  // The positional forms, and a member the record does not know.
  const std::string second =
      R"([[],[],[3,1,4096,0,{"GoogleChrome":[1,40],"browsers":{"count":1,"size":1,"x":0}},{}]])";
  // There is no sign_in in this test: the summary is given without a feature gate.
  const InvokeReply reply =
      call("generate_cleanup_summary", R"({"results":[)" + first + "," + second + "]}");
  ASSERT_EQ(reply.status, ReplyStatus::kOk) << reply.body;
  // The sums are 5 + 3 files, 1 + 1 folders and 100 + 4096 bytes. GoogleChrome gets 2 + 1 items
  // and 60 + 40 bytes. "browsers" keeps its small letter and its place in the category figures,
  // apart from "Browsers" in the high-level ones, and the unknown member "x" is ignored.
  EXPECT_EQ(reply.body, R"({"file_count":8,"folder_count":2,"total_size":4196,"failed_count":1,)"
                        R"("category_stats":{"GoogleChrome":{"count":3,"size":100},)"
                        R"("Zero":{"count":0,"size":0},"browsers":{"count":1,"size":1}},)"
                        R"("high_level_stats":{"Browsers":{"count":2,"size":60}}})");

  // No results are a valid request and give zeros with empty statistics.
  const InvokeReply empty = call("generate_cleanup_summary", R"({"results":[]})");
  EXPECT_EQ(empty.body, R"({"file_count":0,"folder_count":0,"total_size":0,"failed_count":0,)"
                        R"("category_stats":{},"high_level_stats":{}})");
}

TEST_F(CleanupCommandsTest, SummaryRefusesWhatDoesNotRead) {
  // Pairs arguments with a part of the expected message. In the positional form -1 is an invalid
  // value, since it is a whole number out of range, while 1.5 is an invalid type. Too few places,
  // one place too many, and a bare number each have a message of their own.
  const struct {
    std::string args;
    std::string text;
  } cases[] = {
      {R"({})", "missing required key results"},
      {R"({"results":[{"cleaned_items":[],"failed_items":[]}]})", "missing field `summary`"},
      {R"({"results":[[[],[],[0,0,-1,0,{},{}]]]})", "invalid value"},
      {R"({"results":[[[],[],[0,0,1.5,0,{},{}]]]})", "invalid type"},
      {R"({"results":[[[],[]]]})", "struct CleanupResult with 3 elements"},
      {R"({"results":[[[],[],[0,0,0,0,{},{},1]]]})", "fewer elements in array"},
      {R"({"results":[[[],[],[0,0,0,0,{"A":{"count":1,"total_size":2}},{}]]]})",
       "missing field `size`"},
      {R"({"results":[7]})", "struct CleanupResult"},
  };
  for (const auto& c : cases) {
    const InvokeReply reply = call("generate_cleanup_summary", c.args);
    // kRefused stands for arguments that could not be read, as opposed to kError, with which the
    // gate answers.
    EXPECT_EQ(reply.status, ReplyStatus::kRefused) << c.args;
    EXPECT_THAT(reply.body, HasSubstr(c.text)) << c.args;
  }
}

TEST_F(CleanupCommandsTest, TheGateRefusesAsACleanerError) {
  const std::string args = R"({"scanResults":[]})";
  // The arguments are valid here, so the error comes from the gate and not from reading them.
  const InvokeReply signed_out = call("clean_scan_results", args);
  EXPECT_EQ(signed_out.status, ReplyStatus::kError);
  EXPECT_EQ(signed_out.body, R"({"domain":"Cleaner","error":{"type":"Operation",)"
                             R"("message":{"message":"Not authenticated"}}})");
  // One of the two flags is present, and the reply names just the one that is lacking.
  sign_in({"cleaner"});
  const InvokeReply missing = call("clean_scan_results", args);
  EXPECT_EQ(missing.status, ReplyStatus::kError);
  EXPECT_THAT(missing.body, HasSubstr(R"("domain":"Cleaner")"));
  EXPECT_THAT(missing.body, HasSubstr(R"("required_flags":["cleaner_junk_cleanup"])"));
  // The second flag is still missing, yet the reply is about the arguments: they are read before
  // the gate is asked.
  const InvokeReply bad = call("clean_scan_results", R"({"scanResults":[{"entry_name":"x"}]})");
  EXPECT_EQ(bad.status, ReplyStatus::kRefused);
  EXPECT_THAT(bad.body, HasSubstr("missing field `category`"));
}

TEST_F(CleanupCommandsTest, CleansWhatTheScanOfABuiltInRuleReported) {
  sign_in({"cleaner", "cleaner_junk_cleanup"});
  offer_rule(temp_rule());
  // The scanned entry equals the offered rule, which is what makes the scan record its findings
  // for the clean below.
  const json::Value scanned = scan_all_selected(temp_rule());
  // Makes sure the read-only file exists beforehand; otherwise its absence after the clean would
  // show nothing.
  ASSERT_TRUE(file_exists("setup_readonly.log"));
  // Starts after the scan, so the captured lines come from the clean.
  log::testing::CaptureOutput capture;
  const InvokeReply reply = clean(json::Value::array({scanned}));
  ASSERT_EQ(reply.status, ReplyStatus::kOk) << reply.body;
  const json::Value result = as_json(reply.body);
  std::vector<std::string> cleaned;
  for (const json::Value& item : result["cleaned_items"]) cleaned.push_back(item["name"]);
  // The held file fails; the read-only one goes the second way.
  EXPECT_EQ(result["failed_items"], json::Value::array({std::string(kTemp) + "\\wct7D3E.tmp"}));
  // Compared by position. The names stand in byte order: capitals, then small letters, then the
  // tilde.
  EXPECT_EQ(cleaned, (std::vector<std::string>{"Installer Log From Last Week.txt", "MSI4f2a1.LOG",
                                               "chrome_cookie_export.tmp", "chunk_0001.bin",
                                               "chunk_0002.bin", "setup_readonly.log",
                                               "~DF3A1B27C4E5D9F0.TMP"}));
  EXPECT_FALSE(file_exists("setup_readonly.log"));
  EXPECT_FALSE(file_exists("MSI4f2a1.LOG"));
  EXPECT_TRUE(file_exists("wct7D3E.tmp"));
  // The held file is the one failure; registry findings that were removed add none.
  EXPECT_EQ(result["summary"]["failed_count"], 1);
  // Both registry findings went: the key with what is below it, and the one value.
  auto& registry = sim_->machine().registry();
  EXPECT_FALSE(
      registry.open_key(windows::RegistryRoot::current_user, "Software\\pelmor-test\\Junk"));
  auto values =
      registry.open_key(windows::RegistryRoot::current_user, "Software\\pelmor-test\\Values");
  ASSERT_TRUE(values);
  // The key itself stays, with the value that the rule does not name.
  EXPECT_FALSE(values->get_value("Stale"));
  EXPECT_TRUE(values->get_value("Kept"));
  EXPECT_FALSE(capture.find(log::Level::debug, "Successfully removed file").empty());

  // Removed items left the record: the same results again remove nothing and count each
  // removed item and registry finding as refused; the held file is tried again.
  const InvokeReply again = clean(json::Value::array({scanned}));
  const json::Value second = as_json(again.body);
  EXPECT_EQ(second["cleaned_items"], json::Value::array());
  // With the eight files of this scan that makes 10: seven files already gone, the held file and
  // two registry findings.
  EXPECT_EQ(second["summary"]["failed_count"], scanned["items"].size() + 2);
}
}  // namespace
}  // namespace pelmor::cleaner

namespace pelmor::cleaner {
namespace {

TEST_F(CleanupCommandsTest, RefusesWhatNoScanOfABuiltInRuleReported) {
  sign_in({"cleaner", "cleaner_junk_cleanup"});
  offer_rule(temp_rule());
  // Another entry's scan answers, but records nothing.
  CleanupEntry edited = temp_rule();
  // One changed pattern is enough to make this a different entry from the built-in rule, although
  // its name is the same.
  edited.file_keys[0].file_patterns = {"*.LOG"};
  const json::Value other = scan_all_selected(edited);
  // Fatal, because the first item serves as the model for the items below.
  ASSERT_EQ(other["items"].size(), 1u);
  // Records the real findings. Without this the record would be empty, and the refusals below
  // would not show that the spelling of a path matters.
  scan_all_selected(temp_rule());

  json::Value result = other;
  // Copies a real item and replaces just the path, so the refusal can't be caused by a malformed
  // or unselected item.
  const auto item = [&](std::string path) {
    json::Value copy = other["items"][0];
    copy["path"] = std::move(path);
    return copy;
  };
  const std::string temp(kTemp);
  // Other spellings of reported files, and a file no scan reported.
  result["items"] = json::Value::array({
      item(temp + "\\INSTAL~1.TXT"),
      item("\\\\?\\" + temp + "\\MSI4f2a1.LOG"),
      item(temp + "\\..\\Temp\\~DF3A1B27C4E5D9F0.TMP"),
      item("C:/Users/Player/AppData/Local/Temp/setup_readonly.log"),
      item("C:\\Windows\\Temp\\MpCmdRun.log"),
  });
  // A key outside the rule, and the value that lies beside the reported one in the same key.
  result["registry_keys"] = json::Value::array(
      {{{"path", "HKCU\\Environment"}, {"is_full_key", true}, {"subkey_or_value", nullptr}},
       {{"path", "HKCU\\Software\\pelmor-test\\Values"},
        {"is_full_key", false},
        {"subkey_or_value", "Kept"}}});
  log::testing::CaptureOutput capture;
  const InvokeReply reply = clean(json::Value::array({result}));
  ASSERT_EQ(reply.status, ReplyStatus::kOk) << reply.body;
  // Five files and two registry findings make 7. Refused targets are counted but not listed in
  // failed_items, and the result's category keys appear with zeros although nothing was removed.
  EXPECT_EQ(reply.body, R"({"cleaned_items":[],"failed_items":[],"summary":{"file_count":0,)"
                        R"("folder_count":0,"total_size":0,"failed_count":7,)"
                        R"("category_stats":{"Windows":{"count":0,"size":0}},)"
                        R"("high_level_stats":{"System":{"count":0,"size":0}}}})");
  // One warning for each refused target, files and registry findings alike.
  EXPECT_EQ(capture.find(log::Level::warn, "Skipping unsafe cleanup target").size(), 7u);
  // The count alone would not show that the files behind the other spellings were spared, so the
  // files themselves are checked.
  for (std::string_view name : {"Installer Log From Last Week.txt", "MSI4f2a1.LOG",
                                "~DF3A1B27C4E5D9F0.TMP", "setup_readonly.log"}) {
    EXPECT_TRUE(file_exists(name)) << name;
  }
  EXPECT_TRUE(sim_->files().exists("C:\\Windows\\Temp\\MpCmdRun.log"));
  EXPECT_TRUE(
      sim_->machine().registry().open_key(windows::RegistryRoot::current_user, "Environment"));
}

TEST_F(CleanupCommandsTest, AFolderSwappedForAJunctionAfterTheScanFailsTheItem) {
  sign_in({"cleaner", "cleaner_junk_cleanup"});
  const std::string temp(kTemp);
  // Both folders get a file of the same name, so that after the swap the scanned path leads to an
  // existing file in System32.
  ASSERT_TRUE(sim_->files().put(temp + "\\Updates\\patch.tmp", {.size = 10}));
  ASSERT_TRUE(sim_->files().put("C:\\Windows\\System32\\patch.tmp", {.size = 20}));
  CleanupEntry rule = temp_rule();
  // Narrows the rule to this one name. Clearing the registry keys as well leaves a single target,
  // so the figures below are about it alone.
  rule.file_keys[0].file_patterns = {"patch.tmp"};
  rule.reg_keys.clear();
  // The changed rule has to be offered too, or its scan would record nothing and the item would be
  // refused before a removal is tried.
  offer_rule(rule);
  const json::Value scanned = scan_all_selected(rule);
  ASSERT_EQ(scanned["items"].size(), 1u);
  // The user swaps the folder for a junction into System32 while the results are shown.
  ASSERT_TRUE(sim_->files().put(temp + "\\Updates",
                                windows::sim::SimFileInfo::junction_to("C:\\Windows\\System32")));

  log::testing::CaptureOutput capture;
  const InvokeReply reply = clean(json::Value::array({scanned}));
  ASSERT_EQ(reply.status, ReplyStatus::kOk) << reply.body;
  const json::Value result = as_json(reply.body);
  // Unlike a refused target, this item is listed: it was in the record, and it was the removal
  // itself that failed.
  EXPECT_EQ(result["failed_items"], json::Value::array({temp + "\\Updates\\patch.tmp"}));
  EXPECT_EQ(result["summary"]["failed_count"], 1);
  // The removal must not follow the junction to the file of the same name.
  EXPECT_TRUE(sim_->files().exists("C:\\Windows\\System32\\patch.tmp"));
  const auto failures = capture.find(log::Level::warn, "Failed to remove file");
  // Fatal, because the next line reads the first element.
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_THAT(failures[0].field_text("error").value_or(""), HasSubstr("0x8007112B"));
}

TEST_F(CleanupCommandsTest, RegistryOnlyAndUnselectedResults) {
  sign_in({"cleaner", "cleaner_junk_cleanup"});
  offer_rule(temp_rule());
  json::Value scanned = scan_all_selected(temp_rule());
  // Only the files carry a selection here. The registry findings of the result have no such mark
  // and are removed without it.
  for (json::Value& item : scanned["items"]) item["selected"] = false;
  const InvokeReply reply = clean(json::Value::array({scanned}));
  ASSERT_EQ(reply.status, ReplyStatus::kOk) << reply.body;
  // No file is touched, the registry findings all go, and both keys are there with 0 and 0.
  EXPECT_EQ(reply.body, R"({"cleaned_items":[],"failed_items":[],"summary":{"file_count":0,)"
                        R"("folder_count":0,"total_size":0,"failed_count":0,)"
                        R"("category_stats":{"Windows":{"count":0,"size":0}},)"
                        R"("high_level_stats":{"System":{"count":0,"size":0}}}})");
  // An unselected file stays and is not counted as a failure either.
  EXPECT_TRUE(file_exists("MSI4f2a1.LOG"));
  EXPECT_FALSE(sim_->machine().registry().open_key(windows::RegistryRoot::current_user,
                                                   "Software\\pelmor-test\\Junk"));
  // With no results there is no category to name, so even the keys with zeros are missing.
  const InvokeReply empty = clean(json::Value::array());
  EXPECT_EQ(empty.body, R"({"cleaned_items":[],"failed_items":[],"summary":{"file_count":0,)"
                        R"("folder_count":0,"total_size":0,"failed_count":0,)"
                        R"("category_stats":{},"high_level_stats":{}}})");
}

TEST_F(CleanupCommandsTest, TheGuardsRefusalsAreLoggedAndCountedNotListed) {
  sign_in({"cleaner", "cleaner_junk_cleanup"});
  offer_rule(temp_rule());
  json::Value result = scan_all_selected(temp_rule());
  // A real item as the model, so that path and is_directory are the two things that differ between
  // the cases.
  const json::Value model = result["items"][0];
  // A relative path, a drive root and a protected folder. The last is written in small letters
  // with a trailing backslash, so the guard has to recognise it despite its spelling, and the
  // message repeats the path as it was sent.
  const struct {
    std::string path;
    bool is_directory;
    std::string error;
  } cases[] = {
      {"Temp\\x.tmp", false,
       "Cleaner error: Operation failed: Cleanup target must be an absolute path: Temp\\x.tmp"},
      {"C:\\", true, "Cleaner error: Operation failed: Refusing to clean path root: C:\\"},
      {"c:\\windows\\", true,
       "Cleaner error: Operation failed: Refusing to clean protected directory: c:\\windows\\"},
  };
  json::Value items = json::Value::array();
  for (const auto& c : cases) {
    json::Value item = model;
    item["path"] = c.path;
    item["is_directory"] = c.is_directory;
    items.push_back(item);
  }
  result["items"] = items;
  // Without the registry findings, the count of 3 comes from the three items alone.
  result["registry_keys"] = json::Value::array();
  log::testing::CaptureOutput capture;
  const InvokeReply reply = clean(json::Value::array({result}));
  ASSERT_EQ(reply.status, ReplyStatus::kOk) << reply.body;
  const json::Value outcome = as_json(reply.body);
  EXPECT_EQ(outcome["summary"]["failed_count"], 3);
  // A refused target is told apart from a failed removal: it is counted and logged but not listed.
  EXPECT_EQ(outcome["failed_items"], json::Value::array());
  const auto warnings = capture.find(log::Level::warn, "Skipping unsafe cleanup target");
  ASSERT_EQ(warnings.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // The warnings come in the order of the items, so they are matched by index.
    EXPECT_EQ(warnings[i].field_text("path"), cases[i].path);
    EXPECT_EQ(warnings[i].field_text("error"), cases[i].error);
  }
}

}  // namespace

// Without a stand-in, the rules compared are the built-in ones as get_cleanup_entries gives them:
// a scan of such an entry can be cleaned, and the same entry edited records nothing.
TEST(CleanupWithTheBuiltInRules, CleansWhatTheScanOfAnOfferedEntryReported) {
  // Sets up the machine itself instead of using the fixture, because the fixture would put OneRule
  // in the place of the built-in rules.
  auto image = windows::sim::SimMachine::from_image_file(pelmor::checkout::default_image_path());
  ASSERT_TRUE(image) << image.error();
  auto sim = std::make_shared<windows::sim::SimMachine>(std::move(*image));
  runtime::Runtime runtime;
  commands::CommandTable table{runtime};
  commands::AppHandle app;
  // Shares ownership of the whole simulation while pointing at the machine inside it, as in the
  // fixture.
  ASSERT_TRUE(app.state().manage<windows::Machine>(
      std::shared_ptr<windows::Machine>(sim, &sim->machine())));
  // Both flags are needed for the clean to pass the gate.
  app.state().manage<context::FeatureGate>(std::make_shared<pelmor::testing::FlagSnapshotGate>(
      std::vector<std::string>{"cleaner", "cleaner_junk_cleanup"}));
  ASSERT_EQ(install_cleaner(table, app), std::vector<std::string>{});
  auto call = [&](std::string name, const json::Value& args) {
    return testing::call_command(table, app, std::move(name), args.dump());
  };

  const InvokeReply entries = call("get_cleanup_entries", json::Value::object());
  ASSERT_EQ(entries.status, ReplyStatus::kOk) << entries.body;
  json::Value discord;
  for (const json::Value& entry : as_json(entries.body)) {
    // Takes the entry as the command gives it, so that sending it back unchanged compares equal to
    // the built-in rule.
    if (entry["name"] == "Discord") discord = entry;
  }
  ASSERT_TRUE(discord.is_object()) << "the default machine has Discord installed";
  // A log of BetterDiscord's folder, which Discord's rule empties of its logs.
  constexpr std::string_view kLog = "C:\\Users\\Player\\AppData\\Roaming\\BetterDiscord\\app.log";
  // Placed before the scans, so both the edited and the real entry have a file to find.
  ASSERT_TRUE(sim->files().put(kLog, {.size = 2048}));

  // Sends an entry through a scan, selects everything found and cleans the result, then returns
  // the clean's reply.
  auto scan_and_clean = [&](const json::Value& entry) {
    json::Value scan_args = json::Value::object();
    scan_args["entry"] = entry;
    const InvokeReply scanned = call("scan_cleanup_entry", scan_args);
    EXPECT_EQ(scanned.status, ReplyStatus::kOk) << scanned.body;
    json::Value result = as_json(scanned.body);
    for (json::Value& item : result["items"]) item["selected"] = true;
    // Something must have been found; with an empty scan, the edited entry's clean would remove
    // nothing for the wrong reason.
    EXPECT_FALSE(result["items"].empty());
    json::Value clean_args = json::Value::object();
    clean_args["scanResults"] = json::Value::array({result});
    const InvokeReply cleaned = call("clean_scan_results", clean_args);
    EXPECT_EQ(cleaned.status, ReplyStatus::kOk) << cleaned.body;
    return as_json(cleaned.body);
  };

  // An edited copy (one pattern more) is not the built-in rule: nothing goes.
  json::Value edited = discord;
  // The added pattern widens the rule but still finds the log, so the scan has a result and it is
  // the clean that refuses it.
  edited["file_keys"][0]["file_patterns"].push_back("*.bak");
  // Confirms that the first file key is the one for the folder of the test's log.
  ASSERT_EQ(edited["file_keys"][0]["base_path"],
            "C:\\Users\\Player\\AppData\\Roaming\\BetterDiscord");
  // The edited entry goes first, since the real one removes the file that both need.
  const json::Value refused = scan_and_clean(edited);
  EXPECT_TRUE(refused["cleaned_items"].empty()) << refused.dump();
  EXPECT_TRUE(sim->files().exists(kLog));

  const json::Value cleaned = scan_and_clean(discord);
  EXPECT_EQ(cleaned["summary"]["failed_count"], 0) << cleaned.dump();
  EXPECT_FALSE(cleaned["cleaned_items"].empty());
  EXPECT_FALSE(sim->files().exists(kLog));
}

}  // namespace pelmor::cleaner

namespace pelmor::cleaner {
namespace {

// Turns JSON results into the typed ones for the functions that the tests call without the command
// table. A failed conversion is recorded and gives an empty list.
std::vector<CleanupScanResult> as_results(const json::Value& results) {
  auto read = json::from_value<std::vector<CleanupScanResult>>(results);
  EXPECT_TRUE(read) << results.dump();
  return read ? std::move(*read) : std::vector<CleanupScanResult>{};
}

// Adds the cleaning of single items and of whole categories to the fixture, and the reading of the
// history entries that these put into the queue.
class CleanupItemsTest : public CleanupCommandsTest {
 protected:
  // A waiting entry holds the application, which holds the queue.
  void TearDown() override { queued(); }

  // Sends bare items, not scan results: the request has no category, registry finding or rule name
  // around them.
  InvokeReply clean_items(const json::Value& items, bool dry_run) {
    json::Value args = json::Value::object();
    args["items"] = items;
    args["dryRun"] = dry_run;
    return call("cleanup_items", args.dump());
  }

  // Goes straight to the coroutine, without the command table and its gate, and waits for it on
  // the fixture's runtime.
  base::Result<CleanupSummary, core::DomainError> clean_categories(
      std::vector<CleanupScanResult> results, bool dry_run) {
    auto coordinator = make_cleanup_coordinator(app_);
    EXPECT_TRUE(coordinator);
    // Shared and const: the coroutine receives a pointer of its own, so the coordinator stays
    // alive for as long as the coroutine holds it.
    auto shared = std::make_shared<const CleanupCoordinator>(std::move(*coordinator));
    return runtime::block_on(
        runtime_, clean_scanned_categories(std::move(shared), std::move(results), dry_run));
  }

  // Takes the waiting entries out without blocking. They are gone afterwards, so a second call
  // shows just what was queued in between.
  std::vector<CleanerHistoryEntry> queued() {
    std::vector<CleanerHistoryEntry> entries;
    while (auto item = history_->try_receive()) entries.push_back(std::move(item->entry));
    return entries;
  }
};

// The reply is an array with one result. Items sent without a scan result are booked under
// "Manual" in both statistics, even when nothing was counted.
constexpr std::string_view kEmptyManual =
    R"([{"cleaned_items":[],"failed_items":[],"summary":{"file_count":0,"folder_count":0,)"
    R"("total_size":0,"failed_count":0,"category_stats":{"Manual":{"count":0,"size":0}},)"
    R"("high_level_stats":{"Manual":{"count":0,"size":0}}}}])";

TEST_F(CleanupItemsTest, TheGateRefusesBeforeAnything) {
  // Sent without items and as a dry run: even a request with nothing to remove has to pass the
  // gate.
  const InvokeReply signed_out = clean_items(json::Value::array(), true);
  EXPECT_EQ(signed_out.status, ReplyStatus::kError);
  EXPECT_EQ(signed_out.body, R"({"domain":"Cleaner","error":{"type":"Operation",)"
                             R"("message":{"message":"Not authenticated"}}})");
  // The other flag alone is not enough either, so this command needs both.
  sign_in({"cleaner_junk_cleanup"});
  const InvokeReply missing = clean_items(json::Value::array(), false);
  EXPECT_THAT(missing.body, HasSubstr(R"("required_flags":["cleaner"])"));
}

TEST_F(CleanupItemsTest, EmptyOrUnselectedGivesTheManualKeysWithZeros) {
  sign_in({"cleaner", "cleaner_junk_cleanup"});
  offer_rule(temp_rule());
  // Takes just the items; the registry findings of the scan are left behind.
  json::Value items = scan_all_selected(temp_rule())["items"];
  for (json::Value& item : items) item["selected"] = false;
  for (bool dry_run : {true, false}) {
    // No items at all and items that are all unselected must give the same reply, in a dry run and
    // in a real one.
    EXPECT_EQ(clean_items(json::Value::array(), dry_run).body, kEmptyManual) << dry_run;
    EXPECT_EQ(clean_items(items, dry_run).body, kEmptyManual) << dry_run;
  }
  EXPECT_TRUE(file_exists("MSI4f2a1.LOG"));
  EXPECT_TRUE(queued().empty());
}

TEST_F(CleanupItemsTest, OneUnsafeSelectedItemRefusesTheWholeRequest) {
  sign_in({"cleaner", "cleaner_junk_cleanup"});
  offer_rule(temp_rule());
  json::Value items = scan_all_selected(temp_rule())["items"];
  // Changes a scanned item into a protected folder and keeps it selected, beside items that are
  // fine by themselves.
  json::Value unsafe = items[0];
  unsafe["path"] = "C:\\Windows";
  unsafe["is_directory"] = true;
  items.push_back(unsafe);
  for (bool dry_run : {true, false}) {
    const InvokeReply refused = clean_items(items, dry_run);
    EXPECT_EQ(refused.status, ReplyStatus::kError) << dry_run;
    // The request fails as an error as soon as one selected item is unsafe, where
    // clean_scan_results counts such a target and goes on with the others.
    EXPECT_EQ(refused.body,
              R"({"domain":"Cleaner","error":{"type":"Operation","message":)"
              R"({"message":"Refusing to clean protected directory: C:\\Windows"}}})");
  }
  // Checked after the real request as well as the dry run, so nothing was removed before the
  // unsafe item was met.
  EXPECT_TRUE(file_exists("MSI4f2a1.LOG"));

  // Unselected, it is ignored: a dry run measures the others but the held file, the real clean
  // removes them.
  items[items.size() - 1]["selected"] = false;
  const InvokeReply dry = clean_items(items, true);
  ASSERT_EQ(dry.status, ReplyStatus::kOk) << dry.body;
  const json::Value measured = as_json(dry.body)[0];
  // A dry run reports figures only and lists no cleaned items.
  EXPECT_EQ(measured["cleaned_items"], json::Value::array());
  // Two of the items don't count: the unselected unsafe one and the held file. Eight scanned files
  // and the added item make 9, so 7 are counted.
  EXPECT_EQ(measured["summary"]["file_count"], items.size() - 2);
  EXPECT_EQ(measured["summary"]["failed_count"], 1);
  EXPECT_EQ(measured["summary"]["category_stats"]["Manual"]["count"], items.size() - 2);
  EXPECT_TRUE(file_exists("MSI4f2a1.LOG"));

  // The same items again: the dry run has changed nothing that the real clean needs.
  const InvokeReply real = clean_items(items, false);
  ASSERT_EQ(real.status, ReplyStatus::kOk) << real.body;
  const json::Value cleaned = as_json(real.body);
  ASSERT_EQ(cleaned.size(), 1u);
  // The held file fails; every other selected file goes, and no history entry is queued.
  EXPECT_EQ(cleaned[0]["cleaned_items"].size(), items.size() - 2);
  EXPECT_EQ(cleaned[0]["failed_items"], json::Value::array({std::string(kTemp) + "\\wct7D3E.tmp"}));
  EXPECT_EQ(cleaned[0]["summary"]["high_level_stats"]["Manual"]["count"], items.size() - 2);
  EXPECT_FALSE(file_exists("MSI4f2a1.LOG"));
  EXPECT_TRUE(queued().empty());
  // The registry findings of the scan were not part of the request.
  EXPECT_TRUE(sim_->machine().registry().open_key(windows::RegistryRoot::current_user,
                                                  "Software\\pelmor-test\\Junk"));
}

TEST_F(CleanupItemsTest, ACategoryDryRunCountsWhatTheCleanWouldRemoveAndQueuesNothing) {
  sign_in({"cleaner", "cleaner_junk_cleanup"});
  offer_rule(temp_rule());
  json::Value scanned = scan_all_selected(temp_rule());
  // Taken before the two additions below, so it is the number of files the scan really found.
  const std::size_t found = scanned["items"].size();
  // This must not be the held file: unselected, that would no longer be refused, and the figures
  // below would be one off in both counts.
  scanned["items"][0]["selected"] = false;
  // A copy of a selected item, so the changed path is the reason for its refusal. The item added
  // after it exists on the machine but lies outside the rule's folder.
  json::Value unsafe = scanned["items"][1];
  unsafe["path"] = "C:\\";
  scanned["items"].push_back(unsafe);
  json::Value unreported = scanned["items"][1];
  unreported["path"] = "C:\\Windows\\Temp\\MpCmdRun.log";
  scanned["items"].push_back(unreported);

  auto dry = clean_categories(as_results(json::Value::array({scanned})), true);
  ASSERT_TRUE(dry) << dry.error().display();
  // The unsafe, the unreported and the held file are refused.
  EXPECT_EQ(dry->file_count, found - 2);
  // Refused targets and the held file go into one count: 1 unsafe + 1 unreported + 1 held = 3.
  EXPECT_EQ(dry->failed_count, 3u);
  // The same count has to appear under the result's category and under its high-level category.
  EXPECT_EQ(dry->category_stats.at("Windows").count, found - 2);
  EXPECT_EQ(dry->high_level_stats.at("System").count, found - 2);
  EXPECT_TRUE(file_exists("MSI4f2a1.LOG"));
  EXPECT_TRUE(sim_->machine().registry().open_key(windows::RegistryRoot::current_user,
                                                  "Software\\pelmor-test\\Junk"));
  EXPECT_TRUE(queued().empty());

  // The real clean: the figures of the dry run.
  auto real = clean_categories(as_results(json::Value::array({scanned})), false);
  ASSERT_TRUE(real) << real.error().display();
  EXPECT_EQ(real->file_count, found - 2);
  EXPECT_EQ(real->failed_count, 3u);
  // The size is compared with the dry run instead of a fixed number, which is the promise a
  // preview makes.
  EXPECT_EQ(real->total_size, dry->total_size);
  // The registry finding that the dry run left alone goes with the real clean, although file_count
  // does not include it.
  EXPECT_FALSE(sim_->machine().registry().open_key(windows::RegistryRoot::current_user,
                                                   "Software\\pelmor-test\\Junk"));
  const std::vector<CleanerHistoryEntry> entries = queued();
  ASSERT_EQ(entries.size(), 1u);
  // The queue carries the entry without an id; giving it one is the task of a later step.
  EXPECT_EQ(entries[0].id, "");
  EXPECT_EQ(entries[0].total_size, static_cast<std::int64_t>(real->total_size));
  ASSERT_EQ(entries[0].categories.size(), 1u);
  // The category text serves as both id and name. The file count is that of the removed files:
  // with eight found, 8 - 2 = 6.
  EXPECT_EQ(
      entries[0].categories[0],
      (CleanerHistoryCategory{"Windows", "Windows",
                              static_cast<std::int64_t>(real->category_stats.at("Windows").size),
                              static_cast<std::int32_t>(found - 2)}));
}

// Two rules, or two spellings of one folder ("C:\Windows\TEMP", "C:\Windows\Temp"), find the
// same files: each is counted in the dry run and removed in the real one once.
TEST_F(CleanupItemsTest, AFileFoundTwiceIsCountedAndRemovedOnce) {
  sign_in({"cleaner", "cleaner_junk_cleanup"});
  offer_rule(temp_rule());
  const json::Value scanned = scan_all_selected(temp_rule());
  const std::size_t found = scanned["items"].size();
  json::Value again = scanned;
  // Leaves the registry findings in the first result alone, so the repetition tested here is one
  // of files.
  again["registry_keys"] = json::Value::array();
  for (json::Value& item : again["items"]) {
    std::string path = item["path"].get<std::string>();
    // The cast to unsigned char is needed because std::toupper is undefined for negative values,
    // which a plain char can have.
    for (char& c : path) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    item["path"] = path;
  }
  auto dry = clean_categories(as_results(json::Value::array({scanned, again})), true);
  ASSERT_TRUE(dry) << dry.error().display();
  // Each result holds all the files, yet the count is that of one: 8 found - 1 held = 7. The
  // capitalised paths must therefore be recognised as the same files.
  EXPECT_EQ(dry->file_count, found - 1);
  EXPECT_EQ(dry->failed_count, 1u);
  auto real = clean_categories(as_results(json::Value::array({scanned, again})), false);
  ASSERT_TRUE(real) << real.error().display();
  // The held file fails once; every other file goes once.
  EXPECT_EQ(real->file_count, found - 1);
  // The held file is not refused a second time under its other spelling.
  EXPECT_EQ(real->failed_count, 1u);
}

TEST_F(CleanupItemsTest, ACategoryCleanLeavesTheKeysOfWarnedOrOptInResults) {
  sign_in({"cleaner", "cleaner_junk_cleanup"});
  offer_rule(temp_rule());
  // Pass 0 sets a warning and pass 1 the opt-in mark, so either one by itself has to protect the
  // keys. The keys survive the first pass, so the second scan finds them again.
  for (int kind = 0; kind < 2; ++kind) {
    json::Value scanned = scan_all_selected(temp_rule());
    // With no file selected, the registry findings are all that the clean could remove.
    for (json::Value& item : scanned["items"]) item["selected"] = false;
    if (kind == 0) scanned["warning_message"] = "Deletes your browsing history";
    if (kind == 1) scanned["requires_advanced_opt_in"] = true;
    auto cleaned = clean_categories(as_results(json::Value::array({scanned})), false);
    ASSERT_TRUE(cleaned) << cleaned.error().display();
    // The keys left alone count neither as failed nor as refused.
    EXPECT_EQ(cleaned->failed_count, 0u);
    EXPECT_TRUE(sim_->machine().registry().open_key(windows::RegistryRoot::current_user,
                                                    "Software\\pelmor-test\\Junk"))
        << kind;
  }
  // One entry for each pass: a real clean is recorded even if it removed nothing.
  EXPECT_EQ(queued().size(), 2u);
}

TEST_F(CleanupItemsTest, AnEmptyCategoryCleanIsStillRecorded) {
  sign_in({"cleaner", "cleaner_junk_cleanup"});
  auto dry = clean_categories({}, true);
  ASSERT_TRUE(dry);
  // Equal to a default summary, so there are no category keys either.
  EXPECT_EQ(*dry, CleanupSummary{});
  EXPECT_TRUE(queued().empty());
  auto real = clean_categories({}, false);
  ASSERT_TRUE(real);
  EXPECT_EQ(*real, CleanupSummary{});
  const std::vector<CleanerHistoryEntry> entries = queued();
  // The real clean queues its entry without looking at whether there was anything to do; the dry
  // run before it queued none.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].total_size, 0);
  EXPECT_TRUE(entries[0].categories.empty());
}

// A stand-in for the scan by categories: the results it was given, and the texts it was asked.
struct StandInScan {
  // Held by shared pointer, so the function made by scan() and the test look at the same text list
  // and answer, and the answer can be changed between runs.
  std::shared_ptr<std::vector<std::string>> asked = std::make_shared<std::vector<std::string>>();
  // Starts as a default result; a test sets an error or scan results before the run that needs it.
  std::shared_ptr<core::DomainResult<std::vector<CleanupScanResult>>> answer =
      std::make_shared<core::DomainResult<std::vector<CleanupScanResult>>>();

  // A static function with its data as parameters by value: the coroutine keeps them itself and
  // does not depend on the lambda that started it, which may be gone by the time it runs.
  static asio::awaitable<core::DomainResult<std::vector<CleanupScanResult>>> run(
      std::shared_ptr<std::vector<std::string>> asked,
      std::shared_ptr<core::DomainResult<std::vector<CleanupScanResult>>> answer,
      std::vector<std::string> categories) {
    *asked = std::move(categories);
    // Returns a copy, so the same answer serves the dry run and the real clean after it.
    co_return *answer;
  }
  // The lambda is an ordinary function that starts run() and hands over the pointers; it is no
  // coroutine itself.
  CategoryScan scan() const {
    return [asked = asked, answer = answer](commands::AppHandle, std::vector<std::string> texts) {
      return run(asked, answer, std::move(texts));
    };
  }
};

TEST_F(CleanupItemsTest, TheCategoryCleanPassesTheGateThenScansThenCleans) {
  StandInScan stand_in;
  const std::vector<std::string> texts{"browsers", "Windows"};
  auto signed_out =
      runtime::block_on(runtime_, cleanup_by_category(app_, texts, false, stand_in.scan()));
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error().display(), "Cleaner error: Operation failed: Not authenticated");
  // The scan was not even started: the gate is asked first.
  EXPECT_TRUE(stand_in.asked->empty());

  sign_in({"cleaner", "cleaner_junk_cleanup"});
  *stand_in.answer = base::Unexpected(core::DomainError::cleaner(
      core::AppError::operation("Failed to parse cleanup entries: broken")));
  auto failed =
      runtime::block_on(runtime_, cleanup_by_category(app_, texts, false, stand_in.scan()));
  ASSERT_FALSE(failed);
  // The error of the scan reaches the caller with its text unchanged.
  EXPECT_EQ(failed.error().display(),
            "Cleaner error: Operation failed: Failed to parse cleanup entries: broken");
  // The texts arrive as they were given, with their order and letter case.
  EXPECT_EQ(*stand_in.asked, texts);
  // A failed scan leaves no history entry, although this was asked for as a real clean.
  EXPECT_TRUE(queued().empty());

  offer_rule(temp_rule());
  *stand_in.answer = as_results(json::Value::array({scan_all_selected(temp_rule())}));
  auto dry = runtime::block_on(runtime_, cleanup_by_category(app_, texts, true, stand_in.scan()));
  ASSERT_TRUE(dry) << dry.error().display();
  // Rules out that the later comparison with the real clean passes with two zeros.
  EXPECT_GT(dry->file_count, 0u);
  EXPECT_TRUE(file_exists("MSI4f2a1.LOG"));
  EXPECT_TRUE(queued().empty());
  auto real = runtime::block_on(runtime_, cleanup_by_category(app_, texts, false, stand_in.scan()));
  ASSERT_TRUE(real) << real.error().display();
  EXPECT_EQ(real->file_count, dry->file_count);
  EXPECT_FALSE(file_exists("MSI4f2a1.LOG"));
  // The one entry is from the real clean; the dry run before it left the queue empty.
  EXPECT_EQ(queued().size(), 1u);
}

// One item per row, dry run first, then the real clean of the same item: the dry run counts
// exactly what the real one removes, with the size the scan found.
TEST_F(CleanupItemsTest, ADryRunCountsOnlyWhatTheRealCleanRemoves) {
  sign_in({"cleaner", "cleaner_junk_cleanup"});
  offer_rule(temp_rule());
  const std::string dir = std::string(kTemp) + "\\dry";
  auto& files = sim_->files();
  // ASSERT is allowed here because the lambda returns nothing, but a failure leaves just the
  // lambda and not the test.
  const auto put = [&](const std::string& path, windows::sim::SimFileInfo info) {
    ASSERT_TRUE(files.put(path, std::move(info))) << path;
  };
  // These files exist at the time of the scan and so are recorded. They differ in what stands in
  // the way of a removal: nothing, the read-only attribute, a lock, or a denied delete.
  put(dir + "\\plain.log", {.size = 300});
  put(dir + "\\read-only.log", {.attributes = windows::kAttributeReadOnly, .size = 70});
  put(dir + "\\locked.log", {.size = 11, .locked = true});
  put(dir + "\\denied.log", {.size = 13, .deny_delete = true});
  put(dir + "\\gone.log", {.size = 17});
  // Its folder is exchanged for a junction after the scan.
  put(dir + "\\moved\\inner.log", {.size = 19});
  // Recorded as a file, but sent later with is_directory set.
  put(dir + "\\as-folder.log", {.size = 23});
  // Lies behind the later junction under the same name, so that the path recorded by the scan
  // leads to an existing file again.
  put("C:\\Users\\Player\\Documents\\moved\\inner.log", {.size = 19});
  (void)scan_all_selected(temp_rule());
  // After the scan: a file it never saw, one gone, a folder on the way turned into a junction.
  put(dir + "\\unscanned.log", {.size = 29});
  ASSERT_TRUE(files.remove(dir + "\\gone.log"));
  // The file goes before its folder, and the folder before the junction that takes its place.
  ASSERT_TRUE(files.remove(dir + "\\moved\\inner.log"));
  ASSERT_TRUE(files.remove(dir + "\\moved"));
  put(dir + "\\moved", {.kind = windows::sim::SimFileKind::junction,
                        .link_target = "C:\\Users\\Player\\Documents\\moved"});

  // The two sizes are separate on purpose: sent_size is what the request claims, bytes is what
  // must be counted. The first row claims 999999 and is counted with the 300 the scan found. In
  // the third row plain.log is already gone, but being unselected it is neither counted nor
  // refused.
  const struct {
    std::string path;
    std::uint64_t sent_size;
    bool is_directory;
    bool selected;
    std::uint64_t files;  // counted, and removed by the real clean
    std::uint64_t bytes;
    std::uint64_t failed;
  } rows[] = {
      {dir + "\\plain.log", 999999, false, true, 1, 300, 0},  // the scan's size, not the sender's
      {dir + "\\read-only.log", 70, false, true, 1, 70, 0},
      {dir + "\\plain.log", 300, false, false, 0, 0, 0},  // unselected
      {dir + "\\locked.log", 11, false, true, 0, 0, 1},
      {dir + "\\denied.log", 13, false, true, 0, 0, 1},
      {dir + "\\gone.log", 17, false, true, 0, 0, 1},
      {dir + "\\moved\\inner.log", 19, false, true, 0, 0, 1},
      {dir + "\\as-folder.log", 23, true, true, 0, 0, 1},
      {dir + "\\unscanned.log", 29, false, true, 0, 0, 1},
      {"C:\\Windows", 0, true, true, 0, 0, 1},
  };
  // The rows run in order on one machine, so a file removed by one row is missing for those after
  // it.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    CleanupScanResult result;
    result.entry_name = "Test Temp Files";
    result.category = "Windows";
    result.high_level_category = "System";
    ScanResult item;
    item.path = row.path;
    item.size = row.sent_size;
    item.is_directory = row.is_directory;
    item.selected = row.selected;
    // One item and no registry findings, so the figures are those of this row alone.
    result.items = {item};
    // The dry run gets a coordinator made for this row, and clean_categories makes another for the
    // real clean; the findings recorded by the scan are available to both.
    auto coordinator = make_cleanup_coordinator(app_);
    ASSERT_TRUE(coordinator);
    const CleanupResult dry = simulate_scan_results_cleanup(*coordinator, {result});
    EXPECT_TRUE(dry.cleaned_items.empty());
    // In a dry run the failures show up in failed_count alone.
    EXPECT_TRUE(dry.failed_items.empty());
    EXPECT_EQ(dry.summary.file_count, row.files);
    EXPECT_EQ(dry.summary.folder_count, 0u);
    EXPECT_EQ(dry.summary.total_size, row.bytes);
    EXPECT_EQ(dry.summary.failed_count, row.failed);
    // The category is present even when nothing was counted, then with 0 files and 0 bytes.
    EXPECT_EQ(dry.summary.category_stats, (CategoryStats{{"Windows", {row.files, row.bytes}}}));
    EXPECT_EQ(dry.summary.high_level_stats, (CategoryStats{{"System", {row.files, row.bytes}}}));

    // The same result, now for real, must give the figures of the dry run, failures included.
    auto real = clean_categories({result}, false);
    ASSERT_TRUE(real) << real.error().display();
    EXPECT_EQ(real->file_count, row.files);
    EXPECT_EQ(real->total_size, row.bytes);
    EXPECT_EQ(real->failed_count, row.failed);
    // Rows without a counted file are left out here, since some of their files must still exist
    // and others were gone before.
    if (row.files != 0) {
      EXPECT_FALSE(files.exists(row.path));
    }
  }
  // The files that were refused or could not be removed are still in place after the real cleans.
  for (const char* kept : {"locked.log", "denied.log", "as-folder.log", "unscanned.log"}) {
    EXPECT_TRUE(files.exists(dir + "\\" + kept)) << kept;
  }
  // The clean did not reach through the junction to the file in Documents.
  EXPECT_TRUE(files.exists("C:\\Users\\Player\\Documents\\moved\\inner.log"));
}

}  // namespace
}  // namespace pelmor::cleaner
