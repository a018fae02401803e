// The monitoring-state commands through the real dispatcher, as the front end calls them: the
// state's JSON, the null replies of the changes, and what the refresh interval refuses.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "commands/command_table.hpp"
#include "commands/invoke.hpp"
#include "context/context.hpp"
#include "core/log/testing/capture_output.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/virtual_clock.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "features/live_metrics/commands.hpp"
#include "support/dispatch_call.hpp"
#include "support/managed_machine.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::live_metrics {
namespace {

using commands::ReplyStatus;

// The state a runtime starts from, whatever the saved settings say.
constexpr std::string_view kStartingState =
    R"({"cpu_enabled":true,"ram_enabled":true,"network_enabled":true,"disk_enabled":true,)"
    R"("gpu_enabled":true,"refresh_interval_secs":0,"metric_intervals":{"cpu_interval_secs":1,)"
    R"("memory_interval_secs":1,"network_interval_secs":2,"storage_interval_secs":3,)"
    R"("gpu_interval_secs":2}})";

// Each test gets its own fixture, so the refresh interval is back at 0 whatever another test set.
// Declaration order matters: `runtime_` keeps the address of `clock_`, and `table_` is built from
// `runtime_`, so both must come after what they use.
class MonitoringCommands : public ::testing::Test {
 protected:
  // The machine is put into `app_` before the context is installed, and the commands go into the
  // table last. Both installs must come back empty, but EXPECT only records a failure here, so the
  // test body still runs.
  MonitoringCommands() : table_(runtime_) {
    pelmor::testing::manage_machine(app_, sim_.machine());
    EXPECT_TRUE(context::install_app_context(app_, runtime_, data_.path(), &clock_).empty());
    EXPECT_TRUE(install_live_metrics(table_, app_).empty());
  }
  // The shutdown comes before any member is destroyed, so the table, the handle, the folder and
  // the clock still exist while the runtime stops.
  ~MonitoringCommands() override { runtime_.shutdown(); }

  commands::InvokeReply call(std::string command, std::string_view arguments = "{}") {
    return pelmor::testing::call_command(table_, app_, std::move(command), arguments);
  }
  // Uses EXPECT because a fatal assertion cannot leave a function that returns a value. After a
  // failed call the error body is returned, and the caller's comparison shows it.
  std::string state_reply() {
    const auto reply = call("get_monitoring_state");
    EXPECT_EQ(reply.status, ReplyStatus::kOk) << reply.body;
    return reply.body;
  }

  windows::sim::SimMachine sim_;
  runtime::VirtualClock clock_;
  runtime::Runtime runtime_{{.worker_threads = 2,
                             .max_blocking_threads = 4,
                             .virtual_clock = &clock_,
                             .fatal_handler = {}}};
  pelmor::testing::TempFolder data_;
  commands::AppHandle app_;
  commands::CommandTable table_;
};

TEST_F(MonitoringCommands, TheStateReplyFollowsTheChangesWhichReplyNull) {
  log::testing::CaptureOutput capture;
  // The whole text is compared, so key order and spacing count as well as the values.
  EXPECT_EQ(state_reply(), kStartingState);

  // The flags alternate between off and on, so two neighbouring ones swapped on the way would show
  // in the final state. Arguments use camelCase keys, while the state replies in snake_case.
  const auto enabled = call("update_monitoring_state",
                            R"({"cpuEnabled":false,"ramEnabled":true,"networkEnabled":false,)"
                            R"("diskEnabled":true,"gpuEnabled":false})");
  EXPECT_EQ(enabled.status, ReplyStatus::kOk) << enabled.body;
  EXPECT_EQ(enabled.body, "null");
  const auto interval = call("update_refresh_interval", R"({"refreshIntervalSecs":5})");
  EXPECT_EQ(interval.status, ReplyStatus::kOk) << interval.body;
  EXPECT_EQ(interval.body, "null");
  // The same interval again: still null, and no second line about a change.
  EXPECT_EQ(call("update_refresh_interval", R"({"refreshIntervalSecs":5})").body, "null");
  // The search text leaves out the two values, so a line such as "5s -> 5s" from the repeated call
  // would be counted too. The size check must be fatal because the next line indexes the result.
  const auto changed = capture.find(log::Level::info, "Backend monitoring refresh interval");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].message, "Backend monitoring refresh interval: 0s -> 5s");
  // A stream that never existed closes quietly.
  const auto stopped = call("stop_metrics_stream", R"({"streamId":99})");
  EXPECT_EQ(stopped.status, ReplyStatus::kOk) << stopped.body;
  EXPECT_EQ(stopped.body, "null");

  // The new interval of 5 appears only in `refresh_interval_secs`; the intervals of the single
  // metrics keep their starting values.
  EXPECT_EQ(state_reply(),
            R"({"cpu_enabled":false,"ram_enabled":true,"network_enabled":false,)"
            R"("disk_enabled":true,"gpu_enabled":false,"refresh_interval_secs":5,)"
            R"("metric_intervals":{"cpu_interval_secs":1,"memory_interval_secs":1,)"
            R"("network_interval_secs":2,"storage_interval_secs":3,"gpu_interval_secs":2}})");
}

