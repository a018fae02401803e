// The five service commands through the program's command table, over a seeded simulated machine
// and a real data folder (cache file, snapshot, SQLite history), with a manual clock for waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "app/install.hpp"
#include "commands/ipc_commands.hpp"
#include "context/booster_history.hpp"
#include "context/context.hpp"
#include "context/journal.hpp"
#include "core/cache/cache_catalogue.hpp"
#include "core/history/booster.hpp"
#include "core/i18n/current_locale.hpp"
#include "core/log/testing/capture_output.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "features/booster/services/manager.hpp"
#include "support/dispatch_call.hpp"
#include "support/feature_gates.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::booster {
namespace {

using commands::InvokeReply;
using commands::ReplyStatus;
using windows::sim::SimService;

constexpr std::string_view kIcon = "iVBORw0KGgo=";

windows::sim::SimFileInfo executable(std::string company, bool icon = true) {
  windows::sim::SimFileInfo file;
  file.version_info =
      windows::sim::SimVersionInfo{std::pair<std::uint16_t, std::uint16_t>{0x0409, 0x04B0},
                                   {{"CompanyName", std::move(company)}}};
  if (icon) file.icon = std::string(kIcon);
  return file;
}

class ServicesCommandsTest : public ::testing::Test {
 protected:
  ServicesCommandsTest() : runtime_(options()), table_(runtime_) {
    EXPECT_TRUE(context::install_app_context(app_, runtime_, data_.path(), &cache_clock_).empty());
    gate_flags({"booster", "booster_services"});
    app_.state().manage(std::shared_ptr<windows::Machine>(sim_, &sim_->machine()));
    auto wait = std::make_shared<windows::ServiceWaitClock>();
    wait->clock = &clock_;
    wait->sleep = [this](std::chrono::milliseconds step) {
      ++sleeps_;
      clock_.advance(step);
    };
    app_.state().manage(wait);
    EXPECT_TRUE(app::install_program(table_, app_).empty());
  }
  ~ServicesCommandsTest() override { runtime_.shutdown(); }

  static runtime::RuntimeOptions options() {
    runtime::RuntimeOptions options;
    options.worker_threads = 2;
    return options;
  }
  void gate_flags(std::vector<std::string> flags) {
    gate_ = std::make_shared<SwitchableGate>(std::move(flags));
    app_.state().manage<context::FeatureGate>(gate_);
  }

  // A gate whose flags a test can change after installation.
  class SwitchableGate final : public context::FeatureGate {
   public:
    explicit SwitchableGate(std::vector<std::string> flags) : inner_(std::move(flags)) {}
    asio::awaitable<base::Result<void, core::AppError>> require(
        std::vector<std::string> keys) const override {
      if (!open) {
        pelmor::testing::FlagSnapshotGate closed(std::vector<std::string>{"booster"});
        co_return co_await closed.require(std::move(keys));
      }
      co_return co_await inner_.require(std::move(keys));
    }
    std::atomic<bool> open{true};

   private:
    pelmor::testing::FlagSnapshotGate inner_;
  };

  InvokeReply call(std::string name, std::string_view arguments = "{}") {
    return pelmor::testing::call_command(table_, app_, std::move(name), arguments);
  }
  windows::sim::SimServices& services() { return sim_->services(); }

  // The booster entries without their id and time, sorted (entries of one second have no order).
  std::vector<std::string> entries() {
    auto read = runtime::block_on(
        runtime_, context::read_journal_entries(app_, history::OperationJournalFeature::kBooster));
    EXPECT_TRUE(read);
    std::vector<std::string> texts;
    if (!read) return texts;
    for (auto it = read->rbegin(); it != read->rend(); ++it) {
      history::BoosterHistoryEntry entry = history::history_record_to_booster_entry(*it);
      json::Value value = *json::to_value(entry);
      value.erase("id");
      value.erase("timestamp");
      texts.push_back(value.dump());
    }
    std::sort(texts.begin(), texts.end());
    return texts;
  }
  // How many entries hold `text`.
  std::size_t entries_with(std::string_view text) {
    const auto all = entries();
    return std::count_if(all.begin(), all.end(),
                         [&](const std::string& entry) { return entry.find(text) != entry.npos; });
  }
  std::string entry_id(std::size_t index_from_oldest) {
    auto read = runtime::block_on(
        runtime_, context::read_journal_entries(app_, history::OperationJournalFeature::kBooster));
    return history::history_record_to_booster_entry((*read)[read->size() - 1 - index_from_oldest])
        .id;
  }
  std::filesystem::path snapshot_file() const {
    return data_.path() / "state" / "booster" / "services.json";
  }
  // Drops the cached list in memory and on disk, leaving the snapshot.
  void forget_cached_list() {
    auto context = app_.state().get<context::AppContext>();
    auto manager = context->cache_manager();
    ASSERT_TRUE(manager);
    auto cleared =
        runtime::block_on(runtime_, (*manager)->invalidate_cache_entry<std::vector<WindowsService>>(
                                        core::caches::kWindowsServices.spec()));
    ASSERT_TRUE(cleared);
  }

