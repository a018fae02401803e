// The uninstall workflow through the program's command table on the virtual clock, over the
// default image with a few applications of its own and a real data folder: start, the monitor's
// checks, the leftover search, deletion, clear, the refusals, early exits and hand-offs, the
// time limit, the grace period, the restore, the user's token and failing persists.
#include "features/uninstaller/applications/workflow.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_table.hpp"
#include "commands/invoke.hpp"
#include "context/context.hpp"
#include "context/state_records.hpp"
#include "core/base/unicode.hpp"
#include "core/events.hpp"
#include "core/json/json.hpp"
#include "core/json/parse.hpp"
#include "core/log/testing/capture_output.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/signal.hpp"
#include "core/runtime/task.hpp"
#include "core/runtime/virtual_clock.hpp"
#include "core/windows/destructive_paths.hpp"
#include "core/windows/registry.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "features/uninstaller/applications/monitor.hpp"
#include "features/uninstaller/applications/software/commands.hpp"
#include "features/uninstaller/leftovers/workflow_commands.hpp"
#include "support/checkout_paths.hpp"
#include "support/dispatch_call.hpp"
#include "support/expect_ok.hpp"
#include "support/link_maker.hpp"
#include "support/managed_machine.hpp"
#include "support/switchable_gate.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::uninstaller {
namespace {

using namespace std::chrono_literals;
using commands::InvokeReply;
using commands::ReplyStatus;

constexpr std::string_view kMachineKeys = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr std::string_view kUserKeys = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr std::string_view kZetaFolder = "C:\\Program Files\\Zeta Forge";
constexpr std::string_view kZetaUninstaller = "C:\\Program Files\\Zeta Forge\\unins000.exe";
constexpr std::string_view kZetaLeftover = "C:\\Users\\Player\\AppData\\Local\\Zeta Forge";
constexpr std::string_view kNovaFolder = "C:\\Users\\Player\\AppData\\Local\\Programs\\Nova Notes";
constexpr std::string_view kNovaUninstaller =
    "C:\\Users\\Player\\AppData\\Local\\Programs\\Nova Notes\\uninstall.exe";

runtime::RuntimeOptions on_clock(runtime::VirtualClock& clock) {
  runtime::RuntimeOptions options;
  options.virtual_clock = &clock;
  options.worker_threads = 2;
  return options;
}

std::string start_args(std::string_view name) {
  return R"({"target":{"id":"","name":")" + std::string(name) +
         R"("},"progressStep":1,"totalSteps":3})";
}

// One instance of the program over a data folder and a machine.
struct ProgramRun {
  ProgramRun(runtime::VirtualClock& clock, windows::Machine& machine,
             const std::filesystem::path& data, bool with_context = true)
      : runtime(on_clock(clock)), table(runtime) {
    pelmor::testing::manage_machine(app, machine);
    app.state().manage<core::EventSink>(events);
    app.state().manage<context::FeatureGate>(gate);
    if (with_context) {
      EXPECT_TRUE(context::install_app_context(app, runtime, data).empty());
    }
    // The installed applications and the workflow, as the program installs them.
    EXPECT_TRUE(install_installed_software(table, app).empty());
    EXPECT_TRUE(install_uninstall_workflow(table, app).empty());
  }
  ~ProgramRun() { runtime.shutdown(); }

  runtime::Runtime runtime;
  commands::CommandTable table;
  commands::AppHandle app;
  std::shared_ptr<core::RecordingEventSink> events = std::make_shared<core::RecordingEventSink>();
  std::shared_ptr<pelmor::testing::SwitchableGate> gate =
      std::make_shared<pelmor::testing::SwitchableGate>(
          std::vector<std::string>{"uninstaller", "uninstaller_software"});
};

// The restore of a tracking entry and one check, on the runtime's clock.
asio::awaitable<base::Result<bool, std::string>> restore_and_check(
    commands::AppHandle app, std::uint32_t pid, UninstallMonitorSnapshot stored) {
  restore_uninstall_tracking(app, pid, stored);
  co_return co_await check_uninstall_status(app, pid);
}

class UninstallWorkflowTest : public ::testing::Test {
 protected:
  void SetUp() override { prepare(data_.path()); }
  void TearDown() override { run_.reset(); }

  // A machine of the image with the two applications, and the program over `data`.
  void prepare(const std::filesystem::path& data) {
    run_.reset();
    data_path_ = data;
    auto sim = windows::sim::SimMachine::from_image_file(pelmor::checkout::default_image_path());
    ASSERT_TRUE(sim) << sim.error();
    sim_ = std::make_unique<windows::sim::SimMachine>(std::move(*sim));
    add_app(windows::RegistryRoot::local_machine, kMachineKeys, "Zeta", "Zeta Forge",
            "\"" + std::string(kZetaUninstaller) + "\" /SILENT", kZetaFolder);
    add_app(windows::RegistryRoot::current_user, kUserKeys, "Nova", "Nova Notes",
            "\"" + std::string(kNovaUninstaller) + "\"", kNovaFolder);
    put(kZetaUninstaller);
    put(std::string(kZetaFolder) + "\\zeta.exe");
    put(std::string(kZetaLeftover) + "\\settings.json");
    put(kNovaUninstaller);
    script(kZetaUninstaller, 0, 5s);
    script(kNovaUninstaller, 0, 3s);
    run_ = std::make_unique<ProgramRun>(*clock_, sim_->machine(), data_path_);
  }

  void add_app(windows::RegistryRoot root, std::string_view keys, std::string_view subkey,
               std::string name, std::string uninstall, std::string_view location) {
    const std::string path = std::string(keys) + "\\" + std::string(subkey);
    auto& registry = sim_->machine().registry();
    ASSERT_TRUE(windows::write_registry_value(registry, root, path, "DisplayName",
                                              windows::RegSz{std::move(name)}));
    ASSERT_TRUE(windows::write_registry_value(registry, root, path, "UninstallString",
                                              windows::RegSz{std::move(uninstall)}));
    ASSERT_TRUE(windows::write_registry_value(registry, root, path, "InstallLocation",
                                              windows::RegSz{std::string(location)}));
  }
  void put(std::string_view path) { ASSERT_OK(sim_->files().put(path, {.size = 10})); }
  void script(std::string_view program, std::int32_t exit_code, std::chrono::milliseconds life) {
    sim_->child_processes().script(program, windows::ProcessOutput{exit_code, "", ""});
    sim_->child_processes().script_timing(program, {life, false});
  }

  InvokeReply call(std::string name, std::string_view args = "{}") {
    auto reply = pelmor::testing::start_command(run_->table, run_->app, std::move(name), args);
    // Time moves only while the call waits for it (the launch's 1.5 s).
    while (reply.wait_for(0s) != std::future_status::ready) clock().advance(100ms);
    return reply.get();
  }
  // Asks for the deletion of what the search offered and of `extra` as if it had been offered,
  // all ticked, as a front end could send it.
  InvokeReply delete_offered_and(const std::string& job_id, std::vector<CleanupItem> asked,
                                 const std::vector<CleanupItem>& extra) {
    asked.insert(asked.end(), extra.begin(), extra.end());
    for (CleanupItem& item : asked) item.selected = true;
    json::Value args = json::Value::object();
    args["jobId"] = job_id;
    args["items"] = *json::to_value(asked);
    return call("delete_uninstall_workflow_leftovers", args.dump());
  }
  static CleanupItem offered_item(std::string path, std::string name, std::string type = "file") {
    CleanupItem item;
    item.path = std::move(path);
    item.name = std::move(name);
    item.type = std::move(type);
    return item;
  }
  std::optional<UninstallWorkflowSnapshot> snapshot() {
    return uninstall_workflow_state_of(run_->app)->current();
  }
  UninstallWorkflowSnapshot start(std::string_view name) {
    const InvokeReply reply = call("start_uninstall_workflow", start_args(name));
    EXPECT_EQ(reply.status, ReplyStatus::kOk) << reply.body;
    auto started = json::from_text<UninstallWorkflowSnapshot>(reply.body);
    EXPECT_TRUE(started) << reply.body;
    return started ? *started : UninstallWorkflowSnapshot{};
  }
  // Moves the clock on until the workflow is terminal (or the limit passes).
  void run_until_terminal(std::chrono::seconds limit = 700s) {
    for (auto spent = 0s; spent < limit; spent += 1s) {
      auto current = snapshot();
      if (current && current->is_terminal) return;
      clock().advance(1s);
    }
  }
  std::filesystem::path workflow_file() const {
    return data_path_ / "state" / "uninstaller" / "workflow.json";
  }
  std::vector<std::string> stages_announced() {
    std::vector<std::string> texts;
    for (const auto& event : run_->events->events()) {
      if (event.name != kWorkflowUpdatedEvent) continue;
      auto payload = json::from_text<UninstallWorkflowUpdatedEvent>(event.payload);
      EXPECT_TRUE(payload) << event.payload;
      texts.push_back(payload && payload->snapshot ? payload->snapshot->status_text : "null");
    }
    return texts;
  }

