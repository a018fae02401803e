// The telemetry and location tweaks: their services on a manual clock, DiagTrack's trace files
// beside links, and the Settings page visibility policy.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/windows/sim/sim_file_tree.hpp"
#include "features/optimizations/scripts/location.hpp"
#include "features/optimizations/scripts/script_test_machine.hpp"
#include "features/optimizations/scripts/scripts.hpp"
#include "features/optimizations/scripts/telemetry.hpp"

namespace pelmor::optimizations::scripts::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using windows::sim::SimFileInfo;

constexpr std::string_view kEtl = "C:\\ProgramData\\Microsoft\\Diagnosis\\ETLLogs";
constexpr std::string_view kEnvironment =
    "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
constexpr std::string_view kPolicy = "SOFTWARE\\Policies\\Microsoft\\Windows\\DataCollection";
constexpr std::string_view kExplorer =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";
constexpr std::string_view kMachineConsent =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\location";
constexpr std::string_view kUserConsent =
    "Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\location";

std::string etl(std::string_view rest) { return std::string(kEtl) + "\\" + std::string(rest); }

class ServiceScripts : public ScriptMachineTest {
 protected:
  bool exists(std::string_view path) { return sim().files().exists(path); }
  std::uint32_t state(std::string_view service) { return sim().services().get(service)->state; }
  std::size_t taskkill_runs() {
    std::size_t runs = 0;
    for (const auto& start : starts()) {
      if (start.program == "C:\\Windows\\system32\\taskkill.exe") ++runs;
    }
    return runs;
  }
};

TEST_F(ServiceScripts, TelemetryOffStopsDiagTrackAndDeletesItsTraceFiles) {
  ASSERT_EQ(state("DiagTrack"), windows::kServiceRunning);
  ASSERT_TRUE(apply_telemetry(context(), false));
  EXPECT_EQ(state("DiagTrack"), windows::kServiceStopped);
  EXPECT_EQ(dword(HKLM, "SYSTEM\\CurrentControlSet\\Services\\DiagTrack", "Start"), 4u);
  EXPECT_EQ(text(HKLM, kEnvironment, "POWERSHELL_TELEMETRY_OPTOUT"), "1");
  EXPECT_EQ(dword(HKCU, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Diagnostics\\DiagTrack",
                  "ShowedToastAtLevel"),
            1u);
  EXPECT_FALSE(exists(etl("AutoLogger\\DiagTrack-Listener.etl")));
  EXPECT_FALSE(exists(etl("ShutdownLogger\\DiagTrack-Shutdown.etl")));
  EXPECT_TRUE(exists(etl("AutoLogger\\AutoLogger-Diagtrack-Listener.etl")));
  EXPECT_TRUE(exists(etl("AutoLogger\\DiagTrackOld\\old.etl")));
  EXPECT_EQ(detect_telemetry(context()), true);

  ASSERT_TRUE(apply_telemetry(context(), true));
  EXPECT_EQ(state("DiagTrack"), windows::kServiceRunning);
  EXPECT_FALSE(value(HKLM, kEnvironment, "POWERSHELL_TELEMETRY_OPTOUT"));
  EXPECT_EQ(dword(HKLM, kPolicy, "AllowTelemetry"), 1u);
  EXPECT_EQ(detect_telemetry(context()), false);
}

TEST_F(ServiceScripts, TelemetryOnLeavesTheTraceFiles) {
  ASSERT_TRUE(apply_telemetry(context(), true));
  EXPECT_TRUE(exists(etl("AutoLogger\\DiagTrack-Listener.etl")));
  EXPECT_TRUE(exists(etl("ShutdownLogger\\DiagTrack-Shutdown.etl")));
}

