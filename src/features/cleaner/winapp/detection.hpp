#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/clock.hpp"
#include "core/base/shared_mutex.hpp"
#include "core/windows/file_system.hpp"
#include "core/windows/registry.hpp"
#include "features/cleaner/winapp/models.hpp"

// Whether the application a rule cleans is on this machine: its Detect registry keys first, then
// its DetectFile paths, each decision kept for five minutes.
namespace pelmor::cleaner {

inline constexpr std::int64_t DETECTION_CACHE_TTL_SECS = 300;

struct CachedDetection {
  base::MonoTime checked_at;
  bool detected = false;
};

// Decisions by detection key. The map is made at the first use (concurrent first users wait);
// lookups share the lock, stores take it alone, and no probe ever runs under it. Records are
// replaced, never removed.
class DetectionCache {
 public:
  explicit DetectionCache(const base::Clock& clock) : clock_(clock) {}

  // The decision stored under `key` while it is younger than DETECTION_CACHE_TTL_SECS whole
  // seconds; nothing for a missing or stale record.
  std::optional<bool> fresh(const std::string& key);
  // Stores `detected` as probed now, replacing any record of the key.
  void store(std::string key, bool detected);

  const base::Clock& clock() const { return clock_; }

 private:
  struct Map {
    base::SharedMutex mutex;
    std::unordered_map<std::string, CachedDetection> records;
  };
  Map& map();

  const base::Clock& clock_;
  std::once_flag once_;
  std::optional<Map> map_;
};

// The entry's Detect keys to probe: `registry` then `registry_keys`, trimmed, blanks dropped,
// repeats (ASCII case ignored) dropped in favour of the first spelling.
std::vector<std::string> detection_registry_paths(const DetectionRules& detection);

// "name|registry path...|DetectFile path..." with ASCII letters made small.
std::string detection_cache_key(const CleanupEntry& entry);

// A literal path exists when its file or folder does (links followed). A path with "*" or "?"
// matches when its parent folder holds an item whose name matches the last component:
// case-sensitively, "*" any run and "?" one character. Wildcards count only in the last
// component, so a wildcard folder never matches.
bool detect_file_exists(windows::FileSystem& files, std::string_view path);

// What detection probes and remembers with.
struct DetectionProbes {
  windows::Registry& registry;
  windows::FileSystem& files;
  DetectionCache& cache;
};

// Kept when the entry has no criteria, or when a registry key or else a DetectFile path is found.
bool is_entry_detected(DetectionProbes& probes, const CleanupEntry& entry);

// The entries that apply, in their order.
std::vector<CleanupEntry> filter_entries_by_detection(DetectionProbes& probes,
                                                      std::vector<CleanupEntry> entries);

}  // namespace pelmor::cleaner