  // Measures the cache's lifetimes; the waits have their own clock, so a wait ages no list.
  // (Before the context, which reads it until its end.)
  base::ManualClock cache_clock_{std::chrono::system_clock::now(),
                                 std::chrono::steady_clock::now()};
  pelmor::testing::TempFolder data_;
  runtime::Runtime runtime_;
  commands::CommandTable table_;
  commands::AppHandle app_;
  std::shared_ptr<windows::sim::SimMachine> sim_ = std::make_shared<windows::sim::SimMachine>();
  std::shared_ptr<SwitchableGate> gate_;
  base::ManualClock clock_;
  std::atomic<int> sleeps_{0};
};

constexpr std::string_view kDenied =
    R"({"domain":"Booster","error":{"type":"Operation","message":{"message":)";

TEST_F(ServicesCommandsTest, TheCommandsMatchTheirCatalogueRows) {
  EXPECT_EQ(commands::check_registrations(table_).differences, std::vector<std::string>{});
}

TEST_F(ServicesCommandsTest, TheListShowsTheServicesOutsideWindowsInEnumerationOrder) {
  ASSERT_TRUE(sim_->files().put("C:\\Program Files (x86)\\Launcher\\updater.exe",
                                executable("Launcher Games Ltd.")));
  ASSERT_TRUE(sim_->files().put("C:\\Program Files\\GPU\\container.exe", executable("", false)));
  ASSERT_TRUE(sim_->files().put("C:\\Tools\\paused.exe", {}));
  services().put({.name = "Spooler",
                  .display_name = "Print Spooler",
                  .state = 4,
                  .binary_path = "C:\\Windows\\System32\\spoolsv.exe",
                  .start_type = 2});
  services().put({.name = "Netsvcs",
                  .state = 4,
                  .binary_path = "%SystemRoot%\\System32\\svchost.exe -k netsvcs"});
  services().put({.name = "Wow", .binary_path = "C:\\windows\\syswow64\\a.exe"});
  services().put(
      {.name = "TrustedInstaller", .binary_path = "D:\\WINDOWS\\servicing\\TrustedInstaller.exe"});
  services().put({.name = "LauncherUpdate",
                  .display_name = "  Launcher Update  ",
                  .state = 5,
                  .binary_path = "\"C:\\Program Files (x86)\\Launcher\\updater.exe\" /service",
                  .start_type = 3});
  services().put({.name = "GpuContainer",
                  .display_name = "GPU Container",
                  .state = 4,
                  .binary_path = "\"C:\\Program Files\\GPU\\container.exe\"",
                  .start_type = 2,
                  .description = "Runs the display driver's helpers.",
                  .delayed_auto_start = true});
  services().put({.name = "Old",
                  .display_name = "Old Agent",
                  .state = 1,
                  .binary_path = "C:\\Gone\\agent.exe",
                  .start_type = 4});
  services().put({.name = "Boot",
                  .display_name = "Boot",
                  .state = 9,
                  .binary_path = "C:\\Tools\\paused.exe",
                  .start_type = 1});
  services().put({.name = "Paused",
                  .display_name = "Paused",
                  .state = 7,
                  .binary_path = "C:\\Tools\\paused.exe",
                  .start_type = 2});
  services().put({.name = "Zero",
                  .display_name = "Zero",
                  .state = 0,
                  .binary_path = "C:\\Tools\\paused.exe",
                  .start_type = 3});
  const InvokeReply reply = call("get_all_windows_services");
  ASSERT_EQ(reply.status, ReplyStatus::kOk) << reply.body;
  const std::string icon(kIcon);
  EXPECT_EQ(reply.body,
            R"([{"name":"Boot","display_name":"Boot","description":"","status":"Unknown",)"
            R"("binary_path":"C:\\Tools\\paused.exe","command_line_args":null,)"
            R"("startup_type":"Manual","icon_data":null,"publisher":null},)"
            R"({"name":"GpuContainer","display_name":"GPU Container",)"
            R"("description":"Runs the display driver's helpers.","status":"Running",)"
            R"("binary_path":"C:\\Program Files\\GPU\\container.exe","command_line_args":null,)"
            R"("startup_type":"AutomaticDelayed","icon_data":null,"publisher":null},)"
            R"({"name":"LauncherUpdate","display_name":"Launcher Update","description":"",)"
            R"("status":"Continue Pending",)"
            R"("binary_path":"C:\\Program Files (x86)\\Launcher\\updater.exe",)"
            R"("command_line_args":"/service","startup_type":"Manual","icon_data":")" +
                icon +
                R"(","publisher":"Launcher Games Ltd."},)"
                R"({"name":"Old","display_name":"Old Agent","description":"","status":"Stopped",)"
                R"("binary_path":"C:\\Gone\\agent.exe","command_line_args":null,)"
                R"("startup_type":"Disabled","icon_data":null,"publisher":null},)"
                R"({"name":"Paused","display_name":"Paused","description":"","status":"Paused",)"
                R"("binary_path":"C:\\Tools\\paused.exe","command_line_args":null,)"
                R"("startup_type":"Automatic","icon_data":null,"publisher":null},)"
                R"({"name":"Zero","display_name":"Zero","description":"","status":"Unknown",)"
                R"("binary_path":"C:\\Tools\\paused.exe","command_line_args":null,)"
                R"("startup_type":"Manual","icon_data":null,"publisher":null}])");
  // The snapshot holds the same list.
  std::ifstream in(snapshot_file());
  std::stringstream text;
  text << in.rdbuf();
  auto stored = json::Value::parse(text.str());
  EXPECT_EQ(stored["schemaVersion"], 1);
  EXPECT_EQ(stored["value"], json::Value::parse(reply.body));
}

