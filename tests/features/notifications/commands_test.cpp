// The notification requests and commands against the service double: what goes out, how each
// kind of reply is read, and how the cache answers and is corrected.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "notification_fixture.hpp"

namespace pelmor::notifications::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The paths carry no query because requests_of() compares only the part of a target before the
// question mark. The mark and click paths extend kList, and an exact comparison keeps them out of
// a search for kList itself.
constexpr std::string_view kList = "/api/v1/users/notifications";
constexpr std::string_view kCount = "/api/v1/users/notifications/unread-count";

// The fresh command is used so that both calls reach the service, whatever the cache holds. The
// targets are compared by their start only, which leaves room for further query parameters after
// desktop=true.
TEST_F(NotificationTest, TheListRequestCarriesTheFlagTheClientQueryAndTheToken) {
  add_unread(2);
  const std::string with_read = ok("fetch_notifications_fresh", R"({"includeRead":true})");
  ok("fetch_notifications_fresh", R"({"includeRead":false})");
  const auto sent = requests_of("GET", kList);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_THAT(sent[0].target, StartsWith("/api/v1/users/notifications?include_read=true&desktop=true"));
  EXPECT_THAT(sent[1].target, StartsWith("/api/v1/users/notifications?include_read=false&desktop=true"));
  EXPECT_EQ(sent[0].headers.find("Authorization"), "Bearer " + session_.token);
  // The reply is parsed and dumped again before it is compared, and the dump lists its keys
  // alphabetically. The raw reply has another order, id, title, message, type and so on, as the
  // array case of the next test shows.
  auto list = json::parse_value(with_read).value();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].dump(),
            R"({"action_label":null,"action_url":null,"delivered_at":"2024-01-01T00:00:00Z",)"
            R"("id":"n1","is_read":false,"message":"Message n1","read_at":null,"title":"Title n1",)"
            R"("type":"info"})");
}

