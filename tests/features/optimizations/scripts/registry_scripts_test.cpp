// The scripts that only read and write registry values: what each writes in both directions and
// in which order, what detect makes of the values, and where a script does more than write:
// keys that are missing, a search box already hidden, the running release, a failing batch.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "features/optimizations/scripts/script_test_machine.hpp"
#include "features/optimizations/scripts/scripts.hpp"

namespace pelmor::optimizations::scripts::testing {
namespace {

using ::testing::HasSubstr;

// One value after an apply: its data, or deleted.
struct Write {
  RegistryRoot root;
  // Key and name are views and do not own their text. The rows are built from constants and
  // literals, which live as long as the program; a row made from a temporary string would dangle.
  std::string_view key;
  std::string_view name;
  // Empty means that the value must be gone. The optional has the same shape as the result of
  // value(), so the tests compare the two directly, and a deleted value is equal to one that was
  // not found.
  std::optional<windows::RegistryValue> data;
};
// D makes a row that expects a DWORD, S one that expects a string and X one that expects no value,
// so D with 0 and X are different claims: the 0 has to be written, the other value has to be
// missing.
Write D(RegistryRoot root, std::string_view key, std::string_view name, std::uint32_t data) {
  return {root, key, name, windows::RegDword{data}};
}
Write S(RegistryRoot root, std::string_view key, std::string_view name, std::string_view data) {
  return {root, key, name, windows::RegSz{std::string(data)}};
}
Write X(RegistryRoot root, std::string_view key, std::string_view name) {
  return {root, key, name, std::nullopt};
}

// What one script leaves behind in both directions. A row lists the values in the order written,
// but the checks see order just among the written values of one key: the order of keys among each
// other and the place of a delete do not show.
struct ScriptCase {
  std::string_view id;
  // The direction after which detect reports true.
  bool true_after;
  std::vector<Write> on;   // apply(true), in the order written
  std::vector<Write> off;  // apply(false)
};

// The constants hold the path without its hive, as the same path can serve under both: kCloud
// stands under HKLM in content_delivery and under HKCU in windows_spotlight.
constexpr std::string_view kMrt = "SOFTWARE\\Policies\\Microsoft\\MRT";
constexpr std::string_view kGears = "SOFTWARE\\Microsoft\\RemovalTools\\MpGears";
constexpr std::string_view kCloud = "SOFTWARE\\Policies\\Microsoft\\Windows\\CloudContent";
constexpr std::string_view kCdm =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\ContentDeliveryManager";
constexpr std::string_view kAccount =
    "Software\\Microsoft\\Windows\\CurrentVersion\\SystemSettings\\AccountNotifications";
constexpr std::string_view kSystem = "SOFTWARE\\Policies\\Microsoft\\Windows\\System";
constexpr std::string_view kAi = "SOFTWARE\\Policies\\Microsoft\\Windows\\WindowsAI";
constexpr std::string_view kAdvanced =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced";
constexpr std::string_view kDns = "SOFTWARE\\Policies\\Microsoft\\Windows NT\\DNSClient";
constexpr std::string_view kWu = "SOFTWARE\\Policies\\Microsoft\\Windows\\WindowsUpdate";
constexpr std::string_view kAu = "SOFTWARE\\Policies\\Microsoft\\Windows\\WindowsUpdate\\AU";
constexpr std::string_view kUx = "SOFTWARE\\Microsoft\\WindowsUpdate\\UX\\Settings";
constexpr std::string_view kDo = "SOFTWARE\\Policies\\Microsoft\\Windows\\DeliveryOptimization";
constexpr std::string_view kPreview = "SOFTWARE\\Policies\\Microsoft\\Windows\\PreviewBuilds";
constexpr std::string_view kSelfHost = "SOFTWARE\\Microsoft\\WindowsSelfHost\\UI\\Visibility";
constexpr std::string_view kPriority = "SYSTEM\\CurrentControlSet\\Control\\PriorityControl";
constexpr std::string_view kSp =
    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Multimedia\\SystemProfile";
constexpr std::string_view kAppPrivacy = "SOFTWARE\\Policies\\Microsoft\\Windows\\AppPrivacy";
constexpr std::string_view kBackground =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\BackgroundAccessApplications";
constexpr std::string_view kSearch = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Search";
constexpr std::string_view kAppx = "SOFTWARE\\Policies\\Microsoft\\Windows\\Appx";
constexpr std::string_view kLighting = "Software\\Microsoft\\Lighting";
constexpr std::string_view kAdInfo =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\AdvertisingInfo";
constexpr std::string_view kAdPolicy = "Software\\Policies\\Microsoft\\Windows\\AdvertisingInfo";
constexpr std::string_view kExperiment =
    "SOFTWARE\\Microsoft\\PolicyManager\\default\\System\\AllowExperimentation";
constexpr std::string_view kGcs = "System\\GameConfigStore";
constexpr std::string_view kGdvr = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\GameDVR";
constexpr std::string_view kGb = "SOFTWARE\\Microsoft\\GameBar";
constexpr std::string_view kGdvrPolicy = "SOFTWARE\\Policies\\Microsoft\\Windows\\GameDVR";
constexpr std::string_view kPm =
    "SOFTWARE\\Microsoft\\PolicyManager\\default\\ApplicationManagement\\AllowGameDVR";
constexpr std::string_view kPw =
    "SOFTWARE\\Microsoft\\WindowsRuntime\\ActivatableClassId\\"
    "Windows.Gaming.GameBar.PresenceServer.Internal.PresenceWriter";
constexpr std::string_view kSs = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SearchSettings";
constexpr std::string_view kEx = "SOFTWARE\\Policies\\Microsoft\\Windows\\Explorer";
constexpr std::string_view kWs = "SOFTWARE\\Policies\\Microsoft\\Windows\\Windows Search";
// The path is split in the middle of a name: the blank that ends the first literal belongs to
// "Local Settings" and must survive any new line break.
constexpr std::string_view kSh =
    "Software\\Classes\\Local "
    "Settings\\Software\\Microsoft\\Windows\\Shell\\Bags\\AllFolders\\Shell";

// Builds 23 rows for either direction: 18 values of kCdm, one of kAccount and four policies.
// Switched off, all 23 are written; switched on, 19 are written and the four policies are deleted.
std::vector<Write> content_delivery(bool on) {
  std::vector<Write> writes;
  for (std::string_view name :
       {"ContentDeliveryAllowed", "FeatureManagementEnabled", "SubscribedContentEnabled",
        "RemediationRequired", "OemPreInstalledAppsEnabled", "PreInstalledAppsEnabled",
        "PreInstalledAppsEverEnabled", "SilentInstalledAppsEnabled",
        "SubscribedContent-310093Enabled", "SubscribedContent-338393Enabled",
        "SubscribedContent-353694Enabled", "SubscribedContent-353696Enabled",
        "SystemPaneSuggestionsEnabled", "SubscribedContent-338387Enabled",
        "RotatingLockScreenOverlayEnabled", "SubscribedContent-338388Enabled",
        "SubscribedContent-338389Enabled", "SoftLandingEnabled"}) {
    // RemediationRequired is 0 in both directions. The other names take the direction itself as
    // their data, true becoming 1 and false 0.
    writes.push_back(D(HKCU, kCdm, name, name == std::string_view("RemediationRequired") ? 0 : on));
  }
  writes.push_back(D(HKCU, kAccount, "EnableAccountNotifications", on));
  for (std::string_view name :
       {"DisableCloudOptimizedContent", "DisableConsumerAccountStateContent", "DisableSoftLanding",
        "DisableWindowsConsumerFeatures"}) {
    // The policies run the other way: they are named Disable, so off writes 1. On deletes them
    // instead of writing 0, and the difference counts, because a policy that is present with 0
    // makes detect answer false, as a row of detect_cases shows.
    writes.push_back(on ? X(HKLM, kCloud, name) : D(HKLM, kCloud, name, 1));
  }
  return writes;
}

// Makes one row per name, in the order of names, with the same data for all. The choice hangs on
// whether data is present and not on its number, so passing 0 expects written zeros and passing
// nullopt expects deletes.
std::vector<Write> each(RegistryRoot root, std::string_view key,
                        const std::vector<std::string_view>& names,
                        std::optional<std::uint32_t> data) {
  std::vector<Write> writes;
  for (std::string_view name : names) {
    writes.push_back(data ? D(root, key, name, *data) : X(root, key, name));
  }
  return writes;
}

const std::vector<std::string_view> kSpotlight = {
    "DisableWindowsSpotlightFeatures", "DisableWindowsSpotlightWindowsWelcomeExperience",
    "DisableWindowsSpotlightOnActionCenter", "DisableWindowsSpotlightOnSettings",
    "DisableThirdPartySuggestions"};
const std::vector<std::string_view> kActivity = {"EnableActivityFeed", "UploadUserActivities",
                                                 "PublishUserActivities"};

// The expected values are spelled out here and not taken from the scripts, so a change to what a
// script writes has to be repeated in its row. web_search is added at the end because both of its
// directions come from one lambda.
std::vector<ScriptCase> script_cases() {
  // The second member says after which direction detect is true. Detect speaks for the tweak,
  // while apply speaks for the setting: msrt_telemetry is tweaked once it is switched off, so it
  // has false; auto_updates is tweaked by apply(true), so it has true. network_throttling writes
  // in both directions, 0xFFFFFFFF against 10, and deletes in neither.
  std::vector<ScriptCase> cases = {
      {"msrt_telemetry",
       false,
       {X(HKLM, kMrt, "DontReportInfectionInformation"), X(HKLM, kGears, "HeartbeatTrackingIndex")},
       {D(HKLM, kMrt, "DontReportInfectionInformation", 1),
        D(HKLM, kGears, "HeartbeatTrackingIndex", 0)}},
      {"content_delivery", false, content_delivery(true), content_delivery(false)},
      {"windows_spotlight", false, each(HKCU, kCloud, kSpotlight, std::nullopt),
       each(HKCU, kCloud, kSpotlight, 1)},
      {"activity_feed", false, each(HKLM, kSystem, kActivity, 1),
       each(HKLM, kSystem, kActivity, 0)},
      {"recall",
       false,
       {X(HKLM, kAi, "DisableAIDataAnalysis")},
       {D(HKLM, kAi, "DisableAIDataAnalysis", 1)}},
      {"app_launch_tracking",
       false,
       {D(HKCU, kAdvanced, "Start_TrackProgs", 1)},
       {D(HKCU, kAdvanced, "Start_TrackProgs", 0)}},
      {"llmnr", false, {X(HKLM, kDns, "EnableMulticast")}, {D(HKLM, kDns, "EnableMulticast", 0)}},
      {"update_auto_reboot",
       false,
       {X(HKLM, kWu, "AUPowerManagement"), X(HKLM, kAu, "NoAutoRebootWithLoggedOnUsers")},
       {D(HKLM, kWu, "AUPowerManagement", 0), D(HKLM, kAu, "NoAutoRebootWithLoggedOnUsers", 1)}},
      {"update_nagging",
       false,
       {X(HKLM, kAu, "NoAUAsDefaultShutdownOption"), X(HKLM, kUx, "HideMCTLink")},
       {D(HKLM, kAu, "NoAUAsDefaultShutdownOption", 1), D(HKLM, kUx, "HideMCTLink", 1)}},
      {"delivery_optimization",
       false,
       {X(HKLM, kDo, "DODownloadMode")},
       {D(HKLM, kDo, "DODownloadMode", 0)}},
      {"insider_prompts",
       true,
       {D(HKLM, kWu, "ManagePreviewBuilds", 1), D(HKLM, kWu, "ManagePreviewBuildsPolicyValue", 0),
        D(HKLM, kPreview, "AllowBuildPreview", 0), D(HKLM, kPreview, "EnableConfigFlighting", 0),
        D(HKLM, kPreview, "EnableExperimentation", 0), D(HKLM, kSelfHost, "HideInsiderPage", 1)},
       {X(HKLM, kWu, "ManagePreviewBuilds"), X(HKLM, kWu, "ManagePreviewBuildsPolicyValue"),
        X(HKLM, kPreview, "AllowBuildPreview"), X(HKLM, kPreview, "EnableConfigFlighting"),
        X(HKLM, kPreview, "EnableExperimentation"), X(HKLM, kSelfHost, "HideInsiderPage")}},
      {"auto_updates",
       true,
       {D(HKLM, kAu, "NoAutoUpdate", 0), D(HKLM, kAu, "AUOptions", 2)},
       {X(HKLM, kAu, "NoAutoUpdate"), X(HKLM, kAu, "AUOptions")}},
      // The default image is build 19045 with DisplayVersion 22H2.
      {"feature_updates",
       true,
       {D(HKLM, kWu, "TargetReleaseVersion", 1), S(HKLM, kWu, "ProductVersion", "Windows 10"),
        S(HKLM, kWu, "TargetReleaseVersionInfo", "22H2")},
       {X(HKLM, kWu, "TargetReleaseVersion"), X(HKLM, kWu, "ProductVersion"),
        X(HKLM, kWu, "TargetReleaseVersionInfo")}},
      {"prioritize_foreground",
       true,
       {D(HKLM, kPriority, "Win32PrioritySeparation", 38)},
       {X(HKLM, kPriority, "Win32PrioritySeparation")}},
      {"mmcss",
       true,
       {D(HKLM, kSp, "SystemResponsiveness", 10)},
       {X(HKLM, kSp, "SystemResponsiveness")}},
      {"network_throttling",
       true,
       {D(HKLM, kSp, "NetworkThrottlingIndex", 0xFFFFFFFF)},
       {D(HKLM, kSp, "NetworkThrottlingIndex", 10)}},
      {"background_apps",
       false,
       {X(HKLM, kAppPrivacy, "LetAppsRunInBackground"), X(HKCU, kBackground, "GlobalUserDisabled"),
        X(HKCU, kSearch, "BackgroundAppGlobalToggle")},
       {D(HKLM, kAppPrivacy, "LetAppsRunInBackground", 2),
        D(HKCU, kBackground, "GlobalUserDisabled", 1),
        D(HKCU, kSearch, "BackgroundAppGlobalToggle", 0)}},
      {"auto_app_archival",
       false,
       {X(HKLM, kAppx, "AllowAutomaticAppArchiving")},
       {D(HKLM, kAppx, "AllowAutomaticAppArchiving", 0)}},
      {"dynamic_lighting",
       false,
       {D(HKCU, kLighting, "AmbientLightingEnabled", 1)},
       {D(HKCU, kLighting, "AmbientLightingEnabled", 0)}},
      {"advertising_id",
       false,
       {D(HKCU, kAdInfo, "Enabled", 1), D(HKLM, kAdPolicy, "DisabledByGroupPolicy", 0)},
       {D(HKCU, kAdInfo, "Enabled", 0), D(HKLM, kAdPolicy, "DisabledByGroupPolicy", 1)}},
      {"experimentation",
       false,
       {X(HKLM, kExperiment, "Value")},
       {D(HKLM, kExperiment, "Value", 0)}},
      {"gamebar",
       false,
       {X(HKCU, kGcs, "GameDVR_DSEBehavior"),
        X(HKCU, kGcs, "GameDVR_DXGIHonorFSEWindowsCompatible"),
        X(HKCU, kGcs, "GameDVR_EFSEFeatureFlags"), X(HKCU, kGcs, "GameDVR_FSEBehavior"),
        X(HKCU, kGcs, "GameDVR_FSEBehaviorMode"), X(HKCU, kGcs, "GameDVR_HonorUserFSEBehaviorMode"),
        X(HKCU, kGb, "GamePanelStartupTipIndex"), X(HKCU, kGb, "ShowStartupPanel"),
        X(HKCU, kGb, "UseNexusForGameBarEnabled"), D(HKCU, kGdvr, "AppCaptureEnabled", 1),
        D(HKCU, kGcs, "GameDVR_Enabled", 1), X(HKLM, kGdvrPolicy, "AllowGameDVR"),
        X(HKLM, kPm, "value"), D(HKLM, kPw, "ActivationType", 1)},
       {D(HKCU, kGcs, "GameDVR_Enabled", 0), D(HKCU, kGcs, "GameDVR_DSEBehavior", 2),
        D(HKCU, kGcs, "GameDVR_DXGIHonorFSEWindowsCompatible", 1),
        D(HKCU, kGcs, "GameDVR_EFSEFeatureFlags", 0), D(HKCU, kGcs, "GameDVR_FSEBehavior", 2),
        D(HKCU, kGcs, "GameDVR_FSEBehaviorMode", 2),
        D(HKCU, kGcs, "GameDVR_HonorUserFSEBehaviorMode", 1),
        D(HKCU, kGdvr, "AppCaptureEnabled", 0), D(HKCU, kGb, "GamePanelStartupTipIndex", 3),
        D(HKCU, kGb, "ShowStartupPanel", 0), D(HKCU, kGb, "UseNexusForGameBarEnabled", 0),
        D(HKLM, kPw, "ActivationType", 0), D(HKLM, kGdvrPolicy, "AllowGameDVR", 0),
        D(HKLM, kPm, "value", 0)}},
      {"auto_folder_discovery",
       false,
       {X(HKCU, kSh, "FolderType")},
       {S(HKCU, kSh, "FolderType", "NotSpecified")}},
  };
  // web_search: the search box mode of the default image is unset, so apply(true) writes 1.
  const auto web = [](bool on) {
    // The direction is turned round in this script: apply(true) switches web search off, so
    // BingSearchEnabled and the others that take v get 0 on true and 1 on false.
    const std::uint32_t v = on ? 0 : 1;
    // The values named Disable take the opposite of v, so on true BingSearchEnabled is 0 while
    // DisableWebSearch is 1.
    const std::uint32_t d = on ? 1 : 0;
    return std::vector<Write>{D(HKCU, kSearch, "BingSearchEnabled", v),
                              D(HKCU, kSearch, "SearchboxTaskbarMode", on ? 1 : 2),
                              D(HKCU, kSs, "IsAADCloudSearchEnabled", v),
                              D(HKCU, kSs, "IsMSACloudSearchEnabled", v),
                              D(HKCU, kSs, "IsDeviceSearchHistoryEnabled", v),
                              D(HKCU, kSs, "SafeSearchMode", v),
                              D(HKCU, kEx, "DisableSearchBoxSuggestions", d),
                              D(HKLM, kWs, "AllowCortana", v),
                              D(HKLM, kWs, "ConnectedSearchUseWeb", v),
                              D(HKLM, kWs, "DisableWebSearch", d),
                              D(HKLM, kWs, "AllowSearchToUseLocation", v),
                              D(HKLM, kWs, "EnableDynamicContentInWSB", v)};
  };
  cases.push_back({"web_search", true, web(true), web(false)});
  return cases;
}

// The scripts are reached by their id through find_script_functions, so a test exercises the table
// entry, that is the pairing of an id with its apply and detect, along with the functions.
class RegistryScripts : public ScriptMachineTest {
 protected:
  ApplyResult apply(std::string_view id, bool on) {
    const ScriptFunctions* script = find_script_functions(id);
    EXPECT_NE(script, nullptr) << id;
    return script->apply(context(), on);
  }
  DetectResult detect(std::string_view id) { return find_script_functions(id)->detect(context()); }

