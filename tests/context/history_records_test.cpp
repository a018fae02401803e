// A revert applies only what this program recorded. For each kind of history entry a revert can
// act on, the change is made through its command on the default machine image, and then its row
// in history.db is left alone, edited as another process of the user could (SQLite itself), copied
// under a new id, or left without its record: only the untouched row reverts, and every other one
// is refused with the machine image exactly as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "commands/command_table.hpp"
#include "context/account_records.hpp"
#include "context/history_records.hpp"
#include "context/state_records.hpp"
#include "core/history/row_digest.hpp"
#include "core/history/store.hpp"
#include "core/log/testing/capture_output.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "context/journal.hpp"
#include "core/windows/sim/sim_dns_probes.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "context/history_rows.hpp"
#include "support/checkout_paths.hpp"
#include "support/dispatch_call.hpp"
#include "support/temp_folder.hpp"
#include "tools/pelmorctl/setup.hpp"

namespace pelmor::context {
namespace {

using commands::InvokeReply;
using commands::ReplyStatus;
using json::Value;

windows::sim::SimMachine load_default() {
  auto loaded = windows::sim::SimMachine::from_image_file(pelmor::checkout::default_image_path());
  EXPECT_TRUE(loaded) << loaded.error();
  return loaded ? std::move(*loaded) : windows::sim::SimMachine();
}

// The program as one pelmorctl run has it, over the default machine image, signed in with every
// feature flag, kept for the whole case.
class ProgramRun {
 public:
  ProgramRun() : own_(load_default()), sim_(*own_), runtime_(options()), table_(runtime_) {
    install(data_.path());
  }
  // A run on a machine the runs before it left, with the data folder of the account the
  // machine's token now names.
  ProgramRun(windows::sim::SimMachine& machine, const std::filesystem::path& data)
      : sim_(machine), runtime_(options()), table_(runtime_) {
    install(data);
  }
  ~ProgramRun() { runtime_.shutdown(); }

  InvokeReply call(std::string name, std::string_view arguments) {
    return pelmor::testing::call_command(table_, app_, std::move(name), arguments);
  }
  windows::sim::SimMachine& sim() { return sim_; }
  commands::AppHandle& app() { return app_; }
  runtime::Runtime& runtime() { return runtime_; }
  std::string image() const { return sim_.dump_image(); }
  std::filesystem::path database() const { return data_dir_ / "history" / "history.db"; }
  // The keys of this run's account in the history records.
  std::string rows_store() const {
    return account_record_store(kHistoryRecordStore, sim_.identity().token().sid);
  }
  std::string latest_store() const {
    return account_record_store(kLatestTweakEntryStore, sim_.identity().token().sid);
  }

 private:
  void install(const std::filesystem::path& data) {
    data_dir_ = data;
    tools::pelmorctl::CommandLineSetup setup;
    setup.data_dir = data;
    setup.machine = &sim_.machine();
    setup.datagram_transport =
        std::make_shared<windows::sim::SimDatagramTransport>(sim_.network_interfaces());
    setup.feature_flags = tools::pelmorctl::parse_feature_flag_keys("all");
    EXPECT_TRUE(tools::pelmorctl::install_command_line_run(table_, app_, setup).empty());
  }
  static runtime::RuntimeOptions options() {
    runtime::RuntimeOptions options;
    options.worker_threads = 3;
    return options;
  }

