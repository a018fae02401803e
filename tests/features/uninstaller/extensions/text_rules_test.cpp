// The pure text rules: version order, the single-segment check and the entity matcher.
#include "features/uninstaller/extensions/text_rules.hpp"

#include <gtest/gtest.h>

#include "support/case_name.hpp"

namespace pelmor::uninstaller::extensions {
namespace {

struct VersionCase {
  std::string name;
  std::string a;
  std::string b;
  int expected;  // -1, 0, 1
};

class VersionOrder : public ::testing::TestWithParam<VersionCase> {};

// std::strong_ordering does not convert to a number, so it is mapped to -1, 0 or 1 to allow the
// table to hold plain integers and the reversed check to negate them.
int sign(std::strong_ordering order) { return order < 0 ? -1 : (order > 0 ? 1 : 0); }

TEST_P(VersionOrder, ComparesNumbersThenBytes) {
  const VersionCase& c = GetParam();
  EXPECT_EQ(sign(compare_versions(c.a, c.b)), c.expected);
  // The swapped pair must give the opposite sign; an order that failed this could not be used for
  // sorting.
  EXPECT_EQ(sign(compare_versions(c.b, c.a)), -c.expected);
}

// Numbers decide first, with missing ones counted as zero, and the raw text breaks ties.
// "1.0.beta.2" yields 1, 0, 2 like "1.0.2", and then "b" beats "2" by byte. 18446744073709551616
// is one above the largest 64-bit value and is dropped, which leaves 1 against 2. The empty text
// equals "0" as a number but is shorter, so it comes first.
INSTANTIATE_TEST_SUITE_P(
    Cases, VersionOrder,
    ::testing::Values(VersionCase{"numbers_not_text", "1.10.0_0", "1.9.0_0", 1},
                      VersionCase{"equal_numbers_longer_text_wins", "2.0.0", "2.0", 1},
                      VersionCase{"words_are_dropped", "1.0.beta", "1.0", 1},
                      VersionCase{"numbers_after_a_word_move_up", "1.0.beta.2", "1.0.2", 1},
                      VersionCase{"identical", "3.1", "3.1", 0},
                      VersionCase{"plus_sign_is_a_number", "1.+5", "1.4", 1},
                      VersionCase{"lone_plus_dropped", "1.+", "1", 1},
                      VersionCase{"too_large_dropped", "18446744073709551616.1", "2", -1},
                      VersionCase{"largest_kept", "18446744073709551615", "9", 1},
                      VersionCase{"hyphen_and_underscore_split", "1-2_3", "1.2.4", -1},
                      VersionCase{"empty_is_zero_then_prefix", "", "0", -1},
                      VersionCase{"leading_zeros", "01.2", "1.2", -1}),
    base::testing_support::CaseName{});

struct SegmentCase {
  std::string name;
  std::string value;
  std::string error;  // "" when it passes
};

class PathSegment : public ::testing::TestWithParam<SegmentCase> {};

// The field name given to the check must open the message, so the table holds only the part that
// follows it.
TEST_P(PathSegment, IsCheckedBeforeAnyJoin) {
  const SegmentCase& c = GetParam();
  auto checked = validate_path_segment(c.value, "profile_id");
  if (c.error.empty()) {
    EXPECT_TRUE(checked) << checked.error();
  } else {
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), "profile_id" + c.error);
  }
}

// Both texts begin with a blank because they are appended directly to the field name.
constexpr const char* kEmpty = " cannot be empty";
constexpr const char* kSingle = " must be a single path segment";

// Trailing separators are tolerated, but a trailing dot or blank is refused: Windows drops those,
// so "Default." would open the folder "Default" under a second name. Device names are reserved in
// any case and with an extension, while COM10 is an ordinary name. The NUL row passes its length
// because a plain literal would end at the "a", and the control row is split so that "b" is not
// read as part of the hex escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, PathSegment,
    ::testing::Values(
        SegmentCase{"default", "Default", ""}, SegmentCase{"numbered", "Profile 3", ""},
        SegmentCase{"firefox_folder", "abc123.default-release", ""},
        SegmentCase{"chromium_id", "cjpalhdlnbpafiamejdnhcphjbkeiagm", ""},
        SegmentCase{"firefox_id", "uBlock0@raymondhill.net", ""},
        SegmentCase{"firefox_guid", "{d10d0bf8-f5b5-c8b4-a8b2-2b9879e08c5d}", ""},
        SegmentCase{"trailing_slash", "Default/", ""},
        SegmentCase{"trailing_backslashes", "Default\\\\", ""},
        SegmentCase{"leading_blank", " Default", ""}, SegmentCase{"empty", "", kEmpty},
        SegmentCase{"blank", " \t ", kEmpty}, SegmentCase{"parent", "..", kSingle},
        SegmentCase{"current", ".", kSingle}, SegmentCase{"three_dots", "...", kSingle},
        SegmentCase{"dots_and_blanks", ". .", kSingle}, SegmentCase{"drive", "C:", kSingle},
        SegmentCase{"drive_relative", "C:x", kSingle},
        SegmentCase{"share", "\\\\server\\share", kSingle},
        SegmentCase{"verbatim", "\\\\?\\C:\\x", kSingle},
        SegmentCase{"device_path", "\\\\.\\pipe", kSingle},
        SegmentCase{"leading_separator", "\\Default", kSingle},
        SegmentCase{"leading_dot", "./Default", kSingle},
        SegmentCase{"two_names", "Default/Extensions", kSingle},
        SegmentCase{"name_then_parent", "Default\\..", kSingle},
        SegmentCase{"trailing_dot", "Default.", kSingle},
        SegmentCase{"trailing_blank", "Default ", kSingle},
        SegmentCase{"colon_inside", "a:b", kSingle}, SegmentCase{"stream", "abc:$DATA", kSingle},
        SegmentCase{"nul", std::string("a\0b", 3), kSingle},
        SegmentCase{"control",
                    "a\x01"
                    "b",
                    kSingle},
        SegmentCase{"wildcard", "a*", kSingle}, SegmentCase{"question", "a?", kSingle},
        SegmentCase{"quote", "a\"b", kSingle}, SegmentCase{"pipe", "a|b", kSingle},
        SegmentCase{"angle", "<a>", kSingle}, SegmentCase{"device", "CON", kSingle},
        SegmentCase{"device_lower_with_extension", "nul.txt", kSingle},
        SegmentCase{"device_com", "Com7", kSingle}, SegmentCase{"device_lpt", "lpt1.json", kSingle},
        SegmentCase{"device_console", "CONOUT$", kSingle}, SegmentCase{"not_a_device", "COM10", ""},
        SegmentCase{"console_like", "CONSOLE", ""}),
    base::testing_support::CaseName{});

