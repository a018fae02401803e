#include "core/windows/sim/names.hpp"

#include "core/base/unicode.hpp"
#include "core/base/utf.hpp"

namespace pelmor::windows::sim {

std::u16string fold_name(std::string_view name) {
  // ASCII names, nearly all of them, fold by their letters alone, with no UTF-8 steps between.
  std::u16string folded(name.size(), u'\0');
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c >= 0x80) return base::utf8_to_utf16_lossy(base::case_fold(name));
    folded[i] = static_cast<char16_t>(c >= 'a' && c <= 'z' ? c - 32 : c);
  }
  return folded;
}

}  // namespace pelmor::windows::sim
