#include "commands/file_dialog_commands.hpp"

#include <asio/awaitable.hpp>
#include <optional>
#include <utility>

#include "core/file_dialog.hpp"
#include "core/runtime/blocking.hpp"
#include "core/windows/machine.hpp"

namespace pelmor::commands {
namespace {

using PickReply = base::Result<std::optional<std::vector<std::string>>, core::AppError>;

// The dialog stays open for as long as the user likes: the task waits on the pool for blocking
// work, so no worker of the runtime is held meanwhile.
asio::awaitable<PickReply> pick_files_command(AppHandle, State<windows::Machine> machine,
                                              std::optional<bool> multiple,
                                              std::optional<bool> directory) {
  windows::Machine& target = *machine;
  const bool many = multiple.value_or(false);
  const bool folders = directory.value_or(false);
  auto picked = co_await runtime::run_blocking(
      [&target, many, folders] { return core::pick_files(target, many, folders); });
  if (!picked) {
    const windows::WindowsError lost =
        windows::layer_error(windows::kEFail, "File dialog thread panicked");
    co_return base::Unexpected(
        core::AppError::operation("Failed to open file picker: " + lost.display()));
  }
  co_return std::move(*picked);
}

}  // namespace

std::vector<std::string> register_file_dialog_commands(CommandTable& table) {
  std::vector<std::string> failures;
  auto registered = table.register_command(
      "pick_files", {"app", "machine", "multiple", "directory"}, &pick_files_command);
  if (!registered) failures.push_back(std::move(registered.error()));
  return failures;
}

}  // namespace pelmor::commands
