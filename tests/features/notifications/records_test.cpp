// The notification records as the service writes them, and the id segment of the paths.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "core/account/signed_in_requests.hpp"
#include "core/json/json.hpp"
#include "features/notifications/types.hpp"

namespace pelmor::notifications {
namespace {

using ::testing::HasSubstr;

TEST(NotificationRecords, ReadsObjectsAndArraysAndWritesEveryMemberBack) {
  // The text leaves out action_label and adds an unknown member. The first is read as null and the
  // second is ignored.
  auto read = json::from_text<UserNotification>(
      R"({"id":"n1","title":"T","message":"M","type":"info","action_url":null,)"
      R"("is_read":false,"delivered_at":"2024-01-01 10:00","read_at":null,"extra":5})");
  ASSERT_TRUE(read.has_value()) << read.error().message;
  // Members without a value are written as null, not left out, and the unknown member is gone, so
  // the written text is not a copy of what was read.
  EXPECT_EQ(json::to_text(*read).value(),
            R"({"id":"n1","title":"T","message":"M","type":"info","action_url":null,)"
            R"("action_label":null,"is_read":false,"delivered_at":"2024-01-01 10:00",)"
            R"("read_at":null})");
  // The array form has no names: the nine values are matched by position, in the same order in
  // which the object form is written.
  auto array = json::from_text<UserNotification>(
      R"(["n2","T","M","news","https://x","Open",true,"d","r"])");
  ASSERT_TRUE(array.has_value()) << array.error().message;
  EXPECT_EQ(array->action_label, "Open");
  EXPECT_TRUE(array->is_read);
  EXPECT_EQ(array->read_at, "r");

  struct Case {
    const char* text;
    const char* error;
  };
  // Unlike the nullable members, is_read and delivered_at must be present. The arrays have eight
  // and ten elements, one too few and one too many, and each gets its own error.
  const Case bad[] = {
      {R"({"id":"n","title":"T","message":"M","type":"t","delivered_at":"d"})",
       "missing field `is_read`"},
      {R"({"id":"n","title":"T","message":"M","type":"t","is_read":true})",
       "missing field `delivered_at`"},
      {R"(["n","T","M","t",null,null,true,"d"])", "struct UserNotification with 9 elements"},
      {R"(["n","T","M","t",null,null,true,"d",null,1])", "expected 9 elements"},
  };
  for (const Case& c : bad) {
    auto failed = json::from_text<UserNotification>(c.text);
    ASSERT_FALSE(failed.has_value()) << c.text;
    EXPECT_THAT(failed.error().message, HasSubstr(c.error)) << c.text;
  }
}

TEST(NotificationRecords, UnreadCountsAreSigned32BitIntegers) {
  // A negative count is a valid record, and 2147483647 is the largest value that fits. The
  // one-element array is the positional form of the same record.
  for (const auto& [text, count] : std::vector<std::pair<std::string, int>>{
           {R"({"count":3})", 3}, {R"({"count":-1,"x":"y"})", -1}, {"[7]", 7},
           {R"({"count":2147483647})", 2147483647}}) {
    auto read = json::from_text<UnreadCountResponse>(text);
    ASSERT_TRUE(read.has_value()) << text;
    EXPECT_EQ(read->count, count);
  }
  // 2147483648 is one past the limit. 4294967296 is 2 to the power of 32, which would turn into 0
  // if it were cut to 32 bits, so it shows that the range is checked before the value is narrowed.
  for (const char* text :
       {R"({"count":3.5})", R"({"count":2147483648})", R"({"count":4294967296})", "{}",
        R"({"count":"3"})"}) {
    EXPECT_FALSE(json::from_text<UnreadCountResponse>(text).has_value()) << text;
  }
}

TEST(NotificationRecords, TheEventIsWrittenCamelCaseWithTheWholeList) {
  NotificationsUpdatedEvent event;
  event.new_count = 2;
  event.unread_count = 5;
  // The list was left empty and is still written, as an empty array, so a reader can count on the
  // member being there.
  EXPECT_EQ(json::to_text(event).value(), R"({"newCount":2,"unreadCount":5,"newNotifications":[]})");
}

TEST(NotificationRecords, TheRiseIsWorkedOutIn64BitsAndHeldTo32) {
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  // The rise is the new count minus the old one. For the largest value and -1 that is 2147483648,
  // which does not fit in 32 bits and is held to the largest value. The smallest minus the largest
  // is held to the smallest in the same way.
  EXPECT_EQ(notification_rise(5, 3), 2);
  EXPECT_EQ(notification_rise(0, -1), 1);
  EXPECT_EQ(notification_rise(kMax, -1), kMax);
  EXPECT_EQ(notification_rise(kMax, kMin), kMax);
  EXPECT_EQ(notification_rise(kMin, kMax), kMin);
}

TEST(NotificationPaths, AnIdStaysOneSegmentThatNoClientCanClimbOutOf) {
  struct Case {
    const char* id;
    const char* segment;
  };
  // A segment of one or two dots has a meaning of its own in a URL and may be resolved away by a
  // client, so those dots are encoded; three dots are an ordinary name and stay. Other text is
  // encoded byte by byte, so the two UTF-8 bytes of an accented letter become two escapes.
  const Case cases[] = {
      {"abc-DEF_1.2~", "abc-DEF_1.2~"},
      {"a/b?c#d%e", "a%2Fb%3Fc%23d%25e"},
      {".", "%2E"},
      {"..", "%2E%2E"},
      {"...", "..."},
      {"a b+c", "a%20b%2Bc"},
      {"\xC3\xA9", "%C3%A9"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(account::encode_path_segment(c.id), c.segment) << c.id;
}

}  // namespace
}  // namespace pelmor::notifications
