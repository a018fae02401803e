#include "core/windows/shortcuts.hpp"
#include "core/windows/shortcut_targets.hpp"

#include "core/log/log.hpp"
#include "core/windows/machine.hpp"

namespace pelmor::windows {
namespace {

constexpr std::string_view kTarget = "pelmor::core::windows::shell_link";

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
      break;
  }
  return "shortcut-resolve-sta thread panicked";
}

std::optional<std::string> read_logged(Shortcuts& shortcuts, const std::string& path) {
  auto target = shortcuts.read_target(path);
  if (target) {
    PELMOR_LOG_DEBUG(kTarget, "Resolved shortcut target", log::field("shortcut", path),
                     log::field("target", *target));
    return std::move(*target);
  }
  const std::string error = target.error().error.display();
  switch (target.error().step) {
    case ShortcutReadError::Step::create:
      PELMOR_LOG_DEBUG(kTarget, "Failed to create IShellLinkW instance",
                       log::field("error", error));
      break;
    case ShortcutReadError::Step::persist_file:
      PELMOR_LOG_DEBUG(kTarget, "Failed to get IPersistFile interface", log::field("error", error));
      break;
    case ShortcutReadError::Step::load:
      PELMOR_LOG_DEBUG(kTarget, "Failed to load shortcut file", log::field("error", error),
                       log::field("path", path));
      break;
    case ShortcutReadError::Step::get_path:
      PELMOR_LOG_DEBUG(kTarget, "Failed to get shortcut target path", log::field("error", error),
                       log::field("path", path));
      break;
    case ShortcutReadError::Step::empty:
      PELMOR_LOG_DEBUG(kTarget, "Shortcut target path is empty", log::field("path", path));
      break;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> resolve_shortcut_target(Machine& machine, std::string_view path) {
  const std::string owned(path);
  if (!machine.shortcuts().is_file(owned)) {
    PELMOR_LOG_DEBUG(kTarget, "Shortcut file does not exist or is not a file",
                     log::field("path", owned));
    return std::nullopt;
  }
  Shortcuts& shortcuts = machine.shortcuts();
  auto target = run_on_sta_thread(machine.com_apartments(),
                                  [&shortcuts, &owned] { return read_logged(shortcuts, owned); });
  if (!target) {
    PELMOR_LOG_DEBUG(kTarget, "Failed to resolve shortcut target on STA thread",
                     log::field("path", owned),
                     log::field("error", worker_failure_text(target.error())));
    return std::nullopt;
  }
  return std::move(*target);
}

std::vector<std::optional<std::string>> resolve_shortcut_targets(
    Machine& machine, std::span<const std::string> paths) {
  std::vector<std::optional<std::string>> targets(paths.size());
  std::vector<std::size_t> files;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (machine.shortcuts().is_file(paths[i])) {
      files.push_back(i);
    } else {
      PELMOR_LOG_DEBUG(kTarget, "Shortcut file does not exist or is not a file",
                       log::field("path", paths[i]));
    }
  }
  if (files.empty()) return targets;
  Shortcuts& shortcuts = machine.shortcuts();
  auto done = run_on_sta_thread(machine.com_apartments(), [&] {
    for (std::size_t i : files) targets[i] = read_logged(shortcuts, paths[i]);
    return true;
  });
  if (!done) {
    for (std::size_t i : files) {
      PELMOR_LOG_DEBUG(kTarget, "Failed to resolve shortcut target on STA thread",
                       log::field("path", paths[i]),
                       log::field("error", worker_failure_text(done.error())));
      targets[i].reset();
    }
  }
  return targets;
}

}  // namespace pelmor::windows
