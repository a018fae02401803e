// The sixteen tweak commands through the real dispatcher, over a real data folder (stored state,
// pending store, cache file, SQLite journal) and the default simulated machine with the real
// scripts: a stock Windows 10 22H2 (build 19045) on which no tweak is in effect.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/install.hpp"
#include "commands/invoke.hpp"
#include "context/context.hpp"
#include "context/optimization_state.hpp"
#include "core/base/clock.hpp"
#include "core/events.hpp"
#include "core/history/pagination.hpp"
#include "core/i18n/current_locale.hpp"
#include "core/log/testing/capture_output.hpp"
#include "core/json/json.hpp"
#include "core/runtime/runtime.hpp"
#include "core/windows/registry.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "features/optimizations/events.hpp"
#include "features/optimizations/pendingstate.hpp"
#include "features/optimizations/types.hpp"
#include "features/optimizations/validation.hpp"
#include "support/checkout_paths.hpp"
#include "support/dispatch_call.hpp"
#include "support/feature_gates.hpp"
#include "support/managed_machine.hpp"
#include "support/switchable_gate.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::optimizations {
namespace {

using commands::InvokeReply;
using commands::ReplyStatus;
using windows::RegistryRoot;

// Registry paths here leave out the root, because dword and put pass local_machine separately. The
// fault test has to add the root in front, as faults are matched on the full path.
constexpr std::string_view kPriorityControl = "SYSTEM\\CurrentControlSet\\Control\\PriorityControl";
constexpr std::string_view kCurrentVersion = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// A failed check here does not end the test: the caller gets an empty T and goes on. Tests that
// index into the result therefore assert its size first where an empty one is possible.
template <class T>
T reply_as(const InvokeReply& reply) {
  EXPECT_EQ(reply.status, ReplyStatus::kOk) << reply.body;
  auto value = json::from_text<T>(reply.body);
  EXPECT_TRUE(value) << reply.body;
  return value ? *value : T{};
}

// One element of the `changes` array that save_optimization_changes takes. The fixed lastEdited
// lets tests find the user's own time in the stored file and tell it from a time the program made
// itself.
std::string change(std::string_view id, bool enabled) {
  return std::string(R"({"id":")") + std::string(id) + R"(","enabled":)" +
         (enabled ? "true" : "false") +
         R"(,"warnings":{"isFeatureBreaking":false,"isBetaTweak":false,"isEnergyDraining":false},"lastEdited":"2026-01-02T03:04:05.000Z"})";
}

// The complete argument object of add_pending_change, not just the change. Tests that need the
// bare change cut off the wrapper with substr(10, size - 11): the text before the inner object is
// 10 characters long, and one closing brace is dropped from the end.
std::string pending_change(std::string_view id, bool state) {
  return std::string(R"({"change":{"id":")") + std::string(id) + R"(","newState":)" +
         (state ? "true" : "false") +
         R"(,"enabled":false,"warnings":{"isFeatureBreaking":false,"isBetaTweak":false,"isEnergyDraining":false},"lastEdited":null}})";
}

// Runs the real commands against a simulated machine. A test sends a call through the table, which
// answers from the data folder, the registry of sim_ and the manual clock, and then checks three
// sides of the outcome: the reply, the events recorded in events_, and what is left in the
// registry, the files and the history. Each test gets its own folder and machine, so nothing
// stored carries over; the current locale is the exception, as it belongs to the process.
class OptimizationCommandsTest : public ::testing::Test {
 protected:
  // The machine and the context are put in place before install_program adds the commands that
  // work with them. The checks are EXPECT because the fatal ASSERT forms return from the function,
  // which a constructor does not allow.
  OptimizationCommandsTest() : runtime_(options()), table_(runtime_) {
    auto sim = windows::sim::SimMachine::from_image_file(pelmor::checkout::default_image_path());
    EXPECT_TRUE(sim) << (sim ? "" : sim.error());
    sim_ = std::make_unique<windows::sim::SimMachine>(std::move(*sim));
    pelmor::testing::manage_machine(app_, sim_->machine());
    EXPECT_TRUE(context::install_app_context(app_, runtime_, data_.path(), &clock_).empty());
    app_.state().manage<context::FeatureGate>(gate_);
    app_.state().manage<core::EventSink>(events_);
    EXPECT_TRUE(app::install_program(table_, app_).empty());
  }
  // The body of a destructor runs before any member is destroyed. table_, app_ and sim_ are
  // declared after runtime_ and so go first; without this shutdown a worker could still be running
  // a command that uses them.
  ~OptimizationCommandsTest() override { runtime_.shutdown(); }

  static runtime::RuntimeOptions options() {
    runtime::RuntimeOptions options;
    // With more than one worker, commands can really overlap, which the test of pending changes
    // added beside a save relies on.
    options.worker_threads = 2;
    return options;
  }

  InvokeReply call(std::string name, std::string_view arguments = "{}") {
    return pelmor::testing::call_command(table_, app_, std::move(name), arguments);
  }

  std::vector<Optimization> fetch() { return reply_as<std::vector<Optimization>>(call("fetch_optimizations")); }
  // Three answers: on, off, or empty when the tweak is not in the list. Comparing with false
  // therefore also fails for a tweak that is missing.
  std::optional<bool> listed(const std::vector<Optimization>& list, std::string_view id) {
    for (const Optimization& o : list) {
      if (o.id == id) return o.enabled;
    }
    return std::nullopt;
  }
  // Takes the changes as ready JSON objects joined by commas, so that a test can send several,
  // repeated or invalid ones in a single save. The reply must be a success, so tests of a failing
  // save use call directly.
  std::vector<OptimizationApplyResult> save(const std::string& changes) {
    return reply_as<std::vector<OptimizationApplyResult>>(
        call("save_optimization_changes", R"({"changes":[)" + changes + "]}"));
  }
  std::vector<OptimizationHistoryEntry> history() {
    return reply_as<std::vector<OptimizationHistoryEntry>>(call("fetch_optimization_history"));
  }

  // Reads the simulated registry itself and so shows what a script really did, whatever the cached
  // list says. A missing value and a value of another type both give empty.
  std::optional<std::uint32_t> dword(std::string_view path, std::string_view name) {
    auto read = windows::read_registry_value(sim_->machine().registry(), RegistryRoot::local_machine,
                                             path, name);
    if (!read) return std::nullopt;
    const auto* number = std::get_if<windows::RegDword>(&*read);
    return number ? std::optional<std::uint32_t>(number->value) : std::nullopt;
  }
  // The ASSERT ends only this helper; the test that called it goes on with the failure recorded.
  void put(std::string_view path, std::string_view name, const windows::RegistryValue& value) {
    ASSERT_TRUE(windows::write_registry_value(sim_->machine().registry(), RegistryRoot::local_machine,
                                              path, name, value));
  }
  // A file that cannot be opened gives an empty text. Reading it as binary leaves the line ends as
  // they are, so two readings can be compared byte for byte.
  std::string file_text(std::string_view relative) {
    std::ifstream in(data_.path() / relative, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Puts a value under the pending-state key through the store the program uses.
  void put_pending_value(std::string_view text) {
    auto files = context::kv_store_files_of(app_)();
    ASSERT_TRUE(files);
    auto store = (*files)->open(std::string(kPendingStateFile));
    ASSERT_TRUE(store);
    auto value = json::parse_value(text);
    ASSERT_TRUE(value);
    store->set(kPendingStateKey, std::move(*value));
    ASSERT_TRUE(store->save());
  }
  void write_file(std::string_view relative, std::string_view text) {
    // An output stream does not create missing folders, so they are made first. The stream is a
    // temporary that closes at the end of its statement, which puts the text on disk before the
    // next command reads it.
    std::filesystem::create_directories((data_.path() / relative).parent_path());
    std::ofstream(data_.path() / relative, std::ios::binary) << text;
  }
  // Every later write of the stored state fails while reads go on working: a folder stands where
  // its writers take their turn, "optimizations.json.lock" (reads take no turn), as one that
  // another program left there would.
  void block_state_writes() {
    const auto lock = data_.path() / "state/optimizer/optimizations.json.lock";
    // An earlier save may have left a lock file under this name, and a folder cannot be created
    // where a file stands.
    std::filesystem::remove(lock);
    // The inner folder keeps the outer one from being empty, so a plain remove of the lock's name
    // fails and the block lasts until unblock_state_writes.
    std::filesystem::create_directories(lock / "held");
  }
  void unblock_state_writes() {
    std::filesystem::remove_all(data_.path() / "state/optimizer/optimizations.json.lock");
  }
  // The names in the stored state's folder, but the turn's lock.
  std::vector<std::string> state_folder_names() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(data_.path() / "state/optimizer")) {
      const std::string name = entry.path().filename().string();
      if (name != "optimizations.json.lock") names.push_back(name);
    }
    // A directory iterator gives its entries in no fixed order, so two listings can be compared
    // only once they are sorted.
    std::sort(names.begin(), names.end());
    return names;
  }
  // The pending state as the store holds it.
  json::Value stored_pending_value() {
    // Reads past the commands, because get_pending_state itself may change what is stored. If the
    // store cannot be opened or has no such key the result is JSON null, so a test checks for an
    // object before it looks inside.
    auto files = context::kv_store_files_of(app_)();
    EXPECT_TRUE(files);
    if (!files) return nullptr;
    auto store = (*files)->open(std::string(kPendingStateFile));
    EXPECT_TRUE(store);
    if (!store) return nullptr;
    return store->get(kPendingStateKey).value_or(json::Value(nullptr));
  }
  std::vector<core::RecordingEventSink::Emitted> applied_events() {
    std::vector<core::RecordingEventSink::Emitted> out;
    for (auto& event : events_->events()) {
      // The sink records every event sent through it, so the ones under other names are left out
      // before a test counts.
      if (event.name == kOptimizationsAppliedEvent) out.push_back(event);
    }
    return out;
  }

  // Declared first and so destroyed last: the folder is still there while the members that may
  // hold files in it are torn down.
  pelmor::testing::TempFolder data_;
  // Time stands still unless a test advances it. The context is given the address of this clock,
  // not a copy, so an advance shows at the next command.
  base::ManualClock clock_{base::WallTime(std::chrono::seconds(1800000000)), base::MonoTime()};
  // The constructor hands runtime_ to table_. Members are built in the order of declaration, so
  // runtime_ has to stay above table_.
  runtime::Runtime runtime_;
  commands::CommandTable table_;
  commands::AppHandle app_;
  std::unique_ptr<windows::sim::SimMachine> sim_;
  // Only the feature "optimizer" is open at the start. A test closes it by setting an empty list.
  std::shared_ptr<pelmor::testing::SwitchableGate> gate_ =
      std::make_shared<pelmor::testing::SwitchableGate>(std::vector<std::string>{"optimizer"});
  std::shared_ptr<core::RecordingEventSink> events_ = std::make_shared<core::RecordingEventSink>();
};

TEST_F(OptimizationCommandsTest, DefaultImageListsTheSupportedTweaksOffInCatalogueOrder) {
  const auto list = fetch();
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.front().id, "advertising_id");
  EXPECT_EQ(list.back().id, "web_search");
  for (const Optimization& tweak : list) {
    EXPECT_FALSE(tweak.enabled) << tweak.id;
    EXPECT_FALSE(tweak.title);
    EXPECT_FALSE(tweak.last_edited);
    // These four need a later build than 19045. They are left out of the list altogether, not
    // shown as off.
    for (std::string_view gated : {"copilot", "recall", "classic_context_menu", "dynamic_lighting"}) {
      EXPECT_NE(tweak.id, gated);
    }
  }
  // The managed copy follows the fetch.
  EXPECT_EQ(app_.state().get<context::OptimizationState>()->optimizations, list);

  // Build 22631: the gated tweaks that this build has scripts for come in.
  put(kCurrentVersion, "CurrentBuildNumber", windows::RegSz{" 22631 "});
  // Changing the locale drops the cached list. Without it the next fetch would come well within
  // 300 seconds and return the list made for the old build.
  call("set_locale_cmd", R"({"locale":"en"})");
  const auto newer = fetch();
  // The four tweaks missing above are now listed and no others. The build number was written with
  // blanks on both sides, so this also shows that they do not spoil the reading.
  EXPECT_EQ(newer.size(), list.size() + 4);
  EXPECT_TRUE(listed(newer, "recall").has_value());
  EXPECT_TRUE(listed(newer, "copilot").has_value());
}

TEST_F(OptimizationCommandsTest, TheCachedListLivesThreeHundredSeconds) {
  EXPECT_EQ(listed(fetch(), "prioritize_foreground"), false);
  put(kPriorityControl, "Win32PrioritySeparation", windows::RegDword{38});
  // The registry already says on, but at 299 seconds the answer still comes from the cached list.
  // Two more seconds make 301, past the lifetime, and the tweak is detected anew.
  clock_.advance(std::chrono::seconds(299));
  EXPECT_EQ(listed(fetch(), "prioritize_foreground"), false) << "a second fetch runs no detect";
  clock_.advance(std::chrono::seconds(2));
  EXPECT_EQ(listed(fetch(), "prioritize_foreground"), true);

  // No time passes from here on, so only the locale command can explain why the next fetch sees
  // the new value.
  put(kPriorityControl, "Win32PrioritySeparation", windows::RegDword{2});
  ASSERT_EQ(call("set_locale_cmd", R"({"locale":"en"})").status, ReplyStatus::kOk);
  EXPECT_EQ(listed(fetch(), "prioritize_foreground"), false) << "the locale command drops the list";
}

TEST_F(OptimizationCommandsTest, AStoredStateThatIsNotJsonFailsTheFetch) {
  // This fetch gives the managed copy its content. The locale command after it empties the cache,
  // as otherwise the next fetch would be answered without reading the broken file.
  const auto before = fetch();
  ASSERT_EQ(call("set_locale_cmd", R"({"locale":"en"})").status, ReplyStatus::kOk);
  write_file("state/optimizer/optimizations.json", "{not json");
  log::testing::CaptureOutput capture;
  const InvokeReply reply = call("fetch_optimizations");
  EXPECT_EQ(reply.status, ReplyStatus::kError);
  EXPECT_NE(reply.body.find("Invalid optimizations file: "), std::string::npos) << reply.body;
  // A failed fetch leaves the managed copy as the last good fetch made it.
  EXPECT_EQ(app_.state().get<context::OptimizationState>()->optimizations, before);
  // The failure inside the cache is the optimizer's own line; the direct path then failed alike.
  const auto errors = capture.find(log::Level::error, "Optimizer cache error: ");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].target, "pelmor::features::optimizations");
  EXPECT_TRUE(errors[0].message.starts_with("Optimizer cache error: Operation failed: Invalid "
                                            "optimizations file: "))
      << errors[0].message;
  EXPECT_TRUE(errors[0].message.ends_with(" \u2013 falling back")) << errors[0].message;
  EXPECT_TRUE(errors[0].fields.empty());
  // The list was tried twice, through the cache and then directly, but only the first failure is
  // logged as an error. The second one reaches the caller in the reply.
  EXPECT_EQ(capture.count(log::Level::error), 1u);
}

