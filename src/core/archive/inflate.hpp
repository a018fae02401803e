#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/base/result.hpp"

// An inflater of our own for raw deflate streams and their 64 KiB variant (ZIP method 9, which
// no Debian library decodes): in deflate64 length code 285 is 3 plus 16 extra bits and the
// distance codes 30 and 31 reach 49152 and 65536 bytes back. Plain deflate is decoded by the same
// rules zlib applies, so both agree on every stream.
namespace pelmor::archive {

enum class InflateMode : std::uint8_t { deflate, deflate64 };

// The bytes of the stream up to the end of its final block; trailing input is ignored. Fails on
// a malformed or truncated stream, and once the output would pass `limit` bytes.
base::Result<std::string, std::string> inflate_raw(std::span<const std::uint8_t> input,
                                                   std::size_t limit, InflateMode mode);

}  // namespace pelmor::archive
