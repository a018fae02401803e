// The AMD runtime over the simulated ADLX: the adapter choice, the preferred adapter across a
// restart, the one restart per call, start-up failures, the history that is not primed yet,
// the power fallback and the clamped readings.
#include "features/graphics/amd_runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "amd_test_machine.hpp"
#include "core/log/testing/capture_output.hpp"

namespace pelmor::graphics {
namespace {

using testing::amd_gpu;
using testing::AmdMachine;
using windows::kAdlxGpuTypeDiscrete;
using windows::sim::SimAdlxGpuSeed;
using windows::sim::SimAdlxSeed;
// The other adapter type of these tests; it earns none of the 50 points a discrete adapter gets in
// the score.
constexpr std::int32_t kIntegrated = 1;

struct ScoreCase {
  const char* what;
  std::vector<SimAdlxGpuSeed> gpus;
  const char* chosen;
};

// The expected scores follow from 50 points for a discrete adapter, 10 for an internal one and 5
// for a unique id, less the position in the list. A discrete internal adapter with an id at
// position 1 gets 50 + 10 + 5 - 1 = 64, and the same adapter at position 0 gets 65, which is why
// the earlier of two equal ones wins.
TEST(AmdRuntime, ChoosesTheAdapterWithTheBestScore) {
  SimAdlxGpuSeed external = amd_gpu("External", 5);
  external.external = true;
  const ScoreCase cases[] = {
      {"integrated first, discrete second: 15 against 64",
       {amd_gpu("Integrated", 1, kIntegrated), amd_gpu("Discrete", 2)},
       "Discrete"},
      {"equal adapters: the earlier one", {amd_gpu("First", 1), amd_gpu("Second", 2)}, "First"},
      {"an external discrete adapter still beats an internal integrated one: 55 against 14",
       {external, amd_gpu("Integrated", 1, kIntegrated)},
       "External"},
      {"a unique id outweighs the index: 60 against 64",
       {amd_gpu("No id", std::nullopt), amd_gpu("With id", 2)},
       "With id"},
  };
  for (const ScoreCase& c : cases) {
    // Each case needs its own machine, because a manager remembers its preferred adapter and would
    // look for it again instead of scoring afresh.
    AmdMachine amd(c.gpus);
    ASSERT_TRUE(amd.run()) << c.what;
    EXPECT_EQ(amd.manager->preferred()->name, c.chosen) << c.what;
  }
}

// The armed failure hits the first type query, which is that of the adapter at position 0. A
// failed query costs that adapter its points but does not end the start, so the choice moves to B,
// although A would win 65 to 64 without the fault.
TEST(AmdRuntime, AScoreOfAFailedTypeOrExternalCallCountsNothing) {
  AmdMachine amd({amd_gpu("A", 1), amd_gpu("B", 2)});
  amd.machine->fail_next("adlx.type", 3);  // A: 0 - 0 + 10 + 5 = 15 against B's 64
  ASSERT_TRUE(amd.run());
  EXPECT_EQ(amd.manager->preferred()->name, "B");
}

struct MatchCase {
  const char* what;
  // The initialisers in the table give the name, the device id, the PNP string and the unique id,
  // in that order.
  AmdGpuIdentity candidate;
  // Passed apart from the identity because the identity may hold a number that must not be used.
  // When this is false, equal unique ids on both sides do not make a match.
  bool candidate_has_unique_id;
  AmdGpuIdentity preferred;
  bool matches;
};

// One agreeing key is enough even if another differs: ids 7 and 8 with the same PNP string match,
// and so do PNP strings ending in X and Y with the device ids 747e and 747E. The name does not
// count, so two adapters called A with nothing else to compare stay different, while A and B with
// id 7 are the same.
TEST(AmdRuntime, PreferredAdapterMatching) {
  const MatchCase cases[] = {
      {"same unique id", {"A", {}, {}, 7}, true, {"B", {}, {}, 7}, true},
      {"unique ids differ, the PNP strings agree without case",
       {"A", {}, "PCI\\VEN_1002&DEV_747E", 7},
       true,
       {"A", {}, "pci\\ven_1002&dev_747e", 8},
       true},
      {"the candidate's id call failed: its id is not compared",
       {"A", {}, {}, 7},
       false,
       {"A", {}, {}, 7},
       false},
      {"PNP strings of different length",
       {"A", {}, "PCI\\A", {}},
       true,
       {"A", {}, "PCI\\AB", {}},
       false},
      {"device ids agree", {"A", "747e", "PCI\\X", {}}, true, {"A", "747E", "PCI\\Y", {}}, true},
      {"nothing to compare but the name", {"A", {}, {}, {}}, true, {"A", {}, {}, {}}, false},
  };
  for (const MatchCase& c : cases) {
    EXPECT_EQ(amd_identity_matches(c.candidate, c.candidate_has_unique_id, c.preferred), c.matches)
        << c.what;
  }
}

// After the edit the score alone would pick the wrong adapter: "Better" at position 0 gets 65 and
// "Chosen" at position 2 only 63. The restart has to find the adapter by its unique id 2 first.
// Its usage is changed to 12 so that the sample itself shows which adapter was read, since the
// others report 40.
TEST(AmdRuntime, ARestartKeepsThePreferredAdapterWhenTheOrderChanged) {
  AmdMachine amd({amd_gpu("Integrated", 1, kIntegrated), amd_gpu("Chosen", 2)});
  ASSERT_TRUE(amd.run());
  ASSERT_EQ(amd.manager->preferred()->unique_id, 2);
  // The adapter moves to the end, behind one that scores better.
  amd.edit([](SimAdlxSeed& seed) {
    // The copy has to be taken before the list is assigned below, as the assignment replaces the
    // element it comes from.
    SimAdlxGpuSeed chosen = seed.gpus[1];
    chosen.usage = 12.0;
    seed.gpus = {amd_gpu("Better", 9), amd_gpu("Integrated", 1, kIntegrated), chosen};
  });
  amd.machine->fail_next("adlx.metrics_list_at", 3);
  // Capturing starts only after the first run, so the single "Selected preferred" line counted
  // below belongs to the restart.
  log::testing::CaptureOutput log;
  auto sample = amd.run();
  ASSERT_TRUE(sample) << sample.error().debug();
  EXPECT_EQ(sample->usage_percent, 12.0f);
  EXPECT_EQ(amd.manager->preferred()->name, "Chosen");
  EXPECT_EQ(amd.adlx().observations().sessions_opened, 2u);
  const auto warnings = log.find(log::Level::warn, "AMD runtime faulted; reinitializing");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].target, "pelmor::features::system::graphics::amd::native");
  EXPECT_EQ(warnings[0].field_text("error"),
            "BackendFault(\"Failed to open latest AMD GPU metrics sample: This result indicates "
            "an unspecified failure\")");
  const auto selected = log.find(log::Level::debug, "Selected preferred AMD GPU");
  ASSERT_EQ(selected.size(), 1u);
  EXPECT_EQ(selected[0].target, "pelmor::features::system::graphics::amd::native");
  EXPECT_EQ(selected[0].field_text("device"), "UniqueId:2");
}

