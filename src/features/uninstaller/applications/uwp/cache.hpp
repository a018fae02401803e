#pragma once

#include <asio/awaitable.hpp>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "commands/managed_state.hpp"
#include "core/base/result.hpp"
#include "core/error.hpp"
#include "features/uninstaller/applications/uwp/model.hpp"
#include "features/uninstaller/error.hpp"

namespace pelmor::runtime {
class Runtime;
class RwLock;
}

// The store-app list cache (an hour), the icon cache (a day per package) and the list's durable
// snapshot, and what clears them.
namespace pelmor::uninstaller {

// What the store-app commands of one program share, kept in its managed state: the runtime that
// late removals report on, and the clears so far. A list read that a clear overtook answers its
// caller but stores nothing and saves no snapshot; the snapshot's saves and deletions take the
// lock one at a time.
class UwpAppsState {
 public:
  explicit UwpAppsState(runtime::Runtime* runtime);
  ~UwpAppsState();
  UwpAppsState(const UwpAppsState&) = delete;
  UwpAppsState& operator=(const UwpAppsState&) = delete;

  runtime::Runtime* runtime() const { return runtime_; }
  runtime::RwLock& snapshot_lock() { return *snapshot_lock_; }
  std::uint64_t clears() const { return clears_.load(std::memory_order_acquire); }
  void count_clear() { clears_.fetch_add(1, std::memory_order_acq_rel); }

  // The program's, made on first use (without a runtime for late reports).
  static std::shared_ptr<UwpAppsState> of(const commands::AppHandle& app);

 private:
  runtime::Runtime* runtime_;
  std::unique_ptr<runtime::RwLock> snapshot_lock_;
  std::atomic<std::uint64_t> clears_{0};
};

// The list through the list cache, its fetcher the 20-second scan; no snapshot.
asio::awaitable<base::Result<std::vector<UwpApp>, core::AppError>> load_uwp_apps_through_cache(
    commands::AppHandle app);
// Empties the list cache (memory and file) and deletes the list snapshot. Without a context there
// is nothing to clear; without a cache manager it fails.
asio::awaitable<UninstallerResult<void>> clear_uwp_apps_cache_entries(commands::AppHandle app);
// Deletes the icon entry "uwp_app_icon::" followed by the full name as given.
asio::awaitable<UninstallerResult<void>> clear_uwp_icon_cache_entry(commands::AppHandle app,
                                                                    std::string full_name);

}  // namespace pelmor::uninstaller
