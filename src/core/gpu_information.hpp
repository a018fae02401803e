/*
 * Holds one graphics adapter's inventory data as a plain value and states how it maps to JSON. The
 * member pointers in json_record tie each key to the field it is read into or written from, and
 * describe_gpu_information hands the same type to the catalogue. Members that may be unknown are
 * optionals paired with nullable keys; the others are required and hold a plain default until
 * something fills them in. Nothing here checks that the values agree with one another.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/windows/display/display_information.hpp"

namespace pelmor::core {

using windows::display::DisplayInformation;

// One graphics adapter of the inventory. Written with all nineteen keys in this order (an absent
// value as null; `rebarEnabled` alone in camelCase) and read from an object or from an array of
// the nineteen values.
struct GpuInformation {
  std::string name;
  std::string manufacturer;
  // Zero is the default and cannot be told apart from a reading of zero bytes, since this member
  // has no null form, unlike the clocks below.
  std::uint64_t memory_size_bytes = 0;
  std::string driver_version;
  std::string video_processor;
  std::string video_memory_type;
  std::optional<std::string> gpu_architecture;
  std::optional<std::uint32_t> base_clock_mhz;
  std::optional<std::uint32_t> boost_clock_mhz;
  std::optional<std::string> directx_version;
  std::optional<bool> rebar_enabled;
  // Keeps the order in which it was filled, and that order counts in the comparison below.
  std::vector<DisplayInformation> displays;
  std::optional<std::string> driver_date;
  std::optional<std::uint32_t> current_refresh_rate;
  std::optional<std::uint32_t> max_refresh_rate;
  std::optional<std::uint32_t> min_refresh_rate;
  std::optional<std::uint32_t> current_horizontal_resolution;
  std::optional<std::uint32_t> current_vertical_resolution;
  std::optional<bool> tearing_supported;

  // Compares member by member, so two records holding the same displays in a different order are
  // unequal. Two absent optionals are equal, while an absent refresh rate differs from a present
  // 0.
  bool operator==(const GpuInformation&) const = default;

  static auto json_record() {
    using R = GpuInformation;
    // The order of these calls is the wire order, and the array form goes by position: counting
    // from 0, `name` is value 0, `displays` value 11 and `tearing_supported` value 18. Inserting
    // or moving a call shifts the meaning of the positions after it; renaming a key changes what
    // the object form must contain.
    return json::record(
               "GpuInformation", json::required("name", &R::name).doc(" GPU model name"),
               json::required("manufacturer", &R::manufacturer).doc(" GPU manufacturer"),
               json::required("memory_size_bytes", &R::memory_size_bytes)
                   .doc(" Video memory size in bytes"),
               json::required("driver_version", &R::driver_version).doc(" GPU driver version"),
               json::required("video_processor", &R::video_processor).doc(" GPU processor name"),
               json::required("video_memory_type", &R::video_memory_type)
                   .doc(" Type of video memory"),
               json::nullable("gpu_architecture", &R::gpu_architecture)
                   .doc(" GPU architecture name"),
               json::nullable("base_clock_mhz", &R::base_clock_mhz).doc(" Base clock speed in MHz"),
               json::nullable("boost_clock_mhz", &R::boost_clock_mhz)
                   .doc(" Boost clock speed in MHz"),
               json::nullable("directx_version", &R::directx_version)
                   .doc(" DirectX version support"),
               json::nullable("rebarEnabled", &R::rebar_enabled)
                   .doc(" Whether Resizable BAR (ReBAR) is enabled"),
               json::required("displays", &R::displays).doc(" Connected displays"),
               json::nullable("driver_date", &R::driver_date)
                   .doc(" Driver installation date (YYYY-MM-DD format)"),
               json::nullable("current_refresh_rate", &R::current_refresh_rate)
                   .doc(" Current refresh rate in Hz"),
               json::nullable("max_refresh_rate", &R::max_refresh_rate)
                   .doc(" Maximum supported refresh rate in Hz"),
               json::nullable("min_refresh_rate", &R::min_refresh_rate)
                   .doc(" Minimum supported refresh rate in Hz"),
               json::nullable("current_horizontal_resolution", &R::current_horizontal_resolution)
                   .doc(" Current horizontal resolution"),
               json::nullable("current_vertical_resolution", &R::current_vertical_resolution)
                   .doc(" Current vertical resolution"),
               json::nullable("tearing_supported", &R::tearing_supported)
                   .doc(" Whether the system supports VRR/tearing presentation (DXGI)"))
        .doc(" Represents detailed GPU information and capabilities.");
  }
};

// Registers GpuInformation, with the DisplayInformation of its display list, in the catalogue of
// record types the front end's bindings are generated from, and refers to it.
inline json::TypeDescription describe_gpu_information(json::TypeCatalog& catalog) {
  return json::describe<GpuInformation>(catalog);
}

}  // namespace pelmor::core
