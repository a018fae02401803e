// The update check and installation against a loopback server, with the real HTTP client.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "core/log/testing/capture_output.hpp"
#include "features/updater/service.hpp"
#include "fixture.hpp"

namespace pelmor::updater {
namespace {

using testing::UpdaterFixture;
using http::testing::ScriptedResponse;

// Runs checks, downloads and installations over HTTP against a loopback server and compares the
// returned result, the stored state, the log and what reached the installer. offer() publishes a
// release, source() gives the client that asks for it, check_and_store keeps the answer in
// UpdaterState, and install_pending_update uses that answer or checks again if there is none. The
// state is shared by these calls and admits one installation at a time. Routes, keys, headers and
// installers are changed before source() is called where they are to affect it.
constexpr std::string_view kExe = "MZ this is the new version";

using UpdateCheck = UpdaterFixture;

TEST_F(UpdateCheck, FindsANewerReleaseAndStoresIt) {
  // A pre-release counts as newer here because 1.1 is above 1.0; the suffix only matters between
  // equal numbers.
  offer("1.1.0-beta.2", std::string(kExe));
  UpdaterState state("1.0.0");
  // Created before the call, since its lines are searched for afterwards.
  log::testing::CaptureOutput capture;
  auto info = check_and_store(*source(), state, "1.0.0");
  ASSERT_TRUE(info) << info.error().display();
  EXPECT_EQ(*info, (UpdateInfo{true, "1.1.0-beta.2", "1.0.0", "Fixes",
                               "2024-05-01 10:00:00.0 +00:00:00"}));
  // The state holds the same record the caller received, so both describe one check.
  EXPECT_EQ(state.get_status(), (UpdateStatus{true, *info, DownloadStatus::kIdle}));
  EXPECT_TRUE(capture.contains(log::Level::info, "Checking for updates..."));
  const auto request = server->requests().at(0);
  // The number is that of the running version, not of the one on offer.
  EXPECT_EQ(request.headers.find("User-Agent"), "pelmor-updater/1.0.0");
}

TEST_F(UpdateCheck, NoNewerReleaseAndTheStartupCheck) {
  // The same version is not an update.
  offer("1.0.0", std::string(kExe));
  UpdaterState state("1.0.0");
  auto info = check_and_store(*source(), state, "1.0.0");
  ASSERT_TRUE(info);
  EXPECT_EQ(*info, (UpdateInfo{false, std::nullopt, "1.0.0", std::nullopt, std::nullopt}));
  // check_and_store keeps the negative answer as a record with available set to false.
  EXPECT_EQ(state.get_status().update_info, *info);

  log::testing::CaptureOutput capture;
  run_startup_update_check(*source(), state, "1.0.0");
  // The startup check differs from the one above: when it finds nothing, it leaves no record at
  // all.
  EXPECT_EQ(state.get_status(), (UpdateStatus{false, std::nullopt, DownloadStatus::kIdle}));
  EXPECT_TRUE(capture.contains(log::Level::info, "No updates available on startup (current version: 1.0.0)"));

  offer("2.0.0", std::string(kExe));
  run_startup_update_check(*source(), state, "1.0.0");
  EXPECT_TRUE(state.get_status().update_available);
  EXPECT_TRUE(capture.contains(log::Level::info, "Update available on startup: 2.0.0 (current: 1.0.0)"));
}

TEST_F(UpdateCheck, AFailedCheckLeavesTheStoredUpdate) {
  offer("1.1.0", std::string(kExe));
  UpdaterState state("1.0.0");
  ASSERT_TRUE(check_and_store(*source(), state, "1.0.0"));
  // Taken before the server turns bad, to show that neither of the failing checks below touches
  // the status.
  const UpdateStatus before = state.get_status();
  // Replaces the description that offer() had published, so the next check gets an error answer
  // from a server that is still reachable.
  server->route(std::string(testing::kDescriptionPath), ScriptedResponse::text(503, "busy"));
  log::testing::CaptureOutput capture;
  auto failed = check_and_store(*source(), state, "1.0.0");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().display().starts_with(
      "Operation failed: Failed to check for updates: "))
      << failed.error().display();
  EXPECT_EQ(state.get_status(), before);
  EXPECT_TRUE(capture.contains(log::Level::error,
                               "Failed to check for updates: Operation failed: Failed to check"));
  // The startup check logs and returns.
  run_startup_update_check(*source(), state, "1.0.0");
  // The startup check returns nothing to its caller, so the log is the only place where its
  // failure can be seen.
  EXPECT_TRUE(capture.contains(log::Level::error, "Failed to initialize updater: "));
  EXPECT_EQ(state.get_status(), before);
}

TEST_F(UpdateCheck, RollbackMatchesTheVersionTextExactly) {
  // A rollback goes down from 1.0.0, so the usual test for a newer version must not apply here.
  offer("0.9.0", std::string(kExe));
  auto older = source()->check_rollback("0.9.0", {});
  ASSERT_TRUE(older);
  // There are two layers: the result tells whether the check worked, and the value inside it
  // whether a matching release was found.
  ASSERT_TRUE(*older);
  EXPECT_EQ((**older)->version(), "0.9.0");
  // 1.2.3+1 and 1.2.3 have equal precedence, so only a comparison of the texts tells them apart.
  // The mismatch is an empty answer, not an error.
  offer("1.2.3+1", std::string(kExe));
  auto differs = source()->check_rollback("1.2.3", {});
  ASSERT_TRUE(differs);
  EXPECT_FALSE(*differs);
  // Endpoints passed by the caller go through the same address rule: plain http to another host is
  // refused.
  auto refused = source()->check_rollback("1.2.3", {"http://updates.example.com/x.json"});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().display().starts_with(
      "Operation failed: Invalid rollback endpoints: Invalid endpoint URL: "));
}

