#pragma once

#include <asio/awaitable.hpp>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/managed_state.hpp"
#include "core/runtime/rw_lock.hpp"
#include "features/uninstaller/applications/recovering_lock.hpp"
#include "features/uninstaller/applications/workflow_records.hpp"
#include "features/uninstaller/error.hpp"

namespace pelmor::context {
class TaskSupervisor;
}
namespace pelmor::windows {
class FileSystem;
}
namespace pelmor::runtime {
class Runtime;
}

// The one uninstall workflow: its state, the one way it changes (state, workflow file, event, in
// that order), the test by which a background task learns it is still current, the failure of a
// workflow, the leftover search stage and the restore at start-up.
namespace pelmor::uninstaller {

class UninstallWorkflowState {
 public:
  UninstallWorkflowState();

  // A copy of the current snapshot.
  std::optional<UninstallWorkflowSnapshot> current();
  // Replaces the snapshot; only persisting (and the restore, under the change lock) calls it.
  void replace(std::optional<UninstallWorkflowSnapshot> snapshot);

  std::uint64_t generation() const { return generation_.load(std::memory_order_seq_cst); }
  std::uint64_t next_generation() {
    return generation_.fetch_add(1, std::memory_order_seq_cst) + 1;
  }

  // Held by every change from its check to its event, so changes land whole and in order.
  runtime::RwLock& change_lock() { return change_lock_; }

  // One start at a time: false when another start holds it.
  bool begin_start() { return !starting_.exchange(true, std::memory_order_acq_rel); }
  void end_start() { starting_.store(false, std::memory_order_release); }

  RecoveringMutex<std::optional<UninstallWorkflowSnapshot>>& mutex() { return snapshot_; }

  // The runtime the workflow's untracked tasks run on (the command table's).
  void set_runtime(runtime::Runtime* runtime) { runtime_.store(runtime); }
  runtime::Runtime* runtime() const { return runtime_.load(); }

  // Tests only, set before the restore runs: awaited by the restore between its read of the
  // stored workflow and its decision, so a test can bring a start into that gap.
  using RestoreReadHook = std::function<asio::awaitable<void>()>;
  void set_restore_read_hook(RestoreReadHook hook) { restore_read_hook_ = std::move(hook); }
  const RestoreReadHook& restore_read_hook() const { return restore_read_hook_; }

 private:
  std::atomic<runtime::Runtime*> runtime_{nullptr};
  RecoveringMutex<std::optional<UninstallWorkflowSnapshot>> snapshot_;
  std::atomic<std::uint64_t> generation_{0};
  runtime::RwLock change_lock_;
  std::atomic<bool> starting_{false};
  RestoreReadHook restore_read_hook_;
};

// The program's state, made on first use.
std::shared_ptr<UninstallWorkflowState> uninstall_workflow_state_of(const commands::AppHandle& app);

// "<data folder>\state\uninstaller\workflow.json"; "App context is not initialized" without a
// managed context, its "AppContext directories not initialized" before setup.
UninstallerResult<std::filesystem::path> uninstall_workflow_file_path(
    const commands::AppHandle& app);

// Emits "uninstall-workflow-updated-event" with the snapshot, or null; a refusal is a WARN.
void emit_uninstall_workflow_updated(const commands::AppHandle& app,
                                     const std::optional<UninstallWorkflowSnapshot>& snapshot);

// Makes the snapshot current, writes the workflow file in one step (a clear removes it) and
// emits the event. The caller holds the change lock (`held`).
asio::awaitable<UninstallerResult<void>> persist_uninstall_workflow_locked(
    commands::AppHandle app, std::optional<UninstallWorkflowSnapshot> snapshot,
    const runtime::RwLock::WriteGuard& held);
// The same taking the change lock itself.
asio::awaitable<UninstallerResult<void>> persist_uninstall_workflow(
    commands::AppHandle app, std::optional<UninstallWorkflowSnapshot> snapshot);

// The generation is the current one and the current snapshot has this job id.
bool is_workflow_current(const commands::AppHandle& app, std::uint64_t generation,
                         std::string_view job_id);

// Ends a current workflow as failed ("Uninstall failed", the message as error); a task of an
// older generation or another job changes nothing.
asio::awaitable<UninstallerResult<void>> fail_uninstall_workflow(commands::AppHandle app,
                                                                 std::uint64_t generation,
                                                                 std::string job_id,
                                                                 std::string message);

// The paths of the selected items that are gone: their own entry (a link as itself) is not
// found. Any other failure to look counts as still there.
std::vector<std::string> deleted_leftover_paths(windows::FileSystem& files,
                                                std::vector<CleanupItem> items);

// The leftover search stage of a workflow in `scanningLeftovers`: searches, then completes the
// workflow with what it found, or fails it.
asio::awaitable<UninstallerResult<void>> run_leftover_scan_step(commands::AppHandle app,
                                                                std::uint64_t generation,
                                                                std::string job_id);
// The task bodies of the monitor's start and of the restore's: the stage, its error logged.
asio::awaitable<void> report_leftover_scan_failure(commands::AppHandle app,
                                                   std::uint64_t generation, std::string job_id);
asio::awaitable<void> report_leftover_scan_resume_failure(commands::AppHandle app,
                                                          std::uint64_t generation,
                                                          std::string job_id);
// Starts the stage as "uninstaller:workflow:scan:<job>" (the monitor's body, or the restore's
// with `resumed`), under `supervisor` when given, else the managed context's.
void spawn_leftover_scan_task(const commands::AppHandle& app, std::string job_id,
                              std::uint64_t generation, bool resumed,
                              const context::TaskSupervisor* supervisor = nullptr);

// Reads the workflow file back once at start-up, makes it current (only into an empty state),
// announces it and resumes its stage.
asio::awaitable<void> restore_uninstall_workflow(commands::AppHandle app,
                                                 context::TaskSupervisor supervisor);
// Spawns the restore as "uninstaller:workflow:restore" under the managed context's supervisor
// (a WARN when there is none).
void spawn_uninstall_workflow_restore(const commands::AppHandle& app);

}  // namespace pelmor::uninstaller
