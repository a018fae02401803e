#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/base/result.hpp"

// ZIP's method 98: PPMd variant I, revision 1. The entry's data is a two-byte header, low bits
// first: the model order less one (4 bits), the model's memory in MiB less one (8 bits) and the
// restoration method (4 bits: 0 restarts the model when its memory is full, 1 cuts it off), then
// the range coder's bytes. Writers put an end mark after the last byte; some leave it out.
namespace pelmor::archive {

// The largest model memory accepted: 128 MiB.
inline constexpr std::uint64_t kMaxPpmdMemory = 128u * 1024 * 1024;

struct PpmdParameters {
  unsigned order = 0;          // 2..16
  std::uint32_t memory_mib = 0;  // 1..256 in the header; at most 128 accepted
  unsigned restore = 0;        // 0 or 1
};

// The header's parameters, or why they are refused.
base::Result<PpmdParameters, std::string> parse_ppmd_header(std::span<const std::uint8_t> input);

// Exactly `size` bytes decoded from `input`, or the reason: bad parameters, a model over the
// memory limit, a malformed or truncated stream, or one that holds more or fewer bytes than
// `size`. Never decodes more than `size` + 1 symbols.
base::Result<std::string, std::string> decode_ppmd(std::span<const std::uint8_t> input,
                                                   std::size_t size);

}  // namespace pelmor::archive
