// The display module's reads through the displays facility, over simulated machines: the default
// image's desk, and small seeded machines for the failures and the odd answers drivers give.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/log/testing/capture_output.hpp"
#include "core/windows/display/collect.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "support/checkout_paths.hpp"

namespace pelmor::windows::display {
namespace {

using sim::SimDevice;
using sim::SimDisplayState;
using sim::SimMachine;

// Both paths of the default image carry this adapter LUID, so one adapter_display_list call for it
// returns the whole desk. It has to agree with the image file.
constexpr std::uint64_t kDeskLuid = 50081;
// The device interface form: # between the pieces, lower-case hex and a class GUID at the end. The
// EDID map keys the same monitor as DISPLAY\DELA1D4\5&2B3C4D5E&0&UID4352, so the two only meet
// once both are normalised.
const std::string kDellInterface =
    "\\\\?\\DISPLAY#DELA1D4#5&2b3c4d5e&0&UID4352#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}";
const std::string kAsusInterface =
    "\\\\?\\DISPLAY#ACI27A1#5&2b3c4d5e&0&UID4353#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}";

// ASSERT_TRUE cannot be used here, since it returns without a value. A failed load is recorded by
// EXPECT_TRUE and an empty machine is handed back, so the calling test runs on and its own
// expectations fail too.
SimMachine default_machine() {
  auto sim = SimMachine::from_image_file(pelmor::checkout::default_image_path());
  EXPECT_TRUE(sim) << sim.error();
  return sim ? std::move(*sim) : SimMachine();
}

TEST(DisplaysOfTheDefaultImage, AreTheTwoMonitorsOfTheDesk) {
  SimMachine sim = default_machine();
  // Kept as a mutable object because adapter_display_list uses up the monitor candidates held in
  // it. The calls made on one DisplaySources therefore depend on each other's order.
  DisplaySources sources = gather_display_sources(sim.machine().displays());
  const std::vector<DisplayInformation> displays = adapter_display_list(sources, kDeskLuid);

  DisplayInformation dell;
  dell.name = "DELL S2721DGF";
  dell.manufacturer = "Dell";
  dell.is_primary = true;
  dell.device_id = kDellInterface;  // the identifier of the monitor listed under \\.\DISPLAY1
  dell.product_code = "DELA1D4";
  dell.manufacture_year = 2022;
  dell.vrr_supported = true;
  dell.dynamic_refresh_rate_enabled = false;
  dell.vrr_min_hz = 48;
  dell.vrr_max_hz = 165;
  // vrr_supported and both vrr limits stay absent, because this monitor's EDID gives no range
  // limits. Absent means unknown and does not compare equal to false.
  DisplayInformation asus;
  asus.name = "ASUS VP249";
  asus.manufacturer = "Asus";
  asus.is_primary = false;
  asus.device_id = kAsusInterface;
  asus.product_code = "ACI27A1";
  asus.manufacture_year = 2019;
  asus.dynamic_refresh_rate_enabled = false;
  // The vector comparison also fixes the order, with the primary display first.
  EXPECT_EQ(displays, (std::vector<DisplayInformation>{dell, asus}));

  // Another adapter has none of the desk's paths.
  EXPECT_TRUE(adapter_display_list(sources, kDeskLuid + 1).empty());
}

// The first query asks for virtual refresh rate support, which this image refuses. The two paths
// therefore come from the second attempt with the reduced flags, and the log shows that route.
TEST(DisplaysOfTheDefaultImage, PathsComeFromTheRetryOnThisWindows10) {
  SimMachine sim = default_machine();
  log::testing::CaptureOutput log;
  const std::vector<DisplayPath> paths = collect_display_paths(sim.machine().displays());
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0].gdi_device_name, "\\\\.\\DISPLAY1");
  EXPECT_EQ(paths[0].friendly_name, "DELL S2721DGF");
  EXPECT_EQ(paths[0].device_path, kDellInterface);
  EXPECT_EQ(paths[0].width, 2560u);
  EXPECT_EQ(paths[0].height, 1440u);
  EXPECT_EQ(paths[0].refresh_hz, 165u);
  EXPECT_EQ(paths[0].adapter_luid, kDeskLuid);
  EXPECT_EQ(paths[1].gdi_device_name, "\\\\.\\DISPLAY2");
  // The second monitor begins where the 2560-wide primary ends, so its x position is 0 + 2560.
  EXPECT_EQ(paths[1].position_x, 2560);
  EXPECT_EQ(paths[1].position_y, 0);
  EXPECT_EQ(paths[1].refresh_hz, 60u);