using UpdateInstall = UpdaterFixture;

TEST_F(UpdateInstall, InstallsTheStoredUpdateWithoutAskingAgain) {
  offer("1.1.0", std::string(kExe));
  UpdaterState state("1.0.0");
  // One source serves both the check and the install, so the request count below covers the two
  // together.
  const auto updates = source();
  ASSERT_TRUE(check_and_store(*updates, state, "1.0.0"));
  log::testing::CaptureOutput capture;
  ASSERT_TRUE(install_pending_update(*updates, state));
  // One request for the description means the install used the stored handle and did not check
  // again.
  EXPECT_EQ(requests_to(testing::kDescriptionPath), 1u);
  EXPECT_EQ(installer->all(), std::vector<std::string>{std::string(kExe)});
  EXPECT_EQ(exits, 1);
  // Success clears the record too, so the installed version is no longer shown as available.
  EXPECT_EQ(state.get_status(), (UpdateStatus{false, std::nullopt, DownloadStatus::kIdle}));
  // The package is fetched last, so its request is at the back.
  const auto package = server->requests().back();
  EXPECT_EQ(package.headers.find("Accept"), "application/octet-stream");
  EXPECT_EQ(package.headers.find("User-Agent"), "pelmor-updater/1.0.0");
  const auto progress = capture.find(log::Level::debug, "Download progress: ");
  ASSERT_FALSE(progress.empty());
  for (const auto& line : progress) {
    // kExe has 26 bytes, so the lines end in " / Some(26)"; the total comes from the length the
    // server announced.
    EXPECT_TRUE(line.message.ends_with(" / Some(" + std::to_string(kExe.size()) + ")"))
        << line.message;
  }
  EXPECT_TRUE(capture.contains(log::Level::info, "Update download completed, installing..."));
}