// Each body is sent bare, so the wrapped cases spell out their own data member. The expected reply
// is the same plain list or number whichever shape came in.
TEST_F(NotificationTest, RepliesAreReadBareWrappedOrAsArrays) {
  struct Case {
    const char* command;
    std::string_view path;
    const char* body;  // bare
    const char* reply;
  };
  // A record sent as an array is read by position: id, title, message, type, action_url,
  // action_label, is_read, delivered_at, read_at. In the third case the sixth element "Go"
  // therefore becomes action_label and the seventh, true, becomes is_read. The last case reads a
  // count the same way and shows that a negative one is passed on as it is.
  const Case cases[] = {
      {"fetch_notifications_fresh", kList, "[]", "[]"},
      {"fetch_notifications_fresh", kList, R"({"data":[]})", "[]"},
      {"fetch_notifications_fresh", kList, R"([["a","T","M","x",null,"Go",true,"d",null]])",
       R"([{"id":"a","title":"T","message":"M","type":"x","action_url":null,"action_label":"Go",)"
       R"("is_read":true,"delivered_at":"d","read_at":null}])"},
      {"get_unread_notifications_count", kCount, R"({"count":3})", "3"},
      {"get_unread_notifications_count", kCount, R"({"data":{"count":4}})", "4"},
      {"get_unread_notifications_count", kCount, R"({"data":[-1]})", "-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Without this the count 3 of the fourth case would still be cached, and the fifth would
    // answer 3 instead of asking and reading 4.
    run(cache()->invalidate_all_notification_caches());
    double_->script("GET", std::string(c.path), {.status = 200, .body = c.body, .bare = true});
    // The count command gets includeRead as well and succeeds, so an argument it does not use does
    // no harm.
    EXPECT_EQ(ok(c.command, R"({"includeRead":true})"), c.reply);
  }
}

// A failure message is the command's own context, a colon and the client's error. The cases vary
// the second part: wrong number types, a missing member, error statuses with a body, text that is
// not JSON and a body that is too long.
TEST_F(NotificationTest, FailedRequestsNameTheirContextAndTheClientError) {
  struct Case {
    const char* command;
    const char* method;
    std::string path;
    service_double::ScriptedReply reply;
    const char* message;  // the start of it
  };
  // Five MiB of spaces between brackets is still valid JSON for an empty array, so the case built
  // from it can fail only because of its size of 5,242,882 bytes.
  const std::string big(5 * 1024 * 1024, ' ');
  // The wording tells where reading failed: 3.5 in a bare body is a format mismatch, while
  // 4294967296, which is 2^32 and too large for a 32-bit count, is reported against the data
  // field. For 401 the service's own text "gone" is replaced by "Session expired", but for 503 and
  // 500 the text from the body is kept. A 204 with no body also fails, because the reply is parsed
  // as JSON whatever the success status.
  const Case cases[] = {
      {"get_unread_notifications_count", "GET", std::string(kCount),
       {.body = R"({"count":3.5})", .bare = true},
       "Failed to fetch unread count: Network error: Response format mismatch: "},
      {"get_unread_notifications_count", "GET", std::string(kCount),
       {.body = R"({"count":4294967296})"},
       "Failed to fetch unread count: Network error: Failed to parse data field: "},
      {"get_unread_notifications_count", "GET", std::string(kCount), {.body = "{}"},
       "Failed to fetch unread count: Network error: Failed to parse data field: "},
      {"fetch_notifications", "GET", std::string(kList),
       {.status = 401, .body = R"({"error":{"code":"AUTH_002","message":"gone"}})", .bare = true},
       "Failed to fetch notifications: Session expired"},
      {"fetch_notifications", "GET", std::string(kList), {.body = "not json", .bare = true},
       "Failed to fetch notifications: Network error: Invalid JSON response: "},
      {"fetch_notifications", "GET", std::string(kList), {.body = "[" + big + "]", .bare = true},
       "Failed to fetch notifications: Network error: "},
      {"fetch_notifications", "GET", std::string(kList),
       {.status = 503, .body = R"({"message":"down"})", .bare = true},
       "Failed to fetch notifications: Auth service unavailable: down"},
      {"mark_all_notifications_as_read", "POST", std::string(kList) + "/read-all",
       {.status = 204, .body = "", .bare = true},
       "Failed to mark all notifications as read: Network error: Invalid JSON response: "},
      {"track_notification_click", "POST", std::string(kList) + "/n1/click",
       {.status = 500, .body = R"({"error":"boom"})", .bare = true},
       "Failed to track notification click: boom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // A new capture for each case keeps the count of error lines below to that case alone.
    log::testing::CaptureOutput capture;
    // A list or count left in the cache would answer the command, and the scripted reply would
    // never be asked for.
    run(cache()->invalidate_all_notification_caches());
    // A stored count would answer get_unread_notifications_count without a request, so 9 is stored
    // only ahead of the other commands.
    if (std::string_view(c.command) != "get_unread_notifications_count") {
      run(cache()->store_unread_count(9, cache()->epoch()));
    }
    double_->script(c.method, c.path, c.reply);
    // One argument object serves all the commands; each takes the keys it knows and ignores the
    // rest.
    const std::string message =
        failure(c.command, R"({"includeRead":false,"notificationId":"n1"})");
    EXPECT_THAT(message, StartsWith(c.message));
    // The failure is logged once, and the logged text must equal the message given to the caller
    // in full, not just its start.
    auto errors = capture.find(log::Level::error, c.message);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].target, "pelmor::features::notifications::api");
    EXPECT_EQ(errors[0].message, message);
  }
  // The 401 told the front end to sign out; a failed mark left the count alone.
  EXPECT_EQ(events_named("auth-logout-required-event").size(), 1u);
  EXPECT_EQ(run(cache()->get_cached_unread_count()), 9);
}

