/*
 * Carries out cleanups of scan results: selected items are checked against the protected folders
 * and the record of scan findings, what passes is removed, and the counts are merged.
 * clean_scan_results_coordinated takes a semaphore permit for each result and starts a task, which
 * removes files and then registry findings on the blocking pool and sends its outcome back through
 * a channel. The findings record, and the semaphore when the application manages one, are shared
 * between requests. The dry run admits items through the same admit_cleanup_item, then only checks
 * and counts them.
 */
#include "features/cleaner/cleanup/coordinator.hpp"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>
#include <atomic>
#include <chrono>
#include <exception>
#include <thread>
#include <unordered_set>
#include <utility>

#include "core/log/log.hpp"
#include "core/runtime/blocking.hpp"
#include "core/windows/machine.hpp"
#include "features/cleaner/cleanup/file_cleaner.hpp"
#include "features/cleaner/cleanup/processor.hpp"
#include "features/cleaner/cleanup/registry_cleaner.hpp"
#include "features/cleaner/cleanup/target_guard.hpp"
#include "features/cleaner/scanner/exclusions.hpp"

namespace pelmor::cleaner {
namespace {

constexpr std::string_view kCleanupCoordinatorTarget =
    "pelmor::features::cleaner::cleanup::coordinator";

constexpr std::string_view kNotReported = "Cleanup target was not reported by a scan: ";

// The guard's folders, read once per application from its machine's SystemDrive and known
// folders.
struct ProtectedCleanupDirectories {
  std::vector<std::string> entries;
};

std::vector<std::string> protected_dirs_of(commands::ManagedState& state,
                                           windows::Machine& machine) {
  // Later calls answer from the managed list, so a change of the environment after the first call
  // is not seen.
  if (auto known = state.get<ProtectedCleanupDirectories>()) return known->entries;
  std::optional<std::string> drive;
  // Strictly: a value that is not valid Unicode is no drive, and "C:" is used.
  if (auto value = machine.environment().get_strict("SystemDrive"); value && *value) {
    drive = **value;
  }
  state.manage(std::make_shared<ProtectedCleanupDirectories>(ProtectedCleanupDirectories{
      protected_cleanup_directories(std::move(drive), windows::system_folders(machine))}));
  // A concurrent first caller may have registered first; the list is the registered one.
  return state.get<ProtectedCleanupDirectories>()->entries;
}

// A refused target costs one failure and the cleanup goes on with the next; the error itself ends
// in the log.
void skip_unsafe(const std::string& path, const core::DomainError& error,
                 CleanupResult& outcome) {
  PELMOR_LOG_WARN(kCleanupCoordinatorTarget, "Skipping unsafe cleanup target",
                  log::field("path", path), log::field("error", error.display()));
  add_saturating(outcome.summary.failed_count, 1);
}

core::DomainError not_reported(const std::string& path) {
  return core::DomainError::cleaner(core::AppError::operation(std::string(kNotReported) + path));
}

// hardware_concurrency may answer 0 when the number is unknown, which the clamp turns into 2. On
// 16 cores, 3 items give min(3, 8) = 3 threads and 100 items give 8. The calling thread is one of
// them, so remove_items starts one helper fewer.
std::size_t removal_threads(std::size_t items) {
  const std::size_t cores = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8);
  return std::min(items, cores);
}

struct Removals {
  std::vector<ScanResult> removed;
  std::vector<std::filesystem::path> failed;
};

// The removals of one scan result, spread over a few threads in no order, gathered in the order
// of the items. One item's exception fails that item alone.
Removals remove_items(windows::FileSystem& files, std::vector<ScanResult> items) {
  const std::size_t count = items.size();
  std::vector<std::optional<ItemRemoval>> outcomes(count);
  // fetch_add hands out each index once, so no two threads touch the same item or outcome slot and
  // neither vector needs a lock. With 3 items the values 0, 1 and 2 are work, and a thread that
  // draws 3 or more stops.
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
      // Copied before the item is moved into the removal, because the catch branches still need
      // the path.
      std::filesystem::path path = items[i].path;
      try {
        outcomes[i] = remove_cleanup_item(files, std::move(items[i]));
      } catch (const std::exception& error) {
        PELMOR_LOG_ERROR(kCleanupCoordinatorTarget, "Cleanup item removal ended by an exception",
                         log::field("path", scan_path_text(path)),
                         log::field("error", error.what()));
        outcomes[i] = std::move(path);
      } catch (...) {
        PELMOR_LOG_ERROR(kCleanupCoordinatorTarget, "Cleanup item removal ended by an exception",
                         log::field("path", scan_path_text(path)),
                         log::field("error", "an exception that is not a std::exception"));
        outcomes[i] = std::move(path);
      }
    }
  };
  {
    // The enclosing block matters: a jthread joins when it is destroyed, so leaving the block
    // waits for the helpers before the outcomes are read.
    std::vector<std::jthread> helpers;
    for (std::size_t i = 1; i < removal_threads(count); ++i) helpers.emplace_back(work);
    work();
  }
  Removals removals;
  // Each index was claimed once and the try and both catch branches fill its slot, so the
  // optionals hold a value here.
  for (std::optional<ItemRemoval>& outcome : outcomes) {
    if (auto* item = std::get_if<ScanResult>(&*outcome)) {
      removals.removed.push_back(std::move(*item));
    } else {
      removals.failed.push_back(std::move(std::get<std::filesystem::path>(*outcome)));
    }
  }
  return removals;
}