  // The values of `writes` that the apply writes, in the order they were created in each key.
  void expect_created_in_order(const std::vector<Write>& writes, std::string_view id) {
    // A vector with a linear search keeps the keys in the order of their first write. Hive and
    // path count together, so the same path under HKLM and HKCU gives two entries.
    std::vector<std::pair<RegistryRoot, std::string_view>> keys;
    for (const Write& write : writes) {
      // A deleted value leaves nothing in the key's list to compare, and a key with deletes alone
      // is not looked at.
      if (!write.data) continue;
      if (std::find(keys.begin(), keys.end(), std::pair{write.root, write.key}) == keys.end()) {
        keys.emplace_back(write.root, write.key);
      }
    }
    for (const auto& [root, key] : keys) {
      std::vector<std::string> expected;
      for (const Write& write : writes) {
        if (write.data && write.root == root && write.key == key) expected.emplace_back(write.name);
      }
      auto opened = registry().open_key(root, key);
      ASSERT_TRUE(opened) << id << " " << key;
      auto names = opened->value_names();
      ASSERT_TRUE(names);
      std::vector<std::string> created;
      for (const std::string& name : *names) {
        // Drops names that the row does not list, such as values the image already had, and keeps
        // the others in the order the registry returns them.
        if (std::find(expected.begin(), expected.end(), name) != expected.end()) {
          created.push_back(name);
        }
      }
      // This rests on value_names listing values in the order of their creation. Were
      // ProductVersion written before TargetReleaseVersion, created would begin with
      // ProductVersion and differ from expected; a value that was not written makes it shorter.
      EXPECT_EQ(created, expected) << id << " " << key;
    }
  }
};

TEST_F(RegistryScripts, EachDirectionWritesItsValuesInOrderAndDetectFollows) {
  for (const ScriptCase& script : script_cases()) {
    // Both directions run on one machine without a reload, so off starts from what on left behind,
    // and a script from what the ones before it left in shared keys such as kWu.
    for (bool on : {true, false}) {
      SCOPED_TRACE(std::string(script.id) + (on ? " apply(true)" : " apply(false)"));
      const std::vector<Write>& writes = on ? script.on : script.off;
      // Every key exists and every value starts out missing, so what apply writes is created in
      // its order (the machine-wide Game Bar rows need their keys).
      for (const Write& write : writes) {
        ASSERT_TRUE(registry().create_key(write.root, write.key));
        // The removal matters most for the second direction: a value left from the first would be
        // overwritten, not created, and would say nothing about the order.
        remove_value(write.root, write.key, write.name);
      }
      auto applied = apply(script.id, on);
      ASSERT_TRUE(applied) << applied.error();
      for (const Write& write : writes) {
        // For a delete both sides are empty and equal; for a write type and data have to match, so
        // a number stored as text would fail.
        EXPECT_EQ(value(write.root, write.key, write.name), write.data)
            << write.key << "\\" << write.name;
      }
      expect_created_in_order(writes, script.id);
      auto detected = detect(script.id);
      ASSERT_TRUE(detected) << detected.error();
      EXPECT_EQ(*detected, on == script.true_after);
      // Written over values that were there before: deletes remove them, writes replace them.
      for (const Write& write : writes) put_dword(write.root, write.key, write.name, 0xDEAD);
      // No row expects 0xDEAD, so a value that the script left alone would show. Rows of strings
      // are covered as well: the DWORD has to become a string, not just get other data.
      ASSERT_TRUE(apply(script.id, on));
      for (const Write& write : writes) {
        EXPECT_EQ(value(write.root, write.key, write.name), write.data)
            << write.key << "\\" << write.name;
      }
    }
  }
}

TEST_F(RegistryScripts, OnTheStockImageNoTweakIsInEffect) {
  // Walks the table itself and not the rows above, so scripts without a row there, such as
  // svchost_split and classic_context_menu, are covered too. Values the image lacks have to count
  // as not tweaked and must not make detect fail.
  for (const ScriptFunctions& script : script_functions()) {
    auto detected = script.detect(context());
    ASSERT_TRUE(detected) << script.id << ": " << detected.error();
    EXPECT_FALSE(*detected) << script.id;
  }
}

// One detect case: values seeded over the stock image and what detect answers.
struct DetectCase {
  std::string_view id;
  std::string_view note;
  // Each write needs data: the test reads it without a check, so a row of X has no place here. A
  // value that should be missing is simply not seeded.
  std::vector<Write> seed;
  std::optional<bool> expected;  // nothing: a failure
  std::string_view error = {};
};

// `writes` and one more.
std::vector<Write> with(std::vector<Write> writes, Write more) {
  // The list came in by value, so the caller's own stays as it was: user_content_off is the base
  // of three rows and keeps its eight values.
  writes.push_back(std::move(more));
  return writes;
}

// Rows where the answer is not plain from the apply. For svchost_split three values at 1 are
// enough, while two at 1 are not, neither beside two at 0 nor on their own, and a value stored as
// text is not counted. For background_apps the policy at 2 beats the user's 0; without a policy
// the user's 1 decides.
std::vector<DetectCase> detect_cases() {
  const windows::RegistryValue text = windows::RegSz{"1"};
  // The eight values of the user's content suggestions, all off.
  const std::vector<Write> user_content_off = {D(HKCU, kCdm, "ContentDeliveryAllowed", 0),
                                               D(HKCU, kCdm, "FeatureManagementEnabled", 0),
                                               D(HKCU, kCdm, "SubscribedContentEnabled", 0),
                                               D(HKCU, kCdm, "OemPreInstalledAppsEnabled", 0),
                                               D(HKCU, kCdm, "PreInstalledAppsEnabled", 0),
                                               D(HKCU, kCdm, "SilentInstalledAppsEnabled", 0),
                                               D(HKCU, kCdm, "SystemPaneSuggestionsEnabled", 0),
                                               D(HKCU, kAccount, "EnableAccountNotifications", 0)};
  // How a value of the wrong type counts depends on where it stands: in content_delivery,
  // DisableWindowsConsumerFeatures as text makes detect fail, while DisableSoftLanding as text is
  // passed over and the answer stays true. Missing values differ too: gamebar is false without
  // ShowStartupPanel but true without its policy.
  return {
      {"msrt_telemetry",
       "string value fails",
       {S(HKLM, kMrt, "DontReportInfectionInformation", "1")},
       std::nullopt,
       "Registry value 'DontReportInfectionInformation' is not a DWORD"},
      {"content_delivery", "eight user values 0, no policies", user_content_off, true},
      {"content_delivery", "one policy present with 0",
       with(user_content_off, D(HKLM, kCloud, "DisableSoftLanding", 0)), false},
      {"content_delivery", "a later policy stored as text counts as absent",
       with(user_content_off, S(HKLM, kCloud, "DisableSoftLanding", "1")), true},
      {"content_delivery",
       "the first policy stored as text fails",
       {S(HKLM, kCloud, "DisableWindowsConsumerFeatures", "1")},
       std::nullopt,
       "Registry value 'DisableWindowsConsumerFeatures' is not a DWORD"},
      {"auto_updates", "AUOptions 2 alone", {D(HKLM, kAu, "AUOptions", 2)}, true},
      {"auto_updates",
       "NoAutoUpdate 1",
       {D(HKLM, kAu, "AUOptions", 2), D(HKLM, kAu, "NoAutoUpdate", 1)},
       false},
      {"auto_updates", "AUOptions 3", {D(HKLM, kAu, "AUOptions", 3)}, false},
      {"background_apps",
       "policy 2 wins",
       {D(HKLM, kAppPrivacy, "LetAppsRunInBackground", 2),
        D(HKCU, kBackground, "GlobalUserDisabled", 0)},
       true},
      {"background_apps",
       "no policy follows the user",
       {D(HKCU, kBackground, "GlobalUserDisabled", 1)},
       true},
      {"advertising_id",
       "the policy alone decides",
       {D(HKLM, kAdPolicy, "DisabledByGroupPolicy", 1), D(HKCU, kAdInfo, "Enabled", 1)},
       true},
      {"svchost_split",
       "three of five at 1",
       {D(HKLM, "SYSTEM\\CurrentControlSet\\Services\\Themes", "SvcHostSplitDisable", 1),
        D(HKLM, "SYSTEM\\CurrentControlSet\\Services\\AudioSrv", "SvcHostSplitDisable", 1),
        D(HKLM, "SYSTEM\\CurrentControlSet\\Services\\EventLog", "SvcHostSplitDisable", 1)},
       true},
      {"svchost_split",
       "two of four at 1",
       {D(HKLM, "SYSTEM\\CurrentControlSet\\Services\\Themes", "SvcHostSplitDisable", 1),
        D(HKLM, "SYSTEM\\CurrentControlSet\\Services\\AudioSrv", "SvcHostSplitDisable", 1),
        D(HKLM, "SYSTEM\\CurrentControlSet\\Services\\EventLog", "SvcHostSplitDisable", 0),
        D(HKLM, "SYSTEM\\CurrentControlSet\\Services\\Winmgmt", "SvcHostSplitDisable", 0)},
       false},
      {"svchost_split",
       "only two present",
       {D(HKLM, "SYSTEM\\CurrentControlSet\\Services\\Themes", "SvcHostSplitDisable", 1),
        D(HKLM, "SYSTEM\\CurrentControlSet\\Services\\AudioSrv", "SvcHostSplitDisable", 1)},
       false},
      {"svchost_split",
       "a value that does not read counts as absent",
       {D(HKLM, "SYSTEM\\CurrentControlSet\\Services\\Themes", "SvcHostSplitDisable", 1),
        D(HKLM, "SYSTEM\\CurrentControlSet\\Services\\AudioSrv", "SvcHostSplitDisable", 1),
        S(HKLM, "SYSTEM\\CurrentControlSet\\Services\\EventLog", "SvcHostSplitDisable", "1")},
       false},
      {"gamebar",
       "ShowStartupPanel absent",
       {D(HKCU, kGcs, "GameDVR_Enabled", 0), D(HKCU, kGdvr, "AppCaptureEnabled", 0),
        D(HKCU, kGb, "UseNexusForGameBarEnabled", 0)},
       false},
      {"gamebar",
       "no policy counts as off",
       {D(HKCU, kGcs, "GameDVR_Enabled", 0), D(HKCU, kGdvr, "AppCaptureEnabled", 0),
        D(HKCU, kGb, "ShowStartupPanel", 0), D(HKCU, kGb, "UseNexusForGameBarEnabled", 0)},
       true},
      {"auto_folder_discovery",
       "case of the type ignored",
       {S(HKCU, kSh, "FolderType", "NOTSPECIFIED")},
       true},
      {"auto_folder_discovery",
       "a trailing blank",
       {S(HKCU, kSh, "FolderType", "NotSpecified ")},
       false},
      {"web_search",
       "user values off, no policies",
       {D(HKCU, kSearch, "BingSearchEnabled", 0), D(HKCU, kSearch, "SearchboxTaskbarMode", 0),
        D(HKCU, kSs, "IsAADCloudSearchEnabled", 0), D(HKCU, kSs, "IsMSACloudSearchEnabled", 0),
        D(HKCU, kSs, "IsDeviceSearchHistoryEnabled", 0), D(HKCU, kSs, "SafeSearchMode", 0),
        D(HKCU, kEx, "DisableSearchBoxSuggestions", 1)},
       true},
      {"web_search",
       "suggestions that do not read count as absent",
       {D(HKCU, kSearch, "BingSearchEnabled", 0), D(HKCU, kSearch, "SearchboxTaskbarMode", 0),
        D(HKCU, kSs, "IsAADCloudSearchEnabled", 0), D(HKCU, kSs, "IsMSACloudSearchEnabled", 0),
        D(HKCU, kSs, "IsDeviceSearchHistoryEnabled", 0), D(HKCU, kSs, "SafeSearchMode", 0),
        S(HKCU, kEx, "DisableSearchBoxSuggestions", "1")},
       false},
  };
}

TEST_F(RegistryScripts, DetectTruthTable) {
  for (const DetectCase& c : detect_cases()) {
    SCOPED_TRACE(std::string(c.id) + ": " + std::string(c.note));
    // Without it the svchost_split row with just two values present would still have the two zeros
    // of the row before it and would repeat that case.
    reload();
    for (const Write& write : c.seed) put(write.root, write.key, write.name, *write.data);
    auto detected = detect(c.id);
    if (c.expected) {
      ASSERT_TRUE(detected) << detected.error();
      EXPECT_EQ(*detected, *c.expected);
    } else {
      ASSERT_FALSE(detected);
      EXPECT_THAT(detected.error(), HasSubstr(std::string(c.error)));
    }
  }
}

TEST_F(RegistryScripts, WebSearchKeepsAHiddenSearchBoxHidden) {
  // A box set to 0 stays at 0 after apply(true), where a 3 is replaced by 1: the mode is read
  // before the new one is chosen.
  put_dword(HKCU, kSearch, "SearchboxTaskbarMode", 0);
  ASSERT_TRUE(apply("web_search", true));
  EXPECT_EQ(dword(HKCU, kSearch, "SearchboxTaskbarMode"), 0u);
  put_dword(HKCU, kSearch, "SearchboxTaskbarMode", 3);
  ASSERT_TRUE(apply("web_search", true));
  EXPECT_EQ(dword(HKCU, kSearch, "SearchboxTaskbarMode"), 1u);
  // An unreadable mode writes nothing.
  put(HKCU, kSearch, "SearchboxTaskbarMode", windows::RegSz{"0"});
  // 7 is a marker that neither direction writes. BingSearchEnabled stands first among the expected
  // writes, so finding the 7 afterwards shows that the mode is read before the batch begins.
  put_dword(HKCU, kSearch, "BingSearchEnabled", 7);
  auto refused = apply("web_search", false);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), HasSubstr("'SearchboxTaskbarMode' is not a DWORD"));
  EXPECT_EQ(dword(HKCU, kSearch, "BingSearchEnabled"), 7u);
}

