// Performance mode over the simulated default machine, a real store file and a recording event
// sink, on a virtual clock: the commands, the three effects and their undo, the foreground boost,
// the timer and the start-up restore.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_table.hpp"
#include "commands/ipc_commands.hpp"
#include "context/account_records.hpp"
#include "context/supervisor.hpp"
#include "core/events.hpp"
#include "core/json/parse.hpp"
#include "core/log/testing/capture_output.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/runtime/virtual_clock.hpp"
#include "core/storage/data_files.hpp"
#include "core/windows/data_files.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "features/performance_mode/effects.hpp"
#include "features/performance_mode/performance_mode_commands.hpp"
#include "features/performance_mode/priority.hpp"
#include "features/performance_mode/service.hpp"
#include "features/performance_mode/storage.hpp"
#include "features/performance_mode/leftover_checks.hpp"
#include "support/checkout_paths.hpp"
#include "support/dispatch_call.hpp"
#include "support/managed_machine.hpp"
#include "support/store_folder.hpp"

namespace pelmor::performance_mode {
namespace {

using commands::InvokeReply;
using commands::ReplyStatus;
using Emitted = core::RecordingEventSink::Emitted;

// The plan that is active on the default machine before a test changes anything, so it is also the
// original scheme an enable records and a disable goes back to.
constexpr std::string_view kBalanced = "381b4222-f694-41f0-9685-ff5bb260df2e";
// The plan an enable chooses on the default machine. The ultimate plan below is preferred when it
// is installed, which happens here only in the scheme test, where it is installed by hand.
constexpr std::string_view kHigh = "8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c";
constexpr std::string_view kUltimate = "e9a42b02-d5df-448d-aa00-03f14749eb61";
// Process id of the program that owns the foreground on the default machine, at normal priority.
// An enable with the priority option raises exactly this process until a test moves the
// foreground.
constexpr std::uint32_t kGame = 9040;
constexpr const char* kPerformanceModeAllOptions =
    R"({"disable_background_services":true,"optimize_process_priority":true,"aggressive_power_mode":true})";

// Joins the text by hand, so settings must already be a complete JSON object. Minutes of 0 ask for
// a mode without an end, and 1440 is the largest value the command accepts.
std::string enable_args(std::string_view settings, std::uint32_t minutes) {
  return R"({"settings":)" + std::string(settings) + R"(,"durationMinutes":)" +
         std::to_string(minutes) + "}";
}

// Builds the exact payload text of a state change. Tests compare it as a string, so the key order
// and the form of the time matter. An empty end_time stands for a mode without an end and becomes
// null without quotes.
std::string state_event(bool enabled, std::string_view end_time) {
  return std::string(R"({"isEnabled":)") + (enabled ? "true" : "false") + R"(,"endTime":)" +
         (end_time.empty() ? std::string("null") : "\"" + std::string(end_time) + "\"") + "}";
}

// The options carry only the address of the clock, so the clock has to outlive the runtime built
// from them. The fixture ensures this by declaring clock_ before runtime_.
runtime::RuntimeOptions on_virtual_clock(runtime::VirtualClock& clock) {
  runtime::RuntimeOptions options;
  options.virtual_clock = &clock;
  return options;
}

class PerformanceModeTest : public ::testing::Test {
 protected:
  // The machine and the event sink are put into app_ before the commands are installed. A failed
  // ASSERT here ends SetUp, and GoogleTest then skips the test body, so tests may use sim_ without
  // checking it.
  void SetUp() override {
    auto sim = windows::sim::SimMachine::from_image_file(pelmor::checkout::default_image_path());
    ASSERT_TRUE(sim) << sim.error();
    sim_ = std::make_unique<windows::sim::SimMachine>(std::move(*sim));
    testing::manage_machine(app_, sim_->machine());
    app_.state().manage<core::EventSink>(events_);
    ASSERT_EQ(install_performance_mode_over(table_, app_, files_source()),
              std::vector<std::string>{});
    // Has to follow the install, because state() dereferences what app_ holds. Each step of a wait
    // for a service moves wait_clock_ on by itself, so waiting takes no real time and a service
    // that never changes state still runs into its time limit.
    state().service_wait = windows::ServiceWaitClock{
        &wait_clock_, [this](std::chrono::milliseconds step) { wait_clock_.advance(step); }};
  }

  // The returned function reads store_unavailable_ at each call, not when it is built. A test can
  // therefore switch the data folder off and on again after the commands are installed, and the
  // next request for the files sees the change.
  core::KvStoreFilesSource files_source() {
    return [this]() -> base::Result<std::shared_ptr<core::KvStoreFiles>, core::AppError> {
      if (store_unavailable_) return base::Unexpected(core::AppError::unexpected("no data folder"));
      return store_.files;
    };
  }

  // Dereferences without a check, so it is usable only once SetUp has finished the install.
  PerformanceModeState& state() { return *app_.state().get<PerformanceModeState>(); }
  InvokeReply call(std::string name, std::string_view args = "{}") {
    return pelmor::testing::call_command(table_, app_, std::move(name), args);
  }
  // Compares the reply body as exact text, so key order and spacing count. A command that returns
  // nothing answers the text null. Both checks are EXPECTs, so a test goes on after a mismatch and
  // can report later differences too.
  void expect_ok(std::string name, std::string_view args, std::string_view body) {
    const InvokeReply reply = call(name, args);
    EXPECT_EQ(reply.status, ReplyStatus::kOk) << name << ": " << reply.body;
    EXPECT_EQ(reply.body, body) << name;
  }
  json::Value stored() { return store_.stored(kStorePath); }
  // Reads through the store interface and dereferences both results unchecked. Use it only while
  // the store can be opened and holds a readable active state. stored() above is the one to use
  // for looking at the JSON of the whole file.
  PerformanceModeActiveState stored_active() {
    auto store = open_performance_mode_store(files_source());
    return *read_active_state_entry(*store);
  }
  // Sets a key of the open store as any writer of the file could leave it.
  void put_stored(std::string_view key, std::string_view value) {
    auto store = open_performance_mode_store(files_source());
    // The value must be valid JSON, as the parse result is dereferenced unchecked. It goes
    // straight into the store without passing a save command, so neither the commands' checks nor
    // their clamping apply to it.
    store->set(key, *json::parse_value(value));
    // An ASSERT in a helper returns from the helper alone. If the save failed, the test would be
    // marked as failed but its body would carry on.
    ASSERT_TRUE(store->save());
  }
  // The name must be a service of the simulated machine, since the lookup is dereferenced without
  // a check.
  std::uint32_t service_state(std::string_view name) { return sim_->services().get(name)->state; }
  std::uint32_t game_class() { return *sim_->processes().priority_class_of(kGame); }
  std::vector<std::string> event_names() {
    std::vector<std::string> names;
    for (const Emitted& e : events_->events()) names.push_back(e.name);
    return names;
  }

  // Declaration order matters from here on: runtime_ is built from the address of clock_, and
  // table_ from runtime_. Members are destroyed in reverse, so each one outlives what refers to
  // it.
  runtime::VirtualClock clock_;
  runtime::Runtime runtime_{on_virtual_clock(clock_)};
  commands::CommandTable table_{runtime_};
  commands::AppHandle app_;
  std::unique_ptr<windows::sim::SimMachine> sim_;
  std::shared_ptr<core::RecordingEventSink> events_ = std::make_shared<core::RecordingEventSink>();
  pelmor::testing::StoreFolder store_;
  // Separate from clock_ on purpose: waiting for a service to stop moves this clock only. End
  // times and the timer, which follow clock_, can therefore be checked to the second even after
  // three services were stopped.
  base::ManualClock wait_clock_;
  bool store_unavailable_ = false;
};

TEST_F(PerformanceModeTest, TheTenCommandsMatchTheirCatalogueRows) {
  EXPECT_EQ(commands::check_registrations(table_).differences, std::vector<std::string>{});
  EXPECT_EQ(table_.registered_count(), 10u);
}

// The file starts with a duration and nothing else. Init must add the two missing keys and leave
// the stored two hours alone, not fall back to the default of 30 minutes.
TEST_F(PerformanceModeTest, LoadsAnswerAndStoreTheDefaultsAndInitFillsOnlyWhatIsMissing) {
  store_.write(kStorePath, R"({"duration":{"value":2,"unit":"hours","preset":"2hours"}})");
  log::testing::CaptureOutput capture;
  expect_ok("init_performance_mode_store", "{}", "null");
  // A default active state writes its empty fields as null but has no applied_settings key at all.
  // That key appears once an enable has recorded the effects it was called with.
  EXPECT_EQ(stored(), *json::parse_value(
                          R"({"duration":{"value":2,"unit":"hours","preset":"2hours"},
                              "settings":{"disable_background_services":true,"optimize_process_priority":false,"aggressive_power_mode":false},
                              "active_state":{"is_enabled":false,"end_time":null,"modified_services":null,"original_power_scheme":null,"process_priority":null}})"));
  EXPECT_EQ(
      capture.find(log::Level::debug, "Performance mode store initialized successfully").size(),
      1u);
  // The load answers the stored duration unchanged.
  expect_ok("load_performance_mode_duration", "{}",
            R"({"value":2,"unit":"hours","preset":"2hours"})");
}

// Covers both ways to a default. A key that is absent is filled in with a debug line, while a
// value of the wrong type, here a string in place of the settings object, is replaced with a
// warning.
TEST_F(PerformanceModeTest, AMissingOrUnreadableValueIsReplacedByTheDefault) {
  store_.write(kStorePath, R"({"settings":"on","active_state":null})");
  log::testing::CaptureOutput capture;
  expect_ok("load_performance_mode_duration", "{}",
            R"({"value":30,"unit":"minutes","preset":"30min"})");
  const auto missing =
      capture.find(log::Level::debug, "Performance mode store value missing, restoring default");
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].field_text("key"), "duration");
  expect_ok("load_performance_mode_duration", "{}",
            R"({"value":30,"unit":"minutes","preset":"30min"})");
  // The search text is a fragment of the message, so this counts the restore of the first load
  // again. The count staying at 1 shows that the first load saved the default and the second one
  // found it.
  EXPECT_EQ(capture.find(log::Level::debug, "restoring default").size(), 1u);

