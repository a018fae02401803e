// The widgets tweak on the default image (Windows 10 22H2, Widgets.exe running in the player's
// session, both widget packages installed and protected by name, their manifests in
// WindowsApps): the two policies, the removal's selection and the registration's manifest search,
// with every line it logs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/log/testing/capture_output.hpp"
#include "core/windows/sim/sim_file_tree.hpp"
#include "features/optimizations/scripts/script_test_machine.hpp"
#include "features/optimizations/scripts/scripts.hpp"
#include "features/optimizations/scripts/widgets.hpp"

namespace pelmor::optimizations::scripts::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using windows::sim::SimFileInfo;
using windows::sim::SimStorePackage;

constexpr std::string_view kFeedsKey = "SOFTWARE\\Policies\\Microsoft\\Windows\\Windows Feeds";
constexpr std::string_view kDshKey = "SOFTWARE\\Policies\\Microsoft\\Dsh";
constexpr std::string_view kApps = "C:\\Program Files\\WindowsApps";
constexpr std::string_view kRuntimeFolder =
    "C:\\Program Files\\WindowsApps\\Microsoft.WidgetsPlatformRuntime_1.6.1.0_x64__8wekyb3d8bbwe";
constexpr std::string_view kExperienceFolder =
    "C:\\Program Files\\WindowsApps\\"
    "MicrosoftWindows.Client.WebExperience_524.31800.0.0_x64__cw5n1h2txyewy";
constexpr std::string_view kRuntimeUri =
    "file:///C:/Program%20Files/WindowsApps/"
    "Microsoft.WidgetsPlatformRuntime_1.6.1.0_x64__8wekyb3d8bbwe/AppxManifest.xml";
constexpr std::string_view kExperienceUri =
    "file:///C:/Program%20Files/WindowsApps/"
    "MicrosoftWindows.Client.WebExperience_524.31800.0.0_x64__cw5n1h2txyewy/AppxManifest.xml";
constexpr std::uint32_t kWidgetsPid = 7312;

std::string manifest_in(std::string_view folder) { return std::string(folder) + "\\AppxManifest.xml"; }

SimStorePackage unprotected(std::string name, std::string full_name, std::string family = "") {
  SimStorePackage package;
  package.name = std::move(name);
  package.full_name = std::move(full_name);
  package.family_name = std::move(family);
  package.version = {1, 0, 0, 0};
  return package;
}

class WidgetsScript : public ScriptMachineTest {
 public:
  using ScriptMachineTest::fail;
  using ScriptMachineTest::sim;

  windows::sim::SimStorePackages& store() { return sim().store_packages(); }
  void add_player_package(SimStorePackage package) {
    auto packages = store().user_packages(kPlayerSid);
    packages.push_back(std::move(package));
    store().set_user_packages(kPlayerSid, std::move(packages));
  }
  std::vector<std::string> player_full_names() {
    std::vector<std::string> names;
    for (const auto& package : store().user_packages(kPlayerSid)) names.push_back(package.full_name);
    return names;
  }
  std::vector<std::string> removed() {
    std::vector<std::string> names;
    for (const auto& request : store().removal_requests()) {
      EXPECT_EQ(request.options, windows::kRemoveForAllUsers) << request.full_name;
      names.push_back(request.full_name);
    }
    return names;
  }
  std::vector<std::string> registered() {
    std::vector<std::string> uris;
    for (const auto& request : store().registration_requests()) {
      EXPECT_EQ(request.options, windows::kDeploymentOptionsNone) << request.manifest_uri;
      uris.push_back(request.manifest_uri);
    }
    return uris;
  }
  bool widgets_ended() {
    for (const auto& [pid, code] : sim().processes().ended()) {
      if (pid == kWidgetsPid) return code == 1;
    }
    return false;
  }
  void make(std::string_view path, SimFileInfo info = {}) {
    ASSERT_TRUE(sim().files().put(path, std::move(info))) << path;
  }
};

TEST_F(WidgetsScript, OffWritesBothPoliciesEndsWidgetsAndLeavesTheProtectedPackages) {
  auto warnings = WarningLog::attach_new();
  const auto before = player_full_names();
  ASSERT_TRUE(apply_widgets(context(), false));
  EXPECT_EQ(dword(HKLM, kFeedsKey, "EnableFeeds"), 0u);
  EXPECT_EQ(dword(HKLM, kDshKey, "AllowNewsAndInterests"), 0u);
  EXPECT_TRUE(widgets_ended());
  // Both packages count as protected: the policies alone switch the board off.
  EXPECT_THAT(removed(), IsEmpty());
  EXPECT_EQ(player_full_names(), before);
  EXPECT_THAT(warnings->lines(), IsEmpty());
  EXPECT_EQ(detect_widgets(context()), true);
}

