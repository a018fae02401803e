#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "features/cleaner/scanner/models.hpp"

// What a cleanup reports: the removed items, the paths that failed, and the totals with their
// breakdown by category and by high-level category. The records cross the bridge both ways; the
// front end may send back any figures, so every addition saturates at the 64-bit maximum.
namespace pelmor::cleaner {

struct CategoryStat {
  std::uint64_t count = 0;
  std::uint64_t size = 0;

  friend bool operator==(const CategoryStat&, const CategoryStat&) = default;

  static auto json_record() {
    using R = CategoryStat;
    return json::record("CategoryStat",
                        json::required("count", &R::count)
                            .doc(" The number of items in this category."),
                        json::required("size", &R::size)
                            .doc(" The total size in bytes of all items in this category."))
        .doc(
            " Represents the cleanup statistics for a specific category or high-level "
            "category.");
  }
};

using CategoryStats = std::map<std::string, CategoryStat>;

struct CleanupSummary {
  std::uint64_t file_count = 0;
  std::uint64_t folder_count = 0;
  std::uint64_t total_size = 0;
  std::uint64_t failed_count = 0;
  CategoryStats category_stats;
  CategoryStats high_level_stats;

  friend bool operator==(const CleanupSummary&, const CleanupSummary&) = default;

  static auto json_record() {
    using R = CleanupSummary;
    return json::record(
               "CleanupSummary",
               json::required("file_count", &R::file_count)
                   .doc(" The total number of files cleaned."),
               json::required("folder_count", &R::folder_count)
                   .doc(" The total number of folders cleaned."),
               json::required("total_size", &R::total_size)
                   .doc(" The total size in bytes that was cleaned."),
               json::required("failed_count", &R::failed_count)
                   .doc(" The total number of items that failed to be cleaned."),
               json::required("category_stats", &R::category_stats)
                   .doc(" A map of category names to their respective cleanup statistics."),
               json::required("high_level_stats", &R::high_level_stats)
                   .doc(
                       " A map of high-level category names to their respective cleanup "
                       "statistics."))
        .doc(
            " Represents the summary of a cleaning operation.\n Contains counts of files and "
            "folders processed, and total size cleaned.");
  }
};

struct CleanupResult {
  std::vector<ScanResult> cleaned_items;
  std::vector<std::filesystem::path> failed_items;
  CleanupSummary summary;

  friend bool operator==(const CleanupResult&, const CleanupResult&) = default;

  static auto json_record() {
    using R = CleanupResult;
    return json::record(
               "CleanupResult",
               json::required("cleaned_items", &R::cleaned_items)
                   .doc(" The path and details of items that were successfully cleaned."),
               json::required("failed_items", &R::failed_items)
                   .doc(" The path and details of items that failed to be cleaned."),
               json::required("summary", &R::summary)
                   .doc(" A summary of the entire cleanup operation."))
        .doc(
            " Represents the results of a cleanup operation on multiple items.\n Contains the "
            "items that were successfully cleaned, those that failed,\n and a summary of the "
            "entire operation.");
  }
};

// total += amount, held at the 64-bit maximum.
void add_saturating(std::uint64_t& total, std::uint64_t amount);

// Adds `count` items of `size` bytes under `key`, making the entry (also for 0 and 0) when the
// map has none of exactly that text.
void add_category_stat(CategoryStats& stats, const std::string& key, std::uint64_t count,
                       std::uint64_t size);

// Adds `incoming` into `target`: the four counters, and every key of both maps (a missing key
// made with 0 and 0 first). Keys only in `target` keep their values.
void merge_cleanup_summary(CleanupSummary& target, const CleanupSummary& incoming);

// Appends the outcome's lists to `target`'s, in their order, and merges its summary.
void merge_cleanup_result(CleanupResult& target, CleanupResult outcome);

// The sum of the summaries as received; the item lists are not looked at.
CleanupSummary generate_cleanup_summary(const std::vector<CleanupResult>& results);

}  // namespace pelmor::cleaner