  expect_ok(
      "load_performance_mode_settings", "{}",
      R"({"disable_background_services":true,"optimize_process_priority":false,"aggressive_power_mode":false})");
  // Collected before the active state is loaded. Its stored null is replaced as well, but whatever
  // that load logs is not part of the count of one below.
  const auto undecodable = capture.find(
      log::Level::warn, "Failed to decode performance mode store value, restoring default");
  ASSERT_EQ(undecodable.size(), 1u);
  EXPECT_EQ(undecodable[0].field_text("key"), "settings");
  EXPECT_EQ(undecodable[0].field_text("label"), "performance mode settings");
  expect_ok(
      "load_performance_mode_active_state", "{}",
      R"({"is_enabled":false,"end_time":null,"modified_services":null,"original_power_scheme":null,"process_priority":null})");
  // The defaults must be in the file too, not just in the replies, or each later load would have
  // to restore them again.
  EXPECT_EQ(stored()["settings"]["disable_background_services"], json::Value(true));
  EXPECT_EQ(stored()["duration"]["value"], json::Value(30));
}

TEST_F(PerformanceModeTest, AReadableActiveStateIsAnsweredAndNotRewritten) {
  const std::string text = R"({"active_state":{"is_enabled":true}})";
  store_.write(kStorePath, text);
  expect_ok(
      "load_performance_mode_active_state", "{}",
      R"({"is_enabled":true,"end_time":null,"modified_services":null,"original_power_scheme":null,"process_priority":null})");
  // Compares the raw text of the file. The reply fills the four absent fields with null, but a
  // state that can be read is not saved back in that fuller form.
  EXPECT_EQ(testing::read_text(store_.file(kStorePath)), text);
}

