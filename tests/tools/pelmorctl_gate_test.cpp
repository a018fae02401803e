// The program's feature gate in front of every gated command, through pelmorctl's own setup on the
// default image: signed out, and as the stand-in user of --feature-flags whose flags enable
// nothing the command needs. The refusal is the command's domain and lists the missing keys in
// the command's order; the flag commands themselves answer without a request.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/runtime/runtime.hpp"
#include "core/storage/data_files.hpp"
#include "support/checkout_paths.hpp"
#include "support/pelmorctl_run.hpp"
#include "support/temp_folder.hpp"
#include "tools/pelmorctl/cli.hpp"
#include "tools/pelmorctl/setup.hpp"

namespace pelmor::tools::pelmorctl {
namespace {

const std::string kImage = pelmor::checkout::default_image_path();

struct GateRun {
  int code;
  std::string out;
  std::string err;
};

GateRun gate_run(std::vector<std::string> args, const std::string& image = kImage) {
  std::ostringstream out;
  std::ostringstream err;
  args.insert(args.begin(), {"--machine", image});
  const int code = run(args, out, err, open_simulated_machine);
  pelmor::commands::remove_fresh_data_folder(err.str());
  return {code, out.str(), err.str()};
}

// The startup apps answer with their own error record; the others with the domain error.
constexpr std::string_view kStartupAppsError = "StartupApps";

std::string refusal(std::string_view domain, std::vector<std::string> missing) {
  std::string keys;
  for (const std::string& key : missing) keys += (keys.empty() ? "\"" : ",\"") + key + "\"";
  const std::string inner =
      R"("FeatureUnavailable","message":{"message":"This feature is not )"
      R"(enabled in this beta release yet.","code":"feature_unavailable","required_flags":[)" +
      keys + "]}";
  if (domain == kStartupAppsError) return R"({"kind":)" + inner + "}\n";
  return R"({"domain":")" + std::string(domain) + R"(","error":{"type":)" + inner + "}}\n";
}

std::string signed_out(std::string_view domain) {
  if (domain == kStartupAppsError) {
    return R"({"kind":"Unknown","message":{"message":"Operation failed: Not authenticated"}})"
           "\n";
  }
  return R"({"domain":")" + std::string(domain) +
         R"(","error":{"type":"Operation","message":{"message":"Not authenticated"}}})"
         "\n";
}

struct GatedCommand {
  const char* name;
  const char* arguments;
  const char* domain;
  std::vector<std::string> keys;
};

const std::vector<GatedCommand>& gated_commands() {
  static const std::vector<GatedCommand> commands = {
      {"toggle_startup_app",
       R"({"entryId":{"Registry":{"scope":"User","path":"SOFTWARE\\Microsoft\\Windows\\)"
       R"(CurrentVersion\\Run","value_name":"Tool"}},"enable":true})",
       kStartupAppsError.data(),
       {"booster", "booster_startup_apps"}},
      {"start_windows_service", R"({"serviceName":"Spooler"})", "Booster",
       {"booster", "booster_services"}},
      {"stop_windows_service", R"({"serviceName":"Spooler"})", "Booster",
       {"booster", "booster_services"}},
      {"update_service_startup_type", R"({"serviceName":"Spooler","startupType":"Disabled"})",
       "Booster", {"booster", "booster_services"}},
      {"enable_scheduled_task", R"({"taskId":"Microsoft/Windows/Defrag/ScheduledDefrag"})",
       "Booster", {"booster", "booster_task_scheduler"}},
      {"disable_scheduled_task", R"({"taskId":"Microsoft/Windows/Defrag/ScheduledDefrag"})",
       "Booster", {"booster", "booster_task_scheduler"}},
      {"apply_dns_settings", R"({"serverId":"cloudflare","useEncrypted":false,"isWindows11":true})",
       "Booster",
       {"booster", "booster_dns_optimizer"}},
      {"reset_dns_settings", "{}", "Booster", {"booster", "booster_dns_optimizer"}},
      {"cleanup_items", R"({"items":[],"dryRun":false})", "Cleaner",
       {"cleaner", "cleaner_junk_cleanup"}},
      {"clean_scan_results", R"({"scanResults":[]})", "Cleaner",
       {"cleaner", "cleaner_junk_cleanup"}},
      {"delete_large_files", R"({"files":["D:\\Games\\Library\\world.pak"],"method":"quick"})",
       "Cleaner", {"cleaner", "cleaner_large_files"}},
      {"shred_files", R"({"paths":["C:\\Users\\Player\\Documents\\note.txt"],"method":"quick"})",
       "Cleaner", {"cleaner", "cleaner_file_shredder"}},
      {"save_optimization_changes", R"({"changes":[]})", "Optimization", {"optimizer"}},
      {"revert_optimization_history_entry", R"({"historyId":"x"})", "Optimization",
       {"optimizer"}},
  };
  return commands;
}

TEST(PelmorctlGate, EveryGatedCommandIsRefusedSignedOut) {
  for (const GatedCommand& c : gated_commands()) {
    const GateRun run = gate_run({"invoke", c.name, c.arguments});
    EXPECT_EQ(run.code, 3) << c.name << ": " << run.err;
    EXPECT_EQ(run.out, signed_out(c.domain)) << c.name;
  }
}

