// The simulated file system over the machine's file tree: listing order and entries, short names,
// links, the refusals Windows gives, deletion through an opened item, faults and the image.
#include "core/windows/sim/sim_file_system.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <span>

#include "core/windows/environment.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "core/windows/tree_removal.hpp"
#include "support/expect_ok.hpp"
#include "support/text_bytes.hpp"

namespace pelmor::windows::sim {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Drives the FileSystem interface over a simulated file tree and checks its answers against
// Windows error codes. The fixture's SetUp seeds the tree through sim.files(), the tests act
// through fs(), and they then look at the tree directly to see what really changed. error_of turns
// a result into a code, with 0 for success. Injected faults cover failures that the tree itself
// cannot produce. The last tests build machines from image text and check that content, short
// names and refusals survive a dump and a reload.
template <class T>
std::uint32_t error_of(const base::Result<T, WindowsError>& result) {
  return result ? 0 : result.error().win32_code();
}

// Keeps the order of the listing, so ElementsAre on the result checks the sorting as well as the
// names.
std::vector<std::string> names(const std::vector<DirectoryEntry>& entries) {
  std::vector<std::string> list;
  for (const DirectoryEntry& entry : entries) list.push_back(entry.name);
  return list;
}

// A small tree: a temp folder with a junction out of it, a program folder with short names, a
// held file, a read-only file and folders that refuse a listing or a deletion.
class SimFileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SimFileTree& files = sim.files();
    // The three times are all different and not in rising order, so a mix-up between them shows in
    // the listing test.
    ASSERT_OK(
        files.put("C:\\Temp\\b.txt", {.size = 7, .created = 11, .modified = 33, .accessed = 22}));
    ASSERT_OK(files.put("C:\\Temp\\A.log", {.size = 1}));
    ASSERT_OK(files.put("C:\\Temp\\_under", {.size = 2}));
    ASSERT_OK(files.put("C:\\Temp\\Zeta", SimFileInfo::folder()));
    ASSERT_OK(files.put("C:\\Temp\\sys", SimFileInfo::junction_to("C:\\Windows\\System32")));
    // A relative target is taken from the link's own folder, so this one leads to C:\Temp\b.txt.
    ASSERT_OK(files.put("C:\\Temp\\note", SimFileInfo::symlink_to("b.txt")));
    // Points at itself, so following it can never end and has to be refused.
    ASSERT_OK(files.put("C:\\Temp\\loop", SimFileInfo::symlink_to("C:\\Temp\\loop")));
    ASSERT_OK(files.put("C:\\Windows\\System32\\kernel32.dll", {.size = 500}));
    ASSERT_OK(
        files.put("C:\\Program Files", {.kind = SimFileKind::directory, .short_name = "PROGRA~1"}));
    ASSERT_OK(files.put("C:\\Program Files\\Long name file.txt",
                        {.size = 3, .short_name = "LONGNA~1.TXT"}));
    // Stands for a file another process holds open: opening it to read, delete or replace gives a
    // sharing violation, 32.
    ASSERT_OK(files.put("C:\\Temp\\held.db", {.locked = true}));
    ASSERT_OK(files.put("C:\\Temp\\ro.txt", {.attributes = kFileAttributeReadOnly}));
    ASSERT_OK(files.put("C:\\Secret", {.kind = SimFileKind::directory, .deny_list = true}));
    ASSERT_OK(files.put("C:\\Kept", {.kind = SimFileKind::directory, .deny_delete = true}));
    ASSERT_OK(files.put("\\\\server\\share\\x.tmp", {}));
  }

  SimMachine sim;
  FileSystem& fs() { return sim.machine().file_system(); }
};

