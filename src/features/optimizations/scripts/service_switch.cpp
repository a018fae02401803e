#include "features/optimizations/scripts/service_switch.hpp"

#include "core/windows/services.hpp"

namespace pelmor::optimizations::scripts {

std::optional<ServiceSwitchFailure> switch_service(ScriptContext& context, std::string_view name,
                                                   bool start) {
  windows::ServiceManager& services = context.machine.services();
  const std::uint32_t access =
      windows::kServiceQueryStatus | (start ? windows::kServiceStart : windows::kServiceStop);
  auto service = windows::open_service_with_access(services, name, access);
  if (!service) return ServiceSwitchFailure{true, service.error().display()};
  auto switched = start ? windows::start_service_and_wait(
                              services, **service, kServiceSwitchTimeout, context.service_wait)
                        : windows::control_service(services, **service, kServiceSwitchTimeout,
                                                   context.service_wait);
  if (!switched) return ServiceSwitchFailure{false, switched.error().display()};
  return std::nullopt;
}

}  // namespace pelmor::optimizations::scripts
