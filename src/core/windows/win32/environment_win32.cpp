#include <windows.h>

#include <vector>

#include "core/windows/win32/wide.hpp"
#include "core/windows/win32/win32_facilities.hpp"

namespace pelmor::windows::win32 {
namespace {

using base::Unexpected;

// Where Windows keeps the machine's variables; only administrators and SYSTEM can change it.
constexpr wchar_t kMachineEnvironmentKey[] =
    L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";

// A machine variable's stored text and whether it is REG_EXPAND_SZ; nullopt when it is not set.
struct MachineValue {
  std::wstring text;
  bool expandable = false;
};

base::Result<std::optional<MachineValue>, WindowsError> read_machine_value(std::string_view name) {
  auto wide = to_wide(name);
  if (!wide) return Unexpected(wide.error());
  // "" would read the key's default value, which is no variable.
  if (wide->empty()) return std::optional<MachineValue>();
  HKEY key = nullptr;
  // The 64-bit view, where the system keeps them, whatever the build.
  LSTATUS opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMachineEnvironmentKey, 0,
                                 KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key);
  if (opened == ERROR_FILE_NOT_FOUND) return std::optional<MachineValue>();
  if (opened != ERROR_SUCCESS) return Unexpected(windows_error(static_cast<DWORD>(opened)));
  std::vector<wchar_t> buffer(256);
  for (;;) {
    DWORD type = 0;
    DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    LSTATUS read = RegGetValueW(key, nullptr, wide->c_str(),
                                RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, &type,
                                buffer.data(), &bytes);
    if (read == ERROR_MORE_DATA) {
      buffer.resize(bytes / sizeof(wchar_t) + 1);
      continue;
    }
    RegCloseKey(key);
    if (read == ERROR_FILE_NOT_FOUND) return std::optional<MachineValue>();
    // A value of another type is no variable Windows would set either.
    if (read == ERROR_UNSUPPORTED_TYPE) return std::optional<MachineValue>();
    if (read != ERROR_SUCCESS) return Unexpected(windows_error(static_cast<DWORD>(read)));
    std::size_t units = bytes / sizeof(wchar_t);
    while (units > 0 && buffer[units - 1] == L'\0') --units;
    return std::optional<MachineValue>(
        MachineValue{std::wstring(buffer.data(), units), type == REG_EXPAND_SZ});
  }
}

base::Result<std::string, WindowsError> strict_text(const std::wstring& text) {
  auto strict = base::utf16_to_utf8(std::u16string(text.begin(), text.end()));
  if (!strict) return Unexpected(windows_error(kErrorNoUnicodeTranslation));
  return std::move(*strict);
}

// %NAME% replaced by the machine's plain value of NAME, with ExpandEnvironmentStringsW's rules
// (an unknown name, "%%" and an unclosed % stay as written). The names the system gives every
// process from its own folders (SystemRoot, ProgramFiles, ...) are never stored among the
// machine's variables: they come from the known folders, as Windows sets them. `plain_only` leaves
// out values that are themselves stored for expansion, which the system does not expand a second
// time.
base::Result<std::string, WindowsError> expand_from_machine(KnownFolders& folders,
                                                            std::string_view text,
                                                            bool plain_only) {
  std::optional<WindowsError> failure;
  std::string out = expand_with(text, [&](std::string_view name) -> std::optional<std::string> {
    if (failure) return std::nullopt;
    if (is_machine_folder_variable(name)) {
      auto folder = machine_folder_variable(folders, name);
      if (!folder) {
        failure = folder.error();
        return std::nullopt;
      }
      return std::move(*folder);
    }
    auto stored = read_machine_value(name);
    if (!stored) {
      failure = stored.error();
      return std::nullopt;
    }
    if (!*stored || (plain_only && (*stored)->expandable)) return std::nullopt;
    auto converted = strict_text((*stored)->text);
    if (!converted) return std::nullopt;
    if (!(*stored)->expandable) return std::move(*converted);
    auto expanded = expand_from_machine(folders, *converted, true);
    if (!expanded) {
      failure = expanded.error();
      return std::nullopt;
    }
    return std::move(*expanded);
  });
  if (failure) return Unexpected(*failure);
  return out;
}

class Win32Environment final : public Environment {
 public:
  explicit Win32Environment(std::unique_ptr<KnownFolders> folders) : folders_(std::move(folders)) {}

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

  base::Result<std::optional<std::string>, WindowsError> machine_get(
      std::string_view name) override {
    auto stored = read_machine_value(name);
    if (!stored) return Unexpected(stored.error());
    if (!*stored) return std::optional<std::string>();
    auto text = strict_text((*stored)->text);
    if (!text) return Unexpected(text.error());
    if (!(*stored)->expandable) return std::optional<std::string>(std::move(*text));
    auto expanded = expand_from_machine(*folders_, *text, true);
    if (!expanded) return Unexpected(expanded.error());
    return std::optional<std::string>(std::move(*expanded));
  }

  base::Result<std::string, WindowsError> machine_expand(std::string_view text) override {
    if (text.find('%') == std::string_view::npos) return std::string(text);
    // Refused whole as expand refuses it, not passed through around the names.
    if (auto wide = to_wide(text); !wide) return Unexpected(wide.error());
    return expand_from_machine(*folders_, text, false);
  }

 private:
  std::unique_ptr<KnownFolders> folders_;
};

}  // namespace

std::unique_ptr<Environment> make_environment() {
  return std::make_unique<Win32Environment>(make_known_folders());
}

}  // namespace pelmor::windows::win32