TEST_F(SimFileSystemTest, ListsInNtfsOrderWithEachEntrysData) {
  auto listed = fs().list_directory("C:\\Temp");
  ASSERT_OK(listed);
  // Upper-cased UTF-16 order: "_" (0x5F) sorts after the letters.
  EXPECT_THAT(names(*listed), ElementsAre("A.log", "b.txt", "held.db", "loop", "note", "ro.txt",
                                          "sys", "Zeta", "_under"));
  // The numbers used from here on are positions in the order just checked; a new entry in C:\Temp
  // shifts them.
  const DirectoryEntry& b = (*listed)[1];
  EXPECT_EQ(b.size, 7u);
  EXPECT_EQ(b.created, 11u);
  EXPECT_EQ(b.accessed, 22u);
  EXPECT_EQ(b.modified, 33u);
  EXPECT_FALSE(b.is_directory());
  EXPECT_FALSE(b.is_name_surrogate());
  EXPECT_FALSE(b.name_replaced);
  // A junction counts as a directory and as a name surrogate at once. Code that walks a tree has
  // to look at the surrogate flag before going down, or it leaves the tree.
  const DirectoryEntry& junction = (*listed)[6];
  EXPECT_TRUE(junction.is_directory());
  EXPECT_TRUE(junction.is_name_surrogate());
  EXPECT_EQ(junction.reparse_tag, kReparseTagMountPoint);
  // A symlink to a file is not a directory, though it carries a reparse tag just as the junction
  // does.
  const DirectoryEntry& link = (*listed)[4];
  EXPECT_FALSE(link.is_directory());
  EXPECT_EQ(link.reparse_tag, kReparseTagSymlink);
  EXPECT_EQ((*listed)[5].attributes, kFileAttributeReadOnly);
  EXPECT_TRUE((*listed)[7].is_directory());
  EXPECT_EQ((*listed)[7].reparse_tag, 0u);

  // Forward slashes, lower case and a short name in one path, all of which must lead to the same
  // folder.
  auto programs = fs().list_directory("c:/progra~1");
  ASSERT_OK(programs);
  ASSERT_EQ(programs->size(), 1u);
  EXPECT_EQ((*programs)[0].name, "Long name file.txt");
  EXPECT_EQ((*programs)[0].short_name, "LONGNA~1.TXT");
  // Through the junction, and in the extended-length form.
  EXPECT_THAT(names(fs().list_directory("\\\\?\\C:\\Temp\\sys").value()),
              ElementsAre("kernel32.dll"));
  // An empty folder is a success with no entries, which keeps it apart from a missing folder, an
  // error.
  EXPECT_THAT(names(fs().list_directory("C:\\Temp\\Zeta").value()), ElementsAre());
}

TEST_F(SimFileSystemTest, RefusesAsWindowsDoes) {
  struct Case {
    const char* name;
    std::function<std::uint32_t(FileSystem&)> call;
    std::uint32_t code;
  };
  // Opens the item and then deletes it. An error from the open is handed on unchanged, so a row's
  // code may come from either step.
  auto open_and_delete = [](const char* path, DeleteMode mode) {
    return [path, mode](FileSystem& fs) -> std::uint32_t {
      auto item = fs.open_for_delete(path);
      if (!item) return item.error().win32_code();
      return error_of((*item)->remove(mode));
    };
  };
  // Codes 2 and 3 are kept apart: 2 when the last part of the path is missing, 3 when a folder on
  // the way is missing or is really a file. C:\Temp\c.txt gives 2, C:\None\c.txt gives 3.
  const Case cases[] = {
      {"list of a missing folder",
       [](FileSystem& fs) { return error_of(fs.list_directory("C:\\None")); }, 3},
      {"list of a file",
       [](FileSystem& fs) { return error_of(fs.list_directory("C:\\Temp\\b.txt")); }, 267},
      {"list denied", [](FileSystem& fs) { return error_of(fs.list_directory("C:\\Secret")); }, 5},
      {"list through a link loop",
       [](FileSystem& fs) { return error_of(fs.list_directory("C:\\Temp\\loop")); }, 1921},
      {"relative path",
       [](FileSystem& fs) { return error_of(fs.metadata("Temp\\b.txt", LinkMode::no_follow)); },
       123},
      {"missing file",
       [](FileSystem& fs) { return error_of(fs.metadata("C:\\Temp\\c.txt", LinkMode::follow)); },
       2},
      {"missing folder on the way",
       [](FileSystem& fs) { return error_of(fs.metadata("C:\\None\\c.txt", LinkMode::follow)); },
       3},
      {"long form of a missing file",
       [](FileSystem& fs) { return error_of(fs.long_path("C:\\Temp\\c.txt")); }, 2},
      {"short form below a file",
       [](FileSystem& fs) { return error_of(fs.short_path("C:\\Temp\\b.txt\\x")); }, 3},
      {"open a held file",
       [](FileSystem& fs) { return error_of(fs.open_for_delete("C:\\Temp\\HELD.DB")); }, 32},
      {"open a folder denying deletion",
       [](FileSystem& fs) { return error_of(fs.open_for_delete("C:\\Kept")); }, 5},
      {"open a missing file",
       [](FileSystem& fs) { return error_of(fs.open_for_delete("C:\\Temp\\c.txt")); }, 2},
      {"delete a folder with children", open_and_delete("C:\\Temp", DeleteMode::ignore_read_only),
       145},
      {"delete a read-only file plainly", open_and_delete("C:\\Temp\\ro.txt", DeleteMode::plain),
       5},
      {"delete a drive root", open_and_delete("C:\\", DeleteMode::plain), 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(fs()), c.code) << c.name;
  }
  // Nothing was removed by the refusals.
  EXPECT_TRUE(sim.files().exists("C:\\Temp\\ro.txt"));
  EXPECT_TRUE(sim.files().exists("C:\\Temp\\A.log"));
}

