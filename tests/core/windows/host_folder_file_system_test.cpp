// The host build's file system over a real folder reached as a drive letter.
#include "core/windows/host/host_folder_file_system.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/temp_folder.hpp"

namespace pelmor::windows::host {
namespace {

using pelmor::testing::TempFolder;
using pelmor::testing::write_text;
using ::testing::UnorderedElementsAre;

// Every case starts with a fresh temporary folder served as drive X:, calls the file system with
// Windows paths, and confirms the effect on the host through std::filesystem. Failures are
// compared as Windows error numbers, which error_of takes out of any result. Opening for deletion
// yields a handle that names, counts and removes one item, and the cases use it again after a
// refusal and after a removal.
template <class T>
std::uint32_t error_of(const base::Result<T, WindowsError>& result) {
  // Zero stands for success, so a call that succeeds unexpectedly also fails a comparison with an
  // error number.
  return result ? 0 : result.error().win32_code();
}

class HostFolderFileSystemTest : public ::testing::Test {
 protected:
  // Lays out one item for each rule: a plain file, a folder with a child, a folder that must not
  // be deleted, a file without write permission, and a link to a folder. The drive letter is given
  // in lower case while most paths use X:, so letters have to match without case.
  void SetUp() override {
    write_text(folder / "a.txt", "12345");
    write_text(folder / "sub" / "b.txt", "x");
    write_text(folder / "full" / "child", "x");
    write_text(folder / "ro.txt", "x");
    ::chmod((folder / "ro.txt").c_str(), 0444);
    std::filesystem::create_directory_symlink(folder / "sub", folder / "link");
    fs = make_host_folder_file_system(folder.path(), 'x');
  }

