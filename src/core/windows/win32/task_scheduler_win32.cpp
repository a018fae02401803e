// The Task Scheduler facility over the Task Scheduler 2.0 COM interfaces. Every object here
// belongs to the apartment of the thread that connected: the "windows-sta" worker.
#include <taskschd.h>
#include <windows.h>

#include <vector>

#include "core/windows/win32/com_object.hpp"
#include "core/windows/win32/logon_trigger.hpp"
#include "core/windows/win32/win32_facilities.hpp"

namespace pelmor::windows::win32 {
namespace {

using base::Unexpected;
using Step = TaskRegistrationError::Step;

// {0F87369F-A4E5-4CFC-BD3E-73E6154572DD}
constexpr GUID kClsidTaskScheduler = {
    0x0f87369f, 0xa4e5, 0x4cfc, {0xbd, 0x3e, 0x73, 0xe6, 0x15, 0x45, 0x72, 0xdd}};
// {2FABA4C7-4DA9-4013-9697-20CC3FD40F85}
constexpr GUID kIidTaskService = {
    0x2faba4c7, 0x4da9, 0x4013, {0x96, 0x97, 0x20, 0xcc, 0x3f, 0xd4, 0x0f, 0x85}};
// {4C3D624D-FD6B-49A3-B9B7-09CB3CD3F047}
constexpr GUID kIidExecAction = {
    0x4c3d624d, 0xfd6b, 0x49a3, {0xb9, 0xb7, 0x09, 0xcb, 0x3c, 0xd3, 0xf0, 0x47}};

#define PELMOR_COM_TRY(call)                                          \
  do {                                                                \
    const HRESULT pelmor_hr_ = (call);                                \
    if (FAILED(pelmor_hr_)) return Unexpected(com_error(pelmor_hr_)); \
  } while (false)

template <class T>
ComPtr<T> share(T* pointer) {
  ComPtr<T> shared;
  if (pointer) {
    pointer->AddRef();
    *shared.put() = pointer;
  }
  return shared;
}

// A text property: get(BSTR*).
template <class F>
base::Result<std::string, WindowsError> read_text(F get) {
  Bstr value;
  PELMOR_COM_TRY(get(value.put()));
  return value.text();
}

// A text property: put(BSTR).
template <class F>
base::Result<void, WindowsError> write_text(std::string_view text, F put) {
  auto value = to_bstr(text);
  if (!value) return Unexpected(std::move(value.error()));
  PELMOR_COM_TRY(put(value->get()));
  return {};
}

base::Result<bool, WindowsError> read_bool(auto get) {
  VARIANT_BOOL value = VARIANT_FALSE;
  PELMOR_COM_TRY(get(&value));
  return value != VARIANT_FALSE;
}

VARIANT_BOOL variant_bool(bool value) { return value ? VARIANT_TRUE : VARIANT_FALSE; }

// "YYYY-MM-DDTHH:MM:SS" of an OLE date; empty for none (0).
std::string date_text(DATE date) {
  SYSTEMTIME time{};
  if (date == 0 || !VariantTimeToSystemTime(date, &time)) return {};
  char text[32];
  wsprintfA(text, "%04u-%02u-%02uT%02u:%02u:%02u", time.wYear, time.wMonth, time.wDay, time.wHour,
            time.wMinute, time.wSecond);
  return text;
}

VARIANT index_variant(LONG index) {
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_I4;
  value.lVal = index;
  return value;
}

base::Result<void, WindowsError> read_trigger(ITrigger* trigger, TaskDefinition& definition) {
  TaskTrigger read;
  TASK_TRIGGER_TYPE2 type{};
  PELMOR_COM_TRY(trigger->get_Type(&type));
  read.type = static_cast<TaskTriggerType>(type);
  auto id = read_text([&](BSTR* out) { return trigger->get_Id(out); });
  auto start = read_text([&](BSTR* out) { return trigger->get_StartBoundary(out); });
  auto end = read_text([&](BSTR* out) { return trigger->get_EndBoundary(out); });
  auto enabled = read_bool([&](VARIANT_BOOL* out) { return trigger->get_Enabled(out); });
  if (!id || !start || !end || !enabled) {
    return Unexpected(!id      ? id.error()
                      : !start ? start.error()
                      : !end   ? end.error()
                               : enabled.error());
  }
  read.id = *id;
  read.start_boundary = *start;
  read.end_boundary = *end;
  read.enabled = *enabled;
  if (read.type == TaskTriggerType::logon) {
    ComPtr<ILogonTrigger> logon;
    PELMOR_COM_TRY(trigger->QueryInterface(kIidLogonTrigger, logon.put_void()));
    if (!logon) return Unexpected(WindowsError());
    auto user = read_text([&](BSTR* out) { return logon->get_UserId(out); });
    if (!user) return Unexpected(user.error());
    auto delay = read_text([&](BSTR* out) { return logon->get_Delay(out); });
    if (!delay) return Unexpected(delay.error());
    read.user_id = *user;
    read.delay = *delay;
  }
  definition.triggers.push_back(std::move(read));
  return {};
}

base::Result<void, WindowsError> read_action(IAction* action, TaskDefinition& definition) {
  TASK_ACTION_TYPE type{};
  PELMOR_COM_TRY(action->get_Type(&type));
  if (type != TASK_ACTION_EXEC) return {};  // mail, message and COM handlers are not shown
  ComPtr<IExecAction> exec;
  PELMOR_COM_TRY(action->QueryInterface(kIidExecAction, exec.put_void()));
  if (!exec) return Unexpected(WindowsError());
  auto path = read_text([&](BSTR* out) { return exec->get_Path(out); });
  if (!path) return Unexpected(path.error());
  auto arguments = read_text([&](BSTR* out) { return exec->get_Arguments(out); });
  if (!arguments) return Unexpected(arguments.error());
  auto directory = read_text([&](BSTR* out) { return exec->get_WorkingDirectory(out); });
  if (!directory) return Unexpected(directory.error());
  definition.actions.push_back(TaskExecAction{*path, *arguments, *directory});
  return {};
}

base::Result<TaskDefinition, WindowsError> read_definition(ITaskDefinition* source) {
  TaskDefinition definition;
  ComPtr<IRegistrationInfo> info;
  PELMOR_COM_TRY(source->get_RegistrationInfo(info.put()));
  if (info) {
    auto author = read_text([&](BSTR* out) { return info->get_Author(out); });
    if (!author) return Unexpected(author.error());
    auto description = read_text([&](BSTR* out) { return info->get_Description(out); });
    if (!description) return Unexpected(description.error());
    auto date = read_text([&](BSTR* out) { return info->get_Date(out); });
    definition.registration_info = {*author, *description, date ? *date : std::string()};
  }
  ComPtr<IPrincipal> principal;
  PELMOR_COM_TRY(source->get_Principal(principal.put()));
  if (principal) {
    auto id = read_text([&](BSTR* out) { return principal->get_Id(out); });
    if (!id) return Unexpected(id.error());
    auto user = read_text([&](BSTR* out) { return principal->get_UserId(out); });
    if (!user) return Unexpected(user.error());
    TASK_LOGON_TYPE logon{};
    PELMOR_COM_TRY(principal->get_LogonType(&logon));
    TASK_RUNLEVEL_TYPE level{};
    PELMOR_COM_TRY(principal->get_RunLevel(&level));
    definition.principal = {*id, *user, static_cast<TaskLogonType>(logon),
                            static_cast<TaskRunLevel>(level)};
  }
  ComPtr<ITaskSettings> settings;
  PELMOR_COM_TRY(source->get_Settings(settings.put()));
  if (settings) {
    TaskSettings& out = definition.settings;
    for (auto [flag, get] :
         {std::pair<bool*, HRESULT (STDMETHODCALLTYPE ITaskSettings::*)(VARIANT_BOOL*)>{
              &out.enabled, &ITaskSettings::get_Enabled},
          {&out.hidden, &ITaskSettings::get_Hidden},
          {&out.start_when_available, &ITaskSettings::get_StartWhenAvailable},
          {&out.disallow_start_if_on_batteries, &ITaskSettings::get_DisallowStartIfOnBatteries},
          {&out.stop_if_going_on_batteries, &ITaskSettings::get_StopIfGoingOnBatteries}}) {
      auto value = read_bool([&](VARIANT_BOOL* v) { return (settings.get()->*get)(v); });
      if (!value) return Unexpected(value.error());
      *flag = *value;
    }
    auto limit = read_text([&](BSTR* v) { return settings->get_ExecutionTimeLimit(v); });
    if (!limit) return Unexpected(limit.error());
    out.execution_time_limit = *limit;
  }
  ComPtr<ITriggerCollection> triggers;
  PELMOR_COM_TRY(source->get_Triggers(triggers.put()));
  if (triggers) {
    LONG count = 0;
    PELMOR_COM_TRY(triggers->get_Count(&count));
    for (LONG i = 1; i <= count; ++i) {
      ComPtr<ITrigger> trigger;
      PELMOR_COM_TRY(triggers->get_Item(i, trigger.put()));
      if (!trigger) return Unexpected(WindowsError());
      if (auto read = read_trigger(trigger.get(), definition); !read)
        return Unexpected(read.error());
    }
  }
  ComPtr<IActionCollection> actions;
  PELMOR_COM_TRY(source->get_Actions(actions.put()));
  if (actions) {
    LONG count = 0;
    PELMOR_COM_TRY(actions->get_Count(&count));
    for (LONG i = 1; i <= count; ++i) {
      ComPtr<IAction> action;
      PELMOR_COM_TRY(actions->get_Item(i, action.put()));
      if (!action) return Unexpected(WindowsError());
      if (auto read = read_action(action.get(), definition); !read) return Unexpected(read.error());
    }
  }
  return definition;
}

// Filling a new definition. Each failure carries the step it happened in.
base::Result<void, TaskRegistrationError> fill_failed(Step step, WindowsError error) {
  return Unexpected(TaskRegistrationError{step, std::move(error)});
}

#define PELMOR_FILL_TRY(step, call)                                                 \
  do {                                                                              \
    auto pelmor_done_ = (call);                                                     \
    if (!pelmor_done_) return fill_failed((step), std::move(pelmor_done_.error())); \
  } while (false)
#define PELMOR_FILL_HR(step, call)                                             \
  do {                                                                         \
    const HRESULT pelmor_hr_ = (call);                                         \
    if (FAILED(pelmor_hr_)) return fill_failed((step), com_error(pelmor_hr_)); \
  } while (false)

base::Result<void, WindowsError> check(HRESULT hr) {
  if (FAILED(hr)) return Unexpected(com_error(hr));
  return {};
}

base::Result<void, TaskRegistrationError> fill_definition(ITaskDefinition* target,
                                                          const TaskDefinition& definition) {
  ComPtr<IRegistrationInfo> info;
  PELMOR_FILL_HR(Step::fill, target->get_RegistrationInfo(info.put()));
  if (!info) return fill_failed(Step::fill, WindowsError());
  PELMOR_FILL_TRY(Step::fill, write_text(definition.registration_info.author,
                                         [&](BSTR v) { return info->put_Author(v); }));
  PELMOR_FILL_TRY(Step::fill, write_text(definition.registration_info.description,
                                         [&](BSTR v) { return info->put_Description(v); }));
  if (!definition.registration_info.date.empty()) {
    PELMOR_FILL_TRY(Step::fill, write_text(definition.registration_info.date,
                                           [&](BSTR v) { return info->put_Date(v); }));
  }

  ComPtr<IPrincipal> principal;
  PELMOR_FILL_HR(Step::fill, target->get_Principal(principal.put()));
  if (!principal) return fill_failed(Step::fill, WindowsError());
  if (!definition.principal.id.empty()) {
    PELMOR_FILL_TRY(Step::fill, write_text(definition.principal.id,
                                           [&](BSTR v) { return principal->put_Id(v); }));
  }
  if (!definition.principal.user_id.empty()) {
    PELMOR_FILL_TRY(Step::fill, write_text(definition.principal.user_id,
                                           [&](BSTR v) { return principal->put_UserId(v); }));
  }
  // A new principal already has these defaults; leaving them alone keeps plain definitions
  // registrable where the principal cannot be changed (Wine).
  if (definition.principal.logon_type != TaskLogonType::none) {
    PELMOR_FILL_HR(Step::fill, principal->put_LogonType(
                                   static_cast<TASK_LOGON_TYPE>(definition.principal.logon_type)));
  }
  if (definition.principal.run_level != TaskRunLevel::lua) {
    PELMOR_FILL_HR(
        Step::fill,
        principal->put_RunLevel(static_cast<TASK_RUNLEVEL_TYPE>(definition.principal.run_level)));
  }

  ComPtr<ITaskSettings> settings;
  PELMOR_FILL_HR(Step::fill, target->get_Settings(settings.put()));
  if (!settings) return fill_failed(Step::fill, WindowsError());
  const TaskSettings& wanted = definition.settings;
  PELMOR_FILL_HR(Step::fill, settings->put_Enabled(variant_bool(wanted.enabled)));
  PELMOR_FILL_HR(Step::fill, settings->put_Hidden(variant_bool(wanted.hidden)));
  PELMOR_FILL_HR(Step::fill,
                 settings->put_StartWhenAvailable(variant_bool(wanted.start_when_available)));
  PELMOR_FILL_HR(Step::fill, settings->put_DisallowStartIfOnBatteries(
                                 variant_bool(wanted.disallow_start_if_on_batteries)));
  PELMOR_FILL_HR(Step::fill, settings->put_StopIfGoingOnBatteries(
                                 variant_bool(wanted.stop_if_going_on_batteries)));
  PELMOR_FILL_TRY(Step::fill, write_text(wanted.execution_time_limit, [&](BSTR v) {
                    return settings->put_ExecutionTimeLimit(v);
                  }));

  ComPtr<ITriggerCollection> triggers;
  PELMOR_FILL_HR(Step::fill, target->get_Triggers(triggers.put()));
  if (!triggers) return fill_failed(Step::fill, WindowsError());
  for (const TaskTrigger& wanted_trigger : definition.triggers) {
    ComPtr<ITrigger> trigger;
    PELMOR_FILL_HR(
        Step::fill,
        triggers->Create(static_cast<TASK_TRIGGER_TYPE2>(wanted_trigger.type), trigger.put()));
    if (!trigger) return fill_failed(Step::fill, WindowsError());
    if (wanted_trigger.type == TaskTriggerType::logon) {
      ComPtr<ILogonTrigger> logon;
      PELMOR_FILL_HR(Step::trigger_interface,
                     trigger->QueryInterface(kIidLogonTrigger, logon.put_void()));
      if (!logon) return fill_failed(Step::trigger_interface, windows_error(E_POINTER));
      if (!wanted_trigger.id.empty()) {
        PELMOR_FILL_TRY(Step::fill,
                        write_text(wanted_trigger.id, [&](BSTR v) { return logon->put_Id(v); }));
      }
      if (!wanted_trigger.user_id.empty()) {
        PELMOR_FILL_TRY(Step::fill, write_text(wanted_trigger.user_id,
                                               [&](BSTR v) { return logon->put_UserId(v); }));
      }
      if (!wanted_trigger.delay.empty()) {
        PELMOR_FILL_TRY(Step::fill, write_text(wanted_trigger.delay,
                                               [&](BSTR v) { return logon->put_Delay(v); }));
      }
    } else if (!wanted_trigger.id.empty()) {
      PELMOR_FILL_TRY(Step::fill,
                      write_text(wanted_trigger.id, [&](BSTR v) { return trigger->put_Id(v); }));
    }
    if (!wanted_trigger.start_boundary.empty()) {
      PELMOR_FILL_TRY(Step::fill, write_text(wanted_trigger.start_boundary, [&](BSTR v) {
                        return trigger->put_StartBoundary(v);
                      }));
    }
    if (!wanted_trigger.end_boundary.empty()) {
      PELMOR_FILL_TRY(Step::fill, write_text(wanted_trigger.end_boundary,
                                             [&](BSTR v) { return trigger->put_EndBoundary(v); }));
    }
    if (!wanted_trigger.enabled) {
      PELMOR_FILL_HR(Step::fill, trigger->put_Enabled(VARIANT_FALSE));
    }
  }

  ComPtr<IActionCollection> actions;
  PELMOR_FILL_HR(Step::fill, target->get_Actions(actions.put()));
  if (!actions) return fill_failed(Step::fill, WindowsError());
  for (const TaskExecAction& wanted_action : definition.actions) {
    ComPtr<IAction> action;
    PELMOR_FILL_HR(Step::fill, actions->Create(TASK_ACTION_EXEC, action.put()));
    if (!action) return fill_failed(Step::fill, WindowsError());
    ComPtr<IExecAction> exec;
    PELMOR_FILL_HR(Step::action_interface, action->QueryInterface(kIidExecAction, exec.put_void()));
    if (!exec) return fill_failed(Step::action_interface, windows_error(E_POINTER));
    PELMOR_FILL_TRY(Step::fill,
                    write_text(wanted_action.path, [&](BSTR v) { return exec->put_Path(v); }));
    if (!wanted_action.arguments.empty()) {
      PELMOR_FILL_TRY(Step::fill, write_text(wanted_action.arguments,
                                             [&](BSTR v) { return exec->put_Arguments(v); }));
    }
    if (!wanted_action.working_directory.empty()) {
      PELMOR_FILL_TRY(Step::fill, write_text(wanted_action.working_directory, [&](BSTR v) {
                        return exec->put_WorkingDirectory(v);
                      }));
    }
  }
  return {};
}

class RealRegisteredTask final : public RegisteredTask {
 public:
  explicit RealRegisteredTask(ComPtr<IRegisteredTask> task) : task_(std::move(task)) {}

