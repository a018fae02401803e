#include <windows.h>

#include "core/windows/adlx.hpp"
#include "core/windows/win32/win32_facilities.hpp"
#include "core/windows/windows_error.hpp"

namespace pelmor::windows::win32 {
namespace {

// The ADLX SDK's interface layouts are not part of this program, so the real library is only
// loaded and checked for its two entry points: no call goes into it. The program runs elevated,
// so the library is looked for in System32 alone; a copy planted beside the program or on PATH
// is never loaded.
class Win32Adlx final : public AdlxBackend {
 public:
  base::Result<std::unique_ptr<AdlxSession>, std::string> initialize(std::uint64_t) override {
    HMODULE module = LoadLibraryExW(L"amdadlx64.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) {
      const auto code = static_cast<std::uint32_t>(GetLastError());
      return base::Unexpected(adlx_load_failure_text(code, system_message(code)));
    }
    std::string text;
    for (const char* name : {"ADLXInitialize", "ADLXTerminate"}) {
      if (GetProcAddress(module, name) == nullptr && text.empty()) {
        text = std::string(kAdlxLibraryName) + " has no export `" + name + "`";
      }
    }
    FreeLibrary(module);
    if (text.empty()) {
      text = std::string(kAdlxLibraryName) +
             " is present, but this build does not bind the ADLX interfaces";
    }
    return base::Unexpected(std::move(text));
  }
};

}  // namespace

std::unique_ptr<AdlxBackend> make_adlx() { return std::make_unique<Win32Adlx>(); }

}  // namespace pelmor::windows::win32
