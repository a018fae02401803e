// The OAuth sign-in with the test as the browser: the start address, the loopback listener, the
// callback's checks, the exchange, the pending registration and its completion.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "core/base/rfc3339.hpp"
#include "core/http/http_client.hpp"
#include "core/log/testing/capture_output.hpp"
#include "features/auth/oauth/oauth_commands.hpp"
#include "account_fixture.hpp"

namespace pelmor::auth::testing {
namespace {

using ::testing::HasSubstr;
using commands::ReplyStatus;

// A start command opens a loopback listener, puts the attempt with its state into a slot and gives
// the opener an address. The tests take that address from the opener and either browse it, so that
// the double redirects to the listener and the listener publishes the callback address as an
// event, or write a callback address themselves. The callback command checks it against the slot
// and exchanges the code, which signs the user in or parks a registration. A start must come
// first, because the state, the port and the slot all come from it.
class OAuthFlow : public AccountCommandsTest {
 protected:
  // The base set-up runs first because the identities below are set on its double.
  void SetUp() override {
    AccountCommandsTest::SetUp();
    browser_ = http::make_http_client().value();
    // The google identity belongs to an account that exists and leads to a sign-in; the discord
    // one is unknown to the service and leads to a registration.
    double_->set_oauth_identity("google", {"g-1", "ada@example.com", "ada", std::nullopt, ""});
    double_->set_oauth_identity("discord", {"d-7", "new@example.com", "newbie", std::nullopt, ""});
  }

  // Starts a flow; the address the browser would have been shown.
  std::string start(std::string_view provider) {
    // The provider is pasted into the JSON without escaping, so this helper suits plain names
    // only. The test of refused names builds its arguments through the JSON library instead.
    auto reply = call("start_oauth_flow", R"({"provider":")" + std::string(provider) + "\"}");
    EXPECT_EQ(reply.status, ReplyStatus::kOk) << reply.body;
    EXPECT_EQ(reply.body, "null");
    const auto opened = opener_->opened();
    // The opener keeps every address it was given, so after a second start the last one belongs to
    // the current attempt.
    return opened.empty() ? std::string() : opened.back();
  }
  // Relies on the state being the last parameter: "...&port=5000&state=abc" gives "abc", the 6
  // being the length of "state=".
  std::string state_of(std::string_view address) {
    return std::string(address.substr(address.rfind("state=") + 6));
  }
  // Needs a listener in the slot. After a failed start or a refused provider listener() is null,
  // so those tests don't call this.
  std::uint16_t port() { return oauth_flow_slot(app_)->listener()->port(); }

  // Redirects are followed, so browsing a start address ends on the page the listener serves. A
  // closed port gives an error result and not a response, which is how the tests recognise a
  // listener that has gone.
  http::HttpResult<http::HttpResponse> browse(std::string url) {
    http::HttpRequest request;
    request.url = std::move(url);
    request.max_redirects = 5;
    request.total_timeout = std::chrono::seconds(10);
    return browser_->send(request);
  }

