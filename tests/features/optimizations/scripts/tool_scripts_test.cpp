// The scripts that walk the service keys or run system tools: svchost_split's counts,
// optimize_ntfs and core_isolation with fsutil and bcdedit, and their restore hooks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/value.hpp"
#include "features/optimizations/scripts/restore_hooks.hpp"
#include "features/optimizations/scripts/script_test_machine.hpp"
#include "features/optimizations/scripts/scripts.hpp"

namespace pelmor::optimizations::scripts::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr std::string_view kServices = "SYSTEM\\CurrentControlSet\\Services";
constexpr std::string_view kFileSystem = "SYSTEM\\CurrentControlSet\\Control\\FileSystem";
constexpr std::string_view kDeviceGuard = "SYSTEM\\CurrentControlSet\\Control\\DeviceGuard";
constexpr std::string_view kHvci =
    "SYSTEM\\CurrentControlSet\\Control\\DeviceGuard\\Scenarios\\HypervisorEnforcedCodeIntegrity";
constexpr std::string_view kShadow =
    "SYSTEM\\CurrentControlSet\\Control\\DeviceGuard\\Scenarios\\KernelShadowStacks";
constexpr std::string_view kCredential =
    "SYSTEM\\CurrentControlSet\\Control\\DeviceGuard\\Scenarios\\CredentialGuard";
constexpr std::string_view kLsa = "SYSTEM\\CurrentControlSet\\Control\\Lsa";
constexpr std::string_view kFsutil = "C:\\Windows\\system32\\fsutil.exe";
constexpr std::string_view kBcdedit = "C:\\Windows\\system32\\bcdedit.exe";
// The service keys of the default image that have a "Start" value, Xbox services aside.
constexpr std::string_view kSplitServices[] = {"AudioSrv", "DiagTrack",  "EventLog",
                                               "lfsvc",    "MapsBroker", "Schedule",
                                               "SysMain",  "Themes",     "Winmgmt"};

std::string service(std::string_view name) {
  return std::string(kServices) + "\\" + std::string(name);
}

class ToolScripts : public ScriptMachineTest {
 protected:
  std::optional<std::uint32_t> split(std::string_view name) {
    return dword(HKLM, service(name), "SvcHostSplitDisable");
  }
  // What fsutil would have written; the simulated tool answers without touching the registry.
  void fsutil_wrote(std::uint32_t last_access, std::uint32_t short_names) {
    put_dword(HKLM, kFileSystem, "NtfsDisableLastAccessUpdate", last_access);
    put_dword(HKLM, kFileSystem, "NtfsDisable8dot3NameCreation", short_names);
  }
  std::vector<std::vector<std::string>> runs_of(std::string_view program) {
    std::vector<std::vector<std::string>> runs;
    for (const auto& start : starts()) {
      if (start.program == program) {
        EXPECT_TRUE(start.hide_window);
        runs.push_back(start.arguments);
      }
    }
    return runs;
  }
};

TEST_F(ToolScripts, SvchostSplitMarksEveryServiceKeyWithAStartValueButTheXboxOnes) {
  ASSERT_TRUE(apply_svchost_split(context(), false));
  for (std::string_view name : kSplitServices) EXPECT_EQ(split(name), 1u) << name;
  EXPECT_FALSE(split("XblAuthManager"));
  EXPECT_FALSE(split("XboxNetApiSvc"));
  EXPECT_FALSE(split("Tcpip"));  // a key without "Start" is no service's
  EXPECT_EQ(detect_svchost_split(context()), true);

  ASSERT_TRUE(apply_svchost_split(context(), true));
  for (std::string_view name : kSplitServices) EXPECT_FALSE(split(name)) << name;
  EXPECT_EQ(detect_svchost_split(context()), false);
}

