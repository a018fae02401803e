// The host build has no message boxes: the start-up error goes to standard error instead.
#include <cstdio>
#include <cstdlib>

#include "core/windows/gates.hpp"

namespace pelmor::windows {

void show_startup_error(std::string_view message) {
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(kStartupErrorTitle.size()),
               kStartupErrorTitle.data(), static_cast<int>(message.size()), message.data());
}

bool ask_startup_error_question(std::string_view message) {
  show_startup_error(message);
  return false;
}
void fail_fast() { std::abort(); }

}  // namespace pelmor::windows
