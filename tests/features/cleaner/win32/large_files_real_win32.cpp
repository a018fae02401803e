// The large-file finder and the file shredder on the real machine under Wine: the drive list and
// the scan's refusals through the commands, the walk of a tree in a fresh temporary folder with a
// junction in it, the deletion of what it reported, the shred of files and folders with a file
// another program holds, and the administrator check.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "commands/command_table.hpp"
#include "context/context.hpp"
#include "context/journal.hpp"
#include "core/base/utf.hpp"
#include "core/json/json.hpp"
#include "core/json/parse.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/windows/forwarding_file_system.hpp"
#include "core/windows/real_machine.hpp"
#include "features/cleaner/cleaner_commands.hpp"
#include "features/cleaner/file_shredder/file_shredder.hpp"
#include "features/cleaner/history/cleaner_history.hpp"
#include "features/cleaner/large_files/large_files.hpp"
#include "support/switchable_gate.hpp"
#include "support/dispatch_call.hpp"
#include "support/link_maker.hpp"
#include "support/temp_folder.hpp"
#include "support/tree.hpp"
#include "support/win32/real_files.hpp"

namespace pelmor::cleaner {
namespace {

using testing::HeldFile;
using testing::utf8;

using pelmor::testing::read_text;
using pelmor::testing::TempFolder;
using pelmor::testing::write_text;

// Runs the cleaner's commands against real files, with a fixture that installs the application
// context, an open feature gate and the command table over one shared real machine. A test usually
// builds a tree, calls a command by name with JSON text, then checks three things: the reply, what
// is left on disk and what the history journal holds. Where a command offers no way in, the walk
// or the shred is called directly. The delete command accepts files the scan state remembers, so
// tests hand their finds to that state first. Protected targets are stand-alone folders made
// inside the system folders and removed afterwards.
constexpr std::uint64_t kMiB = 1024 * 1024;

// A JSON string literal of a Windows path, its backslashes doubled.
std::string quoted(const std::filesystem::path& path) {
  // For example C:\a becomes "C:\\a" with its quotes, ready to be placed in an argument list as it
  // is.
  std::string out = "\"";
  for (char c : utf8(path)) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A file of `size` bytes, all 'A', written out (not sparse) so an overwrite can be seen.
void write_file(const std::filesystem::path& path, std::size_t size) {
  write_text(path, std::string(size, 'A'));
}

// A file held open without write or delete sharing, as another program holds it.
// The program over the real machine, its data in a fresh folder.
class RealCleanerTools : public ::testing::Test {
 protected:
  // The machine and the gate are put into the application state before install_cleaner runs. The
  // install calls return a list of strings, and an empty one means success. A failed ASSERT here
  // keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(app_.state().manage<windows::Machine>(machine_));
    ASSERT_EQ(context::install_app_context(app_, runtime_, data_.path() / "pelmor"),
              std::vector<std::string>{});
    // A user whose flags open both tools; the gate's own refusals have their test.
    ASSERT_TRUE(app_.state().manage<context::FeatureGate>(gate_));
    ASSERT_EQ(install_cleaner(table_, app_), std::vector<std::string>{});
  }
  // Shuts the runtime down while the table, the application state and the data folder still exist,
  // since members are destroyed only after TearDown.
  void TearDown() override { runtime_.shutdown(); }

  // Goes through the command table, so the arguments are parsed and the reply is written as JSON
  // text, as for any other caller of the commands.
  commands::InvokeReply call(std::string name, std::string_view arguments) {
    return testing::call_command(table_, app_, std::move(name), arguments);
  }

  // Waits for the journal read to finish and converts the stored entries. A failed read is
  // reported with EXPECT, as ASSERT cannot be used in a function that returns a value; the list is
  // then empty, but the test has already failed, so a check for an empty history cannot pass by
  // accident.
  std::vector<CleanerHistoryEntry> history() {
    auto read = runtime::block_on(
        runtime_, context::read_journal_entries(app_, history::OperationJournalFeature::kCleaner));
    EXPECT_TRUE(read) << read.error().display();
    std::vector<CleanerHistoryEntry> entries;
    if (read) {
      for (const auto& stored : *read) entries.push_back(cleaner_history_from_store_entry(stored));
    }
    return entries;
  }

  // Shared with the application state, so the tests that call the walk or the shred directly use
  // the same machine as the commands.
  std::shared_ptr<windows::Machine> machine_ =
      std::make_shared<windows::Machine>(windows::make_real_machine());
  // Must stay declared before table_, which is built from it and is therefore destroyed first.
  runtime::Runtime runtime_;
  commands::AppHandle app_;
  commands::CommandTable table_{runtime_};
  TempFolder data_;
  std::shared_ptr<pelmor::testing::SwitchableGate> gate_ =
      std::make_shared<pelmor::testing::SwitchableGate>(
          std::vector<std::string>{"cleaner", "cleaner_large_files", "cleaner_file_shredder"});
};

TEST_F(RealCleanerTools, TheDriveListHasTheSystemDriveAndTheScanRefusesWhatIsNotOnIt) {
  const auto reply = call("get_available_drives", "{}");
  ASSERT_EQ(reply.status, commands::ReplyStatus::kOk) << reply.body;
  auto drives = json::from_text<std::vector<DriveInfo>>(reply.body);
  ASSERT_TRUE(drives) << reply.body;
  std::set<char> letters;
  for (const DriveInfo& drive : *drives) {
    // A name is a letter, a colon and a backslash, such as C:\, so its first character alone
    // identifies the drive.
    ASSERT_EQ(drive.name.size(), 3u) << drive.name;
    EXPECT_EQ(drive.name.substr(1), ":\\");
    // insert reports false in second when the letter is already in the set, which catches a drive
    // listed twice.
    EXPECT_TRUE(letters.insert(drive.name[0]).second) << "listed twice: " << drive.name;
    EXPECT_LE(drive.used, drive.total) << drive.name;
  }
  EXPECT_TRUE(std::is_sorted(drives->begin(), drives->end(),
                             [](const DriveInfo& a, const DriveInfo& b) { return a.name < b.name; }));
  auto system = std::find_if(drives->begin(), drives->end(),
                             [](const DriveInfo& drive) { return drive.name == "C:\\"; });
  ASSERT_NE(system, drives->end()) << reply.body;
  EXPECT_EQ(system->drive_type, "Fixed");
  EXPECT_GT(system->total, 0u);

  // A letter the list does not have, a folder, and a zero threshold are refused before any walk.
  char unlisted = 'Y';
  while (letters.count(unlisted) != 0) --unlisted;
  // The search goes down from Y to the first letter not in the list: with Y and X listed it stops
  // at W. The four backslashes in the source are two in the JSON text and one in the parsed name.
  const std::string unknown = std::string(1, unlisted) + ":\\\\";
  // The last argument names a drive that was just found in the list, so its threshold is what
  // remains to be refused.
  for (const std::string& arguments :
       {R"({"drives":[")" + unknown + R"("]})", std::string(R"({"drives":["C:\\Windows"]})"),
        std::string(R"({"drives":["C:\\"],"thresholdMb":0})")}) {
    const auto refused = call("scan_drives", arguments);
    EXPECT_EQ(refused.status, commands::ReplyStatus::kError) << arguments << ": " << refused.body;
  }
}

TEST_F(RealCleanerTools, TheWalkOfARealTreeFindsItsLargeFilesWithoutEnteringAJunction) {
  TempFolder tree;
  TempFolder outside;
  // The file is created empty and then extended to its size, which gives megabytes of length
  // without writing their content.
  const auto set_size = [](const std::filesystem::path& path, std::uint64_t size) {
    write_text(path, "");
    std::filesystem::resize_file(path, size);
  };
  // These two lie on either side of the limit: a file of exactly the threshold counts as large,
  // and one a single byte shorter does not.
  set_size(tree / "edge.bin", kMiB);
  set_size(tree / "under.bin", kMiB - 1);
  set_size(tree / "a" / "big.bin", 3 * kMiB);
  set_size(tree / "b" / "c" / "bigger.bin", 5 * kMiB);
  write_text(tree / "b" / "note.txt", "x");
  set_size(outside / "far.bin", 4 * kMiB);
  // A walk that entered the junction would report far.bin as well.
  const std::error_code linked = pelmor::testing::make_junction(outside.path(), tree / "again");
  // Without a junction the test still runs, and the expected numbers are the same, because nothing
  // behind the junction may be counted anyway.
  if (linked) std::cerr << "no junction made here (" << linked.message() << ")\n";

  // The trailing backslash makes this look like a drive root, and lets the expected paths be
  // formed by plain joining.
  const std::string root = utf8(tree.path()) + "\\";
  std::atomic<bool> cancel = false;
  LargeFileScanProgress progress;
  int reports = 0;
  // The callback counts the progress reports, and the same progress object is read after the walk
  // has returned.
  auto found = find_large_files(machine_->file_system(), root, kMiB, cancel, progress,
                                [&] { ++reports; });
  std::vector<std::string> paths;
  for (const LargeFile& file : found) {
    paths.push_back(file.path);
    EXPECT_EQ(file.drive, root);
    EXPECT_TRUE(file.path.ends_with("\\" + file.name)) << file.path;
    EXPECT_EQ(std::filesystem::file_size(std::filesystem::path(file.path)), file.size);
    EXPECT_GT(file.modified, 1'600'000'000) << file.path;
  }
  // Sorted here so that the comparison does not depend on the order in which the walk visits
  // folders.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{root + "a\\big.bin", root + "b\\c\\bigger.bin",
                                             root + "edge.bin"}));
  // edge.bin, under.bin, big.bin, bigger.bin and note.txt: files below the threshold are counted
  // as seen too, while far.bin behind the junction is not.
  EXPECT_EQ(progress.files_seen, 5u);
  EXPECT_EQ(progress.large_files_found, 3u);
  // The three large files make 1 + 3 + 5 MiB, under.bin adds 1 MiB less one byte and note.txt the
  // missing byte, so the sum is exactly 10 MiB.
  EXPECT_EQ(progress.bytes_seen, 9 * kMiB + kMiB - 1 + 1);
  // A junction that is not entered does not count as a skipped folder.
  EXPECT_EQ(progress.folders_skipped, 0u);
  EXPECT_EQ(reports, 4);  // the root, a, b and b\c

