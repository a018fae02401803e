#include "features/graphics/install.hpp"

#include <memory>

#include "core/gpu_metrics.hpp"
#include "core/graphics_sources.hpp"
#include "core/windows/machine.hpp"
#include "features/graphics/amd_metrics.hpp"
#include "features/graphics/metrics_nvidia.hpp"
#include "features/graphics/nvidia.hpp"

namespace pelmor::graphics {

commands::InstallFailures install_graphics(commands::CommandTable&, commands::AppHandle& app) {
  auto sources = std::make_shared<core::GraphicsSources>();
  auto jobs = std::make_shared<core::GpuMetricJobs>();
  if (auto machine = app.state().get<windows::Machine>()) {
    // The process's one NVML, shared by the details read and the metrics job.
    auto nvml = std::make_shared<NvmlAccess>(machine->nvml(), machine);
    app.state().manage<NvmlAccess>(nvml);
    jobs->nvidia = make_nvidia_metrics_job(std::make_shared<NvidiaMetrics>(nvml));
    jobs->amd = amd_metrics_job(std::make_shared<AmdRuntimeManager>(
        std::shared_ptr<windows::AdlxBackend>(machine, &machine->adlx()),
        [machine](const std::string& name) { machine->system_info().name_current_thread(name); }));
  }
  app.state().manage<core::GraphicsSources>(sources);
  app.state().manage<core::GpuMetricJobs>(jobs);
  return {};
}

}  // namespace pelmor::graphics