TEST_F(ToolScripts, SvchostSplitCountsTheKeysItCouldNotWrite) {
  fail("registry.set_value", "HKLM\\" + service("Themes"), 5);
  auto partly = apply_svchost_split(context(), false);
  ASSERT_FALSE(partly);
  EXPECT_EQ(partly.error(),
            "SvcHostSplitDisable verification failed: 1 of 9 service keys not written; first "
            "failure: Access is denied. (0x80070005)");
  EXPECT_EQ(split("Winmgmt"), 1u);

  reload();
  fail("registry.set_value", "HKLM\\" + std::string(kServices), 5, std::nullopt);
  auto none = apply_svchost_split(context(), false);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(),
            "SvcHostSplitDisable could not be written: Access is denied. (0x80070005)");

  // A key kept from us is skipped, not counted: the protected services are not ours to change.
  reload();
  fail("registry.open_key", "HKLM\\" + service("EventLog"), 5, std::nullopt);
  ASSERT_TRUE(apply_svchost_split(context(), false));
  EXPECT_EQ(split("Themes"), 1u);

  reload();
  fail("registry.subkey_names", "HKLM\\" + std::string(kServices), 5);
  auto unlisted = apply_svchost_split(context(), false);
  ASSERT_FALSE(unlisted);
  EXPECT_EQ(unlisted.error(), "Access is denied. (0x80070005)");
  EXPECT_FALSE(split("Themes"));
}

TEST_F(ToolScripts, OptimizeNtfsRunsFsutilTwiceThenChecksTheRegistry) {
  fsutil_wrote(0x80000001, 1);
  ASSERT_TRUE(apply_optimize_ntfs(context(), true));
  EXPECT_THAT(runs_of(kFsutil),
              ElementsAre(ElementsAre("behavior", "set", "disablelastaccess", "1"),
                          ElementsAre("8dot3name", "set", "1")));
  EXPECT_EQ(detect_optimize_ntfs(context()), true);

  // The stock values are what a run that changed nothing leaves behind.
  reload();
  auto unverified = apply_optimize_ntfs(context(), true);
  ASSERT_FALSE(unverified);
  EXPECT_EQ(unverified.error(),
            "NTFS state verification failed. Expected applied=true, detected applied=false");
  auto off = apply_optimize_ntfs(context(), false);
  EXPECT_TRUE(off) << off.error();
  EXPECT_THAT(runs_of(kFsutil).back(), ElementsAre("8dot3name", "set", "0"));
}

TEST_F(ToolScripts, AFailingFsutilStopsBeforeTheSecondRun) {
  sim().child_processes().script(kFsutil, {1, "", "Error:  Access is denied.\r\n"});
  auto refused = apply_optimize_ntfs(context(), true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Operation failed: Command `fsutil behavior set disablelastaccess 1` exited with code "
            "Some(1): Error:  Access is denied.");
  EXPECT_EQ(runs_of(kFsutil).size(), 1u);

  fail("child_processes.run", std::string(kFsutil), 2);
  auto missing = apply_optimize_ntfs(context(), false);
  ASSERT_FALSE(missing);
  EXPECT_THAT(
      missing.error(),
      HasSubstr("Operation failed: Failed to execute fsutil behavior set disablelastaccess 0: "));
}

TEST_F(ToolScripts, OptimizeNtfsDetectTable) {
  struct Case {
    std::uint32_t last_access, short_names;
    bool expected;
  };
  for (const Case& c : {Case{1, 1, true}, Case{0x80000001, 1, true}, Case{0x80000003, 1, true},
                        Case{0x80000002, 1, false}, Case{1, 2, false}, Case{1, 3, false}}) {
    fsutil_wrote(c.last_access, c.short_names);
    EXPECT_EQ(detect_optimize_ntfs(context()), c.expected) << c.last_access << " " << c.short_names;
  }
  put(HKLM, kFileSystem, "NtfsDisable8dot3NameCreation", windows::RegSz{"1"});
  EXPECT_FALSE(detect_optimize_ntfs(context()));
}

