#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/windows/display/matching.hpp"

namespace pelmor::windows::display {
namespace {

TEST(NormalizeMonitorName, KeepsAsciiLettersAndDigitsAsWords) {
  struct Case {
    std::string_view name;
    std::string_view normalized;
  };
  const Case cases[] = {
      {"Generic PnP Monitor (HDMI)", "GENERIC PNP MONITOR HDMI"},
      {"DELL U2720Q", "DELL U2720Q"},
      {"  dell   u2720q\t", "DELL U2720Q"},
      {"LG-ULTRAGEAR_27GN950", "LG ULTRAGEAR 27GN950"},
      {"Moniteur g\xC3\xA9n\xC3\xA9rique", "MONITEUR G N RIQUE"},  // non-ASCII splits words
      {"\xE6\x98\xBE\xE7\xA4\xBA\xE5\x99\xA8", ""},
      {"()-", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(normalize_monitor_name(c.name), c.normalized);
  }
}

MonitorCandidate candidate(std::string name, std::string device_id = {}) {
  return MonitorCandidate{std::move(name), "Unknown", "", std::move(device_id)};
}

TEST(MatchMonitorByName, ExactNameThenContainmentThenAnyLeft) {
  struct Case {
    std::string_view name;
    std::vector<std::string_view> monitor_names;  // matched one after another
    std::vector<std::optional<std::string_view>> taken;
  };
  const Case cases[] = {
      {"exact", {"DELL U2720Q"}, {"dell-1"}},
      {"normalised before the lookup", {"Dell u2720q"}, {"dell-1"}},
      {"the name inside a key", {"U2720Q"}, {"dell-1"}},
      {"a key inside the name", {"Acer XV272U (DisplayPort)"}, {"acer-1"}},
      {"the list in order, then the rest",
       {"DELL U2720Q", "DELL U2720Q", "DELL U2720Q"},
       {"dell-1", "dell-2", "acer-1"}},
      // The containment match's list is used up: the first candidate of any list.
      {"containment used up",
       {"U2720Q", "U2720Q", "U2720Q", "U2720Q"},
       {"dell-1", "dell-2", "acer-1", std::nullopt}},
      {"no match", {"Samsung Odyssey"}, {std::nullopt}},
      {"empty name", {"(---)"}, {std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    MonitorCandidateLists named;
    named["DELL U2720Q"] = {candidate("DELL U2720Q", "dell-1"), candidate("DELL U2720Q", "dell-2")};
    named["ACER XV272U"] = {candidate("Acer XV272U", "acer-1")};
    ASSERT_EQ(c.monitor_names.size(), c.taken.size());
    for (std::size_t i = 0; i < c.monitor_names.size(); ++i) {
      const std::optional<MonitorCandidate> got = match_monitor_by_name(named, c.monitor_names[i]);
      EXPECT_EQ(got ? std::optional<std::string_view>(got->device_id) : std::nullopt, c.taken[i])
          << "match " << i;
    }
  }
  MonitorCandidateLists none;
  EXPECT_EQ(match_monitor_by_name(none, "DELL U2720Q"), std::nullopt);
}

TEST(MatchMonitorByName, WalksTheListsInKeyOrder) {
  // Both keys contain the name; the lower key is taken first whatever the insertion order.
  MonitorCandidateLists named;
  named["ZOWIE XL2546"] = {candidate("ZOWIE XL2546", "zowie")};
  named["BENQ XL2546"] = {candidate("BenQ XL2546", "benq")};
  EXPECT_EQ(match_monitor_by_name(named, "XL2546")->device_id, "benq");
  // Its list is now used up and it still matches first: the first candidate left anywhere.
  EXPECT_EQ(match_monitor_by_name(named, "XL2546")->device_id, "zowie");
  EXPECT_EQ(match_monitor_by_name(named, "XL2546"), std::nullopt);
}

TEST(SourceMonitorLists, ListsActiveMonitorsOfAttachedSources) {
  const std::vector<DisplaySourceDevice> sources = {
      {kDisplayDeviceAttachedToDesktop,
       "\\\\.\\DISPLAY1",
       {{kDisplayDeviceActive, "DELL U2720Q", "\\\\.\\DISPLAY1\\Monitor0",
         "\\\\?\\DISPLAY#DELA0B5#5&1a2b&0&UID4352#{e6f07b5f}"},
        {0, "Inactive", "\\\\.\\DISPLAY1\\Monitor1", "\\\\?\\DISPLAY#GSM5B7F#1"},
        {kDisplayDeviceActive, "", "", ""},
        {kDisplayDeviceActive, "LG ULTRAGEAR", "\\\\.\\DISPLAY1\\Monitor2",
         "\\\\?\\DISPLAY#GSM5B7F#2"}}},
      {0, "\\\\.\\DISPLAY3", {{kDisplayDeviceActive, "Detached", "\\\\.\\DISPLAY3\\Monitor0", ""}}},
      {kDisplayDeviceAttachedToDesktop, "", {{kDisplayDeviceActive, "No source", "X\\Y", ""}}},
      // A monitor without a description is named after its source device.
      {kDisplayDeviceAttachedToDesktop,
       "\\\\.\\DISPLAY2",
       {{kDisplayDeviceActive, "", "\\\\.\\DISPLAY2\\Monitor0", "MONITOR\\XYZ0001\\3"},
        {kDisplayDeviceActive, "Nameless", "Monitor9", ""}}},
  };
  const MonitorCandidateLists lists = source_monitor_lists(sources);
  const MonitorCandidateLists expected = {
      {"\\\\.\\DISPLAY1",
       {{"DELL U2720Q", "Dell", "DELA0B5", "\\\\?\\DISPLAY#DELA0B5#5&1a2b&0&UID4352#{e6f07b5f}"},
        {"LG ULTRAGEAR", "LG Electronics", "GSM5B7F", "\\\\?\\DISPLAY#GSM5B7F#2"}}},
      {"\\\\.\\DISPLAY2", {{"\\\\.\\DISPLAY2", "Unknown", "XYZ0001", "MONITOR\\XYZ0001\\3"}}},
      {"Monitor9", {{"Nameless", "Unknown", "", ""}}},  // a name without "\" is its own key
  };
  EXPECT_EQ(lists, expected);
}

TEST(CollectNamedMonitors, GroupsEdidRecordsByFriendlyName) {
  MonitorEdidMap edid;
  edid["DISPLAY\\DELA0B5\\2"] = {"Dell", "DELA0B5", "DELL U2720Q", 48, 60, 2020};
  edid["DISPLAY\\DELA0B5\\1"] = {"Dell",       "DELA0B5",    "Dell U2720Q",
                                 std::nullopt, std::nullopt, 2021};
  edid["DISPLAY\\ABC0001\\1"] = {"Unknown", "ABC0001", "", std::nullopt, std::nullopt, 0};
  const MonitorCandidateLists expected = {
      // Two monitors of one model: their order is that of their identifiers.
      {"DELL U2720Q",
       {{"Dell U2720Q", "Dell", "DELA0B5", "DISPLAY\\DELA0B5\\1"},
        {"DELL U2720Q", "Dell", "DELA0B5", "DISPLAY\\DELA0B5\\2"}}},
  };
  EXPECT_EQ(collect_named_monitors(edid), expected);
}

DisplayPath path_of(std::string gdi, std::string friendly, std::string device_path,
                    std::int32_t x = 0, std::int32_t y = 0) {
  DisplayPath path;
  path.gdi_device_name = std::move(gdi);
  path.friendly_name = std::move(friendly);
  path.device_path = std::move(device_path);
  path.position_x = x;
  path.position_y = y;
  return path;
}

constexpr std::string_view kDellPath = "\\\\?\\DISPLAY#DELA0B5#5&1a2b&0&UID4352#{e6f07b5f}";
constexpr std::string_view kDellId = "DISPLAY\\DELA0B5\\5&1A2B&0&UID4352";

TEST(BuildDisplayInformation, FromThePathAndItsEdidRecord) {
  MonitorEdidMap edid;
  edid[std::string(kDellId)] = {"Dell", "DELA0B5", "DELL U2720Q", 48, 165, 2023};
  DisplayPath path = path_of("\\\\.\\DISPLAY1", "DELL U2720Q", std::string(kDellPath));
  path.boost_refresh_rate = true;
  const DisplayInformation display = build_display_information(path, edid, std::nullopt);
  const DisplayInformation expected{
      "DELL U2720Q", "Dell", true, std::string(kDellId), "DELA0B5", 2023, true, true, 48, 165};
  EXPECT_EQ(display, expected);
}

TEST(BuildDisplayInformation, FallsBackWithoutDevicePathOrCandidate) {
  const DisplayInformation display = build_display_information(
      path_of("\\\\.\\DISPLAY2", "  ", "", 1920, 0), MonitorEdidMap{}, std::nullopt);
  const DisplayInformation expected{
      "\\\\.\\DISPLAY2", "Unknown", false,        "\\\\.\\DISPLAY2", "", 0,
      std::nullopt,      false,     std::nullopt, std::nullopt};
  EXPECT_EQ(display, expected);
  // Nothing known at all: the name is "Unknown", the identifier empty.
  const DisplayInformation bare =
      build_display_information(path_of("", "", ""), MonitorEdidMap{}, std::nullopt);
  EXPECT_EQ(bare.name, "Unknown");
  EXPECT_EQ(bare.device_id, "");
  EXPECT_TRUE(bare.is_primary);
}

TEST(BuildDisplayInformation, CompletesFromTheCandidate) {
  MonitorEdidMap edid;
  edid[std::string(kDellId)] = {"Dell", "DELA0B5", "DELL U2720Q", std::nullopt, std::nullopt, 2020};
  edid["MONITOR\\LEN65F9\\7"] = {"Lenovo", "LEN65F9", "", 40, 75, 2019};
  const MonitorCandidate lenovo{"Lenovo L27q", "Lenovo", "LEN65F9", "monitor\\len65f9\\7"};

  // The candidate's identifier replaces the normalised device path, but the EDID record is
  // still the path's own.
  const DisplayInformation dell = build_display_information(
      path_of("\\\\.\\DISPLAY1", "DELL U2720Q", std::string(kDellPath)), edid, lenovo);
  EXPECT_EQ(dell.device_id, "monitor\\len65f9\\7");
  EXPECT_EQ(dell.name, "DELL U2720Q");
  EXPECT_EQ(dell.manufacturer, "Dell");
  EXPECT_EQ(dell.product_code, "DELA0B5");
  EXPECT_EQ(dell.manufacture_year, 2020);
  EXPECT_EQ(dell.vrr_supported, std::nullopt);  // only one half of a range: none at all
  EXPECT_EQ(dell.vrr_min_hz, std::nullopt);

  // Without a device path everything comes from the candidate, the EDID record by its
  // normalised identifier.
  const DisplayInformation unnamed =
      build_display_information(path_of("\\\\.\\DISPLAY2", "Unknown", ""), edid, lenovo);
  const DisplayInformation expected{
      "Lenovo L27q", "Lenovo", true, "monitor\\len65f9\\7", "LEN65F9", 2019, true, false, 40, 75};
  EXPECT_EQ(unnamed, expected);

  // A name equal to the source device is replaced; a real name is kept.
  EXPECT_EQ(build_display_information(path_of("\\\\.\\DISPLAY2", "", ""), edid, lenovo).name,
            "Lenovo L27q");
  EXPECT_EQ(build_display_information(path_of("\\\\.\\DISPLAY2", "Panel", ""), edid, lenovo).name,
            "Panel");
}

TEST(AdapterDisplays, ClonedDesktopTakesTheSourceMonitorsInOrder) {
  MonitorCandidateLists sources = {
      {"\\\\.\\DISPLAY1",
       {{"DELL U2720Q", "Dell", "DELA0B5", "MONITOR\\DELA0B5\\1"},
        {"LG ULTRAGEAR", "LG Electronics", "GSM5B7F", "MONITOR\\GSM5B7F\\2"}}}};
  MonitorCandidateLists names;
  const std::vector<DisplayPath> paths = {path_of("\\\\.\\DISPLAY1", "", ""),
                                          path_of("\\\\.\\DISPLAY1", "", "")};
  const std::vector<DisplayInformation> displays =
      adapter_displays(paths, sources, names, MonitorEdidMap{});
  ASSERT_EQ(displays.size(), 2u);
  EXPECT_EQ(displays[0].name, "DELL U2720Q");
  EXPECT_EQ(displays[0].device_id, "MONITOR\\DELA0B5\\1");
  EXPECT_EQ(displays[1].name, "LG ULTRAGEAR");
  EXPECT_EQ(displays[1].manufacturer, "LG Electronics");
  EXPECT_EQ(displays[1].device_id, "MONITOR\\GSM5B7F\\2");
  EXPECT_TRUE(sources.at("\\\\.\\DISPLAY1").empty());
}

TEST(AdapterDisplays, FallsBackToNamesAndKeepsOneRecordPerDevice) {
  MonitorCandidateLists sources = {{"\\\\.\\DISPLAY1", {}}};  // listed but used up
  MonitorCandidateLists names = {
      {"DELL U2720Q", {{"DELL U2720Q", "Dell", "DELA0B5", std::string(kDellId)}}}};
  MonitorEdidMap edid;
  edid[std::string(kDellId)] = {"Dell", "DELA0B5", "DELL U2720Q", 48, 60, 2020};
  const std::vector<DisplayPath> paths = {
      path_of("\\\\.\\DISPLAY1", "U2720Q", "", 2560, 0),
      path_of("\\\\.\\DISPLAY1", "Dell", std::string(kDellPath)),  // same device again
      path_of("\\\\.\\DISPLAY3", "Unknown", "", 0, 0),
  };
  const std::vector<DisplayInformation> displays = adapter_displays(paths, sources, names, edid);
  ASSERT_EQ(displays.size(), 2u);
  EXPECT_EQ(displays[0].name, "U2720Q");
  EXPECT_EQ(displays[0].device_id, kDellId);
  EXPECT_FALSE(displays[0].is_primary);
  EXPECT_EQ(displays[0].manufacturer, "Dell");
  EXPECT_EQ(displays[0].vrr_max_hz, 60u);  // found through the candidate's identifier
  EXPECT_EQ(displays[1].device_id, "\\\\.\\DISPLAY3");
  EXPECT_TRUE(displays[1].is_primary);
  EXPECT_TRUE(names.at("DELL U2720Q").empty());
}

}  // namespace
}  // namespace pelmor::windows::display
