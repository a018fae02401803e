// Feedback reports and ratings: the local checks in their order, the bodies the service gets,
// the ids, and the user's message for each kind of refusal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "features/feedback/types.hpp"
#include "features/notifications/notification_fixture.hpp"

namespace pelmor::feedback {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Builds argument texts for the commands on top of the notification fixture, which brings the
// service double and the call helpers. SignedOutFeedbackTest reuses it without a session.
class FeedbackTest : public notifications::testing::NotificationTest {
 protected:
  static std::string feedback_args(std::string_view type, std::string_view description) {
    json::Value args = json::Value::object();
    args["feedbackType"] = type;
    args["description"] = description;
    return args.dump();
  }
  // Starts from a valid rating and lets a test replace or add single members. An override of null
  // sends null; it does not remove the member.
  static std::string review_args(json::Value overrides) {
    json::Value args = json::Value::object();
    args["targetType"] = "software";
    args["targetKey"] = "steam";
    args["targetName"] = "Steam";
    args["userRating"] = 4;
    for (auto& [key, value] : overrides.items()) args[key] = value;
    return args.dump();
  }
  // Valid only after at least one request has been sent, since back() on an empty list is
  // undefined.
  std::string last_body() { return double_->requests().back().body; }
};

// Exactly the minimum length, so wherever it is accepted the lower limit is tested as inclusive.
const std::string kFifty(50, 'x');

// The type is trimmed and put in lower case before it is compared, and it is checked before the
// description. Lengths count characters after trimming.
TEST_F(FeedbackTest, KindsAndLengthsAreCheckedInCharactersBeforeAnythingIsSent) {
  struct Case {
    std::string type;
    std::string description;
    const char* message;  // null: accepted
  };
  // 30 characters in 60 bytes: a check that counted bytes would let this pass the minimum of 50.
  const std::string two_byte_30 = [] {
    std::string text;
    for (int i = 0; i < 30; ++i) text += "\xC3\xA9";
    return text;
  }();
  // 50 characters in 100 bytes, accepted because the character count is exactly at the minimum.
  const std::string two_byte_50 = [] {
    std::string text;
    for (int i = 0; i < 50; ++i) text += "\xC3\xA9";
    return text;
  }();
  // "bugs" with "short" breaks both rules and must report the type. The padded text has 3 + 49 + 1
  // = 53 characters but 49 after trimming, so it is too short; the trimming includes the two-byte
  // no-break space at its end. 1,000 characters pass and 1,001 do not.
  const Case cases[] = {
      {"Bug", kFifty, nullptr},
      {"\xE2\x80\x83 FEATURE\t", kFifty, nullptr},
      {"bugs", kFifty, "Feedback type must be one of: improvement, feature, bug, other"},
      {"bugs", "short", "Feedback type must be one of: improvement, feature, bug, other"},
      {"other", "   " + std::string(49, 'y') + "\xC2\xA0", "Description must be at least 50 characters"},
      {"other", std::string(1000, 'z'), nullptr},
      {"other", std::string(1001, 'z'), "Description must be at most 1000 characters"},
      {"other", two_byte_30, "Description must be at least 50 characters"},
      {"improvement", two_byte_50, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + "/" + std::to_string(c.description.size()));
    // Counting before the call lets a refused case prove that nothing was sent and an accepted one
    // that exactly one report was.
    const std::size_t before = double_->feedback().size();
    if (c.message) {
      EXPECT_EQ(failure("submit_feedback", feedback_args(c.type, c.description)), c.message);
      EXPECT_EQ(double_->feedback().size(), before);
    } else {
      EXPECT_EQ(ok("submit_feedback", feedback_args(c.type, c.description)),
                R"("Thank you for your feedback! We've received your submission.")");
      ASSERT_EQ(double_->feedback().size(), before + 1);
    }
  }
  // Refused cases leave no entry, so the first two entries belong to "Bug" and the padded "
  // FEATURE". They show that the service gets the cleaned type and not the user's spelling.
  const auto sent = double_->feedback();
  EXPECT_EQ(sent[0].body, R"({"type":"bug","description":")" + kFifty + R"("})");
  EXPECT_EQ(sent[1].body, R"({"type":"feature","description":")" + kFifty + R"("})");
}

// A reply can fail after the report was sent: by lacking a usable id, by not being readable, or by
// refusing the session. Each kind has its own message for the user and its own log line.
TEST_F(FeedbackTest, RepliesWithoutAnIdAndRefusalsBecomeTheUsersMessage) {
  struct Case {
    service_double::ScriptedReply reply;
    const char* message;
    const char* warning;
  };
  // A blank id counts as no id and logs no warning. For the 401 the server's wording is replaced
  // by a fixed sentence in the log, while the 403 keeps its own text; the user gets the same
  // sign-in advice for both.
  const Case cases[] = {
      {{.body = R"({"feedback_id":"   "})"},
       "Feedback was submitted but the server did not return an ID", nullptr},
      {{.body = "not json", .bare = true}, "Network error: Invalid JSON response: ",
       "submit_feedback error: Network error: Invalid JSON response: "},
      {{.body = "{}"}, "Network error: Failed to parse data field: missing field `feedback_id`",
       "submit_feedback error: "},
      {{.status = 401, .body = R"({"error":"Invalid session type for this endpoint"})", .bare = true},
       "Your session is not valid for the desktop application. Please sign out and sign back in "
       "to continue.",
       "submit_feedback error: desktop session type mismatch - Session is not valid for the "
       "desktop application"},
      {{.status = 403, .body = R"({"error":"only accessible from the desktop application"})", .bare = true},
       "Your session is not valid for the desktop application. Please sign out and sign back in "
       "to continue.",
       "submit_feedback error: desktop session type mismatch - only accessible"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // A new capture for each case keeps the warnings of earlier cases out of the counts.
    log::testing::CaptureOutput capture;
    double_->script("POST", "/api/v1/feedback", c.reply);
    EXPECT_THAT(failure("submit_feedback", feedback_args("bug", kFifty)), StartsWith(c.message));
    if (c.warning) {
      auto warnings = capture.find(log::Level::warn, c.warning);
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_EQ(warnings[0].target, "pelmor::features::feedback");
    } else {
      EXPECT_EQ(capture.count(log::Level::warn), 0u);
    }
  }
  // The session-type refusal told the front end to sign out.
  EXPECT_EQ(events_named("auth-logout-required-event").size(), 1u);
}

// The id is derived from the trimmed key alone. "  steam " as uwp and "steam" as startup therefore
// give the same id, and the type shows up in the path and the metadata instead.
TEST_F(FeedbackTest, ARatingGoesUnderTheKeysNameBasedIdToItsTypesPath) {
  // The reply is a JSON string: 36 characters of UUID plus two quotes make 38.
  EXPECT_EQ(ok("submit_app_review", review_args({{"targetType", " UWP "}, {"targetKey", "  steam "}})).size(), 38u);
  ok("submit_app_review", review_args({{"targetType", "startup"}}));
  const auto sent = double_->ratings();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].path, "/api/v1/ratings/uwp/rate");
  EXPECT_EQ(sent[1].path, "/api/v1/ratings/startup/rate");
  const auto first = json::parse_value(sent[0].body).value();
  const auto second = json::parse_value(sent[1].body).value();
  // The third group starts with 5, the version digit of a name-based UUID, so the value is stable
  // and can be written out here.
  EXPECT_EQ(first["target_id"], "afe2c1f4-46b7-556b-b991-ac9973b302a7");
  EXPECT_EQ(second["target_id"], first["target_id"]);
  EXPECT_EQ(first["metadata"]["target_type"], "uwp");
  EXPECT_EQ(first["metadata"]["target_key"], "steam");
}

// Pins the exact text sent, including member order and the difference between an empty string,
// null and an absent value.
TEST_F(FeedbackTest, TheReviewBodyIsWrittenByteForByte) {
  json::Value context = json::Value::object();
  // "z" is added before "a", yet the body has "a" first: members of the context are written in
  // sorted order, not in the order they were set.
  context["z"] = 1;
  context["a"] = json::Value::array({true, "x"});
  ok("submit_app_review", review_args({{"targetName", " Steam "},
                                       {"userOpinionKey", ""},
                                       {"shareWithDeveloper", true},
                                       {"targetContext", context}}));
  // The three outer members keep a fixed order that is not alphabetical, while those inside
  // `metadata` are sorted. The empty opinion key stays "" and the name loses its spaces.
  EXPECT_EQ(last_body(),
            R"({"target_id":"afe2c1f4-46b7-556b-b991-ac9973b302a7","rating":4,"metadata":{)"
            R"("review_v1":{"opinion_key":"","share_with_developer":true},"source":"desktop_app",)"
            R"("target_context":{"a":[true,"x"],"z":1},"target_key":"steam","target_name":"Steam",)"
            R"("target_type":"software"}})");
  // A null sharing choice becomes false, whereas an absent opinion key and a null context are both
  // written as null.
  ok("submit_app_review", review_args({{"shareWithDeveloper", nullptr}, {"targetContext", nullptr}}));
  EXPECT_THAT(last_body(), HasSubstr(R"("review_v1":{"opinion_key":null,"share_with_developer":false})"));
  EXPECT_THAT(last_body(), HasSubstr(R"("target_context":null)"));
}

// The same input is used in two ways: trimmed as the key and name of the target, and exactly as
// given inside the context.
TEST_F(FeedbackTest, AStartupRatingCarriesItsUntrimmedContextAndTheSharingChoice) {
  const std::string key = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\Steam";
  json::Value args = json::Value::object();
  args["startupEntry"] = " " + key + " ";
  args["startupAppName"] = "Steam ";
  args["startupRegistryName"] = " Steam";
  args["userRating"] = 5;
  args["currentEnabled"] = false;
  args["shareAnonymously"] = true;
  ok("submit_startup_app_rating", args.dump());
  EXPECT_EQ(double_->ratings().back().path, "/api/v1/ratings/startup/rate");
  const auto body = json::parse_value(last_body()).value();
  // The id belongs to the registry path without the surrounding spaces, since the key is trimmed
  // before the id is derived.
  EXPECT_EQ(body["target_id"], "91abc0a9-d790-525f-8c55-11a55d424aab");
  EXPECT_EQ(body["metadata"]["target_key"], key);
  EXPECT_EQ(body["metadata"]["target_name"], "Steam");
  // The path has backslashes that JSON escapes. Dumping the key and cutting off its first and last
  // character gives the escaped text without quotes, which is then put between the two spaces of
  // the original input.
  EXPECT_EQ(body["metadata"]["target_context"].dump(),
            R"({"current_enabled":false,"startup_app_name":"Steam ","startup_entry":" )" +
                json::Value(key).dump().substr(1, json::Value(key).dump().size() - 2) +
                R"( ","startup_registry_name":" Steam"})");
  // shareAnonymously from the arguments arrives as share_with_developer, the same field that
  // submit_app_review fills.
  EXPECT_EQ(body["metadata"]["review_v1"]["share_with_developer"], true);
  EXPECT_TRUE(body["metadata"]["review_v1"]["opinion_key"].is_null());
}

