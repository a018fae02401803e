#include "features/uninstaller/extensions/mod.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "context/booster_history.hpp"
#include "context/context.hpp"
#include "core/base/unicode.hpp"
#include "core/cache/cache.hpp"
#include "core/cache/cache_catalogue.hpp"
#include "core/i18n/lookup.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking.hpp"
#include "core/runtime/rw_lock.hpp"
#include "core/runtime/signal.hpp"
#include "core/storage/durable_snapshot.hpp"
#include "core/windows/path_text.hpp"
#include "features/uninstaller/extensions/chromium.hpp"
#include "features/uninstaller/extensions/firefox.hpp"
#include "features/uninstaller/extensions/processes.hpp"
#include "features/uninstaller/history.hpp"

namespace pelmor::uninstaller::extensions {
namespace {

constexpr std::string_view kModTarget = "pelmor::features::uninstaller::extensions";
constexpr std::uint32_t kModDefaultPageSize = 5;

using ModResponse = BrowserExtensionsResponse;

// One blocking job of the scan, awaited through its own signal.
template <class T>
struct ModJob {
  std::uint64_t id = 0;
  std::mutex mutex;
  std::optional<runtime::BlockingResult<T>> result;
  runtime::Signal signal;
};

std::uint64_t mod_next_task_id() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

template <class T, class F>
std::shared_ptr<ModJob<T>> mod_start(F job) {
  auto state = std::make_shared<ModJob<T>>();
  state->id = mod_next_task_id();
  runtime::submit_blocking_detached([state, job = std::move(job)](bool run) mutable {
    runtime::BlockingResult<T> out =
        base::Unexpected(runtime::BlockingError{runtime::BlockingError::Kind::kCancelled, ""});
    if (run) {
      try {
        out = job();
      } catch (const std::exception& error) {
        out = base::Unexpected(
            runtime::BlockingError{runtime::BlockingError::Kind::kFailed, error.what()});
      } catch (...) {
        out = base::Unexpected(runtime::BlockingError{runtime::BlockingError::Kind::kFailed, ""});
      }
    }
    {
      std::lock_guard guard(state->mutex);
      state->result = std::move(out);
    }
    state->signal.notify_all();
  });
  return state;
}

template <class T>
asio::awaitable<runtime::BlockingResult<T>> mod_await(std::shared_ptr<ModJob<T>> job) {
  for (;;) {
    auto notified = job->signal.notified();
    {
      std::lock_guard guard(job->mutex);
      if (job->result) co_return std::move(*job->result);
    }
    co_await std::move(notified);
  }
}

std::string mod_task_failure(std::uint64_t id, const runtime::BlockingError& error) {
  const std::string task = "task " + std::to_string(id);
  if (error.kind == runtime::BlockingError::Kind::kCancelled) return task + " was cancelled";
  if (error.message.empty()) return task + " panicked";
  return task + " panicked with message " + error.message;
}

// The parts in which the two kinds of browser differ.
struct ModBrowserPlan {
  std::string id;
  std::string name;
  std::string icon;
  std::optional<std::string> root;
  std::string extension_path_pattern;
  bool read_names = false;
  bool firefox = false;
  std::string (*profile_name)(std::string_view) = chromium_profile_name;
};

std::optional<Browser> mod_scan_browser(windows::FileSystem& files, runtime::ParallelPool& pool,
                                        const ModBrowserPlan& plan) {
  const std::string& root = *plan.root;
  if (!files.metadata(root, windows::LinkMode::follow)) {
    PELMOR_LOG_DEBUG(kModTarget, "Profiles path for {} does not exist: {}", plan.name, root);
    return std::nullopt;
  }
  const std::map<std::string, std::string> names =
      plan.read_names ? read_chromium_profile_names(files, root)
                      : std::map<std::string, std::string>{};
  std::vector<BrowserProfile> profiles;
  auto listing = files.list_directory(root);
  if (!listing) {
    PELMOR_LOG_WARN(kModTarget, "Failed to read profiles directory at {}", root);
  } else {
    for (const windows::DirectoryEntry& entry : *listing) {
      if (entry.name_replaced) continue;
      const std::string profile_folder = windows::path_join(root, entry.name);
      auto metadata = files.metadata(profile_folder, windows::LinkMode::follow);
      if (!metadata || !metadata->is_directory()) continue;
      const std::string& folder_name = entry.name;
      if (folder_name.starts_with('.') || folder_name == "Crashpad" ||
          folder_name == "System Profile") {
        continue;
      }
      const auto named = names.find(folder_name);
      std::string display = named != names.end() ? named->second : plan.profile_name(folder_name);
      const std::string extensions_folder =
          windows::path_join(profile_folder, plan.extension_path_pattern);
      auto extensions_metadata = files.metadata(extensions_folder, windows::LinkMode::follow);
      if (!extensions_metadata || !extensions_metadata->is_directory()) continue;
      std::vector<BrowserExtension> extensions =
          plan.firefox ? read_firefox_profile_extensions(files, pool, extensions_folder)
                       : read_chromium_profile_extensions(files, pool, extensions_folder,
                                                          profile_folder);
      if (extensions.empty()) continue;
      PELMOR_LOG_TRACE(kModTarget, "Found {} extensions in profile '{}' ({}) for {}",
                       extensions.size(), display, folder_name, plan.name);
      profiles.push_back(BrowserProfile{folder_name, std::move(display), std::move(extensions)});
    }
  }
  if (profiles.empty()) {
    PELMOR_LOG_DEBUG(kModTarget, "No profiles with extensions found for {}", plan.name);
    return std::nullopt;
  }
  PELMOR_LOG_DEBUG(kModTarget, "Scan complete for {}: Found {} profiles with extensions.",
                   plan.name, profiles.size());
  return Browser{plan.id, plan.name, std::move(profiles), plan.icon};
}

asio::awaitable<base::Result<ModResponse, core::AppError>> mod_scan_fetch(
    std::shared_ptr<windows::Machine> machine, std::shared_ptr<runtime::ParallelPool> pool) {
  PELMOR_LOG_DEBUG(kModTarget, "Cache miss or expired. Scanning browser extensions...");
  co_return co_await scan_browser_extensions(std::move(machine), std::move(pool));
}

std::shared_ptr<runtime::ParallelPool> mod_pool(const commands::AppHandle& app) {
  if (auto pool = app.state().get<runtime::ParallelPool>()) return pool;
  // The process's pool lives as long as the process.
  return std::shared_ptr<runtime::ParallelPool>(std::shared_ptr<void>(),
                                                &runtime::default_parallel_pool());
}

// Saves and deletions of the snapshot one at a time, so the file is always one whole envelope.
runtime::RwLock& mod_snapshot_lock() {
  static runtime::RwLock lock;
  return lock;
}

void mod_entry_line(std::string_view command) {
  PELMOR_LOG_INFO(kModTarget, "IPC command {} called", command);
}

core::DomainError mod_failure(std::string text) {
  return core::DomainError::uninstaller(core::AppError::operation(std::move(text)));
}

asio::awaitable<base::Result<void, core::DomainError>> mod_gate(commands::AppHandle app) {
  std::vector<std::string> keys = {"uninstaller", "uninstaller_browser_extensions"};
  auto allowed = co_await context::require_feature_flag(std::move(app), std::move(keys));
  if (!allowed) co_return base::Unexpected(core::DomainError::uninstaller(std::move(allowed.error())));
  co_return base::Result<void, core::DomainError>();
}

// The clock the backup names are read from.
const base::Clock& mod_clock(const commands::AppHandle& app) {
  if (auto context = app.state().get<context::AppContext>()) return context->clock();
  return base::system_clock();
}

// One lock per profile folder, keyed by where the folder really lies (case folded), so that two
// spellings of one folder share it: a change reads, changes and writes the browser's files under
// it, and an overlapping change of the same profile waits instead of overwriting it.
class ModProfileLocks {
 public:
  std::shared_ptr<runtime::RwLock> get(const std::string& key) {
    std::lock_guard guard(mutex_);
    std::erase_if(locks_, [](const auto& item) { return item.second.expired(); });
    std::weak_ptr<runtime::RwLock>& slot = locks_[key];
    std::shared_ptr<runtime::RwLock> lock = slot.lock();
    if (!lock) {
      lock = std::make_shared<runtime::RwLock>();
      slot = lock;
    }
    return lock;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::weak_ptr<runtime::RwLock>> locks_;
};

ModProfileLocks& mod_profile_locks() {
  static ModProfileLocks locks;
  return locks;
}

struct ModProfileHold {
  std::shared_ptr<runtime::RwLock> lock;
  runtime::RwLock::WriteGuard guard;
};

asio::awaitable<ModProfileHold> mod_lock_profile(windows::FileSystem& files,
                                                 const std::string& profile) {
  const auto job = [&]() {
    if (auto resolved = files.resolved_path(profile)) return base::case_fold(*resolved);
    if (auto full = files.full_path(profile)) return base::case_fold(*full);
    return base::case_fold(profile);
  };
  auto key = co_await runtime::run_blocking(std::ref(job));
  std::shared_ptr<runtime::RwLock> lock =
      mod_profile_locks().get(key ? *key : base::case_fold(profile));
  runtime::RwLock::WriteGuard guard = co_await lock->write();
  co_return ModProfileHold{std::move(lock), std::move(guard)};
}

// The id and the browser and profile ids checked, and the location they name.
asio::awaitable<ExtensionsResult<ExtensionLocation>> mod_locate(windows::Machine& machine,
                                                               const std::string& extension_id,
                                                               const std::string& browser_id,
                                                               const std::string& profile_id) {
  if (auto valid = validate_path_segment(browser_id, "browser_id"); !valid) {
    co_return base::Unexpected(mod_failure(std::move(valid.error())));
  }
  if (auto valid = validate_path_segment(extension_id, "extension_id"); !valid) {
    co_return base::Unexpected(mod_failure(std::move(valid.error())));
  }
  const auto job = [&]() { return resolve_extension_location(machine, browser_id, profile_id); };
  auto located = co_await runtime::run_blocking(std::ref(job));
  if (!located) {
    co_return base::Unexpected(
        mod_failure("Task join error for profile lookup: " + located.error().message));
  }
  co_return std::move(*located);
}

}  // namespace

std::strong_ordering compare_display_names(std::string_view a, std::string_view b) {
  const std::string lower_a = base::to_full_lowercase(a);
  const std::string lower_b = base::to_full_lowercase(b);
  if (const auto order = lower_a.compare(lower_b); order != 0) {
    return order < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  const auto order = a.compare(b);
  if (order == 0) return std::strong_ordering::equal;
  return order < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
}

void sort_browser_list(std::vector<Browser>& browsers) {
  auto by_name = [](const auto& x, const auto& y) { return compare_display_names(x.name, y.name) < 0; };
  std::stable_sort(browsers.begin(), browsers.end(), by_name);
  for (Browser& browser : browsers) {
    std::stable_sort(browser.profiles.begin(), browser.profiles.end(), by_name);
    for (BrowserProfile& profile : browser.profiles) {
      std::stable_sort(profile.extensions.begin(), profile.extensions.end(), by_name);
    }
  }
}

std::optional<Browser> scan_known_browser(windows::Machine& machine, runtime::ParallelPool& pool,
                                          const KnownBrowser& browser) {
  return scan_known_browser(machine.environment(), machine.file_system(), pool, browser);
}

std::optional<Browser> scan_known_browser(windows::Environment& environment,
                                          windows::FileSystem& files, runtime::ParallelPool& pool,
                                          const KnownBrowser& browser) {
  ModBrowserPlan plan;
  plan.id = std::string(browser.id);
  plan.name = std::string(browser.name);
  plan.icon = browser_icon(browser.id);
  plan.root = browser.profiles_root(environment);
  if (!plan.root) {
    PELMOR_LOG_WARN(kModTarget, "Could not get profiles path for {}", plan.name);
    return std::nullopt;
  }
  plan.extension_path_pattern = std::string(browser.extension_path_pattern);
  plan.read_names = browser.extension_path_pattern == "Extensions";
  plan.firefox = browser.extension_path_pattern == "extensions";
  plan.profile_name = browser.profile_name;
  return mod_scan_browser(files, pool, plan);
}

std::optional<Browser> scan_detected_browser(windows::Machine& machine,
                                             runtime::ParallelPool& pool,
                                             const DetectedBrowser& browser) {
  return scan_detected_browser(machine.file_system(), pool, browser);
}

std::optional<Browser> scan_detected_browser(windows::FileSystem& files,
                                             runtime::ParallelPool& pool,
                                             const DetectedBrowser& browser) {
  ModBrowserPlan plan;
  plan.id = browser.id;
  plan.name = browser.name;
  plan.icon = browser.icon;
  plan.root = browser.profiles_path;
  plan.extension_path_pattern = browser.extension_path_pattern;
  plan.read_names = !browser.is_firefox_based;
  plan.firefox = browser.is_firefox_based;
  plan.profile_name = browser.is_firefox_based ? firefox_profile_name : chromium_profile_name;
  return mod_scan_browser(files, pool, plan);
}

asio::awaitable<base::Result<BrowserExtensionsResponse, core::AppError>> scan_browser_extensions(
    std::shared_ptr<windows::Machine> machine, std::shared_ptr<runtime::ParallelPool> pool) {
  // The facilities live as long as the machine that holds them.
  std::shared_ptr<windows::Environment> environment(machine, &machine->environment());
  std::shared_ptr<windows::FileSystem> files(machine, &machine->file_system());
  co_return co_await scan_browser_extensions(std::move(environment), std::move(files),
                                             std::move(pool));
}

asio::awaitable<base::Result<BrowserExtensionsResponse, core::AppError>> scan_browser_extensions(
    std::shared_ptr<windows::Environment> environment, std::shared_ptr<windows::FileSystem> files,
    std::shared_ptr<runtime::ParallelPool> pool) {
  PELMOR_LOG_INFO(kModTarget, "Starting browser extensions scan...");
  std::unordered_set<std::string> known_ids;
  for (const KnownBrowser& row : KNOWN_BROWSERS) known_ids.insert(std::string(row.id));

  using BrowserJob = std::shared_ptr<ModJob<std::optional<Browser>>>;
  std::vector<BrowserJob> tasks;
  for (const KnownBrowser& row : KNOWN_BROWSERS) {
    tasks.push_back(mod_start<std::optional<Browser>>(
        [environment, files, pool, row]() -> std::optional<Browser> {
          if (!is_browser_installed(*environment, *files, row)) {
            PELMOR_LOG_TRACE(kModTarget, "{} is not installed, skipping.", row.name);
            return std::nullopt;
          }
          PELMOR_LOG_DEBUG(kModTarget, "Browser detected: {}. Scanning...", row.name);
          return scan_known_browser(*environment, *files, *pool, row);
        }));
  }
  using DetectJob = std::shared_ptr<ModJob<std::vector<DetectedBrowser>>>;
  DetectJob chromium = mod_start<std::vector<DetectedBrowser>>(
      [environment, files] { return detect_chromium_browsers(*environment, *files); });
  DetectJob firefox = mod_start<std::vector<DetectedBrowser>>(
      [environment, files] { return detect_firefox_browsers(*environment, *files); });
  auto chromium_found = co_await mod_await(chromium);
  auto firefox_found = co_await mod_await(firefox);
  if (!chromium_found) {
    co_return base::Unexpected(core::AppError::operation(
        "Failed to detect Chromium browsers: " + mod_task_failure(chromium->id, chromium_found.error())));
  }
  if (!firefox_found) {
    co_return base::Unexpected(core::AppError::operation(
        "Failed to detect Firefox browsers: " + mod_task_failure(firefox->id, firefox_found.error())));
  }
  for (const std::vector<DetectedBrowser>* list : {&*chromium_found, &*firefox_found}) {
    for (const DetectedBrowser& record : *list) {
      if (known_ids.contains(record.id)) {
        PELMOR_LOG_TRACE(kModTarget, "Skipping detected browser {} (already in hardcoded list)",
                         record.name);
        continue;
      }
      tasks.push_back(mod_start<std::optional<Browser>>([files, pool, record] {
        PELMOR_LOG_DEBUG(kModTarget, "Detected browser: {}. Scanning...", record.name);
        return scan_detected_browser(*files, *pool, record);
      }));
    }
  }
  std::vector<Browser> browsers;
  for (const BrowserJob& task : tasks) {
    auto result = co_await mod_await(task);
    if (!result) {
      PELMOR_LOG_ERROR(kModTarget, "Browser scan task panicked: {}",
                       mod_task_failure(task->id, result.error()));
      continue;
    }
    if (*result) browsers.push_back(std::move(**result));
  }
  sort_browser_list(browsers);
  PELMOR_LOG_INFO(kModTarget, "Browser extensions scan complete. Found {} browsers with extensions.",
                  browsers.size());
  co_return BrowserExtensionsResponse{std::move(browsers)};
}

asio::awaitable<ExtensionsResult<BrowserExtensionsResponse>> get_browser_extensions(
    commands::AppHandle app) {
  mod_entry_line("get_browser_extensions");
  const std::shared_ptr<context::AppContext> context = app.state().get<context::AppContext>();
  base::Result<ModResponse, core::AppError> listed =
      base::Unexpected(core::AppError::unexpected("Cache manager not initialized"));
  // The cache's count of clearings when this list began: a list overtaken by a clearing
  // answers its caller but keeps no snapshot, which would bring back what the clearing removed.
  std::optional<std::uint64_t> generation;
  std::shared_ptr<core::SnapshotCache<ModResponse>> cache;
  if (context) {
    if (auto manager = context->cache_manager()) {
      core::CacheSpec spec = core::caches::kBrowserExtensions.spec(context->cache_lifetimes());
      core::CacheSpec lookup = spec;
      if (auto typed = co_await (*manager)->get_or_create_cache<ModResponse>(std::move(lookup))) {
        cache = *typed;
        generation = cache->generation();
      }
      std::shared_ptr<windows::Machine> machine = app.state().get<windows::Machine>();
      std::shared_ptr<runtime::ParallelPool> pool = mod_pool(app);
      if (!machine) {
        listed = base::Unexpected(core::AppError::unexpected("Machine not available"));
      } else {
        auto fetch = [machine, pool] { return mod_scan_fetch(machine, pool); };
        listed = co_await core::get_or_fetch_cached<ModResponse>(**manager, std::move(spec),
                                                                std::move(fetch));
      }
    }
  }
  std::optional<core::DurableSnapshot> snapshot;
  if (context) {
    if (auto located = context::browser_extensions_snapshot_path(*context)) snapshot = *located;
  }
  if (listed) {
    const bool overtaken = cache && generation && cache->generation() != *generation;
    if (snapshot && !overtaken) {
      auto guard = co_await mod_snapshot_lock().write();
      if (cache && generation && cache->generation() != *generation) {
        // Cleared while this list ran: nothing is saved.
      } else if (auto saved = co_await core::save_durable_snapshot(*snapshot, *listed, context->clock());
                 !saved) {
        PELMOR_LOG_WARN(kModTarget, "Failed to save browser extensions durable snapshot",
                        log::field("error", saved.error().display()));
      } else if (cache && generation && cache->generation() != *generation) {
        // A clearing came while the file was written and may have found nothing to delete.
        (void)co_await core::delete_durable_snapshot(*snapshot);
      }
    }
    PELMOR_LOG_DEBUG(kModTarget, "Returned {} browsers with extensions from cache or fresh scan",
                     listed->browsers.size());
    co_return std::move(*listed);
  }
  if (snapshot) {
    auto loaded = co_await core::load_durable_snapshot<ModResponse>(*snapshot);
    if (loaded && *loaded) {
      PELMOR_LOG_WARN(kModTarget, "Serving browser extensions from durable snapshot",
                      log::field("error", listed.error().display()),
                      log::field("browser_count",
                                 static_cast<std::uint64_t>((*loaded)->value.browsers.size())));
      co_return std::move((*loaded)->value);
    }
  }
  co_return base::Unexpected(core::DomainError::uninstaller(std::move(listed.error())));
}

asio::awaitable<ExtensionsResult<history::Page<Browser>>> get_browser_extensions_paginated(
    commands::AppHandle app, std::optional<std::uint32_t> page,
    std::optional<std::uint32_t> page_size) {
  mod_entry_line("get_browser_extensions_paginated");
  auto listed = co_await get_browser_extensions(std::move(app));
  if (!listed) co_return base::Unexpected(std::move(listed.error()));
  const std::uint32_t number = page.value_or(1);
  const std::uint32_t size = page_size ? std::max<std::uint32_t>(*page_size, 1) : kModDefaultPageSize;
  co_return history::paginate(listed->browsers, number, size);
}

asio::awaitable<base::Result<void, std::string>> clear_browser_extensions_cache(
    commands::AppHandle app) {
  const std::shared_ptr<context::AppContext> context = app.state().get<context::AppContext>();
  if (!context) co_return base::Result<void, std::string>();
  auto manager = context->cache_manager();
  if (!manager) {
    co_return base::Unexpected(
        "Failed to resolve cache manager: " +
        core::AppError::unexpected("Cache manager not initialized").display());
  }
  core::CacheSpec spec = core::caches::kBrowserExtensions.spec(context->cache_lifetimes());
  if (auto cleared = co_await (*manager)->invalidate_cache_entry<ModResponse>(std::move(spec));
      !cleared) {
    co_return base::Unexpected("Failed to clear browser extensions cache: " +
                               cleared.error().display());
  }
  auto snapshot = context::browser_extensions_snapshot_path(*context);
  if (!snapshot) co_return base::Result<void, std::string>();
  auto guard = co_await mod_snapshot_lock().write();
  if (auto deleted = co_await core::delete_durable_snapshot(*snapshot); !deleted) {
    co_return base::Unexpected(deleted.error().display());
  }
  co_return base::Result<void, std::string>();
}

asio::awaitable<ExtensionsResult<void>> invalidate_extensions_cache(commands::AppHandle app) {
  mod_entry_line("invalidate_extensions_cache");
  auto cleared = co_await clear_browser_extensions_cache(std::move(app));
  if (!cleared) co_return base::Unexpected(core::DomainError::uninstaller(core::AppError::operation(std::move(cleared.error()))));
  PELMOR_LOG_INFO(kModTarget, "Browser extensions cache cleared successfully");
  co_return ExtensionsResult<void>();
}

asio::awaitable<ExtensionsResult<void>> toggle_browser_extension(commands::AppHandle app,
                                                                 std::string extension_id,
                                                                 std::string browser_id,
                                                                 std::string profile_id,
                                                                 bool enable) {
  if (auto allowed = co_await mod_gate(app); !allowed) {
    co_return base::Unexpected(std::move(allowed.error()));
  }
  PELMOR_LOG_INFO(kModTarget, "IPC command toggle_browser_extension called for {} in {}/{} -> {}",
                  extension_id, browser_id, profile_id, enable ? "enabled" : "disabled");
  std::shared_ptr<windows::Machine> machine = app.state().get<windows::Machine>();
  if (!machine) {
    co_return base::Unexpected(
        core::DomainError::uninstaller(core::AppError::unexpected("Machine not available")));
  }
  auto location = co_await mod_locate(*machine, extension_id, browser_id, profile_id);
  if (!location) co_return base::Unexpected(std::move(location.error()));
  if (location->is_firefox_based) {
    PELMOR_LOG_WARN(kModTarget, "Firefox extension toggling is not supported for {}",
                    location->browser_name);
    co_return base::Unexpected(mod_failure(
        "Firefox extension toggling is not supported. Please use the Firefox Add-ons Manager."));
  }
  {
    ModProfileHold hold = co_await mod_lock_profile(machine->file_system(), location->profile_path);
    auto toggled = co_await toggle_chromium_extension(*machine, mod_clock(app),
                                                      location->profile_path, extension_id, enable);
    if (!toggled) co_return base::Unexpected(mod_failure(std::move(toggled.error())));
  }
  if (auto cleared = co_await clear_browser_extensions_cache(app); !cleared) {
    PELMOR_LOG_WARN(kModTarget, "Failed to invalidate extensions cache after toggle: {}",
                    mod_failure(std::move(cleared.error())).display());
  }
  co_return ExtensionsResult<void>();
}

asio::awaitable<ExtensionsResult<void>> uninstall_browser_extension(
    commands::AppHandle app, std::string extension_id, std::string browser_id,
    std::string profile_id, std::optional<std::string> extension_name) {
  if (auto allowed = co_await mod_gate(app); !allowed) {
    co_return base::Unexpected(std::move(allowed.error()));
  }
  PELMOR_LOG_INFO(kModTarget, "IPC command uninstall_browser_extension called for {} in {}/{} ",
                  extension_id, browser_id, profile_id);
  std::shared_ptr<windows::Machine> machine = app.state().get<windows::Machine>();
  if (!machine) {
    co_return base::Unexpected(
        core::DomainError::uninstaller(core::AppError::unexpected("Machine not available")));
  }
  auto location = co_await mod_locate(*machine, extension_id, browser_id, profile_id);
  if (!location) co_return base::Unexpected(std::move(location.error()));
  windows::FileSystem& files = machine->file_system();
  base::Result<BrowserExtension, std::string> removed =
      base::Unexpected(std::string("Extension removal did not run"));
  {
    ModProfileHold hold = co_await mod_lock_profile(files, location->profile_path);
    const std::string& folder = location->extensions_path;
    const auto has_folder = [&]() {
      auto metadata = files.metadata(folder, windows::LinkMode::follow);
      return metadata && metadata->is_directory();
    };
    auto present = co_await runtime::run_blocking(std::ref(has_folder));
    if (!present || !*present) {
      co_return base::Unexpected(mod_failure("Extensions directory not found for profile " +
                                             profile_id + " at " + folder));
    }
    if (location->is_firefox_based) {
      removed = co_await uninstall_firefox_extension(files, folder, extension_id);
    } else {
      removed = co_await uninstall_chromium_extension(*machine, mod_clock(app), *location,
                                                      extension_id);
    }
  }
  if (!removed) co_return base::Unexpected(mod_failure(std::move(removed.error())));
  if (auto cleared = co_await clear_browser_extensions_cache(app); !cleared) {
    PELMOR_LOG_WARN(kModTarget, "Failed to invalidate extensions cache after uninstall: {}",
                    mod_failure(std::move(cleared.error())).display());
  }
  std::string name;
  if (extension_name) {
    name = std::move(*extension_name);
  } else if (!removed->name.empty()) {
    name = std::move(removed->name);
  } else {
    PELMOR_LOG_DEBUG(kModTarget, "Failed to get extension name for {}, using ID as fallback",
                     extension_id);
    name = extension_id;
  }
  PELMOR_LOG_DEBUG(kModTarget, "Logging uninstall for extension: {} (ID: {})", name, extension_id);
  std::string description = i18n::translate_message(
      "uninstaller.extension_uninstalled", {"name", "browser"}, {name, browser_id});
  json::Value details = json::Value::object();
  details["browser_id"] = browser_id;
  details["profile_id"] = profile_id;
  details["extension_id"] = extension_id;
  std::optional<json::Value> recorded_details = std::move(details);
  auto recorded = co_await record_uninstaller_history_entry(
      app, UninstallerActionType::kBrowserExtension, std::move(name), std::move(description),
      history::ActionStatus::kSuccess, std::move(recorded_details));
  if (!recorded) {
    // The extension is gone either way: the missing entry is reported, the removal still stands.
    PELMOR_LOG_WARN(kModTarget, "Failed to record uninstall history for extension {}: {}",
                    extension_id, recorded.error().display());
  }
  co_return ExtensionsResult<void>();
}

commands::InstallFailures install_browser_extensions(commands::CommandTable& table,
                                                     commands::AppHandle& app) {
  (void)app;
  commands::Registrar commands(table);
  commands.add("get_browser_extensions", {"app"},
               [](commands::AppHandle app) -> asio::awaitable<ExtensionsResult<ModResponse>> {
                 co_return co_await get_browser_extensions(std::move(app));
               });
  commands.add("get_browser_extensions_paginated", {"app", "page", "page_size"},
               [](commands::AppHandle app, std::optional<std::uint32_t> page,
                  std::optional<std::uint32_t> page_size)
                   -> asio::awaitable<ExtensionsResult<history::Page<Browser>>> {
                 co_return co_await get_browser_extensions_paginated(std::move(app), page,
                                                                     page_size);
               });
  commands.add("invalidate_extensions_cache", {"app"},
               [](commands::AppHandle app) -> asio::awaitable<ExtensionsResult<void>> {
                 co_return co_await invalidate_extensions_cache(std::move(app));
               });
  commands.add("toggle_browser_extension",
               {"app", "extension_id", "browser_id", "profile_id", "enable"},
               [](commands::AppHandle app, std::string extension_id, std::string browser_id,
                  std::string profile_id, bool enable) -> asio::awaitable<ExtensionsResult<void>> {
                 co_return co_await toggle_browser_extension(std::move(app), std::move(extension_id),
                                                             std::move(browser_id),
                                                             std::move(profile_id), enable);
               });
  commands.add("uninstall_browser_extension",
               {"app", "extension_id", "browser_id", "profile_id", "extension_name"},
               [](commands::AppHandle app, std::string extension_id, std::string browser_id,
                  std::string profile_id, std::optional<std::string> extension_name)
                   -> asio::awaitable<ExtensionsResult<void>> {
                 co_return co_await uninstall_browser_extension(
                     std::move(app), std::move(extension_id), std::move(browser_id),
                     std::move(profile_id), std::move(extension_name));
               });
  using StatusResult = ExtensionsResult<BrowserProcessesStatus>;
  commands.add("check_browser_processes", {"app"},
               [](commands::AppHandle app) -> asio::awaitable<StatusResult> {
                 co_return co_await check_browser_processes(std::move(app));
               });
  commands.add("terminate_browser_processes", {"app"},
               [](commands::AppHandle app) -> asio::awaitable<StatusResult> {
                 co_return co_await terminate_browser_processes(std::move(app));
               });
  commands.add("terminate_specific_browser", {"app", "browser_id"},
               [](commands::AppHandle app, std::string browser_id) -> asio::awaitable<StatusResult> {
                 co_return co_await terminate_specific_browser(std::move(app),
                                                               std::move(browser_id));
               });
  commands.add("check_specific_browser", {"app", "browser_id"},
               [](commands::AppHandle app, std::string browser_id) -> asio::awaitable<StatusResult> {
                 co_return co_await check_specific_browser(std::move(app), std::move(browser_id));
               });
  return std::move(commands).failures();
}

}  // namespace pelmor::uninstaller::extensions
