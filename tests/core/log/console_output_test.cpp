/*
 * Checks console lines by giving make_console_output a writer that stores each line instead of
 * printing it. The colour rule is tested with a lookup backed by a map, so the real environment
 * has no say in it. Stored lines are guarded by a mutex and handed out as a copy. An output stays
 * attached for as long as its Attachment lives, so tests must keep the returned object in a
 * variable.
 */
#include "core/log/console_output.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/log/log.hpp"

namespace pelmor::log {
namespace {

EnvironmentLookup environment(std::map<std::string, std::string> variables) {
  // The lambda owns the map, so the lookup stays valid after this function returns. An absent name
  // gives nullopt, which differs from a name set to an empty string.
  return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
    const auto it = variables.find(std::string(name));
    if (it == variables.end()) return std::nullopt;
    return it->second;
  };
}

TEST(ConsoleColourTest, OnUnlessNoColorIsSetToSomething) {
  // The content of the variable is not interpreted: "0" and "false" turn colour off just as "1"
  // does. Unset and empty both leave it on.
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {std::nullopt, true}, {"", true}, {"1", false}, {"0", false}, {"false", false}};
  for (const auto& [value, colour] : cases) {
    std::map<std::string, std::string> variables{{"OTHER", "1"}};
    if (value) variables["NO_COLOR"] = *value;
    EXPECT_EQ(console_colour(environment(variables)), colour) << value.value_or("<unset>");
  }
}

TEST(ConsoleColourTest, ProcessEnvironmentAnswersNothingForAnUnsetName) {
  EXPECT_EQ(process_environment("PELMOR_TEST_SURELY_UNSET_VARIABLE_3F9A"), std::nullopt);
}

class ConsoleOutputTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(max_level(), Level::off); }

  Attachment attach_console(bool colour, Filter filter) {
    ConsoleOptions options;
    options.colour = colour;
    // The writer captures this, so the attachment must end before the fixture does; the tests
    // ensure that by holding it in a local variable.
    options.writer = [this](std::string_view line) {
      const std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    };
    return attach(make_console_output(std::move(options)), std::move(filter));
  }

  std::vector<std::string> lines() {
    const std::lock_guard lock(mutex_);
    return lines_;
  }

  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST_F(ConsoleOutputTest, WritesOneTimestampedLinePerEvent) {
  const auto console = attach_console(false, Level::info);
  PELMOR_LOG_INFO("pelmor::app", "Started", field("version", "0.2.4"));
  PELMOR_LOG_DEBUG("pelmor::app", "below the console level");
  const auto written = lines();
  ASSERT_EQ(written.size(), 1u);
  const auto& line = written[0];
  // "2025-03-01T09:30:12.123456Z  INFO pelmor::app: Started version=0.2.4\n"
  const std::string rest = "  INFO pelmor::app: Started version=0.2.4\n";
  // The timestamp takes 27 characters: 10 for the date, the T, 15 for the time with microseconds,
  // and the Z. One of the two spaces after it pads INFO to five characters.
  ASSERT_EQ(line.size(), 27u + rest.size()) << line;
  EXPECT_EQ(line[4], '-');
  EXPECT_EQ(line[10], 'T');
  EXPECT_EQ(line[26], 'Z');
  EXPECT_EQ(line.substr(27), rest);
  EXPECT_EQ(line.find('\x1b'), std::string::npos);
}

TEST_F(ConsoleOutputTest, ColourCodesOnlyWhenAskedFor) {
  {
    // The block ends this attachment before the next begins; otherwise the second warning would be
    // written twice and the count below would be three.
    const auto console =
        attach_console(console_colour(environment({{"NO_COLOR", ""}})), Level::warn);
    PELMOR_LOG_WARN("pelmor::app", "coloured");
  }
  {
    const auto console =
        attach_console(console_colour(environment({{"NO_COLOR", "1"}})), Level::warn);
    PELMOR_LOG_WARN("pelmor::app", "plain");
  }
  const auto written = lines();
  ASSERT_EQ(written.size(), 2u);
  // The padding space lies inside the coloured part, and the reset code follows the level
  // directly.
  EXPECT_NE(written[0].find("\x1b[33m WARN\x1b[0m"), std::string::npos) << written[0];
  EXPECT_EQ(written[1].find('\x1b'), std::string::npos) << written[1];
}

TEST_F(ConsoleOutputTest, WritesUtf8AsItIs) {
  const auto console = attach_console(false, Level::info);
  PELMOR_LOG_INFO("pelmor::app", "Caf\xc3\xa9 \xe2\x9c\x93", field("user", "J\xc3\xb6rg"));
  const auto written = lines();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_NE(written[0].find("Caf\xc3\xa9 \xe2\x9c\x93 user=J\xc3\xb6rg\n"), std::string::npos);
}

}  // namespace
}  // namespace pelmor::log
