/*
 * Changes a browser's extensions and clears the cached list of them. Toggle and uninstall share
 * one path: the feature gate, mod_locate to check the ids and the folder, mod_lock_profile for
 * exclusive access, then the change for that kind of browser. The lock is released before
 * clear_browser_extensions_cache drops the cache entry and the durable snapshot, which could
 * otherwise still show the old state. Once the change is made, trouble with the cache or the
 * history is logged as a warning and the command still succeeds.
 */
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "context/booster_history.hpp"
#include "context/context.hpp"
#include "core/base/unicode.hpp"
#include "core/cache/cache.hpp"
#include "core/cache/cache_catalogue.hpp"
#include "core/i18n/lookup.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking.hpp"
#include "core/storage/durable_snapshot.hpp"
#include "core/windows/user_folder_rule.hpp"
#include "features/uninstaller/extensions/chromium.hpp"
#include "features/uninstaller/extensions/firefox.hpp"
#include "features/uninstaller/extensions/mod.hpp"
#include "features/uninstaller/extensions/mod_parts.hpp"
#include "features/uninstaller/history.hpp"

namespace pelmor::uninstaller::extensions {
namespace {

using mod_detail::kModTarget;
using mod_detail::mod_entry_line;
using mod_detail::mod_snapshot_lock;
using mod_detail::ModResponse;

// Wraps a plain text as an operation error of the Uninstaller domain, the form in which the
// commands answer.
core::DomainError mod_failure(std::string text) {
  return core::DomainError::uninstaller(core::AppError::operation(std::move(text)));
}

// Hands both feature keys to require_feature_flag and passes a refusal on in the Uninstaller
// domain. Toggle and uninstall call it first, so a refused call ends before the profile is looked
// up.
asio::awaitable<base::Result<void, core::DomainError>> mod_gate(commands::AppHandle app) {
  std::vector<std::string> keys = {"uninstaller", "uninstaller_browser_extensions"};
  auto allowed = co_await context::require_feature_flag(std::move(app), std::move(keys));
  if (!allowed) co_return base::Unexpected(core::DomainError::uninstaller(std::move(allowed.error())));
  co_return base::Result<void, core::DomainError>();
}

// The clock the backup names are read from.
const base::Clock& mod_clock(const commands::AppHandle& app) {
  // The reference is used after this local pointer is gone, so the clock has to be kept alive by
  // another owner.
  if (auto context = app.state().get<context::AppContext>()) return context->clock();
  return base::system_clock();
}

// One lock per profile folder, keyed by where the folder really lies (case folded), so that two
// spellings of one folder share it: a change reads, changes and writes the browser's files under
// it, and an overlapping change of the same profile waits instead of overwriting it.
class ModProfileLocks {
 public:
  // Returns the live lock for the key, or makes one. The map holds weak pointers, so a caller must
  // keep the returned pointer for as long as it holds the guard: if the entry expired earlier, the
  // next caller would get a second lock for the same folder.
  std::shared_ptr<runtime::RwLock> get(const std::string& key) {
    // Lookup and creation happen under one hold of the mutex, so two callers with a new key cannot
    // each create a lock.
    std::lock_guard guard(mutex_);
    // Clearing expired entries on each call keeps the map from growing with profiles that are no
    // longer in use.
    std::erase_if(locks_, [](const auto& item) { return item.second.expired(); });
    std::weak_ptr<runtime::RwLock>& slot = locks_[key];
    // For a new key operator[] has just made an empty weak_ptr, whose lock() gives null, so new
    // and expired entries take the same path.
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

// One table for the whole process: separate tables would hand out different locks for the same
// profile. The static is built on first use, which C++ makes safe across threads.
ModProfileLocks& mod_profile_locks() {
  static ModProfileLocks locks;
  return locks;
}

// Keeps a lock together with its write guard. Members are destroyed in reverse order, so the guard
// lets go while `lock` still keeps the RwLock alive; the order of the two fields matters.
struct ModProfileHold {
  std::shared_ptr<runtime::RwLock> lock;
  runtime::RwLock::WriteGuard guard;
};

// Waits for exclusive access to the profile's folder, which lasts until the returned object is
// destroyed. Both arguments are references and must stay valid for the whole wait.
asio::awaitable<ModProfileHold> mod_lock_profile(windows::FileSystem& files,
                                                 const std::string& profile) {
  const auto job = [&]() {
    // Falls back step by step: the resolved path, then the full path, then the text as given. Case
    // folding gives "C:\Data\P" and "c:\data\p" the same key.
    if (auto resolved = files.resolved_path(profile)) return base::case_fold(*resolved);
    if (auto full = files.full_path(profile)) return base::case_fold(*full);
    return base::case_fold(profile);
  };
  // std::ref passes the lambda without a copy. The lambda lives in this coroutine's frame, so the
  // frame has to outlast the blocking call.
  auto key = co_await runtime::run_blocking(std::ref(job));
  // If the blocking job itself fails, the folded text serves as the key and the change still runs
  // under a lock.
  std::shared_ptr<runtime::RwLock> lock =
      mod_profile_locks().get(key ? *key : base::case_fold(profile));
  // The table's own mutex is free again by now, so waiting for one profile does not hold up
  // callers that want another.
  runtime::RwLock::WriteGuard guard = co_await lock->write();
  co_return ModProfileHold{std::move(lock), std::move(guard)};
}

// The id and the browser and profile ids checked, and the location they name.
asio::awaitable<ExtensionsResult<ExtensionLocation>> mod_locate(windows::Machine& machine,
                                                               const std::string& extension_id,
                                                               const std::string& browser_id,
                                                               const std::string& profile_id) {
  // Both ids are checked before the lookup starts, so a malformed one is refused without a
  // blocking job.
  if (auto valid = validate_path_segment(browser_id, "browser_id"); !valid) {
    co_return base::Unexpected(mod_failure(std::move(valid.error())));
  }
  if (auto valid = validate_path_segment(extension_id, "extension_id"); !valid) {
    co_return base::Unexpected(mod_failure(std::move(valid.error())));
  }
  const auto job = [&]() { return resolve_extension_location(machine, browser_id, profile_id); };
  auto located = co_await runtime::run_blocking(std::ref(job));
  // This is a failure of the blocking job; an error of the lookup itself sits one layer further
  // in, in *located.
  if (!located) {
    co_return base::Unexpected(
        mod_failure("Task join error for profile lookup: " + located.error().message));
  }
  // The profile is found through LOCALAPPDATA or APPDATA, which any process of the user can point
  // at another user's profile or a system folder: the elevated change stays in a user's folder.
  if (*located) {
    // A failed lookup has no folder to judge: it skips this block, and its error leaves through
    // the final return.
    const auto judge = [&]() {
      return windows::user_folder_refusal(machine.file_system(), (*located)->profile_path,
                                          windows::system_folders(machine),
                                          windows::UserFolderUse::folder);
    };
    auto judged = co_await runtime::run_blocking(std::ref(judge));
    if (!judged) {
      co_return base::Unexpected(
          mod_failure("Task join error for profile lookup: " + judged.error().message));
    }
    // A value here is the reason for refusing; an empty optional lets the change go on.
    if (const std::optional<std::string>& refusal = *judged) {
      co_return base::Unexpected(mod_failure(
          "Refusing to change a browser profile outside the user's folders: " + *refusal));
    }
  }
  co_return std::move(*located);
}

}  // namespace

asio::awaitable<base::Result<void, std::string>> clear_browser_extensions_cache(
    commands::AppHandle app) {
  const std::shared_ptr<context::AppContext> context = app.state().get<context::AppContext>();
  // Without a context there is no cache to reach, and that counts as success.
  if (!context) co_return base::Result<void, std::string>();
  auto manager = context->cache_manager();
  // A context without a cache manager is an error, unlike the missing context above.
  if (!manager) {
    co_return base::Unexpected(
        "Failed to resolve cache manager: " +
        core::AppError::unexpected("Cache manager not initialized").display());
  }
  core::CacheSpec spec = core::caches::kBrowserExtensions.spec(context->cache_lifetimes());
  // The cache entry goes first, and a failure returns at once, before the snapshot is touched.
  if (auto cleared = co_await (*manager)->invalidate_cache_entry<ModResponse>(std::move(spec));
      !cleared) {
    co_return base::Unexpected("Failed to clear browser extensions cache: " +
                               cleared.error().display());
  }
  auto snapshot = context::browser_extensions_snapshot_path(*context);
  // Without a snapshot path there is no file to delete, so clearing the cache completes the work.
  if (!snapshot) co_return base::Result<void, std::string>();
  // Held until the function returns, so the deletion does not overlap with other work done under
  // mod_snapshot_lock.
  auto guard = co_await mod_snapshot_lock().write();
  if (auto deleted = co_await core::delete_durable_snapshot(*snapshot); !deleted) {
    co_return base::Unexpected(deleted.error().display());
  }
  co_return base::Result<void, std::string>();
}

// Clearing is the whole purpose here, so its failure is the command's answer; after a toggle or an
// uninstall it is merely logged.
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
  // app is passed as a copy, because the clock and the cache clearing below need it again.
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
  // Decided before the lock is taken, so a Firefox profile is refused without waiting for another
  // change to it.
  if (location->is_firefox_based) {
    PELMOR_LOG_WARN(kModTarget, "Firefox extension toggling is not supported for {}",
                    location->browser_name);
    co_return base::Unexpected(mod_failure(
        "Firefox extension toggling is not supported. Please use the Firefox Add-ons Manager."));
  }
  {
    // The inner block ends the hold before the cache is cleared, so another change to this profile
    // need not wait for that.
    ModProfileHold hold = co_await mod_lock_profile(machine->file_system(), location->profile_path);
    auto toggled = co_await toggle_chromium_extension(*machine, mod_clock(app),
                                                      location->profile_path, extension_id, enable);
    if (!toggled) co_return base::Unexpected(mod_failure(std::move(toggled.error())));
  }
  // The toggle has already succeeded, so a failed clearing is a warning; returning an error would
  // tell the caller that the change was not made.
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
  // Holds a placeholder error until one of the two removal branches below assigns the real
  // outcome.
  base::Result<BrowserExtension, std::string> removed =
      base::Unexpected(std::string("Extension removal did not run"));
  {
    // Held across the folder check and the removal, so another change made under this lock cannot
    // come between the two.
    ModProfileHold hold = co_await mod_lock_profile(files, location->profile_path);
    const std::string& folder = location->extensions_path;
    const auto has_folder = [&]() {
      // A link to a directory counts as present; a missing entry and a plain file both count as
      // absent.
      auto metadata = files.metadata(folder, windows::LinkMode::follow);
      return metadata && metadata->is_directory();
    };
    auto present = co_await runtime::run_blocking(std::ref(has_folder));
    // The first test catches a failed blocking job, which gets the same message as a folder that
    // is not there.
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
  // The hold's block has ended, so the lock is free by now. A failed removal returns here and
  // leaves the cache and the history alone.
  if (!removed) co_return base::Unexpected(mod_failure(std::move(removed.error())));
  if (auto cleared = co_await clear_browser_extensions_cache(app); !cleared) {
    PELMOR_LOG_WARN(kModTarget, "Failed to invalidate extensions cache after uninstall: {}",
                    mod_failure(std::move(cleared.error())).display());
  }
  // The caller's name wins whenever it is given, even if empty; next comes the name in the removed
  // record, and last the id. With no extension_name and an empty record name, an extension with
  // the id "abc" is recorded as "abc".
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
  // Built before name is moved into the history call below. Values pair with placeholders by
  // position, so "browser" receives the browser's id and not its display name.
  std::string description = i18n::translate_message(
      "uninstaller.extension_uninstalled", {"name", "browser"}, {name, browser_id});
  // The three ids go into the entry as they were passed in, beside the translated description.
  json::Value details = json::Value::object();
  details["browser_id"] = browser_id;
  details["profile_id"] = profile_id;
  details["extension_id"] = extension_id;
  std::optional<json::Value> recorded_details = std::move(details);
  // Failed removals have returned before this point without an entry, hence the fixed kSuccess.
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

namespace mod_detail {

// Binds the three change commands to the functions above. The name lists follow the order of the
// lambdas' parameters. Arguments arrive by value and are moved on, so a suspended command does not
// refer to strings of its caller.
void add_change_commands(commands::Registrar& commands) {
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
}

}  // namespace mod_detail

}  // namespace pelmor::uninstaller::extensions