  // The virtual refresh rate flag is refused, the fallback flag set is not.
  const auto rejected = log.find(log::Level::debug, "rejected display config flags");
  ASSERT_EQ(rejected.size(), 1u);
  EXPECT_EQ(rejected[0].message, "GetDisplayConfigBufferSizes rejected display config flags");
  // The field is decimal: 82 is 0x52, that is QDC_ONLY_ACTIVE_PATHS (0x02), QDC_VIRTUAL_MODE_AWARE
  // (0x10) and QDC_VIRTUAL_REFRESH_RATE_AWARE (0x40). Dropping the last one leaves the flags of
  // the retry.
  EXPECT_EQ(rejected[0].field_text("flags"), "82");
  EXPECT_EQ(rejected[0].target, "pelmor::core::windows::display");
  EXPECT_EQ(log.find(log::Level::debug,
                     "Retrying QueryDisplayConfig without "
                     "QDC_VIRTUAL_REFRESH_RATE_AWARE for compatibility")
                .size(),
            1u);
  // Refused flags are an expected answer from older systems, so they are logged at debug level and
  // must not raise a warning.
  EXPECT_TRUE(log.events(log::Level::warn).empty());
}

TEST(DisplaysOfTheDefaultImage, RefreshRatesOfEachSourceDevice) {
  SimMachine sim = default_machine();
  // A reference into the simulated machine, so sim has to outlive it.
  Displays& displays = sim.machine().displays();
  using Rates = std::vector<std::uint32_t>;
  // With a resolution given, only the rates of modes of that size count. The expected lists are in
  // ascending order with no rate repeated.
  EXPECT_EQ(collect_refresh_rates(displays, "\\\\.\\DISPLAY1", Resolution{2560, 1440}),
            (Rates{60, 100, 120, 144, 165}));
  // The lower-case device name still finds \\.\DISPLAY2.
  EXPECT_EQ(collect_refresh_rates(displays, "\\\\.\\display2", Resolution{1920, 1080}),
            (Rates{50, 60}));
  // Without a resolution the rates of all sizes are merged: 120 appears here although the
  // 1920x1080 modes above stop at 60.
  EXPECT_EQ(collect_refresh_rates(displays, "\\\\.\\DISPLAY2", std::nullopt), (Rates{50, 60, 120}));
  // A size the monitor has no mode for, and device names that yield no modes, give an empty list
  // and not an error.
  EXPECT_EQ(collect_refresh_rates(displays, "\\\\.\\DISPLAY2", Resolution{2560, 1440}), Rates{});
  EXPECT_EQ(collect_refresh_rates(displays, "\\\\.\\DISPLAY3", std::nullopt), Rates{});
  EXPECT_EQ(collect_refresh_rates(displays, "\\\\.\\DISPLAY9", std::nullopt), Rates{});
}

TEST(DisplaysOfTheDefaultImage, EdidRecordsOfTheMonitorClass) {
  SimMachine sim = default_machine();
  log::testing::CaptureOutput log;
  // The keys are normalised instance identifiers, upper-cased, and not the interface paths that
  // the display paths carry.
  const MonitorEdidMap records = collect_monitor_edid(sim.machine().displays());
  MonitorEdidInfo dell{"Dell", "DELA1D4", "DELL S2721DGF", 48, 165, 2022};
  MonitorEdidInfo asus{"Asus", "ACI27A1", "ASUS VP249", std::nullopt, std::nullopt, 2019};
  EXPECT_EQ(records, (MonitorEdidMap{{"DISPLAY\\DELA1D4\\5&2B3C4D5E&0&UID4352", dell},
                                     {"DISPLAY\\ACI27A1\\5&2B3C4D5E&0&UID4353", asus}}));
  // One event for two monitors: the ASUS block has no range limits, so nothing is logged for it.
  const auto found = log.find(log::Level::debug, "EDID Display Range Limits found");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].field_text("instance_id"), "DISPLAY\\DELA1D4\\5&2B3C4D5E&0&UID4352");
  EXPECT_EQ(found[0].field_text("min_hz"), "48");
  EXPECT_EQ(found[0].field_text("max_hz"), "165");
}

