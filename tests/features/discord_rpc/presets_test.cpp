// The system-information preset's lines and rotation, the activity JSON of each preset, and the
// machine score's ladder, combination and reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "context/optimization_state.hpp"
#include "context/presence_sources.hpp"
#include "core/log/testing/capture_output.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "features/discord_rpc/presets.hpp"
#include "features/discord_rpc/score.hpp"

namespace pelmor::discord_rpc {
namespace {

using core::MetricStatus;

// Fills just the status and the reading; the other fields keep their defaults. With {} as the data
// T can't be deduced, so those calls name it, as in snapshot<PresenceCpuReading>(status, {}).
template <class T>
core::MetricSnapshot<T> snapshot(MetricStatus status, std::optional<T> data) {
  core::MetricSnapshot<T> s;
  s.status = status;
  s.data = std::move(data);
  return s;
}

// Status and reading count separately. When a reading is present its numbers are shown and a
// status other than fresh follows in brackets. Without a reading the line says the metrics are
// unavailable, and a fresh status still adds no suffix.
TEST(DiscordRpcPresets, MetricLinesHaveOneDecimalSuffixesAndArrows) {
  using context::PresenceCpuReading;
  EXPECT_EQ(cpu_metric_line(snapshot(MetricStatus::kFresh,
                                     std::optional(PresenceCpuReading{12.34f, 3.5f}))),
            "CPU Usage: 12.3% @ 3.5 GHz");
  EXPECT_EQ(cpu_metric_line(snapshot<PresenceCpuReading>(MetricStatus::kUnavailable, {})),
            "CPU metrics unavailable (unavailable)");
  // An error status must not hide a reading that is there: 50 and 4 print as 50.0% and 4.0 GHz,
  // with the status behind them.
  EXPECT_EQ(cpu_metric_line(snapshot(MetricStatus::kError,
                                     std::optional(PresenceCpuReading{50, 4}))),
            "CPU Usage: 50.0% @ 4.0 GHz (error)");
  // The reading holds total bytes, then free bytes, and the line shows used over total in units of
  // 2^30. 17179869184 is 16 and 8589934592 is 8, so 16 - 8 = 8.0GB is in use.
  EXPECT_EQ(memory_metric_line(snapshot(
                MetricStatus::kFresh,
                std::optional(context::PresenceMemoryReading{17179869184ull, 8589934592ull}))),
            "RAM: 8.0GB / 16.0GB");
  // A torn reading with more free than total shows nothing in use rather than wrapping.
  EXPECT_EQ(memory_metric_line(snapshot(
                MetricStatus::kFresh, std::optional(context::PresenceMemoryReading{1073741824ull,
                                                                                   2147483648ull}))),
            "RAM: 0.0GB / 1.0GB");
  // The first value is the download, the second the upload. 80 and 8 come out as 10.0 and 1.0, a
  // division by 8 as from megabits to megabytes.
  EXPECT_EQ(network_metric_line(snapshot(MetricStatus::kFresh,
                                         std::optional(context::PresenceNetworkReading{80, 8}))),
            "Network: \u2193 10.0 MB/s \u2191 1.0 MB/s");
  // 5242880 / 1048576 = 5.0, so a megabyte is 2^20 bytes here.
  EXPECT_EQ(storage_metric_line(snapshot(
                MetricStatus::kStale, std::optional(context::PresenceStorageReading{5242880}))),
            "Disk: 5.0 MB/s (stale)");
  EXPECT_EQ(storage_metric_line(snapshot<context::PresenceStorageReading>(MetricStatus::kFresh, {})),
            "Disk metrics unavailable");
}

// The JSON is compared as text, so the order of the keys is fixed along with their values. A
// change that merely reorders fields fails here.
TEST(DiscordRpcPresets, ActivityJsonPerPresetWithAndWithoutButtons) {
  const std::string site = "https://" + std::string(kWebHost);
  // With both trailing flags true, the app's image is the large one, the page's image is the small
  // one, and the two buttons are present.
  PresenceActivityInput page{"Viewing dashboard", "Using pelmor", "pelmor Pro", "home",
                             "Dashboard", 1704067200, true, true};
  EXPECT_EQ(build_presence_activity(page, 6200).to_json_text(),
            R"({"pid":6200,"activity":{"state":"Viewing dashboard","details":"Using pelmor","timestamps":{"start":1704067200},"assets":{"large_image":"pelmor","large_text":"pelmor Pro","small_image":"home","small_text":"Dashboard"},"buttons":[{"label":"Visit )" +
                std::string(kWebHost) + R"(","url":")" + site + R"("},{"label":"Get Pro","url":")" +
                site + R"(/pre-order"}]}})");
  // With both flags false the images trade places: the metric's own image becomes the large one
  // and the app's the small one. The buttons key is left out altogether instead of being an empty
  // array.
  PresenceActivityInput metric{"RAM: 8.0GB / 16.0GB", "Monitoring system resources", "pelmor",
                               "ram", "RAM", 5, false, false};
  EXPECT_EQ(build_presence_activity(metric, 6200).to_json_text(),
            R"({"pid":6200,"activity":{"state":"RAM: 8.0GB / 16.0GB","details":"Monitoring system resources","timestamps":{"start":5},"assets":{"large_image":"ram","large_text":"RAM","small_image":"pelmor","small_text":"pelmor"}}})");
  // The score's content goes through the same builder as the other presets, so its image key and
  // text land in the large slot just as the metric's do.
  PresetContent score = pelmor_score_content(72);
  PresenceActivityInput scored{score.state, score.details, "pelmor Pro", score.image_key,
                               score.image_text, 9, false, false};
  EXPECT_EQ(build_presence_activity(scored, 1).to_json_text(),
            R"({"pid":1,"activity":{"state":"pelmor Score: 72/100","details":"Optimizing with pelmor","timestamps":{"start":9},"assets":{"large_image":"sparkles","large_text":"pelmor Score","small_image":"pelmor","small_text":"pelmor Pro"}}})");
}

