#include "core/windows/display/names.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelmor::windows::display {
namespace {

struct MakerCase {
  std::string_view device_id;
  std::string_view manufacturer;
  std::string_view product_code;
};

TEST(MonitorMakerFromDeviceId, ReadsTheMakerCodeOfTheSecondPiece) {
  const MakerCase cases[] = {
      {"DISPLAY\\DELA0B5\\5&1A2B&0&UID4352", "Dell", "DELA0B5"},
      {"DISPLAY\\DELA0B5\\X", "Dell", "DELA0B5"},
      {"display\\gsm5b7f\\x", "LG Electronics", "GSM5B7F"},  // upper-cased before the lookup
      {"DISPLAY\\XYZ1234\\X", "Unknown", "XYZ1234"},          // unknown code keeps its product
      {"DISPLAY\\SAM", "Samsung", "SAM"},                     // three bytes are enough
      {"DISPLAY\\AB", "Unknown", ""},                         // second piece too short
      {"DISPLAY\\AB\\CDEFG", "Unknown", ""},                  // only the second piece counts
      {"DISPLAYDELA0B5", "Unknown", ""},                      // no "\"
      {"", "Unknown", ""},
      {"DISPLAY\\\\DEL", "Unknown", ""},                      // empty second piece
      {"MONITOR\\HWP3270\\1", "HP", "HWP3270"},               // the first piece is not checked
      {"DISPLAY\\D\xC3\xA9L1\\X", "Unknown", "D\xC3\x89L1"},  // non-ASCII code is not a maker
  };
  for (const MakerCase& c : cases) {
    SCOPED_TRACE(std::string(c.device_id));
    const MonitorMaker maker = monitor_maker_from_device_id(c.device_id);
    EXPECT_EQ(maker.manufacturer, c.manufacturer);
    EXPECT_EQ(maker.product_code, c.product_code);
  }
}

TEST(GpuVendorName, PrefersTheVendorIdentifierThenTheName) {
  struct Case {
    std::uint32_t vendor_id;
    std::string_view name;
    std::string_view maker;
  };
  const Case cases[] = {
      {0x10DE, "", "NVIDIA"},
      {0x1002, "", "AMD"},
      {0x1022, "Some Device", "AMD"},
      {0x8086, "NVIDIA GeForce", "Intel"},  // the identifier wins over the name
      {0x1414, "Microsoft Basic Render Driver", "Microsoft"},
      {0x5143, "Adreno 690", "Unknown"},
      {0, "Radeon Pro W7600", "AMD"},
      {0, "nvidia quadro", "NVIDIA"},  // names are compared upper-cased
      {0, "Intel(R) UHD Graphics 770", "Intel"},
      {0, "AMD and Intel", "AMD"},  // AMD is tried before Intel
      {0, "Virtual NVIDIA Radeon", "NVIDIA"},
      {0, "", "Unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " / " + std::to_string(c.vendor_id));
    EXPECT_EQ(gpu_vendor_name(c.vendor_id, c.name), c.maker);
  }
}

TEST(AmdGpuArchitecture, FirstGroupWithAContainedTextGivesTheLabel) {
  struct Case {
    std::string_view upper_name;
    std::optional<std::string_view> label;
  };
  const Case cases[] = {
      {"AMD RADEON RX 9070 XT", "RDNA 4"},
      {"AMD RADEON RX 7900 XTX", "RDNA 3"},
      {"AMD RADEON RX 6700 XT", "RDNA 2"},
      {"AMD RADEON RX 5700", "RDNA 1"},
      {"AMD RADEON RX VEGA 56", "GCN 5"},
      {"AMD RADEON RX 580 2048SP POLARIS", "GCN 4"},
      {"AMD RADEON RX 470", std::nullopt},  // no group holds "470" or "RX 4"
      {"AMD RADEON R7 370", "GCN 2"},
      {"AMD RADEON R9 380", "GCN 2"},        // through "R9"
      {"AMD RADEON(TM) GRAPHICS", std::nullopt},
      {"AMD RADEON HD 7970", std::nullopt},  // no text of any group is contained
      {"AMD RADEON RX 7000 SERIES", "RDNA 4"},  // group 1 is tried first
      {"AMD RADEON HD 7000 SERIES", "RDNA 4"},  // "7000" of group 1 comes before "HD 7000"
      {"AMD RADEON HD 6000", "RDNA 2"},         // "6000" of RDNA 2 before "HD 6000"
      {"AMD RADEON HD 4000", "GCN 4"},          // "400" of GCN 4 before "HD 4000"
      {"AMD RADEON HD 3000", "GCN 3"},          // "300" of GCN 3 before "HD 3000"
      {"amd radeon rx vega", std::nullopt},     // the caller upper-cases; lower case never matches
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.upper_name));
    const std::optional<std::string> label = amd_gpu_architecture(c.upper_name);
    if (c.label) {
      ASSERT_TRUE(label.has_value());
      EXPECT_EQ(*label, *c.label);
    } else {
      EXPECT_EQ(label, std::nullopt);
    }
  }
}

}  // namespace
}  // namespace pelmor::windows::display