TEST_F(RegistryScripts, WebSearchPointsTheClassKeysThatExistAndWarnsForTheOthers) {
  constexpr std::string_view kClass =
      "SOFTWARE\\Classes\\CLSID\\{1d64637d-31e9-4b06-9124-e83fb178ac6e}";
  // Attached before the apply, so that it holds the warnings of that apply. Class keys that are
  // missing cost a warning each, three here, and the apply still succeeds.
  auto warnings = WarningLog::attach_new();
  ASSERT_TRUE(apply("web_search", true));
  EXPECT_EQ(warnings->lines().size(), 3u);
  EXPECT_THAT(warnings->messages()[0], HasSubstr("Cannot access CLSID key '" + std::string(kClass) +
                                                 "' (missing or access denied)"));

  ASSERT_TRUE(windows::write_registry_value(registry(), HKLM, kClass, "", windows::RegSz{"Web"}));
  ASSERT_TRUE(apply("web_search", true));
  // TreatAs makes COM use another class in place of this one. Switching back deletes this value
  // and leaves the key, which the script did not make.
  EXPECT_EQ(text(HKLM, kClass, "TreatAs"), "{64bc32b5-4eec-4de7-972d-bd8bd0324537}");
  ASSERT_TRUE(apply("web_search", false));
  EXPECT_FALSE(value(HKLM, kClass, "TreatAs"));
  EXPECT_TRUE(key_exists(HKLM, kClass));
}