TEST_F(OptimizationCommandsTest, ACacheThatCannotBeOpenedLogsAndComputesTheListDirectly) {
  // A folder where the cache file belongs: the store cannot be opened.
  std::filesystem::create_directories(data_.path() / "cache/optimizer/optimizations.cache.bin");
  log::testing::CaptureOutput capture;
  // Unlike a broken stored state, a broken cache does not fail the command: the list is computed
  // without it, and the managed copy is still updated.
  const auto list = fetch();
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(listed(list, "prioritize_foreground"), false);
  EXPECT_EQ(app_.state().get<context::OptimizationState>()->optimizations, list);
  const auto errors = capture.find(log::Level::error, "Failed to initialise optimizer cache");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].target, "pelmor::features::optimizations");
  // The message names the cache file and, after the '#', the key of the list within it, followed
  // by the reason the store gave.
  EXPECT_TRUE(errors[0].message.starts_with(
      "Failed to initialise optimizer cache (cache/optimizer/optimizations.cache.bin#"
      "optimizations): Operation failed: Failed to open cache store "
      "cache/optimizer/optimizations.cache.bin: "))
      << errors[0].message;
  EXPECT_TRUE(errors[0].message.ends_with(" \u2013 falling back")) << errors[0].message;
  EXPECT_TRUE(errors[0].fields.empty());
  EXPECT_EQ(capture.count(log::Level::error), 1u);

  // Nothing was kept: a change shows at the next fetch, well inside the list's lifetime.
  put(kPriorityControl, "Win32PrioritySeparation", windows::RegDword{38});
  clock_.advance(std::chrono::seconds(1));
  EXPECT_EQ(listed(fetch(), "prioritize_foreground"), true);
}

