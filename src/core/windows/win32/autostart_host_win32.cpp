#include <windows.h>

#include <vector>

#include "core/windows/win32/wide.hpp"
#include "core/windows/win32/win32_facilities.hpp"

namespace pelmor::windows::win32 {
namespace {

using base::Unexpected;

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
};

}  // namespace

std::unique_ptr<AutostartHost> make_autostart_host() {
  return std::make_unique<RealAutostartHost>();
}

}  // namespace pelmor::windows::win32
