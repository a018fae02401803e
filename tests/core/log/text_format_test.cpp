#include "core/log/text_format.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "core/log/value.hpp"
#include "counted.hpp"

namespace pelmor::log {
namespace {

using namespace std::chrono_literals;

std::string rendered(const Value& value) {
  fmt::memory_buffer out;
  append_value(out, value);
  return fmt::to_string(out);
}

base::WallTime at_micros(std::int64_t micros) {
  return base::WallTime(
      std::chrono::duration_cast<base::WallTime::duration>(std::chrono::microseconds(micros)));
}

TEST(FieldTest, KeepsTheTypeOfEachValue) {
  EXPECT_EQ(field("s", "abc").value.kind(), Value::Kind::string);
  EXPECT_EQ(field("s", std::string("abc")).value.string(), "abc");
  EXPECT_EQ(field("i", -3).value.kind(), Value::Kind::integer);
  EXPECT_EQ(field("i", std::numeric_limits<std::int64_t>::min()).value.integer(),
            std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(field("u", 3u).value.kind(), Value::Kind::unsigned_integer);
  EXPECT_EQ(field("u", std::size_t{7}).value.unsigned_integer(), 7u);
  EXPECT_EQ(field("f", 2.5f).value.kind(), Value::Kind::floating);
  EXPECT_EQ(field("f", 2.5f).value.floating(), 2.5);
  EXPECT_EQ(field("d", 1e300).value.floating(), 1e300);
  EXPECT_EQ(field("b", true).value.kind(), Value::Kind::boolean);
  EXPECT_EQ(field("c", 'x').value.string(), "x");
  EXPECT_EQ(field("i8", std::int8_t{-5}).value.integer(), -5);
  EXPECT_EQ(field("u8", std::uint8_t{200}).value.unsigned_integer(), 200u);
  EXPECT_EQ(field("counted", test::Counted{}).value.string(), "counted");
  EXPECT_EQ(field("unformattable", test::Unformattable{}).value.string(), "<unformattable>");
  EXPECT_EQ(field("p", std::filesystem::path(u8"C:/Users/j\u00f6rg/a b")).value.string(),
            "C:/Users/j\xc3\xb6rg/a b");
}

TEST(FieldTest, ValuesCompareByContentAndNumber) {
  EXPECT_EQ(Value(3), Value(3u));
  EXPECT_EQ(Value(3u), Value(std::int64_t{3}));
  EXPECT_NE(Value(-1), Value(std::numeric_limits<std::uint64_t>::max()));
  EXPECT_EQ(Value("a"), Value(std::string("a")));
  EXPECT_NE(Value("1"), Value(1));
  EXPECT_NE(Value(1.0), Value(1));
  EXPECT_EQ(Value(true), Value(true));
  const std::string text = "borrowed";
  const Value owned = Value(text).owned();
  EXPECT_EQ(owned.string(), "borrowed");
  EXPECT_NE(owned.string().data(), text.data());
}

TEST(TextFormatTest, QuotesStringsOnlyWhenNeeded) {
  const std::vector<std::pair<Value, std::string>> cases = {
      {Value("abc"), "abc"},
      {Value(""), R"("")"},
      {Value("a b"), R"("a b")"},
      {Value("k=v"), R"("k=v")"},
      {Value(R"(say "hi")"), R"("say \"hi\"")"},
      {Value(R"(C:\Users\x)"), R"(C:\Users\x)"},
      {Value(R"(C:\Program Files)"), R"("C:\\Program Files")"},
      {Value("line\nnext"), R"("line\nnext")"},
      {Value("tab\there"), R"("tab\there")"},
      {Value("\x1b[31mred"), R"("\x1b[31mred")"},
      {Value("h\xc3\xa9llo"), "h\xc3\xa9llo"},
      {Value(-3), "-3"},
      {Value(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {Value(2.5), "2.5"},
      {Value(0.1), "0.1"},
      {Value(0.1f), "0.1"},
      {Value(false), "false"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(rendered(value), expected);
}

TEST(TextFormatTest, TimeIsUtcWithMicroseconds) {
  fmt::memory_buffer out;
  append_time(out, at_micros(1'700'000'000'123'456));
  EXPECT_EQ(fmt::to_string(out), "2023-11-14T22:13:20.123456Z");
  out.clear();
  append_time(out, at_micros(-500'000));
  EXPECT_EQ(fmt::to_string(out), "1969-12-31T23:59:59.500000Z");
}

class EventLineTest : public ::testing::Test {
 protected:
  EventLineTest() {
    event_.time = at_micros(1'700'000'000'123'456);
    event_.level = Level::warn;
    event_.target = "pelmor::core::cache";
    event_.message = "Dropped entry";
    event_.fields = fields_;
    event_.spans = spans_;
    event_.thread_id = 3;
  }

  const std::array<Field, 1> run_fields_{field("job", 7)};
  const SpanData run_{1, 0, Level::info, "pelmor::app", "run", run_fields_, {}};
  const SpanData scan_{2, 1, Level::debug, "pelmor::app", "scan", {}, {}};
  const std::array<const SpanData*, 2> spans_{&run_, &scan_};
  const std::array<Field, 2> fields_{field("id", 4), field("path", R"(C:\a b)")};
  Event event_;
};

TEST_F(EventLineTest, ShowsTimeLevelSpansTargetMessageAndFields) {
  EXPECT_EQ(format_event(event_, TextOptions{}),
            "2023-11-14T22:13:20.123456Z  WARN run{job=7}:scan: pelmor::core::cache: Dropped "
            "entry id=4 path=\"C:\\\\a b\"\n");
}

TEST_F(EventLineTest, LeavesOutWhatIsAbsent) {
  event_.spans = {};
  event_.fields = {};
  event_.message = "";
  event_.level = Level::error;
  EXPECT_EQ(format_event(event_, TextOptions{.time = false}), "ERROR pelmor::core::cache:\n");
}

TEST_F(EventLineTest, ShowsTheThreadByNameOrNumber) {
  event_.spans = {};
  event_.fields = {};
  EXPECT_EQ(format_event(event_, TextOptions{.time = false, .thread = true}),
            " WARN [3] pelmor::core::cache: Dropped entry\n");
  event_.thread_name = "worker-2";
  EXPECT_EQ(format_event(event_, TextOptions{.time = false, .thread = true}),
            " WARN [worker-2] pelmor::core::cache: Dropped entry\n");
}

TEST_F(EventLineTest, KeepsOneLineAndNoTerminalCodesFromTheMessage) {
  event_.spans = {};
  event_.fields = {};
  event_.message = "two\nlines\r and \x1b[2Jclear\tand tab";
  EXPECT_EQ(format_event(event_, TextOptions{.time = false}),
            " WARN pelmor::core::cache: two\\nlines\\r and \\x1b[2Jclear\tand tab\n");
}

TEST_F(EventLineTest, ColourMarksLevelTimeSpansTargetAndKeys) {
  event_.spans = std::span<const SpanData* const>(spans_.data(), 1);
  event_.fields = std::span<const Field>(fields_.data(), 1);
  EXPECT_EQ(format_event(event_, TextOptions{.colour = true}),
            "\x1b[2m2023-11-14T22:13:20.123456Z\x1b[0m \x1b[33m WARN\x1b[0m "
            "\x1b[1mrun\x1b[0m{\x1b[3mjob\x1b[0m=7}: \x1b[2mpelmor::core::cache:\x1b[0m "
            "Dropped entry \x1b[3mid\x1b[0m=4\n");
}

}  // namespace
}  // namespace pelmor::log