TEST_F(WidgetsScript, OnDeletesThePoliciesAndRegistersBothManifests) {
  ASSERT_TRUE(apply_widgets(context(), false));
  auto warnings = WarningLog::attach_new();
  ASSERT_TRUE(apply_widgets(context(), true));
  EXPECT_FALSE(value(HKLM, kFeedsKey, "EnableFeeds"));
  EXPECT_FALSE(value(HKLM, kDshKey, "AllowNewsAndInterests"));
  EXPECT_THAT(registered(), ElementsAre(kRuntimeUri, kExperienceUri));
  EXPECT_THAT(warnings->lines(), IsEmpty());
  EXPECT_EQ(detect_widgets(context()), false);
}

TEST_F(WidgetsScript, AFailingPolicyBatchStopsEverything) {
  for (const bool on : {false, true}) {
    SCOPED_TRACE(on);
    reload();
    fail("registry.create_key", "HKLM\\" + std::string(kFeedsKey), 5);
    auto applied = apply_widgets(context(), on);
    ASSERT_FALSE(applied);
    EXPECT_THAT(applied.error(), HasSubstr("(0x80070005)"));
    EXPECT_FALSE(widgets_ended());
    EXPECT_THAT(removed(), IsEmpty());
    EXPECT_THAT(registered(), IsEmpty());
    EXPECT_FALSE(value(HKLM, kDshKey, "AllowNewsAndInterests"));
  }
}

TEST_F(WidgetsScript, DetectNeedsBothPoliciesAtZero) {
  struct Case {
    std::optional<std::uint32_t> feeds;
    std::optional<std::uint32_t> news;
    bool expected;
  };
  const Case cases[] = {{0, std::nullopt, false}, {0, 0, true},  {1, 0, false},
                        {0, 1, false},            {std::nullopt, 0, false}, {std::nullopt, std::nullopt, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.feeds) + " " + ::testing::PrintToString(c.news));
    remove_value(HKLM, kFeedsKey, "EnableFeeds");
    remove_value(HKLM, kDshKey, "AllowNewsAndInterests");
    if (c.feeds) put_dword(HKLM, kFeedsKey, "EnableFeeds", *c.feeds);
    if (c.news) put_dword(HKLM, kDshKey, "AllowNewsAndInterests", *c.news);
    EXPECT_EQ(detect_widgets(context()), c.expected);
  }
}

TEST_F(WidgetsScript, DetectStopsAtTheFirstFailingRead) {
  put(HKLM, kFeedsKey, "EnableFeeds", windows::RegSz{"0"});
  put(HKLM, kDshKey, "AllowNewsAndInterests", windows::RegSz{"0"});
  auto wrong_type = detect_widgets(context());
  ASSERT_FALSE(wrong_type);
  EXPECT_THAT(wrong_type.error(), HasSubstr("'EnableFeeds' is not a DWORD"));
  put_dword(HKLM, kFeedsKey, "EnableFeeds", 0);
  auto second = detect_widgets(context());
  ASSERT_FALSE(second);
  EXPECT_THAT(second.error(), HasSubstr("'AllowNewsAndInterests' is not a DWORD"));
}

// Packages that the target names reach by their name, their full name or only their family name
// are removed for all users; the rest, and the protected ones, stay.
TEST_F(WidgetsScript, RemovalSelectsByNameFullNameAndFamilyName) {
  const SimStorePackage by_name = unprotected(
      "Microsoft.WidgetsPlatformRuntimeBeta", "Microsoft.WidgetsPlatformRuntimeBeta_1.0.0.0_x64__8wekyb3d8bbwe");
  const SimStorePackage by_full_name =
      unprotected("Contoso.Widgets", "microsoft.widgetsplatformruntimenext_2.0.0.0_x64__8wekyb3d8bbwe");
  const SimStorePackage by_family = unprotected(
      "Contoso.Board", "Contoso.Board_1.0.0.0_x64__abc", "MICROSOFT.WIDGETSPLATFORMRUNTIMELITE_abc");
  const SimStorePackage unrelated =
      unprotected("Contoso.Game", "Contoso.Game_1.0.0.0_x64__abc", "Contoso.Game_abc");
  add_player_package(by_name);
  add_player_package(unrelated);
  store().set_user_packages("S-1-5-21-3623811015-3361044348-30300820-1002", {by_full_name, by_family});
  auto warnings = WarningLog::attach_new();
  log::testing::CaptureOutput capture;
  ASSERT_TRUE(apply_widgets(context(), false));
  EXPECT_THAT(removed(), ElementsAre(by_name.full_name, by_full_name.full_name, by_family.full_name));
  EXPECT_THAT(player_full_names(), ::testing::Contains(unrelated.full_name));
  EXPECT_THAT(player_full_names(), ::testing::Not(::testing::Contains(by_name.full_name)));
  EXPECT_THAT(store().user_packages("S-1-5-21-3623811015-3361044348-30300820-1002"), IsEmpty());
  EXPECT_THAT(warnings->lines(), IsEmpty());
  const auto listings = capture.find(log::Level::debug, "all-users enumeration completed");
  ASSERT_EQ(listings.size(), 3u);
  EXPECT_TRUE(listings[0].field_text("count").has_value());
  EXPECT_TRUE(listings[0].field_text("elapsed_ms").has_value());
}