TEST_F(OptimizationCommandsTest, ApplyRunsEndToEnd) {
  ASSERT_EQ(call("add_pending_change", pending_change("prioritize_foreground", true)).status,
            ReplyStatus::kOk);
  ASSERT_EQ(call("add_pending_change", pending_change("mmcss", true)).status, ReplyStatus::kOk);
  // Puts a list with the tweak off into the cache. The fetch after the save can then show it as on
  // only if the save dropped that list.
  EXPECT_EQ(listed(fetch(), "prioritize_foreground"), false);

  // mmcss is sent twice, first off and then on. Only the last one counts, and it keeps the last
  // one's place, so five changes give four results: prioritize_foreground, optimize_ntfs, mmcss
  // and nope.
  const auto results = save(change("mmcss", false) + "," + change("prioritize_foreground", true) +
                            "," + change("optimize_ntfs", true) + "," + change("mmcss", true) +
                            "," + change("nope", true));
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[0].id, "prioritize_foreground");
  EXPECT_TRUE(results[0].success);
  EXPECT_EQ(results[1].id, "optimize_ntfs");
  EXPECT_EQ(results[2].id, "mmcss");
  EXPECT_EQ(results[3].error, "Optimization 'nope' not found");
  EXPECT_EQ(results[3].outcome, OptimizationApplyOutcome::failed);
  EXPECT_EQ(dword(kPriorityControl, "Win32PrioritySeparation"), 38u);

  // The list was recomputed and the cache dropped.
  EXPECT_EQ(listed(fetch(), "prioritize_foreground"), true);
  // The stored file is written with a space after each colon, unlike the compact JSON of the
  // replies, so the text searched for needs that space.
  const std::string stored = file_text("state/optimizer/optimizations.json");
  EXPECT_NE(stored.find("\"id\": \"prioritize_foreground\""), std::string::npos) << stored;
  EXPECT_NE(stored.find("2026-01-02T03:04:05.000Z"), std::string::npos) << stored;

  const auto events = applied_events();
  ASSERT_EQ(events.size(), 1u);
  auto event = json::from_text<OptimizationsAppliedEvent>(events[0].payload);
  ASSERT_TRUE(event) << events[0].payload;
  // The total is taken after the repeated change was merged, and it includes the change that
  // failed.
  EXPECT_EQ(event->total_changes, 4u);
  // The expected ids are worked out from the results, as the test does not demand that
  // optimize_ntfs and mmcss succeed. The unknown id fails in any case, and it is the last one
  // because it was sent last.
  std::vector<std::string> failed;
  for (const auto& result : results) {
    if (!result.success) failed.push_back(result.id);
  }
  EXPECT_EQ(event->failed_ids, failed);
  EXPECT_EQ(failed.back(), "nope");
  // Both changes that were pending were part of this save, so none is left over.
  EXPECT_EQ(event->updated_pending_state.pending_changes.size(), 0u);
  // Only a change that was really made can call for a restart, so this part applies only if the
  // optimize_ntfs script succeeded.
  if (results[1].success) {
    EXPECT_TRUE(event->requires_restart);
    EXPECT_EQ(event->restart_required_ids, std::vector<std::string>{"optimize_ntfs"});
  }

  const auto pending = reply_as<PendingState>(call("get_pending_state"));
  EXPECT_TRUE(pending.pending_changes.empty());
  // The list emptied, so the restart flag went with it.
  EXPECT_FALSE(pending.requires_restart);

  const auto entries = history();
  // There is one entry for each result, so the unknown tweak is in the history too, while the
  // repeated mmcss appears once.
  ASSERT_EQ(entries.size(), 4u);
  // The checks in the loop run only for a matching entry. Without this flag the test would also
  // pass if that entry were missing.
  bool found_enabled = false;
  for (const OptimizationHistoryEntry& entry : entries) {
    if (entry.id == "prioritize_foreground") {
      found_enabled = true;
      EXPECT_EQ(entry.description, "Enabled prioritize_foreground");
      EXPECT_EQ(entry.category, "Performance");
      // The restore point holds the state before the change, here off. The length of 36 checked
      // below is that of a UUID written with hyphens.
      ASSERT_TRUE(entry.restore_point);
      EXPECT_FALSE(entry.restore_point->previous_enabled);
      EXPECT_EQ(entry.history_id.size(), 36u);
    }
  }
  EXPECT_TRUE(found_enabled);
}

TEST_F(OptimizationCommandsTest, GatedAndFailingChangesAreReportedNotThrown) {
  // The first change is known but gated on build 19045, the second has a blank id. Neither makes
  // the command fail: each gets its own result, and the reply is still a success.
  const auto results = save(change("recall", true) + "," + change("  ", true));
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].error, "Optimization 'recall' requires Windows build 22000 or later.");
  EXPECT_EQ(results[0].outcome, OptimizationApplyOutcome::unsupported);
  EXPECT_EQ(results[1].error, "Optimization ID cannot be empty.");
  const auto entries = history();
  ASSERT_EQ(entries.size(), 2u);
  for (const auto& entry : entries) {
    EXPECT_EQ(entry.status, history::ActionStatus::kFailed);
    if (entry.id == "recall") {
      EXPECT_EQ(entry.category, "Privacy");
      // rfind with position 0 can match only at the start, so this checks how the text begins and
      // leaves the rest open.
      EXPECT_EQ(entry.description.rfind("recall is not available on this Windows installation.", 0), 0u);
    } else {
      // A blank id matches no tweak in the catalogue, so there is no category to take over. The
      // description repeats the id as it was sent, which is why it ends in blanks.
      EXPECT_FALSE(entry.category);
      EXPECT_EQ(entry.description, "Failed to apply   ");
    }
  }
  // The event is sent even when every change of the save failed.
  ASSERT_EQ(applied_events().size(), 1u);
}