TEST_F(SimFileSystemTest, DeletesTheItemItselfNeverALinksTarget) {
  auto junction = fs().open_for_delete("C:\\Temp\\sys");
  ASSERT_OK(junction);
  // The junction was opened as itself, so its final path is its own place and not System32.
  EXPECT_EQ((*junction)->final_path().value(), "\\\\?\\C:\\Temp\\sys");
  ASSERT_OK((*junction)->remove(DeleteMode::plain));
  EXPECT_FALSE(sim.files().exists("C:\\Temp\\sys"));
  EXPECT_TRUE(sim.files().exists("C:\\Windows\\System32\\kernel32.dll"));

  // The junction was deleted above and is put back, since the next open goes through it.
  ASSERT_OK(sim.files().put("C:\\Temp\\sys", SimFileInfo::junction_to("C:\\Windows\\System32")));
  // A link on the way is followed: the final path is where the item really is.
  auto inside = fs().open_for_delete("c:/temp/SYS/KERNEL32.DLL");
  ASSERT_OK(inside);
  // Besides the real folder, the final path carries the stored case of the name, not the one the
  // caller typed.
  EXPECT_EQ((*inside)->final_path().value(), "\\\\?\\C:\\Windows\\System32\\kernel32.dll");

  auto share = fs().open_for_delete("\\\\?\\UNC\\server\\share\\X.TMP");
  ASSERT_OK(share);
  EXPECT_EQ((*share)->final_path().value(), "\\\\?\\UNC\\server\\share\\x.tmp");
  ASSERT_OK((*share)->remove(DeleteMode::plain));
  // The handle outlives its item: once the item is deleted, asking where it lies gives 2.
  EXPECT_EQ(error_of((*share)->final_path()), 2u);
}

TEST_F(SimFileSystemTest, IgnoringReadOnlyDeletesAReadOnlyFile) {
  auto item = fs().open_for_delete("C:\\Temp\\ro.txt");
  ASSERT_OK(item);
  // A refused deletion leaves the handle usable, so the same handle can try again with the other
  // mode.
  EXPECT_EQ(error_of((*item)->remove(DeleteMode::plain)), 5u);
  ASSERT_OK((*item)->remove(DeleteMode::ignore_read_only));
  EXPECT_FALSE(sim.files().exists("C:\\Temp\\ro.txt"));
  // Deleting twice through one handle reports the item as missing; it does not count as a second
  // success.
  EXPECT_EQ(error_of((*item)->remove(DeleteMode::ignore_read_only)), 2u);
}

TEST_F(SimFileSystemTest, MetadataFollowsALinkOnlyWhenAsked) {
  auto link = fs().metadata("C:\\Temp\\note", LinkMode::no_follow);
  ASSERT_OK(link);
  EXPECT_TRUE(link->is_reparse_point());
  // The link's own size is 0; the 7 below is the size of b.txt, found by following the relative
  // target.
  EXPECT_EQ(link->size, 0u);
  auto target = fs().metadata("C:\\Temp\\note", LinkMode::follow);
  ASSERT_OK(target);
  EXPECT_FALSE(target->is_reparse_point());
  EXPECT_EQ(target->size, 7u);
  auto folder = fs().metadata("C:\\Temp\\sys", LinkMode::follow);
  ASSERT_OK(folder);
  EXPECT_TRUE(folder->is_directory());
  // Following ends at the real folder, so the reparse mark of the junction is gone from the
  // answer.
  EXPECT_FALSE(folder->is_reparse_point());
  EXPECT_EQ(fs().metadata("C:\\PROGRA~1\\LONGNA~1.TXT", LinkMode::no_follow).value().size, 3u);
}

