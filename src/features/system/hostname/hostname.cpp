#include "features/system/hostname/hostname.hpp"

#include <span>
#include <vector>

#include "core/base/utf.hpp"
#include "core/log/log.hpp"
#include "core/system_error.hpp"

namespace pelmor::system {
namespace {

constexpr std::string_view kHostnameTarget = "pelmor::features::system::hostname";
constexpr std::uint32_t kBufferOverflow = windows::hresult_from_win32(111);
constexpr std::uint32_t kNoUnicodeTranslation = windows::hresult_from_win32(1113);

}  // namespace

base::Result<std::string, windows::WindowsError> query_computer_name(
    windows::SystemInfo& system_info) {
  std::uint32_t size = 0;
  auto probe = system_info.computer_name(std::span<char16_t>(), size);
  if (probe) {
    return base::Unexpected(
        windows::WindowsError(kBufferOverflow, "Unexpected GetComputerNameW probe success"));
  }
  if (probe.error().code() != kBufferOverflow) return base::Unexpected(std::move(probe.error()));
  if (size == 0) return base::Unexpected(std::move(probe.error()));
  std::vector<char16_t> buffer(static_cast<std::size_t>(size) + 1, u'\0');
  std::uint32_t filled = size;
  auto read = system_info.computer_name(std::span<char16_t>(buffer.data(), size), filled);
  if (!read) return base::Unexpected(std::move(read.error()));
  std::size_t length = 0;
  while (length < buffer.size() && buffer[length] != u'\0') ++length;
  auto text = base::utf16_to_utf8(std::u16string_view(buffer.data(), length));
  if (!text) return base::Unexpected(windows::windows_error(kNoUnicodeTranslation));
  return std::move(*text);
}

asio::awaitable<base::Result<std::string, core::AppError>> fetch_hostname_text(
    windows::SystemInfo& system_info) {
  auto name = query_computer_name(system_info);
  if (name) co_return std::move(*name);
  PELMOR_LOG_ERROR(kHostnameTarget, "Failed to retrieve hostname from Windows API",
                   log::field("e", name.error().display()));
  const core::SystemError error = core::SystemError::windows(name.error().display());
  co_return base::Unexpected(
      core::AppError::operation("Failed to fetch hostname: " + error.display()));
}

}  // namespace pelmor::system
