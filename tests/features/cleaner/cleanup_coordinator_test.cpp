// The coordinator over a file system that holds each removal until the test lets it go: the
// shared limit of four per-result tasks, outcomes in the order they finish, and exceptions.
#include "features/cleaner/cleanup/coordinator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/log/testing/capture_output.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/windows/forwarding_file_system.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "features/cleaner/cleanup/target_guard.hpp"

namespace pelmor::cleaner {
namespace {

using namespace std::chrono_literals;

// Forwards to the simulated machine's file system; opening an item for deletion waits until the
// test releases its path, and a path with "boom" in it throws.
class GatedFileSystem final : public windows::ForwardingFileSystem {
 public:
  explicit GatedFileSystem(windows::FileSystem& inner, bool gated) : ForwardingFileSystem(inner), gated_(gated) {}

  base::Result<std::unique_ptr<windows::DeletableItem>, windows::WindowsError> open_for_delete(
      std::string_view path) override {
    if (path.find("boom") != std::string_view::npos) throw std::runtime_error("boom");
    if (gated_) {
      std::unique_lock lock(mutex_);
      waiting_.insert(std::string(path));
      max_waiting_ = std::max(max_waiting_, waiting_.size());
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_.contains(std::string(path)); });
      waiting_.erase(std::string(path));
    }
    return inner_.open_for_delete(path);
  }

  // Waits until `count` removals wait, then lets the one with the greatest path go and answers
  // it; "" when they did not all arrive in time.
  std::string release_greatest_once(std::size_t count) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, 20s, [&] { return waiting_.size() == count; })) return "";
    const std::string path = *waiting_.rbegin();
    released_.insert(path);
    waiting_.erase(path);
    changed_.notify_all();
    return path;
  }

  std::size_t max_waiting() {
    std::lock_guard lock(mutex_);
    return max_waiting_;
  }

 private:
  bool gated_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::string> waiting_;
  std::set<std::string> released_;
  std::size_t max_waiting_ = 0;
};

class CleanupCoordinatorTest : public ::testing::Test {
 protected:
  std::shared_ptr<const CleanupCoordinator> coordinator(windows::FileSystem& files) {
    CleanupCoordinator made{.app = app_,
                            .semaphore = semaphore_,
                            .files = &files,
                            .registry = &sim_.machine().registry(),
                            .findings = findings_,
                            .protected_dirs = protected_cleanup_directories(std::nullopt)};
    return std::make_shared<const CleanupCoordinator>(std::move(made));
  }

  // One result per path, each with that one selected file, seeded and recorded.
  std::vector<CleanupScanResult> results(const std::vector<std::string>& paths,
                                         std::string category) {
    std::vector<CleanupScanResult> made;
    for (const std::string& path : paths) {
      EXPECT_TRUE(sim_.files().put(path, {.size = 1}));
      CleanupScanResult result;
      result.entry_name = path;
      result.category = category;
      result.high_level_category = "System";
      ScanResult item;
      item.path = path;
      item.size = 1;
      item.selected = true;
      result.items.push_back(item);
      findings_->record(result);
      made.push_back(std::move(result));
    }
    return made;
  }

  runtime::Runtime runtime_;
  commands::AppHandle app_;
  windows::sim::SimMachine sim_;
  std::shared_ptr<CleanerSemaphore> semaphore_ = std::make_shared<CleanerSemaphore>();
  std::shared_ptr<ScanFindings> findings_ = std::make_shared<ScanFindings>();
};

std::vector<std::string> cleaned_paths(const CleanupResult& result) {
  std::vector<std::string> paths;
  for (const ScanResult& item : result.cleaned_items) paths.push_back(item.path.string());
  return paths;
}

TEST_F(CleanupCoordinatorTest, TwoCallsShareFourPermitsAndReplyInCompletionOrder) {
  GatedFileSystem gated(sim_.machine().file_system(), true);
  const auto shared = coordinator(gated);
  std::vector<std::string> first, second;
  for (int i = 0; i < 6; ++i) {
    first.push_back("C:\\Jobs\\a" + std::to_string(i) + ".tmp");
    second.push_back("C:\\Jobs\\b" + std::to_string(i) + ".tmp");
  }
  auto start = [&](std::vector<CleanupScanResult> list) {
    return std::async(std::launch::async, [this, shared, list = std::move(list)]() mutable {
      return runtime::block_on(runtime_,
                               clean_scan_results_coordinated(shared, std::move(list)));
    });
  };
  auto one = start(results(first, "First"));
  auto two = start(results(second, "Second"));

  std::vector<std::string> released;
  for (std::size_t left = 12; left > 0; --left) {
    const std::string path = gated.release_greatest_once(std::min<std::size_t>(4, left));
    ASSERT_FALSE(path.empty()) << "the removals did not arrive, " << left << " left";
    released.push_back(path);
    // Its task has ended once its permit is back: taken by the next task when one waits (whose
    // removal then arrives), else free.
    if (left <= 4) {
      const auto deadline = std::chrono::steady_clock::now() + 20s;
      while (semaphore_->available() != 4 - (left - 1) &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
      }
      ASSERT_EQ(semaphore_->available(), 4 - (left - 1));
    }
  }
  auto first_result = one.get();
  auto second_result = two.get();
  ASSERT_TRUE(first_result);
  ASSERT_TRUE(second_result);
  EXPECT_EQ(gated.max_waiting(), 4u);

  // Each reply lists its outcomes in the order their tasks finished.
  std::vector<std::string> first_order, second_order;
  for (const std::string& path : released) {
    (path.find("\\a") != std::string::npos ? first_order : second_order).push_back(path);
  }
  EXPECT_EQ(cleaned_paths(*first_result), first_order);
  EXPECT_EQ(cleaned_paths(*second_result), second_order);
  EXPECT_NE(first_order, first);
  EXPECT_EQ(first_result->summary.category_stats.at("First"), (CategoryStat{6, 6}));
  EXPECT_EQ(second_result->summary.file_count, 6u);
}

