#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/windows/com_apartment.hpp"
#include "core/windows/shortcuts.hpp"

namespace pelmor::windows {

// resolve_shortcut_target of each path, in order, read in one job of the "windows-sta" worker:
// a folder of shortcuts costs one hop to the worker, not one per shortcut.
std::vector<std::optional<std::string>> resolve_shortcut_targets(
    Machine& machine, std::span<const std::string> paths);

// resolve_shortcut_targets with the worker's job handed in, not waited for: the caller goes on
// with other work and takes the targets when it needs them. Dropping it untaken waits for the job.
class PendingShortcutTargets {
 public:
  PendingShortcutTargets(Machine& machine, std::vector<std::string> paths);
  ~PendingShortcutTargets();
  PendingShortcutTargets(const PendingShortcutTargets&) = delete;
  PendingShortcutTargets& operator=(const PendingShortcutTargets&) = delete;

  const std::vector<std::string>& paths() const;
  // Waits for the job (once) and answers the targets, in the order of paths().
  std::vector<std::optional<std::string>> take();

 private:
  struct Read;
  std::shared_ptr<Read> read_;
  std::optional<StaWorker::Pending> pending_;
};

}  // namespace pelmor::windows