TEST_F(SimFileSystemTest, FullLongAndShortForms) {
  struct Case {
    const char* path;
    // Worked out from the text alone: the caller's case stays, and . and .. are folded even where
    // the folder x does not exist. Going above the root stops at the root, so C:\a\..\..\b gives
    // C:\b.
    const char* full;
    const char* long_form;  // nullptr: not asked (the path does not exist)
    // Parts without a short name keep their long one, as Temp and sys do. Neither form resolves a
    // junction on the way.
    const char* short_form;
  };
  const Case cases[] = {
      {"c:/program files/long name file.txt", "c:\\program files\\long name file.txt",
       "C:\\Program Files\\Long name file.txt", "C:\\PROGRA~1\\LONGNA~1.TXT"},
      {"C:\\PROGRA~1\\.\\x\\..\\LONGNA~1.TXT", "C:\\PROGRA~1\\LONGNA~1.TXT",
       "C:\\Program Files\\Long name file.txt", "C:\\PROGRA~1\\LONGNA~1.TXT"},
      {"C:\\temp\\SYS\\kernel32.DLL", "C:\\temp\\SYS\\kernel32.DLL", "C:\\Temp\\sys\\kernel32.dll",
       "C:\\Temp\\sys\\kernel32.dll"},
      {"C:", "C:\\", "C:\\", "C:\\"},
      {"C:\\a\\..\\..\\b", "C:\\b", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fs().full_path(c.path).value(), c.full) << c.path;
    if (!c.long_form) continue;
    EXPECT_EQ(fs().long_path(c.path).value(), c.long_form) << c.path;
    EXPECT_EQ(fs().short_path(c.path).value(), c.short_form) << c.path;
  }
}

TEST_F(SimFileSystemTest, EachCallTakesAnInjectedError) {
  struct Case {
    const char* call;
    std::function<std::uint32_t(FileSystem&)> run;
  };
  // Builds a call on an opened item, so the faults for final_path and delete are met after the
  // open has gone through.
  auto item_call = [](bool final_path) {
    return [final_path](FileSystem& fs) -> std::uint32_t {
      auto item = fs.open_for_delete("C:\\Temp\\A.log");
      // Giving 0 makes a failed open visible: the first run expects 1117 and cannot match it.
      if (!item) return 0;  // the open must not fail here
      return final_path ? error_of((*item)->final_path())
                        : error_of((*item)->remove(DeleteMode::plain));
    };
  };
  const Case cases[] = {
      {"file_system.list_directory",
       [](FileSystem& fs) { return error_of(fs.list_directory("C:\\Temp")); }},
      {"file_system.metadata",
       [](FileSystem& fs) { return error_of(fs.metadata("C:\\Temp", LinkMode::follow)); }},
      {"file_system.full_path", [](FileSystem& fs) { return error_of(fs.full_path("C:\\Temp")); }},
      {"file_system.long_path", [](FileSystem& fs) { return error_of(fs.long_path("C:\\Temp")); }},
      {"file_system.short_path",
       [](FileSystem& fs) { return error_of(fs.short_path("C:\\Temp")); }},
      {"file_system.open_for_delete",
       [](FileSystem& fs) { return error_of(fs.open_for_delete("C:\\Temp\\A.log")); }},
      {"file_system.final_path", item_call(true)},
      {"file_system.delete", item_call(false)},
  };
  for (const Case& c : cases) {
    // Arms a single failure, which the first run uses up; the second run shows that the call works
    // again.
    sim.fail_next(c.call, 1117);
    EXPECT_EQ(c.run(fs()), 1117u) << c.call;
    EXPECT_EQ(c.run(fs()), 0u) << c.call;  // spent
    // The delete row's second run really removes A.log, so it is put back for whatever row
    // follows.
    ASSERT_OK(sim.files().put("C:\\Temp\\A.log", {.size = 1}));
  }
  // The subject is the path as the caller wrote it.
  sim.add_fault({.call = "file_system.*", .path = "C:\\Temp\\Zeta", .code = 5, .times = 1});
  EXPECT_EQ(error_of(fs().list_directory("C:\\Temp")), 0u);
  EXPECT_EQ(error_of(fs().list_directory("c:\\temp\\zeta")), 5u);
}

using base::testing_support::bytes_of;

