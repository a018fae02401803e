#include "features/uninstaller/applications/uninstall_workflow.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

#include "context/context.hpp"
#include "core/base/unicode.hpp"
#include "core/base/utf.hpp"
#include "core/base/uuid.hpp"
#include "core/log/log.hpp"
#include "core/runtime/timer.hpp"
#include "core/system/tool_runner.hpp"
#include "core/windows/machine.hpp"
#include "core/windows/path_text.hpp"
#include "features/uninstaller/applications/software/cache.hpp"
#include "features/uninstaller/applications/software/source.hpp"
#include "features/uninstaller/applications/uninstall_string.hpp"
#include "features/uninstaller/applications/workflow.hpp"
#include "features/uninstaller/leftovers/cleanup.hpp"
#include "features/uninstaller/leftovers/search.hpp"

namespace pelmor::uninstaller {
namespace {

constexpr std::string_view kLaunchLogTarget = "pelmor::uninstaller::launch";
constexpr std::chrono::milliseconds kEarlyExitWait{1500};

std::string_view launch_strategy_name(LaunchStrategy strategy) {
  return strategy == LaunchStrategy::kVisible ? "Visible" : "Direct";
}

std::string launch_join_ids(const std::vector<std::uint32_t>& ids) {
  std::string text = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(ids[i]);
  }
  return text + "]";
}

bool launch_stem_matches(std::string_view stem) {
  if (stem.size() < 6) return false;
  static constexpr std::array<std::string_view, 4> kMarks{"unins0", "uninstall", "uninst",
                                                          "uninstaller"};
  const std::string lowered = base::ascii_lowered(stem);
  for (std::string_view mark : kMarks) {
    if (lowered.starts_with(mark) || lowered.ends_with(mark)) return true;
  }
  return false;
}

void launch_walk(windows::FileSystem& files, const std::string& folder, int depth,
                 std::optional<std::string>& found) {
  if (found || depth > 2) return;
  auto entries = files.list_directory(folder);
  if (!entries) return;
  for (const windows::DirectoryEntry& entry : *entries) {
    if (found) return;
    if (entry.name_replaced || entry.name.empty() || entry.name == "..") continue;
    const std::string path = windows::path_join(folder, entry.name);
    const bool link = (entry.attributes & windows::kAttributeReparsePoint) != 0;
    const bool directory = (entry.attributes & windows::kAttributeDirectory) != 0;
    if (link) continue;
    if (directory) {
      if (depth < 2) launch_walk(files, path, depth + 1, found);
      continue;
    }
    const std::size_t dot = entry.name.rfind('.');
    if (dot == std::string::npos || dot == 0) continue;
    const std::string_view extension = std::string_view(entry.name).substr(dot + 1);
    if (!base::is_valid_utf8(extension) || !base::equals_ascii_lowered(extension, "exe")) continue;
    if (launch_stem_matches(std::string_view(entry.name).substr(0, dot))) found = path;
  }
}

struct LaunchedChild {
  std::unique_ptr<windows::WatchedProcess> process;
};

// A start that failed: its text, and the Win32 code the system gave.
struct LaunchFailure {
  std::string message;
  std::uint32_t win32_code = 0;
};

base::Result<LaunchedChild, LaunchFailure> launch_uninstaller(
    windows::ChildProcesses& children, const std::string& program,
    const ValidatedUninstallCommand& command, LaunchStrategy strategy,
    const windows::UserToken* as_user) {
  windows::WatchedStart start;
  start.program = program;
  start.working_directory = command.working_directory;
  start.as_user = as_user;
  if (strategy == LaunchStrategy::kVisible) {
    std::vector<std::string> arguments = split_uninstall_arguments(command.arguments);
    start.arguments = arguments;
    auto started = children.start_watched(start);
    if (!started) {
      std::string line = program;
      for (const std::string& argument : arguments) line += " " + argument;
      return base::Unexpected(LaunchFailure{
          core::AppError::operation("Failed to execute " + line + ": " + started.error().display())
              .display(),
          started.error().win32_code()});
    }
    return LaunchedChild{std::move(*started)};
  }
  start.inherit_standard_input = true;
  start.arguments =
      base::trim_white_space(command.arguments).empty() ? std::string() : command.arguments;
  auto started = children.start_watched(start);
  if (!started) {
    return base::Unexpected(LaunchFailure{started.error().display(), started.error().win32_code()});
  }
  return LaunchedChild{std::move(*started)};
}

}  // namespace

