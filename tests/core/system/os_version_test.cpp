// The operating system probe: version texts, install dates in the local zone across daylight
// saving, and the failures of mistyped values.
#include <gtest/gtest.h>

#include "core/windows/sim/sim_machine.hpp"
#include "core/system/os_version.hpp"

namespace pelmor::core {
namespace {

using windows::sim::SimMachine;
using windows::sim::SimSystemInfo;
using windows::sim::TimeZoneSeed;

TEST(OsVersion, Texts) {
  struct Case {
    std::optional<std::string> product;
    std::optional<std::string> display;
    std::optional<std::string> build;
    std::optional<std::uint32_t> ubr;
    const char* expected;
  };
  const Case cases[] = {
      {"Windows 10 Pro", "23H2", "22631", 3007, "Windows 11 Pro 23H2 (Build 22631.3007)"},
      {"Windows 10 Pro", "23H2", "22631", std::nullopt, "Windows 11 Pro 23H2 (Build 22631)"},
      {"Windows 10 Pro", "22H2", "19045", 4291, "Windows 10 Pro 22H2 (Build 19045.4291)"},
      {"Windows 10 Pro", std::nullopt, "22000", 1, "Windows 11 Pro (Build 22000.1)"},
      {"Windows 10 Pro", std::nullopt, "21999", 1, "Windows 10 Pro (Build 21999.1)"},
      {"WINDOWS 10 PRO", std::nullopt, "22631", std::nullopt, "WINDOWS 10 PRO (Build 22631)"},
      {"Windows 10 Enterprise LTSC Windows 10", std::nullopt, "22631", std::nullopt,
       "Windows 11 Enterprise LTSC Windows 11 (Build 22631)"},
      {"Windows 10 Pro", std::nullopt, std::nullopt, 5, "Windows 10 Pro (Build Unknown.5)"},
      {"", std::nullopt, "22631", 3007, "Unknown Windows Version (Build 22631.3007)"},
      {"Windows 10 Pro", "", " +22631 ", std::nullopt, "Windows 11 Pro (Build  +22631 )"},
      {"Windows 10 Pro", std::nullopt, "22631a", std::nullopt, "Windows 10 Pro (Build 22631a)"},
      {"Windows 10 Pro", std::nullopt, "4294967296", std::nullopt,
       "Windows 10 Pro (Build 4294967296)"},
  };
  for (const Case& one : cases) {
    EXPECT_EQ(compose_os_version(one.product, one.display, one.build, one.ubr), one.expected);
  }
}

TEST(OsInstallDate, CimDatetimes) {
  EXPECT_EQ(cim_datetime(0, 60), "19700101010000.000000+060");
  EXPECT_EQ(cim_datetime(0, 0), "19700101000000.000000+000");
  EXPECT_EQ(cim_datetime(0, -300), "19691231190000.000000-300");
  EXPECT_EQ(cim_datetime(1698393600, 120), "20231027100000.000000+120");
  EXPECT_EQ(cim_datetime(1700000000, 330), "20231115034320.000000+330");
}

TimeZoneSeed central_european() {
  TimeZoneSeed zone;
  zone.bias = -60;
  zone.daylight_bias = -60;
  zone.standard_date = {10, 5, 0, 3, 0};
  zone.daylight_date = {3, 5, 0, 2, 0};
  return zone;
}

TEST(OsInstallDate, OffsetsAcrossDaylightSaving) {
  const TimeZoneSeed europe = central_european();
  // 2023: summer time from 26 March 01:00 UTC to 29 October 01:00 UTC.
  EXPECT_EQ(windows::sim::time_zone_offset_minutes(europe, 1679792399), 60);
  EXPECT_EQ(windows::sim::time_zone_offset_minutes(europe, 1679792400), 120);
  EXPECT_EQ(windows::sim::time_zone_offset_minutes(europe, 1698541199), 120);
  EXPECT_EQ(windows::sim::time_zone_offset_minutes(europe, 1698541200), 60);

  // A southern zone: daylight saving over the new year.
  TimeZoneSeed sydney;
  sydney.bias = -600;
  sydney.daylight_bias = -60;
  sydney.standard_date = {4, 1, 0, 3, 0};
  sydney.daylight_date = {10, 1, 0, 2, 0};
  EXPECT_EQ(windows::sim::time_zone_offset_minutes(sydney, 1672531200), 660);  // 1 January
  EXPECT_EQ(windows::sim::time_zone_offset_minutes(sydney, 1688169600), 600);  // 1 July

  SimMachine sim;
  SimSystemInfo::State state;
  state.time_zone = europe;
  sim.system_info().set(state);
  const auto install = [&sim](std::uint32_t seconds) {
    EXPECT_TRUE(windows::write_registry_value(sim.machine().registry(),
                                              windows::RegistryRoot::local_machine,
                                              kCurrentVersionKey, "InstallDate",
                                              windows::RegDword{seconds}));
    auto date = read_os_install_date(sim.machine());
    EXPECT_TRUE(date);
    return date && *date ? **date : std::string("<none>");
  };
  EXPECT_EQ(install(1679792399), "20230326015959.000000+060");
  EXPECT_EQ(install(1679792400), "20230326030000.000000+120");
  EXPECT_EQ(install(1698541199), "20231029025959.000000+120");
  EXPECT_EQ(install(1698541200), "20231029020000.000000+060");
  EXPECT_EQ(install(0), "19700101010000.000000+060");
}

TEST(OsVersion, ReadFromTheRegistry) {
  SimMachine sim;
  auto nothing = read_os_version(sim.machine());
  ASSERT_TRUE(nothing);
  EXPECT_EQ(*nothing, (OsInfo{"Unknown Windows Version (Build Unknown)", "Unknown"}));

  auto& registry = sim.machine().registry();
  const auto root = windows::RegistryRoot::local_machine;
  ASSERT_TRUE(windows::write_registry_value(registry, root, kCurrentVersionKey, "ProductName",
                                            windows::RegSz{"Windows 10 Pro"}));
  ASSERT_TRUE(windows::write_registry_value(registry, root, kCurrentVersionKey,
                                            "CurrentBuildNumber", windows::RegSz{"22631"}));
  ASSERT_TRUE(windows::write_registry_value(registry, root, kCurrentVersionKey, "UBR",
                                            windows::RegDword{3007}));
  auto read = read_os_version(sim.machine());
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, (OsInfo{"Windows 11 Pro (Build 22631.3007)", "Unknown"}));

  ASSERT_TRUE(windows::write_registry_value(registry, root, kCurrentVersionKey, "ProductName",
                                            windows::RegDword{1}));
  auto failed = read_os_version(sim.machine());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(),
            "Windows API Error: Failed to read registry value ProductName: Registry value "
            "'ProductName' is not a string value (0x80004005)");
}

}  // namespace
}  // namespace pelmor::core