TEST_F(SimFileSystemTest, ReadsContentAndLinksOnlyWhenAsked) {
  SimFileInfo text;
  text.content = "payload";
  // Set by hand to the length of "payload", since the struct is filled in field by field.
  text.size = 7;
  ASSERT_OK(sim.files().put("C:\\Data\\a.txt", text));
  ASSERT_OK(sim.files().put("C:\\Data\\link", SimFileInfo::symlink_to("C:\\Data\\a.txt")));
  EXPECT_EQ(read_file(fs(), "C:\\Data\\link", 100).value(), "payload");
  // 4395 says that a reparse point was met: with no_follow a link is refused, not read as an empty
  // file.
  EXPECT_EQ(error_of(read_file(fs(), "C:\\Data\\link", 100, LinkMode::no_follow)), 4395u);
  EXPECT_EQ(error_of(fs().open_for_read("C:\\Temp\\sys", LinkMode::no_follow)), 4395u);
  EXPECT_EQ(error_of(fs().open_for_read("C:\\Temp\\held.db", LinkMode::follow)), 32u);
  // A file seeded by its size alone reads as that many NUL bytes.
  EXPECT_EQ(read_file(fs(), "C:\\Temp\\b.txt", 100).value(), std::string(7, '\0'));
  // What an overwrite wrote is what a read sees.
  auto written = fs().open_for_overwrite("C:\\Data\\a.txt");
  ASSERT_OK(written);
  // Writes from the start and does not cut the file: three bytes over "payload" leave "PAYload".
  ASSERT_OK((*written)->write(bytes_of("PAY")));
  // Closes the writing handle before the file is opened again to be read.
  written->reset();
  EXPECT_EQ(read_file(fs(), "C:\\Data\\a.txt", 100).value(), "PAYload");
}

// The handles that write over and delete a file count its names, as GetFileInformationByHandle
// does: the file they hold, whichever name opened it.
TEST_F(SimFileSystemTest, TheOpenHandlesCountTheFilesNames) {
  // A second name for the same file, not a copy: both names must report a count of 2, whichever
  // one was opened.
  ASSERT_OK(sim.files().add_hard_link("C:\\Windows\\System32\\kernel32.dll", "C:\\Temp\\k.dll"));
  for (std::string_view path :
       {"C:\\Temp\\k.dll", "C:\\Windows\\System32\\kernel32.dll", "C:\\Temp\\b.txt"}) {
    const std::uint32_t names = path == "C:\\Temp\\b.txt" ? 1 : 2;
    auto writable = fs().open_for_overwrite(path);
    ASSERT_OK(writable);
    EXPECT_EQ((*writable)->link_count().value(), names) << path;
    // Dropped before the same file is opened for deletion, so the two handles never overlap.
    writable->reset();
    auto deletable = fs().open_for_delete(path);
    ASSERT_OK(deletable);
    EXPECT_EQ((*deletable)->link_count().value(), names) << path;
  }
  // A folder has one name.
  EXPECT_EQ(fs().open_for_delete("C:\\Temp\\Zeta").value()->link_count().value(), 1u);
  auto item = fs().open_for_delete("C:\\Temp\\k.dll");
  ASSERT_OK(item);
  // Fails the count alone. The handle stays good, and the deletion below goes through it.
  sim.fail_next("file_system.link_count", 1117);
  EXPECT_EQ(error_of((*item)->link_count()), 1117u);
  // One name gone, the other counts itself alone.
  ASSERT_OK((*item)->remove(DeleteMode::plain));
  EXPECT_EQ(
      fs().open_for_overwrite("C:\\Windows\\System32\\kernel32.dll").value()->link_count().value(),
      1u);
}

TEST_F(SimFileSystemTest, ReplaceSwapsALinkForAFileAndLeavesItsTargetAlone) {
  // The name note stops being a link and becomes a file of its own. Had the write followed the
  // link, b.txt would no longer have its 7 bytes.
  ASSERT_OK(fs().replace_file("C:\\Temp\\note", bytes_of("new")));
  auto note = sim.files().stat("C:\\Temp\\note");
  ASSERT_OK(note);
  EXPECT_EQ(note->kind, SimFileKind::file);
  EXPECT_EQ(read_file(fs(), "C:\\Temp\\note", 10).value(), "new");
  EXPECT_EQ(sim.files().stat("C:\\Temp\\b.txt")->size, 7u);
  // Refusals leave no temporary file behind; a failed write removes the one it made.
  EXPECT_EQ(error_of(fs().replace_file("C:\\Temp\\ro.txt", bytes_of("x"))), 5u);
  EXPECT_EQ(error_of(fs().replace_file("C:\\Temp\\held.db", bytes_of("x"))), 32u);
  EXPECT_EQ(error_of(fs().replace_file("C:\\Temp\\Zeta", bytes_of("x"))), 5u);
  EXPECT_EQ(error_of(fs().replace_file("C:\\Nowhere\\x", bytes_of("x"))), 3u);
  sim.fail_next("file_system.replace", 1117);
  EXPECT_EQ(error_of(fs().replace_file("C:\\Temp\\A.log", bytes_of("x"))), 1117u);
  const std::vector<DirectoryEntry> listed = fs().list_directory("C:\\Temp").value();
  for (const DirectoryEntry& entry : listed) {
    // No .tmp file is seeded in C:\Temp, so one found here was left over from a replace that
    // failed.
    EXPECT_FALSE(entry.name.ends_with(".tmp")) << entry.name;
  }
  // A missing file is made.
  ASSERT_OK(fs().replace_file("C:\\Temp\\fresh.json", bytes_of("{}")));
  EXPECT_EQ(read_file(fs(), "C:\\Temp\\fresh.json", 10).value(), "{}");
}

