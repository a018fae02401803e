// What program entry hands to the rest of the start through the managed state: the log set-up,
// whose crash-report forwarding reaches the client the crash-report manager starts once setup
// has switched crash reporting on, and the back-end configuration, read once for the whole
// start so that each of its warnings is logged once.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/program.hpp"
#include "core/config.hpp"
#include "core/diagnostics/logging.hpp"
#include "core/http/testing/loopback_server.hpp"
#include "core/json/value.hpp"
#include "core/log/log.hpp"
#include "core/log/span.hpp"
#include "core/log/testing/capture_output.hpp"
#include "features/crash_reporting/crash_reporting.hpp"
#include "program_fixture.hpp"

namespace pelmor::app {
namespace {

using testing::ProgramFixture;

constexpr std::string_view kEntryStateEnvelopePath = "/api/42/envelope/";

// The console of the log set-up, kept out of the test's output.
core::LoggingEnvironment quiet_console() {
  core::LoggingEnvironment environment;
  environment.console_writer = [](std::string_view) {};
  return environment;
}

// The event items of the envelopes the service received, in arrival order.
std::vector<json::Value> received_events(const http::testing::LoopbackServer& server) {
  std::vector<json::Value> events;
  for (const auto& request : server.requests()) {
    const auto first = request.body.find('\n');
    const auto second = request.body.find('\n', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const auto item_header = json::Value::parse(request.body.substr(first + 1, second - first - 1));
    if (item_header.value("type", "") != "event") continue;
    events.push_back(json::Value::parse(
        request.body.substr(second + 1, item_header.at("length").get<std::size_t>())));
  }
  return events;
}

class EntryStateTest : public ProgramFixture {};

// The start as the program runs it: the log set-up from the configuration, handed on by program
// entry before the installers, then setup, which switches crash reporting on (the privacy
// settings allow it by default). A WARN and an ERROR logged after it reach the service, the WARN
// tied to the INFO span it was logged in, both with their secrets and user names hidden.
TEST_F(EntryStateTest, WarningsAndErrorsAfterTheStartReachTheCrashReportService) {
  auto server = http::testing::LoopbackServer::start().value();
  server->route(std::string(kEntryStateEnvelopePath),
                http::testing::ScriptedResponse::text(200, "{}"));
  core::BackendConfig config;
  config.sentry_enabled = true;
  config.sentry_dsn = "http://publickey@127.0.0.1:" + std::to_string(server->port()) + "/42";
  config.sentry_traces_sample_rate = 0.0f;
  config.file_logging = false;
  const auto logging = std::make_shared<core::LoggingSetup>(
      core::init_logging(core::logging_config(config), quiet_console()));
  manage_entry_state(app_, config, logging);
  prepare();
  ASSERT_TRUE(run_setup_pipeline(app_, logging->file_logging));
  ASSERT_TRUE(wait_for_final_event());
  runtime_.wait_idle();
  const auto manager = app_.state().get<crash_reporting::NativeSentryManager>();
  ASSERT_NE(manager, nullptr);
  ASSERT_TRUE(manager->active());

  {
    const auto span = PELMOR_SPAN_INFO("pelmor::test", "clean_up_old_files");
    PELMOR_LOG_WARN("pelmor::test", "Could not delete {}", "C:\\Users\\player\\AppData\\x.tmp",
                    log::field("access_token", "tok-1"));
  }
  PELMOR_LOG_ERROR("pelmor::test", "Cleanup failed", log::field("error", "disk full"));
  const auto client = manager->client();
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(client->flush(std::chrono::seconds(10)));

  std::vector<json::Value> ours;
  for (json::Value& event : received_events(*server)) {
    if (event.value("logger", "") == "pelmor::test") ours.push_back(std::move(event));
  }
  ASSERT_EQ(ours.size(), 2u);
  EXPECT_EQ(ours[0]["level"], "warning");
  EXPECT_EQ(ours[0]["message"]["formatted"], "Could not delete C:\\Users\\***\\AppData\\x.tmp");
  EXPECT_EQ(ours[0]["extra"]["access_token"], "[Filtered]");
  EXPECT_EQ(ours[0]["contexts"]["trace"]["op"], "clean_up_old_files");
  EXPECT_EQ(ours[1]["level"], "error");
  EXPECT_EQ(ours[1]["message"]["formatted"], "Cleanup failed");
  EXPECT_EQ(ours[1]["extra"]["error"], "disk full");
  for (const auto& request : server->requests()) {
    EXPECT_EQ(request.body.find("player"), std::string::npos);
    EXPECT_EQ(request.body.find("tok-1"), std::string::npos);
  }
  manager->init_sentry(false);
}

// Every variable the configuration refuses, set where the configuration reads it. The start reads
// the configuration once, before the log set-up (as program entry does), and neither the
// installers nor setup read it again.
TEST_F(EntryStateTest, OneStartLogsEachConfigurationWarningOnce) {
  auto& environment = sim().environment();
  ASSERT_TRUE(environment.set("PELMOR_ENABLE_SENTRY", "1"));
  environment.set_machine("PELMOR_SENTRY_DSN", "http://key@errors.example.com/1");
  environment.set_machine("PELMOR_SERVICE_ORIGIN", "ftp://api.example.com");
  environment.set_machine("PELMOR_UPDATE_ORIGIN", "http://updates.example.com");
  environment.set_machine("PELMOR_EMERGENCY_UPDATE_URL", "ftp://updates.example.com/e.json");
  log::testing::CaptureOutput capture;
  const core::BackendConfig config = core::load_backend_config(sim().machine().environment());
  const auto logging = std::make_shared<core::LoggingSetup>(
      core::init_logging(core::logging_config(config), quiet_console()));
  manage_entry_state(app_, config, logging);
  prepare();
  ASSERT_TRUE(run_setup_pipeline(app_, logging->file_logging));
  ASSERT_TRUE(wait_for_final_event());
  runtime_.wait_idle();

  const std::vector<std::pair<log::Level, std::string>> warnings = {
      {log::Level::debug,
       "Release build: skipping backend_config.json and using compiled defaults."},
      {log::Level::warn, "Sentry enabled but no DSN provided; disabling observability."},
      {log::Level::warn, "Ignoring PELMOR_SENTRY_DSN: only https addresses are accepted."},
      {log::Level::warn,
       "Ignoring PELMOR_SERVICE_ORIGIN: only an https origin, or http on a loopback host, without "
       "a path, is accepted."},
      {log::Level::warn,
       "Ignoring PELMOR_UPDATE_ORIGIN: only an https origin, or http on a loopback host, without a "
       "path, is accepted."},
      {log::Level::warn,
       "Ignoring PELMOR_EMERGENCY_UPDATE_URL: only https addresses, or http to a loopback host, "
       "are accepted."},
  };
  for (const auto& [level, text] : warnings) {
    EXPECT_EQ(capture.find(level, text).size(), 1u) << text;
  }
  // The installers took this start's copy: the updater asks the compiled update host.
  EXPECT_EQ(app_.state().get<core::BackendConfig>()->update_origin, core::kUpdateOrigin);
}

}  // namespace
}  // namespace pelmor::app