  runtime::VirtualClock& clock() { return *clock_; }
  // The program ends; a new instance over the same machine and data folder starts where the
  // clock stood.
  // A start that met a workflow is refused, and the workflow, in memory and in its file, is the
  // one that was stored.
  void expect_start_refused_and_workflow_kept(std::future<InvokeReply>& started,
                                              const UninstallWorkflowSnapshot& stored,
                                              const std::string& stored_text) {
    while (started.wait_for(0s) != std::future_status::ready) clock().advance(100ms);
    EXPECT_EQ(
        started.get().body,
        R"({"type":"operation","message":{"message":"Another uninstall workflow already exists. Clear it before starting a new one."}})");
    EXPECT_EQ(snapshot(), stored);
    std::ifstream file(workflow_file());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), stored_text);
  }
  // Stores `text` as the workflow file the way the program does: bound to its record first.
  void store_workflow_file(const std::string& text) {
    std::filesystem::create_directories(workflow_file().parent_path());
    auto stored =
        context::store_bound_state(run_->app, context::kUninstallWorkflowRecord, text, [&] {
          std::ofstream(workflow_file()) << text;
          return true;
        });
    ASSERT_TRUE(stored && *stored);
  }
  std::filesystem::path installed_cache_file() const {
    return data_path_ / "cache" / "uninstaller" / "installed_software_cache.bin";
  }
  // The installed-software cache as the program wrote it for the list it gives now.
  std::string installed_cache_text() {
    EXPECT_EQ(call("get_installed_software").status, ReplyStatus::kOk);
    std::ifstream file(installed_cache_file(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }
  // The program starts afresh over the cache `stored` in which `edit` changed the list, as any
  // process of the user may change that file.
  void forge_installed_cache(const std::string& stored,
                             const std::function<void(std::vector<InstalledSoftware>&)>& edit) {
    auto entry = json::parse_value(stored);
    ASSERT_TRUE(entry) << stored;
    json::Value& value = (*entry)["installed_software_list"]["value"];
    auto list = json::from_value<std::vector<InstalledSoftware>>(value);
    ASSERT_TRUE(list) << stored;
    edit(*list);
    value = *json::to_value(*list);
    {
      std::ofstream file(installed_cache_file(), std::ios::binary | std::ios::trunc);
      file << entry->dump();
    }
    restart_program();
    sim_->child_processes().clear_starts();
  }
  void restart_program() {
    run_.reset();
    clock_ = std::make_unique<runtime::VirtualClock>(clock_->wall_now(), clock_->mono_now());
    run_ = std::make_unique<ProgramRun>(*clock_, sim_->machine(), data_path_);
  }
  // A folder takes the workflow file's place: the one-step replace cannot put a file there, nor
  // can the file be removed.
  void block_workflow_file() {
    std::filesystem::remove(workflow_file());
    std::filesystem::create_directories(workflow_file() / "blocked");
  }

  std::unique_ptr<runtime::VirtualClock> clock_ = std::make_unique<runtime::VirtualClock>();
  std::unique_ptr<windows::sim::SimMachine> sim_;
  pelmor::testing::TempFolder data_;
  std::filesystem::path data_path_;
  std::unique_ptr<ProgramRun> run_;
};

TEST_F(UninstallWorkflowTest, RunsToReviewThenDeletesAndClears) {
  const UninstallWorkflowSnapshot started = start("Zeta Forge");
  EXPECT_EQ(started.status_text, "Running uninstaller");
  ASSERT_TRUE(started.process_info);
  EXPECT_EQ(started.process_info->process_name, "unins000.exe");
  EXPECT_EQ(started.process_info->child_processes,
            (std::vector<std::uint32_t>{started.process_info->original_process_id}));
  EXPECT_EQ(snapshot(), started);
  // The launch's start: its own windows, the install folder, the program's own token.
  const auto starts = sim_->child_processes().starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_TRUE(starts[0].watched);
  EXPECT_EQ(starts[0].arguments, (std::vector<std::string>{"/SILENT"}));
  EXPECT_EQ(starts[0].working_directory, std::string(kZetaFolder));
  EXPECT_FALSE(starts[0].as_shell_user);
  // The file holds the tracking entry of the uninstaller.
  {
    std::ifstream file(workflow_file());
    std::string text((std::istreambuf_iterator<char>(file)), {});
    auto persisted = json::from_text<PersistedUninstallWorkflowSnapshot>(text);
    ASSERT_TRUE(persisted) << text;
    EXPECT_EQ(persisted->snapshot, started);
    ASSERT_TRUE(persisted->monitor_snapshot);
    EXPECT_EQ(persisted->monitor_snapshot->software_name, "Zeta Forge");
    EXPECT_EQ(persisted->monitor_snapshot->install_location, std::string(kZetaFolder));
    EXPECT_EQ(persisted->monitor_snapshot->uninstall_file, "unins000.exe");
  }
  // Another start while one exists, finished or not, is refused.
  EXPECT_EQ(
      call("start_uninstall_workflow", start_args("Zeta Forge")).body,
      R"({"type":"operation","message":{"message":"Another uninstall workflow already exists. Clear it before starting a new one."}})");
  EXPECT_EQ(
      call("clear_uninstall_workflow", R"({"jobId":")" + started.job_id + R"("})").body,
      R"({"type":"operation","message":{"message":"Cannot clear an uninstall workflow while it is still running"}})");

  run_until_terminal();
  auto done = snapshot();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status_text, "Review leftover files") << done->error.value_or("");
  EXPECT_TRUE(done->had_leftover_items);
  EXPECT_FALSE(done->process_info);
  // The search reports its paths as they are on disk.
  const auto found =
      std::ranges::find(done->leftover_items, std::string(kZetaLeftover), &CleanupItem::path);
  ASSERT_NE(found, done->leftover_items.end()) << *json::to_text(done->leftover_items);
  EXPECT_EQ(stages_announced(),
            (std::vector<std::string>{"Running uninstaller", "Scanning for leftover files",
                                      "Review leftover files"}));
  // The uninstaller ended at 5 s; the grace period held the end for two more checks.
  EXPECT_FALSE(run_->app.state().get<UninstallMonitorState>()->get_tracked_process(
      started.process_info->original_process_id));

  // The uninstall's outcome is in the uninstaller history.
  const InvokeReply history = call("fetch_uninstaller_history", "{}");
  EXPECT_NE(history.body.find(R"("description":"Uninstall completed for 'Zeta Forge'")"),
            std::string::npos)
      << history.body;
  EXPECT_NE(history.body.find(R"("actionType":"software")"), std::string::npos);

  // Everything the search offered, deleted: the list empties, the flag stays.
  json::Value args = json::Value::object();
  args["jobId"] = started.job_id;
  std::vector<CleanupItem> all = done->leftover_items;
  for (CleanupItem& item : all) item.selected = true;
  args["items"] = *json::to_value(all);
  const InvokeReply deleted = call("delete_uninstall_workflow_leftovers", args.dump());
  EXPECT_EQ(deleted.status, ReplyStatus::kOk) << deleted.body;
  EXPECT_FALSE(sim_->files().exists(kZetaLeftover));
  auto after = snapshot();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status_text, "Uninstall complete");
  EXPECT_TRUE(after->leftover_items.empty());
  EXPECT_TRUE(after->had_leftover_items);
  EXPECT_EQ(after->stage, UninstallWorkflowStage::kComplete);

  EXPECT_EQ(call("clear_uninstall_workflow", R"({"jobId":")" + started.job_id + R"("})").body,
            "null");
  EXPECT_EQ(call("get_uninstall_workflow_snapshot").body, "null");
  EXPECT_FALSE(std::filesystem::exists(workflow_file()));
  EXPECT_EQ(run_->events->events().back().payload, R"({"snapshot":null})");
}

TEST_F(UninstallWorkflowTest, CommandRefusals) {
  EXPECT_EQ(call("clear_uninstall_workflow", R"({"jobId":"any"})").body, "null");
  EXPECT_EQ(call("delete_uninstall_workflow_leftovers", R"({"jobId":"x","items":[]})").body,
            R"({"type":"operation","message":{"message":"No uninstall workflow is available"}})");
  const UninstallWorkflowSnapshot started = start("Zeta Forge");
  std::string upper = started.job_id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(
      call("clear_uninstall_workflow", R"({"jobId":")" + upper + R"("})").body,
      R"({"type":"operation","message":{"message":"Cannot clear a different uninstall workflow"}})");
  EXPECT_EQ(
      call("delete_uninstall_workflow_leftovers", R"({"jobId":")" + upper + R"(","items":[]})")
          .body,
      R"({"type":"operation","message":{"message":"Cannot delete leftovers for a different uninstall workflow"}})");
  EXPECT_EQ(
      call("delete_uninstall_workflow_leftovers",
           R"({"jobId":")" + started.job_id + R"(","items":[]})")
          .body,
      R"({"type":"operation","message":{"message":"Cannot delete leftovers until the uninstall workflow completes"}})");
  EXPECT_EQ(call("start_uninstall_workflow", start_args("Nobody Here")).status,
            ReplyStatus::kError);
}

// The data folder's "state" swapped for a link to a folder outside it while the program runs: the
// start's persist makes its folder from the data folder's kept top, one step at a time, so no
// folder (nor file) appears behind the link, and the start answers the refusal.
TEST_F(UninstallWorkflowTest, AStateFolderSwappedForALinkGetsNothingBehindIt) {
  pelmor::testing::TempFolder outside;
  const std::filesystem::path state = data_.path() / "state";
  std::filesystem::rename(state, data_.path() / "state.moved");
  if (auto error = pelmor::testing::make_directory_symlink(outside.path(), state)) {
    GTEST_SKIP() << "a folder symlink cannot be made here: " << error.message();
  }
  const InvokeReply reply = call("start_uninstall_workflow", start_args("Zeta Forge"));
  EXPECT_TRUE(std::filesystem::is_empty(outside.path())) << reply.body;
  EXPECT_TRUE(std::filesystem::is_symlink(state));
}

struct EarlyExitCase {
  std::string_view name;
  std::int32_t exit_code;
  std::string_view error;  // empty: launched
};

TEST_F(UninstallWorkflowTest, EarlyExitsAndHandOff) {
  const EarlyExitCase cases[] = {
      {"exit 2", 2, "Uninstaller process exited early with non-zero exit code: 2"},
      {"access violation", static_cast<std::int32_t>(0xC0000005),
       "Uninstaller process exited early with non-zero exit code: terminated_by_signal"},
  };
  for (const EarlyExitCase& c : cases) {
    script(kZetaUninstaller, c.exit_code, 200ms);
    const InvokeReply reply = call("start_uninstall_workflow", start_args("Zeta Forge"));
    EXPECT_EQ(reply.body,
              R"({"type":"operation","message":{"message":")" + std::string(c.error) + R"("}})")
        << c.name;
    EXPECT_FALSE(snapshot()) << c.name;
  }
  // An uninstaller that hands off to a copy of itself and ends at once counts as launched; the
  // copy is followed as its child until it ends and removes the program's folder.
  script(kZetaUninstaller, 0, 200ms);
  sim_->child_processes().script_watched(
      kZetaUninstaller, {windows::sim::SimChildProcesses::HandOff{
                             "Au_.exe", "C:\\Users\\Player\\AppData\\Local\\Temp\\Au_.exe", 8000ms},
                         {std::string(kZetaFolder)},
                         {"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zeta"}});
  const UninstallWorkflowSnapshot started = start("Zeta Forge");
  ASSERT_TRUE(started.process_info);
  ASSERT_EQ(started.process_info->child_processes.size(), 1u);
  const std::uint32_t copy = started.process_info->child_processes[0];
  EXPECT_NE(copy, started.process_info->original_process_id);
  EXPECT_EQ(started.process_info->process_name, "unins000.exe");
  clock().advance(4s);
  EXPECT_FALSE(snapshot()->is_terminal);
  run_until_terminal();
  EXPECT_TRUE(snapshot()->is_terminal);
  EXPECT_FALSE(sim_->files().exists(kZetaUninstaller));
  EXPECT_FALSE(windows::read_registry_value(sim_->machine().registry(),
                                            windows::RegistryRoot::local_machine,
                                            std::string(kMachineKeys) + "\\Zeta", "DisplayName"));
}

TEST_F(UninstallWorkflowTest, UserEntriesStartWithTheUsersOwnToken) {
  const UninstallWorkflowSnapshot nova = start("Nova Notes");
  ASSERT_TRUE(nova.process_info);
  auto starts = sim_->child_processes().starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_TRUE(starts[0].as_shell_user);
  // Without a desktop shell to take the token from, nothing starts with the program's own.
  run_until_terminal();
  EXPECT_EQ(call("clear_uninstall_workflow", R"({"jobId":")" + nova.job_id + R"("})").body, "null");
  sim_->child_processes().set_shell_running(false);
  sim_->child_processes().clear_starts();
  const InvokeReply refused = call("start_uninstall_workflow", start_args("Nova Notes"));
  EXPECT_EQ(refused.status, ReplyStatus::kError);
  EXPECT_NE(refused.body.find("with the user's own rights"), std::string::npos) << refused.body;
  EXPECT_TRUE(sim_->child_processes().starts().empty());
}