  pelmor::testing::TempFolder data_;
  std::filesystem::path data_dir_;
  std::optional<windows::sim::SimMachine> own_;
  windows::sim::SimMachine& sim_;
  runtime::Runtime runtime_;
  commands::CommandTable table_;
  commands::AppHandle app_;
};

// One kind of revertable entry: the change that records it, how another process might rewrite
// its row, and the part of the machine the change and its revert touch.
struct Kind {
  std::string name;
  friend void PrintTo(const Kind& kind, std::ostream* out) { *out << kind.name; }
  std::string command;
  std::string arguments;
  std::string revert_command;
  std::string id_argument;
  std::function<void(Value& payload)> edit;
  std::function<Value(const Value& image)> probe;
};

Value& previous_state(Value& payload) { return payload["details"]["previousState"]; }

Value service_probe(const Value& image) {
  return {image["services"]["BITS"]["start_type"], image["services"]["wuauserv"]["start_type"]};
}

// The resolvers of the Ethernet adapter, in no order: the revert puts back the set it replaced.
Value dns_probe(const Value& image) {
  for (const Value& row : image["network_interfaces"]["rows"]) {
    if (row["alias"] != "Ethernet") continue;
    std::vector<std::string> servers = row.value("dns_servers", std::vector<std::string>{});
    std::sort(servers.begin(), servers.end());
    return servers;
  }
  return nullptr;
}

constexpr std::string_view kUserRun = "hkcu\\software\\microsoft\\windows\\currentversion\\run";

std::string lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Which Run keys of the user hold OneDrive and the Epic Games launcher (keys named in any case).
Value startup_probe(const Value& image) {
  Value probe = Value::object();
  for (const auto& [key, values] : image["registry"].items()) {
    const std::string name = lowered(key);
    if (name != kUserRun && name != std::string(kUserRun) + "\\autorunsdisabled") continue;
    probe[name] = {values.contains("OneDrive"), values.contains("EpicGamesLauncher")};
  }
  return probe;
}

Value task_probe(const Value& image) {
  return {image["scheduled_tasks"]["\\BrowserUpdateTaskMachineCore"].value("enabled", true),
          image["scheduled_tasks"]["\\Steam Client Update"].value("enabled", true)};
}

// Every value of the Device Guard and LSA keys, by key.
Value tweak_probe(const Value& image) {
  Value probe = Value::object();
  for (const auto& [key, values] : image["registry"].items()) {
    if (key.find("DeviceGuard") == std::string::npos && !key.ends_with("\\Control\\Lsa")) continue;
    if (!values.empty()) probe[key] = values;
  }
  return probe;
}

std::vector<Kind> kinds() {
  return {
      {"service", "update_service_startup_type",
       R"({"serviceName":"BITS","startupType":"Disabled"})", "revert_booster_history_entry",
       "entryId",
       [](Value& payload) {
         previous_state(payload)["name"] = "wuauserv";
         previous_state(payload)["startup_type"] = "Disabled";
       },
       service_probe},
      {"dns", "apply_dns_settings",
       R"({"serverId":"adguard-default","useEncrypted":false,"isWindows11":false})",
       "revert_booster_history_entry", "entryId",
       [](Value& payload) { previous_state(payload)["previous_dns"] = {"203.0.113.66"}; },
       dns_probe},
      {"startup entry", "toggle_startup_app",
       R"({"entryId":{"Registry":{"scope":"User","path":"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run","value_name":"OneDrive"}},"enable":false})",
       "revert_booster_history_entry", "entryId",
       [](Value& payload) {
         previous_state(payload)["entry_id"] = Value::parse(
             R"({"Registry":{"scope":"User","path":"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\AutorunsDisabled","value_name":"EpicGamesLauncher"}})");
       },
       startup_probe},
      {"scheduled task", "disable_scheduled_task", R"({"taskId":"\\BrowserUpdateTaskMachineCore"})",
       "revert_booster_history_entry", "entryId",
       [](Value& payload) {
         previous_state(payload)["task_id"] = "\\Steam Client Update";
         payload["details"]["newState"]["task_id"] = "\\Steam Client Update";
       },
       task_probe},
      {"tweak restore data", "save_optimization_changes",
       R"({"changes":[{"id":"core_isolation","enabled":true,"warnings":{"isFeatureBreaking":false,"isBetaTweak":false,"isEnergyDraining":false},"lastEdited":null}]})",
       "revert_optimization_history_entry", "historyId",
       [](Value& payload) {
         for (auto& [name, value] : payload["details"]["restorePoint"]["scriptPayload"].items()) {
           value = 7;
         }
       },
       tweak_probe},
  };
}

enum class RowState { kUntouched, kEdited, kCopiedUnderANewId, kWithoutRecord };

std::string row_state_name(RowState state) {
  switch (state) {
    case RowState::kUntouched:
      return "untouched";
    case RowState::kEdited:
      return "edited";
    case RowState::kCopiedUnderANewId:
      return "copied under a new id";
    case RowState::kWithoutRecord:
      return "without record";
  }
  return "?";
}

class HistoryRecordsTest : public ::testing::TestWithParam<Kind> {};

TEST_P(HistoryRecordsTest, OnlyTheRowThisProgramRecordedReverts) {
  const Kind& kind = GetParam();
  {
    for (RowState state : {RowState::kUntouched, RowState::kEdited, RowState::kCopiedUnderANewId,
                           RowState::kWithoutRecord}) {
      SCOPED_TRACE(row_state_name(state));
      ProgramRun run;
      const Value before_change = Value::parse(run.image());
      const InvokeReply changed = run.call(kind.command, kind.arguments);
      ASSERT_EQ(changed.status, ReplyStatus::kOk) << changed.body;
      const Value after_change = Value::parse(run.image());
      ASSERT_NE(kind.probe(after_change), kind.probe(before_change)) << "the change did nothing";

      pelmor::testing::HistoryFile history(run.database());
      const auto rows = history.rows();
      ASSERT_EQ(rows.size(), 1u);
      pelmor::testing::JournalRow row = rows[0];
      std::string id = row.payload["sourceHistoryId"];
      // The record binds the row as the store wrote it, by its id.
      const auto record =
          run.sim().machine().protected_records().get(run.rows_store(), row.entry_id);
      ASSERT_TRUE(record && *record);
      EXPECT_EQ(**record, history::history_row_digest(row.payload["feature"].get<std::string>(),
                                                      row.entry_id,
                                                      *history::payload_text(row.payload)));

      switch (state) {
        case RowState::kUntouched:
          break;
        case RowState::kEdited:
          kind.edit(row.payload);
          history.write(row);
          break;
        case RowState::kCopiedUnderANewId:
          row.entry_id = "6f1f5b7e-0000-4000-8000-000000000001";
          row.payload["journalId"] = row.entry_id;
          row.payload["sourceHistoryId"] = id = "6f1f5b7e-0000-4000-8000-000000000002";
          history.write(row);
          break;
        case RowState::kWithoutRecord:
          // As a row written before the records were kept.
          ASSERT_TRUE(
              run.sim().machine().protected_records().remove(run.rows_store(), row.entry_id));
          break;
      }
      const std::string before_revert = run.image();
      const InvokeReply reverted =
          run.call(kind.revert_command, R"({")" + kind.id_argument + R"(":")" + id + R"("})");

      if (state == RowState::kUntouched) {
        ASSERT_EQ(reverted.status, ReplyStatus::kOk) << reverted.body;
        EXPECT_EQ(kind.probe(Value::parse(run.image())), kind.probe(before_change));
        // Reverted once, and bound again as it now reads: a second revert is the rule's to refuse.
        const InvokeReply again =
            run.call(kind.revert_command, R"({")" + kind.id_argument + R"(":")" + id + R"("})");
        EXPECT_EQ(again.status, ReplyStatus::kError);
        EXPECT_EQ(again.body.find(kHistoryEntryChangedOutside), std::string::npos) << again.body;
        continue;
      }
      EXPECT_EQ(reverted.status, ReplyStatus::kError) << reverted.body;
      EXPECT_NE(reverted.body.find(kHistoryEntryChangedOutside), std::string::npos)
          << reverted.body;
      EXPECT_EQ(run.image(), before_revert);
      // The row stays as it is: the same payload, not marked reverted.
      const auto stored = history.row_of(id);
      ASSERT_TRUE(stored);
      EXPECT_EQ(stored->payload, row.payload);
    }
  }
}

std::string booster_entry(std::string_view id) {
  return R"({"entry":{"id":")" + std::string(id) +
         R"(","timestamp":0,"actionType":"serviceConfiguration","itemName":"BITS",)"
         R"("description":"Changed service 'BITS' startup type to Disabled","status":"success",)"
         R"("details":null,"previousState":{"name":"BITS","startup_type":"Manual"},)"
         R"("newState":null,"isRevertable":false}})";
}

std::vector<std::string> record_names(ProgramRun& run) {
  auto names = run.sim().machine().protected_records().names(run.rows_store());
  EXPECT_TRUE(names);
  return names ? *names : std::vector<std::string>{};
}

// The records follow the journal: once a row has been pruned, the next binding drops its record.
TEST(HistoryRecordsJournalTest, ARecordGoesWithItsRow) {
  ProgramRun run;
  ASSERT_EQ(run.call("add_booster_history_entry", booster_entry("first")).status, ReplyStatus::kOk);
  pelmor::testing::HistoryFile history(run.database());
  const std::string first_row = history.row_of("first")->entry_id;
  EXPECT_EQ(record_names(run), std::vector<std::string>{first_row});

  // A thousand cleaner entries push it out of the journal; they are bound to nothing.
  auto store = history_store_of(run.app());
  ASSERT_TRUE(store);
  for (int i = 0; i < 1000; ++i) {
    history::OperationJournalEntry clean;
    clean.feature = history::OperationJournalFeature::kCleaner;
    clean.action_type = "clean";
    auto appended =
        runtime::block_on(run.runtime(), history::append_journal_entry(**store, std::move(clean)));
    ASSERT_TRUE(appended) << appended.error().display();
  }
  ASSERT_FALSE(history.row_of("first"));
  EXPECT_EQ(record_names(run), std::vector<std::string>{first_row});

  ASSERT_EQ(run.call("add_booster_history_entry", booster_entry("second")).status,
            ReplyStatus::kOk);
  EXPECT_EQ(record_names(run), std::vector<std::string>{history.row_of("second")->entry_id});
}