TEST_F(OptimizationCommandsTest, AnUnreadableStoredStateChangesNothing) {
  // Sets the state that the later checks compare with: one event, one history entry and
  // SystemResponsiveness at 10.
  ASSERT_EQ(save(change("mmcss", true)).size(), 1u);
  // A folder where the file should be: the stored state cannot be read.
  std::filesystem::remove(data_.path() / "state/optimizer/optimizations.json");
  std::filesystem::create_directories(data_.path() / "state/optimizer/optimizations.json/x");
  // Adding a pending change still works, as it has its own store. It also gives the failing save a
  // pending change that it must not remove.
  ASSERT_EQ(call("add_pending_change", pending_change("mmcss", false)).status, ReplyStatus::kOk);
  const InvokeReply reply =
      call("save_optimization_changes", R"({"changes":[)" + change("mmcss", false) + "]}");
  EXPECT_EQ(reply.status, ReplyStatus::kError) << reply.body;
  EXPECT_NE(reply.body.find(R"("type":"Io")"), std::string::npos) << reply.body;
  // The stored state is read before any script runs. Its failure therefore stops the save early:
  // no second event, no second history entry, the registry value still 10 and the pending change
  // still waiting.
  EXPECT_EQ(applied_events().size(), 1u);
  EXPECT_EQ(history().size(), 1u);
  EXPECT_EQ(dword("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Multimedia\\SystemProfile",
                  "SystemResponsiveness"),
            10u)
      << "no change was made";
  EXPECT_EQ(reply_as<PendingState>(call("get_pending_state")).pending_changes.size(), 1u);
}

TEST_F(OptimizationCommandsTest, ASaveKeepsGatedEntriesAndDropsUnknownOnes) {
  write_file("state/optimizer/optimizations.json",
             R"([{"id":"recall","enabled":true,"lastEdited":"2025-01-01T00:00:00.000Z"},)"
             R"({"id":"ghost","enabled":true},{"id":"mmcss","enabled":true,"lastEdited":"x"},)"
             R"({"id":"mmcss","enabled":false}])");
  // Detection says mmcss is off; the last stored entry of it has no time.
  const auto list = fetch();
  // Of the two stored entries for mmcss the later one counts, and it has no time. If the first one
  // counted, last_edited would be "x".
  for (const auto& tweak : list) {
    if (tweak.id == "mmcss") {
      EXPECT_FALSE(tweak.last_edited);
    }
  }
  ASSERT_TRUE(save(change("prioritize_foreground", true))[0].success);
  // The save wrote the whole file anew. recall was not part of it and is not even listed on this
  // build, yet its entry is carried over unchanged; ghost is in no catalogue and is dropped.
  auto stored = json::from_text<std::vector<OptimizationStateEntry>>(
      file_text("state/optimizer/optimizations.json"));
  ASSERT_TRUE(stored);
  bool recall = false;
  for (const auto& entry : *stored) {
    EXPECT_NE(entry.id, "ghost");
    if (entry.id == "recall") {
      recall = true;
      EXPECT_TRUE(entry.enabled);
      EXPECT_EQ(entry.last_edited, "2025-01-01T00:00:00.000Z");
    }
    if (entry.id == "prioritize_foreground") {
      EXPECT_TRUE(entry.enabled);
      EXPECT_EQ(entry.last_edited, "2026-01-02T03:04:05.000Z");
    }
  }
  EXPECT_TRUE(recall) << "a build that lets it in later still finds the user's choice";
}

TEST_F(OptimizationCommandsTest, AFlaggedPendingStateKeepsItsFlagThroughASave) {
  // A whole pending state is stored with the flag already set and with gamebar, which the save
  // below does not touch. The substr cuts the bare change out of the wrapper that pending_change
  // adds.
  ASSERT_EQ(call("save_pending_state",
                 R"({"state":{"pendingChanges":[)" +
                     pending_change("gamebar", true).substr(10, pending_change("gamebar", true).size() - 11) +
                     R"(],"requiresRestart":true}})")
                .status,
            ReplyStatus::kOk);
  ASSERT_TRUE(save(change("mmcss", true))[0].success);
  const auto events = applied_events();
  ASSERT_EQ(events.size(), 1u);
  auto event = json::from_text<OptimizationsAppliedEvent>(events[0].payload);
  ASSERT_TRUE(event);
  // The event has two separate flags. Its own speaks for this save only, and mmcss needs no
  // restart; the pending state keeps the one set earlier because gamebar is still waiting. In
  // ApplyRunsEndToEnd the list ran empty and the flag was cleared with it.
  EXPECT_FALSE(event->requires_restart);
  EXPECT_TRUE(event->updated_pending_state.requires_restart);
  ASSERT_EQ(event->updated_pending_state.pending_changes.size(), 1u);
  EXPECT_TRUE(reply_as<PendingState>(call("get_pending_state")).requires_restart);
}

TEST_F(OptimizationCommandsTest, RevertRoundTripAndRefusals) {
  ASSERT_TRUE(save(change("prioritize_foreground", true))[0].success);
  ASSERT_EQ(dword(kPriorityControl, "Win32PrioritySeparation"), 38u);
  const auto entries = history();
  ASSERT_EQ(entries.size(), 1u);
  const std::string id = entries[0].history_id;

  // The revert takes the id of a history entry, not of a tweak, and answers with the same event it
  // sends, so the result can be checked from the reply.
  const InvokeReply reverted =
      call("revert_optimization_history_entry", R"({"historyId":")" + id + R"("})");
  const auto event = reply_as<OptimizationsAppliedEvent>(reverted);
  ASSERT_EQ(event.results.size(), 1u);
  EXPECT_TRUE(event.results[0].success);
  // It is enough that the tweak's value is gone; the check does not fix what the revert put there
  // or whether the value still exists. The updated list must show the tweak as off.
  EXPECT_NE(dword(kPriorityControl, "Win32PrioritySeparation"), 38u);
  EXPECT_EQ(listed(event.updated_optimizations, "prioritize_foreground"), false);
  EXPECT_EQ(applied_events().size(), 2u);
  // The revert's change carries its own time: UTC with milliseconds.
  auto stored = json::from_text<std::vector<OptimizationStateEntry>>(
      file_text("state/optimizer/optimizations.json"));
  ASSERT_TRUE(stored);
  for (const auto& entry : *stored) {
    if (entry.id != "prioritize_foreground") continue;
    ASSERT_TRUE(entry.last_edited);
    // A time such as 2026-01-02T03:04:05.000Z has 24 characters, with the point at index 19 and
    // the Z at the end.
    EXPECT_EQ(entry.last_edited->size(), 24u) << *entry.last_edited;
    EXPECT_EQ(entry.last_edited->back(), 'Z');
    EXPECT_EQ((*entry.last_edited)[19], '.');
  }

  const auto after = history();
  // A revert removes nothing from the history. It adds an entry of its own that points to the
  // original, and the original is marked as reverted.
  ASSERT_EQ(after.size(), 2u);
  bool saw_revert = false;
  for (const auto& entry : after) {
    if (entry.is_revert) {
      saw_revert = true;
      EXPECT_EQ(entry.description, "Reverted enabling of prioritize_foreground");
      EXPECT_EQ(entry.reverted_history_id, id);
      EXPECT_FALSE(entry.enabled);
    } else {
      EXPECT_TRUE(entry.reverted);
    }
  }
  EXPECT_TRUE(saw_revert);

  // The original is marked and the revert is now the newest entry, so the same id is refused. An
  // id that does not exist gets a different message.
  const InvokeReply again = call("revert_optimization_history_entry", R"({"historyId":")" + id + R"("})");
  EXPECT_EQ(again.status, ReplyStatus::kError);
  EXPECT_NE(again.body.find("Only the latest successful optimization change can be reverted."),
            std::string::npos);
  const InvokeReply unknown = call("revert_optimization_history_entry", R"({"historyId":"zzz"})");
  EXPECT_NE(unknown.body.find("Optimization history entry 'zzz' not found"), std::string::npos);
}