std::string map_software_lookup_error(const core::AppError& error) {
  if (const auto* operation = std::get_if<core::AppError::Operation>(&error.value());
      operation && operation->message.find("Could not find software") != std::string::npos) {
    return operation->message;
  }
  if (const auto* refusal = std::get_if<core::AppError::FeatureUnavailable>(&error.value())) {
    std::string flags;
    for (const std::string& flag : refusal->required_flags) {
      if (!flags.empty()) flags += ", ";
      flags += flag;
    }
    return refusal->message + " (code: " + refusal->code + ", required flags: " + flags + ")";
  }
  return error.display();
}

std::optional<std::string> find_uninstaller_in_directory(windows::FileSystem& files,
                                                         std::string_view directory) {
  std::optional<std::string> found;
  launch_walk(files, std::string(directory), 1, found);
  return found;
}

base::Result<ResolvedUninstaller, std::string> resolve_uninstaller(
    windows::FileSystem& files, const InstalledSoftware& record) {
  if (record.is_protected) {
    return base::Unexpected("Cannot uninstall protected system application: " + record.name);
  }
  if (!record.is_valid)
    return base::Unexpected("Uninstaller not found or invalid for: " + record.name);
  ResolvedUninstaller resolved;
  resolved.software = record;
  resolved.install_directory = trusted_install_location(files, record);
  const std::string_view uninstall = base::trim_white_space(record.uninstall_string);
  if (!uninstall.empty()) {
    resolved.uninstall_string = std::string(uninstall);
    return resolved;
  }
  const std::string empty = "Uninstall string for '" + record.name + "' is empty";
  if (!resolved.install_directory) return base::Unexpected(empty);
  if (auto found = find_uninstaller_in_directory(files, *resolved.install_directory)) {
    PELMOR_LOG_DEBUG(kLaunchLogTarget, "Resolved uninstall string from install directory",
                     log::field("software", record.name), log::field("found", *found));
    resolved.uninstall_string = std::move(*found);
    return resolved;
  }
  PELMOR_LOG_DEBUG(
      kLaunchLogTarget, "No uninstall file discovered in install directory",
      log::field("software", record.name),
      log::field("install_location", *resolved.install_directory),
      log::field("error", "No uninstaller file found in '" + *resolved.install_directory + "'"));
  return base::Unexpected(empty);
}

std::string describe_exit_code(std::int32_t code) {
  return code >= 0 ? std::to_string(code) : std::string("terminated_by_signal");
}

