#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

#include "commands/managed_state.hpp"
#include "core/base/result.hpp"
#include "core/windows/packages.hpp"

// The package-change watcher behind "uwp-packages-changed-event": leased by the front end,
// started on the first lease and stopped when the last one is given back.
namespace pelmor::uninstaller {

// Managed state: the running watcher and its leases, under one lock. Leases are 0 whenever no
// watcher is held.
class UwpPackageWatcherState {
 public:
  std::mutex mutex;
  std::optional<windows::PackageCatalogWatcher> watcher;
  std::size_t leases = 0;
};

// The body of retain_uwp_package_watcher: starts the watcher on the first lease (and again when
// the held one has ended: its catalog could not be opened), counts the lease otherwise.
base::Result<void, std::string> acquire_uwp_watcher_lease(const commands::AppHandle& app);
// The body of release_uwp_package_watcher: the last lease stops the watcher, after the lock is
// given up, and waits for its thread.
void release_uwp_watcher_lease(const commands::AppHandle& app);
// The watcher's callback: the change as "uwp-packages-changed-event" through the event sink.
void emit_uwp_packages_changed(const commands::AppHandle& app,
                               const windows::PackageChangeEvent& change);

}  // namespace pelmor::uninstaller
