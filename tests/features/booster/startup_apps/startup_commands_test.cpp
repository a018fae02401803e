// The five startup-apps commands through the program's command table, over a simulated machine
// and a real data folder (cache files, snapshot, SQLite history), and the history revert.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <memory>

#include "app/install.hpp"
#include "commands/ipc_commands.hpp"
#include "context/booster_history.hpp"
#include "context/context.hpp"
#include "context/journal.hpp"
#include "core/cache/cache_catalogue.hpp"
#include "core/history/booster.hpp"
#include "core/log/testing/capture_output.hpp"
#include "core/runtime/runtime.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "core/windows/user_folder_rule.hpp"
#include "features/booster/startup_apps/repository.hpp"
#include "features/booster/startup_apps/service.hpp"
#include "support/checkout_paths.hpp"
#include "support/dispatch_call.hpp"
#include "support/switchable_gate.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::booster {
namespace {

using commands::InvokeReply;
using windows::RegistryRoot;

constexpr std::string_view kStartupCommandsUserStartup =
    "C:\\Users\\P\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup";

class StartupCommandsTest : public ::testing::Test {
 protected:
  StartupCommandsTest() : runtime_(options()), table_(runtime_) {
    EXPECT_TRUE(context::install_app_context(app_, runtime_, data_.path()).empty());
    gate(std::vector<std::string>{"booster", "booster_startup_apps"});
    EXPECT_TRUE(sim_->machine().environment().set("APPDATA", "C:\\Users\\P\\AppData\\Roaming"));
    sim_->known_folders().set(windows::KnownFolder::program_data, "C:\\ProgramData");
    app_.state().manage(std::shared_ptr<windows::Machine>(sim_, &sim_->machine()));
    EXPECT_TRUE(app::install_program(table_, app_).empty());
  }
  ~StartupCommandsTest() override { runtime_.shutdown(); }

  static runtime::RuntimeOptions options() {
    runtime::RuntimeOptions options;
    options.worker_threads = 2;
    return options;
  }
  void gate(std::vector<std::string> flags) {
    if (!gate_) {
      gate_ = std::make_shared<pelmor::testing::SwitchableGate>(std::move(flags));
      app_.state().manage<context::FeatureGate>(gate_);
    } else {
      gate_->set(std::move(flags));
    }
  }
  InvokeReply call(std::string name, std::string_view arguments = "{}") {
    return pelmor::testing::call_command(table_, app_, std::move(name), arguments);
  }
  void value(RegistryRoot root, std::string_view path, std::string_view name, std::string text) {
    ASSERT_TRUE(windows::write_registry_value(sim_->machine().registry(), root, path, name,
                                              windows::RegSz{std::move(text)}));
  }
  std::vector<history::BoosterHistoryEntry> entries() {
    auto read = runtime::block_on(
        runtime_, context::read_journal_entries(app_, history::OperationJournalFeature::kBooster));
    std::vector<history::BoosterHistoryEntry> out;
    if (!read) return out;
    for (const auto& record : *read)
      out.push_back(history::history_record_to_booster_entry(record));
    return out;
  }
  std::filesystem::path snapshot_file() const {
    return data_.path() / "state" / "booster" / "startup_apps.json";
  }

  pelmor::testing::TempFolder data_;
  runtime::Runtime runtime_;
  commands::CommandTable table_;
  commands::AppHandle app_;
  std::shared_ptr<pelmor::testing::SwitchableGate> gate_;
  std::shared_ptr<windows::sim::SimMachine> sim_ = std::make_shared<windows::sim::SimMachine>();
};

constexpr std::string_view kToolId =
    R"({"Registry":{"scope":"User","path":"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run","value_name":"Tool"}})";

TEST_F(StartupCommandsTest, TheCommandsMatchTheirCatalogueRows) {
  const auto differences = commands::check_registrations(table_).differences;
  for (const std::string& difference : differences) {
    EXPECT_EQ(difference.find("startup_app"), std::string::npos) << difference;
  }
}

TEST_F(StartupCommandsTest, ListingIsCachedAndSnapshotted) {
  value(RegistryRoot::current_user, kRunKey, "Tool", "C:\\tool.exe");
  const InvokeReply first = call("get_startup_apps");
  EXPECT_NE(first.body.find(R"("registry_name":"Tool")"), std::string::npos) << first.body;
  EXPECT_TRUE(std::filesystem::exists(snapshot_file()));
  value(RegistryRoot::current_user, kRunKey, "Other", "C:\\other.exe");
  EXPECT_EQ(call("get_startup_apps", R"({"skipLogging":null})").body, first.body);
  EXPECT_EQ(call("get_startup_apps_summary", R"({"skipLogging":true})").body,
            R"({"totalApps":2,"enabledApps":2})");
  EXPECT_EQ(call("invalidate_startup_apps_cache").body, "null");
  EXPECT_FALSE(std::filesystem::exists(snapshot_file()));
  EXPECT_NE(call("get_startup_apps").body.find(R"("registry_name":"Other")"), std::string::npos);
}

TEST_F(StartupCommandsTest, AClosedGateRefusesChangesAndRecordsNothing) {
  value(RegistryRoot::current_user, kRunKey, "Tool", "C:\\tool.exe");
  gate(std::vector<std::string>{"booster"});
  const InvokeReply refused =
      call("toggle_startup_app", R"({"entryId":)" + std::string(kToolId) + R"(,"enable":false})");
  EXPECT_EQ(
      refused.body,
      R"({"kind":"FeatureUnavailable","message":{"message":"This feature is not enabled in this beta release yet.","code":"feature_unavailable","required_flags":["booster_startup_apps"]}})");
  EXPECT_EQ(call("delete_startup_app", R"({"entryId":)" + std::string(kToolId) + "}").body,
            refused.body);
  EXPECT_TRUE(entries().empty());
  EXPECT_EQ(call("invalidate_startup_apps_cache").body, "null");
  auto key = sim_->machine().registry().open_key(RegistryRoot::current_user, kRunKey);
  ASSERT_TRUE(key);
  EXPECT_TRUE(key->get_value("Tool"));
}

TEST_F(StartupCommandsTest, ARevertBehindAClosedGateChangesNothingAndStaysRevertable) {
  value(RegistryRoot::current_user, kRunKey, "Tool", "C:\\tool.exe");
  ASSERT_EQ(
      call("toggle_startup_app", R"({"entryId":)" + std::string(kToolId) + R"(,"enable":false})")
          .body,
      "null");
  const std::string id = entries().at(0).id;
  gate(std::vector<std::string>{"booster"});
  const InvokeReply refused = call("revert_booster_history_entry", R"({"entryId":")" + id + R"("})");
  EXPECT_NE(refused.body.find("This feature is not enabled in this beta release yet."),
            std::string::npos)
      << refused.body;
  auto history = entries();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].status, history::ActionStatus::kSuccess);
  auto run = sim_->machine().registry().open_key(RegistryRoot::current_user, kRunKey);
  ASSERT_TRUE(run);
  EXPECT_FALSE(run->get_value("Tool"));

  gate(std::vector<std::string>{"booster", "booster_startup_apps"});
  EXPECT_EQ(call("revert_booster_history_entry", R"({"entryId":")" + id + R"("})").body, "null");
  EXPECT_TRUE(run->get_value("Tool"));
}

