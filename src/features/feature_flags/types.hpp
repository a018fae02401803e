#pragma once

// The feature-flag records: one user's flags as the analytics service evaluated them, over the
// fixed table of 24 flag keys, and the pure operations around them (building a snapshot from
// the service's answer, the person properties of the request, the keys a gate misses).

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/clock.hpp"
#include "core/base/result.hpp"
#include "core/json/json.hpp"

namespace pelmor::account {
struct User;
}

namespace pelmor::feature_flags {

// Every flag key the program knows, in ascending byte order: the order of a snapshot's entries.
inline constexpr std::array<std::string_view, 24> kFeatureFlagKeys = {
    "booster",
    "booster_dns_optimizer",
    "booster_history",
    "booster_services",
    "booster_startup_apps",
    "booster_task_scheduler",
    "cleaner",
    "cleaner_file_shredder",
    "cleaner_history",
    "cleaner_junk_cleanup",
    "cleaner_large_files",
    "discord_presence",
    "optimizer",
    "optimizer_history",
    "uninstaller",
    "uninstaller_browser_extensions",
    "uninstaller_history",
    "uninstaller_software",
    "uninstaller_uwp_apps",
    "your_pc",
    "your_pc_disk_health",
    "your_pc_sensors",
    "your_pc_system_information",
    "your_pc_windows_fixer",
};

// Whether `key` is one of the table's keys (same bytes).
bool is_feature_flag_key(std::string_view key);

struct FeatureFlagState {
  std::string name;
  bool is_enabled = false;

  friend bool operator==(const FeatureFlagState&, const FeatureFlagState&) = default;

  static auto json_record() {
    using R = FeatureFlagState;
    return json::record("FeatureFlagState", json::required("name", &R::name),
                        json::required("isEnabled", &R::is_enabled));
  }
};

// The flags of one user. The empty snapshot (every member empty, `stale` false) belongs to
// nobody.
struct FeatureFlagsSnapshot {
  std::optional<std::string> user_id;
  std::optional<std::string> distinct_id;
  std::vector<FeatureFlagState> flags;
  std::optional<std::string> last_refreshed_at;
  bool stale = false;
  std::optional<std::string> error;

  friend bool operator==(const FeatureFlagsSnapshot&, const FeatureFlagsSnapshot&) = default;

  static auto json_record() {
    using R = FeatureFlagsSnapshot;
    return json::record("FeatureFlagsSnapshot", json::nullable("userId", &R::user_id),
                        json::nullable("distinctId", &R::distinct_id),
                        json::required("flags", &R::flags),
                        json::nullable("lastRefreshedAt", &R::last_refreshed_at),
                        json::required("stale", &R::stale), json::nullable("error", &R::error));
  }
};

// One flag's value as the analytics service reports it: on or off, or a variant's name (which
// counts as on, the empty name included).
using FlagValue = std::variant<bool, std::string>;
using FlagValues = std::map<std::string, FlagValue, std::less<>>;

// "user:" followed by the user's id.
std::string distinct_id_of(std::string_view user_id);

// When the flags were fetched, as the snapshot says it: UTC, the fewest of 0, 3, 6 or 9
// fraction digits that hold the time exactly, and the offset "+00:00".
std::string format_refreshed_at(base::WallTime time);

// One entry per table key, sorted; a key is on when its value is true or any text. Keys the
// values hold beyond the table are dropped.
FeatureFlagsSnapshot build_feature_flags_snapshot(std::string user_id, std::string distinct_id,
                                                  const FlagValues& values, bool stale,
                                                  std::optional<std::string> error,
                                                  base::WallTime now);

// The request's person properties: seven members, and `email_verified` and `tier` when the
// user record has them.
json::Value build_flags_person_properties(const account::User& user,
                                          std::string_view app_version = PELMOR_PACKAGE_VERSION);

// The required keys, in their order (a key given twice reported twice), whose first entry in
// the snapshot is missing or off.
std::vector<std::string> collect_missing_feature_flags(const std::vector<std::string>& keys,
                                                       const FeatureFlagsSnapshot& snapshot);

// The analytics service's answer longer than this is refused unread.
inline constexpr std::size_t kMaxFlagsAnswerBytes = 1024 * 1024;

// Reads the flags answer: the current shape ({"flags": {key: {"key", "enabled", "variant",
// ...}}}) first, else the legacy one ({"featureFlags": {key: bool or text}}). Refused, with the
// reader's text: not JSON, neither shape, a member of the wrong type, a flag without `enabled`,
// a key written twice in any object, more than kMaxFlagsAnswerBytes.
base::Result<FlagValues, std::string> parse_flags_answer(std::string_view body);

json::TypeDescription feature_flags_snapshot_type_description(json::TypeCatalog& catalog);

}  // namespace pelmor::feature_flags