  // Cancelled at the first report: only what the root itself holds.
  LargeFileScanProgress stopped;
  // The callback sets the flag the walk itself looks at. A cancelled walk returns what it has
  // found so far instead of dropping it, and edge.bin is the one large file directly in the root.
  auto first = find_large_files(machine_->file_system(), root, kMiB, cancel, stopped,
                                [&] { cancel = true; });
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].path, root + "edge.bin");
}

TEST_F(RealCleanerTools, DeletionTakesReportedFilesOfTheReportedSizeOnly) {
  TempFolder tree;
  write_file(tree / "big.bin", 2 * kMiB);
  write_file(tree / "bigger.bin", 3 * kMiB);
  write_file(tree / "growing.bin", 2 * kMiB);
  write_file(tree / "unreported.bin", 2 * kMiB);
  const std::string root = utf8(tree.path()) + "\\";
  const std::atomic<bool> cancel = false;
  LargeFileScanProgress progress;
  // The threshold equals the size of the smallest files, so all four are found. One is then taken
  // out of the list, which leaves a file that exists and is large enough but was never reported.
  auto found = find_large_files(machine_->file_system(), root, 2 * kMiB, cancel, progress, [] {});
  std::erase_if(found, [](const LargeFile& file) { return file.name == "unreported.bin"; });
  ASSERT_EQ(found.size(), 3u);
  // As a scan of this program had reported them.
  large_file_scan_state(app_)->remember(found);

  auto reply = call("delete_large_files",
                    R"({"files":[)" + quoted(tree / "unreported.bin") + R"(],"method":"quick"})");
  EXPECT_EQ(reply.status, commands::ReplyStatus::kError) << reply.body;
  EXPECT_TRUE(std::filesystem::exists(tree / "unreported.bin"));

  // One byte longer than the remembered 2 MiB: the smallest growth that must be noticed.
  write_text(tree / "growing.bin", std::string(2 * kMiB + 1, 'B'));
  reply = call("delete_large_files", R"({"files":[)" + quoted(tree / "big.bin") + "," +
                                         quoted(tree / "growing.bin") + R"(],"method":"quick"})");
  EXPECT_EQ(reply.status, commands::ReplyStatus::kError) << reply.body;
  EXPECT_NE(reply.body.find("Changed since the scan reported it"), std::string::npos)
      << reply.body;
  // Refused whole: the unchanged file named with it stays too.
  EXPECT_TRUE(std::filesystem::exists(tree / "big.bin"));
  EXPECT_TRUE(std::filesystem::exists(tree / "growing.bin"));
  // Refused requests leave no entry in the history.
  EXPECT_TRUE(history().empty());

  // The same file that was refused together with growing.bin is accepted alone, so it was the
  // other file that stopped the request.
  reply = call("delete_large_files", R"({"files":[)" + quoted(tree / "big.bin") + R"(],"method":"quick"})");
  EXPECT_EQ(reply.status, commands::ReplyStatus::kOk) << reply.body;
  EXPECT_EQ(reply.body, "null");
  reply = call("delete_large_files",
               R"({"files":[)" + quoted(tree / "bigger.bin") + R"(],"method":"secure"})");
  EXPECT_EQ(reply.status, commands::ReplyStatus::kOk) << reply.body;
  EXPECT_FALSE(std::filesystem::exists(tree / "big.bin"));
  EXPECT_FALSE(std::filesystem::exists(tree / "bigger.bin"));
  EXPECT_TRUE(std::filesystem::exists(tree / "growing.bin"));
  // Once deleted, a file is no longer one the scan reported.
  write_file(tree / "big.bin", 2 * kMiB);
  // The new file has the same path and the same size as the one reported, so only a report that
  // ended with the deletion explains the refusal.
  reply = call("delete_large_files", R"({"files":[)" + quoted(tree / "big.bin") + R"(],"method":"quick"})");
  EXPECT_EQ(reply.status, commands::ReplyStatus::kError) << reply.body;

  const auto entries = history();
  // One entry for the quick deletion and one for the secure deletion; the three refused calls add
  // nothing.
  ASSERT_EQ(entries.size(), 2u);
  for (const CleanerHistoryEntry& entry : entries) {
    ASSERT_EQ(entry.categories.size(), 1u);
    EXPECT_EQ(entry.categories[0].name, "Large Files");
  }
}