// Rating, type, key and name are checked in that order, and the first broken rule gives the
// message.
TEST_F(FeedbackTest, RatingsAreCheckedInOrderBeforeTheSessionIsAsked) {
  struct Case {
    json::Value overrides;
    const char* message;
  };
  // Two cases break two rules at once to show the order: rating 6 with a wrong type reports the
  // rating, and a blank key with an empty name reports the key. Blank means empty after trimming,
  // so a lone no-break space is no name.
  const Case cases[] = {
      {{{"userRating", 0}}, "Rating must be between 1 and 5"},
      {{{"userRating", 6}, {"targetType", "softwares"}}, "Rating must be between 1 and 5"},
      {{{"userRating", 7}}, "Rating must be between 1 and 5"},
      {{{"targetType", "softwares"}}, "Target type must be one of: startup, software, extension, uwp"},
      {{{"targetKey", " \t "}, {"targetName", ""}}, "Target key is required"},
      {{{"targetName", "\xC2\xA0"}}, "Target name is required"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure("submit_app_review", review_args(c.overrides)), c.message) << c.message;
  }
  EXPECT_TRUE(double_->requests().empty());
  // Both ends of the range are allowed; 0 and 6 just outside it were refused above.
  for (int rating : {1, 5}) ok("submit_app_review", review_args({{"userRating", rating}}));
  // An absent rating or one of 2.5 cannot be read as the command's arguments. The call is then
  // refused as a whole, which is a different reply from a rating that is a whole number but out of
  // range.
  EXPECT_EQ(call("submit_app_review", R"({"targetType":"uwp","targetKey":"k","targetName":"n"})").status,
            commands::ReplyStatus::kRefused);
  EXPECT_EQ(call("submit_app_review", review_args({{"userRating", 2.5}})).status,
            commands::ReplyStatus::kRefused);
}

