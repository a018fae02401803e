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
  if (!machine.child_processes().shell_open(trimmed)) {
    return base::Unexpected(AppError::operation("Failed to open URL: " + std::string(trimmed)));
  }
  return {};
}

}  // namespace pelmor::core