// The real file system, with what a file held when it was renamed recorded: the shred renames
// a file only once its overwrite is written, flushed and closed.
class RenameRecordingFileSystem final : public windows::ForwardingFileSystem {
 public:
  explicit RenameRecordingFileSystem(windows::FileSystem& inner) : ForwardingFileSystem(inner) {}

  // Gets one element per rename call, in call order, whether or not the rename then succeeds.
  std::vector<std::string> contents_renamed;

  base::Result<std::string, windows::WindowsError> resolved_path(std::string_view path) override {
    return inner_.resolved_path(path);
  }
  // The content has to be read before the call is passed on, because afterwards the file no longer
  // has the name in from.
  base::Result<void, windows::WindowsError> rename_no_replace(std::string_view from,
                                                              std::string_view to) override {
    // wchar_t holds one UTF-16 unit on Windows, so the units can be copied one by one into a wide
    // string.
    const std::u16string wide = base::utf8_to_utf16_lossy(from);
    contents_renamed.push_back(
        read_text(std::filesystem::path(std::wstring(wide.begin(), wide.end()))));
    return inner_.rename_no_replace(from, to);
  }
  base::Result<void, windows::WindowsError> create_directory(std::string_view path) override {
    return inner_.create_directory(path);
  }
  base::Result<void, windows::WindowsError> set_attributes(std::string_view path,
                                                           std::uint32_t attributes) override {
    return inner_.set_attributes(path, attributes);
  }
  base::Result<void, windows::WindowsError> remove_directory(std::string_view path) override {
    return inner_.remove_directory(path);
  }
  base::Result<std::unique_ptr<windows::WritableFile>, windows::WindowsError> open_for_overwrite(
      std::string_view path) override {
    return inner_.open_for_overwrite(path);
  }
};