TEST_F(OptimizationCommandsTest, TwoSavesInOneSecondRevertTheLastWritten) {
  // Nothing advances the clock between the two saves, so their times cannot tell which came last;
  // the order of writing has to.
  ASSERT_TRUE(save(change("mmcss", true))[0].success);
  ASSERT_TRUE(save(change("mmcss", false))[0].success);
  const auto entries = reply_as<std::vector<OptimizationHistoryEntry>>(call("read_history_file"));
  ASSERT_EQ(entries.size(), 2u);
  // Both entries are tried, in whatever order the history gives them. The one that turned the
  // tweak on is the older and must be refused, the one that turned it off must be reverted.
  for (const auto& entry : entries) {
    const InvokeReply reply =
        call("revert_optimization_history_entry", R"({"historyId":")" + entry.history_id + R"("})");
    if (entry.enabled) {
      EXPECT_EQ(reply.status, ReplyStatus::kError) << "the older save";
    } else {
      EXPECT_EQ(reply.status, ReplyStatus::kOk) << reply.body;
    }
  }
}

// The stored state can be read but not written once the changes have been made: the command
// answers the write's error and sends no event; the old file stays whole and no temporary file is
// left; the history keeps what the changes did; the pending changes stay as they were.
TEST_F(OptimizationCommandsTest, AWriteThatFailsAfterTheReadLosesNothing) {
  // Creates the state file and the first event while writing still works, so that the failed save
  // has an old file to leave untouched.
  ASSERT_TRUE(save(change("mmcss", true))[0].success);
  const std::string before = file_text("state/optimizer/optimizations.json");
  const std::vector<std::string> names_before = state_folder_names();
  ASSERT_EQ(call("add_pending_change", pending_change("prioritize_foreground", true)).status,
            ReplyStatus::kOk);
  block_state_writes();
  // One change that succeeds and one that fails, so that the history can be seen to keep both
  // outcomes although the command as a whole answers an error.
  const InvokeReply reply =
      call("save_optimization_changes", R"({"changes":[)" + change("prioritize_foreground", true) +
                                            "," + change("nope", true) + "]}");
  EXPECT_EQ(reply.status, ReplyStatus::kError) << reply.body;
  EXPECT_NE(reply.body.find(R"("domain":"Optimization")"), std::string::npos) << reply.body;
  EXPECT_NE(reply.body.find(R"("type":"Io")"), std::string::npos) << reply.body;
  EXPECT_EQ(dword(kPriorityControl, "Win32PrioritySeparation"), 38u) << "the change was made";
  EXPECT_EQ(file_text("state/optimizer/optimizations.json"), before);
  EXPECT_EQ(state_folder_names(), names_before) << "no temporary file is left";
  EXPECT_EQ(applied_events().size(), 1u) << "only the first save's event";
  const auto pending = reply_as<PendingState>(call("get_pending_state"));
  ASSERT_EQ(pending.pending_changes.size(), 1u);
  EXPECT_EQ(pending.pending_changes[0].id, "prioritize_foreground");

  const auto entries = history();
  // One entry from the first save and two from the failed one. Each tweak occurs once, so a map by
  // id loses none of them.
  ASSERT_EQ(entries.size(), 3u);
  std::map<std::string, history::ActionStatus> statuses;
  for (const auto& entry : entries) statuses[entry.id] = entry.status;
  EXPECT_EQ(statuses["mmcss"], history::ActionStatus::kSuccess);
  EXPECT_EQ(statuses["prioritize_foreground"], history::ActionStatus::kSuccess);
  EXPECT_EQ(statuses["nope"], history::ActionStatus::kFailed);

  // Once the folder can be written again the same save goes through.
  unblock_state_writes();
  // The tweak is already in effect in the registry from the failed save. Applying it again
  // succeeds, so the user can simply repeat the save.
  ASSERT_TRUE(save(change("prioritize_foreground", true))[0].success);
  EXPECT_NE(file_text("state/optimizer/optimizations.json").find("2026-01-02T03:04:05.000Z"),
            std::string::npos);
  EXPECT_TRUE(reply_as<PendingState>(call("get_pending_state")).pending_changes.empty());
}

// A revert whose change was made but whose stored state cannot be written still marks the entry
// it reverted and records the revert, and answers the write's error without an event.
TEST_F(OptimizationCommandsTest, ARevertWhoseWriteFailsStillMarksAndRecordsIt) {
  ASSERT_TRUE(save(change("prioritize_foreground", true))[0].success);
  // The position is checked by at, so an empty history ends the test with an exception instead of
  // reading past the end.
  const std::string id = history().at(0).history_id;
  const std::string before = file_text("state/optimizer/optimizations.json");
  block_state_writes();
  const InvokeReply reply =
      call("revert_optimization_history_entry", R"({"historyId":")" + id + R"("})");
  EXPECT_EQ(reply.status, ReplyStatus::kError) << reply.body;
  EXPECT_NE(reply.body.find(R"("type":"Io")"), std::string::npos) << reply.body;
  // The script runs before the write, so the registry is already changed when the command reports
  // its error. That is why the history has to record the revert all the same.
  EXPECT_NE(dword(kPriorityControl, "Win32PrioritySeparation"), 38u) << "the revert was made";
  EXPECT_EQ(file_text("state/optimizer/optimizations.json"), before);
  EXPECT_EQ(applied_events().size(), 1u);
  const auto entries = history();
  ASSERT_EQ(entries.size(), 2u);
  for (const auto& entry : entries) {
    if (entry.is_revert) {
      EXPECT_EQ(entry.reverted_history_id, id);
      EXPECT_EQ(entry.status, history::ActionStatus::kSuccess);
    } else {
      EXPECT_TRUE(entry.reverted) << "the reverted entry is marked";
    }
  }
}