namespace {

base::Result<RegistryInstalledSoftware, std::string> registry_record_for(
    const std::shared_ptr<windows::Machine>& machine, const base::Clock& clock,
    const InstalledSoftware& listed) {
  const SoftwareScanMachine scan{machine, clock};
  auto current = read_installed_software_entry(scan, listed.id);
  if (!current) {
    return base::Unexpected("Could not find software '" + listed.name +
                            "' in the registry with id '" + listed.id +
                            "'; refresh the list of installed software");
  }
  if (current->record.uninstall_string != listed.uninstall_string) {
    return base::Unexpected("The uninstall command of '" + listed.name +
                            "' differs from the registry's; refresh the list of installed "
                            "software");
  }
  return std::move(*current);
}

base::Result<void, std::string> check_elevated_uninstaller(windows::Machine& machine,
                                                           const ValidatedUninstallCommand& command,
                                                           std::string_view name) {
  if (!command.direct_executable) return {};
  windows::FileSystem& files = machine.file_system();
  for (windows::KnownFolder folder :
       {windows::KnownFolder::profile, windows::KnownFolder::public_profile,
        windows::KnownFolder::temp}) {
    auto path = machine.known_folders().path(folder);
    if (!path) {
      return base::Unexpected("Cannot tell whether the uninstaller of '" + std::string(name) +
                              "' lies in a folder the user can change: " + path.error().display());
    }
    if (is_path_within(files, command.executable, *path)) {
      return base::Unexpected("Uninstaller executable for '" + std::string(name) +
                              "' lies in a folder the user can change and is not started with "
                              "administrator rights");
    }
  }
  return {};
}

// Whether the uninstaller lies, where it really lies (its final path, in its long form), in a
// folder that only administrators can change by default: the Windows folder or either Program
// Files folder, as the known-folders facility names them. Anywhere else (a folder made at a drive
// root, a second drive), the folder's contents may be the user's to replace.
bool in_administrators_folders(windows::Machine& machine, const std::string& executable) {
  windows::FileSystem& files = machine.file_system();
  windows::KnownFolders& known = machine.known_folders();
  for (windows::KnownFolder folder :
       {windows::KnownFolder::windows, windows::KnownFolder::program_files,
        windows::KnownFolder::program_files_x86}) {
    auto path = known.path(folder);
    if (path && is_path_within(files, executable, *path)) return true;
  }
  return false;
}

// What a start with the program's own rights would run from outside the administrators' folders:
// a direct uninstaller's program, or the package a Windows Installer removal opens (msiexec runs
// the custom actions a package holds with the rights it was started with). Nothing for a product
// code, which the installer's own cache under the Windows folder answers, or a path inside them.
std::optional<std::string> outside_administrators_folders_of(
    windows::Machine& machine, const ValidatedUninstallCommand& command,
    const std::string& program) {
  if (command.direct_executable) {
    if (in_administrators_folders(machine, program)) return std::nullopt;
    return program;
  }
  const std::vector<std::string> tokens = split_msi_arguments(command.arguments);
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (!base::equals_ascii_lowered(tokens[i], "/x")) continue;
    std::string_view target = tokens[i + 1];
    while (!target.empty() && target.front() == '"') target.remove_prefix(1);
    while (!target.empty() && target.back() == '"') target.remove_suffix(1);
    if (target.empty() || target.front() == '{') return std::nullopt;
    std::string package(target);
    if (in_administrators_folders(machine, package)) return std::nullopt;
    return package;
  }
  return std::nullopt;
}

}  // namespace