TEST_F(RealCleanerTools, ASecureShredWritesOverTheWholeFileBeforeRemovingIt) {
  TempFolder folder;
  // The 17 extra bytes keep the size from being a multiple of 1 MiB, so an overwrite that works in
  // larger blocks has to deal with a short last one.
  const std::size_t size = 3 * kMiB + 17;
  write_file(folder / "secret.bin", size);
  RenameRecordingFileSystem files(machine_->file_system());
  std::uint64_t bytes = 0;
  std::uint64_t removed = 0;
  // Called directly and not through the command, so that the recording file system can take the
  // place of the real one. Both counters are passed in at zero and are updated by the shred.
  const ShredResult result = shred_paths(files, machine_->file_probes(), ShredProtection{},
                                         {utf8(folder / "secret.bin")}, DeletionMethod::kSecure,
                                         bytes, removed);
  // The message is evaluated only when the check fails, so front() is not called on an empty list.
  ASSERT_EQ(result.failures.size(), 0u) << result.failures.front().error;
  EXPECT_EQ(result.shredded, std::vector<std::string>{utf8(folder / "secret.bin")});
  EXPECT_EQ(result.bytes_overwritten, size);
  EXPECT_EQ(bytes, size);
  EXPECT_EQ(removed, 1u);
  ASSERT_EQ(files.contents_renamed.size(), 1u);
  const std::string& written = files.contents_renamed[0];
  // The overwritten file still has its full length when it is renamed; a file cut short beforehand
  // would fail here.
  ASSERT_EQ(written.size(), size);
  // Random bytes: about one in 256 is an 'A'.
  EXPECT_LT(std::count(written.begin(), written.end(), 'A'), static_cast<std::ptrdiff_t>(size / 64));
  // Neither the old name nor the random one is left.
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST_F(RealCleanerTools, TheShredderRemovesFoldersAndFilesAndFailsHeldAndProtectedOnesCleanly) {
  TempFolder folder;
  TempFolder outside;
  write_file(folder / "tree" / "one.bin", 1000);
  write_file(folder / "tree" / "sub" / "two.bin", 24);
  write_file(folder / "plain.bin", 500);
  write_file(folder / "held.bin", 300);
  write_file(outside / "keep.bin", 10);
  // make_junction returns an error code that is true on failure, so linked is true only when both
  // junctions were made. One lies inside a folder to be shredded, the other on the way to a named
  // file.
  const bool linked = !pelmor::testing::make_junction(outside.path(), folder / "tree" / "link") &&
                      !pelmor::testing::make_junction(outside.path(), folder / "via");
  if (!linked) std::cerr << "no junction made here\n";
  // Stays open until the end of the test, so the shred meets the file while it is held.
  HeldFile held(folder / "held.bin");
  ASSERT_TRUE(held.held());
  wchar_t windows_folder[MAX_PATH];
  ASSERT_GT(GetWindowsDirectoryW(windows_folder, MAX_PATH), 0u);

  std::string paths = quoted(folder / "tree") + "," + quoted(folder / "plain.bin") + "," +
                      quoted(folder / "held.bin") + "," +
                      quoted(std::filesystem::path(windows_folder) / "win.ini") + "," +
                      R"("C:\\")";
  if (linked) paths += "," + quoted(folder / "via" / "keep.bin");
  const auto reply = call("shred_files", R"({"paths":[)" + paths + R"(],"method":"secure"})");
  // The call as a whole succeeds although some paths fail; the failures are listed path by path in
  // the result.
  ASSERT_EQ(reply.status, commands::ReplyStatus::kOk) << reply.body;
  auto result = json::from_text<ShredResult>(reply.body);
  ASSERT_TRUE(result) << reply.body;

  std::set<std::string> shredded(result->shredded.begin(), result->shredded.end());
  // Files inside a named folder are reported one by one, and so are the folders themselves.
  std::set<std::string> expected{utf8(folder / "tree" / "one.bin"),
                                 utf8(folder / "tree" / "sub" / "two.bin"),
                                 utf8(folder / "tree" / "sub"), utf8(folder / "tree"),
                                 utf8(folder / "plain.bin")};
  // The junction is removed as an entry of its own, without touching the folder it leads to.
  if (linked) expected.insert(utf8(folder / "tree" / "link"));
  EXPECT_EQ(shredded, expected) << reply.body;
  // one.bin 1000, two.bin 24 and plain.bin 500 bytes; the held file adds nothing.
  EXPECT_EQ(result->bytes_overwritten, 1524u);
  std::set<std::string> failed;
  for (const ShredFailure& failure : result->failures) {
    failed.insert(failure.path);
    EXPECT_FALSE(failure.error.empty()) << failure.path;
  }
  std::set<std::string> refused{utf8(folder / "held.bin"),
                                utf8(std::filesystem::path(windows_folder) / "win.ini"), "C:\\"};
  // The path lies inside the test folder by its spelling, but the junction leads elsewhere, so it
  // is refused.
  if (linked) refused.insert(utf8(folder / "via" / "keep.bin"));
  EXPECT_EQ(failed, refused) << reply.body;

  EXPECT_FALSE(std::filesystem::exists(folder / "tree"));
  EXPECT_FALSE(std::filesystem::exists(folder / "plain.bin"));
  // The held file is whole, never half overwritten; what the junction pointed to is untouched.
  EXPECT_EQ(read_text(folder / "held.bin"), std::string(300, 'A'));
  EXPECT_EQ(read_text(outside / "keep.bin"), std::string(10, 'A'));
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(windows_folder) / "win.ini"));

  const auto entries = history();
  ASSERT_EQ(entries.size(), 1u);
  // The count of 3 covers the overwritten files alone: the folders and the junction are in the
  // shredded list but not in this number.
  EXPECT_EQ(entries[0].categories,
            (std::vector<CleanerHistoryCategory>{{"file_shredder", "File Shredder", 1524, 3}}));
}