// A toggle, its revert by the old id, and a delete of a value removed behind the listing's back:
// the entry is no longer listed, so the failure names it by its value name.
TEST_F(StartupCommandsTest, ToggleDeleteHistoryAndRevert) {
  value(RegistryRoot::current_user, kRunKey, "Tool", "C:\\tool.exe");
  EXPECT_EQ(
      call("toggle_startup_app", R"({"entryId":)" + std::string(kToolId) + R"(,"enable":false})")
          .body,
      "null");
  auto history = entries();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].description, "Disabled startup application: tool");
  EXPECT_EQ(history[0].status, history::ActionStatus::kSuccess);
  EXPECT_EQ(
      history[0].details->dump(),
      R"({"registry_location":"user","registry_name":"Tool","registry_path":"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run","scope":"user"})");
  EXPECT_EQ((*history[0].previous_state)["enabled"], true);
  EXPECT_EQ((*history[0].previous_state)["entry_id"], json::Value::parse(kToolId));
  EXPECT_EQ((*history[0].new_state)["enabled"], false);
  EXPECT_NE(call("get_startup_apps").body.find(R"(AutorunsDisabled","value_name":"Tool"}})"),
            std::string::npos);

  // The revert finds the entry by its identity although the old id names Run.
  EXPECT_EQ(call("revert_booster_history_entry", R"({"entryId":")" + history[0].id + R"("})").body,
            "null");
  auto key = sim_->machine().registry().open_key(RegistryRoot::current_user, kRunKey,
                                                 windows::RegistryAccess::write);
  ASSERT_TRUE(key);
  EXPECT_TRUE(key->get_value("Tool"));
  history = entries();
  ASSERT_EQ(history.size(), 2u);

  // An entry the listing does not show whose value is gone is not found, as the listing says:
  // nothing is recorded, and the cached listing and its snapshot stay as they were.
  ASSERT_TRUE(key->delete_value("Tool"));
  const std::string listed = call("get_startup_apps").body;
  ASSERT_EQ(listed.find("Tool"), std::string::npos) << listed;
  ASSERT_TRUE(std::filesystem::exists(snapshot_file()));
  value(RegistryRoot::current_user, kRunKey, "Other", "C:\\other.exe");
  for (const InvokeReply& gone :
       {call("delete_startup_app", R"({"entryId":)" + std::string(kToolId) + "}"),
        call("toggle_startup_app", R"({"entryId":)" + std::string(kToolId) + R"(,"enable":false})"),
        call("toggle_startup_app",
             R"({"entryId":)" + std::string(kToolId) + R"(,"enable":true})")}) {
    EXPECT_EQ(gone.body,
              R"({"kind":"InvalidInput","message":{"message":"Startup entry 'Tool' not found"}})");
  }
  EXPECT_EQ(entries().size(), 2u);
  EXPECT_TRUE(std::filesystem::exists(snapshot_file()));
  EXPECT_EQ(call("get_startup_apps").body, listed);
  // Its value back behind the listing's back: the change goes on and is recorded.
  value(RegistryRoot::current_user, kRunKey, "Tool", "C:\\tool.exe");
  EXPECT_EQ(call("delete_startup_app", R"({"entryId":)" + std::string(kToolId) + "}").body, "null");
  history = entries();
  ASSERT_EQ(history.size(), 3u);
  for (const auto& entry : history) EXPECT_FALSE(entry.description.starts_with("Failed"));
  const auto deleted = std::find_if(history.begin(), history.end(), [](const auto& entry) {
    return entry.description == "Deleted startup application: Tool";
  });
  ASSERT_NE(deleted, history.end());
  EXPECT_EQ(deleted->status, history::ActionStatus::kSuccess);
  EXPECT_NE(call("get_startup_apps").body.find("Other"), std::string::npos);
}

