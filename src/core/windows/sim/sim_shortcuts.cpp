/*
 * Answers shortcut queries from the in-memory file tree, after first giving the fault rules a
 * chance to fail each step. Both methods look at the target a path leads to, and nothing here
 * changes the tree.
 */
#include "core/windows/sim/sim_shortcuts.hpp"

#include "core/windows/sim/standard_messages.hpp"

namespace pelmor::windows::sim {

using base::Unexpected;

bool SimShortcuts::is_file(std::string_view path) {
  auto entry = files_->stat_target(path);
  return entry && entry->kind == SimFileKind::file;
}

base::Result<std::string, ShortcutReadError> SimShortcuts::read_target(std::string_view path) {
  using Step = ShortcutReadError::Step;
  // These faults are taken before the tree is consulted, so an injected one wins even for a path
  // that does not exist.
  for (auto [call, step] : {std::pair{"shortcuts.create", Step::create},
                            std::pair{"shortcuts.persist_file", Step::persist_file},
                            std::pair{"shortcuts.load", Step::load}}) {
    if (auto failure = faults_->take(call, path)) {
      return Unexpected(ShortcutReadError{step, std::move(*failure)});
    }
  }
  auto entry = files_->stat_target(path);
  if (!entry) return Unexpected(ShortcutReadError{Step::load, sim_error(kErrorFileNotFound)});
  if (entry->is_directory()) {
    return Unexpected(ShortcutReadError{Step::load, sim_error(kErrorAccessDenied)});
  }
  // IPersistFile::Load of a file that is not a shell link.
  constexpr std::uint32_t kEUnexpected = 0x8000FFFF;
  if (!entry->shortcut) {
    return Unexpected(
        ShortcutReadError{Step::load, WindowsError(kEUnexpected, "Catastrophic failure")});
  }
  // Only a real link gets this far. A link with an empty target does too, so a get_path fault
  // takes precedence over Step::empty.
  if (auto failure = faults_->take("shortcuts.get_path", path)) {
    return Unexpected(ShortcutReadError{Step::get_path, std::move(*failure)});
  }
  if (entry->shortcut->empty()) return Unexpected(ShortcutReadError{Step::empty, WindowsError()});
  return *entry->shortcut;
}

}  // namespace pelmor::windows::sim