TEST_F(PerformanceModeTest, FailedSavesAndAMissingDataFolderAreReported) {
  expect_ok("init_performance_mode_store", "{}", "null");
  // Init has already saved the defaults, so the blocked save below would overwrite a good value.
  // After unblocking, the load still answers 30 minutes: the one hour that could not be saved did
  // not stay behind in the open store.
  store_.block_saves(kStorePath);
  const InvokeReply saved = call("save_performance_mode_duration",
                                 R"({"duration":{"value":1,"unit":"hours","preset":"1hour"}})");
  EXPECT_EQ(saved.status, ReplyStatus::kError);
  EXPECT_TRUE(saved.body.starts_with(R"("Failed to persist store value for key 'duration': )"))
      << saved.body;
  store_.unblock_saves(kStorePath);
  expect_ok("load_performance_mode_duration", "{}",
            R"({"value":30,"unit":"minutes","preset":"30min"})");

  // Works after the install because the source reads the flag at each call. Both commands open the
  // store the same way, so they fail with the same text, one reading the settings and the other
  // the active state.
  store_unavailable_ = true;
  for (const char* name : {"load_performance_mode_settings", "get_performance_mode_status"}) {
    const InvokeReply reply = call(name);
    EXPECT_EQ(reply.status, ReplyStatus::kError) << name;
    EXPECT_EQ(reply.body,
              R"("Failed to create performance mode store: Unexpected error: no data folder")")
        << name;
  }
}

TEST_F(PerformanceModeTest, AnActiveStateWithAnUnreadableEndTimeIsRefusedAndChangesNothing) {
  expect_ok("init_performance_mode_store", "{}", "null");
  const json::Value before = stored();
  // One word that is no time, one full time without an offset, and one with neither seconds nor
  // offset. A time without an offset names no definite moment, so it is refused like the word.
  for (const char* end_time : {"tomorrow", "2024-01-02T00:00:00", "2024-01-02 00:00"}) {
    const InvokeReply reply =
        call("save_performance_mode_active_state",
             std::string(R"({"activeState":{"is_enabled":true,"end_time":")") + end_time + "\"}}");
    EXPECT_EQ(reply.status, ReplyStatus::kError) << end_time;
    EXPECT_TRUE(reply.body.starts_with(R"("Failed to parse end time: )")) << reply.body;
  }
  // Comparing the whole store shows that a refused state leaves the other keys alone as well as
  // its own.
  EXPECT_EQ(stored(), before);
  expect_ok("save_performance_mode_active_state",
            R"({"activeState":{"is_enabled":true,"end_time":"2024-01-02T00:00:00Z"}})", "null");
  // The accepted time is kept as it was sent. It still ends in Z and is not rewritten to the
  // +00:00 form that an enable produces.
  EXPECT_EQ(stored()["active_state"]["end_time"], json::Value("2024-01-02T00:00:00Z"));
}

// 1441 is one minute over the limit of 24 times 60. The limit has to be checked before the first
// effect, because a refusal after that would leave services stopped or a plan switched with no
// record to undo them from.
TEST_F(PerformanceModeTest, EnablingRefusesMoreThanADayBeforeAnyChange) {
  const InvokeReply refused =
      call("enable_performance_mode", enable_args(kPerformanceModeAllOptions, 1441));
  EXPECT_EQ(refused.status, ReplyStatus::kError);
  // The raw string needs its own delimiter j, since the text contains a closing bracket followed
  // by a quote, which would end a plain raw string too early.
  EXPECT_EQ(refused.body, R"j("Duration cannot exceed 24 hours (1440 minutes)")j");
  // The store reads as null, so the refused command did not write even the default values.
  EXPECT_EQ(stored(), json::Value(nullptr));
  EXPECT_EQ(service_state("DiagTrack"), windows::kServiceRunning);
  EXPECT_EQ(sim_->power_schemes().active_guid(), kBalanced);
  EXPECT_EQ(game_class(), kNormalPriorityClass);
  EXPECT_TRUE(events_->events().empty());
  EXPECT_EQ(get_settings_from_state(state()).value(), std::nullopt);
}

// Uses 1440 minutes, the largest duration allowed. The virtual clock starts at midnight on
// 2024-01-01, so the end falls exactly on midnight of the following day.
TEST_F(PerformanceModeTest, EveryOptionIsAppliedAndUndone) {
  expect_ok("enable_performance_mode", enable_args(kPerformanceModeAllOptions, 1440), "null");
  for (const char* name : {"DiagTrack", "SysMain", "WSearch"}) {
    EXPECT_EQ(service_state(name), windows::kServiceStopped) << name;
  }
  // Spooler is not one of the background services the mode handles, so it must keep running.
  EXPECT_EQ(service_state("Spooler"), windows::kServiceRunning);
  // Stopping a service leaves its start type alone. It would still start by itself at the next
  // boot, even if the mode were never switched off.
  EXPECT_EQ(sim_->services().get("SysMain")->start_type, windows::kServiceAutoStart);
  EXPECT_EQ(sim_->power_schemes().active_guid(), kHigh);
  EXPECT_EQ(game_class(), kAboveNormalPriorityClass);
  // The status holds everything an undo needs: each stopped service and whether it ran before, the
  // plan to go back to, and the game's earlier priority class, 32, which is the normal class. The
  // start type is recorded as text, and a delayed automatic start has a text of its own.
  expect_ok(
      "get_performance_mode_status", "{}",
      R"j({"is_enabled":true,"end_time":"2024-01-02T00:00:00+00:00","modified_services":[{"name":"DiagTrack","original_startup_type":"automatic","was_running":true},{"name":"SysMain","original_startup_type":"automatic","was_running":true},{"name":"WSearch","original_startup_type":"automatic (delayed)","was_running":true}],"original_power_scheme":"381b4222-f694-41f0-9685-ff5bb260df2e","process_priority":{"pid":9040,"original_priority_class":32},"applied_settings":{"disable_background_services":true,"optimize_process_priority":true,"aggressive_power_mode":true}})j");
  EXPECT_EQ(stored()["settings"], *json::parse_value(kPerformanceModeAllOptions));

  expect_ok("disable_performance_mode", "{}", "null");
  for (const char* name : {"DiagTrack", "SysMain", "WSearch"}) {
    EXPECT_EQ(service_state(name), windows::kServiceRunning) << name;
  }
  EXPECT_EQ(sim_->power_schemes().active_guid(), kBalanced);
  EXPECT_EQ(game_class(), kNormalPriorityClass);
  // After the undo the stored state equals a default one. No old record is left that a later start
  // could act on again.
  EXPECT_EQ(stored_active(), PerformanceModeActiveState{});
  // Compares the complete list, so an extra or repeated event would fail the test as well as a
  // missing one.
  EXPECT_EQ(events_->events(),
            (std::vector<Emitted>{
                {std::string(kStateChangedEvent), state_event(true, "2024-01-02T00:00:00+00:00")},
                {std::string(kStateChangedEvent), state_event(false, "")}}));
}

// A folder where the store's lock file goes: the store can then be neither opened anew nor saved.
void plant_store_fault(const pelmor::testing::StoreFolder& store) {
  std::filesystem::path lock = store.file(kStorePath);
  // Appends to the file name itself. The / operator would instead look for an entry inside the
  // store file.
  lock += ".lock";
  // An earlier open may have left a lock file here, and create_directories fails when a regular
  // file already has the name. Removing a file that does not exist is no error.
  std::filesystem::remove(lock);
  std::filesystem::create_directories(lock);
}
// Takes the folder away again so that the lock file can be created as usual. The store file itself
// is not touched, so what was saved before the fault can be read afterwards.
void clear_store_fault(const pelmor::testing::StoreFolder& store) {
  std::filesystem::path lock = store.file(kStorePath);
  lock += ".lock";
  std::filesystem::remove_all(lock);
}

// No store has been opened yet in this test, so the enable fails at opening the store. Everything
// it may have changed by then must be back in place when the reply arrives.
TEST_F(PerformanceModeTest, AnEnableThatCannotBeStoredLeavesTheMachineAsItWas) {
  plant_store_fault(store_);
  const std::string before = sim_->dump_image();
  log::testing::CaptureOutput capture;
  const InvokeReply refused =
      call("enable_performance_mode", enable_args(kPerformanceModeAllOptions, 30));
  EXPECT_EQ(refused.status, ReplyStatus::kError);
  EXPECT_TRUE(refused.body.starts_with(R"("Failed to create performance mode store: )"))
      << refused.body;
  // The later dump is compared without the protected records, which are checked on their own just
  // below. The earlier dump can be used whole because nothing had been recorded when it was taken.
  EXPECT_EQ(testing::without_protected_records(sim_->dump_image()), before);
  // Looks up the record of the signed-in account directly. It must be absent, because a record
  // left by the failed enable would vouch for a state that never reached the store.
  EXPECT_EQ(sim_->protected_records()
                .get(context::account_record_store("StateRecords", sim_->identity().token().sid),
                     "PerformanceMode")
                .value(),
            std::nullopt);
  for (const char* name : {"DiagTrack", "SysMain", "WSearch"}) {
    EXPECT_EQ(service_state(name), windows::kServiceRunning) << name;
  }
  EXPECT_EQ(sim_->power_schemes().active_guid(), kBalanced);
  EXPECT_EQ(game_class(), kNormalPriorityClass);
  EXPECT_TRUE(events_->events().empty());
  // Taking back a failed enable is not an effect that went wrong, so it must not log effect
  // warnings.
  EXPECT_TRUE(capture.find(log::Level::warn, "Performance mode effect warning").empty());
  // Nothing is left in memory either, and a new foreground is not raised.
  testing::expect_nothing_left_in_memory(state());
  testing::expect_a_new_foreground_not_raised(*sim_, clock_);

  // Once the store takes it, the same enable records the machine as it really was.
  clear_store_fault(store_);
  expect_ok("enable_performance_mode", enable_args(kPerformanceModeAllOptions, 30), "null");
  const PerformanceModeActiveState active = stored_active();
  // Shows that the failed attempt really went back. Had the high performance plan stayed active,
  // this enable would have recorded that plan as the original one, and the disable could never
  // return to the balanced plan.
  EXPECT_EQ(active.original_power_scheme, kBalanced);
  ASSERT_TRUE(active.modified_services);
  EXPECT_EQ(active.modified_services->size(), 3u);
  expect_ok("disable_performance_mode", "{}", "null");
  EXPECT_EQ(sim_->power_schemes().active_guid(), kBalanced);
  EXPECT_EQ(service_state("SysMain"), windows::kServiceRunning);
}

// The first enable leaves the priority option off and the renewal turns it on. The renewal
// therefore has two changes of its own to take back, the stop of SysMain and the boost of the
// game, on top of effects that have to stay.
TEST_F(PerformanceModeTest, ARenewalThatCannotBeStoredTakesBackOnlyWhatItChanged) {
  const char* first_settings =
      R"({"disable_background_services":true,"optimize_process_priority":false,"aggressive_power_mode":true})";
  expect_ok("enable_performance_mode", enable_args(first_settings, 30), "null");
  const json::Value recorded = stored();
  // Someone starts a service again; the renewal would stop it, but cannot record that.
  auto sysmain = *sim_->services().get("SysMain");
  sysmain.state = windows::kServiceRunning;
  sim_->services().put(sysmain);
  plant_store_fault(store_);
  const InvokeReply refused =
      call("enable_performance_mode", enable_args(kPerformanceModeAllOptions, 60));
  EXPECT_EQ(refused.status, ReplyStatus::kError);
  // The error is about persisting, not about creating the store as in the test before. The first
  // enable already opened the store, so here the fault is met only when the new state is saved.
  EXPECT_TRUE(
      refused.body.starts_with(R"("Failed to persist store value for key 'active_state': )"))
      << refused.body;
  // What the first enable did stays; what the renewal did is gone.
  EXPECT_EQ(service_state("SysMain"), windows::kServiceRunning);
  EXPECT_EQ(service_state("DiagTrack"), windows::kServiceStopped);
  EXPECT_EQ(service_state("WSearch"), windows::kServiceStopped);
  EXPECT_EQ(sim_->power_schemes().active_guid(), kHigh);
  // The boost came from the renewal alone, so the game is back at normal although the mode is
  // still on.
  EXPECT_EQ(game_class(), kNormalPriorityClass);
  // The plan was already switched when the renewal ran. The original must still be the balanced
  // plan, or the final disable would go back to the wrong one.
  EXPECT_EQ(get_original_power_scheme(state()).value(), kBalanced);
  const PerformanceModeSettings first{true, false, true};
  EXPECT_EQ(get_settings_from_state(state()).value(), first);
  ASSERT_TRUE(store_settings_in_state(state(), first));
  // The one event is from the first enable. A refused renewal must not announce the end time it
  // failed to store.
  EXPECT_EQ(events_->events().size(), 1u);

  clear_store_fault(store_);
  // The file still holds the complete state of the first enable, which is what lets the disable
  // below restart all three services.
  EXPECT_EQ(stored(), recorded);
  expect_ok("disable_performance_mode", "{}", "null");
  for (const char* name : {"DiagTrack", "SysMain", "WSearch"}) {
    EXPECT_EQ(service_state(name), windows::kServiceRunning) << name;
  }
  EXPECT_EQ(sim_->power_schemes().active_guid(), kBalanced);
}

// A mode with every effect off is still a mode that is on: it is stored, announced and able to
// end. The three false settings are recorded as applied_settings, which differs from having no
// such record at all.
TEST_F(PerformanceModeTest, NoOptionTouchesNothingAndZeroMinutesHasNoEnd) {
  expect_ok(
      "enable_performance_mode",
      enable_args(
          R"({"disable_background_services":false,"optimize_process_priority":false,"aggressive_power_mode":false})",
          0),
      "null");
  EXPECT_EQ(service_state("DiagTrack"), windows::kServiceRunning);
  EXPECT_EQ(
      stored_active(),
      (PerformanceModeActiveState{
          .is_enabled = true, .applied_settings = PerformanceModeSettings{false, false, false}}));
  EXPECT_EQ(events_->events().at(0).payload, state_event(true, ""));
}

// A second enable meets a machine that the first has already changed. If it recorded afresh, it
// would take the high performance plan and the raised priority for the originals, and the undo
// would then restore the wrong values.
TEST_F(PerformanceModeTest, EnablingWhileOnKeepsWhatWasRecorded) {
  expect_ok("enable_performance_mode", enable_args(kPerformanceModeAllOptions, 30), "null");
  // The lock is a temporary that ends with this statement, and only a copy of the task handle is
  // kept. Keeping the lock in a variable would have it still held when the second enable needs it.
  const runtime::TaskHandle first_worker = (*lock_process_priority_state(state()))->worker;
  ASSERT_TRUE(first_worker);
  // Someone starts a service again meanwhile; the second enable stops it without a new record.
  auto sysmain = *sim_->services().get("SysMain");
  sysmain.state = windows::kServiceRunning;
  sim_->services().put(sysmain);
  expect_ok("enable_performance_mode", enable_args(kPerformanceModeAllOptions, 60), "null");
  const PerformanceModeActiveState active = stored_active();
  ASSERT_TRUE(active.modified_services);
  // Three records and not four: SysMain was stopped a second time but keeps its first record.
  EXPECT_EQ(active.modified_services->size(), 3u);
  EXPECT_EQ(active.original_power_scheme, kBalanced);
  // The recorded class is normal although the game was already at above normal when the second
  // enable ran.
  EXPECT_EQ(active.process_priority, (ProcessPriorityRecord{kGame, kNormalPriorityClass}));
  // The end time is the one thing that is replaced. It is 60 minutes from now, not the first 30
  // and not the sum of both.
  EXPECT_EQ(active.end_time, "2024-01-01T01:00:00+00:00");
  EXPECT_EQ(service_state("SysMain"), windows::kServiceStopped);
  // With the first worker stopped, nothing follows the foreground any more: no second one runs.
  first_worker.cancel();
  const std::uint32_t editor = sim_->processes().add("editor.exe", 1, false, 9100);
  ASSERT_TRUE(sim_->processes().set_foreground(editor, 9104));
  // Four seconds cover two refreshes of two seconds each. A second worker started by the renewal
  // would have raised the editor by then.
  clock_.advance(std::chrono::seconds(4));
  EXPECT_EQ(sim_->processes().priority_class_of(editor), kNormalPriorityClass);
  expect_ok("disable_performance_mode", "{}", "null");
  EXPECT_EQ(sim_->power_schemes().active_guid(), kBalanced);
  // The undo of the boost uses the record and does not depend on a running worker, which was
  // cancelled above.
  EXPECT_EQ(game_class(), kNormalPriorityClass);
}

TEST_F(PerformanceModeTest, UndoWorksFromTheRecordNotFromTheSettings) {
  expect_ok(
      "enable_performance_mode",
      enable_args(
          R"({"disable_background_services":true,"optimize_process_priority":false,"aggressive_power_mode":true})",
          30),
      "null");
  // All settings are now false in the store, while the active state still records stopped services
  // and a switched plan. An undo guided by the settings would do nothing here.
  expect_ok(
      "save_performance_mode_settings",
      R"({"settings":{"disable_background_services":false,"optimize_process_priority":false,"aggressive_power_mode":false}})",
      "null");
  // A fresh process knows nothing in memory: only the store tells what to undo.
  commands::AppHandle fresh;
  testing::manage_machine(fresh, sim_->machine());
  commands::CommandTable table{runtime_};
  ASSERT_EQ(install_performance_mode_over(table, fresh, files_source()),
            std::vector<std::string>{});
  fresh.state().get<PerformanceModeState>()->service_wait = state().service_wait;
  // The fresh state never saw the enable. The services and the plan can only come back if the
  // disable reads its records from the store.
  EXPECT_EQ(pelmor::testing::call_command(table, fresh, "disable_performance_mode", "{}").body,
            "null");
  EXPECT_EQ(service_state("WSearch"), windows::kServiceRunning);
  EXPECT_EQ(sim_->power_schemes().active_guid(), kBalanced);
}

// Two records that must not lead to a start, for different reasons. Spooler is outside the set the
// mode may touch, whatever the record says, and SysMain is in the set but is recorded as not
// running before.
TEST_F(PerformanceModeTest, AStoredRecordOutsideTheSetIsSkippedWithAWarning) {
  auto spooler = *sim_->services().get("Spooler");
  // Stopped by hand, so that a start by the undo would be visible in its state.
  spooler.state = windows::kServiceStopped;
  sim_->services().put(spooler);
  expect_ok(
      "save_performance_mode_active_state",
      R"({"activeState":{"is_enabled":true,"modified_services":[{"name":"Spooler","original_startup_type":"automatic","was_running":true},{"name":"SysMain","original_startup_type":"automatic","was_running":false}]}})",
      "null");
  log::testing::CaptureOutput capture;
  expect_ok("disable_performance_mode", "{}", "null");
  EXPECT_EQ(service_state("Spooler"), windows::kServiceStopped);
  const auto warnings = capture.find(log::Level::warn, "Performance mode effect warning");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].field_text("action"), "disable performance mode");
  EXPECT_EQ(warnings[0].field_text("warning"),
            "Background services: skipped Spooler, which is not one of the background services");
  // Counts requests instead of reading the state. SysMain is running in this test anyway, so its
  // state could not show whether a start was asked for.
  EXPECT_EQ(sim_->services().counters("SysMain").start_requests, 0u);
}

TEST_F(PerformanceModeTest, AMissingServiceIsSkippedAndFailuresMakeOneWarning) {
  // Each service takes a different path. DiagTrack runs but will refuse to stop, SysMain runs
  // although its start type is disabled, and WSearch is already stopped.
  auto machine = windows::sim::SimMachine::from_image(R"({"services":{
      "DiagTrack":{"state":4,"start_type":2},"SysMain":{"state":4,"start_type":4},
      "WSearch":{"state":1,"start_type":3}}})");
  ASSERT_TRUE(machine);
  machine->add_fault({.call = "services.control", .path = "DiagTrack", .code = 5});
  windows::ServiceWaitClock wait = state().service_wait;
  const ServicesOutcome outcome = disable_background_services(machine->services(), {}, wait);
  ASSERT_TRUE(outcome.records);
  // Only a service that was really stopped gets a record. WSearch had nothing to stop, so it
  // yields neither a record nor a failure, and DiagTrack yields a failure alone.
  EXPECT_EQ(*outcome.records, (std::vector<ServiceStateRecord>{{"SysMain", "disabled", true}}));
  ASSERT_EQ(outcome.failures.size(), 1u);
  EXPECT_TRUE(outcome.failures[0].starts_with("DiagTrack: Access is denied."))
      << outcome.failures[0];
  // A disabled start type is recorded as such and left as it is; stopping the service does not
  // change it.
  EXPECT_EQ(machine->services().get("SysMain")->start_type, windows::kServiceDisabled);
  EXPECT_EQ(machine->services().get("DiagTrack")->state, windows::kServiceRunning);

  sim_->add_fault(
      {.call = "services.control", .path = "SysMain", .code = 5, .times = std::nullopt});
  log::testing::CaptureOutput capture;
  // The same failure seen through the command. The enable still answers success, the refused
  // service is logged in one warning, and the stored state lists the two services that did stop.
  expect_ok(
      "enable_performance_mode",
      enable_args(
          R"({"disable_background_services":true,"optimize_process_priority":false,"aggressive_power_mode":false})",
          30),
      "null");
  const auto warnings = capture.find(log::Level::warn, "Performance mode effect warning");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].field_text("warning")->starts_with("Background services: SysMain: "));
  EXPECT_EQ(stored_active().modified_services->size(), 2u);
}

