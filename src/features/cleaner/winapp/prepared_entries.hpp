#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/base/clock.hpp"
#include "core/base/result.hpp"
#include "core/windows/machine.hpp"
#include "features/cleaner/utils/path_utils.hpp"
#include "features/cleaner/winapp/detection.hpp"
#include "features/cleaner/winapp/models.hpp"

namespace pelmor::cleaner {

// The built-in rules as parsed, in text order: parsed at the first call in the process (callers
// arriving meanwhile wait for that one parse), then shared read-only until the process ends.
const std::vector<CleanupEntry>& parsed_cleanup_entries();

// What the rule list of one machine needs beyond the parsed rules: the machine, its path
// variables (resolved once) and the detection decisions (kept five minutes by `clock`'s
// monotonic time). The program keeps one, as managed state.
class RuleDatabase {
 public:
  explicit RuleDatabase(std::shared_ptr<windows::Machine> machine,
                        const base::Clock& clock = base::system_clock());

  windows::Machine& machine() { return *machine_; }
  PathVariables& path_variables() { return path_variables_; }
  DetectionCache& detection_cache() { return detection_cache_; }

 private:
  std::shared_ptr<windows::Machine> machine_;
  PathVariables path_variables_;
  DetectionCache detection_cache_;
};

// Every path variable in the entry's DetectFile paths and in the base paths of its FileKeys and
// ExcludeKeys (REG ones too) replaced; everything else left as parsed.
void resolve_entry_paths(PathVariables& variables, CleanupEntry& entry);

// A fresh copy of the parsed rules with their paths resolved for this machine's user, keeping
// only the entries whose application is detected, in text order. The error is never produced;
// callers that show one keep their own texts for it.
base::Result<std::vector<CleanupEntry>, std::string> prepare_cleanup_entries(RuleDatabase& rules);

}  // namespace pelmor::cleaner
