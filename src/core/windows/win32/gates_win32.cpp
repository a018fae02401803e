#include <windows.h>

#include "core/windows/gates.hpp"

namespace pelmor::windows {

void show_startup_error(std::string_view message) {
  StartupErrorBox box = startup_error_box(message);
  // The box's answer does not matter: the caller exits either way.
  MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(box.text.c_str()),
              reinterpret_cast<const wchar_t*>(box.title.c_str()), box.style);
}

bool ask_startup_error_question(std::string_view message) {
  StartupErrorBox box = startup_error_box(message);
  box.style = kStartupQuestionStyle;
  return MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(box.text.c_str()),
                     reinterpret_cast<const wchar_t*>(box.title.c_str()), box.style) == IDYES;
}

void fail_fast() {
  // What __fastfail compiles to on x64 (MinGW's headers lack it): the fail-fast interrupt with
  // its code in ecx, which the kernel turns into an immediate end of the process.
  __asm__ volatile("int $0x29" : : "c"(FAST_FAIL_FATAL_APP_EXIT));
  __builtin_unreachable();
}

}  // namespace pelmor::windows