  // The address the listener handed over.
  std::optional<std::string> handed_over() {
    // The event is polled for in real time, every 5 milliseconds for up to 10 seconds,
    // independently of the clock the tests advance. The first matching event counts, so a second
    // hand-over in one test would go unseen.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      for (const auto& event : events_->events()) {
        if (event.name == "o-auth-callback-event") {
          return json::parse_value(event.payload).value()["url"].get<std::string>();
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
  }
  // Looks once and doesn't wait, so it fits events that are out by the time a command has replied.
  // As above, the first event of that name counts.
  std::optional<std::string> payload_of(std::string_view name) {
    for (const auto& event : events_->events()) {
      if (event.name == name) return event.payload;
    }
    return std::nullopt;
  }

  // The JSON library escapes the address, so a test can pass any text, even one that isn't a URL.
  commands::InvokeReply callback(std::string_view url) {
    json::Value arguments = {{"callbackUrl", std::string(url)}};
    return call("handle_oauth_callback", arguments.dump());
  }
  // Gives the body of the first exchange request, or an empty string when no code was sent.
  std::string exchange_body() {
    for (const auto& request : double_->requests()) {
      if (request.target.starts_with("/api/v1/auth/oauth/desktop/exchange")) return request.body;
    }
    return {};
  }

  std::unique_ptr<http::HttpClient> browser_;
};

TEST_F(OAuthFlow, TheStartAddressNamesTheListeningPortAndAFreshState) {
  log::testing::CaptureOutput capture;
  const std::string address = start("google");
  const std::string state = state_of(address);
  // The state has the form of a random UUID in lower case: the third group starts with 4, and the
  // fourth with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(
      state, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << state;
  EXPECT_EQ(address, double_->origin() + "/api/v1/auth/oauth/google?desktop=true&port=" +
                         std::to_string(port()) + "&state=" + state);
  EXPECT_TRUE(capture.contains(log::Level::debug,
                               "Starting OAuth flow with URL: " + double_->origin() +
                                   "/api/v1/auth/oauth/google?desktop=true&port=" +
                                   std::to_string(port()) + "&state=***"));
  // The state is what proves a callback belongs to this attempt, so no log line may contain it;
  // the address is logged with *** in its place.
  for (const auto& line : capture.lines()) EXPECT_THAT(line, ::testing::Not(HasSubstr(state)));

  // Only a GET with a query is the hand-over.
  const std::string listener = "http://127.0.0.1:" + std::to_string(port());
  // A browser may ask for an icon by itself. Without a query the answer is 404 and the listener
  // keeps waiting.
  auto plain = browse(listener + "/favicon.ico");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->status, 404);
  EXPECT_TRUE(oauth_flow_slot(app_)->listener()->running());
  // The listener doesn't judge the code, so "x" is handed over; only the exchange finds out
  // whether a code is good.
  auto page = browse(listener + "/callback?code=x&state=" + state);
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->status, 200);
  EXPECT_THAT(page->body, HasSubstr("Please return to the app."));
  EXPECT_EQ(handed_over(), listener + "/callback?code=x&state=" + state);
  // The listener takes one hand-over. A second request, even with the right state, no longer gets
  // a response.
  EXPECT_FALSE(browse(listener + "/callback?code=y&state=" + state).has_value());
}

TEST_F(OAuthFlow, AnExistingAccountSignsInThroughTheBrowserRoundTrip) {
  const std::string address = start("google");
  // This one call plays the whole browser part: the service's page redirects to the listener,
  // whose page comes back.
  auto page = browse(address);
  ASSERT_TRUE(page.has_value()) << page.error().message;
  EXPECT_THAT(page->body, HasSubstr("Please return to the app."));
  const auto url = handed_over();
  ASSERT_TRUE(url.has_value());
  EXPECT_THAT(*url, HasSubstr("http://127.0.0.1:"));

  // A registration left from an earlier attempt is planted here, so that its absence after the
  // callback shows that a sign-in clears it.
  run(service_->store_pending_oauth_registration({session_user(), "old"}));
  log::testing::CaptureOutput capture;
  auto reply = callback(*url);
  ASSERT_EQ(reply.status, ReplyStatus::kOk) << reply.body;
  const json::Value exchanged = json::parse_value(reply.body).value();
  EXPECT_EQ(exchanged["is_new_user"], false);
  EXPECT_TRUE(exchanged["registration_data"].is_null());
  EXPECT_TRUE(state().is_authenticated);
  EXPECT_FALSE(run(service_->pending_oauth_user()).has_value());
  const std::string code = form_decode(url->substr(url->find("code=") + 5,
                                                   url->find('&') - url->find("code=") - 5));
  EXPECT_EQ(exchange_body(), "{\"code\":\"" + code + "\"}");
  EXPECT_EQ(json::parse_value(payload_of("oauth_login_complete").value()).value(),
            exchanged["login_response"]);
  ASSERT_TRUE(log_.wait_for(3));
  EXPECT_THAT(started_tasks(capture),
              ::testing::ElementsAre("auth:oauth-post-auth-bootstrap:oauth_login"));
  // The attempt is used up.
  EXPECT_THAT(callback(*url).body, HasSubstr("OAuth state not found. Please restart sign-in."));
}