TEST_F(UpdateInstall, OneInstallationAtATime) {
  offer("1.1.0", std::string(kExe));
  UpdaterState state("1.0.0");
  ASSERT_TRUE(state.begin_installation());  // another installation runs
  // The refusal comes before any network traffic, as the request count of 0 below shows.
  auto second = install_pending_update(*source(), state);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().display(),
            "Operation failed: An update installation is already in progress");
  // The refused call must not end the installation it collided with, so the status is still
  // installing.
  EXPECT_EQ(state.get_status().download_status, DownloadStatus::kInstalling);
  EXPECT_TRUE(installer->all().empty());
  EXPECT_EQ(server->request_count(), 0u);
}

// An installer whose first launch waits until the test lets it go: the installation is held
// while it runs. Later launches are recorded and return at once.
class HeldInstaller final : public PackageInstaller {
 public:
  base::Result<void, std::string> launch(std::string_view package) override {
    // fetch_add returns the value before the addition, so exactly one caller sees 0, even if two
    // arrive together.
    const bool first = launches.fetch_add(1) == 0;
    if (first) {
      // A promise can be set only once and a second set_value would throw, so this stays inside
      // the branch for the first launch.
      entered.set_value();
      released.wait();
    }
    (void)package;
    return {};
  }
  // Atomic because the test thread reads it while the installation runs on another.
  std::atomic<int> launches{0};
  std::promise<void> entered;
  // Has to be assigned before the first launch, as waiting on a shared_future without a state is
  // undefined.
  std::shared_future<void> released;
};

TEST_F(UpdateInstall, ClearingThePendingUpdateDuringAnInstallationLeavesItTheOnlyOne) {
  offer("1.1.0", std::string(kExe));
  std::promise<void> release;
  auto held = std::make_shared<HeldInstaller>();
  held->released = release.get_future().share();
  // Takes the place of the fixture's recording installer and is set before source() is called.
  machine_installer = held;
  UpdaterState state("1.0.0");
  const auto updates = source();
  ASSERT_TRUE(check_and_store(*updates, state, "1.0.0"));
  // launch::async forces a thread of its own; a deferred call would not start until get(), and the
  // wait below would run out. The lambda refers to updates and state, which must outlive it.
  auto first = std::async(std::launch::async, [&] { return install_pending_update(*updates, state); });
  ASSERT_EQ(held->entered.get_future().wait_for(std::chrono::seconds(60)),
            std::future_status::ready);

  // While the first installs: the pending update is cleared, a check finds the update again,
  // and a second installation is asked for.
  state.clear_pending();
  EXPECT_EQ(state.get_status().download_status, DownloadStatus::kInstalling);
  // The check itself may succeed during an installation and stores a fresh handle; only the status
  // stays as it was.
  EXPECT_TRUE(check_and_store(*updates, state, "1.0.0"));
  EXPECT_EQ(state.get_status().download_status, DownloadStatus::kInstalling);
  // A handle is available again at this point, so it is the running installation that refuses this
  // call, not a lack of something to install.
  auto second = install_pending_update(*updates, state);
  EXPECT_FALSE(second);
  // error() is read only if there is one, since the EXPECT above lets the test go on after a
  // failure.
  if (!second) {
    EXPECT_EQ(second.error().display(),
              "Operation failed: An update installation is already in progress");
  }
  EXPECT_EQ(held->launches, 1);

  // (No assertion may leave before this: the first installation waits for it.)
  release.set_value();
  ASSERT_TRUE(first.get());
  EXPECT_EQ(held->launches, 1);
  // The end of the first installation also drops the update that the check found in the meantime.
  EXPECT_EQ(state.get_status(), (UpdateStatus{false, std::nullopt, DownloadStatus::kIdle}));
}