asio::awaitable<base::Result<UninstallProcessInfo, std::string>> launch_uninstall_target(
    commands::AppHandle app, SoftwareTarget target) {
  const auto machine = app.state().get<windows::Machine>();
  if (!machine) co_return base::Unexpected(std::string("Machine not available"));
  const InstalledSoftwareService service = InstalledSoftwareService::of(app);
  auto found = co_await service.find_installed_software(std::move(target));
  if (!found) co_return base::Unexpected(map_software_lookup_error(found.error()));
  // The list only names the entry: it is kept in the data folder, which any program of the user
  // can write. What runs, and with whose rights, is what the registry says now at the entry's own
  // key, from the hive really read.
  const auto context = app.state().get<context::AppContext>();
  const base::Clock& clock = context ? context->clock() : base::system_clock();
  auto current = registry_record_for(machine, clock, *found);
  if (!current) co_return base::Unexpected(std::move(current.error()));
  const bool elevated = current->hive == windows::RegistryRoot::local_machine;
  auto resolved = resolve_uninstaller(machine->file_system(), current->record);
  if (!resolved) co_return base::Unexpected(std::move(resolved.error()));
  // As the record was read: an entry of the machine's key names its uninstaller in the
  // machine's values, never in the user's.
  const SoftwareEntryEnvironment environment(*machine, elevated);
  auto validated = validate_uninstall_command(environment.get(), machine->file_system(),
                                              resolved->uninstall_string, resolved->software.name,
                                              resolved->install_directory);
  if (!validated) co_return base::Unexpected(validated.error().display());
  const ValidatedUninstallCommand& command = *validated;
  // An uninstaller that runs with the program's own rights must not be one the user's programs
  // could have put there: an entry of the machine's key whose folder lies in a profile or the
  // temporary folder is refused.
  if (elevated) {
    auto checked = check_elevated_uninstaller(*machine, command, resolved->software.name);
    if (!checked) co_return base::Unexpected(std::move(checked.error()));
  }

  // The Windows Installer comes from the System folder, never from the search path.
  std::string program = command.executable;
  if (!command.direct_executable) {
    auto resolved_tool = core::system_tool_resolver(machine->known_folders())(command.executable);
    if (!resolved_tool) co_return base::Unexpected(resolved_tool.error().display());
    program = std::move(*resolved_tool);
  }
  // An entry of the user's own key, which any program of the user may have written, runs with the
  // user's own rights; so does a machine entry's uninstaller (or package) outside the folders
  // only administrators can change, which the user's programs may have replaced: it starts as the
  // user would start it, and Windows asks for consent where it needs more.
  const bool outside_administrators_folders =
      elevated && outside_administrators_folders_of(*machine, command, program).has_value();
  std::unique_ptr<windows::UserToken> user_token;
  if (!elevated || outside_administrators_folders) {
    auto token = machine->child_processes().shell_user_token();
    if (!token) {
      if (outside_administrators_folders) {
        co_return base::Unexpected(
            "Cannot start the uninstaller of '" + resolved->software.name +
            "': it lies outside the Windows and Program Files folders, so it is started only "
            "with the user's own rights, and those cannot be had: " +
            token.error().display());
      }
      co_return base::Unexpected("Cannot start the uninstaller of '" + resolved->software.name +
                                 "' with the user's own rights: " + token.error().display());
    }
    user_token = std::move(*token);
  }

  auto before = running_process_ids(machine->processes());
  if (!before) co_return base::Unexpected(std::move(before.error()));

  std::optional<LaunchedChild> child;
  std::string last_error = "Unknown launch failure";
  for (LaunchStrategy strategy : {LaunchStrategy::kVisible, LaunchStrategy::kDirect}) {
    auto launched = launch_uninstaller(machine->child_processes(), program, command, strategy,
                                       user_token.get());
    if (launched) {
      child = std::move(*launched);
      break;
    }
    if (outside_administrators_folders &&
        launched.error().win32_code == windows::kErrorElevationRequired) {
      // The program asks for administrator rights before it starts, which a start with the
      // user's token cannot give it; the program's own are never lent to it.
      co_return base::Unexpected(
          "The uninstaller of '" + resolved->software.name +
          "' asks for administrator rights, but it lies outside the Windows and Program Files "
          "folders, where the user's programs may have replaced it, so it is not started with "
          "this program's rights");
    }
    PELMOR_LOG_WARN(kLaunchLogTarget, "Uninstaller launch strategy failed",
                    log::field("strategy", launch_strategy_name(strategy)),
                    log::field("command_line", command.command_line),
                    log::field("error", launched.error().message));
    last_error = std::move(launched.error().message);
  }
  if (!child) {
    co_return base::Unexpected("All uninstaller launch methods failed. Last error: " + last_error);
  }
  const std::uint32_t process_id = child->process->process_id();
  co_await runtime::sleep_for(kEarlyExitWait);
  auto exited = child->process->exit_code();
  if (!exited) {
    co_return base::Unexpected("Failed to inspect process status: " + exited.error().display());
  }
  if (*exited && **exited != 0) {
    co_return base::Unexpected("Uninstaller process exited early with non-zero exit code: " +
                               describe_exit_code(**exited));
  }
  child.reset();

  register_uninstall_process(app, *resolved, command.process_name, process_id, *before);
  const auto drop_registration = [&app, process_id] {
    if (auto state = app.state().get<UninstallMonitorState>()) {
      state->cleanup_uninstall_tracking(process_id);
    }
  };
  auto seen = find_running_process(machine->processes(), process_id);
  if (!seen) {
    drop_registration();
    co_return base::Unexpected(std::move(seen.error()));
  }
  LaunchObservation observation;
  observation.process_id = process_id;
  observation.process_name = *seen ? (*seen)->name : command.process_name.value_or(program);
  auto after = running_process_ids(machine->processes());
  if (!after) {
    drop_registration();
    co_return base::Unexpected(std::move(after.error()));
  }
  for (std::uint32_t id : *after) {
    if (!before->contains(id)) observation.new_process_ids.push_back(id);
  }
  std::ranges::sort(observation.new_process_ids);
  PELMOR_LOG_DEBUG(kLaunchLogTarget, "Captured uninstall launch observation",
                   log::field("process_id", process_id),
                   log::field("software", resolved->software.name),
                   log::field("process_name", observation.process_name),
                   log::field("child_process_count", observation.new_process_ids.size()));
  PELMOR_LOG_INFO(kLaunchLogTarget, "Successfully launched uninstaller",
                  log::field("process_id", process_id),
                  log::field("software", resolved->software.name),
                  log::field("launch_kind", command.direct_executable ? "Standard" : "Msi"),
                  log::field("launch_command", command.command_line),
                  log::field("new_process_count", observation.new_process_ids.size()),
                  log::field("new_processes", launch_join_ids(observation.new_process_ids)));
  UninstallProcessInfo info;
  info.original_process_id = process_id;
  info.is_complete = false;
  info.software_name = resolved->software.name;
  info.process_name = std::move(observation.process_name);
  info.child_processes = std::move(observation.new_process_ids);
  co_return info;
}

