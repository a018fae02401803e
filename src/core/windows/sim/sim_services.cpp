/*
 * Keeps the services in memory and answers the calls made through handles. open_manager and
 * open_service hand out handles that carry the requested access; each later call on a service
 * finds its entry in services_ again by the name in the handle, under mutex_. A start or stop
 * finishes by polling, not by time: it sets a pending state and a countdown, and
 * query_service_status moves it on. Fault rules are asked before the access check, so a scripted
 * failure wins over a missing right.
 */
#include "core/windows/sim/sim_services.hpp"

#include "core/base/utf.hpp"
#include "core/windows/sim/names.hpp"
#include "core/windows/sim/standard_messages.hpp"

namespace pelmor::windows::sim {
namespace {

using base::Unexpected;

constexpr std::uint32_t kServiceWin32OwnProcess = 0x10;
constexpr std::uint32_t kServiceAcceptStop = 0x1;

struct SimManagerHandle final : ServiceManagerHandle {
  std::uint32_t access = 0;
};

// Holds the name and not a pointer to the entry, so the handle stays usable after put replaces the
// service; calls then act on the new entry.
struct SimServiceHandle final : ServiceHandle {
  std::string name;  // as the caller wrote it, for fault subjects
  std::uint32_t access = 0;
};

}  // namespace

base::Result<std::unique_ptr<ServiceManagerHandle>, WindowsError> SimServices::open_manager(
    std::uint32_t access) {
  if (auto fault = faults_->take("services.open_manager", "")) return Unexpected(*fault);
  auto handle = std::make_unique<SimManagerHandle>();
  handle->access = access;
  return std::unique_ptr<ServiceManagerHandle>(std::move(handle));
}

// The manager's access is not examined here, and any service access asked for is granted; the call
// that needs a right tests it.
base::Result<std::unique_ptr<ServiceHandle>, WindowsError> SimServices::open_service(
    ServiceManagerHandle& manager, std::string_view name, std::uint32_t access) {
  if (dynamic_cast<SimManagerHandle*>(&manager) == nullptr) {
    return Unexpected(sim_error(kErrorInvalidHandle));
  }
  if (auto fault = faults_->take("services.open_service", name)) return Unexpected(*fault);
  if (!base::is_valid_utf8(name)) return Unexpected(invalid_text_error());
  std::lock_guard lock(mutex_);
  if (find(name) == nullptr) return Unexpected(sim_error(kErrorServiceDoesNotExist));
  auto handle = std::make_unique<SimServiceHandle>();
  handle->name = std::string(name);
  handle->access = access;
  return std::unique_ptr<ServiceHandle>(std::move(handle));
}

SimServices::Entry* SimServices::find(std::string_view name) {
  auto it = services_.find(fold_name(name));
  return it == services_.end() ? nullptr : &it->second;
}

// Shared opening of the calls on a service handle. It expands to several statements in the
// method's own scope, so `entry` stays usable below it and mutex_ is held until the method
// returns; it cannot stand under an unbraced if. The last return lacks its semicolon, which the
// line using the macro supplies.
#define PELMOR_SIM_SERVICE(handle_var, service, call, right)                                 \
  auto* handle_var = dynamic_cast<SimServiceHandle*>(&service);                              \
  if (handle_var == nullptr) return Unexpected(sim_error(kErrorInvalidHandle));              \
  if (auto fault = faults_->take(call, handle_var->name)) return Unexpected(*fault);         \
  if ((handle_var->access & (right)) == 0) return Unexpected(sim_error(kErrorAccessDenied)); \
  std::lock_guard lock(mutex_);                                                              \
  Entry* entry = find(handle_var->name);                                                     \
  if (entry == nullptr) return Unexpected(sim_error(kErrorServiceDoesNotExist))

base::Result<void, WindowsError> SimServices::start_service(ServiceHandle& service) {
  PELMOR_SIM_SERVICE(handle, service, "services.start", kServiceStart);
  // Counted before the state is examined, so a start refused with 1058 or 1056 still counts, while
  // one stopped by a fault or a missing right does not.
  ++entry->counters.start_requests;
  // Comes before the running check: a service that is running but disabled answers 1058, not 1056.
  if (entry->service.start_type == kServiceDisabled) {
    return Unexpected(sim_error(kErrorServiceDisabled));
  }
  if (entry->service.state != kServiceStopped) {
    return Unexpected(sim_error(kErrorServiceAlreadyRunning));
  }
  entry->service.state = kServiceStartPending;
  entry->countdown = entry->service.start_pending_queries;
  entry->process_id = next_process_id_++;
  return {};
}

base::Result<void, WindowsError> SimServices::send_stop(ServiceHandle& service) {
  PELMOR_SIM_SERVICE(handle, service, "services.control", kServiceStop);
  ++entry->counters.stop_controls;
  switch (entry->service.state) {
    case kServiceStopped:
      return Unexpected(sim_error(kErrorServiceNotActive));
    case kServiceStartPending:
    case kServiceStopPending:
    case kServiceContinuePending:
    case kServicePausePending:
      return Unexpected(sim_error(kErrorServiceCannotAcceptCtrl));
    default:
      break;
  }
  entry->service.state = kServiceStopPending;
  entry->countdown = entry->service.stop_pending_queries;
  return {};
}

base::Result<ServiceStatusProcess, WindowsError> SimServices::query_service_status(
    ServiceHandle& service) {
  PELMOR_SIM_SERVICE(handle, service, "services.query_status", kServiceQueryStatus);
  ++entry->counters.status_queries;
  std::uint32_t& state = entry->service.state;
  if (state == kServiceStartPending || state == kServiceStopPending) {
    // The countdown is tested before it is lowered. With start_pending_queries = 2 the first query
    // lowers 2 to 1, the second 1 to 0, both reporting start pending, and the third finds 0 and
    // reports running. With 0 the first query after the start already reports running.
    if (entry->countdown && *entry->countdown == 0) {
      state = state == kServiceStartPending ? kServiceRunning : kServiceStopped;
      if (state == kServiceStopped) entry->process_id = 0;
    } else if (entry->countdown) {
      --*entry->countdown;
    }
  }
  ServiceStatusProcess status;
  status.service_type = kServiceWin32OwnProcess;
  status.current_state = state;
  status.controls_accepted = state == kServiceRunning ? kServiceAcceptStop : 0;
  status.process_id = entry->process_id;
  return status;
}

base::Result<void, WindowsError> SimServices::change_start_type(ServiceHandle& service,
                                                                std::uint32_t start_type) {
  PELMOR_SIM_SERVICE(handle, service, "services.change_config", kServiceChangeConfig);
  // The value is unsigned, so one test bounds it to 0 through kServiceDisabled. A refused value
  // changes nothing.
  if (start_type > kServiceDisabled) return Unexpected(sim_error(kErrorInvalidParameter));
  entry->service.start_type = start_type;
  ++entry->counters.config_changes;
  return {};
}

base::Result<void, WindowsError> SimServices::change_delayed_auto_start(ServiceHandle& service,
                                                                        bool delayed) {
  PELMOR_SIM_SERVICE(handle, service, "services.change_config2", kServiceChangeConfig);
  entry->service.delayed_auto_start = delayed;
  ++entry->counters.config_changes;
  return {};
}

base::Result<bool, WindowsError> SimServices::query_delayed_auto_start(ServiceHandle& service) {
  PELMOR_SIM_SERVICE(handle, service, "services.query_config2", kServiceQueryConfig);
  return entry->service.delayed_auto_start;
}

#undef PELMOR_SIM_SERVICE

base::Result<std::vector<EnumeratedService>, WindowsError> SimServices::enum_services(
    ServiceManagerHandle& manager) {
  auto* handle = dynamic_cast<SimManagerHandle*>(&manager);
  if (handle == nullptr) return Unexpected(sim_error(kErrorInvalidHandle));
  if (auto fault = faults_->take("services.enum_services", "")) return Unexpected(*fault);
  if ((handle->access & kScManagerEnumerateService) == 0) {
    return Unexpected(sim_error(kErrorAccessDenied));
  }
  std::lock_guard lock(mutex_);
  std::vector<EnumeratedService> list;
  // Listing leaves the countdown alone, so polling through here does not bring a pending service
  // any further.
  for (const auto& [key, entry] : services_) {
    list.push_back(
        EnumeratedService{entry.service.name, entry.service.display_name, entry.service.state});
  }
  return list;
}

// The return type has no room for an error, so a foreign handle, a fault, a missing right and an
// unknown service all yield an empty config.
RawServiceConfig SimServices::query_raw_config(ServiceHandle& service) {
  auto* handle = dynamic_cast<SimServiceHandle*>(&service);
  if (handle == nullptr) return {};
  if (faults_->take("services.query_config", handle->name)) return {};
  if ((handle->access & kServiceQueryConfig) == 0) return {};
  std::lock_guard lock(mutex_);
  Entry* entry = find(handle->name);
  if (entry == nullptr) return {};
  return RawServiceConfig{entry->service.binary_path, entry->service.start_type,
                          entry->service.description, entry->service.delayed_auto_start};
}

// Replacing a service starts afresh: its counters return to zero and, unless stopped, it gets a
// new process id. One put in a start or stop pending state gets its countdown here, as if the
// request had just been made.
void SimServices::put(SimService service) {
  std::lock_guard lock(mutex_);
  Entry entry;
  entry.service = std::move(service);
  if (entry.service.state != kServiceStopped) entry.process_id = next_process_id_++;
  if (entry.service.state == kServiceStartPending) {
    entry.countdown = entry.service.start_pending_queries;
  } else if (entry.service.state == kServiceStopPending) {
    entry.countdown = entry.service.stop_pending_queries;
  }
  // std::move is a mere cast, so the key is folded from an intact name; the entry is moved in the
  // assignment afterwards.
  services_[fold_name(entry.service.name)] = std::move(entry);
}

std::optional<SimService> SimServices::get(std::string_view name) const {
  std::lock_guard lock(mutex_);
  auto it = services_.find(fold_name(name));
  if (it == services_.end()) return std::nullopt;
  return it->second.service;
}

std::vector<SimService> SimServices::services() const {
  std::lock_guard lock(mutex_);
  std::vector<SimService> list;
  for (const auto& [key, entry] : services_) list.push_back(entry.service);
  return list;
}

SimServices::Counters SimServices::counters(std::string_view name) const {
  std::lock_guard lock(mutex_);
  auto it = services_.find(fold_name(name));
  return it == services_.end() ? Counters{} : it->second.counters;
}

}  // namespace pelmor::windows::sim
