/*
 * Checks which cleanup targets are accepted and with what exact message the others are refused.
 * protected_cleanup_directories turns a system drive into a list of folders,
 * validate_cleanup_target judges one record against that list, and validate_cleanup_items does so
 * for a whole request and gathers the accepted records into one result. The tests create none of
 * the paths they name. Expected messages are compared in full and repeat the path as it was sent,
 * not in a normalised form.
 */
#include "features/cleaner/cleanup/target_guard.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pelmor::cleaner {
namespace {

// Fills only the fields these tests depend on; the rest keep their defaults. Items are selected
// unless a case says otherwise, which matters to validate_cleanup_items.
ScanResult target(std::string path, bool is_directory, bool selected = true,
                  std::uint64_t size = 0) {
  ScanResult item;
  // From UTF-8, as the commands read a path: a narrow string would be read in the ANSI code page
  // on Windows.
  item.path = std::filesystem::path(std::u8string(path.begin(), path.end()));
  item.size = size;
  item.is_directory = is_directory;
  item.selected = selected;
  return item;
}

// The refusal's message, or "" when the target is accepted.
std::string verdict(const ScanResult& item, const std::vector<std::string>& protected_dirs) {
  auto checked = validate_cleanup_target(item, protected_dirs);
  return checked ? "" : checked.error().display();
}

TEST(TargetGuardTest, RefusesRelativePathsRootsAndProtectedFolders) {
  const std::vector<std::string> dirs = protected_cleanup_directories(std::string("C:"));
  const std::string absolute = "Cleaner error: Operation failed: Cleanup target must be an absolute path: ";
  const std::string root = "Cleaner error: Operation failed: Refusing to clean path root: ";
  const std::string kept = "Cleaner error: Operation failed: Refusing to clean protected directory: ";
  // An absolute path needs both a drive or share and a root: `\Temp\x.tmp` names no drive, and
  // `C:Temp\x.tmp` is relative to the current folder of C:. A share counts as a root with or
  // without its trailing separator, while a file directly below it is accepted. Roots are refused
  // whatever is_directory says, but protected folders only when it is true.
  const struct {
    std::string path;
    bool is_directory;
    std::string expected;
  } cases[] = {
      {"C:\\Users\\Name\\AppData\\Local\\Temp\\x.tmp", false, ""},
      {"Temp\\x.tmp", false, absolute + "Temp\\x.tmp"},
      {"\\Temp\\x.tmp", false, absolute + "\\Temp\\x.tmp"},
      {"C:Temp\\x.tmp", false, absolute + "C:Temp\\x.tmp"},
      {"C:\\", true, root + "C:\\"},
      {"C:\\.", false, root + "C:\\."},
      {"C:/", false, root + "C:/"},
      {"\\\\server\\share\\", true, root + "\\\\server\\share\\"},
      {"\\\\server\\share", false, root + "\\\\server\\share"},
      {"\\\\?\\C:\\", true, root + "\\\\?\\C:\\"},
      {"\\\\?\\UNC\\server\\share", true, root + "\\\\?\\UNC\\server\\share"},
      {"\\\\server\\share\\x.tmp", false, ""},
      {"\\\\?\\C:\\Temp\\x.tmp", false, ""},
      {"C:\\Windows", true, kept + "C:\\Windows"},
      {"c:\\WINDOWS\\", true, kept + "c:\\WINDOWS\\"},
      {"C:\\Program Files (x86)", true, kept + "C:\\Program Files (x86)"},
      {"C:\\ProgramData", true, kept + "C:\\ProgramData"},
      {"C:\\Users", true, kept + "C:\\Users"},
      {"C:\\Program Files", true, kept + "C:\\Program Files"},
      // Below a protected folder and a file named like one are not the guard's to judge: the
      // record of findings refuses those.
      {"C:\\Windows\\Temp", true, ""},
      {"C:\\Users\\Name", true, ""},
      {"C:\\Windows", false, ""},
      // Other spellings are judged as the folder they name.
      {"C:\\Windows\\..", true, root + "C:\\Windows\\.."},
      {"C:/Windows/", true, kept + "C:/Windows/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verdict(target(c.path, c.is_directory), dirs), c.expected) << c.path;
  }
}

// Every spelling of a protected folder is that folder; device forms and names Windows reads as
// other names are refused outright.
TEST(TargetGuardTest, EveryFormOfATargetIsJudgedAsTheFolderItNames) {
  const std::vector<std::string> dirs = protected_cleanup_directories(std::string("C:"));
  const std::string root = "Cleaner error: Operation failed: Refusing to clean path root: ";
  const std::string kept = "Cleaner error: Operation failed: Refusing to clean protected directory: ";
  const std::string form =
      "Cleaner error: Operation failed: Refusing to clean a path in a device or ambiguous form: ";
  // Dot segments are resolved before comparing, so `C:\Temp\..\Windows` is judged as `C:\Windows`.
  // The long s in `Uſers` has S as its capital, so matching has to fold more than ASCII letters.
  // `C:\Windows.` and `\\.\C:\Windows` get the form message, not the protected one, which shows
  // that the form is judged first. `C:\Windows2` is accepted because whole names are compared, not
  // prefixes.
  const struct {
    std::string path;
    bool is_directory;
    std::string expected;
  } cases[] = {
      {"\\\\?\\C:\\Windows", true, kept + "\\\\?\\C:\\Windows"},
      {"//?/c:/program files/", true,
       "Cleaner error: Operation failed: Cleanup target must be an absolute path: "
       "//?/c:/program files/"},
      {"C:\\Temp\\..\\Windows", true, kept + "C:\\Temp\\..\\Windows"},
      {"C:\\Windows\\.\\", true, kept + "C:\\Windows\\.\\"},
      {"C:\\PROGRAMDATA", true, kept + "C:\\PROGRAMDATA"},
      {"C:\\Program Fileſ (x86)", true, kept + "C:\\Program Fileſ (x86)"},
      {"C:\\Uſers", true, kept + "C:\\Uſers"},
      {"\\\\?\\C:\\Users\\..", true, root + "\\\\?\\C:\\Users\\.."},
      {"\\\\server\\share\\x\\..", false, root + "\\\\server\\share\\x\\.."},
      {"\\\\.\\C:\\Windows", true, form + "\\\\.\\C:\\Windows"},
      {"\\\\.\\C:\\Temp\\x.tmp", false, form + "\\\\.\\C:\\Temp\\x.tmp"},
      {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume2\\Temp\\x.tmp", false,
       form + "\\\\?\\GLOBALROOT\\Device\\HarddiskVolume2\\Temp\\x.tmp"},
      {"C:\\Windows.", true, form + "C:\\Windows."},
      {"C:\\Windows \\", true, form + "C:\\Windows \\"},
      {"C:\\Temp\\x.tmp.", false, form + "C:\\Temp\\x.tmp."},
      {"C:\\Temp\\x.tmp:stream", false, form + "C:\\Temp\\x.tmp:stream"},
      {"\\\\?\\UNC\\server\\share\\x.tmp", false, ""},
      {"C:\\Windows2", true, ""},
      {"C:\\Users\\Name\\AppData\\Local\\Temp", true, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verdict(target(c.path, c.is_directory), dirs), c.expected) << c.path;
  }
}

TEST(TargetGuardTest, TheProtectedFoldersFollowTheSystemDrive) {
  // Trailing separators of either kind are dropped from the drive, and the folders come back in
  // lower case. Order counts in this comparison, and the front() check below also needs the
  // Windows folder first.
  EXPECT_EQ(protected_cleanup_directories(std::string("D:\\/")),
            (std::vector<std::string>{"d:\\windows", "d:\\program files",
                                      "d:\\program files (x86)", "d:\\programdata",
                                      "d:\\users"}));
  const auto d_drive = protected_cleanup_directories(std::string("D:\\"));
  // The guard knows only the list it is given: with one built for D:, `C:\Windows` is accepted.
  EXPECT_EQ(verdict(target("C:\\Windows", true), d_drive), "");
  EXPECT_NE(verdict(target("D:\\Windows", true), d_drive), "");
  // Without a system drive the list falls back to C:.
  EXPECT_EQ(protected_cleanup_directories(std::nullopt).front(), "c:\\windows");
}

TEST(TargetGuardTest, ManualItemsKeepTheSelectedOnesOrRefuseTheRequest) {
  const auto dirs = protected_cleanup_directories(std::string("C:"));
  // The second item would be refused as a root if it were judged, but it is not selected, so it is
  // dropped first. Its 99 bytes are left out of the totals as well: 10 + 20 + 30 = 60 over three
  // items.
  auto manual = validate_cleanup_items({target("C:\\a", false, true, 10),
                                        target("C:\\", true, false, 99),
                                        target("C:\\b", false, true, 20),
                                        target("C:\\c", true, true, 30)},
                                       dirs);
  ASSERT_TRUE(manual);
  EXPECT_EQ(manual->entry_name, "Manual Cleanup");
  EXPECT_EQ(manual->category, "Manual");
  EXPECT_EQ(manual->high_level_category, "Manual");
  EXPECT_EQ(manual->item_name, "Manual Items");
  EXPECT_EQ(manual->items.size(), 3u);
  EXPECT_EQ(manual->total_size, 60u);
  EXPECT_EQ(manual->total_selected_size, 60u);
  EXPECT_EQ(manual->total_selected_count, 3u);

  // One bad selected item refuses the whole request, including the acceptable `C:\a` before it.
  // The relative `x` would be refused too, with another message, so the error shows that the first
  // refusal in request order is reported.
  auto refused = validate_cleanup_items(
      {target("C:\\a", false), target("C:\\", true), target("x", false)}, dirs);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "Cleaner error: Operation failed: Refusing to clean path root: C:\\");
  // An empty request is not an error; it gives a result with nothing to clean.
  auto none = validate_cleanup_items({}, dirs);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->total_selected_count, 0u);
}

}  // namespace
}  // namespace pelmor::cleaner