// The scripted body is a valid empty list, so reading it would turn the reply into a success. The
// missing debug line shows that the client stopped before it took the body in.
TEST_F(NotificationTest, NotModifiedIsAFailureWhoseBodyIsNeverRead) {
  log::testing::CaptureOutput capture;
  double_->script_not_modified("GET", std::string(kList), "[]");
  EXPECT_EQ(failure("fetch_notifications", R"({"includeRead":true})"),
            "Failed to fetch notifications: Resource not modified");
  EXPECT_FALSE(capture.contains(log::Level::debug, "Auth response received"));
}

// Notifications are added behind the cache's back, so a reply that lacks the new one can only have
// come from the cache. The list is kept in one slot for each value of includeRead, and the count
// has an entry of its own.
TEST_F(NotificationTest, TheCachedListAndCountAnswerUntilTheyExpire) {
  add_unread(1);
  log::testing::CaptureOutput capture;
  const std::string first = ok("fetch_notifications", R"({"includeRead":true})");
  add_unread(1);
  EXPECT_EQ(ok("fetch_notifications", R"({"includeRead":true})"), first);
  EXPECT_EQ(requests_of("GET", kList).size(), 1u);
  EXPECT_TRUE(capture.contains(log::Level::debug, "Returning 1 cached notifications"));
  // The other slot and the fresh command still ask.
  ok("fetch_notifications", R"({"includeRead":false})");
  // The fresh command does not look in the cache but does store its result. The next plain fetch
  // with the same flag therefore returns the new list without a fourth request.
  const std::string fresh = ok("fetch_notifications_fresh", R"({"includeRead":true})");
  EXPECT_EQ(requests_of("GET", kList).size(), 3u);
  EXPECT_EQ(ok("fetch_notifications", R"({"includeRead":true})"), fresh);
  EXPECT_NE(fresh, first);

  EXPECT_EQ(ok("get_unread_notifications_count"), "2");
  add_unread(1);
  // The count is good for thirty seconds, the last instant included: at exactly 30 s the old 2 is
  // still returned, and one nanosecond later the service is asked and says 3. The virtual clock
  // makes this boundary exact.
  clock_.advance(std::chrono::seconds(30));
  EXPECT_EQ(ok("get_unread_notifications_count"), "2");
  EXPECT_EQ(requests_of("GET", kCount).size(), 1u);
  clock_.advance(std::chrono::nanoseconds(1));
  EXPECT_EQ(ok("get_unread_notifications_count"), "3");
  EXPECT_EQ(requests_of("GET", kCount).size(), 2u);
}

// An expired entry is not removed when it is found, and a failed request neither replaces it nor
// renews it. Both later calls therefore log the expiry, and the three requests are the first
// fetch, the failed one and the one that succeeds.
TEST_F(NotificationTest, AFailedFetchLeavesTheExpiredListAndTheNextCallAsksAgain) {
  add_unread(1);
  ok("fetch_notifications", R"({"includeRead":false})");
  // At 121 seconds the stored list is past its lifetime, so the next fetch must ask.
  clock_.advance(std::chrono::seconds(121));
  double_->script("GET", std::string(kList), {.status = 500, .body = "{}", .bare = true});
  log::testing::CaptureOutput capture;
  failure("fetch_notifications", R"({"includeRead":false})");
  ok("fetch_notifications", R"({"includeRead":false})");
  EXPECT_EQ(capture.find(log::Level::debug, "Notification cache expired").size(), 2u);
  EXPECT_EQ(requests_of("GET", kList).size(), 3u);
}