TEST(AmdRuntime, ABackendFaultRestartsOnceInACall) {
  AmdMachine amd({amd_gpu("GPU", 1)});
  ASSERT_TRUE(amd.run());
  // Two failures are armed, one for the running session and one for the session the restart opens.
  // The call must return the second failure to its caller and not open a third session, so one
  // warning and two sessions are expected.
  amd.machine->add_fault({.call = "adlx.metrics_list_at", .path = {}, .code = 3, .times = 2});
  log::testing::CaptureOutput log;
  auto faulted = amd.run();
  ASSERT_FALSE(faulted);
  EXPECT_EQ(faulted.error(),
            AmdRuntimeError::backend_fault("Failed to open latest AMD GPU metrics sample: This "
                                           "result indicates an unspecified failure"));
  EXPECT_EQ(log.find(log::Level::warn, "AMD runtime faulted").size(), 1u);
  EXPECT_EQ(amd.adlx().observations().sessions_opened, 2u);
  // The second runtime ends after its fault: the next call finds its request channel closed,
  // or, while the thread is still on its way out, its request dropped unanswered; either way
  // it restarts and reads.
  auto next = amd.run();
  ASSERT_TRUE(next) << next.error().debug();
  EXPECT_EQ(amd.adlx().observations().sessions_opened, 3u);
  const auto warnings = log.find(log::Level::warn, "AMD runtime faulted");
  ASSERT_EQ(warnings.size(), 2u);
  const std::string closed = warnings[1].field_text("error").value_or("");
  EXPECT_TRUE(closed ==
                  "BackendFault(\"AMD ADLX runtime request channel closed: sending on a closed "
                  "channel\")" ||
              closed ==
                  "BackendFault(\"AMD ADLX runtime response channel closed: receiving on a "
                  "closed channel\")")
      << closed;
  // The counts are read straight after the reset, so dropping the manager must have closed the
  // last session and released every interface by the time it returns.
  amd.manager.reset();
  const auto seen = amd.adlx().observations();
  EXPECT_EQ(seen.sessions_open, 0u);
  EXPECT_EQ(seen.live_interfaces, 0u);
  EXPECT_EQ(seen.terminated_with_live_interfaces, 0u);
  EXPECT_FALSE(seen.tracking);
}