// The step is decided by comparing the given time with last_rotation, so the test passes its own
// times and never has to sleep.
TEST(DiscordRpcPresets, RotationTakesOneStepAMinute) {
  DiscordRpcService service;
  const base::MonoTime start{std::chrono::hours(1)};
  service.last_rotation = start;
  // Starting on DiskThroughput makes the next step the wrap back to CpuUsage.
  service.current_system_info_metric = SystemInfoPreset::DiskThroughput;
  log::testing::CaptureOutput capture;
  // One second short of the minute nothing may move.
  rotate_system_info_metric(service, start + std::chrono::seconds(59));
  EXPECT_EQ(service.current_system_info_metric, SystemInfoPreset::DiskThroughput);
  // Five hours late is still a single step; the missed minutes aren't caught up.
  rotate_system_info_metric(service, start + std::chrono::hours(5));
  EXPECT_EQ(service.current_system_info_metric, SystemInfoPreset::CpuUsage);
  const auto lines = capture.find(log::Level::debug, "Rotating Discord RPC system info metric");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].field_text("old_metric"), "DiskThroughput");
  EXPECT_EQ(lines[0].field_text("new_metric"), "CpuUsage");
  // The same instant again must not step. This holds because the rotation stored the given time as
  // last_rotation; had it added just one minute, nearly five hours would still be due and the
  // metric would move on.
  rotate_system_info_metric(service, start + std::chrono::hours(5));
  EXPECT_EQ(service.current_system_info_metric, SystemInfoPreset::CpuUsage);
}

