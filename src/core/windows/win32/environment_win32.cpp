#include <windows.h>

#include <vector>

#include "core/windows/win32/wide.hpp"
#include "core/windows/win32/win32_facilities.hpp"

namespace pelmor::windows::win32 {
namespace {

using base::Unexpected;

class Win32Environment final : public Environment {
 private:
  // The value's UTF-16 units as they are; nullopt when the variable is not set.
  static base::Result<std::optional<std::wstring>, WindowsError> raw(std::string_view name) {
    auto wide = to_wide(name);
    if (!wide) return Unexpected(wide.error());
    std::vector<wchar_t> buffer(256);
    for (;;) {
      // A variable set to "" also returns 0; only the last error tells it from a missing one.
      SetLastError(ERROR_SUCCESS);
      DWORD length =
          GetEnvironmentVariableW(wide->c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
      if (length == 0) {
        DWORD error = GetLastError();
        if (error == ERROR_ENVVAR_NOT_FOUND) return std::optional<std::wstring>();
        if (error != ERROR_SUCCESS) return Unexpected(windows_error(error));
        return std::optional<std::wstring>(std::wstring());
      }
      if (length < buffer.size()) {
        return std::optional<std::wstring>(std::wstring(buffer.data(), length));
      }
      buffer.resize(length);  // the size it needs, terminating NUL included
    }
  }

 public:
  base::Result<std::optional<std::string>, WindowsError> get(std::string_view name) override {
    auto value = raw(name);
    if (!value) return Unexpected(value.error());
    if (!*value) return std::optional<std::string>();
    return std::optional<std::string>(from_wide(**value));
  }

  base::Result<std::optional<std::string>, WindowsError> get_strict(
      std::string_view name) override {
    auto value = raw(name);
    if (!value) return Unexpected(value.error());
    if (!*value) return std::optional<std::string>();
    auto strict = base::utf16_to_utf8(std::u16string((*value)->begin(), (*value)->end()));
    if (!strict) return Unexpected(windows_error(kErrorNoUnicodeTranslation));
    return std::optional<std::string>(std::move(*strict));
  }

  base::Result<void, WindowsError> set(std::string_view name,
                                       std::optional<std::string_view> value) override {
    auto wide_name = to_wide(name);
    if (!wide_name) return Unexpected(wide_name.error());
    std::wstring wide_value;
    if (value) {
      auto converted = to_wide(*value);
      if (!converted) return Unexpected(converted.error());
      wide_value = std::move(*converted);
    }
    if (!SetEnvironmentVariableW(wide_name->c_str(), value ? wide_value.c_str() : nullptr)) {
      DWORD error = GetLastError();
      // Removing a variable that is not there leaves the environment as asked.
      if (!value && error == ERROR_ENVVAR_NOT_FOUND) return {};
      return Unexpected(windows_error(error));
    }
    return {};
  }

  base::Result<std::vector<std::pair<std::string, std::string>>, WindowsError> variables()
      override {
    wchar_t* block = GetEnvironmentStringsW();
    if (!block) return Unexpected(last_error());
    std::vector<std::pair<std::string, std::string>> all;
    for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) {
      std::wstring_view text(entry);
      // The first '=' past the first character ends the name ("=C:=C:\dir" is named "=C:").
      std::size_t equals = text.find(L'=', 1);
      if (equals == std::wstring_view::npos) continue;
      all.emplace_back(from_wide(text.substr(0, equals)), from_wide(text.substr(equals + 1)));
    }
    FreeEnvironmentStringsW(block);
    return all;
  }

  base::Result<std::string, WindowsError> expand(std::string_view text) override {
    if (text.find('%') == std::string_view::npos) return std::string(text);
    auto wide = to_wide(text);
    if (!wide) return Unexpected(wide.error());
    DWORD size = ExpandEnvironmentStringsW(wide->c_str(), nullptr, 0);
    for (;;) {
      if (size == 0) return Unexpected(last_error());
      std::vector<wchar_t> buffer(size, L'\0');
      DWORD needed = ExpandEnvironmentStringsW(wide->c_str(), buffer.data(), size);
      if (needed == 0) return Unexpected(last_error());
      // A variable may have grown between the two calls.
      if (needed <= size) return from_wide_buffer(buffer.data(), buffer.size());
      size = needed;
    }
  }
};

}  // namespace

std::unique_ptr<Environment> make_environment() { return std::make_unique<Win32Environment>(); }

}  // namespace pelmor::windows::win32
