// The leftover walk over a seeded simulated file system: roots, depths, the entry filter, the
// merge of roots that name one folder, links, and roots that are patterns.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/parallel.hpp"
#include "core/windows/destructive_paths.hpp"
#include "core/windows/path_text.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "core/windows/user_folder_rule.hpp"
#include "features/uninstaller/leftovers/filesystem.hpp"
#include "support/expect_ok.hpp"

namespace pelmor::uninstaller {
namespace {

using windows::sim::SimFileInfo;

constexpr std::string_view kScanLocal = "C:\\Users\\Player\\AppData\\Local";

class LeftoverScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The roots' folders are the known folders'; the environment is set alike here, and pointed
    // elsewhere where a test says so.
    auto& environment = sim_.machine().environment();
    ASSERT_TRUE(environment.set("USERPROFILE", "C:\\Users\\Player"));
    ASSERT_TRUE(environment.set("APPDATA", "C:\\Users\\Player\\AppData\\Roaming"));
    ASSERT_TRUE(environment.set("LOCALAPPDATA", kScanLocal));
    auto& known = sim_.known_folders();
    known.set(windows::KnownFolder::profile, "C:\\Users\\Player");
    known.set(windows::KnownFolder::roaming_app_data, "C:\\Users\\Player\\AppData\\Roaming");
    known.set(windows::KnownFolder::local_app_data, std::string(kScanLocal));
    known.set(windows::KnownFolder::program_files, "C:\\Program Files");
    known.set(windows::KnownFolder::program_files_x86, "C:\\Program Files (x86)");
    known.set(windows::KnownFolder::program_data, "C:\\ProgramData");
    for (std::string_view folder :
         {"C:\\Program Files", "C:\\Program Files (x86)", "C:\\ProgramData",
          "C:\\Users\\Player\\AppData\\Local", "C:\\Users\\Player\\AppData\\LocalLow",
          "C:\\Users\\Player\\AppData\\Roaming"}) {
      ASSERT_OK(sim_.files().put(folder, SimFileInfo::folder()));
    }
  }
  void put(std::string_view path, SimFileInfo info = {}) {
    ASSERT_OK(sim_.files().put(path, info));
  }

  LeftoverScanResult scan(std::string_view name, std::vector<InstalledSoftware> installed) {
    const LeftoverFolders folders = leftover_folders(sim_.machine());
    return scan_leftover_roots({sim_.machine().file_system(), pool_, folders}, name,
                               std::make_shared<const std::vector<InstalledSoftware>>(installed));
  }
  static std::vector<InstalledSoftware> with(std::vector<std::string> names) {
    std::vector<InstalledSoftware> out;
    for (std::string& name : names) {
      InstalledSoftware app;
      app.name = std::move(name);
      out.push_back(std::move(app));
    }
    return out;
  }
  static const CleanupItem* find(const LeftoverScanResult& result, std::string_view path) {
    for (const CleanupItem& item : result.items) {
      if (item.path == path) return &item;
    }
    return nullptr;
  }

  windows::sim::SimMachine sim_;
  runtime::ParallelPool pool_{2};
};

