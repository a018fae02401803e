// Performance mode as a person drives it with pelmorctl on the default machine image: each run is
// a process of its own, and --machine-out carries the simulated machine to the next one.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>

#include "core/base/rfc3339.hpp"
#include "context/account_records.hpp"
#include "core/json/parse.hpp"
#include "core/storage/data_files.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "features/performance_mode/leftover_checks.hpp"
#include "support/checkout_paths.hpp"
#include "support/pelmorctl_run.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::commands {
namespace {

using pelmor::testing::read_text;
using pelmor::testing::TempFolder;
using pelmor::testing::without_protected_records;

constexpr std::string_view kStoreFile = "config/features/performance_mode/settings.dat";
const std::string kPerformanceModePelmorctlDefaultImage = pelmor::checkout::default_image_path();
constexpr std::string_view kDefaultSettings =
    R"({"disable_background_services":true,"optimize_process_priority":false,"aggressive_power_mode":false})";
constexpr std::string_view kDefaultDuration = R"({"value":30,"unit":"minutes","preset":"30min"})";
constexpr std::string_view kDefaultActive =
    R"({"is_enabled":false,"end_time":null,"modified_services":null,"original_power_scheme":null,"process_priority":null})";
constexpr std::string_view kPerformanceModePelmorctlAllOptions =
    R"({"disable_background_services":true,"optimize_process_priority":true,"aggressive_power_mode":true})";

class PerformanceModeViaPelmorctl : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(core::mark_data_folder(data.path())); }

  // One run on `machine_in` (the default image when empty), writing the machine to `machine_out`.
  ToolRun invoke(std::string_view name, std::string_view arguments,
                 const std::string& machine_in = "", const std::string& machine_out = "") {
    std::string line =
        "--data-dir " + data.path().string() + " --machine " +
        (machine_in.empty() ? std::string(kPerformanceModePelmorctlDefaultImage) : machine_in);
    if (!machine_out.empty()) line += " --machine-out " + machine_out;
    line += " invoke " + std::string(name) + " " + quoted_argument(arguments);
    ToolRun run = run_pelmorctl(line);
    if (run.out.ends_with('\n')) run.out.pop_back();
    return run;
  }
  void expect_reply(std::string_view name, std::string_view arguments, std::string_view out) {
    const ToolRun run = invoke(name, arguments);
    EXPECT_EQ(run.exit_code, 0) << name << ": " << run.err;
    EXPECT_EQ(run.out, out) << name;
  }
  json::Value stored() { return *json::parse_value(read_text(data / kStoreFile)); }
  windows::sim::SimMachine machine(const std::string& file) {
    auto sim = windows::sim::SimMachine::from_image_file(file);
    EXPECT_TRUE(sim) << sim.error();
    return std::move(*sim);
  }

  TempFolder data;
  TempFolder images;
};

TEST_F(PerformanceModeViaPelmorctl, TheLoadsAnswerAndStoreTheDefaults) {
  expect_reply("load_performance_mode_settings", "{}", kDefaultSettings);
  expect_reply("load_performance_mode_duration", "{}", kDefaultDuration);
  expect_reply("load_performance_mode_active_state", "{}", kDefaultActive);
  EXPECT_EQ(stored()["settings"], *json::parse_value(kDefaultSettings));
  EXPECT_EQ(stored()["duration"], *json::parse_value(kDefaultDuration));
  EXPECT_EQ(stored()["active_state"], *json::parse_value(kDefaultActive));
  expect_reply("get_performance_mode_status", "{}", kDefaultActive);
}

TEST_F(PerformanceModeViaPelmorctl, ArgumentsThatBreakTheReadingRulesAreRefusedAndChangeNothing) {
  expect_reply("init_performance_mode_store", "{}", "null");
  const std::string before = read_text(data / kStoreFile);
  const std::pair<const char*, const char*> refused[] = {
      {"save_performance_mode_settings",
       R"({"settings":{"disable_background_services":true,"optimize_process_priority":true}})"},
      {"save_performance_mode_duration", R"({"duration":[45,"minutes"]})"},
      {"save_performance_mode_duration",
       R"({"duration":{"value":30,"unit":"Minutes","preset":"30min"}})"},
      {"save_performance_mode_duration",
       R"({"duration":{"value":4294967296,"unit":"hours","preset":"custom"}})"},
      {"save_performance_mode_active_state", R"({"activeState":{}})"},
      {"enable_performance_mode", R"({"settings":"on","durationMinutes":30})"},
  };
  for (const auto& [name, arguments] : refused) {
    const ToolRun run = invoke(name, arguments);
    EXPECT_EQ(run.exit_code, 2) << name << " " << arguments << ": " << run.out;
    EXPECT_FALSE(run.err.empty()) << name;
  }
  EXPECT_EQ(read_text(data / kStoreFile), before);
  expect_reply("save_performance_mode_duration", R"({"duration":[45,"minutes","custom"]})", "null");
  expect_reply("load_performance_mode_duration", "{}",
               R"({"value":45,"unit":"minutes","preset":"custom"})");
}