TEST_F(ServicesCommandsTest, TheCachedListIsServedUntilTheCacheIsCleared) {
  services().put({.name = "A", .binary_path = "C:\\A\\a.exe"});
  ASSERT_EQ(call("get_all_windows_services").status, ReplyStatus::kOk);
  services().put({.name = "B", .binary_path = "C:\\B\\b.exe"});
  sim_->add_fault({.call = "services.enum_services", .path = "", .code = 5, .times = std::nullopt});
  const InvokeReply cached = call("get_all_windows_services");
  ASSERT_EQ(cached.status, ReplyStatus::kOk) << cached.body;
  EXPECT_EQ(json::Value::parse(cached.body).size(), 1u);
  sim_->clear_faults();

  EXPECT_EQ(call("invalidate_services_cache").body, "null");
  EXPECT_FALSE(std::filesystem::exists(snapshot_file()));
  EXPECT_EQ(call("invalidate_services_cache").body, "null");  // no snapshot: still fine
  const InvokeReply fresh = call("get_all_windows_services");
  EXPECT_EQ(json::Value::parse(fresh.body).size(), 2u);
}

TEST_F(ServicesCommandsTest, TheCachedListLastsThirtyMinutes) {
  services().put({.name = "A", .binary_path = "C:\\A\\a.exe"});
  ASSERT_EQ(json::Value::parse(call("get_all_windows_services").body).size(), 1u);
  services().put({.name = "B", .binary_path = "C:\\B\\b.exe"});
  cache_clock_.advance(std::chrono::minutes(29) + std::chrono::seconds(59));
  EXPECT_EQ(json::Value::parse(call("get_all_windows_services").body).size(), 1u);
  // At thirty minutes both the list in memory and the one in the cache file are stale.
  cache_clock_.advance(std::chrono::seconds(1));
  const InvokeReply fresh = call("get_all_windows_services");
  EXPECT_EQ(json::Value::parse(fresh.body).size(), 2u) << fresh.body;
  // The new list starts its own thirty minutes.
  services().put({.name = "C", .binary_path = "C:\\C\\c.exe"});
  cache_clock_.advance(std::chrono::minutes(29));
  EXPECT_EQ(json::Value::parse(call("get_all_windows_services").body).size(), 2u);
}

TEST_F(ServicesCommandsTest, AFailedReadIsTriedOnceMoreThenTheSnapshotAnswers) {
  services().put({.name = "A", .binary_path = "C:\\A\\a.exe"});
  sim_->fail_next("services.enum_services", 5);
  const InvokeReply retried = call("get_all_windows_services");
  ASSERT_EQ(retried.status, ReplyStatus::kOk) << retried.body;
  EXPECT_EQ(json::Value::parse(retried.body).size(), 1u);

  forget_cached_list();
  services().put({.name = "B", .binary_path = "C:\\B\\b.exe"});
  sim_->add_fault({.call = "services.enum_services", .path = "", .code = 5, .times = 2});
  const InvokeReply snapshot = call("get_all_windows_services");
  ASSERT_EQ(snapshot.status, ReplyStatus::kOk) << snapshot.body;
  EXPECT_EQ(snapshot.body, retried.body);

  // Without a snapshot the error of the second attempt is the reply.
  std::filesystem::remove(snapshot_file());
  sim_->add_fault({.call = "services.enum_services", .path = "", .code = 5, .times = 2});
  EXPECT_EQ(call("get_all_windows_services").body,
            std::string(kDenied) +
                R"("Failed to get Windows services: Operation failed: Windows API error during )"
                R"j(EnumServicesStatusW: Access is denied. (0x80070005)"}}})j");
  sim_->add_fault({.call = "services.open_manager", .path = "", .code = 5, .times = 2});
  EXPECT_EQ(call("get_all_windows_services").body,
            std::string(kDenied) +
                R"("Failed to get Windows services: Operation failed: Windows API error during )"
                R"j(OpenSCManagerW: Access is denied. (0x80070005)"}}})j");
}

