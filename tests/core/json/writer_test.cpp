/*
 * Runs records, plain numbers, strings and enums through to_text, to_indented_text and to_value
 * and compares the results with exact expected output. Some of that output is read again with
 * from_text or from_value, which proves it parses and keeps its values. A failed write comes back
 * as a result without text but with an error message, so a result is dereferenced where success is
 * expected and the message is checked elsewhere. The last test drives a Writer by hand to see how
 * it reports calls that cannot make a complete document.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/json/json.hpp"
#include "core/json/text.hpp"
#include "test_records.hpp"

namespace pelmor::json::testing {
namespace {

// Both note and detail are std::optional, but their registration differs: an empty nullable field
// is written as null, while an empty optional field loses its key altogether.
struct Reading {
  float load = 0;
  double exact = 0;
  std::optional<std::string> note;
  std::optional<std::string> detail;
  std::vector<std::uint64_t> counts;

  static auto json_record() {
    using R = Reading;
    return json::record("Reading", json::required("load", &R::load),
                        json::required("exact", &R::exact), json::nullable("note", &R::note),
                        json::optional("detail", &R::detail), json::required("counts", &R::counts));
  }
};

TEST(WriterTest, FieldsInDeclarationOrderWithNullAndOmittedOptionals) {
  // The float must be formatted at its own precision: widened to double, 0.1f would print as
  // 0.10000000149011612. The last count is the largest 64-bit unsigned value, which a detour
  // through double or a signed integer would change.
  const Reading r{0.1f, 0.5, std::nullopt, std::nullopt, {1, 18446744073709551615ULL}};
  EXPECT_EQ(*to_text(r),
            R"({"load":0.1,"exact":0.5,"note":null,"counts":[1,18446744073709551615]})");
  Reading with_detail = r;
  with_detail.detail = "d";
  with_detail.note = "n";
  EXPECT_EQ(
      *to_text(with_detail),
      R"({"load":0.1,"exact":0.5,"note":"n","detail":"d","counts":[1,18446744073709551615]})");
}

TEST(WriterTest, OmittedOptionalReadsBackAsNothing) {
  const Reading r{1.5f, 2, std::nullopt, std::nullopt, {}};
  auto back = from_text<Reading>(*to_text(r));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_FALSE(back->detail);
  EXPECT_EQ(back->load, 1.5f);
}

TEST(WriterTest, ShortestFloatTexts) {
  // Each text is the shortest that still identifies the float, and whole numbers keep a ".0".
  // Small values stay positional down to 0.000001, while 1.5e-7 takes an exponent.
  const std::pair<float, const char*> floats[] = {
      {0.1f, "0.1"},
      {1.0f, "1.0"},
      {-2.5f, "-2.5"},
      {0.0f, "0.0"},
      {100.0f, "100.0"},
      {1e20f, "1e20"},
      {1.5e-7f, "1.5e-7"},
      {3.4028235e38f, "3.4028235e38"},
      {123456.79f, "123456.79"},
      {0.000001f, "0.000001"},
  };
  for (const auto& [value, text] : floats) EXPECT_EQ(format_f32(value), text) << text;

  // The doubles change form at other points than the floats: 1e15 is written out but 1e16 is not,
  // and 1e-5 is positional while 1e-6 already takes an exponent.
  const std::pair<double, const char*> doubles[] = {
      {0.1 + 0.2, "0.30000000000000004"},
      {1.0, "1.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {0.0001, "0.0001"},
      {1e-5, "0.00001"},
      {1e-6, "1e-6"},
      {-1.25e-300, "-1.25e-300"},
      {2.5, "2.5"},
  };
  for (const auto& [value, text] : doubles) EXPECT_EQ(format_f64(value), text) << text;
}

TEST(WriterTest, NonFiniteNumbersAreNull) {
  // JSON has no NaN or infinity, so these become null and the write still succeeds.
  EXPECT_EQ(*to_text(std::numeric_limits<double>::quiet_NaN()), "null");
  EXPECT_EQ(*to_text(std::numeric_limits<float>::infinity()), "null");
}

TEST(WriterTest, FloatsInAValueTreeKeepTheirShortText) {
  const Reading r{0.1f, 0.1, std::nullopt, std::nullopt, {}};
  auto tree = to_value(r);
  ASSERT_TRUE(tree);
  // The tree holds the double nearest to the text "0.1", not the widened float, which would
  // compare unequal to 0.1.
  EXPECT_EQ((*tree)["load"].get<double>(), 0.1);
  EXPECT_EQ((*tree)["note"], Value(nullptr));
  EXPECT_FALSE(tree->contains("detail"));
  // The tree dumps its keys in alphabetical order, whereas to_text keeps the order of declaration.
  EXPECT_EQ(tree->dump(), R"({"counts":[],"exact":0.1,"load":0.1,"note":null})");
}

TEST(WriterTest, StringEscaping) {
  EXPECT_EQ(*to_text(std::string("q\"b\\s\n\r\t\b\f\x01\x1f\x7f/\xc3\xa9")),
            "\"q\\\"b\\\\s\\n\\r\\t\\b\\f\\u0001\\u001f\x7f/\xc3\xa9\"");
}

TEST(WriterTest, InvalidUtf8IsRefusedNotWritten) {
  auto text = to_text(std::string("a\xff"));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message, "string contains invalid UTF-8 characters");

  CleanupResult result;
  // A good path goes first, so the failure comes after part of the array has been handled, and
  // still no partial text is returned.
  result.failed_items.push_back(std::filesystem::path(std::string("C:\\ok")));
  // A native name with no UTF-8 form: a stray byte on the host, a lone surrogate on Windows.
  using C = std::filesystem::path::value_type;
  std::basic_string<C> bad(1, C('b'));
  bad.push_back(static_cast<C>(sizeof(C) == 1 ? 0xC0 : 0xD800));
  result.failed_items.push_back(std::filesystem::path(bad));
  auto reply = to_text(result);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message, "path contains invalid UTF-8 characters");
}

TEST(WriterTest, IndentedForm) {
  CleanupSummary summary;
  summary.file_count = 2;
  summary.category_stats["Browsers"] = {3, 10};
  EXPECT_EQ(*to_indented_text(summary),
            "{\n"
            "  \"file_count\": 2,\n"
            "  \"folder_count\": 0,\n"
            "  \"total_size\": 0,\n"
            "  \"failed_count\": 0,\n"
            "  \"category_stats\": {\n"
            "    \"Browsers\": {\n"
            "      \"count\": 3,\n"
            "      \"size\": 10\n"
            "    }\n"
            "  },\n"
            "  \"high_level_stats\": {}\n"
            "}");
  // An empty container stays on one line with nothing between its brackets, as high_level_stats
  // does above.
  EXPECT_EQ(*to_indented_text(std::vector<int>{}), "[]");
  EXPECT_EQ(*to_indented_text(std::vector<int>{1, 2}), "[\n  1,\n  2\n]");
}

TEST(WriterTest, AliasIsNeverWritten) {
  CleanerHistoryEntry entry;
  entry.id = "e";
  // Time points are written as whole seconds since the Unix epoch, here 1700000000.
  entry.timestamp = std::chrono::sys_seconds(std::chrono::seconds(1700000000));
  entry.total_size = -4;
  entry.categories.push_back({"c", "n", 7, std::nullopt});
  EXPECT_EQ(
      *to_text(entry),
      R"({"id":"e","timestamp":1700000000,"totalSize":-4,"categories":[{"id":"c","name":"n","size":7,"fileCount":null}]})");
}

TEST(WriterTest, WrittenRecordsReadBackInEveryForm) {
  WindowsService service{"svc",
                         "Service",
                         "desc \"quoted\"",
                         ServiceStatus::kPausePending,
                         "C:\\a.exe",
                         "-k",
                         ServiceStartupType::kDisabled,
                         std::nullopt,
                         "Maker"};
  // The braced list holds its own strings, so they outlive the temporary results they were taken
  // from.
  for (const auto& text : {*to_text(service), *to_indented_text(service)}) {
    auto back = from_text<WindowsService>(text);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->description, service.description);
    EXPECT_EQ(back->status, ServiceStatus::kPausePending);
    EXPECT_EQ(back->command_line_args, "-k");
    EXPECT_EQ(back->publisher, "Maker");
  }
  auto tree = to_value(service);
  ASSERT_TRUE(tree);
  auto back = from_value<WindowsService>(*tree);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->startup_type, ServiceStartupType::kDisabled);
}

TEST(WriterTest, EnumValueWithoutAName) {
  // No enumerator has the value 42, and the writer reports that instead of falling back to the
  // bare number.
  auto text = to_text(static_cast<ServiceStatus>(42));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message, "value 42 is not a variant of ServiceStatus");
}

TEST(ReplyBodyTest, TextReply) {
  EXPECT_EQ(string_to_invoke_body("say \"hi\"\nbye"), "\"say \\\"hi\\\"\\nbye\"");
  EXPECT_EQ(string_to_invoke_body(""), "\"\"");
  // Here the bad byte is replaced by U+FFFD (ef bf bd), unlike in to_text, because this function
  // returns plain text and has no error to hand back.
  EXPECT_EQ(string_to_invoke_body("bad\xff"), "\"bad\xef\xbf\xbd\"");
}

TEST(ReplyBodyTest, ListReply) {
  EXPECT_EQ(*list_reply_body(std::vector<SoftwareTarget>{}), "[]");
  EXPECT_EQ(*list_reply_body(std::vector<SoftwareTarget>{{"a", "A"}, {"b", "B"}}),
            R"([{"id":"a","name":"A"},{"id":"b","name":"B"}])");
  // One bad element refuses the whole list; the valid first entry is not returned alone.
  auto failed = list_reply_body(std::vector<SoftwareTarget>{{"a", "A"}, {"b", "\xfe"}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "string contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace pelmor::json::testing

namespace pelmor::json::testing {
namespace {

TEST(WriterTest, MisuseIsAnErrorNotBrokenText) {
  Writer stray_key;
  // The misplaced key returns nothing to the caller; the error is kept in the writer and surfaces
  // when the text is taken.
  stray_key.key("x");
  EXPECT_FALSE(stray_key.take_text());

  Writer open;
  open.begin_array();
  open.integer(1);
  auto text = open.take_text();
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message, "an object or array was left open");

  Writer first_error_wins;
  first_error_wins.string("\xff");
  // A later failure does not replace the stored one, so the message still names the original
  // cause.
  first_error_wins.fail("later");
  EXPECT_EQ(first_error_wins.take_value().error().message,
            "string contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace pelmor::json::testing
