#include <windows.h>

// After windows.h, which it relies on.
#include <sddl.h>

#include <vector>

#include "core/base/utf.hpp"
#include "core/windows/win32/wide.hpp"
#include "core/windows/win32/win32_facilities.hpp"

namespace pelmor::windows::win32 {
namespace {

using base::Unexpected;

class Handle {
 public:
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (value_) CloseHandle(value_);
  }
  HANDLE* put() { return &value_; }
  HANDLE get() const { return value_; }

 private:
  HANDLE value_ = nullptr;
};

class RealAutostartHost final : public AutostartHost {
 public:
  base::Result<std::string, WindowsError> executable_path() override {
    // Long paths can exceed MAX_PATH; grow until the whole path fits.
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
      const DWORD length =
          GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
      if (length == 0) return Unexpected(last_error());
      if (length < buffer.size()) return from_wide({buffer.data(), length});
      if (buffer.size() >= 32768) return Unexpected(windows_error(kErrorInsufficientBuffer));
      buffer.resize(buffer.size() * 2);
    }
  }

  base::Result<ProgramUser, WindowsError> current_user() override {
    Handle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) {
      return Unexpected(last_error());
    }
    DWORD size = 0;
    if (GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size)) {
      return Unexpected(layer_error(hresult_from_win32(kErrorInsufficientBuffer),
                                    "Unexpected GetTokenInformation probe success"));
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return Unexpected(last_error());
    // TOKEN_USER holds pointers: keep the buffer aligned for them.
    std::vector<std::uint64_t> storage((size + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
    if (!GetTokenInformation(token.get(), TokenUser, storage.data(), size, &size)) {
      return Unexpected(last_error());
    }
    PSID sid = reinterpret_cast<TOKEN_USER*>(storage.data())->User.Sid;

    DWORD name_length = 0;
    DWORD domain_length = 0;
    SID_NAME_USE use{};
    if (LookupAccountSidW(nullptr, sid, nullptr, &name_length, nullptr, &domain_length, &use)) {
      return Unexpected(layer_error(hresult_from_win32(kErrorInsufficientBuffer),
                                    "Unexpected LookupAccountSidW probe success"));
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return Unexpected(last_error());
    std::vector<wchar_t> name(name_length + 1, L'\0');
    std::vector<wchar_t> domain(domain_length + 1, L'\0');
    if (!LookupAccountSidW(nullptr, sid, name.data(), &name_length, domain.data(), &domain_length,
                           &use)) {
      return Unexpected(last_error());
    }
    const std::string account = from_wide({name.data(), name_length});
    const std::string domain_text = from_wide({domain.data(), domain_length});
    ProgramUser user;
    user.account_name = domain_text.empty() ? account : domain_text + "\\" + account;

    wchar_t* sid_text = nullptr;
    if (!ConvertSidToStringSidW(sid, &sid_text)) return Unexpected(last_error());
    if (sid_text) {
      std::u16string units(reinterpret_cast<const char16_t*>(sid_text), wcslen(sid_text));
      LocalFree(sid_text);
      auto strict = base::utf16_to_utf8(units);
      if (!strict) return Unexpected(windows_error(hresult_from_win32(kErrorNoUnicodeTranslation)));
      user.sid = std::move(*strict);
    }
    return user;
  }
};

}  // namespace

std::unique_ptr<AutostartHost> make_autostart_host() {
  return std::make_unique<RealAutostartHost>();
}

}  // namespace pelmor::windows::win32
