#pragma once

#include <cstdint>
#include <string_view>

namespace pelmor::base {

// SipHash of `bytes` under the 128-bit key (k0, k1) with the given numbers of compression and
// finalisation rounds: a keyed hash that stays the same across runs and builds.
std::uint64_t siphash(std::string_view bytes, std::uint64_t k0, std::uint64_t k1,
                      int compression_rounds, int finalization_rounds);

// SipHash-1-3, for identifiers derived from text.
inline std::uint64_t siphash13(std::string_view bytes, std::uint64_t k0 = 0, std::uint64_t k1 = 0) {
  return siphash(bytes, k0, k1, 1, 3);
}

}  // namespace pelmor::base
