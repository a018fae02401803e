/*
 * Runs the built-in commands from raw JSON arguments to finished reply and compares the result
 * with exact text. The fixture fills a CommandTable once per test, and its `call` helper sends one
 * request through dispatch_invoke and hands back the single reply. The CommandLine tests go
 * without the fixture: they pass a name and arguments to invoke_from_command_line and check the
 * exit code together with what lands on the two streams. Both routes expect the same wording for a
 * refusal, so a changed message has to be updated in both tables.
 */
#include "commands/builtin_commands.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "commands/command_line.hpp"
#include "commands/command_table.hpp"
#include "commands/ipc_commands.hpp"
#include "core/diagnostics/build_info.hpp"
#include "core/json/parse.hpp"
#include "core/runtime/runtime.hpp"

namespace pelmor::commands {
namespace {

class BuiltinCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty list means that no registration failed. The fatal assertion in SetUp keeps the test
    // body from running against a half-filled table.
    ASSERT_EQ(register_builtin_commands(table_), std::vector<std::string>{});
  }

  // The reply of one call, which these commands send before the dispatcher returns.
  InvokeReply call(std::string name, std::string_view args) {
    // The reply callback captures this local by reference. That holds only because the reply
    // arrives before dispatch_invoke returns; a command that replies later from a task must not be
    // tested through this helper.
    std::vector<InvokeReply> replies;
    // The parse result is dereferenced without a check, so `args` has to be well-formed JSON.
    // Malformed text belongs in the CommandLine cases below.
    const bool handled = table_.dispatch_invoke(
        {std::move(name), *json::parse_value(args), CallSource{},
         ReplyChannel([&](InvokeReply reply) { replies.push_back(std::move(reply)); })});
    EXPECT_TRUE(handled);
    EXPECT_EQ(replies.size(), 1u);
    // The placeholder keeps a call without a reply from reading the front of an empty vector; the
    // test then fails on its own comparison.
    return replies.empty() ? InvokeReply{ReplyStatus::kError, "<none>"} : replies.front();
  }

  // Declared before table_, which holds on to it from construction: members are built in this
  // order and destroyed in reverse, so the runtime outlives the table.
  runtime::Runtime runtime_;
  CommandTable table_{runtime_};
};

TEST_F(BuiltinCommandsTest, EveryRegisteredCommandMatchesItsCatalogueRow) {
  const RegistrationReport report = check_registrations(table_);
  EXPECT_EQ(report.differences, std::vector<std::string>{});
  // Each catalogue row is either registered or reported as unregistered, so the two counts add up
  // to the whole catalogue, however many commands the installer covers.
  EXPECT_EQ(report.unregistered.size() + table_.registered_count(), kCommandCount);
  for (const std::string_view name :
       {"get_build_info", "get_current_version", "format_task_result_code", "validate_input"}) {
    EXPECT_NE(table_.registered(name), nullptr) << name;
  }
}

// `body` is the reply's JSON text as sent. A string result therefore carries its own quotes, and
// so does a refusal.
struct ReplyCase {
  std::string_view command;
  std::string_view args;
  ReplyStatus status;
  std::string_view body;
};

TEST_F(BuiltinCommandsTest, RepliesThroughTheDispatcher) {
  // A value that fails validation is still a kOk reply with isValid false; kRefused is left for
  // arguments that cannot be decoded. Letter case counts differently in the two: the username
  // `Admin` is caught as reserved, while the field type `Email` is an unknown variant. The `j`
  // delimiter is needed where the text contains a parenthesis followed by a quote, as in `(0)"`,
  // which would end a plain raw string early.
  const ReplyCase cases[] = {
      {"validate_input", R"({"fieldType":"email","value":""})", ReplyStatus::kOk,
       R"({"isValid":false,"error":"Email is required"})"},
      {"validate_input", R"({"fieldType":"username","value":"Admin"})", ReplyStatus::kOk,
       R"({"isValid":false,"error":"This username is reserved"})"},
      {"validate_input", R"({"fieldType":"password","value":"Abcdef1!"})", ReplyStatus::kOk,
       R"({"isValid":true})"},
      {"validate_input", R"({"fieldType":"Email","value":"a@b.c"})", ReplyStatus::kRefused,
       R"("invalid args `fieldType` for command `validate_input`: unknown variant `Email`, expected one of `email`, `password`, `username`")"},
      {"validate_input", R"({"fieldType":"email","value":5})", ReplyStatus::kRefused,
       R"("invalid args `value` for command `validate_input`: invalid type: integer `5`, expected a string")"},
      // fieldType is decoded first; the broken value is not looked at.
      {"validate_input", R"({"fieldType":1,"value":5})", ReplyStatus::kRefused,
       R"("invalid args `fieldType` for command `validate_input`: invalid type: integer `1`, expected string or map")"},
      {"validate_input", R"({"value":"x"})", ReplyStatus::kRefused,
       R"("command validate_input missing required key fieldType")"},
      {"format_task_result_code",
       R"j({"resultCodeStr":"The operation completed successfully (0)"})j", ReplyStatus::kOk,
       R"("Completed successfully")"},
      {"format_task_result_code", R"({"resultCodeStr":""})", ReplyStatus::kOk,
       R"j(" (Unable to parse error code)")j"},
      {"format_task_result_code", R"({"resultCodeStr":"Last result 0x00000005"})", ReplyStatus::kOk,
       R"("Access is denied")"},
      {"format_task_result_code", R"({"result_code_str":"x"})", ReplyStatus::kRefused,
       R"("command format_task_result_code missing required key resultCodeStr")"},
  };
  for (const ReplyCase& c : cases) {
    const InvokeReply reply = call(std::string(c.command), c.args);
    EXPECT_EQ(reply.status, c.status) << c.args;
    EXPECT_EQ(reply.body, c.body) << c.args;
  }
}

