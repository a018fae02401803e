#include "features/shell/window_commands.hpp"

#include <string>
#include <string_view>

#include "core/base/try.hpp"
#include "core/log/span.hpp"
#include "core/windows/machine.hpp"

namespace pelmor::shell {
namespace {

using core::AppError;
using windows::Shell;

constexpr std::string_view kWindowCommandsTarget = "pelmor::core::window";
constexpr std::string_view kMain = "main";

base::Unexpected<AppError> failed(std::string_view what, const windows::WindowsError& error) {
  return base::Unexpected(AppError::operation(std::string(what) + error.display()));
}

base::Result<void, AppError> require_main(Shell& shell) {
  if (!shell.has_window(kMain))
    return base::Unexpected(AppError::operation("Main window not found"));
  return {};
}

base::Result<void, AppError> maximize(Shell& shell) {
  if (auto done = shell.maximize(kMain); !done)
    return failed("Failed to maximize window: ", done.error());
  return {};
}

base::Result<void, AppError> unmaximize(Shell& shell) {
  if (auto done = shell.unmaximize(kMain); !done) {
    return failed("Failed to unmaximize window: ", done.error());
  }
  return {};
}

base::Result<bool, AppError> maximized(Shell& shell) {
  auto state = shell.is_maximized(kMain);
  if (!state) return failed("Failed to check window state: ", state.error());
  return *state;
}

}  // namespace

base::Result<void, AppError> minimize_window(Shell& shell) {
  const auto span =
      PELMOR_SPAN_INFO(kWindowCommandsTarget, "minimize_window", log::field("app", "AppHandle"));
  PELMOR_TRY(require_main(shell));
  if (auto done = shell.minimize(kMain); !done)
    return failed("Failed to minimize window: ", done.error());
  return {};
}

base::Result<void, AppError> maximize_window(Shell& shell) {
  const auto span =
      PELMOR_SPAN_INFO(kWindowCommandsTarget, "maximize_window", log::field("app", "AppHandle"));
  PELMOR_TRY(require_main(shell));
  return maximize(shell);
}

base::Result<void, AppError> unmaximize_window(Shell& shell) {
  const auto span =
      PELMOR_SPAN_INFO(kWindowCommandsTarget, "unmaximize_window", log::field("app", "AppHandle"));
  PELMOR_TRY(require_main(shell));
  return unmaximize(shell);
}

base::Result<bool, AppError> toggle_maximize_window(Shell& shell) {
  const auto span = PELMOR_SPAN_INFO(kWindowCommandsTarget, "toggle_maximize_window",
                                     log::field("app", "AppHandle"));
  PELMOR_TRY(require_main(shell));
  const bool was_maximized = PELMOR_TRY(maximized(shell));
  if (was_maximized) {
    PELMOR_TRY(unmaximize(shell));
  } else {
    PELMOR_TRY(maximize(shell));
  }
  return !was_maximized;
}

base::Result<bool, AppError> is_window_maximized(Shell& shell) {
  const auto span = PELMOR_SPAN_INFO(kWindowCommandsTarget, "is_window_maximized",
                                     log::field("app", "AppHandle"));
  PELMOR_TRY(require_main(shell));
  return maximized(shell);
}

base::Result<void, AppError> close_window(Shell& shell) {
  const auto span =
      PELMOR_SPAN_INFO(kWindowCommandsTarget, "close_window", log::field("app", "AppHandle"));
  PELMOR_TRY(require_main(shell));
  if (auto done = shell.request_close(kMain); !done)
    return failed("Failed to close window: ", done.error());
  return {};
}

void add_window_commands(commands::Registrar& commands) {
  using MachineState = commands::State<windows::Machine>;
  commands.add(
      "minimize_window", {"app", "machine"},
      [](commands::AppHandle, MachineState machine) { return minimize_window(machine->shell()); });
  commands.add(
      "maximize_window", {"app", "machine"},
      [](commands::AppHandle, MachineState machine) { return maximize_window(machine->shell()); });
  commands.add("unmaximize_window", {"app", "machine"},
               [](commands::AppHandle, MachineState machine) {
                 return unmaximize_window(machine->shell());
               });
  commands.add("toggle_maximize_window", {"app", "machine"},
               [](commands::AppHandle, MachineState machine) {
                 return toggle_maximize_window(machine->shell());
               });
  commands.add("is_window_maximized", {"app", "machine"},
               [](commands::AppHandle, MachineState machine) {
                 return is_window_maximized(machine->shell());
               });
  commands.add("close_window", {"app", "machine"}, [](commands::AppHandle, MachineState machine) {
    return close_window(machine->shell());
  });
}

}  // namespace pelmor::shell
