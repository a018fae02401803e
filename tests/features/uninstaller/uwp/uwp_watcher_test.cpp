// The package-change watcher's leases through the commands: one catalog watcher for any number
// of leases, every catalog event forwarded as "uwp-packages-changed-event", and a watcher whose
// catalog could not be opened started again by the next lease.
#include <gtest/gtest.h>

#include <thread>

#include "core/log/testing/capture_output.hpp"
#include "features/uninstaller/applications/uwp/watcher.hpp"
#include "uwp_fixture.hpp"

namespace pelmor::uninstaller::testing {
namespace {

using windows::sim::SimCatalogEvent;

// Drives the watcher through its retain and release commands and checks the result from three
// sides: the simulated catalog's handler and open counts, the payloads the event sink accepted,
// and the captured log. Retaining only starts the watcher's thread, so the tests poll before they
// rely on its subscriptions, while after the last release they read the counts at once. The
// helpers that look into the watcher state take its mutex, because the lease count and the watcher
// are shared with the commands. Each test gives back the leases it took.
class UwpWatcherTest : public UwpCommandsTest {
 protected:
  // The watcher thread subscribes on its own; a bounded wait for it.
  bool handlers_become(std::size_t count) {
    // The 2000 sleeps of at least 1 ms each bound the wait at roughly two seconds or more. The
    // count must match exactly, so a number above the expected one also ends in false.
    for (int i = 0; i < 2000; ++i) {
      if (sim_->store_packages().registered_handlers() == count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  std::vector<std::string> payloads() {
    std::vector<std::string> out;
    // The sink's events pile up over the whole test, so callers count from its start and not from
    // their last call.
    for (const auto& emitted : events_->events()) {
      if (emitted.name == "uwp-packages-changed-event") out.push_back(emitted.payload);
    }
    return out;
  }
  bool watcher_running() {
    auto state = app_.state().get<UwpPackageWatcherState>();
    std::lock_guard guard(state->mutex);
    // Reads false both when no watcher was ever made and when one exists but its thread has ended.
    return state->watcher && state->watcher->running();
  }
  std::size_t leases() {
    auto state = app_.state().get<UwpPackageWatcherState>();
    std::lock_guard guard(state->mutex);
    return state->leases;
  }
};

TEST_F(UwpWatcherTest, LeasesShareOneWatcherThatTheLastReleaseStops) {
  log::testing::CaptureOutput capture;
  // A release without a lease changes nothing.
  EXPECT_EQ(ok("release_uwp_package_watcher"), nullptr);
  EXPECT_TRUE(capture.contains(log::Level::debug,
                               "Ignoring UWP package watcher release without active lease"));
  EXPECT_EQ(leases(), 0u);

  EXPECT_EQ(ok("retain_uwp_package_watcher"), nullptr);
  // The retain command can return before the thread has subscribed; without this wait the handler
  // and catalog counts below could be read too early.
  ASSERT_TRUE(handlers_become(4));
  EXPECT_EQ(ok("retain_uwp_package_watcher"), nullptr);
  EXPECT_EQ(capture.find(log::Level::debug, "Started UWP package catalog watcher").size(), 1u);
  const auto reused = capture.find(log::Level::debug, "Reusing active UWP package watcher");
  ASSERT_EQ(reused.size(), 1u);
  EXPECT_EQ(reused[0].field_text("leases"), "2");
  EXPECT_EQ(sim_->store_packages().open_catalogs(), 1u);

  EXPECT_EQ(ok("release_uwp_package_watcher"), nullptr);
  const auto released = capture.find(log::Level::debug, "UWP package watcher lease released");
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(released[0].field_text("leases"), "1");
  // One lease is left of two, so the handlers must all still be in place.
  EXPECT_EQ(sim_->store_packages().registered_handlers(), 4u);
  EXPECT_EQ(ok("release_uwp_package_watcher"), nullptr);
  // The last release waits for the thread, which removed its handlers and closed the catalog.
  EXPECT_EQ(sim_->store_packages().registered_handlers(), 0u);
  EXPECT_EQ(sim_->store_packages().open_catalogs(), 0u);
  EXPECT_EQ(leases(), 0u);

  // A retain after the stop starts a new watcher.
  EXPECT_EQ(ok("retain_uwp_package_watcher"), nullptr);
  // The capture is never cleared in this test, so the first start is counted along with this one.
  EXPECT_EQ(capture.find(log::Level::debug, "Started UWP package catalog watcher").size(), 2u);
  EXPECT_EQ(leases(), 1u);
  // Nothing waited for the new thread to subscribe, so this release may meet a watcher that is
  // still starting.
  EXPECT_EQ(ok("release_uwp_package_watcher"), nullptr);
}

TEST_F(UwpWatcherTest, EveryCatalogEventIsForwardedAsTheSystemGaveIt) {
  ASSERT_EQ(ok("retain_uwp_package_watcher"), nullptr);
  // Events are fired only when all four handlers are registered, or the early ones could be
  // missed.
  ASSERT_TRUE(handlers_become(4));
  windows::sim::SimStorePackage paint;
  paint.full_name = std::string(kPixelPaint);
  paint.name = "Contoso.PixelPaint";
  windows::sim::SimStorePackage old_paint = paint;
  old_paint.full_name = "Contoso.PixelPaint_3.2.0.0_x64__r7xk2mf0a1b2c";
  const auto guid = windows::parse_store_guid("{0a1b2c3d-0000-4000-8000-00000000000f}");
  SimCatalogEvent installing{.kind = windows::StoreCatalogEvent::kInstalling, .package = paint,
                             .progress = 12.5, .is_complete = false, .activity_id = guid,
                             .error_code = 0};
  SimCatalogEvent updating{.kind = windows::StoreCatalogEvent::kUpdating, .package = std::nullopt,
                           .source = old_paint, .progress = 100.0, .is_complete = true};
  // The payload carries the code as a signed 32-bit number: 0x80073CF1 is 2147958001 unsigned, and
  // less 4294967296 that gives -2147009295.
  SimCatalogEvent uninstalling{.kind = windows::StoreCatalogEvent::kUninstalling, .package = paint,
                               .error_code = static_cast<std::int32_t>(0x80073CF1u)};
  // A status change is reported as complete although nothing here sets that, and its progress of
  // 5.0 does not appear in the payload.
  SimCatalogEvent status{.kind = windows::StoreCatalogEvent::kStatusChanged, .package = paint,
                         .progress = 5.0};
  // With neither a package nor a source there is no name to report, so this event yields no
  // payload: five are fired and four arrive.
  SimCatalogEvent without_package{.kind = windows::StoreCatalogEvent::kInstalling};
  for (const SimCatalogEvent& event : {installing, updating, uninstalling, status, without_package}) {
    sim_->store_packages().fire(event);
  }
  const std::string paint_name(kPixelPaint);
  // There is no wait here, so the payloads must have reached the sink by the time fire returns.
  EXPECT_EQ(payloads(),
            (std::vector<std::string>{
                R"({"kind":"installing","packageFullName":")" + paint_name +
                    R"(","isComplete":false,"progress":12.5,"activityId":"0A1B2C3D-0000-4000-8000-00000000000F","errorCode":0})",
                // The update's target cannot be read: its source names it.
                R"({"kind":"updating","packageFullName":"Contoso.PixelPaint_3.2.0.0_x64__r7xk2mf0a1b2c","isComplete":true,"progress":100.0})",
                R"({"kind":"uninstalling","packageFullName":")" + paint_name +
                    R"(","isComplete":null,"errorCode":-2147009295})",
                R"({"kind":"statusChanged","packageFullName":")" + paint_name +
                    R"(","isComplete":true})"}));

  // A change the shell refuses is warned about and lost; the next one goes through.
  log::testing::CaptureOutput capture;
  events_->refuse_with("window closed");
  sim_->store_packages().fire(status);
  const auto refused = capture.find(log::Level::warn, "Failed to emit UWP package change event");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].field_text("error"), "window closed");
  events_->refuse_with("");
  sim_->store_packages().fire(status);
  // Four payloads from before and the one just accepted; the refused change is not among them and
  // is not sent again later.
  EXPECT_EQ(payloads().size(), 5u);

  // A removal through the command while watching reports its package; the list cache is cleared
  // by the removal.
  ASSERT_EQ(ok("uninstall_uwp_app", uninstall_args(kPixelPaint, "Pixel Paint")), nullptr);
  const std::vector<std::string> all = payloads();
  // The removal adds two payloads to the five, one at its start at index 5 and one at its
  // completion at index 6.
  ASSERT_EQ(all.size(), 7u);
  EXPECT_NE(all[5].find(R"("kind":"uninstalling","packageFullName":")" + paint_name),
            std::string::npos);
  EXPECT_NE(all[6].find(R"("isComplete":true,"progress":100.0)"), std::string::npos) << all[6];
  EXPECT_EQ(ok("release_uwp_package_watcher"), nullptr);
}