asio::awaitable<UninstallerResult<UninstallWorkflowSnapshot>> start_uninstall_workflow(
    commands::AppHandle app, SoftwareTarget target, std::uint32_t progress_step,
    std::uint32_t total_steps) {
  if (!app.state().get<context::AppContext>()) {
    co_return base::Unexpected(UninstallerError::operation("App context is not initialized"));
  }
  const auto state = uninstall_workflow_state_of(app);
  const UninstallerError exists = UninstallerError::operation(
      "Another uninstall workflow already exists. Clear it before starting a new one.");
  // One start at a time; a second one meets the existing workflow it would race with.
  if (!state->begin_start()) co_return base::Unexpected(exists);
  struct StartTurn {
    UninstallWorkflowState* state;
    ~StartTurn() { state->end_start(); }
  } turn{state.get()};
  {
    // Looked at under the change lock, as every change is made.
    const runtime::RwLock::WriteGuard held = co_await state->change_lock().write();
    if (state->current()) co_return base::Unexpected(exists);
  }

  auto launched = co_await launch_uninstall_target(app, target);
  if (!launched)
    co_return base::Unexpected(UninstallerError::operation(std::move(launched.error())));
  const std::uint32_t process_id = launched->original_process_id;

  UninstallWorkflowSnapshot snapshot;
  snapshot.job_id = base::new_uuid();
  snapshot.target = std::move(target);
  snapshot.stage = UninstallWorkflowStage::kUninstalling;
  snapshot.process_info = std::move(*launched);
  snapshot.progress_step = progress_step;
  snapshot.total_steps = total_steps;
  snapshot.status_text = std::string(kStatusRunningUninstaller);
  std::uint64_t generation = 0;
  {
    const runtime::RwLock::WriteGuard held = co_await state->change_lock().write();
    // Looked at again: the launch took its time, and the restore at start-up may have put the
    // stored workflow back meanwhile. That workflow stays; this start ends without one, and the
    // uninstaller it started is no longer tracked.
    if (state->current()) {
      if (auto tracking = app.state().get<UninstallMonitorState>()) {
        tracking->cleanup_uninstall_tracking(process_id);
      }
      PELMOR_LOG_WARN(kLaunchLogTarget,
                      "Uninstall workflow appeared while the uninstaller was launched; start "
                      "refused",
                      log::field("process_id", process_id));
      co_return base::Unexpected(exists);
    }
    generation = state->next_generation();
    auto persisted = co_await persist_uninstall_workflow_locked(app, snapshot, held);
    if (!persisted) {
      // Nothing half started stays: no workflow, no task of this generation, no tracking.
      state->replace(std::nullopt);
      state->next_generation();
      if (auto tracking = app.state().get<UninstallMonitorState>()) {
        tracking->cleanup_uninstall_tracking(process_id);
      }
      co_return base::Unexpected(std::move(persisted.error()));
    }
  }
  spawn_uninstall_monitor(app, snapshot.job_id, generation);
  co_return snapshot;
}

