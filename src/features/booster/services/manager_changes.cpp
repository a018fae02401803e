#include "features/booster/services/manager.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "context/booster_history.hpp"
#include "context/context.hpp"
#include "core/base/unicode.hpp"
#include "core/i18n/lookup.hpp"
#include "core/log/log.hpp"
#include "core/log/span.hpp"
#include "core/log/task_spans.hpp"
#include "core/runtime/blocking.hpp"
#include "core/windows/machine.hpp"
#include "core/windows/services.hpp"
#include "features/booster/services/manager_parts.hpp"
#include "features/booster/services/operations.hpp"
#include "features/booster/services/utils.hpp"

// MinGW's g++ 12 at -O2 pairs the coroutine frames' own operator new and delete (Asio's frame
// recycling) wrongly after inlining and warns about a mismatch that is not there.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace pelmor::booster {
namespace {

using services_detail::kManagerTarget;

using history::ActionStatus;
using history::BoosterActionType;
using ServiceList = std::vector<WindowsService>;

base::Unexpected<core::DomainError> booster_operation(std::string message) {
  return base::Unexpected(
      core::DomainError::booster(core::AppError::operation(std::move(message))));
}


// The wait clock tests install; the system clock and real sleeps otherwise.
windows::ServiceWaitClock wait_clock_of(const commands::AppHandle& app) {
  auto wait = app.state().get<windows::ServiceWaitClock>();
  return wait ? *wait : windows::ServiceWaitClock{};
}

asio::awaitable<base::Result<void, core::AppError>> require_services_flags(
    commands::AppHandle app) {
  std::vector<std::string> keys{"booster", "booster_services"};
  co_return co_await context::require_feature_flag(std::move(app), std::move(keys));
}

// The description of a start or stop entry, in the locale current now; the action word stays
// English.
std::string service_action_description(std::string_view action, std::string_view name) {
  return i18n::translate_message("booster.history.service_action", {"action", "name"},
                                 {action, name});
}

asio::awaitable<void> record_service_action(commands::AppHandle app, std::string service_name,
                                            std::string action,
                                            const ServiceResult<void>& outcome) {
  std::optional<json::Value> details;
  if (!outcome) details = outcome.error().to_json_value();
  auto recorded = co_await context::record_booster_history_entry(
      app, service_name, service_action_description(action, service_name), std::move(details),
      std::nullopt, std::nullopt, outcome ? ActionStatus::kSuccess : ActionStatus::kFailed,
      BoosterActionType::kServiceConfiguration);
  if (!recorded) {
    PELMOR_LOG_WARN(kManagerTarget, "Failed to record {} service action to history", action,
                    log::field("service_name", service_name),
                    log::field("error", recorded.error().display()));
  }
}

// The service state document of a history entry; members in name order.
json::Value service_state_document(std::string_view name, std::string_view display_name,
                                   ServiceStartupType type, std::optional<ServiceStatus> status) {
  json::Value document = json::Value::object();
  document["display_name"] = std::string(display_name);
  document["name"] = std::string(name);
  document["startup_type"] = std::string(startup_type_name(type));
  if (status) document["status"] = *json::to_value(*status);
  return document;
}

// The label of a change: the listed record's display name, else the service name.
std::string item_label(const ServiceList& list, const std::string& service_name) {
  for (const WindowsService& service : list) {
    if (service.name == service_name) return service.display_name;
  }
  return service_name;
}

// The configuration and status of a service as it is now, before a change; nothing when it
// cannot be read.
struct CurrentState {
  ServiceStartupType startup_type = ServiceStartupType::kManual;
  ServiceStatus status = ServiceStatus::kUnknown;
};

std::optional<CurrentState> read_current_state(windows::Machine& machine,
                                               std::string_view service_name) {
  auto manager = machine.services().open_manager(windows::kScManagerConnect);
  if (!manager) return std::nullopt;
  auto service = machine.services().open_service(
      **manager, service_name, windows::kServiceQueryConfig | windows::kServiceQueryStatus);
  if (!service) return std::nullopt;
  const windows::RawServiceConfig config = machine.services().query_raw_config(**service);
  auto status = machine.services().query_service_status(**service);
  if (!status || (config.binary_path.empty() && config.start_type == 0)) return std::nullopt;
  return CurrentState{startup_type_from_code(config.start_type, config.delayed_auto_start),
                      service_status_from_state(status->current_state)};
}

bool is_delayed_flag_failure(const BoosterServiceError& error) {
  const auto* api = error.windows_api();
  return api != nullptr && api->operation == "ChangeServiceConfig2W";
}

// A start that switched a disabled service to Manual: the change gets its own entry and the
// list is read afresh next time.
asio::awaitable<void> record_switch_to_manual(commands::AppHandle app, std::string service_name,
                                              ServiceStatus status_before) {
  std::string label = service_name;
  if (auto list = co_await list_windows_services(app)) label = item_label(*list, service_name);
  const ServiceStartupType manual = ServiceStartupType::kManual;
  auto recorded = co_await context::record_booster_history_entry(
      app, service_name,
      "Changed service '" + label + "' startup type to " + std::string(startup_type_label(manual)),
      std::nullopt,
      service_state_document(service_name, label, ServiceStartupType::kDisabled, status_before),
      service_state_document(service_name, label, manual, std::nullopt), ActionStatus::kSuccess,
      BoosterActionType::kServiceConfiguration);
  if (!recorded) {
    PELMOR_LOG_WARN(kManagerTarget, "Failed to log service startup type change to history",
                    log::field("service_name", service_name),
                    log::field("error", recorded.error().display()));
  }
  if (auto cleared = co_await clear_services_cache(app); !cleared) {
    PELMOR_LOG_WARN(kManagerTarget, "Failed to clear Windows services cache after update",
                    log::field("service_name", service_name),
                    log::field("error", cleared.error().display()));
  }
}

// The member's text; a value that is not a string is the empty text.
std::string member_text(const json::Value& value) {
  return value.is_string() ? value.get<std::string>() : std::string();
}

}  // namespace

