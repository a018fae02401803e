// The store-app records and the manifest's logo references as pure data: the JSON forms the front
// end, the cache file and the snapshot share, the change event, and which files a manifest can
// make the lookup read.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/log/testing/capture_output.hpp"
#include "features/uninstaller/applications/uwp/events.hpp"
#include "features/uninstaller/applications/uwp/manifest.hpp"
#include "features/uninstaller/applications/uwp/model.hpp"

namespace pelmor::uninstaller {
namespace {

// logo_path, icon_data and is_protected keep their defaults, which the expected text below shows
// as "", null and false.
UwpApp records_calculator() {
  UwpApp app;
  app.name = "Calculator";
  app.full_name = "Microsoft.WindowsCalculator_11.2210.0.0_x64__8wekyb3d8bbwe";
  app.publisher = "Microsoft Corporation";
  app.version = "11.2210.0.0";
  app.install_location = "C:\\Program Files\\WindowsApps\\Calc";
  return app;
}

TEST(UwpAppRecord, WritesEightKeysInOrderWithANullIcon) {
  auto text = json::to_text(records_calculator());
  ASSERT_TRUE(text);
  // The text is compared and not a parsed value, because the order of the keys is part of what is
  // tested.
  EXPECT_EQ(*text,
            R"({"name":"Calculator","full_name":"Microsoft.WindowsCalculator_11.2210.0.0_x64__8wekyb3d8bbwe",)"
            R"("publisher":"Microsoft Corporation","version":"11.2210.0.0",)"
            R"("install_location":"C:\\Program Files\\WindowsApps\\Calc","logo_path":"",)"
            R"("icon_data":null,"is_protected":false})");
}

TEST(UwpAppRecord, ReadsWhatItWritesAndTheFormsItAccepts) {
  UwpApp empty_texts;
  empty_texts.name = "A";
  empty_texts.full_name = "A_1.0.0.0_x64__x";
  empty_texts.icon_data = "iVBORw0=";
  // The two records differ where reading could go wrong: one has its texts filled and no icon, the
  // other has an icon and leaves publisher, version and location empty.
  for (const UwpApp& app : {records_calculator(), empty_texts}) {
    auto back = json::from_text<UwpApp>(*json::to_text(app));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, app);
  }
  struct Case {
    const char* text;
    bool reads;
  };
  // icon_data may be missing from the object form, but not from the positional one, where a value
  // is known by its place: the seventh is the icon and the eighth is_protected. The last text
  // stops after seven.
  const Case cases[] = {
      // No icon_data: no icon.
      {R"({"name":"a","full_name":"f","publisher":"","version":"1.0.0.0","install_location":"","logo_path":"","is_protected":false})",
       true},
      // An extra key is dropped; keys in any order.
      {R"({"is_protected":false,"extra":1,"name":"a","full_name":"f","publisher":"","version":"1","install_location":"","logo_path":"","icon_data":null})",
       true},
      // logo_path missing.
      {R"({"name":"a","full_name":"f","publisher":"","version":"1","install_location":"","is_protected":false})",
       false},
      // A key twice.
      {R"({"name":"a","name":"b","full_name":"f","publisher":"","version":"1","install_location":"","logo_path":"","is_protected":false})",
       false},
      // The positional form needs all eight.
      {R"(["a","f","p","1","","",null,false])", true},
      {R"(["a","f","p","1","","",null])", false},
  };
  for (const Case& c : cases) {
    auto read = json::from_text<UwpApp>(c.text);
    EXPECT_EQ(read.has_value(), c.reads) << c.text;
    if (read) {
      // The three texts that are read carry no icon, whether the key is left out, is null, or is
      // null by position. These must end as the same unset value.
      EXPECT_FALSE(read->icon_data.has_value()) << c.text;
    }
  }
}

TEST(UwpPackagesChangedEventRecord, WritesOnlyWhatTheSystemGave) {
  windows::PackageChangeEvent status;
  // Progress, activity id and error code stay unset here, and their keys are left out of the text.
  // isComplete is different: it is written even when unset, as null, which the next record shows.
  status.kind = windows::PackageChangeKind::kStatusChanged;
  status.full_name = "A_1.0.0.0_x64__x";
  status.is_complete = true;
  windows::PackageChangeEvent removing;
  removing.kind = windows::PackageChangeKind::kUninstalling;
  removing.full_name = "B_2.0.0.0_x64__y";
  removing.progress = 42.5;
  removing.activity_id = "0A1B2C3D-0000-4000-8000-00000000000F";
  // The code is a signed 32-bit number in the JSON. 0x80073CF1 is 2147958001 unsigned, and less
  // 4294967296 that gives the -2147009295 expected below.
  removing.error_code = static_cast<std::int32_t>(0x80073CF1u);
  windows::PackageChangeEvent odd;
  odd.kind = windows::PackageChangeKind::kUpdating;
  odd.full_name = "C";
  // NaN is a value that was given but has no JSON number, so the key stays with null. A progress
  // that was never set has no key at all.
  odd.progress = std::numeric_limits<double>::quiet_NaN();
  windows::PackageChangeEvent installing;
  installing.kind = windows::PackageChangeKind::kInstalling;
  installing.full_name = "D";
  // False, 0.0 and 0 are values and not gaps, so their keys must be written. A test for truth in
  // place of a test for presence would lose them.
  installing.is_complete = false;
  installing.progress = 0.0;
  installing.error_code = 0;
  struct Case {
    windows::PackageChangeEvent change;
    const char* json;
  };
  const Case cases[] = {
      {status, R"({"kind":"statusChanged","packageFullName":"A_1.0.0.0_x64__x","isComplete":true})"},
      {removing,
       R"({"kind":"uninstalling","packageFullName":"B_2.0.0.0_x64__y","isComplete":null,"progress":42.5,)"
       R"("activityId":"0A1B2C3D-0000-4000-8000-00000000000F","errorCode":-2147009295})"},
      // A progress that is no finite number is sent as null; no completion state as null.
      {odd, R"({"kind":"updating","packageFullName":"C","isComplete":null,"progress":null})"},
      {installing,
       R"({"kind":"installing","packageFullName":"D","isComplete":false,"progress":0.0,"errorCode":0})"},
  };
  for (const Case& c : cases) {
    auto text = json::to_text(uwp_packages_changed_event(c.change));
    ASSERT_TRUE(text) << c.json;
    EXPECT_EQ(*text, c.json);
  }
}

TEST(UwpLogoReference, NormalizesOrRefusesEachForm) {
  struct Case {
    const char* reference;
    std::optional<std::string> normalized;
  };
  const Case cases[] = {
      {"Assets\\StoreLogo.png", "Assets/StoreLogo.png"},
      {"  ms-appx:///Assets/Logo.png ", "Assets/Logo.png"},
      {"ms-appx://Assets/Logo.png", "Assets/Logo.png"},
      {"ms-appx:Assets/Logo.png", "Assets/Logo.png"},
      {"///Assets/Logo.png", "Assets/Logo.png"},
      {"MS-APPX:///Assets/Logo.png", std::nullopt},  // the prefix is matched in its exact case
      {"ms-resource:AppName", std::nullopt},
      {"////", std::nullopt},
      {"   ", std::nullopt},
      // Nothing outside the package: a parent, a drive, a stream, a verbatim or device form.
      {"Assets/../../Windows/win.ini", std::nullopt},
      {"..\\secret.png", std::nullopt},
      {"Assets/..", std::nullopt},
      {"C:\\Windows\\win.ini", std::nullopt},
      {"Assets/Logo.png:hidden", std::nullopt},
      {"\\\\?\\C:\\Windows\\x.png", std::nullopt},
      {"\\\\.\\C:\\x.png", std::nullopt},
      {"file:///C:/x.png", std::nullopt},
      // Dots that are no parent stay names of the package.
      {"Assets/..Logo.png", "Assets/..Logo.png"},
      {"./Assets/Logo.png", "./Assets/Logo.png"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalize_logo_reference(c.reference), c.normalized) << c.reference;
  }
}

TEST(UwpLogoReference, TriesVariantsInTheirOrder) {
  // Ten names: three target sizes, five scales, then the plain name twice. The target sizes run
  // from large to small, while scale-400 stands behind scale-100.
  EXPECT_EQ(logo_file_tries("Assets\\StoreLogo.png"),
            (std::vector<std::string>{
                "Assets/StoreLogo.targetsize-48.png", "Assets/StoreLogo.targetsize-32.png",
                "Assets/StoreLogo.targetsize-24.png", "Assets/StoreLogo.scale-200.png",
                "Assets/StoreLogo.scale-150.png", "Assets/StoreLogo.scale-125.png",
                "Assets/StoreLogo.scale-100.png", "Assets/StoreLogo.scale-400.png",
                "Assets/StoreLogo.png", "Assets/StoreLogo.png"}));
  // A reference that already names a scale is tried alone, so no name like
  // Logo.scale-200.scale-200.png comes up.
  EXPECT_EQ(logo_file_tries("Assets/Logo.scale-200.png"),
            std::vector<std::string>{"Assets/Logo.scale-200.png"});
  // The size mark is recognised in any mix of capitals, but the name comes back as it was spelled.
  EXPECT_EQ(logo_file_tries("assets/LOGO.TargetSize-32.png"),
            std::vector<std::string>{"assets/LOGO.TargetSize-32.png"});
  const std::vector<std::string> upper = logo_file_tries("Assets/Logo.PNG");
  ASSERT_EQ(upper.size(), 10u);
  // The ending .PNG is not cut off as .png is, so it stays inside the variant's name. The
  // reference itself, in its own spelling, still ends the list.
  EXPECT_EQ(upper.front(), "Assets/Logo.PNG.targetsize-48.png");
  EXPECT_EQ(upper.back(), "Assets/Logo.PNG");
  // A refused reference gives an empty list and not an error, so a caller just goes on to its next
  // reference.
  EXPECT_TRUE(logo_file_tries("ms-resource:Logo").empty());
  EXPECT_TRUE(logo_file_tries("../Logo.png").empty());

  const std::vector<std::string> defaults = default_logo_references();
  // Sixteen entries make eight pairs of a name and its en-us form. That form takes the place of
  // the folder and is not put before it: Images/Logo.png at 14 is followed by en-us/Logo.png at
  // 15.
  ASSERT_EQ(defaults.size(), 16u);
  EXPECT_EQ(defaults[0], "Assets/Square44x44Logo.png");
  EXPECT_EQ(defaults[1], "en-us/Square44x44Logo.png");
  EXPECT_EQ(defaults[5], "en-us/StoreLogo.png");
  EXPECT_EQ(defaults[14], "Images/Logo.png");
  EXPECT_EQ(defaults[15], "en-us/Logo.png");
}

TEST(UwpManifestReader, GathersLogosInDocumentOrderOnce) {
  // The manifest mixes forms that count with forms that do not. Names of elements and attributes
  // match in any case, as in square44x44logo and VISUALELEMENTS. An empty Logo element, an
  // attribute that names no logo and the text of a DisplayName give nothing.
  const std::string manifest = R"(<?xml version="1.0" encoding="utf-8"?>
<Package xmlns="x" xmlns:uap="y">
  <Properties><DisplayName>App</DisplayName><Logo>Assets\StoreLogo.png</Logo></Properties>
  <Applications>
    <Application Id="App">
      <uap:VisualElements DisplayName="App" StoreLogo="assets/storelogo.png"
          Square150x150Logo="Assets/Big.png" BackgroundColor="x" square44x44logo="ms-appx:///Assets/Small.png"
          Wide310x150Logo="ms-resource:Wide" SmallLogo="Assets/A&amp;B.png"/>
    </Application>
    <Application Id="Two"><uap:VISUALELEMENTS Square310x310Logo="Assets\Huge.png"></uap:VISUALELEMENTS></Application>
  </Applications>
  <Logo/>
  <DisplayName>Assets/NotALogo.png</DisplayName>
</Package>)";
  // Five are left. assets/storelogo.png is the first logo again but for its capitals, so it is
  // dropped and the first spelling stays. The ms-resource reference is refused, the ms-appx prefix
  // is taken off, and &amp; is read as a plain &.
  EXPECT_EQ(read_manifest_logo_candidates(manifest),
            (std::vector<std::string>{"Assets/StoreLogo.png", "Assets/Big.png", "Assets/Small.png",
                                      "Assets/A&B.png", "Assets/Huge.png"}));
}