// The choice goes by rank and not by the order of the installed list: ultimate wins although high
// comes first. Identifiers are compared without regard to case, and the answer has the lowercase
// form of the constants.
TEST_F(PerformanceModeTest, TheAggressiveSchemeIsTheFirstInstalledAndUndoOnlyGoesToAnInstalledOne) {
  EXPECT_EQ(choose_aggressive_scheme(
                {{std::string(kHigh), "High"}, {std::string(kUltimate), "Ultimate"}}),
            kUltimate);
  EXPECT_EQ(choose_aggressive_scheme({{"8C5E7FDA-E8BF-4A96-9A85-A6E23A8C635C", "High"}}), kHigh);
  EXPECT_EQ(choose_aggressive_scheme({{std::string(kBalanced), "Balanced"}}), std::nullopt);

  const std::string aggressive_only =
      R"({"disable_background_services":false,"optimize_process_priority":false,"aggressive_power_mode":true})";
  sim_->power_schemes().install({std::string(kUltimate), "Ultimate Performance"});
  expect_ok("enable_performance_mode", enable_args(aggressive_only, 30), "null");
  EXPECT_EQ(sim_->power_schemes().active_guid(), kUltimate);
  // The scheme to go back to was removed meanwhile: nothing is switched.
  expect_ok(
      "save_performance_mode_active_state",
      R"({"activeState":{"is_enabled":true,"original_power_scheme":"00000000-0000-0000-0000-000000000001"}})",
      "null");
  // Empties the original plan held in memory, so the disable has to use the one that was just
  // stored, which names a plan that is not installed.
  ASSERT_TRUE(take_original_power_scheme(state()));
  log::testing::CaptureOutput capture;
  expect_ok("disable_performance_mode", "{}", "null");
  // An undo that cannot find its plan leaves the current one active and warns. The disable itself
  // still succeeds.
  EXPECT_EQ(sim_->power_schemes().active_guid(), kUltimate);
  ASSERT_EQ(capture.find(log::Level::warn, "Performance mode effect warning").size(), 1u);
  EXPECT_EQ(
      capture.find(log::Level::warn, "Performance mode effect warning")[0].field_text("warning"),
      "Power scheme: the original power scheme 00000000-0000-0000-0000-000000000001 is not "
      "installed");

  // A machine with the balanced plan alone, so there is nothing to switch to. It gets its own app,
  // table and store folder, so the mode already used above plays no part.
  auto bare = windows::sim::SimMachine::from_image(
      R"({"power_schemes":{"active":"381b4222-f694-41f0-9685-ff5bb260df2e","schemes":{"381b4222-f694-41f0-9685-ff5bb260df2e":"Balanced"}}})");
  ASSERT_TRUE(bare);
  commands::AppHandle other;
  testing::manage_machine(other, bare->machine());
  commands::CommandTable table{runtime_};
  pelmor::testing::StoreFolder folder;
  ASSERT_EQ(install_performance_mode_over(table, other, folder.source()),
            std::vector<std::string>{});
  EXPECT_EQ(pelmor::testing::call_command(table, other, "enable_performance_mode",
                                          enable_args(aggressive_only, 30))
                .body,
            "null");
  const auto warnings = capture.find(log::Level::warn, "Performance mode effect warning");
  // The capture has been open since the disable above, so that warning is counted again and the
  // new one is at index 1.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[1].field_text("warning"),
            "Power scheme: no high-performance power scheme is installed");
  // No plan was activated at all, not even the balanced one a second time.
  EXPECT_EQ(bare->power_schemes().activations(), std::vector<std::string>{});
}

// Boosting means reaching at least above normal. The idle, below normal and normal classes are
// raised to it, and a process already at that class or higher keeps its own, since lowering it
// would slow down the program the mode is meant to help.
TEST_F(PerformanceModeTest, ABoostOnlyRaises) {
  struct Case {
    std::uint32_t before;
    std::uint32_t after;
  };
  const Case cases[] = {{kIdlePriorityClass, kAboveNormalPriorityClass},
                        {kBelowNormalPriorityClass, kAboveNormalPriorityClass},
                        {kNormalPriorityClass, kAboveNormalPriorityClass},
                        {kAboveNormalPriorityClass, kAboveNormalPriorityClass},
                        {kHighPriorityClass, kHighPriorityClass},
                        {kRealtimePriorityClass, kRealtimePriorityClass}};
  windows::Processes& processes = sim_->machine().processes();
  for (const Case& c : cases) {
    sim_->processes().put_priority_class(kGame, c.before);
    auto record = boost_process_priority(processes, kGame);
    ASSERT_TRUE(record) << record.error();
    // A record is returned even when nothing was raised, and it holds the class from before the
    // call.
    EXPECT_EQ(*record, (ProcessPriorityRecord{kGame, c.before}));
    EXPECT_EQ(game_class(), c.after) << c.before;
    // Putting the record back restores a raised class and leaves every other alone.
    EXPECT_EQ(restore_boosted_priority(processes, *record).value(), c.after != c.before);
    EXPECT_EQ(game_class(), c.before);
  }
  // Process 4 refuses to be opened. That is reported as an error with the system's text and not as
  // a boost without effect.
  auto refused = boost_process_priority(processes, 4);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("OpenProcess failed for 4: Access is denied."))
      << refused.error();
}

