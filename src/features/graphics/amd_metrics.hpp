#pragma once

#include <cstdint>
#include <memory>

#include "core/gpu_metrics.hpp"
#include "features/graphics/amd_runtime.hpp"

// The AMD kind of the live readings: the sampling job asks the AMD runtime for one reading and
// turns it into the GPU reading record, or into a GPU error of the vendor "AMD".
namespace pelmor::graphics {

inline constexpr std::string_view kAmdMetricsTarget =
    "pelmor::features::system::graphics::metrics_amd";

// Bit n stands for the n-th field of GpuMetricsResponse: usage 0, temperature 3, hotspot 4, fan 5,
// memory 6, power 7 (either power metric), clock 8. Encode and decode (1, 2) are never set.
std::uint16_t amd_available_metrics(const AmdMetricAvailability& availability);

core::GpuMetricsResponse amd_gpu_metrics_response(const AmdMetricsSample& sample);

// The same kind with vendor "AMD" and the message as reason.
core::GpuMetricsError amd_gpu_metrics_error(AmdRuntimeError error);

// The job the live monitor runs on its AMD worker thread; it blocks that thread until the
// runtime answers.
core::GpuMetricJob amd_metrics_job(std::shared_ptr<AmdRuntimeManager> manager);

}  // namespace pelmor::graphics
