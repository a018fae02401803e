#include "core/windows/command_line.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "core/windows/sim/sim_machine.hpp"
#include "machine_suite.hpp"

namespace pelmor::windows {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

struct SplitCase {
  const char* line;
  std::vector<std::string> arguments;
};

// What Windows' splitter gives; the Windows build checks the same rules against the system.
TEST(SplitArguments, FollowsWindowsRules) {
  const SplitCase cases[] = {
      {R"("C:\Program Files\App\app.exe" --flag "two words")",
       {R"(C:\Program Files\App\app.exe)", "--flag", "two words"}},
      {R"(C:\a\b.exe x)", {R"(C:\a\b.exe)", "x"}},
      {"  \t prog  a   b \t ", {"prog", "a", "b"}},
      {"prog\ta\t\tb", {"prog", "a", "b"}},
      {R"(prog a\\\"b)", {"prog", R"(a\"b)"}},              // 2n+1 backslashes: a literal quote
      {R"(prog a\\"b c")", {"prog", R"(a\b c)"}},           // 2n backslashes: a grouping quote
      {R"(prog a\b\c a\)", {"prog", R"(a\b\c)", R"(a\)"}},  // plain backslashes stay
      {R"(prog "")", {"prog", ""}},
      {R"(prog "" "")", {"prog", "", ""}},
      {R"(prog "a""b")", {"prog", R"(a"b)"}},         // "" inside quotes: a literal quote
      {R"("C:\dir\"x y)", {R"(C:\dir\)", "x", "y"}},  // the program ends at its closing quote
      {R"("C:\no end)", {R"(C:\no end)"}},
      {R"(C:\dir\"x" y)", {R"(C:\dir\"x")", "y"}},  // no escapes in an unquoted program
      {"prog \u00e9 \"\u00fc \u00df\" \U0001F600",
       {"prog", "\u00e9", "\u00fc \u00df", "\U0001F600"}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.line);
    auto split = split_arguments(c.line);
    ASSERT_TRUE(split) << split.error();
    EXPECT_THAT(*split, ElementsAreArray(c.arguments));
  }
}

TEST(SplitArguments, BlankTextIsAnEmptyList) {
  for (const char* blank : {"", " ", " \t\r\n ", "\u3000\u00a0"}) {
    auto split = split_arguments(blank);
    ASSERT_TRUE(split);
    EXPECT_THAT(*split, IsEmpty());
  }
}

TEST(SplitArguments, RefusesTextThatIsNotUtf8) {
  auto split = split_arguments("prog \xff");
  ASSERT_FALSE(split);
  EXPECT_EQ(split.error(), invalid_text_error().display());
}

struct QuoteCase {
  const char* argument;
  const char* quoted;
};

TEST(QuoteCommandLineArg, QuotesOnlyWhatNeedsIt) {
  const QuoteCase cases[] = {
      {"", R"("")"},
      {"abc", "abc"},
      {R"(a\b\)", R"(a\b\)"},  // backslashes alone never cause quoting
      {"a b", R"("a b")"},
      {R"(a"b)", R"("a\"b")"},
      {R"(a b\)", R"("a b\\")"},
      {R"(a\"b)", R"("a\\\"b")"},
      {R"(x\\ y)", R"("x\\ y")"},
      {"a\tb", "\"a\tb\""},
      {"a\u3000b", "\"a\u3000b\""},
      {"a\u0085b", "\"a\u0085b\""},
      {"\u00e9t\u00e9", "\u00e9t\u00e9"},
  };
  for (const QuoteCase& c : cases) {
    SCOPED_TRACE(c.argument);
    EXPECT_EQ(quote_command_line_arg(c.argument), c.quoted);
  }
}

// Any argument survives quoting and splitting unchanged.
TEST(QuoteCommandLineArg, SplittingGivesTheArgumentBack) {
  const std::string alphabet[] = {"a", " ", "\t", "\"", "\\", "\u00e9", "b"};
  std::mt19937 random(20240607);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(alphabet) - 1);
  std::uniform_int_distribution<int> length(0, 8);
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::string> arguments = {"prog"};
    std::string line = "prog";
    for (int n = 0; n < 3; ++n) {
      std::string argument;
      for (int i = length(random); i > 0; --i) argument += alphabet[pick(random)];
      arguments.push_back(argument);
      line += ' ' + quote_command_line_arg(argument);
    }
    auto split = split_arguments(line);
    ASSERT_TRUE(split) << line;
    ASSERT_THAT(*split, ElementsAreArray(arguments)) << line;
  }
}