TEST_F(ServicesCommandsTest, AnEmptySnapshotIsServedAsAnEmptyList) {
  services().put({.name = "Spooler", .binary_path = "C:\\Windows\\System32\\spoolsv.exe"});
  EXPECT_EQ(call("get_all_windows_services").body, "[]");
  forget_cached_list();
  sim_->add_fault({.call = "services.enum_services", .path = "", .code = 5, .times = 2});
  EXPECT_EQ(call("get_all_windows_services").body, "[]");
}

TEST_F(ServicesCommandsTest, ServicesThatCannotBeOpenedAreLeftOut) {
  services().put({.name = "A", .binary_path = "C:\\A\\a.exe"});
  services().put({.name = "B", .binary_path = "C:\\B\\b.exe"});
  sim_->add_fault({.call = "services.open_service", .path = "A", .code = 5});
  const InvokeReply reply = call("get_all_windows_services");
  auto list = json::Value::parse(reply.body);
  ASSERT_EQ(list.size(), 1u) << reply.body;
  EXPECT_EQ(list[0]["name"], "B");
}

TEST_F(ServicesCommandsTest, StartAndStopWaitForTheStateInHalfSecondPolls) {
  services().put({.name = "Updater",
                  .state = 1,
                  .binary_path = "C:\\A\\a.exe",
                  .start_pending_queries = 3,
                  .stop_pending_queries = 2});
  ASSERT_EQ(call("start_windows_service", R"({"serviceName":"Updater"})").body, "null");
  EXPECT_EQ(services().get("Updater")->state, windows::kServiceRunning);
  EXPECT_EQ(sleeps_, 3);
  ASSERT_EQ(call("stop_windows_service", R"({"serviceName":"Updater"})").body, "null");
  EXPECT_EQ(services().get("Updater")->state, windows::kServiceStopped);
  EXPECT_EQ(sleeps_, 5);
  // Stopped: no control; running: no second start.
  ASSERT_EQ(call("stop_windows_service", R"({"serviceName":"Updater"})").body, "null");
  services().put({.name = "Updater", .state = 4, .binary_path = "C:\\A\\a.exe"});
  ASSERT_EQ(call("start_windows_service", R"({"serviceName":"Updater"})").body, "null");
  EXPECT_EQ(services().counters("Updater").stop_controls, 0u);
  EXPECT_EQ(sleeps_, 5);
  const std::string start =
      R"({"actionType":"serviceConfiguration","description":"Attempted to start service 'Updater'",)"
      R"("details":null,"isRevertable":false,"itemName":"Updater","newState":null,)"
      R"("previousState":null,"status":"success"})";
  const std::string stop =
      R"({"actionType":"serviceConfiguration","description":"Attempted to stop service 'Updater'",)"
      R"("details":null,"isRevertable":false,"itemName":"Updater","newState":null,)"
      R"("previousState":null,"status":"success"})";
  EXPECT_EQ(entries(), (std::vector<std::string>{start, start, stop, stop}));
}

