// The real file system under Wine and Windows, in a fresh temporary folder: short names, held
// files, folders that are not empty, read-only refusals, paths past 260 units and the deletion of
// a link itself. Wine 8 makes no links (CreateSymbolicLinkW reports success and creates nothing)
// and refuses FileDispositionInfoEx with 87; those steps accept either answer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>

#include "core/base/utf.hpp"
#include "core/windows/real_machine.hpp"
#include "core/windows/tree_removal.hpp"
#include "support/link_maker.hpp"
#include "support/temp_folder.hpp"
#include "support/text_bytes.hpp"

namespace pelmor::windows {
namespace {

using pelmor::testing::TempFolder;
using pelmor::testing::write_text;
using ::testing::HasSubstr;

// Tests the file system facility against the system it runs on, with a temporary folder for each
// test. All tests share one real machine, built on the first call of this function and kept until
// the program ends. They set up files with the standard library or direct Win32 calls, act through
// the facility, and compare the Win32 error numbers it reports. Where a system can't make links,
// the test is skipped or ends early.
FileSystem& real_fs() {
  static Machine machine = make_real_machine();
  return machine.file_system();
}

// On Windows a wchar_t is one UTF-16 unit, so the units can be copied one by one. A unit without
// its partner would be replaced, not reported.
std::string utf8(const std::filesystem::path& path) {
  const std::wstring wide = path.wstring();
  return base::utf16_to_utf8_lossy(std::u16string(wide.begin(), wide.end()));
}

// Folds a result into one number, with 0 for success, so that a refusal can be checked in one line
// and an unexpected success shows up as 0.
template <class T>
std::uint32_t error_of(const base::Result<T, WindowsError>& result) {
  return result ? 0 : result.error().win32_code();
}

std::string upper(std::string text) {
  // Used to compare paths whose case the system may change. The unsigned char parameter matters,
  // because std::toupper is undefined for negative values.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// Keeps the order of the listing, which the system decides, so a test with several entries has to
// compare without order.
std::vector<std::string> names(const std::vector<DirectoryEntry>& entries) {
  std::vector<std::string> list;
  for (const DirectoryEntry& entry : entries) list.push_back(entry.name);
  return list;
}

TEST(RealFileSystem, ListsEntriesWithTheirDataAndNoDots) {
  TempFolder folder;
  write_text(folder / "data.bin", "12345");
  std::filesystem::create_directories(folder / "sub");
  auto listed = real_fs().list_directory(utf8(folder.path()));
  ASSERT_TRUE(listed) << listed.error().display();
  EXPECT_THAT(names(*listed), ::testing::UnorderedElementsAre("data.bin", "sub"));
  for (const DirectoryEntry& entry : *listed) {
    EXPECT_FALSE(entry.name_replaced);
    EXPECT_FALSE(entry.is_name_surrogate());
    EXPECT_NE(entry.modified, 0u);
    if (entry.name == "data.bin") {
      EXPECT_EQ(entry.size, 5u);
      EXPECT_FALSE(entry.is_directory());
    } else {
      EXPECT_TRUE(entry.is_directory());
    }
  }
  auto file = real_fs().metadata(utf8(folder / "data.bin"), LinkMode::follow);
  ASSERT_TRUE(file) << file.error().display();
  EXPECT_EQ(file->size, 5u);
  // 267 says that the path is not a folder.
  EXPECT_EQ(error_of(real_fs().list_directory(utf8(folder / "data.bin"))), 267u);
  // Listing looks inside the folder, so a missing one is already a missing path, 3. Metadata of
  // the same path answers 2 as only the last component is missing, and 3 once its parent is
  // missing too.
  EXPECT_EQ(error_of(real_fs().list_directory(utf8(folder / "missing"))), 3u);
  EXPECT_EQ(error_of(real_fs().metadata(utf8(folder / "missing"), LinkMode::no_follow)), 2u);
  EXPECT_EQ(error_of(real_fs().metadata(utf8(folder / "missing" / "x"), LinkMode::no_follow)), 3u);
}

TEST(RealFileSystem, ShortNamesResolveBothWays) {
  TempFolder folder;
  const auto file = folder / "Long name file.text";
  write_text(file, "x");
  auto short_form = real_fs().short_path(utf8(file));
  ASSERT_TRUE(short_form) << short_form.error().display();
  const std::string short_name = short_form->substr(short_form->rfind('\\') + 1);
  // The long name has spaces and an extension of four letters, so it needs a generated short name.
  // Such a name has at most 8 + 1 + 3 = 12 characters.
  EXPECT_THAT(short_name, HasSubstr("~"));
  EXPECT_LE(short_name.size(), 12u);
  auto long_form = real_fs().long_path(*short_form);
  ASSERT_TRUE(long_form) << long_form.error().display();
  auto long_folder = real_fs().long_path(utf8(folder.path()));
  ASSERT_TRUE(long_folder) << long_folder.error().display();
  // The temporary folder's own path may hold short names, so the expected path starts from its
  // long form.
  EXPECT_EQ(upper(*long_form), upper(*long_folder + "\\Long name file.text"));
  EXPECT_TRUE(real_fs().metadata(*short_form, LinkMode::no_follow));
  auto listed = real_fs().list_directory(utf8(folder.path()));
  ASSERT_TRUE(listed) << listed.error().display();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(upper((*listed)[0].short_name), upper(short_name));
  // `x` does not exist: the path is worked out as text, dropping `x/..` and turning the slashes
  // round without looking at the disk.
  auto full = real_fs().full_path(utf8(folder.path()) + "/x/../Long name file.text");
  ASSERT_TRUE(full) << full.error().display();
  EXPECT_EQ(*full, utf8(file));
}

TEST(RealFileSystem, DeletesThroughTheHandleWithWindowsRefusals) {
  TempFolder folder;
  const auto held = folder / "held.db";
  write_text(held, "x");
  {
    // The holder shares reading only, so opening for deletion is already refused with 32, a
    // sharing violation. It must be closed again, because the end of this test deletes the same
    // file.
    HANDLE holder = CreateFileW(held.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EXPECT_EQ(error_of(real_fs().open_for_delete(utf8(held))), 32u);
    CloseHandle(holder);
  }

  write_text(folder / "full" / "child.txt", "x");
  // A folder with something in it can be opened for deletion; the refusal, 145, comes only from
  // remove.
  auto full = real_fs().open_for_delete(utf8(folder / "full"));
  ASSERT_TRUE(full) << full.error().display();
  EXPECT_EQ(error_of((*full)->remove(DeleteMode::plain)), 145u);
  EXPECT_TRUE(std::filesystem::exists(folder / "full" / "child.txt"));

  const auto read_only = folder / "ro.txt";
  write_text(read_only, "x");
  ASSERT_TRUE(SetFileAttributesW(read_only.wstring().c_str(), FILE_ATTRIBUTE_READONLY));
  auto item = real_fs().open_for_delete(utf8(read_only));
  ASSERT_TRUE(item) << item.error().display();
  auto final_path = (*item)->final_path();
  ASSERT_TRUE(final_path) << final_path.error().display();
  EXPECT_TRUE(final_path->starts_with("\\\\?\\")) << *final_path;
  EXPECT_TRUE(upper(*final_path).ends_with("\\RO.TXT")) << *final_path;
  // The read-only flag likewise doesn't stop the open, only the plain deletion, with 5. The same
  // handle can then be used for a second attempt.
  EXPECT_EQ(error_of((*item)->remove(DeleteMode::plain)), 5u);
  EXPECT_TRUE(std::filesystem::exists(read_only));
  const std::uint32_t ignoring = error_of((*item)->remove(DeleteMode::ignore_read_only));
  // Wine 8 does not know FileDispositionInfoEx.
  EXPECT_TRUE(ignoring == 0 || ignoring == 87) << ignoring;
  // Closes the handle before looking, since a deleted file may keep its name until its last handle
  // is closed.
  item->reset();
  EXPECT_EQ(std::filesystem::exists(read_only), ignoring != 0);
  // Where the file survived, this takes the flag away so that it can be deleted later. Where it is
  // gone the call fails, and its result is not needed.
  SetFileAttributesW(read_only.wstring().c_str(), FILE_ATTRIBUTE_NORMAL);

  auto plain = real_fs().open_for_delete(utf8(held));
  ASSERT_TRUE(plain) << plain.error().display();
  ASSERT_TRUE((*plain)->remove(DeleteMode::plain));
  EXPECT_FALSE(std::filesystem::exists(held));
}

TEST(RealFileSystem, PathsPastTheOldLimitWork) {
  TempFolder folder;
  std::string path = utf8(folder.path());
  // Each round adds 41 characters, and the loop ends at the first length of 300 or more, well past
  // the 260 of MAX_PATH. CreateDirectoryW makes one level at a time, so every round creates its
  // own.
  while (path.size() < 300) {
    path += "\\" + std::string(40, 'd');
    // The `\\?\` prefix lifts the limit for these direct calls. The facility is given the same
    // path without it below and has to cope by itself.
    const std::wstring extended = L"\\\\?\\" + std::wstring(path.begin(), path.end());
    ASSERT_TRUE(CreateDirectoryW(extended.c_str(), nullptr)) << GetLastError();
  }
  const std::string file = path + "\\deep.txt";
  {
    const std::wstring extended = L"\\\\?\\" + std::wstring(file.begin(), file.end());
    HANDLE created =
        CreateFileW(extended.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(created, INVALID_HANDLE_VALUE) << GetLastError();
    DWORD written = 0;
    WriteFile(created, "abc", 3, &written, nullptr);
    CloseHandle(created);
  }
  auto listed = real_fs().list_directory(path);
  ASSERT_TRUE(listed) << listed.error().display();
  EXPECT_THAT(names(*listed), ::testing::ElementsAre("deep.txt"));
  auto data = real_fs().metadata(file, LinkMode::follow);
  ASSERT_TRUE(data) << data.error().display();
  EXPECT_EQ(data->size, 3u);
  auto long_form = real_fs().long_path(file);
  ASSERT_TRUE(long_form) << long_form.error().display();
  EXPECT_EQ(upper(*long_form), upper(file));
  auto item = real_fs().open_for_delete(file);
  ASSERT_TRUE(item) << item.error().display();
  auto final_path = (*item)->final_path();
  if (final_path) {
    EXPECT_GT(final_path->size(), 300u);
  } else {
    // Wine 8 reads an object's name into a buffer of MAX_PATH units and answers 234 past it.
    EXPECT_EQ(final_path.error().win32_code(), static_cast<std::uint32_t>(ERROR_MORE_DATA));
  }
  // Deletion goes through the handle, so it works even where the name could not be read back.
  ASSERT_TRUE((*item)->remove(DeleteMode::plain));
  EXPECT_EQ(error_of(real_fs().metadata(file, LinkMode::no_follow)), 2u);
}

TEST(RealFileSystem, ALinkIsDeletedItselfWhereLinksCanBeMade) {
  TempFolder folder;
  write_text(folder / "target" / "keep.txt", "x");
  const auto link = folder / "link";
  CreateSymbolicLinkW(link.wstring().c_str(), (folder / "target").wstring().c_str(),
                      SYMBOLIC_LINK_FLAG_DIRECTORY);
  // The call's own answer can't be relied on, so the listing decides whether there is a link to
  // test.
  auto listed = real_fs().list_directory(utf8(folder.path()));
  ASSERT_TRUE(listed) << listed.error().display();
  const std::vector<std::string> listed_names = names(*listed);
  if (std::find(listed_names.begin(), listed_names.end(), "link") == listed_names.end()) {
    GTEST_SKIP() << "this system made no symbolic link";
  }
  for (const DirectoryEntry& entry : *listed) {
    if (entry.name == "link") {
      // A name surrogate is a reparse point that stands for another place. Code that walks a tree
      // needs this mark to avoid going through the link.
      EXPECT_TRUE(entry.is_name_surrogate());
    }
  }
  auto item = real_fs().open_for_delete(utf8(link));
  ASSERT_TRUE(item) << item.error().display();
  // Had the link been followed, this would have met the target, a folder that isn't empty. The
  // kept file shows that only the link went.
  ASSERT_TRUE((*item)->remove(DeleteMode::plain));
  EXPECT_TRUE(std::filesystem::exists(folder / "target" / "keep.txt"));
}

TEST(RealFileSystem, ReplacingALinkReplacesTheLinkNotItsTarget) {
  TempFolder folder;
  write_text(folder / "target.json", "old");
  const auto link = folder / "Preferences";
  CreateSymbolicLinkW(link.wstring().c_str(), (folder / "target.json").wstring().c_str(), 0);
  auto listed = real_fs().list_directory(utf8(folder.path()));
  ASSERT_TRUE(listed) << listed.error().display();
  const std::vector<std::string> listed_names = names(*listed);
  if (std::find(listed_names.begin(), listed_names.end(), "Preferences") == listed_names.end()) {
    GTEST_SKIP() << "this system made no symbolic link";
  }
  // Opening without following refuses a link with 4395 instead of reading the link's data. The
  // next line reads the same path by following it and gets the target's text.
  EXPECT_EQ(error_of(real_fs().open_for_read(utf8(link), LinkMode::no_follow)), 4395u);
  EXPECT_EQ(read_file(real_fs(), utf8(link), 10).value(), "old");
  ASSERT_TRUE(real_fs().replace_file(utf8(link), base::testing_support::bytes_of("new")));
  // The same kind of open that was refused before now succeeds, so an ordinary file has taken the
  // link's place.
  EXPECT_EQ(read_file(real_fs(), utf8(link), 10, LinkMode::no_follow).value(), "new");
  EXPECT_EQ(read_file(real_fs(), utf8(folder / "target.json"), 10).value(), "old");
}

// The native calls relative to a folder's handle: an item moved through its handle into an open
// folder (and still named by it where it went), a folder made inside one and hidden through its
// own handle, the refusals of a taken name and of a name that is more than one component, and,
// where this system makes junctions, a junction refused as a folder and as a folder on the way.
// (Wine finds a folder handle's folder again by the name it was opened with, so the landing of a
// move in a folder renamed since it was opened is Windows' own and not shown here.)
TEST(RealFileSystem, MovesAndFoldersGoThroughTheirHandles) {
  namespace fs = std::filesystem;
  TempFolder folder;
  write_text(folder / "from" / "a.lnk", "a");
  write_text(folder / "from" / "b.lnk", "b");
  fs::create_directory(folder / "into");
  // The handle stays open across the move; its final path is read afterwards to see that it
  // follows the item to `into`.
  auto item = open_for_delete_checked(real_fs(), utf8(folder / "from" / "a.lnk"));
  ASSERT_TRUE(item) << item.error().display();
  auto into = open_folder_checked(real_fs(), utf8(folder / "into"));
  ASSERT_TRUE(into) << into.error().display();
  auto moved = (*item)->move_into(**into, "a.lnk");
  ASSERT_TRUE(moved) << moved.error().display();
  EXPECT_TRUE(fs::exists(folder / "into" / "a.lnk"));
  EXPECT_FALSE(fs::exists(folder / "from" / "a.lnk"));
  EXPECT_THAT(upper((*item)->final_path().value()), HasSubstr("\\INTO\\A.LNK"));
  item->reset();
  // Puts a second file under the old name, with other content, so that a wrongly replaced file
  // could be told from the one moved first.
  write_text(folder / "from" / "a.lnk", "again");
  auto taken = open_for_delete_checked(real_fs(), utf8(folder / "from" / "a.lnk"));
  ASSERT_TRUE(taken) << taken.error().display();
  // 183 means the name is taken: a move never replaces. 123 refuses a name with a separator, since
  // `..\a.lnk` would leave the folder whose handle was given.
  EXPECT_EQ(error_of((*taken)->move_into(**into, "a.lnk")), 183u);
  EXPECT_EQ(error_of((*taken)->move_into(**into, "..\\a.lnk")), 123u);
  taken->reset();
  EXPECT_EQ(read_file(real_fs(), utf8(folder / "into" / "a.lnk"), 10).value(), "a");

  auto made = (*into)->create_folder("Made");
  ASSERT_TRUE(made) << made.error().display();
  ASSERT_TRUE((*made)->set_attributes(kAttributeHidden));
  // Reads the attributes with a direct Win32 call, so the check doesn't rest on the facility that
  // set them.
  const DWORD attributes = GetFileAttributesW((folder / "into" / "Made").wstring().c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY),
            FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(error_of((*into)->create_folder("Made")), 183u);
  EXPECT_EQ(error_of((*into)->create_folder("..\\up")), 123u);
  EXPECT_FALSE(fs::exists(folder / "up"));
  made->reset();
  into->reset();
  EXPECT_EQ(error_of(real_fs().open_folder(utf8(folder / "from" / "b.lnk"))), 267u);

  fs::create_directories(folder / "elsewhere" / "inner");
  // Wine 8 makes no junctions: what ran so far is the test there.
  if (pelmor::testing::make_junction(folder / "elsewhere", folder / "link")) return;
  EXPECT_EQ(error_of(real_fs().open_folder(utf8(folder / "link"))), 4395u);
  // The plain open refuses a junction as the last component. Here it lies on the way to a real
  // folder, and the checked open has to refuse that as well.
  EXPECT_EQ(error_of(open_folder_checked(real_fs(), utf8(folder / "link" / "inner"))), 4395u);
  // The same rule holds for a move's destination: the file stays where it was and nothing appears
  // behind the junction.
  EXPECT_EQ(error_of(move_checked(real_fs(), utf8(folder / "from" / "b.lnk"),
                                  utf8(folder / "link" / "inner"), "b.lnk")),
            4395u);
  EXPECT_TRUE(fs::exists(folder / "from" / "b.lnk"));
  EXPECT_FALSE(fs::exists(folder / "elsewhere" / "inner" / "b.lnk"));
  // Removes the junction itself and leaves the folder it points to, so the later clean-up doesn't
  // meet it.
  RemoveDirectoryW((folder / "link").wstring().c_str());
}

TEST(RealEnvironment, AValueWithALoneSurrogateIsRefusedByTheStrictRead) {
  static Machine machine = make_real_machine();
  // 0xD800 is the first half of a surrogate pair with no second half after it, so the value has no
  // valid UTF-8 form.
  const wchar_t value[] = {L'C', L':', L'\\', 0xD800, 0};
  ASSERT_TRUE(SetEnvironmentVariableW(L"PELMOR_T_LONE", value));
  // The strict read reports 1113, no mapping for a character, instead of changing the value. The
  // ordinary read puts U+FFFD in its place, the bytes EF BF BD, so the result no longer names the
  // same path.
  EXPECT_EQ(error_of(machine.environment().get_strict("PELMOR_T_LONE")), 1113u);
  EXPECT_EQ(machine.environment().get("PELMOR_T_LONE").value(),
            std::optional<std::string>("C:\\\xEF\xBF\xBD"));
  // The environment belongs to the whole process, so the variable is removed again for the tests
  // that follow.
  SetEnvironmentVariableW(L"PELMOR_T_LONE", nullptr);
}

}  // namespace
}  // namespace pelmor::windows
