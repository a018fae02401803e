#include "context/context.hpp"

#include <system_error>

#include "core/cache/cache_invalidation.hpp"
#include "core/config.hpp"
#include "core/history/store.hpp"
#include "core/log/console_output.hpp"
#include "core/log/log.hpp"
#include "core/runtime/runtime.hpp"
#include "core/storage/data_files.hpp"
#include "core/windows/data_files.hpp"
#include "core/windows/machine.hpp"

namespace pelmor::context {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kContextTarget = "pelmor::app::context";

core::AppError directories_missing() {
  return core::AppError::unexpected("AppContext directories not initialized");
}

fs::path subfolder(const fs::path& base, std::string_view relative) {
  return base / fs::path(std::u8string(relative.begin(), relative.end())).make_preferred();
}

base::Result<void, core::AppError> create_folder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) {
    return base::Unexpected(
        core::AppError::io("Failed to create " + core::path_text(folder) + ": " + error.message()));
  }
  return {};
}

bool is_empty_folder(const fs::path& folder) {
  std::error_code error;
  return fs::directory_iterator(folder, error) == fs::directory_iterator() && !error;
}

// Makes the data folder, or takes an existing one only when the program made it (see
// core::kDataFolderMarkFile): a folder that holds something else is refused whole, so a wrong
// --data-dir never has its files taken for the program's.
base::Result<void, core::AppError> claim_data_folder(const fs::path& app_data_dir) {
  if (core::is_marked_data_folder(app_data_dir)) return {};
  if (auto usable = check_data_folder(app_data_dir); !usable) return usable;
  if (auto created = create_folder(app_data_dir); !created) return created;
  if (auto marked = core::mark_data_folder(app_data_dir)) {
    return base::Unexpected(core::AppError::io("Failed to mark " + core::path_text(app_data_dir) +
                                               " as the data folder: " + marked.message()));
  }
  return {};
}

// A folder of the data folder that is a link would have the program write inside the link's
// target. Under "cache", whose content can always be made again, the link itself is removed and a
// real folder made; anywhere else the data folder is refused.
base::Result<void, core::AppError> create_data_subfolder(const fs::path& app_data_dir,
                                                         std::string_view relative) {
  const fs::path folder = subfolder(app_data_dir, relative);
  // Looked at and removed through the verified folder that holds it (made just before), so the
  // link removed is the one in the data folder, whatever a folder on its way became meanwhile.
  auto parent = windows::verified_folder(folder.parent_path(), false);
  auto kind =
      parent ? parent->kind(folder.filename())
             : base::Result<windows::EntryKind, std::error_code>(base::Unexpected(parent.error()));
  if (kind && *kind == windows::EntryKind::kLink) {
    if (!relative.starts_with("cache")) {
      return base::Unexpected(core::AppError::operation("Refusing to use " +
                                                        core::path_text(folder) +
                                                        ": it is a link, which is never followed"));
    }
    if (auto removed = parent->remove(folder.filename())) {
      return base::Unexpected(core::AppError::io(
          "Failed to remove the link " + core::path_text(folder) + ": " + removed.message()));
    }
    PELMOR_LOG_WARN(kContextTarget, "Removed a link in the place of a cache folder",
                    log::field("path", core::path_text(folder)));
  }
  // Made and checked one step at a time from the data folder's kept top.
  if (auto error = core::make_folders(folder)) {
    return base::Unexpected(core::AppError::io("Failed to create " + core::path_text(folder) +
                                               ": " + error.message()));
  }
  return {};
}

// Claims the data folder and keeps a handle on it: from now on each file of it is reached from
// that handle through folders checked one step at a time (windows::trust_data_folder), so a
// folder swapped for a link while the program runs is never followed.
base::Result<void, core::AppError> create_data_folders(const fs::path& app_data_dir,
                                                       std::shared_ptr<const void>& trust) {
  if (auto claimed = claim_data_folder(app_data_dir); !claimed) return claimed;
  auto root = windows::VerifiedFolder::open(app_data_dir, true);
  if (!root) {
    return base::Unexpected(core::AppError::io("Failed to open " + core::path_text(app_data_dir) +
                                               ": " + root.error().message()));
  }
  trust = windows::trust_data_folder(*root);
  for (const std::string_view relative : kDataSubfolders) {
    if (auto created = create_data_subfolder(app_data_dir, relative); !created) return created;
  }
  return {};
}