TEST_F(ServicesCommandsTest, StartAndStopAreWordedInTheLocaleOfTheirMoment) {
  services().put({.name = "Updater",
                  .display_name = "Game Updater",
                  .state = 1,
                  .binary_path = "C:\\A\\a.exe",
                  .start_type = 2});
  struct Case {
    std::string_view locale;
    std::string_view command;
    std::string_view description;
  };
  const Case cases[] = {
      {"de", "start_windows_service", "Aktion 'start' f\u00fcr Dienst 'Updater' versucht"},
      {"ja", "stop_windows_service",
       "\u30b5\u30fc\u30d3\u30b9 'Updater' \u306b\u5bfe\u3057\u3066\u30a2\u30af\u30b7\u30e7\u30f3 "
       "'stop' \u3092\u5b9f\u884c\u3057\u3088\u3046\u3068\u3057\u307e\u3057\u305f"},
      {"zh-CN", "start_windows_service", "\u5df2\u5c1d\u8bd5start\u670d\u52a1\u201cUpdater\u201d"},
      {"sv", "stop_windows_service", "F\u00f6rs\u00f6kte stop tj\u00e4nsten 'Updater'"},
      {"en", "start_windows_service", "Attempted to start service 'Updater'"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(call("set_locale_cmd", R"({"locale":")" + std::string(c.locale) + R"("})").body,
              "null");
    ASSERT_EQ(call(std::string(c.command), R"({"serviceName":"Updater"})").body, "null");
    EXPECT_EQ(entries_with(R"("description":")" + std::string(c.description) + R"(")"), 1u)
        << c.locale;
  }
  // The start type's description is the feature's own English, whatever the locale.
  ASSERT_EQ(call("set_locale_cmd", R"({"locale":"de"})").body, "null");
  ASSERT_EQ(call("update_service_startup_type",
                 R"({"serviceName":"Updater","startupType":"Manual"})")
                .body,
            "null");
  EXPECT_EQ(entries_with(R"("Changed service 'Game Updater' startup type to Manual")"), 1u);
  i18n::set_current_locale("en");
}

TEST_F(ServicesCommandsTest, CodesThatMeanTheStateIsReachedAreSuccess) {
  services().put({.name = "Svc", .state = 4, .binary_path = "C:\\A\\a.exe"});
  sim_->fail_next("services.control", 1062);
  EXPECT_EQ(call("stop_windows_service", R"({"serviceName":"Svc"})").body, "null");
  services().put({.name = "Svc", .state = 1, .binary_path = "C:\\A\\a.exe"});
  sim_->fail_next("services.start", 1056);
  EXPECT_EQ(call("start_windows_service", R"({"serviceName":"Svc"})").body, "null");
  EXPECT_EQ(sleeps_, 0);
  EXPECT_EQ(services().counters("Svc").status_queries, 0u);
}

TEST_F(ServicesCommandsTest, AServiceThatStaysPendingTimesOutAfterFifteenSeconds) {
  services().put({.name = "Hung",
                  .state = 1,
                  .binary_path = "C:\\A\\a.exe",
                  .start_pending_queries = std::nullopt});
  EXPECT_EQ(call("start_windows_service", R"({"serviceName":"Hung"})").body,
            std::string(kDenied) + R"("Timed out waiting for service 'Hung' to start"}}})");
  EXPECT_EQ(services().counters("Hung").status_queries, 31u);
  EXPECT_EQ(sleeps_, 30);
  EXPECT_EQ(entries(),
            std::vector<std::string>{
                R"({"actionType":"serviceConfiguration","description":"Attempted to start )"
                R"(service 'Hung'","details":{"details":{"action":"start","duration_ms":15000,)"
                R"("service_name":"Hung"},"kind":"Timeout"},"isRevertable":false,)"
                R"("itemName":"Hung","newState":null,"previousState":null,"status":"failed"})"});
}

TEST_F(ServicesCommandsTest, FailuresNameTheWindowsCall) {
  EXPECT_EQ(call("stop_windows_service", R"({"serviceName":"Missing"})").body,
            std::string(kDenied) +
                R"("Windows API error during OpenServiceW: The specified service does not exist )"
                R"j(as an installed service. (0x80070424)"}}})j");
  services().put({.name = "Svc", .state = 4, .binary_path = "C:\\A\\a.exe"});
  sim_->fail_next("services.query_status", 5);
  EXPECT_EQ(
      call("stop_windows_service", R"({"serviceName":"Svc"})").body,
      std::string(kDenied) +
          R"j("Windows API error during QueryServiceStatus: Access is denied. (0x80070005)"}}})j");
  sim_->fail_next("services.control", 5);
  EXPECT_EQ(call("stop_windows_service", R"({"serviceName":"Svc"})").body,
            std::string(kDenied) +
                R"("Windows API error during ControlService (STOP): Access is denied. )"
                R"j((0x80070005)"}}})j");
  EXPECT_EQ(
      entries().at(0),
      R"({"actionType":"serviceConfiguration","description":"Attempted to stop service )"
      R"('Missing'","details":{"details":{"code":1060,"message":"The specified service )"
      R"j(does not exist as an installed service. (0x80070424)","operation":"OpenServiceW"},)j"
      R"("kind":"WindowsApi"},"isRevertable":false,"itemName":"Missing","newState":null,)"
      R"("previousState":null,"status":"failed"})");
}