// A change the program makes to a row (its status, the revert's mark) binds the result only when
// the row it started from was the one bound: it never adopts what someone else wrote.
TEST(HistoryRecordsJournalTest, AStatusChangeOfAnEditedRowLeavesItRefused) {
  ProgramRun run;
  ASSERT_EQ(run.call("add_booster_history_entry", booster_entry("kept")).status, ReplyStatus::kOk);
  ASSERT_EQ(run.call("add_booster_history_entry", booster_entry("edited")).status,
            ReplyStatus::kOk);
  pelmor::testing::HistoryFile history(run.database());
  auto row = history.row_of("edited");
  ASSERT_TRUE(row);
  previous_state(row->payload)["name"] = "wuauserv";
  history.write(*row);

  for (const std::string id : {"kept", "edited"}) {
    for (std::string_view status : {"failed", "success"}) {
      const InvokeReply updated =
          run.call("update_booster_history_entry_status",
                   R"({"entryId":")" + id + R"(","newStatus":")" + std::string(status) + R"("})");
      ASSERT_EQ(updated.status, ReplyStatus::kOk) << updated.body;
    }
  }
  const std::string before = run.image();
  const InvokeReply refused = run.call("revert_booster_history_entry", R"({"entryId":"edited"})");
  EXPECT_NE(refused.body.find(kHistoryEntryChangedOutside), std::string::npos) << refused.body;
  EXPECT_EQ(run.image(), before);
  EXPECT_EQ(run.call("revert_booster_history_entry", R"({"entryId":"kept"})").body, "null");
}

std::string core_isolation(bool enabled) {
  return std::string(R"({"changes":[{"id":"core_isolation","enabled":)") +
         (enabled ? "true" : "false") +
         R"(,"warnings":{"isFeatureBreaking":false,"isBetaTweak":false,"isEnergyDraining":false},"lastEdited":null}]})";
}

std::string revert_tweak(std::string_view history_id) {
  return R"({"historyId":")" + std::string(history_id) + R"("})";
}

// A revert moves the entry's record before it changes the machine: when the record cannot be
// written, the revert is refused with the machine as it was, and the entry reverts once it can.
TEST(HistoryRecordsJournalTest, ARevertWhoseRecordCannotBeMovedChangesNothing) {
  for (const Kind& kind : {kinds()[0], kinds()[4]}) {
    SCOPED_TRACE(kind.name);
    ProgramRun run;
    const Value before_change = Value::parse(run.image());
    ASSERT_EQ(run.call(kind.command, kind.arguments).status, ReplyStatus::kOk);
    pelmor::testing::HistoryFile history(run.database());
    const auto rows = history.rows();
    ASSERT_EQ(rows.size(), 1u);
    const std::string id = rows[0].payload["sourceHistoryId"];
    const std::string revert = R"({")" + kind.id_argument + R"(":")" + id + R"("})";
    run.sim().add_fault({.call = "protected_records.put",
                         .path = run.rows_store() + "\\" + rows[0].entry_id,
                         .code = 5});
    const std::string before = run.image();
    const InvokeReply refused = run.call(kind.revert_command, revert);
    run.sim().clear_faults();
    EXPECT_EQ(refused.status, ReplyStatus::kError);
    EXPECT_NE(refused.body.find("Failed to write the record of history entry " + rows[0].entry_id +
                                ": Access is denied."),
              std::string::npos)
        << refused.body;
    EXPECT_TRUE(run.image() == before) << "the revert changed the machine";

    const InvokeReply reverted = run.call(kind.revert_command, revert);
    ASSERT_EQ(reverted.status, ReplyStatus::kOk) << reverted.body;
    EXPECT_EQ(kind.probe(Value::parse(run.image())), kind.probe(before_change));
  }
}

// The machine as a revert may not change it: its image without the names of the tweaks' newest
// rows, which a refused revert writes for a history older than them.
Value machine_state(const std::string& image) {
  Value state = Value::parse(image);
  if (state.contains("protected_records")) {
    Value& stores = state["protected_records"];
    for (auto it = stores.begin(); it != stores.end();) {
      it = it.key().starts_with(kLatestTweakEntryStore) ? stores.erase(it) : std::next(it);
    }
  }
  return state;
}

// Only rows the program bound stand for the latest change of a tweak: an older change copied by
// another process, dated newest and listed last, does not let that change be reverted past a
// newer one, which still reverts.
TEST(HistoryRecordsJournalTest, OnlyBoundRowsDecideTheLatestChangeOfATweak) {
  ProgramRun run;
  ASSERT_EQ(run.call("save_optimization_changes", core_isolation(true)).status, ReplyStatus::kOk);
  ASSERT_EQ(run.call("save_optimization_changes", core_isolation(false)).status, ReplyStatus::kOk);
  pelmor::testing::HistoryFile history(run.database());
  std::optional<pelmor::testing::JournalRow> older;
  std::optional<pelmor::testing::JournalRow> newer;
  for (pelmor::testing::JournalRow& row : history.rows()) {
    (row.payload["details"]["enabled"] == true ? older : newer) = std::move(row);
  }
  ASSERT_TRUE(older && newer);
  ASSERT_TRUE(newer->payload["timestamp"].is_number_integer()) << newer->payload.dump();

  pelmor::testing::JournalRow copy = *older;
  copy.entry_id = "6f1f5b7e-0000-4000-8000-000000000003";
  copy.payload["journalId"] = copy.entry_id;
  copy.payload["timestamp"] = newer->payload["timestamp"].get<std::int64_t>() + 60;
  copy.created_at = 0;
  history.write(copy);
  // Without the tweak's name the rows decide, as for a history written before the names.
  ASSERT_TRUE(run.sim().machine().protected_records().remove(run.latest_store(), "core_isolation"));

  const std::string before = run.image();
  const InvokeReply refused =
      run.call("revert_optimization_history_entry",
               revert_tweak(older->payload["sourceHistoryId"].get<std::string>()));
  EXPECT_EQ(refused.status, ReplyStatus::kError);
  EXPECT_NE(refused.body.find("Only the latest successful optimization change can be reverted."),
            std::string::npos)
      << refused.body;
  EXPECT_TRUE(machine_state(run.image()) == machine_state(before))
      << "the revert changed the machine";

  const InvokeReply latest =
      run.call("revert_optimization_history_entry",
               revert_tweak(newer->payload["sourceHistoryId"].get<std::string>()));
  EXPECT_EQ(latest.status, ReplyStatus::kOk) << latest.body;
  EXPECT_NE(run.image(), before);
}

using pelmor::testing::HistoryFile;
using pelmor::testing::JournalRow;

// Two changes of one tweak, the older enabling core isolation and the newer disabling it.
struct TwoChanges {
  JournalRow older;
  JournalRow newer;
  std::string older_id() const { return older.payload["sourceHistoryId"]; }
  std::string newer_id() const { return newer.payload["sourceHistoryId"]; }
};

TwoChanges make_two_changes(ProgramRun& run, HistoryFile& history) {
  TwoChanges changes;
  EXPECT_EQ(run.call("save_optimization_changes", core_isolation(true)).status, ReplyStatus::kOk);
  EXPECT_EQ(run.call("save_optimization_changes", core_isolation(false)).status, ReplyStatus::kOk);
  const auto rows = history.rows();
  EXPECT_EQ(rows.size(), 2u);
  for (const JournalRow& row : rows) {
    (row.payload["details"]["enabled"] == true ? changes.older : changes.newer) = row;
  }
  return changes;
}

constexpr std::string_view kNotTheLatest =
    "Only the latest successful optimization change can be reverted.";