// The id is parsed and formatted again rather than passed through as text, which is why upper case
// comes back in lower case and "abc" is an error.
TEST_F(FeedbackTest, TheCreatedIdIsHandedOnInLowerCase) {
  const char* upper = "AFE2C1F4-46B7-556B-B991-AC9973B302A7";
  // The created record may come as an object with `id` or, under `data`, as an array whose single
  // element is the id.
  for (const std::string& body : {std::string(R"({"id":")") + upper + "\"}",
                                  std::string(R"({"data":[")") + upper + "\"]}"}) {
    double_->script("POST", "/api/v1/ratings/software/rate", {.body = body, .bare = true});
    EXPECT_EQ(ok("submit_app_review", review_args({})), R"("afe2c1f4-46b7-556b-b991-ac9973b302a7")");
  }
  double_->script("POST", "/api/v1/ratings/software/rate", {.body = R"({"id":"abc"})"});
  EXPECT_THAT(failure("submit_app_review", review_args({})),
              HasSubstr("expected a formatted UUID string"));
  // Capturing starts after the malformed id, so the warning found below belongs to the 401 reply.
  log::testing::CaptureOutput capture;
  double_->script("POST", "/api/v1/ratings/software/rate",
                  {.status = 401, .body = R"({"error":"wrong session type"})", .bare = true});
  EXPECT_THAT(failure("submit_app_review", review_args({})),
              StartsWith("Your session is not valid for the desktop application."));
  EXPECT_TRUE(capture.contains(log::Level::warn,
                               "submit_app_review error: desktop session type mismatch - Session is "
                               "not valid for the desktop application"));
}

