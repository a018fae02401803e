#include "features/graphics/install.hpp"

#include <memory>

#include "core/gpu_metrics.hpp"
#include "core/graphics_sources.hpp"

namespace pelmor::graphics {

commands::InstallFailures install_graphics(commands::CommandTable&, commands::AppHandle& app) {
  auto sources = std::make_shared<core::GraphicsSources>();
  auto jobs = std::make_shared<core::GpuMetricJobs>();
  app.state().manage<core::GraphicsSources>(sources);
  app.state().manage<core::GpuMetricJobs>(jobs);
  return {};
}

}  // namespace pelmor::graphics