TEST(AmdRuntime, TheRuntimeThreadIsNamedAndStopsTrackingWhenDropped) {
  AmdMachine amd({amd_gpu("GPU", 1)});
  // Replaces the fixture's manager, which has not run yet, with one that is given a naming
  // function. The function refers to the fixture, which holds because the fixture lets go of the
  // manager before its machine.
  amd.manager = std::make_unique<AmdRuntimeManager>(
      std::shared_ptr<windows::AdlxBackend>(amd.machine, &amd.machine->adlx()),
      [&amd](const std::string& name) { amd.machine->system_info().name_current_thread(name); });
  ASSERT_TRUE(amd.run());
  const auto names = amd.machine->system_info().thread_names();
  EXPECT_NE(std::ranges::find(names, "gpu-amd-adlx"), names.end());
  // A failed stop must not cut the shutdown short. It is logged as a warning, and the interfaces
  // are still released and the session closed, in that order: no interface may be alive when the
  // library is terminated.
  amd.machine->fail_next("adlx.stop_tracking", 7);
  log::testing::CaptureOutput log;
  amd.manager.reset();
  const auto warnings =
      log.find(log::Level::warn, "Failed to stop AMD performance metrics tracking");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].field_text("error"),
            "ADLX_RESULT(The calls were made in an interface after ADLX was terminated)");
  EXPECT_EQ(warnings[0].field_text("device"), "UniqueId:1");
  const auto seen = amd.adlx().observations();
  EXPECT_EQ(seen.sessions_open, 0u);
  EXPECT_EQ(seen.live_interfaces, 0u);
  EXPECT_EQ(seen.terminated_with_live_interfaces, 0u);
}

// Result 9 is classed as transient, unlike the unspecified failure 3 used for the restarts. The
// caller gets the error, but the runtime stays up without a warning, and the next call is served
// by the same session, so the count of sessions stays at 1.
TEST(AmdRuntime, TransientResultsKeepTheRuntime) {
  AmdMachine amd({amd_gpu("GPU", 1)});
  amd.machine->fail_next("adlx.metrics_history", 9);
  log::testing::CaptureOutput log;
  auto failed = amd.run();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            AmdRuntimeError::transient(
                "Failed to collect AMD GPU metrics history: The item is not found"));
  EXPECT_TRUE(amd.manager->running());
  EXPECT_TRUE(amd.run());
  EXPECT_EQ(amd.adlx().observations().sessions_opened, 1u);
  EXPECT_FALSE(log.contains(log::Level::warn, "faulted"));
}

// With the first sample due only after 300 ms, the history is empty at the first call. That is no
// fault: tracking goes on, and the same session answers once the samples are there.
TEST(AmdRuntime, AnUnprimedHistoryIsTransientUntilTheFirstSample) {
  AmdMachine amd({amd_gpu("GPU", 1)});
  amd.edit([](SimAdlxSeed& seed) {
    seed.first_sample_after_ms = 300;
    seed.sampling_interval_range = {50, 1000, 10};
    seed.history_size_range = {1, 40, 1};
  });
  auto early = amd.run();
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error(),
            AmdRuntimeError::transient("AMD metrics history buffer is not primed yet"));
  EXPECT_TRUE(amd.manager->running());
  const auto seen = amd.adlx().observations();
  EXPECT_EQ(seen.sampling_interval_ms, 50);  // the shortest interval
  EXPECT_EQ(seen.history_size, 40);          // the longest history
  EXPECT_TRUE(seen.tracking);
  // Time moves only by hand here. Without this step the second call would find the history just as
  // empty as the first.
  amd.clock.advance(std::chrono::milliseconds(300));
  auto primed = amd.run();
  ASSERT_TRUE(primed) << primed.error().debug();
  EXPECT_EQ(primed->usage_percent, 40.0f);
  EXPECT_EQ(amd.adlx().observations().sessions_opened, 1u);
}

