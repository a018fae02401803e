#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.hpp"
#include "core/base/result.hpp"
#include "core/windows/windows_error.hpp"

namespace pelmor::windows {

class Environment;

// Service states (dwCurrentState).
inline constexpr std::uint32_t kServiceStopped = 1;
inline constexpr std::uint32_t kServiceStartPending = 2;
inline constexpr std::uint32_t kServiceStopPending = 3;
inline constexpr std::uint32_t kServiceRunning = 4;
inline constexpr std::uint32_t kServiceContinuePending = 5;
inline constexpr std::uint32_t kServicePausePending = 6;
inline constexpr std::uint32_t kServicePaused = 7;

// Start types (dwStartType).
inline constexpr std::uint32_t kServiceBootStart = 0;
inline constexpr std::uint32_t kServiceSystemStart = 1;
inline constexpr std::uint32_t kServiceAutoStart = 2;
inline constexpr std::uint32_t kServiceDemandStart = 3;
inline constexpr std::uint32_t kServiceDisabled = 4;

// Access rights of the manager and of one service, as OpenSCManagerW and OpenServiceW take them.
inline constexpr std::uint32_t kScManagerConnect = 0x0001;
inline constexpr std::uint32_t kScManagerCreateService = 0x0002;
inline constexpr std::uint32_t kScManagerEnumerateService = 0x0004;
inline constexpr std::uint32_t kScManagerAllAccess = 0xF003F;
inline constexpr std::uint32_t kServiceChangeConfig = 0x0002;
inline constexpr std::uint32_t kServiceQueryConfig = 0x0001;
inline constexpr std::uint32_t kServiceQueryStatus = 0x0004;
inline constexpr std::uint32_t kServiceStart = 0x0010;
inline constexpr std::uint32_t kServiceStop = 0x0020;
inline constexpr std::uint32_t kServiceDelete = 0x10000;

// Win32 codes of the service calls that callers tell apart.
inline constexpr std::uint32_t kErrorServiceCannotAcceptCtrl = 1061;

// SERVICE_STATUS_PROCESS.
struct ServiceStatusProcess {
  std::uint32_t service_type = 0;
  std::uint32_t current_state = 0;
  std::uint32_t controls_accepted = 0;
  std::uint32_t win32_exit_code = 0;
  std::uint32_t service_specific_exit_code = 0;
  std::uint32_t check_point = 0;
  std::uint32_t wait_hint = 0;
  std::uint32_t process_id = 0;
  std::uint32_t service_flags = 0;
  friend bool operator==(const ServiceStatusProcess&, const ServiceStatusProcess&) = default;
};

// One entry of the service list.
struct EnumeratedService {
  std::string name{};
  std::string display_name{};
  std::uint32_t current_state = 0;
  friend bool operator==(const EnumeratedService&, const EnumeratedService&) = default;
};

// The configuration as the Service Control Manager stores it. Every part that cannot be read is
// left at its default (empty text, 0, false), so a service is still listed when its configuration
// is out of reach.
struct RawServiceConfig {
  std::string binary_path{};
  std::uint32_t start_type = 0;
  std::string description{};
  bool delayed_auto_start = false;
  friend bool operator==(const RawServiceConfig&, const RawServiceConfig&) = default;
};

// A service's configuration with its command line taken apart.
struct ServiceConfigInfo {
  std::string executable{};
  std::optional<std::string> arguments{};
  std::string description{};
  std::uint32_t start_type = 0;
  bool delayed_auto_start = false;
  friend bool operator==(const ServiceConfigInfo&, const ServiceConfigInfo&) = default;
};

// An open handle of the Service Control Manager or of one service; closed when destroyed. Each
// machine hands out its own kind and accepts only those.
class ServiceManagerHandle {
 public:
  virtual ~ServiceManagerHandle() = default;
};
class ServiceHandle {
 public:
  virtual ~ServiceHandle() = default;
};

// The Service Control Manager. Callers open the manager with the rights they need and own every
// handle they receive. Failed calls give the HRESULT of their Win32 code.
class ServiceManager {
 public:
  virtual ~ServiceManager() = default;

