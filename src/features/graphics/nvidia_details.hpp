#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace pelmor::graphics {

// What one read of the NVIDIA library adds to the record of the NVIDIA adapter. It exists only
// when the total memory could be read.
struct NvidiaGpuDetails {
  std::optional<std::string> architecture;
  std::uint64_t memory_total_bytes = 0;
  std::optional<std::string> memory_type;  // no library call fills it
  std::optional<bool> rebar_enabled;       // no library call fills it
  std::optional<std::uint32_t> boost_clock_mhz;

  bool operator==(const NvidiaGpuDetails&) const = default;
};

}  // namespace pelmor::graphics
