#include "core/windows/strings.hpp"

#include "core/base/utf.hpp"

namespace pelmor::windows {

std::string wide_buf_to_string(const char16_t* buffer, std::size_t capacity) {
  if (capacity == 0) return {};
  std::u16string_view units(buffer, capacity);
  return base::utf16_to_utf8_lossy(units.substr(0, units.find(u'\0')));
}

std::vector<std::string> split_multi_sz(std::u16string_view units) {
  std::vector<std::string> pieces;
  while (!units.empty()) {
    std::size_t end = units.find(u'\0');
    if (end == std::u16string_view::npos) end = units.size();
    if (end > 0) pieces.push_back(base::utf16_to_utf8_lossy(units.substr(0, end)));
    units.remove_prefix(end == units.size() ? end : end + 1);
  }
  return pieces;
}

}  // namespace pelmor::windows