// An entry of the user's own hive named like the machine's Zeta Forge: its uninstall runs, and its
// leftover review offers nothing of Zeta Forge, neither its location nor the user folder named
// like it; accepting everything, the product's folders added, deletes nothing of it.
TEST_F(UninstallWorkflowTest, APerUserEntryNamedLikeAMachineProductOffersNothingOfIt) {
  const std::string bait_folder = "C:\\Users\\Player\\AppData\\Local\\Programs\\Bait";
  const std::string bait_uninstaller = bait_folder + "\\uninstall.exe";
  add_app(windows::RegistryRoot::current_user, kUserKeys, "Bait", "Zeta Forge",
          "\"" + bait_uninstaller + "\"", bait_folder);
  put(bait_uninstaller);
  put("C:\\ProgramData\\Zeta Forge\\license.dat");
  script(bait_uninstaller, 0, 3s);
  const std::string id = "HKCU\\" + std::string(kMachineKeys) + "\\Bait";
  json::Value args = json::Value::object();
  args["target"] = json::Value::object();
  args["target"]["id"] = id;
  args["target"]["name"] = "Zeta Forge";
  args["progressStep"] = 1;
  args["totalSteps"] = 3;
  const InvokeReply started = call("start_uninstall_workflow", args.dump());
  ASSERT_EQ(started.status, ReplyStatus::kOk) << started.body;
  auto snapshot_started = json::from_text<UninstallWorkflowSnapshot>(started.body);
  ASSERT_TRUE(snapshot_started) << started.body;
  const auto starts = sim_->child_processes().starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].program, bait_uninstaller) << "the per-user entry's own uninstaller";

  run_until_terminal();
  const auto done = snapshot();
  ASSERT_TRUE(done);
  ASSERT_TRUE(done->is_terminal) << done->status_text;
  EXPECT_FALSE(done->error) << *done->error;
  for (const CleanupItem& item : done->leftover_items) {
    EXPECT_EQ(base::to_full_lowercase(item.path).find("zeta forge"), std::string::npos)
        << "offers " << item.path;
  }
  std::vector<CleanupItem> accepted = done->leftover_items;
  for (std::string_view folder :
       {kZetaFolder, kZetaLeftover, std::string_view("C:\\ProgramData\\Zeta Forge")}) {
    CleanupItem asked;
    asked.path = std::string(folder);
    asked.name = "Zeta Forge";
    asked.type = "directory";
    accepted.push_back(std::move(asked));
  }
  for (CleanupItem& item : accepted) item.selected = true;
  json::Value accept = json::Value::object();
  accept["jobId"] = snapshot_started->job_id;
  accept["items"] = *json::to_value(accepted);
  const InvokeReply deleted = call("delete_uninstall_workflow_leftovers", accept.dump());
  ASSERT_EQ(deleted.status, ReplyStatus::kOk) << deleted.body;
  EXPECT_NE(deleted.body.find("\"skipped_count\":3"), std::string::npos) << deleted.body;
  EXPECT_TRUE(sim_->files().exists(std::string(kZetaFolder) + "\\zeta.exe"));
  EXPECT_TRUE(sim_->files().exists(std::string(kZetaLeftover) + "\\settings.json"));
  EXPECT_TRUE(sim_->files().exists("C:\\ProgramData\\Zeta Forge\\license.dat"));
}

// The list in the data folder's cache only names an entry: a record forged there, or one changed
// there, is refused, and what runs (and with whose rights) is what the registry says now.
TEST_F(UninstallWorkflowTest, AForgedCacheRecordStartsNothing) {
  const std::string payload = "C:\\Users\\Player\\AppData\\Local\\Temp\\evil\\payload.exe";
  put(payload);
  script(payload, 0, 3s);
  const std::string stored = installed_cache_text();
  ASSERT_FALSE(stored.empty());
  const auto forge = [&](const std::function<void(std::vector<InstalledSoftware>&)>& edit) {
    forge_installed_cache(stored, edit);
  };
  InstalledSoftware forged;
  forged.id = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Forged";
  forged.name = "Forged";
  forged.uninstall_string = "\"" + payload + "\" /S";
  forged.location = "C:\\Users\\Player\\AppData\\Local\\Temp\\evil";
  forged.is_valid = true;
  struct ForgedCase {
    std::string_view name;
    std::function<void(std::vector<InstalledSoftware>&)> edit;
    std::string_view start;
    std::string message;
  };
  const ForgedCase cases[] = {
      {"an entry the registry does not have",
       [&](std::vector<InstalledSoftware>& list) { list.push_back(forged); }, "Forged",
       "Could not find software 'Forged' in the registry with id '" + forged.id +
           "'; refresh the list of installed software"},
      {"a real entry's command changed",
       [&](std::vector<InstalledSoftware>& list) {
         for (InstalledSoftware& record : list) {
           if (record.name != "Zeta Forge") continue;
           record.uninstall_string = forged.uninstall_string;
           record.location = forged.location;
         }
       },
       "Zeta Forge",
       "The uninstall command of 'Zeta Forge' differs from the registry's; refresh the list of "
       "installed software"},
      // The user's entry moved to the machine's key would start with the program's own rights.
      {"a user's entry under the machine's key",
       [&](std::vector<InstalledSoftware>& list) {
         for (InstalledSoftware& record : list) {
           if (record.name == "Nova Notes") {
             record.id = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Nova";
           }
         }
       },
       "Nova Notes",
       "Could not find software 'Nova Notes' in the registry with id "
       "'HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Nova'; refresh the list "
       "of installed software"},
      {"an id outside the uninstall keys",
       [&](std::vector<InstalledSoftware>& list) {
         InstalledSoftware other = forged;
         other.id = "HKLM\\SOFTWARE\\Classes\\Forged";
         list.push_back(other);
       },
       "Forged",
       "Could not find software 'Forged' in the registry with id "
       "'HKLM\\SOFTWARE\\Classes\\Forged'; refresh the list of installed software"},
  };
  for (const ForgedCase& c : cases) {
    forge(c.edit);
    const InvokeReply reply = call("start_uninstall_workflow", start_args(c.start));
    EXPECT_EQ(reply.body, *json::to_text(UninstallerError::operation(c.message))) << c.name;
    EXPECT_TRUE(sim_->child_processes().starts().empty()) << c.name;
    EXPECT_FALSE(snapshot()) << c.name;
  }

  // A forged copy that agrees with the registry changes nothing: the registry's own record runs,
  // the user's entry with the user's token whatever the cache says of it.
  forge([&](std::vector<InstalledSoftware>& list) {
    for (InstalledSoftware& record : list) {
      if (record.name == "Nova Notes") {
        record.location = forged.location;
        record.is_protected = false;
        record.is_valid = true;
      }
    }
  });
  const UninstallWorkflowSnapshot nova = start("Nova Notes");
  ASSERT_TRUE(nova.process_info) << nova.error.value_or("");
  const auto starts = sim_->child_processes().starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].program, std::string(kNovaUninstaller));
  EXPECT_EQ(starts[0].working_directory, std::string(kNovaFolder));
  EXPECT_TRUE(starts[0].as_shell_user);
}

// The machine's key is trusted as the registry says, but its uninstaller still has to be the
// application's own program in a folder the user's programs cannot change.
TEST_F(UninstallWorkflowTest, AMachineEntryInAUserFolderStartsNothing) {
  const std::string temp = "C:\\Users\\Player\\AppData\\Local\\Temp\\evil";
  const std::string downloads = "C:\\Users\\Player\\Downloads\\evil";
  const std::string shared = "C:\\Users\\Public\\Tools\\evil";
  struct FolderCase {
    std::string_view subkey;
    std::string name;
    std::string folder;
    std::string message;
  };
  const FolderCase cases[] = {
      {"TempEvil", "Temp Evil", temp,
       "Uninstaller executable for 'Temp Evil' must be tied to a trusted install location"},
      {"DownloadsEvil", "Downloads Evil", downloads,
       "Uninstaller executable for 'Downloads Evil' lies in a folder the user can change and is "
       "not started with administrator rights"},
      {"PublicEvil", "Public Evil", shared,
       "Uninstaller executable for 'Public Evil' lies in a folder the user can change and is not "
       "started with administrator rights"},
  };
  for (const FolderCase& c : cases) {
    put(c.folder + "\\payload.exe");
    script(c.folder + "\\payload.exe", 0, 3s);
    add_app(windows::RegistryRoot::local_machine, kMachineKeys, c.subkey, c.name,
            "\"" + c.folder + "\\payload.exe\" /S", c.folder);
  }
  ASSERT_EQ(call("clear_installed_software_cache").status, ReplyStatus::kOk);
  for (const FolderCase& c : cases) {
    const InvokeReply reply = call("start_uninstall_workflow", start_args(c.name));
    EXPECT_EQ(reply.body, R"({"type":"operation","message":{"message":")" + c.message + R"("}})")
        << c.subkey;
  }
  EXPECT_TRUE(sim_->child_processes().starts().empty());
  EXPECT_FALSE(snapshot());
}