TEST_F(ServicesCommandsTest, StartingADisabledServiceSwitchesItToManualAndRecordsTheChange) {
  services().put({.name = "Old",
                  .display_name = "Old Agent",
                  .state = 1,
                  .binary_path = "C:\\Old\\agent.exe",
                  .start_type = 4});
  ASSERT_EQ(call("get_all_windows_services").status, ReplyStatus::kOk);
  ASSERT_EQ(call("start_windows_service", R"({"serviceName":"Old"})").body, "null");
  EXPECT_EQ(services().get("Old")->start_type, windows::kServiceDemandStart);
  EXPECT_EQ(services().get("Old")->state, windows::kServiceRunning);
  EXPECT_EQ(entries(),
            (std::vector<std::string>{
                R"({"actionType":"serviceConfiguration","description":"Attempted to start )"
                R"(service 'Old'","details":null,"isRevertable":false,"itemName":"Old",)"
                R"("newState":null,"previousState":null,"status":"success"})",
                R"({"actionType":"serviceConfiguration","description":"Changed service 'Old )"
                R"(Agent' startup type to Manual","details":null,"isRevertable":false,)"
                R"("itemName":"Old","newState":{"display_name":"Old Agent","name":"Old",)"
                R"("startup_type":"Manual"},"previousState":{"display_name":"Old Agent",)"
                R"("name":"Old","startup_type":"Disabled","status":"Stopped"},)"
                R"("status":"success"})"}));
  // The list was cleared, so it shows the new type.
  auto list = json::Value::parse(call("get_all_windows_services").body);
  EXPECT_EQ(list[0]["startup_type"], "Manual");
}

TEST_F(ServicesCommandsTest, AFailedSwitchToManualIsTheStartsError) {
  services().put({.name = "Old", .state = 1, .binary_path = "C:\\Old\\agent.exe", .start_type = 4});
  sim_->fail_next("services.change_config", 5);
  EXPECT_EQ(call("start_windows_service", R"({"serviceName":"Old"})").body,
            std::string(kDenied) +
                R"("Windows API error during ChangeServiceConfigW: Access is denied. )"
                R"j((0x80070005)"}}})j");
  EXPECT_EQ(services().get("Old")->start_type, windows::kServiceDisabled);
  EXPECT_EQ(entries().size(), 1u);

  // The second start fails: the type stays Manual, and the switch is still recorded.
  sim_->add_fault({.call = "services.start", .path = "", .code = 1058});
  sim_->add_fault({.call = "services.start", .path = "", .code = 5});
  EXPECT_EQ(call("start_windows_service", R"({"serviceName":"Old"})").body,
            std::string(kDenied) +
                R"("Windows API error during StartServiceW(after setting manual startup type): )"
                R"j(Access is denied. (0x80070005)"}}})j");
  EXPECT_EQ(services().get("Old")->start_type, windows::kServiceDemandStart);
  const auto recorded = entries();
  ASSERT_EQ(recorded.size(), 3u);
  EXPECT_EQ(entries_with("startup type to Manual"), 1u);
}

TEST_F(ServicesCommandsTest, DisablingARunningServiceStopsItFirst) {
  services().put({.name = "Gpu",
                  .display_name = "GPU Container",
                  .state = 4,
                  .binary_path = "C:\\GPU\\c.exe",
                  .start_type = 3,
                  .stop_pending_queries = 1});
  ASSERT_EQ(
      call("update_service_startup_type", R"({"serviceName":"Gpu","startupType":"Disabled"})").body,
      "null");
  EXPECT_EQ(services().get("Gpu")->state, windows::kServiceStopped);
  EXPECT_EQ(services().get("Gpu")->start_type, windows::kServiceDisabled);
  EXPECT_EQ(sleeps_, 1);
  EXPECT_EQ(entries(),
            std::vector<std::string>{
                R"({"actionType":"serviceConfiguration","description":"Changed service 'GPU )"
                R"(Container' startup type to Disabled","details":null,"isRevertable":false,)"
                R"("itemName":"Gpu","newState":{"display_name":"GPU Container","name":"Gpu",)"
                R"("startup_type":"Disabled"},"previousState":{"display_name":"GPU Container",)"
                R"("name":"Gpu","startup_type":"Manual","status":"Running"},"status":"success"})"});
}

// The change runs inside its one INFO span, from the listing through the blocking stop and
// change to the history entry.
TEST_F(ServicesCommandsTest, ATypeChangeRunsInsideItsSpan) {
  services().put({.name = "Gpu",
                  .display_name = "GPU Container",
                  .state = 4,
                  .binary_path = "C:\\GPU\\c.exe",
                  .start_type = 3,
                  .stop_pending_queries = 1});
  log::testing::CaptureOutput capture;
  ASSERT_EQ(
      call("update_service_startup_type", R"({"serviceName":"Gpu","startupType":"Disabled"})").body,
      "null");
  std::size_t opened = 0;
  for (const auto& edge : capture.span_edges()) {
    if (!edge.opened || edge.span.name != "update_service_startup_type_impl") continue;
    ++opened;
    EXPECT_EQ(edge.span.level, log::Level::info);
    ASSERT_NE(edge.span.field("service_name"), nullptr);
    EXPECT_EQ(edge.span.field("service_name")->string(), "Gpu");
    ASSERT_NE(edge.span.field("startup_type"), nullptr);
    EXPECT_EQ(edge.span.field("startup_type")->string(), "Disabled");
  }
  EXPECT_EQ(opened, 1u);
  for (const auto& [level, text] : std::vector<std::pair<log::Level, std::string>>{
           {log::Level::info, "Updating service startup configuration"},
           {log::Level::info, "Disabling service startup type; stopping service"},
           {log::Level::debug, "Inserted entry into history store"}}) {
    const auto events = capture.find(level, text);
    ASSERT_EQ(events.size(), 1u) << text;
    EXPECT_TRUE(events[0].in_span("update_service_startup_type_impl")) << events[0].line;
  }
}