TEST_F(LeftoverScanTest, FindsFoldersAndTheirFilesOnceAcrossRoots) {
  put("C:\\Users\\Player\\AppData\\Local\\Zeta Forge\\cache\\app.txt", {.size = 3});
  put("C:\\Users\\Player\\AppData\\Local\\Zeta Forge\\settings.log", {.size = 3});
  put("C:\\Users\\Player\\AppData\\Local\\Zeta Forge\\Zeta Forge", SimFileInfo::folder());
  put("C:\\Users\\Player\\AppData\\Local\\Other\\readme.txt");
  const LeftoverScanResult result = scan("Zeta Forge", with({"Zeta Forge"}));
  const CleanupItem* folder = find(result, "C:\\Users\\Player\\AppData\\Local\\Zeta Forge");
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(folder->name, "Zeta Forge");
  EXPECT_EQ(folder->type, "directory");
  // Similarity 10 (15), depth 5 (-10): 5, Medium, not selected.
  EXPECT_EQ(folder->confidence, 5);
  EXPECT_EQ(folder->confidence_level, "Medium");
  EXPECT_FALSE(folder->selected);
  // The nested folder names the application too; its files need not.
  const CleanupItem* nested =
      find(result, "C:\\Users\\Player\\AppData\\Local\\Zeta Forge\\Zeta Forge");
  ASSERT_NE(nested, nullptr);
  EXPECT_EQ(nested->confidence, 3);
  EXPECT_EQ(find(result, "C:\\Users\\Player\\AppData\\Local\\Zeta Forge\\cache\\app.txt"), nullptr)
      << "a file whose name is far from the application's scores below 0";
  EXPECT_EQ(find(result, "C:\\Users\\Player\\AppData\\Local\\Zeta Forge\\settings.log"), nullptr);
  EXPECT_EQ(find(result, "C:\\Users\\Player\\AppData\\Local\\Other\\readme.txt"), nullptr);
  // Rows 3 and 7 name the same folder: listed once.
  std::size_t seen = 0;
  for (const CleanupItem& item : result.items)
    seen += item.path.find("\\Zeta Forge") != std::string::npos;
  EXPECT_EQ(seen, result.items.size());
  std::vector<std::string> paths;
  for (const CleanupItem& item : result.items) paths.push_back(item.path);
  std::ranges::sort(paths);
  EXPECT_EQ(std::ranges::adjacent_find(paths), paths.end());
}

// USERPROFILE, APPDATA and LOCALAPPDATA are the user's to set, and what the search finds is removed
// elevated: a root they point at another user's profile (also one the machine's profile list puts
// outside the Users folder, written with its 8.3 name, or reached through a junction), a system
// folder, a share or a drive root is not searched, one in the user's own profile or on another
// drive is.
TEST_F(LeftoverScanTest, RootsTheEnvironmentPointsOutsideTheUsersFoldersAreNotSearched) {
  using windows::KnownFolder;
  const std::pair<KnownFolder, const char*> system[] = {
      {KnownFolder::windows, "C:\\Windows"},
      {KnownFolder::program_files, "C:\\Program Files"},
      {KnownFolder::program_data, "C:\\ProgramData"},
      {KnownFolder::public_profile, "C:\\Users\\Public"},
      {KnownFolder::user_profiles, "C:\\Users"},
      {KnownFolder::profile, "C:\\Users\\Player"}};
  for (const auto& [folder, path] : system) sim_.known_folders().set(folder, path);
  ASSERT_OK(
      windows::write_registry_value(sim_.machine().registry(), windows::RegistryRoot::local_machine,
                                    std::string(windows::kProfileListKey) + "\\S-1-5-21-1-2-3-1002",
                                    "ProfileImagePath", windows::RegExpandSz{"D:\\Ann Smith"}));
  ASSERT_OK(sim_.files().put(
      "D:\\Ann Smith", {.kind = windows::sim::SimFileKind::directory, .short_name = "ANNSMI~1"}));
  ASSERT_OK(sim_.files().put("C:\\Users\\Player\\Link",
                             SimFileInfo::junction_to("C:\\Users\\Other\\AppData\\Roaming")));
  struct Case {
    const char* appdata;
    bool searched;
    const char* lands_in = nullptr;  // the folder the value names, when not as written
  };
  const Case cases[] = {
      {"D:\\Ann Smith\\AppData\\Roaming", false},
      {"D:\\ANNSMI~1\\AppData\\Roaming", false, "D:\\Ann Smith\\AppData\\Roaming"},
      {"C:\\Users\\Player\\Link", false, "C:\\Users\\Other\\AppData\\Roaming"},
      {"\\\\localhost\\C$\\Users\\Other\\AppData\\Roaming", false},
      {"C:\\Users\\Other\\AppData\\Roaming", false},
      {"C:\\Users\\Public\\Documents", false},
      {"C:\\Users", false},
      {"D:\\", false},
      {"C:\\Windows\\System32", false},
      {"C:\\Users\\Player\\..\\Other", false},
      {"C:\\Users\\Player\\Roaming", true},
      {"D:\\Data\\Roaming", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.appdata);
    auto text = windows::destructive_path_text(c.lands_in ? c.lands_in : c.appdata);
    ASSERT_TRUE(text);
    const std::string folder = windows::path_join(*text, "Zeta Forge");
    put(folder + "\\settings.ini");
    ASSERT_TRUE(sim_.machine().environment().set("APPDATA", c.appdata));
    sim_.known_folders().set(KnownFolder::roaming_app_data, c.appdata);
    const LeftoverScanResult result = scan("Zeta Forge", with({"Zeta Forge"}));
    EXPECT_EQ(find(result, folder) != nullptr, c.searched);
    // Under no other spelling either.
    if (!c.searched) {
      for (const CleanupItem& item : result.items) {
        EXPECT_EQ(item.path.find("Zeta Forge"), std::string::npos) << item.path;
      }
    }
  }
}