// A folder of this test inside a system folder of the prefix, removed with all it holds at the end.
class SystemFolderOfTheTest {
 public:
  // The process id and the tick count keep the names of two runs apart, so neither run removes the
  // folder of the other.
  explicit SystemFolderOfTheTest(const std::filesystem::path& parent)
      : path_(parent / ("pelmor-guard-" + std::to_string(GetCurrentProcessId()) + "-" +
                        std::to_string(GetTickCount64()))) {
    std::filesystem::create_directories(path_);
  }
  // Runs when a failed ASSERT leaves the test early as well, so nothing stays behind in the system
  // folder for that reason.
  ~SystemFolderOfTheTest() { (void)pelmor::testing::remove_tree(path_); }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view relative) const {
    return (path_ / std::filesystem::path(std::string(relative))).make_preferred();
  }

 private:
  std::filesystem::path path_;
};

// A folder of this test in the Windows folder and one in Program Files.
struct ProtectedFoldersOfTheTest {
  static std::filesystem::path windows_folder() {
    wchar_t text[MAX_PATH];
    const UINT length = GetWindowsDirectoryW(text, MAX_PATH);
    // The function returns 0 on failure and the needed size when the buffer is too short, so a
    // length of MAX_PATH or more means that text was not filled.
    if (length == 0 || length >= MAX_PATH) throw std::runtime_error("no Windows folder");
    return text;
  }
  static std::filesystem::path program_files() {
    wchar_t text[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"ProgramFiles", text, MAX_PATH);
    // A length of 0 also covers a variable that is not set.
    if (length == 0 || length >= MAX_PATH) throw std::runtime_error("no Program Files folder");
    return text;
  }

