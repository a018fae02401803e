// The displays facility as both machines answer it: the display configuration, the display
// devices and their modes, and the SetupAPI walk of a setup class. Wine 8 refuses both flag sets
// of the path query with 87, lists \\.\DISPLAY1 with its modes, and has one monitor,
// DISPLAY\DEFAULT_MONITOR, without an EDID; these tests accept exactly that on the real machine,
// and the simulation (the default image's desk) answers as Windows does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "core/windows/display/collect.hpp"
#include "core/windows/display/edid.hpp"
#include "core/windows/displays.hpp"
#include "machine_suite.hpp"

namespace pelmor::windows::testing {
namespace {

using display::kNoModeIndex;

// Drives the display calls of one machine and checks the answers against each other, since the
// hardware differs: sizes bound the query that follows them, paths index into the modes that came
// with them, and the ids inside a path are handed on to the name calls. The raw answers are
// followed by the collecting helpers of the display namespace, which have to agree with them.
// Exact counts and rates are expected only from the factory named "Sim"; every other name counts
// as a real machine here.
bool is_real(const MachineFactory& factory) { return factory.name != "Sim"; }

// A setup class no device belongs to.
constexpr Guid kUnusedClass = {
    0x7C1E2A90, 0x51D3, 0x4B6E, {0x9A, 0x0F, 0x2D, 0x8C, 0x3B, 0x71, 0xE4, 0x05}};
// Its first field is one higher than that of kUnusedClass, so the two GUIDs differ. Each monitor
// found is asked for it and has to answer kErrorNotFound.
constexpr DevicePropertyKey kUnusedProperty = {
    {0x7C1E2A91, 0x51D3, 0x4B6E, {0x9A, 0x0F, 0x2D, 0x8C, 0x3B, 0x71, 0xE4, 0x05}}, 77};

TEST_P(MachineTest, DisplayConfigurationOfBothFlagSets) {
  Displays& displays = machine().displays();
  for (std::uint32_t flags : {display::kPathQueryFlags, display::kPathQueryFallbackFlags}) {
    SCOPED_TRACE(flags);
    auto sizes = displays.display_config_buffer_sizes(flags);
    if (!sizes) {
      // Windows 10 (the default image) refuses the virtual refresh rate flag; Wine both sets.
      EXPECT_EQ(sizes.error().win32_code(), kErrorInvalidParameter);
      // A simulated machine may refuse only kPathQueryFlags. If it also refused the fallback set,
      // both operands would be false and the test would fail, so the path checks below run at
      // least once there.
      EXPECT_TRUE(is_real(GetParam()) || flags == display::kPathQueryFlags);
      continue;
    }
    auto config = displays.query_display_config(flags, sizes->path_count, sizes->mode_count);
    ASSERT_TRUE(config) << config.error().display();
    // The sizes are upper bounds for the second call, so fewer paths or modes than announced are
    // accepted, but more are not.
    EXPECT_LE(config->paths.size(), sizes->path_count);
    EXPECT_LE(config->modes.size(), sizes->mode_count);
    for (const display::DisplayConfigPath& raw : config->paths) {
      EXPECT_NE(raw.flags & kPathActive, 0u);
      // Only the converted copy is used for indexing. Windows can pack two 16-bit values into the
      // index field of a path queried with virtual mode support, so the raw number need not be a
      // position in modes.
      const display::DisplayConfigPath path = display::plain_mode_indexes(raw);
      if (path.source.mode_index != kNoModeIndex) {
        // Stops the test before the subscripts below could read past the end of modes.
        ASSERT_LT(path.source.mode_index, config->modes.size());
        EXPECT_EQ(config->modes[path.source.mode_index].type, display::kModeTypeSource);
        EXPECT_EQ(config->modes[path.source.mode_index].id, path.source.id);
      }
      if (path.target.mode_index != kNoModeIndex) {
        ASSERT_LT(path.target.mode_index, config->modes.size());
        EXPECT_EQ(config->modes[path.target.mode_index].type, display::kModeTypeTarget);
      }
      auto source = displays.source_device_name(path.source.adapter_luid, path.source.id);
      ASSERT_TRUE(source) << source.error().display();
      EXPECT_TRUE(source->starts_with("\\\\.\\DISPLAY")) << *source;
      auto target = displays.target_device_name(path.target.adapter_luid, path.target.id);
      EXPECT_TRUE(target) << target.error().display();
    }
  }
  const std::vector<display::DisplayPath> paths = display::collect_display_paths(displays);
  if (!is_real(GetParam())) {
    EXPECT_EQ(paths.size(), 2u);
  }
  for (const display::DisplayPath& path : paths) {
    // A path may come without a size, but width and height have to be present or absent together.
    EXPECT_EQ(path.width.has_value(), path.height.has_value());
  }
}

TEST_P(MachineTest, DisplayConfigurationRefusesFlagSetsWithoutOnePathKind) {
  Displays& displays = machine().displays();
  // 0x0 sets no bit, 0x3 sets two low bits at once and 0x10 only a higher one, so none of them
  // picks exactly one path kind.
  for (std::uint32_t flags : {0x0u, 0x3u, 0x10u}) {
    SCOPED_TRACE(flags);
    auto sizes = displays.display_config_buffer_sizes(flags);
    ASSERT_FALSE(sizes);
    EXPECT_EQ(sizes.error().win32_code(), kErrorInvalidParameter);
  }
  // A name request for a source that no adapter has.
  EXPECT_FALSE(displays.source_device_name(0xFFFFFFF0u, 0x7FFF));
}

TEST_P(MachineTest, DisplayDevicesListTheSourcesAndTheirModes) {
  Displays& displays = machine().displays();
  // An empty device name asks for the display sources themselves, and the name returned is the key
  // for the mode queries below.
  auto first = displays.display_device("", 0, kGetDeviceInterfaceName);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->device_name, "\\\\.\\DISPLAY1");
  auto mode = displays.display_settings(first->device_name, 0);
  ASSERT_TRUE(mode);
  EXPECT_GT(mode->width, 0u);
  EXPECT_GT(mode->height, 0u);
  // Indexes past the end and unknown names have to fail rather than repeat an earlier entry,
  // because a caller that counts up until a failure has no other end.
  EXPECT_FALSE(displays.display_settings(first->device_name, 100000));
  EXPECT_FALSE(displays.display_settings("\\\\.\\DISPLAY99", 0));
  EXPECT_FALSE(displays.display_device("\\\\.\\DISPLAY99", 0, 0));
  EXPECT_FALSE(displays.display_device("", 1000, 0));
  const std::vector<std::uint32_t> rates =
      display::collect_refresh_rates(displays, first->device_name, std::nullopt);
  // Sorted order and no equal neighbours together mean strictly rising rates: 60, 60, 165 passes
  // the first check and fails the second. An empty list passes both, which a real machine may
  // return.
  EXPECT_TRUE(std::is_sorted(rates.begin(), rates.end()));
  EXPECT_EQ(std::adjacent_find(rates.begin(), rates.end()), rates.end());
  if (!is_real(GetParam())) {
    ASSERT_FALSE(rates.empty());
    EXPECT_EQ(rates.back(), 165u);
  }
}

TEST_P(MachineTest, MonitorClassDevicesHaveIdentifiersAndMostAnEdid) {
  Displays& displays = machine().displays();
  auto set = displays.present_devices(kMonitorDeviceClass);
  ASSERT_TRUE(set) << set.error().display();
  std::uint32_t count = 0;
  // Counts up until the set has no device at that index, with 64 as a stop. Afterwards count is
  // the number of devices visited.
  for (; count < 64 && displays.has_device(**set, count); ++count) {
    auto id = display::read_device_instance_id(displays, **set, count);
    ASSERT_TRUE(id);
    EXPECT_TRUE(id->starts_with("DISPLAY\\")) << *id;
    auto edid = displays.device_registry_value(**set, count, "EDID");
    if (edid) {
      // An EDID stores the year as an offset from 1990, so a stored 30 has to arrive as 2020. The
      // bare offset would fall below this limit.
      EXPECT_GE(display::parse_edid(*edid).manufacture_year, 1990u) << *id;
    } else {
      // Wine's one monitor has no EDID.
      EXPECT_TRUE(is_real(GetParam())) << *id << ": " << edid.error().display();
    }
    auto missing = displays.device_property(**set, count, kUnusedProperty);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().win32_code(), kErrorNotFound);
  }
  EXPECT_GE(count, 1u);
  EXPECT_FALSE(displays.has_device(**set, 100000));
  const display::MonitorEdidMap records = display::collect_monitor_edid(displays);
  // Devices may go without a record, as one without an EDID does, so the map can be smaller than
  // the walk but never larger.
  EXPECT_LE(records.size(), count);
  if (!is_real(GetParam())) {
    EXPECT_EQ(records.size(), 2u);
  }

  auto unused = displays.present_devices(kUnusedClass);
  // A class without devices gives an empty set, not an error; only the lookup of index 0 says that
  // nothing is there.
  ASSERT_TRUE(unused) << unused.error().display();
  EXPECT_FALSE(displays.has_device(**unused, 0));
}

}  // namespace
}  // namespace pelmor::windows::testing