TEST_F(RegistryScripts, ClassicContextMenuMakesAndRemovesTheClassKey) {
  constexpr std::string_view kCm =
      "Software\\Classes\\CLSID\\{86ca1aa0-34aa-4e8b-a509-50c905bae2a2}";
  // The script makes this subkey below the class key, with an unnamed value. Switching off has to
  // remove the whole tree, as the class key cannot go while a subkey stays.
  const std::string server = std::string(kCm) + "\\InprocServer32";
  // Switching off where the key never was succeeds.
  ASSERT_TRUE(apply("classic_context_menu", false));
  ASSERT_TRUE(apply("classic_context_menu", true));
  EXPECT_EQ(text(HKCU, server, ""), "");
  EXPECT_EQ(detect("classic_context_menu"), true);
  ASSERT_TRUE(apply("classic_context_menu", false));
  EXPECT_FALSE(key_exists(HKCU, kCm));
  EXPECT_EQ(detect("classic_context_menu"), false);
  // The class key alone is enough.
  ASSERT_TRUE(windows::write_registry_value(registry(), HKCU, kCm, "x", windows::RegDword{1}));
  // Detect asks for the class key and not for InprocServer32: it is true here with just a stray
  // value in the key.
  EXPECT_EQ(detect("classic_context_menu"), true);
}