  virtual base::Result<std::unique_ptr<ServiceManagerHandle>, WindowsError> open_manager(
      std::uint32_t access) = 0;
  // OpenServiceW; a missing service is ERROR_SERVICE_DOES_NOT_EXIST (1060).
  virtual base::Result<std::unique_ptr<ServiceHandle>, WindowsError> open_service(
      ServiceManagerHandle& manager, std::string_view name, std::uint32_t access) = 0;
  // StartServiceW without arguments; no code is tolerated here.
  virtual base::Result<void, WindowsError> start_service(ServiceHandle& service) = 0;
  // ControlService with SERVICE_CONTROL_STOP.
  virtual base::Result<void, WindowsError> send_stop(ServiceHandle& service) = 0;
  // QueryServiceStatusEx at SC_STATUS_PROCESS_INFO.
  virtual base::Result<ServiceStatusProcess, WindowsError> query_service_status(
      ServiceHandle& service) = 0;
  // Own-process and shared-process services (no drivers), in the manager's order. A name that is
  // not well-formed UTF-16 leaves its entry out; such a display name becomes the name.
  virtual base::Result<std::vector<EnumeratedService>, WindowsError> enum_services(
      ServiceManagerHandle& manager) = 0;
  // Never fails: what cannot be read stays at its default.
  virtual RawServiceConfig query_raw_config(ServiceHandle& service) = 0;
  // ChangeServiceConfigW with only the start type changed (SERVICE_NO_CHANGE for the service type
  // and error control, nothing else given); the handle needs SERVICE_CHANGE_CONFIG.
  virtual base::Result<void, WindowsError> change_start_type(ServiceHandle& service,
                                                             std::uint32_t start_type) = 0;
  // ChangeServiceConfig2W at SERVICE_CONFIG_DELAYED_AUTO_START_INFO; needs SERVICE_CHANGE_CONFIG.
  virtual base::Result<void, WindowsError> change_delayed_auto_start(ServiceHandle& service,
                                                                     bool delayed) = 0;
  // QueryServiceConfig2W at SERVICE_CONFIG_DELAYED_AUTO_START_INFO; needs SERVICE_QUERY_CONFIG.
  virtual base::Result<bool, WindowsError> query_delayed_auto_start(ServiceHandle& service) = 0;
};

// Opens one service: the name and the access mask go to OpenServiceW unchanged.
inline base::Result<std::unique_ptr<ServiceHandle>, WindowsError> open_service(
    ServiceManager& services, ServiceManagerHandle& manager, std::string_view name,
    std::uint32_t access) {
  return services.open_service(manager, name, access);
}

// Opens one service on a manager connection of its own (SC_MANAGER_CONNECT), which is closed again
// before this returns, on success and on failure; the caller owns the service handle.
base::Result<std::unique_ptr<ServiceHandle>, WindowsError> open_service_with_access(
    ServiceManager& services, std::string_view name, std::uint32_t access);

// The service's SERVICE_STATUS_PROCESS; the handle needs SERVICE_QUERY_STATUS.
inline base::Result<ServiceStatusProcess, WindowsError> query_service_status(
    ServiceManager& services, ServiceHandle& service) {
  return services.query_service_status(service);
}

// The configuration with the binary path split into program and arguments (split_command_line).
ServiceConfigInfo query_service_config(ServiceManager& services, Environment& environment,
                                       ServiceHandle& service);

// How the waits read time and pause between status queries. Tests pass a manual clock and a sleep
// that advances it.
struct ServiceWaitClock {
  const base::Clock* clock = &base::system_clock();
  std::function<void(std::chrono::milliseconds)> sleep;  // empty: the thread sleeps
};

// The pause between two status queries of a wait.
inline constexpr std::chrono::milliseconds kServicePollInterval{500};

// Queries the status until the service is in `wanted`, every 500 ms. The state is tested before
// the clock, so a status seen in `wanted` is accepted even when the time has just run out. After
// `timeout`: E_FAIL "Timed out waiting for service state SERVICE_STATUS_CURRENT_STATE(N)".
base::Result<ServiceStatusProcess, WindowsError> poll_service_state(
    ServiceManager& services, ServiceHandle& service, std::uint32_t wanted,
    std::chrono::nanoseconds timeout, const ServiceWaitClock& wait = {});

// Stops the service and waits until it has stopped. A stopped service gets no control; a service
// that stopped in between (ERROR_SERVICE_NOT_ACTIVE) counts as stopped.
base::Result<void, WindowsError> control_service(ServiceManager& services, ServiceHandle& service,
                                                 std::chrono::nanoseconds timeout,
                                                 const ServiceWaitClock& wait = {});

// Starts the service and waits until it runs. A running service is not started again; one that
// started in between (ERROR_SERVICE_ALREADY_RUNNING) counts as running.
base::Result<void, WindowsError> start_service_and_wait(ServiceManager& services,
                                                        ServiceHandle& service,
                                                        std::chrono::nanoseconds timeout,
                                                        const ServiceWaitClock& wait = {});

}  // namespace pelmor::windows
