// The pure rules of the leftover search: name pieces, search terms, the whole-word match, the
// system and throw-away tests, tokens, similarity, the score, its levels and the deletion guard's
// text rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/windows/sim/sim_machine.hpp"
#include "features/uninstaller/leftovers/cleanup.hpp"
#include "features/uninstaller/leftovers/confidence.hpp"
#include "features/uninstaller/leftovers/name_tests.hpp"

namespace pelmor::uninstaller {
namespace {

using Pieces = std::vector<std::string>;

// Names are lower-cased and split at spaces, hyphens, underscores and dots, which is why "2.0"
// gives two pieces. The architecture suffix is dropped from the pieces.
TEST(LeftoverNameTests, PiecesAndTerms) {
  EXPECT_EQ(strip_architecture_suffix("Foo Bar (64-bit)"), (Pieces{"foo", "bar"}));
  EXPECT_EQ(strip_architecture_suffix("My-App_2.0"), (Pieces{"my", "app", "2", "0"}));
  EXPECT_EQ(strip_architecture_suffix("  "), Pieces{});
  // The whole name comes first and keeps its suffix; only the pieces after it have lost theirs.
  EXPECT_EQ(build_search_terms("Foo Bar (x64)"), (Pieces{"foo bar (x64)", "foo", "bar"}));
  // Two-byte pieces are never terms; a piece equal to the whole name is not repeated.
  EXPECT_EQ(build_search_terms("Go Ab"), (Pieces{"go ab"}));
  EXPECT_EQ(build_search_terms("Acme"), (Pieces{"acme"}));
}

// Pieces must stand between word boundaries. A name of one or two pieces needs one hit; from three
// pieces on it needs two different ones, so "foo-baz" matches "Foo Bar Baz" and "foo foo" does
// not.
TEST(LeftoverNameTests, WholeWordMatch) {
  struct Case {
    std::string_view path;
    std::string_view app;
    bool matches;
  };
  const Case cases[] = {
      {"C:\\Data\\AcmeData", "Acme", false},  // no word boundary inside AcmeData
      {"C:\\Data\\acme data", "Acme", true},
      {"C:\\Data\\ACME", "Acme", true},
      {"C:\\Data\\Foo", "Foo Bar Baz", false},  // three pieces need two hits
      {"C:\\Data\\foo-baz", "Foo Bar Baz", true},
      {"C:\\Data\\foo foo", "Foo Bar Baz", false},  // one piece twice is one hit
      {"C:\\x\\tool", "X Tool", true},              // "x" is never looked for, still counted
      // Metacharacters are plain text, and "\b" after "+" needs a word character next.
      {"C:\\Data\\c++ studio", "C++", false},
      {"C:\\Data\\c++x", "C++", true},
      {"C:\\Data\\éacme", "Acme", false},           // é is a word character
      {"C:\\Data\\anything", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(path_matches_app_name(c.path, c.app), c.matches) << c.path << " / " << c.app;
  }
  // Three pieces are the point where the second hit becomes necessary. One-letter pieces count
  // towards it although they are too short to be looked for.
  EXPECT_TRUE(AppNameMatcher("A B C").many_pieces());
  EXPECT_FALSE(AppNameMatcher("A B").many_pieces());
}

// Both tests ignore case. A name that is nothing but ".log" has no extension, since its dot is the
// first character.
TEST(LeftoverNameTests, SystemLocationsAndIgnoredExtensions) {
  EXPECT_TRUE(is_system_directory("C:\\WINDOWS\\Temp"));
  EXPECT_TRUE(is_system_directory("C:\\ProgramData\\Microsoft\\Crypto"));
  EXPECT_FALSE(is_system_directory("C:\\Program Files\\Acme\\"));
  EXPECT_TRUE(has_ignored_extension("C:\\x\\setup.LOG"));
  EXPECT_TRUE(has_ignored_extension("C:\\x\\data.cache"));
  EXPECT_FALSE(has_ignored_extension("C:\\x\\.log"));
  EXPECT_FALSE(has_ignored_extension("C:\\x\\README"));
  EXPECT_FALSE(has_ignored_extension("C:\\x\\app.txt"));
}

TEST(LeftoverConfidence, TokensAndSimilarity) {
  EXPECT_EQ(tokenize_app_name("Brightwave-Tools_Inc."), "brightwave tools");
  // "inc" is removed wherever it occurs, even inside a word: pr-inc-ess leaves "press".
  EXPECT_EQ(tokenize_app_name("Princess"), "press");
  // Unlike the search pieces, the tokens keep "x64"; only its parentheses go.
  EXPECT_EQ(tokenize_app_name("Microsoft Office (x64) ²"), "office x64 ²");
  EXPECT_EQ(name_similarity("", "a"), 0);
  EXPECT_EQ(name_similarity("Acme Tool", "acme tool"), 10);
  EXPECT_EQ(name_similarity("acme tool", "acmetool"), 9);
  // One name containing the other has a score of its own. Counting edits would give seven in
  // eleven bytes, 3.6, and so 4 instead of 6.
  EXPECT_EQ(name_similarity("acme", "acme studio"), 6);
  EXPECT_EQ(name_similarity("kitten", "sitten"), 8);  // one edit in six bytes: 8.33 rounds to 8
  // Four edits in four bytes leave nothing, the bottom of the scale that runs from 0 to 10.
  EXPECT_EQ(name_similarity("abcd", "wxyz"), 0);
}

InstalledSoftware app_named(std::string name) {
  InstalledSoftware app;
  app.name = std::move(name);
  return app;
}

// The target is in both lists and must not count as another application that resembles it: with
// "alone" there is no deduction. The depth is passed in and not taken from the path, so the same
// path can be scored at depth 1 and at depth 0.
TEST(LeftoverConfidence, ScoreRules) {
  const InstalledSoftware target = app_named("Acme Studio");
  const std::vector<InstalledSoftware> installed = {target, app_named("Acme Studio Pro"),
                                                    app_named("Acme Studios"), app_named("Other")};
  const std::vector<InstalledSoftware> alone = {target};
  struct Case {
    std::string_view path;
    std::string_view name;
    std::int64_t depth;
    // Points to one of the two vectors above, which outlive the table.
    const std::vector<InstalledSoftware>* list;
    std::int32_t score;
  };
  // Read the rows against the first, 13. Depth 0 gives 17. Program Files gives 14 in spite of the
  // extra level, so the location outweighs the depth. Two similar applications give 13 - 20 = -7.
  // For the suffix rows 5 - 4 = 1 is the start: ".exe" takes 2 off, ".lnk" adds 1, and ".EXE"
  // changes nothing because the suffix is compared with its case.
  const Case cases[] = {
      {"c:\\acme studio", "Acme Studio", 1, &alone, 13},
      {"c:\\program files\\acme studio", "Acme Studio", 2, &alone, 14},
      {"c:\\acme studio", "Acme Studio", 0, &alone, 17},
      // Resembles two other applications: -20.
      {"c:\\acme studio", "Acme Studio", 1, &installed, -7},
      {"c:\\windows\\system32\\acme studio", "Acme Studio", 3, &alone, 4},
      {"c:\\users\\p\\appdata\\local\\thing", "thing", 5, &alone, -15},
      // Similarity 6 (the name holds the target's): 5, depth 2: -4, then the suffix.
      {"c:\\x\\acme studio.exe", "acme studio.exe", 2, &alone, -1},
      {"c:\\x\\acme studio.EXE", "acme studio.EXE", 2, &alone, 1},
      {"c:\\x\\acme studio.lnk", "acme studio.lnk", 2, &alone, 2},
      {"c:\\x", "", 1, &alone, -5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(score_leftover_candidate(c.path, c.name, target, *c.list, c.depth).score, c.score)
        << c.path << " " << c.name;
  }
  // The matches keep the order of the installed list, without the target itself and without
  // "Other".
  const LeftoverScore twice =
      score_leftover_candidate("c:\\acme studio", "Acme Studio", target, installed, 1);
  EXPECT_EQ(twice.matched_apps, (Pieces{"Acme Studio Pro", "Acme Studios"}));
  EXPECT_TRUE(is_protected_system_path("C:\\Windows\\System32\\x"));
  // The folder name has to end at a backslash, so "windowsold" is not taken for "windows".
  EXPECT_FALSE(is_protected_system_path("c:\\windowsold\\x"));
  // This test covers what lies below the folder, not the folder itself; the deletion guard refuses
  // C:\Windows on its own account, as its table shows.
  EXPECT_FALSE(is_protected_system_path("c:\\windows"));
}

TEST(LeftoverConfidence, LevelsAndDepth) {
  // The pairs sit on both sides of each limit: 15 and up is "VeryHigh", 10 to 14 "High", 5 to 9
  // "Medium", 0 to 4 "Low", and anything negative "VeryLow".
  const std::pair<std::int32_t, std::string_view> levels[] = {
      {15, "VeryHigh"}, {14, "High"}, {10, "High"}, {9, "Medium"},
      {5, "Medium"},    {4, "Low"},   {0, "Low"},   {-1, "VeryLow"}};
  for (const auto& [confidence, level] : levels) {
    EXPECT_EQ(confidence_level_for(confidence), level) << confidence;
  }
  // Depth is the number of components after the drive, the file name included: Users, Public,
  // Desktop and x.lnk make 4, and the bare root makes 0.
  EXPECT_EQ(leftover_path_depth("c:\\foo"), 1);
  EXPECT_EQ(leftover_path_depth("c:\\a\\b"), 2);
  EXPECT_EQ(leftover_path_depth("C:\\Users\\Public\\Desktop\\x.lnk"), 4);
  EXPECT_EQ(leftover_path_depth("c:\\"), 0);
}

TEST(LeftoverGuard, SafePathText) {
  // The system's folders as the facility names them; the environment, which the user shapes,
  // points elsewhere and decides nothing.
  windows::sim::SimMachine sim;
  // All four variables name C:\Decoy, and the table expects C:\Decoy\x to be deletable, which it
  // would not be if WINDIR were believed.
  windows::Environment& environment = sim.machine().environment();
  ASSERT_TRUE(environment.set("WINDIR", "C:\\Decoy"));
  ASSERT_TRUE(environment.set("ProgramFiles", "C:\\Decoy"));
  ASSERT_TRUE(environment.set("ProgramData", "C:\\Decoy"));
  ASSERT_TRUE(environment.set("USERPROFILE", "C:\\Decoy"));
  windows::sim::SimKnownFolders& known = sim.known_folders();
  // Deliberately not C:\Windows: the table refuses that path as well as C:\WinNT, so the fixed
  // names hold in addition to the folder the system reports.
  known.set(windows::KnownFolder::windows, "C:\\WinNT");
  known.set(windows::KnownFolder::program_files, "C:\\Program Files");
  // On another drive, so the refusal of this folder cannot come from a rule about drive C.
  known.set(windows::KnownFolder::program_files_x86, "D:\\Apps (x86)");
  known.set(windows::KnownFolder::program_data, "C:\\ProgramData");
  known.set(windows::KnownFolder::profile, "C:\\Users\\Player");
  // Must come after the known folders are set, because they are read in this call.
  const LeftoverFolders folders = leftover_folders(sim.machine());
  struct Case {
    std::string_view path;
    bool safe;
  };
  // The first five rows are a drive root or paths that are not absolute, whose target would depend
  // on the current drive or folder. The Windows folder is refused with everything below it, while
  // Program Files and the profile are refused themselves but allow a vendor's folder inside. Case
  // makes no difference.
  const Case cases[] = {
      {"C:\\", false},
      {"C:", false},
      {"C:foo\\bar", false},
      {"\\foo\\bar", false},
      {"relative\\x", false},
      {"C:\\Windows", false},
      {"c:\\windows\\temp\\x", false},
      {"C:\\WinNT", false},
      {"c:\\winnt\\Temp\\x", false},
      {"D:\\Apps (x86)", false},
      {"C:\\Decoy\\x", true},
      {"C:\\PROGRAM FILES", false},
      {"c:\\programdata", false},
      {"C:\\Users\\Player", false},
      {"C:\\Recovery", false},  // a protected folder itself, without its trailing backslash
      {"C:\\Program Files\\Microsoft\\Edge", false},
      {"C:\\Program Files\\Acme", true},
      {"C:\\Users\\Player\\AppData\\Local\\Vendor", true},
      {"C:\\Acme", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_safe_leftover_path(c.path, folders), c.safe) << c.path;
  }
}

}  // namespace
}  // namespace pelmor::uninstaller
