#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/windows/shortcuts.hpp"
#include "core/windows/sim/faults.hpp"

namespace pelmor::windows::sim {

// The simulated shell links: files at paths that are shortcuts (with a stored target, maybe
// empty), files that are not, and folders. Paths compare without case. Faults, by call with the
// shortcut's path as subject: shortcuts.create, shortcuts.persist_file, shortcuts.load,
// shortcuts.get_path.
class SimShortcuts final : public Shortcuts {
 public:
  struct Entry {
    enum class Kind : std::uint8_t { shortcut, plain_file, folder };
    Kind kind = Kind::shortcut;
    std::string target;  // shortcuts: the stored path; empty when it has none
  };

  explicit SimShortcuts(std::shared_ptr<Faults> faults) : faults_(std::move(faults)) {}

  bool is_file(std::string_view path) override;
  base::Result<std::string, ShortcutReadError> read_target(std::string_view path) override;

  void put_shortcut(std::string_view path, std::string target);
  void put_plain_file(std::string_view path);
  void put_folder(std::string_view path);
  // Every entry by its path as it was put, in path order.
  std::vector<std::pair<std::string, Entry>> entries() const;

 private:
  void put(std::string_view path, Entry entry);

  std::shared_ptr<Faults> faults_;
  mutable std::mutex mutex_;
  std::map<std::u16string, std::pair<std::string, Entry>> entries_;
};

}  // namespace pelmor::windows::sim