// Through a folder's handle a link at the name is read as itself (refused), and replaced as
// itself: what it points to keeps its bytes.
TEST_F(SimFileSystemTest, AnOpenFolderReadsNoLinkAndReplacesOneAsItself) {
  auto temp = fs().open_folder("C:\\Temp");
  ASSERT_TRUE(temp);
  // Reading through a folder handle takes no link mode, and a link is refused as it would be with
  // no_follow.
  EXPECT_EQ(error_of((*temp)->open_file_for_read("note")), kErrorReparsePointEncountered);
  EXPECT_EQ(error_of((*temp)->open_file_for_read("held.db")), 32u);
  EXPECT_EQ(error_of((*temp)->replace_file("held.db", bytes_of("x"))), 32u);
  ASSERT_OK((*temp)->replace_file("note", bytes_of("new")));
  EXPECT_EQ(sim.files().stat("C:\\Temp\\note")->kind, SimFileKind::file);
  EXPECT_EQ(read_file(fs(), "C:\\Temp\\note", 10).value(), "new");
  EXPECT_EQ(sim.files().stat("C:\\Temp\\b.txt")->size, 7u);
  // The folder handle's calls answer to the same fault names as the calls that take a path, so one
  // injected fault can reach either.
  sim.fail_next("file_system.replace", 1117);
  EXPECT_EQ(error_of((*temp)->replace_file("A.log", bytes_of("x"))), 1117u);
  sim.fail_next("file_system.open_read", 23);
  EXPECT_EQ(error_of((*temp)->open_file_for_read("A.log")), 23u);
}

TEST_F(SimFileSystemTest, ReadCallsTakeInjectedErrors) {
  sim.fail_next("file_system.open_read", 1117);
  EXPECT_EQ(error_of(fs().open_for_read("C:\\Temp\\A.log", LinkMode::follow)), 1117u);
  sim.fail_next("file_system.read", 23);
  // The fault is on the read, so the open succeeds first and the error comes from the step after
  // it.
  EXPECT_EQ(error_of(read_file(fs(), "C:\\Temp\\A.log", 10)), 23u);
  // A.log was seeded with a size of 1 and no content, so it reads as a single NUL.
  EXPECT_EQ(read_file(fs(), "C:\\Temp\\A.log", 10).value(), std::string(1, '\0'));
}

