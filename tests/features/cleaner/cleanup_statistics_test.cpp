/*
 * Checks how the figures of a cleanup add up over several calls on one result. A dry run and a
 * real clean each fold a category's items into the summary, under a category name and a high-level
 * name at once, while merge_cleanup_summary folds one summary into another. Repeated calls
 * accumulate instead of replacing what is there. Sums that would overflow stop at the largest
 * 64-bit value.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "features/cleaner/cleanup/models.hpp"
#include "features/cleaner/cleanup/processor.hpp"

namespace pelmor::cleaner {
namespace {

ScanResult item(std::string path, std::uint64_t size, bool is_directory = false,
                bool selected = false) {
  ScanResult found;
  found.path = std::move(path);
  found.size = size;
  found.is_directory = is_directory;
  found.selected = selected;
  return found;
}

TEST(CleanupStatisticsTest, ADryRunCountsEveryItemUnderBothKeys) {
  CleanupResult result;
  // Even an empty list must create both map entries with zeros; at() would throw if either were
  // absent.
  simulate_category_cleanup(result, {}, "GoogleChrome", "Browsers");
  EXPECT_EQ(result.summary.category_stats.at("GoogleChrome"), (CategoryStat{0, 0}));
  EXPECT_EQ(result.summary.high_level_stats.at("Browsers"), (CategoryStat{0, 0}));

  // Two files and a folder give a count of 3 and 100 + 50 + 0 = 150 bytes. The second and third
  // items are unselected and are counted too.
  simulate_category_cleanup(
      result, {item("C:\\a", 100, false, true), item("C:\\b", 50), item("C:\\d", 0, true)},
      "GoogleChrome", "Browsers");
  EXPECT_EQ(result.summary.file_count, 2u);
  EXPECT_EQ(result.summary.folder_count, 1u);
  EXPECT_EQ(result.summary.total_size, 150u);
  EXPECT_EQ(result.summary.failed_count, 0u);
  EXPECT_EQ(result.summary.category_stats.at("GoogleChrome"), (CategoryStat{3, 150}));
  EXPECT_EQ(result.summary.high_level_stats.at("Browsers"), (CategoryStat{3, 150}));
  EXPECT_TRUE(result.cleaned_items.empty());
  EXPECT_TRUE(result.failed_items.empty());
}

TEST(CleanupStatisticsTest, RealResultsCountRemovedItemsAndFailedPaths) {
  CleanupResult result;
  // The sizes of the file and the folder add up to 10 + 4096 = 4106. The three failed paths go
  // into failed_count and stay out of the category's count of 2.
  process_category_results(result, {item("C:\\f", 10), item("C:\\d", 4096, true)},
                           {"C:\\x", "C:\\y", "C:\\z"}, "Windows", "System");
  // Same category under another high-level name: Windows keeps its {2, 4106}, Other appears with
  // zeros, and the failures rise from 3 to 4.
  process_category_results(result, {}, {"C:\\w"}, "Windows", "Other");
  EXPECT_EQ(result.summary.file_count, 1u);
  EXPECT_EQ(result.summary.folder_count, 1u);
  EXPECT_EQ(result.summary.total_size, 4106u);
  EXPECT_EQ(result.summary.failed_count, 4u);
  EXPECT_EQ(result.summary.category_stats,
            (CategoryStats{{"Windows", {2, 4106}}}));
  EXPECT_EQ(result.summary.high_level_stats,
            (CategoryStats{{"System", {2, 4106}}, {"Other", {0, 0}}}));
  ASSERT_EQ(result.cleaned_items.size(), 2u);
  EXPECT_EQ(result.cleaned_items[1].path, "C:\\d");
  EXPECT_EQ(result.failed_items,
            (std::vector<std::filesystem::path>{"C:\\x", "C:\\y", "C:\\z", "C:\\w"}));
}

TEST(CleanupStatisticsTest, CountersAndMapEntriesSaturate) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  CleanupSummary target;
  // Plain addition of the incoming 10 would wrap this total round to 8.
  target.total_size = kMax - 1;
  // Count and size are tested separately: unsaturated, kMax + 1 would become 0 and 5 + kMax would
  // become 4.
  target.category_stats["Browsers"] = {kMax, 5};
  CleanupSummary incoming;
  incoming.total_size = 10;
  incoming.failed_count = kMax;
  incoming.category_stats["Browsers"] = {1, kMax};
  // Differs from the other key only in case and must stay a separate entry.
  incoming.category_stats["browsers"] = {0, 0};
  merge_cleanup_summary(target, incoming);
  // The second merge starts from saturated values. It is also the first to overflow failed_count,
  // which reaches kMax exactly in the first merge.
  merge_cleanup_summary(target, incoming);
  EXPECT_EQ(target.total_size, kMax);
  EXPECT_EQ(target.failed_count, kMax);
  EXPECT_EQ(target.category_stats.at("Browsers"), (CategoryStat{kMax, kMax}));
  EXPECT_EQ(target.category_stats.at("browsers"), (CategoryStat{0, 0}));

  CleanupResult result;
  // The same limit applies while items are added one by one: the size sticks at kMax although 7
  // more bytes follow, and the count is still exact.
  process_category_results(result, {item("C:\\a", kMax), item("C:\\b", 7)}, {}, "A", "B");
  EXPECT_EQ(result.summary.total_size, kMax);
  EXPECT_EQ(result.summary.category_stats.at("A"), (CategoryStat{2, kMax}));
}

}  // namespace
}  // namespace pelmor::cleaner