  SystemFolderOfTheTest in_windows{windows_folder()};
  // If this one throws, in_windows is already complete and its destructor still removes its
  // folder.
  SystemFolderOfTheTest in_program_files{program_files()};
};

// The real file system keeps "\\?\" in its full and long forms: the shredder once compared that
// form with the plain protected folders, and shredded what the plain path is refused for.
TEST_F(RealCleanerTools, ExtendedLengthSpellingsOfProtectedTargetsAreNotShredded) {
  const ProtectedFoldersOfTheTest folders;
  const SystemFolderOfTheTest& in_windows = folders.in_windows;
  const SystemFolderOfTheTest& in_program_files = folders.in_program_files;
  write_file(in_windows / "some_folder" / "sub" / "inner.dat", 100);
  write_file(in_windows / "some_folder" / "top.dat", 100);
  write_file(in_program_files / "game.exe", 100);
  // A file the context made during SetUp: the program's own data folder is to be refused like the
  // system folders.
  const std::filesystem::path mark = data_.path() / "pelmor" / "pelmor-data-folder";
  ASSERT_TRUE(std::filesystem::exists(mark));
  const std::string mark_text = read_text(mark);
  const std::vector<std::filesystem::path> targets = {in_windows / "some_folder",
                                                      in_program_files / "game.exe", mark};
  for (const char* method : {"quick", "secure"}) {
    SCOPED_TRACE(method);
    std::string paths;
    for (const auto& target : targets) {
      if (!paths.empty()) paths += ",";
      // Puts the extended-length prefix inside the opening quote, whose original is dropped by
      // substr(1). A target C:\x is sent as "\\\\?\\C:\\x", which the parser reads as \\?\C:\x.
      paths += "\"\\\\\\\\?\\\\" + quoted(target).substr(1);
    }
    const auto reply = call("shred_files", R"({"paths":[)" + paths + R"(],"method":")" + method +
                                               R"("})");
    ASSERT_EQ(reply.status, commands::ReplyStatus::kOk) << reply.body;
    auto result = json::from_text<ShredResult>(reply.body);
    ASSERT_TRUE(result) << reply.body;
    EXPECT_TRUE(result->shredded.empty()) << reply.body;
    // A refused folder gives one failure for itself, not one for each file in it.
    EXPECT_EQ(result->failures.size(), targets.size()) << reply.body;
  }
  EXPECT_EQ(read_text(in_windows / "some_folder" / "sub" / "inner.dat"), std::string(100, 'A'));
  EXPECT_EQ(read_text(in_windows / "some_folder" / "top.dat"), std::string(100, 'A'));
  EXPECT_EQ(read_text(in_program_files / "game.exe"), std::string(100, 'A'));
  EXPECT_EQ(read_text(mark), mark_text);
}

