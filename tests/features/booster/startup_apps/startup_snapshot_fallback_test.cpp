// The startup-apps list and summary when the entries cannot be enumerated: a later run over the
// same data folder answers from the durable snapshot of the last good list (the summary counted
// from it), only when that snapshot is usable; and both commands' errors before set-up.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_table.hpp"
#include "context/context.hpp"
#include "context/feature_gate.hpp"
#include "core/base/clock.hpp"
#include "core/json/parse.hpp"
#include "core/json/value.hpp"
#include "core/log/testing/capture_output.hpp"
#include "core/runtime/runtime.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "features/booster/startup_apps/repository.hpp"
#include "features/booster/startup_apps/service.hpp"
#include "support/dispatch_call.hpp"
#include "support/switchable_gate.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::booster::startup_snapshot_fallback {
namespace {

using commands::InvokeReply;
using commands::ReplyStatus;
using windows::RegistryRoot;

// The startup-apps commands of one run of the program.
struct ProgramRun {
  // The table is declared after the handle and is therefore destroyed before it. call() needs the
  // table to be set, which start() or the test itself has to do first.
  commands::AppHandle app;
  std::unique_ptr<commands::CommandTable> table;

  InvokeReply call(std::string name, std::string_view arguments = "{}") {
    return pelmor::testing::call_command(*table, app, std::move(name), arguments);
  }
};

// A missing file reads as empty, so a check that the text is not empty also proves that the file
// exists.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The data folder, clock, gate, runtime and simulated machine belong to the test and not to a run.
// Two runs therefore see the same disk and registry, as two starts of one program would.
class StartupSnapshotFallbackTest : public ::testing::Test {
 protected:
  StartupSnapshotFallbackTest() : runtime_(options()) {
    EXPECT_TRUE(sim_->machine().environment().set("APPDATA", "C:\\Users\\P\\AppData\\Roaming"));
    sim_->known_folders().set(windows::KnownFolder::program_data, "C:\\ProgramData");
  }
  // The runtime is stopped before any member is destroyed, so its workers cannot outlive the
  // clock, the gate or the machine they may be using.
  ~StartupSnapshotFallbackTest() override { runtime_.shutdown(); }

  // Static because it is called while the members are still being initialized and needs nothing
  // from the object.
  static runtime::RuntimeOptions options() {
    runtime::RuntimeOptions options;
    options.worker_threads = 2;
    return options;
  }
  // A run over the test's data folder; without the machine it cannot enumerate anything.
  std::unique_ptr<ProgramRun> start(bool with_machine) {
    auto run = std::make_unique<ProgramRun>();
    // An empty result means success. The context is given the address of the test's clock, so
    // advancing that clock ages the caches of a run already started.
    EXPECT_TRUE(context::install_app_context(run->app, runtime_, data_.path(), &clock_).empty());
    run->app.state().manage<context::FeatureGate>(gate_);
    if (with_machine) {
      // This pointer shares ownership of the whole simulation but points at the machine inside it,
      // so the simulation lives for as long as a run holds the machine.
      run->app.state().manage(std::shared_ptr<windows::Machine>(sim_, &sim_->machine()));
    }
    run->table = std::make_unique<commands::CommandTable>(runtime_);
    EXPECT_TRUE(install_startup_apps(*run->table, run->app).empty());
    return run;
  }
  // Returns nothing because it uses ASSERT. A failure ends only this helper, not the test that
  // called it, though the test is still marked as failed.
  void value(std::string_view path, std::string_view name, std::string text) {
    ASSERT_TRUE(windows::write_registry_value(sim_->machine().registry(),
                                              RegistryRoot::current_user, path, name,
                                              windows::RegSz{std::move(text)}));
  }
  std::filesystem::path snapshot_file() const {
    return data_.path() / "state" / "booster" / "startup_apps.json";
  }

