// What only the simulated displays do, or do more exactly than Wine shows: the flag sets the
// configuration calls take, the virtual-mode form of the mode indexes, the device interface names
// of the display devices list, the device info sets, and the image section.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/windows/display/matching.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "support/checkout_paths.hpp"

namespace pelmor::windows::sim {
namespace {

using display::DisplayConfigMode;
using display::DisplayConfigPath;
using display::kNoModeIndex;

// Exercises the simulated displays through the same Displays interface that other code calls, and
// their section of the machine image. Tests seed state either from the default image file or from
// a small hand-made SimDisplayState, then query it through sim.machine().displays(). Results are
// reduced by code_of to a number, with 0 for success, so that success and failure fit in one
// comparison. The image tests at the end dump a machine to text, load it back and compare both
// state and text.
template <class T, class E>
std::uint32_t code_of(const base::Result<T, E>& result) {
  // Chosen at compile time, because win32_code() is asked of a WindowsError alone. Any other error
  // type collapses to 1, which says that the call failed but not why.
  if constexpr (std::is_same_v<E, WindowsError>) {
    return result ? 0 : result.error().win32_code();
  } else {
    return result ? 0 : 1;
  }
}

SimMachine default_machine() {
  auto sim = SimMachine::from_image_file(pelmor::checkout::default_image_path());
  // EXPECT rather than ASSERT, since ASSERT returns from a void function only and this one gives a
  // value. After a failed load the caller gets an empty machine, so its own checks fail instead of
  // dereferencing an empty result.
  EXPECT_TRUE(sim) << sim.error();
  return sim ? std::move(*sim) : SimMachine();
}

SimDisplayState small_state(std::uint32_t rejected = 0) {
  SimDisplayState state;
  // Flag bits this machine refuses, which lets one state stand for Windows versions that know
  // fewer flags.
  state.rejected_query_flags = rejected;
  DisplayConfigMode source;
  source.type = display::kModeTypeSource;
  source.width = 1920;
  DisplayConfigMode target;
  target.type = display::kModeTypeTarget;
  state.modes = {source, target, source};
  // The last number in each inner brace is an index into modes. The first path uses modes 0 and 1,
  // the second has a source mode 2 but no target mode, and the third is inactive with neither.
  state.paths = {DisplayConfigPath{{1, 0, 0}, {1, 5, 1}, kPathActive},
                 DisplayConfigPath{{1, 1, 2}, {1, 6, kNoModeIndex}, kPathActive},
                 DisplayConfigPath{{1, 2, kNoModeIndex}, {1, 7, kNoModeIndex}, 0}};
  return state;
}

TEST(SimDisplays, TakesTheFlagSetsWindowsTakes) {
  struct Case {
    std::uint32_t flags;
    // Refused bits matter only when asked for: with 0x40 refused, 0x52 fails with 87 while 0x12
    // still gives two paths.
    std::uint32_t rejected;
    std::uint32_t code;
    std::uint32_t paths;
  };
  const Case cases[] = {
      {0x2, 0, 0, 2},                          // active paths
      {0x1, 0, 0, 3},                          // all paths, the inactive one too
      {0x12, 0, 0, 2},                         // virtual modes
      {0x52, 0, 0, 2},                         // and virtual refresh rates
      {0x32, 0, 0, 2},                         // head-mounted displays
      {0x52, 0x40, 87, 0},                     // a Windows 10 without virtual refresh rates
      {0x12, 0x40, 0, 2},  {0x0, 0, 87, 0},    // no path kind
      {0x3, 0, 87, 0},                         // two path kinds
      {0x4, 0, 87, 0},                         // the database needs the topology
      {0x10, 0, 87, 0},    {0x102, 0, 87, 0},  // an unknown flag
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.flags) + " rejected " + std::to_string(c.rejected));
    SimMachine sim;
    sim.displays().set_state(small_state(c.rejected));
    Displays& displays = sim.machine().displays();
    auto sizes = displays.display_config_buffer_sizes(c.flags);
    EXPECT_EQ(code_of(sizes), c.code);
    // Room for ten of each is more than the state holds, so a failure here comes from the flags
    // and not from the buffer sizes.
    auto config = displays.query_display_config(c.flags, 10, 10);
    EXPECT_EQ(code_of(config), c.code);
    // Rows that expect an error end here; there is no value to look at.
    if (!sizes || !config) continue;
    // The flags filter the paths but not the modes: three modes are counted even when the inactive
    // path is left out.
    EXPECT_EQ(*sizes, (DisplayConfigBufferSizes{c.paths, 3}));
    EXPECT_EQ(config->paths.size(), c.paths);
    EXPECT_EQ(config->modes.size(), 3u);
  }
}

