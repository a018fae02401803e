/*
 * Scans the user's browsers for profiles that hold extensions and registers the feature's
 * commands. A scan starts one blocking job per known browser plus two detection jobs, then one
 * more for a detected browser whose id is not among the known ones. Known and detected browsers
 * are both reduced to a ModBrowserPlan, which mod_scan_browser walks folder by folder. Jobs report
 * through a shared ModJob: the worker stores the result and signals, and the coroutine collects
 * the results in start order before sorting them. The jobs own shared pointers, so they may
 * outlast the coroutine.
 */
#include "features/uninstaller/extensions/mod.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "core/base/unicode.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking.hpp"
#include "core/runtime/signal.hpp"
#include "core/windows/path_text.hpp"
#include "core/windows/user_folder_rule.hpp"
#include "features/uninstaller/extensions/chromium.hpp"
#include "features/uninstaller/extensions/firefox.hpp"
#include "features/uninstaller/extensions/mod_parts.hpp"
#include "features/uninstaller/extensions/processes.hpp"

namespace pelmor::uninstaller::extensions {
namespace {

using mod_detail::kModTarget;

// One blocking job of the scan, awaited through its own signal.
template <class T>
struct ModJob {
  // Used in failure texts, as in "task 7 was cancelled".
  std::uint64_t id = 0;
  // Guards result, which a pool thread writes and the awaiting coroutine reads.
  std::mutex mutex;
  // Empty until the job has finished, thrown or been cancelled; a value here is what ends
  // mod_await's loop.
  std::optional<runtime::BlockingResult<T>> result;
  runtime::Signal signal;
};

// Ids start at 1 and are shared by the jobs that mod_start creates. Relaxed order is enough,
// because an id only has to be unique and orders no other memory.
std::uint64_t mod_next_task_id() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

// Hands the job to the blocking pool and returns its state; the caller picks up the outcome with
// mod_await. Caller and worker share the state, so a caller that gives up early still leaves the
// worker a valid place to write.
template <class T, class F>
std::shared_ptr<ModJob<T>> mod_start(F job) {
  auto state = std::make_shared<ModJob<T>>();
  state->id = mod_next_task_id();
  runtime::submit_blocking_detached([state, job = std::move(job)](bool run) mutable {
    // Cancelled is the starting value, so a call with `run` false still stores a result and wakes
    // the waiter instead of leaving it suspended.
    runtime::BlockingResult<T> out =
        base::Unexpected(runtime::BlockingError{runtime::BlockingError::Kind::kCancelled, ""});
    if (run) {
      // Exceptions become a kFailed result here: one that escaped would skip the store and the
      // signal below, and the waiter would not resume.
      try {
        out = job();
      } catch (const std::exception& error) {
        out = base::Unexpected(
            runtime::BlockingError{runtime::BlockingError::Kind::kFailed, error.what()});
      } catch (...) {
        // An exception of another type carries no text; the empty message later reads as "task 7
        // panicked".
        out = base::Unexpected(runtime::BlockingError{runtime::BlockingError::Kind::kFailed, ""});
      }
    }
    {
      std::lock_guard guard(state->mutex);
      state->result = std::move(out);
    }
    // Signalled after the result is stored and the mutex released, so a woken waiter finds the
    // value and does not queue for the lock.
    state->signal.notify_all();
  });
  return state;
}

// Suspends until the job's result is there and moves it out. Call it once per job: a second call
// would find the optional still engaged, but its value moved from.
template <class T>
asio::awaitable<runtime::BlockingResult<T>> mod_await(std::shared_ptr<ModJob<T>> job) {
  for (;;) {
    // The wait is created before the result is checked. In the reverse order a job finishing
    // between the check and the wait could signal unheard, and the coroutine would stay suspended.
    auto notified = job->signal.notified();
    {
      std::lock_guard guard(job->mutex);
      if (job->result) co_return std::move(*job->result);
    }
    // The guard's block has ended by now, so the mutex is not held across the suspension.
    co_await std::move(notified);
  }
}

// For id 7, kCancelled gives "task 7 was cancelled", a failure with the message "disk error" gives
// "task 7 panicked with message disk error", and one without a message gives "task 7 panicked".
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
  // Must hold a value before mod_scan_browser runs, which dereferences it unchecked.
  std::optional<std::string> root;
  // Joined to a profile folder to give the folder that holds its extensions.
  std::string extension_path_pattern;
  // Whether display names are looked up with read_chromium_profile_names; if not, they come from
  // profile_name.
  bool read_names = false;
  // Chooses which of the two readers goes through the extensions folder.
  bool firefox = false;
  // Turns a folder name into a display name when the names map has no entry for it.
  std::string (*profile_name)(std::string_view) = chromium_profile_name;
};

// Lists the profiles root and keeps a folder when it passes the name filter, has an extensions
// folder and yields at least one extension. A missing or refused root, a failed listing and a
// browser without such a profile give the same empty answer; the log tells them apart. The file
// calls block, so this belongs on a blocking thread.
std::optional<Browser> mod_scan_browser(windows::FileSystem& files,
                                        const windows::SystemFolders& system,
                                        runtime::ParallelPool& pool, const ModBrowserPlan& plan) {
  const std::string& root = *plan.root;
  if (!files.metadata(root, windows::LinkMode::follow)) {
    PELMOR_LOG_DEBUG(kModTarget, "Profiles path for {} does not exist: {}", plan.name, root);
    return std::nullopt;
  }
  // The folder comes from LOCALAPPDATA or APPDATA, the user's to point anywhere: the elevated scan
  // shows only what lies in the user's own folders.
  if (!listing_may_read(files, system, root,
                        "Skipping the profiles of " + plan.name + " outside the user's folders")) {
    return std::nullopt;
  }
  // Empty for a plan without read_names, which sends each lookup below to plan.profile_name.
  const std::map<std::string, std::string> names = plan.read_names
                                                       ? read_chromium_profile_names(files, root)
                                                       : std::map<std::string, std::string>{};
  std::vector<BrowserProfile> profiles;
  auto listing = files.list_directory(root);
  if (!listing) {
    // A failed listing leaves profiles empty, so it ends in the nullopt below and not in an error.
    PELMOR_LOG_WARN(kModTarget, "Failed to read profiles directory at {}", root);
  } else {
    for (const windows::DirectoryEntry& entry : *listing) {
      // Checked first, since entry.name goes into the path and into the returned record.
      if (entry.name_replaced) continue;
      const std::string profile_folder = windows::path_join(root, entry.name);
      // Links are followed, so a link to a directory counts as a profile folder. Plain files, and
      // entries gone since the listing, drop out here.
      auto metadata = files.metadata(profile_folder, windows::LinkMode::follow);
      if (!metadata || !metadata->is_directory()) continue;
      const std::string& folder_name = entry.name;
      // The two names are matched in their exact letter case, while a leading dot excludes a
      // folder whatever follows it.
      if (folder_name.starts_with('.') || folder_name == "Crashpad" ||
          folder_name == "System Profile") {
        continue;
      }
      const auto named = names.find(folder_name);
      std::string display = named != names.end() ? named->second : plan.profile_name(folder_name);
      const std::string extensions_folder =
          windows::path_join(profile_folder, plan.extension_path_pattern);
      // A profile without an extensions folder is passed over without a log line.
      auto extensions_metadata = files.metadata(extensions_folder, windows::LinkMode::follow);
      if (!extensions_metadata || !extensions_metadata->is_directory()) continue;
      std::vector<BrowserExtension> extensions =
          plan.firefox
              ? read_firefox_profile_extensions(files, pool, extensions_folder)
              : read_chromium_profile_extensions(files, pool, extensions_folder, profile_folder);
      if (extensions.empty()) continue;
      PELMOR_LOG_TRACE(kModTarget, "Found {} extensions in profile '{}' ({}) for {}",
                       extensions.size(), display, folder_name, plan.name);
      // display is moved here, so the trace line that prints it has to come first.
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

}  // namespace

// "apple" comes before "Banana", although by bytes 'B' (66) is below 'a' (97). When the lower-case
// forms agree, the original bytes decide: "Zoom" comes before "zoom". Equal is returned only for
// identical texts, so two different names have a fixed order.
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

// One generic comparison serves the three levels, as each of the types has a name. Entries with
// identical names stay in the order they arrived in.
void sort_browser_list(std::vector<Browser>& browsers) {
  auto by_name = [](const auto& x, const auto& y) {
    // Strictly less, as std::stable_sort requires; "<= 0" would break its ordering rule for equal
    // names.
    return compare_display_names(x.name, y.name) < 0;
  };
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
  // The temporary system folders live until the full expression ends, which covers the whole
  // synchronous call.
  return scan_known_browser(machine.environment(), machine.file_system(),
                            windows::system_folders(machine), pool, browser);
}

std::optional<Browser> scan_known_browser(windows::Environment& environment,
                                          windows::FileSystem& files,
                                          const windows::SystemFolders& system,
                                          runtime::ParallelPool& pool,
                                          const KnownBrowser& browser) {
  ModBrowserPlan plan;
  plan.id = std::string(browser.id);
  plan.name = std::string(browser.name);
  plan.icon = browser_icon(browser.id);
  plan.root = browser.profiles_root(environment);
  // Has to return here, because mod_scan_browser relies on a root being set.
  if (!plan.root) {
    PELMOR_LOG_WARN(kModTarget, "Could not get profiles path for {}", plan.name);
    return std::nullopt;
  }
  plan.extension_path_pattern = std::string(browser.extension_path_pattern);
  // The letter case of the pattern tells the two kinds apart: "Extensions" turns on the profile
  // names lookup, "extensions" selects the Firefox reader. Another pattern sets neither flag, so
  // that browser gets the Chromium reader with names from profile_name.
  plan.read_names = browser.extension_path_pattern == "Extensions";
  plan.firefox = browser.extension_path_pattern == "extensions";
  plan.profile_name = browser.profile_name;
  return mod_scan_browser(files, system, pool, plan);
}

std::optional<Browser> scan_detected_browser(windows::Machine& machine, runtime::ParallelPool& pool,
                                             const DetectedBrowser& browser) {
  return scan_detected_browser(machine.file_system(), windows::system_folders(machine), pool,
                               browser);
}

std::optional<Browser> scan_detected_browser(windows::FileSystem& files,
                                             const windows::SystemFolders& system,
                                             runtime::ParallelPool& pool,
                                             const DetectedBrowser& browser) {
  ModBrowserPlan plan;
  plan.id = browser.id;
  plan.name = browser.name;
  plan.icon = browser.icon;
  plan.root = browser.profiles_path;
  plan.extension_path_pattern = browser.extension_path_pattern;
  // Here the record's own flag decides, not the spelling of the pattern, which serves just as a
  // path.
  plan.read_names = !browser.is_firefox_based;
  plan.firefox = browser.is_firefox_based;
  plan.profile_name = browser.is_firefox_based ? firefox_profile_name : chromium_profile_name;
  return mod_scan_browser(files, system, pool, plan);
}

// Reads the machine's system folders on the blocking pool, then hands over to the overload below.
// A failed read ends the scan, since the profile folders could not be judged without them.
asio::awaitable<base::Result<BrowserExtensionsResponse, core::AppError>> scan_browser_extensions(
    std::shared_ptr<windows::Machine> machine, std::shared_ptr<runtime::ParallelPool> pool) {
  // The facilities live as long as the machine that holds them.
  std::shared_ptr<windows::Environment> environment(machine, &machine->environment());
  std::shared_ptr<windows::FileSystem> files(machine, &machine->file_system());
  // The system's folders the user's are judged against, read once for the whole scan.
  auto folders_job =
      mod_start<windows::SystemFolders>([machine] { return windows::system_folders(*machine); });
  auto folders = co_await mod_await(folders_job);
  if (!folders) {
    co_return base::Unexpected(
        core::AppError::operation("Failed to read the system folders: " +
                                  mod_task_failure(folders_job->id, folders.error())));
  }
  // The folders move into one shared const object, which the scan's jobs read side by side without
  // a lock.
  co_return co_await scan_browser_extensions(
      std::move(environment), std::move(files),
      std::make_shared<const windows::SystemFolders>(std::move(*folders)), std::move(pool));
}

// The known browsers and the two detections are started together; detected browsers are queued
// once both detections are in. A failed detection fails the whole scan, while a failed browser
// task costs only that browser.
asio::awaitable<base::Result<BrowserExtensionsResponse, core::AppError>> scan_browser_extensions(
    std::shared_ptr<windows::Environment> environment, std::shared_ptr<windows::FileSystem> files,
    std::shared_ptr<const windows::SystemFolders> system,
    std::shared_ptr<runtime::ParallelPool> pool) {
  PELMOR_LOG_INFO(kModTarget, "Starting browser extensions scan...");
  std::unordered_set<std::string> known_ids;
  // Filled from the whole table, installed or not, so a detected record with a known id is left to
  // the known row.
  for (const KnownBrowser& row : KNOWN_BROWSERS) known_ids.insert(std::string(row.id));

  using BrowserJob = std::shared_ptr<ModJob<std::optional<Browser>>>;
  std::vector<BrowserJob> tasks;
  for (const KnownBrowser& row : KNOWN_BROWSERS) {
    // The captures are copies: when a failed detection makes the coroutine return early, jobs
    // already started run on without touching its frame.
    tasks.push_back(mod_start<std::optional<Browser>>(
        [environment, files, system, pool, row]() -> std::optional<Browser> {
          if (!is_browser_installed(*environment, *files, row)) {
            PELMOR_LOG_TRACE(kModTarget, "{} is not installed, skipping.", row.name);
            return std::nullopt;
          }
          PELMOR_LOG_DEBUG(kModTarget, "Browser detected: {}. Scanning...", row.name);
          return scan_known_browser(*environment, *files, *system, *pool, row);
        }));
  }
  using DetectJob = std::shared_ptr<ModJob<std::vector<DetectedBrowser>>>;
  DetectJob chromium = mod_start<std::vector<DetectedBrowser>>([environment, files, system] {
    return detect_chromium_browsers(*environment, *files, *system);
  });
  DetectJob firefox = mod_start<std::vector<DetectedBrowser>>([environment, files, system] {
    return detect_firefox_browsers(*environment, *files, *system);
  });
  // Both detections are awaited before either is checked; if both fail, the Chromium error is the
  // one reported.
  auto chromium_found = co_await mod_await(chromium);
  auto firefox_found = co_await mod_await(firefox);
  if (!chromium_found) {
    co_return base::Unexpected(
        core::AppError::operation("Failed to detect Chromium browsers: " +
                                  mod_task_failure(chromium->id, chromium_found.error())));
  }
  if (!firefox_found) {
    co_return base::Unexpected(
        core::AppError::operation("Failed to detect Firefox browsers: " +
                                  mod_task_failure(firefox->id, firefox_found.error())));
  }
  for (const std::vector<DetectedBrowser>* list : {&*chromium_found, &*firefox_found}) {
    for (const DetectedBrowser& record : *list) {
      // Without this check a browser found both ways could appear twice in the answer.
      if (known_ids.contains(record.id)) {
        PELMOR_LOG_TRACE(kModTarget, "Skipping detected browser {} (already in hardcoded list)",
                         record.name);
        continue;
      }
      tasks.push_back(mod_start<std::optional<Browser>>([files, system, pool, record] {
        PELMOR_LOG_DEBUG(kModTarget, "Detected browser: {}. Scanning...", record.name);
        return scan_detected_browser(*files, *system, *pool, record);
      }));
    }
  }
  std::vector<Browser> browsers;
  // Awaiting in start order makes the unsorted list independent of which job finishes first. With
  // the stable sort below, a known browser therefore precedes a detected one of the same name.
  for (const BrowserJob& task : tasks) {
    auto result = co_await mod_await(task);
    // There are two layers: the outer result fails when the job threw or was cancelled, and the
    // inner optional is empty when the browser had nothing to show.
    if (!result) {
      PELMOR_LOG_ERROR(kModTarget, "Browser scan task panicked: {}",
                       mod_task_failure(task->id, result.error()));
      continue;
    }
    if (*result) browsers.push_back(std::move(**result));
  }
  sort_browser_list(browsers);
  PELMOR_LOG_INFO(kModTarget,
                  "Browser extensions scan complete. Found {} browsers with extensions.",
                  browsers.size());
  co_return BrowserExtensionsResponse{std::move(browsers)};
}

// Registers the list, change and process commands through one Registrar. The names listed with a
// command stand in the order of its lambda's parameters, so the two must be changed together.
commands::InstallFailures install_browser_extensions(commands::CommandTable& table,
                                                     commands::AppHandle& app) {
  (void)app;
  commands::Registrar commands(table);
  mod_detail::add_list_commands(commands);
  mod_detail::add_change_commands(commands);
  using StatusResult = ExtensionsResult<BrowserProcessesStatus>;
  commands.add("check_browser_processes", {"app"},
               [](commands::AppHandle app) -> asio::awaitable<StatusResult> {
                 co_return co_await check_browser_processes(std::move(app));
               });
  commands.add("terminate_browser_processes", {"app"},
               [](commands::AppHandle app) -> asio::awaitable<StatusResult> {
                 co_return co_await terminate_browser_processes(std::move(app));
               });
  commands.add(
      "terminate_specific_browser", {"app", "browser_id"},
      [](commands::AppHandle app, std::string browser_id) -> asio::awaitable<StatusResult> {
        co_return co_await terminate_specific_browser(std::move(app), std::move(browser_id));
      });
  commands.add(
      "check_specific_browser", {"app", "browser_id"},
      [](commands::AppHandle app, std::string browser_id) -> asio::awaitable<StatusResult> {
        co_return co_await check_specific_browser(std::move(app), std::move(browser_id));
      });
  // Takes the registrar as an rvalue, so it has to come after the last add.
  return std::move(commands).failures();
}

}  // namespace pelmor::uninstaller::extensions
