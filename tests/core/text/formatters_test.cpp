#include "core/text/formatters.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace pelmor::core {
namespace {

struct FormatCase {
  std::string_view input;
  std::string_view expected;
};

class FormatTaskResultCodeTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatTaskResultCodeTest, GivesTheReadableText) {
  EXPECT_EQ(format_task_result_code(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FormatTaskResultCodeTest,
    ::testing::Values(
        // The one exact text that is answered without a code search.
        FormatCase{"The operation completed successfully (0)", "Completed successfully"},
        FormatCase{"The operation completed successfully (0) ",
                   "The operation completed successfully (0)  (Unable to parse error code)"},
        FormatCase{"The operation completed successfully (0x0)",
                   "The operation completed successfully"},
        FormatCase{"0x0", "The operation completed successfully"},
        // "0x" followed by hex digits anywhere; the group stops after eight digits.
        FormatCase{"0x41301", "Task is currently running"},
        FormatCase{"Last run: 0x80070005", "Access denied"},
        FormatCase{"0x800700021", "File not found"},
        FormatCase{"0xdeadbeefcafe", "0xdeadbeefcafe (Unknown error code: 0xDEADBEEF)"},
        FormatCase{"Task failed (0x00041303) 0x5", "Task has not yet run"},
        FormatCase{"last result 0x1", "Incorrect function"},
        FormatCase{"0xg 0x2", "The system cannot find the file specified"},
        // Parenthesised, "Error:" and "Result:" forms.
        FormatCase{"Task stopped (0x80041325)", "The task is disabled"},
        FormatCase{"Error: 0x8004131F", "An instance of this task is already running"},
        FormatCase{"Result:\t0x4001000A", "Session logoff"},
        // Bare words of exactly eight hex digits.
        FormatCase{"80070002", "File not found"},
        FormatCase{"code 8007042c.", "An instance of the service is already running"},
        FormatCase{"Code 800700021", "Code 800700021 (Unable to parse error code)"},
        FormatCase{"x80070002", "x80070002 (Unable to parse error code)"},
        FormatCase{"80070002 then 0x5", "Access is denied"},
        // Unknown codes keep the text and name the code in upper case without leading zeros.
        FormatCase{"0xdead", "0xdead (Unknown error code: 0xDEAD)"},
        FormatCase{"Result 0x1234", "Result 0x1234 (Unknown error code: 0x1234)"},
        FormatCase{"0xabcdef", "0xabcdef (Unknown error code: 0xABCDEF)"},
        FormatCase{"failed 0x00000FFF", "failed 0x00000FFF (Unknown error code: 0xFFF)"},
        FormatCase{"DEADBEEF", "DEADBEEF (Unknown error code: 0xDEADBEEF)"},
        // No code at all.
        FormatCase{"", " (Unable to parse error code)"},
        FormatCase{"0X41301", "0X41301 (Unable to parse error code)"},
        FormatCase{"0x", "0x (Unable to parse error code)"},
        FormatCase{"Task is ready", "Task is ready (Unable to parse error code)"}));

std::optional<std::string_view> find(std::size_t pattern, std::string_view text) {
  return result_code_patterns()[pattern].find_code(text);
}

TEST(ResultCodePatterns, AreTheFivePatternsInOrder) {
  const auto patterns = result_code_patterns();
  ASSERT_EQ(patterns.size(), 5u);
  EXPECT_EQ(patterns[0].pattern, R"(0x([0-9a-fA-F]{1,8}))");
  EXPECT_EQ(patterns[1].pattern, R"(\(0x([0-9a-fA-F]{1,8})\))");
  EXPECT_EQ(patterns[2].pattern, R"(\b([0-9a-fA-F]{8})\b)");
  EXPECT_EQ(patterns[3].pattern, R"(Error:\s*0x([0-9a-fA-F]{1,8}))");
  EXPECT_EQ(patterns[4].pattern, R"(Result:\s*0x([0-9a-fA-F]{1,8}))");
}

struct PatternCase {
  std::size_t pattern;
  std::string_view input;
  std::optional<std::string_view> group;
};

class ResultCodePatternTest : public ::testing::TestWithParam<PatternCase> {};

TEST_P(ResultCodePatternTest, FindsTheLeftmostGroup) {
  EXPECT_EQ(find(GetParam().pattern, GetParam().input), GetParam().group)
      << "pattern " << GetParam().pattern << " on \"" << GetParam().input << "\"";
}

constexpr auto kNone = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Table, ResultCodePatternTest,
    ::testing::Values(
        // 0x([0-9a-fA-F]{1,8})
        PatternCase{0, "a0x1f b", "1f"}, PatternCase{0, "0x123456789", "12345678"},
        PatternCase{0, "0x 0xA", "A"}, PatternCase{0, "00x0x5", "0"}, PatternCase{0, "0X5", kNone},
        PatternCase{0, "x0", kNone},
        // \(0x([0-9a-fA-F]{1,8})\)
        PatternCase{1, "(0x5)", "5"}, PatternCase{1, "(0x12345678)", "12345678"},
        PatternCase{1, "(0x123456789)", kNone}, PatternCase{1, "(0x5 (0x6)", "6"},
        PatternCase{1, "(0x)", kNone}, PatternCase{1, "(0x5", kNone},
        PatternCase{1, "((0xAB))", "AB"},
        // \b([0-9a-fA-F]{8})\b, with Unicode word characters
        PatternCase{2, "80070002", "80070002"}, PatternCase{2, "(80070002)", "80070002"},
        PatternCase{2, "a 8007000d b", "8007000d"}, PatternCase{2, "800700021", kNone},
        PatternCase{2, "1234567 89abcdef", "89abcdef"}, PatternCase{2, "_80070002", kNone},
        PatternCase{2, "80070002_", kNone},
        PatternCase{2,
                    "\xC3\xA9"
                    "80070002",
                    kNone},
        PatternCase{2, "80070002\xE4\xB8\xAD", kNone},  // followed by a CJK letter
        PatternCase{2,
                    "\xC2\xA0"
                    "80070002\xC2\xA0",
                    "80070002"},                   // no-break spaces are not word characters
        PatternCase{2, "8007000\xD9\xA3", kNone},  // an Arabic-Indic digit joins the word
        PatternCase{2,
                    "\xFF"
                    "80070002",
                    "80070002"},                             // an invalid byte is no word character
        PatternCase{2, "80070002\xCC\x81", kNone},           // a combining mark joins the word
        PatternCase{2, "80070002\xE2\x80\x8D", kNone},       // so does the zero-width joiner
        PatternCase{2, "80070002\xE2\x80\x8B", "80070002"},  // a zero-width space does not
        PatternCase{2,
                    "\xE2\x80\xBF"
                    "80070002",
                    kNone},  // U+203F, connector punctuation
        PatternCase{2, "0x80070002", kNone}, PatternCase{2, "", kNone},
        // Error:\s*0x([0-9a-fA-F]{1,8})
        PatternCase{3, "Error:0x5", "5"}, PatternCase{3, "Error: \t\r\n 0x5", "5"},
        PatternCase{3,
                    "Error:\xE3\x80\x80"
                    "0x6",
                    "6"},  // U+3000 ideographic space
        PatternCase{3,
                    "Error:\xC2\x85\xE2\x80\xA8"
                    "0x7",
                    "7"},  // U+0085 and U+2028
        PatternCase{3,
                    "Error:\xE2\x80\x8B"
                    "0x8",
                    kNone},  // U+200B zero-width space is not white space
        PatternCase{3, "Error: x Error: 0x9", "9"}, PatternCase{3, "error: 0x5", kNone},
        PatternCase{3, "Error: 0x", kNone},
        // Result:\s*0x([0-9a-fA-F]{1,8})
        PatternCase{4, "Result: 0x41303", "41303"},
        PatternCase{4, "Result:0x123456789", "12345678"}, PatternCase{4, "Result 0x5", kNone},
        PatternCase{4, "Result:\v\f0xA", "A"}));

TEST(KnownTaskResultCodes, HoldTheWholeTableInOrder) {
  const auto codes = known_task_result_codes();
  ASSERT_EQ(codes.size(), 163u);
  std::set<std::uint32_t> seen;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (i > 0) {
      EXPECT_LT(codes[i - 1].code, codes[i].code);
    }
    EXPECT_FALSE(codes[i].text.empty());
    EXPECT_NE(codes[i].text.back(), '.') << "code " << codes[i].code;
    EXPECT_EQ(task_result_code_text(codes[i].code), codes[i].text);
    seen.insert(codes[i].code);
  }
  EXPECT_EQ(seen.size(), 163u);
  EXPECT_EQ(codes.front().code, 0u);
  EXPECT_EQ(codes.back().code, 0x8007043Eu);
}

