/*
 * Adds up cleanup outcomes: totals, per-category statistics and the lists of cleaned and failed
 * items. Every addition to a count or size ends in one saturating add, so a sum can stick at its
 * maximum but never wrap to a small number. Merging works in place on a target the caller owns,
 * and nothing here locks it.
 */
#include "features/cleaner/cleanup/models.hpp"

#include <limits>
#include <utility>

#include "core/log/log.hpp"

namespace pelmor::cleaner {
namespace {

constexpr std::string_view kModelsTarget = "pelmor::features::cleaner::cleanup::coordinator";

// Keys found on both sides add up and new ones are taken over: A with count 2 merged with A 3 and
// B 1 gives A 5 and B 1.
void merge_stats(CategoryStats& target, const CategoryStats& incoming) {
  for (const auto& [key, stat] : incoming) add_category_stat(target, key, stat.count, stat.size);
}

}  // namespace

void add_saturating(std::uint64_t& total, std::uint64_t amount) {
  // Compares against the room left, because total + amount could itself wrap. With total at
  // 2^64-10 the room is 9: adding 9 reaches the maximum exactly, adding 20 is held there.
  total = amount > std::numeric_limits<std::uint64_t>::max() - total
              ? std::numeric_limits<std::uint64_t>::max()
              : total + amount;
}

void add_category_stat(CategoryStats& stats, const std::string& key, std::uint64_t count,
                       std::uint64_t size) {
  // Creates the entry for a key seen for the first time, so even a zero count and size leaves the
  // category present.
  CategoryStat& stat = stats[key];
  add_saturating(stat.count, count);
  add_saturating(stat.size, size);
}

void merge_cleanup_summary(CleanupSummary& target, const CleanupSummary& incoming) {
  add_saturating(target.file_count, incoming.file_count);
  add_saturating(target.folder_count, incoming.folder_count);
  add_saturating(target.total_size, incoming.total_size);
  add_saturating(target.failed_count, incoming.failed_count);
  merge_stats(target.category_stats, incoming.category_stats);
  merge_stats(target.high_level_stats, incoming.high_level_stats);
}

// Takes the outcome by value so that its items and paths can be moved across. The summary is
// merged from the outcome's own numbers and not recounted from the lists, so an outcome with empty
// lists still counts.
void merge_cleanup_result(CleanupResult& target, CleanupResult outcome) {
  target.cleaned_items.reserve(target.cleaned_items.size() + outcome.cleaned_items.size());
  for (ScanResult& item : outcome.cleaned_items) target.cleaned_items.push_back(std::move(item));
  target.failed_items.reserve(target.failed_items.size() + outcome.failed_items.size());
  for (auto& path : outcome.failed_items) target.failed_items.push_back(std::move(path));
  merge_cleanup_summary(target.summary, outcome.summary);
}

// Reads only the summaries, not the item lists; an empty vector gives a default summary.
CleanupSummary generate_cleanup_summary(const std::vector<CleanupResult>& results) {
  PELMOR_LOG_INFO(kModelsTarget, "Generating cleanup summary",
                  log::field("result_count", results.size()));
  CleanupSummary total;
  for (const CleanupResult& result : results) merge_cleanup_summary(total, result.summary);
  PELMOR_LOG_DEBUG(
      kModelsTarget, "Cleanup summary generated", log::field("file_count", total.file_count),
      log::field("folder_count", total.folder_count), log::field("total_size", total.total_size),
      log::field("failed_count", total.failed_count));
  return total;
}

}  // namespace pelmor::cleaner
