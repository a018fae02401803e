#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "features/uninstaller/applications/software/model.hpp"

// The confidence score of a leftover candidate: how closely its name resembles the removed
// application's, where it lies, and which other installed applications it resembles too.
namespace pelmor::uninstaller {

struct LeftoverScore {
  std::int32_t score = 0;
  // Display names of the other installed applications the candidate resembles, in list order.
  std::vector<std::string> matched_apps;
  friend bool operator==(const LeftoverScore&, const LeftoverScore&) = default;
};

// Lower-cased; "microsoft", "inc", "corp", "ltd" and "llc" removed wherever they occur; "-", "_"
// and every character neither alphanumeric nor white space made a space; the words joined by
// single spaces.
std::string tokenize_app_name(std::string_view text);

// 0 to 10: 10 for equal names (ASCII case aside), 9 when equal without white space, 6 when one
// holds the other, else from the edit distance (0 below 5).
int name_similarity(std::string_view a, std::string_view b);

// Whether the lower-cased path holds one of the 25 protected system fragments ("\windows\",
// "\system32\", "\recovery\", ...). A path that ends in such a folder's name without a
// backslash does not.
bool is_protected_system_path(std::string_view path);

// The scorer of one search: the target's and every installed application's names tokenised
// once, for the many candidates the walk and the detectors score.
class LeftoverScorer {
 public:
  LeftoverScorer(const InstalledSoftware& target, const std::vector<InstalledSoftware>& installed);
  // `path` is the candidate's full path (lower-cased by the callers), `name` its on-disk name,
  // `depth` the number of its ancestors.
  LeftoverScore score(std::string_view path, std::string_view name, std::int64_t depth) const;

 private:
  struct OtherApp {
    std::string name;
    std::string tokens;
  };
  std::string target_tokens_;
  std::vector<OtherApp> others_;
};

// The score of one candidate, the names tokenised for this call.
LeftoverScore score_leftover_candidate(std::string_view path, std::string_view name,
                                       const InstalledSoftware& target,
                                       const std::vector<InstalledSoftware>& installed,
                                       std::int64_t depth);

// "VeryHigh" from 15, "High" from 10, "Medium" from 5, "Low" from 0, else "VeryLow".
std::string_view confidence_level_for(std::int32_t confidence);

// The number of ancestors of a path: 1 for c:\foo, 2 for c:\foo\bar, 0 for a root.
std::int64_t leftover_path_depth(std::string_view path);

}  // namespace pelmor::uninstaller