// After a successful mark the cached count is adjusted locally: 5 less three ids is 2, then 1
// after a single mark, then 0 after marking all. The service itself would say 3 after the first
// step, since n1 was sent twice, so the 2 proves that the cache answered.
TEST_F(NotificationTest, ReadStateChangesCorrectTheCacheInsteadOfAsking) {
  add_unread(5);
  EXPECT_EQ(ok("get_unread_notifications_count"), "5");
  ok("fetch_notifications", R"({"includeRead":true})");
  EXPECT_EQ(ok("mark_notifications_as_read", R"({"notificationIds":["n1","n2","n1"]})"), "null");
  // The ids go out as given, with repeats and order kept, and the same length is what lowers the
  // count.
  const auto marked = requests_of("POST", "/api/v1/users/notifications/read");
  ASSERT_EQ(marked.size(), 1u);
  EXPECT_EQ(marked[0].body, R"({"notification_ids":["n1","n2","n1"]})");
  EXPECT_EQ(ok("get_unread_notifications_count"), "2");  // 5 lowered by 3 repeats included
  // The cached list is dropped rather than edited, because its is_read values are now out of date.
  EXPECT_FALSE(run(cache()->get_cached_notification_list(true)).has_value());

  EXPECT_EQ(ok("mark_notification_as_read", R"({"notificationId":"n3"})"), "null");
  EXPECT_EQ(ok("get_unread_notifications_count"), "1");
  // The id travels in the path, so the body is only an empty object.
  EXPECT_EQ(requests_of("POST", "/api/v1/users/notifications/n3/read")[0].body, "{}");

  EXPECT_EQ(ok("mark_all_notifications_as_read"), "null");
  EXPECT_EQ(ok("get_unread_notifications_count"), "0");
  // Only the very first count reached the service; the later ones were the corrected cache entry.
  EXPECT_EQ(requests_of("GET", kCount).size(), 1u);
  for (const auto& n : double_->notifications_of("ada@example.com")) EXPECT_TRUE(n.is_read) << n.id;

  // A click changes nothing cached.
  ok("fetch_notifications", R"({"includeRead":true})");
  // The list was fetched again just before, because the marks had emptied its slot. Finding it
  // still there afterwards shows that a click does not clear it.
  ok("track_notification_click", R"({"notificationId":"n4"})");
  EXPECT_TRUE(run(cache()->get_cached_notification_list(true)).has_value());
  ASSERT_EQ(double_->clicks().size(), 1u);
  EXPECT_EQ(double_->clicks()[0].path, "n4");
}

// Each command runs entirely inside its INFO span: its own lines, the cache's and the request's,
// before and after its waits, with the run span of the call around it.
TEST_F(NotificationTest, EachCommandRunsEntirelyInsideItsSpan) {
  add_unread(4);
  // The order of the rows matters. The first fetch and the first count fill the cache and the same
  // command repeated is answered from it, which covers both paths; the marks come after, since
  // they would clear the list.
  const struct {
    const char* command;
    const char* arguments;
    const char* id;    // the span's `notification_id`, when it has one
    const char* last;  // the command's last line, after its waits
  } cases[] = {
      {"fetch_notifications", R"({"includeRead":true})", nullptr, "Cached notifications"},
      {"fetch_notifications", R"({"includeRead":true})", nullptr,
       "Returning 4 cached notifications"},
      {"fetch_notifications_fresh", R"({"includeRead":false})", nullptr, "Cached notifications"},
      {"get_unread_notifications_count", "{}", nullptr, "Cached unread count"},
      {"get_unread_notifications_count", "{}", nullptr, "Returning cached unread count: 4"},
      {"mark_notification_as_read", R"({"notificationId":"n1"})", "n1",
       "Notification marked as read: n1"},
      {"mark_notifications_as_read", R"({"notificationIds":["n2","n3"]})", nullptr,
       "Selected notifications marked as read"},
      {"mark_all_notifications_as_read", "{}", nullptr, "All notifications marked as read"},
      {"track_notification_click", R"({"notificationId":"n4"})", "n4",
       "Notification click tracked: n4"},
      {"invalidate_notification_cache", "{}", nullptr, "Invalidated all notification caches"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.arguments);
    log::testing::CaptureOutput capture;
    ok(c.command, c.arguments);
    std::vector<log::testing::CapturedEvent> lines;
    // Lines from the test support and the runtime are left out. The auth client is kept because it
    // sends the requests, and its lines must also lie inside the command's span.
    for (auto& event : capture.events()) {
      if (event.target.starts_with("pelmor::features::notifications") ||
          event.target == "pelmor::features::auth::client") {
        lines.push_back(std::move(event));
      }
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().message, c.last);
    for (const auto& line : lines) {
      SCOPED_TRACE(line.line);
      const log::testing::CapturedSpan* span = nullptr;
      // Several spans are open around a line, so the command's own is looked up by name. If a wait
      // lost the span, the lines written after it would have none and the assertion below would
      // fail.
      for (const auto& open : line.spans) {
        if (open.name == c.command) span = &open;
      }
      ASSERT_NE(span, nullptr);
      EXPECT_EQ(span->level, log::Level::info);
      EXPECT_EQ(span->target, kCommandsTarget);
      // A span carries at most one field: the id for commands on a single notification,
      // include_read for both fetch commands, which share the prefix, and none for the others. The
      // command that marks several ids belongs to the last group.
      if (c.id != nullptr) {
        ASSERT_EQ(span->fields.size(), 1u);
        EXPECT_EQ(span->fields[0].key, "notification_id");
        EXPECT_EQ(span->fields[0].value.text(), c.id);
      } else if (std::string_view(c.command).starts_with("fetch_notifications")) {
        ASSERT_EQ(span->fields.size(), 1u);
        EXPECT_EQ(span->fields[0].key, "include_read");
      } else {
        EXPECT_TRUE(span->fields.empty());
      }
      EXPECT_TRUE(line.in_span("ipc::request::run"));
      // The debug level is required only of lines the commands write themselves; lines of the
      // cache and the client are checked for their span alone.
      if (line.target != kCommandsTarget) continue;
      EXPECT_EQ(line.level, log::Level::debug);
    }
  }
}