  std::string path() const override {
    auto path = read_text([&](BSTR* out) { return task_->get_Path(out); });
    return path ? *path : std::string();
  }
  base::Result<bool, WindowsError> enabled() override {
    return read_bool([&](VARIANT_BOOL* out) { return task_->get_Enabled(out); });
  }
  base::Result<void, WindowsError> set_enabled(bool enabled) override {
    return check(task_->put_Enabled(variant_bool(enabled)));
  }
  base::Result<TaskDefinition, WindowsError> definition() override {
    ComPtr<ITaskDefinition> definition;
    PELMOR_COM_TRY(task_->get_Definition(definition.put()));
    if (!definition) return Unexpected(WindowsError());
    return read_definition(definition.get());
  }
  base::Result<TaskRunInfo, WindowsError> run_info() override {
    TaskRunInfo info;
    TASK_STATE state{};
    PELMOR_COM_TRY(task_->get_State(&state));
    info.state = static_cast<TaskState>(state);
    DATE last = 0;
    DATE next = 0;
    LONG result = 0;
    PELMOR_COM_TRY(task_->get_LastRunTime(&last));
    PELMOR_COM_TRY(task_->get_NextRunTime(&next));
    PELMOR_COM_TRY(task_->get_LastTaskResult(&result));
    info.last_run_time = date_text(last);
    info.next_run_time = date_text(next);
    info.last_task_result = static_cast<std::int32_t>(result);
    return info;
  }
  base::Result<std::string, WindowsError> name() override {
    return read_text([&](BSTR* out) { return task_->get_Name(out); });
  }
  base::Result<std::string, WindowsError> xml() override {
    return read_text([&](BSTR* out) { return task_->get_Xml(out); });
  }
  TaskRegistrationTexts registration_texts() override {
    TaskRegistrationTexts texts;
    ComPtr<ITaskDefinition> definition;
    if (FAILED(task_->get_Definition(definition.put())) || !definition) return texts;
    ComPtr<IRegistrationInfo> info;
    if (FAILED(definition->get_RegistrationInfo(info.put())) || !info) return texts;
    auto keep = [](base::Result<std::string, WindowsError> read) -> std::optional<std::string> {
      if (!read) return std::nullopt;
      return std::move(*read);
    };
    texts.description = keep(read_text([&](BSTR* out) { return info->get_Description(out); }));
    texts.author = keep(read_text([&](BSTR* out) { return info->get_Author(out); }));
    texts.date = keep(read_text([&](BSTR* out) { return info->get_Date(out); }));
    return texts;
  }
  base::Result<TaskState, WindowsError> state() override {
    TASK_STATE state{};
    PELMOR_COM_TRY(task_->get_State(&state));
    return static_cast<TaskState>(state);
  }
  base::Result<double, WindowsError> last_run_time() override {
    DATE date = 0;
    PELMOR_COM_TRY(task_->get_LastRunTime(&date));
    return static_cast<double>(date);
  }
  base::Result<double, WindowsError> next_run_time() override {
    DATE date = 0;
    PELMOR_COM_TRY(task_->get_NextRunTime(&date));
    return static_cast<double>(date);
  }
  base::Result<std::int32_t, WindowsError> last_result() override {
    LONG result = 0;
    PELMOR_COM_TRY(task_->get_LastTaskResult(&result));
    return static_cast<std::int32_t>(result);
  }