TEST_F(CleanupCoordinatorTest, AnItemsExceptionFailsThatItemAlone) {
  GatedFileSystem throwing(sim_.machine().file_system(), false);
  std::vector<CleanupScanResult> list = results({"C:\\Jobs\\a.tmp", "C:\\Jobs\\boom.tmp"}, "W");
  // One result of three items, the middle one throwing.
  auto more = results({"C:\\Jobs\\c.tmp"}, "W");
  list[0].items.push_back(list[1].items[0]);
  list[0].items.push_back(more[0].items[0]);
  list.resize(1);
  log::testing::CaptureOutput capture;
  auto cleaned =
      runtime::block_on(runtime_, clean_scan_results_coordinated(coordinator(throwing), list));
  ASSERT_TRUE(cleaned);
  EXPECT_EQ(cleaned_paths(*cleaned),
            (std::vector<std::string>{"C:\\Jobs\\a.tmp", "C:\\Jobs\\c.tmp"}));
  EXPECT_EQ(cleaned->failed_items, std::vector<std::filesystem::path>{"C:\\Jobs\\boom.tmp"});
  EXPECT_EQ(cleaned->summary.failed_count, 1u);
  EXPECT_EQ(capture.find(log::Level::error, "Cleanup item removal ended by an exception").size(),
            1u);
}

// '/' is a legal character in a key's name. The record of findings read it as '\', so a request
// naming the slash key passed as the reported one and the slash key was deleted in its place.
TEST_F(CleanupCoordinatorTest, OnlyTheRegistryKeyTheScanReportedIsDeleted) {
  using windows::RegistryRoot;
  windows::Registry& registry = sim_.machine().registry();
  const std::string slashed = "Software\\Microsoft/Direct3D/MostRecentApplication";
  const std::string reported = "Software\\Microsoft\\Direct3D\\MostRecentApplication";
  ASSERT_TRUE(registry.create_key(RegistryRoot::current_user, slashed));
  ASSERT_TRUE(registry.create_key(RegistryRoot::current_user, reported));
  CleanupScanResult scanned;
  scanned.entry_name = "DirectX";
  scanned.category = "System";
  scanned.high_level_category = "System";
  scanned.registry_keys = {{.path = "HKCU\\" + reported, .is_full_key = true, .subkey_or_value = std::nullopt}};
  findings_->record(scanned);
  GatedFileSystem files(sim_.machine().file_system(), false);
  const auto clean = [&](std::string path) {
    CleanupScanResult asked = scanned;
    asked.registry_keys[0].path = std::move(path);
    auto cleaned = runtime::block_on(runtime_, clean_scan_results_coordinated(
                                                   coordinator(files), {std::move(asked)}));
    EXPECT_TRUE(cleaned);
    return cleaned ? cleaned->summary.failed_count : 0;
  };
  EXPECT_EQ(clean("HKCU\\" + slashed), 1u);
  EXPECT_EQ(clean("hkey_current_user\\" + slashed), 1u);
  EXPECT_TRUE(registry.open_key(RegistryRoot::current_user, slashed));
  EXPECT_TRUE(registry.open_key(RegistryRoot::current_user, reported));
  // The reported key in another letter case, with a doubled separator, is the reported one.
  EXPECT_EQ(clean("HKCU\\SOFTWARE\\\\microsoft\\Direct3D\\MostRecentApplication"), 0u);
  EXPECT_FALSE(registry.open_key(RegistryRoot::current_user, reported));
  EXPECT_TRUE(registry.open_key(RegistryRoot::current_user, slashed));
  // Gone from the record with the key: asked again, it was not reported.
  EXPECT_EQ(clean("HKCU\\" + reported), 1u);
}

// A reported key that is gone by the time it is cleaned is not found, not counted as deleted.
TEST_F(CleanupCoordinatorTest, AReportedKeyThatIsNotThereIsNotFound) {
  CleanupScanResult scanned;
  scanned.entry_name = "Gone";
  scanned.category = "System";
  scanned.high_level_category = "System";
  scanned.registry_keys = {{.path = "HKCU\\Software\\Vendor\\Gone", .is_full_key = true, .subkey_or_value = std::nullopt}};
  findings_->record(scanned);
  GatedFileSystem files(sim_.machine().file_system(), false);
  log::testing::CaptureOutput capture;
  auto cleaned =
      runtime::block_on(runtime_, clean_scan_results_coordinated(coordinator(files), {scanned}));
  ASSERT_TRUE(cleaned);
  EXPECT_EQ(cleaned->summary.failed_count, 0u);
  EXPECT_TRUE(capture.contains(log::Level::debug, "Registry key not found"));
  EXPECT_FALSE(capture.contains(log::Level::debug, "Successfully deleted registry key tree"));
}

TEST_F(CleanupCoordinatorTest, AClosedSemaphoreEndsTheCallWithItsError) {
  GatedFileSystem files(sim_.machine().file_system(), false);
  semaphore_->close();
  auto cleaned = runtime::block_on(
      runtime_, clean_scan_results_coordinated(coordinator(files), results({"C:\\J\\x"}, "W")));
  ASSERT_FALSE(cleaned);
  EXPECT_EQ(cleaned.error().display(),
            "Cleaner error: Unexpected error: Cleanup semaphore closed unexpectedly");
  EXPECT_TRUE(sim_.files().exists("C:\\J\\x"));
}

}  // namespace
}  // namespace pelmor::cleaner
