#include "core/windows/gates.hpp"

#include "core/base/utf.hpp"

namespace pelmor::windows {

StartupErrorBox startup_error_box(std::string_view message) {
  const std::string title(kStartupErrorTitle);
  return StartupErrorBox{
      .title = std::u16string(title.begin(), title.end()),
      .text = base::utf8_to_utf16_lossy(message),
      .style = kStartupErrorStyle,
  };
}

}  // namespace pelmor::windows