std::optional<UninstallWorkflowSnapshot> get_uninstall_workflow_snapshot(
    const commands::AppHandle& app) {
  return uninstall_workflow_state_of(app)->current();
}

asio::awaitable<UninstallerResult<void>> clear_uninstall_workflow(commands::AppHandle app,
                                                                  std::string job_id) {
  const auto state = uninstall_workflow_state_of(app);
  const runtime::RwLock::WriteGuard held = co_await state->change_lock().write();
  const std::optional<UninstallWorkflowSnapshot> current = state->current();
  if (!current) co_return UninstallerResult<void>{};
  if (current->job_id != job_id) {
    co_return base::Unexpected(
        UninstallerError::operation("Cannot clear a different uninstall workflow"));
  }
  if (!current->is_terminal) {
    co_return base::Unexpected(UninstallerError::operation(
        "Cannot clear an uninstall workflow while it is still running"));
  }
  state->next_generation();
  co_return co_await persist_uninstall_workflow_locked(std::move(app), std::nullopt, held);
}

asio::awaitable<UninstallerResult<DeleteLeftoversResult>> delete_uninstall_workflow_leftovers(
    commands::AppHandle app, std::string job_id, std::vector<CleanupItem> items) {
  const auto state = uninstall_workflow_state_of(app);
  const std::optional<UninstallWorkflowSnapshot> current = state->current();
  if (!current) {
    co_return base::Unexpected(UninstallerError::operation("No uninstall workflow is available"));
  }
  if (current->job_id != job_id) {
    co_return base::Unexpected(
        UninstallerError::operation("Cannot delete leftovers for a different uninstall workflow"));
  }
  if (!current->is_terminal) {
    co_return base::Unexpected(UninstallerError::operation(
        "Cannot delete leftovers until the uninstall workflow completes"));
  }
  // Only what the workflow offered: an item of its list (same path and type), selected or not as
  // the request says.
  std::vector<CleanupItem> offered;
  for (CleanupItem& item : items) {
    const bool listed = std::ranges::any_of(current->leftover_items, [&](const CleanupItem& own) {
      return own.path == item.path && own.type == item.type;
    });
    if (listed) offered.push_back(std::move(item));
  }
  const std::uint32_t refused = static_cast<std::uint32_t>(items.size() - offered.size());
  // A workflow restored after a restart: what its search reported then counts as found only
  // once a search now reports it again.
  co_await confirm_restored_leftovers(app, current->target, offered);
  auto deleted = co_await delete_leftovers(app, offered);
  if (!deleted) co_return base::Unexpected(std::move(deleted.error()));
  DeleteLeftoversResult result = *deleted;
  result.skipped_count += refused;

  const auto machine = app.state().get<windows::Machine>();
  if (!machine) co_return result;
  const std::vector<std::string> gone =
      deleted_leftover_paths(machine->file_system(), std::move(offered));
  if (gone.empty()) co_return result;
  const runtime::RwLock::WriteGuard held = co_await state->change_lock().write();
  // The workflow as it is now: a clear since the deletion is not undone.
  std::optional<UninstallWorkflowSnapshot> snapshot = state->current();
  if (!snapshot || snapshot->job_id != job_id) co_return result;
  std::erase_if(snapshot->leftover_items, [&](const CleanupItem& item) {
    return std::ranges::find(gone, item.path) != gone.end();
  });
  snapshot->status_text = std::string(snapshot->leftover_items.empty() ? kStatusUninstallComplete
                                                                       : kStatusReviewLeftovers);
  auto persisted = co_await persist_uninstall_workflow_locked(app, std::move(snapshot), held);
  if (!persisted) co_return base::Unexpected(std::move(persisted.error()));
  co_return result;
}

}  // namespace pelmor::uninstaller