// A revert whose change fails stores the failure's entry and leaves the original unmarked.
TEST_F(OptimizationCommandsTest, ARevertWhoseChangeFailsRecordsTheFailureOnly) {
  ASSERT_TRUE(save(change("prioritize_foreground", true))[0].success);
  const std::string id = history().at(0).history_id;
  // A revert may put back an old value or delete one that was not there before, so both calls are
  // made to fail. Inside this loop `call` is the name of the registry function and hides the
  // fixture's method.
  for (const char* call : {"registry.set_value", "registry.delete_value"}) {
    sim_->add_fault({.call = call,
                     .path = "HKLM\\" + std::string(kPriorityControl),
                     .code = 5,
                     .times = std::nullopt});
  }
  const auto event = reply_as<OptimizationsAppliedEvent>(
      call("revert_optimization_history_entry", R"({"historyId":")" + id + R"("})"));
  ASSERT_EQ(event.results.size(), 1u);
  EXPECT_FALSE(event.results[0].success);
  // A refusal by the registry is reported as blocked, in the result as well as in the history
  // entry. The command itself still answers with a success and an event.
  EXPECT_EQ(event.results[0].outcome, OptimizationApplyOutcome::blocked);
  EXPECT_EQ(dword(kPriorityControl, "Win32PrioritySeparation"), 38u);
  const auto entries = history();
  ASSERT_EQ(entries.size(), 2u);
  for (const auto& entry : entries) {
    // The failed attempt is stored as an ordinary failed change and not as a revert, as nothing
    // was reverted.
    EXPECT_FALSE(entry.is_revert);
    EXPECT_FALSE(entry.reverted);
    if (entry.history_id != id) {
      EXPECT_EQ(entry.status, history::ActionStatus::kFailed);
      EXPECT_EQ(entry.outcome, OptimizationApplyOutcome::blocked);
    }
  }
  // The failure is now the tweak's newest entry, which stands in the way of the original's revert.
  sim_->clear_faults();
  // The registry works again, so this refusal comes from the history alone.
  const InvokeReply again =
      call("revert_optimization_history_entry", R"({"historyId":")" + id + R"("})");
  EXPECT_EQ(again.status, ReplyStatus::kError);
  EXPECT_NE(again.body.find("Only the latest successful optimization change can be reverted."),
            std::string::npos)
      << again.body;
}

// A stored pending state naming no tweak (empty, blank or unknown ids) loses only those changes,
// with a warning; the file is rewritten with the others and the restart flag.
TEST_F(OptimizationCommandsTest, APendingLoadDropsOnlyTheChangesOfNoTweak) {
  // pending_change wraps the change for the command, while the store holds bare changes. This
  // takes off the 10 characters before the inner object and the closing brace after it.
  const auto inner = [](std::string_view id, bool state) {
    const std::string whole = pending_change(id, state);
    return whole.substr(10, whole.size() - 11);
  };
  // Five changes go in, and only mmcss and telemetry name a tweak. They stand first and last, so
  // the test also shows that the order of those kept does not change.
  put_pending_value(R"({"pendingChanges":[)" + inner("mmcss", true) + "," + inner("ghost", true) +
                    "," + inner("", true) + "," + inner("  ", false) + "," +
                    inner("telemetry", false) +
                    R"(],"requiresRestart":true,"restartReferenceUptimeMs":1})");
  log::testing::CaptureOutput capture;
  const auto state = reply_as<PendingState>(call("get_pending_state"));
  ASSERT_EQ(state.pending_changes.size(), 2u);
  EXPECT_EQ(state.pending_changes[0].id, "mmcss");
  EXPECT_EQ(state.pending_changes[1].id, "telemetry");
  EXPECT_FALSE(state.pending_changes[1].new_state);
  EXPECT_TRUE(state.requires_restart);
  EXPECT_EQ(capture.find(log::Level::warn, "Dropping pending changes of unknown optimizations").size(),
            1u);
  // The reply alone does not show that the file was corrected, so the stored value is read too.
  // The uptime reference of 1 has to survive the rewrite along with the flag.
  const json::Value stored = stored_pending_value();
  ASSERT_TRUE(stored.is_object()) << stored.dump();
  ASSERT_EQ(stored["pendingChanges"].size(), 2u) << stored.dump();
  EXPECT_EQ(stored["pendingChanges"][0]["id"], "mmcss");
  EXPECT_EQ(stored["pendingChanges"][1]["id"], "telemetry");
  EXPECT_EQ(stored["requiresRestart"], true);
  EXPECT_EQ(stored["restartReferenceUptimeMs"], 1);
  // Read again, nothing more is dropped nor warned about.
  EXPECT_EQ(reply_as<PendingState>(call("get_pending_state")), state);
  // The capture has been open since before the first read, so a count of one means that the second
  // read added no warning.
  EXPECT_EQ(capture.find(log::Level::warn, "Dropping pending changes of unknown optimizations").size(),
            1u);
}

// Every pending change's load, change and store holds one lock, which the save's removal of the
// changes it processed shares: adds that run at once, beside a save, all land and none comes back.
TEST_F(OptimizationCommandsTest, PendingChangesAddedAtOnceBesideASaveAllLand) {
  const std::vector<std::string> ids = {"telemetry",     "gamebar",  "location",
                                        "activity_feed", "llmnr",    "network_throttling",
                                        "app_launch_tracking", "auto_app_archival"};
  // This change is waiting before the save starts, so the save has something to remove while the
  // adds are running.
  ASSERT_EQ(call("add_pending_change", pending_change("mmcss", true)).status, ReplyStatus::kOk);
  std::vector<std::future<InvokeReply>> replies;
  // The commands are started without waiting for a reply, so they can overlap. The save goes first
  // and the eight adds follow while it may still be at work.
  replies.push_back(pelmor::testing::start_command(
      table_, app_, "save_optimization_changes", R"({"changes":[)" + change("mmcss", true) + "]}"));
  for (const std::string& id : ids) {
    replies.push_back(pelmor::testing::start_command(table_, app_, "add_pending_change",
                                                     pending_change(id, true)));
  }
  // All replies are collected before the state is read; otherwise an add still under way could be
  // missing from it.
  for (auto& reply : replies) EXPECT_EQ(reply.get().status, ReplyStatus::kOk);
  const auto state = reply_as<PendingState>(call("get_pending_state"));
  std::set<std::string> listed_ids;
  for (const auto& pending : state.pending_changes) listed_ids.insert(pending.id);
  // Exactly the eight added ids must remain. An add that loaded the list before another stored its
  // own would lose that one's change, and an add that loaded it before the save's removal would
  // bring mmcss back. The comparison uses sets because the order of arrival is open.
  EXPECT_EQ(listed_ids, std::set<std::string>(ids.begin(), ids.end()));
}

// A change whose script succeeded is `applied` even when detection afterwards still disagrees:
// the split tweak marks only service keys whose start type reads as a number, and detection asks
// at least three of its five probes, here none.
TEST_F(OptimizationCommandsTest, AChangeIsAppliedEvenWhenDetectionStillDisagrees) {
  // These are the five probes of the detection. Their start type is stored as text instead of a
  // number, so the script passes over them and detection finds none of them marked.
  for (std::string_view service : {"Themes", "AudioSrv", "EventLog", "Winmgmt", "Schedule"}) {
    put("SYSTEM\\CurrentControlSet\\Services\\" + std::string(service), "Start",
        windows::RegSz{"2"});
  }
  const auto results = save(change("svchost_split", true));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].success) << results[0].error.value_or("");
  EXPECT_EQ(results[0].outcome, OptimizationApplyOutcome::applied);
  const auto events = applied_events();
  ASSERT_EQ(events.size(), 1u);
  auto event = json::from_text<OptimizationsAppliedEvent>(events[0].payload);
  ASSERT_TRUE(event);
  // The event's two parts differ on purpose: the result says applied, because the script
  // succeeded, while the list is freshly detected and still shows the tweak as off.
  EXPECT_EQ(listed(event->updated_optimizations, "svchost_split"), false);
  const auto entries = history();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].status, history::ActionStatus::kSuccess);
  EXPECT_EQ(entries[0].outcome, OptimizationApplyOutcome::applied);
}