// A toggle and a delete each run inside their INFO span, the listing, the blocking change and
// the history entry included.
TEST_F(StartupCommandsTest, EachChangeRunsInsideItsSpan) {
  value(RegistryRoot::current_user, kRunKey, "Tool", "C:\\tool.exe");
  value(RegistryRoot::current_user, kRunKey, "Gone", "C:\\gone.exe");
  for (const bool toggle : {true, false}) {
    SCOPED_TRACE(toggle ? "toggle" : "delete");
    const std::string id =
        toggle
            ? std::string(kToolId)
            : R"({"Registry":{"scope":"User","path":"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run","value_name":"Gone"}})";
    // The approval value cannot be written (or removed): the blocking change says so.
    const std::string approval =
        windows::format_registry_path(RegistryRoot::current_user, kApprovalRunKey);
    sim_->add_fault({.call = toggle ? "registry.create_key" : "registry.open_key",
                     .path = approval,
                     .code = 5,
                     .times = std::nullopt});
    log::testing::CaptureOutput capture;
    const std::string name = toggle ? "toggle_startup_app" : "delete_startup_app";
    const InvokeReply reply = toggle ? call(name, R"({"entryId":)" + id + R"(,"enable":false})")
                                     : call(name, R"({"entryId":)" + id + "}");
    ASSERT_EQ(reply.body, "null");
    std::size_t opened = 0;
    for (const auto& edge : capture.span_edges()) {
      if (!edge.opened || edge.span.name != name) continue;
      ++opened;
      EXPECT_EQ(edge.span.level, log::Level::info);
      ASSERT_NE(edge.span.field("entry_id"), nullptr);
      EXPECT_EQ(edge.span.field("enable") != nullptr, toggle);
    }
    EXPECT_EQ(opened, 1u);
    for (const auto& event : capture.events(log::Level::info)) {
      EXPECT_NE(event.message, name) << "an event of the span's name: " << event.line;
    }
    // The cached listing looked up for the change, the approval refused on the blocking pool and
    // the history entry written after it: all inside it.
    for (const auto& [level, text] : std::vector<std::pair<log::Level, std::string>>{
             {log::Level::trace, "cache_miss"},
             {log::Level::warn, "Failed to update startup approval entry"},
             {log::Level::debug, "Inserted entry into history store"}}) {
      const auto events = capture.find(level, text);
      ASSERT_FALSE(events.empty()) << text;
      for (const auto& event : events) EXPECT_TRUE(event.in_span(name)) << event.line;
    }
    sim_->clear_faults();
    ASSERT_EQ(call("invalidate_startup_apps_cache").body, "null");
  }
}

// An entry its approval value switched off still sits in Run; disabling it moves it to
// AutorunsDisabled, and the revert puts it back in Run, still off by its approval value.
TEST_F(StartupCommandsTest, AnEntryOffByItsApprovalValueIsPutBackWhereItWas) {
  constexpr std::string_view kApproval =
      "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
  constexpr std::string_view kDisabled =
      "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\AutorunsDisabled";
  value(RegistryRoot::current_user, kRunKey, "Tool", "C:\\tool.exe");
  windows::RegBinary off;
  off.bytes = {3, 0, 0, 0, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x01};
  ASSERT_TRUE(windows::write_registry_value(sim_->machine().registry(), RegistryRoot::current_user,
                                            kApproval, "Tool", off));
  ASSERT_EQ(call("toggle_startup_app", R"({"entryId":)" + std::string(kToolId) + R"(,"enable":false})")
                .body,
            "null");
  const auto has_value = [&](std::string_view path) {
    auto key = sim_->machine().registry().open_key(RegistryRoot::current_user, path,
                                                   windows::RegistryAccess::read);
    return key && key->get_value("Tool").has_value();
  };
  ASSERT_TRUE(has_value(kDisabled));
  ASSERT_FALSE(has_value(kRunKey));
  const auto history = entries();
  ASSERT_EQ(history.size(), 1u);

  EXPECT_EQ(call("revert_booster_history_entry", R"({"entryId":")" + history[0].id + R"("})").body,
            "null");
  EXPECT_TRUE(has_value(kRunKey));
  EXPECT_FALSE(has_value(kDisabled));
  auto approval = sim_->machine().registry().open_key(RegistryRoot::current_user, kApproval,
                                                      windows::RegistryAccess::read);
  ASSERT_TRUE(approval);
  auto bytes = approval->get_value("Tool");
  ASSERT_TRUE(bytes);
  ASSERT_TRUE(std::holds_alternative<windows::RegBinary>(*bytes));
  EXPECT_EQ(std::get<windows::RegBinary>(*bytes).bytes.at(0), 3);
  // Listed as before the change: in Run, and off.
  const std::string listed = call("get_startup_apps").body;
  EXPECT_NE(listed.find(R"(CurrentVersion\\Run","value_name":"Tool"}})"), std::string::npos)
      << listed;
  EXPECT_NE(listed.find(R"("enabled":false)"), std::string::npos) << listed;
}

TEST_F(StartupCommandsTest, ShortcutToggleRecordsTheFolderDocuments) {
  ASSERT_TRUE(sim_->files().put(std::string(kStartupCommandsUserStartup) + "\\Tool.lnk",
                                windows::sim::SimFileInfo::shortcut_to("C:\\tool.exe")));
  const std::string id =
      R"({"StartupFolder":{"scope":"User","location":"Enabled","file_name":"Tool.lnk"}})";
  EXPECT_EQ(call("toggle_startup_app", R"({"entryId":)" + id + R"(,"enable":false})").body, "null");
  auto history = entries();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].item_name, "Tool");
  EXPECT_EQ(
      history[0].details->dump(),
      R"({"location":"startup_folder","path":")" +
          std::string("C:\\\\Users\\\\P\\\\AppData\\\\Roaming\\\\Microsoft\\\\Windows\\\\Start "
                      "Menu\\\\Programs\\\\Startup\\\\AutorunsDisabled\\\\Tool.lnk") +
          R"(","scope":"user"})");
  const InvokeReply unknown = call("delete_startup_app", R"({"entryId":)" + id + "}");
  EXPECT_EQ(unknown.body,
            R"({"kind":"InvalidInput","message":{"message":"Startup entry 'Tool' not found"}})");
}