// Elevated, the program never lends its own rights to a machine entry's uninstaller that the
// user's programs may have replaced: one outside the Windows and Program Files folders, as it
// really lies, starts with the desktop user's token (Windows asks for consent where it needs
// more), and the monitor follows it to the end all the same. One inside them runs as before.
TEST_F(UninstallWorkflowTest, AMachineUninstallerOutsideTheAdministratorsFoldersRunsAsTheUser) {
  struct LaunchCase {
    std::string_view name;
    std::string folder;   // the install location, where the uninstaller lies
    std::string written;  // the folder as the uninstall string names it
    bool as_user;
  };
  const LaunchCase cases[] = {
      {"a folder made at the drive root", "C:\\Studio Games\\Game", "C:\\Studio Games\\Game", true},
      {"a second drive", "D:\\Games\\Game", "D:\\Games\\Game", true},
      {"a junction in Program Files to a folder at the drive root",
       "C:\\Program Files\\Linked Game", "C:\\Program Files\\Linked Game", true},
      {"Program Files", "C:\\Program Files\\Studio Game", "C:\\Program Files\\Studio Game", false},
      {"Program Files (x86)", "C:\\Program Files (x86)\\Studio Game",
       "C:\\Program Files (x86)\\Studio Game", false},
      {"Program Files by its short name", "C:\\Program Files\\Studio Game",
       "C:\\PROGRA~1\\Studio Game", false},
  };
  for (const LaunchCase& c : cases) {
    SCOPED_TRACE(c.name);
    pelmor::testing::TempFolder data;
    prepare(data.path());
    ASSERT_OK(sim_->files().put("C:\\Program Files", {.kind = windows::sim::SimFileKind::directory,
                                                      .short_name = "PROGRA~1"}));
    put("C:\\Studio Games\\Game\\unins000.exe");
    ASSERT_OK(sim_->files().put("C:\\Program Files\\Linked Game",
                                windows::sim::SimFileInfo::junction_to("C:\\Studio Games\\Game")));
    put(c.folder + "\\unins000.exe");
    const std::string uninstaller = c.written + "\\unins000.exe";
    script(uninstaller, 0, 3s);
    add_app(windows::RegistryRoot::local_machine, kMachineKeys, "Studio", "Studio Game",
            "\"" + uninstaller + "\" /SILENT", c.folder);
    const UninstallWorkflowSnapshot started = start("Studio Game");
    ASSERT_TRUE(started.process_info) << c.name;
    const auto starts = sim_->child_processes().starts();
    ASSERT_EQ(starts.size(), 1u) << c.name;
    EXPECT_EQ(starts[0].program, uninstaller) << c.name;
    EXPECT_EQ(starts[0].as_shell_user, c.as_user) << c.name;
    run_until_terminal();
    ASSERT_TRUE(snapshot()) << c.name;
    EXPECT_TRUE(snapshot()->is_terminal) << c.name;
    EXPECT_FALSE(snapshot()->error) << c.name << ": " << snapshot()->error.value_or("");
  }

  // A Windows Installer removal runs the package's custom actions with the rights msiexec has:
  // a package outside those folders is opened by msiexec started with the user's token.
  const std::string msiexec = "C:\\Windows\\system32\\msiexec.exe";
  struct PackageCase {
    std::string_view name;
    std::string uninstall;
    std::string package;  // "" for none
    bool as_user;
  };
  const PackageCase packages[] = {
      {"a package in a folder made at the drive root",
       "MsiExec.exe /X \"C:\\Studio Games\\Game\\game.msi\"", "C:\\Studio Games\\Game\\game.msi",
       true},
      {"a package on a second drive", "MsiExec.exe /X \"D:\\Games\\game.msi\"",
       "D:\\Games\\game.msi", true},
      {"a bare package path on a second drive", "D:\\Games\\game.msi", "D:\\Games\\game.msi", true},
      {"a package below Program Files",
       "MsiExec.exe /X \"C:\\Program Files\\Studio Game\\game.msi\"",
       "C:\\Program Files\\Studio Game\\game.msi", false},
      {"a package in the installer's cache",
       "MsiExec.exe /X \"C:\\Windows\\Installer\\1a2b3c.msi\"",
       "C:\\Windows\\Installer\\1a2b3c.msi", false},
      {"a product code", "MsiExec.exe /X{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}", "", false},
  };
  for (const PackageCase& c : packages) {
    SCOPED_TRACE(c.name);
    pelmor::testing::TempFolder data;
    prepare(data.path());
    if (!c.package.empty()) put(c.package);
    put(msiexec);
    script(msiexec, 0, 3s);
    add_app(windows::RegistryRoot::local_machine, kMachineKeys, "Studio", "Studio Game",
            c.uninstall, "");
    const UninstallWorkflowSnapshot started = start("Studio Game");
    ASSERT_TRUE(started.process_info) << c.name;
    const auto starts = sim_->child_processes().starts();
    ASSERT_EQ(starts.size(), 1u) << c.name;
    EXPECT_EQ(starts[0].program, msiexec) << c.name;
    EXPECT_EQ(starts[0].as_shell_user, c.as_user) << c.name;
    run_until_terminal();
    ASSERT_TRUE(snapshot()) << c.name;
    EXPECT_TRUE(snapshot()->is_terminal) << c.name;
  }

  // Where that cannot be done, nothing starts, and the refusal says why.
  const std::string game = "C:\\Studio Games\\Game";
  struct RefusalCase {
    std::string_view name;
    std::function<void()> arrange;
    std::string message;
  };
  const RefusalCase refusals[] = {
      {"no desktop shell to take the user's token from",
       [&] { sim_->child_processes().set_shell_running(false); },
       "Cannot start the uninstaller of 'Studio Game': it lies outside the Windows and Program "
       "Files folders, so it is started only with the user's own rights, and those cannot be "
       "had: "},
      {"an uninstaller that asks for administrator rights",
       [&] {
         sim_->add_fault({.call = "child_processes.start",
                          .path = game + "\\unins000.exe",
                          .code = windows::kErrorElevationRequired});
       },
       "The uninstaller of 'Studio Game' asks for administrator rights, but it lies outside the "
       "Windows and Program Files folders, where the user's programs may have replaced it, so "
       "it is not started with this program's rights"},
  };
  for (const RefusalCase& c : refusals) {
    pelmor::testing::TempFolder data;
    prepare(data.path());
    put(game + "\\unins000.exe");
    script(game + "\\unins000.exe", 0, 3s);
    add_app(windows::RegistryRoot::local_machine, kMachineKeys, "Studio", "Studio Game",
            "\"" + game + "\\unins000.exe\" /SILENT", game);
    c.arrange();
    const InvokeReply reply = call("start_uninstall_workflow", start_args("Studio Game"));
    EXPECT_EQ(reply.status, ReplyStatus::kError) << c.name;
    EXPECT_NE(reply.body.find(c.message), std::string::npos) << c.name << ": " << reply.body;
    for (const auto& start : sim_->child_processes().starts()) {
      EXPECT_TRUE(start.as_shell_user) << c.name << ": started with the program's own token";
    }
    EXPECT_FALSE(snapshot()) << c.name;
  }
}

// The leftover search and its deletion run elevated, while the environment is the user's to
// shape: with USERPROFILE, APPDATA, PROGRAMDATA or WINDIR pointing at another profile, nothing
// there is offered, nor deleted when asked for; the user's own leftovers are found as before.
TEST_F(UninstallWorkflowTest, TheEnvironmentNamesNoLeftoverFolder) {
  const std::string other = "C:\\Users\\Other";
  const std::string ann = "C:\\Users\\Ann";
  const std::string own_shortcut = "C:\\Users\\Player\\Desktop\\7-Zip 23.01 (x64).lnk";
  const std::string own_folder = "C:\\Users\\Player\\AppData\\Roaming\\7-Zip 23.01 (x64)";
  const std::string menu = "\\Microsoft\\Windows\\Start Menu\\Programs\\7-Zip 23.01 (x64).lnk";
  struct EnvironmentCase {
    const char* variable;
    std::string value;
    std::vector<std::string> planted;
  };
  const EnvironmentCase cases[] = {
      {"USERPROFILE",
       other,
       {other + "\\Desktop\\7-Zip 23.01 (x64).lnk", other + "\\AppData\\Local\\7-Zip\\history.dat",
        other + "\\AppData\\Roaming\\7-Zip\\options.ini"}},
      {"APPDATA", other, {other + menu, other + "\\7-Zip\\options.ini"}},
      {"PROGRAMDATA", ann, {ann + menu, ann + "\\7-Zip\\cache.bin"}},
      {"WINDIR", other, {other + "\\Prefetch\\UNINSTALL.EXE-1A2B3C4D.pf"}},
  };
  for (const EnvironmentCase& c : cases) {
    SCOPED_TRACE(c.variable);
    pelmor::testing::TempFolder data;
    prepare(data.path());
    for (const std::string& path : c.planted) put(path);
    put(own_shortcut);
    put(own_folder + "\\options.ini");
    ASSERT_OK(sim_->environment().set(c.variable, c.value));
    const UninstallWorkflowSnapshot started = start("7-Zip 23.01 (x64)");
    run_until_terminal();
    const auto done = snapshot();
    ASSERT_TRUE(done);
    ASSERT_TRUE(done->is_terminal);
    const auto offered = [&](std::string_view path) {
      return std::ranges::any_of(done->leftover_items,
                                 [&](const CleanupItem& item) { return item.path == path; });
    };
    EXPECT_TRUE(offered(own_shortcut)) << *json::to_text(done->leftover_items);
    EXPECT_TRUE(offered(own_folder)) << *json::to_text(done->leftover_items);
    for (const CleanupItem& item : done->leftover_items) {
      EXPECT_FALSE(
          windows::key_is_or_inside(windows::guard_key(item.path), windows::guard_key(c.value)))
          << "offers " << item.path;
    }
    // Everything offered, and the planted files as if they had been, all ticked.
    std::vector<CleanupItem> extra;
    for (const std::string& path : c.planted) extra.push_back(offered_item(path, "7-Zip"));
    const InvokeReply deleted = delete_offered_and(started.job_id, done->leftover_items, extra);
    ASSERT_EQ(deleted.status, ReplyStatus::kOk) << deleted.body;
    for (const std::string& path : c.planted) {
      EXPECT_TRUE(sim_->files().exists(path)) << path;
    }
    EXPECT_FALSE(sim_->files().exists(own_shortcut));
  }
}

// The same variables pointed at a drive root, where what the detectors find would lie shallow
// enough to be offered: the shortcut folders, the desktop and the prefetch folder are the known
// folders', so nothing there is offered nor deleted; the user's own shortcut is found as before.
TEST_F(UninstallWorkflowTest, AVariableAtADriveRootNamesNoLeftoverFolder) {
  const std::string quasar = "C:\\Program Files\\Quasar\\quasar.exe";
  const std::string own_shortcut = "C:\\Users\\Player\\Desktop\\Quasar.lnk";
  struct RootCase {
    const char* variable;
    std::string planted;
  };
  const RootCase cases[] = {
      {"USERPROFILE", "D:\\Desktop\\Quasar.lnk"},
      {"APPDATA", "D:\\Microsoft\\Windows\\Start Menu\\Programs\\Quasar.lnk"},
      {"PROGRAMDATA", "D:\\Microsoft\\Windows\\Start Menu\\Programs\\Quasar.lnk"},
      {"WINDIR", "D:\\Prefetch\\QUASAR.EXE-1A2B3C4D.pf"},
  };
  for (const RootCase& c : cases) {
    SCOPED_TRACE(c.variable);
    pelmor::testing::TempFolder data;
    prepare(data.path());
    put(quasar);
    script(quasar, 0, 3s);
    add_app(windows::RegistryRoot::local_machine, kMachineKeys, "Quasar", "Quasar",
            "\"" + quasar + "\"", "C:\\Program Files\\Quasar");
    put(c.planted);
    put(own_shortcut);
    ASSERT_OK(sim_->environment().set(c.variable, "D:\\"));
    const UninstallWorkflowSnapshot started = start("Quasar");
    run_until_terminal();
    const auto done = snapshot();
    ASSERT_TRUE(done);
    ASSERT_TRUE(done->is_terminal);
    EXPECT_TRUE(std::ranges::any_of(done->leftover_items, [&](const CleanupItem& item) {
      return item.path == own_shortcut;
    })) << *json::to_text(done->leftover_items);
    for (const CleanupItem& item : done->leftover_items) {
      EXPECT_FALSE(item.path.starts_with("D:")) << "offers " << item.path;
    }
    const InvokeReply deleted = delete_offered_and(started.job_id, done->leftover_items,
                                                   {offered_item(c.planted, "Quasar")});
    ASSERT_EQ(deleted.status, ReplyStatus::kOk) << deleted.body;
    EXPECT_TRUE(sim_->files().exists(c.planted));
    EXPECT_FALSE(sim_->files().exists(own_shortcut));
  }
}

