#include "core/windows/shortcuts.hpp"
#include "core/windows/shortcut_targets.hpp"

#include "core/log/log.hpp"
#include "core/windows/machine.hpp"

namespace pelmor::windows {
namespace {

constexpr std::string_view kShortcutsTarget = "pelmor::core::windows::shell_link";

std::string worker_failure_text(const StaFailure& failure) {
  switch (failure.kind) {
    case StaFailure::Kind::kStartHresult:
      return "Failed to initialize STA COM for shortcut resolution: " +
             hresult_text(failure.hresult);
    case StaFailure::Kind::kStartThread:
    case StaFailure::Kind::kReentrant:
      return failure.text;
    case StaFailure::Kind::kHandoff:
    case StaFailure::Kind::kNoReply:
    case StaFailure::Kind::kJobFailed:
    case StaFailure::Kind::kTimeout:
      break;
  }
  return "shortcut-resolve-sta thread panicked";
}

std::optional<std::string> read_logged(Shortcuts& shortcuts, const std::string& path) {
  auto target = shortcuts.read_target(path);
  if (target) {
    PELMOR_LOG_DEBUG(kShortcutsTarget, "Resolved shortcut target", log::field("shortcut", path),
                     log::field("target", *target));
    return std::move(*target);
  }
  const std::string error = target.error().error.display();
  switch (target.error().step) {
    case ShortcutReadError::Step::create:
      PELMOR_LOG_DEBUG(kShortcutsTarget, "Failed to create IShellLinkW instance",
                       log::field("error", error));
      break;
    case ShortcutReadError::Step::persist_file:
      PELMOR_LOG_DEBUG(kShortcutsTarget, "Failed to get IPersistFile interface",
                       log::field("error", error));
      break;
    case ShortcutReadError::Step::load:
      PELMOR_LOG_DEBUG(kShortcutsTarget, "Failed to load shortcut file", log::field("error", error),
                       log::field("path", path));
      break;
    case ShortcutReadError::Step::get_path:
      PELMOR_LOG_DEBUG(kShortcutsTarget, "Failed to get shortcut target path",
                       log::field("error", error), log::field("path", path));
      break;
    case ShortcutReadError::Step::empty:
      PELMOR_LOG_DEBUG(kShortcutsTarget, "Shortcut target path is empty", log::field("path", path));
      break;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> resolve_shortcut_target(Machine& machine, std::string_view path) {
  const std::string owned(path);
  if (!machine.shortcuts().is_file(owned)) {
    PELMOR_LOG_DEBUG(kShortcutsTarget, "Shortcut file does not exist or is not a file",
                     log::field("path", owned));
    return std::nullopt;
  }
  Shortcuts& shortcuts = machine.shortcuts();
  auto target = run_on_sta_thread(machine.com_apartments(),
                                  [&shortcuts, &owned] { return read_logged(shortcuts, owned); });
  if (!target) {
    PELMOR_LOG_DEBUG(kShortcutsTarget, "Failed to resolve shortcut target on STA thread",
                     log::field("path", owned),
                     log::field("error", worker_failure_text(target.error())));
    return std::nullopt;
  }
  return std::move(*target);
}

// What the worker's job reads and fills; shared with it, so that it never outlives its data.
struct PendingShortcutTargets::Read {
  std::vector<std::string> paths;
  std::vector<std::size_t> files;  // the indexes of the paths that name files
  std::vector<std::optional<std::string>> targets;
  bool taken = false;
};

PendingShortcutTargets::PendingShortcutTargets(Machine& machine, std::vector<std::string> paths)
    : read_(std::make_shared<Read>()) {
  read_->paths = std::move(paths);
  read_->targets.resize(read_->paths.size());
  for (std::size_t i = 0; i < read_->paths.size(); ++i) {
    if (machine.shortcuts().is_file(read_->paths[i])) {
      read_->files.push_back(i);
    } else {
      PELMOR_LOG_DEBUG(kShortcutsTarget, "Shortcut file does not exist or is not a file",
                       log::field("path", read_->paths[i]));
    }
  }
  if (read_->files.empty()) return;
  pending_ = machine.com_apartments().sta_worker().submit(
      [read = read_, &shortcuts = machine.shortcuts()] {
        for (std::size_t i : read->files) read->targets[i] = read_logged(shortcuts, read->paths[i]);
      });
}

PendingShortcutTargets::~PendingShortcutTargets() {
  if (pending_) (void)pending_->wait();
}

const std::vector<std::string>& PendingShortcutTargets::paths() const { return read_->paths; }

std::vector<std::optional<std::string>> PendingShortcutTargets::take() {
  if (read_->taken) return std::vector<std::optional<std::string>>(read_->paths.size());
  read_->taken = true;
  if (!pending_) return std::move(read_->targets);
  auto done = pending_->wait();
  pending_.reset();
  if (!done) {
    for (std::size_t i : read_->files) {
      PELMOR_LOG_DEBUG(kShortcutsTarget, "Failed to resolve shortcut target on STA thread",
                       log::field("path", read_->paths[i]),
                       log::field("error", worker_failure_text(done.error())));
      read_->targets[i].reset();
    }
  }
  return std::move(read_->targets);
}

std::vector<std::optional<std::string>> resolve_shortcut_targets(
    Machine& machine, std::span<const std::string> paths) {
  return PendingShortcutTargets(machine, std::vector<std::string>(paths.begin(), paths.end()))
      .take();
}

}  // namespace pelmor::windows