// How far a per-result task got: a task that ends by an exception still reports what it
// counted, and every selected item or registry finding not yet counted as failed.
struct ResultProgress {
  CleanupResult outcome;
  // to_count is the full number of selected items and registry findings; counted grows as they are
  // settled, removed or failed. Their difference is what an exception leaves open. With 5 selected
  // items and 2 findings to_count is 7; if one item is refused and the task then throws, 7 - 1 = 6
  // more failures join the one already counted.
  std::uint64_t to_count = 0;
  std::uint64_t counted = 0;
};

// Files first, then registry findings. The counts are written into the caller's progress instead
// of being returned, so they survive an exception thrown halfway.
asio::awaitable<void> clean_items_into(const CleanupCoordinator& coordinator,
                                       CleanupScanResult& result, ResultProgress& progress) {
  PELMOR_LOG_INFO(kCleanupCoordinatorTarget, "Cleaning items for scan result",
                  log::field("entry_name", result.entry_name),
                  log::field("item_count", result.items.size()),
                  log::field("registry_count", result.registry_keys.size()),
                  log::field("total_size", result.total_size));
  CleanupResult& outcome = progress.outcome;
  // Summed before any item is handled, so an exception at a later step finds the full number.
  for (const ScanResult& item : result.items) progress.to_count += item.selected ? 1 : 0;
  progress.to_count += result.registry_keys.size();

  std::vector<ScanResult> kept;
  for (ScanResult& item : result.items) {
    if (!item.selected) continue;
    const std::string path = scan_path_text(item.path);
    auto admitted = admit_cleanup_item(coordinator, std::move(item));
    if (!admitted) {
      skip_unsafe(path, admitted.error(), outcome);
      ++progress.counted;
    } else {
      kept.push_back(std::move(*admitted));
    }
  }

  // Read before the job moves the list away; the failure branch and the bookkeeping below both
  // need it.
  const std::uint64_t kept_count = kept.size();
  const auto removal_job = [&]() { return remove_items(*coordinator.files, std::move(kept)); };
  auto removals = co_await runtime::run_blocking(std::ref(removal_job));
  if (!removals) {
    PELMOR_LOG_ERROR(kCleanupCoordinatorTarget, "Cleaner file deletion task panicked",
                     log::field("error", removals.error().message),
                     log::field("entry_name", result.entry_name));
    add_saturating(outcome.summary.failed_count, kept_count);
    // With all kept items counted as failed, an empty Removals lets the next steps run with
    // nothing to forget or to add, and the registry findings still get their turn.
    removals = Removals{};
  }
  // Runs before process_category_results, which takes the removed items by move. Items that failed
  // are not forgotten, so a later request can still find them on record.
  for (const ScanResult& item : removals->removed) coordinator.findings->forget_item(item.path);
  progress.counted += kept_count;
  process_category_results(outcome, std::move(removals->removed), std::move(removals->failed),
                           result.category, result.high_level_category);

  if (result.registry_keys.empty()) co_return;
  std::vector<RegistryKeyResult> recorded;
  for (RegistryKeyResult& finding : result.registry_keys) {
    // Findings do not pass through admit_cleanup_item; a match in the findings record is what lets
    // them in.
    if (coordinator.findings->has_registry_finding(finding)) {
      recorded.push_back(std::move(finding));
    } else {
      skip_unsafe(finding.path, not_reported(finding.path), outcome);
      ++progress.counted;
    }
  }
  const std::uint64_t recorded_count = recorded.size();
  // The findings are lent to the job, not moved, because its answer is positions in this list.
  // With findings A, B and C, removed {0} and not_found {2}, A and C are forgotten below, while B,
  // if it failed, stays on record.
  const auto registry_job = [&]() {
    return clean_registry_keys_batched(*coordinator.registry, recorded);
  };
  auto cleaned = co_await runtime::run_blocking(std::ref(registry_job));
  if (!cleaned) {
    PELMOR_LOG_ERROR(kCleanupCoordinatorTarget, "Cleaner registry task panicked",
                     log::field("error", cleaned.error().message),
                     log::field("entry_name", result.entry_name));
    add_saturating(outcome.summary.failed_count, recorded_count);
  } else {
    add_saturating(outcome.summary.failed_count, cleaned->failed.size());
    // A key that was not found is gone already, so it leaves the record like a removed one and is
    // not counted as failed.
    for (const auto* positions : {&cleaned->removed, &cleaned->not_found}) {
      for (std::size_t index : *positions) {
        coordinator.findings->forget_registry_finding(recorded[index]);
      }
    }
  }
  progress.counted += recorded_count;
}

