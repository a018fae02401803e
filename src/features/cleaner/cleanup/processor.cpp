/*
 * Folds one category's items into a running cleanup report, either as a forecast or after a real
 * removal. Both entry points reduce the items to a small tally with count_items, and add_counts
 * then puts that tally into the summary and its two breakdown maps. Calling them once per category
 * on the same accumulator builds up the whole report. In the logs, the file, folder and category
 * figures are the category's own, while total_size is the running sum.
 */
#include "features/cleaner/cleanup/processor.hpp"

#include <utility>

#include "core/log/log.hpp"

namespace pelmor::cleaner {
namespace {

constexpr std::string_view kProcessorTarget = "pelmor::features::cleaner::cleanup::processor";

struct Counted {
  std::uint64_t files = 0;
  std::uint64_t folders = 0;
  std::uint64_t bytes = 0;
};

// An item counts as one folder or one file by its flag, and its size goes into the bytes either
// way. Two files of 10 and 20 bytes and a folder of 5 give files 2, folders 1, bytes 35. An empty
// list gives zeros.
Counted count_items(const std::vector<ScanResult>& items) {
  Counted counted;
  for (const ScanResult& item : items) {
    add_saturating(item.is_directory ? counted.folders : counted.files, 1);
    add_saturating(counted.bytes, item.size);
  }
  return counted;
}

// `items` is the number of files and folders together, since the maps keep no split between them.
// The same bytes go to the total and to each map, so a map breaks the total down and must not be
// added to it.
void add_counts(CleanupSummary& summary, const Counted& counted, std::uint64_t items,
                const std::string& category, const std::string& high_level_category) {
  add_saturating(summary.file_count, counted.files);
  add_saturating(summary.folder_count, counted.folders);
  add_saturating(summary.total_size, counted.bytes);
  add_category_stat(summary.category_stats, category, items, counted.bytes);
  add_category_stat(summary.high_level_stats, high_level_category, items, counted.bytes);
}

}  // namespace

void simulate_category_cleanup(CleanupResult& accumulator, const std::vector<ScanResult>& items,
                               const std::string& category,
                               const std::string& high_level_category) {
  PELMOR_LOG_DEBUG(kProcessorTarget, "Processing cleanup stats for category (simulation)",
                   log::field("item_count", items.size()), log::field("category", category),
                   log::field("high_level_category", high_level_category));
  const Counted counted = count_items(items);
  add_counts(accumulator.summary, counted, items.size(), category, high_level_category);
  PELMOR_LOG_TRACE(kProcessorTarget, "Updated cleanup stats (simulation)",
                   log::field("file_count", counted.files),
                   log::field("folder_count", counted.folders),
                   log::field("category_size", counted.bytes),
                   log::field("total_size", accumulator.summary.total_size));
}

void process_category_results(CleanupResult& accumulator, std::vector<ScanResult> removed,
                              std::vector<std::filesystem::path> failed,
                              const std::string& category,
                              const std::string& high_level_category) {
  PELMOR_LOG_DEBUG(kProcessorTarget, "Processing cleanup results for category",
                   log::field("cleaned_count", removed.size()),
                   log::field("failed_count", failed.size()), log::field("category", category),
                   log::field("high_level_category", high_level_category));
  // Tallied before the loops below, which move the items out and leave nothing useful to count.
  const Counted counted = count_items(removed);
  add_counts(accumulator.summary, counted, removed.size(), category, high_level_category);
  add_saturating(accumulator.summary.failed_count, failed.size());
  for (ScanResult& item : removed) accumulator.cleaned_items.push_back(std::move(item));
  for (auto& path : failed) accumulator.failed_items.push_back(std::move(path));
  PELMOR_LOG_TRACE(kProcessorTarget, "Updated cleanup result statistics",
                   log::field("file_count", counted.files),
                   log::field("folder_count", counted.folders),
                   log::field("category_size", counted.bytes),
                   log::field("total_size", accumulator.summary.total_size));
}

}  // namespace pelmor::cleaner
