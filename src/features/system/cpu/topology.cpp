#include "features/system/cpu/topology.hpp"

#include <algorithm>
#include <bit>
#include <vector>

#include "core/log/log.hpp"

namespace pelmor::system {
namespace {

constexpr std::string_view kTopologyTarget = "pelmor::features::system::cpu::topology";
constexpr std::uint32_t kInsufficientBufferHresult = 0x8007007A;
// The most the topology may take; Windows needs a few KiB even on large machines, so a larger
// length is a fault, not a buffer to allocate.
constexpr std::uint32_t kMaxTopologyBytes = 1u << 20;

std::uint64_t read_le(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value |= std::uint64_t{bytes[offset + i]} << (8 * i);
  return value;
}

std::uint32_t saturated(std::uint64_t value) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, UINT32_MAX));
}

// Offsets inside one record (after the 8-byte header of relationship and size).
constexpr std::size_t kHeader = 8;
constexpr std::size_t kCoreGroupCount = 30;
constexpr std::size_t kCoreMasks = 32;
constexpr std::size_t kGroupAffinitySize = 16;
constexpr std::size_t kCacheLevel = 8;
constexpr std::size_t kCacheSize = 12;

}  // namespace

ProcessorTopology parse_processor_topology(std::span<const std::uint8_t> records) {
  std::uint64_t cores = 0;
  std::uint64_t logical = 0;
  std::uint64_t cache_kb[3] = {0, 0, 0};
  std::size_t offset = 0;
  while (records.size() - offset >= kHeader) {
    const auto relation = static_cast<std::uint32_t>(read_le(records, offset, 4));
    const auto size = static_cast<std::size_t>(read_le(records, offset + 4, 4));
    if (size < kHeader || size > records.size() - offset) break;
    const std::span<const std::uint8_t> record = records.subspan(offset, size);
    if (relation == windows::kRelationProcessorCore) {
      ++cores;
      if (size >= kCoreMasks) {
        const std::size_t declared = read_le(record, kCoreGroupCount, 2);
        const std::size_t held = (size - kCoreMasks) / kGroupAffinitySize;
        for (std::size_t i = 0; i < std::min(declared, held); ++i) {
          logical += std::popcount(read_le(record, kCoreMasks + i * kGroupAffinitySize, 8));
        }
      }
    } else if (relation == windows::kRelationCache && size >= kCacheSize + 4) {
      const std::uint8_t level = record[kCacheLevel];
      if (level >= 1 && level <= 3) cache_kb[level - 1] += read_le(record, kCacheSize, 4) / 1024;
    }
    offset += size;
  }
  return {saturated(cores), saturated(logical), saturated(cache_kb[0]), saturated(cache_kb[1]),
          saturated(cache_kb[2])};
}

base::Result<ProcessorTopology, core::SystemError> get_processor_topology(
    windows::SystemInfo& system_info) {
  std::uint32_t needed = 0;
  auto probe = system_info.logical_processor_information(windows::kRelationAll, {}, needed);
  if (!probe && probe.error().code() != kInsufficientBufferHresult) {
    PELMOR_LOG_WARN(kTopologyTarget,
                    "GetLogicalProcessorInformationEx unavailable, falling back to basic system "
                    "info",
                    log::field("error", probe.error().display()));
    const std::uint32_t count = system_info.native_system_info().number_of_processors;
    ProcessorTopology fallback;
    fallback.logical_processors = count;
    fallback.physical_cores = count >= 2 ? count / 2 : count;
    PELMOR_LOG_DEBUG(kTopologyTarget, "Using fallback processor topology information",
                     log::field("logical_processors", fallback.logical_processors),
                     log::field("estimated_physical_cores", fallback.physical_cores));
    return fallback;
  }
  if (needed > kMaxTopologyBytes) {
    PELMOR_LOG_ERROR(kTopologyTarget, "Failed to get logical processor information");
    return base::Unexpected(core::SystemError::system_info("Failed to get processor topology"));
  }
  std::vector<std::uint8_t> buffer(needed == 0 ? 16 : (needed + 15) / 16 * 16, 0);
  std::uint32_t filled = static_cast<std::uint32_t>(buffer.size());
  auto read = system_info.logical_processor_information(windows::kRelationAll, buffer, filled);
  if (!read) {
    PELMOR_LOG_ERROR(kTopologyTarget, "Failed to get logical processor information");
    return base::Unexpected(core::SystemError::system_info("Failed to get processor topology"));
  }
  // Only the bytes both calls agree were filled are walked.
  const std::size_t walked = std::min<std::size_t>({needed, filled, buffer.size()});
  ProcessorTopology topology = parse_processor_topology(std::span(buffer).first(walked));
  PELMOR_LOG_DEBUG(kTopologyTarget, "Retrieved processor topology from native APIs",
                   log::field("physical_cores", topology.physical_cores),
                   log::field("logical_processors", topology.logical_processors),
                   log::field("l1_cache_kb", topology.l1_cache_kb),
                   log::field("l2_cache_kb", topology.l2_cache_kb),
                   log::field("l3_cache_kb", topology.l3_cache_kb));
  return topology;
}

}  // namespace pelmor::system
