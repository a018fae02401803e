#include "core/windows/power_schemes.hpp"

namespace pelmor::windows {

std::string normalize_scheme_guid(std::string_view text) {
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, 36);
  }
  if (text.size() != 36) return {};
  std::string guid;
  guid.reserve(36);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return {};
      guid += c;
    } else if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) {
      guid += c;
    } else if (c >= 'A' && c <= 'F') {
      guid += static_cast<char>(c - 'A' + 'a');
    } else {
      return {};
    }
  }
  return guid;
}

}  // namespace pelmor::windows