TEST_F(OAuthFlow, ANewUserIsParkedAndCompletesRegistration) {
  // The response isn't looked at, since the hand-over below fails the test if the round trip
  // didn't work.
  browse(start("discord"));
  const auto url = handed_over();
  ASSERT_TRUE(url.has_value());
  auto reply = callback(*url);
  ASSERT_EQ(reply.status, ReplyStatus::kOk) << reply.body;
  const json::Value exchanged = json::parse_value(reply.body).value();
  EXPECT_EQ(exchanged["is_new_user"], true);
  EXPECT_TRUE(exchanged["login_response"].is_null());
  // Kept to check further down that the completion sends this registration state, which is not the
  // state of the browser attempt.
  const std::string registration_state = exchanged["registration_data"]["state"].get<std::string>();
  EXPECT_FALSE(state().is_authenticated);

  const auto pending = run(service_->pending_oauth_user());
  ASSERT_TRUE(pending.has_value());
  // The parked user is stamped with the runtime's time, so this matches only while that clock
  // stands still between the callback and here.
  std::string stamp = base::format_rfc3339(std::chrono::time_point_cast<std::chrono::nanoseconds>(
      runtime_.clock().wall_now()));
  // The last character, the Z for UTC, gives way to a numeric offset: "10:00:00Z" becomes
  // "10:00:00+00:00".
  stamp = stamp.substr(0, stamp.size() - 1) + "+00:00";
  const json::Value expected_user = json::parse_value(
      R"({"id":"d-7","username":"newbie","email":"new@example.com","avatar_url":null,)"
      R"("avatar_presigned_url":null,"created_at":")" + stamp + R"(","updated_at":")" + stamp +
      R"(","deleted_at":null,"last_active_at":null,"email_verified":false,"metadata":{},)"
      R"("permissions":[],"preferences":{},"roles":[],"status":"pending","beta_access":false,)"
      R"("beta_participant":false,"invitations_remaining":0,"tier":null,"tier_expires_at":null,)"
      R"("tier_changed_at":null,"entitlements":[],"badges":[]})").value();
  EXPECT_EQ(json::to_value(*pending).value(), expected_user);
  EXPECT_EQ(json::parse_value(payload_of("oauth_registration_needed").value()).value(),
            expected_user);

  struct Attempt {
    std::string arguments;
    std::string message;
  };
  // A username that is too short and one that is taken are both refused, and after each the
  // registration is still parked, so the user can try another name.
  const std::vector<Attempt> refused = {
      {R"({"username":"ab","acceptedTerms":true})",
       "Registration failed: Username must be 3-20 characters"},
      {R"({"username":"ada","acceptedTerms":true})",
       "Username already exists. Please choose a different username."},
  };
  for (const Attempt& attempt : refused) {
    auto failed = call("complete_oauth_registration", attempt.arguments);
    EXPECT_EQ(failed.status, ReplyStatus::kError);
    EXPECT_THAT(failed.body, HasSubstr(attempt.message)) << failed.body;
    EXPECT_TRUE(run(service_->pending_oauth_user()).has_value());
  }
  // The latest request is that of the second attempt. It carries the state of the parked
  // registration, which the caller never passes in.
  EXPECT_EQ(double_->requests().back().body,
            R"({"username":"ada","accept_terms":true,"state":")" + registration_state + "\"}");

  log::testing::CaptureOutput capture;
  auto done = call("complete_oauth_registration", R"({"username":"newbie","acceptedTerms":true})");
  ASSERT_EQ(done.status, ReplyStatus::kOk) << done.body;
  // The event carries exactly the text of the reply, so listeners and the caller see the same
  // data.
  EXPECT_EQ(payload_of("registration_complete"), done.body);
  EXPECT_TRUE(state().is_authenticated);
  EXPECT_FALSE(run(service_->pending_oauth_user()).has_value());
  ASSERT_TRUE(log_.wait_for(3));
  EXPECT_THAT(started_tasks(capture),
              ::testing::ElementsAre("auth:oauth-post-auth-bootstrap:oauth_registration"));
  // The registration is used up. The missing data is reported first, although this username is too
  // short and the terms aren't accepted.
  EXPECT_THAT(call("complete_oauth_registration", R"({"username":"x","acceptedTerms":false})").body,
              HasSubstr("No OAuth data found. Please restart sign-in."));
}