TEST(DisplaysOfTheDefaultImage, MonitorsListedUnderTheAttachedSourceDevices) {
  SimMachine sim = default_machine();
  // Each list is keyed by the source device's name. The listed monitor name is the generic one of
  // the driver, so the product code, which matches the second piece of the interface path, is what
  // tells the models apart.
  const MonitorCandidateLists lists = collect_source_monitors(sim.machine().displays());
  EXPECT_EQ(lists,
            (MonitorCandidateLists{
                {"\\\\.\\DISPLAY1", {{"Generic PnP Monitor", "Dell", "DELA1D4", kDellInterface}}},
                {"\\\\.\\DISPLAY2", {{"Generic PnP Monitor", "Asus", "ACI27A1", kAsusInterface}}},
            }));
}

TEST(ListDisplaySourceDevices, AsksForMonitorsOnlyUnderDevicesOnTheDesktop) {
  SimMachine sim;
  SimDisplayState state;
  const sim::SimDisplayMonitor listed{
      1, "\\\\.\\DISPLAY1\\Monitor0", "Monitor", "MONITOR\\X", "\\\\?\\DISPLAY#X", ""};
  // The first device has a monitor but flags 0, so its monitor is never listed. The second is on
  // the desktop but has no name and no monitors. The third is on the desktop and lists the same
  // monitor twice, and both entries are kept.
  state.display_devices = {
      {{0, "\\\\.\\DISPLAY1", "GPU", "PCI\\VEN_1", ""}, {listed}, {}},
      {{kDisplayDeviceAttachedToDesktop, "", "GPU", "PCI\\VEN_1", ""}, {}, {}},
      {{kDisplayDeviceAttachedToDesktop, "\\\\.\\DISPLAY3", "GPU", "", ""}, {listed, listed}, {}}};
  sim.displays().set_state(state);
  const std::vector<DisplaySourceDevice> devices =
      list_display_source_devices(sim.machine().displays());
  // Devices that are off the desktop still appear in the result; only their monitor lists stay
  // empty.
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_TRUE(devices[0].monitors.empty());
  EXPECT_TRUE(devices[1].monitors.empty());
  ASSERT_EQ(devices[2].monitors.size(), 2u);
  // Listed with the device interface name.
  EXPECT_EQ(devices[2].monitors[1].device_id, "\\\\?\\DISPLAY#X");
  EXPECT_EQ(devices[2].monitors[1].device_name, "\\\\.\\DISPLAY1\\Monitor0");
}

// --- seeded machines --------------------------------------------------------------------------

DisplayConfigMode source_mode(std::uint32_t id, std::uint32_t width, std::uint32_t height,
                              std::int32_t x) {
  // position_y keeps its default of 0, so the desktops built from these modes lie in a single row.
  // Adapter 7 has to match the one config_path writes.
  DisplayConfigMode mode;
  mode.type = kModeTypeSource;
  mode.id = id;
  mode.adapter_luid = 7;
  mode.width = width;
  mode.height = height;
  mode.position_x = x;
  return mode;
}

// The refresh rate is a fraction over 1000, so a numerator of 143856 is 143.856 Hz and is expected
// as 144, while 59940 is 59.94 Hz and is expected as 60.
DisplayConfigMode target_mode(std::uint32_t id, std::uint32_t numerator) {
  DisplayConfigMode mode;
  mode.type = kModeTypeTarget;
  mode.id = id;
  mode.adapter_luid = 7;
  mode.vsync_numerator = numerator;
  mode.vsync_denominator = 1000;
  return mode;
}

DisplayConfigPath config_path(std::uint32_t source, std::uint32_t source_mode, std::uint32_t target,
                              std::uint32_t target_mode, std::uint32_t flags = kPathActive) {
  // source_mode and target_mode are the parameters here and hide the functions of the same names.
  // They are positions in SimDisplayState::modes, while source and target are the identifiers used
  // to look up names.
  return DisplayConfigPath{{7, source, source_mode}, {7, target, target_mode}, flags};
}

