#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "features/cleaner/cleanup/models.hpp"

// The counters of a cleanup, added to an accumulator the caller owns.
namespace pelmor::cleaner {

// A dry run: every item counted as if removed (selected or not), under both keys; the lists and
// `failed_count` stay as they are.
void simulate_category_cleanup(CleanupResult& accumulator, const std::vector<ScanResult>& items,
                               const std::string& category,
                               const std::string& high_level_category);

// After a removal: the removed items counted under both keys and appended to `cleaned_items`,
// the failed paths added to `failed_count` and appended to `failed_items`.
void process_category_results(CleanupResult& accumulator, std::vector<ScanResult> removed,
                              std::vector<std::filesystem::path> failed,
                              const std::string& category,
                              const std::string& high_level_category);

}  // namespace pelmor::cleaner