TEST_F(RegistryScripts, AutoFolderDiscoveryDropsTheSavedViews) {
  // kSh, where FolderType is written, lies below this key. Dropping the saved views therefore has
  // to come before the write, or the new value would go with them.
  constexpr std::string_view kBags =
      "Software\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\Shell\\Bags";
  // Switching on where the key does not exist creates nothing.
  ASSERT_TRUE(apply("auto_folder_discovery", true));
  EXPECT_FALSE(key_exists(HKCU, kSh));
  put_dword(HKCU, std::string(kBags) + "\\12\\Shell", "Mode", 4);
  ASSERT_TRUE(apply("auto_folder_discovery", false));
  EXPECT_FALSE(key_exists(HKCU, std::string(kBags) + "\\12"));
  EXPECT_EQ(text(HKCU, kSh, "FolderType"), "NotSpecified");
  EXPECT_EQ(detect("auto_folder_discovery"), true);
}

TEST_F(RegistryScripts, GameBarWithoutTheMachineKeysWarnsAndSucceeds) {
  auto warnings = WarningLog::attach_new();
  // The two codes lead to different warnings: 0x80070005 reads as missing or access denied,
  // 0x80070057 as unexpected. The policy key gets no fault; it is missing, and gives the same
  // wording as a refused one.
  fail("registry.open_key", "HKLM\\" + std::string(kPm), 0x80070005);
  fail("registry.open_key", "HKLM\\" + std::string(kPw), 0x80070057);
  ASSERT_TRUE(apply("gamebar", false));
  // The whole list is compared, so order counts: kPw, kGdvrPolicy, kPm, as the machine-wide rows
  // stand in the off list of script_cases.
  EXPECT_EQ(warnings->messages(),
            (std::vector<std::string>{
                "Unexpected error opening HKLM '" + std::string(kPw) +
                    "': The parameter is incorrect. (0x80070057) (continuing anyway)",
                "Cannot access HKLM '" + std::string(kGdvrPolicy) +
                    "' (missing or access denied), skipping (admin required)",
                "Cannot access HKLM '" + std::string(kPm) +
                    "' (missing or access denied), skipping (admin required)"}));
  EXPECT_EQ(detect("gamebar"), true);
  // The machine-wide rows write into keys that exist.
  put_dword(HKLM, kGdvrPolicy, "AllowGameDVR", 1);
  // put_dword made the key, so now the write goes through. The script itself opens the
  // machine-wide keys and does not create them.
  ASSERT_TRUE(apply("gamebar", false));
  EXPECT_EQ(dword(HKLM, kGdvrPolicy, "AllowGameDVR"), 0u);
}