TEST_F(WidgetsScript, AFailedRemovalWarnsAndTheNextOneIsStillTried) {
  const SimStorePackage first = unprotected(
      "Microsoft.WidgetsPlatformRuntimeBeta", "Microsoft.WidgetsPlatformRuntimeBeta_1.0.0.0_x64__8wekyb3d8bbwe");
  const SimStorePackage second = unprotected(
      "Microsoft.WidgetsPlatformRuntimeNext", "Microsoft.WidgetsPlatformRuntimeNext_1.0.0.0_x64__8wekyb3d8bbwe");
  add_player_package(first);
  add_player_package(second);
  windows::sim::SimDeploymentOutcome refused;
  refused.extended_error = static_cast<std::int32_t>(0x80073CFA);
  refused.error_text = "Removal failed.";
  store().set_removal_outcome(first.full_name, refused);
  auto warnings = WarningLog::attach_new();
  ASSERT_TRUE(apply_widgets(context(), false));
  EXPECT_THAT(removed(), ElementsAre(first.full_name, second.full_name));
  std::vector<WarningLog::Line> mine;
  for (const auto& line : warnings->lines()) {
    if (line.message.starts_with("Failed to remove widget package")) mine.push_back(line);
  }
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0].message, "Failed to remove widget package; registry policy was still applied");
  EXPECT_EQ(mine[0].field("full_name"), first.full_name);
  EXPECT_THAT(mine[0].field("error"), StartsWith("deployment failed with "));
  EXPECT_THAT(mine[0].field("error"), HasSubstr("error_text: Removal failed."));
  EXPECT_THAT(player_full_names(), ::testing::Contains(first.full_name));
  EXPECT_THAT(player_full_names(), ::testing::Not(::testing::Contains(second.full_name)));
  EXPECT_EQ(detect_widgets(context()), true);
}

TEST_F(WidgetsScript, AWidgetsProcessThatCannotBeEndedOnlyWarns) {
  const SimStorePackage beta = unprotected(
      "Microsoft.WidgetsPlatformRuntimeBeta", "Microsoft.WidgetsPlatformRuntimeBeta_1.0.0.0_x64__8wekyb3d8bbwe");
  add_player_package(beta);
  fail("processes.terminate", "", 5);
  auto warnings = WarningLog::attach_new();
  ASSERT_TRUE(apply_widgets(context(), false));
  ASSERT_EQ(warnings->lines().size(), 1u);
  EXPECT_EQ(warnings->lines()[0].message,
            "Failed to terminate Widgets.exe; package removal will continue");
  EXPECT_THAT(warnings->lines()[0].field("error"), HasSubstr("0x80070005"));
  EXPECT_THAT(removed(), ElementsAre(beta.full_name));
}