 private:
  ComPtr<IRegisteredTask> task_;
};

class RealTaskFolder final : public TaskFolder {
 public:
  RealTaskFolder(ComPtr<ITaskService> service, ComPtr<ITaskFolder> folder)
      : service_(std::move(service)), folder_(std::move(folder)) {}

  std::string path() const override {
    auto path = read_text([&](BSTR* out) { return folder_->get_Path(out); });
    return path ? *path : std::string();
  }

  base::Result<std::unique_ptr<TaskFolder>, WindowsError> create_folder(
      std::string_view name) override {
    auto bstr = to_bstr(name);
    if (!bstr) return Unexpected(std::move(bstr.error()));
    // An empty security descriptor: the folder takes its parent's.
    EmptyVariant security;
    ComPtr<ITaskFolder> created;
    PELMOR_COM_TRY(folder_->CreateFolder(bstr->get(), security.get(), created.put()));
    if (!created) return Unexpected(WindowsError());
    return std::unique_ptr<TaskFolder>(
        std::make_unique<RealTaskFolder>(share(service_.get()), std::move(created)));
  }

  base::Result<std::unique_ptr<RegisteredTask>, WindowsError> get_task(
      std::string_view name) override {
    auto bstr = to_bstr(name);
    if (!bstr) return Unexpected(std::move(bstr.error()));
    ComPtr<IRegisteredTask> task;
    PELMOR_COM_TRY(folder_->GetTask(bstr->get(), task.put()));
    if (!task) return Unexpected(WindowsError());
    return std::unique_ptr<RegisteredTask>(std::make_unique<RealRegisteredTask>(std::move(task)));
  }

