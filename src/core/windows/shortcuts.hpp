#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/windows/windows_error.hpp"

namespace pelmor::windows {

class Machine;

// Where reading a shell link's stored target failed.
struct ShortcutReadError {
  enum class Step : std::uint8_t {
    create,        // the link object could not be made
    persist_file,  // it gave no IPersistFile
    load,          // the file is not a readable shell link
    get_path,      // it has no stored path to give
    empty,         // the stored path is empty (the target is not a file-system item)
  };
  Step step = Step::load;
  WindowsError error;
};

// The shell-link (.lnk) facility.
class Shortcuts {
 public:
  virtual ~Shortcuts() = default;
  // Whether `path` names an existing regular file, links followed.
  virtual bool is_file(std::string_view path) = 0;
  // The target path stored in the shortcut file, as it was written: not resolved against a moved
  // target, so a deleted target still gives its old path, and no window ever appears. Must run in
  // a single-threaded apartment: on the real machine, inside a job of the "windows-sta" worker.
  virtual base::Result<std::string, ShortcutReadError> read_target(std::string_view path) = 0;
};

// The target stored in the shortcut at `path`, or nothing: a path that is not a file, a file
// that is not a shortcut, a shortcut without a file-system target and a worker that cannot run
// the job all give nothing (logged at DEBUG). Blocks while the "windows-sta" worker reads it; call
// it on the pool for blocking work.
std::optional<std::string> resolve_shortcut_target(Machine& machine, std::string_view path);

}  // namespace pelmor::windows