TEST_F(ServicesCommandsTest, TheDelayedFlagIsWrittenWithEveryChange) {
  services().put({.name = "Gpu",
                  .display_name = "Gpu",
                  .state = 1,
                  .binary_path = "C:\\GPU\\c.exe",
                  .start_type = 3});
  ASSERT_EQ(call("update_service_startup_type",
                 R"({"serviceName":"Gpu","startupType":"AutomaticDelayed"})")
                .body,
            "null");
  EXPECT_EQ(services().get("Gpu")->start_type, windows::kServiceAutoStart);
  EXPECT_TRUE(services().get("Gpu")->delayed_auto_start);
  EXPECT_EQ(services().get("Gpu")->state, windows::kServiceStopped);  // not started
  ASSERT_EQ(
      call("update_service_startup_type", R"({"serviceName":"Gpu","startupType":"Automatic"})")
          .body,
      "null");
  EXPECT_FALSE(services().get("Gpu")->delayed_auto_start);
  const auto recorded = entries();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(entries_with(R"j("Changed service 'Gpu' startup type to Automatic (Delayed Start)")j"),
            1u);
  EXPECT_EQ(entries_with(R"("startup_type":"AutomaticDelayed","status":"Stopped")"), 1u);
  EXPECT_EQ(
      call("update_service_startup_type", R"({"serviceName":"Gpu","startupType":"automatic"})")
          .status,
      ReplyStatus::kRefused);
}

TEST_F(ServicesCommandsTest, AFlagThatCannotBeWrittenFailsOnlyADelayedChange) {
  services().put({.name = "Gpu",
                  .display_name = "Gpu",
                  .state = 1,
                  .binary_path = "C:\\GPU\\c.exe",
                  .start_type = 3});
  ASSERT_EQ(call("get_all_windows_services").status, ReplyStatus::kOk);
  sim_->fail_next("services.change_config2", 5);
  EXPECT_EQ(call("update_service_startup_type",
                 R"({"serviceName":"Gpu","startupType":"AutomaticDelayed"})")
                .body,
            std::string(kDenied) +
                R"("Windows API error during ChangeServiceConfig2W: Access is denied. )"
                R"j((0x80070005)"}}})j");
  EXPECT_EQ(services().get("Gpu")->start_type, windows::kServiceAutoStart);
  EXPECT_FALSE(std::filesystem::exists(snapshot_file()));  // the cache was cleared
  EXPECT_EQ(entries().at(0),
            R"({"actionType":"serviceConfiguration","description":"Failed to change service )"
            R"('Gpu' startup type","details":{"details":{"code":5,"message":"Access is denied. )"
            R"j((0x80070005)","operation":"ChangeServiceConfig2W"},"kind":"WindowsApi"},)j"
            R"("isRevertable":false,"itemName":"Gpu","newState":null,"previousState":)"
            R"({"display_name":"Gpu","name":"Gpu","startup_type":"Manual","status":"Stopped"},)"
            R"("status":"failed"})");
  sim_->fail_next("services.change_config2", 5);
  EXPECT_EQ(
      call("update_service_startup_type", R"({"serviceName":"Gpu","startupType":"Manual"})").body,
      "null");
}

TEST_F(ServicesCommandsTest, AHiddenServiceIsChangedUnderItsOwnName) {
  services().put({.name = "Spooler",
                  .display_name = "Print Spooler",
                  .state = 4,
                  .binary_path = "C:\\Windows\\System32\\spoolsv.exe",
                  .start_type = 2});
  ASSERT_EQ(
      call("update_service_startup_type", R"({"serviceName":"Spooler","startupType":"Manual"})")
          .body,
      "null");
  EXPECT_EQ(services().get("Spooler")->state, windows::kServiceRunning);
  EXPECT_EQ(entries().at(0),
            R"({"actionType":"serviceConfiguration","description":"Changed service 'Spooler' )"
            R"(startup type to Manual","details":null,"isRevertable":false,"itemName":"Spooler",)"
            R"("newState":{"display_name":"Spooler","name":"Spooler","startup_type":"Manual"},)"
            R"("previousState":{"display_name":"Spooler","name":"Spooler",)"
            R"("startup_type":"Automatic","status":"Running"},"status":"success"})");
}