TEST(SimDisplays, QueryNeedsRoomForEveryPathAndMode) {
  SimMachine sim;
  sim.displays().set_state(small_state());
  Displays& displays = sim.machine().displays();
  // The active paths need room for two paths and three modes. One path short fails, one mode short
  // fails, and the exact fit on the third call succeeds.
  EXPECT_EQ(code_of(displays.query_display_config(0x2, 1, 3)), kErrorInsufficientBuffer);
  EXPECT_EQ(code_of(displays.query_display_config(0x2, 2, 2)), kErrorInsufficientBuffer);
  EXPECT_EQ(code_of(displays.query_display_config(0x2, 2, 3)), 0u);
}

TEST(SimDisplays, VirtualModeFormPacksTheModeIndexes) {
  SimMachine sim;
  sim.displays().set_state(small_state());
  auto plain = sim.machine().displays().query_display_config(0x2, 3, 3);
  ASSERT_TRUE(plain);
  // Without the virtual-mode flag the indexes come back just as they were seeded.
  EXPECT_EQ(plain->paths[0], (DisplayConfigPath{{1, 0, 0}, {1, 5, 1}, kPathActive}));
  auto packed = sim.machine().displays().query_display_config(0x12, 3, 3);
  ASSERT_TRUE(packed);
  // The packed form also marks its paths as supporting virtual modes, on top of the flags they
  // were seeded with.
  const std::uint32_t flags = kPathActive | kPathSupportVirtualMode;
  // The mode index moves to the high 16 bits. Target index 1 becomes 0x0001FFFF, its low half
  // filled with ones for "none"; source index 0 stays 0x00000000.
  EXPECT_EQ(packed->paths[0], (DisplayConfigPath{{1, 0, 0x00000000}, {1, 5, 0x0001FFFF}, flags}));
  // Source index 2 shows in both halves as 0x00020002, and a target without a mode is all ones, so
  // a reader must test the halves separately.
  EXPECT_EQ(packed->paths[1], (DisplayConfigPath{{1, 1, 0x00020002}, {1, 6, 0xFFFFFFFF}, flags}));
}

