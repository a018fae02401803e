// The graphics kinds of the live monitor, NVIDIA and AMD: their readings, and their worker's and
// polling loop's code (one response type for both).
#include <chrono>
#include <memory>
#include <string_view>
#include <utility>

#include "core/gpu_metrics.hpp"
#include "core/log/format.hpp"
#include "core/log/log.hpp"
#include "core/system/registry_values.hpp"
#include "features/live_metrics/runtime_kinds.hpp"

namespace pelmor::live_metrics {
namespace {

// The graphics readings log under the modules of their vendors' metric code.
constexpr std::string_view kNvidiaMetricsTarget =
    "pelmor::features::system::graphics::metrics_nvidia";
constexpr std::string_view kAmdMetricsTarget = "pelmor::features::system::graphics::metrics_amd";

}  // namespace

template class MetricWorker<GpuMetricsResponse>;
// Both vendors' loops run this one instantiation and differ only in the Kind value they receive.
template asio::awaitable<void> MetricsRuntime::poll<GpuMetricsResponse>(
    std::shared_ptr<MetricsRuntime>, Kind<GpuMetricsResponse>);

// Both vendors' slots and fetches have the same types, so the compiler would accept a mixed pair;
// slot and fetch must be matched by hand.
asio::awaitable<core::MetricSnapshot<GpuMetricsResponse>> MetricsRuntime::latest_nvidia() {
  return latest(nvidia_slot_, [this] { return fetch_nvidia(); });
}
asio::awaitable<core::MetricSnapshot<GpuMetricsResponse>> MetricsRuntime::latest_amd() {
  return latest(amd_slot_, [this] { return fetch_amd(); });
}

asio::awaitable<base::Result<GpuMetricsResponse, core::SystemError>>
MetricsRuntime::fetch_nvidia() {
  return runtime_detail::in_fetch_span("fetch_nvidia_metrics_response", read_nvidia());
}

asio::awaitable<base::Result<GpuMetricsResponse, core::SystemError>>
MetricsRuntime::read_nvidia() {
  using core::SystemError;
  const base::MonoTime started = clock_.mono_now();
  // Unlike read_cpu, this makes no choice between a supplied job and a collector; the job is
  // handed to the worker as it stands.
  MetricWorker<GpuMetricsResponse>::Task task = jobs_.nvidia;
  auto submission =
      nvidia_worker_->submit(std::chrono::seconds(2), std::move(task));
  auto outcome = co_await std::move(submission);
  // Graphics errors are left out of the error log and reach the caller in the result. The check
  // precedes the mapping below, which replaces the outcome, so the line shows the error as the
  // worker gave it.
  if (!outcome && outcome.error().kind() != SystemError::Kind::kGpu) {
    PELMOR_LOG_ERROR(kNvidiaMetricsTarget, "Failed to get NVIDIA GPU metrics",
                     log::field("err", outcome.error().debug()));
  }
  // The error kind returned from here steers poll: in a loop with gpu set, successive unavailable
  // results delay the next attempt by 5, 10, 20, 40 and then 60 seconds, and a success starts
  // again at 5. Other errors leave that delay alone.
  outcome = core::map_gpu_job_result("NVIDIA", std::move(outcome));
  if (outcome) {
    PELMOR_LOG_DEBUG(kNvidiaMetricsTarget, "NVIDIA GPU metrics refreshed",
                     log::field("duration", core::format_elapsed(clock_.mono_now() - started)),
                     log::field("metrics", core::nvidia_metrics_summary(*outcome)));
  }
  co_return outcome;
}

asio::awaitable<base::Result<GpuMetricsResponse, core::SystemError>>
MetricsRuntime::fetch_amd() {
  return runtime_detail::in_fetch_span("fetch_amd_metrics_response", read_amd());
}

asio::awaitable<base::Result<GpuMetricsResponse, core::SystemError>>
MetricsRuntime::read_amd() {
  using core::SystemError;
  const base::MonoTime started = clock_.mono_now();
  MetricWorker<GpuMetricsResponse>::Task task = jobs_.amd;
  auto submission = amd_worker_->submit(std::chrono::seconds(2), std::move(task));
  auto outcome = co_await std::move(submission);
  // Same order as for NVIDIA: log the unmapped error first, then map it.
  if (!outcome && outcome.error().kind() != SystemError::Kind::kGpu) {
    PELMOR_LOG_ERROR(kAmdMetricsTarget, "Failed to get AMD GPU metrics",
                     log::field("err", outcome.error().debug()));
  }
  outcome = core::map_gpu_job_result("AMD", std::move(outcome));
  if (outcome) {
    // The metric mask is padded to at least three hexadecimal digits, so 26 appears as 0x01A.
    PELMOR_LOG_DEBUG(
        kAmdMetricsTarget, "AMD GPU metrics refreshed",
        log::field("duration", core::format_elapsed(clock_.mono_now() - started)),
        log::field("available_metrics", fmt::format("0x{:03X}", outcome->available_metrics)),
        log::field("usage", core::debug_optional(outcome->gpu_usage_percent)),
        log::field("temperature", core::debug_optional(outcome->gpu_temperature_celsius)));
  }
  co_return outcome;
}

// The limit is checked on this vendor's own worker, which must be the same one that is then reset.
// A refusal leaves the current thread in place, and later updates are still submitted to that
// worker.
void MetricsRuntime::reset_nvidia_collector() {
  if (may_reset(*nvidia_worker_)) nvidia_worker_->reset();
}
void MetricsRuntime::reset_amd_collector() {
  if (may_reset(*amd_worker_)) amd_worker_->reset();
}

}  // namespace pelmor::live_metrics
