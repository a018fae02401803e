/*
 * Loads the runtime's DLL, looks up its environment export and hands both back as one move-only
 * owner whose destructor unloads the library.
 */
#include "shell/win32/webview2_loader.hpp"

#include <utility>

#include "core/base/try.hpp"
#include "core/windows/win32/wide.hpp"

namespace pelmor::shell::webview2 {

// Emptying the source leaves one owner of the module, so FreeLibrary runs once however often the
// object is moved on its way out of the Result.
RuntimeLibrary::RuntimeLibrary(RuntimeLibrary&& other) noexcept
    : module_(std::exchange(other.module_, nullptr)), create_(std::exchange(other.create_, nullptr)) {}

RuntimeLibrary::~RuntimeLibrary() {
  if (module_ != nullptr) FreeLibrary(module_);
}

base::Result<RuntimeLibrary, windows::WindowsError> load_runtime_library(std::string_view path) {
  const std::wstring wide = PELMOR_TRY(windows::win32::to_wide(path));
  // The full path only, and the library's own folder first for what it loads in turn.
  HMODULE module = LoadLibraryExW(wide.c_str(), nullptr,
                                  LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (module == nullptr) return base::Unexpected(windows::win32::last_error());
  FARPROC found = GetProcAddress(module, kCreateEnvironmentExport);
  if (found == nullptr) {
    // Read before FreeLibrary, which may itself change the thread's last error and hide why the
    // lookup failed.
    windows::WindowsError error = windows::win32::last_error();
    FreeLibrary(module);
    return base::Unexpected(std::move(error));
  }
  return RuntimeLibrary(module, reinterpret_cast<CreateEnvironmentFunction>(
                                    reinterpret_cast<void (*)()>(found)));
}

}  // namespace pelmor::shell::webview2
