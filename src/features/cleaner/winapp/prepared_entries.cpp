#include "features/cleaner/winapp/prepared_entries.hpp"

#include <chrono>
#include <sstream>

#include "core/log/log.hpp"
#include "features/cleaner/winapp/parser.hpp"

namespace pelmor::cleaner {
namespace {

constexpr std::string_view kPreparedEntriesTarget = "pelmor::features::cleaner::winapp::parser";

std::int64_t whole_milliseconds(std::chrono::steady_clock::duration elapsed) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

std::string debug_form(const FileKeyInfo& key) {
  std::ostringstream out;
  out << key;
  return std::move(out).str();
}

}  // namespace

const std::vector<CleanupEntry>& parsed_cleanup_entries() {
  // A function-local static: initialised once, and concurrent first callers wait for it.
  static const std::vector<CleanupEntry> PARSED_CLEANUP_ENTRIES = parse_winapp2_content();
  return PARSED_CLEANUP_ENTRIES;
}

RuleDatabase::RuleDatabase(std::shared_ptr<windows::Machine> machine, const base::Clock& clock)
    : machine_(std::move(machine)), path_variables_(*machine_), detection_cache_(clock) {}

void resolve_entry_paths(PathVariables& variables, CleanupEntry& entry) {
  PELMOR_LOG_TRACE(kPreparedEntriesTarget, "Resolving paths for cleanup entry",
                   log::field("entry_name", entry.name));
  for (std::size_t i = 0; i < entry.file_keys.size(); ++i) {
    PELMOR_LOG_DEBUG(kPreparedEntriesTarget, "Original FileKey", log::field("index", i),
                     log::field("original_key", debug_form(entry.file_keys[i])));
  }
  for (FileKeyInfo& key : entry.file_keys) {
    key.base_path = replace_path_variables(variables, key.base_path);
  }
  for (std::size_t i = 0; i < entry.detection.files.size(); ++i) {
    PELMOR_LOG_DEBUG(kPreparedEntriesTarget, "Original detection file", log::field("index", i),
                     log::field("original_file", entry.detection.files[i]));
  }
  for (std::string& file : entry.detection.files) file = replace_path_variables(variables, file);
  for (ExcludeKeyInfo& key : entry.exclude_keys) {
    std::string resolved = replace_path_variables(variables, key.base_path);
    PELMOR_LOG_TRACE(kPreparedEntriesTarget, "Resolved ExcludeKey path",
                     log::field("original", key.base_path), log::field("resolved", resolved));
    key.base_path = std::move(resolved);
  }
}

base::Result<std::vector<CleanupEntry>, std::string> prepare_cleanup_entries(RuleDatabase& rules) {
  PELMOR_LOG_INFO(kPreparedEntriesTarget, "Loading cleanup entries from cache");
  std::vector<CleanupEntry> entries = parsed_cleanup_entries();
  const base::Clock& clock = rules.detection_cache().clock();

  PELMOR_LOG_DEBUG(kPreparedEntriesTarget, "Resolving path variables for all cleanup entries",
                   log::field("entry_count", entries.size()));
  const base::MonoTime resolving = clock.mono_now();
  for (CleanupEntry& entry : entries) resolve_entry_paths(rules.path_variables(), entry);
  PELMOR_LOG_DEBUG(kPreparedEntriesTarget, "Completed resolving paths for all entries",
                   log::field("duration_ms", whole_milliseconds(clock.mono_now() - resolving)));

  PELMOR_LOG_DEBUG(kPreparedEntriesTarget, "Filtering entries by detection criteria",
                   log::field("entry_count_before_filter", entries.size()));
  const base::MonoTime filtering = clock.mono_now();
  DetectionProbes probes{rules.machine().registry(), rules.machine().file_system(),
                         rules.detection_cache()};
  entries = filter_entries_by_detection(probes, std::move(entries));
  PELMOR_LOG_DEBUG(kPreparedEntriesTarget, "Completed filtering entries by detection",
                   log::field("duration_ms", whole_milliseconds(clock.mono_now() - filtering)),
                   log::field("entry_count_after_filter", entries.size()));
  PELMOR_LOG_INFO(kPreparedEntriesTarget, "Prepared cleanup entries (filtered by detection)",
                  log::field("total_parsed", entries.size()));
  return entries;
}

}  // namespace pelmor::cleaner