// The large-file delete took whatever a scan reported, system files included, and wrote over them
// with the secure method.
TEST_F(RealCleanerTools, TheLargeFileDeleteRefusesFilesTheShredderRefuses) {
  const ProtectedFoldersOfTheTest folders;
  const SystemFolderOfTheTest& in_windows = folders.in_windows;
  const SystemFolderOfTheTest& in_program_files = folders.in_program_files;
  write_file(in_windows / "MEMORY.DMP", 2 * kMiB);
  write_file(in_windows / "System32" / "big.dll", 2 * kMiB);
  write_file(in_program_files / "game.exe", 2 * kMiB);
  const std::atomic<bool> cancel = false;
  // The finds are handed to the scan state as after a scan, so the calls below ask for files that
  // were reported.
  for (const auto* folder : {&in_windows, &in_program_files}) {
    LargeFileScanProgress progress;
    auto found = find_large_files(machine_->file_system(), utf8(folder->path()) + "\\", kMiB,
                                  cancel, progress, [] {});
    large_file_scan_state(app_)->remember(found);
  }
  for (const auto& path :
       {in_windows / "MEMORY.DMP", in_windows / "System32" / "big.dll", in_program_files / "game.exe"}) {
    for (const char* method : {"quick", "secure"}) {
      const auto reply = call("delete_large_files", R"({"files":[)" + quoted(path) +
                                                         R"(],"method":")" + method + R"("})");
      EXPECT_EQ(reply.status, commands::ReplyStatus::kError) << utf8(path) << ": " << reply.body;
      // The text is checked as well as the status, since a file that was never reported is also
      // answered with an error.
      EXPECT_NE(reply.body.find("Refusing to delete"), std::string::npos) << reply.body;
    }
    EXPECT_EQ(read_text(path), std::string(2 * kMiB, 'A')) << utf8(path);
  }
  EXPECT_TRUE(history().empty());
}

