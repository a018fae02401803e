#include "features/updater/state.hpp"

#include <utility>

namespace pelmor::updater {

std::string app_error_message(const core::AppError& error) {
  if (error.kind() == core::AppError::Kind::kCancelled) return "Operation cancelled";
  return std::string(error.message());
}

UpdaterState::UpdaterState(std::string current_version) {
  emergency_status_.current_version = std::move(current_version);
}

UpdateStatus UpdaterState::get_status() const {
  std::lock_guard lock(mutex_);
  return {update_available_, update_info_, download_status_};
}

EmergencyUpdateStatus UpdaterState::get_emergency_status() const {
  std::lock_guard lock(mutex_);
  return emergency_status_;
}

void UpdaterState::set_emergency_status(EmergencyUpdateState state, std::string current_version,
                                        const EmergencyUpdatePolicy* policy,
                                        std::optional<std::string> message) {
  EmergencyUpdateStatus status;
  status.state = state;
  status.current_version = std::move(current_version);
  if (policy != nullptr) {
    status.minimum_version = policy->minimum_version;
    status.recommended_version = policy->recommended_version;
    status.rollback_version = policy->rollback_version;
  }
  status.message = std::move(message);
  std::lock_guard lock(mutex_);
  emergency_status_ = std::move(status);
}

void UpdaterState::mark_installing() {
  std::lock_guard lock(mutex_);
  download_status_ = DownloadStatus::kInstalling;
}

void UpdaterState::store_check_result(UpdateInfo info, PendingHandle handle) {
  std::optional<PendingHandle> released;
  std::lock_guard lock(mutex_);
  released = std::exchange(pending_update_, std::move(handle));
  update_available_ = true;
  update_info_ = std::move(info);
  if (download_status_ != DownloadStatus::kInstalling) download_status_ = DownloadStatus::kIdle;
}

void UpdaterState::store_no_update(std::optional<UpdateInfo> info) {
  std::optional<PendingHandle> released;
  std::lock_guard lock(mutex_);
  released = std::exchange(pending_update_, std::nullopt);
  update_available_ = false;
  update_info_ = std::move(info);
  if (download_status_ != DownloadStatus::kInstalling) download_status_ = DownloadStatus::kIdle;
}

std::optional<PendingHandle> UpdaterState::take_pending_update() {
  std::lock_guard lock(mutex_);
  return std::exchange(pending_update_, std::nullopt);
}

void UpdaterState::set_download_status(DownloadStatus status) {
  std::lock_guard lock(mutex_);
  download_status_ = status;
}

void UpdaterState::clear_pending() {
  std::optional<PendingHandle> released;
  std::lock_guard lock(mutex_);
  released = std::exchange(pending_update_, std::nullopt);
  update_available_ = false;
  update_info_.reset();
  if (download_status_ != DownloadStatus::kInstalling) download_status_ = DownloadStatus::kIdle;
}

void UpdaterState::finish_installation() {
  std::optional<PendingHandle> released;
  std::lock_guard lock(mutex_);
  released = std::exchange(pending_update_, std::nullopt);
  update_available_ = false;
  update_info_.reset();
  download_status_ = DownloadStatus::kIdle;
}

base::Result<void, core::AppError> UpdaterState::begin_installation() {
  std::lock_guard lock(mutex_);
  if (download_status_ == DownloadStatus::kInstalling) {
    return base::Unexpected(
        core::AppError::operation("An update installation is already in progress"));
  }
  download_status_ = DownloadStatus::kInstalling;
  return {};
}

}  // namespace pelmor::updater
