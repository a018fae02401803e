/*
 * Connects the graphics code to the managed state. install_graphics builds the metric jobs and the
 * inventory's readers and publishes them as GraphicsSources and GpuMetricJobs. The jobs hold the
 * machine strongly, whereas the enumeration and tearing readers look it up at each call and cope
 * with its absence. The coroutines take their owners by value, so what they refer to lives as long
 * as their frames.
 */
#include "features/graphics/install.hpp"

#include <memory>

#include "core/gpu_metrics.hpp"
#include "core/graphics_sources.hpp"
#include "core/runtime/blocking.hpp"
#include "core/windows/display/graphics_enumeration.hpp"
#include "core/windows/machine.hpp"
#include "features/graphics/amd_metrics.hpp"
#include "features/graphics/core.hpp"
#include "features/graphics/inventory.hpp"
#include "features/graphics/metrics_nvidia.hpp"
#include "features/graphics/nvidia.hpp"

namespace pelmor::graphics {
namespace {

using Inventory = std::shared_ptr<const GpuInventorySources>;

using StateRef = std::weak_ptr<commands::ManagedState>;

// The machine managed now; none before start-up manages it, or once the state is gone.
std::shared_ptr<windows::Machine> machine_of(const StateRef& state) {
  // The state is locked just for the lookup; the returned pointer then keeps the machine alive by
  // itself.
  auto owner = state.lock();
  return owner ? owner->get<windows::Machine>() : nullptr;
}

asio::awaitable<GraphicsEnumeration> enumerate_on(StateRef state) {
  // Kept in the coroutine frame, so the displays and adapters handed to the join stay valid while
  // it is awaited.
  auto machine = machine_of(state);
  if (!machine) {
    co_return base::Unexpected(windows::layer_error(windows::kEFail, "Machine not available"));
  }
  co_return co_await windows::display::join_graphics_enumeration(machine->displays(),
                                                                 machine->graphics_adapters());
}

bool tearing_on(const StateRef& state) {
  auto machine = machine_of(state);
  // Without a machine the answer is false, which reads the same as a system that lacks tearing
  // support.
  return machine && windows::display::query_tearing_support(machine->graphics_adapters());
}

asio::awaitable<base::Result<core::Fetched<std::string>, core::AppError>> summary_of(
    Inventory inventory) {
  // fetch_graphics_summary takes the enumerator by reference; the by-value `inventory` keeps it
  // alive until the await ends, even if the calling lambda is gone by then.
  co_return co_await fetch_graphics_summary(inventory->enumerate);
}

asio::awaitable<base::Result<core::GpuInformation, core::AppError>> detailed_of(
    Inventory inventory) {
  co_return co_await fetch_detailed_gpu_information(*inventory);
}

asio::awaitable<base::Result<std::vector<core::GpuInformation>, windows::WindowsError>>
inventory_of(Inventory inventory) {
  co_return co_await enrich_nvidia_gpu_information(*inventory);
}

}  // namespace

NvidiaDetailsReader nvidia_details_reader(commands::AppHandle& app) {
  auto nvml = app.state().get<NvmlAccess>();
  // An empty reader makes the inventory skip the NVIDIA step altogether, with no job and no wait.
  if (!nvml) return {};
  // The details carry no identity of their device: they are read only where the library sees
  // one NVIDIA GPU, the one the single NVIDIA record stands for.
  return [nvml]() -> std::optional<NvidiaGpuDetails> {
    auto instance = nvml->init_nvml();
    if (!instance) return std::nullopt;
    auto count = (*instance)->library->device_count();
    // A failed count is treated like a count other than one: no details, and no error for the
    // caller.
    if (!count || *count != 1) return std::nullopt;
    return gather_nvidia_gpu_details(*nvml);
  };
}

GpuInventorySources inventory_sources(commands::AppHandle& app, NvidiaDetailsReader nvidia) {
  GpuInventorySources sources;
  // The readers live in the managed state: they look the machine up without holding the state.
  StateRef state = app.weak_state();
  sources.enumerate = [state] { return enumerate_on(state); };
  sources.read_nvidia_details = std::move(nvidia);
  sources.query_tearing = [state] { return tearing_on(state); };
  return sources;
}

commands::InstallFailures install_graphics(commands::CommandTable&, commands::AppHandle& app) {
  auto jobs = std::make_shared<core::GpuMetricJobs>();
  if (auto machine = app.state().get<windows::Machine>()) {
    // The process's one NVML, shared by the details read and the metrics job.
    auto nvml = std::make_shared<NvmlAccess>(machine->nvml(), machine);
    // Must come before nvidia_details_reader is called below, which looks NvmlAccess up in the
    // state and gives an empty reader when it finds none.
    app.state().manage<NvmlAccess>(nvml);
    jobs->nvidia = make_nvidia_metrics_job(std::make_shared<NvidiaMetrics>(nvml));
    jobs->amd = amd_metrics_job(std::make_shared<AmdRuntimeManager>(
        std::shared_ptr<windows::AdlxBackend>(machine, &machine->adlx()),
        [machine](const std::string& name) { machine->system_info().name_current_thread(name); }));
  }
  auto inventory =
      std::make_shared<const GpuInventorySources>(inventory_sources(app, nvidia_details_reader(app)));
  auto sources = std::make_shared<core::GraphicsSources>();
  sources->summary = [inventory] { return summary_of(inventory); };
  sources->detailed = [inventory] { return detailed_of(inventory); };
  sources->inventory = [inventory] { return inventory_of(inventory); };
  app.state().manage<core::GraphicsSources>(sources);
  // Managed even without a machine; both jobs are then left unset.
  app.state().manage<core::GpuMetricJobs>(jobs);
  return {};
}

}  // namespace pelmor::graphics