TEST_F(BuiltinCommandsTest, CurrentVersionIsThePackageVersionAndAgreesWithTheBuildRecord) {
  const InvokeReply reply = call("get_current_version", "{}");
  ASSERT_EQ(reply.status, ReplyStatus::kOk);
  // The macro is joined to its neighbours as a string literal, which gives the version wrapped in
  // JSON quotes.
  EXPECT_EQ(reply.body, "\"" PELMOR_PACKAGE_VERSION "\"");
  const auto info = core::load_build_info();
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->version, PELMOR_PACKAGE_VERSION);
}

TEST_F(BuiltinCommandsTest, BuildInfoIsTheEmbeddedDocument) {
  const InvokeReply first = call("get_build_info", "{}");
  ASSERT_EQ(first.status, ReplyStatus::kOk);
  // A command without arguments ignores unknown keys, and a second call returns the identical
  // text.
  EXPECT_EQ(call("get_build_info", R"({"ignored":true})").body, first.body);
  // The keys in the order of the record.
  const auto commit = first.body.find("\"commit_hash\"");
  const auto stamp = first.body.find("\"build_timestamp\"");
  const auto version = first.body.find("\"version\"");
  const auto number = first.body.find("\"build_number\"");
  // Offset 0 is the opening brace, so position 1 means that commit_hash is the first key with no
  // whitespace before it.
  EXPECT_EQ(commit, 1u);
  EXPECT_LT(commit, stamp);
  EXPECT_LT(stamp, version);
  EXPECT_LT(version, number);
  const auto loaded = core::load_build_info();
  ASSERT_TRUE(loaded);
  EXPECT_EQ((*json::parse_value(first.body))["version"], loaded->version);
}

TEST(CommandLine, PrintsTheReplyOrTheErrorOrTheRefusal) {
  // Output goes to one stream per case: `out` gets a command's JSON and `err` gets a refusal as
  // bare text, without the JSON quotes it has in a reply body. Both end with a newline.
  struct Case {
    std::string_view name;
    std::string_view args;
    int exit_code;
    std::string_view out;
    std::string_view err;
  };
  const Case cases[] = {
      {"format_task_result_code", R"({"resultCodeStr":"Error: 0x2"})", kExitReply,
       "\"The system cannot find the file specified\"\n", ""},
      {"validate_input", R"({"fieldType":"email","value":"a@b.c"})", kExitReply,
       "{\"isValid\":true}\n", ""},
      {"format_task_result_code", "{}", kExitRefused, "",
       "command format_task_result_code missing required key resultCodeStr\n"},
      {"Format_task_result_code", "{}", kExitRefused, "",
       "Command Format_task_result_code not found\n"},
      {"get_startup_apps", "{}", kExitRefused, "", "Command get_startup_apps not found\n"},
      {"get_build_info", "[]", kExitRefused, "", "the arguments must be a JSON object\n"},
      {"validate_input", R"({"fieldType":"email","value":"a@","value":"a@b.c"})", kExitReply,
       "{\"isValid\":true}\n", ""},
      {"get_build_info", R"({"a":1,"a":})", kExitRefused, "",
       "the arguments are not JSON: syntax error while parsing value - unexpected '}'; expected "
       "'[', '{', or a literal at line 1 column 12\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream out, err;
    const int code = invoke_from_command_line(c.name, c.args, out, err);
    EXPECT_EQ(code, c.exit_code) << c.name << " " << c.args;
    EXPECT_EQ(out.str(), c.out) << c.name << " " << c.args;
    EXPECT_EQ(err.str(), c.err) << c.name << " " << c.args;
  }
}

TEST(CommandLine, CommandErrorsPrintTheirJsonAndExitThree) {
  // An installer of its own, standing in for a feature's command that fails.
  const auto install = [](CommandTable& table, AppHandle&) {
    std::vector<std::string> failures;
    auto registered = table.register_command(
        "check_requires_admin", {"path"}, [](std::string path) -> base::Result<bool, std::string> {
          return base::Unexpected<std::string>("no such path: " + path);
        });
    // Registration errors are handed back in the form the installer contract uses, an empty list
    // for success.
    if (!registered) failures.push_back(registered.error());
    return failures;
  };
  std::ostringstream out, err;
  EXPECT_EQ(
      invoke_from_command_line("check_requires_admin", R"({"path":"C:\\x"})", out, err, install),
      kExitCommandError);
  // The JSON argument decodes to `C:\x` with one backslash, and writing the error as JSON doubles
  // it again. A command's own error is a result, so it is printed to `out`, and the exit code
  // tells it from a success.
  EXPECT_EQ(out.str(), "\"no such path: C:\\\\x\"\n");
  EXPECT_EQ(err.str(), "");
}

}  // namespace
}  // namespace pelmor::commands