AppDirectories directories_of(const fs::path& app_data_dir) {
  return {app_data_dir,
          app_data_dir / "cache",
          app_data_dir / "logs",
          app_data_dir / "config",
          app_data_dir / "state",
          app_data_dir / "runtime",
          app_data_dir / "history"};
}

base::Result<AppDirectories, core::AppError> make_directories(const AppEnvironment& environment,
                                                              std::shared_ptr<const void>& trust) {
  if (!environment.resolve_data_folder) {
    return base::Unexpected(
        core::AppError::operation("Failed to resolve app data dir: no path resolver"));
  }
  auto resolved = environment.resolve_data_folder();
  if (!resolved) {
    return base::Unexpected(
        core::AppError::operation("Failed to resolve app data dir: " + resolved.error()));
  }
  if (auto created = create_data_folders(*resolved, trust); !created) {
    return base::Unexpected(std::move(created.error()));
  }
  PELMOR_LOG_DEBUG(kContextTarget, "App paths initialised at {}", core::path_text(*resolved));
  return directories_of(*resolved);
}

}  // namespace

base::Result<void, core::AppError> check_data_folder(const fs::path& app_data_dir) {
  if (core::is_marked_data_folder(app_data_dir)) return {};
  std::error_code error;
  const bool existed = fs::exists(fs::symlink_status(app_data_dir, error));
  const bool made_before =
      fs::is_regular_file(app_data_dir / fs::path(core::kCacheVersionFile).make_preferred(), error);
  if (existed && !is_empty_folder(app_data_dir) && !made_before) {
    return base::Unexpected(core::AppError::operation(
        "Refusing to use " + core::path_text(app_data_dir) +
        " as the data folder: it is not empty and holds no data folder of the program (no " +
        std::string(core::kDataFolderMarkFile) + " file)"));
  }
  return {};
}

AppContext::AppContext(std::string api_host, std::string api_url, std::string emergency_policy_url,
                       runtime::Runtime& runtime, const base::Clock& clock)
    : api_host_(std::move(api_host)),
      api_url_(std::move(api_url)),
      emergency_policy_url_(std::move(emergency_policy_url)),
      runtime_(&runtime),
      clock_(&clock),
      task_supervisor_(runtime) {}

base::Result<AppDirectories, core::AppError> AppContext::directories() const {
  if (const auto* value = directories_.try_get()) return *value;
  return base::Unexpected(directories_missing());
}

base::Result<std::shared_ptr<core::CacheManager>, core::AppError> AppContext::cache_manager()
    const {
  if (const auto* value = cache_manager_.try_get()) return *value;
  return base::Unexpected(core::AppError::unexpected("Cache manager not initialized"));
}

base::Result<std::shared_ptr<history::HistoryStore>, core::AppError> AppContext::history_store()
    const {
  if (const auto* value = history_store_.try_get()) return *value;
  return base::Unexpected(core::AppError::unexpected("History store not initialized"));
}

base::Result<std::shared_ptr<core::KvStoreFiles>, core::AppError> AppContext::kv_store_files()
    const {
  if (const auto* value = kv_store_files_.try_get()) return *value;
  return base::Unexpected(directories_missing());
}

std::optional<base::Result<void, core::CacheInvalidationError>>
AppContext::cache_invalidation_outcome() const {
  if (const auto* value = cache_invalidation_.try_get()) return *value;
  return std::nullopt;
}

asio::awaitable<base::Result<void, core::CacheInvalidationError>>
AppContext::wait_cache_invalidation() {
  co_return co_await cache_invalidation_.get();
}

std::shared_ptr<AppContext> create_app_context(std::string api_host, std::string api_url,
                                               std::string emergency_policy_url,
                                               runtime::Runtime& runtime) {
  return create_app_context(std::move(api_host), std::move(api_url),
                            std::move(emergency_policy_url), runtime, runtime.clock());
}

std::shared_ptr<AppContext> create_app_context(std::string api_host, std::string api_url,
                                               std::string emergency_policy_url,
                                               runtime::Runtime& runtime,
                                               const base::Clock& clock) {
  return std::make_shared<AppContext>(std::move(api_host), std::move(api_url),
                                      std::move(emergency_policy_url), runtime, clock);
}

