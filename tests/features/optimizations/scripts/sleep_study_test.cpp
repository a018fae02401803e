// The sleep-study tweak over seeded images: its three channels, its task on the "windows-sta"
// worker, the power capabilities that make detection lenient, and every text it answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/windows/event_log_channels.hpp"
#include "features/optimizations/scripts/script_test_machine.hpp"
#include "features/optimizations/scripts/scripts.hpp"
#include "features/optimizations/scripts/sleep_study.hpp"

namespace pelmor::optimizations::scripts::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using windows::StaFailure;
using windows::sim::SimEventLogChannels;

constexpr std::string_view kSleepStudyChannel = "Microsoft-Windows-SleepStudy/Diagnostic";
constexpr std::string_view kProcessorPowerChannel = "Microsoft-Windows-Kernel-Processor-Power/Diagnostic";
constexpr std::string_view kUserModePowerChannel = "Microsoft-Windows-UserModePowerService/Diagnostic";

class SleepStudy : public ScriptMachineTest {
 public:
  using ScriptMachineTest::context;
  using ScriptMachineTest::fail;
  using ScriptMachineTest::sim;
  SimEventLogChannels& channels() { return sim().event_log_channels(); }
  std::optional<bool> channel(std::string_view path) {
    auto found = channels().channel(path);
    if (!found) return std::nullopt;
    return found->enabled;
  }
  std::optional<bool> task() {
    auto found = sim().task_scheduler().task(kSleepStudyTask);
    if (!found) return std::nullopt;
    return found->definition.settings.enabled;
  }
  void remove_task() {
    // The folder stays, so a missing task is the task's absence, not its folder's.
    auto service = sim().task_scheduler().connect();
    ASSERT_TRUE(service);
    auto folder = (*service)->get_folder("\\Microsoft\\Windows\\Power Efficiency Diagnostics");
    ASSERT_TRUE(folder);
    ASSERT_TRUE((*folder)->delete_task("AnalyzeSystem"));
  }
  void remove_channels() {
    for (std::string_view path : kSleepStudyChannels) channels().remove(path);
  }
  void modern_standby(std::optional<bool> flag) { sim().power_schemes().set_modern_standby(flag); }
  // A rule that lets the next matching call through, so the one after it meets the next rule.
  void pass_once(std::string call) {
    sim().add_fault({std::move(call), "", 0, 1, std::chrono::nanoseconds(1)});
  }
};

TEST_F(SleepStudy, TheStockDesktopHasTheDiagnosticsOn) {
  EXPECT_EQ(channel(kSleepStudyChannel), true);
  EXPECT_EQ(channel(kProcessorPowerChannel), true);
  EXPECT_EQ(channel(kUserModePowerChannel), false);
  EXPECT_EQ(task(), true);
  EXPECT_EQ(sim().machine().power_schemes().modern_standby(), false);
  EXPECT_EQ(detect_sleep_study(context()), false);
}

TEST_F(SleepStudy, OffDisablesEveryChannelAndTheTaskAndOnPutsThemBackEvenOnADesktop) {
  ASSERT_TRUE(apply_sleep_study(context(), false));
  for (std::string_view path : kSleepStudyChannels) EXPECT_EQ(channel(path), false) << path;
  EXPECT_EQ(task(), false);
  // Each listed channel is set and saved, the one that already was disabled too.
  EXPECT_THAT(channels().saves(), ElementsAre(kSleepStudyChannel, kProcessorPowerChannel, kUserModePowerChannel));
  EXPECT_EQ(detect_sleep_study(context()), true);

  // No Modern Standby here, and still the change can be undone.
  ASSERT_TRUE(apply_sleep_study(context(), true));
  for (std::string_view path : kSleepStudyChannels) EXPECT_EQ(channel(path), true) << path;
  EXPECT_EQ(task(), true);
  EXPECT_EQ(detect_sleep_study(context()), false);
}

TEST_F(SleepStudy, OnlyTheChannelsThatExistAreTouched) {
  channels().remove(kSleepStudyChannel);
  channels().remove(kProcessorPowerChannel);
  ASSERT_TRUE(apply_sleep_study(context(), false));
  EXPECT_THAT(channels().saves(), ElementsAre(kUserModePowerChannel));
  EXPECT_EQ(task(), false);
}

TEST_F(SleepStudy, WithoutChannelsOrTaskOffSucceedsUntouchedAndOnCannotBeVerified) {
  remove_channels();
  remove_task();
  ASSERT_TRUE(apply_sleep_study(context(), false));
  EXPECT_THAT(channels().saves(), IsEmpty());
  EXPECT_EQ(detect_sleep_study(context()), true);
  EXPECT_EQ(apply_sleep_study(context(), true).error(),
            "SleepStudy state verification failed. Expected disabled=false, detected "
            "disabled=true");
}

