// The portable splitter against the system's CommandLineToArgvW (Windows build only, so under
// Wine): both must split every line alike.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "core/windows/command_line.hpp"

namespace pelmor::windows {
namespace {

void expect_same_split(std::u16string_view line) {
  auto system = detail::platform_command_line_to_argv(line);
  ASSERT_TRUE(system);
  EXPECT_EQ(detail::parse_command_line(line), *system)
      << "line: " << std::string(line.begin(), line.end());
}

TEST(CommandLineOracle, TableLinesSplitAsWindowsSplitsThem) {
  const char16_t* lines[] = {
      uR"("C:\Program Files\App\app.exe" --flag "two words")",
      uR"(prog a\\\"b)",
      uR"(prog a\\"b c")",
      uR"(prog a\b\c a\)",
      uR"(prog "" "")",
      uR"(prog "a""b")",
      uR"(prog """")",
      uR"(prog """""" x)",
      uR"(prog "a"""b"")",
      uR"("C:\dir\"x y)",
      uR"("C:\no end)",
      uR"(C:\dir\"x" y)",
      u"prog\ta\t\tb\t",
      uR"(prog \"a b\")",
      uR"(prog \\\\"a b")",
      uR"("")",
      uR"("" x)",
      u"x",
  };
  for (const char16_t* line : lines) expect_same_split(line);
}

TEST(CommandLineOracle, GeneratedLinesSplitAsWindowsSplitsThem) {
  const char16_t alphabet[] = {u'a', u' ', u'\t', u'"', u'\\', u'\u00e9', u'b', u'"', u'\\'};
  std::mt19937 random(7);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(alphabet) - 1);
  std::uniform_int_distribution<int> length(1, 24);
  for (int round = 0; round < 5000; ++round) {
    std::u16string line;
    for (int i = length(random); i > 0; --i) line += alphabet[pick(random)];
    // The splitter is only asked for trimmed, non-empty lines.
    while (!line.empty() && (line.front() == u' ' || line.front() == u'\t')) line.erase(0, 1);
    if (line.empty()) continue;
    expect_same_split(line);
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace pelmor::windows