// Above normal is the one class a boost sets, so the restore takes it as the sign that the process
// is still the boosted one. At another class the process has changed since, or its id now belongs
// to a different program.
TEST_F(PerformanceModeTest, ARecordIsRestoredOnlyWhileItsProcessRunsAtAboveNormal) {
  windows::Processes& processes = sim_->machine().processes();
  // A reused process id now runs at normal (or high) by its own choice: left alone.
  for (const std::uint32_t now : {kNormalPriorityClass, kHighPriorityClass}) {
    sim_->processes().put_priority_class(kGame, now);
    EXPECT_EQ(restore_boosted_priority(processes, {kGame, kIdlePriorityClass}).value(), false);
    EXPECT_EQ(game_class(), now);
  }
  // A stored real-time class is never set.
  sim_->processes().put_priority_class(kGame, kAboveNormalPriorityClass);
  // The process is at above normal here, so the refusal is due to the recorded class alone. A
  // stored state must not be able to lift a program to real-time, where it could starve the rest
  // of the system.
  EXPECT_EQ(restore_boosted_priority(processes, {kGame, kRealtimePriorityClass}).value(), false);
  EXPECT_EQ(game_class(), kAboveNormalPriorityClass);
  // A process that is gone is an error and not false, so a caller can tell it apart from one that
  // was left alone.
  auto gone = restore_boosted_priority(processes, {12345, kNormalPriorityClass});
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().starts_with("OpenProcess failed for 12345: ")) << gone.error();
}

// The foreground is followed by polling every two seconds. At each change the old process gets its
// class back, the new one is raised and the stored record moves to the new one, so that an undo
// after a crash lowers the right process.
TEST_F(PerformanceModeTest, TheWorkerFollowsTheForeground) {
  const std::uint32_t editor = sim_->processes().add("editor.exe", 1, false, 9100);
  expect_ok(
      "enable_performance_mode",
      enable_args(
          R"({"disable_background_services":false,"optimize_process_priority":true,"aggressive_power_mode":false})",
          0),
      "null");
  // The first boost is part of the enable itself and does not wait for the worker.
  EXPECT_EQ(game_class(), kAboveNormalPriorityClass);
  ASSERT_TRUE(sim_->processes().set_foreground(editor, 9104));
  clock_.advance(std::chrono::seconds(1));
  EXPECT_EQ(game_class(), kAboveNormalPriorityClass) << "refreshed before two seconds";
  clock_.advance(std::chrono::seconds(1));
  EXPECT_EQ(game_class(), kNormalPriorityClass);
  EXPECT_EQ(sim_->processes().priority_class_of(editor), kAboveNormalPriorityClass);
  // The store is updated with the switch. If it still named the game, a restart would leave the
  // editor raised for good.
  EXPECT_EQ(stored_active().process_priority,
            (ProcessPriorityRecord{editor, kNormalPriorityClass}));
  // The system process owns the foreground: nothing changes.
  ASSERT_TRUE(sim_->processes().set_foreground(4, 8));
  // The new foreground cannot be opened, so there is nothing to move the boost to. The editor
  // keeps it and its record, which the disable then uses.
  clock_.advance(std::chrono::seconds(2));
  EXPECT_EQ(sim_->processes().priority_class_of(editor), kAboveNormalPriorityClass);
  expect_ok("disable_performance_mode", "{}", "null");
  EXPECT_EQ(sim_->processes().priority_class_of(editor), kNormalPriorityClass);
  clock_.advance(std::chrono::seconds(4));
  EXPECT_EQ(game_class(), kNormalPriorityClass) << "the worker outlived the mode";
}

// Having no foreground window and having a window whose process cannot be determined are reported
// with different texts. A foreground thread of 0 produces the second case, and clearing the
// foreground the first.
TEST(ForegroundProcess, ResolutionFailures) {
  auto machine = windows::sim::SimMachine::from_image(
      R"({"processes":[{"exe":"game.exe","pid":900,"foreground_thread":0}]})");
  ASSERT_TRUE(machine);
  EXPECT_EQ(resolve_foreground_process_id(machine->machine().processes()).error(),
            "Failed to resolve foreground process ID");
  machine->processes().clear_foreground();
  EXPECT_EQ(resolve_foreground_process_id(machine->machine().processes()).error(),
            "No foreground window found");
  ASSERT_TRUE(machine->processes().set_foreground(900, 904));
  EXPECT_EQ(resolve_foreground_process_id(machine->machine().processes()), 900u);
}

TEST_F(PerformanceModeTest, TheTimerEndsAnExpiredMode) {
  expect_ok("enable_performance_mode", enable_args(kPerformanceModeAllOptions, 1), "null");
  // The timer is not started by the install or the enable. A test that wants the expiry has to
  // spawn it on the runtime.
  runtime::spawn(runtime_, run_performance_mode_timer(app_));
  // The mode ends at second 60. At 59 it must still be on, and the two seconds added below bring
  // the clock to 61, past the end.
  clock_.advance(std::chrono::seconds(59));
  EXPECT_EQ(service_state("DiagTrack"), windows::kServiceStopped);
  log::testing::CaptureOutput capture;
  clock_.advance(std::chrono::seconds(2));
  EXPECT_EQ(service_state("DiagTrack"), windows::kServiceRunning);
  EXPECT_EQ(sim_->power_schemes().active_guid(), kBalanced);
  EXPECT_EQ(game_class(), kNormalPriorityClass);
  EXPECT_EQ(stored_active(), PerformanceModeActiveState{});
  // The expiry is announced before the undo reports the changed state, and it carries no data. A
  // manual disable sends the last event alone.
  EXPECT_EQ(events_->events(),
            (std::vector<Emitted>{
                {std::string(kStateChangedEvent), state_event(true, "2024-01-01T00:01:00+00:00")},
                {std::string(kExpiredEvent), "null"},
                {std::string(kStateChangedEvent), state_event(false, "")}}));
  EXPECT_TRUE(capture.contains(log::Level::info,
                               "Performance mode automatically disabled due to expiration"));
}

TEST_F(PerformanceModeTest, TheTimerBacksOffAfterFailedChecks) {
  store_unavailable_ = true;
  log::testing::CaptureOutput capture;
  runtime::spawn(runtime_, run_performance_mode_timer(app_));
  // The first check runs at once, and each failure doubles the next wait up to 32 seconds. The
  // checks fall at seconds 0, 2, 6, 14, 30, 62 and 94, so the 94 seconds advanced here give seven
  // failures and seven waits.
  clock_.advance(std::chrono::seconds(2 + 4 + 8 + 16 + 32 + 32));
  std::vector<std::string> backoffs;
  for (const auto& event :
       capture.find(log::Level::debug, "Applying exponential backoff due to previous errors")) {
    backoffs.push_back(*event.field_text("backoff_seconds"));
  }
  EXPECT_EQ(backoffs, (std::vector<std::string>{"2", "4", "8", "16", "32", "32", "32"}));
  const auto failures =
      capture.find(log::Level::error, "Failed to check performance mode expiration");
  ASSERT_EQ(failures.size(), 7u);
  // The error count keeps growing after the wait has reached its limit of 32 seconds.
  EXPECT_EQ(failures[6].field_text("consecutive_errors"), "7");
  // Once the store answers again the next check succeeds and the regular minute follows.
  store_unavailable_ = false;
  // The seventh wait is still running and ends exactly here. The check that follows succeeds, so
  // it neither logs a failure nor applies a backoff, and the one after it comes in the regular
  // rhythm.
  clock_.advance(std::chrono::seconds(32));
  clock_.advance(std::chrono::seconds(60));
  EXPECT_EQ(capture.find(log::Level::error, "Failed to check performance mode expiration").size(),
            7u);
  EXPECT_EQ(capture.find(log::Level::debug, "Applying exponential backoff").size(), 7u);
}

TEST_F(PerformanceModeTest, AnUnreadableEndTimeMakesTheTimerUndoTheMode) {
  expect_ok("enable_performance_mode", enable_args(kPerformanceModeAllOptions, 30), "null");
  auto active = stored_active();
  active.end_time = "half past never";
  // Stored as the program itself stores a state, together with its protected record. The
  // unreadable end time is then the one thing wrong with it.
  ASSERT_TRUE(store_bound_active_state(app_, files_source(), active));
  log::testing::CaptureOutput capture;
  runtime::spawn(runtime_, run_performance_mode_timer(app_));
  // One second is enough because the timer makes its first check as soon as it runs.
  clock_.advance(std::chrono::seconds(1));
  const auto errors =
      capture.find(log::Level::error, "Failed to check performance mode expiration");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].field_text("error")->starts_with("Failed to parse end time: "));
  // A mode whose end cannot be read would otherwise never expire. The timer logs the error once,
  // undoes the mode and stores a default state, so the checks of the next two minutes find nothing
  // to complain about.
  EXPECT_EQ(service_state("WSearch"), windows::kServiceRunning);
  EXPECT_EQ(stored_active(), PerformanceModeActiveState{});
  EXPECT_EQ(event_names().back(), kStateChangedEvent);
  clock_.advance(std::chrono::seconds(120));
  EXPECT_EQ(capture.find(log::Level::error, "Failed to check").size(), 1u);
}