// The user's own folders (the known folders the user's hive names, and the environment beside
// them) pointed at another user's profile where the Users folder does not hold it, or at a share:
// the leftover search lists nothing there, and nothing there is deleted when asked for; the
// user's own leftovers are found and deleted as before.
TEST_F(UninstallWorkflowTest, AnotherUsersOrAShareFolderIsNoLeftoverFolder) {
  const std::string own_sid = "S-1-5-21-3623811015-3361044348-30300820-1001";
  const std::string profile_list = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
  struct ProfileCase {
    std::string_view name;
    std::string profiles_directory;                             // "" for none
    std::vector<std::pair<std::string, std::string>> profiles;  // SID, ProfileImagePath
    std::string own_profile;
    std::string users;  // the UserProfiles known folder
    // Where the user's Local, Roaming and Desktop folders are pointed (known folder and
    // variable alike); USERPROFILE is pointed at `foreign` itself.
    std::string foreign;
    std::string local;  // the Local folder as written, "" for foreign + "\AppData\Local"
  };
  const std::string share = "\\\\localhost\\C$\\Users\\Other";
  const ProfileCase cases[] = {
      {"ProfilesDirectory moved, an administrator's profile left in C:\\Users",
       "D:\\Users",
       {{"S-1-5-21-3623811015-3361044348-30300820-500", "C:\\Users\\Admin"},
        {own_sid, "D:\\Users\\Player"}},
       "D:\\Users\\Player",
       "D:\\Users",
       "C:\\Users\\Admin",
       ""},
      {"a profile on another drive",
       "",
       {{own_sid, "C:\\Users\\Player"},
        {"S-1-5-21-3623811015-3361044348-30300820-1002", "E:\\Ann"}},
       "C:\\Users\\Player",
       "C:\\Users",
       "E:\\Ann",
       ""},
      {"a share", "", {}, "C:\\Users\\Player", "C:\\Users", share, ""},
      {"a share in its extended form",
       "",
       {},
       "C:\\Users\\Player",
       "C:\\Users",
       share,
       "\\\\?\\UNC\\localhost\\C$\\Users\\Other\\AppData\\Local"},
  };
  for (const ProfileCase& c : cases) {
    SCOPED_TRACE(c.name);
    pelmor::testing::TempFolder data;
    prepare(data.path());
    auto& registry = sim_->machine().registry();
    if (!c.profiles_directory.empty()) {
      ASSERT_TRUE(windows::write_registry_value(registry, windows::RegistryRoot::local_machine,
                                                profile_list, "ProfilesDirectory",
                                                windows::RegSz{c.profiles_directory}));
    }
    for (const auto& [sid, path] : c.profiles) {
      ASSERT_TRUE(windows::write_registry_value(registry, windows::RegistryRoot::local_machine,
                                                profile_list + "\\" + sid, "ProfileImagePath",
                                                windows::RegSz{path}));
    }
    const std::string local = c.local.empty() ? c.foreign + "\\AppData\\Local" : c.local;
    const std::string roaming = c.foreign + "\\AppData\\Roaming";
    const std::string desktop = c.foreign + "\\Desktop";
    auto& known = sim_->known_folders();
    known.set(windows::KnownFolder::profile, c.own_profile);
    known.set(windows::KnownFolder::user_profiles, c.users);
    known.set(windows::KnownFolder::local_app_data, local);
    known.set(windows::KnownFolder::roaming_app_data, roaming);
    known.set(windows::KnownFolder::desktop, desktop);
    known.set(windows::KnownFolder::start_menu, roaming + "\\Microsoft\\Windows\\Start Menu");
    for (auto [variable, value] : {std::pair<const char*, std::string>{"USERPROFILE", c.foreign},
                                   {"LOCALAPPDATA", local},
                                   {"APPDATA", roaming}}) {
      ASSERT_OK(sim_->environment().set(variable, value));
    }
    const std::vector<std::string> planted = {
        c.foreign + "\\AppData\\Local\\Zeta Forge\\cache.bin",
        roaming + "\\Zeta Forge\\prefs.ini",
        desktop + "\\Zeta Forge.lnk",
        roaming + "\\Microsoft\\Windows\\Start Menu\\Programs\\Zeta Forge.lnk",
    };
    for (const std::string& path : planted) put(path);
    const std::string own = c.own_profile + "\\AppData\\Local\\Zeta Forge";
    put(own + "\\settings.json");

    const UninstallWorkflowSnapshot started = start("Zeta Forge");
    run_until_terminal();
    const auto done = snapshot();
    ASSERT_TRUE(done);
    ASSERT_TRUE(done->is_terminal);
    EXPECT_TRUE(std::ranges::any_of(done->leftover_items, [&](const CleanupItem& item) {
      return item.path == own;
    })) << *json::to_text(done->leftover_items);
    for (const CleanupItem& item : done->leftover_items) {
      EXPECT_FALSE(item.path.starts_with("\\\\")) << "offers " << item.path;
      EXPECT_FALSE(
          windows::key_is_or_inside(windows::guard_key(item.path), windows::guard_key(c.foreign)))
          << "offers " << item.path;
    }
    // Everything offered, and the planted files as if they had been, all ticked.
    std::vector<CleanupItem> extra;
    for (const std::string& path : planted) extra.push_back(offered_item(path, "Zeta Forge"));
    const InvokeReply deleted = delete_offered_and(started.job_id, done->leftover_items, extra);
    ASSERT_EQ(deleted.status, ReplyStatus::kOk) << deleted.body;
    for (const std::string& path : planted) {
      EXPECT_TRUE(sim_->files().exists(path)) << path;
    }
    EXPECT_FALSE(sim_->files().exists(own));
  }
}

// The other products whose folders a search keeps are read from the registry at search time: a
// product dropped from the installed-software cache, which any process of the user can write,
// keeps its folder, and the folder that holds it is neither offered nor deleted.
TEST_F(UninstallWorkflowTest, AProductDroppedFromTheCacheKeepsItsFolders) {
  const std::string pack = "C:\\ProgramData\\Marble Editor\\Plugins";
  const std::string marble = "C:\\Program Files\\Marble Editor";
  add_app(windows::RegistryRoot::local_machine, kMachineKeys, "MarblePlugins",
          "Marble Editor Plugin Pack", "MsiExec.exe /X{6D1C0A1E-2B3C-4D5E-8F90-A1B2C3D4E5F6}",
          pack);
  // The editor's own entry, with the folder its uninstaller lies in.
  ASSERT_OK(windows::write_registry_value(
      sim_->machine().registry(), windows::RegistryRoot::local_machine,
      std::string(kMachineKeys) + "\\Marble Editor", "InstallLocation", windows::RegSz{marble}));
  put(pack + "\\pack.dll");
  script(marble + "\\uninstall.exe", 0, 3s);
  const std::string stored = installed_cache_text();
  forge_installed_cache(stored, [](std::vector<InstalledSoftware>& list) {
    std::erase_if(list, [](const InstalledSoftware& record) {
      return record.name == "Marble Editor Plugin Pack";
    });
  });
  const UninstallWorkflowSnapshot started = start("Marble Editor");
  run_until_terminal();
  const auto done = snapshot();
  ASSERT_TRUE(done);
  ASSERT_TRUE(done->is_terminal);
  for (const CleanupItem& item : done->leftover_items) {
    EXPECT_FALSE(windows::key_is_or_inside(windows::guard_key(pack), windows::guard_key(item.path)))
        << "offers " << item.path;
  }
  // The list accepted as offered.
  json::Value args = json::Value::object();
  args["jobId"] = started.job_id;
  args["items"] = *json::to_value(done->leftover_items);
  const InvokeReply deleted = call("delete_uninstall_workflow_leftovers", args.dump());
  ASSERT_EQ(deleted.status, ReplyStatus::kOk) << deleted.body;
  EXPECT_TRUE(sim_->files().exists(pack + "\\pack.dll"));
}

// Another product's location written in another spelling (its short name, the dots and blanks
// that end it, which Windows drops) is still that product's: the search of a product named like
// its folder offers nothing of it, machine-wide or per-user, and accepting everything with the
// folder added deletes nothing of it.
TEST_F(UninstallWorkflowTest, AnotherProductsFolderInAnotherSpellingIsKept) {
  const std::string aps = "C:\\Program Files\\APS";
  struct SpellingCase {
    std::string location;
    windows::RegistryRoot target_root;
  };
  std::vector<SpellingCase> cases;
  for (std::string location :
       {"C:\\PROGRA~1\\APS", "\"C:\\PROGRA~1\\APS\\\"", "c:\\progra~1\\aps",
        "C:\\Program Files\\APS.", "C:\\Program Files\\APS . ", "\"C:\\PROGRA~1\\APS..\""}) {
    for (windows::RegistryRoot root :
         {windows::RegistryRoot::local_machine, windows::RegistryRoot::current_user}) {
      cases.push_back({location, root});
    }
  }
  for (const SpellingCase& c : cases) {
    const bool machine_wide = c.target_root == windows::RegistryRoot::local_machine;
    SCOPED_TRACE(c.location + (machine_wide ? " (machine-wide)" : " (per-user)"));
    pelmor::testing::TempFolder data;
    prepare(data.path());
    ASSERT_OK(sim_->files().put("C:\\Program Files", {.kind = windows::sim::SimFileKind::directory,
                                                      .short_name = "PROGRA~1"}));
    put(aps + "\\studio.exe");
    add_app(windows::RegistryRoot::local_machine, kMachineKeys, "Studio", "Audio Production Studio",
            "MsiExec.exe /X{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}", c.location);
    const std::string folder = machine_wide ? "C:\\Program Files\\APS Remover"
                                            : "C:\\Users\\Player\\AppData\\Local\\Programs\\APS";
    const std::string uninstaller = folder + "\\unins000.exe";
    put(uninstaller);
    script(uninstaller, 0, 3s);
    add_app(c.target_root, machine_wide ? kMachineKeys : kUserKeys, "APS", "APS",
            "\"" + uninstaller + "\"", folder);
    json::Value target = json::Value::object();
    target["target"] = json::Value::object();
    target["target"]["id"] =
        std::string(machine_wide ? "HKLM\\" : "HKCU\\") + std::string(kMachineKeys) + "\\APS";
    target["target"]["name"] = "APS";
    target["progressStep"] = 1;
    target["totalSteps"] = 3;
    const InvokeReply reply = call("start_uninstall_workflow", target.dump());
    ASSERT_EQ(reply.status, ReplyStatus::kOk) << reply.body;
    auto started = json::from_text<UninstallWorkflowSnapshot>(reply.body);
    ASSERT_TRUE(started) << reply.body;
    run_until_terminal();
    const auto done = snapshot();
    ASSERT_TRUE(done);
    ASSERT_TRUE(done->is_terminal);
    for (const CleanupItem& item : done->leftover_items) {
      const std::string key = windows::guard_key(item.path);
      EXPECT_FALSE(windows::key_is_or_inside(key, windows::guard_key(aps)) ||
                   windows::key_is_or_inside(windows::guard_key(aps), key))
          << "offers " << item.path;
    }
    const InvokeReply deleted = delete_offered_and(started->job_id, done->leftover_items,
                                                   {offered_item(aps, "APS", "directory")});
    ASSERT_EQ(deleted.status, ReplyStatus::kOk) << deleted.body;
    EXPECT_TRUE(sim_->files().exists(aps + "\\studio.exe"));
  }
}