// A shortcut disabled through the command is enabled again by the revert of its history entry:
// the entry records the shortcut's id, and the revert finds the shortcut in AutorunsDisabled by
// its identity.
TEST_F(StartupCommandsTest, AShortcutToggleIsRevertedFromTheHistory) {
  const std::string link = std::string(kStartupCommandsUserStartup) + "\\Tool.lnk";
  const std::string disabled_link =
      std::string(kStartupCommandsUserStartup) + "\\AutorunsDisabled\\Tool.lnk";
  ASSERT_TRUE(sim_->files().put(link, windows::sim::SimFileInfo::shortcut_to("C:\\tool.exe")));
  const std::string id =
      R"({"StartupFolder":{"scope":"User","location":"Enabled","file_name":"Tool.lnk"}})";
  ASSERT_EQ(call("toggle_startup_app", R"({"entryId":)" + id + R"(,"enable":false})").body, "null");
  ASSERT_FALSE(sim_->files().exists(link));
  ASSERT_TRUE(sim_->files().exists(disabled_link));
  auto history = entries();
  ASSERT_EQ(history.size(), 1u);
  json::Value previous = json::Value::object();
  previous["enabled"] = true;
  previous["entry_id"] = json::Value::parse(id);
  previous["executable_path"] = link;
  previous["name"] = std::string("Tool");
  EXPECT_EQ(*history[0].previous_state, previous);
  EXPECT_TRUE(history::is_booster_entry_revertable(history[0]));

  EXPECT_EQ(call("revert_booster_history_entry", R"({"entryId":")" + history[0].id + R"("})").body,
            "null");
  EXPECT_TRUE(sim_->files().exists(link));
  EXPECT_FALSE(sim_->files().exists(disabled_link));
  history = entries();
  ASSERT_EQ(history.size(), 2u);
  const auto enabled = std::find_if(history.begin(), history.end(), [](const auto& entry) {
    return entry.description == "Enabled startup application: Tool";
  });
  ASSERT_NE(enabled, history.end());
  EXPECT_EQ(enabled->status, history::ActionStatus::kSuccess);
  EXPECT_NE(call("get_startup_apps").body.find(
                R"("id":{"StartupFolder":{"scope":"User","location":"Enabled","file_name":"Tool.lnk"}})"),
            std::string::npos);
}

// An entry stored before folder toggles recorded their id still reads, and its revert still
// answers that the id is missing.
TEST_F(StartupCommandsTest, AnOlderShortcutEntryWithoutAnIdIsNotReverted) {
  history::BoosterHistoryEntry entry;
  entry.id = "older";
  entry.item_name = "Tool";
  entry.description = "Disabled startup application: Tool";
  entry.previous_state = json::Value::parse(
      R"({"enabled":true,"executable_path":"C:\\Startup\\Tool.lnk","name":"Tool"})");
  entry.new_state = json::Value::parse(
      R"({"enabled":false,"executable_path":"C:\\Startup\\AutorunsDisabled\\Tool.lnk","name":"Tool"})");
  const auto reverted = runtime::block_on(runtime_, restore_startup_app(app_, entry));
  ASSERT_FALSE(reverted);
  EXPECT_EQ(reverted.error().error().message(), "Missing startup entry id in previous state");
}

constexpr std::string_view kStartupCommandsMachineStartup =
    "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup";

std::string startup_at(std::string_view folder, std::string_view rest) {
  return std::string(folder) + "\\" + std::string(rest);
}

// The id of a shortcut in a startup folder, as the listing gives it.
std::string folder_id(std::string_view scope, std::string_view location, std::string_view name) {
  return R"({"StartupFolder":{"scope":")" + std::string(scope) + R"(","location":")" +
         std::string(location) + R"(","file_name":")" + std::string(name) + R"("}})";
}

// One change through the commands: a toggle with `enable`, a delete without.
struct StartupFolderChange {
  std::string id;
  std::optional<bool> enable;
};

std::string change_command(const StartupFolderChange& change) {
  return change.enable ? "toggle_startup_app" : "delete_startup_app";
}

std::string change_arguments(const StartupFolderChange& change) {
  std::string arguments = R"({"entryId":)" + change.id;
  if (change.enable) arguments += *change.enable ? R"(,"enable":true)" : R"(,"enable":false)";
  return arguments + "}";
}

// The all-users shortcuts a link in the user's own folders would reach: one started at sign-in,
// one the shell keeps disabled.
void seed_all_users_shortcuts(windows::sim::SimFileTree& files) {
  ASSERT_TRUE(files.put(startup_at(kStartupCommandsMachineStartup, "Tool.lnk"),
                        windows::sim::SimFileInfo::shortcut_to("C:\\all.exe")));
  ASSERT_TRUE(files.put(startup_at(kStartupCommandsMachineStartup, "AutorunsDisabled\\Off.lnk"),
                        windows::sim::SimFileInfo::shortcut_to("C:\\off.exe")));
}