TEST_F(MonitoringCommands, AZeroIntervalIsAMonitoringErrorAndTheIntervalStays) {
  // Starts from 3 because the initial interval is already 0: without this step, a wrongly stored
  // zero would look like an unchanged state.
  ASSERT_EQ(call("update_refresh_interval", R"({"refreshIntervalSecs":3})").body, "null");
  const auto zero = call("update_refresh_interval", R"({"refreshIntervalSecs":0})");
  // Zero reads as a valid u32, so the command's own check turns it down, giving kError and not the
  // kRefused of unreadable arguments.
  EXPECT_EQ(zero.status, ReplyStatus::kError);
  EXPECT_EQ(zero.body, R"("Monitoring Error: Refresh interval must be greater than 0 seconds")");
  // The comma ends the number, so 30 would not pass for 3.
  EXPECT_NE(state_reply().find(R"("refresh_interval_secs":3,)"), std::string::npos);
}

// Only a whole number from 0 to 4294967295 reads as an interval; anything else is refused before
// the body runs, so nothing changes and nothing is logged.
TEST_F(MonitoringCommands, AnIntervalThatIsNotAWholeU32IsRefusedBeforeTheBody) {
  // No case could turn into 4 by a careless conversion: 4294967296 would wrap to 0, 1.5 would be
  // cut to 1 and "5" would read as 5.
  ASSERT_EQ(call("update_refresh_interval", R"({"refreshIntervalSecs":4})").body, "null");
  // The refusals are JSON strings; a value that does not read names the key and the command.
  const std::string prefix =
      "\"invalid args `refreshIntervalSecs` for command `update_refresh_interval`: ";
  struct Case {
    const char* arguments;
    std::string refusal;
  };
  // `prefix` opens the JSON string and each row that uses it adds the closing quote. The missing
  // key has a message of its own, without the prefix.
  const Case cases[] = {
      {R"({"refreshIntervalSecs":-1})", prefix + "invalid value: integer `-1`, expected u32\""},
      {R"({"refreshIntervalSecs":1.5})",
       prefix + "invalid type: floating point `1.5`, expected u32\""},
      {R"({"refreshIntervalSecs":4294967296})",
       prefix + "invalid value: integer `4294967296`, expected u32\""},
      {R"({"refreshIntervalSecs":"5"})", prefix + R"(invalid type: string \"5\", expected u32")"},
      {R"({})", R"("command update_refresh_interval missing required key refreshIntervalSecs")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    // A fresh capture for each case, begun after the change to 4, keeps that change's log line out
    // of the check below.
    log::testing::CaptureOutput capture;
    const auto refused = call("update_refresh_interval", c.arguments);
    EXPECT_EQ(refused.status, ReplyStatus::kRefused);
    EXPECT_EQ(refused.body, c.refusal);
    EXPECT_FALSE(capture.contains(log::Level::info, "Backend monitoring refresh interval"));
    EXPECT_NE(state_reply().find(R"("refresh_interval_secs":4,)"), std::string::npos);
  }
}

}  // namespace
}  // namespace pelmor::live_metrics