  base::Result<std::unique_ptr<RegisteredTask>, TaskRegistrationError> register_task(
      std::string_view name, const TaskDefinition& definition, TaskLogonType logon_type) override {
    ComPtr<ITaskDefinition> created;
    HRESULT hr = service_->NewTask(0, created.put());
    if (FAILED(hr)) return Unexpected(TaskRegistrationError{Step::new_task, com_error(hr)});
    if (!created) {
      return Unexpected(TaskRegistrationError{Step::new_task, windows_error(E_POINTER)});
    }
    if (auto filled = fill_definition(created.get(), definition); !filled) {
      return Unexpected(std::move(filled.error()));
    }
    auto bstr = to_bstr(name);
    if (!bstr) return Unexpected(TaskRegistrationError{Step::register_task, bstr.error()});
    EmptyVariant user;
    EmptyVariant password;
    EmptyVariant security;
    ComPtr<IRegisteredTask> registered;
    hr = folder_->RegisterTaskDefinition(
        bstr->get(), created.get(), kTaskCreateOrUpdate, user.get(), password.get(),
        static_cast<TASK_LOGON_TYPE>(logon_type), security.get(), registered.put());
    if (FAILED(hr)) return Unexpected(TaskRegistrationError{Step::register_task, com_error(hr)});
    if (!registered) return Unexpected(TaskRegistrationError{Step::register_task, WindowsError()});
    return std::unique_ptr<RegisteredTask>(
        std::make_unique<RealRegisteredTask>(std::move(registered)));
  }