TEST_F(ServiceScripts, ServiceTroubleIsOnlyAWarning) {
  auto warnings = WarningLog::attach_new();
  fail("services.open_service", "DiagTrack", 1060);
  ASSERT_TRUE(apply_telemetry(context(), false));
  ASSERT_EQ(warnings->lines().size(), 1u);
  EXPECT_EQ(warnings->lines()[0].message, "Failed to open DiagTrack service; continuing");
  EXPECT_EQ(warnings->lines()[0].field("error"),
            "The specified service does not exist as an installed service. (0x80070424)");
  EXPECT_FALSE(exists(etl("AutoLogger\\DiagTrack-Listener.etl")));

  // A stop that never ends is given up after 15 s of the wait's clock.
  windows::sim::SimService hanging = *sim().services().get("DiagTrack");
  hanging.state = windows::kServiceRunning;
  hanging.stop_pending_queries = std::nullopt;
  sim().services().put(hanging);
  const auto before = clock_.mono_now();
  ASSERT_TRUE(apply_telemetry(context(), false));
  EXPECT_EQ(clock_.mono_now() - before, std::chrono::seconds(15));
  ASSERT_EQ(warnings->lines().size(), 2u);
  EXPECT_EQ(warnings->lines()[1].message, "Failed to stop DiagTrack service; continuing");
  EXPECT_THAT(warnings->lines()[1].field("error"),
              HasSubstr("Timed out waiting for service state SERVICE_STATUS_CURRENT_STATE(1)"));

  fail("services.start", "DiagTrack", 1058);
  windows::sim::SimService stopped = hanging;
  stopped.state = windows::kServiceStopped;
  sim().services().put(stopped);
  ASSERT_TRUE(apply_telemetry(context(), true));
  EXPECT_EQ(warnings->lines().back().message, "Failed to start DiagTrack service; continuing");
}

