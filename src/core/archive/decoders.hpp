#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/base/result.hpp"

// The decompressors of ZIP entries, by method number.
namespace pelmor::archive {

inline constexpr std::uint16_t kMethodStored = 0;
inline constexpr std::uint16_t kMethodDeflate = 8;
inline constexpr std::uint16_t kMethodDeflate64 = 9;
inline constexpr std::uint16_t kMethodBzip2 = 12;
inline constexpr std::uint16_t kMethodLzma = 14;
inline constexpr std::uint16_t kMethodZstd = 93;
inline constexpr std::uint16_t kMethodXz = 95;
inline constexpr std::uint16_t kMethodPpmd = 98;
inline constexpr std::uint16_t kMethodAes = 99;

// Whether entries of this method can be read.
bool method_supported(std::uint16_t method);

// Exactly `size` bytes decoded from `input`, or the reason: a malformed stream, one that ends
// early, or one that gives more or fewer bytes than `size`. A decoder never makes more than
// size + 1 bytes.
base::Result<std::string, std::string> decode_entry_data(std::uint16_t method,
                                                         std::span<const std::uint8_t> input,
                                                         std::size_t size);

}  // namespace pelmor::archive