TEST_F(RegistryScripts, FeatureUpdatesPinsTheRunningRelease) {
  constexpr std::string_view kCv = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  struct Case {
    std::string_view note;
    // Nothing means that the value is removed from the image and not that the image's own one is
    // kept.
    std::optional<std::string_view> build, product, display;
    std::string_view product_version;  // "" for a failure
    std::string_view error;
  };
  // The build decides first: 22631 gives Windows 11 although the name says 10, and 19045 gives
  // Windows 10 although the name says 11. Where the build is missing or no number, as with abc,
  // the product name decides. Without a display version there is nothing to pin, so the apply
  // fails even with a good build.
  const Case cases[] = {
      {"Windows 11 still says Windows 10", "22631", "Windows 10 Pro", "23H2", "Windows 11", ""},
      {"the build decides over the name", "19045", "Windows 11 Looks Like", "22H2", "Windows 10",
       ""},
      {"no build: the product name's 11", std::nullopt, "Windows 11 Home", "23H2", "Windows 11",
       ""},
      {"no build, a Windows 10 name", "abc", "Windows 10 Pro", "22H2", "Windows 10", ""},
      {"no display version", "19045", "Windows 10 Pro", std::nullopt, "",
       "DisplayVersion not found; the running Windows release cannot be pinned"},
      {"no build and no product name", std::nullopt, std::nullopt, "22H2", "",
       "ProductName not found; the running Windows release cannot be pinned"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.note));
    reload();
    for (const auto& [name, data] :
         {std::pair{"CurrentBuildNumber", c.build}, std::pair{"ProductName", c.product},
          std::pair{"DisplayVersion", c.display}}) {
      if (data) {
        put(HKLM, kCv, name, windows::RegSz{std::string(*data)});
      } else {
        // The image has a release of its own, so a value left in place would answer for the
        // missing one.
        remove_value(HKLM, kCv, name);
      }
    }
    auto applied = apply("feature_updates", true);
    if (c.product_version.empty()) {
      ASSERT_FALSE(applied);
      EXPECT_EQ(applied.error(), c.error);
      // Not even the key is there, so the release is read in full before the batch begins, which
      // would create it.
      EXPECT_FALSE(key_exists(HKLM, kWu));
      continue;
    }
    ASSERT_TRUE(applied) << applied.error();
    EXPECT_EQ(text(HKLM, kWu, "ProductVersion"), c.product_version);
    EXPECT_EQ(text(HKLM, kWu, "TargetReleaseVersionInfo"), c.display);
    EXPECT_EQ(dword(HKLM, kWu, "TargetReleaseVersion"), 1u);
  }
  // A display version that is no text fails before anything is written.
  reload();
  // The number is stored under the right name but as a DWORD, which is another failure than a
  // missing value and has its own text.
  put_dword(HKLM, kCv, "DisplayVersion", 2009);
  auto refused = apply("feature_updates", true);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), HasSubstr("'DisplayVersion' is not a string value"));
  EXPECT_FALSE(value(HKLM, kWu, "TargetReleaseVersion"));
}

TEST_F(RegistryScripts, ABatchFailureIsTheApplysTextUnchanged) {
  // The fault names a key and hits the write of a value in it. update_auto_reboot writes to kWu
  // first and to kAu second, so just the second group fails.
  fail("registry.set_value", "HKLM\\" + std::string(kAu), 5, std::nullopt);
  auto refused = apply("update_auto_reboot", false);
  ASSERT_FALSE(refused);
  // Equal and not merely contained: the script puts no words of its own around the error of the
  // batch.
  EXPECT_EQ(refused.error(), "Access is denied. (0x80070005)");
  EXPECT_EQ(dword(HKLM, kWu, "AUPowerManagement"), 0u);  // the key before stays written
}

}  // namespace
}  // namespace pelmor::optimizations::scripts::testing