TEST_F(UwpWatcherTest, AWatcherWhoseCatalogFailedIsStartedAgainByTheNextLease) {
  log::testing::CaptureOutput capture;
  // The fault applies once, so the first watcher fails to open the catalog and the one started by
  // the second retain succeeds.
  sim_->add_fault({.call = "store_packages.open_catalog", .path = "", .code = 0x80040154, .times = 1, .hold = {}});
  ASSERT_EQ(ok("retain_uwp_package_watcher"), nullptr);
  // The thread ends with its WARN; the lease still counts.
  for (int i = 0; i < 2000 && !capture.contains(log::Level::warn, "UWP package catalog watcher stopped with error"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const auto stopped = capture.find(log::Level::warn, "UWP package catalog watcher stopped with error");
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_NE(stopped[0].field_text("error")->find("PackageCatalog::OpenForCurrentUser failed"),
            std::string::npos);
  EXPECT_EQ(leases(), 1u);
  // The warning can be logged shortly before the watcher counts as ended. A retain in that gap
  // could find it still running and reuse it, so the test waits for the end as well.
  for (int i = 0; i < 2000 && watcher_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_FALSE(watcher_running());
  ASSERT_EQ(ok("retain_uwp_package_watcher"), nullptr);
  EXPECT_TRUE(capture.contains(log::Level::debug, "Restarted ended UWP package catalog watcher"));
  ASSERT_TRUE(handlers_become(4));
  // The lease taken while the catalog failed was kept, so the second retain makes two and both
  // releases below are needed to stop the watcher.
  EXPECT_EQ(leases(), 2u);
  ASSERT_EQ(ok("release_uwp_package_watcher"), nullptr);
  ASSERT_EQ(ok("release_uwp_package_watcher"), nullptr);
  EXPECT_EQ(sim_->store_packages().registered_handlers(), 0u);
}

}  // namespace
}  // namespace pelmor::uninstaller::testing