TEST_F(SleepStudy, WithoutTheTaskOnlyTheChannelsDecide) {
  remove_task();
  ASSERT_TRUE(apply_sleep_study(context(), false));
  EXPECT_EQ(detect_sleep_study(context()), true);
  ASSERT_TRUE(apply_sleep_study(context(), true));
  EXPECT_EQ(detect_sleep_study(context()), false);
}

// One apply that fails, over the stock image with one change.
struct SleepStudyApplyFailure {
  std::string_view name;
  std::function<void(SleepStudy&)> seed;
  bool on;
  std::string text;
  // Whether the task was left as it was.
  bool task_untouched = true;
};

class SleepStudyFailures : public SleepStudy,
                           public ::testing::WithParamInterface<SleepStudyApplyFailure> {};

TEST_P(SleepStudyFailures, AnswerTheirText) {
  const SleepStudyApplyFailure& failure = GetParam();
  failure.seed(*this);
  auto applied = apply_sleep_study(context(), failure.on);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error(), failure.text);
  if (failure.task_untouched) {
    EXPECT_EQ(task(), true);
  }
}

SimEventLogChannels::Channel sleep_study_channel(std::string_view path, bool enabled) {
  return SimEventLogChannels::Channel{std::string(path), enabled, windows::kEvtVarTypeBoolean,
                                      false};
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SleepStudyFailures,
    ::testing::Values(
        SleepStudyApplyFailure{"ListingFails",
                     [](SleepStudy& t) { t.fail("event_log_channels.list", "", 5); }, false,
                     "Access is denied. (0x80070005)"},
        SleepStudyApplyFailure{"OpeningFails",
                     [](SleepStudy& t) {
                       t.fail("event_log_channels.open", std::string(kSleepStudyChannel), 5);
                     },
                     false, "Access is denied. (0x80070005)"},
        SleepStudyApplyFailure{"SettingFails",
                     [](SleepStudy& t) {
                       t.fail("event_log_channels.set", std::string(kProcessorPowerChannel), 5);
                     },
                     false, "Access is denied. (0x80070005)"},
        SleepStudyApplyFailure{"SavingFails",
                     [](SleepStudy& t) {
                       t.fail("event_log_channels.save", std::string(kUserModePowerChannel), 5);
                     },
                     false, "Access is denied. (0x80070005)"},
        SleepStudyApplyFailure{"ReadingBackFails",
                     [](SleepStudy& t) {
                       t.fail("event_log_channels.get", std::string(kSleepStudyChannel), 5);
                     },
                     false, "Access is denied. (0x80070005)"},
        SleepStudyApplyFailure{"ChannelGoneBeforeTheUpdate",
                     [](SleepStudy& t) {
                       t.fail("event_log_channels.open", std::string(kSleepStudyChannel), 15007);
                     },
                     false,
                     "SleepStudy event log 'Microsoft-Windows-SleepStudy/Diagnostic' disappeared "
                     "during update"},
        SleepStudyApplyFailure{"ChannelGoneBeforeTheVerification",
                     [](SleepStudy& t) {
                       t.pass_once("event_log_channels.open");
                       t.fail("event_log_channels.open", "", 15000);
                     },
                     false,
                     "SleepStudy event log 'Microsoft-Windows-SleepStudy/Diagnostic' disappeared "
                     "during verification"},
        SleepStudyApplyFailure{"ChannelKeepsItsState",
                     [](SleepStudy& t) {
                       auto kept = sleep_study_channel(kSleepStudyChannel, true);
                       kept.ignores_writes = true;
                       t.channels().put(kept);
                     },
                     false,
                     "SleepStudy event log verification failed for "
                     "'Microsoft-Windows-SleepStudy/Diagnostic'. Expected enabled=false, detected "
                     "enabled=true"},
        SleepStudyApplyFailure{"ChannelKeepsItsStateWhenEnabling",
                     [](SleepStudy& t) {
                       auto kept = sleep_study_channel(kUserModePowerChannel, false);
                       kept.ignores_writes = true;
                       t.channels().put(kept);
                     },
                     true,
                     "SleepStudy event log verification failed for "
                     "'Microsoft-Windows-UserModePowerService/Diagnostic'. Expected enabled=true, "
                     "detected enabled=false"},
        SleepStudyApplyFailure{"ChannelOfAnotherValueType",
                     [](SleepStudy& t) {
                       auto odd = sleep_study_channel(kProcessorPowerChannel, true);
                       odd.value_type = 8;  // EvtVarTypeUInt32
                       t.channels().put(odd);
                     },
                     false, "Event log enabled state was not a boolean value (0x80004005)"},
        SleepStudyApplyFailure{"TaskSchedulerUnreachable",
                     [](SleepStudy& t) { t.fail("task_scheduler.connect", "", 0x80070422); },
                     false,
                     "The service cannot be started, either because it is disabled or because it "
                     "has no enabled devices associated with it. (0x80070422)"},
        SleepStudyApplyFailure{"TaskGoneBeforeTheUpdate",
                     [](SleepStudy& t) {
                       t.pass_once("task_scheduler.get_task");
                       t.fail("task_scheduler.get_task", "", 2);
                     },
                     false, "SleepStudy scheduled task disappeared during update"},
        SleepStudyApplyFailure{"TaskGoneBeforeTheVerification",
                     [](SleepStudy& t) {
                       t.pass_once("task_scheduler.get_task");
                       t.pass_once("task_scheduler.get_task");
                       t.fail("task_scheduler.get_task", "", 3);
                     },
                     false, "SleepStudy scheduled task disappeared during verification", false},
        SleepStudyApplyFailure{"TaskCannotBeSwitched",
                     [](SleepStudy& t) { t.fail("task_scheduler.put_enabled", "", 5); }, false,
                     "Access is denied. (0x80070005)"},
        SleepStudyApplyFailure{"TheApartmentCannotBeEntered",
                     [](SleepStudy& t) {
                       t.fail("com.initialize_sta", "", windows::kRpcEChangedMode);
                     },
                     false,
                     "SleepStudy Task Scheduler requires an STA thread (HRESULT 0x80010106)"}),
    [](const ::testing::TestParamInfo<SleepStudyApplyFailure>& info) {
      return std::string(info.param.name);
    });