TEST_F(ServicesCommandsTest, AFailedListingOrAClosedGateChangesNothing) {
  services().put({.name = "Svc", .state = 4, .binary_path = "C:\\A\\a.exe", .start_type = 3});
  sim_->add_fault({.call = "services.enum_services", .path = "", .code = 5, .times = 2});
  EXPECT_EQ(
      call("update_service_startup_type", R"({"serviceName":"Svc","startupType":"Disabled"})").body,
      std::string(kDenied) +
          R"("Failed to get Windows services: Operation failed: Windows API error during )"
          R"j(EnumServicesStatusW: Access is denied. (0x80070005)"}}})j");
  gate_->open = false;
  for (std::string_view command : {"start_windows_service", "stop_windows_service"}) {
    const InvokeReply reply = call(std::string(command), R"({"serviceName":"Svc"})");
    EXPECT_EQ(reply.status, ReplyStatus::kError);
    EXPECT_NE(reply.body.find("FeatureUnavailable"), std::string::npos) << reply.body;
  }
  EXPECT_NE(call("update_service_startup_type", R"({"serviceName":"Svc","startupType":"Manual"})")
                .body.find("FeatureUnavailable"),
            std::string::npos);
  EXPECT_EQ(services().get("Svc")->start_type, windows::kServiceDemandStart);
  EXPECT_EQ(services().counters("Svc").stop_controls, 0u);
  EXPECT_EQ(services().counters("Svc").config_changes, 0u);
  EXPECT_TRUE(entries().empty());
  EXPECT_EQ(call("get_all_windows_services").status, ReplyStatus::kOk);  // not gated
}

TEST_F(ServicesCommandsTest, RevertingATypeChangePutsTheOldTypeBack) {
  services().put({.name = "Gpu",
                  .display_name = "GPU Container",
                  .state = 1,
                  .binary_path = "C:\\GPU\\c.exe",
                  .start_type = 2,
                  .delayed_auto_start = true});
  ASSERT_EQ(
      call("update_service_startup_type", R"({"serviceName":"Gpu","startupType":"Disabled"})").body,
      "null");
  ASSERT_EQ(services().get("Gpu")->start_type, windows::kServiceDisabled);
  const std::string id = entry_id(0);
  ASSERT_EQ(call("revert_booster_history_entry", R"({"entryId":")" + id + R"("})").body, "null");
  EXPECT_EQ(services().get("Gpu")->start_type, windows::kServiceAutoStart);
  EXPECT_TRUE(services().get("Gpu")->delayed_auto_start);
  const auto recorded = entries();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(entries_with(R"("status":"reverted")"), 1u);
  EXPECT_EQ(entries_with("startup type to Automatic (Delayed Start)"), 1u);
}

TEST_F(ServicesCommandsTest, TheRestoreReadsThePreviousStateOrSaysWhatIsMissing) {
  services().put({.name = "Spooler", .state = 1, .binary_path = "C:\\S\\s.exe", .start_type = 4});
  struct Case {
    std::string previous;
    std::string item;
    std::string outcome;  // "" for success
  };
  const Case cases[] = {
      {R"({"name":"Spooler","startup_type":"Manual"})", "x", ""},
      {R"({"title":"Spooler","previous_startup_type":"\" Automatic \""})", "x", ""},
      {R"({"startup_type":"\"AutomaticDelayed\""})", "Spooler", ""},
      {R"({"name":"Spooler"})", "x", "Missing startup type in previous state"},
      {R"({"name":"Spooler","startup_type":""})", "x",
       "Previous startup type is empty, cannot revert"},
      {R"({"name":"Spooler","startup_type":7})", "x",
       "Previous startup type is empty, cannot revert"},
      {R"({"name":"Spooler","startup_type":"manual"})", "x", "Unknown startup type: manual"},
      {R"({"name":5,"startup_type":"Manual"})", "x", "Service name is empty, cannot revert"},
      {R"("Manual")", "", "Service name is empty, cannot revert"},
  };
  for (const Case& c : cases) {
    history::BoosterHistoryEntry entry;
    entry.action_type = history::BoosterActionType::kServiceConfiguration;
    entry.item_name = c.item;
    entry.previous_state = json::Value::parse(c.previous);
    auto restored = runtime::block_on(runtime_, restore_service_configuration(app_, entry));
    if (c.outcome.empty()) {
      EXPECT_TRUE(restored) << c.previous << ": " << restored.error().display();
    } else {
      ASSERT_FALSE(restored) << c.previous;
      EXPECT_EQ(restored.error().error().message(), c.outcome);
    }
  }
  EXPECT_EQ(services().get("Spooler")->start_type, windows::kServiceAutoStart);
  EXPECT_TRUE(services().get("Spooler")->delayed_auto_start);
}

}  // namespace
}  // namespace pelmor::booster