// A revert that must be refused for `reason`, with the machine left as it was.
void expect_refused(ProgramRun& run, const std::string& history_id, std::string_view what,
                    std::string_view reason) {
  SCOPED_TRACE(what);
  const std::string before = run.image();
  const InvokeReply refused =
      run.call("revert_optimization_history_entry", revert_tweak(history_id));
  EXPECT_EQ(refused.status, ReplyStatus::kError) << refused.body;
  EXPECT_NE(refused.body.find(reason), std::string::npos) << refused.body;
  EXPECT_TRUE(machine_state(run.image()) == machine_state(before))
      << "the revert changed the machine";
}

// What another process of the user does to the history after the two changes (the revert of the
// newer one included where the case makes it), and whether the newer change then still reverts,
// or why not.
struct LatestChangeCase {
  std::string name;
  std::function<void(ProgramRun&, HistoryFile&, const TwoChanges&)> tamper;
  bool newer_reverts;
  std::string newer_refused_for;
};

std::vector<LatestChangeCase> latest_change_cases() {
  return {
      {"untouched", [](ProgramRun&, HistoryFile&, const TwoChanges&) {}, true, ""},
      {"newest bound row deleted",
       [](ProgramRun&, HistoryFile& history, const TwoChanges& changes) {
         history.remove(changes.newer.entry_id);
       },
       false, "not found"},
      {"newest row re-dated before the older one",
       [](ProgramRun&, HistoryFile& history, const TwoChanges& changes) {
         JournalRow row = changes.newer;
         row.payload["timestamp"] = changes.older.payload["timestamp"].get<std::int64_t>() - 60;
         row.created_at = changes.older.created_at - 60;
         history.write(row);
       },
       false, std::string(kHistoryEntryChangedOutside)},
      {"forged newer unbound row",
       [](ProgramRun&, HistoryFile& history, const TwoChanges& changes) {
         JournalRow copy = changes.older;
         copy.entry_id = "6f1f5b7e-0000-4000-8000-000000000004";
         copy.payload["journalId"] = copy.entry_id;
         copy.payload["sourceHistoryId"] = "6f1f5b7e-0000-4000-8000-000000000005";
         copy.payload["timestamp"] = changes.newer.payload["timestamp"].get<std::int64_t>() + 60;
         copy.created_at = changes.newer.created_at + 60;
         history.write(copy);
       },
       true, ""},
      {"history recorded before the latest rows were named",
       [](ProgramRun& run, HistoryFile&, const TwoChanges&) {
         ASSERT_TRUE(
             run.sim().machine().protected_records().remove(run.latest_store(), "core_isolation"));
       },
       true, ""},
      {"history named once, then its newest row deleted",
       [](ProgramRun& run, HistoryFile& history, const TwoChanges& changes) {
         ASSERT_TRUE(
             run.sim().machine().protected_records().remove(run.latest_store(), "core_isolation"));
         // The first revert of the tweak names its newest bound row, refused or not.
         const InvokeReply refused =
             run.call("revert_optimization_history_entry", revert_tweak(changes.older_id()));
         ASSERT_EQ(refused.status, ReplyStatus::kError) << refused.body;
         const auto named =
             run.sim().machine().protected_records().get(run.latest_store(), "core_isolation");
         ASSERT_TRUE(named && *named);
         EXPECT_EQ(**named, changes.newer.entry_id);
         history.remove(changes.newer.entry_id);
       },
       false, "not found"},
      {"latest change reverted, then its rows deleted",
       [](ProgramRun& run, HistoryFile& history, const TwoChanges& changes) {
         const InvokeReply reverted =
             run.call("revert_optimization_history_entry", revert_tweak(changes.newer_id()));
         ASSERT_EQ(reverted.status, ReplyStatus::kOk) << reverted.body;
         for (const JournalRow& row : history.rows()) {
           if (row.entry_id != changes.older.entry_id) history.remove(row.entry_id);
         }
       },
       false, "not found"},
  };
}

// Only the newest change of a tweak reverts, and deleting or re-dating the rows in its way does
// not make an older change the newest. After the newest change is reverted, neither reverts.
TEST(HistoryRecordsJournalTest, OnlyTheNewestChangeOfATweakReverts) {
  for (const LatestChangeCase& c : latest_change_cases()) {
    SCOPED_TRACE(c.name);
    ProgramRun run;
    HistoryFile history(run.database());
    const TwoChanges changes = make_two_changes(run, history);
    ASSERT_FALSE(changes.older.entry_id.empty());
    ASSERT_FALSE(changes.newer.entry_id.empty());
    c.tamper(run, history, changes);
    if (::testing::Test::HasFatalFailure()) return;

    expect_refused(run, changes.older_id(), "the older change", kNotTheLatest);
    if (!c.newer_reverts) {
      expect_refused(run, changes.newer_id(), "the newer change", c.newer_refused_for);
      continue;
    }
    const std::string before = run.image();
    const InvokeReply latest =
        run.call("revert_optimization_history_entry", revert_tweak(changes.newer_id()));
    ASSERT_EQ(latest.status, ReplyStatus::kOk) << latest.body;
    EXPECT_NE(run.image(), before);
    expect_refused(run, changes.newer_id(), "the newer change, reverted", kNotTheLatest);
    expect_refused(run, changes.older_id(), "the older change, after the newer one's revert",
                   kNotTheLatest);
  }
}

// Core isolation switched on in a history of its own: the one row that change wrote.
JournalRow enable_core_isolation(ProgramRun& run, HistoryFile& history) {
  EXPECT_EQ(run.call("save_optimization_changes", core_isolation(true)).status, ReplyStatus::kOk);
  const auto rows = history.rows();
  EXPECT_EQ(rows.size(), 1u);
  return rows.empty() ? JournalRow{} : rows[0];
}

// When the newest row of a tweak cannot be named, the older row the name still points to loses its
// record: neither change reverts, even once the newer row is deleted. When that record cannot be
// dropped either, the error says which row is still named.
TEST(HistoryRecordsJournalTest, ALatestRowThatCannotBeNamedLeavesNoOlderChangeRevertable) {
  for (const bool drop_fails : {false, true}) {
    SCOPED_TRACE(drop_fails ? "the older record cannot be dropped" : "the name is not written");
    ProgramRun run;
    HistoryFile history(run.database());
    const JournalRow older = enable_core_isolation(run, history);
    ASSERT_FALSE(older.entry_id.empty());
    const std::string name = run.latest_store() + "\\core_isolation";
    run.sim().add_fault({.call = "protected_records.put", .path = name, .code = 5});
    if (drop_fails) {
      run.sim().add_fault({.call = "protected_records.remove",
                           .path = run.rows_store() + "\\" + older.entry_id,
                           .code = 5});
    }
    log::testing::CaptureOutput capture;
    ASSERT_EQ(run.call("save_optimization_changes", core_isolation(false)).status,
              ReplyStatus::kOk);
    run.sim().clear_faults();
    std::optional<JournalRow> newer;
    for (JournalRow& row : history.rows()) {
      if (row.entry_id != older.entry_id) newer = std::move(row);
    }
    ASSERT_TRUE(newer);

    if (!drop_fails) {
      expect_refused(run, newer->payload["sourceHistoryId"].get<std::string>(), "the newer change",
                     kNotTheLatest);
      history.remove(newer->entry_id);
      expect_refused(run, older.payload["sourceHistoryId"].get<std::string>(),
                     "the older change, the newer row deleted", kHistoryEntryChangedOutside);
    }

    const auto warnings = capture.find(log::Level::warn, "as the latest of tweak core_isolation");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].target, "pelmor::context::history_records");
    EXPECT_TRUE(warnings[0].message.starts_with("Failed to record history entry " +
                                                newer->entry_id +
                                                " as the latest of tweak core_isolation: "))
        << warnings[0].message;
    EXPECT_EQ(warnings[0].field_text("entry_id"), newer->entry_id);
    EXPECT_EQ(warnings[0].field_text("tweak"), "core_isolation");
    const auto errors = capture.find(log::Level::error, "still named the latest of tweak");
    if (!drop_fails) {
      EXPECT_TRUE(errors.empty());
      continue;
    }
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].target, "pelmor::context::history_records");
    EXPECT_TRUE(errors[0].message.starts_with("Failed to drop the record of history entry " +
                                              older.entry_id +
                                              ", still named the latest of tweak core_isolation: "))
        << errors[0].message;
    EXPECT_EQ(errors[0].field_text("entry_id"), older.entry_id);
    EXPECT_EQ(errors[0].field_text("tweak"), "core_isolation");
  }
}