TEST_F(SleepStudy, AChannelThatKeepsItsStateStopsBeforeTheRest) {
  auto kept = sleep_study_channel(kSleepStudyChannel, true);
  kept.ignores_writes = true;
  channels().put(kept);
  ASSERT_FALSE(apply_sleep_study(context(), false));
  EXPECT_EQ(channel(kProcessorPowerChannel), true);
  EXPECT_EQ(task(), true);
}

// Detection on a machine with and without Modern Standby, or with the capabilities unknown.
struct SleepStudyDetectCase {
  std::string_view name;
  std::optional<bool> modern_standby;  // nullopt: the call fails
  std::function<void(SleepStudy&)> seed;
  std::variant<bool, std::string> expected;
};

class SleepStudyDetect : public SleepStudy, public ::testing::WithParamInterface<SleepStudyDetectCase> {};

TEST_P(SleepStudyDetect, Answers) {
  const SleepStudyDetectCase& c = GetParam();
  ASSERT_TRUE(apply_sleep_study(context(), false));  // everything off first
  if (c.modern_standby) {
    modern_standby(*c.modern_standby);
  } else {
    fail("power_schemes.capabilities", "", 5, std::nullopt);
  }
  c.seed(*this);
  auto detected = detect_sleep_study(context());
  if (const bool* expected = std::get_if<bool>(&c.expected)) {
    ASSERT_TRUE(detected) << detected.error();
    EXPECT_EQ(*detected, *expected);
  } else {
    ASSERT_FALSE(detected) << *detected;
    EXPECT_EQ(detected.error(), std::get<std::string>(c.expected));
  }
}

const std::string kSleepStudyDenied = "Access is denied. (0x80070005)";
const std::string kSleepStudyNoApartment =
    "SleepStudy Task Scheduler requires an STA thread (HRESULT 0x80010106)";

void sleep_study_unreadable_channel(SleepStudy& t) {
  t.fail("event_log_channels.get", std::string(kSleepStudyChannel), 5, std::nullopt);
}
void sleep_study_unreadable_task(SleepStudy& t) {
  t.fail("task_scheduler.get_enabled", "", 5, std::nullopt);
}
void sleep_study_enabled_task(SleepStudy& t) {
  ASSERT_TRUE(windows::set_task_enabled(**t.sim().task_scheduler().connect(), kSleepStudyTask,
                                        true));
}

