#include <windows.h>

#include <algorithm>
#include <vector>

#include "core/windows/win32/unique_handle.hpp"
#include "core/windows/win32/wide.hpp"
#include "core/windows/win32/win32_facilities.hpp"

namespace pelmor::windows::win32 {
namespace {

using base::Unexpected;

HKEY root_handle(RegistryRoot root) {
  switch (root) {
    case RegistryRoot::classes_root:
      return HKEY_CLASSES_ROOT;
    case RegistryRoot::current_user:
      return HKEY_CURRENT_USER;
    case RegistryRoot::local_machine:
      return HKEY_LOCAL_MACHINE;
    case RegistryRoot::users:
      return HKEY_USERS;
    case RegistryRoot::current_config:
      return HKEY_CURRENT_CONFIG;
  }
  return HKEY_LOCAL_MACHINE;
}

REGSAM view_flag(RegistryView view) {
  return view == RegistryView::view_32 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
}

REGSAM access_mask(RegistryAccess access) {
  switch (access) {
    case RegistryAccess::read:
      return KEY_READ;
    case RegistryAccess::write:
      return KEY_READ | KEY_WRITE;
    case RegistryAccess::set_value:
      return KEY_SET_VALUE;
  }
  return KEY_READ;
}

WindowsError status_error(LONG status) { return windows_error(static_cast<DWORD>(status)); }

// Names of subkeys or values, one index at a time, growing the name buffer when Windows reports a
// longer one than RegQueryInfoKeyW promised (the key may change meanwhile).
template <class EnumFn>
base::Result<std::vector<std::string>, WindowsError> enumerate(DWORD max_length, EnumFn enum_at) {
  std::vector<std::string> names;
  std::vector<wchar_t> buffer(max_length + 1);
  for (DWORD index = 0;;) {
    DWORD length = static_cast<DWORD>(buffer.size());
    LONG status = enum_at(index, buffer.data(), &length);
    if (status == ERROR_NO_MORE_ITEMS) return names;
    if (status == ERROR_MORE_DATA) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (status != ERROR_SUCCESS) return Unexpected(status_error(status));
    names.push_back(from_wide(std::wstring_view(buffer.data(), length)));
    ++index;
  }
}

class Win32Key final : public RegistryKey {
 public:
  explicit Win32Key(HKEY key) : key_(key) {}

  base::Result<RegistryValue, WindowsError> get_value(std::string_view name) override {
    auto wide = to_wide(name);
    if (!wide) return Unexpected(wide.error());
    DWORD type = REG_NONE;
    DWORD size = 0;
    LONG status = RegQueryValueExW(key_.get(), wide->c_str(), nullptr, &type, nullptr, &size);
    std::vector<std::uint8_t> data;
    // The value can grow between the sizing call and the read; read again at its new size.
    while (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
      data.resize(size);
      DWORD got = size;
      status = RegQueryValueExW(key_.get(), wide->c_str(), nullptr, &type,
                                data.empty() ? nullptr : data.data(), &got);
      if (status == ERROR_SUCCESS && got <= data.size()) {
        data.resize(got);
        return decode_registry_value(type, data);
      }
      if (status == ERROR_SUCCESS) status = ERROR_MORE_DATA;  // a sizing answer to an empty buffer
      size = got;
    }
    return Unexpected(status_error(status));
  }

  base::Result<RawRegistryValue, WindowsError> get_raw_value(std::string_view name) override {
    auto wide = to_wide(name);
    if (!wide) return Unexpected(wide.error());
    DWORD type = REG_NONE;
    DWORD size = 0;
    LONG status = RegQueryValueExW(key_.get(), wide->c_str(), nullptr, &type, nullptr, &size);
    if (status != ERROR_SUCCESS) return Unexpected(status_error(status));
    RawRegistryValue raw;
    raw.bytes.assign(size, 0);
    DWORD got = size;
    status = RegQueryValueExW(key_.get(), wide->c_str(), nullptr, &type,
                              raw.bytes.empty() ? nullptr : raw.bytes.data(), &got);
    if (status != ERROR_SUCCESS) return Unexpected(status_error(status));
    raw.bytes.resize(std::min<DWORD>(size, got));
    raw.type = type;
    return raw;
  }

  base::Result<void, WindowsError> set_value(std::string_view name,
                                             const RegistryValue& value) override {
    auto raw = encode_registry_value(value);
    if (!raw) return Unexpected(raw.error());
    auto wide = to_wide(name);
    if (!wide) return Unexpected(wide.error());
    LONG status = RegSetValueExW(key_.get(), wide->c_str(), 0, raw->type,
                                 raw->bytes.empty() ? nullptr : raw->bytes.data(),
                                 static_cast<DWORD>(raw->bytes.size()));
    if (status != ERROR_SUCCESS) return Unexpected(status_error(status));
    return {};
  }

