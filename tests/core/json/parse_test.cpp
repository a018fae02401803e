/*
 * Checks the step from JSON text to one of two forms and the errors on the way. parse_document
 * keeps the written order and repeated keys, so that records read from it can refuse a repeated
 * key and give a line and column; parse_value builds a tree with each key once, in ascending
 * order, and record errors from that tree carry no position. BThenA shows the difference on the
 * same input, and the last case reads two records from one document.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/json/json.hpp"
#include "test_records.hpp"

namespace pelmor::json::testing {
namespace {

TEST(ParseTest, DocumentKeepsWrittenOrderAndRepeatedKeys) {
  auto document = parse_document(R"({"b":1,"a":[true,null,-2,3.5,"s"],"b":2})");
  ASSERT_TRUE(document) << document.error().message;
  const Content& root = document->root;
  ASSERT_EQ(root.kind, Kind::kObject);
  ASSERT_EQ(root.members.size(), 3u);
  EXPECT_EQ(root.members[0].key, "b");
  EXPECT_EQ(root.members[1].key, "a");
  EXPECT_EQ(root.members[2].key, "b");
  const Content& array = root.members[1].value;
  ASSERT_EQ(array.elements.size(), 5u);
  EXPECT_EQ(array.elements[0].kind, Kind::kBool);
  EXPECT_EQ(array.elements[1].kind, Kind::kNull);
  // Numbers land in separate fields by how they are written: a negative integer in negative, a
  // fraction in floating.
  EXPECT_EQ(array.elements[2].negative, -2);
  EXPECT_EQ(array.elements[3].floating, 3.5);
  EXPECT_EQ(array.elements[4].string, "s");
}

TEST(ParseTest, PositionsCountLinesAndBytes) {
  const std::string text = "{\n  \"count\": 1,\n  \"size\": \"big\"\n}";
  EXPECT_EQ(text_error<CategoryStat>(text),
            "invalid type: string \"big\", expected u64 at line 3 column 15");
  EXPECT_EQ(text_error<CategoryStat>("{\"count\": 12345}"),
            "missing field `size` at line 1 column 16");
  EXPECT_EQ(text_error<std::uint8_t>("  300  "),
            "invalid value: integer `300`, expected u8 at line 1 column 5");
}

TEST(ParseTest, SyntaxErrorsSayWhere) {
  auto empty = parse_document("");
  ASSERT_FALSE(empty);
  // Only fragments of the message are compared. With no byte read the column is 0; the unclosed
  // array below stops at its eleventh and last byte.
  EXPECT_NE(empty.error().message.find("unexpected end of input"), std::string::npos);
  EXPECT_NE(empty.error().message.find(" at line 1 column 0"), std::string::npos);

  auto unclosed = parse_document("{\"a\": [1, 2");
  ASSERT_FALSE(unclosed);
  EXPECT_NE(unclosed.error().message.find(" at line 1 column 11"), std::string::npos)
      << unclosed.error().message;

  auto bad_utf8 = parse_document("\"\xff\"");
  ASSERT_FALSE(bad_utf8);
  EXPECT_NE(bad_utf8.error().message.find("invalid string"), std::string::npos)
      << bad_utf8.error().message;
}

TEST(ParseTest, DeepNestingIsRefused) {
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  auto document = parse_document(deep);
  ASSERT_FALSE(document);
  // Column 129 is the 129th opening bracket: 128 levels are accepted and the next one stops the
  // parse there, before the rest of the text.
  EXPECT_EQ(document.error().message, "recursion limit exceeded at line 1 column 129");
  const std::string fine = std::string(100, '[') + std::string(100, ']');
  EXPECT_TRUE(parse_document(fine));
}

TEST(ParseTest, ValueFromTextKeepsTheLastOfARepeatedKeyAndOrdersKeys) {
  auto value = parse_value(R"({"a":1,"b":{"c":[1,{"d":null}]}})");
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, Value::parse(R"({"a":1,"b":{"c":[1,{"d":null}]}})"));
  // A later value replaces the earlier one at inner levels too: in the third row "x" goes from 1
  // to {"w":3} and the inner "z" from 1 to [2]. Keys sort by byte, so "B" comes before "_", then
  // "a", "b" and the two-byte "é".
  const struct {
    const char* text;
    const char* compact;  // the tree written back: keys ascending, each once
  } cases[] = {
      {R"({"a":1,"a":2})", R"({"a":2})"},
      {R"({"b":1,"a":"x","a":5})", R"({"a":5,"b":1})"},
      {R"({"k":{"x":1,"y":[{"z":1,"z":[2]}],"x":{"w":3}}})",
       R"({"k":{"x":{"w":3},"y":[{"z":[2]}]}})"},
      {R"({"b":0,"B":1,"_":2,"a":3,"\u00e9":4,"a":5})", R"({"B":1,"_":2,"a":5,"b":0,"é":4})"},
  };
  for (const auto& c : cases) {
    auto repeated = parse_value(c.text);
    ASSERT_TRUE(repeated) << c.text << ": " << repeated.error().message;
    EXPECT_EQ(to_text(*repeated).value(), c.compact) << c.text;
  }
}

// Declared b first: what decides which field's error comes first is the order the members are
// visited in, ascending by key, not the declaration or the order written.
struct BThenA {
  std::uint64_t b = 0;
  std::uint64_t a = 0;

  static auto json_record() {
    using R = BThenA;
    return json::record("BThenA", json::required("b", &R::b), json::required("a", &R::a));
  }
};

TEST(ParseTest, AnArgumentObjectWithARepeatedKeyReadsItsLastValueInKeyOrder) {
  // In the third row "a" ends as "x" and is visited before "b", so its error is reported although
  // "b" is faulty too and was written first. In the second row "a" ends as 5, so the error is that
  // of "b".
  const struct {
    const char* arguments;
    const char* error;  // "" when it reads as a = 5, b = 1
  } cases[] = {
      {R"({"b": 1, "a": "x", "a": 5})", ""},
      {R"({"b": "y", "a": "x", "a": 5})", R"(invalid type: string "y", expected u64)"},
      {R"({"b": "y", "a": 5, "a": "x"})", R"(invalid type: string "x", expected u64)"},
      {R"({"b": 1, "a": 5, "a": -1})", "invalid value: integer `-1`, expected u64"},
  };
  for (const auto& c : cases) {
    auto arguments = parse_value(c.arguments);
    ASSERT_TRUE(arguments) << c.arguments << ": " << arguments.error().message;
    auto record = from_value<BThenA>(*arguments);
    if (*c.error == '\0') {
      ASSERT_TRUE(record) << c.arguments << ": " << record.error().message;
      EXPECT_EQ(record->a, 5u);
      EXPECT_EQ(record->b, 1u);
    } else {
      ASSERT_FALSE(record) << c.arguments;
      EXPECT_EQ(record.error().message, c.error) << c.arguments;
    }
  }
  // Read straight from the text the record stays strict.
  EXPECT_EQ(text_error<BThenA>(R"({"b": 1, "a": "x", "a": 5})"),
            R"(invalid type: string "x", expected u64 at line 1 column 17)");
  // Both values would read, yet the repeated key itself is refused, at the end of its second
  // occurrence.
  EXPECT_EQ(text_error<BThenA>(R"({"b": 1, "a": 4, "a": 5})"),
            "duplicate field `a` at line 1 column 20");
}

TEST(ParseTest, OneDocumentServesTwoRecords) {
  // A stored object that holds the fields of two records side by side: each reads its own
  // fields and ignores the other's.
  auto document = parse_document(R"({"id":"t","monitor":{"count":1,"size":2},"name":"n"})");
  ASSERT_TRUE(document);
  struct Monitor {
    CategoryStat monitor;
    static auto json_record() {
      return json::record("Monitor", json::required("monitor", &Monitor::monitor));
    }
  };
  auto target = from_document<SoftwareTarget>(*document);
  auto monitor = from_document<Monitor>(*document);
  ASSERT_TRUE(target);
  ASSERT_TRUE(monitor);
  EXPECT_EQ(target->name, "n");
  EXPECT_EQ(monitor->monitor.size, 2u);
}

}  // namespace
}  // namespace pelmor::json::testing
