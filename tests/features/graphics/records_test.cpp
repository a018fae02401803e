// The GPU record's JSON forms and its typed description: every key written, the object and array
// readers with their refusals, and the registration with its display record.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/gpu_information.hpp"
#include "core/json/json.hpp"

namespace pelmor::core {
namespace {

GpuInformation full_record() {
  GpuInformation record;
  record.name = "NVIDIA GeForce RTX 3070";
  record.manufacturer = "NVIDIA";
  record.memory_size_bytes = 8589934592;
  record.driver_version = "32.0.15.6094";
  record.video_processor = "";
  record.video_memory_type = "GDDR6";
  record.gpu_architecture = "Ampere";
  record.base_clock_mhz = 1500;
  record.boost_clock_mhz = 2100;
  record.directx_version = "DirectX 12 Ultimate";
  record.rebar_enabled = true;
  DisplayInformation display;
  display.name = "DELL S2721DGF";
  display.manufacturer = "Dell";
  display.is_primary = true;
  display.device_id = "DISPLAY\\DELA1D4\\5&2B3C4D5E&0&UID4352";
  display.product_code = "DELA1D4";
  display.manufacture_year = 2022;
  display.vrr_supported = true;
  display.vrr_min_hz = 48;
  display.vrr_max_hz = 165;
  record.displays = {display};
  record.driver_date = "2024-08-14";
  record.current_refresh_rate = 165;
  record.max_refresh_rate = 165;
  record.min_refresh_rate = 60;
  record.current_horizontal_resolution = 2560;
  record.current_vertical_resolution = 1440;
  record.tearing_supported = false;
  return record;
}

constexpr std::string_view kDefaultText =
    R"({"name":"","manufacturer":"","memory_size_bytes":0,"driver_version":"",)"
    R"("video_processor":"","video_memory_type":"","gpu_architecture":null,)"
    R"("base_clock_mhz":null,"boost_clock_mhz":null,"directx_version":null,"rebarEnabled":null,)"
    R"("displays":[],"driver_date":null,"current_refresh_rate":null,"max_refresh_rate":null,)"
    R"("min_refresh_rate":null,"current_horizontal_resolution":null,)"
    R"("current_vertical_resolution":null,"tearing_supported":null})";

TEST(GpuInformationJson, DefaultRecordWritesAllNineteenKeysInOrder) {
  EXPECT_EQ(*json::to_text(GpuInformation{}), kDefaultText);
}

TEST(GpuInformationJson, RoundTripsThroughTextAndTree) {
  for (const GpuInformation& record : {full_record(), GpuInformation{}}) {
    SCOPED_TRACE(record.name);
    EXPECT_EQ(json::from_text<GpuInformation>(*json::to_text(record)), record);
    EXPECT_EQ(json::from_value<GpuInformation>(*json::to_value(record)), record);
  }
  const std::vector<GpuInformation> list = {full_record(), GpuInformation{}};
  EXPECT_EQ(json::from_value<std::vector<GpuInformation>>(*json::to_value(list)), list);
}

TEST(GpuInformationJson, ObjectReaderSkipsUnknownKeysAndOnlyCamelCaseSetsRebar) {
  json::Value value = *json::to_value(full_record());
  value.erase("rebarEnabled");
  value["rebar_enabled"] = true;  // not a field name: skipped
  value["future"] = json::Value::parse(R"([1,{"a":2}])");
  GpuInformation expected = full_record();
  expected.rebar_enabled.reset();
  EXPECT_EQ(json::from_value<GpuInformation>(value), expected);

  // Every optional field may be missing, or null.
  json::Value sparse = json::Value::parse(
      R"({"name":"n","manufacturer":"m","memory_size_bytes":1,"driver_version":"",)"
      R"("video_processor":"","video_memory_type":"","displays":[],"gpu_architecture":null})");
  GpuInformation bare;
  bare.name = "n";
  bare.manufacturer = "m";
  bare.memory_size_bytes = 1;
  EXPECT_EQ(json::from_value<GpuInformation>(sparse), bare);
}

TEST(GpuInformationJson, ArrayReaderTakesNineteenValuesInDeclarationOrder) {
  const json::Value array = json::Value::parse(
      R"(["n","m",7,"v","","",null,null,null,"DirectX 12",null,[],null,null,null,null,null,)"
      R"(null,true])");
  GpuInformation expected;
  expected.name = "n";
  expected.manufacturer = "m";
  expected.memory_size_bytes = 7;
  expected.driver_version = "v";
  expected.directx_version = "DirectX 12";
  expected.tearing_supported = true;
  EXPECT_EQ(json::from_value<GpuInformation>(array), expected);
}

TEST(GpuInformationJson, ReadersRefuseWhatTheFormDoesNotAllow) {
  const std::string eighteen =
      R"(["n","m",7,"v","","",null,null,null,null,null,[],null,null,null,null,null,null])";
  const std::string required =
      R"("name":"n","manufacturer":"m","memory_size_bytes":1,"driver_version":"",)"
      R"("video_processor":"")";
  struct Case {
    std::string_view name;
    std::string text;
    std::string_view error;  // a part of the reader's message
  };
  const Case cases[] = {
      {"eighteen values", eighteen, "expected struct GpuInformation with 19 elements"},
      {"no displays", "{" + required + R"(,"video_memory_type":""})", "missing field `displays`"},
      {"no memory type", "{" + required + R"(,"displays":[]})",
       "missing field `video_memory_type`"},
      {"a key twice", "{" + required + R"(,"video_memory_type":"","displays":[],"name":"x"})",
       "duplicate field `name`"},
      {"a text", R"("RTX")", "expected struct GpuInformation"},
      {"negative memory",
       R"({"name":"n","manufacturer":"m","memory_size_bytes":-1,"driver_version":"",)"
       R"("video_processor":"","video_memory_type":"","displays":[]})",
       "expected u64"},
      {"a bad display",
       "{" + required +
           R"(,"video_memory_type":"","displays":[{"name":"d","manufacturer":"m",)"
           R"("is_primary":true,"device_id":"","product_code":""}]})",
       "missing field `manufacture_year`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = json::from_text<GpuInformation>(c.text);
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().message.find(c.error), std::string::npos) << read.error().message;
  }
  // A list fails as a whole when one record fails.
  EXPECT_FALSE(json::from_text<std::vector<GpuInformation>>("[" + std::string(kDefaultText) + "," +
                                                            eighteen + "]"));
}

TEST(GpuInformationType, RegistersBothRecordsWithDocumentedNullableFields) {
  json::TypeCatalog catalog;
  const json::TypeDescription reference = describe_gpu_information(catalog);
  EXPECT_EQ(reference.reference.name, "GpuInformation");
  const json::RecordDefinition* gpu = catalog.find("GpuInformation");
  const json::RecordDefinition* display = catalog.find("DisplayInformation");
  ASSERT_NE(gpu, nullptr);
  ASSERT_NE(display, nullptr);
  EXPECT_EQ(gpu->doc, " Represents detailed GPU information and capabilities.");
  ASSERT_EQ(gpu->fields.size(), 19u);
  EXPECT_EQ(display->fields.size(), 10u);

  using json::TypeDescription;
  using P = json::Primitive;
  struct Expected {
    std::size_t at;
    std::string_view name;
    std::string_view doc;
    TypeDescription type;
  };
  const Expected fields[] = {
      {2, "memory_size_bytes", " Video memory size in bytes", TypeDescription::of(P::kU64)},
      {8, "boost_clock_mhz", " Boost clock speed in MHz",
       TypeDescription::optional(TypeDescription::of(P::kU32))},
      {10, "rebarEnabled", " Whether Resizable BAR (ReBAR) is enabled",
       TypeDescription::optional(TypeDescription::of(P::kBool))},
      {11, "displays", " Connected displays",
       TypeDescription::list(json::describe<DisplayInformation>(catalog))},
      {18, "tearing_supported", " Whether the system supports VRR/tearing presentation (DXGI)",
       TypeDescription::optional(TypeDescription::of(P::kBool))},
  };
  for (const Expected& field : fields) {
    SCOPED_TRACE(field.name);
    const json::FieldDefinition& got = gpu->fields.at(field.at);
    EXPECT_EQ(got.name, field.name);
    EXPECT_EQ(got.doc, field.doc);
    EXPECT_EQ(got.type, field.type);
    EXPECT_FALSE(got.optional);  // nullable values, never omittable keys
  }
  EXPECT_EQ(display->fields.at(5).type, TypeDescription::of(P::kU16));
  // A second registration refers to the same record.
  EXPECT_EQ(describe_gpu_information(catalog), reference);
  EXPECT_EQ(catalog.size(), 2u);
}

}  // namespace
}  // namespace pelmor::core
