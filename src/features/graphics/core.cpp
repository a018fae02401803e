/*
 * Reduces enumerated adapters to a summary text, copies an adapter into a GPU record, and picks
 * the NVIDIA record that may receive library details. Apart from logging and the awaited
 * enumeration, the results depend on the arguments alone. Records and adapters are matched by
 * position, so both lists must keep the same order from the building of the records until
 * select_nvidia_adapter has answered. Letter case is removed before names and makers are compared.
 */
#include "features/graphics/core.hpp"

#include <array>
#include <set>

#include "core/base/unicode.hpp"
#include "core/log/log.hpp"

namespace pelmor::graphics {
namespace {

constexpr std::string_view kTarget = "pelmor::features::system::graphics::core";
constexpr std::string_view kUnknown = "Unknown";

// A hit on one of the four patterns is enough for the label. They are sought as substrings of an
// upper-cased name, so they must be upper case too. All four slots need text: an empty pattern is
// found in every name and would end the search at its group.
struct LabelGroup {
  std::array<std::string_view, 4> patterns;
  std::string_view label;
};

// In the order they are tried.
constexpr LabelGroup kLabelGroups[] = {
    {{"RTX", "RX 6", "RX 7", "ARC"}, "DirectX 12 Ultimate"},
    {{"GTX 10", "GTX 16", "RX 5", "VEGA"}, "DirectX 12"},
    {{"GTX 9", "GTX 8", "R9", "R7"}, "DirectX 11"},
};
constexpr std::string_view kDefaultLabel = "DirectX 12";

}  // namespace

std::optional<std::string> summarize_adapter_names(
    const std::vector<GraphicsAdapterRecord>& adapters) {
  std::set<std::string> seen;
  std::string joined;
  for (const GraphicsAdapterRecord& adapter : adapters) {
    const std::string_view name = base::trim_white_space(adapter.name);
    if (name.empty()) continue;
    // The upper-cased name serves only as the key for duplicates; the text joined below keeps its
    // own case. "GeForce RTX 3060 " followed by "GEFORCE RTX 3060" gives the single entry "GeForce
    // RTX 3060".
    if (!seen.insert(base::to_full_uppercase(name)).second) continue;
    if (!joined.empty()) joined += ", ";
    joined += name;
  }
  if (joined.empty()) return std::nullopt;
  return joined;
}

asio::awaitable<base::Result<core::Fetched<std::string>, core::AppError>> fetch_graphics_summary(
    const EnumerationJoin& enumerate) {
  GraphicsEnumeration adapters = co_await enumerate();
  // A successful enumeration whose names are all blank falls through to the "Unknown" answers
  // below, just as an empty list does.
  if (adapters) {
    if (std::optional<std::string> names = summarize_adapter_names(*adapters)) {
      co_return core::Fetched<std::string>{std::move(*names), true};
    }
  }
  PELMOR_LOG_DEBUG(kTarget, "No graphics information available from Win32 APIs");
  // A machine without named adapters stays so; a failed enumeration may work next time.
  if (adapters) co_return core::Fetched<std::string>{std::string(kUnknown), true};
  co_return core::Fetched<std::string>{
      std::string(kUnknown), false,
      "Graphics adapter enumeration failed: " + adapters.error().display()};
}

std::string classify_directx_support(std::string_view name) {
  const std::string upper = base::to_full_uppercase(name);
  for (const LabelGroup& group : kLabelGroups) {
    for (std::string_view pattern : group.patterns) {
      // "GeForce GTX 1080" has no hit in the first group, then matches "GTX 10" in the second and
      // becomes "DirectX 12"; the later groups are not looked at.
      if (upper.find(pattern) != std::string::npos) return std::string(group.label);
    }
  }
  return std::string(kDefaultLabel);
}

core::GpuInformation build_gpu_information(const GraphicsAdapterRecord& adapter) {
  core::GpuInformation record;
  record.name = adapter.name;
  record.manufacturer = adapter.manufacturer;
  record.memory_size_bytes = adapter.dedicated_video_memory_bytes;
  // A missing driver version or video processor becomes an empty text in the record.
  record.driver_version = adapter.driver_version.value_or("");
  record.video_processor = adapter.video_processor.value_or("");
  record.directx_version = classify_directx_support(adapter.name);
  record.displays = adapter.displays;
  record.driver_date = adapter.driver_date;
  record.current_refresh_rate = adapter.current_refresh_rate;
  record.max_refresh_rate = adapter.max_refresh_rate;
  record.min_refresh_rate = adapter.min_refresh_rate;
  record.current_horizontal_resolution = adapter.current_horizontal_resolution;
  record.current_vertical_resolution = adapter.current_vertical_resolution;
  return record;
}

std::vector<std::size_t> nvidia_gpu_indices(const std::vector<core::GpuInformation>& records) {
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (base::to_full_uppercase(records[i].manufacturer).find("NVIDIA") != std::string::npos) {
      positions.push_back(i);
    }
  }
  return positions;
}

std::optional<std::size_t> select_nvidia_adapter(
    const std::vector<core::GpuInformation>& records,
    const std::vector<GraphicsAdapterRecord>& adapters) {
  const std::vector<std::size_t> positions = nvidia_gpu_indices(records);
  if (positions.empty()) return std::nullopt;
  if (positions.size() == 1) return positions.front();

  // The primary display is looked for on the adapters of all makers. If adapter 0 is an Intel one
  // holding it and adapters 1 and 2 are NVIDIA, no NVIDIA LUID matches and the fallback returns 1.
  std::optional<std::uint64_t> primary_luid;
  for (const GraphicsAdapterRecord& adapter : adapters) {
    for (const auto& display : adapter.displays) {
      if (display.is_primary) {
        primary_luid = adapter.adapter_luid;
        break;
      }
    }
    if (primary_luid) break;
  }
  if (primary_luid) {
    for (std::size_t position : positions) {
      // Guards the index into `adapters` in case `records` is the longer list.
      if (position >= adapters.size()) continue;
      if (adapters[position].adapter_luid == *primary_luid) {
        PELMOR_LOG_DEBUG(kTarget, "Selected NVIDIA adapter matching primary display LUID",
                         log::field("primary_adapter_luid", *primary_luid),
                         log::field("selected_adapter_luid", adapters[position].adapter_luid));
        return position;
      }
    }
  }
  PELMOR_LOG_DEBUG(kTarget,
                   "Falling back to the first NVIDIA adapter because the primary display LUID "
                   "could not be matched",
                   log::field("nvidia_adapter_count", positions.size()));
  return positions.front();
}

void merge_nvidia_details(core::GpuInformation& record, const NvidiaGpuDetails& details) {
  // Memory size and the resizable BAR state are overwritten unconditionally, while memory type,
  // architecture and boost clock replace the record's values only when the library gave them.
  record.memory_size_bytes = details.memory_total_bytes;
  if (details.memory_type) record.video_memory_type = *details.memory_type;
  if (details.architecture) record.gpu_architecture = details.architecture;
  record.rebar_enabled = details.rebar_enabled;
  if (details.boost_clock_mhz) record.boost_clock_mhz = details.boost_clock_mhz;
}

}  // namespace pelmor::graphics
