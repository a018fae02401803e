#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "core/windows/file_dialog.hpp"
#include "core/windows/sim/faults.hpp"

namespace pelmor::windows::sim {

// The simulated file-open dialog answers as a scripted user would: each pick takes the next
// scripted answer (paths, or cancel). With nothing scripted it fails (E_FAIL) rather than invent
// a choice. A fault on file_dialog.show (subject "") fails the pick before any answer is taken.
class SimFileDialog final : public FileDialog {
 public:
  // The calls fault rules may name.
  static constexpr std::string_view kFaultCalls[] = {"file_dialog.show"};

  explicit SimFileDialog(std::shared_ptr<Faults> faults) : faults_(std::move(faults)) {}

  base::Result<FilePickResult, WindowsError> pick(const FilePickRequest& request) override;

  // The user chooses these paths (nullopt: cancels) in the next dialog.
  void script(FilePickResult answer);
  // Every request shown so far, in order.
  std::vector<FilePickRequest> requests() const;
  std::size_t scripted_left() const;
  // The answers not taken yet, in order.
  std::vector<FilePickResult> scripted() const;

 private:
  std::shared_ptr<Faults> faults_;
  mutable std::mutex mutex_;
  std::deque<FilePickResult> answers_;
  std::vector<FilePickRequest> requests_;
};

}  // namespace pelmor::windows::sim
