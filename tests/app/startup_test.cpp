/*
 * Checks the pieces that decide how a start goes, by calling their functions directly instead of
 * running the program. The WebView runtime check works on a simulated machine that supplies the
 * registry, the files and the record of opened pages. The rest are conversions: arguments to an
 * activation intent, an identifier to system object names, payloads and health records to and from
 * JSON, and events to TypeScript bindings. Many results are compared as whole strings, so a
 * changed space or key order fails a test. The tests share no state and need no order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <algorithm>

#include "app/activation.hpp"
#include "app/bindings.hpp"
#include "app/program.hpp"
#include "app/startup_health.hpp"
#include "app/startup_tasks.hpp"
#include "commands/typescript.hpp"
#include "core/json/json.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "shell/webview_runtime.hpp"

namespace pelmor::app {
namespace {

using Args = std::vector<std::string>;

// The check gives either the runtime it found or the exit code that ends the start. The callback
// is the question to the user, and its answer does not rescue the start: a missing runtime gives 1
// for Yes and for No, and Yes merely opens the download page as well.
TEST(WebViewRuntimeCheck, AMissingRuntimeIsReportedAndEndsTheStart) {
  struct Case {
    const char* name;
    bool installed;
    bool answer;
    std::optional<int> exit_code;
    std::vector<std::string> opened;
    // A per-user runtime registered and its library planted, as any process of the user can.
    bool per_user = false;
  };
  const std::string download(webview::kRuntimeDownloadUrl);
  // A row that leaves out the last field has no per-user runtime. In the last two rows one is
  // planted: alone it counts as missing, and beside a machine-wide one it must not be chosen.
  const std::vector<Case> cases = {
      {"installed: nothing asked", true, true, std::nullopt, {}},
      {"missing, No", false, false, 1, {}},
      {"missing, Yes opens the download page", false, true, 1, {download}},
      {"a per-user runtime only: missing", false, false, 1, {}, true},
      {"a per-user runtime beside the machine's: the machine's", true, true, std::nullopt, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    windows::sim::SimMachine sim;
    sim.known_folders().set(windows::KnownFolder::program_files_x86, "C:\\Program Files (x86)");
    sim.known_folders().set(windows::KnownFolder::local_app_data,
                            "C:\\Users\\Player\\AppData\\Local");
    if (c.per_user) {
      auto key = sim.machine().registry().create_key(
          windows::RegistryRoot::current_user,
          "Software\\Microsoft\\EdgeUpdate\\Clients\\" + std::string(webview::kRuntimeClientId));
      ASSERT_TRUE(key);
      ASSERT_TRUE(key->set_value("pv", windows::RegSz{"130.0.1"}));
      ASSERT_TRUE(sim.files().put("C:\\Users\\Player\\AppData\\Local\\Microsoft\\EdgeWebView\\"
                                  "Application\\130.0.1\\EBWebView\\x64\\EmbeddedBrowserWebView.dll",
                                  {.size = 1}));
    }
    if (c.installed) {
      // The key goes through the 32-bit registry view, which 64-bit Windows keeps apart from the
      // 64-bit one for machine-wide software. Keep the view when changing this, or the check may
      // look in another place.
      auto key = sim.machine().registry().create_key(
          windows::RegistryRoot::local_machine,
          "Software\\Microsoft\\EdgeUpdate\\Clients\\" + std::string(webview::kRuntimeClientId),
          windows::RegistryView::view_32);
      ASSERT_TRUE(key);
      // The version in this value is also the folder name in the library's path below, so the two
      // have to change together.
      ASSERT_TRUE(key->set_value("pv", windows::RegSz{"131.0.2903.70"}));
      ASSERT_TRUE(sim.files().put("C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\"
                                  "131.0.2903.70\\EBWebView\\x64\\EmbeddedBrowserWebView.dll",
                                  {.size = 1}));
    }
    std::vector<std::string> asked;
    const auto result = check_webview_runtime(sim.machine(), [&](std::string_view message) {
      asked.emplace_back(message);
      return c.answer;
    });
    // Success becomes an empty optional and failure its exit code, so one comparison covers both
    // outcomes.
    EXPECT_EQ(result ? std::nullopt : std::optional<int>(result.error()), c.exit_code);
    if (result) {
      // The per-user library lies under C:\Users, so the prefix tells which of the two installs
      // was picked.
      EXPECT_TRUE(result->library.starts_with("C:\\Program Files (x86)\\")) << result->library;
    }
    if (c.installed) {
      EXPECT_TRUE(asked.empty());
    } else {
      // A list with one entry means the question was put exactly once, with exactly this text.
      EXPECT_EQ(asked, std::vector<std::string>{webview::missing_runtime_message()});
    }
    // The whole list is compared, so an empty one also proves that no page was opened for No or
    // for an installed runtime.
    EXPECT_EQ(sim.child_processes().shell_opens(), c.opened);
  }
}

TEST(ActivationIntent, FollowsTheArgumentRules) {
  struct Case {
    Args args;
    ActivationIntent intent;
  };
  const Case cases[] = {
      {{}, ShowMainWindow{}},
      {{"--autostart"}, Autostart{}},
      {{"--autostart", "x"}, ShowMainWindow{}},
      {{"--AUTOSTART"}, ShowMainWindow{}},
      {{"a", "--open-settings", "b"}, OpenSettings{}},
      {{"--autostart", "--open-settings"}, OpenSettings{}},
      {{"pelmor://open"}, ProtocolUrl{"pelmor://open"}},
      {{"pelmorhq:x"}, ProtocolUrl{"pelmorhq:x"}},
      {{"PELMOR://open"}, ShowMainWindow{}},
      {{"pelmor://open", "x"}, ShowMainWindow{}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(activation_intent_from_args(c.args), c.intent) << testing::PrintToString(c.args);
  }
  EXPECT_TRUE(is_autostart_launch({"--autostart"}));
  EXPECT_FALSE(is_autostart_launch({"--autostart", "--minimized"}));
}

TEST(ActivationIntent, OnlyOpenUrlsOfOurSchemesAskToOpen) {
  for (const char* url : {"pelmor://open", "pelmorhq://OPEN/", "pelmor:open", "pelmor:///open",
                          "PELMOR://Open", "pelmor://user@open:80/", "pelmor://x/open/"}) {
    EXPECT_TRUE(url_asks_to_open(url)) << url;
  }
  for (const char* url : {"pelmor://settings", "pelmor://x/settings", "http://open",
                          "pelmor:", "pelmor://op en", "open", "pelmor://open:abc"}) {
    EXPECT_FALSE(url_asks_to_open(url)) << url;
  }
}

TEST(ActivationNames, AreSanitisedFromTheIdentifier) {
  EXPECT_EQ(sanitize_app_identifier("app.pelmor.desktop"), "app-pelmor-desktop");
  // The two bytes of the accented letter give a single dash, and so does the underscore. The
  // literal is split because a hex escape takes every hex digit that follows, and the b would be
  // read as part of it.
  EXPECT_EQ(sanitize_app_identifier("a\xC3\xA9"
                                    "b_9"),
            "a-b-9");
  EXPECT_EQ(single_instance_mutex_name(), "Local\\app-pelmor-desktop-single-instance");
  EXPECT_EQ(activation_pipe_name(3), "\\\\.\\pipe\\app-pelmor-desktop-3-activation");
}

// The writer puts out cwd first and no spaces. The reader is looser about form: keys in any order,
// unknown keys, or a plain array in field order.
TEST(ActivationPayload, HasItsCompactFormAndStrictReader) {
  EXPECT_EQ(encode_activation_payload({"", {"--open-settings"}}),
            R"({"cwd":"","args":["--open-settings"]})");
  auto read = decode_activation_payload(R"({"args":["a"],"cwd":"C:\\x","extra":1})");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, (ActivationPayload{"C:\\x", {"a"}}));
  auto array = decode_activation_payload(R"(["d",["x","y"]])");
  ASSERT_TRUE(array.has_value());
  EXPECT_EQ(array->args, (Args{"x", "y"}));
  // Refused are text that is not JSON, an object without args, and one that names cwd twice. Each
  // error carries the same prefix.
  for (const char* bad : {"not json", R"({"cwd":""})", R"({"cwd":"","args":[],"cwd":""})"}) {
    auto refused = decode_activation_payload(bad);
    ASSERT_FALSE(refused.has_value()) << bad;
    EXPECT_TRUE(refused.error().starts_with("Invalid activation payload: ")) << refused.error();
  }
}

TEST(StartupHealth, FileFormRoundTrips) {
  StartupHealth health;
  health.last_start_at = 100;
  health.last_version = "0.2.4";
  const std::string text = startup_health_text(health);
  EXPECT_EQ(text,
            "{\n  \"last_start_at\": 100,\n  \"last_success_at\": null,\n  \"last_version\": "
            "\"0.2.4\",\n  \"last_success_version\": null,\n  \"consecutive_failures\": 0\n}");
  EXPECT_EQ(json::from_text<StartupHealth>(text).value(), health);
  // In the array form position decides the field: 100 is the last start and 2 the failure count.
  auto array = json::from_text<StartupHealth>(R"([100, null, "0.2.4", null, 2])");
  ASSERT_TRUE(array.has_value());
  EXPECT_EQ(array->consecutive_failures, 2u);
  EXPECT_EQ(array->last_start_at, 100u);
  // The optional fields may be absent, but the failure count may not, and the error names it.
  auto missing = json::from_text<StartupHealth>(R"({"last_start_at": 1})");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().message.find("consecutive_failures"), std::string::npos);
  // The count is unsigned, so a negative number is refused instead of wrapping to a huge one.
  EXPECT_FALSE(json::from_text<StartupHealth>(R"({"consecutive_failures": -1})").has_value());
}

// A start counts as failed when no success at or after it is recorded and the grace period has
// passed. With 120 seconds of grace, a start at 1000 seen from 1030 leaves the count alone, and
// seen from 1600 adds one. The count stops at the largest 32-bit value, since wrapping to 0 would
// hide a crash loop.
TEST(StartupHealth, AttemptCountsAFailedStartAfterTheGracePeriod) {
  struct Case {
    std::optional<std::uint64_t> last_start, last_success;
    std::uint32_t failures;
    std::uint64_t now;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, 5, 1000, 0},     // no previous start
      {1000, 1000, 3, 2000, 0},                     // the previous start succeeded
      {1000, std::nullopt, 0, 1030, 0},             // 30 s later: within the grace period
      {1000, std::nullopt, 2, 1030, 2},             // a crash loop keeps its count
      {1000, std::nullopt, 0, 1600, 1},             // 10 minutes later
      {1000, 500, 4294967295u, 5000, 4294967295u},  // stays at the top
  };
  for (const Case& c : cases) {
    StartupHealth health;
    health.last_start_at = c.last_start;
    health.last_success_at = c.last_success;
    health.consecutive_failures = c.failures;
    const StartupHealth next = next_startup_attempt(health, c.now, 120, "1.0.0");
    EXPECT_EQ(next.consecutive_failures, c.expected) << c.now;
    // The new attempt is noted whatever the verdict on the previous one, so the next call measures
    // from here.
    EXPECT_EQ(next.last_start_at, c.now);
    EXPECT_EQ(next.last_version, "1.0.0");
  }
}

// An absent detail is written as null and the key stays, so a reader finds the same three keys in
// both forms.
TEST(StartupProgress, EventHasDetailAlways) {
  EXPECT_EQ(json::to_text(StartupProgressEvent{StartupPhase::kAuthService, StartupStatus::kStarted,
                                               std::nullopt})
                .value(),
            R"({"phase":"authService","status":"started","detail":null})");
  EXPECT_EQ(
      json::to_text(StartupProgressEvent{StartupPhase::kCompleted, StartupStatus::kFailed, "x"})
          .value(),
      R"({"phase":"completed","status":"failed","detail":"x"})");
}

TEST(Bindings, NamesAndTypes) {
  // Each capital starts a new word, which is why OAuth splits after its first letter.
  EXPECT_EQ(commands::kebab_case("OAuthCallbackEvent"), "o-auth-callback-event");
  EXPECT_EQ(commands::kebab_case("UwpPackagesChangedEvent"), "uwp-packages-changed-event");
  EXPECT_EQ(commands::kebab_case("StartupProgressEvent"), "startup-progress-event");
  EXPECT_EQ(commands::lower_camel_case("StartupProgressEvent"), "startupProgressEvent");
  EXPECT_EQ(commands::lower_camel_case("get_build_info"), "getBuildInfo");
  using json::Primitive;
  using json::TypeDescription;
  // A JavaScript number is exact only up to 2^53, so the 64-bit and 128-bit integers become bigint
  // while 32 bits fit in number.
  EXPECT_EQ(commands::typescript_type(TypeDescription::of(Primitive::kU64)), "bigint");
  EXPECT_EQ(commands::typescript_type(TypeDescription::of(Primitive::kI128)), "bigint");
  EXPECT_EQ(commands::typescript_type(TypeDescription::of(Primitive::kU32)), "number");
  // Without the parentheses the type would read as a string, or an array of null.
  EXPECT_EQ(commands::typescript_type(TypeDescription::list(
                TypeDescription::optional(TypeDescription::of(Primitive::kString)))),
            "(string | null)[]");
}

TEST(Bindings, EveryEventIsTypedAndTheExpiryIsNull) {
  const std::string text = render_program_bindings();
  std::vector<std::string> expected = registered_event_names();
  std::ranges::sort(expected);
  // The search covers the registered names, so a newly registered event without a binding fails
  // here with its name.
  for (const std::string& name : expected) {
    EXPECT_NE(text.find(": \"" + name + "\","), std::string::npos) << name;
  }
  // The search is case-sensitive: the lower-case key must be there with null, and the capitalised
  // type name must not appear at all.
  EXPECT_NE(text.find("performanceModeExpiredEvent: null,"), std::string::npos);
  EXPECT_EQ(text.find("PerformanceModeExpiredEvent"), std::string::npos)
      << "no record stands in for the expiry's null";
}

}  // namespace
}  // namespace pelmor::app