// The revert's history text is worded in the current locale through the catalogue, both the
// entry add_revert_entry writes and the one a revert writes.
TEST_F(OptimizationCommandsTest, RevertTextsFollowTheLocale) {
  // The locale is the process's: the next test starts in English whatever happens here.
  struct EnglishAfterwards {
    // A destructor also runs when an ASSERT leaves the test early, which a call at the end of the
    // test would not.
    ~EnglishAfterwards() { i18n::set_current_locale("en"); }
  } english_afterwards;
  struct Locale {
    std::string code;
    std::string of_enabling;
    std::string of_disabling;
  };
  const std::vector<Locale> locales = {
      {"de", "Aktivierung von mmcss rückgängig gemacht",
       "Deaktivierung von mmcss rückgängig gemacht"},
      {"ru", "Отменено включение: mmcss", "Отменено отключение: mmcss"},
      {"en", "Reverted enabling of mmcss", "Reverted disabling of mmcss"},
  };
  // Builds an original entry that was never in the history. add_revert_entry takes it as an
  // argument, and its `enabled` decides between the two wordings.
  const auto entry = [](std::string_view history_id, bool enabled) {
    return std::string(R"({"history_id":")") + std::string(history_id) +
           R"(","id":"mmcss","title":"mmcss","description":"d","enabled":)" +
           (enabled ? "true" : "false") +
           R"(,"category":null,"created_at":1000000000,"reverted":false,"is_revert":false,"reverted_history_id":null,"status":"success"})";
  };
  for (const Locale& locale : locales) {
    ASSERT_EQ(call("set_locale_cmd", R"({"locale":")" + locale.code + R"("})").status,
              ReplyStatus::kOk);
    // The history grows from one locale to the next, so the ids carry the locale's code and the
    // loop below checks only the entries written in this round.
    const std::string on = locale.code + "-on";
    const std::string off = locale.code + "-off";
    ASSERT_EQ(call("add_revert_entry", R"({"originalEntry":)" + entry(on, true) + "}").status,
              ReplyStatus::kOk);
    ASSERT_EQ(call("add_revert_entry", R"({"originalEntry":)" + entry(off, false) + "}").status,
              ReplyStatus::kOk);
    for (const auto& written : history()) {
      if (!written.is_revert || !written.reverted_history_id) continue;
      if (*written.reverted_history_id == on) {
        EXPECT_EQ(written.description, locale.of_enabling);
      }
      if (*written.reverted_history_id == off) {
        EXPECT_EQ(written.description, locale.of_disabling);
      }
    }
  }
  // A revert run in German words its entry the same way.
  ASSERT_EQ(call("set_locale_cmd", R"({"locale":"de"})").status, ReplyStatus::kOk);
  ASSERT_TRUE(save(change("mmcss", true))[0].success);
  std::string saved_id;
  for (const auto& written : history()) {
    // The entries made by hand are all reverts, so the one that is no revert and has a restore
    // point is the one the save just wrote.
    if (!written.is_revert && written.title == "mmcss" && written.restore_point) {
      saved_id = written.history_id;
    }
  }
  ASSERT_FALSE(saved_id.empty());
  const InvokeReply reverted =
      call("revert_optimization_history_entry", R"({"historyId":")" + saved_id + R"("})");
  ASSERT_EQ(reverted.status, ReplyStatus::kOk) << reverted.body;
  // The entry is searched for by the id it reverts, and the flag makes the test fail if no such
  // entry was written.
  bool found = false;
  for (const auto& written : history()) {
    if (written.is_revert && written.reverted_history_id == saved_id) {
      found = true;
      EXPECT_EQ(written.description, "Aktivierung von mmcss rückgängig gemacht");
    }
  }
  EXPECT_TRUE(found);
}

TEST_F(OptimizationCommandsTest, TheGateGuardsOnlySaveAndRevert) {
  // Closes the feature while everything else stays installed. The commands are still found and
  // answer an error of their own.
  gate_->set({});
  const InvokeReply save_reply =
      call("save_optimization_changes", R"({"changes":[)" + change("mmcss", true) + "]}");
  EXPECT_EQ(save_reply.status, ReplyStatus::kError);
  EXPECT_NE(save_reply.body.find("This feature is not enabled in this beta release yet."),
            std::string::npos)
      << save_reply.body;
  // An empty reading is not equal to 10 either, so this passes both when the value is missing and
  // when it holds something else. It fails only if the tweak was applied.
  EXPECT_FALSE(dword("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Multimedia\\SystemProfile",
                     "SystemResponsiveness") == 10u);
  EXPECT_EQ(call("revert_optimization_history_entry", R"({"historyId":"x"})").status,
            ReplyStatus::kError);
  EXPECT_TRUE(applied_events().empty());
  // Reading, checking and clearing stay available with the gate closed, so a user can still see
  // the history and drop pending changes.
  for (std::string_view name : {"fetch_optimizations", "validate_pending_changes",
                                "fetch_optimization_history", "read_history_file",
                                "get_pending_state", "clear_pending_state", "clear_requires_restart"}) {
    EXPECT_EQ(call(std::string(name)).status, ReplyStatus::kOk) << name;
  }
  EXPECT_EQ(call("fetch_optimization_history_paginated").status, ReplyStatus::kOk);
}

TEST_F(OptimizationCommandsTest, ArgumentRefusals) {
  // Refused means that the arguments could not be read into the command's parameters. An error, as
  // in the checks after the loop, comes from a command that did read its arguments.
  struct Case {
    std::string command;
    std::string arguments;
  };
  // Names must match exactly: "ID" does not serve for "id", nor "history_id" for "historyId". The
  // other cases have a null, negative or wrongly typed value, or lack a required member, such as
  // requiresRestart in a pending state.
  const std::vector<Case> refused = {
      {"remove_pending_change", R"({"ID":"gamebar"})"},
      {"remove_pending_change", R"({"id":null})"},
      {"update_history_entry", R"({"history_id":"x","reverted":true})"},
      {"fetch_optimization_history_paginated", R"({"page":-1})"},
      {"save_pending_state", R"({"state":{"pendingChanges":[]}})"},
      {"save_optimization_changes", R"({"changes":[{"id":"a"}]})"},
      {"add_pending_change", R"({"change":{"id":"gamebar"}})"},
      {"add_to_optimization_history", R"({"entry":[1]})"},
      {"add_revert_entry", R"({})"},
      {"revert_optimization_history_entry", R"({"historyId":5})"},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(call(c.command, c.arguments).status, ReplyStatus::kRefused) << c.command << c.arguments;
  }
  // Zero is a readable number, so the arguments are accepted and the command itself turns the
  // value down.
  const InvokeReply zero = call("fetch_optimization_history_paginated", R"({"pageSize":0})");
  EXPECT_EQ(zero.status, ReplyStatus::kError);
  EXPECT_NE(zero.body.find("pageSize must be at least 1"), std::string::npos);
  // An argument the command does not know is ignored, and removing a change that is not pending is
  // no error.
  EXPECT_EQ(call("remove_pending_change", R"({"id":"gamebar","force":true})").status, ReplyStatus::kOk);
  const InvokeReply blank = call("add_pending_change", pending_change("   ", true));
  EXPECT_NE(blank.body.find("Optimization ID cannot be empty."), std::string::npos) << blank.body;
}

