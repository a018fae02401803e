// The scan of one cleanup entry over the simulated machine.
#include "features/cleaner/scanner/file_scanner.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "core/log/testing/capture_output.hpp"
#include "core/windows/sim/sim_machine.hpp"

namespace pelmor::cleaner {
namespace {

using ::testing::ElementsAre;

FileKeyInfo rule(std::string base, std::vector<std::string> patterns, bool recurse = false) {
  return {.base_path = std::move(base),
          .file_patterns = std::move(patterns),
          .recurse = recurse,
          .remove_self = false};
}

class FileScannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& tree = sim.files();
    ASSERT_TRUE(tree.put("C:\\S\\b.log", {.size = 1}));
    ASSERT_TRUE(tree.put("C:\\S\\a.log", {.size = 2}));
    ASSERT_TRUE(tree.put("C:\\S\\x\\B.log", {.size = 4}));
    ASSERT_TRUE(tree.put("C:\\S\\x\\t.tmp", {.size = 8}));
    ASSERT_TRUE(tree.put("C:\\S\\cookies.txt", {.size = 16}));
    ASSERT_TRUE(tree.put("C:\\Big\\one", {.size = std::numeric_limits<std::uint64_t>::max() - 1}));
    ASSERT_TRUE(tree.put("C:\\Big\\two", {.size = 5}));
    ASSERT_TRUE(sim.machine().registry().create_key(windows::RegistryRoot::current_user,
                                                    "Software\\Vendor"));
    entry.name = "Vendor Logs";
    entry.category = Category::Applications;
    entry.high_level_category = HighLevelCategory::Applications;
    entry.subcategory_name = "Vendor";
  }

  core::DomainResult<CleanupScanResult> scan(std::shared_ptr<const std::atomic<bool>> cancel = {}) {
    return scan_cleanup_entry_files(sim.machine().file_system(), sim.machine().registry(), entry,
                                    std::move(cancel));
  }

  static std::vector<std::string> paths(const CleanupScanResult& result) {
    std::vector<std::string> list;
    for (const ScanResult& item : result.items) list.push_back(item.path.string());
    return list;
  }

  windows::sim::SimMachine sim;
  CleanupEntry entry;
};

TEST_F(FileScannerTest, MergesRulesSortsByNameAndAddsUp) {
  entry.file_keys = {rule("C:\\S", {"*.log"}, true), rule("c:\\s", {"*"}, false)};
  entry.reg_keys = {"HKCU\\Software\\Vendor", "HKCU\\Software\\Missing"};
  auto result = scan();
  ASSERT_TRUE(result) << result.error().display();
  // Byte order: upper case first; the second rule's copies of the same files are dropped.
  EXPECT_THAT(paths(*result),
              ElementsAre("C:\\S\\x\\B.log", "C:\\S\\a.log", "C:\\S\\b.log", "c:\\s\\cookies.txt"));
  EXPECT_EQ(result->total_size, 1u + 2 + 4 + 16);
  EXPECT_EQ(result->total_selected_size, 1u + 2 + 4);  // the cookie file is a warning
  EXPECT_EQ(result->total_selected_count, 3u);
  ASSERT_EQ(result->registry_keys.size(), 1u);
  EXPECT_EQ(result->registry_keys[0].path, "HKCU\\Software\\Vendor");
  EXPECT_EQ(result->entry_name, "Vendor Logs");
  EXPECT_EQ(result->category, "Applications");
  EXPECT_EQ(result->item_name, "Logs");
  EXPECT_EQ(result->subcategory_name, std::optional<std::string>("Vendor"));
}

TEST_F(FileScannerTest, EachRuleEntersFoldersAfresh) {
  entry.file_keys = {rule("C:\\S", {"*.log"}, true), rule("C:\\S", {"*.tmp"}, true)};
  auto result = scan();
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_THAT(paths(*result),
              ElementsAre("C:\\S\\x\\B.log", "C:\\S\\a.log", "C:\\S\\b.log", "C:\\S\\x\\t.tmp"));
}

TEST_F(FileScannerTest, LongNamesSortByEveryByte) {
  // Names that agree in their first eight bytes or are a prefix of another, and a name that
  // starts outside ASCII.
  for (const char* name : {"longname_b", "\xc3\xa9t\xc3\xa9.txt", "longname_a1", "long", "Z",
                           "longname_a", "longnam"}) {
    ASSERT_TRUE(sim.files().put(std::string("C:\\Order\\") + name, {.size = 1}));
  }
  entry.file_keys = {rule("C:\\Order", {"*"})};
  auto result = scan();
  ASSERT_TRUE(result) << result.error().display();
  std::vector<std::string> names;
  for (const ScanResult& item : result->items) names.push_back(item.name);
  EXPECT_THAT(names, ElementsAre("Z", "long", "longnam", "longname_a", "longname_a1", "longname_b",
                                 "\xc3\xa9t\xc3\xa9.txt"));
}

TEST_F(FileScannerTest, TotalsSaturate) {
  entry.file_keys = {rule("C:\\Big", {"*"})};
  auto result = scan();
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->items.size(), 2u);
  EXPECT_EQ(result->total_size, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(result->total_selected_size, std::numeric_limits<std::uint64_t>::max());
}

TEST_F(FileScannerTest, RegistryOnlyEmptyAndCancelled) {
  entry.file_keys = {rule("C:\\Nowhere", {"*"})};
  entry.reg_keys = {"HKCU\\Software\\Vendor"};
  auto registry_only = scan();
  ASSERT_TRUE(registry_only) << registry_only.error().display();
  EXPECT_TRUE(registry_only->items.empty());
  EXPECT_EQ(registry_only->total_size, 0u);

  entry.reg_keys = {"HKCU\\Software\\Missing"};
  log::testing::CaptureOutput capture;
  auto empty = scan();
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().domain(), core::Domain::kCleaner);
  EXPECT_EQ(empty.error().error().message(), "Skipped entry Vendor Logs - contains no items");
  EXPECT_TRUE(capture.contains(log::Level::debug, "Skipping entry result"));

  auto cancel = std::make_shared<std::atomic<bool>>(true);
  auto cancelled = scan(cancel);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().error().kind(), core::AppError::Kind::kCancelled);
  // Without FileKey rules the flag is never read.
  entry.file_keys.clear();
  entry.reg_keys = {"HKCU\\Software\\Vendor"};
  EXPECT_TRUE(scan(cancel));
}

TEST_F(FileScannerTest, NetworkAndDevicePathsAreNotScanned) {
  ASSERT_TRUE(sim.files().put("\\\\server\\share\\x.log", {.size = 1}));
  log::testing::CaptureOutput capture;
  for (const char* base : {"\\\\server\\share", "\\\\?\\UNC\\server\\share", "//server/share",
                           "\\\\.\\C:", "\\\\?\\GLOBALROOT\\Device"}) {
    entry.file_keys = {rule(base, {"*"})};
    EXPECT_FALSE(scan()) << base;
  }
  EXPECT_EQ(capture.find(log::Level::warn, "Skipping network or device base path").size(), 5u);
  entry.file_keys = {rule("\\\\?\\C:\\S", {"a.log"})};
  auto local = scan();
  ASSERT_TRUE(local) << local.error().display();
  EXPECT_EQ(local->items.size(), 1u);
}

}  // namespace
}  // namespace pelmor::cleaner
