// The network and storage kinds of the live monitor: their readings, and their workers' and
// polling loops' code.
#include <chrono>
#include <memory>
#include <utility>

#include "features/live_metrics/runtime_kinds.hpp"

namespace pelmor::live_metrics {

// Instantiates the worker and polling templates for the network and storage kinds and defines how
// both are read and reset. A request passes from latest_* with the kind's slot to fetch_*, which
// wraps read_* in a named span; read_* queues a task on the kind's worker and awaits the answer. A
// reset covers the collector and its worker together.
template class MetricWorker<NetworkMetricsResponse>;
template class MetricWorker<StorageMetricsResponse>;
template asio::awaitable<void> MetricsRuntime::poll<NetworkMetricsResponse>(
    std::shared_ptr<MetricsRuntime>, Kind<NetworkMetricsResponse>);
template asio::awaitable<void> MetricsRuntime::poll<StorageMetricsResponse>(
    std::shared_ptr<MetricsRuntime>, Kind<StorageMetricsResponse>);

asio::awaitable<core::MetricSnapshot<NetworkMetricsResponse>> MetricsRuntime::latest_network() {
  return latest(network_slot_, [this] { return fetch_network(); });
}
asio::awaitable<core::MetricSnapshot<StorageMetricsResponse>> MetricsRuntime::latest_storage() {
  return latest(storage_slot_, [this] { return fetch_storage(); });
}

asio::awaitable<base::Result<NetworkMetricsResponse, core::SystemError>>
MetricsRuntime::fetch_network() {
  return runtime_detail::in_fetch_span("fetch_network_metrics_response", read_network());
}

asio::awaitable<base::Result<NetworkMetricsResponse, core::SystemError>>
MetricsRuntime::read_network() {
  using core::SystemError;
  // The task may still run after this coroutine has stopped waiting, so it holds its own copy of
  // the job and no reference to a local. The collector behind the bare pointer has to outlive it.
  SamplingJob<NetworkMetricsResponse> job = jobs_.network;
  NetworkCollector* network = &network_;
  MetricWorker<NetworkMetricsResponse>::Task task =
      [job, network](const JobContext& context)
          -> base::Result<NetworkMetricsResponse, SystemError> {
        // A configured job replaces the collector entirely.
        if (job) return job(context);
        return network->sample();
      };
  auto submission =
      network_worker_->submit(std::chrono::seconds(2), std::move(task));
  auto outcome = co_await std::move(submission);
  co_return outcome;
}

asio::awaitable<base::Result<StorageMetricsResponse, core::SystemError>>
MetricsRuntime::fetch_storage() {
  return runtime_detail::in_fetch_span("fetch_storage_metrics_response", read_storage());
}

asio::awaitable<base::Result<StorageMetricsResponse, core::SystemError>>
MetricsRuntime::read_storage() {
  using core::SystemError;
  SamplingJob<StorageMetricsResponse> job = jobs_.storage;
  StorageCollector* storage = &storage_;
  MetricWorker<StorageMetricsResponse>::Task task =
      [job, storage](const JobContext& context)
          -> base::Result<StorageMetricsResponse, SystemError> {
        if (job) return job(context);
        return storage->sample();
      };
  // The 3 seconds start once the job is queued, so waiting behind an earlier job uses them up.
  // After that the caller gets a Monitoring error, while a job already started runs on.
  auto submission =
      storage_worker_->submit(std::chrono::seconds(3), std::move(task));
  auto outcome = co_await std::move(submission);
  co_return outcome;
}

void MetricsRuntime::reset_network_collector() {
  // A refused reset leaves both collector and worker untouched.
  if (!may_reset(*network_worker_)) return;
  network_.reset();
  network_worker_->reset();
}
void MetricsRuntime::reset_storage_collector() {
  if (!may_reset(*storage_worker_)) return;
  storage_.reset();
  storage_worker_->reset();
}

}  // namespace pelmor::live_metrics
