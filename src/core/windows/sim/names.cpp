#include "core/windows/sim/names.hpp"

#include "core/base/unicode.hpp"
#include "core/base/utf.hpp"

namespace pelmor::windows::sim {

std::u16string fold_name(std::string_view name) {
  return base::utf8_to_utf16_lossy(base::case_fold(name));
}

}  // namespace pelmor::windows::sim