asio::awaitable<core::DomainResult<void>> start_windows_service_impl(commands::AppHandle app,
                                                                     std::string service_name) {
  if (auto gate = co_await require_services_flags(app); !gate) {
    co_return base::Unexpected(core::DomainError::booster(std::move(gate.error())));
  }
  PELMOR_LOG_INFO(kManagerTarget, "Attempting to start Windows service",
                  log::field("service_name", service_name));
  const std::shared_ptr<windows::Machine> machine = app.state().get<windows::Machine>();
  if (!machine) co_return booster_operation("Task join error: no machine");
  const windows::ServiceWaitClock wait = wait_clock_of(app);
  StartOutcome outcome;
  // The span is opened on the pool thread that does the Windows work: a task may resume on
  // another thread, and spans belong to the thread that opened them.
  auto done = co_await runtime::run_blocking([&] {
    const auto span = PELMOR_SPAN_INFO(kManagerTarget, "start_windows_service_impl",
                                       log::field("service_name", service_name));
    return start_service_with_manual_fallback(*machine, service_name, wait, outcome);
  });
  if (!done) co_return booster_operation("Task join error: " + done.error().message);
  co_await record_service_action(app, service_name, "start", *done);
  if (outcome.switched_to_manual) {
    co_await record_switch_to_manual(app, service_name, outcome.status_before);
  }
  if (!*done) co_return base::Unexpected(done->error().to_domain_error());
  co_return core::DomainResult<void>();
}

asio::awaitable<core::DomainResult<void>> stop_windows_service_impl(commands::AppHandle app,
                                                                    std::string service_name) {
  if (auto gate = co_await require_services_flags(app); !gate) {
    co_return base::Unexpected(core::DomainError::booster(std::move(gate.error())));
  }
  PELMOR_LOG_INFO(kManagerTarget, "Attempting to stop Windows service",
                  log::field("service_name", service_name));
  const std::shared_ptr<windows::Machine> machine = app.state().get<windows::Machine>();
  if (!machine) co_return booster_operation("Task join error: no machine");
  const windows::ServiceWaitClock wait = wait_clock_of(app);
  auto done = co_await runtime::run_blocking([&] {
    const auto span = PELMOR_SPAN_INFO(kManagerTarget, "stop_windows_service_impl",
                                       log::field("service_name", service_name));
    return stop_service_and_wait(*machine, service_name, wait);
  });
  if (!done) co_return booster_operation("Task join error: " + done.error().message);
  co_await record_service_action(app, service_name, "stop", *done);
  if (!*done) co_return base::Unexpected(done->error().to_domain_error());
  co_return core::DomainResult<void>();
}