  pelmor::testing::TempFolder data_;
  // The cache lifetimes' clock, so that a later run finds both cache tiers stale.
  base::ManualClock clock_{std::chrono::system_clock::now(), std::chrono::steady_clock::now()};
  runtime::Runtime runtime_;
  // Both flags are on, so the failures in these tests come from the cache, the snapshot or the
  // machine and not from a closed feature.
  std::shared_ptr<pelmor::testing::SwitchableGate> gate_ =
      std::make_shared<pelmor::testing::SwitchableGate>(
          std::vector<std::string>{"booster", "booster_startup_apps"});
  std::shared_ptr<windows::sim::SimMachine> sim_ = std::make_shared<windows::sim::SimMachine>();
};

// The two failures differ in their prefix and in the collecting step they name, so a reply from
// the wrong command would not match.
constexpr std::string_view kListFailure =
    R"({"kind":"Cache","message":{"message":"Failed to get startup apps: Windows error in collect_startup_apps: no machine"}})";
constexpr std::string_view kSummaryFailure =
    R"({"kind":"Cache","message":{"message":"Failed to get startup apps summary: Windows error in collect_startup_apps_summary: no machine"}})";

TEST_F(StartupSnapshotFallbackTest,
       AListThatCannotBeEnumeratedIsServedFromTheSnapshotWithAWarning) {
  value(kRunKey, "Alpha", "C:\\Tools\\alpha.exe");
  value(kRunKey, "Beta", "C:\\Tools\\beta.exe --tray");
  value(kDisabledKey, "Gamma", "C:\\Tools\\gamma.exe");
  const auto first = start(true);
  const InvokeReply listed = first->call("get_startup_apps");
  ASSERT_EQ(listed.status, ReplyStatus::kOk) << listed.body;
  const json::Value apps = json::parse_value(listed.body).value()["apps"];
  ASSERT_EQ(apps.size(), 3u);
  // The disabled entry comes after the two from the Run key, which the later comparison of whole
  // replies relies on as well.
  EXPECT_EQ(apps[2]["registry_name"], "Gamma");
  EXPECT_EQ(apps[2]["enabled"], false);
  // Kept to show later that answering from the snapshot does not write it again.
  const std::string saved = file_text(snapshot_file());
  ASSERT_FALSE(saved.empty());

  // An hour and a minute later, a run whose enumeration fails: both cache tiers are stale.
  clock_.advance(std::chrono::minutes(61));
  const auto later = start(false);
  // Capturing starts after the run is set up, so only lines logged by the calls themselves are
  // counted.
  log::testing::CaptureOutput capture;
  const InvokeReply served = later->call("get_startup_apps", R"({"skipLogging":true})");
  ASSERT_EQ(served.status, ReplyStatus::kOk) << served.body;
  // The fallback gives the same text as the live listing, so the reply itself does not reveal
  // where the list came from. Only the warning does.
  EXPECT_EQ(served.body, listed.body);
  const auto warned = capture.find(log::Level::warn, "Serving startup apps from durable snapshot");
  ASSERT_EQ(warned.size(), 1u);
  // Log fields are compared as text, hence "3" and not a number.
  EXPECT_EQ(warned[0].field_text("count"), "3");
  EXPECT_EQ(warned[0].field_text("error"),
            "Cache error: Failed to get startup apps: Windows error in collect_startup_apps: no "
            "machine");
  EXPECT_EQ(file_text(snapshot_file()), saved);

  // The summary counts the snapshot's records, the disabled one only in the total, silently.
  capture.clear();
  // Of the three saved records Alpha and Beta are enabled and Gamma is not, which gives 3 and 2.
  // No summary was asked for in the first run, so these numbers can only come from the saved list.
  const InvokeReply summary = later->call("get_startup_apps_summary");
  ASSERT_EQ(summary.status, ReplyStatus::kOk) << summary.body;
  EXPECT_EQ(summary.body, R"({"totalApps":3,"enabledApps":2})");
  EXPECT_EQ(capture.count(log::Level::warn), 0u);
}

TEST_F(StartupSnapshotFallbackTest, OnlyAUsableSnapshotStandsInForTheListAndTheSummary) {
  const struct {
    const char* name;
    std::optional<std::string_view> file;  // nothing: no snapshot file
    // An empty string here means that the command must fail. An empty list of entries is a
    // different thing: it is a valid answer and is spelled out in the first case.
    std::string_view list;                 // the replies; empty for the failures
    std::string_view summary;
    std::string_view warning;  // the WARN line of the snapshot's read, if any
  } cases[] = {
      {"an earlier empty list", R"({"value":{"apps":[]},"savedAt":1,"schemaVersion":1})",
       R"({"apps":[]})", R"({"totalApps":0,"enabledApps":0})", ""},
      {"no snapshot", std::nullopt, "", "", ""},
      {"another schema", R"({"value":{"apps":[]},"savedAt":1,"schemaVersion":2})", "", "",
       "Ignoring durable snapshot with mismatched schema version"},
      {"not JSON", R"({"value":{"apps":[)", "", "", "Failed to deserialize durable snapshot"},
      {"not a list of entries",
       R"({"value":{"apps":[{"name":"Alpha"}]},"savedAt":1,"schemaVersion":1})", "", "",
       "Failed to deserialize durable snapshot"},
  };
  // One run serves all the cases, which also shows that an answer from the snapshot is not cached.
  // The first case succeeds, and the second, at the same clock time, must fail once the file is
  // gone.
  const auto run = start(false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing a file that is not there is not an error, so the first case needs no special
    // treatment.
    std::filesystem::remove(snapshot_file());
    if (c.file) {
      std::filesystem::create_directories(snapshot_file().parent_path());
      // The stream is a temporary that closes at the end of this statement, so the file is
      // complete before the commands read it.
      std::ofstream(snapshot_file(), std::ios::binary) << *c.file;
    }
    log::testing::CaptureOutput capture;
    const InvokeReply list = run->call("get_startup_apps");
    EXPECT_EQ(list.status, c.list.empty() ? ReplyStatus::kError : ReplyStatus::kOk);
    EXPECT_EQ(list.body, c.list.empty() ? kListFailure : c.list);
    const InvokeReply summary = run->call("get_startup_apps_summary", R"({"skipLogging":false})");
    EXPECT_EQ(summary.status, c.summary.empty() ? ReplyStatus::kError : ReplyStatus::kOk);
    EXPECT_EQ(summary.body, c.summary.empty() ? kSummaryFailure : c.summary);
    // The list and the summary each read the snapshot once.
    if (!c.warning.empty()) {
      EXPECT_EQ(capture.find(log::Level::warn, c.warning).size(), 2u);
    }
    // Only the list command warns when it answers from the snapshot. The summary is silent, so a
    // usable snapshot gives one line for the two calls.
    EXPECT_EQ(capture.find(log::Level::warn, "Serving startup apps from durable snapshot").size(),
              c.list.empty() ? 0u : 1u);
    // An unusable snapshot is left on disk, and a failed listing does not create one.
    EXPECT_EQ(std::filesystem::exists(snapshot_file()), c.file.has_value());
  }
}

TEST_F(StartupSnapshotFallbackTest, ACacheThatCannotBeOpenedIsEachCommandsErrorWithoutASnapshot) {
  // A live enumeration would list this entry; once the program has started, folders stand where
  // the cache files belong, so their stores cannot be opened; no snapshot was saved yet.
  value(kRunKey, "Alpha", "C:\\Tools\\alpha.exe");
  const struct {
    const char* command;
    const char* file;
    std::string_view message;
  } cases[] = {
      {"get_startup_apps", "startup_apps_cache.bin", "Failed to initialize startup apps cache: "},
      {"get_startup_apps_summary", "startup_apps_summary_cache.bin",
       "Failed to initialize startup apps summary cache: "},
  };
  // The run has to start before the folders are made, so that set-up succeeds and the failure
  // appears only when a command opens its store.
  const auto run = start(true);
  // Both paths are blocked before either command is called, hence two loops. create_directories
  // makes a folder with the cache file's own name.
  for (const auto& c : cases) {
    std::filesystem::create_directories(data_.path() / "cache" / "booster" / c.file);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const InvokeReply reply = run->call(c.command);
    ASSERT_EQ(reply.status, ReplyStatus::kError) << reply.body;
    const json::Value error = json::parse_value(reply.body).value();
    EXPECT_EQ(error["kind"], "Cache");
    const std::string message = error["message"]["message"].get<std::string>();
    // Only the beginning is compared, because the text after the last colon gives the reason for
    // the failed open, which may differ between systems.
    EXPECT_TRUE(message.starts_with(std::string(c.message) +
                                    "Operation failed: Failed to open cache store cache/booster/" +
                                    c.file + ": "))
        << message;
  }
  // The machine could have been enumerated, yet no snapshot appears: the commands stop at the
  // cache error before any list is saved.
  EXPECT_FALSE(std::filesystem::exists(snapshot_file()));
}

TEST_F(StartupSnapshotFallbackTest, BeforeSetUpBothCommandsAnswerThatTheCacheCannotBeReached) {
  // A live enumeration would list this entry.
  value(kRunKey, "Alpha", "C:\\Tools\\alpha.exe");
  // The two cases differ in how far the program got: either no context is managed at all, or one
  // is present whose cache manager has not been initialized.
  const struct {
    const char* name;
    bool with_context;
    std::string_view message;
  } cases[] = {
      {"no context", false, "AppContext not available"},
      {"a context before set-up", true,
       "Failed to resolve cache manager: Unexpected error: Cache manager not initialized"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The run is put together by hand because start() would install a complete context, which is
    // the very thing that has to be absent here.
    ProgramRun run;
    if (c.with_context) {
      run.app.state().manage(context::create_app_context("", "", "", runtime_, clock_));
    }
    run.app.state().manage<context::FeatureGate>(gate_);
    // The machine is provided, so the error cannot be blamed on a failed enumeration.
    run.app.state().manage(std::shared_ptr<windows::Machine>(sim_, &sim_->machine()));
    run.table = std::make_unique<commands::CommandTable>(runtime_);
    ASSERT_TRUE(install_startup_apps(*run.table, run.app).empty());
    const std::string expected =
        R"({"kind":"Cache","message":{"message":")" + std::string(c.message) + R"("}})";
    // Both commands must give the same text, without the per-command prefix seen in the other
    // failures, and neither may fall back to a live listing.
    for (const char* command : {"get_startup_apps", "get_startup_apps_summary"}) {
      const InvokeReply reply = run.call(command);
      EXPECT_EQ(reply.status, ReplyStatus::kError) << command;
      EXPECT_EQ(reply.body, expected) << command;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(data_.path() / "state"));
}

}  // namespace
}  // namespace pelmor::booster::startup_snapshot_fallback
