// Any bytes as a monitor's EDID block. The parser must read nothing past the end (the input is
// handed over in a buffer of exactly its size, so AddressSanitizer sees any overread), and what
// it returns must hold: a year only behind a valid header of at least 18 bytes, a range only
// from a whole base block, with a non-zero minimum below its maximum within the offset limits.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "core/windows/display/edid.hpp"

namespace {

void fail(const char* what) {
  std::fprintf(stderr, "edid_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  const auto facts = pelmor::windows::display::parse_edid(std::span(bytes));

  constexpr std::array<std::uint8_t, 8> header{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  const bool valid = size >= 18 && std::equal(header.begin(), header.end(), bytes.begin());
  if (!valid) {
    if (facts.manufacture_year != 0 || facts.range) fail("facts without a valid header");
    return 0;
  }
  if (facts.manufacture_year != 1990 + bytes[17]) fail("year not from byte 17");
  if (facts.range) {
    if (size < 128) fail("range from a short block");
    const auto [min, max] = *facts.range;
    if (min == 0 || min >= max || max > 255 + 255) fail("range out of its limits");
  }
  return 0;
}