TEST_F(WidgetsScript, AnEnumerationFailureEndsTheRemoval) {
  struct Case {
    std::vector<std::string> calls;
    std::string_view context;
  };
  const Case cases[] = {
      {{"com.increment_mta_usage"}, "COM MTA usage initialization failed: "},
      {{"store_packages.activate_manager"}, "PackageManager init failed: "},
      {{"identity.current_user"}, "Failed to resolve current user SID: "},
      {{"store_packages.find_packages_with_types", "store_packages.find_packages"},
       "FindPackages fallback failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.context));
    reload();
    add_player_package(unprotected("Microsoft.WidgetsPlatformRuntimeBeta",
                                   "Microsoft.WidgetsPlatformRuntimeBeta_1.0.0.0_x64__8wekyb3d8bbwe"));
    for (const std::string& call : c.calls) fail(call, "", 0x80040154);
    auto warnings = WarningLog::attach_new();
    ASSERT_TRUE(apply_widgets(context(), false));
    ASSERT_EQ(warnings->lines().size(), 1u);
    EXPECT_EQ(warnings->lines()[0].message,
              "Failed to enumerate widget packages; registry policy was still applied");
    EXPECT_THAT(warnings->lines()[0].field("error"), StartsWith(std::string(c.context)));
    EXPECT_THAT(removed(), IsEmpty());
    EXPECT_TRUE(widgets_ended());
    EXPECT_EQ(detect_widgets(context()), true);
  }
}

// The manifest search: what each WindowsApps folder gives, the warnings and the registrations.
TEST_F(WidgetsScript, RegistrationFindsOneRealManifestPerPackage) {
  struct Case {
    std::string_view name;
    std::function<void(WidgetsScript&)> seed;
    std::vector<std::string> uris;
    std::vector<std::string> warnings;
  };
  const std::string not_found =
      "Widget package manifests were not found; registry policy was still applied";
  const std::string early = "file:///C:/Program%20Files/WindowsApps/"
                            "Microsoft.WidgetsPlatformRuntime_0.5.0.0_x64__8wekyb3d8bbwe/AppxManifest.xml";
  const Case cases[] = {
      {"no WindowsApps folder",
       [](WidgetsScript& t) { t.sim().known_folders().set(windows::KnownFolder::program_files, "C:\\Program Files (x86)"); },
       {},
       {not_found}},
      {"no Program Files known folder",
       [](WidgetsScript& t) { t.fail("known_folders.path", "ProgramFiles", 0x80070002, std::nullopt); },
       {},
       {not_found}},
      {"a folder for only one package",
       [](WidgetsScript& t) { ASSERT_TRUE(t.sim().files().remove(manifest_in(kExperienceFolder))); },
       {std::string(kRuntimeUri)},
       {}},
      {"neither manifest",
       [](WidgetsScript& t) {
         ASSERT_TRUE(t.sim().files().remove(manifest_in(kExperienceFolder)));
         ASSERT_TRUE(t.sim().files().remove(manifest_in(kRuntimeFolder)));
       },
       {},
       {not_found}},
      {"a junction and a folder manifest before the real one",
       [](WidgetsScript& t) {
         t.make("C:\\Users\\Player\\Planted\\AppxManifest.xml");
         t.make("C:\\Program Files\\WindowsApps\\Microsoft.WidgetsPlatformRuntime_0.1.0.0_x64__aaa",
                SimFileInfo::junction_to("C:\\Users\\Player\\Planted"));
         t.make("C:\\Program Files\\WindowsApps\\Microsoft.WidgetsPlatformRuntime_0.2.0.0_x64__aaa\\AppxManifest.xml",
                SimFileInfo::folder());
         t.make("C:\\Program Files\\WindowsApps\\Microsoft.WidgetsPlatformRuntime_0.3.0.0_x64__aaa\\AppxManifest.xml",
                SimFileInfo::symlink_to("C:\\Users\\Player\\Planted\\AppxManifest.xml"));
       },
       {std::string(kRuntimeUri), std::string(kExperienceUri)},
       {}},
      {"the first of two real manifests, and its failure warns",
       [](WidgetsScript& t) {
         t.make("C:\\Program Files\\WindowsApps\\Microsoft.WidgetsPlatformRuntime_0.5.0.0_x64__8wekyb3d8bbwe\\AppxManifest.xml");
       },
       {early, std::string(kExperienceUri)},
       {"Failed to register widget package; registry policy was still applied"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    reload();
    c.seed(*this);
    auto warnings = WarningLog::attach_new();
    ASSERT_TRUE(apply_widgets(context(), true));
    EXPECT_EQ(registered(), c.uris);
    EXPECT_EQ(warnings->messages(), c.warnings);
    EXPECT_EQ(detect_widgets(context()), false);
  }
}

TEST_F(WidgetsScript, ARegistrationFailureNamesItsManifest) {
  const std::string early =
      "C:\\Program Files\\WindowsApps\\Microsoft.WidgetsPlatformRuntime_0.5.0.0_x64__8wekyb3d8bbwe";
  make(manifest_in(early));
  auto warnings = WarningLog::attach_new();
  ASSERT_TRUE(apply_widgets(context(), true));
  ASSERT_EQ(warnings->lines().size(), 1u);
  EXPECT_EQ(warnings->lines()[0].field("manifest"), manifest_in(early));
  EXPECT_THAT(warnings->lines()[0].field("error"),
              StartsWith("deployment failed with 0x80073CF0 (activity_id: "));
  EXPECT_THAT(warnings->lines()[0].field("error"),
              HasSubstr("error_text: Package could not be opened.)"));
}

TEST_F(WidgetsScript, EachRegistrationStepFailsWithItsContext) {
  struct Case {
    std::string call;
    std::string subject;
    std::string_view context;
  };
  const Case cases[] = {
      {"store_packages.activate_manager", "", "PackageManager init failed: "},
      {"store_packages.create_uri", std::string(kRuntimeUri), "Failed to create manifest URI: "},
      {"store_packages.register_package", std::string(kRuntimeUri), "RegisterPackageAsync failed: "},
      {"store_packages.deployment_wait", std::string(kRuntimeUri), "Deployment operation failed: "},
      {"com.increment_mta_usage", "", "COM MTA usage initialization failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    reload();
    fail(c.call, c.subject, 0x80070005, std::nullopt);
    auto warnings = WarningLog::attach_new();
    ASSERT_TRUE(apply_widgets(context(), true));
    const auto lines = warnings->lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].message, "Failed to register widget package; registry policy was still applied");
    EXPECT_EQ(lines[0].field("manifest"), manifest_in(kRuntimeFolder));
    EXPECT_THAT(lines[0].field("error"), StartsWith(std::string(c.context)));
    EXPECT_THAT(lines[0].field("error"), HasSubstr("(0x80070005)"));
    // A fault on the first manifest's URI lets the second one through.
    EXPECT_EQ(lines.size(), c.subject.empty() ? 2u : 1u);
  }
}

TEST_F(WidgetsScript, AFailedScanIsTheLocateWarning) {
  fail("file_system.list_directory", std::string(kApps), 5, std::nullopt);
  auto warnings = WarningLog::attach_new();
  ASSERT_TRUE(apply_widgets(context(), true));
  ASSERT_EQ(warnings->lines().size(), 1u);
  EXPECT_EQ(warnings->lines()[0].message,
            "Failed to locate widget package manifests; registry policy was still applied");
  EXPECT_EQ(warnings->lines()[0].field("error"),
            "Failed to scan WindowsApps for Appx manifest: C:\\Program Files\\WindowsApps: Access "
            "is denied. (0x80070020)");
  EXPECT_THAT(registered(), IsEmpty());
}

// Switched off and on again, an unprotected widget package leaves and comes back from its
// manifest.
TEST_F(WidgetsScript, AnUnprotectedPackageLeavesAndComesBack) {
  const std::string folder =
      "C:\\Program Files\\WindowsApps\\Microsoft.WidgetsPlatformRuntimeBeta_1.0.0.0_x64__8wekyb3d8bbwe";
  SimStorePackage beta = unprotected("Microsoft.WidgetsPlatformRuntimeBeta",
                                     "Microsoft.WidgetsPlatformRuntimeBeta_1.0.0.0_x64__8wekyb3d8bbwe");
  beta.install_folder = folder;
  add_player_package(beta);
  make(manifest_in(folder));
  const std::string uri = "file:///C:/Program%20Files/WindowsApps/"
                          "Microsoft.WidgetsPlatformRuntimeBeta_1.0.0.0_x64__8wekyb3d8bbwe/AppxManifest.xml";
  store().set_registration_outcome(uri, {.package = beta});
  ASSERT_TRUE(apply_widgets(context(), false));
  EXPECT_THAT(player_full_names(), ::testing::Not(::testing::Contains(beta.full_name)));
  ASSERT_TRUE(apply_widgets(context(), true));
  EXPECT_THAT(registered(), ElementsAre(uri, std::string(kExperienceUri)));
  EXPECT_THAT(player_full_names(), ::testing::Contains(beta.full_name));
}

TEST_F(WidgetsScript, TheManifestSearchOnItsOwn) {
  auto found = find_widget_manifests(sim().machine(), kApps);
  ASSERT_TRUE(found) << found.error().display();
  EXPECT_THAT(*found, ElementsAre(manifest_in(kRuntimeFolder), manifest_in(kExperienceFolder)));
  auto missing = find_widget_manifests(sim().machine(), "C:\\Nowhere\\WindowsApps");
  ASSERT_TRUE(missing) << missing.error().display();
  EXPECT_THAT(*missing, IsEmpty());
}

}  // namespace
}  // namespace pelmor::optimizations::scripts::testing
