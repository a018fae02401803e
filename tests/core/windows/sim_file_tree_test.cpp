// The simulated machine's one file tree: names without case, links and junctions, the errors
// Windows gives, and the facilities and image section that read it.
#include "core/windows/sim/sim_file_tree.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/windows/file_probes.hpp"
#include "core/windows/shortcuts.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "support/expect_ok.hpp"

namespace pelmor::windows::sim {
namespace {

using ::testing::ElementsAre;

std::vector<std::string> paths(const std::vector<SimFileEntry>& entries) {
  std::vector<std::string> list;
  for (const SimFileEntry& entry : entries) list.push_back(entry.path);
  return list;
}

std::uint32_t tree_error_of(const base::Result<void, WindowsError>& result) {
  return result ? 0 : result.error().win32_code();
}

template <class T>
std::uint32_t tree_error_of(const base::Result<T, WindowsError>& result) {
  return result ? 0 : result.error().win32_code();
}

TEST(SimFileTree, NamesCompareWithoutCaseAndKeepTheirCase) {
  SimFileTree tree;
  ASSERT_OK(tree.put("C:\\Games\\Save.dat", {.size = 10}));
  auto found = tree.stat("c:/GAMES/save.DAT");
  ASSERT_OK(found);
  EXPECT_EQ(found->size, 10u);
  EXPECT_TRUE(tree.stat("C:\\Games\\").has_value());
  EXPECT_TRUE(tree.stat("C:\\games\\.\\x\\..\\save.dat").has_value());
  EXPECT_TRUE(tree.stat("\\\\?\\C:\\Games\\save.dat").has_value());
  // The folders on the way were made, with the case of their first writer.
  EXPECT_THAT(paths(tree.entries()), ElementsAre("C:\\Games", "C:\\Games\\Save.dat"));
  ASSERT_OK(tree.put("c:\\GAMES\\save.dat", {.size = 20}));
  EXPECT_THAT(paths(tree.entries()), ElementsAre("C:\\Games", "C:\\Games\\Save.dat"));
  EXPECT_EQ(tree.stat("C:\\Games\\Save.dat")->size, 20u);
}

TEST(SimFileTree, ChildrenAreListedByTheirUpperCasedNames) {
  SimFileTree tree;
  for (std::string_view name : {"b.txt", "A.txt", "_x", "c"}) {
    ASSERT_OK(tree.put("C:\\Dir\\" + std::string(name), {}));
  }
  auto children = tree.list("c:\\dir");
  ASSERT_OK(children);
  // '_' (0x5F) sorts after the upper-case letters, as NTFS orders it.
  EXPECT_THAT(paths(*children),
              ElementsAre("C:\\Dir\\A.txt", "C:\\Dir\\b.txt", "C:\\Dir\\c", "C:\\Dir\\_x"));
  EXPECT_EQ(tree_error_of(tree.list("C:\\Dir\\c")), 267u);
  EXPECT_EQ(tree_error_of(tree.list("C:\\None")), kErrorPathNotFound);
}

TEST(SimFileTree, CreateAndRemoveGiveWindowsErrors) {
  SimFileTree tree;
  ASSERT_OK(tree.put("C:\\Data", SimFileInfo::folder()));
  ASSERT_OK(tree.put("C:\\Locked\\open.dat", {.locked = true}));
  ASSERT_OK(tree.put("C:\\Locked\\ro.dat", {.attributes = kFileAttributeReadOnly}));
  ASSERT_OK(tree.put("C:\\ReadOnly",
                     {.kind = SimFileKind::directory, .attributes = kFileAttributeReadOnly}));

  EXPECT_OK(tree.create("C:\\Data\\new.txt", {.size = 3}));
  EXPECT_OK(tree.create("C:\\Data\\Sub", SimFileInfo::folder()));
  struct Case {
    const char* what;
    std::uint32_t got;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {"create over a name taken in another case",
       tree_error_of(tree.create("C:\\DATA\\NEW.TXT", {})), kErrorAlreadyExists},
      {"create in a missing folder", tree_error_of(tree.create("C:\\None\\x", {})),
       kErrorPathNotFound},
      {"create below a file", tree_error_of(tree.create("C:\\Data\\new.txt\\x", {})),
       kErrorPathNotFound},
      {"create in a read-only folder", tree_error_of(tree.create("C:\\ReadOnly\\x", {})),
       kErrorAccessDenied},
      {"create on a missing drive", tree_error_of(tree.create("D:\\x", {})), kErrorPathNotFound},
      {"relative path", tree_error_of(tree.create("x.txt", {})), kErrorInvalidName},
      {"bad character", tree_error_of(tree.create("C:\\Data\\a?b", {})), kErrorInvalidName},
      {"remove a folder with children", tree_error_of(tree.remove("C:\\Data")), kErrorDirNotEmpty},
      {"remove a missing file", tree_error_of(tree.remove("C:\\Data\\gone")), kErrorFileNotFound},
      {"remove a locked file", tree_error_of(tree.remove("C:\\Locked\\open.dat")), 32u},
      {"remove a read-only file", tree_error_of(tree.remove("C:\\Locked\\ro.dat")),
       kErrorAccessDenied},
      {"remove a drive root", tree_error_of(tree.remove("C:\\")), kErrorAccessDenied},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;

  EXPECT_OK(tree.remove("c:\\data\\new.TXT"));
  EXPECT_OK(tree.remove("C:\\Data\\Sub"));
  EXPECT_OK(tree.remove("C:\\Data"));
  EXPECT_FALSE(tree.exists("C:\\Data"));
}

TEST(SimFileTree, LinksAndJunctionsAreFollowedOnTheWayButNotAtTheEnd) {
  SimFileTree tree;
  ASSERT_OK(tree.put("D:\\Real\\file.bin", {.size = 7}));
  ASSERT_OK(tree.put("C:\\Junction", SimFileInfo::junction_to("D:\\Real")));
  ASSERT_OK(tree.put("C:\\Link.bin", SimFileInfo::symlink_to("D:\\Real\\file.bin")));
  ASSERT_OK(tree.put("D:\\Real\\Relative", SimFileInfo::symlink_to("..\\Real\\file.bin")));
  ASSERT_OK(tree.put("C:\\Dangling", SimFileInfo::symlink_to("E:\\nowhere")));

  EXPECT_EQ(tree.stat("C:\\junction\\FILE.bin")->size, 7u);
  EXPECT_EQ(tree.stat("C:\\Junction")->kind, SimFileKind::junction);
  EXPECT_EQ(tree.stat_target("C:\\Junction")->kind, SimFileKind::directory);
  EXPECT_EQ(tree.stat_target("C:\\Link.bin")->size, 7u);
  EXPECT_EQ(tree.stat_target("D:\\Real\\Relative")->size, 7u);
  EXPECT_THAT(paths(*tree.list("C:\\Junction")),
              ElementsAre("D:\\Real\\file.bin", "D:\\Real\\Relative"));
  EXPECT_EQ(tree.link_target("C:\\Junction"), "D:\\Real");
  EXPECT_EQ(tree_error_of(tree.link_target("D:\\Real\\file.bin")), kErrorNotAReparsePoint);
  EXPECT_TRUE(tree.stat("C:\\Dangling").has_value());
  EXPECT_EQ(tree_error_of(tree.stat_target("C:\\Dangling")), kErrorPathNotFound);

  EXPECT_EQ(tree.stat("C:\\Junction")->file_attributes(),
            kFileAttributeDirectory | kFileAttributeReparsePoint);
  EXPECT_EQ(tree.stat("C:\\Link.bin")->file_attributes(), kFileAttributeReparsePoint);
  EXPECT_EQ(tree.stat("D:\\Real\\file.bin")->file_attributes(), 0x80u);  // FILE_ATTRIBUTE_NORMAL

  // Removing a junction leaves what it points at.
  EXPECT_OK(tree.remove("C:\\Junction"));
  EXPECT_TRUE(tree.exists("D:\\Real\\file.bin"));

  // A loop ends in the error Windows gives for too many links.
  ASSERT_OK(tree.put("C:\\A", SimFileInfo::symlink_to("C:\\B")));
  ASSERT_OK(tree.put("C:\\B", SimFileInfo::symlink_to("C:\\A")));
  EXPECT_EQ(tree_error_of(tree.stat_target("C:\\A")), kErrorCantResolveFilename);
  EXPECT_EQ(tree_error_of(tree.stat("C:\\A\\x")), kErrorCantResolveFilename);
}

// Reading an entry in place finds what stat and stat_target find, with their errors, whatever
// the path's form: dots, '/', empty components, 8.3 names, links and junctions on the way.
TEST(SimFileTree, ReadingInPlaceFindsWhatStatFinds) {
  SimFileTree tree;
  ASSERT_OK(
      tree.put("C:\\Program Files", {.kind = SimFileKind::directory, .short_name = "PROGRA~1"}));
  ASSERT_OK(tree.put("C:\\Program Files\\App\\app.exe", {.size = 7, .short_name = "APP~1.EXE"}));
  ASSERT_OK(tree.put("C:\\Apps", SimFileInfo::junction_to("C:\\Program Files")));
  ASSERT_OK(tree.put("C:\\Program Files\\App\\link.exe", SimFileInfo::symlink_to("app.exe")));
  ASSERT_OK(tree.put("C:\\Program Files\\App\\dangling.exe", SimFileInfo::symlink_to("gone.exe")));
  const char* const cases[] = {
      "C:\\Program Files\\App\\app.exe",
      "c:\\program files\\app\\APP.EXE",
      "C:\\PROGRA~1\\App\\app~1.exe",
      "C:\\Program Files\\\\App\\app.exe\\",
      "C:/Program Files/App/app.exe",
      "C:\\Program Files\\.\\App\\..\\App\\app.exe",
      "\\\\?\\C:\\Program Files\\App\\app.exe",
      "C:\\Apps\\App\\app.exe",
      "C:\\Program Files\\App\\link.exe",
      "C:\\Program Files\\App\\dangling.exe",
      "C:\\Program Files\\App\\app.exe\\x",
      "C:\\Program Files\\Gone\\app.exe",
      "C:\\Program Files\\App\\gone.exe",
      "C:\\Program Files\\App\\a|b",
      "C:",
      "C:\\",
      "D:\\x",
      "relative\\x",
      "C:\\Program Files\\App",
  };
  for (const char* path : cases) {
    SCOPED_TRACE(path);
    for (const bool follow : {false, true}) {
      const auto expected = follow ? tree.stat_target(path) : tree.stat(path);
      std::optional<SimFileInfo> read;
      const auto result =
          tree.read_entry(path, follow, [&read](const SimFileInfo& info) { read = info; });
      EXPECT_EQ(tree_error_of(result), tree_error_of(expected));
      EXPECT_EQ(read, expected ? std::optional<SimFileInfo>(*expected) : std::nullopt);
      if (follow) {
        EXPECT_EQ(tree.read_target(path, [](const SimFileInfo&) {}), expected.has_value());
      }
    }
  }
}

TEST(SimFileTree, SeedingThroughAJunctionLandsInItsTarget) {
  SimFileTree tree;
  ASSERT_OK(tree.put("D:\\Real", SimFileInfo::folder()));
  ASSERT_OK(tree.put("C:\\J", SimFileInfo::junction_to("D:\\Real")));
  ASSERT_OK(tree.put("C:\\J\\Sub\\x.txt", {}));
  EXPECT_TRUE(tree.exists("D:\\Real\\Sub\\x.txt"));
  // A kind that changes drops what the old entry held.
  ASSERT_OK(tree.put("D:\\Real", {}));
  EXPECT_FALSE(tree.exists("C:\\J\\Sub"));
}

TEST(SimFileTree, TheFacilitiesReadTheOneTree) {
  SimMachine sim;
  ASSERT_OK(sim.files().put("D:\\Games\\save.dat", {.locked = true}));
  ASSERT_OK(sim.files().put("D:\\Games\\Game.lnk", SimFileInfo::shortcut_to("D:\\Games\\g.exe")));
  ASSERT_OK(sim.files().put("C:\\Users\\Player\\Games", SimFileInfo::junction_to("D:\\Games")));
  const std::string via = "C:\\Users\\Player\\games\\";

  auto locked = check_file_locked(sim.file_probes(), via + "SAVE.DAT");
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().cause.win32_code(), 32u);
  EXPECT_TRUE(sim.file_probes().is_directory("C:\\Users\\Player\\Games"));
  EXPECT_TRUE(probe_directory_writable(sim.file_probes(), "C:\\Users\\Player\\Games"));
  EXPECT_EQ(resolve_shortcut_target(sim.machine(), via + "game.lnk"), "D:\\Games\\g.exe");

  // The running program's executable is a file of the tree too.
  sim.autostart_host().set_executable_path("C:\\Program Files\\pelmor\\pelmor.exe");
  EXPECT_EQ(sim.machine().autostart_host().executable_path(),
            "C:\\Program Files\\pelmor\\pelmor.exe");
  EXPECT_TRUE(sim.files().exists("c:\\program files\\PELMOR\\pelmor.exe"));

  // A change through the tree shows in every facility at once.
  ASSERT_OK(sim.files().remove("C:\\Users\\Player\\Games"));
  EXPECT_FALSE(sim.file_probes().is_directory("C:\\Users\\Player\\Games"));
  EXPECT_EQ(resolve_shortcut_target(sim.machine(), via + "game.lnk"), std::nullopt);
  EXPECT_EQ(resolve_shortcut_target(sim.machine(), "D:\\Games\\Game.lnk"), "D:\\Games\\g.exe");
}

// A second name of a file is the same file: what is written or cut through one is what the other
// reads, the count is every name's, and a name removed leaves the others whole.
TEST(SimFileTree, AHardLinkIsAnotherNameOfTheSameFile) {
  SimFileTree tree;
  ASSERT_OK(tree.put("C:\\Windows\\System32\\drivers\\x.sys",
                     {.attributes = kFileAttributeReadOnly, .size = 6, .content = "driver"}));
  ASSERT_OK(tree.put("C:\\Users\\Player\\Documents\\readme.txt", {.size = 4, .content = "mine"}));
  ASSERT_OK(tree.put("D:\\Other", SimFileInfo::folder()));
  ASSERT_OK(tree.put("C:\\Users\\Player\\Links",
                     SimFileInfo::junction_to("C:\\Users\\Player\\Documents")));
  EXPECT_EQ(tree.link_count("C:\\Windows\\System32\\drivers\\x.sys").value(), 1u);
  ASSERT_OK(tree.add_hard_link("C:\\Windows\\System32\\drivers\\x.sys",
                               "C:\\Users\\Player\\Links\\x.sys"));
  const std::string mine = "C:\\Users\\Player\\Documents\\x.sys";
  EXPECT_EQ(tree.link_count(mine).value(), 2u);
  EXPECT_EQ(tree.link_count("c:\\windows\\system32\\DRIVERS\\x.sys").value(), 2u);
  EXPECT_EQ(tree.read_content(mine, false).value(), "driver");
  // The attributes are the file's: cleared through one name, through both.
  ASSERT_OK(tree.set_attributes(mine, 0x80));
  EXPECT_FALSE(tree.stat("C:\\Windows\\System32\\drivers\\x.sys")->read_only());
  ASSERT_OK(tree.write_bytes(mine, 0, "XY"));
  EXPECT_EQ(tree.read_content("C:\\Windows\\System32\\drivers\\x.sys", false).value(), "XYiver");
  ASSERT_OK(tree.truncate(mine, 0));
  EXPECT_EQ(tree.stat("C:\\Windows\\System32\\drivers\\x.sys")->size, 0u);
  ASSERT_OK(tree.remove(mine));
  EXPECT_EQ(tree.link_count("C:\\Windows\\System32\\drivers\\x.sys").value(), 1u);
  EXPECT_TRUE(tree.exists("C:\\Windows\\System32\\drivers\\x.sys"));

  const struct {
    std::string_view existing;
    std::string_view link;
    std::uint32_t error;
  } refused[] = {
      {"C:\\Users\\Player\\Documents\\readme.txt", "C:\\Windows\\System32\\drivers\\x.sys", 183},
      {"C:\\Users\\Player\\Documents\\readme.txt", "C:\\Nowhere\\x.txt", 3},
      {"C:\\Users\\Player\\Documents\\gone.txt", "C:\\Users\\Player\\y.txt", 2},
      {"C:\\Users\\Player\\Documents", "C:\\Users\\Player\\docs", 5},
      {"C:\\Users\\Player\\Links", "C:\\Users\\Player\\links2", 5},
      {"C:\\Users\\Player\\Documents\\readme.txt", "D:\\Other\\readme.txt", 17},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(tree_error_of(tree.add_hard_link(c.existing, c.link)), c.error) << c.link;
  }
  EXPECT_EQ(tree.link_count("C:\\Users\\Player\\Documents\\readme.txt").value(), 1u);
}

TEST(SimFileTree, TheFilesSectionLoadsAndDumpsBack) {
  constexpr std::string_view kImage = R"({
    "files": {
      "C:\\Windows": {"directory": true, "system": true, "created": 132000000000000000},
      "C:\\Users\\Player\\Desktop\\Game.lnk": {"shortcut": "D:\\Game\\game.exe"},
      "C:\\Users\\Player\\AppData\\Local\\Temp\\big.tmp": {"size": 4096, "hidden": true,
                                                          "modified": 133000000000000000},
      "C:\\Users\\Player\\Documents\\My Music": {"junction": "C:\\Users\\Player\\Music"},
      "C:\\Users\\Player\\Music": {"directory": true, "read_only": true},
      "C:\\Tools\\run.cmd": {"symlink": "..\\bin\\run.cmd", "locked": true},
      "C:\\Program Files\\pelmor\\pelmor.exe": {"program": true, "archive": true},
      "C:\\Users\\Player\\Documents\\pelmor.exe": {"hard_link_of": "C:\\Program Files\\pelmor\\pelmor.exe"}
    }
  })";
  auto sim = SimMachine::from_image(kImage);
  ASSERT_TRUE(sim) << sim.error();
  SimFileTree& files = sim->files();
  EXPECT_EQ(files.stat("C:\\Windows")->file_attributes(),
            kFileAttributeSystem | kFileAttributeDirectory);
  EXPECT_EQ(files.stat("C:\\Windows")->created, 132000000000000000u);
  auto temp = files.stat("c:\\users\\player\\appdata\\local\\temp\\BIG.TMP");
  ASSERT_OK(temp);
  EXPECT_EQ(temp->size, 4096u);
  EXPECT_EQ(temp->attributes, kFileAttributeHidden);
  EXPECT_EQ(files.link_target("C:\\Users\\Player\\Documents\\My Music"),
            "C:\\Users\\Player\\Music");
  EXPECT_TRUE(files.stat_target("C:\\Users\\Player\\Documents\\My Music")->read_only());
  EXPECT_EQ(files.stat("C:\\Tools\\run.cmd")->kind, SimFileKind::symlink);
  EXPECT_EQ(sim->machine().autostart_host().executable_path(),
            "C:\\Program Files\\pelmor\\pelmor.exe");
  EXPECT_EQ(files.link_count("C:\\Users\\Player\\Documents\\pelmor.exe").value(), 2u);

  const std::string dumped = sim->dump_image();
  auto again = SimMachine::from_image(dumped);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->dump_image(), dumped);
  EXPECT_EQ(again->files().entries(), files.entries());
  EXPECT_EQ(again->files().link_count("C:\\Program Files\\pelmor\\pelmor.exe").value(), 2u);
  // Folders that only lead somewhere are left to be implied; each entry takes one line.
  EXPECT_EQ(dumped.find("\"C:\\\\Users\\\\Player\": "), std::string::npos) << dumped;
  EXPECT_NE(dumped.find("    \"C:\\\\Users\\\\Player\\\\Desktop\\\\Game.lnk\": {\"shortcut\": "
                        "\"D:\\\\Game\\\\game.exe\"}"),
            std::string::npos)
      << dumped;
}

}  // namespace
}  // namespace pelmor::windows::sim