TEST(SimDisplays, NamesAndListsOfTheDefaultDesk) {
  SimMachine sim = default_machine();
  Displays& displays = sim.machine().displays();
  EXPECT_EQ(displays.source_device_name(50081, 1).value(), "\\\\.\\DISPLAY2");
  // An unknown source on a known adapter and an unknown adapter fail with the same code, so the
  // code does not tell which of the two was wrong.
  EXPECT_EQ(code_of(displays.source_device_name(50081, 9)), kErrorInvalidParameter);
  EXPECT_EQ(code_of(displays.source_device_name(50082, 0)), kErrorInvalidParameter);
  auto target = displays.target_device_name(50081, 4352);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->output_technology, kOutputTechnologyDisplayPortExternal);
  EXPECT_EQ(target->friendly_name, "DELL S2721DGF");
  EXPECT_EQ(code_of(displays.target_device_name(50081, 1)), kErrorInvalidParameter);

  // An empty device name lists the adapters by index; an adapter's name lists the monitors on it.
  auto adapter = displays.display_device("", 0, 0);
  ASSERT_TRUE(adapter);
  EXPECT_EQ(adapter->device_name, "\\\\.\\DISPLAY1");
  EXPECT_EQ(adapter->state_flags,
            display::kDisplayDeviceAttachedToDesktop | kDisplayDevicePrimaryDevice);
  // Running past the end is how a caller learns that the list is over, so it comes back empty
  // instead of stopping the enumeration some other way.
  EXPECT_FALSE(displays.display_device("", 3, 0));
  auto plain_id = displays.display_device("\\\\.\\display1", 0, 0);
  ASSERT_TRUE(plain_id);
  EXPECT_EQ(plain_id->device_id, "MONITOR\\DELA1D4\\{4d36e96e-e325-11ce-bfc1-08002be10318}\\0000");
  auto interface_name = displays.display_device("\\\\.\\DISPLAY1", 0, kGetDeviceInterfaceName);
  ASSERT_TRUE(interface_name);
  EXPECT_TRUE(interface_name->device_id.starts_with("\\\\?\\DISPLAY#DELA1D4#"));
  EXPECT_FALSE(displays.display_device("\\\\.\\DISPLAY1", 1, 0));
  EXPECT_FALSE(displays.display_device("\\\\.\\DISPLAY9", 0, 0));

  auto mode = displays.display_settings("\\\\.\\DISPLAY1", 0);
  ASSERT_TRUE(mode);
  EXPECT_EQ(*mode, (display::DisplaySettingsMode{1280, 720, 60}));
  // Index 12 is past this display's modes, while DISPLAY3 has no mode even at index 0.
  EXPECT_FALSE(displays.display_settings("\\\\.\\DISPLAY1", 12));
  EXPECT_FALSE(displays.display_settings("\\\\.\\DISPLAY3", 0));
}

TEST(SimDisplays, DeviceInfoSetIsASnapshotOfItsClass) {
  SimMachine sim;
  Displays& displays = sim.machine().displays();
  SimDevice device;
  device.instance_id = "DISPLAY\\ABC0001\\1";
  device.registry.emplace_back("EDID", std::vector<std::uint8_t>{1, 2, 3});
  // A property that is present but has no bytes. It must read as a success later on, unlike a
  // property that was never set.
  device.properties[kDevicePropertyFriendlyName] = DeviceProperty{kDevicePropertyTypeString, {}};
  sim.displays().add_device(kMonitorDeviceClass, device);
  auto set = displays.present_devices(kMonitorDeviceClass);
  ASSERT_TRUE(set);
  // The same device goes in a second time after the set was opened, so a set that read live state
  // would show an index 1.
  sim.displays().add_device(kMonitorDeviceClass, device);
  EXPECT_TRUE(displays.has_device(**set, 0));
  EXPECT_FALSE(displays.has_device(**set, 1));  // added after the set was made

  // The identifier needs room for itself and its NUL.
  EXPECT_EQ(displays.device_instance_id(**set, 0, 17).error(), 18u);
  EXPECT_EQ(displays.device_instance_id(**set, 0, 18).value(), "DISPLAY\\ABC0001\\1");
  // Registry value names are matched without regard to case.
  EXPECT_EQ(displays.device_registry_value(**set, 0, "edid").value(),
            (std::vector<std::uint8_t>{1, 2, 3}));
  // Three kinds of absence keep three codes: a missing registry value, a missing property, and, on
  // the last line, a device index past the end of the set.
  EXPECT_EQ(code_of(displays.device_registry_value(**set, 0, "EDID_OVERRIDE")), kErrorFileNotFound);
  EXPECT_EQ(code_of(displays.device_property(**set, 0, kDevicePropertyBusReportedDeviceDesc)),
            kErrorNotFound);
  EXPECT_EQ(code_of(displays.device_property(**set, 0, kDevicePropertyFriendlyName)), 0u);
  EXPECT_EQ(code_of(displays.device_registry_value(**set, 1, "EDID")), kErrorNoMoreItems);

  // A class without devices is an empty set; a class can be made to fail.
  auto adapters = displays.present_devices(kDisplayAdapterDeviceClass);
  ASSERT_TRUE(adapters);
  EXPECT_FALSE(displays.has_device(**adapters, 0));
  // The fault is tied to the monitor class by its GUID text, so the adapter class still opens. The
  // lower-case text has to match although guid_text writes upper case.
  sim.add_fault({"displays.open_class", "{4d36e96e-e325-11ce-bfc1-08002be10318}", 5});
  EXPECT_TRUE(displays.present_devices(kDisplayAdapterDeviceClass));
  EXPECT_EQ(code_of(displays.present_devices(kMonitorDeviceClass)), kErrorAccessDenied);
}

