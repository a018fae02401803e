/*
 * Logs through the macros while a CaptureOutput is attached, then queries the kept events by
 * level, text, field and span. The capture is attached by its construction, and its filter decides
 * what it keeps.
 */
#include "core/log/testing/capture_output.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log/log.hpp"

namespace pelmor::log {
namespace {

using testing::CaptureOutput;

class CaptureOutputTest : public ::testing::Test {
 protected:
  // The maximum level is shared by the whole process, so a value other than off means some output
  // is still attached.
  void SetUp() override { ASSERT_EQ(max_level(), Level::off); }
};

TEST_F(CaptureOutputTest, FindsAWarningNamingAnId) {
  const CaptureOutput capture;
  const std::string id = "0b7e4c1e-8d0c-4f1e-9a55-2a9e61f3c0d7";
  PELMOR_LOG_INFO("pelmor::core::cache", "Loaded", field("id", "other"));
  {
    const auto span = PELMOR_SPAN_INFO("pelmor::core", "load_settings");
    PELMOR_LOG_WARN("pelmor::core::settings", "Dropping value that no longer decodes",
                    field("id", id), field("key", "theme"));
  }
  // The id occurs in a field and not in the message, so contains must search the fields too; two
  // lines below it also finds the span name.
  EXPECT_TRUE(capture.contains(Level::warn, id));
  EXPECT_FALSE(capture.contains(Level::info, id));
  EXPECT_TRUE(capture.contains(Level::warn, "load_settings"));
  const auto warnings = capture.find(Level::warn, "Dropping");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].field_text("id"), id);
  EXPECT_EQ(warnings[0].field_text("missing"), std::nullopt);
  EXPECT_TRUE(warnings[0].in_span("load_settings"));
  EXPECT_EQ(warnings[0].target, "pelmor::core::settings");
  EXPECT_EQ(capture.count(Level::warn), 1u);
  EXPECT_EQ(capture.events(Level::info).size(), 1u);
  EXPECT_EQ(capture.size(), 2u);
}

TEST_F(CaptureOutputTest, HonoursItsFilterAndStopsWhenDetached) {
  CaptureOutput capture(*Filter::parse("error,cache=trace"));
  PELMOR_LOG_TRACE("cache", "Cache hit");
  PELMOR_LOG_WARN("pelmor::core", "not captured");
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"TRACE cache: Cache hit"});
  capture.clear();
  EXPECT_EQ(capture.size(), 0u);
  PELMOR_LOG_ERROR("command", "before detach");
  capture.detach();
  PELMOR_LOG_ERROR("command", "after detach");
  // Detaching stops new events but leaves those already captured readable.
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"ERROR command: before detach"});
  EXPECT_EQ(max_level(), Level::off);
}

}  // namespace
}  // namespace pelmor::log
