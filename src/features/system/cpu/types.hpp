#pragma once

#include <cstdint>
#include <string>

#include "core/json/json.hpp"

namespace pelmor::system {

struct CpuInformation {
  std::string name;
  std::string manufacturer;
  std::uint32_t physical_cores = 0;
  std::uint32_t logical_processors = 0;
  std::uint32_t current_clock_speed_mhz = 0;
  std::uint32_t max_clock_speed_mhz = 0;
  std::string architecture;
  std::uint32_t l1_cache_size = 0;  // KB
  std::uint32_t l2_cache_size = 0;
  std::uint32_t l3_cache_size = 0;
  std::string socket;
  std::string processor_id;
  bool virtualization_enabled = false;

  friend bool operator==(const CpuInformation&, const CpuInformation&) = default;

  static auto json_record() {
    using R = CpuInformation;
    return json::record(
               "CpuInformation", json::required("name", &R::name).doc(" CPU model name"),
               json::required("manufacturer", &R::manufacturer).doc(" CPU manufacturer"),
               json::required("physical_cores", &R::physical_cores)
                   .doc(" Number of physical CPU cores"),
               json::required("logical_processors", &R::logical_processors)
                   .doc(" Number of logical processors (threads)"),
               json::required("current_clock_speed_mhz", &R::current_clock_speed_mhz)
                   .doc(" Current clock speed in MHz"),
               json::required("max_clock_speed_mhz", &R::max_clock_speed_mhz)
                   .doc(" Maximum clock speed in MHz"),
               json::required("architecture", &R::architecture)
                   .doc(" CPU architecture (e.g., x86_64)"),
               json::required("l1_cache_size", &R::l1_cache_size).doc(" L1 cache size in KB"),
               json::required("l2_cache_size", &R::l2_cache_size).doc(" L2 cache size in KB"),
               json::required("l3_cache_size", &R::l3_cache_size).doc(" L3 cache size in KB"),
               json::required("socket", &R::socket).doc(" CPU socket type"),
               json::required("processor_id", &R::processor_id)
                   .doc(" Unique processor identifier"),
               json::required("virtualization_enabled", &R::virtualization_enabled)
                   .doc(" Whether virtualization is enabled"))
        .doc(" Represents detailed CPU information and capabilities.");
  }
};

// The topology sums: cores, their logical processors, and the cache totals in KB.
struct ProcessorTopology {
  std::uint32_t physical_cores = 0;
  std::uint32_t logical_processors = 0;
  std::uint32_t l1_cache_kb = 0;
  std::uint32_t l2_cache_kb = 0;
  std::uint32_t l3_cache_kb = 0;
  friend bool operator==(const ProcessorTopology&, const ProcessorTopology&) = default;
};

}  // namespace pelmor::system
