// The six presence commands over the simulated default machine, a real settings file and a
// scripted Discord peer, on a virtual clock: with and without a service, through the gate, with a
// failing rendering, and the presence loop's back-off.
#include "features/discord_rpc/commands.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "commands/command_table.hpp"
#include "context/feature_gate.hpp"
#include "core/account/session.hpp"
#include "core/json/parse.hpp"
#include "core/log/testing/capture_output.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/runtime/virtual_clock.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "features/discord_rpc/ipc/frames.hpp"
#include "features/discord_rpc/presence_loop.hpp"
#include "features/discord_rpc/service.hpp"
#include "features/discord_rpc/storage.hpp"
#include "support/checkout_paths.hpp"
#include "support/dispatch_call.hpp"
#include "support/feature_gates.hpp"
#include "support/managed_machine.hpp"
#include "support/store_folder.hpp"
#include "support/switchable_gate.hpp"

namespace pelmor::discord_rpc {
namespace {

using commands::InvokeReply;
using commands::ReplyStatus;

// The reply body is compared as whole text, so field order and the absence of spaces count as much
// as the values. These are the settings a read gives when nothing usable is stored.
constexpr std::string_view kDefaultsJson =
    R"({"enabled":false,"current_preset":"Default","show_buttons":true,"show_plan_text":true,"current_system_info_metric":"CpuUsage"})";

// A signed-in session that never asks the web service.
class SignedInSession final : public account::AccountSession {
 public:
  // Every user lookup answers at once with the same made-up user, so a test sees a signed-in user
  // without any traffic.
  asio::awaitable<std::optional<account::User>> snapshot_auth_state() override { co_return user(); }
  asio::awaitable<account::AuthResult<bool>> validate_session() override { co_return true; }
  asio::awaitable<base::Result<account::AuthenticatedSession, std::string>>
  require_authenticated_session(bool) override {
    // Only the request for a full session fails. Code that needs more than the user gets this
    // error although the lookups above succeed.
    co_return base::Unexpected(std::string("Not authenticated"));
  }
  asio::awaitable<std::optional<account::User>> get_current_user() override { co_return user(); }
  // Left empty so that the session starts no work of its own beside the commands under test.
  void spawn_background_token_refresh() override {}

 private:
  static account::User user() {
    account::User u;
    u.id = "u-1";
    u.username = "ada";
    return u;
  }
};

// The options keep only a pointer to the clock, so the clock has to outlive the runtime built from
// them.
runtime::RuntimeOptions on_clock(runtime::VirtualClock& clock) {
  runtime::RuntimeOptions options;
  options.virtual_clock = &clock;
  return options;
}

// Each test starts with an installed command table, an open gate, no stored settings and no
// service. Tests drive commands through call(), then look at three outcomes: the settings file,
// the managed service state and what the simulated Discord pipe was sent. Virtual time moves only
// when a test advances the clock, which makes the loop's passes countable.
class DiscordRpcCommandsTest : public ::testing::Test {
 protected:
  // The machine and the gate are managed in the application state before the commands are
  // installed over it. The store source is the fixture's folder, so put_stored(),
  // stored_settings() and the commands all work on the same file.
  void SetUp() override {
    auto sim = windows::sim::SimMachine::from_image_file(pelmor::checkout::default_image_path());
    ASSERT_TRUE(sim) << sim.error();
    sim_ = std::make_unique<windows::sim::SimMachine>(std::move(*sim));
    testing::manage_machine(app_, sim_->machine());
    app_.state().manage<context::FeatureGate>(gate_);
    DiscordRpcOptions options;
    options.files = store_.source();
    options.ipc.client_id = "1234";
    ASSERT_EQ(install_discord_rpc_over(table_, app_, options), std::vector<std::string>{});
  }

