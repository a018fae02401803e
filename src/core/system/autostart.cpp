#include "core/system/autostart.hpp"

#include <type_traits>

#include "core/base/unicode.hpp"
#include "core/log/log.hpp"
#include "core/windows/identity.hpp"

namespace pelmor::core {
namespace {

using base::Unexpected;
using windows::StaFailure;
using windows::TaskRegistrationError;
using windows::WindowsError;

constexpr std::string_view kAutostartTarget = "pelmor::core::autostart";

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

template <class Kind>
auto fail(Kind kind) {
  return Unexpected(AutostartError(std::move(kind)));
}

AutostartError com_apartment_error(const StaFailure& failure) {
  std::string text;
  switch (failure.kind) {
    case StaFailure::Kind::kStartHresult:
      text = failure.hresult == windows::kRpcEChangedMode ? "Task Scheduler requires an STA thread"
                                                          : windows::hresult_text(failure.hresult);
      break;
    case StaFailure::Kind::kStartThread:
    case StaFailure::Kind::kReentrant:
      text = failure.text;
      break;
    case StaFailure::Kind::kHandoff:
    case StaFailure::Kind::kNoReply:
    case StaFailure::Kind::kJobFailed:
    case StaFailure::Kind::kTimeout:
      text = "autostart-task-sta thread panicked";
      break;
  }
  return AutostartError(AutostartError::ComApartment{std::move(text)});
}

base::Result<void, AutostartError> register_autostart_task(windows::TaskScheduler& scheduler,
                                                           const AutostartTaskSpec& spec) {
  auto service = scheduler.connect();
  if (!service) return fail(AutostartError::Windows{service.error()});
  auto folder = windows::ensure_task_folder(**service, spec.folder);
  if (!folder) return fail(AutostartError::TaskUpdate{folder.error()});
  auto registered = (*folder)->register_task(spec.name, autostart_task_definition(spec),
                                             windows::TaskLogonType::interactive_token);
  if (registered) return {};
  const TaskRegistrationError& failure = registered.error();
  switch (failure.step) {
    case TaskRegistrationError::Step::new_task:
    case TaskRegistrationError::Step::trigger_interface:
    case TaskRegistrationError::Step::action_interface:
      return fail(AutostartError::Windows{failure.error});
    case TaskRegistrationError::Step::fill:
      return fail(AutostartError::TaskUpdate{failure.error});
    case TaskRegistrationError::Step::register_task:
      break;
  }
  PELMOR_LOG_ERROR(kAutostartTarget, "Failed to register autostart task",
                   log::field("error", failure.error.display()),
                   log::field("task_path", kAutostartTaskPath),
                   log::field("executable", spec.executable));
  return fail(AutostartError::TaskUpdate{failure.error});
}

base::Result<void, AutostartError> delete_autostart_task(windows::TaskScheduler& scheduler,
                                                         std::string_view name) {
  auto service = scheduler.connect();
  if (!service) return fail(AutostartError::Windows{service.error()});
  auto folder = (*service)->get_folder(kAutostartTaskFolder);
  if (!folder) {
    if (windows::is_task_not_found(folder.error())) return {};
    return fail(AutostartError::TaskSchedulerConnection{folder.error()});
  }
  auto deleted = (*folder)->delete_task(name);
  if (deleted || windows::is_task_not_found(deleted.error())) return {};
  PELMOR_LOG_ERROR(kAutostartTarget, "Failed to delete autostart task",
                   log::field("error", deleted.error().display()),
                   log::field("task_path", kAutostartTaskPath));
  return fail(AutostartError::TaskUpdate{deleted.error()});
}

base::Result<AutostartTaskState, AutostartError> query_task(windows::TaskScheduler& scheduler) {
  auto service = scheduler.connect();
  if (!service) return fail(AutostartError::TaskSchedulerConnection{service.error()});
  auto enabled = windows::task_enabled(**service, kAutostartTaskPath);
  if (!enabled) return fail(AutostartError::TaskUpdate{enabled.error()});
  if (!*enabled) return AutostartTaskState::kMissing;
  return **enabled ? AutostartTaskState::kEnabled : AutostartTaskState::kDisabled;
}

// Runs one Task Scheduler job on the machine's "windows-sta" worker: the job's own failure, or
// the worker's as a COM apartment error.
template <class T, class F>
base::Result<T, AppError> on_sta(windows::Machine& machine, F job) {
  auto ran = windows::run_on_sta_thread(machine.com_apartments(), std::move(job));
  if (!ran) return Unexpected(com_apartment_error(ran.error()).to_app_error());
  if (!*ran) return Unexpected(ran->error().to_app_error());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(**ran);
  }
}

}  // namespace

std::string AutostartError::display() const {
  return std::visit(
      Overloaded{
          [](const Executable& e) { return "Failed to resolve startup executable: " + e.text; },
          [](const User&) { return std::string("Unable to determine the current Windows user"); },
          [](const ComApartment& e) { return "Failed to initialize COM apartment: " + e.text; },
          [](const TaskSchedulerConnection& e) {
            return "Failed to connect to Task Scheduler: " + e.error.display();
          },
          [](const TaskUpdate& e) {
            return "Unable to update autostart task: " + e.error.display();
          },
          [](const TaskUpdateMessage& e) { return "Unable to update autostart task: " + e.text; },
          [](const Windows& e) { return "Windows error: " + e.error.display(); },
      },
      value_);
}