// The simulated library keeps its history as ADLX does: a sample per interval (1000 ms until set)
// for a duration in seconds (100 s until set), the oldest first by time stamp.
TEST(AmdRuntime, TheSimulatedHistoryHoldsADurationOfSamples) {
  AmdMachine amd({amd_gpu("GPU", 1)});
  // Talks to the simulated library directly and leaves the manager idle, so nothing but this test
  // changes the tracking settings.
  auto session = amd.adlx().initialize(windows::kAdlxFullVersion);
  ASSERT_TRUE(session);
  auto gpus = (*session)->system().gpus();
  ASSERT_TRUE(gpus);
  auto gpu = (*gpus)->at(0);
  ASSERT_TRUE(gpu);
  auto services = (*session)->system().performance_monitoring_services();
  ASSERT_TRUE(services);
  struct Held {
    std::uint32_t size = 0;
    std::int64_t span_ms = 0;
  };
  const auto held = [&] {
    auto list = (*services)->gpu_metrics_history(**gpu, 0, 0);
    EXPECT_TRUE(list);
    Held out;
    out.size = (*list)->size();
    // Has to come before the lookup of the newest sample: the size is unsigned, and 0 - 1 would
    // wrap to 4294967295 as an index.
    if (out.size == 0) return out;
    auto oldest = (*list)->at(0);
    auto newest = (*list)->at(out.size - 1);
    out.span_ms = *(*newest)->time_stamp() - *(*oldest)->time_stamp();
    return out;
  };
  ASSERT_EQ((*services)->start_tracking(), windows::kAdlxOk);
  // Longer than the 100 s the history holds, so the oldest samples have been dropped. One sample
  // per second leaves 100 of them, and 100 samples have 99 gaps, hence a span of 99,000 ms.
  amd.clock.advance(std::chrono::seconds(250));
  Held seen = held();
  EXPECT_EQ(seen.size, 100u);
  EXPECT_EQ(seen.span_ms, 99'000);

  ASSERT_EQ((*services)->set_sampling_interval(100), windows::kAdlxOk);
  ASSERT_EQ((*services)->set_max_history_size(20), windows::kAdlxOk);
  // Clearing drops the samples taken a second apart, so only the new interval is measured. The 30
  // s that follow exceed the 20 s now kept and fill the history: 200 samples with 199 gaps of 100
  // ms span 19,900 ms.
  ASSERT_EQ((*services)->clear_history(), windows::kAdlxOk);
  amd.clock.advance(std::chrono::seconds(30));
  seen = held();
  EXPECT_EQ(seen.size, 200u);  // 20 s of samples 100 ms apart
  EXPECT_EQ(seen.span_ms, 19'900);
  EXPECT_EQ((*services)->stop_tracking(), windows::kAdlxOk);
}

// The settings that fail here only tune the sampling, so each failure leaves a trace line and the
// start goes on. Failing to start the tracking itself is treated differently and ends the start,
// as the table of start failures shows.
TEST(AmdRuntime, OptionalSettingsThatFailLeaveTheStartGoing) {
  AmdMachine amd({amd_gpu("GPU", 1)});
  amd.edit([](SimAdlxSeed& seed) { seed.sampling_interval_range = {0, 1000, 1}; });
  amd.machine->fail_next("adlx.set_history_size", 12);
  amd.machine->fail_next("adlx.clear_history", 3);
  // Only the first support query fails, and a failed query counts as "not supported". The seed
  // does support usage and has a value for it, yet both the flag and the reading are missing from
  // the sample, while the other seven flags stay true.
  amd.machine->fail_next("adlx.is_supported", 3);  // usage
  log::testing::CaptureOutput log;
  auto sample = amd.run();
  ASSERT_TRUE(sample);
  EXPECT_FALSE(sample->availability.usage);
  EXPECT_FALSE(sample->usage_percent);
  EXPECT_EQ(amd.adlx().observations().sampling_interval_ms, 1);  // a minimum below 1 gives 1
  const auto history = log.find(log::Level::trace, "Failed to set AMD history size");
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].field_text("history_size"), "100");
  EXPECT_EQ(history[0].field_text("device"), "UniqueId:1");
  EXPECT_TRUE(log.contains(log::Level::trace, "Failed to clear AMD performance history"));
  const auto flag = log.find(log::Level::trace, "Failed to query AMD metric support flag");
  ASSERT_EQ(flag.size(), 1u);
  EXPECT_EQ(flag[0].field_text("label"), "usage");
  EXPECT_EQ(flag[0].field_text("error"),
            "ADLX_RESULT(This result indicates an unspecified failure)");
  const auto started = log.find(log::Level::debug, "AMD ADLX runtime initialized");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].field_text("availability"),
            "AmdMetricAvailability { usage: false, temperature: true, hotspot_temperature: true, "
            "fan_speed: true, power: true, total_board_power: true, clock_speed: true, vram: true "
            "}");
  EXPECT_EQ(started[0].field_text("total_vram_mb"), "8192");
}

