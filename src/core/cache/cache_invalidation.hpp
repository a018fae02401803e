#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/base/result.hpp"
#include "core/events.hpp"
#include "core/json/json.hpp"
#include "core/runtime/blocking.hpp"
#include "core/storage/data_files.hpp"

// Throwing the whole disk cache away when the program's version changes: everything under the
// data folder's "cache" folder was written in the shapes of the version that wrote it. The
// version that last emptied the folder is kept in "cache/metadata/cache_version".
namespace pelmor::core {

// Why the cache was emptied.
enum class CacheInvalidationScope : std::uint8_t { kVersionChange };

inline auto json_enum(std::type_identity<CacheInvalidationScope>) {
  return json::string_enum<CacheInvalidationScope>(
      "CacheInvalidationScope", {{CacheInvalidationScope::kVersionChange, "versionChange"}});
}

// The payload of "cache-invalidation-event": {"scope":"versionChange","version":"1.2.3"}.
struct CacheInvalidationEvent {
  CacheInvalidationScope scope = CacheInvalidationScope::kVersionChange;
  std::string version;

  static auto json_record() {
    using R = CacheInvalidationEvent;
    return json::record("CacheInvalidationEvent", json::required("scope", &R::scope),
                        json::required("version", &R::version));
  }
};

inline constexpr std::string_view kCacheInvalidationEventName = "cache-invalidation-event";

// The version file, relative to the data folder.
inline constexpr std::string_view kCacheVersionFile = "cache/metadata/cache_version";

struct CacheInvalidationError {
  std::string message;

  const std::string& display() const { return message; }
  friend bool operator==(const CacheInvalidationError&, const CacheInvalidationError&) = default;
};

// Compares the recorded version with `version`; when they differ (or nothing readable is
// recorded) removes the "cache" folder without following any link inside it, records `version`,
// logs the change and emits "cache-invalidation-event" to `events` (when given). Equal versions
// change nothing, and so does a data folder without the program's mark (kDataFolderMarkFile:
// logged at WARN, nothing removed nor recorded). A folder that cannot be removed is logged and reported as success, so the next
// start tries again. Blocking: file work.
base::Result<void, CacheInvalidationError> invalidate_cache_on_version_change(
    const DataFolderResolver& resolve_data_folder, std::string_view version, EventSink* events);

// The same as one job on the runtime's pool for blocking work. The outer error says the job
// itself did not run to its end.
asio::awaitable<runtime::BlockingResult<base::Result<void, CacheInvalidationError>>>
run_cache_invalidation_job(DataFolderResolver resolve_data_folder, std::string version,
                           std::shared_ptr<EventSink> events);

}  // namespace pelmor::core
