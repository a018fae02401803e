// The directory contents scan over the simulated machine's files.
#include "features/cleaner/scanner/directory_scanner.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/log/testing/capture_output.hpp"
#include "core/windows/sim/sim_machine.hpp"

namespace pelmor::cleaner {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using windows::sim::SimFileInfo;

// Holds a small tree under C:\T and the state a scan needs. visited lives as long as the test, so
// a second scan remembers the folders entered by the first unless the test clears it.
class DirectoryScannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context.entry_name = "Temp";
    auto& tree = sim.files();
    // The files are put in a mixed order on purpose of the checks below: results come in the order
    // of the folder listing, which is by name without regard to case, so README stands between
    // Kekse and zz.log.
    for (auto [path, size] : std::initializer_list<std::pair<const char*, std::uint64_t>>{
             {"C:\\T\\app.log", 10},
             {"C:\\T\\README", 1},
             {"C:\\T\\1abc.tmp", 3},
             {"C:\\T\\abc.tmp", 4},
             {"C:\\T\\Cookies-journal", 5},
             {"C:\\T\\Kekse", 6},
             {"C:\\T\\sub\\deep.log", 7},
             {"C:\\T\\sub\\x\\deeper.log", 8},
             {"C:\\T\\zz.log", 9},
             {"C:\\T\\keep\\k.log", 11}}) {
      ASSERT_TRUE(tree.put(path, {.size = size}));
    }
    // The link's name matches *.log, so it would appear among the results if links were reported.
    ASSERT_TRUE(tree.put("C:\\T\\link.log", SimFileInfo::symlink_to("C:\\T\\app.log")));
    ASSERT_TRUE(tree.put("C:\\T\\junc", SimFileInfo::junction_to("C:\\T\\sub")));
  }

  // Runs one scan of C:\T with a rule built from the arguments. It replaces the rule and the
  // exclusions but leaves visited and the warning fields of context alone, so tests can set those
  // beforehand.
  std::vector<ScanResult> scan(std::vector<std::string> patterns, bool recurse,
                               std::vector<ExcludeKeyInfo> excludes = {}) {
    // Kept in a member because context holds just a pointer to it; a local would leave that
    // pointer dangling once scan returned.
    exclusions = build_scan_exclusions(excludes);
    context.file_key = {.base_path = "C:\\T",
                        .file_patterns = std::move(patterns),
                        .recurse = recurse,
                        .remove_self = false};
    context.exclusions = &exclusions;
    std::vector<ScanResult> results;
    scan_directory_contents(sim.machine().file_system(), "C:\\T", context, results, visited);
    return results;
  }

  static std::vector<std::string> names(const std::vector<ScanResult>& results) {
    std::vector<std::string> list;
    for (const ScanResult& result : results) list.push_back(result.name);
    return list;
  }

  windows::sim::SimMachine sim;
  FileKeyScanContext context;
  ScanExclusions exclusions;
  VisitedDirectories visited;
};

TEST_F(DirectoryScannerTest, FindsMatchingFilesDepthFirstInListingOrder) {
  struct Case {
    std::vector<std::string> patterns;
    bool recurse;
    std::vector<ExcludeKeyInfo> excludes;
    std::vector<std::string> found;
  };
  // The spelling differs from the folder keep and the file zz.log, yet both are left out in the
  // case below that uses them: exclusions ignore case, while file patterns do not, as *.LOG finds
  // nothing.
  const ExcludeKeyInfo keep{
      .exclude_type = ExcludeType::Path, .base_path = "C:\\T\\Keep", .pattern = std::nullopt};
  const ExcludeKeyInfo zz{
      .exclude_type = ExcludeType::File, .base_path = "C:\\T", .pattern = "ZZ.log"};
  // *.* needs a real dot, so README, Kekse and Cookies-journal fall out, while * takes them all.
  // An invalid pattern such as [*.tmp is dropped and the others still work. A rule without
  // patterns finds nothing.
  const Case cases[] = {
      {{"*.log"}, false, {}, {"app.log", "zz.log"}},
      // Links and junctions are passed over; a subfolder comes before its parent's next entry.
      {{"*.log"}, true, {}, {"app.log", "k.log", "deep.log", "deeper.log", "zz.log"}},
      {{"*.*"}, false, {}, {"1abc.tmp", "abc.tmp", "app.log", "zz.log"}},
      {{"*"},
       false,
       {},
       {"1abc.tmp", "abc.tmp", "app.log", "Cookies-journal", "Kekse", "README", "zz.log"}},
      {{"[0-9]*.tmp"}, false, {}, {"1abc.tmp"}},
      {{"[^0-9]*.tmp"}, false, {}, {"abc.tmp"}},
      // "!" is a member, as in a regular expression's class.
      {{"[!0-9]*.tmp"}, false, {}, {"1abc.tmp"}},
      {{"*.LOG"}, false, {}, {}},
      {{"*.log", "[*.tmp"}, false, {}, {"app.log", "zz.log"}},
      {{"*.log"}, true, {keep, zz}, {"app.log", "deep.log", "deeper.log"}},
      {{}, true, {}, {}},
  };
  for (const Case& c : cases) {
    // Needed between recursive cases: a subfolder entered by an earlier case would otherwise be
    // skipped and its files missed.
    visited.clear();
    EXPECT_THAT(names(scan(c.patterns, c.recurse, c.excludes)), ElementsAreArray(c.found))
        << ::testing::PrintToString(c.patterns) << " recurse " << c.recurse;
  }
}