// The cases show the order: the address must parse, a state must be present, it must match, then a
// provider error is reported, then a missing code, and last the exchange runs. A wrong state comes
// before a provider error, so a stranger's error text is not shown.
TEST_F(OAuthFlow, TheCallbackChecksInOrder) {
  struct Case {
    std::string name;
    // Builds the callback from the held state.
    std::function<std::string(const std::string&)> url;
    std::string message;
    // Whether the attempt survives the refusal. Malformed callbacks and those without a state or
    // code leave it in place; a wrong state, a provider error or an exchange uses it up.
    bool slot_kept;
  };
  // These addresses go straight to the command and nothing connects to them, so the port doesn't
  // have to be the listener's.
  const std::string base = "http://127.0.0.1:1/callback?";
  const std::vector<Case> cases = {
      {"not a URL", [](const std::string&) { return std::string("no url"); },
       "Invalid OAuth callback URL: ", true},
      {"no state", [&](const std::string&) { return base + "code=c"; },
       "Missing OAuth state. Please restart sign-in.", true},
      {"empty state", [&](const std::string&) { return base + "code=c&state="; },
       "Missing OAuth state. Please restart sign-in.", true},
      {"upper case", [&](const std::string& s) {
         std::string upper = s;
         // The comparison is exact, so a state that differs only in letter case counts as wrong
         // and ends the attempt.
         for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return base + "code=c&state=" + upper;
       },
       "OAuth state validation failed. Please restart sign-in.", false},
      {"error with a wrong state",
       [&](const std::string&) { return base + "error=denied&error_description=no&state=x"; },
       "OAuth state validation failed. Please restart sign-in.", false},
      {"error with a blank description",
       [&](const std::string& s) { return base + "error=&error_description=+%20+&state=" + s; },
       "OAuth sign-in failed. Please restart sign-in and try again.", false},
      {"error without description",
       [&](const std::string& s) { return base + "error=x&state=" + s; },
       "OAuth sign-in failed. Please restart sign-in and try again.", false},
      {"description passed on untrimmed",
       [&](const std::string& s) {
         // Each plus sign decodes to a blank. The quotes in the expected text show that the outer
         // blanks survive, whereas a description of blanks alone, as in the case above, falls back
         // to the general text.
         return base + "error=x&error_description=+access+denied+&state=" + s;
       },
       "\" access denied \"", false},
      {"missing code", [&](const std::string& s) { return base + "state=" + s; },
       "Missing OAuth code in callback", true},
      // The exchange refused the code: the attempt is used up all the same.
      {"state twice: the last one counts",
       [&](const std::string& s) { return base + "state=wrong&code=zz&state=" + s; },
       "Invalid or expired OAuth code", false},
      {"an empty code is sent and refused",
       [&](const std::string& s) { return base + "code=&state=" + s; },
       "Invalid or expired OAuth code", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts its own attempt, since the one before may have used its attempt up or left
    // it in the slot.
    const std::string held = state_of(start("google"));
    auto reply = callback(c.url(held));
    EXPECT_EQ(reply.status, ReplyStatus::kError);
    EXPECT_THAT(reply.body, HasSubstr(c.message)) << reply.body;
    EXPECT_EQ(oauth_flow_slot(app_)->peek().has_value(), c.slot_kept);
  }
}

// The listener checks the state itself before it hands anything over. Otherwise any request with a
// query could end the wait and leave the real redirect without a listener.
TEST_F(OAuthFlow, OnlyTheAttemptsOwnRedirectEndsTheWait) {
  const std::string state = state_of(start("google"));
  const std::string listener = "http://127.0.0.1:" + std::to_string(port());
  std::string upper = state;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // What a web page sweeping loopback ports, or any local program, can send.
  const std::vector<std::string> refused = {
      "/?x",
      "/callback?x",
      "/callback?code=a",
      "/callback?code=a&state=",
      "/callback?code=a&state=" + upper,
      "/callback?code=a&state=" + state + "x",
      "/callback?state=" + state + "&state=other",
      "/other?code=a&state=" + state + "%00",
      "/?code=a&State=" + state,
  };
  for (const std::string& target : refused) {
    SCOPED_TRACE(target);
    auto answer = browse(listener + target);
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    // A query that fails the check gets 400, unlike the 404 for a request without a query. Among
    // them is a correct state followed by another one, because the last state counts, and a
    // correct state under the name "State", because names are case-sensitive.
    EXPECT_EQ(answer->status, 400);
    EXPECT_TRUE(oauth_flow_slot(app_)->listener()->running());
  }
  // None of the refused requests reached the program as an event, and the attempt is still held.
  EXPECT_FALSE(payload_of("o-auth-callback-event").has_value());
  EXPECT_TRUE(oauth_flow_slot(app_)->peek().has_value());

  // The redirect itself, its state percent-encoded as the account service may write it, on
  // whatever path the service chose: the program never names one, so the state alone tells the
  // attempt's redirect from anything else.
  std::string encoded = state;
  // Index 8 is the first hyphen of the UUID, after its eight leading digits, so "0a1b2c3d-..."
  // becomes "0a1b2c3d%2D...". It matches only if the listener decodes the value before comparing
  // it.
  encoded.replace(8, 1, "%2D");
  auto page = browse(listener + "/auth/done?state=wrong&code=x&state=" + encoded);
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->status, 200);
  // The address is handed over as it was received, still encoded and with both states, so the
  // callback command has to decode it again.
  EXPECT_EQ(handed_over(), listener + "/auth/done?state=wrong&code=x&state=" + encoded);
}