  // The tests in which the service starts call this first; the user they install is the one the
  // activity is rendered for.
  void sign_in() {
    auto handle = account::auth_handle_of(app_.state());
    runtime::block_on(runtime_, handle->install(std::make_shared<SignedInSession>()));
  }
  // Polls instead of blocking on the future, because work that waits on the virtual clock goes on
  // only when the clock is advanced. Each round waits one real millisecond and then advances by
  // zero, which runs what is due without moving virtual time. A command whose reply needs virtual
  // seconds to pass would therefore never finish here.
  InvokeReply call(std::string name, std::string_view args = "{}") {
    auto replied = pelmor::testing::start_command(table_, app_, std::move(name), args);
    // The body may wait on the clock (the bootstrap's first update does not).
    while (replied.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
      clock_.advance(std::chrono::milliseconds(0));
    }
    return replied.get();
  }
  // A change that succeeds has no value to return, which arrives as the JSON text null.
  void expect_null(std::string name, std::string_view args) {
    const InvokeReply reply = call(name, args);
    EXPECT_EQ(reply.status, ReplyStatus::kOk) << name << ": " << reply.body;
    EXPECT_EQ(reply.body, "null") << name;
  }
  // Puts the settings value as any writer of the file could leave it.
  void put_stored(std::string_view value) {
    // Writes past the commands, so neither the gate nor the settings decoder sees the value. It
    // must be valid JSON, but may have any shape, which is how the corrupt cases are made.
    auto store = open_discord_rpc_settings(store_.source());
    ASSERT_TRUE(store) << store.error();
    store->set(kSettingsKey, *json::parse_value(value));
    ASSERT_TRUE(store->save());
  }
  json::Value stored_settings() {
    // A file that is missing, is not an object or has no settings key reads as null, so is_null()
    // means that no settings are stored.
    const json::Value file = store_.stored(kSettingsPath);
    return file.is_object() && file.contains("settings") ? file["settings"] : json::Value();
  }
  // Null until a bootstrap has managed the service, which is why the tests use it to ask whether a
  // service exists.
  std::shared_ptr<DiscordRpcState> state() { return app_.state().get<DiscordRpcState>(); }
  // The activities the peer was sent, as their "args" objects, on every connection.
  std::vector<json::Value> sent_args() {
    // Connections are walked in order and frames in the order written, so back() is the latest
    // activity sent.
    std::vector<json::Value> sent;
    for (const auto& connection : sim_->local_pipes().writes("discord-ipc-0")) {
      // One reader for each connection: a frame may be spread over several writes, but bytes left
      // over from one connection must not run into the next.
      ipc::FrameReader reader;
      for (const std::string& w : connection) reader.feed(w);
      for (;;) {
        auto next = reader.next();
        // Stops both on a reader fault, where next() holds no value, and when no complete frame is
        // left, where the inner optional is empty.
        if (!next || !*next) break;
        auto value = json::parse_value((*next)->payload);
        // Leaves out the handshake and other frames. A clear also carries this command, so it is
        // counted and shows up as args without an activity.
        if (value && value->contains("cmd") && (*value)["cmd"] == "SET_ACTIVITY") {
          sent.push_back((*value)["args"]);
        }
      }
    }
    return sent;
  }
  // Runs the work that is due now; virtual time stays where it is, so the loop's next 15-second
  // pass is not triggered.
  void settle() { clock_.advance(std::chrono::milliseconds(0)); }