// Links at and above an open folder: refused when they are there as it is opened, and an item or
// folder whose way gains a link once open is refused rather than reached through the link.
TEST_F(SimFileSystemTest, OpenFoldersAndMovesNeverGoThroughALink) {
  SimFileTree& files = sim.files();
  ASSERT_OK(files.put("C:\\Temp\\Zeta\\x.lnk", {.size = 1}));
  ASSERT_OK(files.put("C:\\Temp\\Into", SimFileInfo::folder()));
  // The junction itself is refused as a folder to open; a junction further up the path, as below,
  // is not.
  EXPECT_EQ(error_of(fs().open_folder("C:\\Temp\\sys")), kErrorReparsePointEncountered);
  // Through a junction on the way the folder opens, but its final path says where it lies, so the
  // checked open refuses it.
  ASSERT_OK(files.put("C:\\Windows\\System32\\drivers", SimFileInfo::folder()));
  EXPECT_TRUE(fs().open_folder("C:\\Temp\\sys\\drivers"));
  // The checked open compares the path asked for with where the folder really lies, and so catches
  // what the plain open lets through.
  EXPECT_EQ(error_of(open_folder_checked(fs(), "C:\\Temp\\sys\\drivers")),
            kErrorReparsePointEncountered);
  // First the item lies behind a junction, then, in the next check, the destination is one. A move
  // has to check both ends.
  EXPECT_EQ(error_of(move_checked(fs(), "C:\\Temp\\sys\\kernel32.dll", "C:\\Temp\\Into",
                                  "kernel32.dll")),
            kErrorReparsePointEncountered);
  EXPECT_EQ(error_of(move_checked(fs(), "C:\\Temp\\Zeta\\x.lnk", "C:\\Temp\\sys",
                                  "x.lnk")),
            kErrorReparsePointEncountered);

  struct Case {
    std::string name;
    std::string swapped;  // swapped for a junction to System32 once both are open
  };
  for (const Case& c : {Case{"the item's folder", "C:\\Temp\\Zeta"},
                        Case{"the destination", "C:\\Temp\\Into"}}) {
    SCOPED_TRACE(c.name);
    // Both handles are opened while the paths are still clean. What is tested is a swap after the
    // checks have passed.
    auto item = open_for_delete_checked(fs(), "C:\\Temp\\Zeta\\x.lnk");
    ASSERT_TRUE(item);
    auto into = open_folder_checked(fs(), "C:\\Temp\\Into");
    ASSERT_TRUE(into);
    // Moves the real folder aside under a -real name and puts a junction to System32 in its place.
    ASSERT_OK(files.rename(c.swapped, c.swapped + "-real"));
    ASSERT_OK(files.put(c.swapped, SimFileInfo::junction_to("C:\\Windows\\System32")));
    // The item's own way now leads nowhere (2) or the destination is a link (4395).
    EXPECT_NE(error_of((*item)->move_into(**into, "x.lnk")), 0u);
    // Only when the destination was swapped does its handle meet a link. In the other row Into is
    // untouched, and these calls would succeed.
    if (c.swapped == "C:\\Temp\\Into") {
      EXPECT_EQ(error_of((*into)->create_folder("made")), kErrorReparsePointEncountered);
      EXPECT_EQ(error_of((*into)->set_attributes(kAttributeHidden)),
                kErrorReparsePointEncountered);
      EXPECT_EQ(error_of((*into)->replace_file("kernel32.dll", bytes_of("x"))),
                kErrorReparsePointEncountered);
      EXPECT_EQ(error_of((*into)->open_file_for_read("kernel32.dll")),
                kErrorReparsePointEncountered);
    }
    // System32 is what the junction leads to, so anything changed there means a call went through
    // the link: a new entry, a new size of kernel32.dll, or the hidden attribute.
    EXPECT_FALSE(files.exists("C:\\Windows\\System32\\x.lnk"));
    EXPECT_FALSE(files.exists("C:\\Windows\\System32\\made"));
    EXPECT_EQ(files.stat("C:\\Windows\\System32\\kernel32.dll")->size, 500u);
    EXPECT_EQ(files.stat("C:\\Windows\\System32")->attributes & kAttributeHidden, 0u);
    // Puts the real folder back, so the next row and the checks after the loop start from the
    // seeded tree.
    ASSERT_OK(files.remove(c.swapped));
    ASSERT_OK(files.rename(c.swapped + "-real", c.swapped));
  }
  // Unswapped, the same move goes; a folder made through the handle is opened as made.
  auto into = open_folder_checked(fs(), "C:\\Temp\\Into");
  ASSERT_TRUE(into);
  // Gives back an open folder, so the caller need not open it again by path.
  auto made = (*into)->create_folder("Made");
  ASSERT_TRUE(made);
  EXPECT_EQ((*made)->final_path().value(), "\\\\?\\C:\\Temp\\Into\\Made");
  // The last argument is the new name: x.lnk arrives as y.lnk, so a move can rename as well.
  ASSERT_OK(move_checked(fs(), "C:\\Temp\\Zeta\\x.lnk", "C:\\Temp\\Into\\Made", "y.lnk"));
  EXPECT_TRUE(files.exists("C:\\Temp\\Into\\Made\\y.lnk"));
  EXPECT_FALSE(files.exists("C:\\Temp\\Zeta\\x.lnk"));
}