base::Result<void, core::AppError> initialize_app_directories(AppContext& context,
                                                              const AppEnvironment& environment) {
  // 1. The folders, and the disk cache checked against this version before any cache store can
  // be opened: a store opened first would write the old version's entries back.
  if (!context.directories_.is_set()) {
    auto directories = make_directories(environment, context.data_folder_trust_);
    if (!directories) return base::Unexpected(std::move(directories.error()));
    if (!context.cache_invalidation_.is_set()) {
      const fs::path data_folder = directories->app_data_dir;
      const core::DataFolderResolver resolved = [&data_folder]() {
        return base::Result<fs::path, std::string>(data_folder);
      };
      auto outcome = core::invalidate_cache_on_version_change(resolved, environment.package_version,
                                                              environment.events.get());
      // The removal took "cache" with its sub-folders; the folders are promised to exist.
      for (const std::string_view relative : {"cache", "cache/auth", "cache/metadata"}) {
        if (auto created = create_data_subfolder(data_folder, relative); !created) {
          return created;
        }
      }
      (void)context.cache_invalidation_.set(std::move(outcome));
    }
    (void)context.directories_.set(std::move(*directories));
  }

  // 2. The store files and the cache manager.
  const AppDirectories& directories = context.directories_.value();
  if (!context.kv_store_files_.is_set()) {
    core::KvStoreOptions options;
    options.data_folder = directories.app_data_dir;
    options.runtime = &context.runtime();
    (void)context.kv_store_files_.set(std::make_shared<core::KvStoreFiles>(std::move(options)));
  }
  if (!context.cache_manager_.is_set()) {
    (void)context.cache_manager_.set(
        std::make_shared<core::CacheManager>(context.kv_store_files_.value(), context.clock()));
  }

  // 3. The history store.
  if (!context.history_store_.is_set() && environment.open_history_store) {
    auto opened = environment.open_history_store(directories.history_dir / "history.db");
    if (!opened) return base::Unexpected(std::move(opened.error()));
    (void)context.history_store_.set(std::move(*opened));
  }

  PELMOR_LOG_DEBUG(kContextTarget, "App directories initialized",
                   log::field("cache_dir", core::path_text(directories.cache_dir)),
                   log::field("logs_dir", core::path_text(directories.logs_dir)),
                   log::field("config_dir", core::path_text(directories.config_dir)),
                   log::field("state_dir", core::path_text(directories.state_dir)),
                   log::field("runtime_dir", core::path_text(directories.runtime_dir)));
  return {};
}

core::KvStoreFilesSource kv_store_files_of(const commands::AppHandle& app) {
  return [context = std::weak_ptr<AppContext>(app.state().get<AppContext>())]()
             -> base::Result<std::shared_ptr<core::KvStoreFiles>, core::AppError> {
    const auto locked = context.lock();
    if (!locked) return base::Unexpected(core::AppError::unexpected("AppContext not available"));
    return locked->kv_store_files();
  };
}

std::vector<std::string> install_app_context(commands::AppHandle& app, runtime::Runtime& runtime,
                                             const std::filesystem::path& data_folder,
                                             const base::Clock* clock) {
  std::vector<std::string> failures;
  // The web-service addresses from the start's configuration: the managed one, else one read
  // now and managed, so the installers after this one take the same copy.
  std::shared_ptr<core::BackendConfig> managed = app.state().get<core::BackendConfig>();
  if (!managed) {
    managed = std::make_shared<core::BackendConfig>(core::load_backend_config(
        log::process_environment,
        core::machine_environment_lookup(app.state().get<windows::Machine>())));
    app.state().manage(managed);
  }
  const core::BackendConfig& config = *managed;
  auto context = clock != nullptr
                     ? create_app_context(config.api_host, config.api_url,
                                          config.emergency_policy_url, runtime, *clock)
                     : create_app_context(config.api_host, config.api_url,
                                          config.emergency_policy_url, runtime);
  AppEnvironment environment;
  environment.resolve_data_folder = [data_folder]() {
    return base::Result<std::filesystem::path, std::string>(data_folder);
  };
  environment.package_version = PELMOR_PACKAGE_VERSION;
  environment.open_history_store = [](const std::filesystem::path& database) {
    return history::open_history_store(database);
  };
  if (auto initialized = initialize_app_directories(*context, environment); !initialized) {
    failures.push_back(initialized.error().display());
  }
  app.state().manage(std::move(context));
  return failures;
}

