// Wildcard base paths: how they split, and the walk over the simulated machine's folders.
#include "features/cleaner/scanner/wildcard_scanner.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/log/testing/capture_output.hpp"
#include "core/windows/sim/sim_machine.hpp"

namespace pelmor::cleaner {
namespace {

using ::testing::ElementsAreArray;
using windows::sim::SimFileInfo;

TEST(SplitWildcardBasePath, DriveNetworkAndOtherForms) {
  struct Case {
    const char* text;
    WildcardBasePath split;
  };
  const Case cases[] = {
      {"C:\\Users\\*\\AppData\\Local\\Temp", {"C:\\", {"Users", "*", "AppData", "Local", "Temp"}}},
      {"C:/Users/*/AppData", {"C:\\", {"Users", "*", "AppData"}}},
      {"C:\\\\a\\\\", {"C:\\", {"a"}}},
      {"\\\\server\\share\\x\\*\\y", {"\\\\server\\share", {"x", "*", "y"}}},
      {"\\\\\\server\\share", {"\\\\server\\share", {}}},
      {"\\\\server", {"", {}}},
      {"*\\Logs", {"*", {"Logs"}}},
      {"\\x\\y", {"", {"x", "y"}}},
      {"C:", {"C:", {}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(split_wildcard_base_path(c.text), c.split) << c.text;
  }
}

class WildcardScannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& tree = sim.files();
    for (const char* path :
         {"C:\\Users\\Ann\\AppData\\Local\\Temp\\a.tmp",
          "C:\\Users\\Bob\\AppData\\Local\\Temp\\b.tmp", "C:\\Users\\Cy\\AppData\\Roaming\\c.tmp",
          "C:\\P\\Profile 1\\Cache\\p1.tmp", "C:\\P\\Profile 2\\Cache\\p2.tmp",
          "C:\\P\\profile 3\\Cache\\p3.tmp", "C:\\P\\Profile.txt", "C:\\P\\[Cc]ache\\lit.tmp",
          "C:\\P\\Cache\\plain.tmp", "C:\\F\\file.dat"}) {
      ASSERT_TRUE(tree.put(path, {}));
    }
    ASSERT_TRUE(tree.put("C:\\P\\Profile 9", SimFileInfo::junction_to("C:\\P\\Profile 1")));
    context.entry_name = "Rule";
    context.file_key = {
        .base_path = "", .file_patterns = {"*"}, .recurse = false, .remove_self = false};
  }

  std::vector<std::string> walk(const char* base_path) {
    const WildcardBasePath split = split_wildcard_base_path(base_path);
    std::vector<ScanResult> results;
    VisitedDirectories visited;
    scan_wildcard_path(sim.machine().file_system(), split.root, split.components, context, results,
                       visited);
    std::vector<std::string> paths;
    for (const ScanResult& result : results) paths.push_back(result.path.string());
    return paths;
  }

  windows::sim::SimMachine sim;
  FileKeyScanContext context;
};

TEST_F(WildcardScannerTest, ScansEveryFolderTheWholePathMatches) {
  struct Case {
    const char* base_path;
    std::vector<std::string> found;
  };
  const Case cases[] = {
      {"C:\\Users\\*\\AppData\\Local\\Temp",
       {"C:\\Users\\Ann\\AppData\\Local\\Temp\\a.tmp",
        "C:\\Users\\Bob\\AppData\\Local\\Temp\\b.tmp"}},
      {"C:/Users/?o?/AppData/Local/Temp", {"C:\\Users\\Bob\\AppData\\Local\\Temp\\b.tmp"}},
      // Folder names match without case, files never match, and the junction is not followed.
      {"C:\\P\\Profile*\\Cache",
       {"C:\\P\\Profile 1\\Cache\\p1.tmp", "C:\\P\\Profile 2\\Cache\\p2.tmp",
        "C:\\P\\profile 3\\Cache\\p3.tmp"}},
      {"C:\\P\\PROFILE ?\\Cache",
       {"C:\\P\\Profile 1\\Cache\\p1.tmp", "C:\\P\\Profile 2\\Cache\\p2.tmp",
        "C:\\P\\profile 3\\Cache\\p3.tmp"}},
      // Square brackets are plain characters in folder names.
      {"C:\\P\\[Cc]ache", {"C:\\P\\[Cc]ache\\lit.tmp"}},
      {"C:\\P\\*\\[Cc]ache", {}},
      {"C:\\Users\\*\\AppData\\Missing", {}},
      {"C:\\F\\file.dat\\*", {}},
      {"*\\Logs", {}},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(walk(c.base_path), ElementsAreArray(c.found)) << c.base_path;
  }
}

TEST_F(WildcardScannerTest, EndsABranchWithTheRightEvent) {
  log::testing::CaptureOutput capture;
  walk("C:\\Users\\*\\AppData\\Local\\Temp");
  const auto missing =
      capture.find(log::Level::trace, "Skipping wildcard branch because literal component");
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].field_text("next_path"), "C:\\Users\\Cy\\AppData\\Local");
  EXPECT_EQ(capture.find(log::Level::trace, "Found matching directory").size(), 3u);

  walk("C:\\F\\file.dat");  // a file as the last component
  EXPECT_TRUE(capture.contains(log::Level::warn, "Failed to read directory contents"));
  walk("\\\\server");
  EXPECT_EQ(capture.find(log::Level::warn, "Failed to read directory contents").size(), 2u);
}

}  // namespace
}  // namespace pelmor::cleaner