// Nothing is registered in the app handle, so the fetch has no metrics runtime to ask. The failure
// must reach the caller as an operation error and also leave one error line with the bare cause.
TEST(DiscordRpcPresets, RenderingWithoutMetricsFailsNamingTheMetric) {
  runtime::Runtime runtime;
  commands::AppHandle app;
  DiscordRpcService service;
  service.current_system_info_metric = SystemInfoPreset::RamUsage;
  // A rotation time of now keeps the render from stepping on to another metric before it fetches,
  // so the error names memory.
  service.last_rotation = runtime.clock().mono_now();
  log::testing::CaptureOutput capture;
  auto rendered = runtime::block_on(
      runtime, render_system_info_preset(service, app, runtime.clock().mono_now()));
  ASSERT_FALSE(rendered);
  EXPECT_EQ(rendered.error().display(),
            core::AppError::operation("Failed to fetch memory metrics: Metrics runtime not managed")
                .display());
  const auto lines = capture.find(log::Level::error, "Failed to fetch memory metrics for Discord RPC");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].field_text("error"), "Metrics runtime not managed");
}

// Points fall with whole days since the last cleaning, so 30 hours count as one day and give 95. A
// time in the future, as after a clock change, counts as just cleaned.
TEST(DiscordRpcScore, CleaningLadderAndBandEdges) {
  constexpr std::int64_t kDay = 86400;
  struct Case {
    std::int64_t elapsed;
    double points;
  };
  // The cases sit on both sides of the steps. From day 1 to day 7 the loss is 4 a day (95, 91, 87,
  // ... 71) and day 8 takes 3 more. The value then rests at 30 from day 27 to day 39, drops to 25
  // on day 40 and stays at 5 from day 80 on, however long ago the cleaning was.
  const std::vector<Case> cases = {
      {-5000, 100},           {0, 100},          {kDay - 1, 100},      {kDay, 95},
      {30 * 3600, 95},        {2 * kDay, 91},    {3 * kDay, 87},       {7 * kDay, 71},
      {8 * kDay - 1, 71},     {8 * kDay, 68},    {26 * kDay, 32},      {27 * kDay, 30},
      {30 * kDay, 30},        {31 * kDay, 30},   {39 * kDay, 30},      {40 * kDay, 25},
      {79 * kDay, 10},        {80 * kDay, 5},    {5000 * kDay, 5},
  };
  for (const Case& c : cases) EXPECT_EQ(cleaning_points(c.elapsed), c.points) << c.elapsed;
}

TEST(DiscordRpcScore, CombinationExamples) {
  EXPECT_EQ(combine_pelmor_score(std::nullopt, 0, std::nullopt), 40u);
  EXPECT_EQ(combine_pelmor_score(std::nullopt, 0, std::vector<bool>{}), 40u);
  EXPECT_EQ(combine_pelmor_score(100, 100, std::vector<bool>{false, false}), 100u);
  // 95 * 0.3 = 28.5, and 28.5 + 0 + 30 + 10 = 68.5, which must round up to 69.
  EXPECT_EQ(combine_pelmor_score(cleaning_points(30 * 3600), 0, std::nullopt), 69u);
  std::vector<bool> startup(10, false);
  startup[0] = startup[1] = startup[2] = true;
  // 87 * 0.3 = 26.1, 50 * 0.3 = 15 and 7 of 10 entries off give 21; with the base of 10 that is
  // 72.1, so 72.
  EXPECT_EQ(combine_pelmor_score(cleaning_points(3 * 86400), 50, startup), 72u);
  // With every startup entry enabled that term is 0 and just the base is left.
  EXPECT_EQ(combine_pelmor_score(std::nullopt, 0, std::vector<bool>(4, true)), 10u);
}

// Gives the same stored answer, a list or an error, to every read, whatever app handle it is asked
// with.
class FakeCleanTimes final : public context::CleanerHistoryTimes {
 public:
  explicit FakeCleanTimes(base::Result<std::vector<std::int64_t>, std::string> answer)
      : answer_(std::move(answer)) {}
  asio::awaitable<base::Result<std::vector<std::int64_t>, std::string>> clean_times(
      commands::AppHandle) override {
    // Returns a copy, so the member stays whole for a later read.
    co_return answer_;
  }

 private:
  base::Result<std::vector<std::int64_t>, std::string> answer_;
};