  base::Result<void, WindowsError> delete_value(std::string_view name) override {
    auto wide = to_wide(name);
    if (!wide) return Unexpected(wide.error());
    LONG status = RegDeleteValueW(key_.get(), wide->c_str());
    if (status != ERROR_SUCCESS) return Unexpected(status_error(status));
    return {};
  }

  base::Result<std::vector<std::string>, WindowsError> subkey_names() override {
    DWORD max_length = 0;
    LONG status = RegQueryInfoKeyW(key_.get(), nullptr, nullptr, nullptr, nullptr, &max_length,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (status != ERROR_SUCCESS) return Unexpected(status_error(status));
    return enumerate(max_length, [&](DWORD index, wchar_t* buffer, DWORD* length) {
      return RegEnumKeyExW(key_.get(), index, buffer, length, nullptr, nullptr, nullptr, nullptr);
    });
  }

  base::Result<std::vector<std::string>, WindowsError> value_names() override {
    DWORD max_length = 0;
    LONG status = RegQueryInfoKeyW(key_.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, &max_length, nullptr, nullptr, nullptr);
    if (status != ERROR_SUCCESS) return Unexpected(status_error(status));
    return enumerate(max_length, [&](DWORD index, wchar_t* buffer, DWORD* length) {
      return RegEnumValueW(key_.get(), index, buffer, length, nullptr, nullptr, nullptr, nullptr);
    });
  }

 private:
  UniqueHKey key_;
};

bool names_root(std::string_view path) {
  return path.find_first_not_of('\\') == std::string_view::npos;
}

WindowsError root_deletion_refused() {
  return layer_error(kEInvalidArg, "Refusing to delete a registry root");
}

class Win32Registry final : public Registry {
 private:
  base::Result<RegKey, WindowsError> open_key_in(RegistryRoot root, std::string_view path,
                                              RegistryAccess access, RegistryView view) override {
    auto wide = to_wide(path);
    if (!wide) return Unexpected(wide.error());
    HKEY key = nullptr;
    LONG status = RegOpenKeyExW(root_handle(root), wide->c_str(), 0,
                                access_mask(access) | view_flag(view), &key);
    if (status != ERROR_SUCCESS) return Unexpected(status_error(status));
    return RegKey(std::make_unique<Win32Key>(key));
  }

  base::Result<RegKey, WindowsError> create_key_in(RegistryRoot root, std::string_view path,
                                                RegistryView view) override {
    auto wide = to_wide(path);
    if (!wide) return Unexpected(wide.error());
    HKEY key = nullptr;
    DWORD disposition = 0;
    LONG status = RegCreateKeyExW(
        root_handle(root), wide->c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
        access_mask(RegistryAccess::write) | view_flag(view), nullptr, &key, &disposition);
    if (status != ERROR_SUCCESS) return Unexpected(status_error(status));
    return RegKey(std::make_unique<Win32Key>(key), disposition == REG_CREATED_NEW_KEY);
  }

  base::Result<void, WindowsError> delete_key_in(RegistryRoot root, std::string_view path,
                                              RegistryView view) override {
    if (names_root(path)) return Unexpected(root_deletion_refused());
    auto wide = to_wide(path);
    if (!wide) return Unexpected(wide.error());
    LONG status = RegDeleteKeyExW(root_handle(root), wide->c_str(), view_flag(view), 0);
    if (status != ERROR_SUCCESS) return Unexpected(status_error(status));
    return {};
  }

  base::Result<void, WindowsError> delete_tree_in(RegistryRoot root, std::string_view path,
                                               RegistryView view) override {
    if (names_root(path)) return Unexpected(root_deletion_refused());
    auto wide = to_wide(path);
    if (!wide) return Unexpected(wide.error());
    // RegDeleteTreeW knows no views: open the key itself in the wanted view, empty it, then delete
    // it with the view-aware call.
    HKEY key = nullptr;
    LONG status = RegOpenKeyExW(
        root_handle(root), wide->c_str(), 0,
        DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | KEY_SET_VALUE | view_flag(view), &key);
    if (status != ERROR_SUCCESS) return Unexpected(status_error(status));
    UniqueHKey owned(key);
    status = RegDeleteTreeW(owned.get(), nullptr);
    if (status != ERROR_SUCCESS) return Unexpected(status_error(status));
    status = RegDeleteKeyExW(root_handle(root), wide->c_str(), view_flag(view), 0);
    if (status != ERROR_SUCCESS) return Unexpected(status_error(status));
    return {};
  }
};

}  // namespace

std::unique_ptr<Registry> make_registry() { return std::make_unique<Win32Registry>(); }

}  // namespace pelmor::windows::win32