namespace {

// The change past the gate, inside the span of the whole change: the listing, the blocking stop
// and change, the history entry and the cache clearing all carry it.
asio::awaitable<core::DomainResult<void>> update_startup_type_in_span(
    commands::AppHandle app, std::string service_name, ServiceStartupType startup_type) {
  const auto span = PELMOR_SPAN_INFO(
      kManagerTarget, "update_service_startup_type_impl", log::field("service_name", service_name),
      log::field("startup_type", std::string(startup_type_name(startup_type))));
  PELMOR_LOG_INFO(kManagerTarget, "Updating service startup configuration",
                  log::field("service_name", service_name),
                  log::field("startup_type", std::string(startup_type_name(startup_type))));
  auto list = co_await list_windows_services(app);
  if (!list) co_return base::Unexpected(list.error().to_domain_error());
  const std::string label = item_label(*list, service_name);

  const std::shared_ptr<windows::Machine> machine = app.state().get<windows::Machine>();
  if (!machine) co_return booster_operation("Task join error: no machine");
  const windows::ServiceWaitClock wait = wait_clock_of(app);
  std::optional<CurrentState> before;
  // Named: the bound spans make the job own what it holds (blocking.hpp).
  auto job = log::bind_spans([&]() -> ServiceResult<void> {
    before = read_current_state(*machine, service_name);
    if (startup_type == ServiceStartupType::kDisabled) {
      PELMOR_LOG_INFO(kManagerTarget,
                      "Disabling service startup type; stopping service before applying disabled "
                      "config",
                      log::field("service_name", service_name));
      if (auto stopped = stop_service_and_wait(*machine, service_name, wait); !stopped) {
        return stopped;
      }
    }
    return set_service_startup_type(*machine, service_name, startup_type);
  });
  auto done = co_await runtime::run_blocking(job);
  if (!done) co_return booster_operation("Task join error: " + done.error().message);

  std::optional<json::Value> previous;
  if (before) {
    previous = service_state_document(service_name, label, before->startup_type, before->status);
  }
  if (*done) {
    auto recorded = co_await context::record_booster_history_entry(
        app, service_name,
        "Changed service '" + label + "' startup type to " +
            std::string(startup_type_label(startup_type)),
        std::nullopt, std::move(previous),
        service_state_document(service_name, label, startup_type, std::nullopt),
        ActionStatus::kSuccess, BoosterActionType::kServiceConfiguration);
    if (!recorded) {
      PELMOR_LOG_WARN(kManagerTarget, "Failed to log service startup type change to history",
                      log::field("service_name", service_name),
                      log::field("error", recorded.error().display()));
    }
  } else {
    auto recorded = co_await context::record_booster_history_entry(
        app, service_name, "Failed to change service '" + label + "' startup type",
        done->error().to_json_value(), std::move(previous), std::nullopt, ActionStatus::kFailed,
        BoosterActionType::kServiceConfiguration);
    if (!recorded) {
      PELMOR_LOG_WARN(kManagerTarget,
                      "Failed to log service startup type change failure to history",
                      log::field("service_name", service_name),
                      log::field("error", recorded.error().display()));
    }
  }
  // The start type changed even when only the delayed flag failed.
  if (*done || is_delayed_flag_failure(done->error())) {
    if (auto cleared = co_await clear_services_cache(app); !cleared) {
      PELMOR_LOG_WARN(kManagerTarget, "Failed to clear Windows services cache after update",
                      log::field("service_name", service_name),
                      log::field("error", cleared.error().display()));
    }
  }
  if (!*done) co_return base::Unexpected(done->error().to_domain_error());
  co_return core::DomainResult<void>();
}

}  // namespace

asio::awaitable<core::DomainResult<void>> update_service_startup_type_impl(
    commands::AppHandle app, std::string service_name, ServiceStartupType startup_type) {
  if (auto gate = co_await require_services_flags(app); !gate) {
    co_return base::Unexpected(core::DomainError::booster(std::move(gate.error())));
  }
  co_return co_await log::in_spans(
      update_startup_type_in_span(std::move(app), std::move(service_name), startup_type));
}