  base::Result<void, WindowsError> delete_task(std::string_view name) override {
    auto bstr = to_bstr(name);
    if (!bstr) return Unexpected(std::move(bstr.error()));
    return check(folder_->DeleteTask(bstr->get(), 0));
  }

  base::Result<void, WindowsError> delete_folder(std::string_view name) override {
    auto bstr = to_bstr(name);
    if (!bstr) return Unexpected(std::move(bstr.error()));
    return check(folder_->DeleteFolder(bstr->get(), 0));
  }

  base::Result<std::vector<std::string>, WindowsError> folder_names() override {
    ComPtr<ITaskFolderCollection> folders;
    PELMOR_COM_TRY(folder_->GetFolders(0, folders.put()));
    if (!folders) return Unexpected(WindowsError());
    LONG count = 0;
    PELMOR_COM_TRY(folders->get_Count(&count));
    std::vector<std::string> names;
    for (LONG i = 1; i <= count; ++i) {
      ComPtr<ITaskFolder> folder;
      PELMOR_COM_TRY(folders->get_Item(index_variant(i), folder.put()));
      if (!folder) return Unexpected(WindowsError());
      auto name = read_text([&](BSTR* out) { return folder->get_Name(out); });
      if (!name) return Unexpected(std::move(name.error()));
      names.push_back(std::move(*name));
    }
    return names;
  }

