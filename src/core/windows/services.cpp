#include "core/windows/services.hpp"

#include <thread>

#include "core/windows/command_line.hpp"
#include "core/windows/environment.hpp"

namespace pelmor::windows {

ServiceConfigInfo query_service_config(ServiceManager& services, Environment& environment,
                                       ServiceHandle& service) {
  RawServiceConfig raw = services.query_raw_config(service);
  SplitCommandLine split = split_command_line(environment, raw.binary_path);
  return ServiceConfigInfo{
      .executable = std::move(split.executable),
      .arguments = std::move(split.arguments),
      .description = std::move(raw.description),
      .start_type = raw.start_type,
      .delayed_auto_start = raw.delayed_auto_start,
  };
}

base::Result<std::unique_ptr<ServiceHandle>, WindowsError> open_service_with_access(
    ServiceManager& services, std::string_view name, std::uint32_t access) {
  auto manager = services.open_manager(kScManagerConnect);
  if (!manager) return base::Unexpected(std::move(manager.error()));
  return services.open_service(**manager, name, access);
}

base::Result<ServiceStatusProcess, WindowsError> poll_service_state(
    ServiceManager& services, ServiceHandle& service, std::uint32_t wanted,
    std::chrono::nanoseconds timeout, const ServiceWaitClock& wait) {
  const base::MonoTime start = wait.clock->mono_now();
  for (;;) {
    auto status = services.query_service_status(service);
    if (!status) return status;
    if (status->current_state == wanted) return status;
    if (wait.clock->mono_now() - start >= timeout) break;
    if (wait.sleep) {
      wait.sleep(kServicePollInterval);
    } else {
      std::this_thread::sleep_for(kServicePollInterval);
    }
  }
  return base::Unexpected(layer_error(kEFail,
                                      "Timed out waiting for service state "
                                      "SERVICE_STATUS_CURRENT_STATE(" +
                                          std::to_string(wanted) + ")"));
}

base::Result<void, WindowsError> control_service(ServiceManager& services, ServiceHandle& service,
                                                 std::chrono::nanoseconds timeout,
                                                 const ServiceWaitClock& wait) {
  auto status = services.query_service_status(service);
  if (!status) return base::Unexpected(status.error());
  if (status->current_state == kServiceStopped) return {};
  if (auto sent = services.send_stop(service); !sent) {
    // The service stopped on its own between the query and the control.
    if (sent.error().win32_code() == kErrorServiceNotActive) return {};
    return sent;
  }
  auto stopped = poll_service_state(services, service, kServiceStopped, timeout, wait);
  if (!stopped) return base::Unexpected(stopped.error());
  return {};
}

base::Result<void, WindowsError> start_service_and_wait(ServiceManager& services,
                                                        ServiceHandle& service,
                                                        std::chrono::nanoseconds timeout,
                                                        const ServiceWaitClock& wait) {
  auto status = services.query_service_status(service);
  if (!status) return base::Unexpected(status.error());
  if (status->current_state == kServiceRunning) return {};
  if (auto started = services.start_service(service); !started) {
    // Someone else started it between the query and the start.
    if (started.error().win32_code() == kErrorServiceAlreadyRunning) return {};
    return started;
  }
  auto running = poll_service_state(services, service, kServiceRunning, timeout, wait);
  if (!running) return base::Unexpected(running.error());
  return {};
}

}  // namespace pelmor::windows