// A record can be read from an object, where unknown members such as `n` are ignored, or from an
// array by position, where the length must be exact. Null does not count as a string.
TEST(FeedbackRecords, ReadObjectsAndOneElementArrays) {
  EXPECT_EQ(json::from_text<CreatedFeedbackResponse>(R"({"feedback_id":"f","n":1})")->feedback_id, "f");
  EXPECT_EQ(json::from_text<CreatedFeedbackResponse>(R"(["f"])")->feedback_id, "f");
  EXPECT_THAT(json::from_text<CreatedFeedbackResponse>("{}").error().message,
              HasSubstr("missing field `feedback_id`"));
  EXPECT_THAT(json::from_text<CreatedFeedbackResponse>(R"(["f","g"])").error().message,
              HasSubstr("expected 1 element"));
  EXPECT_FALSE(json::from_text<CreatedFeedbackResponse>(R"({"feedback_id":null})").has_value());
  // The same UUID without hyphens, in braces and as a URN is accepted, and all three are formatted
  // to one hyphenated form.
  for (const char* id : {"afe2c1f446b7556bb991ac9973b302a7", "{afe2c1f4-46b7-556b-b991-ac9973b302a7}",
                         "urn:uuid:afe2c1f4-46b7-556b-b991-ac9973b302a7"}) {
    auto read = json::from_text<CreatedRatingResponse>(std::string(R"({"id":")") + id + "\"}");
    ASSERT_TRUE(read.has_value()) << id;
    EXPECT_EQ(base::format_uuid(read->id), "afe2c1f4-46b7-556b-b991-ac9973b302a7");
  }
  EXPECT_THAT(json::from_text<CreatedRatingResponse>(R"({"id":"abcd"})").error().message,
              HasSubstr("a formatted UUID string"));
  EXPECT_THAT(json::from_text<CreatedRatingResponse>(R"({"id":7})").error().message,
              HasSubstr("a formatted UUID string"));
}

// The match looks for fixed phrases anywhere in the message and respects case. A message without
// them keeps its text for the user.
TEST(DesktopSessionErrors, OnlyTheExactWordsMeanAWrongSessionType) {
  struct Case {
    std::string message;
    bool desktop;
  };
  // "Invalid session type" matches in the middle of other words, but in lower case it does not.
  // The empty message shows that the mapping needs no text to work.
  const Case cases[] = {
      {"Session is not valid for the desktop application", true},
      {"xx Invalid session type yy", true},
      {"invalid session type", false},
      {"DESKTOP APPLICATION", false},
      {"Session expired", false},
      {"", false},
  };
  for (const Case& c : cases) {
    log::testing::CaptureOutput capture;
    const core::DomainError error = map_desktop_session_error("submit_startup_app_rating", c.message);
    EXPECT_EQ(error.domain(), core::Domain::kApp);
    // The user sees the fixed advice only for a session mismatch. The log line keeps the original
    // message in both cases, so the cause can still be found there.
    EXPECT_EQ(error.error().message(), c.desktop ? std::string(kDesktopSessionMessage) : c.message);
    const auto warnings = capture.events(log::Level::warn);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].message,
              (c.desktop ? "submit_startup_app_rating error: desktop session type mismatch - "
                         : "submit_startup_app_rating error: ") +
                  c.message);
  }
}

class SignedOutFeedbackTest : public FeedbackTest {
 protected:
  // Runs after the base constructor and before SetUp, so the choice is in place by the time the
  // fixture is set up.
  SignedOutFeedbackTest() { signed_in_at_start_ = false; }
};

// Input is checked first, then the session, and only then is a request sent. A description that is
// too short is therefore reported as such even to a signed-out user, while valid input gets "Not
// authenticated".
TEST_F(SignedOutFeedbackTest, ValidInputNeedsASessionAndSendsNothingWithout) {
  EXPECT_EQ(failure("submit_feedback", feedback_args("bug", kFifty)), "Not authenticated");
  EXPECT_EQ(failure("submit_feedback", feedback_args("bug", "x")),
            "Description must be at least 50 characters");
  EXPECT_EQ(failure("submit_app_review", review_args({})), "Not authenticated");
  EXPECT_EQ(failure("submit_startup_app_rating",
                    R"({"startupEntry":"e","startupAppName":"a","startupRegistryName":"r",)"
                    R"("userRating":3,"currentEnabled":true})"),
            "Not authenticated");
  EXPECT_TRUE(double_->requests().empty());
}

}  // namespace
}  // namespace pelmor::feedback
