#include "core/system/tool_runner.hpp"

#include <algorithm>

#include "core/base/unicode.hpp"
#include "core/base/utf.hpp"
#include "core/log/log.hpp"

namespace pelmor::core {
namespace {

constexpr std::string_view kToolRunnerTarget = "command";

std::string lossy_utf8(std::string_view bytes) {
  return base::utf16_to_utf8_lossy(base::utf8_to_utf16_lossy(bytes));
}

bool is_full_path(std::string_view path) {
  return path.starts_with("\\\\") || (path.size() >= 3 && path[1] == ':' && path[2] == '\\');
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

ToolResolver system_tool_resolver(windows::KnownFolders& folders) {
  return [&folders](std::string_view tool) -> base::Result<std::string, windows::WindowsError> {
    if (is_full_path(tool)) return std::string(tool);
    std::string file(tool);
    if (!file.contains('.')) file += ".exe";
    const bool in_windows_folder = equals_ignoring_ascii_case(file, "explorer.exe");
    auto folder = folders.path(in_windows_folder ? windows::KnownFolder::windows
                                                 : windows::KnownFolder::system);
    if (!folder) return base::Unexpected(folder.error());
    std::string path = std::move(*folder);
    if (!path.ends_with('\\')) path += '\\';
    return path + file;
  };
}

std::string command_display(std::string_view program, const std::vector<std::string>& arguments) {
  std::string display(program);
  for (const std::string& argument : arguments) {
    display += ' ';
    display += argument;
  }
  return display;
}

std::optional<std::string> captured_text(std::string_view bytes) {
  std::string text(base::trim_white_space(lossy_utf8(bytes)));
  if (text.empty()) return std::nullopt;
  return text;
}

base::Result<CommandOutput, AppError> run_command(
    windows::ChildProcesses& children, const ToolResolver& resolve, std::string_view program,
    const std::vector<std::string>& arguments, bool hide_window,
    std::optional<std::chrono::seconds> time_limit) {
  const std::string display = command_display(program, arguments);
  auto failed = [&](const windows::WindowsError& error) {
    return base::Unexpected(
        AppError::operation("Failed to execute " + display + ": " + error.display()));
  };
  auto path = resolve(program);
  if (!path) return failed(path.error());
  auto output = children.run(*path, arguments, hide_window,
                             time_limit ? std::optional<std::chrono::milliseconds>(*time_limit)
                                        : std::nullopt);
  if (!output && time_limit && output.error().win32_code() == windows::kErrorWaitTimeout) {
    std::string message = "Command `";
    message += display;
    message += "` timed out after ";
    message += std::to_string(time_limit->count());
    message += " s";
    return base::Unexpected(AppError::operation(std::move(message)));
  }
  if (!output) return failed(output.error());
  if (output->exit_code != 0) {
    PELMOR_LOG_WARN(kToolRunnerTarget, "Command exited with non-zero status",
                    log::field("command", display), log::field("code", output->exit_code),
                    log::field("stderr", captured_text(output->stderr_bytes).value_or("")),
                    log::field("stdout", captured_text(output->stdout_bytes).value_or("")));
  }
  return std::move(*output);
}

base::Result<void, AppError> ensure_command_success(std::string_view program,
                                                    const std::vector<std::string>& arguments,
                                                    const CommandOutput& output,
                                                    std::optional<std::int32_t> allowed_code) {
  if (output.exit_code == 0) return {};
  const std::string display = command_display(program, arguments);
  if (allowed_code && output.exit_code == *allowed_code) {
    PELMOR_LOG_TRACE(kToolRunnerTarget, "Command exit code allowed by policy",
                     log::field("command", display), log::field("code", output.exit_code));
    return {};
  }
  std::string detail = captured_text(output.stderr_bytes)
                           .or_else([&] { return captured_text(output.stdout_bytes); })
                           .value_or("No output captured");
  // The code is written as an optional value, the form the front end already shows.
  return base::Unexpected(AppError::operation("Command `" + display + "` exited with code Some(" +
                                              std::to_string(output.exit_code) + "): " + detail));
}

}  // namespace pelmor::core