TEST(UwpManifestReader, KeepsWhatCameBeforeABreakAndSkipsABadAttribute) {
  log::testing::CaptureOutput capture;
  // Two kinds of damage. The = "x" without a name is a bad attribute, and the StoreLogo after it
  // is still read. The closing Applications tag comes while Application is open, which ends the
  // reading, but by then the three logos are gathered.
  const std::string broken = R"(<Package><Properties><Logo>Assets\First.png</Logo></Properties>
<Applications><Application><VisualElements Square44x44Logo="Assets/Second.png" = "x" StoreLogo="Assets/Third.png"/>
</Applications></Package>)";
  EXPECT_EQ(read_manifest_logo_candidates(broken),
            (std::vector<std::string>{"Assets/First.png", "Assets/Second.png", "Assets/Third.png"}));
  const std::size_t attribute_errors =
      capture.find(log::Level::debug, "Failed to parse AppxManifest.xml attribute").size();
  // At least one, because how many errors a single bad attribute gives is not fixed here.
  EXPECT_GE(attribute_errors, 1u);
  // And the one error that ended the reading.
  EXPECT_EQ(capture.find(log::Level::debug, "Failed to parse AppxManifest.xml").size(),
            attribute_errors + 1);

  // Text cut off inside a tag: what was read first still counts.
  capture.clear();
  // The logo was complete before the cut, so it stays. The Logo element counts here without a
  // Properties element around it.
  EXPECT_EQ(read_manifest_logo_candidates("<Package><Logo>Assets/Cut.png</Logo><Applica"),
            std::vector<std::string>{"Assets/Cut.png"});
  EXPECT_TRUE(capture.contains(log::Level::debug, "Failed to parse AppxManifest.xml"));
  // Every text node of one Logo element is a candidate of its own; an unknown entity is skipped.
  EXPECT_EQ(read_manifest_logo_candidates("<Logo>A.png<!-- c -->B.png &bogus; </Logo>"),
            (std::vector<std::string>{"A.png"}));
  // The same text without the entity gives both names, which shows that the entity and not the
  // comment lost B.png above.
  EXPECT_EQ(read_manifest_logo_candidates("<Logo>A.png<!-- c -->B.png</Logo>"),
            (std::vector<std::string>{"A.png", "B.png"}));
}

}  // namespace
}  // namespace pelmor::uninstaller