// Put into the path unencoded, a slash would split the segment, a question mark or hash would end
// the path, and a dot segment could be resolved away. The id A%2F already looks encoded, so its
// percent sign must be encoded again or it would arrive as A/.
TEST_F(NotificationTest, AnIdWithSlashesQuestionMarksOrDotsStaysInItsSegment) {
  for (const std::string id : {"a/b?c#d%e", "..", ".", "A%2F"}) {
    SCOPED_TRACE(id);
    service_double::DoubleNotification n;
    n.id = id;
    double_->add_notification("ada@example.com", n);
    json::Value arguments = json::Value::object();
    arguments["notificationId"] = id;
    EXPECT_EQ(ok("mark_notification_as_read", arguments.dump()), "null");
    EXPECT_EQ(ok("track_notification_click", arguments.dump()), "null");
    // The double reports the decoded id, so this comparison covers the whole way there and back.
    EXPECT_EQ(double_->clicks().back().path, id);
  }
  const auto requests = double_->requests();
  std::vector<std::string> paths;
  for (const auto& request : requests) {
    // The raw target keeps the encoding, and cutting it at the first question mark removes the
    // query. An encoded question mark in an id is %3F and does not cut it short.
    if (request.method == "POST") paths.push_back(request.target.substr(0, request.target.find('?')));
  }
  EXPECT_THAT(paths, ::testing::Contains("/api/v1/users/notifications/a%2Fb%3Fc%23d%25e/read"));
  // An id made only of dots has its dots encoded too, unlike dots within a longer id.
  EXPECT_THAT(paths, ::testing::Contains("/api/v1/users/notifications/%2E%2E/click"));
  EXPECT_THAT(paths, ::testing::Contains("/api/v1/users/notifications/%2E/read"));
  for (const auto& n : double_->notifications_of("ada@example.com")) EXPECT_TRUE(n.is_read) << n.id;
}

