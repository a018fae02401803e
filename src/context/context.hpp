#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <vector>

#include "commands/managed_state.hpp"
#include "context/supervisor.hpp"
#include "core/base/clock.hpp"
#include "core/base/result.hpp"
#include "core/cache/cache.hpp"
#include "core/cache/cache_catalogue.hpp"
#include "core/cache/cache_invalidation.hpp"
#include "core/error.hpp"
#include "core/events.hpp"
#include "core/runtime/once_cell.hpp"
#include "core/storage/data_files.hpp"
#include "core/storage/durable_snapshot.hpp"
#include "core/storage/kv_store.hpp"

namespace pelmor::history {
class HistoryStore;
}

// The application context: the one object through which the back end reaches the shared
// facilities of the process. Program entry creates it (configuration, cache lifetimes, task
// supervisor) and registers it as managed state; setup fills in the data folders, the cache
// manager and the history store once the window system is ready. Code that runs before that
// gets an error value ("AppContext directories not initialized", ...), never a crash.
namespace pelmor::context {

using core::CacheLifetime;

// The data folder and its main sub-folders.
struct AppDirectories {
  std::filesystem::path app_data_dir;
  std::filesystem::path cache_dir;
  std::filesystem::path logs_dir;
  std::filesystem::path config_dir;
  std::filesystem::path state_dir;
  std::filesystem::path runtime_dir;
  std::filesystem::path history_dir;
};

// The sub-folders created under the data folder, in order.
inline constexpr std::string_view kDataSubfolders[] = {
    "cache",
    "cache/auth",
    "cache/metadata",
    "config",
    "config/app",
    "config/features",
    "config/features/cleaner",
    "config/features/discord_rpc",
    "config/features/performance_mode",
    "history",
    "logs",
    "runtime",
    "state",
    "state/booster",
    "state/security",
    "state/optimizer",
    "state/system",
    "state/uninstaller",
    "state/ui",
};

using HistoryStoreOpener =
    std::function<base::Result<std::shared_ptr<history::HistoryStore>, core::AppError>(
        const std::filesystem::path& database)>;

// What setup hands the context of the desktop shell and the neighbouring services.
struct AppEnvironment {
  // The roaming application-data folder joined with the application identifier.
  core::DataFolderResolver resolve_data_folder;
  // The program's package version ("1.2.3"), against which the disk cache is kept.
  std::string package_version;
  // Where "cache-invalidation-event" goes; may be null.
  std::shared_ptr<core::EventSink> events;
  // Opens "history/history.db"; empty leaves the history store unset.
  HistoryStoreOpener open_history_store;
};

class AppContext {
 public:
  // The three texts and the runtime that runs the supervisor's tasks and the stores' delayed
  // saves. `clock` measures cache lifetimes (the runtime's clock unless a test says otherwise).
  AppContext(std::string api_host, std::string api_url, std::string emergency_policy_url,
             runtime::Runtime& runtime, const base::Clock& clock);
  AppContext(const AppContext&) = delete;
  AppContext& operator=(const AppContext&) = delete;

  const std::string& api_host() const { return api_host_; }
  const std::string& api_url() const { return api_url_; }
  const std::string& emergency_policy_url() const { return emergency_policy_url_; }
  runtime::Runtime& runtime() const { return *runtime_; }
  const base::Clock& clock() const { return *clock_; }

  const core::CacheLifetimes& cache_lifetimes() const { return cache_lifetimes_; }
  std::chrono::seconds cache_lifetime(CacheLifetime lifetime) const {
    return cache_lifetimes_[static_cast<std::size_t>(lifetime)];
  }

  const TaskSupervisor& task_supervisor() const { return task_supervisor_; }
  void spawn_background_task(std::string name, asio::awaitable<void> body,
                             std::source_location where = std::source_location::current()) const {
    task_supervisor_.spawn_background_task(std::move(name), std::move(body), where);
  }