// Two paths of adapter 7: the first at 1920,0 at 144 Hz with a boosted refresh rate, the second
// (the primary) at 0,0 at 60 Hz; an inactive third path.
SimDisplayState two_path_state() {
  SimDisplayState state;
  // The order matters, because the paths refer to these modes by position: 0 and 1 belong to the
  // first path, 2 and 3 to the second. A mode inserted ahead of them would shift every index
  // below.
  state.modes = {source_mode(0, 2560, 1440, 1920), target_mode(10, 143856),
                 source_mode(1, 1920, 1080, 0), target_mode(11, 59940)};
  state.paths = {config_path(0, 0, 10, 1, kPathActive | kPathBoostRefreshRate),
                 config_path(1, 2, 11, 3), config_path(2, kNoModeIndex, 12, kNoModeIndex, 0)};
  state.sources = {{7, 0, "\\\\.\\DISPLAY1"}, {7, 1, "\\\\.\\DISPLAY2"}};
  // Target 11 has an entry whose name and device path are both empty. The request for it succeeds,
  // which is a different case from a request that fails.
  state.targets = {{7,
                    10,
                    {kOutputTechnologyDisplayPortExternal, 0, 0, 0, "LG ULTRAGEAR",
                     "\\\\?\\DISPLAY#GSM5B7F#4&1&UID10#{e6f07b5f}"}},
                   {7, 11, {kOutputTechnologyHdmi, 0, 0, 0, "", ""}}};
  return state;
}

TEST(CollectDisplayPaths, ReadsTheVirtualModeFormOfTheFirstQuery) {
  SimMachine sim;
  sim.displays().set_state(two_path_state());
  log::testing::CaptureOutput log;
  const std::vector<DisplayPath> paths = collect_display_paths(sim.machine().displays());
  ASSERT_EQ(paths.size(), 2u);  // the inactive path is not asked for
  // position_y is not set, so the comparison also covers its default. The width, height and x come
  // from the source mode, the rate from the target mode and the boost from the path's flags.
  DisplayPath first;
  first.gdi_device_name = "\\\\.\\DISPLAY1";
  first.friendly_name = "LG ULTRAGEAR";
  first.device_path = "\\\\?\\DISPLAY#GSM5B7F#4&1&UID10#{e6f07b5f}";
  // 143856 / 1000 = 143.856, rounded to the nearest whole rate; cutting it off would give 143.
  first.refresh_hz = 144;
  first.width = 2560;
  first.height = 1440;
  first.position_x = 1920;
  first.adapter_luid = 7;
  first.boost_refresh_rate = true;
  EXPECT_EQ(paths[0], first);
  // A monitor without a friendly name or device path.
  EXPECT_EQ(paths[1].friendly_name, "Unknown");
  EXPECT_EQ(paths[1].device_path, "");
  EXPECT_EQ(paths[1].refresh_hz, 60u);
  // This machine accepts the first set of flags, so neither a refusal nor a retry is logged.
  EXPECT_TRUE(log.events(log::Level::debug).empty());
}

