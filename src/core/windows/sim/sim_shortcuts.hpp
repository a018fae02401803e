#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/windows/shortcuts.hpp"
#include "core/windows/sim/faults.hpp"
#include "core/windows/sim/sim_file_tree.hpp"

namespace pelmor::windows::sim {

// The simulated shell links: the files of the machine's file tree whose `shortcut` holds the path
// they store (maybe empty); any other file is not a link. Links in the path are followed. Faults,
// by call with the shortcut's path as subject: shortcuts.create, shortcuts.persist_file,
// shortcuts.load, shortcuts.get_path.
class SimShortcuts final : public Shortcuts {
 public:
  // The calls fault rules may name.
  static constexpr std::string_view kFaultCalls[] = {"shortcuts.create", "shortcuts.get_path",
                                                     "shortcuts.load", "shortcuts.persist_file"};

  SimShortcuts(std::shared_ptr<Faults> faults, std::shared_ptr<SimFileTree> files)
      : faults_(std::move(faults)), files_(std::move(files)) {}

  bool is_file(std::string_view path) override;
  base::Result<std::string, ShortcutReadError> read_target(std::string_view path) override;

 private:
  std::shared_ptr<Faults> faults_;
  std::shared_ptr<SimFileTree> files_;
};

}  // namespace pelmor::windows::sim