asio::awaitable<core::DomainResult<void>> restore_service_configuration(
    commands::AppHandle app, history::BoosterHistoryEntry entry) {
  const json::Value previous = entry.previous_state.value_or(json::Value());
  PELMOR_LOG_DEBUG(kManagerTarget, "Reverting service configuration with previous state: {}",
                   previous.dump());
  const bool is_object = previous.is_object();
  std::string name;
  if (is_object && previous.contains("name")) {
    PELMOR_LOG_DEBUG(kManagerTarget, "Found name in previous state: {}", previous["name"].dump());
    name = member_text(previous["name"]);
  } else if (is_object && previous.contains("title")) {
    PELMOR_LOG_DEBUG(kManagerTarget, "Found title in previous state: {}", previous["title"].dump());
    name = member_text(previous["title"]);
  } else {
    PELMOR_LOG_DEBUG(kManagerTarget, "Using item_name as service name: {}", entry.item_name);
    name = entry.item_name;
  }
  if (name.empty()) co_return booster_operation("Service name is empty, cannot revert");
  std::string type_text;
  if (is_object && previous.contains("startup_type")) {
    PELMOR_LOG_DEBUG(kManagerTarget, "Found startup_type in previous state: {}",
                     previous["startup_type"].dump());
    type_text = member_text(previous["startup_type"]);
  } else if (is_object && previous.contains("previous_startup_type")) {
    PELMOR_LOG_DEBUG(kManagerTarget, "Found previous_startup_type in previous state: {}",
                     previous["previous_startup_type"].dump());
    type_text = member_text(previous["previous_startup_type"]);
  } else {
    co_return booster_operation("Missing startup type in previous state");
  }
  if (type_text.empty())
    co_return booster_operation("Previous startup type is empty, cannot revert");
  std::string_view trimmed = type_text;
  while (!trimmed.empty() && trimmed.front() == '"') trimmed.remove_prefix(1);
  while (!trimmed.empty() && trimmed.back() == '"') trimmed.remove_suffix(1);
  trimmed = base::trim_white_space(trimmed);
  PELMOR_LOG_DEBUG(kManagerTarget, "Converting startup type string: {}", std::string(trimmed));
  std::optional<ServiceStartupType> type;
  for (ServiceStartupType candidate :
       {ServiceStartupType::kAutomatic, ServiceStartupType::kAutomaticDelayed,
        ServiceStartupType::kManual, ServiceStartupType::kDisabled}) {
    if (trimmed == startup_type_name(candidate)) type = candidate;
  }
  if (!type) co_return booster_operation("Unknown startup type: " + std::string(trimmed));
  PELMOR_LOG_DEBUG(kManagerTarget, "Reverting service '{}' to startup type {}", name,
                   std::string(startup_type_name(*type)));
  auto changed = co_await update_service_startup_type_impl(app, name, *type);
  if (!changed) co_return changed;
  PELMOR_LOG_DEBUG(kManagerTarget, "Successfully reverted service configuration");
  co_return core::DomainResult<void>();
}

namespace services_detail {

void add_service_change_commands(commands::Registrar& commands) {
  commands.add("start_windows_service", {"app", "service_name"},
               [](commands::AppHandle app,
                  std::string service_name) -> asio::awaitable<core::DomainResult<void>> {
                 co_return co_await start_windows_service_impl(std::move(app),
                                                               std::move(service_name));
               });
  commands.add("stop_windows_service", {"app", "service_name"},
               [](commands::AppHandle app,
                  std::string service_name) -> asio::awaitable<core::DomainResult<void>> {
                 co_return co_await stop_windows_service_impl(std::move(app),
                                                              std::move(service_name));
               });
  commands.add("update_service_startup_type", {"app", "service_name", "startup_type"},
               [](commands::AppHandle app, std::string service_name,
                  ServiceStartupType startup_type) -> asio::awaitable<core::DomainResult<void>> {
                 co_return co_await update_service_startup_type_impl(
                     std::move(app), std::move(service_name), startup_type);
               });
}

}  // namespace services_detail

}  // namespace pelmor::booster