TEST(CollectDisplayPaths, EachFailureHasItsEventAndTheRetryFollowsAnyOfThem) {
  // debug and warnings hold the expected messages in the order they are logged, and paths is the
  // number of paths left after the retry.
  struct Case {
    const char* name;
    std::vector<sim::FaultRule> faults;
    std::vector<std::string> debug;
    std::vector<std::string> warnings;
    std::size_t paths;
  };
  const std::string retry =
      "Retrying QueryDisplayConfig without QDC_VIRTUAL_REFRESH_RATE_AWARE for compatibility";
  // Error 87, ERROR_INVALID_PARAMETER, counts as refused flags and goes to the debug log; other
  // errors, 31 and 122 here, give a warning. A rule without a count hits one call, so the retry
  // succeeds with 2 paths. The last case has a count of 2, which hits the retry as well and leaves
  // 0 paths and no third attempt.
  const Case cases[] = {
      {"sizes fail",
       {{"displays.buffer_sizes", "", 31}},
       {retry},
       {"GetDisplayConfigBufferSizes failed"},
       2},
      {"query refuses the flags",
       {{"displays.query_config", "", 87}},
       {"QueryDisplayConfig rejected display config flags", retry},
       {},
       2},
      {"query fails",
       {{"displays.query_config", "", 122}},
       {retry},
       {"QueryDisplayConfig failed"},
       2},
      {"both fail",
       {{"displays.buffer_sizes", "", 87, 2}},
       {"GetDisplayConfigBufferSizes rejected display config flags", retry,
        "GetDisplayConfigBufferSizes rejected display config flags"},
       {},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new machine for each case, so that a fault left unused by one case cannot reach the next.
    SimMachine sim;
    sim.displays().set_state(two_path_state());
    for (const sim::FaultRule& rule : c.faults) sim.add_fault(rule);
    log::testing::CaptureOutput log;
    EXPECT_EQ(collect_display_paths(sim.machine().displays()).size(), c.paths);
    std::vector<std::string> debug;
    for (const auto& event : log.events(log::Level::debug)) debug.push_back(event.message);
    EXPECT_EQ(debug, c.debug);
    std::vector<std::string> warnings;
    for (const auto& event : log.events(log::Level::warn)) {
      warnings.push_back(event.message);
      // Every warning expected in the table comes from the first attempt, so the flags field shows
      // the full set.
      EXPECT_EQ(event.field_text("flags"), "82");
    }
    EXPECT_EQ(warnings, c.warnings);
  }
  // The table compares messages only; this run checks that the warning also carries the error code
  // of the failed call.
  SimMachine sim;
  sim.displays().set_state(two_path_state());
  sim.fail_next("displays.buffer_sizes", 31);
  log::testing::CaptureOutput log;
  (void)collect_display_paths(sim.machine().displays());
  ASSERT_EQ(log.events(log::Level::warn).size(), 1u);
  EXPECT_EQ(log.events(log::Level::warn)[0].field_text("error"), "31");
}

TEST(CollectDisplayPaths, ANameRequestThatFailsLeavesOnlyItsField) {
  SimMachine sim;
  sim.displays().set_state(two_path_state());
  // fail_next hits the next such call only, which is the one for the first path. The second path
  // still gets its device name.
  sim.fail_next("displays.source_name", 31);
  // The target is asked twice for each path, first for the friendly name and then for the device
  // path. Failing one call blanks the name, which becomes "Unknown", while the device path read by
  // the second call survives. Swapping the two requests would swap which field is lost.
  sim.fail_next("displays.target_name", 31);  // the friendly name's request
  const std::vector<DisplayPath> paths = collect_display_paths(sim.machine().displays());
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0].gdi_device_name, "");
  EXPECT_EQ(paths[0].friendly_name, "Unknown");
  EXPECT_EQ(paths[0].device_path, "\\\\?\\DISPLAY#GSM5B7F#4&1&UID10#{e6f07b5f}");
  EXPECT_EQ(paths[1].gdi_device_name, "\\\\.\\DISPLAY2");
}

TEST(QueryDisplayConfig, NoActivePathIsTwoEmptyListsWithoutTheQuery) {
  SimMachine sim;
  SimDisplayState state = two_path_state();
  // The paths stay in the state but none is active, so the buffer sizes come back as zero for a
  // query limited to active paths.
  for (DisplayConfigPath& path : state.paths) path.flags &= ~kPathActive;
  sim.displays().set_state(state);
  // The query would fail; it is not made.
  sim.fail_next("displays.query_config", 31);
  log::testing::CaptureOutput log;
  auto config = query_display_config(sim.machine().displays(), kPathQueryFlags);
  ASSERT_TRUE(config);
  EXPECT_TRUE(config->paths.empty());
  EXPECT_TRUE(config->modes.empty());
  // Goes through the same early return, so neither the warning nor the retry is triggered by an
  // empty desktop.
  EXPECT_TRUE(collect_display_paths(sim.machine().displays()).empty());
  EXPECT_TRUE(log.events().empty());
  // The fault is still pending after both calls above, and this direct call is the one that meets
  // it. That shows that neither of them made the query.
  EXPECT_FALSE(sim.machine().displays().query_display_config(kPathQueryFlags, 4, 4));
}

TEST(PlainModeIndexes, ReadTheHighHalvesOfTheVirtualModeForm) {
  struct Case {
    std::uint32_t flags;
    std::uint32_t source_raw, target_raw;
    std::uint32_t source, target;
  };
  // In the virtual mode form the index sits in the upper 16 bits: 0x00020002 gives 2 and
  // 0x0003FFFF gives 3. An upper half of 0xFFFF means no mode and has to widen to kNoModeIndex,
  // not stay 65535. Without the flag the whole 32-bit value is the index, so 0x00020002 is kept as
  // it is.
  const Case cases[] = {
      {kPathSupportVirtualMode, 0x00020002, 0x0003FFFF, 2, 3},
      {kPathSupportVirtualMode, 0xFFFFFFFF, 0xFFFF0001, kNoModeIndex, kNoModeIndex},
      {kPathSupportVirtualMode, 0x00000005, 0x00000000, 0, 0},  // clone group 5, mode 0
      {kPathActive, 0x00020002, 0x00000003, 0x00020002, 3},     // plain form kept
      {0, kNoModeIndex, kNoModeIndex, kNoModeIndex, kNoModeIndex},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.source_raw) + " " + std::to_string(c.target_raw));
    const DisplayConfigPath plain =
        plain_mode_indexes(DisplayConfigPath{{1, 2, c.source_raw}, {1, 3, c.target_raw}, c.flags});
    EXPECT_EQ(plain.source.mode_index, c.source);
    EXPECT_EQ(plain.target.mode_index, c.target);
    // The virtual mode flag is still set on the result, so a path may be converted only once: a
    // second pass would read index 2 as 0x00000002 and give 0.
    EXPECT_EQ(plain.flags, c.flags);
  }
}