TEST_F(PerformanceModeViaPelmorctl, EnableTakesADayAndNotAMinuteMore) {
  const ToolRun refused =
      invoke("enable_performance_mode", R"({"settings":)" +
                                            std::string(kPerformanceModePelmorctlAllOptions) +
                                            R"(,"durationMinutes":1441})");
  EXPECT_EQ(refused.exit_code, 3);
  EXPECT_EQ(refused.out, R"j("Duration cannot exceed 24 hours (1440 minutes)")j");
  const auto started = std::chrono::system_clock::now();
  const std::string out = (images / "on.json").string();
  const ToolRun enabled =
      invoke("enable_performance_mode",
             R"({"settings":)" + std::string(kPerformanceModePelmorctlAllOptions) +
                 R"(,"durationMinutes":1440})",
             "", out);
  ASSERT_EQ(enabled.exit_code, 0) << enabled.err;
  EXPECT_EQ(enabled.out, "null");
  const json::Value active = stored()["active_state"];
  const std::string end_time = active["end_time"].get<std::string>();
  EXPECT_TRUE(std::regex_match(
      end_time, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
      << end_time;
  const auto end = *base::parse_rfc3339(end_time);
  EXPECT_GE(end, base::SysNanos(started + std::chrono::hours(24) - std::chrono::seconds(1)));
  EXPECT_LE(end, base::SysNanos(std::chrono::system_clock::now() + std::chrono::hours(24)));

  // What the run changed on the machine, and what it recorded.
  auto on = machine(out);
  for (const char* name : {"DiagTrack", "SysMain", "WSearch"}) {
    EXPECT_EQ(on.services().get(name)->state, windows::kServiceStopped) << name;
  }
  EXPECT_EQ(on.power_schemes().active_guid(), "8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c");
  EXPECT_EQ(on.processes().priority_class_of(9040), 0x8000u);
  EXPECT_EQ(active["original_power_scheme"], json::Value("381b4222-f694-41f0-9685-ff5bb260df2e"));
  EXPECT_EQ(active["process_priority"],
            *json::parse_value(R"({"pid":9040,"original_priority_class":32})"));
  EXPECT_EQ(active["modified_services"].size(), 3u);

  // A later run undoes it from the record.
  const std::string off_file = (images / "off.json").string();
  const ToolRun disabled = invoke("disable_performance_mode", "{}", out, off_file);
  ASSERT_EQ(disabled.exit_code, 0) << disabled.err;
  EXPECT_EQ(disabled.out, "null");
  auto off = machine(off_file);
  for (const char* name : {"DiagTrack", "SysMain", "WSearch"}) {
    EXPECT_EQ(off.services().get(name)->state, windows::kServiceRunning) << name;
  }
  EXPECT_EQ(off.power_schemes().active_guid(), "381b4222-f694-41f0-9685-ff5bb260df2e");
  EXPECT_EQ(off.processes().priority_class_of(9040), 0x20u);
  EXPECT_EQ(stored()["active_state"], *json::parse_value(kDefaultActive));
  EXPECT_EQ(without_protected_records(read_text(off_file)),
            read_text(kPerformanceModePelmorctlDefaultImage));
}

TEST_F(PerformanceModeViaPelmorctl, AnEnableTheStoreRefusesLeavesTheImageAsItWas) {
  // A folder where the store's lock file goes: the store can be neither opened nor saved.
  std::filesystem::create_directories(data / (std::string(kStoreFile) + ".lock"));
  const std::string out = (images / "after.json").string();
  const ToolRun refused = run_pelmorctl(
      "--data-dir " + data.path().string() + " --machine " + kPerformanceModePelmorctlDefaultImage +
      " --machine-out " + out + " --feature-flags all invoke enable_performance_mode " +
      quoted_argument(R"({"settings":)" + std::string(kPerformanceModePelmorctlAllOptions) +
                      R"(,"durationMinutes":30})"));
  EXPECT_EQ(refused.exit_code, 3) << refused.err;
  EXPECT_TRUE(refused.out.starts_with(R"("Failed to create performance mode store: )"))
      << refused.out;
  auto after = machine(out);
  for (const char* name : {"DiagTrack", "SysMain", "WSearch"}) {
    EXPECT_EQ(after.services().get(name)->state, windows::kServiceRunning) << name;
  }
  EXPECT_EQ(after.power_schemes().active_guid(), "381b4222-f694-41f0-9685-ff5bb260df2e");
  EXPECT_EQ(after.processes().priority_class_of(9040), 0x20u);
  EXPECT_EQ(after.protected_records()
                .get(context::account_record_store("StateRecords", after.identity().token().sid),
                     "PerformanceMode")
                .value(),
            std::nullopt);
  EXPECT_EQ(without_protected_records(read_text(out)),
            read_text(kPerformanceModePelmorctlDefaultImage));
}

}  // namespace
}  // namespace pelmor::commands
