// The multi-entry scans on the real machine under Wine: a tree in a fresh temporary folder and a
// key under HKCU\Software\pelmor-test, a scan cancelled from a second task while it runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <mutex>

#include "core/base/utf.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/windows/real_machine.hpp"
#include "features/cleaner/scanner/coordinator.hpp"
#include "support/temp_folder.hpp"
#include "support/win32/real_files.hpp"

namespace pelmor::cleaner {
namespace {

using testing::utf8;

using windows::RegistryRoot;

constexpr std::string_view kScanRunnersKeys = "Software\\pelmor-test\\scan-runners";

// Records the events; at the first "entry_complete" it has a second task cancel the session and
// waits until that task has done so.
class CancellingSink final : public core::EventSink {
 public:
  CancellingSink(runtime::Runtime& runtime, std::shared_ptr<CleanupScanState> sessions)
      : runtime_(runtime), sessions_(std::move(sessions)) {}

  base::Result<void, std::string> emit(std::string_view name, std::string payload) override {
    const bool first_end =
        payload.find(R"("stage":"entry_complete")") != std::string::npos && !cancelled_;
    {
      std::lock_guard lock(mutex_);
      events_.push_back(std::string(name) + " " + payload);
    }
    if (first_end) {
      cancelled_ = true;
      auto done = std::make_shared<std::promise<void>>();
      auto finished = done->get_future();
      runtime::spawn(runtime_, cancel_all(sessions_, done));
      finished.wait();
    }
    return {};
  }

  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  static asio::awaitable<void> cancel_all(std::shared_ptr<CleanupScanState> sessions,
                                          std::shared_ptr<std::promise<void>> done) {
    (void)cancel_scan_sessions(*sessions, std::nullopt);
    done->set_value();
    co_return;
  }

  runtime::Runtime& runtime_;
  std::shared_ptr<CleanupScanState> sessions_;
  std::mutex mutex_;
  std::vector<std::string> events_;
  bool cancelled_ = false;
};

TEST(RealScanRunners, AScanOfARealTreeStopsWhenASecondTaskCancelsIt) {
  auto machine = std::make_shared<windows::Machine>(windows::make_real_machine());
  pelmor::testing::TempFolder folder;
  pelmor::testing::write_text(folder / "a.log", "12");
  pelmor::testing::write_text(folder / "sub" / "b.log", "1234");
  (void)machine->registry().delete_tree(RegistryRoot::current_user, kScanRunnersKeys);
  ASSERT_TRUE(machine->registry().create_key(RegistryRoot::current_user,
                                             std::string(kScanRunnersKeys) + "\\Found"));

  runtime::Runtime runtime;
  commands::AppHandle app;
  ASSERT_TRUE(app.state().manage<windows::Machine>(machine));
  ScanEnvironment environment = scan_environment(app);
  auto sink = std::make_shared<CancellingSink>(runtime, environment.sessions);
  environment.events = sink;

  std::vector<CleanupEntry> entries;
  for (int i = 0; i < 6; ++i) {
    CleanupEntry entry;
    entry.name = "Real Logs " + std::to_string(i);
    entry.category = Category::Applications;
    entry.high_level_category = HighLevelCategory::Applications;
    entry.file_keys = {{.base_path = utf8(folder.path()),
                        .file_patterns = {"*.log"},
                        .recurse = true,
                        .remove_self = false}};
    entry.reg_keys = {"HKCU\\" + std::string(kScanRunnersKeys) + "\\Found"};
    entries.push_back(std::move(entry));
  }
  // The parallel runner over the same tree first: every entry reports the same files.
  ScanEnvironment quiet = environment;
  quiet.events = nullptr;
  auto all = runtime::block_on(runtime, run_cleanup_scan(quiet, entries, std::nullopt));
  ASSERT_TRUE(all) << all.error().display();
  ASSERT_EQ(all->size(), entries.size());
  for (const CleanupScanResult& result : *all) {
    EXPECT_EQ(result.total_size, 6u);
    EXPECT_EQ(result.registry_keys.size(), 1u);
  }

  auto results = runtime::block_on(
      runtime, run_cleanup_scan_with_progress(environment, std::move(entries), std::nullopt));
  (void)machine->registry().delete_tree(RegistryRoot::current_user, "Software\\pelmor-test");
  ASSERT_TRUE(results) << results.error().display();
  ASSERT_EQ(results->size(), 1u);
  EXPECT_EQ((*results)[0].entry_name, "Real Logs 0");
  EXPECT_EQ((*results)[0].items.size(), 2u);
  // The first entry's start and end, nothing after the cancel.
  EXPECT_EQ(sink->events().size(), 2u);
  EXPECT_TRUE(environment.sessions->empty());
}

}  // namespace
}  // namespace pelmor::cleaner
