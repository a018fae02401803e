// MinGW's g++ sees the coroutine frames' own allocation and deletion as a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "features/system/inventory/bundle_snapshot.hpp"

#include <utility>

#include "core/log/log.hpp"

namespace pelmor::system {

base::Result<core::DurableSnapshot, core::AppError> system_information_bundle_snapshot_path(
    const context::AppContext& context) {
  auto directories = context.directories();
  if (!directories) return base::Unexpected(std::move(directories.error()));
  return core::DurableSnapshot{directories->app_data_dir / kBundleSnapshotFile,
                               kBundleSchemaVersion};
}

namespace bundle_detail {

asio::awaitable<std::optional<SystemInformationBundle>> load_previous_bundle(
    const context::AppContext& context) {
  std::optional<SystemInformationBundle> previous;
  if (auto snapshot = system_information_bundle_snapshot_path(context)) {
    auto loaded =
        co_await core::load_durable_snapshot<SystemInformationBundle>(std::move(*snapshot));
    if (!loaded) {
      PELMOR_LOG_WARN(kInventoryTarget, "Failed to load durable system information bundle snapshot",
                      log::field("error", loaded.error().display()));
    } else if (*loaded) {
      previous = std::move((*loaded)->value);
    }
  }
  co_return previous;
}

}  // namespace bundle_detail
}  // namespace pelmor::system
