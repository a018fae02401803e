#pragma once

#include <string>
#include <string_view>

namespace pelmor::windows::sim {

// The key under which the simulated machine files a name (registry keys and values, environment
// variables): the UTF-16 form of its upper-case fold, because Windows compares these names without
// case by their upper-cased UTF-16 units, and orders registry subkeys and the environment block the
// same way.
std::u16string fold_name(std::string_view name);

inline bool names_equal(std::string_view a, std::string_view b) {
  return fold_name(a) == fold_name(b);
}

}  // namespace pelmor::windows::sim
