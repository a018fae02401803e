#include "core/system_error.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "core/json/json.hpp"

namespace pelmor::core {
namespace {

struct TextCase {
  SystemError error;
  std::string display;
  std::string debug;
  std::string reply;
};

TEST(SystemError, TextsDebugFormsAndReplies) {
  const TextCase cases[] = {
      {SystemError::windows("Access is denied. (0x80070005)"),
       "Windows API Error: Access is denied. (0x80070005)",
       R"j(Windows("Access is denied. (0x80070005)"))j",
       R"j("Windows API Error: Access is denied. (0x80070005)")j"},
      {SystemError::pdh(PdhError{0xC0000BB8, "PdhCollectQueryData"}),
       "PDH Error: PdhCollectQueryData (0xC0000BB8)",
       R"j(Pdh(PdhError { code: 3221228472, context: "PdhCollectQueryData" }))j",
       R"j("PDH Error: PdhCollectQueryData (0xC0000BB8)")j"},
      {SystemError::pdh(PdhError{5, ""}), "PDH Error:  (0x00000005)",
       R"j(Pdh(PdhError { code: 5, context: "" }))j", R"j("PDH Error:  (0x00000005)")j"},
      {SystemError::monitoring("say \"hi\""), "Monitoring Error: say \"hi\"",
       R"j(Monitoring("say \"hi\""))j", R"j("Monitoring Error: say \"hi\"")j"},
      {SystemError::system_info("Failed to get processor topology"),
       "System Info Error: Failed to get processor topology",
       R"j(SystemInfo("Failed to get processor topology"))j",
       R"j("System Info Error: Failed to get processor topology")j"},
      {SystemError::gpu(GpuMetricsError::unavailable("NVIDIA", "no NVIDIA device available")),
       "GPU Error: NVIDIA metrics unavailable: no NVIDIA device available",
       R"j(Gpu(Unavailable { vendor: "NVIDIA", reason: "no NVIDIA device available" }))j",
       R"j({"type":"unavailable","vendor":"NVIDIA","reason":"no NVIDIA device available"})j"},
      {SystemError::gpu(GpuMetricsError::transient("AMD", "busy")),
       "GPU Error: AMD metrics temporarily unavailable: busy",
       R"j(Gpu(Transient { vendor: "AMD", reason: "busy" }))j",
       R"j({"type":"transient","vendor":"AMD","reason":"busy"})j"},
      {SystemError::gpu(GpuMetricsError::backend_fault("AMD", "lost")),
       "GPU Error: AMD metrics backend fault: lost",
       R"j(Gpu(BackendFault { vendor: "AMD", reason: "lost" }))j",
       R"j({"type":"backendFault","vendor":"AMD","reason":"lost"})j"},
  };
  for (const TextCase& one : cases) {
    EXPECT_EQ(one.error.display(), one.display);
    EXPECT_EQ(one.error.debug(), one.debug);
    EXPECT_EQ(one.error.reply_body(), one.reply);
    EXPECT_EQ(one.error.reply_value(), json::Value::parse(one.reply));
    std::ostringstream streamed;
    streamed << one.error;
    EXPECT_EQ(streamed.str(), one.display);
  }
}

TEST(SystemError, GpuErrorReadsBackFromItsObject) {
  auto read = json::from_text<GpuMetricsError>(R"j({"type":"transient","vendor":"AMD","reason":"x"})j");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, GpuMetricsError::transient("AMD", "x"));
  EXPECT_FALSE(json::from_text<GpuMetricsError>(R"j({"type":"Transient","vendor":"AMD","reason":"x"})j"));
}

TEST(SystemError, BindingsFormTagsEachVariant) {
  auto text = json::to_text(SystemError::system_info("x"));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"j({"SystemInfo":"x"})j");
  auto back = json::from_text<SystemError>(R"j({"Monitoring":"y"})j");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->kind(), SystemError::Kind::kMonitoring);
  EXPECT_EQ(back->text(), "y");
  json::TypeCatalog catalog;
  const json::TypeDescription described = json::describe<SystemError>(catalog);
  (void)described;
  const json::RecordDefinition* system = catalog.find("SystemError");
  ASSERT_NE(system, nullptr);
  ASSERT_EQ(system->variants.size(), 5u);
  EXPECT_EQ(system->variants[0].doc, " Error from Windows API operations");
  EXPECT_EQ(system->doc, " Represents various system-related errors that can occur during system "
                         "information retrieval and monitoring.");
  EXPECT_NE(catalog.find("GpuMetricsError"), nullptr);
  EXPECT_NE(catalog.find("PdhError"), nullptr);
}

}  // namespace
}  // namespace pelmor::core
