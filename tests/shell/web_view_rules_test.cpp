// What the WebView2 host decides without a web view: navigations, requests handed to the bridge,
// response headers, and the message an event reaches the page as.
#include "shell/web_view_rules.hpp"

#include <gtest/gtest.h>

#include "core/json/parse.hpp"

namespace pelmor::webview {
namespace {

TEST(WebViewRules, OnlyThePageOriginIsShown) {
  const struct {
    std::string_view url;
    bool allowed;
  } cases[] = {
      {"http://pelmor.localhost/", true},
      {"http://pelmor.localhost/settings?tab=1#top", true},
      {"HTTP://PELMOR.LOCALHOST/index.html", true},
      {"http://pelmor.localhost", true},
      {"https://pelmor.localhost/", false},
      {"http://pelmor.localhost:8080/", false},
      {"http://pelmor.localhost.example.com/", false},
      {"http://evil@pelmor.localhost/", false},
      {"http://pelmor.localhost@evil.example/", false},
      {"http://ipc.localhost/get_build_info", false},
      {"https://example.com/", false},
      {"about:blank", false},
      {"javascript:alert(1)", false},
      {"file:///C:/Windows/win.ini", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(navigation_allowed(c.url), c.allowed) << c.url;
}

TEST(WebViewRules, RequestKeepsMethodUrlBodyAndWellFormedHeaders) {
  const bridge::Request request = bridge_request(
      "POST", "http://ipc.localhost/get_build_info",
      {{"Origin", "http://pelmor.localhost"},
       {"Pelmor-Window", "main"},
       {"Content-Type", "application/json"},
       {"Bad Name", "x"},
       {"", "empty"},
       {"X-Split", "a\r\nOrigin: http://evil.example"},
       {"X-Tab", "a\tb"}},
      "{\"a\":1}");
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.url, "http://ipc.localhost/get_build_info");
  EXPECT_EQ(request.body, "{\"a\":1}");
  EXPECT_EQ(request.headers, (std::vector<bridge::Header>{{"Origin", "http://pelmor.localhost"},
                                                         {"Pelmor-Window", "main"},
                                                         {"Content-Type", "application/json"},
                                                         {"X-Tab", "a\tb"}}));
  EXPECT_EQ(request.header("origin"), "http://pelmor.localhost");
}

TEST(WebViewRules, ResponseHeaderBlockLeavesOutWhatCouldSplitIt) {
  EXPECT_EQ(response_header_block({{"Content-Type", "application/json"},
                                   {"Access-Control-Allow-Origin", "http://pelmor.localhost"}}),
            "Content-Type: application/json\r\nAccess-Control-Allow-Origin: http://pelmor.localhost");
  EXPECT_EQ(response_header_block({{"X-Injected", "a\nSet-Cookie: b=c"},
                                   {"Bad:Name", "v"},
                                   {"Vary", "Origin"}}),
            "Vary: Origin");
  EXPECT_EQ(response_header_block({}), "");
}

TEST(WebViewRules, ReasonPhrasesOfTheBridgeStatuses) {
  EXPECT_EQ(reason_phrase(bridge::kStatusReply), "OK");
  EXPECT_EQ(reason_phrase(bridge::kStatusForbidden), "Forbidden");
  EXPECT_EQ(reason_phrase(bridge::kStatusNotFound), "Not Found");
  EXPECT_EQ(reason_phrase(bridge::kStatusRefused), "Unprocessable Content");
  EXPECT_EQ(reason_phrase(299), "");
}

TEST(WebViewRules, EventMessageIsWhatThePageScriptReads) {
  auto message = event_message("startup-progress-event", "{\"step\":\"cache\",\"done\":0.5}");
  ASSERT_TRUE(message) << message.error();
  // The payload's text is kept as it was written.
  EXPECT_EQ(*message,
            "{\"event\":\"startup-progress-event\",\"payload\":{\"step\":\"cache\",\"done\":0.5}}");
  auto quoted = event_message("a\"b", "null");
  ASSERT_TRUE(quoted);
  auto parsed = json::parse_value(*quoted);
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["event"], "a\"b");
  EXPECT_TRUE((*parsed)["payload"].is_null());

  EXPECT_FALSE(event_message("x", "{not json"));
  EXPECT_FALSE(event_message("x", "1}, \"event\": \"other\""));
}

TEST(WebViewRules, EnvironmentFolderIsTheParentOfTheRuntimesOwn) {
  EXPECT_EQ(environment_user_data_folder("C:\\Users\\a\\AppData\\Local\\com.pelmor\\EBWebView"),
            "C:\\Users\\a\\AppData\\Local\\com.pelmor");
  EXPECT_EQ(environment_user_data_folder("C:\\Data\\ebwebview"), "C:\\Data");
  EXPECT_EQ(environment_user_data_folder("C:\\Data\\NotEBWebView"), "C:\\Data\\NotEBWebView");
  EXPECT_EQ(environment_user_data_folder("EBWebView"), "EBWebView");
}

}  // namespace
}  // namespace pelmor::webview