// The history database's own fault: a write whose payload holds `text` fails as SQLite's refusal
// "held" would (a trigger raising it, say), and a prune fails likewise when `prune` is set.
void fail_writes(ProgramRun& run, std::vector<std::string> texts, bool prune = false) {
  auto store = history_store_of(run.app());
  ASSERT_TRUE(store);
  (*store)->set_write_fault(
      [texts = std::move(texts), prune](
          history::HistoryWrite write,
          std::string_view payload) -> std::optional<history::sqlite::SqlError> {
        bool refused = prune && write == history::HistoryWrite::kPrune;
        for (const std::string& text : texts) {
          refused = refused || (write == history::HistoryWrite::kUpsert &&
                                payload.find(text) != std::string_view::npos);
        }
        if (!refused) return std::nullopt;
        return history::sqlite::SqlError{1811, "held"};
      });
}

void stop_failing_writes(ProgramRun& run) {
  auto store = history_store_of(run.app());
  ASSERT_TRUE(store);
  (*store)->set_write_fault({});
}

// How the history database, which the user's processes can write, fails a revert's writes; what
// the revert answers; and whether the change is made again before the entry's second revert.
struct DatabaseFault {
  std::string name;
  std::size_t kind;
  std::function<void(ProgramRun&, HistoryFile&)> start;
  std::function<void(ProgramRun&, HistoryFile&)> stop;
  std::string revert_error;  // empty: the revert answers ok
  bool change_again;
};

std::vector<DatabaseFault> database_faults() {
  return {
      {"service, the mark refused", 0,
       [](ProgramRun& run, HistoryFile&) { fail_writes(run, {R"("status":"reverted")"}); },
       [](ProgramRun& run, HistoryFile&) { stop_failing_writes(run); },
       "Failed to persist history entry: held (code 1811)", true},
      {"service, the write lock held by another connection", 0,
       [](ProgramRun&, HistoryFile& history) { history.execute("BEGIN IMMEDIATE"); },
       [](ProgramRun&, HistoryFile& history) { history.execute("ROLLBACK"); },
       "Failed to persist history entry: database is locked (code 5)", true},
      {"tweak, the revert's rows refused", 4,
       [](ProgramRun& run, HistoryFile&) {
         fail_writes(run, {R"("reverted":true)", R"("actionType":"revert")"});
       },
       [](ProgramRun& run, HistoryFile&) { stop_failing_writes(run); }, "", false},
  };
}

// A revert whose mark the database fails to store has still spent the entry's record: once the
// database works again, the entry as it was does not revert a second time.
TEST(HistoryRecordsJournalTest, ARevertHoldsWhenTheDatabaseFailsItsMark) {
  for (const DatabaseFault& fault : database_faults()) {
    SCOPED_TRACE(fault.name);
    const Kind kind = kinds()[fault.kind];
    ProgramRun run;
    const Value before_change = Value::parse(run.image());
    ASSERT_EQ(run.call(kind.command, kind.arguments).status, ReplyStatus::kOk);
    HistoryFile history(run.database());
    const auto rows = history.rows();
    ASSERT_EQ(rows.size(), 1u);
    const std::string id = rows[0].payload["sourceHistoryId"];
    const std::string revert = R"({")" + kind.id_argument + R"(":")" + id + R"("})";

    fault.start(run, history);
    const InvokeReply reverted = run.call(kind.revert_command, revert);
    fault.stop(run, history);
    if (fault.revert_error.empty()) {
      EXPECT_EQ(reverted.status, ReplyStatus::kOk) << reverted.body;
    } else {
      EXPECT_EQ(reverted.status, ReplyStatus::kError);
      EXPECT_NE(reverted.body.find(fault.revert_error), std::string::npos) << reverted.body;
    }
    EXPECT_EQ(kind.probe(Value::parse(run.image())), kind.probe(before_change))
        << "the revert did not restore the machine";
    // The row the revert acted on still reads as it did before it.
    const auto row = history.row_of(id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->payload, rows[0].payload);

    if (fault.change_again) {
      ASSERT_EQ(run.call(kind.command, kind.arguments).status, ReplyStatus::kOk);
      ASSERT_NE(kind.probe(Value::parse(run.image())), kind.probe(before_change));
    }
    const std::string before = run.image();
    const InvokeReply again = run.call(kind.revert_command, revert);
    EXPECT_EQ(again.status, ReplyStatus::kError) << again.body;
    EXPECT_NE(again.body.find(kHistoryEntryChangedOutside), std::string::npos) << again.body;
    EXPECT_TRUE(machine_state(run.image()) == machine_state(before))
        << "the second revert changed the machine";
  }
}

// The optimizer row is bound to its record as stored and named the newest of `tweak`.
void expect_bound_and_named(ProgramRun& run, const JournalRow& row, const std::string& tweak) {
  windows::ProtectedRecords& records = run.sim().machine().protected_records();
  const auto record = records.get(run.rows_store(), row.entry_id);
  ASSERT_TRUE(record && *record) << "no record";
  EXPECT_EQ(**record, history::history_row_digest("optimizer", row.entry_id,
                                                  *history::payload_text(row.payload)));
  const auto named = records.get(run.latest_store(), tweak);
  ASSERT_TRUE(named && *named) << "no name";
  EXPECT_EQ(**named, row.entry_id);
}