struct StartCase {
  const char* what;
  // Runs on a finished machine but before the first call, so the faults it arms and the seed it
  // edits are met by the very first start.
  std::function<void(AmdMachine&)> prepare;
  AmdRuntimeError expected;
};

// Most rows end with an unavailable error that carries the failed step and its reason. In the last
// two rows the runtime thread ends before it has reported anything, so the caller sees only a
// closed channel, as a backend fault. Even that kind is not retried here: the restart is for a
// runtime that was already running, and the missing "faulted" warning checks this.
TEST(AmdRuntime, StartFailuresEndTheRuntimeAndAreNotRetried) {
  const std::string failure = "This result indicates an unspecified failure";
  const StartCase cases[] = {
      {"no library",
       [](AmdMachine& amd) { amd.edit([](SimAdlxSeed& seed) { seed.installed = false; }); },
       AmdRuntimeError::unavailable(
           "Failed to initialize ADLX: amdadlx64.dll could not be loaded from System32: The "
           "specified module could not be found. (error 126)")},
      {"ADLXInitialize fails",
       [](AmdMachine& amd) { amd.edit([](SimAdlxSeed& seed) { seed.initialize_result = 8; }); },
       AmdRuntimeError::unavailable("Failed to initialize ADLX: The ADL initialization failed")},
      {"no adapters",
       [](AmdMachine& amd) { amd.edit([](SimAdlxSeed& seed) { seed.gpus.clear(); }); },
       AmdRuntimeError::unavailable("No AMD GPUs found")},
      {"GetGPUs fails", [](AmdMachine& amd) { amd.machine->fail_next("adlx.get_gpus", 3); },
       AmdRuntimeError::unavailable("Failed to enumerate AMD GPUs: " + failure)},
      {"no tracking services",
       [](AmdMachine& amd) { amd.machine->fail_next("adlx.performance_services", 12); },
       AmdRuntimeError::unavailable(
           "AMD performance monitoring services unavailable: The asked feature is not supported")},
      {"no support interface",
       [](AmdMachine& amd) { amd.machine->fail_next("adlx.supported_gpu_metrics", 3); },
       AmdRuntimeError::unavailable("Failed to query AMD metric support: " + failure)},
      {"tracking does not start",
       [](AmdMachine& amd) { amd.machine->fail_next("adlx.start_tracking", 99); },
       AmdRuntimeError::unavailable(
           "Failed to start AMD performance metrics tracking: Unknown ADLX_RESULT `99`")},
      {"an adapter cannot be opened: start-up ends without a message",
       [](AmdMachine& amd) { amd.machine->fail_next("adlx.gpu_list_at", 3); },
       AmdRuntimeError::backend_fault(
           "AMD ADLX runtime initialization channel closed: receiving on a closed channel")},
      {"a name that is not UTF-8",
       [](AmdMachine& amd) {
         // The byte 0xFF cannot occur in UTF-8, so this name can never be decoded.
         amd.edit([](SimAdlxSeed& seed) { seed.gpus[0].name = "Radeon \xFF"; });
       },
       AmdRuntimeError::backend_fault(
           "AMD ADLX runtime initialization channel closed: receiving on a closed channel")},
  };
  for (const StartCase& c : cases) {
    AmdMachine amd({amd_gpu("GPU", 1)});
    c.prepare(amd);
    log::testing::CaptureOutput log;
    auto result = amd.run();
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.expected) << c.what;
    EXPECT_FALSE(amd.manager->running()) << c.what;
    // A failed start must not leave a preferred adapter behind, or a later start would look for
    // one that was never read.
    EXPECT_FALSE(amd.manager->preferred()) << c.what;
    EXPECT_FALSE(log.contains(log::Level::warn, "faulted")) << c.what;
    // Some rows fail late, with the adapter and the tracking services already open. Whatever a
    // start has opened by then must be released again before the library is terminated.
    const auto seen = amd.adlx().observations();
    EXPECT_EQ(seen.sessions_open, 0u) << c.what;
    EXPECT_EQ(seen.live_interfaces, 0u) << c.what;
    EXPECT_EQ(seen.terminated_with_live_interfaces, 0u) << c.what;
  }
}