  // The set-once facilities; each is a read that never waits.
  base::Result<AppDirectories, core::AppError> directories() const;
  base::Result<std::shared_ptr<core::CacheManager>, core::AppError> cache_manager() const;
  base::Result<std::shared_ptr<history::HistoryStore>, core::AppError> history_store() const;
  // The key-value store files of the data folder (settings, UI state, cache files).
  base::Result<std::shared_ptr<core::KvStoreFiles>, core::AppError> kv_store_files() const;

  // The version-wide cache invalidation that initialize_app_directories ran before any cache
  // store was opened; nothing before that.
  std::optional<base::Result<void, core::CacheInvalidationError>> cache_invalidation_outcome()
      const;
  // Waits until that outcome exists, then returns it (the startup task reports it).
  asio::awaitable<base::Result<void, core::CacheInvalidationError>> wait_cache_invalidation();

 private:
  friend base::Result<void, core::AppError> initialize_app_directories(AppContext&,
                                                                       const AppEnvironment&);

  std::string api_host_;
  std::string api_url_;
  std::string emergency_policy_url_;
  runtime::Runtime* runtime_;
  const base::Clock* clock_;
  core::CacheLifetimes cache_lifetimes_ = core::kCacheLifetimes;
  TaskSupervisor task_supervisor_;