TEST_F(OAuthFlow, AStartWhoseBrowserCannotOpenLeavesNothingWaiting) {
  opener_->fail_with("Failed to open URL: no browser");
  auto reply = call("start_oauth_flow", R"({"provider":"google"})");
  EXPECT_EQ(reply.status, ReplyStatus::kError);
  EXPECT_THAT(reply.body, HasSubstr("Operation failed: Failed to open URL: no browser"));
  const auto opened = opener_->opened();
  // The opener records the address even though it fails, which gives the test the state and port
  // of the abandoned attempt.
  ASSERT_EQ(opened.size(), 1u);
  const std::string address = opened.back();
  const std::string state = state_of(address);
  const auto at = address.find("port=") + 5;
  // The port is cut out of the address because the listener is already gone from the slot:
  // "port=5000&state=..." gives "5000".
  const std::string listening = address.substr(at, address.find('&', at) - at);

  EXPECT_FALSE(oauth_flow_slot(app_)->peek().has_value());
  EXPECT_EQ(oauth_flow_slot(app_)->listener(), nullptr);
  // The port is closed as well, so a late redirect finds nobody, and the same address given to the
  // command below finds no attempt.
  EXPECT_FALSE(browse("http://127.0.0.1:" + listening + "/callback?code=a&state=" + state)
                   .has_value());
  EXPECT_THAT(callback("http://127.0.0.1:" + listening + "/callback?code=a&state=" + state).body,
              HasSubstr("OAuth state not found. Please restart sign-in."));

  // The next start works as usual.
  opener_->fail_with(std::nullopt);
  const std::string next = start("google");
  EXPECT_TRUE(oauth_flow_slot(app_)->peek().has_value());
  // The next start makes a new state and doesn't take over the one from the failed start.
  EXPECT_NE(state_of(next), state);
}

TEST_F(OAuthFlow, ARefusedExchangeUsesTheAttemptUp) {
  const std::string held = state_of(start("google"));
  // The state is right and only the code is forged, so the callback passes the local checks and it
  // is the service that refuses.
  const std::string url = "http://127.0.0.1:1/callback?code=forged&state=" + held;
  EXPECT_THAT(callback(url).body, HasSubstr("Invalid or expired OAuth code"));
  EXPECT_FALSE(oauth_flow_slot(app_)->peek().has_value());
  // The same address gets a different answer the second time, because the attempt was taken out
  // before the exchange could succeed. One attempt allows one try at a code.
  EXPECT_THAT(callback(url).body, HasSubstr("OAuth state not found. Please restart sign-in."));
  EXPECT_FALSE(state().is_authenticated);
}

TEST_F(OAuthFlow, TwoStartsLeaveOnlyTheSecondAttempt) {
  const std::string first = state_of(start("google"));
  // The port is copied now, because port() reads the current listener and that changes with the
  // second start.
  const std::uint16_t first_port = port();
  const std::string second = state_of(start("google"));
  EXPECT_NE(first, second);
  // The first listener is closed by the second start.
  EXPECT_FALSE(browse("http://127.0.0.1:" + std::to_string(first_port) + "/c?x=1").has_value());
  // The first state is now simply a wrong one. This callback uses up the second attempt too, which
  // is why the right state below finds nothing.
  EXPECT_THAT(callback("http://127.0.0.1:1/c?code=a&state=" + first).body,
              HasSubstr("OAuth state validation failed. Please restart sign-in."));
  EXPECT_THAT(callback("http://127.0.0.1:1/c?code=a&state=" + second).body,
              HasSubstr("OAuth state not found. Please restart sign-in."));
}