TEST_F(OptimizationCommandsTest, PendingStateCommands) {
  auto state = reply_as<PendingState>(call("get_pending_state"));
  EXPECT_TRUE(state.pending_changes.empty());
  // Asking for the state when none is stored gives an empty one and does not create the file.
  EXPECT_FALSE(std::filesystem::exists(data_.path() / kPendingStateFile));

  call("add_pending_change", pending_change("telemetry", true));
  call("add_pending_change", pending_change("gamebar", true));
  call("add_pending_change", pending_change("location", true));
  // Adding a tweak that is already pending replaces its change and moves it to the end. The list
  // stays at three, in the order telemetry, location, gamebar.
  state = reply_as<PendingState>(call("add_pending_change", pending_change("gamebar", false)));
  ASSERT_EQ(state.pending_changes.size(), 3u);
  EXPECT_EQ(state.pending_changes[2].id, "gamebar");
  // The request said false for every flag, so a true here cannot come from the caller.
  EXPECT_TRUE(state.pending_changes[2].warnings.is_feature_breaking) << "the catalogue's flags";
  // A gated tweak on build 19045 is dropped without an error.
  EXPECT_EQ(reply_as<PendingState>(call("add_pending_change", pending_change("recall", true))),
            state);

  const auto warnings = reply_as<WarningsValidationResult>(call("validate_pending_changes"));
  EXPECT_TRUE(warnings.has_warnings);
  // Three changes are pending and two of them bring a warning, so a tweak without a flag adds
  // nothing to the result.
  EXPECT_EQ(warnings.warnings.size(), 2u);

  // The restart flag and the uptime: set with a list, dropped once the uptime falls below it.
  ASSERT_EQ(call("save_pending_state",
                 R"({"state":{"pendingChanges":[)" +
                     pending_change("mmcss", true).substr(10, pending_change("mmcss", true).size() - 11) +
                     R"(],"requiresRestart":true}})")
                .status,
            ReplyStatus::kOk);
  EXPECT_TRUE(reply_as<PendingState>(call("get_pending_state")).requires_restart);
  const std::string stored = file_text(kPendingStateFile);
  // The state was sent without a reference uptime; the program added it when it stored the restart
  // flag.
  EXPECT_NE(stored.find("\"restartReferenceUptimeMs\""), std::string::npos) << stored;
  auto info = sim_->system_info().state();
  // An uptime below the stored reference can only mean that the machine has been started again
  // since, so the restart is no longer due and the flag is dropped on reading.
  info.uptime_ms = 1000;
  sim_->system_info().set(info);
  EXPECT_FALSE(reply_as<PendingState>(call("get_pending_state")).requires_restart);

  // A stored change of an unknown tweak goes alone; the others stay.
  put_pending_value(R"({"pendingChanges":[)" +
                 pending_change("mmcss", true).substr(10, pending_change("mmcss", true).size() - 11) +
                 "," +
                 pending_change("ghost", true).substr(10, pending_change("ghost", true).size() - 11) +
                 R"(],"requiresRestart":false,"restartReferenceUptimeMs":null})");
  state = reply_as<PendingState>(call("get_pending_state"));
  ASSERT_EQ(state.pending_changes.size(), 1u);
  EXPECT_EQ(state.pending_changes[0].id, "mmcss");

  // An unreadable value is dropped and reported once.
  put_pending_value("[1]");
  // The value is valid JSON of the wrong shape. The first read answers the error and drops the
  // value, so the second one finds an empty state and the user is not stuck with the error.
  const InvokeReply broken = call("get_pending_state");
  EXPECT_EQ(broken.status, ReplyStatus::kError);
  EXPECT_NE(broken.body.find("Failed to parse pending state: "), std::string::npos) << broken.body;
  EXPECT_TRUE(reply_as<PendingState>(call("get_pending_state")).pending_changes.empty());

  ASSERT_EQ(call("clear_pending_state").status, ReplyStatus::kOk);
  EXPECT_TRUE(reply_as<PendingState>(call("get_pending_state")).pending_changes.empty());
}

TEST_F(OptimizationCommandsTest, HistoryCommands) {
  const std::string entry =
      R"({"history_id":"abc","id":"mmcss","title":"mmcss","description":"d","enabled":true,"category":null,"created_at":1000000000,"reverted":false,"is_revert":false,"reverted_history_id":null,"status":"success"})";
  ASSERT_EQ(call("add_to_optimization_history", R"({"entry":)" + entry + "}").status, ReplyStatus::kOk);
  // The revert entry is made from the object passed in: `enabled` is turned round, and the
  // description is worded from the original's state.
  ASSERT_EQ(call("add_revert_entry", R"({"originalEntry":)" + entry + "}").status, ReplyStatus::kOk);
  auto entries = history();
  ASSERT_EQ(entries.size(), 2u);
  for (const auto& e : entries) {
    // The entry claims an old time. A later one in the history shows that the program sets the
    // time itself and does not keep the caller's.
    EXPECT_GT(e.created_at.unix_seconds(), 1000000000) << "stamped when added";
    if (e.is_revert) {
      EXPECT_EQ(e.description, "Reverted enabling of mmcss");
      EXPECT_FALSE(e.enabled);
    } else {
      EXPECT_EQ(e.history_id, "abc");
    }
  }
  // Only the entry named by the history id is marked. An id that the journal does not hold gives
  // an error instead of being passed over.
  ASSERT_EQ(call("update_history_entry", R"({"historyId":"abc","reverted":true})").status, ReplyStatus::kOk);
  for (const auto& e : history()) {
    if (!e.is_revert) {
      EXPECT_TRUE(e.reverted);
    }
  }
  const InvokeReply missing = call("update_history_entry", R"({"historyId":"nope","reverted":true})");
  EXPECT_NE(missing.body.find("Operation journal entry with source history nope not found"),
            std::string::npos)
      << missing.body;

  // Adds 43 entries to the two above, 45 in all. Each is a copy of the first with its own id, n0
  // to n42; the replacement works on the copy, so `entry` itself keeps "abc".
  for (int i = 0; i < 43; ++i) {
    call("add_to_optimization_history",
         R"({"entry":)" + std::string(entry).replace(entry.find("abc"), 3, "n" + std::to_string(i)) + "}");
  }
  auto page = json::from_text<history::Page<OptimizationHistoryEntry>>(
      call("fetch_optimization_history_paginated").body);
  ASSERT_TRUE(page);
  // Without arguments the first page is given with 20 entries, so 45 entries need three pages.
  EXPECT_EQ(page->entries.size(), 20u);
  EXPECT_EQ(page->pagination.total_entries, 45u);
  EXPECT_EQ(page->pagination.total_pages, 3u);
  page = json::from_text<history::Page<OptimizationHistoryEntry>>(
      call("fetch_optimization_history_paginated", R"({"page":3,"pageSize":null})").body);
  ASSERT_TRUE(page);
  // Pages are counted from 1, and a null pageSize means the default of 20. The first two pages
  // take 40 entries, which leaves 5 for the third.
  EXPECT_EQ(page->entries.size(), 5u);
}

}  // namespace
}  // namespace pelmor::optimizations
