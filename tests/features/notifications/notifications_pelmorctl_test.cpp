// The eleven notification and feedback commands through pelmorctl on the default image, signed
// out: each answers without the web service, the local checks first.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "support/checkout_paths.hpp"
#include "support/temp_folder.hpp"
#include "tools/pelmorctl/cli.hpp"

namespace pelmor::tools::pelmorctl {
namespace {

using ::testing::HasSubstr;

const std::string kNotificationsCliImage = pelmor::checkout::default_image_path();

// The arguments are inserted as JSON, not as a quoted string, so they must already be a valid
// object. The newline ends the request, as the session takes one per line.
std::string notifications_cli_call(std::string_view command, std::string_view arguments = "{}") {
  return R"({"command":")" + std::string(command) + R"(","arguments":)" + std::string(arguments) +
         "}\n";
}

// All the calls go through a single session, and reply number i is compared with case number i.
// Where a command has local checks, a row with a bad value comes before one that passes them and
// stops only at the missing session.
TEST(NotificationsPelmorctl, SignedOutEveryCommandAnswers) {
  struct Case {
    const char* command;
    const char* arguments;
    const char* reply;  // a part of the line
  };
  // Fifty characters is exactly the minimum, so this description passes the length check that the
  // one-letter one fails.
  const std::string fifty(50, 'x');
  // The case table keeps only a pointer into this string, so it must be a named variable that
  // lives as long as the table.
  const std::string feedback = R"({"feedbackType":"bug","description":")" + fifty + R"("})";
  // Rows with two bad values fix the order of the checks: "bugs" with a short description reports
  // the type, and a rating of 9 with the target "uwps" reports the rating first. A startup entry
  // of one space counts as missing. The two startup rows also show that shareAnonymously may be
  // null or left out.
  const Case cases[] = {
      {"invalidate_notification_cache", "{}", R"({"status":"ok","reply":null})"},
      {"mark_notifications_as_read", R"({"notificationIds":[]})", R"({"status":"ok","reply":null})"},
      {"mark_notifications_as_read", R"({"notificationIds":["a"]})", "Not authenticated"},
      {"mark_notification_as_read", R"({"notificationId":"a"})", "Not authenticated"},
      {"mark_all_notifications_as_read", "{}", "Not authenticated"},
      {"track_notification_click", R"({"notificationId":"a"})", "Not authenticated"},
      {"get_unread_notifications_count", "{}", "Not authenticated"},
      {"fetch_notifications", R"({"includeRead":false})", "Not authenticated"},
      {"fetch_notifications_fresh", R"({"includeRead":true})", "Not authenticated"},
      {"submit_feedback", R"({"feedbackType":"bugs","description":"x"})",
       "Feedback type must be one of: improvement, feature, bug, other"},
      {"submit_feedback", R"({"feedbackType":"bug","description":"x"})",
       "Description must be at least 50 characters"},
      {"submit_feedback", feedback.c_str(), "Not authenticated"},
      {"submit_app_review",
       R"({"targetType":"uwps","targetKey":"k","targetName":"n","userRating":9})",
       "Rating must be between 1 and 5"},
      {"submit_app_review", R"({"targetType":"uwps","targetKey":"k","targetName":"n","userRating":2})",
       "Target type must be one of: startup, software, extension, uwp"},
      {"submit_app_review", R"({"targetType":"uwp","targetKey":"k","targetName":"n","userRating":2})",
       "Not authenticated"},
      {"submit_startup_app_rating",
       R"({"startupEntry":" ","startupAppName":"a","startupRegistryName":"r","userRating":3,)"
       R"("currentEnabled":true,"shareAnonymously":null})",
       "Target key is required"},
      {"submit_startup_app_rating",
       R"({"startupEntry":"e","startupAppName":"a","startupRegistryName":"r","userRating":3,)"
       R"("currentEnabled":true})",
       "Not authenticated"},
  };
  std::string input;
  for (const Case& c : cases) input += notifications_cli_call(c.command, c.arguments);
  pelmor::testing::TempFolder data;
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  // The exit code is 0 although most replies are errors, because a command that fails is still an
  // answered request.
  const int code = run(std::vector<std::string>{"--machine", kNotificationsCliImage, "--data-dir", data.path().string(),
                        "session"},
                       in, out, err, open_simulated_machine);
  EXPECT_EQ(code, 0) << err.str();
  std::istringstream lines(out.str());
  std::vector<std::string> replies;
  for (std::string line; std::getline(lines, line);) replies.push_back(line);
  // This must stop the test when the counts differ, since the loop below uses the index of a reply
  // to read the case table.
  ASSERT_EQ(replies.size(), std::size(cases)) << err.str();
  for (std::size_t i = 0; i < replies.size(); ++i) {
    EXPECT_THAT(replies[i], HasSubstr(cases[i].reply)) << cases[i].command;
  }
}

// Here each call is a run of its own with the arguments on the command line. A refusal ends it
// with exit code 2 and names the offending key on the error stream.
TEST(NotificationsPelmorctl, TheBridgeRefusesMissingAndIllTypedArguments) {
  struct Case {
    const char* command;
    const char* arguments;
    const char* text;
  };
  // The rating 2147483648 is 2^31, one more than a signed 32-bit integer holds, so it is refused
  // as a mistyped argument before the check for 1 to 5 can run. The startup row leaves out both
  // currentEnabled and shareAnonymously, but only the first is required and named.
  const Case cases[] = {
      {"fetch_notifications", "{}", "missing required key includeRead"},
      {"mark_notifications_as_read", R"({"notificationIds":"a"})", "`notificationIds`"},
      {"submit_app_review", R"({"targetType":"uwp","targetKey":"k","targetName":"n","userRating":2147483648})",
       "`userRating`"},
      {"submit_startup_app_rating",
       R"({"startupEntry":"e","startupAppName":"a","startupRegistryName":"r","userRating":3})",
       "missing required key currentEnabled"},
      {"submit_feedback", R"({"feedbackType":1,"description":"x"})", "`feedbackType`"},
  };
  pelmor::testing::TempFolder data;
  for (const Case& c : cases) {
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    const int code = run(std::vector<std::string>{"--machine", kNotificationsCliImage, "--data-dir", data.path().string(),
                          "invoke", c.command, c.arguments},
                         in, out, err, open_simulated_machine);
    EXPECT_EQ(code, 2) << c.command;
    EXPECT_THAT(err.str(), HasSubstr(c.text)) << c.command;
  }
}

}  // namespace
}  // namespace pelmor::tools::pelmorctl