// A failed start is not remembered. Each call opens a session of its own, so two calls count two
// sessions, and an adapter that turns up later is found by the next call without a new manager.
TEST(AmdRuntime, EveryCallStartsAgainAfterAFailedStart) {
  AmdMachine amd({});
  for (int call = 0; call < 2; ++call) {
    auto result = amd.run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), AmdRuntimeError::unavailable("No AMD GPUs found"));
  }
  EXPECT_EQ(amd.adlx().observations().sessions_opened, 2u);
  amd.edit([](SimAdlxSeed& seed) { seed.gpus = {amd_gpu("Late", 4)}; });
  EXPECT_TRUE(amd.run());
}

TEST(AmdRuntime, AThreadThatCannotStartIsABackendFault) {
  AmdMachine amd({amd_gpu("GPU", 1)});
  // The last argument takes the place of starting a real thread and throws what the std::thread
  // constructor throws when the system has no thread to give. The manager must turn the exception
  // into an error result and not let it reach the caller.
  amd.manager = std::make_unique<AmdRuntimeManager>(
      std::shared_ptr<windows::AdlxBackend>(amd.machine, &amd.machine->adlx()), AmdThreadNamer(),
      [](std::move_only_function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "no thread");
      });
  auto result = amd.run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), AmdRuntimeError::Kind::kBackendFault);
  // Only the beginning is compared, because the text of a std::system_error goes on with the
  // description of the error code, which differs between standard libraries.
  EXPECT_TRUE(
      result.error().message().starts_with("Failed to spawn AMD ADLX runtime thread: no "
                                           "thread"))
      << result.error().message();
  // No session was opened, since ADLX is initialized on the runtime thread and that thread never
  // existed.
  EXPECT_EQ(amd.adlx().observations().sessions_opened, 0u);
}

struct ReadingCase {
  const char* what;
  // Changes the adapter before the machine is built from it, while the faults below are armed on
  // the finished machine.
  std::function<void(SimAdlxGpuSeed&)> gpu;
  std::function<void(AmdMachine&)> faults;
  // The seeded values differ, so the number tells its source: 180 is total board power, 150 is the
  // GPU power used in its place. An empty value here, as in the two fields below, means the
  // reading must be absent and not 0.
  std::optional<float> power;
  // Used memory as a share of the total, held to 100 at most: 2048 of 8192 MB gives 25, while 9000
  // of 8192 would be about 110 and gives 100.
  std::optional<float> vram;
  std::optional<float> usage;
};

