#include "core/cache/cache_invalidation.hpp"

#include <filesystem>
#include <system_error>

#include "core/base/unicode.hpp"
#include "core/base/utf.hpp"
#include "core/log/log.hpp"
#include "core/windows/data_files.hpp"

namespace pelmor::core {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCacheInvalidationTarget = "pelmor::core::cache";

base::Unexpected<CacheInvalidationError> invalidation_error(std::string message) {
  return base::Unexpected(CacheInvalidationError{std::move(message)});
}

bool recorded_version_matches(const fs::path& version_file, std::string_view version) {
  auto bytes = read_file(version_file);
  if (!bytes || !base::is_valid_utf8(*bytes)) return false;
  return base::trim_white_space(*bytes) == version;
}

}  // namespace

base::Result<void, CacheInvalidationError> invalidate_cache_on_version_change(
    const DataFolderResolver& resolve_data_folder, std::string_view version, EventSink* events) {
  auto data_folder = resolve_data_folder();
  if (!data_folder) {
    return invalidation_error("Unable to resolve application data directory: " +
                              data_folder.error());
  }
  const fs::path cache_dir = *data_folder / "cache";
  const fs::path version_file = *data_folder / fs::path(kCacheVersionFile).make_preferred();
  if (recorded_version_matches(version_file, version)) return {};
  auto kind = windows::entry_kind(*data_folder);
  if (kind && *kind == windows::EntryKind::kOther) {
    return invalidation_error("The data folder is not a folder: " + path_text(*data_folder));
  }
  // Only the program's own data folder loses its cache folder whole.
  if (!is_marked_data_folder(*data_folder)) {
    PELMOR_LOG_WARN(kCacheInvalidationTarget,
                    "The folder is not a data folder made by the program; its cache folder is "
                    "left alone",
                    log::field("path", path_text(*data_folder)));
    return {};
  }

  // A link inside the cache folder (or the folder itself being one) is removed as a link:
  // whatever it points to stays untouched.
  if (auto error = remove_tree(cache_dir)) {
    PELMOR_LOG_WARN(kCacheInvalidationTarget,
                    "Failed to remove existing cache directory during version change \u2013 "
                    "invalidation will be retried on next launch",
                    log::field("error", error.message()));
    return {};
  }
  // Made one step at a time from the data folder's kept top, never beyond a link.
  if (auto error = make_folders(version_file.parent_path())) {
    return invalidation_error(error.message());
  }
  if (auto write_error = write_file_atomically(version_file, version)) {
    return invalidation_error(write_error.message());
  }
  PELMOR_LOG_INFO(kCacheInvalidationTarget,
                  "Cache invalidated because application version changed (now {})", version);
  if (events != nullptr) {
    CacheInvalidationEvent event{CacheInvalidationScope::kVersionChange, std::string(version)};
    if (auto emitted = emit_event(*events, kCacheInvalidationEventName, event); !emitted) {
      PELMOR_LOG_WARN(kCacheInvalidationTarget, "Failed to emit cache invalidation event",
                      log::field("error", emitted.error()));
    }
  }
  return {};
}

asio::awaitable<runtime::BlockingResult<base::Result<void, CacheInvalidationError>>>
run_cache_invalidation_job(DataFolderResolver resolve_data_folder, std::string version,
                           std::shared_ptr<EventSink> events) {
  co_return co_await runtime::run_blocking([&resolve_data_folder, &version, &events] {
    return invalidate_cache_on_version_change(resolve_data_folder, version, events.get());
  });
}

}  // namespace pelmor::core
