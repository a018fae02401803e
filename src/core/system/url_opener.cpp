#include "core/system/url_opener.hpp"

#include <string>

#include "core/base/unicode.hpp"
#include "core/log/secrets.hpp"
#include "core/log/span.hpp"

namespace pelmor::core {
namespace {

constexpr std::string_view kUrlOpenerTarget = "pelmor::core::opener";
constexpr std::string_view kUrlOpenerSecureScheme = "https://";

}  // namespace

base::Result<void, AppError> open_url(windows::Machine& machine, std::string_view url) {
  // The address may carry a one-time value (an OAuth state); the span shows it redacted.
  const auto span = PELMOR_SPAN_INFO(kUrlOpenerTarget, "open_url", log::field("app", "AppHandle"),
                                     log::field("url", log::redact_secrets(url)));
  const std::string_view trimmed = base::trim_white_space(url);
  if (trimmed.empty()) return base::Unexpected(AppError::operation("URL cannot be empty"));
  if (!trimmed.starts_with(kUrlOpenerSecureScheme)) {
    return base::Unexpected(
        AppError::operation("Unsupported URL scheme for " + std::string(trimmed)));
  }
  windows::ChildProcesses& children = machine.child_processes();
  // The program runs elevated and the browser must not: the address opens as the signed-in user,
  // through the desktop shell's token, or not at all.
  auto token = children.shell_user_token();
  if (!token) {
    return base::Unexpected(AppError::operation(
        "Failed to open URL: " + std::string(trimmed) +
        " (no running desktop shell to open it as the signed-in user: " + token.error().display() +
        ")"));
  }
  if (!children.shell_open(trimmed, **token)) {
    return base::Unexpected(AppError::operation("Failed to open URL: " + std::string(trimmed)));
  }
  return {};
}

}  // namespace pelmor::core
