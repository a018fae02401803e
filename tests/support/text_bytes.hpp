#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace pelmor::base::testing_support {

// The bytes of `text`, for facilities that write byte spans.
inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace pelmor::base::testing_support