// The user's Startup folder, the folder above it or its AutorunsDisabled folder as a junction or
// a symbolic link into the all-users folders: every delete and toggle of what the listing shows
// through it is refused, and nothing on the machine changes (the all-users shortcuts stay, no
// AutorunsDisabled is made among them).
TEST_F(StartupCommandsTest, StartupFoldersReachedThroughALinkAreNeverChanged) {
  using windows::sim::SimFileInfo;
  const std::string user_programs =
      "C:\\Users\\P\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs";
  const std::string user_disabled = startup_at(kStartupCommandsUserStartup, "AutorunsDisabled");
  const std::string all_disabled = startup_at(kStartupCommandsMachineStartup, "AutorunsDisabled");
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, SimFileInfo>> seeds;
    std::vector<StartupFolderChange> changes;
  };
  const std::vector<StartupFolderChange> enabled_changes = {
      {folder_id("User", "Enabled", "Tool.lnk"), std::nullopt},
      {folder_id("User", "Enabled", "Tool.lnk"), false}};
  const std::vector<Case> cases = {
      {"the Startup folder as a junction",
       {{std::string(kStartupCommandsUserStartup),
         SimFileInfo::junction_to(std::string(kStartupCommandsMachineStartup))}},
       enabled_changes},
      {"the Startup folder as a symbolic link",
       {{std::string(kStartupCommandsUserStartup),
         SimFileInfo::symlink_to(std::string(kStartupCommandsMachineStartup))}},
       enabled_changes},
      {"a folder above it as a junction",
       {{user_programs,
         SimFileInfo::junction_to("C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs")}},
       enabled_changes},
      {"AutorunsDisabled as a junction",
       {{startup_at(kStartupCommandsUserStartup, "Mine.lnk"), SimFileInfo::shortcut_to("C:\\m.exe")},
        {user_disabled, SimFileInfo::junction_to(all_disabled)}},
       {{folder_id("User", "Disabled", "Off.lnk"), std::nullopt},
        {folder_id("User", "Disabled", "Off.lnk"), true},
        {folder_id("User", "Enabled", "Mine.lnk"), false}}},
      {"AutorunsDisabled as a symbolic link",
       {{startup_at(kStartupCommandsUserStartup, "Mine.lnk"), SimFileInfo::shortcut_to("C:\\m.exe")},
        {user_disabled, SimFileInfo::symlink_to(all_disabled)}},
       {{folder_id("User", "Disabled", "Off.lnk"), true},
        {folder_id("User", "Enabled", "Mine.lnk"), false}}},
      {"the all-users AutorunsDisabled as a junction into the user's folder",
       {{startup_at(kStartupCommandsUserStartup, "Mine.lnk"), SimFileInfo::shortcut_to("C:\\m.exe")},
        {"C:\\Users\\P\\Startup-copy\\Other.lnk", SimFileInfo::shortcut_to("C:\\o.exe")},
        {all_disabled, SimFileInfo::junction_to("C:\\Users\\P\\Startup-copy")}},
       {{folder_id("Machine", "Enabled", "Tool.lnk"), false},
        {folder_id("Machine", "Disabled", "Other.lnk"), true},
        {folder_id("Machine", "Disabled", "Other.lnk"), std::nullopt}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    windows::sim::SimMachine& sim = *sim_;
    seed_all_users_shortcuts(sim.files());
    for (const auto& [path, info] : c.seeds) ASSERT_TRUE(sim.files().put(path, info)) << path;
    ASSERT_EQ(call("invalidate_startup_apps_cache").body, "null");
    const std::string listed = call("get_startup_apps").body;
    const std::string before = sim.dump_image();
    for (const StartupFolderChange& change : c.changes) {
      SCOPED_TRACE(change_arguments(change));
      // Listed through the link, so the change reaches the folder it would act in.
      ASSERT_NE(listed.find(change.id), std::string::npos) << listed;
      const InvokeReply reply = call(change_command(change), change_arguments(change));
      EXPECT_TRUE(reply.body.starts_with(R"({"kind":"FileSystem")")) << reply.body;
      EXPECT_NE(reply.body.find("; not using it"), std::string::npos) << reply.body;
    }
    EXPECT_EQ(sim.dump_image(), before);
    // The next case starts without this one's links.
    for (auto seed = c.seeds.rbegin(); seed != c.seeds.rend(); ++seed) {
      ASSERT_TRUE(sim.files().remove(seed->first)) << seed->first;
    }
  }
}

// A folder swapped for a junction after the listing, at the moment the change opens what it acts
// on: the change is refused and nothing outside the user's folders moves or goes.
TEST_F(StartupCommandsTest, AFolderSwappedForAJunctionDuringTheChangeChangesNothingOutside) {
  using windows::sim::SimFileInfo;
  const std::string user = std::string(kStartupCommandsUserStartup);
  const std::string user_disabled = startup_at(user, "AutorunsDisabled");
  const std::string all_disabled = startup_at(kStartupCommandsMachineStartup, "AutorunsDisabled");
  struct Case {
    std::string name;
    StartupFolderChange change;
    std::string call;     // the file-system call at which the swap happens
    std::string subject;  // its subject
    std::string swapped;  // the folder swapped for a junction
    std::string target;   // where the junction leads
  };
  const std::vector<Case> cases = {
      {"delete, the Startup folder swapped as the shortcut is opened",
       {folder_id("User", "Enabled", "Tool.lnk"), std::nullopt}, "file_system.open_for_delete",
       startup_at(user, "Tool.lnk"), user, std::string(kStartupCommandsMachineStartup)},
      {"disable, the Startup folder swapped as the shortcut is opened",
       {folder_id("User", "Enabled", "Tool.lnk"), false}, "file_system.open_for_delete",
       startup_at(user, "Tool.lnk"), user, std::string(kStartupCommandsMachineStartup)},
      {"disable, AutorunsDisabled swapped as it is opened",
       {folder_id("User", "Enabled", "Tool.lnk"), false}, "file_system.open_folder",
       user_disabled, user_disabled, all_disabled},
      {"disable, AutorunsDisabled swapped once both are open",
       {folder_id("User", "Enabled", "Tool.lnk"), false}, "file_system.move",
       startup_at(user, "Tool.lnk"), user_disabled, all_disabled},
      {"enable, the Startup folder swapped once both are open",
       {folder_id("User", "Disabled", "Kept.lnk"), true}, "file_system.move",
       startup_at(user_disabled, "Kept.lnk"), user, std::string(kStartupCommandsMachineStartup)},
      {"delete in AutorunsDisabled, swapped as the shortcut is opened",
       {folder_id("User", "Disabled", "Kept.lnk"), std::nullopt}, "file_system.open_for_delete",
       startup_at(user_disabled, "Kept.lnk"), user_disabled, all_disabled},
  };
  windows::sim::SimMachine& sim = *sim_;
  seed_all_users_shortcuts(sim.files());
  const auto all_users = [&] {
    std::vector<std::string> paths;
    for (const auto& entry : sim.files().entries()) {
      if (entry.path.starts_with("C:\\ProgramData")) paths.push_back(entry.path);
    }
    return paths;
  };
  const std::vector<std::string> all_users_before = all_users();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string moved_away = c.swapped + "-real";
    ASSERT_TRUE(sim.files().put(startup_at(user, "Tool.lnk"), SimFileInfo::shortcut_to("C:\\t.exe")));
    ASSERT_TRUE(
        sim.files().put(startup_at(user_disabled, "Kept.lnk"), SimFileInfo::shortcut_to("C:\\k.exe")));
    ASSERT_EQ(call("invalidate_startup_apps_cache").body, "null");
    ASSERT_NE(call("get_startup_apps").body.find(c.change.id), std::string::npos);
    sim.add_fault({.call = c.call, .path = c.subject, .code = 0, .action = [&sim, &c, moved_away] {
                     ASSERT_TRUE(sim.files().rename(c.swapped, moved_away));
                     ASSERT_TRUE(sim.files().put(c.swapped, SimFileInfo::junction_to(c.target)));
                   }});
    const InvokeReply reply = call(change_command(c.change), change_arguments(c.change));
    EXPECT_TRUE(reply.body.starts_with(R"({"kind":"FileSystem")")) << reply.body;
    EXPECT_TRUE(sim.files().stat(c.swapped)->is_link()) << "the swap did not happen";
    EXPECT_EQ(all_users(), all_users_before);
    // What the user's folders held is still there, in the folder moved aside.
    ASSERT_TRUE(sim.files().remove(c.swapped));
    ASSERT_TRUE(sim.files().rename(moved_away, c.swapped));
    EXPECT_TRUE(sim.files().exists(startup_at(user, "Tool.lnk")));
    EXPECT_TRUE(sim.files().exists(startup_at(user_disabled, "Kept.lnk")));
  }
}