TEST_F(ToolScripts, CoreIsolationOnWritesTheSwitchesAndLeavesTheScenarios) {
  put_dword(HKLM, kCredential, "Enabled", 1);
  ASSERT_TRUE(apply_core_isolation(context(), true));
  EXPECT_EQ(dword(HKLM, kDeviceGuard, "EnableVirtualizationBasedSecurity"), 1u);
  EXPECT_EQ(dword(HKLM, kDeviceGuard, "RequirePlatformSecurityFeatures"), 3u);
  EXPECT_THAT(runs_of(kBcdedit), ElementsAre(ElementsAre("/set", "hypervisorlaunchtype", "Auto")));
  EXPECT_EQ(dword(HKLM, kCredential, "Enabled"), 1u);
  EXPECT_EQ(detect_core_isolation(context()), false);
}

TEST_F(ToolScripts, CoreIsolationOffClearsTheScenariosOnceBcdeditAgreed) {
  for (std::string_view key : {kShadow, kCredential}) {
    put_dword(HKLM, key, "Enabled", 1);
    put_dword(HKLM, key, "ChangedInBootCycle", 7);
    put_dword(HKLM, key, "WasEnabledBy", 2);
  }
  sim().child_processes().script(kBcdedit,
                                 {1, "", "The boot configuration data store could not be opened."});
  auto refused = apply_core_isolation(context(), false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "bcdedit returned non-zero exit code");
  EXPECT_EQ(dword(HKLM, kDeviceGuard, "EnableVirtualizationBasedSecurity"), 0u);
  EXPECT_EQ(dword(HKLM, kShadow, "Enabled"), 1u);

  sim().child_processes().script(kBcdedit, {0, "", ""});
  ASSERT_TRUE(apply_core_isolation(context(), false));
  EXPECT_THAT(runs_of(kBcdedit).back(), ElementsAre("/set", "hypervisorlaunchtype", "Off"));
  EXPECT_EQ(dword(HKLM, kHvci, "Enabled"), 0u);
  for (std::string_view key : {kShadow, kCredential}) {
    EXPECT_EQ(dword(HKLM, key, "Enabled"), 0u);
    EXPECT_FALSE(value(HKLM, key, "ChangedInBootCycle"));
    EXPECT_FALSE(value(HKLM, key, "WasEnabledBy"));
  }
  EXPECT_EQ(dword(HKLM, kLsa, "RunAsPPL"), 0u);
  EXPECT_EQ(detect_core_isolation(context()), true);

  // The scenarios are best effort.
  fail("registry.create_key", "HKLM\\" + std::string(kHvci), 5);
  EXPECT_TRUE(apply_core_isolation(context(), false));
}

TEST_F(ToolScripts, CoreIsolationRestoresEveryValueAndTheHypervisor) {
  put_dword(HKLM, kDeviceGuard, "EnableVirtualizationBasedSecurity", 1);
  put_dword(HKLM, kHvci, "Enabled", 1);
  put_dword(HKLM, kCredential, "WasEnabledBy", 2);
  put_dword(HKLM, kLsa, "RunAsPPL", 2);
  auto captured = capture_core_isolation(context());
  ASSERT_TRUE(captured && *captured) << captured.error();
  const json::Value payload = **captured;
  EXPECT_EQ(payload.size(), 10u);
  EXPECT_EQ(payload[std::string(kLsa) + "\\RunAsPPL"], 2);
  EXPECT_TRUE(payload[std::string(kDeviceGuard) + "\\RequirePlatformSecurityFeatures"].is_null());

  ASSERT_TRUE(apply_core_isolation(context(), false));
  // The payload crosses the front end as JSON text.
  ASSERT_TRUE(restore_core_isolation(context(), json::Value::parse(payload.dump())));
  EXPECT_EQ(dword(HKLM, kDeviceGuard, "EnableVirtualizationBasedSecurity"), 1u);
  EXPECT_FALSE(value(HKLM, kDeviceGuard, "RequirePlatformSecurityFeatures"));
  EXPECT_EQ(dword(HKLM, kHvci, "Enabled"), 1u);
  EXPECT_FALSE(value(HKLM, kShadow, "Enabled"));
  EXPECT_EQ(dword(HKLM, kCredential, "WasEnabledBy"), 2u);
  EXPECT_EQ(dword(HKLM, kLsa, "RunAsPPL"), 2u);
  EXPECT_THAT(runs_of(kBcdedit).back(), ElementsAre("/set", "hypervisorlaunchtype", "Auto"));

  json::Value without_vbs = payload;
  without_vbs[std::string(kDeviceGuard) + "\\EnableVirtualizationBasedSecurity"] = nullptr;
  ASSERT_TRUE(restore_core_isolation(context(), without_vbs));
  EXPECT_FALSE(value(HKLM, kDeviceGuard, "EnableVirtualizationBasedSecurity"));
  EXPECT_THAT(runs_of(kBcdedit).back(), ElementsAre("/set", "hypervisorlaunchtype", "Off"));
}