// ASCII text split byte by byte gives what its UTF-16 form gives, program name included.
TEST(ParseAsciiCommandLine, MatchesTheUtf16Split) {
  const char alphabet[] = {'a', ' ', '\t', '"', '\\', 'b'};
  std::mt19937 random(20261216);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(alphabet) - 1);
  std::uniform_int_distribution<int> length(0, 14);
  for (int round = 0; round < 3000; ++round) {
    std::string line;
    for (int i = length(random); i > 0; --i) line += alphabet[pick(random)];
    const std::u16string wide(line.begin(), line.end());
    std::vector<std::string> expected;
    for (const std::u16string& argument : detail::parse_command_line(wide)) {
      expected.emplace_back(argument.begin(), argument.end());
    }
    ASSERT_THAT(detail::parse_ascii_command_line(line), ElementsAreArray(expected)) << line;
  }
}

TEST(StripNtPathPrefix, RemovesQuotesBlanksAndNtPrefixes) {
  const QuoteCase cases[] = {
      {R"(  "\??\C:\Windows\x.sys"  )", R"(C:\Windows\x.sys)"},
      {R"(\??\\??\C:\a)", R"(C:\a)"},
      {"/?\?/C:/a", "C:/a"},
      {"\"\\?\?\\/?\?/C:\\a\"", R"(C:\a)"},
      {"/?\?/\\?\?\\C:", R"(\??\C:)"},  // the backslash form is only taken off first
      {R"(\\?\C:\long)", R"(\\?\C:\long)"},
      {R"(""quoted"")", "quoted"},
      {"\t x \t", "x"},
      {"C:\\A b", "C:\\A b"},
      {R"(" \??\C:\x")", R"( \??\C:\x)"},  // no second trim after the quotes
  };
  for (const QuoteCase& c : cases) {
    SCOPED_TRACE(c.argument);
    EXPECT_EQ(strip_nt_path_prefix(c.argument), c.quoted);
  }
}

class CommandLineTest : public ::testing::Test {
 protected:
  sim::SimMachine sim;
  Environment& environment() { return sim.machine().environment(); }
};

struct SplitCommandLineCase {
  const char* line;
  SplitCommandLine split;
};

TEST_F(CommandLineTest, SplitCommandLineRequotesArguments) {
  ASSERT_TRUE(environment().set("SystemRoot", "C:\\Windows"));
  const SplitCommandLineCase cases[] = {
      {R"("C:\Program Files\Svc\svc.exe" -k "two words" "")",
       {R"(C:\Program Files\Svc\svc.exe)", R"(-k "two words" "")"}},
      {R"(C:\Windows\system32\svchost.exe -k netsvcs -p)",
       {R"(C:\Windows\system32\svchost.exe)", "-k netsvcs -p"}},
      {R"(%SystemRoot%\system32\svchost.exe -k LocalService)",
       {R"(C:\Windows\system32\svchost.exe)", "-k LocalService"}},
      {R"(\??\C:\Windows\system32\drivers\x.sys)",
       {R"(C:\Windows\system32\drivers\x.sys)", std::nullopt}},
      {R"(app.exe "a\"b" "end\\ ")", {"app.exe", R"("a\"b" "end\\ ")"}},
      {R"(app.exe "")", {"app.exe", R"("")"}},
      {"   ", {"", std::nullopt}},
      {"", {"", std::nullopt}},
  };
  for (const SplitCommandLineCase& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(split_command_line(environment(), c.line), c.split);
  }
}