TEST_F(PerformanceModeTest, StartUpUndoesAnExpiredModeAndReappliesARunningOne) {
  struct Case {
    const char* end_time;  // null: none
    bool reapplied;
  };
  // The clock stands at midnight on 2024-01-01 throughout. The first end is one minute in the past
  // and the third half an hour ahead. An unreadable end counts as expired, while a missing end
  // means the mode runs on.
  const Case cases[] = {{"2023-12-31T23:59:00+00:00", false},
                        {"not a time", false},
                        {"2024-01-01T00:30:00+00:00", true},
                        {nullptr, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.end_time ? c.end_time : "no end time");
    expect_ok("enable_performance_mode", enable_args(kPerformanceModeAllOptions, 0), "null");
    auto active = stored_active();
    // The enable above set no end, so the time of the case is written into the record it left. The
    // services, plan and priority in that record remain real ones.
    active.end_time = c.end_time ? std::optional<std::string>(c.end_time) : std::nullopt;
    ASSERT_TRUE(store_bound_active_state(app_, files_source(), active));
    // A restart: a new process with an empty state over the same machine and store.
    commands::AppHandle fresh;
    testing::manage_machine(fresh, sim_->machine());
    auto events = std::make_shared<core::RecordingEventSink>();
    fresh.state().manage<core::EventSink>(events);
    commands::CommandTable table{runtime_};
    ASSERT_EQ(install_performance_mode_over(table, fresh, files_source()),
              std::vector<std::string>{});
    fresh.state().get<PerformanceModeState>()->service_wait = state().service_wait;
    // The old process's worker is gone with it.
    {
      // The lock is held for this block only. The next round enables through the same state and
      // needs it again. Resetting the record makes that enable record the game afresh.
      auto part = lock_process_priority_state(state());
      (*part)->worker.cancel();
      (*part)->active = false;
      (*part)->record.reset();
    }
    // The machine is still in the changed condition here: services stopped, high performance plan
    // active, game raised. Starting again therefore means either undoing all that or carrying on
    // with it.
    restore_performance_mode_on_startup(fresh);
    const std::uint32_t running = c.reapplied ? windows::kServiceStopped : windows::kServiceRunning;
    EXPECT_EQ(service_state("SysMain"), running);
    EXPECT_EQ(sim_->power_schemes().active_guid(), c.reapplied ? kHigh : kBalanced);
    EXPECT_EQ(game_class(), c.reapplied ? kAboveNormalPriorityClass : kNormalPriorityClass);
    // Either outcome sends exactly one state event, and it goes to the new process's sink. An
    // expired mode sends no separate expiry event at start-up.
    ASSERT_EQ(events->events().size(), 1u);
    EXPECT_EQ(events->events()[0].payload,
              state_event(c.reapplied, c.reapplied && c.end_time ? c.end_time : ""));
    const PerformanceModeActiveState after = stored_active();
    EXPECT_EQ(after.is_enabled, c.reapplied);
    if (c.reapplied) {
      // The resume keeps the records of the first enable. Recording anew would find the services
      // stopped and the high performance plan active and would lose what to go back to.
      EXPECT_EQ(after.original_power_scheme, kBalanced);
      EXPECT_EQ(after.modified_services->size(), 3u);
      EXPECT_EQ(get_settings_from_state(*fresh.state().get<PerformanceModeState>()).value(),
                *json::from_text<PerformanceModeSettings>(kPerformanceModeAllOptions));
      // Also returns the machine to its starting point, which the next case relies on.
      EXPECT_EQ(pelmor::testing::call_command(table, fresh, "disable_performance_mode", "{}").body,
                "null");
    }
    EXPECT_EQ(service_state("SysMain"), windows::kServiceRunning);
    EXPECT_EQ(sim_->power_schemes().active_guid(), kBalanced);
    EXPECT_EQ(game_class(), kNormalPriorityClass);
  }
}

// A store whose file another process keeps locked ends after the bounded wait, and the record
// accepts only what the file holds, during the wait as after it.
TEST_F(PerformanceModeTest, AStoreBehindALockHeldElsewhereEndsWithinItsBoundAndWidensNothing) {
  PerformanceModeActiveState on;
  on.is_enabled = true;
  on.original_power_scheme = kBalanced;
  ASSERT_TRUE(store_bound_active_state(app_, files_source(), on));
  // Reads the protected record of the signed-in account, which says which state the program stored
  // itself. The file can be changed by others, so the two are compared at start-up.
  const auto record = [this] {
    return sim_->protected_records()
        .get(context::account_record_store("StateRecords", sim_->identity().token().sid),
             "PerformanceMode")
        .value();
  };
  const std::optional<std::string> record_before = record();
  ASSERT_TRUE(record_before);

  // Another process keeps the store file's lock; the wait runs on a clock of the test's.
  base::ManualClock clock;
  core::DataFileTurnWait wait;
  wait.clock = &clock;
  // Two layers: the outer one tells whether the store paused at all, the inner one whether a
  // record existed at that moment.
  std::optional<std::optional<std::string>> record_seen;
  // Replaces the real pause between two attempts at the lock. It has to advance the clock, because
  // the wait measures its limit on this clock and would otherwise never end.
  wait.sleep = [&](std::chrono::nanoseconds pause) {
    // What the record accepts while the store waits: a sign-out now must find it as it was.
    if (!record_seen) record_seen = record();
    clock.advance(pause);
  };
  // The replaced wait applies while this object lives, so it needs a name. An unnamed temporary
  // would be gone before the store is written.
  const core::ScopedDataFileTurnWait scoped(std::move(wait));
  // Holds the lock until the end of the test, so the save below cannot succeed at any attempt.
  auto held = windows::FileLock::acquire(
      core::data_file_lock_path(store_.data.path() / std::string(kStorePath)));
  ASSERT_TRUE(held) << held.error().message();
  const base::MonoTime start = clock.mono_now();
  // Tries to store a mode that is off. If the record were changed first and the file could not
  // follow, the stored state of the running mode would be dropped at the next start and its
  // changes never undone.
  auto stored = store_bound_active_state(app_, files_source(), PerformanceModeActiveState{});
  ASSERT_FALSE(stored);
  EXPECT_NE(stored.error().find("did not let go of it in time"), std::string::npos)
      << stored.error();
  // The limit is five seconds. The pause that crosses it still runs to its end, so the total may
  // be longer by at most one pause.
  EXPECT_LE(clock.mono_now() - start, std::chrono::seconds(5) + core::DataFileTurnWait{}.pause);
  ASSERT_TRUE(record_seen);
  EXPECT_EQ(*record_seen, record_before);
  EXPECT_EQ(record(), record_before);
  EXPECT_EQ(stored_active(), on);
}

// A state in the file that the program did not store (any process of the user can write it) is
// dropped at start-up with one WARN: nothing on the machine changes, whatever it says. The same
// kind of state stored by the program resumes or is undone.
TEST_F(PerformanceModeTest, StartUpActsOnlyOnAStateTheProgramStored) {
  struct Case {
    const char* name;
    const char* end_time;  // null: none
    // The idle class makes the record visible in the result: restoring it would push the game
    // below its normal class, which no other path in this test does.
    bool priority_record;  // the record says the game ran at idle before the boost
    bool forged;
  };
  const Case cases[] = {{"active", nullptr, false, true},
                        {"active", nullptr, false, false},
                        {"expired", "2023-12-31T23:59:00+00:00", false, true},
                        {"expired", "2023-12-31T23:59:00+00:00", false, false},
                        {"expired with a priority record", "2023-12-31T23:59:00+00:00", true, true},
                        {"expired with a priority record", "2023-12-31T23:59:00+00:00", true, false},
                        {"active with a priority record", nullptr, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.forged ? ", forged" : ", stored"));
    PerformanceModeActiveState active;
    if (c.forged) {
      // Written into the file of a machine where the mode is off: the mode on with every option,
      // and what an undo would put back.
      expect_ok("save_performance_mode_settings",
                std::string(R"({"settings":)") + kPerformanceModeAllOptions + "}", "null");
      active.is_enabled = true;
      active.modified_services = std::vector<ServiceStateRecord>{{"SysMain", "automatic", true}};
      // Differs from the plan that is active, so acting on the forged state would show up as a
      // plan change or at least as a warning.
      active.original_power_scheme = std::string(kUltimate);
    } else {
      // For a stored state the machine must really have been changed by the mode, because the
      // restore is expected to resume or undo those very effects.
      expect_ok("enable_performance_mode", enable_args(kPerformanceModeAllOptions, 0), "null");
      // The old process's worker is gone with it.
      auto part = lock_process_priority_state(state());
      (*part)->worker.cancel();
      (*part)->active = false;
      (*part)->record.reset();
      active = stored_active();
    }
    active.end_time = c.end_time ? std::optional<std::string>(c.end_time) : std::nullopt;
    if (c.priority_record) active.process_priority = ProcessPriorityRecord{kGame, kIdlePriorityClass};
    // The two writers make the difference between the cases. The first changes the file alone; the
    // second also updates the protected record that the start-up compares with the file.
    if (c.forged) {
      ASSERT_TRUE(write_stored_active_state(files_source(), active));
    } else {
      ASSERT_TRUE(store_bound_active_state(app_, files_source(), active));
    }
    // Taken just before the start-up. The protected records are left out because the restore may
    // rewrite them when it drops a state.
    const std::string machine_before = testing::without_protected_records(sim_->dump_image());
    commands::AppHandle fresh;
    testing::manage_machine(fresh, sim_->machine());
    auto events = std::make_shared<core::RecordingEventSink>();
    fresh.state().manage<core::EventSink>(events);
    commands::CommandTable table{runtime_};
    ASSERT_EQ(install_performance_mode_over(table, fresh, files_source()),
              std::vector<std::string>{});
    fresh.state().get<PerformanceModeState>()->service_wait = state().service_wait;
    log::testing::CaptureOutput capture;
    restore_performance_mode_on_startup(fresh);
    // A function and not a number, since the count is needed again after the second start.
    const auto dropped = [&] {
      return capture
          .find(log::Level::warn,
                "Dropped a performance mode state that pelmor did not store; nothing of it is "
                "applied or restored")
          .size();
    };
    if (c.forged) {
      EXPECT_EQ(dropped(), 1u);
      EXPECT_EQ(testing::without_protected_records(sim_->dump_image()), machine_before);
      EXPECT_EQ(service_state("SysMain"), windows::kServiceRunning);
      EXPECT_EQ(sim_->power_schemes().active_guid(), kBalanced);
      EXPECT_EQ(game_class(), kNormalPriorityClass);
      EXPECT_TRUE(events->events().empty());
      // The forged state is replaced in the file by a default one, and that is why the second
      // start below stays silent.
      EXPECT_EQ(stored_active(), PerformanceModeActiveState{});
      // Dropped once: the next start finds nothing to warn about.
      restore_performance_mode_on_startup(fresh);
      EXPECT_EQ(dropped(), 1u);
      // Nothing was changed on the machine in a forged case, so there is no mode to switch off
      // before the next round.
      continue;
    }
    EXPECT_EQ(dropped(), 0u);
    ASSERT_EQ(events->events().size(), 1u);
    const bool resumed = c.end_time == nullptr;
    EXPECT_EQ(service_state("SysMain"),
              resumed ? windows::kServiceStopped : windows::kServiceRunning);
    EXPECT_EQ(sim_->power_schemes().active_guid(), resumed ? kHigh : kBalanced);
    // An undo puts back the class the record names, not a fixed one. With the idle record the game
    // ends at idle, although it ran at normal before the enable.
    EXPECT_EQ(game_class(), resumed             ? kAboveNormalPriorityClass
                            : c.priority_record ? kIdlePriorityClass
                                                : kNormalPriorityClass);
    EXPECT_EQ(stored_active().is_enabled, resumed);
    if (resumed) {
      EXPECT_EQ(pelmor::testing::call_command(table, fresh, "disable_performance_mode", "{}").body,
                "null");
    }
    // The case with the idle record leaves the game at idle. It is set back to normal here so that
    // the next round starts from the same machine.
    ASSERT_TRUE(restore_process_priority(sim_->processes(), {kGame, kNormalPriorityClass}));
    EXPECT_EQ(service_state("SysMain"), windows::kServiceRunning);
    EXPECT_EQ(sim_->power_schemes().active_guid(), kBalanced);
  }
}