// Runs one per-result task and hands its outcome to the coordinator; the permit goes back
// after that, so a task counts as running until its outcome is in.
asio::awaitable<void> run_result_task(std::shared_ptr<const CleanupCoordinator> coordinator,
                                      CleanupScanResult result, CleanerSemaphore::Permit permit,
                                      std::shared_ptr<runtime::Channel<CleanupResult>> outcomes) {
  CleanupResult outcome =
      co_await clean_scan_result_items(std::move(coordinator), std::move(result), permit);
  (void)outcomes->try_send(std::move(outcome));
}

}  // namespace

// The permit held so far is given back first: overwriting tokens_ alone would lose its token and
// lower the limit for good. The moved-from permit is left empty and has nothing to return.
CleanerSemaphore::Permit& CleanerSemaphore::Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    release();
    tokens_ = std::move(other.tokens_);
  }
  return *this;
}

// An empty permit, moved from or already released, returns nothing, and the reset at the end keeps
// one permit from returning two tokens. The channel has room, as its capacity equals the number of
// tokens made at construction.
void CleanerSemaphore::Permit::release() {
  if (!tokens_) return;
  char token = 0;
  (void)tokens_->try_send(std::move(token));
  tokens_.reset();
}

// The semaphore is a channel filled with one token for each permit: receiving a token takes a
// permit and sending it gives the permit back. The value of the char means nothing.
CleanerSemaphore::CleanerSemaphore(std::size_t permits)
    : tokens_(std::make_shared<runtime::Channel<char>>(permits)) {
  for (std::size_t i = 0; i < permits; ++i) {
    char token = 0;
    (void)tokens_->try_send(std::move(token));
  }
}