TEST(KnownTaskResultCodes, SpotChecksOfEachGroup) {
  EXPECT_EQ(task_result_code_text(5), "Access is denied");
  EXPECT_EQ(task_result_code_text(0x000005AA), "Insufficient system resources");
  EXPECT_EQ(task_result_code_text(0x0004132D), "Task Scheduler service has asked the task to run");
  EXPECT_EQ(task_result_code_text(0x40010006), "Process terminated due to Ctrl+C");
  EXPECT_EQ(task_result_code_text(0x8000FFFF), "Unexpected failure");
  EXPECT_EQ(task_result_code_text(0x800401FF), "Last");
  EXPECT_EQ(task_result_code_text(0x80041324),
            "The Task Scheduler service attempted to run the task, but the task did not run due "
            "to one of the constraints in the task definition");
  EXPECT_EQ(task_result_code_text(0x80070070), "Disk full");
  EXPECT_EQ(task_result_code_text(0x8007043E), "This service cannot be started in Safe Mode");
  EXPECT_EQ(task_result_code_text(0x80070004), std::nullopt);
  EXPECT_EQ(task_result_code_text(0x80070423), std::nullopt);
  EXPECT_EQ(task_result_code_text(0xFFFFFFFF), std::nullopt);
  EXPECT_EQ(task_result_code_text(25), std::nullopt);
}

// Texts of any length are matched without recursion or backtracking; under the
// sanitizers a recursive matcher would overflow the stack on these.
TEST(FormatTaskResultCode, HandlesHugeTexts) {
  const std::size_t size = std::size_t{1} << 20;
  std::string no_code;
  no_code.reserve(size);
  while (no_code.size() < size) no_code += "(0xZ Error: \t Result:  1234567 0x ";
  for (std::size_t pattern = 0; pattern < 5; ++pattern) {
    EXPECT_EQ(find(pattern, no_code), std::nullopt) << "pattern " << pattern;
  }
  EXPECT_EQ(format_task_result_code(no_code), no_code + " (Unable to parse error code)");

  const std::string spaced = "Error:" + std::string(size, ' ') + "0x5";
  EXPECT_EQ(find(3, spaced), "5");
  EXPECT_EQ(format_task_result_code(spaced), "Access is denied");

  const std::string word = std::string(size, 'a') + " 80070002";
  EXPECT_EQ(find(2, word), "80070002");
  EXPECT_EQ(format_task_result_code(word), "File not found");
}

}  // namespace
}  // namespace pelmor::core