// A new row's record and its tweak's name are written before the row: a prune that fails after the
// row was stored (a journal of other rows, every delete refused) still leaves the older change of
// the tweak behind the newer one, which reverts.
TEST(HistoryRecordsJournalTest, APruneThatFailsAfterTheRowLeavesTheNewerChangeTheLatest) {
  ProgramRun run;
  HistoryFile history(run.database());
  const JournalRow older = enable_core_isolation(run, history);
  ASSERT_FALSE(older.entry_id.empty());
  history.execute("BEGIN");
  for (int i = 0; i < 1000; ++i) {
    JournalRow filler;
    filler.entry_id = "filler-" + std::to_string(i);
    filler.payload = {{"journalId", filler.entry_id}, {"feature", "cleaner"}};
    history.write(filler);
  }
  history.execute("COMMIT");
  fail_writes(run, {}, /*prune=*/true);
  ASSERT_EQ(run.call("save_optimization_changes", core_isolation(false)).status, ReplyStatus::kOk);
  stop_failing_writes(run);
  std::optional<JournalRow> newer;
  for (JournalRow& row : history.rows()) {
    if (row.payload.value("feature", "") == "optimizer" && row.entry_id != older.entry_id) {
      newer = std::move(row);
    }
  }
  ASSERT_TRUE(newer) << "the newer change's row was not stored";
  expect_bound_and_named(run, *newer, "core_isolation");

  expect_refused(run, older.payload["sourceHistoryId"], "the older change", kNotTheLatest);
  const InvokeReply latest =
      run.call("revert_optimization_history_entry",
               revert_tweak(newer->payload["sourceHistoryId"].get<std::string>()));
  EXPECT_EQ(latest.status, ReplyStatus::kOk) << latest.body;
}

// A trigger another process planted in the file never runs in the program's connections: the
// program's writes go on and the trigger's table stays empty.
TEST(HistoryRecordsJournalTest, APlantedTriggerNeverRuns) {
  ProgramRun run;
  HistoryFile history(run.database());
  history.execute(
      "CREATE TABLE canary (entry_id TEXT);"
      "CREATE TRIGGER planted AFTER INSERT ON history_entries "
      "BEGIN INSERT INTO canary VALUES (NEW.entry_id); END;");
  const Kind kind = kinds()[0];
  ASSERT_EQ(run.call(kind.command, kind.arguments).status, ReplyStatus::kOk);
  const auto rows = history.rows();
  ASSERT_EQ(rows.size(), 1u);
  const std::string id = rows[0].payload["sourceHistoryId"];
  const InvokeReply reverted = run.call(kind.revert_command, R"({"entryId":")" + id + R"("})");
  EXPECT_EQ(reverted.status, ReplyStatus::kOk) << reverted.body;
  EXPECT_EQ(history.count("SELECT count(*) FROM canary"), 0);
  // The trigger itself works: the test's own connection runs it.
  JournalRow probe;
  probe.entry_id = "probe";
  probe.payload = {{"journalId", "probe"}};
  history.write(probe);
  EXPECT_EQ(history.count("SELECT count(*) FROM canary"), 1);
}

std::string two_tweaks() {
  return R"({"changes":[)"
         R"({"id":"core_isolation","enabled":true,"warnings":{"isFeatureBreaking":false,"isBetaTweak":false,"isEnergyDraining":false},"lastEdited":null},)"
         R"({"id":"mmcss","enabled":true,"warnings":{"isFeatureBreaking":false,"isBetaTweak":false,"isEnergyDraining":false},"lastEdited":null}]})";
}

// One apply of two tweaks whose first history row meets a record that can be neither written nor
// dropped: the later row is still stored, bound and named the newest of its tweak.
TEST(HistoryRecordsJournalTest, ABatchOfHistoryRowsGoesOnPastAFailedRecord) {
  ProgramRun run;
  const std::string store = run.rows_store();
  run.sim().add_fault({.call = "protected_records.put", .path = store, .code = 5});
  run.sim().add_fault({.call = "protected_records.remove", .path = store, .code = 5});
  run.sim().add_fault({.call = "protected_records.get", .path = store, .code = 5});
  log::testing::CaptureOutput capture;
  const InvokeReply saved = run.call("save_optimization_changes", two_tweaks());
  run.sim().clear_faults();
  ASSERT_EQ(saved.status, ReplyStatus::kOk) << saved.body;
  EXPECT_EQ(capture.find(log::Level::error, "Failed to batch add history entries").size(), 1u);

  HistoryFile history(run.database());
  std::optional<JournalRow> mmcss;
  for (JournalRow& row : history.rows()) {
    if (row.payload["targetId"] == "mmcss") mmcss = std::move(row);
  }
  ASSERT_TRUE(mmcss) << "the later row of the batch was not stored";
  expect_bound_and_named(run, *mmcss, "mmcss");
  const InvokeReply reverted =
      run.call("revert_optimization_history_entry",
               revert_tweak(mmcss->payload["sourceHistoryId"].get<std::string>()));
  EXPECT_EQ(reverted.status, ReplyStatus::kOk) << reverted.body;
}

INSTANTIATE_TEST_SUITE_P(EveryKind, HistoryRecordsTest, ::testing::ValuesIn(kinds()),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), ' ', '_');
                           return name;
                         });

// A state file bound to its record, through each point where a store can stop: whatever the file
// then holds of what the program stored is accepted, and nothing else ever is.
TEST(BoundStateRecords, EveryStopOfAStoreLeavesAStoredStateAcceptedAndNoOther) {
  struct Case {
    const char* name;
    bool file_written;    // the store's file write took place
    bool narrowed;        // the record was narrowed after it (no crash, no failed put)
    bool old_accepted;    // the state stored before is still accepted
    bool new_accepted;    // the new state is accepted
  };
  const Case cases[] = {
      {"whole store", true, true, false, true},
      {"stopped after the file", true, false, true, true},
      {"failed file write", false, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sim = windows::sim::SimMachine::from_image_file(pelmor::checkout::default_image_path());
    ASSERT_TRUE(sim) << sim.error();
    commands::AppHandle app;
    app.state().manage(
        std::shared_ptr<windows::Machine>(&sim->machine(), [](windows::Machine*) {}));
    std::string file;
    const auto write = [&](std::string text, bool written) {
      return [&file, &sim, &c, text = std::move(text), written] {
        if (written) file = text;
        // The record is not narrowed afterwards: as after a crash between the two.
        if (!c.narrowed) sim->fail_next("protected_records.put", 5);
        return written;
      };
    };
    ASSERT_TRUE(context::store_bound_state(app, "Probe", "old", [&] {
      file = "old";
      return true;
    }));
    log::testing::CaptureOutput capture;
    auto stored = context::store_bound_state(app, "Probe", "new", write("new", c.file_written));
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, c.file_written);
    EXPECT_EQ(file, c.file_written ? "new" : "old");
    EXPECT_EQ(capture.contains(log::Level::warn, "Failed to settle the record of state Probe"),
              !c.narrowed);
    EXPECT_EQ(*context::is_bound_state(app, "Probe", "forged"), false);
    EXPECT_EQ(*context::is_bound_state(app, "Probe", "new"), c.new_accepted);
    if (c.old_accepted && c.new_accepted) {
      // The first check that finds the file's state narrows the record to it.
      EXPECT_EQ(*context::is_bound_state(app, "Probe", "old"), false);
    } else {
      EXPECT_EQ(*context::is_bound_state(app, "Probe", "old"), c.old_accepted);
    }
  }
  // A record that cannot be widened stores nothing.
  auto sim = windows::sim::SimMachine::from_image_file(pelmor::checkout::default_image_path());
  ASSERT_TRUE(sim);
  commands::AppHandle app;
  app.state().manage(std::shared_ptr<windows::Machine>(&sim->machine(), [](windows::Machine*) {}));
  sim->fail_next("protected_records.put", 5);
  bool called = false;
  auto refused = context::store_bound_state(app, "Probe", "new", [&] {
    called = true;
    return true;
  });
  EXPECT_FALSE(refused);
  EXPECT_FALSE(called);
  EXPECT_EQ(*context::is_bound_state(app, "Probe", "new"), false);
}