  // The data folder outlives the program's state: the store files it holds write the folder
  // once more when they close.
  pelmor::testing::StoreFolder store_;
  // Declared before the runtime, whose options point to it: members are built in this order and
  // destroyed in reverse.
  runtime::VirtualClock clock_;
  runtime::Runtime runtime_{on_clock(clock_)};
  commands::CommandTable table_{runtime_};
  commands::AppHandle app_;
  std::unique_ptr<windows::sim::SimMachine> sim_;
  // Shared with the application state, so a test can close the gate after the commands are
  // installed. It starts with the one flag the change commands ask for.
  std::shared_ptr<pelmor::testing::SwitchableGate> gate_ =
      std::make_shared<pelmor::testing::SwitchableGate>(std::vector<std::string>{"discord_presence"});
};

TEST_F(DiscordRpcCommandsTest, SettingsFromNoneStoredAndCorruptFiles) {
  EXPECT_EQ(call("get_discord_rpc_settings").body, kDefaultsJson);
  // The stored form is an array read by position: enabled, preset, buttons, plan text, metric.
  // Here false in third place becomes show_buttons and true in fourth place show_plan_text.
  put_stored(R"([true,"PelmorScore",false,true,"DiskThroughput"])");
  EXPECT_EQ(call("get_discord_rpc_settings").body,
            R"({"enabled":true,"current_preset":"PelmorScore","show_buttons":false,"show_plan_text":true,"current_system_info_metric":"DiskThroughput"})");
  // One field of the wrong type spoils the whole value; the read falls back to all the defaults
  // and does not keep the fields that were fine.
  put_stored(R"({"enabled":"yes"})");
  EXPECT_EQ(call("get_discord_rpc_settings").body, kDefaultsJson);
  // The read also removes the value it could not decode, and does not write the defaults in its
  // place.
  EXPECT_TRUE(stored_settings().is_null());
}

TEST_F(DiscordRpcCommandsTest, TheGateRefusesChangesButNotTheRead) {
  struct Change {
    std::string name, args;
  };
  // Arguments that decode, so that each refusal below comes from the gate and not from the
  // argument check. The turn-on is among them because it would otherwise start a service.
  const std::vector<Change> changes = {{"update_discord_presence_preset", R"({"preset":"Default"})"},
                                       {"update_discord_presence_plan_text", R"({"show":false})"},
                                       {"update_discord_presence_buttons", R"({"show":false})"},
                                       {"update_discord_presence_enabled", R"({"enabled":true})"},
                                       {"update_discord_presence_page", R"({"page":"Cleaner"})"}};
  // With no flags left, each change must fail with an error in the feature's own domain that names
  // the missing flag.
  gate_->set({});
  for (const Change& change : changes) {
    const InvokeReply reply = call(change.name, change.args);
    EXPECT_EQ(reply.status, ReplyStatus::kError) << change.name;
    EXPECT_NE(reply.body.find(R"("domain":"DiscordRpc")"), std::string::npos) << reply.body;
    EXPECT_NE(reply.body.find("feature_unavailable"), std::string::npos) << reply.body;
    EXPECT_NE(reply.body.find("discord_presence"), std::string::npos) << reply.body;
  }
  // The refusal has to come before any effect: no settings were written, and the refused turn-on
  // built no service.
  EXPECT_TRUE(stored_settings().is_null());
  EXPECT_FALSE(state());
  EXPECT_EQ(call("get_discord_rpc_settings").body, kDefaultsJson);
}

TEST_F(DiscordRpcCommandsTest, UndecodableArgumentsAreRefusedBeforeTheBody) {
  log::testing::CaptureOutput capture;
  // The page Other carries a text, as in {"Other":"profile"}. The bare name, a null text and a
  // missing argument all fail to decode.
  for (const char* args : {R"({"page":"Other"})", R"({"page":{"Other":null}})", R"({})"}) {
    const InvokeReply reply = call("update_discord_presence_page", args);
    EXPECT_EQ(reply.status, ReplyStatus::kRefused) << args;
  }
  // The SystemInfo preset likewise needs its metric, as in {"SystemInfo":"RamUsage"}; the bare
  // name is not a preset.
  EXPECT_EQ(call("update_discord_presence_preset", R"({"preset":"SystemInfo"})").status,
            ReplyStatus::kRefused);
  // The capture was opened before the calls, so a page body that had run would have left this
  // line.
  EXPECT_FALSE(capture.contains(log::Level::debug, "Setting Discord presence page"));
}

TEST_F(DiscordRpcCommandsTest, WithoutAServiceChangesGoStraightToTheFile) {
  log::testing::CaptureOutput capture;
  expect_null("update_discord_presence_preset", R"({"preset":{"SystemInfo":"NetworkThroughput"}})");
  // Choosing a system info preset changes two fields: the preset itself and the current metric,
  // which takes the preset's metric.
  EXPECT_EQ(stored_settings()["current_preset"], *json::parse_value(R"({"SystemInfo":"NetworkThroughput"})"));
  EXPECT_EQ(stored_settings()["current_system_info_metric"], "NetworkThroughput");
  expect_null("update_discord_presence_buttons", R"({"show":false})");
  expect_null("update_discord_presence_plan_text", R"({"show":false})");
  // Checked after both commands have run, so the second change must also have kept what the first
  // one wrote.
  EXPECT_EQ(stored_settings()["show_buttons"], false);
  EXPECT_EQ(stored_settings()["show_plan_text"], false);
  // The stored opt-in is off: a page report builds nothing.
  expect_null("update_discord_presence_page", R"({"page":"Cleaner"})");
  // A page report can start the service, but only from a stored opt-in; here it still replies null
  // and leaves no state behind.
  EXPECT_FALSE(state());
  expect_null("update_discord_presence_enabled", R"({"enabled":false})");
  EXPECT_FALSE(state());
  EXPECT_TRUE(capture.contains(log::Level::debug, "Setting Discord presence preset"));
  EXPECT_TRUE(capture.contains(
      log::Level::debug,
      "Discord RPC service bootstrap skipped because persisted opt-in is disabled"));
}

TEST_F(DiscordRpcCommandsTest, AnUnwritableFileIsTheReplyWithoutAService) {
  // Stored before saves are blocked, because this helper saves too. It also gives the last check a
  // value to compare with.
  put_stored(kDefaultsJson);
  store_.block_saves(kSettingsPath);
  const InvokeReply reply = call("update_discord_presence_buttons", R"({"show":false})");
  store_.unblock_saves(kSettingsPath);
  EXPECT_EQ(reply.status, ReplyStatus::kError);
  EXPECT_NE(reply.body.find(R"("domain":"DiscordRpc")"), std::string::npos) << reply.body;
  // The failed save leaves the earlier value readable, so the reply and the file agree that
  // nothing changed.
  EXPECT_EQ(stored_settings()["show_buttons"], true);
}

TEST_F(DiscordRpcCommandsTest, ConcurrentChangesWithoutAServiceKeepBoth) {
  // All three commands are started before any reply is taken, so they may overlap. Each reads the
  // stored settings, changes one field and writes them back. If two began from the same value, the
  // later save would undo the earlier one, for example by putting show_buttons back to true.
  std::vector<std::future<InvokeReply>> replies;
  replies.push_back(pelmor::testing::start_command(table_, app_, "update_discord_presence_buttons",
                                                   R"({"show":false})"));
  replies.push_back(pelmor::testing::start_command(
      table_, app_, "update_discord_presence_plan_text", R"({"show":false})"));
  replies.push_back(pelmor::testing::start_command(
      table_, app_, "update_discord_presence_preset", R"({"preset":"PelmorScore"})"));
  // Waits on the futures directly without advancing the clock, so these commands must finish
  // without virtual time passing.
  for (auto& reply : replies) EXPECT_EQ(reply.get().body, "null");
  EXPECT_EQ(stored_settings()["show_buttons"], false);
  EXPECT_EQ(stored_settings()["show_plan_text"], false);
  EXPECT_EQ(stored_settings()["current_preset"], "PelmorScore");
}

TEST_F(DiscordRpcCommandsTest, TurningOnStartsTheServiceAndTheLoopSendsTheActivity) {
  sign_in();
  // Discord's pipe opens a second after the client asks for it: the client the loop's first pass
  // starts cannot have shaken hands before that pass looks (on a loaded machine its own threads
  // did so before the pass went on, which then sent the activity at once).
  sim_->add_fault({.call = "local_pipes.open",
                   .path = "discord-ipc-0",
                   .code = 0,
                   .hold = std::chrono::seconds(1)});
  log::testing::CaptureOutput capture;
  expect_null("update_discord_presence_enabled", R"({"enabled":true})");
  // An assertion that stops the test, since everything after this needs the service.
  ASSERT_TRUE(state());
  EXPECT_EQ(stored_settings()["enabled"], true);
  EXPECT_TRUE(capture.contains(log::Level::info, "Initializing Discord RPC service"));
  // The loop's first pass, which the command only starts, finds the client not ready.
  settle();
  EXPECT_TRUE(capture.contains(log::Level::debug, "Discord RPC client not ready yet, skipping update"));
  // The loop's next update finds the client ready and hands the activity over.
  clock_.advance(std::chrono::seconds(15));
  auto sent = sent_args();
  ASSERT_FALSE(sent.empty());
  const json::Value& activity = sent.back()["activity"];
  // The activity is tied to the program's process, which here is the simulated machine's current
  // one.
  EXPECT_EQ(sent.back()["pid"], sim_->processes().current_process_id());
  EXPECT_EQ(activity["state"], "Viewing dashboard");
  EXPECT_EQ(activity["details"], "Using pelmor");
  EXPECT_EQ(activity["assets"]["large_text"], "pelmor Pro");
  EXPECT_EQ(activity["assets"]["small_image"], "home");
  EXPECT_EQ(activity["buttons"].size(), 2u);
  // More than one update may have been logged by now; the last entry is the one checked.
  const auto updating = capture.find(log::Level::debug, "Updating Discord presence");
  ASSERT_FALSE(updating.empty());
  EXPECT_EQ(updating.back().field_text("user_status"), "true");

  // A page change shows at once; the page is never stored.
  expect_null("update_discord_presence_page", R"({"page":{"Other":"profile"}})");
  settle();
  // The settle before this lets the client write the new activity without reaching the loop's next
  // pass, so the update comes from the command itself.
  sent = sent_args();
  // The text sent with Other shows neither in the state line nor in the small text; both use fixed
  // wording.
  EXPECT_EQ(sent.back()["activity"]["state"], "Using " + std::string(kWebHost));
  EXPECT_EQ(sent.back()["activity"]["assets"]["small_text"], "Other");
  EXPECT_FALSE(stored_settings().contains("current_page"));

  expect_null("update_discord_presence_buttons", R"({"show":false})");
  expect_null("update_discord_presence_plan_text", R"({"show":false})");
  settle();
  sent = sent_args();
  // With buttons off the key is left out altogether and is not sent as an empty list. With plan
  // text off the large text loses its plan name.
  EXPECT_FALSE(sent.back()["activity"].contains("buttons"));
  EXPECT_EQ(sent.back()["activity"]["assets"]["large_text"], "pelmor");
  EXPECT_EQ(stored_settings()["show_buttons"], false);

  // A second bootstrap finds the service and starts no second loop.
  EXPECT_TRUE(bootstrap_discord_rpc(app_, DiscordRpcSettings{true}));
  // The bootstrap reports true for a service that already exists, so callers need not tell a first
  // start from a later one.
  EXPECT_TRUE(capture.contains(log::Level::debug, "Discord RPC service already initialized"));

  // Turning off clears the activity and keeps the service.
  const std::size_t before = sent.size();
  expect_null("update_discord_presence_enabled", R"({"enabled":false})");
  // There is no settle here: the clear must have reached the peer by the time the command replies.
  sent = sent_args();
  ASSERT_EQ(sent.size(), before + 1);
  // A clear is the same command with the activity missing, which is what tells it from an update.
  EXPECT_FALSE(sent.back().contains("activity"));
  EXPECT_TRUE(capture.contains(log::Level::debug, "Discord RPC service disabled"));
  EXPECT_EQ(stored_settings()["enabled"], false);
  EXPECT_TRUE(state());
  // Repeating the turn-off finds nothing to change; the count below also shows that it sends no
  // second clear.
  expect_null("update_discord_presence_enabled", R"({"enabled":false})");
  EXPECT_TRUE(capture.contains(log::Level::debug, "Discord RPC enabled state unchanged"));
  // Sixty seconds are four of the loop's normal 15-second waits, so a loop that still sent would
  // be noticed.
  clock_.advance(std::chrono::seconds(60));
  EXPECT_EQ(sent_args().size(), before + 1) << "nothing is sent while the presence is off";
}

TEST_F(DiscordRpcCommandsTest, AStoredOptInStartsTheServiceFromAPageReport) {
  sign_in();
  // Only the file says that presence is on. The page report has to read it, start the service and
  // keep the reported page for the first activity.
  put_stored(R"([true,"Default",true,true,"CpuUsage"])");
  expect_null("update_discord_presence_page", R"({"page":"Booster"})");
  ASSERT_TRUE(state());
  settle();
  // The first pass may come before the client is ready; this reaches the next one, 15 seconds
  // later.
  clock_.advance(std::chrono::seconds(15));
  auto sent = sent_args();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back()["activity"]["state"], "Boosting performance");
}

TEST_F(DiscordRpcCommandsTest, AFailingRenderingIsTheReplyAndTheLoopBacksOff) {
  sign_in();
  expect_null("update_discord_presence_enabled", R"({"enabled":true})");
  // Brings the loop to its regular rhythm with a preset that renders, so the failures counted
  // later all come from the new preset.
  settle();
  clock_.advance(std::chrono::seconds(15));
  log::testing::CaptureOutput capture;
  // No live metrics are registered: the rendering fails, the change stays.
  const InvokeReply reply =
      call("update_discord_presence_preset", R"({"preset":{"SystemInfo":"RamUsage"}})");
  // An error reply does not mean that the change was undone: the preset is saved, and only showing
  // it failed.
  EXPECT_EQ(reply.status, ReplyStatus::kError);
  EXPECT_NE(reply.body.find("Failed to fetch memory metrics: Metrics runtime not managed"),
            std::string::npos)
      << reply.body;
  EXPECT_EQ(stored_settings()["current_preset"], *json::parse_value(R"({"SystemInfo":"RamUsage"})"));
  EXPECT_TRUE(capture.contains(log::Level::error, "Failed to fetch memory metrics for Discord RPC"));

  // The loop fails three times: 30, 60 and 120 seconds.
  clock_.advance(std::chrono::seconds(15));
  // Each advance ends on a retry. The 15 seconds above reach the next regular pass, which fails
  // and waits 30; these 30 reach the second failure, which waits 60, and the next 60 the third,
  // which waits 120.
  clock_.advance(std::chrono::seconds(30));
  clock_.advance(std::chrono::seconds(60));
  auto failures = capture.find(log::Level::error, "Discord presence update failed; backing off");
  ASSERT_EQ(failures.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(failures[i].field_text("consecutive_errors"), std::to_string(i + 1));
    // The shift doubles the wait with each failure: 30, then 60, then 120.
    EXPECT_EQ(failures[i].field_text("next_retry_secs"), std::to_string(30 << i));
  }
  // Turning the presence off lets the next iteration succeed.
  expect_null("update_discord_presence_enabled", R"({"enabled":false})");
  // The whole third wait has to pass, since turning presence off does not by itself bring the
  // recovery line before the loop runs again.
  clock_.advance(std::chrono::seconds(120));
  EXPECT_TRUE(capture.contains(log::Level::debug,
                               "Discord presence recovered after 3 consecutive errors"));
}

TEST_F(DiscordRpcCommandsTest, LoopWaitsAndAMissingState) {
  EXPECT_EQ(presence_loop_wait(std::chrono::seconds(15), 0), std::chrono::seconds(15));
  // After the first failure the wait is twice the base, then it doubles up to a ceiling: the fifth
  // failure would give 480 seconds but stays at 240.
  const std::vector<int> waits = {30, 60, 120, 240, 240, 240};
  for (std::size_t i = 0; i < waits.size(); ++i) {
    EXPECT_EQ(presence_loop_wait(std::chrono::seconds(15), static_cast<std::uint32_t>(i + 1)),
              std::chrono::seconds(waits[i]));
  }
  log::testing::CaptureOutput capture;
  // No service was started in this test, so the loop finds no state and returns. Blocking on it
  // works only because it ends by itself.
  runtime::block_on(runtime_, run_discord_presence_loop(app_));
  EXPECT_TRUE(capture.contains(log::Level::error, "Discord RPC state missing; stopping presence loop"));
}

TEST_F(DiscordRpcCommandsTest, SignedOutChangesFailInTheDiscordRpcDomain) {
  // The fixture's handle already has the switchable gate, so the signed-out case starts from a
  // fresh handle with a gate and a table of its own.
  app_ = commands::AppHandle();
  testing::manage_machine(app_, sim_->machine());
  app_.state().manage<context::FeatureGate>(std::make_shared<pelmor::testing::SignedOutFeatureGate>());
  commands::CommandTable table(runtime_);
  DiscordRpcOptions options;
  options.files = store_.source();
  ASSERT_EQ(install_discord_rpc_over(table, app_, options), std::vector<std::string>{});
  log::testing::CaptureOutput capture;
  const InvokeReply reply = pelmor::testing::call_command(
      table, app_, "update_discord_presence_enabled", R"({"enabled":true})");
  EXPECT_EQ(reply.status, ReplyStatus::kError);
  EXPECT_NE(reply.body.find("Not authenticated"), std::string::npos) << reply.body;
  EXPECT_NE(reply.body.find(R"("domain":"DiscordRpc")"), std::string::npos) << reply.body;
  // The gate answers before the body's first log line, so a signed-out call does no work. The read
  // below still succeeds because it does not pass the gate.
  EXPECT_FALSE(capture.contains(log::Level::debug, "Setting Discord presence enabled state"));
  EXPECT_EQ(pelmor::testing::call_command(table, app_, "get_discord_rpc_settings", "{}").body,
            kDefaultsJson);
}

}  // namespace
}  // namespace pelmor::discord_rpc