asio::awaitable<std::optional<CleanerSemaphore::Permit>> CleanerSemaphore::acquire() {
  if (tokens_->is_closed()) co_return std::nullopt;
  auto token = co_await tokens_->receive();
  // Closing is tested again after the wait, since the channel may have been closed meanwhile. An
  // empty answer means closed, not busy: while permits are merely in use, the caller waits.
  if (!token || tokens_->is_closed()) co_return std::nullopt;
  co_return Permit(tokens_);
}

core::DomainResult<CleanupCoordinator> make_cleanup_coordinator(commands::AppHandle app) {
  const std::shared_ptr<windows::Machine> machine = app.state().get<windows::Machine>();
  if (!machine) {
    return base::Unexpected(
        core::DomainError::cleaner(core::AppError::unexpected("No machine to clean")));
  }
  std::shared_ptr<CleanerSemaphore> semaphore = app.state().get<CleanerSemaphore>();
  // Without a managed semaphore the limit holds only among the tasks of this one coordinator.
  if (!semaphore) semaphore = std::make_shared<CleanerSemaphore>();
  // The file system and the registry are plain pointers into the machine, and the local shared
  // pointer ends with this function. The machine must therefore stay managed by the application
  // while a coordinator is in use.
  CleanupCoordinator coordinator{.app = app,
                                 .semaphore = std::move(semaphore),
                                 .files = &machine->file_system(),
                                 .registry = &machine->registry(),
                                 .findings = scan_findings_of(app.state()),
                                 .protected_dirs = protected_dirs_of(app.state(), *machine)};
  return coordinator;
}

asio::awaitable<CleanupResult> clean_scan_result_items(
    std::shared_ptr<const CleanupCoordinator> coordinator, CleanupScanResult result,
    const CleanerSemaphore::Permit& permit) {
  // Held through the removals, the bookkeeping and the registry cleaning.
  (void)permit;
  ResultProgress progress;
  std::string failure;
  // Exceptions stop here because the task is detached: one that escaped would leave no outcome in
  // the channel, and the coordinated clean would go on waiting for it.
  try {
    co_await clean_items_into(*coordinator, result, progress);
  } catch (const std::exception& error) {
    failure = error.what();
  } catch (...) {
    failure = "an exception that is not a std::exception";
  }
  if (!failure.empty()) {
    PELMOR_LOG_ERROR(kCleanupCoordinatorTarget, "Cleaner task panicked",
                     log::field("error", failure), log::field("entry_name", result.entry_name));
    add_saturating(progress.outcome.summary.failed_count, progress.to_count - progress.counted);
  }
  co_return std::move(progress.outcome);
}

// Takes the item by value and gives it back only when both checks pass: the protected folders
// first, then the scan record.
core::DomainResult<ScanResult> admit_cleanup_item(const CleanupCoordinator& coordinator,
                                                  ScanResult item) {
  if (auto checked = validate_cleanup_target(item, coordinator.protected_dirs); !checked) {
    return base::Unexpected(std::move(checked.error()));
  }
  const std::optional<std::uint64_t> size =
      coordinator.findings->reported_size(item.path, item.is_directory);
  if (!size) return base::Unexpected(not_reported(scan_path_text(item.path)));
  // The size that came with the request is replaced by the recorded one, so the counts rest on
  // what the scan measured. An item sent with size 0 but recorded with 500 is counted with 500.
  item.size = *size;
  return item;
}