TEST(PelmorctlGate, EveryGatedCommandNamesItsMissingKeysInOrder) {
  for (const GatedCommand& c : gated_commands()) {
    // A flag of another area: signed in, and nothing the command needs is on.
    const GateRun run = gate_run({"--feature-flags", "your_pc", "invoke", c.name, c.arguments});
    EXPECT_EQ(run.code, 3) << c.name << ": " << run.err;
    EXPECT_EQ(run.out, refusal(c.domain, c.keys)) << c.name;
    if (c.keys.size() < 2) continue;
    // The area's key alone: only the feature's key is missing.
    const GateRun half = gate_run({"--feature-flags", c.keys[0], "invoke", c.name, c.arguments});
    EXPECT_EQ(half.out, refusal(c.domain, {c.keys[1]})) << c.name;
  }
}

TEST(PelmorctlGate, TheFlagCommandsShowTheStandInSnapshotOrTheEmptyOne) {
  const GateRun empty = gate_run({"invoke", "get_feature_flags_snapshot"});
  ASSERT_EQ(empty.code, 0) << empty.err;
  EXPECT_EQ(empty.out, R"({"userId":null,"distinctId":null,"flags":[],"lastRefreshedAt":null,)"
                       R"("stale":false,"error":null})"
                       "\n");
  const GateRun refresh = gate_run({"invoke", "refresh_feature_flags"});
  EXPECT_EQ(refresh.code, 3);
  EXPECT_EQ(refresh.out, R"({"domain":"App","error":{"type":"Operation","message":)"
                         R"({"message":"Not authenticated"}}})"
                         "\n");

  const GateRun stand_in =
      gate_run({"--feature-flags", "cleaner,not_a_flag,booster", "invoke", "get_feature_flags_snapshot"});
  ASSERT_EQ(stand_in.code, 0) << stand_in.err;
  EXPECT_TRUE(stand_in.out.starts_with(R"({"userId":"pelmorctl-local-user",)"
                                       R"("distinctId":"user:pelmorctl-local-user","flags":[)"
                                       R"({"name":"booster","isEnabled":true},)"
                                       R"({"name":"booster_dns_optimizer","isEnabled":false},)"))
      << stand_in.out;
  EXPECT_NE(stand_in.out.find(R"({"name":"cleaner","isEnabled":true})"), std::string::npos);
  EXPECT_EQ(stand_in.out.find("not_a_flag"), std::string::npos);
  EXPECT_EQ(std::count(stand_in.out.begin(), stand_in.out.end(), '{') - 1, 24);
}

// The booster revert asks the gate of the kind of entry it reverts; restoring DNS asks none.
TEST(PelmorctlGate, TheBoosterRevertAsksTheGateOfTheEntrysKind) {
  pelmor::testing::TempFolder data;
  const std::string folder = (data.path() / "pelmor").string();
  const struct {
    const char* kind;
    const char* previous;
    std::vector<std::string> keys;
  } kinds[] = {
      {"scheduledTask", R"({"task_id":"Microsoft/Windows/Defrag/ScheduledDefrag","enabled":true})",
       {"booster", "booster_task_scheduler"}},
      {"serviceConfiguration", R"({"name":"Spooler","startup_type":"Automatic"})",
       {"booster", "booster_services"}},
  };
  for (const auto& k : kinds) {
    const std::string id = std::string("entry-") + k.kind;
    const std::string entry =
        R"({"entry":{"id":")" + id + R"(","timestamp":1700000000,"actionType":")" + k.kind +
        R"(","itemName":"Spooler","description":"Disabled x","status":"success","details":null,)"
        R"("previousState":)" + k.previous + R"(,"newState":null,"isRevertable":false}})";
    // The machine the entry was added on holds its record: the revert runs on it.
    const std::string machine = (data.path() / (id + ".json")).string();
    const GateRun added = gate_run({"--data-dir", folder, "--machine-out", machine, "invoke",
                                    "add_booster_history_entry", entry});
    ASSERT_EQ(added.code, 0) << added.err << added.out;
    const GateRun reverted = gate_run({"--data-dir", folder, "--feature-flags", "your_pc", "invoke",
                                       "revert_booster_history_entry",
                                       R"({"entryId":")" + id + R"("})"},
                                      machine);
    EXPECT_EQ(reverted.code, 3) << k.kind;
    EXPECT_EQ(reverted.out, refusal("Booster", k.keys)) << k.kind;
  }
}

}  // namespace
}  // namespace pelmor::tools::pelmorctl

namespace pelmor::tools::pelmorctl {
namespace {

// A folder made for the run keeps the snapshot in memory; a folder the user names has the file,
// which the signed-out start-up clears.
TEST(PelmorctlGate, OnlyANamedDataFolderHoldsTheFlagFile) {
  for (const bool in_memory : {true, false}) {
    pelmor::testing::TempFolder data;
    std::ofstream(data.path() / std::string(core::kDataFolderMarkFile), std::ios::binary) << "";
    const std::filesystem::path file = data.path() / "state" / "security" / "feature_flags.dat";
    std::filesystem::create_directories(file.parent_path());
    const std::string planted = R"({"feature_flags_snapshot":{"flags":[],"stale":false}})";
    std::ofstream(file, std::ios::binary) << planted;

    windows::sim::SimMachine machine;
    runtime::Runtime runtime;
    commands::CommandTable table(runtime);
    commands::AppHandle app;
    CommandLineSetup setup;
    setup.machine = &machine.machine();
    setup.data_dir = data.path();
    setup.flags_in_memory = in_memory;
    const auto failures = install_command_line_run(table, app, setup);
    EXPECT_TRUE(failures.empty()) << failures.front();
    runtime.shutdown();

    std::ifstream in(file, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    if (in_memory) {
      EXPECT_EQ(text, planted);
    } else {
      EXPECT_EQ(text.find("feature_flags_snapshot"), std::string::npos) << text;
    }
  }
}

}  // namespace
}  // namespace pelmor::tools::pelmorctl