TEST(AmdRuntime, Readings) {
  const auto none = [](AmdMachine&) {};
  const ReadingCase cases[] = {
      {"board power first", [](SimAdlxGpuSeed&) {}, none, 180.0f, 25.0f, 40.0f},
      {"board power fails: GPU power", [](SimAdlxGpuSeed&) {},
       [](AmdMachine& amd) { amd.machine->fail_next("adlx.metric", 3); },  // board power
       150.0f, 25.0f, 40.0f},
      {"board power fails, GPU power unsupported",
       [](SimAdlxGpuSeed& gpu) { gpu.supported[4] = false; },
       [](AmdMachine& amd) { amd.machine->fail_next("adlx.metric", 3); }, std::nullopt, 25.0f,
       40.0f},
      {"only board power supported", [](SimAdlxGpuSeed& gpu) { gpu.supported[4] = false; }, none,
       180.0f, 25.0f, 40.0f},
      {"neither power",
       [](SimAdlxGpuSeed& gpu) {
         // In the support flags, slot 4 is GPU power and slot 5 is total board power. Clearing
         // both leaves no source, so the power is absent although the adapter still has values for
         // it.
         gpu.supported[4] = false;
         gpu.supported[5] = false;
       },
       none, std::nullopt, 25.0f, 40.0f},
      {"usage above 100 and more VRAM used than there is",
       [](SimAdlxGpuSeed& gpu) {
         gpu.usage = 104.5;
         gpu.vram_mb = 9000;
       },
       none, 180.0f, 100.0f, 100.0f},
      {"usage below 0", [](SimAdlxGpuSeed& gpu) { gpu.usage = -2.0; }, none, 180.0f, 25.0f, 0.0f},
      {"no total VRAM, the range's maximum serves",
       [](SimAdlxGpuSeed& gpu) {
         // Without a total, the upper end of the VRAM range becomes the divisor: 2048 of 4096 MB
         // gives 50 percent.
         gpu.total_vram_mb.reset();
         gpu.vram_range = windows::AdlxIntRange{0, 4096, 0};
       },
       none, 180.0f, 50.0f, 40.0f},
      {"no total VRAM and a range maximum of 0",
       [](SimAdlxGpuSeed& gpu) {
         // A maximum of 0 cannot serve as a divisor, so the percentage is left out while the other
         // readings are still delivered.
         gpu.total_vram_mb.reset();
         gpu.vram_range = windows::AdlxIntRange{0, 0, 0};
       },
       none, 180.0f, std::nullopt, 40.0f},
      {"a usage that cannot be read stays absent", [](SimAdlxGpuSeed& gpu) { gpu.usage.reset(); },
       none, 180.0f, 25.0f, std::nullopt},
  };
  for (const ReadingCase& c : cases) {
    SimAdlxGpuSeed gpu = amd_gpu("GPU", 1);
    c.gpu(gpu);
    AmdMachine amd({gpu});
    c.faults(amd);
    log::testing::CaptureOutput log;
    auto sample = amd.run();
    ASSERT_TRUE(sample) << c.what << ": " << sample.error().debug();
    EXPECT_EQ(sample->power_watts, c.power) << c.what;
    EXPECT_EQ(sample->vram_usage_percent, c.vram) << c.what;
    EXPECT_EQ(sample->usage_percent, c.usage) << c.what;
    // These four are the same in every case: a power, memory or usage reading that fails or is
    // missing must not disturb the others.
    EXPECT_EQ(sample->temperature_celsius, 60.0f) << c.what;
    EXPECT_EQ(sample->hotspot_temperature_celsius, 75.0f) << c.what;
    EXPECT_EQ(sample->fan_speed_rpm, 1200.0f) << c.what;
    EXPECT_EQ(sample->clock_speed_mhz, 2400.0f) << c.what;
    // The flag tells what the adapter supports, not whether the reading worked, so it is compared
    // with the adapter's own setting.
    EXPECT_EQ(sample->availability.power, gpu.supported[4]) << c.what;
    const bool fell_back =
        log.contains(log::Level::trace, "Failed to read AMD total board power, falling back");
    // The start of the case's name decides whether the trace line is expected, so renaming a case
    // can change the check. The line appears when a supported board power cannot be read, even if
    // GPU power is then unsupported and no value results; it does not appear when board power was
    // unsupported from the start.
    EXPECT_EQ(fell_back, std::string_view(c.what).starts_with("board power fails")) << c.what;
  }
}

TEST(AmdRuntime, DeviceLabelsAndDebugForms) {
  // The label takes the first part that is present, in the order unique id, PNP string, device id,
  // name. A negative number is still a valid unique id, so -3 is used and not passed over.
  const std::pair<AmdGpuIdentity, const char*> labels[] = {
      {{"Radeon", "747E", "PCI\\VEN_1002", -3}, "UniqueId:-3"},
      {{"Radeon", "747E", "PCI\\VEN_1002", {}}, "PNP:PCI\\VEN_1002"},
      {{"Radeon", "747E", {}, {}}, "DeviceId:747E"},
      {{"Radeon", {}, {}, {}}, "Radeon"},
  };
  for (const auto& [identity, label] : labels) EXPECT_EQ(amd_device_label(identity), label);
  // The debug form escapes quotes, backslashes and newlines, so a message stays on one line in the
  // log and shows where it ends.
  EXPECT_EQ(AmdRuntimeError::transient("say \"hi\"\\\n").debug(),
            "Transient(\"say \\\"hi\\\"\\\\\\n\")");
  EXPECT_EQ(adlx_result_debug(14), "ADLX_RESULT(The GPU is inactive)");
}

}  // namespace
}  // namespace pelmor::graphics
