#include "core/system/restart.hpp"

#include "core/base/unicode.hpp"
#include "core/log/log.hpp"

namespace pelmor::core {
namespace {

constexpr std::string_view kRestartTarget = "pelmor::core::restart";
constexpr std::int32_t kTaskkillNoSuchProcess = 128;

}  // namespace

RestartTools restart_tools(windows::Machine& machine) {
  return RestartTools{
      .children = &machine.child_processes(),
      .environment = &machine.environment(),
      .resolve = system_tool_resolver(machine.known_folders()),
  };
}

std::string restart_delay_text(windows::Environment& environment) {
  auto value = environment.get("PELMOR_RESTART_DELAY_SECS");
  if (value && *value) {
    std::string_view trimmed = base::trim_white_space(**value);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return "30";
}

base::Result<void, AppError> restart_pc(const RestartTools& tools) {
  const auto span = PELMOR_SPAN_INFO(kRestartTarget, "restart_pc");
  const std::vector<std::string> arguments{"/r", "/t", restart_delay_text(*tools.environment),
                                           "/f"};
  auto output = run_command(*tools.children, tools.resolve, "shutdown", arguments, false);
  if (!output) {
    return base::Unexpected(
        AppError::operation("Failed to initiate PC restart: " + output.error().display()));
  }
  return ensure_command_success("shutdown", arguments, *output, std::nullopt);
}

base::Result<void, AppError> restart_explorer(const RestartTools& tools) {
  const auto span = PELMOR_SPAN_INFO(kRestartTarget, "restart_explorer");
  // Taken first: once the shell is gone there is no user token left to start the new one with.
  auto token = tools.children->shell_user_token();
  if (!token) {
    return base::Unexpected(AppError::operation(
        "Cannot restart explorer.exe: no running Explorer shell to start the new one as the "
        "signed-in user (" +
        token.error().display() + ")"));
  }
  const std::vector<std::string> arguments{"/f", "/im", "explorer.exe"};
  auto output = run_command(*tools.children, tools.resolve, "taskkill", arguments, true);
  if (!output) {
    return base::Unexpected(
        AppError::operation("Failed to kill explorer.exe: " + output.error().display()));
  }
  if (auto ended = ensure_command_success("taskkill", arguments, *output, kTaskkillNoSuchProcess);
      !ended) {
    return ended;
  }
  auto failed_start = [](const windows::WindowsError& error) {
    AppError execute = AppError::operation("Failed to execute explorer.exe: " + error.display());
    return base::Unexpected(
        AppError::operation("Failed to start explorer.exe: " + execute.display()));
  };
  auto path = tools.resolve("explorer.exe");
  if (!path) return failed_start(path.error());
  if (auto started = tools.children->start_detached(*path, {}, token->get()); !started) {
    return failed_start(started.error());
  }
  return {};
}

}  // namespace pelmor::core