// A file of the user's folder that is a second name of a file in the Windows folder: its final
// path is its own name, so only the count of names, read through the handle, tells the two apart.
TEST_F(RealCleanerTools, AHardLinkedFileIsNotWrittenOverThroughItsOtherName) {
  const SystemFolderOfTheTest in_windows{ProtectedFoldersOfTheTest::windows_folder()};
  TempFolder folder;
  const std::filesystem::path system_file = in_windows / "x.sys";
  const std::filesystem::path users_name = folder / "x.sys";
  write_file(system_file, 2 * kMiB);
  // Hard links exist only within one volume, so the temporary folder and the Windows folder must
  // share one; otherwise the test stops here.
  ASSERT_TRUE(CreateHardLinkW(users_name.c_str(), system_file.c_str(), nullptr)) << GetLastError();
  {
    // The block closes this handle before the shred is asked for, so the refusals below cannot
    // come from the file being open.
    auto file = machine_->file_system().open_for_overwrite(utf8(users_name));
    ASSERT_TRUE(file) << file.error().display();
    EXPECT_EQ((*file)->link_count().value(), 2u);
  }
  for (const char* method : {"quick", "secure"}) {
    SCOPED_TRACE(method);
    const auto reply = call(
        "shred_files", R"({"paths":[)" + quoted(users_name) + R"(],"method":")" + method + R"("})");
    ASSERT_EQ(reply.status, commands::ReplyStatus::kOk) << reply.body;
    auto result = json::from_text<ShredResult>(reply.body);
    ASSERT_TRUE(result) << reply.body;
    EXPECT_TRUE(result->shredded.empty()) << reply.body;
    ASSERT_EQ(result->failures.size(), 1u) << reply.body;
    EXPECT_NE(result->failures[0].error.find("more than one name"), std::string::npos)
        << reply.body;
  }
  const std::atomic<bool> cancel = false;
  LargeFileScanProgress progress;
  // The scan finds the file under the user's name, so the delete gets past the check for reported
  // files and reaches the count of names.
  large_file_scan_state(app_)->remember(find_large_files(
      machine_->file_system(), utf8(folder.path()) + "\\", kMiB, cancel, progress, [] {}));
  const auto reply =
      call("delete_large_files", R"({"files":[)" + quoted(users_name) + R"(],"method":"secure"})");
  EXPECT_EQ(reply.status, commands::ReplyStatus::kError) << reply.body;
  EXPECT_NE(reply.body.find("more than one name"), std::string::npos) << reply.body;
  EXPECT_EQ(read_text(system_file), std::string(2 * kMiB, 'A'));
  // Both names lead to the same data, so this check mainly shows that the user's name was not
  // removed.
  EXPECT_EQ(read_text(users_name), std::string(2 * kMiB, 'A'));
  EXPECT_TRUE(history().empty());
}

TEST_F(RealCleanerTools, TheAdminCheckProbesThePathsFolderAndLeavesNothingBehind) {
  TempFolder folder;
  write_text(folder / "file.txt", "x");
  // A file is asked about as well as its folder; both lie where the user may write, so the answer
  // is the JSON value false.
  for (const auto& path : {folder.path(), folder / "file.txt"}) {
    const auto reply = call("check_requires_admin", R"({"path":)" + quoted(path) + "}");
    ASSERT_EQ(reply.status, commands::ReplyStatus::kOk) << reply.body;
    EXPECT_EQ(reply.body, "false") << utf8(path);
  }
  // Listed after both calls, so a file created by the check and not removed would appear next to
  // file.txt.
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"file.txt"});
  // A relative path gives an error, not an answer of true or false.
  const auto relative = call("check_requires_admin", R"({"path":"relative\\file.txt"})");
  EXPECT_EQ(relative.status, commands::ReplyStatus::kError) << relative.body;
}

}  // namespace
}  // namespace pelmor::cleaner