TEST_F(OAuthFlow, AnAttemptLastsSixHundredSeconds) {
  std::string held = state_of(start("google"));
  // At exactly 600 seconds the attempt is still good. Leaving out the code shows this without an
  // exchange: the complaint is about the code and not about the age.
  clock_.advance(std::chrono::seconds(600));
  EXPECT_THAT(callback("http://127.0.0.1:1/c?state=" + held).body,
              HasSubstr("Missing OAuth code in callback"));
  // A callback without a code keeps its attempt, so this start replaces it and the age counts from
  // zero again.
  held = state_of(start("google"));
  clock_.advance(std::chrono::seconds(601));
  // One second over the limit is too old, even with the right state. The expired attempt is
  // dropped at the same time, so the repeat below finds none.
  EXPECT_THAT(callback("http://127.0.0.1:1/c?code=a&state=" + held).body,
              HasSubstr("OAuth session expired. Please restart sign-in."));
  EXPECT_THAT(callback("http://127.0.0.1:1/c?code=a&state=" + held).body,
              HasSubstr("OAuth state not found. Please restart sign-in."));
}

TEST_F(OAuthFlow, AProviderRefusalComesBackAsItsDescription) {
  // The last two values make the double redirect with an error and its description in place of a
  // code.
  double_->set_oauth_identity("google",
                              {"g-1", "ada@example.com", "ada", "access_denied", "User said no"});
  browse(start("google"));
  const auto url = handed_over();
  ASSERT_TRUE(url.has_value());
  auto reply = callback(*url);
  EXPECT_THAT(reply.body, HasSubstr("User said no"));
  // A refusal by the provider ends the attempt just as a wrong state does; signing in needs a new
  // start.
  EXPECT_FALSE(oauth_flow_slot(app_)->peek().has_value());
}

TEST_F(OAuthFlow, AProviderOutsideThePlainNamesIsRefusedBeforeAnythingStarts) {
  // The name becomes part of the address path, so capitals, path parts, an empty name, a query
  // sign and a name of 33 characters are all refused.
  for (const std::string& provider : std::vector<std::string>{"Google", "../admin", "", "a?b", std::string(33, 'a')}) {
    json::Value arguments = {{"provider", provider}};
    auto reply = call("start_oauth_flow", arguments.dump());
    EXPECT_EQ(reply.status, ReplyStatus::kError);
    EXPECT_THAT(reply.body, HasSubstr("Unsupported OAuth provider")) << provider;
  }
  // The check comes before any effect: no page was shown, no attempt is held and no listener was
  // opened.
  EXPECT_TRUE(opener_->opened().empty());
  EXPECT_FALSE(oauth_flow_slot(app_)->peek().has_value());
  EXPECT_EQ(oauth_flow_slot(app_)->listener(), nullptr);
}

TEST_F(OAuthFlow, CancelForgetsTheAttemptClosesTheListenerAndDropsThePendingRegistration) {
  const std::string held = state_of(start("google"));
  // Read before the cancel, which closes the listener.
  const std::uint16_t listening = port();
  // Planted directly, so that one cancel can be seen to clear both the browser attempt and a
  // registration waiting for its username.
  run(service_->store_pending_oauth_registration({session_user(), "reg"}));
  auto reply = call("cancel_oauth_flow");
  EXPECT_EQ(reply.body, "null");
  EXPECT_FALSE(run(service_->pending_oauth_user()).has_value());
  EXPECT_FALSE(browse("http://127.0.0.1:" + std::to_string(listening) + "/c?x=1").has_value());
  EXPECT_THAT(callback("http://127.0.0.1:1/c?code=a&state=" + held).body,
              HasSubstr("OAuth state not found. Please restart sign-in."));
}

TEST_F(OAuthFlow, AParkedRegistrationWithoutStateIsRefusedBeforeAnyRequest) {
  // The user is parked with an empty registration state, which the completion would have to send
  // along.
  run(service_->store_pending_oauth_registration({session_user(), ""}));
  const auto before = double_->requests().size();
  EXPECT_THAT(call("complete_oauth_registration", R"({"username":"abc","acceptedTerms":true})").body,
              HasSubstr("Missing OAuth state. Please restart sign-in."));
  // An unchanged request count shows that the refusal is made locally, although the username and
  // the terms would do.
  EXPECT_EQ(double_->requests().size(), before);
}

// Letter case is ignored, but another complaint about the username doesn't count as taken.
TEST(OAuthReadings, UsernameTakenIsOnlyThatText) {
  EXPECT_TRUE(is_username_taken_error("username already exists"));
  EXPECT_TRUE(is_username_taken_error("Username Already Exists"));
  EXPECT_FALSE(is_username_taken_error("Username must be 3-20 characters"));
  EXPECT_FALSE(is_username_taken_error("Network error: timeout"));
}

}  // namespace
}  // namespace pelmor::auth::testing