TEST(GuidText, ReadsAndWritesTheBracedForm) {
  EXPECT_EQ(guid_text(kMonitorDeviceClass), "{4D36E96E-E325-11CE-BFC1-08002BE10318}");
  EXPECT_EQ(parse_guid("{4d36e968-e325-11ce-bfc1-08002be10318}"), kDisplayAdapterDeviceClass);
  for (std::string_view bad :
       {"", "4D36E96E-E325-11CE-BFC1-08002BE10318", "{4D36E96E-E325-11CE-BFC1-08002BE1031}",
        "{4D36E96E-E325-11CE-BFC1-08002BE1031G}", "{4D36E96E+E325-11CE-BFC1-08002BE10318}"}) {
    // The texts fail for being empty, lacking braces, being one digit short, holding a G, and
    // having a plus where a dash belongs.
    EXPECT_EQ(parse_guid(bad), std::nullopt) << bad;
  }
  // The form is the braced GUID, exactly one space, and a decimal number.
  EXPECT_EQ(property_key_text(kDevicePropertyFriendlyName),
            "{A45C254E-DF1C-4EFD-8020-67D146A850E0} 14");
  EXPECT_EQ(parse_property_key("{a45c254e-df1c-4efd-8020-67d146a850e0} 14"),
            kDevicePropertyFriendlyName);
  for (std::string_view bad :
       {"{A45C254E-DF1C-4EFD-8020-67D146A850E0}", "{A45C254E-DF1C-4EFD-8020-67D146A850E0} ",
        "{A45C254E-DF1C-4EFD-8020-67D146A850E0} -1", "{A45C254E-DF1C-4EFD-8020-67D146A850E0} 14x",
        "{A45C254E-DF1C-4EFD-8020-67D146A850E0}  14",
        "{A45C254E-DF1C-4EFD-8020-67D146A850E0} 4294967296"}) {
    // Refused are a missing or empty number, a sign, a trailing letter, a second space, and
    // 4294967296, which is one past the largest 32-bit value.
    EXPECT_EQ(parse_property_key(bad), std::nullopt) << bad;
  }
}