  // Declared before fs, so it is destroyed after it and the folder outlives the file system that
  // serves it.
  TempFolder folder;
  std::unique_ptr<FileSystem> fs;
};

TEST_F(HostFolderFileSystemTest, ListsWithEachEntrysData) {
  auto listed = fs->list_directory("X:\\");
  ASSERT_TRUE(listed) << listed.error().display();
  std::vector<std::string> names;
  for (const DirectoryEntry& entry : *listed) {
    names.push_back(entry.name);
    if (entry.name == "a.txt") {
      EXPECT_EQ(entry.size, 5u);
      EXPECT_FALSE(entry.is_directory());
      EXPECT_NE(entry.modified, 0u);
    }
    if (entry.name == "link") {
      // A link to a folder reports both properties, so code that walks a tree can recognise it and
      // avoid leaving the tree through it.
      EXPECT_TRUE(entry.is_directory());
      EXPECT_TRUE(entry.is_name_surrogate());
    }
    if (entry.name == "sub") {
      EXPECT_FALSE(entry.is_name_surrogate());
    }
    if (entry.name == "ro.txt") {
      EXPECT_EQ(entry.attributes, kAttributeReadOnly);
    }
  }
  // The checks in the loop run only for names that turn up, so this line also proves that none of
  // them was passed over.
  EXPECT_THAT(names, UnorderedElementsAre("a.txt", "sub", "full", "ro.txt", "link"));
  auto inside = fs->list_directory("x:/link");
  ASSERT_TRUE(inside) << inside.error().display();
  ASSERT_EQ(inside->size(), 1u);
  EXPECT_EQ((*inside)[0].name, "b.txt");

  EXPECT_TRUE(fs->metadata("X:\\link", LinkMode::no_follow).value().is_reparse_point());
  EXPECT_FALSE(fs->metadata("X:\\link", LinkMode::follow).value().is_reparse_point());
  // The .. step is resolved within the drive, and the size of 5 is that of "12345" in a.txt.
  EXPECT_EQ(fs->metadata("X:\\sub\\..\\a.txt", LinkMode::follow).value().size, 5u);
  EXPECT_EQ(fs->long_path("x:\\sub\\b.txt").value(), "x:\\sub\\b.txt");
}

TEST_F(HostFolderFileSystemTest, RefusesAsWindowsDoes) {
  EXPECT_EQ(error_of(fs->list_directory("X:\\a.txt")), 267u);
  // A missing folder gives 3 when it is listed. For metadata the missing part decides: 2 when only
  // the last name is absent, 3 when its parent or the drive is.
  EXPECT_EQ(error_of(fs->list_directory("X:\\none")), 3u);
  EXPECT_EQ(error_of(fs->metadata("X:\\none.txt", LinkMode::follow)), 2u);
  EXPECT_EQ(error_of(fs->metadata("X:\\none\\x.txt", LinkMode::follow)), 3u);
  EXPECT_EQ(error_of(fs->metadata("C:\\a.txt", LinkMode::follow)), 3u);
  EXPECT_EQ(error_of(fs->open_for_delete("X:\\none.txt")), 2u);
  EXPECT_EQ(error_of(fs->long_path("X:\\none.txt")), 2u);
  auto full = fs->open_for_delete("X:\\full");
  ASSERT_TRUE(full);
  // Ignoring the read-only attribute does not extend to contents: a folder with a child is still
  // refused, and the child stays.
  EXPECT_EQ(error_of((*full)->remove(DeleteMode::ignore_read_only)), 145u);
  EXPECT_TRUE(std::filesystem::exists(folder / "full" / "child"));
}

TEST_F(HostFolderFileSystemTest, DeletesTheItemItself) {
  auto through = fs->open_for_delete("X:\\link\\b.txt");
  ASSERT_TRUE(through);
  // Links along the way are resolved, so link\b.txt is reported under sub. A link in last place is
  // not followed, so the handle opened below stands for the link and its removal leaves the
  // target's file alone.
  EXPECT_EQ((*through)->final_path().value(), "\\\\?\\X:\\sub\\b.txt");

  auto link = fs->open_for_delete("X:\\link");
  ASSERT_TRUE(link);
  EXPECT_EQ((*link)->final_path().value(), "\\\\?\\X:\\link");
  ASSERT_TRUE((*link)->remove(DeleteMode::plain));
  // is_symlink looks at the link itself, whereas exists would follow it to its target.
  EXPECT_FALSE(std::filesystem::is_symlink(folder / "link"));
  EXPECT_TRUE(std::filesystem::exists(folder / "sub" / "b.txt"));

  auto read_only = fs->open_for_delete("X:\\ro.txt");
  ASSERT_TRUE(read_only);
  EXPECT_EQ(error_of((*read_only)->remove(DeleteMode::plain)), 5u);
  EXPECT_TRUE(std::filesystem::exists(folder / "ro.txt"));
  // The refused attempt leaves the handle usable, so the same one can delete with the other mode.
  // Once the file is gone, a further removal through it answers 2.
  ASSERT_TRUE((*read_only)->remove(DeleteMode::ignore_read_only));
  EXPECT_FALSE(std::filesystem::exists(folder / "ro.txt"));
  EXPECT_EQ(error_of((*read_only)->remove(DeleteMode::plain)), 2u);
}

// A file's second name counts through either handle; a folder has one name, as on Windows.
TEST_F(HostFolderFileSystemTest, TheHandlesCountTheFilesNames) {
  std::filesystem::create_hard_link(folder / "a.txt", folder / "sub" / "again.txt");
  for (const char* path : {"X:\\a.txt", "X:\\sub\\again.txt"}) {
    auto writable = fs->open_for_overwrite(path);
    ASSERT_TRUE(writable) << writable.error().display();
    EXPECT_EQ((*writable)->link_count().value(), 2u) << path;
    auto deletable = fs->open_for_delete(path);
    ASSERT_TRUE(deletable) << deletable.error().display();
    EXPECT_EQ((*deletable)->link_count().value(), 2u) << path;
  }
  EXPECT_EQ(fs->open_for_overwrite("X:\\sub\\b.txt").value()->link_count().value(), 1u);
  // On many host file systems a folder's own link count exceeds 1 because of its "." entry, so
  // that number cannot be passed on as it is.
  EXPECT_EQ(fs->open_for_delete("X:\\full").value()->link_count().value(), 1u);
}

}  // namespace
}  // namespace pelmor::windows::host
