#pragma once

// The one shared state of the updater: the emergency status of this start, what the last check
// found and where an installation stands, behind one lock that is never held across a wait.

#include <mutex>
#include <optional>
#include <string>

#include "core/base/result.hpp"
#include "core/error.hpp"
#include "features/updater/source.hpp"
#include "features/updater/types.hpp"

namespace pelmor::updater {

class UpdaterState {
 public:
  explicit UpdaterState(std::string current_version);

  UpdateStatus get_status() const;
  EmergencyUpdateStatus get_emergency_status() const;
  void set_emergency_status(EmergencyUpdateState state, std::string current_version,
                            const EmergencyUpdatePolicy* policy,
                            std::optional<std::string> message);
  void mark_installing();
  // Found: the handle replaces the previous one. No update: no handle, `info` or none.
  // Either way `download_status` becomes idle, unless an installation runs.
  void store_check_result(UpdateInfo info, PendingHandle handle);
  void store_no_update(std::optional<UpdateInfo> info);
  std::optional<PendingHandle> take_pending_update();
  void set_download_status(DownloadStatus status);
  // Forgets what the last check found. An installation that runs stays the one installation:
  // its status is kept until it ends itself.
  void clear_pending();
  // The end of a successful installation: nothing pending, nothing found, idle.
  void finish_installation();
  // One installation at a time: installing when nothing is, else the Operation error
  // "An update installation is already in progress".
  base::Result<void, core::AppError> begin_installation();

 private:
  mutable std::mutex mutex_;
  EmergencyUpdateStatus emergency_status_;
  std::optional<UpdateInfo> update_info_;
  bool update_available_ = false;
  DownloadStatus download_status_ = DownloadStatus::kIdle;
  std::optional<PendingHandle> pending_update_;
};

}  // namespace pelmor::updater