// Another run of the program over this machine: a new process with an empty state, the given
// account's token and that account's data folder.
struct LaterRun {
  // The account is switched before the install, because the protected record is kept per account.
  // The switch stays on the simulated machine after this object is gone, so a test that goes back
  // to the first account has to set its token again.
  LaterRun(runtime::Runtime& runtime, windows::sim::SimMachine& sim,
           const windows::sim::SimIdentity::Token& account, core::KvStoreFilesSource files,
           const windows::ServiceWaitClock& wait)
      : table(runtime) {
    sim.identity().set(account);
    testing::manage_machine(app, sim.machine());
    app.state().manage<core::EventSink>(events);
    // An EXPECT, since an ASSERT contains a return statement that a constructor cannot use.
    EXPECT_EQ(install_performance_mode_over(table, app, std::move(files)),
              std::vector<std::string>{});
    app.state().get<PerformanceModeState>()->service_wait = wait;
  }
  InvokeReply call(std::string name, std::string_view args = "{}") {
    return pelmor::testing::call_command(table, app, std::move(name), args);
  }

  commands::AppHandle app;
  commands::CommandTable table;
  std::shared_ptr<core::RecordingEventSink> events = std::make_shared<core::RecordingEventSink>();
};

// Copies the current token and changes only the name and the identifier, so the two accounts
// differ in nothing else.
windows::sim::SimIdentity::Token second_account(windows::sim::SimMachine& sim) {
  windows::sim::SimIdentity::Token token = sim.identity().token();
  token.account = "Second";
  token.sid = "S-1-5-21-1004336348-1177238915-682003330-1002";
  return token;
}

// A's mode is on; B, another account of the machine with its own data folder, runs the program,
// which stores a state of its own and switches its mode on and off. A's next start still resumes
// A's state, and A's disable puts back A's services, plan and priority.
TEST_F(PerformanceModeTest, AnotherAccountsSwitchesLeaveThisAccountsModeToRestore) {
  // A copy taken before the second account signs in, which replaces the token on the shared
  // machine.
  const windows::sim::SimIdentity::Token a = sim_->identity().token();
  expect_ok("enable_performance_mode", enable_args(kPerformanceModeAllOptions, 0), "null");
  {
    // The old process's worker is gone with it.
    auto part = lock_process_priority_state(state());
    (*part)->worker.cancel();
    (*part)->active = false;
    (*part)->record.reset();
  }
  // Declared outside the block so that the folder outlives the run that uses it.
  pelmor::testing::StoreFolder b_store;
  {
    LaterRun b(runtime_, *sim_, second_account(*sim_), b_store.source(), state().service_wait);
    restore_performance_mode_on_startup(b.app);
    // The second account has its own folder and record, so it sees a mode that is off although the
    // machine still carries the first account's changes.
    EXPECT_EQ(b.call("get_performance_mode_status").body,
              R"({"is_enabled":false,"end_time":null,"modified_services":null,)"
              R"("original_power_scheme":null,"process_priority":null})");
    // With every effect off, the second account's switch writes its own state and record but
    // leaves the machine alone. If the records were shared, this would replace the first
    // account's.
    const std::string nothing_on =
        R"({"disable_background_services":false,"optimize_process_priority":false,)"
        R"("aggressive_power_mode":false})";
    EXPECT_EQ(b.call("enable_performance_mode", enable_args(nothing_on, 0)).body, "null");
    EXPECT_EQ(b.call("disable_performance_mode").body, "null");
  }
  // Still stopped: the second account's disable had no service records, so it started nothing.
  for (const char* name : {"DiagTrack", "SysMain", "WSearch"}) {
    EXPECT_EQ(service_state(name), windows::kServiceStopped) << name;
  }
  LaterRun again(runtime_, *sim_, a, files_source(), state().service_wait);
  log::testing::CaptureOutput capture;
  restore_performance_mode_on_startup(again.app);
  // A warning here would mean that the first account's record no longer matched its file, and its
  // services would have stayed stopped.
  EXPECT_TRUE(capture.find(log::Level::warn, "Dropped a performance mode state").empty());
  EXPECT_TRUE(stored_active().is_enabled);
  EXPECT_EQ(again.call("disable_performance_mode").body, "null");
  for (const char* name : {"DiagTrack", "SysMain", "WSearch"}) {
    EXPECT_EQ(service_state(name), windows::kServiceRunning) << name;
  }
  EXPECT_EQ(sim_->power_schemes().active_guid(), kBalanced);
  EXPECT_EQ(game_class(), kNormalPriorityClass);
}