  runtime::OnceCell<AppDirectories> directories_;
  // While it lives, the data folder's files are reached from its top as checked at start-up
  // (windows::trust_data_folder).
  std::shared_ptr<const void> data_folder_trust_;
  runtime::OnceCell<base::Result<void, core::CacheInvalidationError>> cache_invalidation_;
  runtime::OnceCell<std::shared_ptr<core::KvStoreFiles>> kv_store_files_;
  runtime::OnceCell<std::shared_ptr<core::CacheManager>> cache_manager_;
  runtime::OnceCell<std::shared_ptr<history::HistoryStore>> history_store_;
};

// A context with the six cache lifetimes, an empty supervisor and empty set-once cells.
std::shared_ptr<AppContext> create_app_context(std::string api_host, std::string api_url,
                                               std::string emergency_policy_url,
                                               runtime::Runtime& runtime);
std::shared_ptr<AppContext> create_app_context(std::string api_host, std::string api_url,
                                               std::string emergency_policy_url,
                                               runtime::Runtime& runtime, const base::Clock& clock);

// Fills the context's cells, each only when still empty: creates the data folder and its 19
// sub-folders ("Failed to resolve app data dir: {}", "Failed to create {}: {}"), empties the disk
// cache when the program version changed (before any cache store is opened), then makes the
// store files and the cache manager and opens the history store. A second call changes nothing.
// Blocking: run it during setup or on the pool for blocking work.
base::Result<void, core::AppError> initialize_app_directories(AppContext& context,
                                                              const AppEnvironment& environment);

// The context's history store, or "History store not initialized".
inline base::Result<std::shared_ptr<history::HistoryStore>, core::AppError> context_history_store(
    const AppContext& context) {
  return context.history_store();
}

// Where the features open their store files: the managed AppContext's, looked up per use, since
// setup fills the context after the commands are installed. "AppContext not available" while no
// context is managed. The context is held weakly: the managed state owns it.
core::KvStoreFilesSource kv_store_files_of(const commands::AppHandle& app);

// Whether `app_data_dir` may be used as the data folder: a missing or empty folder, or one the
// program made (core::kDataFolderMarkFile, or a cache version an earlier build recorded). An
// existing folder that holds anything else is refused with a clear error.
base::Result<void, core::AppError> check_data_folder(const std::filesystem::path& app_data_dir);

// Manages a context over `data_folder` with its folders made and its history store open, as a
// run without the desktop shell needs it (pelmorctl, tests), with the web-service addresses of
// the start's configuration (a managed core::BackendConfig, else one read now from the process
// environment and the machine's own variables and managed for the installers after it: compiled,
// or PELMOR_SERVICE_ORIGIN); the texts of what failed. `clock`,
// when given, measures the cache lifetimes in place of the runtime's clock (tests) and must
// outlive the context.
std::vector<std::string> install_app_context(commands::AppHandle& app, runtime::Runtime& runtime,
                                             const std::filesystem::path& data_folder,
                                             const base::Clock* clock = nullptr);

// The supervisor of the managed AppContext, or nothing while no context is managed.
std::optional<TaskSupervisor> managed_task_supervisor(const commands::AppHandle& app);

// Spawners of work that may run before (or without) a managed AppContext. Each tracks its body
// under the supervisor it was given, else under the managed context's, under the task name of
// its kind; with neither, the body runs as a plain task on `runtime`, untracked.
//
// After a completed sign-in: "auth:post-auth-bootstrap:<source>" ("login", "verify_2fa").
void spawn_post_auth_bootstrap(const commands::AppHandle& app, runtime::Runtime& runtime,
                               std::string_view source, asio::awaitable<void> body);
// After an OAuth sign-in: "auth:oauth-post-auth-bootstrap:<source>" ("oauth_login",
// "oauth_registration").
void spawn_oauth_post_auth_bootstrap(const commands::AppHandle& app, runtime::Runtime& runtime,
                                     std::string_view source, asio::awaitable<void> body);
// One refresh of the access token: "auth:background-token-refresh".
void spawn_background_token_refresh(const commands::AppHandle& app, runtime::Runtime& runtime,
                                    asio::awaitable<void> body);
// The watch of a running uninstaller: "uninstaller:workflow:monitor:<job>".
void spawn_uninstall_monitor(const commands::AppHandle& app, runtime::Runtime& runtime,
                             const TaskSupervisor* supervisor, std::string_view job_id,
                             asio::awaitable<void> body);
// The leftover scan after an uninstall: "uninstaller:workflow:scan:<job>".
void spawn_leftover_scan(const commands::AppHandle& app, runtime::Runtime& runtime,
                         const TaskSupervisor* supervisor, std::string_view job_id,
                         asio::awaitable<void> body);

// The restore of a stored uninstall workflow at start, as "uninstaller:workflow:restore". The
// body is made from copies of `app` and `supervisor` (`make_body(app, supervisor)`), since it
// spawns the workflow's monitor or scan through that supervisor.
template <class MakeBody>
void spawn_workflow_restore(const commands::AppHandle& app, const TaskSupervisor& supervisor,
                            MakeBody&& make_body) {
  asio::awaitable<void> body = make_body(commands::AppHandle(app), TaskSupervisor(supervisor));
  supervisor.spawn_background_task(std::string(task_names::kWorkflowRestore), std::move(body));
}

// Locations and caches of single features, built from the context. Before the folders exist,
// the scheduled-task path fails with the context's own AppError; the others carry its display
// text ("Unexpected error: AppContext directories not initialized").
base::Result<core::DurableSnapshot, core::AppError> scheduled_tasks_snapshot_path(
    const AppContext& context);
base::Result<core::DurableSnapshot, std::string> services_snapshot_path(const AppContext& context);
base::Result<core::DurableSnapshot, std::string> uwp_apps_snapshot_path(const AppContext& context);
base::Result<core::DurableSnapshot, std::string> installed_software_snapshot_path(
    const AppContext& context);
base::Result<core::DurableSnapshot, std::string> installed_software_count_snapshot_path(
    const AppContext& context);
base::Result<core::DurableSnapshot, core::AppError> browser_extensions_snapshot_path(
    const AppContext& context);

// The scheduled-task list's cache for the feature's list type, or the feature's error text.
template <class TaskList>
asio::awaitable<base::Result<std::shared_ptr<core::SnapshotCache<TaskList>>, std::string>>
scheduled_tasks_cache_entry(const AppContext& context) {
  auto manager = context.cache_manager();
  if (!manager) {
    co_return base::Unexpected("Failed to resolve cache manager: " + manager.error().display());
  }
  core::CacheSpec spec = core::caches::kScheduledTasks.spec(context.cache_lifetimes());
  auto cache = co_await (*manager)->get_or_create_cache<TaskList>(std::move(spec));
  if (!cache) {
    co_return base::Unexpected("Failed to initialize scheduled tasks cache: " +
                               cache.error().display());
  }
  co_return std::move(*cache);
}

}  // namespace pelmor::context
