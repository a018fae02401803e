#include "features/uninstaller/applications/workflow.hpp"

#include <algorithm>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "context/context.hpp"
#include "context/state_records.hpp"
#include "core/events.hpp"
#include "core/json/json.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking.hpp"
#include "core/storage/data_files.hpp"
#include "core/windows/file_system.hpp"
#include "features/uninstaller/applications/monitor.hpp"
#include "features/uninstaller/leftovers/search.hpp"

namespace pelmor::uninstaller {
namespace {

constexpr std::string_view kWorkflowLogTarget = "pelmor::uninstaller::workflow";

UninstallerError workflow_io_error(const std::error_code& error) {
  return UninstallerError::from_app_error(core::AppError::io(error));
}

UninstallerError workflow_job_error(const runtime::BlockingError& error) {
  (void)error;
  return UninstallerError::from_app_error(core::AppError::io("background task failed"));
}

// The file steps of one persist, on the pool for blocking work. The folder is made from the data
// folder's kept top one step at a time, so none is made beyond a folder swapped for a link.
std::error_code workflow_write_file(const std::filesystem::path& path, const std::string& bytes) {
  if (std::error_code error = core::make_folders(path.parent_path())) return error;
  return core::write_file_atomically(path, bytes);
}

// The workflow file as the restore reads it, and whether the program stored those bytes.
struct WorkflowFileRead {
  base::Result<std::string, std::error_code> content;
  base::Result<bool, std::string> bound = false;
};

// The read and its check under one hold of the records, so a store in between cannot make the
// bytes read a moment ago look forged. Bytes the program did not store are removed at once: they
// are never restored, and the next start does not find them again.
WorkflowFileRead read_workflow_file(const commands::AppHandle& app,
                                    const std::filesystem::path& path) {
  const context::BoundStateLock lock;
  WorkflowFileRead read{core::read_file(path)};
  if (!read.content) return read;
  read.bound = context::is_bound_state(app, context::kUninstallWorkflowRecord, *read.content);
  if (read.bound && !*read.bound) {
    if (const std::error_code removed = core::remove_file(path)) {
      PELMOR_LOG_DEBUG(kWorkflowLogTarget, "Failed to remove the dropped uninstall workflow file",
                       log::field("error", removed.message()));
    }
  }
  return read;
}

// The workflow names a target whose leftovers the search selects and a review offers, and the
// file is the user's to write: each one stored is bound to its protected record before the file
// is written, so that the restore acts only on bytes the program wrote. The record that cannot
// be written stores nothing.
UninstallerResult<void> bind_and_write_workflow(const commands::AppHandle& app,
                                                const std::filesystem::path& path,
                                                const std::string& bytes) {
  // The records' hold, then the file's turn, as the restore takes them: a lock another process
  // keeps ends the persist before the record widens, and the write under it waits for nobody.
  const context::BoundStateLock lock;
  auto turn = core::take_turn_making_folder(path);
  if (!turn) return base::Unexpected(workflow_io_error(turn.error()));
  std::error_code failure;
  auto stored = context::store_bound_state(app, context::kUninstallWorkflowRecord, bytes, [&] {
    failure = workflow_write_file(path, bytes);
    return !failure;
  });
  if (!stored) {
    return base::Unexpected(UninstallerError::from_app_error(
        core::AppError::operation("Failed to record uninstall workflow: " + stored.error())));
  }
  if (failure) return base::Unexpected(workflow_io_error(failure));
  return {};
}

// A clear: the record goes first, so the bytes of the cleared workflow match nothing once the file
// is gone. A record that cannot be dropped is logged and the file still goes: its bytes were
// accepted already, so nothing more is.
std::error_code unbind_and_remove_workflow(const commands::AppHandle& app,
                                           const std::filesystem::path& path) {
  const context::BoundStateLock lock;
  if (auto dropped = context::drop_bound_state(app, context::kUninstallWorkflowRecord); !dropped) {
    PELMOR_LOG_WARN(kWorkflowLogTarget, "Failed to drop the record of the uninstall workflow: {}",
                    dropped.error());
  }
  return core::remove_file(path);
}

}  // namespace

UninstallWorkflowState::UninstallWorkflowState()
    : snapshot_(kWorkflowLogTarget, "Uninstall workflow mutex poisoned; recovering state") {}

std::optional<UninstallWorkflowSnapshot> UninstallWorkflowState::current() {
  auto guard = snapshot_.lock();
  return *guard;
}

void UninstallWorkflowState::replace(std::optional<UninstallWorkflowSnapshot> snapshot) {
  auto guard = snapshot_.lock();
  *guard = std::move(snapshot);
}

std::shared_ptr<UninstallWorkflowState> uninstall_workflow_state_of(
    const commands::AppHandle& app) {
  if (auto state = app.state().get<UninstallWorkflowState>()) return state;
  app.state().manage(std::make_shared<UninstallWorkflowState>());
  return app.state().get<UninstallWorkflowState>();
}

UninstallerResult<std::filesystem::path> uninstall_workflow_file_path(
    const commands::AppHandle& app) {
  const auto context = app.state().get<context::AppContext>();
  if (!context)
    return base::Unexpected(UninstallerError::operation("App context is not initialized"));
  auto directories = context->directories();
  if (!directories) {
    return base::Unexpected(UninstallerError::from_app_error(std::move(directories.error())));
  }
  return directories->app_data_dir / "state" / "uninstaller" / "workflow.json";
}

void emit_uninstall_workflow_updated(const commands::AppHandle& app,
                                     const std::optional<UninstallWorkflowSnapshot>& snapshot) {
  const UninstallWorkflowUpdatedEvent payload{snapshot};
  const auto sink = app.state().get<core::EventSink>();
  base::Result<void, std::string> sent =
      sink ? core::emit_event(*sink, kWorkflowUpdatedEvent, payload)
           : base::Result<void, std::string>(base::Unexpected(std::string("no event sink")));
  if (!sent) {
    PELMOR_LOG_WARN(kWorkflowLogTarget, "Failed to emit uninstall workflow update event: {}",
                    sent.error());
  }
}

asio::awaitable<UninstallerResult<void>> persist_uninstall_workflow_locked(
    commands::AppHandle app, std::optional<UninstallWorkflowSnapshot> snapshot,
    const runtime::RwLock::WriteGuard& held) {
  (void)held;
  const auto state = uninstall_workflow_state_of(app);
  state->replace(snapshot);
  auto path = uninstall_workflow_file_path(app);
  if (!path) co_return base::Unexpected(std::move(path.error()));
  if (!snapshot) {
    const std::filesystem::path& target = *path;
    const auto remove = [&app, &target] { return unbind_and_remove_workflow(app, target); };
    auto removed = co_await runtime::run_blocking(remove);
    if (!removed) co_return base::Unexpected(workflow_job_error(removed.error()));
    if (*removed) co_return base::Unexpected(workflow_io_error(*removed));
    emit_uninstall_workflow_updated(app, std::nullopt);
    co_return UninstallerResult<void>{};
  }
  // The tracking lock is taken only now, the workflow's having been let go.
  const PersistedUninstallWorkflowSnapshot persisted =
      build_persisted_workflow_snapshot(app, *snapshot);
  auto text = json::to_indented_text(persisted);
  if (!text) {
    co_return base::Unexpected(UninstallerError::from_app_error(core::AppError::operation(
        "Failed to serialize uninstall workflow snapshot: " + text.error().message)));
  }
  const std::filesystem::path& target = *path;
  const std::string& bytes = *text;
  const auto write = [&app, &target, &bytes] {
    return bind_and_write_workflow(app, target, bytes);
  };
  auto written = co_await runtime::run_blocking(write);
  if (!written) co_return base::Unexpected(workflow_job_error(written.error()));
  if (!*written) co_return base::Unexpected(std::move(written->error()));
  emit_uninstall_workflow_updated(app, snapshot);
  co_return UninstallerResult<void>{};
}

asio::awaitable<UninstallerResult<void>> persist_uninstall_workflow(
    commands::AppHandle app, std::optional<UninstallWorkflowSnapshot> snapshot) {
  const auto state = uninstall_workflow_state_of(app);
  const runtime::RwLock::WriteGuard held = co_await state->change_lock().write();
  co_return co_await persist_uninstall_workflow_locked(std::move(app), std::move(snapshot), held);
}

bool is_workflow_current(const commands::AppHandle& app, std::uint64_t generation,
                         std::string_view job_id) {
  const auto state = uninstall_workflow_state_of(app);
  if (state->generation() != generation) return false;
  const std::optional<UninstallWorkflowSnapshot> current = state->current();
  return current && current->job_id == job_id;
}

asio::awaitable<UninstallerResult<void>> fail_uninstall_workflow(commands::AppHandle app,
                                                                 std::uint64_t generation,
                                                                 std::string job_id,
                                                                 std::string message) {
  const auto state = uninstall_workflow_state_of(app);
  const runtime::RwLock::WriteGuard held = co_await state->change_lock().write();
  if (!is_workflow_current(app, generation, job_id)) co_return UninstallerResult<void>{};
  std::optional<UninstallWorkflowSnapshot> snapshot = state->current();
  if (!snapshot || snapshot->job_id != job_id) co_return UninstallerResult<void>{};
  snapshot->stage = UninstallWorkflowStage::kComplete;
  snapshot->status_text = std::string(kStatusUninstallFailed);
  snapshot->error = std::move(message);
  snapshot->is_terminal = true;
  snapshot->process_info.reset();
  co_return co_await persist_uninstall_workflow_locked(std::move(app), std::move(snapshot), held);
}

std::vector<std::string> deleted_leftover_paths(windows::FileSystem& files,
                                                std::vector<CleanupItem> items) {
  std::vector<std::string> gone;
  for (CleanupItem& item : items) {
    if (!item.selected) continue;
    auto metadata = files.metadata(item.path, windows::LinkMode::no_follow);
    if (metadata) continue;
    const std::uint32_t code = metadata.error().win32_code();
    // Only an entry that is not there is gone; one that cannot be looked at may still be.
    if (code == 2 || code == 3) gone.push_back(std::move(item.path));
  }
  return gone;
}

asio::awaitable<UninstallerResult<void>> run_leftover_scan_step(commands::AppHandle app,
                                                                std::uint64_t generation,
                                                                std::string job_id) {
  if (!is_workflow_current(app, generation, job_id)) co_return UninstallerResult<void>{};
  const auto state = uninstall_workflow_state_of(app);
  const std::optional<UninstallWorkflowSnapshot> copy = state->current();
  if (!copy || copy->job_id != job_id) co_return UninstallerResult<void>{};
  auto found = co_await search_leftovers(app, copy->target);
  if (!found) {
    co_return co_await fail_uninstall_workflow(std::move(app), generation, std::move(job_id),
                                               found.error().display());
  }
  const runtime::RwLock::WriteGuard held = co_await state->change_lock().write();
  // The test and the change under one hold: a clear that came meanwhile stays a clear.
  if (!is_workflow_current(app, generation, job_id)) co_return UninstallerResult<void>{};
  UninstallWorkflowSnapshot snapshot = *copy;
  const bool any = !found->empty();
  snapshot.stage = UninstallWorkflowStage::kComplete;
  snapshot.status_text = std::string(any ? kStatusReviewLeftovers : kStatusUninstallComplete);
  if (any) snapshot.had_leftover_items = true;
  snapshot.leftover_items = std::move(*found);
  snapshot.error.reset();
  snapshot.is_terminal = true;
  co_return co_await persist_uninstall_workflow_locked(std::move(app), std::move(snapshot), held);
}

asio::awaitable<void> report_leftover_scan_failure(commands::AppHandle app,
                                                   std::uint64_t generation, std::string job_id) {
  auto result = co_await run_leftover_scan_step(std::move(app), generation, std::move(job_id));
  if (!result) {
    PELMOR_LOG_WARN(kWorkflowLogTarget, "Uninstall leftover scan failed: {}",
                    result.error().display());
  }
}

asio::awaitable<void> report_leftover_scan_resume_failure(commands::AppHandle app,
                                                          std::uint64_t generation,
                                                          std::string job_id) {
  auto result = co_await run_leftover_scan_step(std::move(app), generation, std::move(job_id));
  if (!result) {
    PELMOR_LOG_WARN(kWorkflowLogTarget, "Failed to resume uninstall leftover scan: {}",
                    result.error().display());
  }
}

void spawn_leftover_scan_task(const commands::AppHandle& app, std::string job_id,
                              std::uint64_t generation, bool resumed,
                              const context::TaskSupervisor* supervisor) {
  const auto state = uninstall_workflow_state_of(app);
  asio::awaitable<void> body = resumed
                                   ? report_leftover_scan_resume_failure(app, generation, job_id)
                                   : report_leftover_scan_failure(app, generation, job_id);
  runtime::Runtime* runtime = state->runtime();
  if (runtime == nullptr) {
    if (auto context = app.state().get<context::AppContext>()) runtime = &context->runtime();
  }
  if (runtime == nullptr) {
    PELMOR_LOG_WARN(kWorkflowLogTarget, "No runtime for the uninstall leftover scan of {}", job_id);
    return;
  }
  context::spawn_leftover_scan(app, *runtime, supervisor, job_id, std::move(body));
}

asio::awaitable<void> restore_uninstall_workflow(commands::AppHandle app,
                                                 context::TaskSupervisor supervisor) {
  auto path = uninstall_workflow_file_path(app);
  if (!path) {
    PELMOR_LOG_WARN(kWorkflowLogTarget, "Failed to restore uninstall workflow: {}",
                    path.error().display());
    co_return;
  }
  const auto state = uninstall_workflow_state_of(app);
  std::uint64_t generation = 0;
  std::optional<PersistedUninstallWorkflowSnapshot> restored;
  {
    // The read and the decision under one hold: a start that would store its workflow meanwhile
    // waits, then finds the stored one back, instead of writing over the file between the two.
    const runtime::RwLock::WriteGuard held = co_await state->change_lock().write();
    const std::filesystem::path& target = *path;
    const auto read = [&app, &target] { return read_workflow_file(app, target); };
    auto file = co_await runtime::run_blocking(read);
    if (!file) {
      PELMOR_LOG_WARN(kWorkflowLogTarget, "Failed to restore uninstall workflow: {}",
                      core::AppError::io("background task failed").display());
      co_return;
    }
    const base::Result<std::string, std::error_code>& content = file->content;
    if (!content) {
      if (content.error() == std::errc::no_such_file_or_directory) co_return;
      PELMOR_LOG_WARN(kWorkflowLogTarget, "Failed to restore uninstall workflow: {}",
                      core::AppError::io(content.error()).display());
      co_return;
    }
    if (!file->bound) {
      PELMOR_LOG_WARN(kWorkflowLogTarget, "Failed to restore uninstall workflow: {}",
                      file->bound.error());
      co_return;
    }
    if (!*file->bound) {
      // Its target, its stage and its items are anyone's: no search runs, nothing is offered.
      PELMOR_LOG_WARN(
          kWorkflowLogTarget,
          "Dropped an uninstall workflow that pelmor did not store; it is not restored");
      co_return;
    }
    auto persisted = json::from_text<PersistedUninstallWorkflowSnapshot>(*content);
    if (!persisted) {
      PELMOR_LOG_WARN(
          kWorkflowLogTarget, "Failed to restore uninstall workflow: {}",
          core::AppError::operation("Invalid uninstall workflow file: " + persisted.error().message)
              .display());
      co_return;
    }
    if (state->restore_read_hook()) co_await state->restore_read_hook()();
    // Only a workflow whose start stored it before this read can be here: the file read is its.
    if (state->current()) {
      PELMOR_LOG_INFO(kWorkflowLogTarget,
                      "Uninstall workflow already present; stored workflow not restored");
      co_return;
    }
    generation = state->next_generation();
    state->replace(persisted->snapshot);
    emit_uninstall_workflow_updated(app, persisted->snapshot);
    const UninstallWorkflowSnapshot& snapshot = persisted->snapshot;
    if (snapshot.stage == UninstallWorkflowStage::kUninstalling && snapshot.process_info &&
        persisted->monitor_snapshot) {
      restore_uninstall_tracking(app, snapshot.process_info->original_process_id,
                                 *persisted->monitor_snapshot);
    }
    restored = std::move(*persisted);
  }
  const UninstallWorkflowSnapshot& snapshot = restored->snapshot;
  switch (snapshot.stage) {
    case UninstallWorkflowStage::kUninstalling:
      spawn_uninstall_monitor(app, snapshot.job_id, generation, &supervisor);
      break;
    case UninstallWorkflowStage::kScanningLeftovers:
      spawn_leftover_scan_task(app, snapshot.job_id, generation, true, &supervisor);
      break;
    case UninstallWorkflowStage::kComplete:
      break;
  }
}

void spawn_uninstall_workflow_restore(const commands::AppHandle& app) {
  std::optional<context::TaskSupervisor> supervisor = context::managed_task_supervisor(app);
  if (!supervisor) {
    PELMOR_LOG_WARN(kWorkflowLogTarget, "Failed to restore uninstall workflow: {}",
                    "App context is not initialized");
    return;
  }
  context::spawn_workflow_restore(
      app, *supervisor, [](commands::AppHandle handle, context::TaskSupervisor owner) {
        return restore_uninstall_workflow(std::move(handle), std::move(owner));
      });
}

}  // namespace pelmor::uninstaller
