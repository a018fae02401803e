#include "features/booster/services/operations.hpp"

#include "core/base/unicode.hpp"
#include "core/log/log.hpp"
#include "core/windows/environment.hpp"
#include "core/windows/icons.hpp"
#include "features/booster/services/utils.hpp"

namespace pelmor::booster {
namespace {

constexpr std::string_view kOperationsTarget = "pelmor::features::booster::services::operations";

using base::Unexpected;
using windows::WindowsError;

constexpr std::uint32_t kStartAccess = windows::kServiceStart | windows::kServiceQueryStatus;
constexpr std::uint32_t kStopAccess = windows::kServiceStop | windows::kServiceQueryStatus;
constexpr std::uint32_t kConfigAccess =
    windows::kServiceChangeConfig | windows::kServiceQueryConfig;

Unexpected<BoosterServiceError> api_error(std::string operation, const WindowsError& error) {
  return Unexpected(BoosterServiceError::windows_api(std::move(operation), error));
}

std::optional<std::uint32_t> api_code(const BoosterServiceError& error) {
  const auto* api = error.windows_api();
  return api ? api->code : std::nullopt;
}

std::string trimmed(std::string_view text) { return std::string(base::trim_white_space(text)); }

}  // namespace

ServiceResult<std::unique_ptr<windows::ServiceManagerHandle>> open_service_manager(
    windows::Machine& machine, std::uint32_t access) {
  auto manager = machine.services().open_manager(access);
  if (!manager) {
    PELMOR_LOG_ERROR(kOperationsTarget, "Failed to open Service Control Manager",
                     log::field("access_rights", static_cast<std::int64_t>(access)),
                     log::field("error", manager.error().display()));
    return api_error("OpenSCManagerW", manager.error());
  }
  return std::move(*manager);
}

ServiceResult<std::string> extract_service_icon(windows::Machine& machine, std::string_view path) {
  auto icon = machine.icons().extract_icon_png(path);
  if (!icon) {
    return Unexpected(
        BoosterServiceError::icon_extraction(std::string(path), icon.error().display()));
  }
  return std::move(*icon);
}

namespace {

// The name a service is opened by and logged under: its service name, else its display name.
const std::string& effective_name(const WindowsService& service) {
  return service.name.empty() ? service.display_name : service.name;
}

// The icon of each listed service's executable; a failure leaves the record without one.
void add_service_icons(windows::Machine& machine, std::vector<WindowsService>& list) {
  for (WindowsService& service : list) {
    if (auto extracted = extract_service_icon(machine, service.binary_path)) {
      service.icon_data = std::move(*extracted);
    } else {
      PELMOR_LOG_DEBUG(kOperationsTarget, "Failed to extract service icon",
                       log::field("service_name", effective_name(service)),
                       log::field("binary_path", service.binary_path),
                       log::field("error", extracted.error().debug()));
    }
  }
}

}  // namespace

std::vector<WindowsService> read_service_entry(
    windows::Machine& machine, windows::ServiceManagerHandle& manager,
    const std::vector<windows::EnumeratedService>& entries) {
  std::vector<WindowsService> list;
  list.reserve(entries.size());
  std::uint32_t processed = 0;
  std::uint32_t skipped_other = 0;
  std::uint32_t skipped_system = 0;
  // The records are made in three passes, each over every service: the manager's calls, then the
  // icons, then the publishers. Each pass runs one stretch of code over and over, which stays in
  // the processor's caches; taking one service at a time through all three took a sixth longer.
  for (const windows::EnumeratedService& entry : entries) {
    std::string name = trimmed(entry.name);
    std::string display_name = trimmed(entry.display_name);
    if (name.empty() && display_name.empty()) {
      PELMOR_LOG_WARN(kOperationsTarget, "Skipping service entry with empty effective name.");
      ++skipped_other;
      continue;
    }
    const ServiceStatus status = service_status_from_state(entry.current_state);
    const std::string& effective = name.empty() ? display_name : name;
    auto service =
        windows::open_service(machine.services(), manager, effective, windows::kServiceQueryConfig);
    if (!service) {
      PELMOR_LOG_WARN(kOperationsTarget, "Failed to open service handle with QUERY_CONFIG",
                      log::field("service_name", effective),
                      log::field("error", service.error().display()));
      ++skipped_other;
      continue;
    }
    windows::ServiceConfigInfo config =
        windows::query_service_config(machine.services(), machine.environment(), **service);
    service->reset();
    if (config.executable.empty()) {
      PELMOR_LOG_DEBUG(kOperationsTarget, "Service query returned an empty binary path",
                       log::field("service_name", effective));
    }
    const ServiceStartupType startup =
        startup_type_from_code(config.start_type, config.delayed_auto_start);
    if (is_system_service_path(config.executable)) {
      PELMOR_LOG_DEBUG(kOperationsTarget, "Skipping system service based on path.",
                       log::field("service_name", effective),
                       log::field("binary_path", config.executable));
      ++skipped_system;
      continue;
    }
    list.push_back(WindowsService{
        .name = std::move(name),
        .display_name = std::move(display_name),
        .description = std::move(config.description),
        .status = status,
        .binary_path = std::move(config.executable),
        .command_line_args = std::move(config.arguments),
        .startup_type = startup,
        .icon_data = std::nullopt,
        .publisher = std::nullopt,
    });
    ++processed;
  }
  add_service_icons(machine, list);
  for (WindowsService& service : list) {
    service.publisher = read_service_publisher(machine, service.binary_path);
  }
  PELMOR_LOG_DEBUG(kOperationsTarget, "Finished processing enumerated services",
                   log::field("processed", static_cast<std::int64_t>(processed)),
                   log::field("skipped_other", static_cast<std::int64_t>(skipped_other)),
                   log::field("skipped_system", static_cast<std::int64_t>(skipped_system)),
                   log::field("total_enumerated", static_cast<std::int64_t>(entries.size())));
  return list;
}

ServiceResult<std::vector<WindowsService>> enumerate_services_blocking(windows::Machine& machine) {
  auto manager = open_service_manager(machine, windows::kScManagerEnumerateService);
  if (!manager) return Unexpected(std::move(manager.error()));
  auto entries = machine.services().enum_services(**manager);
  if (!entries) return api_error("EnumServicesStatusW", entries.error());
  return read_service_entry(machine, **manager, *entries);
}

ServiceResult<void> wait_for_service_state(windows::Machine& machine,
                                           windows::ServiceHandle& service, std::uint32_t wanted,
                                           std::string_view service_name, std::string_view action,
                                           const windows::ServiceWaitClock& wait) {
  auto reached =
      windows::poll_service_state(machine.services(), service, wanted, kServiceWaitLimit, wait);
  if (reached) return {};
  // The status queries fail with their Win32 code; E_FAIL is the wait's own timeout.
  if (reached.error().code() == windows::kEFail) {
    return Unexpected(
        BoosterServiceError::timeout(std::string(service_name), std::string(action),
                                     static_cast<std::uint64_t>(kServiceWaitLimit.count())));
  }
  return api_error("QueryServiceStatus", reached.error());
}

ServiceResult<void> set_service_startup_type(windows::Machine& machine,
                                             std::string_view service_name,
                                             ServiceStartupType type) {
  auto manager = open_service_manager(machine, windows::kScManagerAllAccess);
  if (!manager) return Unexpected(std::move(manager.error()));
  auto service = windows::open_service(machine.services(), **manager, service_name, kConfigAccess);
  if (!service) {
    PELMOR_LOG_ERROR(kOperationsTarget, "Failed to open service for startup type update",
                     log::field("service_name", std::string(service_name)),
                     log::field("error", service.error().display()));
    return api_error("OpenServiceW", service.error());
  }
  const std::uint32_t code = startup_type_code(type);
  const bool delayed = type == ServiceStartupType::kAutomaticDelayed;
  if (auto changed = machine.services().change_start_type(**service, code); !changed) {
    PELMOR_LOG_ERROR(kOperationsTarget, "Failed to update service startup configuration",
                     log::field("service_name", std::string(service_name)),
                     log::field("startup_code", static_cast<std::int64_t>(code)),
                     log::field("error", changed.error().display()));
    return api_error("ChangeServiceConfigW", changed.error());
  }
  if (auto flagged = machine.services().change_delayed_auto_start(**service, delayed); !flagged) {
    PELMOR_LOG_WARN(kOperationsTarget,
                    "Failed to update delayed auto-start flag after changing service startup type",
                    log::field("error", flagged.error().display()),
                    log::field("startup_type", static_cast<std::int64_t>(code)),
                    log::field("delayed_auto_start", delayed));
    // Without the flag the service would start at boot without its delay: not what was asked.
    if (delayed) return api_error("ChangeServiceConfig2W", flagged.error());
  }
  PELMOR_LOG_DEBUG(kOperationsTarget, "Successfully updated service startup configuration",
                   log::field("service_name", std::string(service_name)),
                   log::field("startup_type", std::string(startup_type_name(type))));
  return {};
}

ServiceResult<void> start_service_with_manual_fallback(windows::Machine& machine,
                                                       std::string_view service_name,
                                                       const windows::ServiceWaitClock& wait,
                                                       StartOutcome& outcome) {
  auto manager = open_service_manager(machine, windows::kScManagerConnect);
  if (!manager) return Unexpected(std::move(manager.error()));
  auto service = windows::open_service(machine.services(), **manager, service_name, kStartAccess);
  if (!service) return api_error("OpenServiceW", service.error());
  auto started = machine.services().start_service(**service);
  if (started) {
    return wait_for_service_state(machine, **service, windows::kServiceRunning, service_name,
                                  "start", wait);
  }
  const BoosterServiceError first =
      BoosterServiceError::windows_api("StartServiceW", started.error());
  const auto code = api_code(first);
  if (code == windows::kErrorServiceAlreadyRunning) return {};
  if (code != windows::kErrorServiceDisabled) return Unexpected(first);

  if (auto status = windows::query_service_status(machine.services(), **service)) {
    outcome.status_before = service_status_from_state(status->current_state);
  }
  PELMOR_LOG_INFO(kOperationsTarget,
                  "Service is disabled; switching startup type to manual and retrying start",
                  log::field("service_name", std::string(service_name)));
  if (auto manual = set_service_startup_type(machine, service_name, ServiceStartupType::kManual);
      !manual) {
    return Unexpected(std::move(manual.error()));
  }
  outcome.switched_to_manual = true;
  if (auto again = machine.services().start_service(**service); !again) {
    auto error = BoosterServiceError::windows_api(
        "StartServiceW(after setting manual startup type)", again.error());
    if (api_code(error) != windows::kErrorServiceAlreadyRunning)
      return Unexpected(std::move(error));
  } else {
    PELMOR_LOG_INFO(kOperationsTarget,
                    "Successfully started service after disabled-to-manual fallback",
                    log::field("service_name", std::string(service_name)));
  }
  return wait_for_service_state(machine, **service, windows::kServiceRunning, service_name, "start",
                                wait);
}

ServiceResult<void> stop_service_and_wait(windows::Machine& machine, std::string_view service_name,
                                          const windows::ServiceWaitClock& wait) {
  auto manager = open_service_manager(machine, windows::kScManagerConnect);
  if (!manager) return Unexpected(std::move(manager.error()));
  auto service = windows::open_service(machine.services(), **manager, service_name, kStopAccess);
  if (!service) return api_error("OpenServiceW", service.error());
  auto status = windows::query_service_status(machine.services(), **service);
  if (!status) return api_error("QueryServiceStatus", status.error());
  if (status->current_state == windows::kServiceStopped) return {};
  if (auto sent = machine.services().send_stop(**service); !sent) {
    auto error = BoosterServiceError::windows_api("ControlService (STOP)", sent.error());
    if (api_code(error) == windows::kErrorServiceNotActive) return {};
    return Unexpected(std::move(error));
  }
  return wait_for_service_state(machine, **service, windows::kServiceStopped, service_name, "stop",
                                wait);
}

}  // namespace pelmor::booster
