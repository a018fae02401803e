#include "core/diagnostics/build_info.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/log/testing/capture_output.hpp"
#include "support/checkout_paths.hpp"

namespace pelmor::core {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The version the top-level project declares, which the build writes into the document.
std::string project_version() {
  std::ifstream file(pelmor::checkout::source_path("CMakeLists.txt"));
  std::stringstream text;
  text << file.rdbuf();
  const std::string content = text.str();
  constexpr std::string_view kMarker = "project(pelmor VERSION ";
  const std::size_t at = content.find(kMarker);
  EXPECT_NE(at, std::string::npos);
  if (at == std::string::npos) return {};
  const std::size_t start = at + kMarker.size();
  return content.substr(start, content.find_first_of(" )", start) - start);
}

// "unknown", or a full SHA-1 or SHA-256 hash in lower case, with "-dirty" after it when the
// work tree had changes.
bool is_commit_text(std::string_view text) {
  if (text == "unknown") return true;
  if (text.ends_with("-dirty")) text.remove_suffix(6);
  return (text.size() == 40 || text.size() == 64) &&
         text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

TEST(EmbeddedBuildInfo, IsTheGeneratedDocumentOfThisBuild) {
  const auto info = load_build_info();
  ASSERT_TRUE(info.has_value()) << info.error().display();
  EXPECT_EQ(info->version, project_version());
  EXPECT_TRUE(is_commit_text(info->commit_hash)) << info->commit_hash;
  EXPECT_GT(info->build_timestamp, 0);
  EXPECT_EQ(info->build_number, info->build_timestamp);
}

TEST(EmbeddedBuildInfo, HasFourKeysInOrderIndentedByTwoSpaces) {
  const auto info = load_build_info();
  ASSERT_TRUE(info.has_value());
  const std::string expected =
      "{\n  \"commit_hash\": \"" + info->commit_hash +
      "\",\n  \"build_timestamp\": " + std::to_string(info->build_timestamp) +
      ",\n  \"version\": \"" + info->version +
      "\",\n  \"build_number\": " + std::to_string(info->build_number) + "\n}";
  EXPECT_EQ(embedded_build_info_document(), expected);
}

TEST(LoadBuildInfo, ParsesOnEveryCallToEqualRecords) {
  const auto first = load_build_info();
  const auto second = load_build_info();
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*first, *second);
}

constexpr std::string_view kShipped = R"({
  "commit_hash": "0123456789abcdef0123456789abcdef01234567",
  "build_timestamp": 1775572462,
  "version": "0.2.4",
  "build_number": 1775572462
})";

TEST(LoadBuildInfo, ReadsTheShippedForm) {
  EXPECT_EQ(kShipped.size(), 148u);
  const auto info = load_build_info_from(kShipped);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(*info, (BuildInfo{"0123456789abcdef0123456789abcdef01234567", 1775572462, "0.2.4",
                              1775572462}));
}

struct AcceptedCase {
  std::string_view document;
  BuildInfo expected;
};

class LoadBuildInfoAccepts : public ::testing::TestWithParam<AcceptedCase> {};

TEST_P(LoadBuildInfoAccepts, TheDerivedReaderForms) {
  const auto info = load_build_info_from(GetParam().document);
  ASSERT_TRUE(info.has_value()) << info.error().display();
  EXPECT_EQ(*info, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, LoadBuildInfoAccepts,
    ::testing::Values(
        AcceptedCase{
            R"({"version":"1.0.0","build_number":2,"commit_hash":"abc","build_timestamp":-1})",
            {"abc", -1, "1.0.0", 2}},
        AcceptedCase{R"({"commit_hash":"abc","build_timestamp":-2147483648,"version":"1",
                          "build_number":2147483647,"branch":{"name":["main"]}})",
                     {"abc", -2147483648, "1", 2147483647}},
        AcceptedCase{R"(["abc", 5, "2.0.0", 6])", {"abc", 5, "2.0.0", 6}}));

struct RejectedCase {
  std::string_view document;
  std::string_view reader_message;  // a part of the reader's message
};

class LoadBuildInfoRejects : public ::testing::TestWithParam<RejectedCase> {};

TEST_P(LoadBuildInfoRejects, WithAnOperationErrorAndAnErrorEvent) {
  log::testing::CaptureOutput capture;
  const auto info = load_build_info_from(GetParam().document);
  ASSERT_FALSE(info.has_value());
  EXPECT_EQ(info.error().kind(), AppError::Kind::kOperation);
  EXPECT_THAT(std::string(info.error().message()),
              StartsWith("Failed to parse embedded build info: "));
  EXPECT_THAT(std::string(info.error().message()), HasSubstr(GetParam().reader_message));

  const auto events = capture.find(log::Level::error, "Failed to load build information");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "Failed to load build information");
  EXPECT_EQ(events[0].target, "pelmor::core::build_info");
  EXPECT_EQ(events[0].field_text("error"), info.error().display());
  EXPECT_THAT(*events[0].field_text("error"), StartsWith("Operation failed: "));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LoadBuildInfoRejects,
    ::testing::Values(
        RejectedCase{
            R"({"commit_hash":"a","build_timestamp":2147483648,"version":"1","build_number":1})",
            "2147483648"},
        RejectedCase{
            R"({"commit_hash":"a","build_timestamp":1,"version":"1","build_number":-2147483649})",
            "-2147483649"},
        RejectedCase{R"({"commit_hash":"a","build_timestamp":1.5,"version":"1","build_number":1})",
                     "1.5"},
        RejectedCase{R"({"commit_hash":"a","build_timestamp":1,"build_number":1})",
                     "missing field `version`"},
        RejectedCase{R"({"commit_hash":"a","commit_hash":"b","build_timestamp":1,"version":"1",
                         "build_number":1})",
                     "duplicate field `commit_hash`"},
        RejectedCase{R"(["a", 1, "1"])", "invalid length 3"}, RejectedCase{"", ""},
        RejectedCase{"{", ""}));

TEST(BuildInfoJson, WritesTheFourKeysInOrder) {
  const auto text = json::to_text(BuildInfo{"abc", 1, "0.2.4", 2});
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text,
            R"({"commit_hash":"abc","build_timestamp":1,"version":"0.2.4","build_number":2})");
}

TEST(BuildInfoJson, IsDescribedOnceWithItsDocumentation) {
  json::TypeCatalog catalog;
  const json::TypeDescription first = json::describe<BuildInfo>(catalog);
  const json::TypeDescription second = json::describe<BuildInfo>(catalog);
  EXPECT_EQ(first, second);
  ASSERT_EQ(catalog.size(), 1u);
  const json::RecordDefinition* definition = catalog.find("BuildInfo");
  ASSERT_NE(definition, nullptr);
  EXPECT_EQ(definition->doc,
            " Contains information about the application build.\n"
            " Populated from the buildInfo.json file generated during build time.");
  ASSERT_EQ(definition->fields.size(), 4u);
  EXPECT_EQ(definition->fields[0].name, "commit_hash");
  EXPECT_EQ(definition->fields[0].doc, " Git commit hash of the current build");
  EXPECT_EQ(definition->fields[1].name, "build_timestamp");
  EXPECT_EQ(definition->fields[1].type, json::TypeDescription::of(json::Primitive::kI32));
  EXPECT_EQ(definition->fields[1].doc, " Unix timestamp when the build was created");
  EXPECT_EQ(definition->fields[2].doc, " Semantic version of the application");
  EXPECT_EQ(definition->fields[3].name, "build_number");
  EXPECT_EQ(definition->fields[3].doc, " Incremental build number");
}

}  // namespace
}  // namespace pelmor::core
