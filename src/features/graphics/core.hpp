#pragma once

// The graphics adapters between the Windows enumeration and the GPU records: the one-line summary
// of their names, one record per adapter with its DirectX label, the NVIDIA adapter that gets the
// NVIDIA library's details, and the merge of those details.
#include <asio/awaitable.hpp>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/cache/cache.hpp"
#include "core/error.hpp"
#include "core/gpu_information.hpp"
#include "core/windows/display/graphics_enumeration.hpp"
#include "features/graphics/nvidia_details.hpp"

namespace pelmor::graphics {

using windows::display::GraphicsAdapterRecord;
using windows::display::GraphicsEnumeration;

// Waits for one graphics enumeration (join_graphics_enumeration on the machine's facilities).
using EnumerationJoin = std::function<asio::awaitable<GraphicsEnumeration>()>;

// The adapters' names in enumeration order, trimmed, each kept once (letter case and blanks
// around it aside) in its first form, joined with ", "; nothing when no adapter has a name.
std::optional<std::string> summarize_adapter_names(const std::vector<GraphicsAdapterRecord>& adapters);

// The summary text: the names, or "Unknown" when there are none or the enumeration failed. The
// "Unknown" of a failed enumeration is not to be kept, so the next call enumerates again.
asio::awaitable<base::Result<core::Fetched<std::string>, core::AppError>> fetch_graphics_summary(
    const EnumerationJoin& enumerate);

// The DirectX label of a model name: the first group of patterns with a hit decides.
std::string classify_directx_support(std::string_view name);

// The record of one adapter, before NVIDIA details and the tearing flag.
core::GpuInformation build_gpu_information(const GraphicsAdapterRecord& adapter);

// Positions of the records whose maker names NVIDIA, in any letter case.
std::vector<std::size_t> nvidia_gpu_indices(const std::vector<core::GpuInformation>& records);

// The NVIDIA record that gets the details: the only one, else the one on the adapter that holds
// the primary display, else the first. `adapters` is the list `records` was built from.
std::optional<std::size_t> select_nvidia_adapter(const std::vector<core::GpuInformation>& records,
                                                 const std::vector<GraphicsAdapterRecord>& adapters);

// The NVIDIA library's details over the record's Windows values.
void merge_nvidia_details(core::GpuInformation& record, const NvidiaGpuDetails& details);

}  // namespace pelmor::graphics