TEST_F(UninstallWorkflowTest, TimeLimitCountsWholeSecondsAfterSixHundred) {
  const base::Clock& wall = clock();
  struct LimitCase {
    std::chrono::milliseconds age;
    bool fails;
    std::string_view message;
  };
  const LimitCase cases[] = {
      {599'000ms, false, ""},
      {600'000ms, false, ""},
      {601'000ms, true, "Uninstallation timed out after 601s for 'Zeta Forge'"},
  };
  std::uint32_t pid = 60000;
  for (const LimitCase& c : cases) {
    ++pid;
    UninstallMonitorSnapshot stored;
    stored.software_id = "id";
    stored.software_name = "Zeta Forge";
    stored.started_at_unix_ms = unix_ms_now(wall) - c.age.count();
    auto status = runtime::block_on(run_->runtime, restore_and_check(run_->app, pid, stored));
    if (c.fails) {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error(), c.message);
      EXPECT_FALSE(run_->app.state().get<UninstallMonitorState>()->get_tracked_process(pid));
    } else {
      ASSERT_TRUE(status) << status.error();
      EXPECT_FALSE(*status);  // the grace period starts
    }
  }
}

TEST_F(UninstallWorkflowTest, GraceTimerAndRestoredInstants) {
  UninstallMonitorState state;
  const base::MonoTime t0 = clock().mono_now();
  UninstallTrackingEntry entry;
  state.store(7, entry);
  EXPECT_TRUE(state.check_no_process_grace(7, t0, 1000));
  EXPECT_TRUE(state.check_no_process_grace(7, t0 + 2900ms, 3900));
  EXPECT_FALSE(state.check_no_process_grace(7, t0 + 3000ms, 4000));
  // Activity clears it; the next empty check starts afresh.
  state.add_child_processes(7, {7, 9, 9});
  EXPECT_EQ(state.get_tracked_process(7)->child_pids, (std::vector<std::uint32_t>{9}));
  EXPECT_TRUE(state.check_no_process_grace(7, t0 + 3100ms, 4100));
  EXPECT_FALSE(state.check_no_process_grace(8, t0, 0));

  // A start 90 s back leaves 510 s; one ahead gives now.
  const base::Clock& wall = clock();
  EXPECT_EQ(wall.mono_now() - instant_from_unix_ms(wall, unix_ms_now(wall) - 90'000), 90s);
  EXPECT_EQ(instant_from_unix_ms(wall, unix_ms_now(wall) + 90'000), wall.mono_now());
  EXPECT_EQ(steam_manifest_path("STEAM://UNINSTALL/440", "D:\\Library\\SteamApps\\common\\Game"),
            "D:\\Library\\SteamApps\\appmanifest_440.acf");
  EXPECT_EQ(steam_manifest_path("steam://uninstall/", "D:\\Library\\SteamApps\\common\\Game"),
            std::nullopt);
}

TEST_F(UninstallWorkflowTest, SteamManifestHoldsTheEndUntilItIsGone) {
  constexpr std::string_view kManifest = "D:\\Library\\SteamApps\\appmanifest_440.acf";
  put(kManifest);
  UninstallMonitorSnapshot stored;
  stored.software_id = "id";
  stored.software_name = "Team Game";
  stored.started_at_unix_ms = unix_ms_now(clock());
  stored.steam_manifest_path = std::string(kManifest);
  // Nothing of the uninstall runs; the manifest is still there: no grace period yet.
  auto status = runtime::block_on(run_->runtime, restore_and_check(run_->app, 61000, stored));
  ASSERT_TRUE(status) << status.error();
  EXPECT_FALSE(*status);
  const auto state = run_->app.state().get<UninstallMonitorState>();
  EXPECT_FALSE(state->get_tracked_process(61000)->no_process_since);
  clock().advance(10s);
  ASSERT_OK(sim_->files().remove(kManifest));
  // Gone: the grace period starts, and the end comes after it.
  status = runtime::block_on(run_->runtime, check_uninstall_status(run_->app, 61000));
  ASSERT_TRUE(status) << status.error();
  EXPECT_FALSE(*status);
  EXPECT_TRUE(state->get_tracked_process(61000)->no_process_since);
  clock().advance(4s);
  status = runtime::block_on(run_->runtime, check_uninstall_status(run_->app, 61000));
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(*status);
  EXPECT_FALSE(state->get_tracked_process(61000));
}

TEST_F(UninstallWorkflowTest, ASecondInstanceRestoresTheRunningUninstaller) {
  script(kZetaUninstaller, 0, 120s);
  const UninstallWorkflowSnapshot started = start("Zeta Forge");
  clock().advance(90s);
  restart_program();
  auto supervisor = context::managed_task_supervisor(run_->app);
  ASSERT_TRUE(supervisor);
  runtime::block_on(run_->runtime, restore_uninstall_workflow(run_->app, *supervisor));
  ASSERT_EQ(snapshot(), started);
  ASSERT_EQ(run_->events->events().size(), 1u);
  const auto entry = run_->app.state().get<UninstallMonitorState>()->get_tracked_process(
      started.process_info->original_process_id);
  ASSERT_TRUE(entry);
  // The limit goes on counting from the stored start.
  EXPECT_GE(clock().mono_now() - entry->started, 90s);
  run_until_terminal();
  EXPECT_EQ(snapshot()->status_text, "Review leftover files");
  // What a restored workflow found is offered by this instance's own search: deletable.
}

TEST_F(UninstallWorkflowTest, RestoredLeftoversAreDeletedOnceTheSearchFindsThemAgain) {
  UninstallWorkflowSnapshot stored;
  stored.job_id = "11111111-2222-4333-8444-555555555555";
  stored.target = {"", "Zeta Forge"};
  stored.stage = UninstallWorkflowStage::kComplete;
  stored.status_text = "Review leftover files";
  stored.is_terminal = true;
  stored.had_leftover_items = true;
  CleanupItem item;
  item.path = std::string(kZetaLeftover);
  item.name = "Zeta Forge";
  item.type = "directory";
  item.selected = true;
  stored.leftover_items = {item};
  store_workflow_file(
      *json::to_indented_text(PersistedUninstallWorkflowSnapshot{stored, std::nullopt}));
  auto supervisor = context::managed_task_supervisor(run_->app);
  runtime::block_on(run_->runtime, restore_uninstall_workflow(run_->app, *supervisor));
  ASSERT_EQ(snapshot(), stored);
  json::Value args = json::Value::object();
  args["jobId"] = stored.job_id;
  args["items"] = *json::to_value(std::vector<CleanupItem>{item});
  const InvokeReply reply = call("delete_uninstall_workflow_leftovers", args.dump());
  EXPECT_EQ(reply.status, ReplyStatus::kOk) << reply.body;
  EXPECT_FALSE(sim_->files().exists(kZetaLeftover));
  ASSERT_TRUE(snapshot());
  EXPECT_TRUE(snapshot()->leftover_items.empty());
  // A file that does not read leaves the state empty and the file as it was.
  EXPECT_EQ(call("clear_uninstall_workflow", R"({"jobId":")" + stored.job_id + R"("})").body,
            "null");
  store_workflow_file("{}");
  log::testing::CaptureOutput capture;
  runtime::block_on(run_->runtime, restore_uninstall_workflow(run_->app, *supervisor));
  EXPECT_FALSE(snapshot());
  EXPECT_EQ(capture
                .find(log::Level::warn,
                      "Failed to restore uninstall workflow: Operation failed: Invalid uninstall "
                      "workflow file: missing field `jobId`")
                .size(),
            1u);
}

// A workflow file the program did not store (any process of the user can write one, naming any
// installed application) is dropped at start-up with one WARN: no search runs, no uninstaller is
// watched, nothing is offered, and the file is gone. The same workflow stored by the program is
// restored and goes on.
TEST_F(UninstallWorkflowTest, OnlyAStoredWorkflowIsRestored) {
  struct Case {
    const char* name;
    UninstallWorkflowStage stage;
    bool forged;
  };
  const Case cases[] = {{"scanning", UninstallWorkflowStage::kScanningLeftovers, true},
                        {"scanning", UninstallWorkflowStage::kScanningLeftovers, false},
                        {"review", UninstallWorkflowStage::kComplete, true},
                        {"review", UninstallWorkflowStage::kComplete, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.forged ? ", forged" : ", stored"));
    restart_program();
    UninstallWorkflowSnapshot stored;
    stored.job_id = "11111111-2222-4333-8444-555555555555";
    stored.target = {"", "Zeta Forge"};
    stored.stage = c.stage;
    stored.status_text = c.stage == UninstallWorkflowStage::kComplete ? "Review leftover files"
                                                                      : "Scanning for leftovers";
    stored.is_terminal = c.stage == UninstallWorkflowStage::kComplete;
    if (stored.is_terminal) {
      CleanupItem item;
      item.path = std::string(kZetaFolder);
      item.name = "Zeta Forge";
      item.type = "directory";
      item.selected = true;
      stored.had_leftover_items = true;
      stored.leftover_items = {item};
    }
    const std::string text =
        *json::to_indented_text(PersistedUninstallWorkflowSnapshot{stored, std::nullopt});
    if (c.forged) {
      std::filesystem::create_directories(workflow_file().parent_path());
      std::ofstream(workflow_file()) << text;
    } else {
      store_workflow_file(text);
    }
    log::testing::CaptureOutput capture;
    auto supervisor = context::managed_task_supervisor(run_->app);
    ASSERT_TRUE(supervisor);
    runtime::block_on(run_->runtime, restore_uninstall_workflow(run_->app, *supervisor));
    run_until_terminal(30s);
    const auto dropped =
        capture.find(log::Level::warn,
                     "Dropped an uninstall workflow that pelmor did not store; it is not restored");
    if (c.forged) {
      EXPECT_EQ(dropped.size(), 1u);
      EXPECT_FALSE(snapshot());
      EXPECT_TRUE(run_->events->events().empty());
      EXPECT_FALSE(std::filesystem::exists(workflow_file()));
      EXPECT_TRUE(capture.find(log::Level::info, "Leftover").empty());
      // Nothing is offered, so nothing can be deleted.
      json::Value args = json::Value::object();
      args["jobId"] = stored.job_id;
      args["items"] = *json::to_value(stored.leftover_items);
      EXPECT_NE(call("delete_uninstall_workflow_leftovers", args.dump()).status, ReplyStatus::kOk);
      EXPECT_TRUE(sim_->files().exists(std::string(kZetaFolder) + "\\zeta.exe"));
      continue;
    }
    EXPECT_TRUE(dropped.empty());
    ASSERT_TRUE(snapshot());
    EXPECT_EQ(snapshot()->job_id, stored.job_id);
    EXPECT_EQ(snapshot()->status_text, "Review leftover files");
    EXPECT_FALSE(snapshot()->leftover_items.empty());
    EXPECT_EQ(call("clear_uninstall_workflow", R"({"jobId":")" + stored.job_id + R"("})").body,
              "null");
  }
}

// A start whose launch is still waiting out its first 1.5 s when the restore at start-up puts
// the stored workflow back: the restored workflow stays, with its file and its one event, and
// the start is refused; the uninstaller it launched is no longer tracked.
TEST_F(UninstallWorkflowTest, AStartDuringTheRestoreLeavesTheRestoredWorkflow) {
  UninstallWorkflowSnapshot stored;
  stored.job_id = "11111111-2222-4333-8444-555555555555";
  stored.target = {"", "Nova Notes"};
  stored.stage = UninstallWorkflowStage::kComplete;
  stored.status_text = "Review leftover files";
  stored.is_terminal = true;
  stored.had_leftover_items = true;
  CleanupItem item;
  item.path = std::string(kZetaLeftover);
  item.name = "Zeta Forge";
  item.type = "directory";
  stored.leftover_items = {item};
  const std::string stored_text =
      *json::to_indented_text(PersistedUninstallWorkflowSnapshot{stored, std::nullopt});
  store_workflow_file(stored_text);

  log::testing::CaptureOutput capture;
  auto started = pelmor::testing::start_command(run_->table, run_->app, "start_uninstall_workflow",
                                                start_args("Zeta Forge"));
  // The clock stands still: once every task waits, the launch has started the uninstaller and
  // waits on it.
  run_->runtime.wait_idle();
  const auto starts = sim_->child_processes().starts();
  ASSERT_EQ(starts.size(), 1u);
  ASSERT_NE(started.wait_for(0s), std::future_status::ready);

  auto supervisor = context::managed_task_supervisor(run_->app);
  ASSERT_TRUE(supervisor);
  runtime::block_on(run_->runtime, restore_uninstall_workflow(run_->app, *supervisor));
  ASSERT_EQ(snapshot(), stored);

  expect_start_refused_and_workflow_kept(started, stored, stored_text);
  EXPECT_EQ(stages_announced(), std::vector<std::string>{"Review leftover files"});
  EXPECT_EQ(capture
                .find(log::Level::warn,
                      "Uninstall workflow appeared while the uninstaller was launched; start "
                      "refused")
                .size(),
            1u);
  const auto launched = capture.find(log::Level::info, "Successfully launched uninstaller");
  ASSERT_EQ(launched.size(), 1u);
  const std::optional<std::string> pid = launched[0].field_text("process_id");
  ASSERT_TRUE(pid);
  const auto tracking = run_->app.state().get<UninstallMonitorState>();
  ASSERT_TRUE(tracking);
  EXPECT_FALSE(tracking->get_tracked_process(static_cast<std::uint32_t>(std::stoul(*pid))));
}

// A point where the restore waits until the test opens it.
class RestoreGate {
 public:
  asio::awaitable<void> pass() {
    reached_ = true;
    for (;;) {
      auto opened = signal_.notified();
      if (open_) co_return;
      co_await std::move(opened);
    }
  }
  bool reached() const { return reached_; }
  void open() {
    open_ = true;
    signal_.notify_all();
  }

 private:
  std::atomic<bool> reached_{false};
  std::atomic<bool> open_{false};
  runtime::Signal signal_;
};

// The program ended while an uninstaller ran; in the new instance a start's launch ends while
// the restore has read the stored workflow and not yet decided. The stored workflow comes back
// with the tracking of its uninstaller, its file stays as it was, and the start is refused.
TEST_F(UninstallWorkflowTest, AStartLandingWhileTheRestoreReadsLeavesTheStoredWorkflow) {
  script(kNovaUninstaller, 0, 3600s);
  const UninstallWorkflowSnapshot stored = start("Nova Notes");
  ASSERT_TRUE(stored.process_info);
  restart_program();
  std::string stored_text;
  {
    std::ifstream file(workflow_file());
    stored_text.assign(std::istreambuf_iterator<char>(file), {});
  }
  ASSERT_FALSE(stored_text.empty());

  log::testing::CaptureOutput capture;
  auto started = pelmor::testing::start_command(run_->table, run_->app, "start_uninstall_workflow",
                                                start_args("Zeta Forge"));
  // The clock stands still: once every task waits, the launch has started the uninstaller and
  // waits on it.
  run_->runtime.wait_idle();
  ASSERT_EQ(sim_->child_processes().starts().size(), 2u);
  ASSERT_NE(started.wait_for(0s), std::future_status::ready);

  RestoreGate gate;
  uninstall_workflow_state_of(run_->app)->set_restore_read_hook(
      [&gate]() -> asio::awaitable<void> { co_await gate.pass(); });
  auto supervisor = context::managed_task_supervisor(run_->app);
  ASSERT_TRUE(supervisor);
  const runtime::TaskHandle restored =
      runtime::spawn(run_->runtime, restore_uninstall_workflow(run_->app, *supervisor));
  // Once every task waits, the restore has read the stored workflow and waits at the gate.
  run_->runtime.wait_idle();
  ASSERT_TRUE(gate.reached());
  // The launch's wait ends now, while the restore holds what it read.
  clock().advance(2s);
  gate.open();
  EXPECT_EQ(runtime::block_on(run_->runtime, restored.wait()), runtime::TaskEnd::kCompleted);
  expect_start_refused_and_workflow_kept(started, stored, stored_text);
  EXPECT_TRUE(capture
                  .find(log::Level::info,
                        "Uninstall workflow already present; stored workflow not "
                        "restored")
                  .empty());
  const auto tracking = run_->app.state().get<UninstallMonitorState>();
  ASSERT_TRUE(tracking);
  EXPECT_TRUE(tracking->get_tracked_process(stored.process_info->original_process_id));
}

TEST_F(UninstallWorkflowTest, AFailedPersistRollsTheStartBack) {
  // A folder where the workflow file belongs: the one-step replace cannot put the file there.
  std::filesystem::create_directories(workflow_file() / "blocked");
  const InvokeReply reply = call("start_uninstall_workflow", start_args("Zeta Forge"));
  EXPECT_EQ(reply.status, ReplyStatus::kError);
  EXPECT_NE(reply.body.find(R"("type":"app")"), std::string::npos) << reply.body;
  EXPECT_FALSE(snapshot());
  EXPECT_EQ(call("get_uninstall_workflow_snapshot").body, "null");
  const auto state = uninstall_workflow_state_of(run_->app);
  EXPECT_EQ(state->generation(), 2u);
  // No tracking entry stays behind, and no event announced a workflow that never was.
  const auto starts = sim_->child_processes().starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_TRUE(run_->events->events().empty());
  // Once the file can be written, a start goes through.
  std::filesystem::remove_all(workflow_file());
  EXPECT_EQ(start("Zeta Forge").status_text, "Running uninstaller");
}

TEST_F(UninstallWorkflowTest, AFailedPersistOnEnteringTheScanEndsTheMonitor) {
  script(kZetaUninstaller, 0, 2s);
  const UninstallWorkflowSnapshot started = start("Zeta Forge");
  // The file can no longer be replaced: a folder takes its place.
  std::filesystem::remove(workflow_file());
  std::filesystem::create_directories(workflow_file() / "blocked");
  log::testing::CaptureOutput capture;
  run_until_terminal(60s);
  // The change stands in memory, unannounced; the run ended with the error and searched nothing.
  auto stuck = snapshot();
  ASSERT_TRUE(stuck);
  EXPECT_EQ(stuck->status_text, "Scanning for leftover files");
  EXPECT_FALSE(stuck->is_terminal);
  EXPECT_TRUE(stuck->leftover_items.empty());
  EXPECT_EQ(stages_announced(), (std::vector<std::string>{"Running uninstaller"}));
  EXPECT_EQ(capture.find(log::Level::warn, "Uninstall monitor loop failed: IO error").size(), 1u);
  EXPECT_TRUE(capture.find(log::Level::warn, "Uninstall leftover scan failed").empty());
  EXPECT_TRUE(std::filesystem::exists(workflow_file() / "blocked"));
  // Not terminal, so not cleared; the completion was recorded before the step that failed.
  EXPECT_EQ(
      call("clear_uninstall_workflow", R"({"jobId":")" + started.job_id + R"("})").body,
      R"({"type":"operation","message":{"message":"Cannot clear an uninstall workflow while it is still running"}})");
  EXPECT_NE(
      call("fetch_uninstaller_history", "{}").body.find("Uninstall completed for 'Zeta Forge'"),
      std::string::npos);
}

// A persist that cannot write the workflow file, at each step after the start (whose rollback
// is above): the step reports the error, to its caller or in the log of the task that took it;
// nothing is announced and nothing after the step runs; the change stands in memory only.
TEST_F(UninstallWorkflowTest, APersistFailingAtEachLaterStep) {
  const std::vector<std::string> three = {"Running uninstaller", "Scanning for leftover files",
                                          "Review leftover files"};
  struct Step {
    std::string_view name;
    // Takes the workflow to the step, blocks the file, takes the step: what it reported.
    std::function<std::string()> take;
    std::string_view reported;
    std::optional<std::string_view> in_memory;  // the status text; nothing: no workflow
    std::vector<std::string> announced;
  };
  const auto run_to_review = [this] {
    const UninstallWorkflowSnapshot started = start("Zeta Forge");
    run_until_terminal();
    EXPECT_EQ(snapshot()->status_text, "Review leftover files");
    return started;
  };
  const Step steps[] = {
      {"monitor fails the workflow",
       [this] {
         script(kZetaUninstaller, 0, 1000s);
         start("Zeta Forge");
         block_workflow_file();
         log::testing::CaptureOutput capture;
         run_until_terminal();
         // The task logs once its persist has answered, a job of the runtime's: by the time
         // every task waits, it has.
         run_->runtime.wait_idle();
         const auto failed = capture.find(log::Level::warn, "Uninstall monitor loop failed");
         return failed.empty() ? std::string() : failed[0].message;
       },
       "Uninstall monitor loop failed: IO error",
       "Uninstall failed",
       {"Running uninstaller"}},
      {"search ends the workflow",
       [this] {
         const auto state = uninstall_workflow_state_of(run_->app);
         UninstallWorkflowSnapshot scanning;
         scanning.job_id = "11111111-2222-4333-8444-555555555555";
         scanning.target = {"", "Zeta Forge"};
         scanning.stage = UninstallWorkflowStage::kScanningLeftovers;
         scanning.status_text = "Scanning for leftover files";
         const std::uint64_t generation = state->next_generation();
         state->replace(scanning);
         block_workflow_file();
         auto searched = runtime::block_on(
             run_->runtime, run_leftover_scan_step(run_->app, generation, scanning.job_id));
         return searched ? std::string() : searched.error().display();
       },
       "IO error",
       "Review leftover files",
       {}},
      {"deletion shortens the list",
       [&] {
         const UninstallWorkflowSnapshot started = run_to_review();
         block_workflow_file();
         json::Value args = json::Value::object();
         args["jobId"] = started.job_id;
         std::vector<CleanupItem> all = snapshot()->leftover_items;
         for (CleanupItem& item : all) item.selected = true;
         args["items"] = *json::to_value(all);
         const InvokeReply reply = call("delete_uninstall_workflow_leftovers", args.dump());
         EXPECT_FALSE(sim_->files().exists(kZetaLeftover));
         return reply.status == ReplyStatus::kError ? reply.body : std::string();
       },
       R"("type":"app")", "Uninstall complete", three},
      {"clear",
       [&] {
         const UninstallWorkflowSnapshot started = run_to_review();
         block_workflow_file();
         const InvokeReply reply =
             call("clear_uninstall_workflow", R"({"jobId":")" + started.job_id + R"("})");
         return reply.status == ReplyStatus::kError ? reply.body : std::string();
       },
       R"("type":"app")", std::nullopt, three},
  };
  for (const Step& step : steps) {
    prepare(data_.path() / std::string(step.name));
    const std::string reported = step.take();
    EXPECT_NE(reported.find(step.reported), std::string::npos) << step.name << ": " << reported;
    const auto current = snapshot();
    if (step.in_memory) {
      ASSERT_TRUE(current) << step.name;
      EXPECT_EQ(current->status_text, *step.in_memory) << step.name;
      EXPECT_TRUE(current->is_terminal) << step.name;
    } else {
      EXPECT_FALSE(current) << step.name;
    }
    EXPECT_EQ(stages_announced(), step.announced) << step.name;
    EXPECT_TRUE(std::filesystem::exists(workflow_file() / "blocked")) << step.name;
  }
}

// A product inside the Windows folder is protected from removal; the Windows folder is the
// known folder's, never WINDIR, which the user's programs can point anywhere.
TEST_F(UninstallWorkflowTest, TheWindowsFolderThatProtectsAProductIsNotWINDIR) {
  struct ProtectedCase {
    std::string_view name;
    std::optional<std::string> windows;  // the Windows known folder, when moved
    std::string windir;
    std::string product;
    bool refused;
  };
  const ProtectedCase cases[] = {
      {"WINDIR at Program Files", std::nullopt, "C:\\Program Files", "Zeta Forge", false},
      {"the Windows folder elsewhere, WINDIR as usual", "D:\\WinRoot", "C:\\Windows", "Ink Helper",
       true},
  };
  for (const ProtectedCase& c : cases) {
    SCOPED_TRACE(c.name);
    pelmor::testing::TempFolder data;
    prepare(data.path());
    if (c.windows) sim_->known_folders().set(windows::KnownFolder::windows, *c.windows);
    put("D:\\WinRoot\\Ink\\uninst.exe");
    script("D:\\WinRoot\\Ink\\uninst.exe", 0, 3s);
    add_app(windows::RegistryRoot::local_machine, kMachineKeys, "Ink", "Ink Helper",
            "\"D:\\WinRoot\\Ink\\uninst.exe\"", "D:\\WinRoot\\Ink");
    ASSERT_OK(sim_->environment().set("WINDIR", c.windir));
    const InvokeReply reply = call("start_uninstall_workflow", start_args(c.product));
    if (c.refused) {
      EXPECT_EQ(reply.body,
                *json::to_text(UninstallerError::operation(
                    "Cannot uninstall protected system application: " + std::string(c.product))));
      EXPECT_TRUE(sim_->child_processes().starts().empty());
    } else {
      EXPECT_EQ(reply.status, ReplyStatus::kOk) << reply.body;
      EXPECT_EQ(sim_->child_processes().starts().size(), 1u);
    }
    run_.reset();
  }
}

// An entry of the machine's key runs with the program's own rights, so its %NAME% references
// take the machine's values (the system's folders, the machine's variables), never the user's,
// which any of the user's programs can set: a user variable ProgramFiles=C:\evil with a program
// planted there never runs. A name the machine gives no value makes the entry unusable. The
// user's own key still expands from the user's environment, and runs with the user's rights.
TEST_F(UninstallWorkflowTest, MachineEntriesExpandFromTheMachinesValues) {
  const std::string real = "C:\\Program Files\\Foo Tool\\uninstall.exe";
  const std::string planted = "C:\\evil\\Foo Tool\\uninstall.exe";
  const std::string as_written = "C:\\%NO_SUCH%\\uninstall.exe";
  const std::string in_profile = "C:\\Users\\Player\\AppData\\Local\\Foo Tool\\uninstall.exe";
  const std::string msiexec = "C:\\Windows\\system32\\msiexec.exe";
  const std::string invalid = "Uninstaller not found or invalid for: Foo Tool";
  const auto local = windows::RegistryRoot::local_machine;
  const auto user = windows::RegistryRoot::current_user;
  struct MachineValueCase {
    std::string_view name;
    windows::RegistryRoot root;
    std::string uninstall;                // REG_EXPAND_SZ
    std::optional<std::string> location;  // REG_EXPAND_SZ; none written when absent
    std::string listed_location;
    bool listed_valid;
    std::string started;  // empty: nothing starts, the start is refused with `refusal`
    std::vector<std::string> arguments;
    std::string refusal;
  };
  const MachineValueCase cases[] = {
      {"Program Files from the system's folder",
       local,
       "\"%ProgramFiles%\\Foo Tool\\uninstall.exe\" /S",
       std::nullopt,
       "C:\\Program Files\\Foo Tool",
       true,
       real,
       {"/S"},
       ""},
      {"install location from the system's folder",
       local,
       "\"%ProgramW6432%\\Foo Tool\\uninstall.exe\" /S",
       "%ProgramFiles%\\Foo Tool",
       "C:\\Program Files\\Foo Tool",
       true,
       real,
       {"/S"},
       ""},
      {"a variable of the machine",
       local,
       "\"%TOOLS_HOME%\\uninstall.exe\" /S",
       std::nullopt,
       "C:\\Program Files\\Foo Tool",
       true,
       real,
       {"/S"},
       ""},
      {"a variable only the user sets",
       local,
       "\"%USER_TOOLS%\\uninstall.exe\" /S",
       std::nullopt,
       "",
       false,
       "",
       {},
       invalid},
      {"a per-user folder",
       local,
       "\"%LOCALAPPDATA%\\Foo Tool\\uninstall.exe\" /S",
       std::nullopt,
       "",
       false,
       "",
       {},
       invalid},
      // Left as written it would name a folder any user can make at the root of the drive.
      {"a name nobody sets",
       local,
       "\"" + as_written + "\" /S",
       "C:\\%NO_SUCH%",
       "",
       false,
       "",
       {},
       invalid},
      {"an install location only the user's values name",
       local,
       "\"" + real + "\" /S",
       "%USER_TOOLS%",
       "C:\\Program Files\\Foo Tool",
       false,
       "",
       {},
       invalid},
      {"the user's own entry",
       user,
       "\"%ProgramFiles%\\Foo Tool\\uninstall.exe\" /S",
       std::nullopt,
       "C:\\evil\\Foo Tool",
       true,
       planted,
       {"/S"},
       ""},
      // A package path with a blank splits into words, none of them the package.
      {"a bare package path with a blank",
       local,
       "C:\\Packages\\Foo Setup.MSI",
       std::nullopt,
       "C:\\Packages",
       true,
       msiexec,
       {"/x", "C:\\Packages\\Foo Setup.MSI", "/qb-", "/norestart"},
       ""},
  };
  for (const MachineValueCase& c : cases) {
    pelmor::testing::TempFolder data;
    prepare(data.path());
    auto& environment = sim_->environment();
    ASSERT_OK(environment.set("ProgramFiles", "C:\\evil"));
    ASSERT_OK(environment.set("ProgramW6432", "C:\\evil"));
    ASSERT_OK(environment.set("TOOLS_HOME", "C:\\evil\\Foo Tool"));
    ASSERT_OK(environment.set("USER_TOOLS", "C:\\evil\\Foo Tool"));
    ASSERT_OK(environment.set("NO_SUCH", std::nullopt));
    environment.set_machine("TOOLS_HOME", "C:\\Program Files\\Foo Tool");
    for (const std::string& program : {real, planted, as_written, in_profile, msiexec}) {
      put(program);
      script(program, 0, 3s);
    }
    ASSERT_OK(sim_->files().put("C:\\Packages\\Foo Setup.MSI", {.size = 10}));
    const std::string path = std::string(c.root == local ? kMachineKeys : kUserKeys) + "\\Foo";
    auto& registry = sim_->machine().registry();
    ASSERT_OK(windows::write_registry_value(registry, c.root, path, "DisplayName",
                                            windows::RegSz{"Foo Tool"}));
    ASSERT_OK(windows::write_registry_value(registry, c.root, path, "UninstallString",
                                            windows::RegExpandSz{c.uninstall}));
    if (c.location) {
      ASSERT_OK(windows::write_registry_value(registry, c.root, path, "InstallLocation",
                                              windows::RegExpandSz{*c.location}));
    }

    const InvokeReply listed = call("get_installed_software");
    auto list = json::from_text<std::vector<InstalledSoftware>>(listed.body);
    ASSERT_TRUE(list) << c.name << ": " << listed.body;
    const auto record = std::ranges::find(*list, std::string("Foo Tool"), &InstalledSoftware::name);
    ASSERT_NE(record, list->end()) << c.name;
    EXPECT_EQ(record->location, c.listed_location) << c.name;
    EXPECT_EQ(record->is_valid, c.listed_valid) << c.name;

    const InvokeReply reply = call("start_uninstall_workflow", start_args("Foo Tool"));
    const auto starts = sim_->child_processes().starts();
    if (c.started.empty()) {
      EXPECT_EQ(reply.body, *json::to_text(UninstallerError::operation(c.refusal))) << c.name;
      EXPECT_TRUE(starts.empty()) << c.name;
      EXPECT_FALSE(snapshot()) << c.name;
    } else {
      EXPECT_EQ(reply.status, ReplyStatus::kOk) << c.name << ": " << reply.body;
      ASSERT_EQ(starts.size(), 1u) << c.name;
      EXPECT_EQ(starts[0].program, c.started) << c.name;
      EXPECT_EQ(starts[0].arguments, c.arguments) << c.name;
      // (The bare package lies in a folder made at the drive root, which every user may change:
      // msiexec opens it with the user's token.)
      EXPECT_EQ(starts[0].as_shell_user, c.root == user || c.started == msiexec) << c.name;
    }
    run_.reset();
  }
}

TEST(UninstallWorkflowContext, StartWithoutContextIsRefused) {
  runtime::VirtualClock clock;
  windows::sim::SimMachine sim;
  pelmor::testing::TempFolder data;
  ProgramRun run(clock, sim.machine(), data.path(), false);
  const InvokeReply reply = pelmor::testing::call_command(
      run.table, run.app, "start_uninstall_workflow", start_args("Zeta Forge"));
  EXPECT_EQ(reply.body,
            R"({"type":"operation","message":{"message":"App context is not initialized"}})");
}

}  // namespace
}  // namespace pelmor::uninstaller