// The roots' variables stand for the known folders, never for the environment's values: with
// USERPROFILE, APPDATA and LOCALAPPDATA at another profile or a system folder, nothing there is
// found, and the user's own folders are searched as before.
TEST_F(LeftoverScanTest, TheEnvironmentNamesNoRoot) {
  const std::string own = std::string(kScanLocal) + "\\Zeta Forge";
  put(own + "\\settings.ini");
  struct Case {
    const char* variable;
    const char* value;
    const char* planted;  // a folder named like the application where the variable points
  };
  const Case cases[] = {
      {"USERPROFILE", "C:\\Users\\Other", "C:\\Users\\Other\\AppData\\Local\\Zeta Forge"},
      {"APPDATA", "C:\\Users\\Other\\AppData\\Roaming",
       "C:\\Users\\Other\\AppData\\Roaming\\Zeta Forge"},
      {"LOCALAPPDATA", "C:\\Windows\\System32", "C:\\Windows\\System32\\Zeta Forge"},
      {"LOCALAPPDATA", "D:\\Elsewhere", "D:\\Elsewhere\\Zeta Forge"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable);
    put(std::string(c.planted) + "\\data.bin");
    ASSERT_TRUE(sim_.machine().environment().set(c.variable, c.value));
    const LeftoverScanResult result = scan("Zeta Forge", with({"Zeta Forge"}));
    EXPECT_NE(find(result, own), nullptr);
    for (const CleanupItem& item : result.items) {
      EXPECT_FALSE(
          windows::key_is_or_inside(windows::guard_key(item.path), windows::guard_key(c.value)))
          << item.path;
    }
  }
}

// A known folder whose own name holds a %NAME% reference is walked as it is named: the
// environment does not get to expand it into another folder.
TEST_F(LeftoverScanTest, AKnownFoldersOwnNameIsNotExpandedAgain) {
  put("D:\\%ELSEWHERE%\\Zeta Forge\\settings.ini");
  put("D:\\Secret\\Zeta Forge\\data.bin");
  ASSERT_TRUE(sim_.machine().environment().set("ELSEWHERE", "Secret"));
  sim_.known_folders().set(windows::KnownFolder::local_app_data, "D:\\%ELSEWHERE%");
  const LeftoverScanResult result = scan("Zeta Forge", with({"Zeta Forge"}));
  EXPECT_NE(find(result, "D:\\%ELSEWHERE%\\Zeta Forge"), nullptr);
  for (const CleanupItem& item : result.items) {
    EXPECT_FALSE(
        windows::key_is_or_inside(windows::guard_key("D:\\Secret"), windows::guard_key(item.path)))
        << item.path;
  }
}