// Goes through the results one after another on the calling thread and takes no permit, as nothing
// is removed. Registry findings are not looked at, so the counts are those of the items alone.
CleanupResult simulate_scan_results_cleanup(const CleanupCoordinator& coordinator,
                                            std::vector<CleanupScanResult> results) {
  drop_repeated_items(results);
  CleanupResult simulated;
  for (CleanupScanResult& scanned : results) {
    std::vector<ScanResult> removable;
    for (ScanResult& item : scanned.items) {
      if (!item.selected) continue;
      const std::string path = scan_path_text(item.path);
      auto admitted = admit_cleanup_item(coordinator, std::move(item));
      if (!admitted) {
        PELMOR_LOG_DEBUG(kCleanupCoordinatorTarget, "Dry run skips unsafe cleanup target",
                         log::field("path", path), log::field("error", admitted.error().display()));
        add_saturating(simulated.summary.failed_count, 1);
      } else if (auto checked = check_cleanup_item(*coordinator.files, *admitted); !checked) {
        PELMOR_LOG_DEBUG(kCleanupCoordinatorTarget, "Dry run finds cleanup target not removable",
                         log::field("path", path), log::field("error", checked.error().display()));
        add_saturating(simulated.summary.failed_count, 1);
      } else {
        removable.push_back(std::move(*admitted));
      }
    }
    simulate_category_cleanup(simulated, removable, scanned.category, scanned.high_level_category);
  }
  return simulated;
}

// The set spans all results, so the first selected item with a path stays and later ones go,
// whichever result they are in. Unselected items are kept and not entered in the set: if the first
// result lists a path unselected and the second selects it, the second is still cleaned. A second
// pass over the same list drops nothing.
void drop_repeated_items(std::vector<CleanupScanResult>& results) {
  std::unordered_set<std::string> seen;
  for (CleanupScanResult& result : results) {
    std::erase_if(result.items, [&](const ScanResult& item) {
      return item.selected && !seen.insert(path_match_key(scan_path_text(item.path))).second;
    });
  }
}

asio::awaitable<core::DomainResult<CleanupResult>> clean_scan_results_coordinated(
    std::shared_ptr<const CleanupCoordinator> coordinator, std::vector<CleanupScanResult> results) {
  PELMOR_LOG_INFO(kCleanupCoordinatorTarget, "Starting cleanup of scan results",
                  log::field("result_count", results.size()));
  drop_repeated_items(results);
  const auto started = std::chrono::steady_clock::now();
  if (results.empty()) co_return CleanupResult{};
  // Room for one outcome from each result. The outcomes are received only after the last task has
  // started, and tasks send without waiting; with less room an outcome could be dropped and the
  // receiving loop would wait for it without end.
  const auto outcomes = std::make_shared<runtime::Channel<CleanupResult>>(results.size());
  const auto executor = co_await asio::this_coro::executor;
  std::size_t started_tasks = 0;
  for (CleanupScanResult& result : results) {
    // Awaited before each start, so waiting results have no task yet. With 10 results and 4 free
    // permits, four tasks start at once and the fifth starts when a permit comes back, which may
    // also come from another request sharing the semaphore.
    std::optional<CleanerSemaphore::Permit> permit = co_await coordinator->semaphore->acquire();
    if (!permit) {
      co_return base::Unexpected(core::DomainError::cleaner(
          core::AppError::unexpected("Cleanup semaphore closed unexpectedly")));
    }
    // The task owns its result, its permit and a share of the coordinator and the channel, so it
    // depends on nothing in this frame.
    asio::co_spawn(executor,
                   run_result_task(coordinator, std::move(result), std::move(*permit), outcomes),
                   asio::detached);
    ++started_tasks;
  }
  CleanupResult merged;
  // Outcomes arrive in the order the tasks finish, not in the order of the results; one is awaited
  // for each task started.
  for (std::size_t i = 0; i < started_tasks; ++i) {
    auto outcome = co_await outcomes->receive();
    if (!outcome) break;
    merge_cleanup_result(merged, std::move(*outcome));
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  PELMOR_LOG_INFO(kCleanupCoordinatorTarget, "Finished cleaning scan results",
                  log::field("duration_ms", static_cast<std::uint64_t>(elapsed.count())),
                  log::field("file_count", merged.summary.file_count),
                  log::field("folder_count", merged.summary.folder_count),
                  log::field("total_size", merged.summary.total_size),
                  log::field("failed_count", merged.summary.failed_count));
  co_return merged;
}

}  // namespace pelmor::cleaner
