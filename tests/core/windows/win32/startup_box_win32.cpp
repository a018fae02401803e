// pelmor_startup_box.exe MESSAGE: shows the start-up gates' error box with MESSAGE, as the
// program does before it exits, and exits with code 1 once the box is closed.
#include <windows.h>

#include <string>

#include "core/base/utf.hpp"
#include "core/windows/gates.hpp"

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 64;
  const std::wstring_view wide(argv[1]);
  const std::u16string units(wide.begin(), wide.end());
  pelmor::windows::show_startup_error(pelmor::base::utf16_to_utf8_lossy(units));
  return 1;
}
