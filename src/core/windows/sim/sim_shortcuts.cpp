#include "core/windows/sim/sim_shortcuts.hpp"

#include "core/windows/sim/names.hpp"
#include "core/windows/sim/standard_messages.hpp"

namespace pelmor::windows::sim {

using base::Unexpected;

bool SimShortcuts::is_file(std::string_view path) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(fold_name(path));
  return it != entries_.end() && it->second.second.kind != Entry::Kind::folder;
}

base::Result<std::string, ShortcutReadError> SimShortcuts::read_target(std::string_view path) {
  using Step = ShortcutReadError::Step;
  for (auto [call, step] : {std::pair{"shortcuts.create", Step::create},
                            std::pair{"shortcuts.persist_file", Step::persist_file},
                            std::pair{"shortcuts.load", Step::load}}) {
    if (auto failure = faults_->take(call, path)) {
      return Unexpected(ShortcutReadError{step, std::move(*failure)});
    }
  }
  std::optional<Entry> entry;
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(fold_name(path));
    if (it != entries_.end()) entry = it->second.second;
  }
  if (!entry) return Unexpected(ShortcutReadError{Step::load, sim_error(kErrorFileNotFound)});
  if (entry->kind == Entry::Kind::folder) {
    return Unexpected(ShortcutReadError{Step::load, sim_error(kErrorAccessDenied)});
  }
  // IPersistFile::Load of a file that is not a shell link.
  constexpr std::uint32_t kEUnexpected = 0x8000FFFF;
  if (entry->kind == Entry::Kind::plain_file) {
    return Unexpected(
        ShortcutReadError{Step::load, WindowsError(kEUnexpected, "Catastrophic failure")});
  }
  if (auto failure = faults_->take("shortcuts.get_path", path)) {
    return Unexpected(ShortcutReadError{Step::get_path, std::move(*failure)});
  }
  if (entry->target.empty()) return Unexpected(ShortcutReadError{Step::empty, WindowsError()});
  return entry->target;
}

void SimShortcuts::put(std::string_view path, Entry entry) {
  std::lock_guard lock(mutex_);
  entries_[fold_name(path)] = {std::string(path), std::move(entry)};
}

void SimShortcuts::put_shortcut(std::string_view path, std::string target) {
  put(path, Entry{Entry::Kind::shortcut, std::move(target)});
}
void SimShortcuts::put_plain_file(std::string_view path) {
  put(path, Entry{Entry::Kind::plain_file, {}});
}
void SimShortcuts::put_folder(std::string_view path) { put(path, Entry{Entry::Kind::folder, {}}); }

std::vector<std::pair<std::string, SimShortcuts::Entry>> SimShortcuts::entries() const {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::string, Entry>> list;
  for (const auto& [key, entry] : entries_) list.push_back(entry);
  return list;
}

}  // namespace pelmor::windows::sim
