/*
 * Plays the user of a file dialog from a queue of scripted answers. script() adds at the back and
 * pick() takes from the front, logging each request that gets past the fault rules; one mutex
 * guards both queue and log.
 */
#include "core/windows/sim/sim_file_dialog.hpp"

namespace pelmor::windows::sim {

base::Result<FilePickResult, WindowsError> SimFileDialog::pick(const FilePickRequest& request) {
  if (auto failure = faults_->take("file_dialog.show", "")) {
    return base::Unexpected(std::move(*failure));
  }
  std::lock_guard lock(mutex_);
  // Logged before the queue is checked, so a pick that fails for want of an answer still shows in
  // requests().
  requests_.push_back(request);
  if (answers_.empty()) {
    return base::Unexpected(
        layer_error(kEFail, "The simulated file dialog has no scripted answer"));
  }
  FilePickResult answer = std::move(answers_.front());
  answers_.pop_front();
  // A user of a single-choice dialog cannot choose more than one item.
  if (answer && !request.multiple && answer->size() > 1) answer->resize(1);
  return answer;
}

void SimFileDialog::script(FilePickResult answer) {
  std::lock_guard lock(mutex_);
  answers_.push_back(std::move(answer));
}

std::vector<FilePickRequest> SimFileDialog::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t SimFileDialog::scripted_left() const {
  std::lock_guard lock(mutex_);
  return answers_.size();
}

// Copies the queue, so looking at the answers does not use them up.
std::vector<FilePickResult> SimFileDialog::scripted() const {
  std::lock_guard lock(mutex_);
  return {answers_.begin(), answers_.end()};
}

}  // namespace pelmor::windows::sim
