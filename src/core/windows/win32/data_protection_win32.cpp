#include <windows.h>
// wincrypt.h after windows.h: it needs the base types.
#include <wincrypt.h>

#include "core/windows/win32/wide.hpp"
#include "core/windows/win32/win32_facilities.hpp"

namespace pelmor::windows::win32 {
namespace {

using base::Unexpected;

// One DPAPI call: no description, no extra entropy, no prompt, and CRYPTPROTECT_UI_FORBIDDEN
// alone, so the blob is bound to the current user and no dialog can appear. The system's output
// is copied out and freed at once, also when it is empty.
template <class Call>
base::Result<std::string, WindowsError> run_dpapi(std::string_view input, Call call) {
  // Wine refuses a null input pointer even for zero bytes: empty input is an empty blob over a
  // valid address.
  static BYTE empty_input = 0;
  DATA_BLOB in{};
  in.cbData = static_cast<DWORD>(input.size());
  in.pbData = input.empty() ? &empty_input
                            : reinterpret_cast<BYTE*>(const_cast<char*>(input.data()));
  DATA_BLOB out{};
  if (!call(&in, &out)) return Unexpected(last_error());
  std::string bytes;
  if (out.pbData != nullptr) {
    bytes.assign(reinterpret_cast<const char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
  }
  return bytes;
}

class Win32DataProtection final : public DataProtection {
 public:
  base::Result<std::string, WindowsError> protect(std::string_view data) override {
    if (data.size() > MAXDWORD) return Unexpected(windows_error(kErrorInvalidParameter));
    return run_dpapi(data, [](DATA_BLOB* in, DATA_BLOB* out) {
      return CryptProtectData(in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                              out) != FALSE;
    });
  }

  base::Result<std::string, WindowsError> unprotect(std::string_view blob) override {
    if (blob.size() > MAXDWORD) return Unexpected(windows_error(kErrorInvalidParameter));
    return run_dpapi(blob, [](DATA_BLOB* in, DATA_BLOB* out) {
      return CryptUnprotectData(in, nullptr, nullptr, nullptr, nullptr,
                                CRYPTPROTECT_UI_FORBIDDEN, out) != FALSE;
    });
  }
};

}  // namespace

std::unique_ptr<DataProtection> make_data_protection() {
  return std::make_unique<Win32DataProtection>();
}

}  // namespace pelmor::windows::win32