std::optional<TaskSupervisor> managed_task_supervisor(const commands::AppHandle& app) {
  if (auto context = app.state().get<AppContext>()) return context->task_supervisor();
  return std::nullopt;
}

namespace {

// `given` when there is one, else the managed context's supervisor, else none.
template <class MakeName>
void spawn_for(const commands::AppHandle& app, runtime::Runtime& runtime,
               const TaskSupervisor* given, MakeName make_name, asio::awaitable<void> body) {
  std::optional<TaskSupervisor> managed;
  if (given == nullptr) {
    managed = managed_task_supervisor(app);
    if (managed) given = &*managed;
  }
  spawn_tracked_or_plain(given, runtime, make_name, std::move(body));
}

}  // namespace

void spawn_post_auth_bootstrap(const commands::AppHandle& app, runtime::Runtime& runtime,
                               std::string_view source, asio::awaitable<void> body) {
  spawn_for(
      app, runtime, nullptr, [source] { return task_names::post_auth_bootstrap(source); },
      std::move(body));
}

void spawn_oauth_post_auth_bootstrap(const commands::AppHandle& app, runtime::Runtime& runtime,
                                     std::string_view source, asio::awaitable<void> body) {
  spawn_for(
      app, runtime, nullptr, [source] { return task_names::oauth_post_auth_bootstrap(source); },
      std::move(body));
}

void spawn_background_token_refresh(const commands::AppHandle& app, runtime::Runtime& runtime,
                                    asio::awaitable<void> body) {
  spawn_for(
      app, runtime, nullptr, [] { return std::string(task_names::kBackgroundTokenRefresh); },
      std::move(body));
}

void spawn_uninstall_monitor(const commands::AppHandle& app, runtime::Runtime& runtime,
                             const TaskSupervisor* supervisor, std::string_view job_id,
                             asio::awaitable<void> body) {
  spawn_for(
      app, runtime, supervisor, [job_id] { return task_names::workflow_monitor(job_id); },
      std::move(body));
}

void spawn_leftover_scan(const commands::AppHandle& app, runtime::Runtime& runtime,
                         const TaskSupervisor* supervisor, std::string_view job_id,
                         asio::awaitable<void> body) {
  spawn_for(
      app, runtime, supervisor, [job_id] { return task_names::workflow_scan(job_id); },
      std::move(body));
}

namespace {

base::Result<core::DurableSnapshot, core::AppError> snapshot_under(const AppContext& context,
                                                                   std::string_view relative) {
  auto directories = context.directories();
  if (!directories) return base::Unexpected(std::move(directories.error()));
  return core::DurableSnapshot{subfolder(directories->app_data_dir, relative), 1};
}

base::Result<core::DurableSnapshot, std::string> snapshot_text_error(const AppContext& context,
                                                                     std::string_view relative) {
  auto snapshot = snapshot_under(context, relative);
  if (!snapshot) return base::Unexpected(snapshot.error().display());
  return std::move(*snapshot);
}

}  // namespace

base::Result<core::DurableSnapshot, core::AppError> scheduled_tasks_snapshot_path(
    const AppContext& context) {
  return snapshot_under(context, "state/booster/scheduled_tasks.json");
}

base::Result<core::DurableSnapshot, std::string> services_snapshot_path(const AppContext& context) {
  return snapshot_text_error(context, "state/booster/services.json");
}

base::Result<core::DurableSnapshot, std::string> uwp_apps_snapshot_path(const AppContext& context) {
  return snapshot_text_error(context, "state/uninstaller/uwp_apps.json");
}

base::Result<core::DurableSnapshot, std::string> installed_software_snapshot_path(
    const AppContext& context) {
  return snapshot_text_error(context, "state/uninstaller/installed_software.json");
}

base::Result<core::DurableSnapshot, std::string> installed_software_count_snapshot_path(
    const AppContext& context) {
  return snapshot_text_error(context, "state/uninstaller/installed_software_count.json");
}

base::Result<core::DurableSnapshot, core::AppError> browser_extensions_snapshot_path(
    const AppContext& context) {
  return snapshot_under(context, "state/uninstaller/browser_extensions.json");
}

}  // namespace pelmor::context