  base::Result<void, WindowsError> reregister_enabled(std::string_view name,
                                                      bool enabled) override {
    auto bstr = to_bstr(name);
    if (!bstr) return Unexpected(std::move(bstr.error()));
    ComPtr<IRegisteredTask> task;
    PELMOR_COM_TRY(folder_->GetTask(bstr->get(), task.put()));
    if (!task) return Unexpected(windows_error(E_POINTER));
    ComPtr<ITaskDefinition> definition;
    PELMOR_COM_TRY(task->get_Definition(definition.put()));
    if (!definition) return Unexpected(windows_error(E_POINTER));
    ComPtr<ITaskSettings> settings;
    PELMOR_COM_TRY(definition->get_Settings(settings.put()));
    if (!settings) return Unexpected(windows_error(E_POINTER));
    PELMOR_COM_TRY(settings->put_Enabled(variant_bool(enabled)));
    // The logon type comes from a second copy of the definition, as registered.
    ComPtr<ITaskDefinition> second;
    PELMOR_COM_TRY(task->get_Definition(second.put()));
    if (!second) return Unexpected(windows_error(E_POINTER));
    ComPtr<IPrincipal> principal;
    PELMOR_COM_TRY(second->get_Principal(principal.put()));
    if (!principal) return Unexpected(windows_error(E_POINTER));
    TASK_LOGON_TYPE logon{};
    PELMOR_COM_TRY(principal->get_LogonType(&logon));
    EmptyVariant user;
    EmptyVariant password;
    EmptyVariant security;
    ComPtr<IRegisteredTask> registered;
    PELMOR_COM_TRY(folder_->RegisterTaskDefinition(bstr->get(), definition.get(),
                                                   kTaskCreateOrUpdate, user.get(), password.get(),
                                                   logon, security.get(), registered.put()));
    return {};
  }