// The startup counterpart of FakeCleanTimes; it has no way to fail, since no test here needs that.
class FakeStartupFlags final : public context::StartupEntryFlags {
 public:
  explicit FakeStartupFlags(std::vector<bool> flags) : flags_(std::move(flags)) {}
  asio::awaitable<base::Result<std::vector<bool>, std::string>> enabled_flags(
      commands::AppHandle) override {
    co_return flags_;
  }

 private:
  std::vector<bool> flags_;
};

// Runs the same computation twice on one app handle, first with no source registered and then with
// all three, so the sources must be looked up at each call.
TEST(DiscordRpcScore, ComputesFromTheRegisteredSources) {
  runtime::Runtime runtime;
  commands::AppHandle app;
  // A fixed time, so the ages of the cleanings below are exact numbers of days.
  const std::int64_t now = 1'800'000'000;
  {
    log::testing::CaptureOutput capture;
    auto content = runtime::block_on(runtime, compute_pelmor_score(app, now));
    EXPECT_EQ(content.state, "pelmor Score: 40/100");
    EXPECT_TRUE(capture.contains(log::Level::debug,
                                 "OptimizationState not available for pelmor score calculation"));
    EXPECT_TRUE(capture.contains(log::Level::debug, "Failed to fetch cleaner history for pelmor score"));
  }
  auto optimizations = std::make_shared<context::OptimizationState>();
  for (int i = 0; i < 4; ++i) {
    context::Optimization optimization;
    optimization.id = "t" + std::to_string(i);
    // Two of four enabled make 50 percent.
    optimization.enabled = i < 2;
    optimizations->optimizations.push_back(optimization);
  }
  app.state().manage(optimizations);
  // The newest of an unordered history counts; a history read failing only costs its term.
  app.state().manage<context::CleanerHistoryTimes>(std::make_shared<FakeCleanTimes>(
      std::vector<std::int64_t>{now - 40 * 86400, now - 3 * 86400, now - 10 * 86400}));
  // Three of ten entries are enabled, so seven tenths of the startup term is earned.
  std::vector<bool> startup(10, false);
  startup[0] = startup[1] = startup[2] = true;
  app.state().manage<context::StartupEntryFlags>(std::make_shared<FakeStartupFlags>(startup));
  // The newest cleaning is 3 days old and gives 87 points, so the sum is 26.1 + 15 + 21 + 10 =
  // 72.1. The older two, 10 and 40 days, must not count.
  auto content = runtime::block_on(runtime, compute_pelmor_score(app, now));
  EXPECT_EQ(content, (PresetContent{"pelmor Score: 72/100", "Optimizing with pelmor", "sparkles",
                                    "pelmor Score"}));
}

// A failing source differs from a missing one by the cause in the log line. It must neither end
// the computation nor keep the startup flags from being read.
TEST(DiscordRpcScore, AFailedHistoryReadLeavesTheOtherTerms) {
  runtime::Runtime runtime;
  commands::AppHandle app;
  app.state().manage<context::CleanerHistoryTimes>(std::make_shared<FakeCleanTimes>(
      base::Unexpected(std::string("History store not initialized"))));
  app.state().manage<context::StartupEntryFlags>(
      std::make_shared<FakeStartupFlags>(std::vector<bool>{true, false}));
  log::testing::CaptureOutput capture;
  // One of two startup entries is off, which earns 30 * 0.5 = 15. The optimizations aren't
  // registered and add 0.
  auto content = runtime::block_on(runtime, compute_pelmor_score(app, 100));
  EXPECT_EQ(content.state, "pelmor Score: 25/100");  // 0 + 0 + 15 + 10
  const auto lines = capture.find(log::Level::debug, "Failed to fetch cleaner history for pelmor score");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].field_text("error"), "History store not initialized");
  EXPECT_FALSE(capture.contains(log::Level::debug, "Failed to fetch startup apps for pelmor score"));
}

}  // namespace
}  // namespace pelmor::discord_rpc