TEST(AdapterDisplayList, PutsThePrimaryFirstAndUsesUpCandidatesAcrossAdapters) {
  SimMachine sim;
  SimDisplayState state = two_path_state();
  // A second adapter whose path runs on \\.\DISPLAY1 as well (a cloned desktop).
  state.paths.push_back(DisplayConfigPath{{8, 0, 0}, {8, 20, 1}, kPathActive});
  state.sources.push_back({8, 0, "\\\\.\\DISPLAY1"});
  // Only \\.\DISPLAY1 has monitors listed, and it has two, one for each adapter whose path runs on
  // it.
  state.display_devices = {
      {{kDisplayDeviceAttachedToDesktop, "\\\\.\\DISPLAY1", "GPU", "PCI\\VEN_1", ""},
       {{1, "\\\\.\\DISPLAY1\\Monitor0", "First", "", "\\\\?\\DISPLAY#AAA0001#1#{x}", ""},
        {1, "\\\\.\\DISPLAY1\\Monitor1", "Second", "", "\\\\?\\DISPLAY#BBB0002#2#{x}", ""}},
       {}}};
  sim.displays().set_state(state);
  // Both lists below have to come from this one object. Gathering again would bring back the
  // candidate already taken, and adapter 8 would be given the first monitor.
  DisplaySources sources = gather_display_sources(sim.machine().displays());
  const std::vector<DisplayInformation> first = adapter_display_list(sources, 7);
  // Adapter 7 has its path at 1920,0 first and the one at 0,0 second, so the primary had to be
  // moved to the front.
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].name, "Unknown");  // the path at 0,0, whose monitor has no name
  EXPECT_TRUE(first[0].is_primary);
  EXPECT_EQ(first[1].name, "LG ULTRAGEAR");
  // The candidate supplies the identifier, but the path's own friendly name wins over the
  // candidate's name "First".
  EXPECT_EQ(first[1].device_id, "\\\\?\\DISPLAY#AAA0001#1#{x}");
  EXPECT_EQ(first[1].dynamic_refresh_rate_enabled, true);
  // The adapter that comes second gets the second monitor of \\.\DISPLAY1.
  const std::vector<DisplayInformation> second = adapter_display_list(sources, 8);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].device_id, "\\\\?\\DISPLAY#BBB0002#2#{x}");
  // Target 20 has no entry in the state, so no friendly name comes from the path and the
  // candidate's name is used.
  EXPECT_EQ(second[0].name, "Second");
}

// --- the monitor class ------------------------------------------------------------------------