// Without links the same changes go through: deleted from either folder, moved both ways in
// each scope, the disabled folder made hidden and read-only and removed once empty.
TEST_F(StartupCommandsTest, ShortcutsInRealStartupFoldersAreDeletedAndMoved) {
  using windows::sim::SimFileInfo;
  windows::sim::SimFileTree& files = sim_->files();
  const std::string all = std::string(kStartupCommandsMachineStartup);
  const std::string user = std::string(kStartupCommandsUserStartup);
  ASSERT_TRUE(files.put(startup_at(all, "Tool.lnk"), SimFileInfo::shortcut_to("C:\\all.exe")));
  ASSERT_TRUE(files.put(startup_at(user, "Gone.lnk"), SimFileInfo::shortcut_to("C:\\g.exe")));
  ASSERT_TRUE(files.put(startup_at(user, "AutorunsDisabled\\Old.lnk"),
                        SimFileInfo::shortcut_to("C:\\o.exe")));
  struct Case {
    StartupFolderChange change;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const std::vector<Case> cases = {
      {{folder_id("Machine", "Enabled", "Tool.lnk"), false},
       {startup_at(all, "AutorunsDisabled\\Tool.lnk")},
       {startup_at(all, "Tool.lnk")}},
      {{folder_id("Machine", "Disabled", "Tool.lnk"), true},
       {startup_at(all, "Tool.lnk")},
       {startup_at(all, "AutorunsDisabled")}},
      {{folder_id("User", "Enabled", "Gone.lnk"), std::nullopt}, {}, {startup_at(user, "Gone.lnk")}},
      {{folder_id("User", "Disabled", "Old.lnk"), std::nullopt},
       {user},
       {startup_at(user, "AutorunsDisabled")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(change_arguments(c.change));
    ASSERT_EQ(call("invalidate_startup_apps_cache").body, "null");
    ASSERT_NE(call("get_startup_apps").body.find(c.change.id), std::string::npos);
    EXPECT_EQ(call(change_command(c.change), change_arguments(c.change)).body, "null");
    for (const std::string& path : c.present) EXPECT_TRUE(files.exists(path)) << path;
    for (const std::string& path : c.absent) EXPECT_FALSE(files.exists(path)) << path;
    if (c.change.enable == false) {
      auto folder = files.stat(startup_at(all, "AutorunsDisabled"));
      ASSERT_TRUE(folder);
      EXPECT_EQ(folder->attributes & 3u, 3u);
    }
  }
}

// The Startup folders on a machine with the default image's known folders, where the user's
// profile is C:\Users\Player and others lie beside it.
class StartupFoldersFromTheUserTest : public StartupCommandsTest {
 protected:
  StartupFoldersFromTheUserTest() {
    auto image = windows::sim::SimMachine::from_image_file(checkout::default_image_path());
    EXPECT_TRUE(image) << (image ? "" : image.error());
    if (!image) return;
    for (windows::KnownFolder folder : windows::kKnownFolders) {
      sim_->known_folders().set(folder, image->known_folders().get(folder));
    }
    EXPECT_TRUE(app_data("C:\\Users\\Player\\AppData\\Roaming"));
    EXPECT_TRUE(sim_->files().put(startup_at(kStartupCommandsMachineStartup, "Tool.lnk"),
                                  windows::sim::SimFileInfo::shortcut_to("C:\\all.exe")));
  }
  bool app_data(std::string_view value) {
    return static_cast<bool>(sim_->machine().environment().set("APPDATA", value));
  }
  static std::string startup_below(std::string_view base) {
    return std::string(base) + "\\Microsoft\\Windows\\Start Menu\\Programs\\Startup";
  }
  std::string listing() {
    EXPECT_EQ(call("invalidate_startup_apps_cache").body, "null");
    return call("get_startup_apps").body;
  }
  // The all-users shortcut is still listed, disabled and enabled again in the real folder.
  void expect_all_users_folder_works() {
    const std::string all = std::string(kStartupCommandsMachineStartup);
    ASSERT_NE(listing().find(folder_id("Machine", "Enabled", "Tool.lnk")), std::string::npos);
    EXPECT_EQ(call("toggle_startup_app",
                   R"({"entryId":)" + folder_id("Machine", "Enabled", "Tool.lnk") +
                       R"(,"enable":false})")
                  .body,
              "null");
    EXPECT_TRUE(sim_->files().exists(startup_at(all, "AutorunsDisabled\\Tool.lnk")));
    EXPECT_EQ(call("toggle_startup_app",
                   R"({"entryId":)" + folder_id("Machine", "Disabled", "Tool.lnk") +
                       R"(,"enable":true})")
                  .body,
              "null");
    EXPECT_TRUE(sim_->files().exists(startup_at(all, "Tool.lnk")));
  }
};

// ProgramData is the user's to set: pointed at another user's Roaming folder it would pass that
// user's Startup shortcuts off as all-users ones. The machine's own ProgramData is used instead.
TEST_F(StartupFoldersFromTheUserTest, AllUsersFolderIgnoresProgramDataFromTheEnvironment) {
  const std::string theirs = startup_below("C:\\Users\\Other\\AppData\\Roaming");
  ASSERT_TRUE(sim_->machine().environment().set("ProgramData", "C:\\Users\\Other\\AppData\\Roaming"));
  ASSERT_TRUE(sim_->files().put(startup_at(theirs, "Theirs.lnk"),
                                windows::sim::SimFileInfo::shortcut_to("C:\\theirs.exe")));
  const std::string listed = listing();
  EXPECT_EQ(listed.find("Theirs.lnk"), std::string::npos) << listed;
  const std::string before = sim_->dump_image();
  for (const StartupFolderChange& change :
       {StartupFolderChange{folder_id("Machine", "Enabled", "Theirs.lnk"), std::nullopt},
        StartupFolderChange{folder_id("Machine", "Enabled", "Theirs.lnk"), false}}) {
    SCOPED_TRACE(change_arguments(change));
    EXPECT_NE(call(change_command(change), change_arguments(change)).body, "null");
  }
  EXPECT_EQ(sim_->dump_image(), before);
  EXPECT_TRUE(sim_->files().exists(startup_at(theirs, "Theirs.lnk")));
  expect_all_users_folder_works();
}

// APPDATA naming a folder the elevated program may not work in, also by an 8.3 name, on a share,
// through a junction or in a profile the machine's profile list puts outside the Users folder: the
// user's folders are left out with one warning, their changes are refused with the reason,
// nothing there moves or goes, and the all-users folder works as before.
TEST_F(StartupFoldersFromTheUserTest, AnAppDataTheFolderRuleRefusesLeavesOutOnlyTheUserFolders) {
  struct Case {
    std::string app_data;
    std::string reached;    // where its Startup folder would lie
    bool junction = false;  // APPDATA is a junction to `reached`
  };
  const std::vector<Case> cases = {
      {"C:\\Windows\\System32", "C:\\Windows\\System32"},
      {"C:\\Users\\Other\\AppData\\Roaming", "C:\\Users\\Other\\AppData\\Roaming"},
      {"C:\\", "C:"},
      {"C:\\Users\\Player\\AppData\\..\\..\\Other\\AppData\\Roaming",
       "C:\\Users\\Other\\AppData\\Roaming"},
      // ProgramData by its 8.3 name: the user's Startup folder would be the all-users one.
      {"C:\\PROGRA~3", "C:\\ProgramData"},
      {"C:\\PROGRA~1\\Vendor", "C:\\Program Files\\Vendor"},
      {"C:\\Users\\OTHERU~1\\AppData\\Roaming", "C:\\Users\\Other User\\AppData\\Roaming"},
      {"\\\\localhost\\C$\\Users\\Other\\AppData\\Roaming",
       "\\\\localhost\\C$\\Users\\Other\\AppData\\Roaming"},
      {"C:\\Users\\Player\\AppData\\Elsewhere", "C:\\Users\\Other\\AppData\\Roaming", true},
      {"C:\\Users\\Player\\AppData\\Elsewhere", "C:\\ProgramData\\Vendor", true},
      // Another user's profile on D:, which only the machine's profile list names.
      {"D:\\Ann\\AppData\\Roaming", "D:\\Ann\\AppData\\Roaming"},
  };
  for (const auto& [folder, name] :
       {std::pair{"C:\\ProgramData", "PROGRA~3"}, std::pair{"C:\\Program Files", "PROGRA~1"},
        std::pair{"C:\\Users\\Other User", "OTHERU~1"}}) {
    auto found = sim_->files().stat(folder);
    windows::sim::SimFileInfo info = found ? *found : windows::sim::SimFileInfo::folder();
    info.short_name = name;
    ASSERT_TRUE(sim_->files().put(folder, info));
  }
  ASSERT_TRUE(
      windows::write_registry_value(sim_->machine().registry(), RegistryRoot::local_machine,
                                    std::string(windows::kProfileListKey) + "\\S-1-5-21-1-2-3-1002",
                                    "ProfileImagePath", windows::RegExpandSz{"D:\\Ann"}));
  const std::string own =
      startup_at(startup_below("C:\\Users\\Player\\AppData\\Roaming"), "Planted.lnk");
  ASSERT_TRUE(sim_->files().put(own, windows::sim::SimFileInfo::shortcut_to("C:\\own.exe")));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.app_data + " " + c.reached);
    const std::string planted = startup_at(startup_below(c.reached), "Planted.lnk");
    ASSERT_TRUE(sim_->files().put(planted, windows::sim::SimFileInfo::shortcut_to("C:\\p.exe")));
    if (c.junction) {
      ASSERT_TRUE(sim_->files().put(c.app_data, windows::sim::SimFileInfo::junction_to(c.reached)));
    }
    // The reason as the reply and the log line write it, backslashes escaped.
    std::string reason = "Failed to read APPDATA: ";
    for (char ch : c.app_data) reason += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
    // A change by an entry listed while APPDATA was still the user's own is refused once it is
    // not: in neither folder does anything move or go.
    ASSERT_TRUE(app_data("C:\\Users\\Player\\AppData\\Roaming"));
    ASSERT_NE(listing().find(folder_id("User", "Enabled", "Planted.lnk")), std::string::npos);
    ASSERT_TRUE(app_data(c.app_data));
    const std::string before = sim_->dump_image();
    for (const StartupFolderChange& change :
         {StartupFolderChange{folder_id("User", "Enabled", "Planted.lnk"), std::nullopt},
          StartupFolderChange{folder_id("User", "Enabled", "Planted.lnk"), false}}) {
      SCOPED_TRACE(change_arguments(change));
      const std::string reply = call(change_command(change), change_arguments(change)).body;
      EXPECT_TRUE(reply.starts_with(R"({"kind":"InvalidInput")")) << reply;
      EXPECT_NE(reply.find(reason), std::string::npos) << reply;
    }
    EXPECT_EQ(sim_->dump_image(), before);
    EXPECT_TRUE(sim_->files().exists(planted));
    EXPECT_TRUE(sim_->files().exists(own));
    {
      log::testing::CaptureOutput capture;
      const std::string listed = listing();
      EXPECT_EQ(listed.find(folder_id("User", "Enabled", "Planted.lnk")), std::string::npos)
          << listed;
      // Planted in the all-users folder, it is listed as the all-users shortcut it is.
      if (c.reached != "C:\\ProgramData") {
        EXPECT_EQ(listed.find("Planted.lnk"), std::string::npos) << listed;
      }
      const auto warnings =
          capture.find(log::Level::warn, "Failed to resolve the user's startup folders");
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_NE(warnings[0].field_text("error")->find(reason), std::string::npos)
          << *warnings[0].field_text("error");
    }
    expect_all_users_folder_works();
    ASSERT_TRUE(sim_->files().remove(planted));
    if (c.junction) {
      ASSERT_TRUE(sim_->files().remove(c.app_data));
    }
  }
}

// The APPDATA a user really has, on the system drive, with the profile on another drive, or
// written with the 8.3 name of the user's own profile: the user's shortcuts are listed, disabled
// and deleted as ever.
TEST_F(StartupFoldersFromTheUserTest, AnOrdinaryAppDataKeepsWorking) {
  struct Case {
    std::string app_data;
    std::optional<std::string> profile;    // the user's profile, when not the image's
    std::optional<std::string> long_form;  // APPDATA spelt out, when written with 8.3 names
  };
  const std::vector<Case> cases = {
      {"C:\\Users\\Player\\AppData\\Roaming", std::nullopt, std::nullopt},
      {"D:\\Users\\Player\\AppData\\Roaming", "D:\\Users\\Player", std::nullopt},
      {"C:\\Users\\JOHNSM~1\\AppData\\Roaming", "C:\\Users\\John Smith",
       "C:\\Users\\John Smith\\AppData\\Roaming"},
  };
  ASSERT_TRUE(
      sim_->files().put("C:\\Users\\John Smith",
                        {.kind = windows::sim::SimFileKind::directory, .short_name = "JOHNSM~1"}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.app_data);
    if (c.profile) sim_->known_folders().set(windows::KnownFolder::profile, *c.profile);
    ASSERT_TRUE(app_data(c.app_data));
    const std::string user = startup_below(c.long_form.value_or(c.app_data));
    ASSERT_TRUE(sim_->files().put(startup_at(user, "Mine.lnk"),
                                  windows::sim::SimFileInfo::shortcut_to("C:\\mine.exe")));
    {
      log::testing::CaptureOutput capture;
      ASSERT_NE(listing().find(folder_id("User", "Enabled", "Mine.lnk")), std::string::npos);
      EXPECT_TRUE(capture.find(log::Level::warn, "Failed to resolve").empty());
    }
    EXPECT_EQ(
        call("toggle_startup_app",
             R"({"entryId":)" + folder_id("User", "Enabled", "Mine.lnk") + R"(,"enable":false})")
            .body,
        "null");
    EXPECT_TRUE(sim_->files().exists(startup_at(user, "AutorunsDisabled\\Mine.lnk")));
    EXPECT_EQ(call("delete_startup_app",
                   R"({"entryId":)" + folder_id("User", "Disabled", "Mine.lnk") + "}")
                  .body,
              "null");
    EXPECT_FALSE(sim_->files().exists(startup_at(user, "AutorunsDisabled\\Mine.lnk")));
    expect_all_users_folder_works();
  }
}

TEST_F(StartupCommandsTest, BadArgumentsAreRefusedBeforeTheBody) {
  EXPECT_NE(call("get_startup_apps", R"({"skipLogging":"true"})").status,
            commands::ReplyStatus::kOk);
  EXPECT_NE(call("toggle_startup_app", R"({"entryId":"Registry","enable":true})").status,
            commands::ReplyStatus::kOk);
  EXPECT_NE(call("toggle_startup_app", R"({"entryId":)" + std::string(kToolId) + "}").status,
            commands::ReplyStatus::kOk);
}

}  // namespace
}  // namespace pelmor::booster