TEST_F(DirectoryScannerTest, FillsEachResultFromTheListingAndTheEntry) {
  const auto results = scan({"*"}, false);
  // Fatal, because the fixed indexes below rely on the seven files in listing order: app.log is at
  // 2, Cookies-journal at 3 and Kekse at 4.
  ASSERT_EQ(results.size(), 7u);
  const ScanResult& app = results[2];
  EXPECT_EQ(app.path, std::filesystem::path("C:\\T\\app.log"));
  EXPECT_EQ(app.size, 10u);
  EXPECT_EQ(app.icon, "ri:file-line");
  EXPECT_TRUE(app.selected);
  EXPECT_FALSE(app.is_warning);
  // The entry itself has no warning set here, so this one comes from the file's name. The item is
  // left unselected and has no message.
  const ScanResult& cookie = results[3];
  EXPECT_TRUE(cookie.is_warning);
  EXPECT_FALSE(cookie.selected);
  EXPECT_EQ(cookie.warning_message, std::nullopt);
  EXPECT_TRUE(results[4].selected);  // Kekse

  struct Flags {
    bool has_warning;
    std::optional<std::string> message;
    bool advanced;
    bool warning;
    std::optional<std::string> shown;
  };
  // Either flag makes a warning, and a warning leaves the item unselected. The message is passed
  // on only with has_warning, so "ignored" in the third row does not show although the advanced
  // flag makes that item a warning.
  for (const Flags& f :
       std::initializer_list<Flags>{{true, "Logs out", false, true, "Logs out"},
                                    {true, std::nullopt, false, true, std::nullopt},
                                    {false, "ignored", true, true, std::nullopt},
                                    {false, std::nullopt, false, false, std::nullopt}}) {
    context.has_warning = f.has_warning;
    context.warning_message = f.message;
    context.requires_advanced_opt_in = f.advanced;
    // A pattern without wildcards matches the file of that name alone, so the name brings no
    // warning of its own into the table.
    const auto one = scan({"Kekse"}, false);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].is_warning, f.warning);
    EXPECT_EQ(one[0].selected, !f.warning);
    EXPECT_EQ(one[0].warning_message, f.shown);
    EXPECT_EQ(one[0].requires_advanced_opt_in, f.advanced);
  }
}

TEST_F(DirectoryScannerTest, LogsWhatItCannotReadOrUse) {
  log::testing::CaptureOutput capture;
  std::vector<ScanResult> results;
  context.file_key.file_patterns = {"*"};
  // A start folder that does not exist gives one warning and no results; the scan has no return
  // value to report it by.
  scan_directory_contents(sim.machine().file_system(), "C:\\T\\none", context, results, visited);
  EXPECT_TRUE(results.empty());
  const auto unreadable = capture.find(log::Level::warn, "Failed to read directory contents");
  ASSERT_EQ(unreadable.size(), 1u);
  EXPECT_EQ(unreadable[0].field_text("path"), "C:\\T\\none");

  // One bad pattern spoils the combined set, so the patterns are built one at a time and just the
  // bad one is reported.
  scan({"*.log", "[*.tmp"}, false);
  EXPECT_TRUE(capture.contains(log::Level::warn,
                               "Failed to build RegexSet, falling back to individual regexes"));
  const auto invalid = capture.find(log::Level::warn, "Invalid pattern, skipping");
  ASSERT_EQ(invalid.size(), 1u);
  EXPECT_THAT(*invalid[0].field_text("error"), ::testing::HasSubstr("[*.tmp"));
}

TEST_F(DirectoryScannerTest, AFolderEnteredByAnEarlierRuleIsNotEnteredAgain) {
  log::testing::CaptureOutput capture;
  // The first scan enters keep, sub and sub\x and records them in visited, which the next scan
  // then shares.
  EXPECT_THAT(names(scan({"*.log"}, true)),
              ElementsAre("app.log", "k.log", "deep.log", "deeper.log", "zz.log"));
  // The same set of visited folders: the start folder is listed, its subfolders are not.
  EXPECT_THAT(names(scan({"*"}, true)),
              ElementsAre("1abc.tmp", "abc.tmp", "app.log", "Cookies-journal", "Kekse", "README",
                          "zz.log"));
  // keep, sub and sub\x the first time; keep and sub again, each stopped at once.
  EXPECT_EQ(capture.find(log::Level::trace, "Recursing into subdirectory").size(), 5u);
}

TEST_F(DirectoryScannerTest, AnUnreadableSubfolderIsPassedOverSilently) {
  // Hits the next listing alone, which is that of the start folder. Later listings work again.
  sim.fail_next("file_system.list_directory", 5);
  std::vector<ScanResult> results;
  context.file_key.file_patterns = {"*"};
  scan_directory_contents(sim.machine().file_system(), "C:\\T", context, results, visited);
  EXPECT_TRUE(results.empty());  // the start folder itself failed
  // This fault is tied to one path and has no limit on how often it strikes. With sub unreadable,
  // deep.log is lost and so is deeper.log, since sub\x is not reached, while the scan goes on to
  // zz.log.
  sim.add_fault({.call = "file_system.list_directory",
                 .path = "C:\\T\\sub",
                 .code = 5,
                 .times = std::nullopt});
  // Starts from no visited folders, so whatever is absent below is absent because of the fault.
  visited.clear();
  EXPECT_THAT(names(scan({"*.log"}, true)), ElementsAre("app.log", "k.log", "zz.log"));
}

}  // namespace
}  // namespace pelmor::cleaner