// Two accounts of one machine: each runs the program as itself (its own token, SID and data
// folder), one run after another on the machine the runs before it left.
class TwoAccounts {
 public:
  using Token = windows::sim::SimIdentity::Token;

  TwoAccounts() : machine_(load_default()), a_(machine_.identity().token()), b_(a_) {
    b_.account = "Second";
    b_.sid = "S-1-5-21-1004336348-1177238915-682003330-1002";
  }

  windows::sim::SimMachine& machine() { return machine_; }
  const Token& a() const { return a_; }
  const Token& b() const { return b_; }
  // A run of the program by `account`, in that account's data folder.
  std::unique_ptr<ProgramRun> run_as(const Token& account) {
    machine_.identity().set(account);
    return std::make_unique<ProgramRun>(machine_, account == a_ ? a_data_.path() : b_data_.path());
  }
  std::optional<std::string> record(std::string_view store, const Token& account,
                                    std::string_view name) {
    return machine_.protected_records().get(account_record_store(store, account.sid), name).value();
  }
  std::optional<std::string> old_record(std::string_view store, std::string_view name) {
    return machine_.protected_records().get(store, name).value();
  }

 private:
  windows::sim::SimMachine machine_;
  Token a_;
  Token b_;
  pelmor::testing::TempFolder a_data_;
  pelmor::testing::TempFolder b_data_;
};

const Kind& kind_named(std::string_view name) {
  static const std::vector<Kind> all = kinds();
  for (const Kind& kind : all) {
    if (kind.name == name) return kind;
  }
  ADD_FAILURE() << "no kind " << name;
  return all.front();
}

std::string revert_arguments(const Kind& kind, const std::string& id) {
  return R"({")" + kind.id_argument + R"(":")" + id + R"("})";
}

// The one change `kind` makes in `run`: the id its revert takes and its journal row's id.
struct MadeChange {
  std::string history_id;
  std::string entry_id;
};
MadeChange make_change(ProgramRun& run, const Kind& kind) {
  const InvokeReply changed = run.call(kind.command, kind.arguments);
  EXPECT_EQ(changed.status, ReplyStatus::kOk) << changed.body;
  pelmor::testing::HistoryFile history(run.database());
  for (const pelmor::testing::JournalRow& row : history.rows()) {
    if (row.payload.value("feature", "") ==
        (kind.revert_command == "revert_booster_history_entry" ? "booster" : "optimizer")) {
      return {row.payload["sourceHistoryId"].get<std::string>(), row.entry_id};
    }
  }
  ADD_FAILURE() << "no row of " << kind.name;
  return {};
}

class HistoryRecordsAccountsTest : public ::testing::TestWithParam<std::string> {};

// A's change stays revertable after B's program recorded (and so pruned and swept) changes of
// its own: a program never sweeps another account's records, nor its tweaks' names.
TEST_P(HistoryRecordsAccountsTest, AnotherAccountsChangesLeaveThisAccountsEntriesRevertable) {
  const Kind& kind = kind_named(GetParam());
  TwoAccounts accounts;
  const Value before = Value::parse(accounts.machine().dump_image());
  MadeChange made;
  {
    auto a = accounts.run_as(accounts.a());
    made = make_change(*a, kind);
  }
  {
    auto b = accounts.run_as(accounts.b());
    make_change(*b, kind_named("service"));
    const InvokeReply reverted_own = b->call(
        "revert_booster_history_entry",
        revert_arguments(kind_named("service"), make_change(*b, kind_named("dns")).history_id));
    EXPECT_EQ(reverted_own.status, ReplyStatus::kOk) << reverted_own.body;
  }
  EXPECT_TRUE(accounts.record(kHistoryRecordStore, accounts.a(), made.entry_id));
  EXPECT_FALSE(accounts.record(kHistoryRecordStore, accounts.b(), made.entry_id));
  auto a = accounts.run_as(accounts.a());
  const InvokeReply reverted =
      a->call(kind.revert_command, revert_arguments(kind, made.history_id));
  ASSERT_EQ(reverted.status, ReplyStatus::kOk) << reverted.body;
  EXPECT_EQ(kind.probe(Value::parse(a->image())), kind.probe(before));
}

// A's change recorded by an older build, whose records had no account key: B's program, which
// sweeps and lists its own history, leaves the old record alone, and A's revert takes it over.
TEST_P(HistoryRecordsAccountsTest, AnOldRecordIsTakenOverByItsOwnAccountOnly) {
  const Kind& kind = kind_named(GetParam());
  TwoAccounts accounts;
  const Value before = Value::parse(accounts.machine().dump_image());
  windows::ProtectedRecords& records = accounts.machine().protected_records();
  MadeChange made;
  std::string digest;
  {
    auto a = accounts.run_as(accounts.a());
    made = make_change(*a, kind);
    // As the older build kept it: the same records, in the stores' own keys.
    const std::string rows = a->rows_store();
    const std::string latest = a->latest_store();
    digest = records.get(rows, made.entry_id).value().value_or("");
    ASSERT_FALSE(digest.empty());
    ASSERT_TRUE(records.put(kHistoryRecordStore, made.entry_id, digest));
    ASSERT_TRUE(records.remove(rows, made.entry_id));
    const std::vector<std::string> tweaks = records.names(latest).value();
    for (const std::string& tweak : tweaks) {
      ASSERT_TRUE(records.put(kLatestTweakEntryStore, tweak, *records.get(latest, tweak).value()));
      ASSERT_TRUE(records.remove(latest, tweak));
    }
  }
  {
    auto b = accounts.run_as(accounts.b());
    make_change(*b, kind_named("service"));
    const InvokeReply listed = b->call("fetch_optimization_history", "{}");
    EXPECT_EQ(listed.status, ReplyStatus::kOk) << listed.body;
  }
  EXPECT_EQ(accounts.old_record(kHistoryRecordStore, made.entry_id), digest);
  EXPECT_FALSE(accounts.record(kHistoryRecordStore, accounts.b(), made.entry_id));
  {
    auto a = accounts.run_as(accounts.a());
    const InvokeReply reverted =
        a->call(kind.revert_command, revert_arguments(kind, made.history_id));
    ASSERT_EQ(reverted.status, ReplyStatus::kOk) << reverted.body;
    EXPECT_EQ(kind.probe(Value::parse(a->image())), kind.probe(before));
  }
  // Moved under A's key: no old record is left for any other account.
  EXPECT_EQ(accounts.old_record(kHistoryRecordStore, made.entry_id), std::nullopt);
  EXPECT_TRUE(accounts.record(kHistoryRecordStore, accounts.a(), made.entry_id));
  EXPECT_EQ(records.names(kLatestTweakEntryStore).value(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Kinds, HistoryRecordsAccountsTest,
                         ::testing::Values("startup entry", "tweak restore data"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), ' ', '_');
                           return name;
                         });

