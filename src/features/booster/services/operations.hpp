#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/windows/machine.hpp"
#include "core/windows/services.hpp"
#include "features/booster/services/types.hpp"

// The blocking service work: the enumeration behind the list, and the start, stop and start-type
// change with their waits. Each runs on the pool for blocking work.
namespace pelmor::booster {

// The wait limit of a start or stop; a timeout always reports this duration.
inline constexpr std::chrono::milliseconds kServiceWaitLimit{15000};

// The Service Control Manager with the given rights; "OpenSCManagerW" when refused.
ServiceResult<std::unique_ptr<windows::ServiceManagerHandle>> open_service_manager(
    windows::Machine& machine, std::uint32_t access);

// The enumerated services as records, in enumeration order: blank names, services that cannot be
// opened and system services are left out. Never fails.
std::vector<WindowsService> read_service_entry(
    windows::Machine& machine, windows::ServiceManagerHandle& manager,
    const std::vector<windows::EnumeratedService>& entries);

// Opens the manager for enumeration, lists every Win32 service and reads each one.
ServiceResult<std::vector<WindowsService>> enumerate_services_blocking(windows::Machine& machine);

// The icon of a service's executable, or IconExtraction with the icon error's display text.
ServiceResult<std::string> extract_service_icon(windows::Machine& machine, std::string_view path);

// Polls the service until it is in `wanted` (every 500 ms, state before time); after 15 s the
// Timeout error with 15000 ms, a failed query "QueryServiceStatus".
ServiceResult<void> wait_for_service_state(windows::Machine& machine,
                                           windows::ServiceHandle& service, std::uint32_t wanted,
                                           std::string_view service_name, std::string_view action,
                                           const windows::ServiceWaitClock& wait);

// Writes the start type, then the delayed flag (set only for AutomaticDelayed). A failed flag
// write is `WindowsApi` "ChangeServiceConfig2W" when the delayed type was asked for; otherwise it
// is logged and the change succeeds.
ServiceResult<void> set_service_startup_type(windows::Machine& machine,
                                             std::string_view service_name,
                                             ServiceStartupType type);

// What a start did besides starting: whether a disabled service was switched to Manual first.
struct StartOutcome {
  bool switched_to_manual = false;
  // The status the disabled service had when the switch was made.
  ServiceStatus status_before = ServiceStatus::kStopped;
};

// Starts the service and waits until it runs; a running one (1056) is success at once, a
// disabled one (1058) is switched to Manual and started again. On failure, `switched` tells
// whether the switch happened before it.
ServiceResult<void> start_service_with_manual_fallback(windows::Machine& machine,
                                                       std::string_view service_name,
                                                       const windows::ServiceWaitClock& wait,
                                                       StartOutcome& outcome);

// Stops the service unless it is stopped, and waits until it is; 1062 is success at once.
ServiceResult<void> stop_service_and_wait(windows::Machine& machine, std::string_view service_name,
                                          const windows::ServiceWaitClock& wait);

}  // namespace pelmor::booster