// A known folder given by its short name is walked in its long form: the deletion takes only
// the long spelling of what the search reported.
TEST_F(LeftoverScanTest, AShortKnownFolderIsWalkedInItsLongForm) {
  put("D:\\Roaming Data", {.kind = windows::sim::SimFileKind::directory, .short_name = "ROAMIN~1"});
  put("D:\\Roaming Data\\Zeta Forge\\settings.ini");
  sim_.known_folders().set(windows::KnownFolder::roaming_app_data, "D:\\ROAMIN~1");
  const LeftoverScanResult result = scan("Zeta Forge", with({"Zeta Forge"}));
  EXPECT_NE(find(result, "D:\\Roaming Data\\Zeta Forge"), nullptr);
  for (const CleanupItem& item : result.items) {
    EXPECT_EQ(item.path.find('~'), std::string::npos) << item.path;
  }
}

TEST_F(LeftoverScanTest, WithoutARecordEveryCandidateIsLowAndUnselected) {
  put("C:\\Program Files\\Zeta\\zeta.txt");
  const LeftoverScanResult result = scan("Zeta", with({"Something Else"}));
  ASSERT_FALSE(result.items.empty());
  for (const CleanupItem& item : result.items) {
    EXPECT_EQ(item.confidence, 0) << item.path;
    EXPECT_EQ(item.confidence_level, "Low");
    EXPECT_FALSE(item.selected);
    EXPECT_TRUE(item.matched_apps.empty());
  }
  // Found below Program Files with a record: 15 - 4 + 3 = 14, High and selected.
  const LeftoverScanResult scored = scan("Zeta", with({"Zeta"}));
  const CleanupItem* folder = find(scored, "C:\\Program Files\\Zeta");
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(folder->confidence, 14);
  EXPECT_EQ(folder->confidence_level, "High");
  EXPECT_TRUE(folder->selected);
}

TEST_F(LeftoverScanTest, DepthsAndTheEntryFilter) {
  put("C:\\Program Files\\A\\B\\Zeta", SimFileInfo::folder());
  put("C:\\Program Files\\A\\B\\C\\Zeta", SimFileInfo::folder());
  put("C:\\ProgramData\\A\\B\\C\\D\\Zeta", SimFileInfo::folder());
  put("C:\\ProgramData\\A\\B\\C\\D\\E\\Zeta", SimFileInfo::folder());
  put("C:\\Users\\Player\\AppData\\Local\\Microsoft\\Windows\\Zeta", SimFileInfo::folder());
  put("C:\\Users\\Player\\AppData\\Local\\.hidden\\Zeta", SimFileInfo::folder());
  put("C:\\Users\\Player\\AppData\\Local\\.zeta", SimFileInfo::folder());
  put("C:\\Users\\Player\\AppData\\Local\\windows\\Zeta", SimFileInfo::folder());
  put("C:\\Users\\Player\\AppData\\Local\\Zeta Link",
      SimFileInfo::junction_to("C:\\Users\\Player\\Documents"));
  put("C:\\Users\\Player\\Documents\\Zeta\\inside.txt");
  const LeftoverScanResult result = scan("Zeta", {});
  EXPECT_NE(find(result, "C:\\Program Files\\A\\B\\Zeta"), nullptr);
  EXPECT_EQ(find(result, "C:\\Program Files\\A\\B\\C\\Zeta"), nullptr);
  EXPECT_NE(find(result, "C:\\ProgramData\\A\\B\\C\\D\\Zeta"), nullptr);
  EXPECT_EQ(find(result, "C:\\ProgramData\\A\\B\\C\\D\\E\\Zeta"), nullptr);
  EXPECT_EQ(find(result, "C:\\Users\\Player\\AppData\\Local\\Microsoft\\Windows\\Zeta"), nullptr);
  EXPECT_EQ(find(result, "C:\\Users\\Player\\AppData\\Local\\.hidden\\Zeta"), nullptr);
  EXPECT_EQ(find(result, "C:\\Users\\Player\\AppData\\Local\\.zeta"), nullptr);
  EXPECT_EQ(find(result, "C:\\Users\\Player\\AppData\\Local\\windows\\Zeta"), nullptr);
  // The junction is reported as a file and never entered.
  const CleanupItem* link = find(result, "C:\\Users\\Player\\AppData\\Local\\Zeta Link");
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->type, "file");
  for (const CleanupItem& item : result.items) {
    EXPECT_EQ(item.path.find("Documents"), std::string::npos) << item.path;
  }
}