// The bound states of one account (the uninstall workflow, the autostart switch) are not
// another's: B's stores and clears leave A's records as they were, and neither accepts the
// other's state.
TEST(BoundStateAccounts, AnotherAccountsStatesLeaveThisAccountsBound) {
  TwoAccounts accounts;
  commands::AppHandle app;
  app.state().manage(
      std::shared_ptr<windows::Machine>(&accounts.machine().machine(), [](windows::Machine*) {}));
  const auto stored = [] { return true; };
  struct Case {
    std::string_view name;
    std::string_view a_text;
    std::string_view b_text;
  };
  for (const Case& c :
       {Case{kUninstallWorkflowRecord, R"({"workflow":"A"})", R"({"workflow":"B"})"},
        Case{kAutostartRecord, "on", "off"}}) {
    SCOPED_TRACE(c.name);
    accounts.machine().identity().set(accounts.a());
    ASSERT_TRUE(store_bound_state(app, c.name, c.a_text, stored).value());
    accounts.machine().identity().set(accounts.b());
    ASSERT_TRUE(store_bound_state(app, c.name, c.b_text, stored).value());
    EXPECT_FALSE(is_bound_state(app, c.name, c.a_text).value());
    ASSERT_TRUE(drop_bound_state(app, c.name));
    ASSERT_TRUE(store_bound_state(app, c.name, c.b_text, stored).value());
    accounts.machine().identity().set(accounts.a());
    EXPECT_TRUE(is_bound_state(app, c.name, c.a_text).value());
    EXPECT_FALSE(is_bound_state(app, c.name, c.b_text).value());
    accounts.machine().identity().set(accounts.b());
    EXPECT_TRUE(is_bound_state(app, c.name, c.b_text).value());
  }
}

// A record of an older build (no account key) is the account's whose own file it accepts first,
// through every point where that takeover can stop; never another account's, before or after.
TEST(BoundStateAccounts, AnOldRecordIsTakenOverByItsOwnAccountOnly) {
  struct Case {
    const char* name;
    // How the old record reads when A's program next checks its file.
    std::function<void(TwoAccounts&, const std::string& digest)> left;
    // A claimed it: not even a copy of A's state in B's folder is B's any more. (Unclaimed, the
    // old record is the first account's whose file it accepts, as nothing else tells them apart.)
    bool claimed = true;
  };
  const std::string_view name = kUninstallWorkflowRecord;
  const std::string a_text = R"({"workflow":"A"})";
  const std::string b_text = R"({"workflow":"B"})";
  const Case cases[] = {
      {"as the older build left it",
       [&](TwoAccounts& accounts, const std::string& digest) {
         ASSERT_TRUE(accounts.machine().protected_records().put(kStateRecordStore, name, digest));
       },
       false},
      {"claimed by A, not moved yet",
       [&](TwoAccounts& accounts, const std::string& digest) {
         ASSERT_TRUE(accounts.machine().protected_records().put(
             kStateRecordStore, name, "claimed " + accounts.a().sid + " " + digest));
       }},
      {"moved to A, the old one not yet removed",
       [&](TwoAccounts& accounts, const std::string& digest) {
         windows::ProtectedRecords& records = accounts.machine().protected_records();
         ASSERT_TRUE(
             records.put(kStateRecordStore, name, "claimed " + accounts.a().sid + " " + digest));
         ASSERT_TRUE(
             records.put(account_record_store(kStateRecordStore, accounts.a().sid), name, digest));
       }},
      {"A's move failed after its claim",
       [&](TwoAccounts& accounts, const std::string& digest) {
         ASSERT_TRUE(accounts.machine().protected_records().put(kStateRecordStore, name, digest));
         commands::AppHandle app;
         app.state().manage(std::shared_ptr<windows::Machine>(&accounts.machine().machine(),
                                                              [](windows::Machine*) {}));
         accounts.machine().identity().set(accounts.a());
         accounts.machine().add_fault(
             {.call = "protected_records.put",
              .path = account_record_store(kStateRecordStore, accounts.a().sid),
              .code = 1450});
         EXPECT_FALSE(is_bound_state(app, name, a_text));
         accounts.machine().clear_faults();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwoAccounts accounts;
    commands::AppHandle app;
    app.state().manage(
        std::shared_ptr<windows::Machine>(&accounts.machine().machine(), [](windows::Machine*) {}));
    const std::string digest = history::bound_state_digest(name, a_text);
    c.left(accounts, digest);
    // B's own file, and once A claimed the record a copy of A's in B's folder: neither is B's.
    accounts.machine().identity().set(accounts.b());
    EXPECT_FALSE(is_bound_state(app, name, b_text).value());
    if (c.claimed) {
      EXPECT_FALSE(is_bound_state(app, name, a_text).value());
    }
    EXPECT_FALSE(accounts.record(kStateRecordStore, accounts.b(), name));
    accounts.machine().identity().set(accounts.a());
    EXPECT_FALSE(is_bound_state(app, name, b_text).value());
    EXPECT_TRUE(is_bound_state(app, name, a_text).value());
    EXPECT_EQ(accounts.old_record(kStateRecordStore, name), std::nullopt);
    EXPECT_EQ(accounts.record(kStateRecordStore, accounts.a(), name), digest);
    accounts.machine().identity().set(accounts.b());
    EXPECT_FALSE(is_bound_state(app, name, a_text).value());
  }
}

// An old record of a text every account's program stores alike (the autostart switch, the first
// run) cannot tell whose it was: no account takes it over, and each account's own record, once
// stored, is the only one that counts for it.
TEST(BoundStateAccounts, AnOldRecordOfATextEveryAccountStoresIsTakenOverByNone) {
  struct Case {
    std::string_view name;
    std::string text;
  };
  for (const Case& c : {Case{kAutostartRecord, std::string(autostart_record_text(true))},
                        Case{kFirstRunRecord, std::string(kFirstRunRecordText)}}) {
    SCOPED_TRACE(c.name);
    TwoAccounts accounts;
    commands::AppHandle app;
    app.state().manage(
        std::shared_ptr<windows::Machine>(&accounts.machine().machine(), [](windows::Machine*) {}));
    const std::string digest = history::bound_state_digest(c.name, c.text);
    ASSERT_TRUE(accounts.machine().protected_records().put(kStateRecordStore, c.name, digest));
    for (const TwoAccounts::Token* account : {&accounts.b(), &accounts.a()}) {
      accounts.machine().identity().set(*account);
      EXPECT_FALSE(is_bound_state(app, c.name, c.text).value());
      EXPECT_FALSE(accounts.record(kStateRecordStore, *account, c.name));
    }
    EXPECT_EQ(accounts.old_record(kStateRecordStore, c.name), digest);
    ASSERT_TRUE(store_bound_state(app, c.name, c.text, [] { return true; }).value());
    EXPECT_TRUE(is_bound_state(app, c.name, c.text).value());
    accounts.machine().identity().set(accounts.b());
    EXPECT_FALSE(is_bound_state(app, c.name, c.text).value());
  }
}

}  // namespace
}  // namespace pelmor::context