TEST_F(ToolScripts, AForgedRestorePayloadWritesNothing) {
  put_dword(HKLM, kLsa, "RunAsPPL", 2);
  auto captured = capture_core_isolation(context());
  ASSERT_TRUE(captured && *captured);
  const json::Value good = **captured;
  const std::string vbs = std::string(kDeviceGuard) + "\\EnableVirtualizationBasedSecurity";
  std::vector<json::Value> forged;
  forged.push_back(json::Value::array());
  forged.push_back(json::Value("not an object"));
  json::Value extra = good;
  extra["SYSTEM\\Elsewhere\\Value"] = 1;
  forged.push_back(extra);
  json::Value missing = good;
  missing.erase(vbs);
  forged.push_back(missing);
  for (json::Value bad : {json::Value("1"), json::Value(true), json::Value(-1), json::Value(1.5),
                          json::Value(4294967296ull), json::Value::object()}) {
    json::Value typed = good;
    typed[vbs] = bad;
    forged.push_back(typed);
  }
  for (const json::Value& payload : forged) {
    auto refused = restore_core_isolation(context(), payload);
    ASSERT_FALSE(refused) << payload.dump();
    EXPECT_EQ(refused.error(), "Restore data of core_isolation is not valid");
  }
  EXPECT_EQ(dword(HKLM, kLsa, "RunAsPPL"), 2u);
  EXPECT_TRUE(runs_of(kBcdedit).empty());
  auto ntfs = restore_optimize_ntfs(context(), good);
  ASSERT_FALSE(ntfs);
  EXPECT_EQ(ntfs.error(), "Restore data of optimize_ntfs is not valid");
}

TEST_F(ToolScripts, OptimizeNtfsRestoresWhatFsutilChanged) {
  auto captured = capture_optimize_ntfs(context());
  ASSERT_TRUE(captured && *captured);
  fsutil_wrote(1, 1);
  ASSERT_TRUE(apply_optimize_ntfs(context(), true));
  ASSERT_TRUE(restore_optimize_ntfs(context(), **captured));
  EXPECT_EQ(dword(HKLM, kFileSystem, "NtfsDisableLastAccessUpdate"), 0x80000002u);
  EXPECT_EQ(dword(HKLM, kFileSystem, "NtfsDisable8dot3NameCreation"), 2u);
  EXPECT_EQ(detect_optimize_ntfs(context()), false);
  // A capture of a value that is no DWORD is the capture's failure.
  put(HKLM, kFileSystem, "NtfsDisable8dot3NameCreation", windows::RegSz{"2"});
  auto failed = capture_optimize_ntfs(context());
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error(), HasSubstr("is not a DWORD"));
}

}  // namespace
}  // namespace pelmor::optimizations::scripts::testing
