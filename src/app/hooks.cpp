#include "app/hooks.hpp"

#include "core/log/log.hpp"

namespace pelmor::app {

const StartupHooks& startup_hooks(const commands::AppHandle& app) {
  static const StartupHooks kNone;
  const auto hooks = app.state().get<StartupHooks>();
  // Managed state lives as long as the process; the reference stays good.
  return hooks ? *hooks : kNone;
}

void log_hook_skipped(std::string_view name) {
  PELMOR_LOG_DEBUG("pelmor::app::hooks", "Start-up hook not installed; skipped",
                   log::field("hook", name));
}

}  // namespace pelmor::app
