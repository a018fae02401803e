#include "core/metric_snapshot.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <vector>

namespace pelmor::core {
namespace {

using TextSnapshot = MetricSnapshot<std::string>;
using ListSnapshot = MetricSnapshot<std::vector<std::string>>;

// A payload of the kind the live metrics carry.
struct Sample {
  double usage = 0;
  friend bool operator==(const Sample&, const Sample&) = default;
  static auto json_record() {
    return json::record("Sample", json::required("usage", &Sample::usage));
  }
};

TEST(MetricSnapshotJson, WritesAllFourMembersInOrder) {
  EXPECT_EQ(json::to_text(TextSnapshot{MetricStatus::kFresh, 1700000000123, "host", {}}).value(),
            R"({"status":"fresh","collectedAtMs":1700000000123,"data":"host","error":null})");
  EXPECT_EQ(json::to_text(TextSnapshot{MetricStatus::kUnavailable, 0, {}, {}}).value(),
            R"({"status":"unavailable","collectedAtMs":0,"data":null,"error":null})");
  EXPECT_EQ(
      json::to_text(MetricSnapshot<Sample>{MetricStatus::kStale, 5, Sample{12.5}, "late"}).value(),
      R"({"status":"stale","collectedAtMs":5,"data":{"usage":12.5},"error":"late"})");
  EXPECT_EQ(
      json::to_text(ListSnapshot{MetricStatus::kError, 18446744073709551615u, {}, "x"}).value(),
      R"({"status":"error","collectedAtMs":18446744073709551615,"data":null,"error":"x"})");
}

struct ReadCase {
  std::string_view text;
  TextSnapshot expected;
};

class MetricSnapshotReads : public ::testing::TestWithParam<ReadCase> {};

TEST_P(MetricSnapshotReads, TheAcceptedForms) {
  const auto read = json::from_text<TextSnapshot>(GetParam().text);
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(*read, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, MetricSnapshotReads,
    ::testing::Values(
        ReadCase{R"({"status":"fresh","collectedAtMs":7})", {MetricStatus::kFresh, 7, {}, {}}},
        ReadCase{R"({"status":"stale","collectedAtMs":7,"data":null,"error":null})",
                 {MetricStatus::kStale, 7, {}, {}}},
        ReadCase{
            R"({"collectedAtMs":7,"extra":[1,{"a":2}],"error":"e","status":{"stale":null},"data":"d"})",
            {MetricStatus::kStale, 7, "d", "e"}},
        ReadCase{R"({"status":"error","collectedAtMs":18446744073709551615})",
                 {MetricStatus::kError, 18446744073709551615u, {}, {}}},
        ReadCase{R"(["unavailable", 3, null, null])", {MetricStatus::kUnavailable, 3, {}, {}}},
        ReadCase{R"(["fresh", 3, "d", "e"])", {MetricStatus::kFresh, 3, "d", "e"}}));

class MetricSnapshotRefuses : public ::testing::TestWithParam<std::string_view> {};

TEST_P(MetricSnapshotRefuses, TheWholeRecord) {
  EXPECT_FALSE(json::from_text<TextSnapshot>(GetParam()).has_value()) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, MetricSnapshotRefuses,
    ::testing::Values(
        R"({"status":"Stale","collectedAtMs":1})", R"({"status":{"stale":1},"collectedAtMs":1})",
        R"({"status":"fresh","collectedAtMs":-1})", R"({"status":"fresh","collectedAtMs":1.5})",
        R"({"status":"fresh","collectedAtMs":1e3})", R"({"status":"fresh","collectedAtMs":"1"})",
        R"({"status":"fresh","collected_at_ms":1})", R"({"status":"fresh","CollectedAtMs":1})",
        R"({"collectedAtMs":1})", R"({"status":"fresh","status":"stale","collectedAtMs":1})",
        R"({"status":"fresh","collectedAtMs":1,"error":5})",
        R"({"status":"fresh","collectedAtMs":1,"data":5})", R"(["fresh", 1, null])",
        R"(["fresh", 1, null, null, null])", R"("fresh")"));

TEST(MetricSnapshotJson, ListPayloadKeepsEmptyApartFromNull) {
  const auto empty =
      json::from_text<ListSnapshot>(R"({"status":"fresh","collectedAtMs":1,"data":[]})");
  ASSERT_TRUE(empty.has_value());
  ASSERT_TRUE(empty->data.has_value());
  EXPECT_TRUE(empty->data->empty());
  EXPECT_EQ(json::to_text(*empty).value(),
            R"({"status":"fresh","collectedAtMs":1,"data":[],"error":null})");

  const auto none =
      json::from_text<ListSnapshot>(R"({"status":"fresh","collectedAtMs":1,"data":null})");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->data.has_value());
  EXPECT_FALSE(json::from_text<ListSnapshot>(R"({"status":"fresh","collectedAtMs":1,"data":"x"})")
                   .has_value());
}

TEST(MetricSnapshotJson, IsDescribedAsOneGenericRecord) {
  json::TypeCatalog catalog;
  const json::TypeDescription text = json::describe<TextSnapshot>(catalog);
  const json::TypeDescription sample = json::describe<MetricSnapshot<Sample>>(catalog);
  EXPECT_EQ(text.reference.name, "MetricSnapshot");
  EXPECT_EQ(text.reference.type_id, sample.reference.type_id);
  ASSERT_EQ(text.reference.generics.size(), 1u);
  EXPECT_EQ(text.reference.generics[0].name, "T");
  EXPECT_EQ(text.reference.generics[0].type, json::TypeDescription::of(json::Primitive::kString));

  const json::RecordDefinition* snapshot = catalog.find("MetricSnapshot");
  ASSERT_NE(snapshot, nullptr);
  EXPECT_EQ(snapshot->generics, std::vector<std::string>{"T"});
  EXPECT_EQ(snapshot->doc,
            " Generic wrapper that adds status and timing metadata to a metrics payload.");
  ASSERT_EQ(snapshot->fields.size(), 4u);
  EXPECT_EQ(snapshot->fields[0].name, "status");
  EXPECT_EQ(snapshot->fields[0].doc, " Status describing the freshness/availability of the data.");
  EXPECT_EQ(snapshot->fields[1].name, "collectedAtMs");
  EXPECT_EQ(snapshot->fields[1].type, json::TypeDescription::of(json::Primitive::kU64));
  EXPECT_EQ(snapshot->fields[1].doc, " Collection timestamp in epoch milliseconds.");
  EXPECT_EQ(snapshot->fields[2].name, "data");
  EXPECT_EQ(snapshot->fields[2].type,
            json::TypeDescription::optional(json::TypeDescription::generic_parameter("T")));
  EXPECT_EQ(snapshot->fields[2].doc, " The actual data payload, if available.");
  EXPECT_EQ(snapshot->fields[3].name, "error");
  EXPECT_EQ(snapshot->fields[3].doc, " Optional error detail for stale/unavailable/error states.");

  const json::RecordDefinition* status = catalog.find("MetricStatus");
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->doc, " Describes the freshness/availability of a metric snapshot.");
  ASSERT_EQ(status->variants.size(), 4u);
  EXPECT_EQ(status->variants[0].name, "fresh");
  EXPECT_EQ(status->variants[0].doc, " Data was collected successfully at the reported timestamp.");
  EXPECT_EQ(status->variants[3].name, "error");
  EXPECT_EQ(status->variants[3].doc, " An unexpected error occurred while collecting data.");
}

TEST(MetricCollectedAtMs, TruncatesAndClampsBeforeTheEpoch) {
  using namespace std::chrono;
  EXPECT_EQ(metric_collected_at_ms(base::WallTime{}), 0u);
  EXPECT_EQ(metric_collected_at_ms(base::WallTime{} + microseconds(1700000000123999)),
            1700000000123u);
  EXPECT_EQ(metric_collected_at_ms(base::WallTime{} - seconds(5)), 0u);
}

TEST(MetricReplyBody, IsTheCompactSnapshotHoweverLong) {
  const std::string long_payload(100000, 'x');
  const auto body = metric_reply_body(TextSnapshot{MetricStatus::kFresh, 9, long_payload, {}});
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(*body, R"({"status":"fresh","collectedAtMs":9,"data":")" + long_payload +
                       R"(","error":null})");
}

TEST(MetricReplyBody, AWriterFailureBecomesAJsonErrorText) {
  // Text that is not UTF-8 has no JSON form.
  const auto body = metric_reply_body(TextSnapshot{MetricStatus::kFresh, 9, "\xFF", {}});
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error(), R"("JSON error: string contains invalid UTF-8 characters")");
}

TEST(MetricErrorBody, IsTheErrorsJsonFormOrItsWriterMessage) {
  EXPECT_EQ(metric_error_body(std::string("Metrics runtime not managed")),
            R"("Metrics runtime not managed")");
  EXPECT_EQ(metric_error_body(std::string("\xFF")),
            R"("string contains invalid UTF-8 characters")");
}

}  // namespace
}  // namespace pelmor::core