TEST(SimFileSystemImage, ContentLoadsAndDumpsAsTextOrBase64) {
  constexpr std::string_view kImage = R"({"files": {
    "C:\\p\\Local State": {"content": "{\"profile\": {}}"},
    "C:\\p\\icon.png": {"content_base64": "iVBORw0K/w=="},
    "C:\\p\\sized.bin": {"size": 3}
  }})";
  auto sim = SimMachine::from_image(kImage);
  ASSERT_TRUE(sim) << sim.error();
  FileSystem& fs = sim->machine().file_system();
  EXPECT_EQ(read_file(fs, "C:\\p\\Local State", 100).value(), "{\"profile\": {}}");
  // The seven bytes hold 0xFF, which is never valid in UTF-8. Such content cannot be dumped as
  // text and stays base64.
  EXPECT_EQ(read_file(fs, "C:\\p\\icon.png", 100).value(), "\x89PNG\r\n\xFF");
  EXPECT_EQ(fs.metadata("C:\\p\\icon.png", LinkMode::follow)->size, 7u);
  const std::string dumped = sim->dump_image();
  EXPECT_THAT(dumped, HasSubstr(R"("content": "{\"profile\": {}}")"));
  EXPECT_THAT(dumped, HasSubstr(R"("content_base64": "iVBORw0K/w==")"));
  // The image gave no size for Local State. It comes from the content: {"profile": {}} is 15 bytes
  // long.
  EXPECT_THAT(dumped, HasSubstr(R"("size": 15)"));
  auto again = SimMachine::from_image(dumped);
  ASSERT_TRUE(again) << again.error();
  // The dump writes the size next to the content, so this also shows that the loader accepts the
  // two together when they agree.
  EXPECT_EQ(again->dump_image(), dumped);
  for (std::string_view bad :
       {R"({"files": {"C:\\x": {"content": "ab", "size": 3}}})",
        R"({"files": {"C:\\x": {"content": "a", "content_base64": "YQ=="}}})",
        R"({"files": {"C:\\x": {"content_base64": "***"}}})",
        R"({"files": {"C:\\x": {"directory": true, "content": "a"}}})"}) {
    // Refused are a size that disagrees with the content (3 for two characters), both content
    // forms at once, text that is not base64, and content on a folder.
    EXPECT_FALSE(SimMachine::from_image(bad)) << bad;
  }
}

TEST(SimEnvironmentText, AMarkedValueIsRefusedOnlyByTheStrictRead) {
  SimMachine sim;
  Environment& env = sim.machine().environment();
  ASSERT_OK(env.set("LOCALAPPDATA", "C:\\Users\\P"));
  // Marks the value as holding something that is not Unicode. The name matches whatever its case.
  sim.environment().mark_not_unicode("localappdata");
  EXPECT_EQ(error_of(env.get_strict("LOCALAPPDATA")), 1113u);
  // The plain read still answers, with a replacement character (EF BF BD in UTF-8) where the bad
  // part stands; a caller that must not act on an altered value needs the strict read.
  EXPECT_EQ(env.get("LOCALAPPDATA").value(), "C:\\Users\\P\xEF\xBF\xBD");
  // A variable that is not set is no error even for the strict read; it is a success without a
  // value.
  EXPECT_EQ(env.get_strict("MISSING").value(), std::nullopt);
  // Setting a new value clears the mark, so the strict read works again.
  ASSERT_OK(env.set("LOCALAPPDATA", "C:\\Users\\Q"));
  EXPECT_EQ(env.get_strict("LOCALAPPDATA").value(), "C:\\Users\\Q");
}

TEST(SimFileSystemImage, NewMembersLoadAndDumpBack) {
  constexpr std::string_view kImage = R"({"files": {
    "C:\\Program Files": {"directory": true, "short_name": "PROGRA~1"},
    "C:\\Secret": {"directory": true, "deny_list": true},
    "C:\\Kept": {"directory": true, "deny_delete": true},
    "C:\\Temp\\held.db": {"locked": true}
  }})";
  auto sim = SimMachine::from_image(kImage);
  ASSERT_TRUE(sim) << sim.error();
  FileSystem& fs = sim->machine().file_system();
  // The loaded members must take effect and not merely be stored, so the refusals are tried before
  // the dump is compared.
  EXPECT_EQ(error_of(fs.list_directory("C:\\Secret")), 5u);
  EXPECT_EQ(error_of(fs.open_for_delete("C:\\Kept")), 5u);
  EXPECT_EQ(error_of(fs.open_for_delete("C:\\Temp\\held.db")), 32u);
  EXPECT_EQ(fs.long_path("C:\\progra~1").value(), "C:\\Program Files");
  const std::string dumped = sim->dump_image();
  EXPECT_THAT(dumped, HasSubstr("\"short_name\": \"PROGRA~1\""));
  EXPECT_THAT(dumped, HasSubstr("\"deny_list\": true"));
  EXPECT_THAT(dumped, HasSubstr("\"deny_delete\": true"));
  auto again = SimMachine::from_image(dumped);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->dump_image(), dumped);
  // Compares the trees themselves as well, since a member missing from both dumps would leave the
  // texts equal.
  EXPECT_EQ(again->files().entries(), sim->files().entries());

  auto wrong = SimMachine::from_image(R"({"files": {"C:\\x": {"short_name": 1}}})");
  ASSERT_FALSE(wrong);
  // The message names the member, so whoever wrote the image can find the wrong value.
  EXPECT_THAT(wrong.error(), HasSubstr("member `short_name` has the wrong type"));
}

}  // namespace
}  // namespace pelmor::windows::sim
