#include <windows.h>
// After windows.h.
#include <powrprof.h>

#include <cstddef>
#include <cstdio>
#include <vector>

#include "core/windows/power_schemes.hpp"
#include "core/windows/win32/wide.hpp"
#include "core/windows/win32/win32_facilities.hpp"

namespace pelmor::windows::win32 {
namespace {

using base::Unexpected;

std::string guid_text(const GUID& guid) {
  char text[37];
  std::snprintf(text, sizeof text, "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                static_cast<unsigned long>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0],
                guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                guid.Data4[6], guid.Data4[7]);
  return text;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return c - 'a' + 10;
}

// `text` is a normalised GUID.
GUID guid_from_text(const std::string& text) {
  std::vector<unsigned> bytes;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '-') {
      ++i;
      continue;
    }
    bytes.push_back(static_cast<unsigned>(hex_digit(text[i]) * 16 + hex_digit(text[i + 1])));
    i += 2;
  }
  GUID guid{};
  guid.Data1 = (bytes[0] << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3];
  guid.Data2 = static_cast<unsigned short>((bytes[4] << 8) | bytes[5]);
  guid.Data3 = static_cast<unsigned short>((bytes[6] << 8) | bytes[7]);
  for (int i = 0; i < 8; ++i) guid.Data4[i] = static_cast<unsigned char>(bytes[8 + i]);
  return guid;
}

base::Result<std::string, WindowsError> friendly_name(const GUID& scheme) {
  DWORD size = 0;
  DWORD status = PowerReadFriendlyName(nullptr, &scheme, nullptr, nullptr, nullptr, &size);
  if (status != ERROR_SUCCESS) return Unexpected(windows_error(status));
  if (size == 0) return std::string();
  std::vector<unsigned char> buffer(size + sizeof(wchar_t));
  status = PowerReadFriendlyName(nullptr, &scheme, nullptr, nullptr, buffer.data(), &size);
  if (status != ERROR_SUCCESS) return Unexpected(windows_error(status));
  return from_wide_buffer(reinterpret_cast<const wchar_t*>(buffer.data()), size / sizeof(wchar_t));
}

class Win32PowerSchemes final : public PowerSchemes {
 public:
  base::Result<std::vector<PowerScheme>, WindowsError> list() override {
    std::vector<PowerScheme> schemes;
    for (ULONG index = 0;; ++index) {
      GUID scheme{};
      DWORD size = sizeof scheme;
      const DWORD status = PowerEnumerate(nullptr, nullptr, nullptr, ACCESS_SCHEME, index,
                                          reinterpret_cast<UCHAR*>(&scheme), &size);
      if (status == ERROR_NO_MORE_ITEMS) break;
      if (status != ERROR_SUCCESS) return Unexpected(windows_error(status));
      auto name = friendly_name(scheme);
      if (!name) return Unexpected(std::move(name.error()));
      schemes.push_back(PowerScheme{guid_text(scheme), std::move(*name)});
    }
    return schemes;
  }

  base::Result<std::string, WindowsError> active() override {
    GUID* scheme = nullptr;
    const DWORD status = PowerGetActiveScheme(nullptr, &scheme);
    if (status != ERROR_SUCCESS) return Unexpected(windows_error(status));
    std::string text = guid_text(*scheme);
    LocalFree(scheme);
    return text;
  }

  base::Result<void, WindowsError> set_active(std::string_view guid) override {
    const std::string text = normalize_scheme_guid(guid);
    if (text.empty()) return Unexpected(windows_error(ERROR_INVALID_PARAMETER));
    const GUID scheme = guid_from_text(text);
    const DWORD status = PowerSetActiveScheme(nullptr, &scheme);
    if (status != ERROR_SUCCESS) return Unexpected(windows_error(status));
    return {};
  }

  base::Result<bool, WindowsError> modern_standby() override {
    SYSTEM_POWER_CAPABILITIES capabilities{};
    if (!GetPwrCapabilities(&capabilities)) return Unexpected(last_error());
    // After FastSystemS4 come Hiberboot, WakeAlarmPresent and AoAc; MinGW's headers still call
    // those three bytes spare2.
    static_assert(offsetof(SYSTEM_POWER_CAPABILITIES, spare2) ==
                  offsetof(SYSTEM_POWER_CAPABILITIES, FastSystemS4) + 1);
    return capabilities.spare2[2] != 0;
  }
};

}  // namespace

std::unique_ptr<PowerSchemes> make_power_schemes() { return std::make_unique<Win32PowerSchemes>(); }

}  // namespace pelmor::windows::win32