TEST_F(UpdateInstall, ChecksAgainWhenNothingIsStored) {
  UpdaterState state("1.0.0");
  offer("1.0.0", std::string(kExe));
  log::testing::CaptureOutput capture;
  // Nothing was stored, so the install makes its own check; 1.0.0 is not newer than itself, and
  // the call ends in an error.
  auto none = install_pending_update(*source(), state);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "Operation failed: No updates available");
  EXPECT_TRUE(capture.contains(log::Level::warn, "No cached update available, re-checking for updates"));
  // The failed attempt gives its place back, otherwise the install below would be refused as
  // already in progress.
  EXPECT_EQ(state.get_status().download_status, DownloadStatus::kIdle);

  offer("1.0.1", std::string(kExe));
  // The same state works again, and the check and the installation both happen within this one
  // call.
  ASSERT_TRUE(install_pending_update(*source(), state));
  EXPECT_EQ(installer->all().size(), 1u);
}

struct DownloadCase {
  // Serves as the test name, so it must be unique and hold only letters, digits and underscores;
  // the test body also compares it with "installer_fails".
  std::string name;
  std::function<void(UpdaterFixture&)> arrange;
  std::string error;     // empty: installed
  bool completion_line;  // "Update download completed, installing..." logged
  // Empty leaves the progress lines unchecked; otherwise each of them must end with this text.
  std::string progress_suffix;
};

class DownloadTest : public UpdaterFixture, public ::testing::WithParamInterface<DownloadCase> {};

TEST_P(DownloadTest, EachAnswer) {
  const DownloadCase& c = GetParam();
  UpdaterFixture& f = *this;
  f.offer("1.1.0", std::string(kExe));
  // Runs after offer(), so a route set here replaces the published package, and before source(),
  // so a new key becomes the trusted one while the package still carries the old key's signature.
  c.arrange(f);
  UpdaterState state("1.0.0");
  const auto updates = f.source();
  ASSERT_TRUE(check_and_store(*updates, state, "1.0.0"));
  log::testing::CaptureOutput capture;
  auto installed = install_pending_update(*updates, state);
  EXPECT_EQ(state.get_status().download_status, DownloadStatus::kIdle);
  // The line reports the end of the transfer, not a good package: it is logged before the
  // signature is checked, so the cases with a bad signature or another key expect it too.
  EXPECT_EQ(capture.contains(log::Level::info, "Update download completed, installing..."),
            c.completion_line);
  if (!c.progress_suffix.empty()) {
    const auto progress = capture.find(log::Level::debug, "Download progress: ");
    EXPECT_FALSE(progress.empty());
    for (const auto& line : progress) EXPECT_TRUE(line.message.ends_with(c.progress_suffix)) << line.message;
  }
  if (c.error.empty()) {
    ASSERT_TRUE(installed) << installed.error().display();
    EXPECT_EQ(f.installer->all().size(), 1u);
    return;
  }
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().display(),
            "Operation failed: Failed to download and install update: " + c.error);
  // Only a verified package reaches the installer.
  EXPECT_EQ(f.installer->all().size(), c.name == "installer_fails" ? 1u : 0u);
  // The program is asked to end only after a successful launch, so a refusing installer leaves it
  // running.
  EXPECT_EQ(f.exits, 0);
  // The handle is gone, the last check's record stays.
  EXPECT_TRUE(state.get_status().update_available);
  // The handle was used up by the failed attempt; a further install has to check again, although
  // the status still shows the update.
  EXPECT_FALSE(state.take_pending_update());
}

