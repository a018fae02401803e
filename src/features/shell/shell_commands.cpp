#include "features/shell/shell_commands.hpp"

#include <asio/awaitable.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/runtime/blocking.hpp"
#include "core/system/restart.hpp"
#include "core/system/url_opener.hpp"
#include "core/windows/clipboard.hpp"
#include "core/windows/machine.hpp"
#include "features/shell/file_dialog.hpp"
#include "features/shell/opener.hpp"
#include "features/shell/window_commands.hpp"

namespace pelmor::shell {
namespace {

using commands::AppHandle;
using core::AppError;
using MachineState = commands::State<windows::Machine>;
using PickReply = base::Result<std::optional<std::vector<std::string>>, AppError>;

// The dialog stays open for as long as the user likes: the task waits on the pool for blocking
// work, so no worker of the runtime is held meanwhile.
asio::awaitable<PickReply> pick_files_command(AppHandle, MachineState machine,
                                              std::optional<bool> multiple,
                                              std::optional<bool> directory) {
  windows::Machine& target = *machine;
  const bool many = multiple.value_or(false);
  const bool folders = directory.value_or(false);
  auto picked = co_await runtime::run_blocking(
      [&target, many, folders] { return pick_files(target, many, folders); });
  if (!picked) {
    const windows::WindowsError lost =
        windows::layer_error(windows::kEFail, "File dialog thread panicked");
    co_return base::Unexpected(
        AppError::operation("Failed to open file picker: " + lost.display()));
  }
  co_return std::move(*picked);
}

}  // namespace

commands::InstallFailures install_shell(commands::CommandTable& table, AppHandle&) {
  commands::Registrar commands(table);

  commands.add("restart_pc", {"machine"}, [](MachineState machine) {
    return core::restart_pc(core::restart_tools(*machine));
  });
  commands.add("restart_explorer", {"machine"}, [](MachineState machine) {
    return core::restart_explorer(core::restart_tools(*machine));
  });
  commands.add("write_text_to_clipboard", {"machine", "text"},
               [](MachineState machine, std::string text) -> base::Result<void, AppError> {
                 auto written = windows::set_clipboard_text(machine->clipboard(), text);
                 if (!written) {
                   return base::Unexpected(AppError::operation(written.error().display()));
                 }
                 return {};
               });
  commands.add("open_url", {"machine", "url"},
               [](MachineState machine, std::string url) { return core::open_url(*machine, url); });
  commands.add("open_path", {"machine", "path"},
               [](MachineState machine, std::string path) { return open_path(*machine, path); });
  commands.add("pick_files", {"app", "machine", "multiple", "directory"}, &pick_files_command);
  add_window_commands(commands);

  return std::move(commands).failures();
}

}  // namespace pelmor::shell
