// What program entry hands to the rest of the start through the managed state: the back-end
// configuration, read once for the whole start so that each of its warnings is logged once.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/program.hpp"
#include "core/config.hpp"
#include "core/diagnostics/logging.hpp"
#include "core/log/log.hpp"
#include "core/log/testing/capture_output.hpp"
#include "program_fixture.hpp"

namespace pelmor::app {
namespace {

using testing::ProgramFixture;

// The console of the log set-up, kept out of the test's output.
core::LoggingEnvironment quiet_console() {
  core::LoggingEnvironment environment;
  environment.console_writer = [](std::string_view) {};
  return environment;
}

class EntryStateTest : public ProgramFixture {};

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