// The resume applies what the bound state records, never the settings of the store, which any
// process of the user can write: with every setting forged to true it stops only what the state
// names and switches no plan it does not record. A state of an older build, without the effects
// it was switched on with, resumes only what it names.
TEST_F(PerformanceModeTest, AForgedSettingsKeyDoesNotWidenTheResume) {
  struct Case {
    const char* name;
    // The bound state the last run left: stored through the mode, or as an older build did.
    std::function<void()> switch_on;
    // What the resume may stop, taken from the records in the state. Services missing from this
    // list must keep running even though the stored settings ask for all of them.
    std::vector<std::string> stopped;  // by the resume
    bool raised;                       // the game by the resume
  };
  const std::string nothing_on =
      R"({"disable_background_services":false,"optimize_process_priority":false,)"
      R"("aggressive_power_mode":false})";
  // The functions refer to the fixture and to nothing_on, so this table must not outlive the test
  // body.
  const Case cases[] = {
      {"every effect off",
       [&] { expect_ok("enable_performance_mode", enable_args(nothing_on, 0), "null"); },
       {},
       false},
      {"an older build's state naming SysMain",
       [&] {
         // Leaves applied_settings unset, as a state without that key would be read. The resume
         // then has to work out the effects from the records: one service here, the priority of
         // the game in the next case.
         PerformanceModeActiveState old;
         old.is_enabled = true;
         old.modified_services = std::vector<ServiceStateRecord>{{"SysMain", "automatic", true}};
         ASSERT_TRUE(store_bound_active_state(app_, files_source(), old));
       },
       {"SysMain"},
       false},
      {"an older build's state with a priority record",
       [&] {
         PerformanceModeActiveState old;
         old.is_enabled = true;
         old.process_priority = ProcessPriorityRecord{kGame, kNormalPriorityClass};
         ASSERT_TRUE(store_bound_active_state(app_, files_source(), old));
       },
       {},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.switch_on();
    // Has to come after switch_on, because an enable stores its own settings and would overwrite
    // the forged ones.
    put_stored("settings", kPerformanceModeAllOptions);
    LaterRun next(runtime_, *sim_, sim_->identity().token(), files_source(), state().service_wait);
    restore_performance_mode_on_startup(next.app);
    for (const char* name : {"DiagTrack", "SysMain", "WSearch"}) {
      const bool stopped = std::ranges::find(c.stopped, name) != c.stopped.end();
      EXPECT_EQ(service_state(name), stopped ? windows::kServiceStopped : windows::kServiceRunning)
          << name;
    }
    // The forged settings ask for the high performance plan, but none of the states records an
    // original plan, so the plan must not be switched.
    EXPECT_EQ(sim_->power_schemes().active_guid(), kBalanced);
    EXPECT_EQ(game_class(), c.raised ? kAboveNormalPriorityClass : kNormalPriorityClass);
    const PerformanceModeActiveState resumed = stored_active();
    EXPECT_TRUE(resumed.is_enabled);
    // Resuming must not add a plan record either, or the later disable would act on an effect the
    // mode never had.
    EXPECT_EQ(resumed.original_power_scheme, std::nullopt);
    // The settings stay the user's choice for the next switch.
    EXPECT_EQ(stored()["settings"], *json::parse_value(kPerformanceModeAllOptions));
    // Undoes what the resume did, so each case starts with running services and the game at
    // normal.
    EXPECT_EQ(next.call("disable_performance_mode").body, "null");
    for (const char* name : {"DiagTrack", "SysMain", "WSearch"}) {
      EXPECT_EQ(service_state(name), windows::kServiceRunning) << name;
    }
    EXPECT_EQ(game_class(), kNormalPriorityClass);
  }
}

TEST_F(PerformanceModeTest, PoisonedLocksGiveTheirTexts) {
  try {
    auto guard = state().settings.lock();
    // Leaving the block by an exception while the guard is held marks the lock as poisoned. The
    // empty catch keeps the exception itself from failing the test.
    throw std::runtime_error("a task failed");
  } catch (const std::runtime_error&) {
  }
  // The settings lock is essential: without it the command is refused before any service is
  // touched. The disable is refused with the same text, where the two other locks below only cost
  // their own effect.
  const InvokeReply refused =
      call("enable_performance_mode", enable_args(kPerformanceModeAllOptions, 30));
  EXPECT_EQ(refused.status, ReplyStatus::kError);
  EXPECT_EQ(
      refused.body,
      R"("Failed to acquire performance mode settings lock: poisoned lock: another task failed inside")");
  EXPECT_EQ(service_state("DiagTrack"), windows::kServiceRunning);
  EXPECT_EQ(call("disable_performance_mode").body, refused.body);

  // The settings lock of app_ stays poisoned, so the other two locks need a state of their own to
  // be reached.
  commands::AppHandle other;
  testing::manage_machine(other, sim_->machine());
  commands::CommandTable table{runtime_};
  ASSERT_EQ(install_performance_mode_over(table, other, files_source()),
            std::vector<std::string>{});
  auto& other_state = *other.state().get<PerformanceModeState>();
  other_state.service_wait = state().service_wait;
  // The plus sign turns each lambda into a plain function pointer. Without it the two would have
  // different types and could not stand in one list.
  for (auto* poison : {+[](PerformanceModeState& s) {
                         auto g = s.power_scheme.lock();
                         throw std::runtime_error("x");
                       },
                       +[](PerformanceModeState& s) {
                         auto g = s.process_priority.lock();
                         throw std::runtime_error("x");
                       }}) {
    try {
      poison(other_state);
    } catch (const std::runtime_error&) {
    }
  }
  log::testing::CaptureOutput capture;
  // Each effect stands alone: the services are stopped and the command succeeds, while the two
  // effects behind poisoned locks are logged as warnings.
  EXPECT_EQ(pelmor::testing::call_command(table, other, "enable_performance_mode",
                                          enable_args(kPerformanceModeAllOptions, 30))
                .body,
            "null");
  std::vector<std::string> warnings;
  for (const auto& event : capture.find(log::Level::warn, "Performance mode effect warning")) {
    warnings.push_back(*event.field_text("warning"));
  }
  const std::string poisoned = "poisoned lock: another task failed inside";
  // The order is fixed: priority first, then the plan. The plan gives two warnings in one enable
  // because its lock is tried twice.
  EXPECT_EQ(
      warnings,
      (std::vector<std::string>{
          "Process priority: Failed to acquire performance mode process priority lock: " + poisoned,
          "Power scheme: Failed to lock power scheme state: " + poisoned,
          "Power scheme: Failed to lock power scheme state: " + poisoned}));
  EXPECT_EQ(service_state("DiagTrack"), windows::kServiceStopped);
  EXPECT_EQ(pelmor::testing::call_command(table, other, "disable_performance_mode", "{}").body,
            "null");
  EXPECT_EQ(service_state("DiagTrack"), windows::kServiceRunning);
}

TEST_F(PerformanceModeTest, TheTimerAndTheRestoreRunAsTrackedTasks) {
  // An expired state that both tasks would act on. SysMain is recorded as running before and is
  // stopped by hand below, so a completed undo can be seen in its state.
  expect_ok(
      "save_performance_mode_active_state",
      R"({"activeState":{"is_enabled":true,"end_time":"2023-12-31T00:00:00+00:00","modified_services":[{"name":"SysMain","original_startup_type":"automatic","was_running":true}]}})",
      "null");
  auto sysmain = *sim_->services().get("SysMain");
  sysmain.state = windows::kServiceStopped;
  sim_->services().put(sysmain);
  context::TaskSupervisor supervisor(runtime_);
  log::testing::CaptureOutput capture;
  // The line is logged during this call, before the clock has moved and the task has had time to
  // run. It is also the first event captured.
  start_performance_mode_timer(supervisor, app_);
  const auto started = capture.events();
  ASSERT_FALSE(started.empty());
  EXPECT_EQ(started[0].level, log::Level::info);
  EXPECT_EQ(started[0].message, "Starting performance mode expiration timer");
  EXPECT_EQ(started[0].target, "pelmor::features::dashboard::performance_mode::timer");
  EXPECT_EQ(capture.find(log::Level::info, "Starting performance mode expiration timer").size(),
            1u);
  spawn_performance_mode_restore(supervisor, app_);
  std::vector<std::string> names = supervisor.task_names();
  // Sorted so that the comparison does not depend on the order in which the supervisor lists its
  // tasks.
  std::ranges::sort(names);
  EXPECT_EQ(names,
            (std::vector<std::string>{"performance-mode:restore", "performance-mode:timer"}));
  // Lets both tasks run. Whichever comes first stores a mode that is off, and the other must cope
  // with finding it that way.
  clock_.advance(std::chrono::seconds(1));
  // One of the two undid the expired mode; the other found it off.
  EXPECT_EQ(service_state("SysMain"), windows::kServiceRunning);
  EXPECT_FALSE(stored_active().is_enabled);
}

TEST_F(PerformanceModeTest, EffectWarningsAreLoggedInOrder) {
  log::testing::CaptureOutput capture;
  // An empty list must log nothing, so callers can pass their warnings on without checking first.
  log_effect_warnings("disable performance mode", {});
  EXPECT_TRUE(capture.find(log::Level::warn, "Performance mode effect warning").empty());
  log_effect_warnings("disable performance mode", {"Power scheme: a", "Process priority: b"});
  const auto lines = capture.find(log::Level::warn, "Performance mode effect warning");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].target, "pelmor::features::dashboard::performance_mode::service");
  EXPECT_EQ(lines[0].field_text("action"), "disable performance mode");
  EXPECT_EQ(lines[0].field_text("warning"), "Power scheme: a");
  EXPECT_EQ(lines[1].field_text("warning"), "Process priority: b");
}

// The event goes out after the effects are applied and the state is stored. A window that cannot
// receive it must not undo a mode that is already on, so the refusal is logged and the command
// still succeeds.
TEST_F(PerformanceModeTest, ARefusedEventIsLoggedAndTheModeStaysOn) {
  events_->refuse_with("window gone");
  log::testing::CaptureOutput capture;
  expect_ok("enable_performance_mode", enable_args(kPerformanceModeAllOptions, 30), "null");
  const auto warned =
      capture.find(log::Level::warn, "Failed to emit performance mode state changed event");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].field_text("error"), "window gone");
  EXPECT_TRUE(stored_active().is_enabled);
}

TEST_F(PerformanceModeTest, TheTrayTogglesWithTheStoredDuration) {
  struct Case {
    const char* duration;
    std::uint32_t minutes;
  };
  // The minutes are kept between 1 and 1440. Two hours give 120, zero is raised to 1 because zero
  // would mean no end, and 48 hours, 2880 minutes, are cut to 1440. The largest 32-bit value times
  // 60 no longer fits in 32 bits and still has to end at 1440. An unreadable value gives the
  // default of 30.
  const Case cases[] = {{R"({"value":2,"unit":"hours","preset":"2hours"})", 120},
                        {R"({"value":0,"unit":"minutes","preset":"custom"})", 1},
                        {R"({"value":48,"unit":"hours","preset":"custom"})", 1440},
                        {R"({"value":4294967295,"unit":"hours","preset":"custom"})", 1440},
                        {R"("garbled")", 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.duration);
    put_stored("duration", c.duration);
    ASSERT_EQ(tray::toggle_performance_mode(app_), tray::Toggled::kEnabled);
    const base::SysNanos end = *parse_end_time(*stored_active().end_time);
    // Exact, because the virtual clock does not move between the toggle and this line.
    EXPECT_EQ(end - base::SysNanos(clock_.wall_now()), std::chrono::minutes(c.minutes));
    // The same call switches the mode off again. The toggle decides by the current state, so each
    // round has to end with the mode off.
    ASSERT_EQ(tray::toggle_performance_mode(app_), tray::Toggled::kDisabled);
    EXPECT_FALSE(stored_active().is_enabled);
  }
  // A duration that could not be loaded at all counts like an unreadable one and gives the
  // default.
  EXPECT_EQ(tray::toggle_minutes(base::Unexpected(std::string("unreadable"))), 30u);
  // The tray's own load applies the limit in the stored unit: 30 hours become 24 hours, not 1440
  // minutes, and the preset is kept.
  put_stored("duration", R"({"value":30,"unit":"hours","preset":"custom"})");
  EXPECT_EQ(tray::load_performance_mode_duration(app_).value(),
            (PerformanceModeDuration{24, DurationUnit::kHours, DurationPreset::kCustom}));
}

}  // namespace
}  // namespace pelmor::performance_mode
