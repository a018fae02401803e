#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/windows/display/paths.hpp"

namespace pelmor::windows::display {
namespace {

TEST(RoundRefreshRate, RoundsToTheNearestHertzHalvesUp) {
  struct Case {
    std::uint32_t numerator;
    std::uint32_t denominator;
    std::optional<std::uint32_t> hz;
  };
  const Case cases[] = {
      {59940, 1000, 60},
      {143856, 1000, 144},
      {60000, 1001, 60},  // 59.94
      {165, 1, 165},
      {119500, 1000, 120},  // a half goes up
      {119499, 1000, 119},
      {3, 2, 2},
      {1, 3, 0},  // below half a hertz
      {0, 1000, std::nullopt},
      {60000, 0, std::nullopt},
      {0xFFFFFFFF, 1, 0xFFFFFFFFu},  // no overflow in the sum
      {0xFFFFFFFF, 0xFFFFFFFF, 1},
      {0xFFFFFFFF, 0xFFFFFFFE, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.numerator) + "/" + std::to_string(c.denominator));
    EXPECT_EQ(round_refresh_rate(c.numerator, c.denominator), c.hz);
  }
}

TEST(PackLuid, PutsTheHighPartAboveTheLowPart) {
  EXPECT_EQ(pack_luid(0x0000D2F4u, 0), 0xD2F4u);
  EXPECT_EQ(pack_luid(0x89ABCDEFu, 0x01234567), 0x0123456789ABCDEFull);
  EXPECT_EQ(pack_luid(0xFFFFFFFFu, -1),
            0xFFFFFFFFFFFFFFFFull);  // the high part is not sign-extended into the low part
}

DisplayConfigMode source_mode(std::uint32_t width, std::uint32_t height, std::int32_t x,
                              std::int32_t y) {
  DisplayConfigMode mode;
  mode.type = kModeTypeSource;
  mode.width = width;
  mode.height = height;
  mode.position_x = x;
  mode.position_y = y;
  return mode;
}

DisplayConfigMode paths_target_mode(std::uint32_t numerator, std::uint32_t denominator) {
  DisplayConfigMode mode;
  mode.type = kModeTypeTarget;
  mode.vsync_numerator = numerator;
  mode.vsync_denominator = denominator;
  return mode;
}

DisplayConfigPath config_path(std::uint32_t source_index, std::uint32_t target_index,
                              std::uint32_t flags = 0) {
  DisplayConfigPath path;
  path.source = {0x1234, 0, source_index};
  path.target = {0x1234, 7, target_index};
  path.flags = flags;
  return path;
}

const DisplayPathNames kNames{"\\\\.\\DISPLAY1", "DELL U2720Q",
                              "\\\\?\\DISPLAY#DELA0B5#5&1a2b&0&UID4352#{e6f07b5f}"};

TEST(BuildDisplayPath, TakesSizePositionAndRefreshFromValidModes) {
  // Modes are listed as the configuration interleaves them; the path points into the list.
  const std::vector<DisplayConfigMode> modes = {paths_target_mode(143856, 1000),
                                                source_mode(2560, 1440, -2560, 0)};
  const DisplayPath path = build_display_path(config_path(1, 0, 0x10 | 0x1), modes, kNames);
  DisplayPath expected;
  expected.gdi_device_name = "\\\\.\\DISPLAY1";
  expected.friendly_name = "DELL U2720Q";
  expected.device_path = "\\\\?\\DISPLAY#DELA0B5#5&1a2b&0&UID4352#{e6f07b5f}";
  expected.refresh_hz = 144;
  expected.width = 2560;
  expected.height = 1440;
  expected.position_x = -2560;
  expected.position_y = 0;
  expected.adapter_luid = 0x1234;
  expected.boost_refresh_rate = true;
  EXPECT_EQ(path, expected);
  EXPECT_FALSE(build_display_path(config_path(1, 0, 0x1), modes, kNames).boost_refresh_rate);
}

TEST(BuildDisplayPath, RefusesModeIndexesThatDoNotPointAtTheRightMode) {
  const std::vector<DisplayConfigMode> modes = {source_mode(1920, 1080, 1920, 0),
                                                paths_target_mode(60000, 1000)};
  struct Case {
    std::string_view name;
    std::uint32_t source_index;
    std::uint32_t target_index;
    bool has_size;
    std::optional<std::uint32_t> refresh_hz;
  };
  const Case cases[] = {
      {"both valid", 0, 1, true, 60},
      {"no source mode", kNoModeIndex, 1, false, std::nullopt},
      {"source index past the end", 2, 1, false, std::nullopt},
      {"source index at a target mode", 1, 1, false, std::nullopt},
      {"no target mode", 0, kNoModeIndex, true, std::nullopt},
      {"target index past the end", 0, 5, true, std::nullopt},
      {"target index at a source mode", 0, 0, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    const DisplayPath path =
        build_display_path(config_path(c.source_index, c.target_index), modes, kNames);
    EXPECT_EQ(path.width.has_value(), c.has_size);
    EXPECT_EQ(path.height.has_value(), c.has_size);
    EXPECT_EQ(path.position_x, c.has_size ? 1920 : 0);
    EXPECT_EQ(path.position_y, 0);
    EXPECT_EQ(path.refresh_hz, c.refresh_hz);
  }
  // A target mode without a usable frequency gives no refresh rate but keeps the size.
  const std::vector<DisplayConfigMode> zero = {source_mode(800, 600, 0, 0),
                                               paths_target_mode(0, 1)};
  const DisplayPath path = build_display_path(config_path(0, 1), zero, kNames);
  EXPECT_EQ(path.width, 800u);
  EXPECT_EQ(path.refresh_hz, std::nullopt);
}

TEST(BuildDisplayPath, MissingOrEmptyNamesFallBack) {
  const std::vector<DisplayConfigMode> modes;
  struct Case {
    std::string_view name;
    DisplayPathNames names;
    std::string_view gdi;
    std::string_view friendly;
    std::string_view device_path;
  };
  const Case cases[] = {
      {"all failed", {}, "", "Unknown", ""},
      {"all empty", {"", "", ""}, "", "Unknown", ""},
      {"only the source failed", {std::nullopt, "LG", "\\\\?\\X"}, "", "LG", "\\\\?\\X"},
      {"blank friendly name is kept", {"\\\\.\\DISPLAY2", " ", ""}, "\\\\.\\DISPLAY2", " ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    const DisplayPath path =
        build_display_path(config_path(kNoModeIndex, kNoModeIndex), modes, c.names);
    EXPECT_EQ(path.gdi_device_name, c.gdi);
    EXPECT_EQ(path.friendly_name, c.friendly);
    EXPECT_EQ(path.device_path, c.device_path);
  }
}

struct FakeModes {
  explicit FakeModes(std::vector<DisplaySettingsMode> listed = {}) : modes(std::move(listed)) {}

  std::vector<DisplaySettingsMode> modes;
  std::vector<std::string> devices_asked;
  std::uint32_t calls = 0;

  DisplayModeReader reader() {
    return
        [this](std::string_view device, std::uint32_t index) -> std::optional<DisplaySettingsMode> {
          ++calls;
          devices_asked.emplace_back(device);
          if (index >= modes.size()) return std::nullopt;
          return modes[index];
        };
  }
};

TEST(CollectRefreshRates, ListsDistinctRatesAscendingAtTheResolution) {
  FakeModes fake({{2560, 1440, 144},
                  {2560, 1440, 60},
                  {1920, 1080, 240},
                  {2560, 1440, 60},
                  {2560, 1440, 1},
                  {2560, 1440, 0},
                  {2560, 1080, 75},
                  {1440, 2560, 100},
                  {2560, 1440, 165}});
  const std::vector<std::uint32_t> at_resolution =
      collect_refresh_rates("\\\\.\\DISPLAY1", Resolution{2560, 1440}, fake.reader());
  EXPECT_EQ(at_resolution, (std::vector<std::uint32_t>{60, 144, 165}));
  // Every mode is read once, then the first failing number ends the walk.
  EXPECT_EQ(fake.calls, fake.modes.size() + 1);
  EXPECT_EQ(fake.devices_asked.front(), "\\\\.\\DISPLAY1");

  const std::vector<std::uint32_t> any_resolution =
      collect_refresh_rates("\\\\.\\DISPLAY1", std::nullopt, fake.reader());
  EXPECT_EQ(any_resolution, (std::vector<std::uint32_t>{60, 75, 100, 144, 165, 240}));
}

TEST(CollectRefreshRates, StopsAtTheFirstModeThatCannotBeRead) {
  FakeModes fake({{1920, 1080, 60}, {1920, 1080, 144}});
  DisplayModeReader gap = [&](std::string_view device,
                              std::uint32_t index) -> std::optional<DisplaySettingsMode> {
    if (index == 1) return std::nullopt;  // mode 2 is never asked for
    return fake.reader()(device, index);
  };
  EXPECT_EQ(collect_refresh_rates("\\\\.\\DISPLAY1", std::nullopt, gap),
            (std::vector<std::uint32_t>{60}));
}

TEST(CollectRefreshRates, BlankDeviceNamesReadNothing) {
  for (std::string_view name : {"", "   ", "\t\n", "\xC2\xA0"}) {
    FakeModes fake({{1920, 1080, 60}});
    EXPECT_TRUE(collect_refresh_rates(name, std::nullopt, fake.reader()).empty());
    EXPECT_EQ(fake.calls, 0u);
  }
  FakeModes none;
  EXPECT_TRUE(collect_refresh_rates("\\\\.\\DISPLAY9", std::nullopt, none.reader()).empty());
}

}  // namespace
}  // namespace pelmor::windows::display