std::vector<std::uint8_t> edid_block(std::uint8_t year_byte, bool range) {
  // A base block of 128 bytes, the least from which range limits are read. The manufacturer bytes
  // stay 0, so a maker's name in a record cannot have come from the block.
  std::vector<std::uint8_t> edid(128, 0);
  const std::uint8_t header[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  std::copy(std::begin(header), std::end(header), edid.begin());
  // The year is stored as an offset from 1990, so 30 is 2020 and 33 is 2023.
  edid[17] = year_byte;
  if (range) {
    // The first descriptor begins at byte 54, and tag 0xFD marks it as display range limits. Its
    // offset flags in byte 4 stay 0, so the minimum and maximum are read as they stand: 40 and 144
    // Hz.
    edid[54 + 3] = 0xFD;
    edid[54 + 5] = 40;
    edid[54 + 6] = 144;
  }
  return edid;
}

DeviceProperty text_property(std::u16string_view text,
                             std::uint32_t type = kDevicePropertyTypeString) {
  // The value is laid out as Windows stores it: UTF-16 with the low byte first, closed by a
  // two-byte NUL.
  DeviceProperty property{type, {}};
  for (char16_t unit : text) {
    property.bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    property.bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  property.bytes.push_back(0);
  property.bytes.push_back(0);
  return property;
}

SimDevice monitor(std::string instance_id, std::optional<std::vector<std::uint8_t>> edid) {
  SimDevice device;
  device.instance_id = std::move(instance_id);
  // No value and an empty value are different cases: std::nullopt adds no EDID entry to the
  // registry, while an empty vector adds one of zero bytes.
  if (edid) device.registry.emplace_back("EDID", std::move(*edid));
  return device;
}

TEST(CollectMonitorEdid, LeavesOutWhatCannotBeReadAndKeepsTheLaterOfOneIdentifier) {
  SimMachine sim;
  Displays& displays = sim.machine().displays();
  // No EDID value, an empty one, and garbage.
  sim.displays().add_device(kMonitorDeviceClass,
                            monitor("DISPLAY\\DEFAULT_MONITOR\\1", std::nullopt));
  sim.displays().add_device(kMonitorDeviceClass,
                            monitor("DISPLAY\\EMPTY001\\1", std::vector<std::uint8_t>{}));
  sim.displays().add_device(
      kMonitorDeviceClass,
      monitor("DISPLAY\\JNK0001\\1", std::vector<std::uint8_t>{0xFF, 0x00, 0x12}));
  // An identifier that asks for more room every time, and one of 300 units.
  SimDevice growing = monitor("DISPLAY\\GRW0001\\1", edid_block(30, false));
  // The EDID block is valid, so only the identifier that never fits can keep this device out of
  // the map.
  growing.instance_id_grows = true;
  sim.displays().add_device(kMonitorDeviceClass, growing);
  // The prefix has 16 units, and 16 + 284 makes 300.
  const std::string long_id = "DISPLAY\\LNG0001\\" + std::string(284, 'A');
  sim.displays().add_device(kMonitorDeviceClass, monitor(long_id, edid_block(31, false)));
  // One monitor listed twice under identifiers that normalise alike: the later record stays.
  SimDevice before = monitor("DISPLAY\\SAM0F00\\5&1&0&UID1", edid_block(20, false));
  before.properties[kDevicePropertyFriendlyName] = text_property(u"Old");
  SimDevice after = monitor("display\\sam0f00\\5&1&0&uid1", edid_block(33, true));
  // A friendly name of white space counts as none, so the name falls back to the description
  // reported by the bus.
  after.properties[kDevicePropertyFriendlyName] = text_property(u"  ", kDevicePropertyTypeString);
  after.properties[kDevicePropertyBusReportedDeviceDesc] = text_property(u"Odyssey G7");
  sim.displays().add_device(kMonitorDeviceClass, before);
  sim.displays().add_device(kMonitorDeviceClass, after);
  // Another class is not walked.
  sim.displays().add_device(kDisplayAdapterDeviceClass,
                            monitor("PCI\\VEN_10DE", edid_block(33, true)));

  const MonitorEdidMap records = collect_monitor_edid(displays);
  // Bytes that are no valid EDID still give a record, with year 0 and the product code taken from
  // the identifier. A missing or empty value gives no record at all.
  MonitorEdidInfo junk{"Unknown", "JNK0001", "", std::nullopt, std::nullopt, 0};
  MonitorEdidInfo lengthy{"Unknown", "LNG0001", "", std::nullopt, std::nullopt, 2021};
  // The maker follows from the SAM at the start of the product code; the JNK and LNG codes above
  // are not known and give "Unknown".
  MonitorEdidInfo samsung{"Samsung", "SAM0F00", "Odyssey G7", 40, 144, 2023};
  EXPECT_EQ(records, (MonitorEdidMap{{"DISPLAY\\JNK0001\\1", junk},
                                     {"DISPLAY\\LNG0001\\" + std::string(284, 'A'), lengthy},
                                     {"DISPLAY\\SAM0F00\\5&1&0&UID1", samsung}}));
}

TEST(CollectMonitorEdid, AClassThatCannotBeOpenedIsAnEmptyMapAndAWarning) {
  SimMachine sim = default_machine();
  // The rule is bound to the GUID of the monitor class and hits one opening, so the second
  // collection in this test gets through.
  sim.add_fault({"displays.open_class", guid_text(kMonitorDeviceClass), 5});
  log::testing::CaptureOutput log;
  EXPECT_TRUE(collect_monitor_edid(sim.machine().displays()).empty());
  const auto warnings = log.events(log::Level::warn);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].message, "Failed to enumerate monitor devices via SetupAPI");
  // A device whose registry key cannot be read is left out alone.
  sim.fail_next("displays.registry_value", 5);
  // One of the two monitors loses its registry read and the other is still returned: 2 - 1 = 1.
  EXPECT_EQ(collect_monitor_edid(sim.machine().displays()).size(), 1u);
}