// Sets only the body and leaves the other fields at their defaults, so a case changes just what it
// is about.
ScriptedResponse download_body(std::string body) {
  ScriptedResponse response;
  response.body = std::move(body);
  return response;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, DownloadTest,
    ::testing::Values(
        DownloadCase{"not_found",
                     [](UpdaterFixture& f) {
                       f.server->route("/packages/setup.exe", ScriptedResponse::text(404, "no"));
                     },
                     "Download request failed with status: 404 Not Found", false, {}},
        DownloadCase{"chunked_without_length",
                     [](UpdaterFixture& f) {
                       auto response = download_body(std::string(kExe));
                       response.framing = ScriptedResponse::Framing::kChunked;
                       // The 26 bytes go out as five chunks of 5 and one of 1. No total is
                       // announced, hence the " / None" in the progress lines.
                       response.chunk_size = 5;
                       response.delay_mid_body = std::chrono::milliseconds(30);
                       f.server->route("/packages/setup.exe", std::move(response));
                     },
                     "", true, " / None"},
        DownloadCase{"ended_by_close",
                     [](UpdaterFixture& f) {
                       auto response = download_body(std::string(kExe));
                       // The end of the connection marks the end of the body, so the length is
                       // unknown here too, yet the package must still arrive whole to pass
                       // verification.
                       response.framing = ScriptedResponse::Framing::kClose;
                       f.server->route("/packages/setup.exe", std::move(response));
                     },
                     "", true, " / None"},
        DownloadCase{"bad_signature",
                     [](UpdaterFixture& f) {
                       // The description with its signature stays as offered; only the bytes
                       // behind the address change.
                       f.server->route("/packages/setup.exe",
                                       download_body("MZ a package nobody signed"));
                     },
                     "Signature verification failed", true, {}},
        DownloadCase{"other_key",
                     [](UpdaterFixture& f) { f.key = testing::TestKey::make(); },
                     "The signature was made with a different key than the trusted one", true, {}},
        DownloadCase{"too_large",
                     [](UpdaterFixture& f) {
                       auto response = download_body(std::string(kExe));
                       // The real body has just 26 bytes, so the refusal rests on the announced
                       // length alone and the completion line never appears.
                       response.headers.add("Content-Length", "300000000");
                       f.server->route("/packages/setup.exe", std::move(response));
                     },
                     "Download request failed: package too large", false, {}},
        DownloadCase{"installer_fails",
                     [](UpdaterFixture& f) { f.installer->fail = true; }, "installer refused",
                     true, {}}),
    [](const auto& info) { return info.param.name; });

TEST_F(UpdateInstall, AConfiguredAcceptHeaderIsSentAsConfigured) {
  // Set before source() is called, which is to carry these headers into its requests.
  headers.add("Accept", "application/x-pelmor");
  headers.add("X-Channel", "beta");
  offer("1.1.0", std::string(kExe));
  UpdaterState state("1.0.0");
  // No check precedes this, so the call asks for the description first and the package last.
  ASSERT_TRUE(install_pending_update(*source(), state));
  const auto package = server->requests().back();
  // find_all shows that the configured value replaces the default "application/octet-stream" and
  // is not sent next to it.
  EXPECT_EQ(package.headers.find_all("Accept"), std::vector<std::string_view>{"application/x-pelmor"});
  EXPECT_EQ(package.headers.find("X-Channel"), "beta");
}

}  // namespace
}  // namespace pelmor::updater

namespace pelmor::updater {
namespace {

// A description whose package lies on plain http elsewhere is refused before anything is fetched.
TEST_F(UpdateCheck, APackageOffLoopbackOverPlainHttpIsRefused) {
  // The description is written by hand, with an address off the loopback host.
  server->route(std::string(testing::kDescriptionPath),
                ScriptedResponse::text(200, R"({"version":"2.0.0","url":"http://u.test/p.exe",)"
                                            R"("signature":"c2ln"})"));
  UpdaterState state("1.0.0");
  auto refused = check_and_store(*source(), state, "1.0.0");
  ASSERT_FALSE(refused);
  // The error already comes from the check, so no update with an unusable address can be stored
  // and offered for installation.
  EXPECT_TRUE(refused.error().display().starts_with(
      "Operation failed: Failed to check for updates: Invalid endpoint URL: "))
      << refused.error().display();
  // No record is left, not even one saying that nothing is available, because the check failed and
  // did not merely find nothing.
  EXPECT_EQ(state.get_status().update_info, std::nullopt);
}

}  // namespace
}  // namespace pelmor::updater
