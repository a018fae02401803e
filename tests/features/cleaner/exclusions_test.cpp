// The FILE and PATH exclusions of an entry scan, and the wildcard matcher they use.
#include "features/cleaner/scanner/exclusions.hpp"

#include <gtest/gtest.h>

#include "core/log/testing/capture_output.hpp"

namespace pelmor::cleaner {
namespace {

ExcludeKeyInfo file(std::string base, std::optional<std::string> pattern = std::nullopt) {
  return {.exclude_type = ExcludeType::File, .base_path = std::move(base), .pattern = pattern};
}
ExcludeKeyInfo path(std::string base, std::optional<std::string> pattern = std::nullopt) {
  return {.exclude_type = ExcludeType::Path, .base_path = std::move(base), .pattern = pattern};
}

TEST(WildcardPattern, MatchesTheWholeTextByCodePoint) {
  struct Case {
    const char* pattern;
    const char* text;
    bool ignore_case;
    bool matches;
  };
  const Case cases[] = {
      {"*", "", false, true},
      {"*.log", "a.log", false, true},
      {"*.log", "sub\\y.log", false, true},
      {"*.log", "a.log.bak", false, false},
      {"*.log", "A.LOG", false, false},
      {"*.log", "A.LOG", true, true},
      {"?.txt", "\u00e9.txt", false, true},  // one code point, two bytes
      {"??.txt", "\u00e9.txt", false, false},
      {"[ab].log", "a.log", false, false},
      {"[ab].log", "[ab].log", false, true},
      {"a*b*c", "aXXbYYbZc", false, true},
      {"a*b*c", "aXXbYY", false, false},
      {"Logs\\*", "logs\\x", true, true},
      {"\u03c2*", "\u03a3X", true, true},       // final sigma and capital sigma fold alike
      {"stra\u00dfe", "STRASSE", true, false},  // no full case folding
      // An ASCII text folds as the decoded one does: to its upper case, which some other
      // letters share (dotless i, long s).
      {"\u0131*.log", "index.log", true, true},
      {"\u017f*", "setup.txt", true, true},
      {"x\u0131*", "xi", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WildcardPattern(c.pattern, c.ignore_case).matches(c.text), c.matches)
        << c.pattern << " / " << c.text;
  }
}

TEST(ScanExclusions, ProtectPathsWhateverTheirCase) {
  struct Case {
    std::vector<ExcludeKeyInfo> keys;
    const char* path;
    bool excluded;
  };
  const Case cases[] = {
      {{file("C:\\Data\\App", "Settings.ini")}, "C:\\data\\app\\settings.INI", true},
      {{file("C:\\Data\\App\\", "Settings.ini")}, "C:\\Data\\App\\Settings.ini", true},
      {{file("C:\\Data\\App")}, "c:\\DATA\\app", true},
      {{file("C:\\Data", "D:\\Other\\x.ini")}, "D:\\Other\\x.ini", true},
      // No wildcards in FILE patterns.
      {{file("C:\\Data", "*.bak")}, "C:\\Data\\x.bak", false},
      {{file("C:\\Data", "*.bak")}, "C:\\Data\\*.bak", true},
      {{path("C:\\Data\\App\\Keep")}, "C:\\Data\\App\\Keep", true},
      {{path("C:\\Data\\App\\Keep")}, "C:\\Data\\App\\Keep\\deep\\x", true},
      {{path("C:\\Data\\App\\Keep")}, "C:\\Data\\App\\Keeper", false},
      {{path("C:\\Data", "*.log")}, "C:\\Data\\x.log", true},
      {{path("C:\\Data", "*.log")}, "C:\\Data\\sub\\y.log", true},
      {{path("C:\\Data", "*.log")}, "C:\\Other\\x.log", false},
      {{path("C:\\Data", "*.log")}, "C:\\Data\\x.txt", false},
      {{path("C:\\Data\\app", "*.log")}, "C:\\Data\\App\\x.LOG", true},
      {{path("C:\\Data\\\\app\\", "*.log")}, "C:/Data/app/x.log", true},
      {{path("C:\\Data", " *.tmp ; ; Logs\\*")}, "C:\\Data\\a.tmp", true},
      {{path("C:\\Data", " *.tmp ; ; Logs\\*")}, "C:\\Data\\logs\\a.txt", true},
      {{path("C:\\Data", " *.tmp ; ; Logs\\*")}, "C:\\Data\\Logsa.txt", false},
      {{path("C:\\Data", "[ab].log")}, "C:\\Data\\a.log", false},
      {{path("C:\\Data", "[ab].log")}, "C:\\Data\\[AB].log", true},
      {{path("C:\\Data", " ; ")}, "C:\\Data\\x", false},
      {{{.exclude_type = ExcludeType::Registry, .base_path = "C:\\Data", .pattern = "*"}},
       "C:\\Data\\x",
       false},
      {{}, "C:\\Data\\x", false},
      // ASCII paths fold as decoded ones do, against rules that are not ASCII.
      {{file("C:\\Data", "\u0131ndex.ini")}, "C:\\data\\INDEX.ini", true},
      {{file("C:\\Data", "index.ini")}, "C:\\data\\\u0131NDEX.ini", true},  // longer, same fold
      {{file("C:\\Data", "index.ini")}, "C:\\data\\index.ini2", false},
      {{path("C:\\D\u0131r")}, "c:\\dir\\x", true},
      {{path("C:\\D\u0131r")}, "c:\\d\u00efr\\x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_scan_path_excluded(c.path, build_scan_exclusions(c.keys)), c.excluded) << c.path;
  }
}

TEST(ScanExclusions, LogTheRuleThatExcludes) {
  log::testing::CaptureOutput capture;
  const ScanExclusions exclusions =
      build_scan_exclusions({file("C:\\Data", "a.ini"), path("C:\\Data\\Keep")});
  EXPECT_TRUE(is_scan_path_excluded("C:\\Data\\A.ini", exclusions));
  EXPECT_TRUE(is_scan_path_excluded("C:\\Data\\Keep\\b", exclusions));
  EXPECT_FALSE(is_scan_path_excluded("C:\\Data\\c", exclusions));
  const auto by_file = capture.find(log::Level::trace, "Path excluded by FILE rule");
  ASSERT_EQ(by_file.size(), 1u);
  EXPECT_EQ(by_file[0].field_text("path"), "C:\\Data\\A.ini");
  const auto by_path = capture.find(log::Level::trace, "Path excluded by PATH rule");
  ASSERT_EQ(by_path.size(), 1u);
  EXPECT_EQ(by_path[0].field_text("base"), "C:\\Data\\Keep");
}

TEST(PathMatchKey, LowersOnlyAsciiLetters) {
  EXPECT_EQ(path_match_key("C:\\Users\\\u00c9MILE\\X.txt"), "c:\\users\\\u00c9mile\\x.txt");
}

}  // namespace
}  // namespace pelmor::cleaner