TEST_F(LeftoverScanTest, ItemsKeepTheNameOnDisk) {
  // U+212A (Kelvin sign) lowers to an ASCII "k", U+0130 to "i" and a combining dot: the lowered
  // texts name the ASCII folder, or nothing at all.
  const std::string kelvin = "C:\\ProgramData\\Zeta \xE2\x84\xAAits";
  const std::string ascii = "C:\\ProgramData\\Zeta kits";
  const std::string dotted = "C:\\ProgramData\\Zeta \xC4\xB0nfo";
  for (const std::string& folder : {kelvin, ascii, dotted}) put(folder, SimFileInfo::folder());
  const LeftoverScanResult result = scan("Zeta", with({"Zeta"}));
  for (const std::string& folder : {kelvin, ascii, dotted}) {
    const CleanupItem* item = find(result, folder);
    ASSERT_NE(item, nullptr) << folder;
    EXPECT_EQ(item->name, folder.substr(std::string_view("C:\\ProgramData\\").size()));
  }
  for (const CleanupItem& item : result.items) {
    EXPECT_TRUE(sim_.files().exists(item.path)) << "names an entry on disk: " << item.path;
  }
}

TEST_F(LeftoverScanTest, RootsThatArePatternsOrUndefined) {
  put("C:\\Users\\Pa\\x.txt");
  put("C:\\Users\\Pb", SimFileInfo::folder());
  put("C:\\Users\\Qc", SimFileInfo::folder());
  put("C:\\Users\\Pfile.txt");
  auto& environment = sim_.machine().environment();
  ASSERT_TRUE(environment.set("PATTERN", "C:\\Users\\P*"));
  auto paths = prepare_directory_paths(sim_.machine().file_system(), environment, "%PATTERN%");
  ASSERT_TRUE(paths) << paths.error();
  EXPECT_EQ(*paths, (std::vector<std::string>{"C:\\Users\\Pa", "C:\\Users\\Pb",
                                              "C:\\Users\\Pfile.txt", "C:\\Users\\Player"}));
  ASSERT_TRUE(environment.set("PATTERN", "C:\\Users\\P*\\AppData"));
  paths = prepare_directory_paths(sim_.machine().file_system(), environment, "%PATTERN%");
  ASSERT_TRUE(paths) << paths.error();
  EXPECT_EQ(*paths,
            (std::vector<std::string>{"C:\\Users\\Pa", "C:\\Users\\Pb", "C:\\Users\\Player"}));
  ASSERT_TRUE(environment.set("PATTERN", "C:\\Missing\\*"));
  paths = prepare_directory_paths(sim_.machine().file_system(), environment, "%PATTERN%");
  ASSERT_TRUE(paths);
  EXPECT_TRUE(paths->empty());
  ASSERT_TRUE(environment.set("PATTERN", "C:\\Users\\Pfile.txt\\*"));
  EXPECT_FALSE(prepare_directory_paths(sim_.machine().file_system(), environment, "%PATTERN%"));
  ASSERT_TRUE(environment.set("PATTERN", "C:\\Users\\[*"));
  paths = prepare_directory_paths(sim_.machine().file_system(), environment, "%PATTERN%");
  ASSERT_FALSE(paths);
  EXPECT_NE(paths.error().find("Invalid regex pattern"), std::string::npos) << paths.error();
  // An undefined variable stays in the text and the root yields nothing.
  EXPECT_TRUE(scan_leftover_directories(sim_.machine().file_system(), environment, "Pa",
                                        "%NOT_SET_ANYWHERE%\\x", {})
                  .items.empty());
}

}  // namespace
}  // namespace pelmor::uninstaller
