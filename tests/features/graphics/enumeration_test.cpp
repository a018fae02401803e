// The graphics enumeration over simulated machines: the default image's desk, the driver map's
// LUID and date forms, software adapters, display order, and what each failing call does.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/utf.hpp"
#include "core/log/testing/capture_output.hpp"
#include "core/runtime/blocking.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/windows/display/adapters.hpp"
#include "core/windows/display/graphics_enumeration.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "support/checkout_paths.hpp"
#include "support/expect_ok.hpp"

namespace pelmor::windows::display {
namespace {

using sim::SimDevice;
using sim::SimDxgiAdapter;
using sim::SimGraphicsState;
using sim::SimMachine;

// Locally unique id that ties the default image's desk adapter to its driver data; the first test
// expects it back as adapter_luid.
constexpr std::uint64_t kDeskLuid = 50081;
// FILETIME counts 100-nanosecond ticks from 1601-01-01 UTC, and this is the tick at which
// 1970-01-01 begins. The date tests treat it as the earliest tick that still gives a date.
constexpr std::uint64_t kFiletime1970 = 116444736000000000ULL;
// 86400 seconds of 10,000,000 ticks each, so kFiletime1970 + n * kFiletimeDay is midnight UTC of
// the n-th day after 1970-01-01.
constexpr std::uint64_t kFiletimeDay = 864000000000ULL;

// Uses EXPECT rather than ASSERT because a gtest ASSERT can only return from a void function. When
// the image doesn't load, the test is already marked failed and goes on with an empty machine, so
// later size checks in the caller fail as well.
SimMachine default_machine() {
  auto sim = SimMachine::from_image_file(pelmor::checkout::default_image_path());
  EXPECT_TRUE(sim) << sim.error();
  return sim ? std::move(*sim) : SimMachine();
}

// Lays the value out little-endian, the byte order in which Windows stores these properties. A
// size below 8 cuts off the high bytes, which the tests use for truncated properties, and a size
// above 8 pads with zeros. The i < 8 bound also keeps the shift below 64 bits, beyond which it
// would be undefined.
std::vector<std::uint8_t> u64_bytes(std::uint64_t value, std::size_t size = 8) {
  std::vector<std::uint8_t> bytes(size, 0);
  for (std::size_t i = 0; i < size && i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return bytes;
}

// Encodes as UTF-16 little-endian with a two-byte terminator, the form of a string property's raw
// bytes. "12" becomes 31 00 32 00 00 00, so even an empty text gives two bytes and not an empty
// vector.
std::vector<std::uint8_t> text_bytes(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  for (char16_t unit : base::utf8_to_utf16_lossy(text)) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

DeviceProperty text_property(std::string_view text) {
  return DeviceProperty{kDevicePropertyTypeString, text_bytes(text)};
}

DeviceProperty filetime_property(std::uint64_t ticks) {
  return DeviceProperty{kDevicePropertyTypeFiletime, u64_bytes(ticks)};
}

// An argument of nullopt leaves the property off the device altogether, which is a different case
// from a property that is present but empty or malformed. The LUID and the date come in as whole
// properties so that a test can also choose their type, while the version is always text.
SimDevice adapter_device(std::string id, std::optional<DeviceProperty> luid,
                         std::optional<std::string> version,
                         std::optional<DeviceProperty> date) {
  SimDevice device;
  device.instance_id = std::move(id);
  if (luid) device.properties[kDevicePropertyAdapterLuid] = *luid;
  if (version) device.properties[kDevicePropertyDriverVersion] = text_property(*version);
  if (date) device.properties[kDevicePropertyDriverDate] = *date;
  return device;
}

// The defaults describe a hardware adapter: no software flag and no user-mode driver version. Each
// adapter built here reports 4 GiB of dedicated memory (4294967296 bytes), the figure checked
// where an adapter has no display paths.
SimDxgiAdapter dxgi(std::string name, std::uint32_t vendor, std::uint64_t luid,
                    std::uint32_t flags = 0, std::optional<std::uint64_t> umd = std::nullopt) {
  SimDxgiAdapter adapter;
  adapter.description.description = std::move(name);
  adapter.description.vendor_id = vendor;
  adapter.description.adapter_luid = luid;
  adapter.description.flags = flags;
  adapter.description.dedicated_video_memory = 4294967296;
  adapter.user_mode_driver_version = umd;
  return adapter;
}

// Runs the enumeration afresh on the machine's present state, so state or faults set between two
// calls show up in the second one.
base::Result<std::vector<DisplayAdapterInfo>, WindowsError> enumerate(SimMachine& sim) {
  return enumerate_display_adapters(sim.machine().displays(), sim.machine().graphics_adapters());
}

TEST(GraphicsEnumerationOfTheDefaultImage, IsTheRtx3070DrivingTheDesk) {
  SimMachine sim = default_machine();
  // The capture has to exist before the enumeration runs, because the skipped software adapter is
  // checked through its log event further down.
  log::testing::CaptureOutput log;
  auto adapters = enumerate(sim);
  ASSERT_OK(adapters);
  ASSERT_EQ(adapters->size(), 1u);
  const DisplayAdapterInfo& rtx = adapters->front();
  EXPECT_EQ(rtx.name, "NVIDIA GeForce RTX 3070");
  EXPECT_EQ(rtx.manufacturer, "NVIDIA");
  EXPECT_EQ(rtx.driver_version, "32.0.15.6094");
  EXPECT_EQ(rtx.driver_date, "2024-08-14");
  EXPECT_FALSE(rtx.gpu_architecture);
  EXPECT_EQ(rtx.adapter_luid, kDeskLuid);
  EXPECT_EQ(rtx.dedicated_video_memory_bytes, 8589934592u);
  // The main display is the one at the desktop's origin, the 165 Hz DELL at 2560x1440.
  EXPECT_EQ(rtx.current_refresh_rate, 165u);
  EXPECT_EQ(rtx.min_refresh_rate, 60u);
  EXPECT_EQ(rtx.max_refresh_rate, 165u);
  EXPECT_EQ(rtx.current_horizontal_resolution, 2560u);
  EXPECT_EQ(rtx.current_vertical_resolution, 1440u);
  ASSERT_EQ(rtx.displays.size(), 2u);
  EXPECT_EQ(rtx.displays[0].name, "DELL S2721DGF");
  EXPECT_TRUE(rtx.displays[0].is_primary);
  EXPECT_EQ(rtx.displays[1].name, "ASUS VP249");

  // The image also holds a software adapter. It is left out of the result, so this debug event is
  // the only trace of it here.
  const auto skipped = log.find(log::Level::debug, "Skipping software-only DXGI adapter");
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0].field_text("adapter"), "Microsoft Basic Render Driver");
  EXPECT_EQ(skipped[0].target, "pelmor::core::windows::display");

  EXPECT_TRUE(check_tearing_support(sim.machine().graphics_adapters()));
}

TEST(GraphicsEnumeration, PrimaryDisplaysComeFirst) {
  SimMachine sim = default_machine();
  // Works on a copy of the state, so the moved positions take effect only with set_state.
  sim::SimDisplayState state = sim.displays().state();
  // The 60 Hz monitor moves to the desktop's origin, left of the DELL: it is the primary one and
  // its path gives the adapter's mode (its 1920x1080 modes offer 50 and 60 Hz).
  ASSERT_EQ(state.modes.size(), 4u);
  // Entries 0 and 2 hold the desktop positions of the DELL and the ASUS; the size check above
  // keeps both indexes in range. The ASUS is 1920 pixels wide, so the DELL now starts at x = 1920,
  // just right of it. Only positions change, which shows that the order comes from the origin and
  // not from the order of the paths.
  state.modes[0].position_x = 1920;
  state.modes[2].position_x = 0;
  sim.displays().set_state(state);
  auto adapters = enumerate(sim);
  ASSERT_OK(adapters);
  EXPECT_EQ(adapters->front().current_horizontal_resolution, 1920u);
  EXPECT_EQ(adapters->front().current_refresh_rate, 60u);
  EXPECT_EQ(adapters->front().min_refresh_rate, 50u);
  EXPECT_EQ(adapters->front().max_refresh_rate, 60u);
  ASSERT_EQ(adapters->front().displays.size(), 2u);
  EXPECT_EQ(adapters->front().displays[0].name, "ASUS VP249");
  EXPECT_TRUE(adapters->front().displays[0].is_primary);
  EXPECT_EQ(adapters->front().displays[1].name, "DELL S2721DGF");
}

TEST(GraphicsEnumeration, SoftwareAdaptersAreSkippedByFlagOrByName) {
  SimMachine sim;
  SimGraphicsState state;
  // The first adapter matches by flag and by name. The second has flags 0 and differs in letter
  // case, so only a case-insensitive name match can skip it. The third has an unlisted name and is
  // skipped for its flag alone.
  state.adapters = {dxgi("Microsoft Basic Render Driver", 0x1414, 1, kDxgiAdapterFlagSoftware),
                    dxgi("MICROSOFT basic RENDER driver", 0x1414, 2),
                    dxgi("Some WARP device", 0x1414, 3, kDxgiAdapterFlagSoftware)};
  sim.graphics_adapters().set_state(state);
  log::testing::CaptureOutput log;
  auto adapters = enumerate(sim);
  ASSERT_OK(adapters);
  EXPECT_TRUE(adapters->empty());
  EXPECT_EQ(log.find(log::Level::debug, "Skipping software-only DXGI adapter").size(), 3u);
}

TEST(GraphicsEnumeration, AnAdapterWithoutPathsKeepsItsOwnFacts) {
  SimMachine sim = default_machine();
  SimGraphicsState state = sim.graphics_adapters().state();
  // Parts 31, 0, 101 and 5333 of the user-mode driver version.
  state.adapters.push_back(
      dxgi("AMD Radeon RX 6600", 0x1002, 777, 0, (31ULL << 48) | (101ULL << 16) | 5333));
  sim.graphics_adapters().set_state(state);
  auto adapters = enumerate(sim);
  ASSERT_OK(adapters);
  ASSERT_EQ(adapters->size(), 2u);
  const DisplayAdapterInfo& amd = adapters->at(1);
  EXPECT_EQ(amd.manufacturer, "AMD");
  EXPECT_EQ(amd.driver_version, "31.0.101.5333");
  EXPECT_FALSE(amd.driver_date);
  // Only the presence of an architecture is checked, not its text. The default image's NVIDIA
  // adapter is expected to have none.
  EXPECT_TRUE(amd.gpu_architecture);
  EXPECT_TRUE(amd.displays.empty());
  EXPECT_FALSE(amd.current_refresh_rate);
  EXPECT_FALSE(amd.max_refresh_rate);
  EXPECT_FALSE(amd.min_refresh_rate);
  EXPECT_FALSE(amd.current_horizontal_resolution);
  EXPECT_FALSE(amd.current_vertical_resolution);
  EXPECT_EQ(amd.dedicated_video_memory_bytes, 4294967296u);
}

TEST(GraphicsEnumeration, WithoutTheDisplayConfigurationEveryAdapterIsStillListed) {
  SimMachine sim = default_machine();
  // Fails the first step of reading the display paths. The enumeration still succeeds: the display
  // list and the current mode go missing, while name and driver facts come from other sources.
  sim.add_fault({"displays.buffer_sizes", "", kErrorAccessDenied, std::nullopt});
  auto adapters = enumerate(sim);
  ASSERT_OK(adapters);
  ASSERT_EQ(adapters->size(), 1u);
  EXPECT_TRUE(adapters->front().displays.empty());
  EXPECT_FALSE(adapters->front().current_refresh_rate);
  EXPECT_EQ(adapters->front().driver_version, "32.0.15.6094");
}

TEST(DriverMap, ReadsLuidsVersionsAndDatesOfTheAdapterClass) {
  SimMachine sim;
  const std::uint64_t jan15 = kFiletime1970 + 19737 * kFiletimeDay;  // 2024-01-15 00:00 UTC
  // The devices cover both LUID forms: type 9 with eight raw bytes, and decimal text, where "+6"
  // reads as 6. Each part of an entry is optional except the LUID, which is the map's key, so B is
  // listed without a version.
  sim.displays().add_device(kDisplayAdapterDeviceClass,
                            adapter_device("PCI\\A", DeviceProperty{9, u64_bytes(5)}, "1.0",
                                           filetime_property(jan15)));
  sim.displays().add_device(kDisplayAdapterDeviceClass,
                            adapter_device("PCI\\B", text_property("+6"), std::nullopt,
                                           text_property("01/05/2024")));
  sim.displays().add_device(kDisplayAdapterDeviceClass,
                            adapter_device("PCI\\NOLUID", std::nullopt, "9.9", std::nullopt));
  // Seven bytes are too few for a LUID, so this device is dropped just like the one that has none;
  // its value 7 must not turn up as a key.
  sim.displays().add_device(kDisplayAdapterDeviceClass,
                            adapter_device("PCI\\SHORT", DeviceProperty{9, u64_bytes(7, 7)}, "9.9",
                                           std::nullopt));
  // Same LUID as the first: this later device's data is used.
  sim.displays().add_device(kDisplayAdapterDeviceClass,
                            adapter_device("PCI\\A2", text_property("5"), "2.0",
                                           filetime_property(kFiletime1970 - 1)));
  // The whole map is compared, which also proves that the two devices without a usable LUID left
  // nothing behind. A2's date lies one tick before 1970 and is unusable, so the expected entry for
  // 5 has no date: the later device replaces the earlier entry as a whole, and A's 2024-01-15 is
  // not merged in.
  const DriverMap map = collect_driver_map(sim.displays());
  EXPECT_EQ(map, (DriverMap{{5, DriverInfo{"2.0", std::nullopt}},
                            {6, DriverInfo{std::nullopt, "2024-01-05"}}}));

  // The last tick of 2024-01-15. The time of day is dropped and not rounded, so the date stays on
  // the 15th.
  sim.displays().add_device(kDisplayAdapterDeviceClass,
                            adapter_device("PCI\\C", text_property("7"), "3.0",
                                           filetime_property(jan15 + kFiletimeDay - 1)));
  EXPECT_EQ(collect_driver_map(sim.displays()).at(7), (DriverInfo{"3.0", "2024-01-15"}));
}

TEST(DriverMap, AClassThatCannotBeOpenedLeavesItEmptyWithAWarning) {
  SimMachine sim = default_machine();
  // The rule is bound to the adapter class by its GUID text and has to hold for two reads: the
  // direct collect_driver_map call and the one inside enumerate below.
  sim.add_fault({"displays.open_class", guid_text(kDisplayAdapterDeviceClass), kErrorAccessDenied,
                 std::nullopt});
  log::testing::CaptureOutput log;
  EXPECT_TRUE(collect_driver_map(sim.displays()).empty());
  EXPECT_EQ(log.find(log::Level::warn, "Failed to enumerate display devices via SetupAPI").size(),
            1u);
  // The adapter falls back to its user-mode driver version and has no date.
  auto adapters = enumerate(sim);
  ASSERT_OK(adapters);
  // The image's user-mode version gives the same text as its driver map, so this line alone
  // doesn't tell the two sources apart. The missing date does, since the map is where dates come
  // from.
  EXPECT_EQ(adapters->front().driver_version, "32.0.15.6094");
  EXPECT_FALSE(adapters->front().driver_date);
}

TEST(DriverMap, AnEntryWithoutVersionTakesTheUserModeVersionAndKeepsItsDate) {
  struct Case {
    std::string_view name;
    std::optional<std::string> map_version;
    std::optional<std::uint64_t> umd;
    std::optional<std::string> version;
  };
  const Case cases[] = {
      {"map version wins", "27.21.14.5671", (1ULL << 48), "27.21.14.5671"},
      {"user-mode version", std::nullopt, (31ULL << 48) | 5333, "31.0.0.5333"},
      {"user-mode version 0", std::nullopt, 0, std::nullopt},
      {"no user-mode version", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimMachine sim;
    // The text "42" here and the adapter's LUID 42 below are what join the two. The date must come
    // through in every case, whichever source supplies the version.
    sim.displays().add_device(kDisplayAdapterDeviceClass,
                              adapter_device("PCI\\X", text_property("42"), c.map_version,
                                             text_property("20240115")));
    SimGraphicsState state;
    state.adapters = {dxgi("Intel(R) UHD Graphics 770", 0x8086, 42, 0, c.umd)};
    sim.graphics_adapters().set_state(state);
    auto adapters = enumerate(sim);
    ASSERT_OK(adapters);
    ASSERT_EQ(adapters->size(), 1u);
    EXPECT_EQ(adapters->front().driver_version, c.version);
    EXPECT_EQ(adapters->front().driver_date, "2024-01-15");
  }
}

TEST(DriverMapForms, LuidProperty) {
  struct Case {
    DeviceProperty property;
    std::optional<std::uint64_t> luid;
  };
  // Text must be a decimal number with at most a leading plus; a minus, a hex prefix or trailing
  // letters reject it. 18446744073709551615 is the largest 64-bit value, and one more gives
  // nothing instead of wrapping to 0. Other types are read as raw little-endian bytes: at least
  // eight are needed and those after the eighth are ignored, so the 12-byte property still gives
  // 0x1122334455667788.
  const Case cases[] = {
      {text_property("50081"), 50081},
      {text_property("+50081"), 50081},
      {text_property(" 50081 "), 50081},  // property texts are trimmed
      {text_property("18446744073709551615"), UINT64_MAX},
      {text_property("18446744073709551616"), std::nullopt},
      {text_property("+"), std::nullopt},
      {text_property("-"), std::nullopt},
      {text_property("-5"), std::nullopt},
      {text_property("5x"), std::nullopt},
      {text_property("0x10"), std::nullopt},
      {text_property("   "), std::nullopt},
      {DeviceProperty{kDevicePropertyTypeStringList, text_bytes("12")}, 12},
      {DeviceProperty{kDevicePropertyTypeBinary, u64_bytes(0x0000000100000002ULL)}, 0x100000002ULL},
      {DeviceProperty{9, u64_bytes(0x1122334455667788ULL, 12)}, 0x1122334455667788ULL},
      {DeviceProperty{9, u64_bytes(1, 7)}, std::nullopt},
      {DeviceProperty{9, {}}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(adapter_luid_of(c.property), c.luid) << base::utf16_to_utf8_lossy(std::u16string(
        reinterpret_cast<const char16_t*>(c.property.bytes.data()), c.property.bytes.size() / 2));
  }
}

TEST(DriverMapForms, DateProperty) {
  struct Case {
    std::string_view name;
    DeviceProperty property;
    std::optional<std::string> date;
  };
  // The property type decides how the bytes are read: the same kind of eight-byte value that is a
  // date as FILETIME gives nothing under type 9. The first tick of 1970 is still accepted and the
  // one before it is not. Text that can't be normalized, such as "6-21-2006", is kept as it
  // stands, while blank text gives no date.
  const Case cases[] = {
      {"FILETIME 2024-01-15", filetime_property(kFiletime1970 + 19737 * kFiletimeDay), "2024-01-15"},
      {"FILETIME 1970-01-01", filetime_property(kFiletime1970), "1970-01-01"},
      {"FILETIME before 1970", filetime_property(kFiletime1970 - 1), std::nullopt},
      {"FILETIME 0", filetime_property(0), std::nullopt},
      {"FILETIME of 7 bytes", DeviceProperty{kDevicePropertyTypeFiletime, u64_bytes(1, 7)},
       std::nullopt},
      {"text", text_property("6-21-2006"), "6-21-2006"},
      {"text date", text_property(" 01/05/2024 "), "2024-01-05"},
      {"white space", text_property("  "), std::nullopt},
      {"other type", DeviceProperty{9, u64_bytes(kFiletime1970 + kFiletimeDay)}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(driver_date_of(c.property), c.date) << c.name;
}

TEST(DriverMapForms, DateTexts) {
  struct Case {
    std::string_view text;
    std::optional<std::string> date;
  };
  // Slash dates are month first, and single digits are padded. They are checked against the
  // calendar: 02/29/2024 converts, but 02/29/2023 is no leap day and stays as written. Eight
  // leading digits are only cut into 4-2-2 with no such check, hence 9999-99-99. Text in an
  // unknown form is returned unchanged, and blank or empty text gives no date.
  const Case cases[] = {
      {"01/05/2024", "2024-01-05"},   {"1/5/2024", "2024-01-05"},
      {"2024-01-05", "2024-01-05"},   {"2024-1-5", "2024-01-05"},
      {" 2024-01-05\t", "2024-01-05"}, {"20240115", "2024-01-15"},
      {"20240115T000000", "2024-01-15"}, {"99999999", "9999-99-99"},
      {"2024-02-30", "2024-02-30"},   {"02/29/2023", "02/29/2023"},
      {"02/29/2024", "2024-02-29"},   {"Jan 5 2024", "Jan 5 2024"},
      {"2024-01-05 12:00", "2024-01-05 12:00"}, {"  ", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_driver_date(c.text), c.date) << c.text;
}

// A DXGI that hands back nothing where a call succeeded.
class EmptyHandedFactory final : public DxgiFactory {
 public:
  explicit EmptyHandedFactory(bool null_adapter) : null_adapter_(null_adapter) {}
  base::Result<std::unique_ptr<DxgiAdapter>, WindowsError> adapter(std::uint32_t) override {
    // A successful result that holds a null pointer, as distinct from the error below. The caller
    // has to test the pointer as well as the result.
    if (null_adapter_) return std::unique_ptr<DxgiAdapter>();
    // Not found is how DXGI says that an index is past the last adapter, so this ends a listing
    // and is not a failure.
    return base::Unexpected(windows_error(kDxgiErrorNotFound));
  }
  // The empty outer optional is a third outcome, apart from a value and an error.
  std::optional<base::Result<std::int32_t, WindowsError>> present_allow_tearing() override {
    return std::nullopt;
  }

 private:
  bool null_adapter_;
};

class EmptyHandedDxgi final : public GraphicsAdapters {
 public:
  // Names the call that succeeds with a null pointer. With kAdapter the factory itself is real, so
  // the caller gets as far as asking it for an adapter.
  enum class Gap { kFactory, kAdapter };
  explicit EmptyHandedDxgi(Gap gap) : gap_(gap) {}
  base::Result<std::unique_ptr<DxgiFactory>, WindowsError> create_factory() override {
    if (gap_ == Gap::kFactory) return std::unique_ptr<DxgiFactory>();
    return std::unique_ptr<DxgiFactory>(std::make_unique<EmptyHandedFactory>(true));
  }

 private:
  Gap gap_;
};

TEST(GraphicsEnumerationFailures, DxgiErrorsFailTheWholeCall) {
  struct Case {
    std::string_view name;
    sim::FaultRule fault;
  };
  // The second string of a rule picks the call to fail: the adapter index or the adapter's name.
  // Index 1 fails after index 0 was already handed out, and no partial list comes back. The
  // description case hits the software adapter, which would have been skipped, but its description
  // must be read before that can be known.
  const Case cases[] = {
      {"no factory", {"graphics_adapters.create_factory", "", kDxgiErrorUnsupported, 1}},
      {"second adapter", {"graphics_adapters.enum_adapters", "1", 0x887A0001, 1}},
      {"description", {"graphics_adapters.describe", "Microsoft Basic Render Driver", kEFail, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new machine for each case keeps one case's fault from reaching the next.
    SimMachine sim = default_machine();
    sim.add_fault(c.fault);
    auto adapters = enumerate(sim);
    ASSERT_FALSE(adapters);
    EXPECT_EQ(adapters.error().code(), c.fault.code);
  }
  // An empty machine is a success with no adapters.
  SimMachine empty;
  auto none = enumerate(empty);
  ASSERT_OK(none);
  EXPECT_TRUE(none->empty());
}

TEST(GraphicsEnumerationFailures, ACallThatHandsBackNothingIsTheEmptyError) {
  SimMachine sim;
  for (auto gap : {EmptyHandedDxgi::Gap::kFactory, EmptyHandedDxgi::Gap::kAdapter}) {
    EmptyHandedDxgi dxgi(gap);
    auto adapters = enumerate_display_adapters(sim.displays(), dxgi);
    ASSERT_FALSE(adapters);
    // No Windows call failed, so there is no code to report and the error equals a
    // default-constructed one.
    EXPECT_EQ(adapters.error(), WindowsError());
  }
  log::testing::CaptureOutput log;
  EmptyHandedDxgi no_factory(EmptyHandedDxgi::Gap::kFactory);
  EXPECT_FALSE(check_tearing_support(no_factory));
  EXPECT_EQ(log.find(log::Level::debug, "Failed to create DXGI factory for tearing check").size(),
            1u);
}

TEST(TearingSupport, EveryFailureIsNo) {
  struct Case {
    std::string_view name;
    bool factory5;
    bool allow;
    std::optional<sim::FaultRule> fault;
    bool supported;
    bool event;
  };
  // Support needs all of it: a factory, the newer interface, a feature check that succeeds and a
  // nonzero answer. Only the missing factory is logged; the other ways to a "no" stay silent,
  // which the event column records.
  const Case cases[] = {
      {"allowed", true, true, std::nullopt, true, false},
      {"BOOL 0", true, false, std::nullopt, false, false},
      {"no IDXGIFactory5", false, true, std::nullopt, false, false},
      {"feature check fails", true, true,
       sim::FaultRule{"graphics_adapters.tearing", "", kEInvalidArg, 1}, false, false},
      {"no factory", true, true,
       sim::FaultRule{"graphics_adapters.create_factory", "", kDxgiErrorUnsupported, 1}, false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimMachine sim;
    SimGraphicsState state;
    state.factory5 = c.factory5;
    state.allow_tearing = c.allow;
    sim.graphics_adapters().set_state(state);
    if (c.fault) sim.add_fault(*c.fault);
    log::testing::CaptureOutput log;
    EXPECT_EQ(query_tearing_support(sim.graphics_adapters()), c.supported);
    const auto events = log.find(log::Level::debug, "Failed to create DXGI factory for tearing check");
    EXPECT_EQ(events.size(), c.event ? 1u : 0u);
    if (c.event) {
      // 0x887A0004 is kDxgiErrorUnsupported, the code injected by the case's fault, so the event
      // carries the cause and not just the fact.
      EXPECT_NE(events[0].field_text("error")->find("0x887A0004"), std::string::npos);
    }
  }
}

TEST(GraphicsEnumerationJoin, GivesTheJobsResultOrTheJoinError) {
  SimMachine sim = default_machine();
  // Declared after the machine and so destroyed before it; the task started below works on that
  // machine's displays and adapters.
  runtime::Runtime rt;
  auto joined = runtime::block_on(rt, join_graphics_enumeration(sim.machine().displays(),
                                                                sim.machine().graphics_adapters()));
  EXPECT_EQ(joined, enumerate(sim));

  // This is the outer failure, where the job itself never delivered. Its kind and its text "gone"
  // are dropped in favour of a fixed message with kEFail.
  auto failed = joined_enumeration(
      base::Unexpected(runtime::BlockingError{runtime::BlockingError::Kind::kCancelled, "gone"}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), WindowsError(kEFail, "Failed to join graphics enumeration task"));
  // The inner failure: the job ran and the enumeration reported an error. It must pass through
  // unchanged, so that callers still see the DXGI code.
  const GraphicsEnumeration error = base::Unexpected(windows_error(kDxgiErrorUnsupported));
  EXPECT_EQ(joined_enumeration(error), error);
}

}  // namespace
}  // namespace pelmor::windows::display