// For rows that must not match, the last two fields stay empty and are not compared.
struct EntityCase {
  std::string name;
  std::string text;
  bool found;
  std::string entity;
  std::string value;
};

class EntityPattern : public ::testing::TestWithParam<EntityCase> {};

TEST_P(EntityPattern, MatchesAsTheExpressionWould) {
  const EntityCase& c = GetParam();
  auto match = find_dtd_entity(c.text);
  ASSERT_EQ(match.has_value(), c.found);
  // The return keeps the lines below from reading an empty optional.
  if (!c.found) return;
  EXPECT_EQ(match->name, c.entity);
  EXPECT_EQ(match->value, c.value);
  // start is the offset of "<!" and end is one past the closing ">", so end can be passed straight
  // to the next search.
  EXPECT_EQ(c.text.substr(match->start, 2), "<!");
  EXPECT_EQ(c.text[match->end - 1], '>');
}

// A quote closes the value only if ">" follows, with or without white space between. In "x" y">
// the second quote is followed by y, so the value runs on to x" y. A line feed may stand before
// the ">" but not inside the value; a carriage return may.
INSTANTIATE_TEST_SUITE_P(
    Cases, EntityPattern,
    ::testing::Values(
        EntityCase{"plain", "<!ENTITY extName \"My Add-on\">", true, "extName", "My Add-on"},
        EntityCase{"lower_keyword", "<!entity a 'b'>", true, "a", "b"},
        EntityCase{"mixed_quotes", "<!ENTITY a \"it's\" >", true, "a", "it's"},
        EntityCase{"lazy_value", "<!ENTITY a \"x\" y\">", true, "a", "x\" y"},
        EntityCase{"shortest_closing", "<!ENTITY a \"x\">\"> ", true, "a", "x"},
        EntityCase{"empty_value", "<!ENTITY a \"\">", true, "a", ""},
        EntityCase{"space_before_close_spans_lines", "<!ENTITY a \"x\"\n  >", true, "a", "x"},
        EntityCase{"value_stops_at_line_feed", "<!ENTITY a \"x\ny\">", false, "", ""},
        EntityCase{"carriage_return_is_in_value", "<!ENTITY a \"x\ry\">", true, "a", "x\ry"},
        EntityCase{"needs_space_after_keyword", "<!ENTITYa \"x\">", false, "", ""},
        EntityCase{"needs_space_after_name", "<!ENTITY a\"x\">", false, "", ""},
        EntityCase{"unicode_word", "<!ENTITY n\xC3\xA4me 'v'>", true, "n\xC3\xA4me", "v"},
        EntityCase{"unicode_space",
                   "<!ENTITY\xE2\x80\x83"
                   "a\xC2\xA0'v'>",
                   true, "a", "v"},
        EntityCase{"second_after_failed_first", "<!ENTITY a \"x\n<!ENTITY b 'y'>", true, "b", "y"},
        EntityCase{"hyphen_is_not_a_word", "<!ENTITY a-b \"x\">", false, "", ""},
        EntityCase{"no_keyword", "ENTITY a \"x\">", false, "", ""}),
    base::testing_support::CaseName{});

TEST(EntityPattern, MatchesDoNotOverlapAndContinueAfterEachOther) {
  const std::string text = "<!ENTITY one \"<!ENTITY hidden 'h'>\">\n<!ENTITY two 'second'>";
  auto first = find_dtd_entity(text);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->name, "one");
  // The value ends at the first quote of either kind that ">" follows.
  EXPECT_EQ(first->value, "<!ENTITY hidden 'h");
  // The search resumes after the first match, so the declaration inside its value is never
  // reported on its own.
  auto second = find_dtd_entity(text, first->end);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->name, "two");
  EXPECT_FALSE(find_dtd_entity(text, second->end));
}

// The quotes in the long line are each followed by "<" or the line's end, so none can close a
// value. The line holds 200000 declarations of 12 characters, 2.4 million in all; rescanning the
// rest from each would take about 240 billion steps.
TEST(EntityPattern, LongLinesOfOpenDeclarationsStayLinear) {
  // Every declaration opens a value that never closes: a matcher that rescans the line from each
  // of them would take minutes here.
  std::string text;
  for (int i = 0; i < 200000; ++i) text += "<!ENTITY a '";
  // The line feed ends the hopeless line. Finding this declaration shows that the matcher gave up
  // on the earlier ones without abandoning the text.
  text += "\n<!ENTITY last 'ok'>";
  auto match = find_dtd_entity(text);
  ASSERT_TRUE(match);
  EXPECT_EQ(match->name, "last");
}

}  // namespace
}  // namespace pelmor::uninstaller::extensions
