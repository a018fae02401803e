/*
 * Checks level names and the directive text that Filter::parse accepts, largely with tables of
 * inputs and expected answers. A filter has a default level and levels for named targets; enabled
 * uses the longest matching target and otherwise the default, which is off unless the text or the
 * second argument of parse supplies one. Malformed text yields an error string instead of a
 * filter. Written out by to_string, a filter can be parsed again to the same text.
 */
#include "core/log/filter.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/log/level.hpp"

namespace pelmor::log {
namespace {

TEST(LevelTest, ParsesTheSixNamesInAnyCase) {
  // Names must match whole apart from case: a longer word, a shortened one, a leading space and a
  // number are all refused.
  const std::vector<std::pair<std::string, std::optional<Level>>> cases = {
      {"trace", Level::trace},   {"DEBUG", Level::debug}, {"Info", Level::info},
      {"warn", Level::warn},     {"ERROR", Level::error}, {"off", Level::off},
      {"warning", std::nullopt}, {"", std::nullopt},      {" info", std::nullopt},
      {"inf", std::nullopt},     {"3", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parse_level(text), expected) << "'" << text << "'";
  }
}

TEST(LevelTest, NamesAreUpperCase) {
  EXPECT_EQ(level_name(Level::trace), "TRACE");
  EXPECT_EQ(level_name(Level::warn), "WARN");
  EXPECT_EQ(level_name(Level::off), "OFF");
}

struct Check {
  std::string target;
  Level level;
  bool enabled;
};

struct ParseCase {
  std::string directives;
  std::vector<Check> checks;
};

TEST(FilterTest, DirectivesDecideByTheLongestMatchingTarget) {
  // When a target or the default is given twice, the later one wins: "pelmor=debug,pelmor=warn"
  // refuses info, and "error,info" accepts it. Blanks around names and empty entries between
  // commas are ignored. Level names ignore case but targets do not, so PELMOR::Core leaves
  // pelmor::core at the default.
  const std::vector<ParseCase> cases = {
      {"info", {{"x", Level::info, true}, {"x", Level::debug, false}, {"x", Level::error, true}}},
      {"warn,pelmor=debug",
       {{"pelmor::core::cache", Level::debug, true},
        {"pelmor::core::cache", Level::trace, false},
        {"pelmor", Level::debug, true},
        {"cache", Level::info, false},
        {"cache", Level::warn, true}}},
      {"pelmor::core::cache=trace,pelmor=info",
       {{"pelmor::core::cache", Level::trace, true},
        {"pelmor::core::cache::disk", Level::trace, true},
        {"pelmor::core", Level::debug, false},
        {"pelmor::core", Level::info, true}}},
      // A module name covers its sub-modules only, not longer names.
      {"cache=trace",
       {{"cache", Level::trace, true},
        {"cachex", Level::error, false},
        {"pelmor::core::cache", Level::error, false}}},
      // A bare target means all of its levels; what is not named stays silent.
      {"pelmor", {{"pelmor::x", Level::trace, true}, {"other", Level::error, false}}},
      {" info , , pelmor = off ,", {{"pelmor::x", Level::error, false}, {"x", Level::info, true}}},
      {"pelmor=debug,pelmor=warn", {{"pelmor", Level::info, false}, {"pelmor", Level::warn, true}}},
      {"error,info", {{"x", Level::info, true}}},
      {"", {{"x", Level::error, false}}},
      {"PELMOR::Core=Debug",
       {{"PELMOR::Core", Level::debug, true}, {"pelmor::core", Level::debug, false}}},
  };
  for (const auto& c : cases) {
    const auto filter = Filter::parse(c.directives);
    ASSERT_TRUE(filter.has_value()) << c.directives << ": " << filter.error();
    for (const auto& check : c.checks) {
      EXPECT_EQ(filter->enabled(check.level, check.target), check.enabled)
          << "'" << c.directives << "' " << check.target << " at " << level_name(check.level);
    }
  }
}

TEST(FilterTest, RefusesMalformedDirectivesNamingThem) {
  // One bad directive refuses the whole text, even after a valid "info". The second string is the
  // part that the error must quote.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"pelmor=loud", "pelmor=loud"},
      {"info,=debug", "=debug"},
      {"pel mor=debug", "pel mor=debug"},
      {"pelmor[span]=debug", "pelmor[span]=debug"},
      {"a{b}", "a{b}"},
      {"pelmor=", "pelmor="},
  };
  for (const auto& [text, named] : cases) {
    const auto filter = Filter::parse(text);
    ASSERT_FALSE(filter.has_value()) << text;
    EXPECT_NE(filter.error().find(named), std::string::npos) << filter.error();
  }
}

TEST(FilterTest, DefaultLevelAppliesToUnnamedTargets) {
  // The second argument fills in for the missing default, so unnamed targets get warn where they
  // would otherwise be silent.
  const auto filter = Filter::parse("pelmor=trace", Level::warn);
  ASSERT_TRUE(filter.has_value());
  EXPECT_TRUE(filter->enabled(Level::warn, "other"));
  EXPECT_FALSE(filter->enabled(Level::info, "other"));
  EXPECT_TRUE(filter->enabled(Level::trace, "pelmor::x"));
}

TEST(FilterTest, OffLetsNothingThroughAndEventsAreNeverOff) {
  const Filter everything = Level::trace;
  // Off is a setting for filters and not a level for events, so even the most open filter refuses
  // it.
  EXPECT_FALSE(everything.enabled(Level::off, "x"));
  const Filter none = Level::off;
  EXPECT_FALSE(none.enabled(Level::error, "x"));
}

TEST(FilterTest, MostVerboseLevelCoversDirectives) {
  EXPECT_EQ(Filter(Level::info).most_verbose(), Level::info);
  EXPECT_EQ(Filter::parse("warn,pelmor::core=trace")->most_verbose(), Level::trace);
  EXPECT_EQ(Filter::parse("off,pelmor=off")->most_verbose(), Level::off);
  EXPECT_FALSE(Filter(Level::info).has_targets());
  // A directive counts as a target even when nothing else is in the filter, whatever level it
  // sets.
  EXPECT_TRUE(Filter::parse("pelmor=info")->has_targets());
}

TEST(FilterTest, TextFormReadsBack) {
  auto filter = Filter::parse("pelmor::core::cache=trace,warn,pelmor=debug");
  ASSERT_TRUE(filter.has_value());
  // The default comes first and the shorter target before the longer one, although the input had
  // them in another order.
  EXPECT_EQ(filter->to_string(), "warn,pelmor=debug,pelmor::core::cache=trace");
  const auto again = Filter::parse(filter->to_string());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->to_string(), filter->to_string());
  // Setting a target that is already present replaces its level and adds no second entry.
  filter->set("pelmor", Level::error);
  EXPECT_EQ(filter->to_string(), "warn,pelmor=error,pelmor::core::cache=trace");
}

}  // namespace
}  // namespace pelmor::log