TEST_F(ServiceScripts, ABatchFailureStopsTelemetryBeforeTheServiceAndTheFiles) {
  fail("registry.set_value", "HKLM\\SYSTEM\\CurrentControlSet\\Services\\DiagTrack", 5);
  auto refused = apply_telemetry(context(), false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Access is denied. (0x80070005)");
  EXPECT_EQ(state("DiagTrack"), windows::kServiceRunning);
  EXPECT_TRUE(exists(etl("AutoLogger\\DiagTrack-Listener.etl")));
}

// Beside the real trace file: a junction and a file link whose names match, a matching
// subfolder, and files whose short names match where their long names do not (and the reverse).
TEST_F(ServiceScripts, TraceFilesGoButLinksSubfoldersAndShortNamesStay) {
  auto& files = sim().files();
  ASSERT_TRUE(files.put("C:\\Elsewhere\\DiagTrack-Important.etl", {.size = 10}));
  ASSERT_TRUE(
      files.put(etl("AutoLogger\\DiagTrackJunction"), SimFileInfo::junction_to("C:\\Elsewhere")));
  ASSERT_TRUE(files.put(etl("AutoLogger\\DiagTrackLink.etl"),
                        SimFileInfo::symlink_to("C:\\Elsewhere\\DiagTrack-Important.etl")));
  ASSERT_TRUE(files.put(etl("AutoLogger\\diagtrack-folder\\DiagTrack-inner.etl"), {.size = 1}));
  ASSERT_TRUE(
      files.put(etl("AutoLogger\\Trace Of Other.etl"), {.size = 1, .short_name = "DIAGTR~1.ETL"}));
  ASSERT_TRUE(files.put(etl("AutoLogger\\DiagTrack With Long Name.etl"),
                        {.size = 1, .short_name = "TRACE~1.ETL"}));
  ASSERT_TRUE(files.put(etl("AutoLogger\\diagtrac.etl"), {.size = 1}));

  clean_diagtrack_etl_logs(context());

  EXPECT_FALSE(exists(etl("AutoLogger\\DiagTrack-Listener.etl")));
  EXPECT_FALSE(exists(etl("AutoLogger\\DiagTrack With Long Name.etl")));
  EXPECT_TRUE(exists(etl("AutoLogger\\diagtrac.etl")));  // "diagtrac" is not "diagtrack"
  EXPECT_TRUE(exists(etl("AutoLogger\\Trace Of Other.etl")));
  EXPECT_TRUE(exists(etl("AutoLogger\\DiagTrackJunction")));
  EXPECT_TRUE(exists(etl("AutoLogger\\DiagTrackLink.etl")));
  EXPECT_TRUE(exists("C:\\Elsewhere\\DiagTrack-Important.etl"));
  EXPECT_TRUE(exists(etl("AutoLogger\\diagtrack-folder\\DiagTrack-inner.etl")));
}

TEST_F(ServiceScripts, ATraceFolderThatIsALinkOrLiesBelowOneIsLeftAlone) {
  auto& files = sim().files();
  ASSERT_TRUE(files.put("C:\\Users\\Player\\Documents\\DiagTrack-Notes.etl", {.size = 1}));
  ASSERT_TRUE(
      files.put(etl("ShutdownLogger"), SimFileInfo::junction_to("C:\\Users\\Player\\Documents")));
  clean_diagtrack_etl_logs(context());
  EXPECT_TRUE(exists("C:\\Users\\Player\\Documents\\DiagTrack-Notes.etl"));
  EXPECT_FALSE(exists(etl("AutoLogger\\DiagTrack-Listener.etl")));

  ASSERT_TRUE(files.put("C:\\Users\\Player\\Saved\\AutoLogger\\DiagTrack-Kept.etl", {.size = 1}));
  ASSERT_TRUE(files.put(std::string(kEtl), SimFileInfo::junction_to("C:\\Users\\Player\\Saved")));
  clean_diagtrack_etl_logs(context());
  EXPECT_TRUE(exists("C:\\Users\\Player\\Saved\\AutoLogger\\DiagTrack-Kept.etl"));
}

TEST_F(ServiceScripts, TelemetryDetectEdgeCases) {
  ASSERT_TRUE(apply_telemetry(context(), false));
  ASSERT_EQ(detect_telemetry(context()), true);
  for (std::string_view opt_out : {"1 ", "true", ""}) {
    put(HKLM, kEnvironment, "POWERSHELL_TELEMETRY_OPTOUT", windows::RegSz{std::string(opt_out)});
    EXPECT_EQ(detect_telemetry(context()), false) << opt_out;
  }
  remove_value(HKLM, kEnvironment, "POWERSHELL_TELEMETRY_OPTOUT");
  EXPECT_EQ(detect_telemetry(context()), false);
  put(HKLM, kEnvironment, "POWERSHELL_TELEMETRY_OPTOUT", windows::RegSz{"1"});

  // A value that does not read as a DWORD fails among the first reads, counts as absent later.
  put(HKLM, kPolicy, "MaxTelemetryAllowed", windows::RegSz{"0"});
  EXPECT_EQ(detect_telemetry(context()), true);
  put(HKLM, kPolicy, "AllowTelemetry", windows::RegSz{"0"});
  auto failed = detect_telemetry(context());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Registry value 'AllowTelemetry' is not a DWORD (0x80004005)");
}

TEST_F(ServiceScripts, LocationOffHidesBothPagesClosingSettingsEachTime) {
  ASSERT_TRUE(apply_location(context(), false));
  EXPECT_EQ(text(HKLM, kExplorer, "SettingsPageVisibility"), "hide:privacy-location;findmydevice");
  EXPECT_EQ(taskkill_runs(), 2u);
  for (const auto& start : starts()) {
    if (start.program != "C:\\Windows\\system32\\taskkill.exe") continue;
    EXPECT_THAT(start.arguments, ElementsAre("/F", "/IM", "SystemSettings.exe"));
    EXPECT_TRUE(start.hide_window);
  }
  EXPECT_EQ(dword(HKLM, "SYSTEM\\CurrentControlSet\\Services\\lfsvc", "Start"), 4u);
  EXPECT_EQ(text(HKLM, "SOFTWARE\\pelmorhq\\Location", "path"), "embedded_script");
  EXPECT_EQ(dword(HKLM, "SOFTWARE\\pelmorhq\\Location", "state"), 1u);
  EXPECT_EQ(detect_location(context()), true);

  // Once more: both pages are hidden already, so nothing is written and Settings stays open.
  sim().child_processes().clear_starts();
  ASSERT_TRUE(apply_location(context(), false));
  EXPECT_EQ(taskkill_runs(), 0u);

  // The user's consent alone does not undo it; the machine's does.
  put(HKCU, kUserConsent, "Value", windows::RegSz{"Allow"});
  EXPECT_EQ(detect_location(context()), true);
  put(HKLM, kMachineConsent, "Value", windows::RegSz{"Allow"});
  EXPECT_EQ(detect_location(context()), false);
}

TEST_F(ServiceScripts, LocationOnStartsTheServicesAndShowsThePagesAgain) {
  ASSERT_TRUE(apply_location(context(), false));
  ASSERT_TRUE(apply_location(context(), true));
  EXPECT_EQ(state("lfsvc"), windows::kServiceRunning);
  EXPECT_EQ(state("MapsBroker"), windows::kServiceRunning);
  // The emptied list is no policy at all.
  EXPECT_FALSE(value(HKLM, kExplorer, "SettingsPageVisibility"));
  EXPECT_FALSE(value(HKLM, "SOFTWARE\\Policies\\Microsoft\\FindMyDevice", "AllowFindMyDevice"));
  EXPECT_EQ(text(HKCU, kUserConsent, "Value"), "Allow");
  EXPECT_EQ(detect_location(context()), false);
}

TEST_F(ServiceScripts, AMissingLocationServiceIsAWarningAndTheMapsServiceStillStops) {
  auto warnings = WarningLog::attach_new();
  fail("services.open_service", "lfsvc", 1060);
  windows::sim::SimService maps = *sim().services().get("MapsBroker");
  maps.state = windows::kServiceRunning;
  sim().services().put(maps);
  ASSERT_TRUE(apply_location(context(), false));
  ASSERT_EQ(warnings->lines().size(), 1u);
  EXPECT_EQ(warnings->lines()[0].message, "Failed to open location service; continuing");
  EXPECT_EQ(warnings->lines()[0].field("service"), "lfsvc");
  EXPECT_EQ(state("MapsBroker"), windows::kServiceStopped);
  EXPECT_EQ(text(HKLM, kExplorer, "SettingsPageVisibility"), "hide:privacy-location;findmydevice");
}

TEST_F(ServiceScripts, SettingsPagesKeepThePolicysPrefixAndOtherPages) {
  struct Case {
    std::optional<std::string_view> before;
    bool hide;
    std::string_view page;
    std::optional<std::string_view> after;  // nothing: the value is gone
    bool changed;
  };
  const Case cases[] = {
      {"hide:P;privacy-location", false, "privacy-location", "hide:P", true},
      {"hide:privacy-location;P", false, "privacy-location", "hide:P", true},
      {"hide:privacy-location", false, "privacy-location", std::nullopt, true},
      {"showonly:privacy-location;P", true, "privacy-location", "showonly:P", true},
      {"showonly:P", true, "privacy-location", "showonly:P", false},
      {"showonly:P", false, "privacy-location", "showonly:P;privacy-location", true},
      {"ShowOnly:privacy-location", true, "privacy-location", std::nullopt, true},
      {"Hide:P", true, "privacy-location", "Hide:P;privacy-location", true},
      {"hide:PRIVACY-LOCATION", true, "privacy-location", "hide:PRIVACY-LOCATION", false},
      {"hide:xfindmydevicex", true, "findmydevice", "hide:xfindmydevicex;findmydevice", true},
      {"hide:P", true, "P", "hide:P", false},
      {"P;Q", true, "privacy-location", "hide:privacy-location", true},
      {std::nullopt, true, "findmydevice", "hide:findmydevice", true},
      {std::nullopt, false, "findmydevice", std::nullopt, false},
      {"P;Q", false, "findmydevice", "P;Q", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.before.value_or("(none)")) + (c.hide ? " hide " : " show ") +
                 std::string(c.page));
    reload();
    if (c.before)
      put(HKLM, kExplorer, "SettingsPageVisibility", windows::RegSz{std::string(*c.before)});
    ASSERT_TRUE(set_settings_page_hidden(context(), c.page, c.hide));
    EXPECT_EQ(text(HKLM, kExplorer, "SettingsPageVisibility"), c.after);
    EXPECT_EQ(taskkill_runs(), c.changed ? 1u : 0u);
  }
}

TEST_F(ServiceScripts, APolicyThatCannotBeReadFailsTheLocationTweak) {
  put_dword(HKLM, kExplorer, "SettingsPageVisibility", 1);
  auto refused = apply_location(context(), false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Registry value 'SettingsPageVisibility' is not a string value (0x80004005)");
  EXPECT_EQ(taskkill_runs(), 0u);
  // The batch and the services ran before the pages.
  EXPECT_EQ(dword(HKLM, "SYSTEM\\Maps", "AutoUpdateEnabled"), 0u);

  reload();
  fail("registry.open_key", "HKLM\\" + std::string(kExplorer), 5);
  auto denied = set_settings_page_hidden(context(), "findmydevice", true);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error(), "Access is denied. (0x80070005)");
}

}  // namespace
}  // namespace pelmor::optimizations::scripts::testing
