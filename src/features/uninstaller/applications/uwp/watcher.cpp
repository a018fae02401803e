/*
 * Turns package catalog changes into front-end events while at least one lease is held. Acquire
 * and release share one managed state, whose mutex guards both the watcher and the lease count. A
 * change travels from the watcher's callback through a weak handle to the emit function, which
 * converts it and hands it to the event sink. A successful acquire is to be paired with one
 * release; a failed one adds no lease and needs none.
 */
#include "features/uninstaller/applications/uwp/watcher.hpp"

#include <memory>
#include <utility>

#include "core/events.hpp"
#include "core/log/log.hpp"
#include "core/windows/machine.hpp"
#include "features/uninstaller/applications/uwp/events.hpp"

namespace pelmor::uninstaller {
namespace {

constexpr std::string_view kUwpWatcherLogTarget = "pelmor::uninstaller::applications::uwp::watcher";

// Makes the state on first use, then reads it back from the container, so the caller gets the
// registered object and not a private one with its own count.
std::shared_ptr<UwpPackageWatcherState> uwp_watcher_state(const commands::AppHandle& app) {
  if (auto state = app.state().get<UwpPackageWatcherState>()) return state;
  app.state().manage(std::make_shared<UwpPackageWatcherState>());
  return app.state().get<UwpPackageWatcherState>();
}

}  // namespace

UwpPackagesChangedEvent uwp_packages_changed_event(const windows::PackageChangeEvent& change) {
  UwpPackagesChangedEvent event;
  // There is no default branch: a kind outside these four would leave the event's initial kind in
  // place.
  switch (change.kind) {
    case windows::PackageChangeKind::kInstalling:
      event.kind = UwpPackageChangeKind::kInstalling;
      break;
    case windows::PackageChangeKind::kUpdating:
      event.kind = UwpPackageChangeKind::kUpdating;
      break;
    case windows::PackageChangeKind::kUninstalling:
      event.kind = UwpPackageChangeKind::kUninstalling;
      break;
    case windows::PackageChangeKind::kStatusChanged:
      event.kind = UwpPackageChangeKind::kStatusChanged;
      break;
  }
  event.package_full_name = change.full_name;
  event.is_complete = change.is_complete;
  event.progress = change.progress;
  event.activity_id = change.activity_id;
  event.error_code = change.error_code;
  return event;
}

// A change that cannot be delivered is logged and dropped; the watcher's callback gets no error
// and nothing is queued for a retry.
void emit_uwp_packages_changed(const commands::AppHandle& app,
                               const windows::PackageChangeEvent& change) {
  auto sink = app.state().get<core::EventSink>();
  if (!sink) {
    PELMOR_LOG_WARN(kUwpWatcherLogTarget, "Failed to emit UWP package change event",
                    log::field("error", std::string("no event sink")));
    return;
  }
  const UwpPackagesChangedEvent event = uwp_packages_changed_event(change);
  if (auto emitted = core::emit_event(*sink, kUwpPackagesChangedEventName, event); !emitted) {
    PELMOR_LOG_WARN(kUwpWatcherLogTarget, "Failed to emit UWP package change event",
                    log::field("error", emitted.error()));
  }
}

base::Result<void, std::string> acquire_uwp_watcher_lease(const commands::AppHandle& app) {
  std::shared_ptr<UwpPackageWatcherState> state = uwp_watcher_state(app);
  std::shared_ptr<windows::Machine> machine = app.state().get<windows::Machine>();
  std::optional<windows::PackageCatalogWatcher> ended;
  base::Result<void, std::string> answer;
  {
    std::lock_guard guard(state->mutex);
    const bool held = state->watcher.has_value();
    if (held && state->watcher->running()) {
      ++state->leases;
      PELMOR_LOG_DEBUG(kUwpWatcherLogTarget, "Reusing active UWP package watcher",
                       log::field("leases", static_cast<std::int64_t>(state->leases)));
      return {};
    }
    // Checked after the reuse branch, so a lease on a running watcher does not need the machine.
    if (!machine) return base::Unexpected(std::string("Machine not available"));
    // The callback holds the state weakly: the state holds the watcher that holds the callback.
    std::weak_ptr<commands::ManagedState> weak = app.weak_state();
    auto callback = std::make_shared<const windows::PackageChangeCallback>(
        [weak](const windows::PackageChangeEvent& change) {
          // Once the managed state is gone the lock yields null and the change is dropped.
          if (auto owner = weak.lock()) emit_uwp_packages_changed(commands::AppHandle(owner), change);
        });
    auto started = windows::start_package_catalog_watcher(machine, std::move(callback));
    // Neither the watcher nor the count has been touched yet, so after a failure the next acquire
    // tries again.
    if (!started) return base::Unexpected(started.error().display());
    if (held) {
      // The held watcher's thread has ended without watching: a new one takes its place and
      // the leases go on counting.
      ended = std::move(state->watcher);
      // Logs one more than the count because the increment comes below: with 2 leases on an ended
      // watcher, this acquire logs 3 and leaves 3.
      PELMOR_LOG_DEBUG(kUwpWatcherLogTarget, "Restarted ended UWP package catalog watcher",
                       log::field("leases", static_cast<std::int64_t>(state->leases + 1)));
    } else {
      PELMOR_LOG_DEBUG(kUwpWatcherLogTarget, "Started UWP package catalog watcher");
    }
    state->watcher = std::move(*started);
    ++state->leases;
  }
  // Stopped outside the lock, so other callers do not wait on the mutex meanwhile.
  if (ended) ended->stop();
  return answer;
}

void release_uwp_watcher_lease(const commands::AppHandle& app) {
  std::shared_ptr<UwpPackageWatcherState> state = uwp_watcher_state(app);
  std::optional<windows::PackageCatalogWatcher> stopping;
  {
    std::lock_guard guard(state->mutex);
    // The count is unsigned: decrementing it at 0 would wrap to a huge value and the watcher would
    // never reach its last release.
    if (state->leases == 0) {
      PELMOR_LOG_DEBUG(kUwpWatcherLogTarget,
                       "Ignoring UWP package watcher release without active lease");
      return;
    }
    --state->leases;
    if (state->leases > 0) {
      PELMOR_LOG_DEBUG(kUwpWatcherLogTarget, "UWP package watcher lease released",
                       log::field("leases", static_cast<std::int64_t>(state->leases)));
      return;
    }
    stopping = std::move(state->watcher);
    // A moved-from optional still has a value; without the reset the next acquire would take the
    // emptied watcher for a held one.
    state->watcher.reset();
  }
  if (stopping) stopping->stop();
}

}  // namespace pelmor::uninstaller