windows::TaskDefinition autostart_task_definition(const AutostartTaskSpec& spec) {
  windows::TaskDefinition definition;
  definition.registration_info.author = "pelmor";
  definition.registration_info.description = "Launches pelmor when the current user signs in.";
  definition.principal.id = "pelmor-autostart";
  definition.principal.user_id = spec.user_id;
  definition.principal.logon_type = windows::TaskLogonType::interactive_token;
  definition.principal.run_level = windows::TaskRunLevel::highest;
  definition.settings.enabled = true;
  definition.settings.hidden = false;
  definition.settings.start_when_available = true;
  definition.settings.disallow_start_if_on_batteries = false;
  definition.settings.stop_if_going_on_batteries = false;
  definition.settings.execution_time_limit = "PT0S";
  windows::TaskTrigger trigger;
  trigger.type = windows::TaskTriggerType::logon;
  trigger.id = "pelmor-logon";
  trigger.user_id = spec.user_id;
  definition.triggers.push_back(std::move(trigger));
  // The task starts the program elevated, so its full path is quoted: a blank in "Program Files"
  // must never let "C:\Program.exe" be the program that runs.
  definition.actions.push_back(windows::TaskExecAction{
      .path = quote_program_path(spec.executable),
      .arguments = spec.arguments,
      .working_directory = spec.working_directory,
  });
  return definition;
}

std::string quote_program_path(std::string_view path) {
  const bool quoted = path.size() >= 2 && path.front() == '"' && path.back() == '"';
  if (quoted || path.find_first_of(" \t") == std::string_view::npos) return std::string(path);
  return "\"" + std::string(path) + "\"";
}

std::string parent_folder(std::string_view path) {
  const std::size_t last = path.find_last_of("\\/");
  if (last == std::string_view::npos) return {};
  // The root of a drive keeps its backslash: "C:\" is a folder, "C:" is a current directory.
  if (last == 2 && path[1] == ':') return std::string(path.substr(0, 3));
  if (last == 0) return std::string(path.substr(0, 1));
  return std::string(path.substr(0, last));
}

void remove_legacy_autostart_value(windows::Registry& registry, std::string_view subkey) {
  auto key = registry.open_key(windows::RegistryRoot::current_user, subkey,
                               windows::RegistryAccess::write);
  if (!key) return;
  if (key->delete_value(kLegacyAutostartValue)) {
    PELMOR_LOG_INFO(kAutostartTarget, "Removed legacy autostart registry entry during migration",
                    log::field("key_path", subkey),
                    log::field("value_name", kLegacyAutostartValue));
  }
}

base::Result<AutostartTaskSpec, AppError> AutostartTask::build_spec() {
  auto executable = machine_->autostart_host().executable_path();
  if (!executable) {
    return Unexpected(
        AutostartError(AutostartError::Executable{executable.error().display()}).to_app_error());
  }
  auto user = windows::current_windows_user(machine_->identity());
  if (!user) {
    return Unexpected(
        AppError::operation("Failed to resolve current Windows user: " + user.error().display()));
  }
  if (base::trim_white_space(user->account_name).empty() ||
      base::trim_white_space(user->sid).empty()) {
    return Unexpected(AutostartError(AutostartError::User{}).to_app_error());
  }
  std::string working_directory = parent_folder(*executable);
  if (working_directory.empty()) {
    return Unexpected(AutostartError(AutostartError::TaskUpdateMessage{
                                         "Executable path is missing a parent directory"})
                          .to_app_error());
  }
  return AutostartTaskSpec{
      .executable = std::move(*executable),
      .working_directory = std::move(working_directory),
      .arguments = std::string(kAutostartArguments),
      .user_id = std::move(user->account_name),
      .sid = std::move(user->sid),
      .folder = std::string(kAutostartTaskFolder),
      .name = std::string(kAutostartTaskName),
  };
}

base::Result<void, AppError> AutostartTask::sync_autostart(bool enabled) {
  auto spec = build_spec();
  if (!spec) return Unexpected(std::move(spec.error()));
  windows::TaskScheduler& scheduler = machine_->task_scheduler();
  base::Result<void, AppError> changed;
  if (enabled) {
    PELMOR_LOG_INFO(kAutostartTarget, "Registering elevated autostart task",
                    log::field("task_path", kAutostartTaskPath),
                    log::field("executable", spec->executable),
                    log::field("user_id", spec->user_id), log::field("sid", spec->sid));
    const AutostartTaskSpec& job_spec = *spec;
    changed = on_sta<void>(*machine_, [&scheduler, &job_spec] {
      return register_autostart_task(scheduler, job_spec);
    });
  } else {
    PELMOR_LOG_INFO(kAutostartTarget, "Removing elevated autostart task",
                    log::field("task_path", kAutostartTaskPath));
    const std::string& name = spec->name;
    changed = on_sta<void>(*machine_,
                           [&scheduler, &name] { return delete_autostart_task(scheduler, name); });
  }
  if (!changed) return changed;
  remove_legacy_autostart_value(machine_->registry(), kRunKey);
  remove_legacy_autostart_value(machine_->registry(), kStartupApprovedRunKey);
  return {};
}

base::Result<AutostartTaskState, AppError> AutostartTask::query_autostart_task() {
  windows::TaskScheduler& scheduler = machine_->task_scheduler();
  return on_sta<AutostartTaskState>(*machine_, [&scheduler] { return query_task(scheduler); });
}

}  // namespace pelmor::core