  base::Result<std::vector<std::unique_ptr<RegisteredTask>>, WindowsError> tasks() override {
    ComPtr<IRegisteredTaskCollection> tasks;
    PELMOR_COM_TRY(folder_->GetTasks(TASK_ENUM_HIDDEN, tasks.put()));
    if (!tasks) return Unexpected(WindowsError());
    LONG count = 0;
    PELMOR_COM_TRY(tasks->get_Count(&count));
    std::vector<std::unique_ptr<RegisteredTask>> list;
    for (LONG i = 1; i <= count; ++i) {
      ComPtr<IRegisteredTask> task;
      PELMOR_COM_TRY(tasks->get_Item(index_variant(i), task.put()));
      if (!task) return Unexpected(WindowsError());
      list.push_back(std::make_unique<RealRegisteredTask>(std::move(task)));
    }
    return list;
  }

 private:
  ComPtr<ITaskService> service_;  // for NewTask
  ComPtr<ITaskFolder> folder_;
};

class RealTaskService final : public TaskService {
 public:
  explicit RealTaskService(ComPtr<ITaskService> service) : service_(std::move(service)) {}

  base::Result<std::unique_ptr<TaskFolder>, WindowsError> get_folder(
      std::string_view path) override {
    auto bstr = to_bstr(path);
    if (!bstr) return Unexpected(std::move(bstr.error()));
    ComPtr<ITaskFolder> folder;
    PELMOR_COM_TRY(service_->GetFolder(bstr->get(), folder.put()));
    if (!folder) return Unexpected(WindowsError());
    return std::unique_ptr<TaskFolder>(
        std::make_unique<RealTaskFolder>(share(service_.get()), std::move(folder)));
  }

 private:
  ComPtr<ITaskService> service_;
};

class RealTaskScheduler final : public TaskScheduler {
 public:
  base::Result<std::unique_ptr<TaskService>, WindowsError> connect() override {
    ComPtr<ITaskService> service;
    PELMOR_COM_TRY(CoCreateInstance(kClsidTaskScheduler, nullptr, CLSCTX_INPROC_SERVER,
                                    kIidTaskService, service.put_void()));
    if (!service) return Unexpected(WindowsError());
    // The local computer, as the current user.
    EmptyVariant server;
    EmptyVariant user;
    EmptyVariant domain;
    EmptyVariant password;
    PELMOR_COM_TRY(service->Connect(server.get(), user.get(), domain.get(), password.get()));
    return std::unique_ptr<TaskService>(std::make_unique<RealTaskService>(std::move(service)));
  }
};

}  // namespace

std::unique_ptr<TaskScheduler> make_task_scheduler() {
  return std::make_unique<RealTaskScheduler>();
}

}  // namespace pelmor::windows::win32
