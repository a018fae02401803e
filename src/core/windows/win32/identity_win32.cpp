#include <windows.h>
// After windows.h.
#include <sddl.h>

#include <cstddef>
#include <vector>

#include "core/windows/win32/unique_handle.hpp"
#include "core/windows/win32/wide.hpp"
#include "core/windows/win32/win32_facilities.hpp"

namespace pelmor::windows::win32 {
namespace {

using base::Unexpected;

constexpr std::uint32_t kInsufficientBufferHresult = 0x8007007A;

// The token of this process, opened for queries.
base::Result<UniqueHandle, WindowsError> open_process_token() {
  UniqueHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.out())) {
    return Unexpected(last_error());
  }
  return token;
}

std::string lossy(const wchar_t* text, DWORD length) {
  return from_wide(std::wstring_view(text, length));
}

class Win32Identity final : public Identity {
 public:
  base::Result<WindowsUserIdentity, WindowsError> current_user() override {
    auto token = open_process_token();
    if (!token) return Unexpected(token.error());
    DWORD size = 0;
    if (GetTokenInformation(token->get(), TokenUser, nullptr, 0, &size)) {
      return Unexpected(
          layer_error(kInsufficientBufferHresult, "Unexpected GetTokenInformation probe success"));
    }
    if (DWORD error = GetLastError(); error != ERROR_INSUFFICIENT_BUFFER || size == 0) {
      return Unexpected(windows_error(error));
    }
    std::vector<std::max_align_t> buffer((size + sizeof(std::max_align_t) - 1) /
                                         sizeof(std::max_align_t));
    if (!GetTokenInformation(token->get(), TokenUser, buffer.data(), size, &size)) {
      return Unexpected(last_error());
    }
    PSID sid = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;

    DWORD name_length = 0;
    DWORD domain_length = 0;
    SID_NAME_USE use{};
    if (LookupAccountSidW(nullptr, sid, nullptr, &name_length, nullptr, &domain_length, &use)) {
      return Unexpected(
          layer_error(kInsufficientBufferHresult, "Unexpected LookupAccountSidW probe success"));
    }
    if (DWORD error = GetLastError(); error != ERROR_INSUFFICIENT_BUFFER) {
      return Unexpected(windows_error(error));
    }
    std::vector<wchar_t> name(name_length + 1, L'\0');
    std::vector<wchar_t> domain(domain_length + 1, L'\0');
    name_length = static_cast<DWORD>(name.size());
    domain_length = static_cast<DWORD>(domain.size());
    if (!LookupAccountSidW(nullptr, sid, name.data(), &name_length, domain.data(), &domain_length,
                           &use)) {
      return Unexpected(last_error());
    }
    WindowsUserIdentity identity;
    identity.account_name = qualified_account_name(lossy(domain.data(), domain_length),
                                                   lossy(name.data(), name_length));

    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return Unexpected(last_error());
    if (text != nullptr) {
      std::wstring_view view(text);
      auto utf8 = base::utf16_to_utf8(
          std::u16string_view(reinterpret_cast<const char16_t*>(view.data()), view.size()));
      LocalFree(text);
      if (!utf8) return Unexpected(windows_error(ERROR_NO_UNICODE_TRANSLATION));
      identity.sid = std::move(*utf8);
    }
    return identity;
  }

  base::Result<bool, WindowsError> is_elevated() override {
    auto token = open_process_token();
    if (!token) return Unexpected(token.error());
    TOKEN_ELEVATION elevation{};
    DWORD returned = 0;
    if (!GetTokenInformation(token->get(), TokenElevation, &elevation, sizeof elevation,
                             &returned)) {
      return Unexpected(last_error());
    }
    return elevation.TokenIsElevated != 0;
  }
};

}  // namespace

std::unique_ptr<Identity> make_identity() { return std::make_unique<Win32Identity>(); }

}  // namespace pelmor::windows::win32