INSTANTIATE_TEST_SUITE_P(
    Rules, SleepStudyDetect,
    ::testing::Values(
        SleepStudyDetectCase{"AllOff", false, [](SleepStudy&) {}, true},
        SleepStudyDetectCase{"OneChannelOn", true,
                   [](SleepStudy& t) { t.channels().put(sleep_study_channel(kUserModePowerChannel, true)); },
                   false},
        SleepStudyDetectCase{"TaskOn", false, sleep_study_enabled_task, false},
        SleepStudyDetectCase{"NothingThere", true,
                   [](SleepStudy& t) {
                     t.remove_channels();
                     t.remove_task();
                   },
                   true},
        SleepStudyDetectCase{"LenientSkipsAnUnreadableChannel", false, sleep_study_unreadable_channel, true},
        SleepStudyDetectCase{"LenientStillSeesTheTaskOn", false,
                   [](SleepStudy& t) {
                     sleep_study_unreadable_channel(t);
                     sleep_study_enabled_task(t);
                   },
                   false},
        SleepStudyDetectCase{"StrictFailsOnAnUnreadableChannel", true, sleep_study_unreadable_channel, kSleepStudyDenied},
        SleepStudyDetectCase{"UnknownCapabilitiesAreStrict", std::nullopt, sleep_study_unreadable_channel, kSleepStudyDenied},
        SleepStudyDetectCase{"ChannelOfAnotherTypeIsAFailureWhenStrict", true,
                   [](SleepStudy& t) {
                     auto odd = sleep_study_channel(kSleepStudyChannel, false);
                     odd.value_type = 1;  // EvtVarTypeString
                     t.channels().put(odd);
                   },
                   std::string("Event log enabled state was not a boolean value (0x80004005)")},
        SleepStudyDetectCase{"LenientReadsAnUnreadableTaskAsOff", false, sleep_study_unreadable_task, true},
        SleepStudyDetectCase{"StrictFailsOnAnUnreadableTask", true, sleep_study_unreadable_task, kSleepStudyDenied},
        SleepStudyDetectCase{"StrictFailsWhenTheTaskSchedulerDoes", true,
                             [](SleepStudy& t) {
                               t.fail("task_scheduler.connect", "", 5, std::nullopt);
                             },
                             kSleepStudyDenied}),
    [](const ::testing::TestParamInfo<SleepStudyDetectCase>& info) { return std::string(info.param.name); });

TEST_F(SleepStudy, WithoutAnApartmentOnlyALenientDetectAnswers) {
  for (std::string_view path : kSleepStudyChannels) channels().put(sleep_study_channel(path, false));
  fail("com.initialize_sta", "", windows::kRpcEChangedMode);
  modern_standby(true);
  EXPECT_EQ(detect_sleep_study(context()).error(), kSleepStudyNoApartment);
  modern_standby(false);
  EXPECT_EQ(detect_sleep_study(context()), true);
  // The start is never retried: every later task job fails alike.
  EXPECT_EQ(apply_sleep_study(context(), false).error(), kSleepStudyNoApartment);
  modern_standby(std::nullopt);
  EXPECT_EQ(detect_sleep_study(context()), true);
}

TEST_F(SleepStudy, ATaskSchedulerThatHangsIsGivenUpAfterTheLimit) {
  context().sta_reply_limit = std::chrono::milliseconds(50);
  modern_standby(true);
  ASSERT_TRUE(apply_sleep_study(context(), false));
  // Another feature's job holds the worker.
  std::promise<void> release;
  auto held = sim().machine().com_apartments().sta_worker().submit(
      [released = release.get_future().share()] { released.wait(); });
  auto detected = detect_sleep_study(context());
  ASSERT_FALSE(detected);
  EXPECT_EQ(detected.error(), "SleepStudy Task Scheduler did not answer within 50 milliseconds");
  auto applied = apply_sleep_study(context(), true);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error(), "SleepStudy Task Scheduler did not answer within 50 milliseconds");
  release.set_value();
  ASSERT_TRUE(held.wait());
  // The worker runs its jobs in order: once this one has run, so have the jobs given up on, and
  // none of them touches the machine after the test ends.
  ASSERT_TRUE(sim().machine().com_apartments().sta_worker().submit([] {}).wait());
  // The jobs given up on still ran; the worker serves the next caller.
  context().sta_reply_limit = std::chrono::seconds(30);
  EXPECT_EQ(detect_sleep_study(context()), false);
}

TEST(SleepStudyWorker, EachFailureOfTheWorkerHasItsText) {
  using Kind = StaFailure::Kind;
  const std::chrono::milliseconds limit = std::chrono::seconds(30);
  const std::string panicked = "SleepStudy Task Scheduler thread panicked";
  EXPECT_EQ(sleep_study_worker_text({Kind::kStartHresult, 0x8001010E, {}}, limit),
            "SleepStudy Task Scheduler requires an STA thread (HRESULT 0x8001010E)");
  EXPECT_EQ(sleep_study_worker_text({Kind::kStartThread, 0, "Resource temporarily unavailable"},
                                    limit),
            "Failed to spawn SleepStudy Task Scheduler thread: Resource temporarily unavailable");
  EXPECT_EQ(sleep_study_worker_text({Kind::kHandoff, 0, {}}, limit), panicked);
  EXPECT_EQ(sleep_study_worker_text({Kind::kNoReply, 0, {}}, limit), panicked);
  EXPECT_EQ(sleep_study_worker_text({Kind::kJobFailed, 0, "bad_alloc"}, limit), panicked);
  EXPECT_EQ(sleep_study_worker_text({Kind::kTimeout, 0, {}}, limit),
            "SleepStudy Task Scheduler did not answer within 30 seconds");
}

}  // namespace
}  // namespace pelmor::optimizations::scripts::testing