// Lines without quotes after the program take a shorter way; every line, with quotes or without,
// gives what splitting it and quoting each argument again gives.
TEST_F(CommandLineTest, SplitCommandLineAgreesWithTheQuotedArguments) {
  ASSERT_TRUE(environment().set("V", "C:\\v"));
  const char* const pieces[] = {"a", " ", "\t", "\"", "\\", "%V%", "\n", "\r", "\\??\\", "b c"};
  std::mt19937 random(20261217);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  std::uniform_int_distribution<int> length(1, 10);
  for (int round = 0; round < 3000; ++round) {
    std::string line;
    for (int i = length(random); i > 0; --i) line += pieces[pick(random)];
    auto parsed = command_line_to_argv(environment(), line);
    if (!parsed) continue;  // cut by hand: its own test
    SplitCommandLine expected{parsed->program, std::nullopt};
    for (const std::string& argument : parsed->arguments) {
      expected.arguments = expected.arguments ? *expected.arguments + " " : std::string();
      *expected.arguments += quote_command_line_arg(argument);
    }
    ASSERT_EQ(split_command_line(environment(), line), expected) << line;
  }
}

TEST_F(CommandLineTest, SplitCommandLineCutsWhatWindowsCannotSplitAtItsFirstSpace) {
  EXPECT_EQ(split_command_line(environment(), "\"C:\\bad\xff.exe\" -x  y "),
            (SplitCommandLine{"C:\\bad\xff.exe", "-x  y"}));
  EXPECT_EQ(split_command_line(environment(), "  \\??\\C:\\x\xff.sys  "),
            (SplitCommandLine{"C:\\x\xff.sys", std::nullopt}));
  EXPECT_EQ(split_command_line(environment(), "C:\\x\xff\targ"),
            (SplitCommandLine{"C:\\x\xff\targ", std::nullopt}));  // tabs do not cut
}

TEST_F(CommandLineTest, CommandLineToArgvCleansOnlyTheProgram) {
  ASSERT_TRUE(environment().set("ProgramFiles", "C:\\Program Files"));
  auto parsed =
      command_line_to_argv(environment(), R"("%ProgramFiles%\App\app.exe" "%ProgramFiles%" \??\x)");
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->program, R"(C:\Program Files\App\app.exe)");
  EXPECT_THAT(parsed->arguments, ElementsAre("%ProgramFiles%", R"(\??\x)"));
}

TEST_F(CommandLineTest, CommandLineToArgvKeepsTheProgramWhenExpansionFails) {
  ASSERT_TRUE(environment().set("X", "C:\\x"));
  sim.fail_next("environment.expand", kErrorNotEnoughMemory);
  auto parsed = command_line_to_argv(environment(), R"("%X%\a.exe" b)");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->program, R"(%X%\a.exe)");
  EXPECT_THAT(parsed->arguments, ElementsAre("b"));
  // An unknown name stays as written.
  EXPECT_EQ(command_line_to_argv(environment(), R"(%NOPE%\b.exe)")->program, R"(%NOPE%\b.exe)");
}

TEST_F(CommandLineTest, CommandLineToArgvRefusesBlankLines) {
  auto parsed = command_line_to_argv(environment(), " \t ");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error(), "Command line parser returned no arguments");
}

}  // namespace

namespace testing {

// On both machines: the program part expands through the machine's own environment.
TEST_P(MachineTest, CommandLineProgramExpandsTheEnvironment) {
  ASSERT_TRUE(environment().set("PELMOR_TEST_ROOT", "C:\\Pelmor Test"));
  auto split = split_command_line(environment(), R"("%PELMOR_TEST_ROOT%\bin\app.exe" /s "a b")");
  ASSERT_TRUE(environment().set("PELMOR_TEST_ROOT", std::nullopt));
  EXPECT_EQ(split, (SplitCommandLine{R"(C:\Pelmor Test\bin\app.exe)", R"(/s "a b")"}));
}

}  // namespace testing
}  // namespace pelmor::windows