TEST(DisplaysImage, DefaultDeskDumpsAndLoadsBackTheSame) {
  SimMachine sim = default_machine();
  const SimDisplayState state = sim.displays().state();
  EXPECT_EQ(state.paths.size(), 2u);
  EXPECT_EQ(state.device_classes.at(kMonitorDeviceClass).size(), 2u);
  const std::string dumped = sim.dump_image();
  auto again = SimMachine::from_image(dumped);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->displays().state(), state);
  // Equal state shows that loading lost nothing; equal text shows that dumping is stable and does
  // not depend on how the machine was filled.
  EXPECT_EQ(again->dump_image(), dumped);

  // Bytes a string property's text would not reproduce stay hex, and a growing identifier and an
  // odd mode keep what they say.
  SimDisplayState odd;
  SimDevice device;
  device.instance_id = "X";
  device.instance_id_grows = true;
  device.properties[kDevicePropertyFriendlyName] =
      DeviceProperty{kDevicePropertyTypeString, {'A', 0}};
  // In UTF-16 these bytes are A, NUL, B, NUL. The NUL in the middle cannot be carried by the text
  // form, so the dump must show 4100000042000000 in hex.
  device.properties[kDevicePropertyBusReportedDeviceDesc] =
      DeviceProperty{kDevicePropertyTypeString, {'A', 0, 0, 0, 'B', 0, 0, 0}};
  odd.device_classes[kDisplayAdapterDeviceClass].push_back(device);
  DisplayConfigMode mode;
  mode.type = display::kModeTypeTarget;
  // A width on a target mode is the odd part: the dump must keep it instead of dropping fields by
  // mode type.
  mode.width = 5;
  odd.modes.push_back(mode);
  // The target names mode 0, the single mode pushed above. Without that mode the loader would
  // refuse the image, as an index past the modes is an error.
  odd.paths.push_back(DisplayConfigPath{{3, 1, kNoModeIndex}, {3, 2, 0}, 0x11});
  SimMachine seeded;
  seeded.displays().set_state(odd);
  auto loaded = SimMachine::from_image(seeded.dump_image());
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->displays().state(), odd);
  EXPECT_NE(seeded.dump_image().find("\"hex\": \"4100000042000000\""), std::string::npos)
      << seeded.dump_image();
}

TEST(DisplaysImage, RefusesWhatItCannotRead) {
  struct Case {
    const char* image;
    // A fragment looked for inside the message, so the wording around it may change freely.
    const char* error;
  };
  const Case cases[] = {
      {R"({"displays": {"screens": []}})", "unknown member `screens`"},
      {R"({"displays": {"paths": {}}})", "`paths` must be an array"},
      {R"({"displays": {"paths": [{"source_mode": 0}]}})", "names mode 0, past the modes"},
      {R"({"displays": {"modes": [{"type": 4}]}})", "type must be 1"},
      {R"({"displays": {"modes": [{"type": 1, "position_x": 2147483648}]}})", "out of range"},
      {R"({"displays": {"modes": [{"type": 1, "width": -1}]}})", "must be a non-negative integer"},
      {R"({"displays": {"display_devices": [{"device_string": "x"}]}})", "needs a `device_name`"},
      {R"({"displays": {"display_devices": [{"device_name": "a", "modes": [[1, 2]]}]}})",
       "[width, height, frequency]"},
      {R"({"displays": {"device_classes": {"monitor": []}}})", "must be a braced GUID"},
      {R"({"displays": {"device_classes": {"{4D36E96E-E325-11CE-BFC1-08002BE10318}": [
           {"registry": {"EDID": "0g"}}]}}})",
       "must be a hex string"},
      {R"({"displays": {"device_classes": {"{4D36E96E-E325-11CE-BFC1-08002BE10318}": [
           {"properties": {"FriendlyName": {"type": 18, "text": "x"}}}]}}})",
       "\"{GUID} number\""},
      {R"({"displays": {"device_classes": {"{4D36E96E-E325-11CE-BFC1-08002BE10318}": [
           {"properties": {"{A45C254E-DF1C-4EFD-8020-67D146A850E0} 14":
             {"type": 18, "text": "x", "hex": "00"}}}]}}})",
       "exactly one of `text` and `hex`"},
      {R"({"displays": {"device_classes": {"{4D36E96E-E325-11CE-BFC1-08002BE10318}": [],
           "{4d36e96e-e325-11ce-bfc1-08002be10318}": []}}})",
       "listed twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    auto sim = SimMachine::from_image(c.image);
    ASSERT_FALSE(sim);
    // Some rows sit right on a limit: 2147483648 is one past the largest signed 32-bit position.
    // In the last row the two class keys differ in case alone and still count as the same GUID.
    EXPECT_NE(sim.error().find(c.error), std::string::npos) << sim.error();
  }
}

}  // namespace
}  // namespace pelmor::windows::sim
