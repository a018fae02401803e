#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pelmor::windows {

// The text of a UTF-16 buffer that a Windows call filled: up to the first NUL within `capacity`
// units (all of them when there is none), unpaired surrogates as U+FFFD. A capacity of 0 reads
// nothing, so `buffer` may then be null.
std::string wide_buf_to_string(const char16_t* buffer, std::size_t capacity);

// The texts between the NUL units of a REG_MULTI_SZ-style list, in order, empty pieces left out.
// Unlike a Windows reader it goes on past a double NUL: the whole sequence is read.
std::vector<std::string> split_multi_sz(std::u16string_view units);

}  // namespace pelmor::windows