// Clearing the cache while a reply is on its way must also stop that reply from being stored. The
// caller still receives the old list, but the cache stays empty and the next fetch asks again.
TEST_F(NotificationTest, AReplyInFlightAtSignOutIsNotCachedForTheNextUser) {
  add_unread(1);
  double_->script("GET", std::string(kList),
                  {.body = R"([["old","T","M","x",null,null,false,"d",null]])", .bare = true,
                   .delay = std::chrono::milliseconds(300)});
  auto pending = pelmor::testing::start_command(table_, app_, "fetch_notifications",
                                                R"({"includeRead":false})");
  // The request must have reached the service before the caches are cleared; otherwise the fetch
  // might start afterwards and its reply could rightly be cached.
  ASSERT_TRUE(double_->wait_for_requests(1, std::chrono::seconds(10)));
  const auto control = app_.state().get<account::NotificationControl>();
  ASSERT_TRUE(control);
  // Only the caches are cleared here and the session stays, so the last fetch can still go out and
  // bring n1.
  run(control->invalidate_caches());
  // Waiting for the reply first means the cache is looked at after the command has finished, not
  // while it might still store.
  EXPECT_THAT(pending.get().body, HasSubstr("\"old\""));
  EXPECT_FALSE(run(cache()->get_cached_notification_list(false)).has_value());
  EXPECT_THAT(ok("fetch_notifications", R"({"includeRead":false})"), HasSubstr("\"n1\""));
}

// A refusal has its own status, apart from the error of a command that ran and failed. One number
// among the ids is enough to refuse the whole list, and no request goes out.
TEST_F(NotificationTest, TheBridgeRefusesMissingAndMistypedArguments) {
  for (const auto& [command, arguments] : std::vector<std::pair<std::string, std::string>>{
           {"fetch_notifications", "{}"},
           {"fetch_notifications_fresh", R"({"includeRead":"yes"})"},
           {"mark_notification_as_read", R"({"notificationId":5})"},
           {"mark_notifications_as_read", R"({"notificationIds":["a",1]})"},
           {"track_notification_click", "{}"}}) {
    EXPECT_EQ(call(command, arguments).status, commands::ReplyStatus::kRefused) << command;
  }
  EXPECT_TRUE(double_->requests().empty());
}

class SignedOutNotificationTest : public NotificationTest {
 protected:
  // GoogleTest calls SetUp after the constructor, so the flag is already false when SetUp decides
  // whether to restore a session.
  SignedOutNotificationTest() { signed_in_at_start_ = false; }
};

// The missing session is reported without the context prefix that other failures carry, and it is
// not logged as an error.
TEST_F(SignedOutNotificationTest, EveryRequestNeedsASessionButTheCacheAnswersWithout) {
  log::testing::CaptureOutput capture;
  for (const auto& [command, arguments] : std::vector<std::pair<std::string, std::string>>{
           {"fetch_notifications", R"({"includeRead":true})"},
           {"fetch_notifications_fresh", R"({"includeRead":true})"},
           {"get_unread_notifications_count", "{}"},
           {"mark_notification_as_read", R"({"notificationId":"a"})"},
           {"mark_notifications_as_read", R"({"notificationIds":["a"]})"},
           {"mark_all_notifications_as_read", "{}"},
           {"track_notification_click", R"({"notificationId":"a"})"}}) {
    EXPECT_EQ(failure(command, arguments), "Not authenticated") << command;
  }
  // With no ids there is nothing to send, so the command succeeds before a session is needed.
  EXPECT_EQ(ok("mark_notifications_as_read", R"({"notificationIds":[]})"), "null");
  EXPECT_EQ(ok("invalidate_notification_cache"), "null");
  EXPECT_TRUE(double_->requests().empty());
  EXPECT_EQ(capture.count(log::Level::error), 0u);

  // The cache is consulted before the session, so stored values answer even when signed out. An
  // empty list counts as a stored value and returns [], not a miss; the fresh command skips the
  // cache and still fails.
  run(cache()->store_unread_count(6, cache()->epoch()));
  run(cache()->store_notification_list(true, {}, cache()->epoch()));
  EXPECT_EQ(ok("get_unread_notifications_count"), "6");
  EXPECT_EQ(ok("fetch_notifications", R"({"includeRead":true})"), "[]");
  EXPECT_EQ(failure("fetch_notifications_fresh", R"({"includeRead":true})"), "Not authenticated");
}

}  // namespace
}  // namespace pelmor::notifications::testing