TEST(ReadDeviceInstanceId, GrowsTheBufferAsAskedUpToTheBound) {
  struct Case {
    std::size_t length;
    bool found;
  };
  // The bound includes the closing NUL, so the longest identifier that is found has
  // kMaxInstanceIdUnits - 1 units. An identifier of length 0 is found as an empty string, which is
  // not the same as std::nullopt.
  const Case cases[] = {{0, true},
                        {255, true},
                        {256, true},
                        {1000, true},
                        {kMaxInstanceIdUnits - 1, true},
                        {kMaxInstanceIdUnits, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    SimMachine sim;
    sim.displays().add_device(kMonitorDeviceClass,
                              monitor(std::string(c.length, 'X'), std::nullopt));
    auto set = sim.machine().displays().present_devices(kMonitorDeviceClass);
    ASSERT_TRUE(set);
    const auto id = read_device_instance_id(sim.machine().displays(), **set, 0);
    EXPECT_EQ(id, c.found ? std::optional<std::string>(std::string(c.length, 'X')) : std::nullopt);
  }
  SimMachine sim;
  // Every answer asks for more room than was just given, so only the bound ends the loop.
  SimDevice growing = monitor("DISPLAY\\GRW0001\\1", std::nullopt);
  growing.instance_id_grows = true;
  sim.displays().add_device(kMonitorDeviceClass, growing);
  auto set = sim.machine().displays().present_devices(kMonitorDeviceClass);
  ASSERT_TRUE(set);
  EXPECT_EQ(read_device_instance_id(sim.machine().displays(), **set, 0), std::nullopt);
  // The set holds one device, so index 1 is past its end and gives no identifier either.
  EXPECT_EQ(read_device_instance_id(sim.machine().displays(), **set, 1), std::nullopt);
}

TEST(ReadDeviceTextProperty, OnlyStringsWithTextGiveText) {
  struct Case {
    const char* name;
    std::optional<DeviceProperty> stored;
    std::optional<std::string> text;
  };
  DeviceProperty list = text_property(u"first");
  // The string "se", its NUL and the extra NUL that closes the list. text_property has already
  // closed "first" with a NUL of its own.
  const std::vector<std::uint8_t> second = {'s', 0, 'e', 0, 0, 0, 0, 0};
  list.bytes.insert(list.bytes.end(), second.begin(), second.end());
  list.type = kDevicePropertyTypeStringList;
  // Text ends at the first NUL or, without one, at the last whole unit: the five bytes of the odd
  // case hold A, B and half a unit, which is dropped. Surrounding white space is trimmed, and if
  // nothing remains the result is std::nullopt and not an empty string.
  const Case cases[] = {
      {"string", text_property(u" Dell U2720Q "), "Dell U2720Q"},
      {"string list: its first string", list, "first"},
      {"binary", text_property(u"text", kDevicePropertyTypeBinary), std::nullopt},
      {"no bytes", DeviceProperty{kDevicePropertyTypeString, {}}, std::nullopt},
      {"one byte", DeviceProperty{kDevicePropertyTypeString, {'A'}}, std::nullopt},
      // No NUL within the bytes, and an odd byte at the end.
      {"odd length", DeviceProperty{kDevicePropertyTypeString, {'A', 0, 'B', 0, 'C'}}, "AB"},
      {"white space", text_property(u"\t "), std::nullopt},
      {"missing", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimMachine sim;
    SimDevice device = monitor("DISPLAY\\X\\1", std::nullopt);
    // The missing case stores nothing, so the read fails at the lookup and not at the type or the
    // length.
    if (c.stored) device.properties[kDevicePropertyFriendlyName] = *c.stored;
    sim.displays().add_device(kMonitorDeviceClass, device);
    auto set = sim.machine().displays().present_devices(kMonitorDeviceClass);
    ASSERT_TRUE(set);
    EXPECT_EQ(
        read_device_text_property(sim.machine().displays(), **set, 0, kDevicePropertyFriendlyName),
        c.text);
  }
}

}  // namespace
}  // namespace pelmor::windows::display
