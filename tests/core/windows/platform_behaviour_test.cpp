// The shared behaviour of the process token, the clipboard, process termination, the service
// manager, the file probes and the file system: the simulated machine and the real one answer alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "core/base/unicode.hpp"
#include "core/windows/child_process.hpp"
#include "core/windows/clipboard.hpp"
#include "core/windows/destructive_paths.hpp"
#include "core/windows/file_probes.hpp"
#include "core/windows/file_system.hpp"
#include "core/windows/identity.hpp"
#include "core/windows/processes.hpp"
#include "core/windows/services.hpp"
#include "core/windows/tree_removal.hpp"
#include "machine_suite.hpp"
#include "support/expect_ok.hpp"
#include "support/text_bytes.hpp"

namespace pelmor::windows::testing {
namespace {

std::optional<std::string> read_text(Clipboard& clipboard) {
  auto text = clipboard.text();
  EXPECT_TRUE(text) << text.error().display();
  return text ? *text : std::nullopt;
}

TEST_P(MachineTest, CurrentUserHasAStringSid) {
  auto user = current_windows_user(machine().identity());
  ASSERT_TRUE(user) << user.error().display();
  EXPECT_TRUE(user->sid.starts_with("S-1-5-")) << user->sid;
  EXPECT_FALSE(user->account_name.empty());
  EXPECT_EQ(current_windows_user(machine().identity()), user);
  auto elevated = is_process_elevated(machine().identity());
  EXPECT_TRUE(elevated) << elevated.error().display();
}

TEST_P(MachineTest, ClipboardHoldsWhatWasSet) {
  Clipboard& clipboard = machine().clipboard();
  const std::string text = "Gr\u00fc\u00dfe \U0001F3AE\r\nline";
  ASSERT_TRUE(set_clipboard_text(clipboard, text));
  EXPECT_EQ(read_text(clipboard), std::optional<std::string>(text));
  auto refused = set_clipboard_text(clipboard, std::string_view("a\0b", 3));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), kEInvalidArg);
  EXPECT_EQ(read_text(clipboard), std::optional<std::string>(text));
  ASSERT_TRUE(set_clipboard_text(clipboard, ""));
  EXPECT_EQ(read_text(clipboard), std::optional<std::string>(""));
}

TEST_P(MachineTest, TerminatingNothingIsNotAnError) {
  EXPECT_EQ(terminate_processes_by_name(machine().processes(), ""), 0u);
  EXPECT_EQ(terminate_processes_by_name(machine().processes(), ".exe"), 0u);
  EXPECT_EQ(terminate_processes_by_name(machine().processes(), "pelmor-nothing-runs-this.exe"), 0u);
}

TEST_P(MachineTest, AProcessWalkReadsTheWholeTable) {
  Processes& processes = machine().processes();
  const ProcessWalk walk = processes.walk();
  ASSERT_EQ(walk.stop, ProcessWalkStop::complete) << walk.error->display();
  EXPECT_EQ(walk.error, std::nullopt);
  ASSERT_FALSE(walk.entries.empty());
  // Something runs in this program's own logon session (on Windows, the program itself).
  auto session = processes.current_session_id();
  ASSERT_TRUE(session) << session.error().display();
  bool ours = false;
  for (const ProcessEntry& entry : walk.entries) ours = ours || entry.session_id == *session;
  EXPECT_TRUE(ours);
}

// The entry of `process_id` in a fresh snapshot, if it runs.
std::optional<ProcessEntry> platform_entry_of(Processes& processes, std::uint32_t process_id) {
  auto entries = processes.snapshot();
  EXPECT_TRUE(entries) << entries.error().display();
  if (!entries) return std::nullopt;
  for (const ProcessEntry& entry : *entries) {
    if (entry.process_id == process_id) return entry;
  }
  return std::nullopt;
}

// The exit code once the program has ended, asked without waiting until `limit` has passed.
std::optional<std::int32_t> platform_wait_for_exit(WatchedProcess& process,
                                                   std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto code = process.exit_code();
    EXPECT_TRUE(code) << code.error().display();
    if (!code || *code || std::chrono::steady_clock::now() > until) return code ? *code : std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// A watched start runs as this program's child with its own image, shows no exit code while it
// runs and its own once it has ended, then leaves the table; the text form reaches the program
// as its command line, and a program that is not there is file-not-found.
TEST_P(MachineTest, AWatchedStartIsFollowedToItsExitCode) {
  const std::string tool = GetParam().stand_in_tool;
  ASSERT_FALSE(tool.empty());
  auto temp = environment().get("TEMP");
  ASSERT_TRUE(temp && *temp);
  WatchedStart start;
  start.program = tool;
  start.arguments = std::vector<std::string>{"--sleep", "1500", "--exit", "3"};
  start.working_directory = **temp;
  auto started = machine().child_processes().start_watched(start);
  ASSERT_TRUE(started) << started.error().display();
  WatchedProcess& sleeper = **started;
  const std::uint32_t id = sleeper.process_id();
  ASSERT_NE(id, 0u);
  auto running = sleeper.exit_code();
  ASSERT_TRUE(running) << running.error().display();
  EXPECT_EQ(*running, std::nullopt);
  const auto entry = platform_entry_of(machine().processes(), id);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->parent_process_id, machine().processes().current_process_id());
  EXPECT_EQ(base::ascii_lowered(entry->exe_file),
            base::ascii_lowered(tool.substr(tool.find_last_of('\\') + 1)));
  auto image = machine().processes().full_image_name(id);
  ASSERT_TRUE(image) << image.error().display();
  ASSERT_TRUE(*image);
  EXPECT_EQ(base::ascii_lowered(**image), base::ascii_lowered(tool));

  EXPECT_EQ(platform_wait_for_exit(sleeper, std::chrono::seconds(20)), 3);
  started->reset();
  bool gone = false;
  for (int round = 0; round < 100 && !gone; ++round) {
    gone = !platform_entry_of(machine().processes(), id);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(gone);

  WatchedStart text;
  text.program = tool;
  text.arguments = std::string("--exit 4");
  auto quick = machine().child_processes().start_watched(text);
  ASSERT_TRUE(quick) << quick.error().display();
  EXPECT_EQ(platform_wait_for_exit(**quick, std::chrono::seconds(20)), 4);

  WatchedStart missing;
  missing.program = tool.substr(0, tool.find_last_of('\\')) + "\\pelmor-missing-tool.exe";
  auto refused = machine().child_processes().start_watched(missing);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().win32_code(), 2u);
}

TEST_P(MachineTest, MissingServiceIsNamedAsMissing) {
  auto manager = machine().services().open_manager(kScManagerConnect);
  ASSERT_TRUE(manager) << manager.error().display();
  auto service =
      open_service(machine().services(), **manager, "pelmor-no-such-service", kServiceQueryStatus);
  ASSERT_FALSE(service);
  EXPECT_EQ(service.error().win32_code(), kErrorServiceDoesNotExist);
}

TEST_P(MachineTest, ServicesAreListedWithTheirStates) {
  ServiceManager& services = machine().services();
  auto manager = services.open_manager(kScManagerEnumerateService);
  ASSERT_TRUE(manager) << manager.error().display();
  auto list = services.enum_services(**manager);
  ASSERT_TRUE(list) << list.error().display();
  ASSERT_FALSE(list->empty());
  for (const EnumeratedService& service : *list) {
    EXPECT_FALSE(service.name.empty());
    EXPECT_GE(service.current_state, kServiceStopped) << service.name;
    EXPECT_LE(service.current_state, kServicePaused) << service.name;
  }
  // Every listed service opens by its name, in any letter case, and answers the same state
  // while nothing changes it.
  const EnumeratedService& first = list->front();
  std::string upper = first.name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto service = open_service(services, **manager, upper, kServiceQueryStatus);
  ASSERT_TRUE(service) << service.error().display();
  auto status = query_service_status(services, **service);
  ASSERT_TRUE(status) << status.error().display();
  EXPECT_GE(status->current_state, kServiceStopped);
}

TEST_P(MachineTest, MissingFileIsLockedAndNotWritable) {
  const std::string path = "C:\\pelmor-no-such-folder\\file.dat";
  auto locked = check_file_locked(machine().file_probes(), path);
  ASSERT_FALSE(locked);
  EXPECT_TRUE(locked.error().message.starts_with("File is locked or inaccessible: "));
  EXPECT_FALSE(probe_directory_writable(machine().file_probes(), path));
  EXPECT_FALSE(probe_directory_writable(machine().file_probes(), "C:\\pelmor-no-such-folder"));
}

std::string upper_ascii(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

template <class T>
std::uint32_t code_of(const base::Result<T, WindowsError>& result) {
  return result ? 0 : result.error().win32_code();
}

TEST_P(MachineTest, FileSystemListsAndNamesTheSystemFolder) {
  FileSystem& fs = machine().file_system();
  auto listed = fs.list_directory("C:\\Windows");
  ASSERT_TRUE(listed) << listed.error().display();
  bool system32 = false;
  for (const DirectoryEntry& entry : *listed) {
    EXPECT_NE(entry.name, ".");
    EXPECT_NE(entry.name, "..");
    if (upper_ascii(entry.name) == "SYSTEM32") system32 = entry.is_directory();
  }
  EXPECT_TRUE(system32);
  auto folder = fs.metadata("c:/windows/system32", LinkMode::follow);
  ASSERT_TRUE(folder) << folder.error().display();
  EXPECT_TRUE(folder->is_directory());
  EXPECT_EQ(fs.full_path("C:/Windows/./Temp/../System32").value(), "C:\\Windows\\System32");
  auto long_form = fs.long_path("c:\\windows\\system32");
  ASSERT_TRUE(long_form) << long_form.error().display();
  EXPECT_EQ(upper_ascii(*long_form), "C:\\WINDOWS\\SYSTEM32");
}

// A plain path is read without the dots and blanks that end it; the extended form is read as
// written.
TEST_P(MachineTest, FileSystemDropsTheDotsAndBlanksThatEndAPlainPath) {
  FileSystem& fs = machine().file_system();
  for (std::string_view spelling :
       {"C:\\Windows\\System32.", "C:\\Windows\\System32. .", "C:\\Windows\\System32 "}) {
    auto folder = fs.metadata(spelling, LinkMode::follow);
    ASSERT_TRUE(folder) << spelling << ": " << folder.error().display();
    EXPECT_TRUE(folder->is_directory()) << spelling;
    EXPECT_EQ(upper_ascii(fs.full_path(spelling).value()), "C:\\WINDOWS\\SYSTEM32") << spelling;
  }
  EXPECT_FALSE(fs.metadata("\\\\?\\C:\\Windows\\System32.", LinkMode::follow));
}

TEST_P(MachineTest, FileSystemNamesMissingFilesAndFolders) {
  FileSystem& fs = machine().file_system();
  EXPECT_EQ(code_of(fs.list_directory("C:\\pelmor-no-such-folder")), kErrorPathNotFound);
  EXPECT_EQ(code_of(fs.metadata("C:\\pelmor-no-such-file", LinkMode::no_follow)),
            kErrorFileNotFound);
  EXPECT_EQ(code_of(fs.metadata("C:\\pelmor-no-such-folder\\x", LinkMode::follow)),
            kErrorPathNotFound);
  EXPECT_EQ(code_of(fs.open_for_delete("C:\\pelmor-no-such-file")), kErrorFileNotFound);
  EXPECT_EQ(code_of(fs.open_for_delete("C:\\pelmor-no-such-folder\\x")), kErrorPathNotFound);
  EXPECT_EQ(code_of(fs.long_path("C:\\pelmor-no-such-file")), kErrorFileNotFound);
}

using base::testing_support::bytes_of;

std::vector<std::string> names_in(FileSystem& fs, std::string_view folder) {
  std::vector<std::string> names;
  if (auto listed = fs.list_directory(folder)) {
    for (const DirectoryEntry& entry : *listed) names.push_back(entry.name);
  }
  return names;
}

TEST_P(MachineTest, FileSystemReadsCappedAndReplacesInOneStep) {
  FileSystem& fs = machine().file_system();
  const std::string folder = "C:\\pelmor-suite-files";
  const std::string file = folder + "\\a.json";
  (void)fs.create_directory(folder);
  ASSERT_OK(fs.replace_file(file, bytes_of("hello world")));
  EXPECT_EQ(read_file(fs, file, 11).value(), "hello world");
  EXPECT_EQ(code_of(read_file(fs, file, 10)), kErrorFileTooLarge);
  // A prefix is cut at its cap, never refused; a cap past the end gives the whole file.
  EXPECT_EQ(read_file_prefix(fs, file, 5).value(), "hello");
  EXPECT_EQ(read_file_prefix(fs, file, 0).value(), "");
  EXPECT_EQ(read_file_prefix(fs, file, 4096).value(), "hello world");
  EXPECT_EQ(code_of(read_file_prefix(fs, folder + "\\missing", 5)), kErrorFileNotFound);
  auto opened = fs.open_for_read(file, LinkMode::no_follow);
  ASSERT_TRUE(opened) << opened.error().display();
  EXPECT_EQ((*opened)->size(), 11u);
  std::uint8_t buffer[5] = {};
  EXPECT_EQ((*opened)->read_at(6, buffer).value(), 5u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 5), "world");
  EXPECT_EQ((*opened)->read_at(11, buffer).value(), 0u);
  // The handle names the file it reads, and reads it whole under a cap.
  auto final_path = (*opened)->final_path();
  ASSERT_TRUE(final_path) << final_path.error().display();
  EXPECT_EQ(upper_ascii(*final_path), "\\\\?\\C:\\PELMOR-SUITE-FILES\\A.JSON");
  EXPECT_EQ(read_open_file(**opened, 11).value(), "hello world");
  EXPECT_EQ(code_of(read_open_file(**opened, 10)), kErrorFileTooLarge);
  opened->reset();

  // Replacing leaves the new content and nothing else beside it.
  ASSERT_OK(fs.replace_file(file, bytes_of("{}")));
  EXPECT_EQ(read_file(fs, file, 100).value(), "{}");
  EXPECT_EQ(names_in(fs, folder), std::vector<std::string>{"a.json"});

  // Folders and read-only files are refused, and keep what they hold.
  EXPECT_EQ(code_of(fs.open_for_read(folder, LinkMode::follow)), kErrorAccessDenied);
  EXPECT_EQ(code_of(fs.replace_file(folder, bytes_of("x"))), kErrorAccessDenied);
  ASSERT_TRUE(fs.set_attributes(file, kAttributeReadOnly));
  EXPECT_EQ(code_of(fs.replace_file(file, bytes_of("lost"))), kErrorAccessDenied);
  EXPECT_EQ(read_file(fs, file, 100).value(), "{}");
  EXPECT_EQ(names_in(fs, folder), std::vector<std::string>{"a.json"});
  ASSERT_TRUE(fs.set_attributes(file, kAttributeNormal));
  EXPECT_EQ(code_of(fs.open_for_read(folder + "\\missing", LinkMode::follow)), kErrorFileNotFound);

  for (const std::string& path : {file, folder}) {
    auto item = fs.open_for_delete(path);
    ASSERT_TRUE(item) << item.error().display();
    EXPECT_TRUE((*item)->remove(DeleteMode::plain));
  }
}

// Entries made in and moved into a folder through its handle: the folder made inside another's
// handle, its attributes set through its own, an item moved through its handle (and still named
// by it where it went), and the refusals: a taken name is never replaced, a name that is not one
// component and an open of a file or a missing folder are refused.
TEST_P(MachineTest, FileSystemMovesThroughHandlesIntoAnOpenFolder) {
  FileSystem& fs = machine().file_system();
  const std::string top = "C:\\pelmor-suite-moves";
  (void)fs.create_directory(top);
  ASSERT_OK(fs.replace_file(top + "\\a.lnk", bytes_of("a")));
  ASSERT_OK(fs.replace_file(top + "\\b.lnk", bytes_of("top b")));
  auto folder = fs.open_folder(top);
  ASSERT_TRUE(folder) << folder.error().display();
  EXPECT_EQ(upper_ascii((*folder)->final_path().value()), "\\\\?\\C:\\PELMOR-SUITE-MOVES");
  auto into = (*folder)->create_folder("Into");
  ASSERT_TRUE(into) << into.error().display();
  EXPECT_EQ(code_of((*folder)->create_folder("Into")), kErrorAlreadyExists);
  for (std::string_view name : {"x\\y", "..", "", "a:b"}) {
    EXPECT_EQ(code_of((*folder)->create_folder(name)), kErrorInvalidName) << name;
  }
  ASSERT_OK(fs.replace_file(top + "\\Into\\b.lnk", bytes_of("inner b")));
  ASSERT_OK((*into)->set_attributes(kAttributeHidden | kAttributeReadOnly));
  auto attributes = fs.metadata(top + "\\Into", LinkMode::no_follow);
  ASSERT_TRUE(attributes) << attributes.error().display();
  EXPECT_TRUE(attributes->is_directory());
  // Wine keeps no read-only bit on a folder; Windows and the simulation do.
  EXPECT_NE(attributes->attributes & kAttributeHidden, 0u);

  // The read-only bit of the folder does not keep entries from moving in.
  auto item = fs.open_for_delete(top + "\\a.lnk");
  ASSERT_TRUE(item) << item.error().display();
  ASSERT_OK((*item)->move_into(**into, "a.lnk"));
  EXPECT_EQ(code_of(fs.metadata(top + "\\a.lnk", LinkMode::no_follow)), kErrorFileNotFound);
  EXPECT_EQ(read_file(fs, top + "\\Into\\a.lnk", 10).value(), "a");
  EXPECT_EQ(upper_ascii((*item)->final_path().value()),
            "\\\\?\\C:\\PELMOR-SUITE-MOVES\\INTO\\A.LNK");
  item->reset();

  auto taken = fs.open_for_delete(top + "\\b.lnk");
  ASSERT_TRUE(taken) << taken.error().display();
  EXPECT_EQ(code_of((*taken)->move_into(**into, "b.lnk")), kErrorAlreadyExists);
  EXPECT_EQ(code_of((*taken)->move_into(**into, "..\\b.lnk")), kErrorInvalidName);
  taken->reset();
  EXPECT_EQ(read_file(fs, top + "\\b.lnk", 10).value(), "top b");
  EXPECT_EQ(read_file(fs, top + "\\Into\\b.lnk", 10).value(), "inner b");

  EXPECT_EQ(code_of(fs.open_folder(top + "\\b.lnk")), kErrorDirectoryExpected);
  EXPECT_EQ(code_of(fs.open_folder(top + "\\missing")), kErrorFileNotFound);
  into->reset();
  folder->reset();

  ASSERT_OK(fs.set_attributes(top + "\\Into", kAttributeNormal));
  for (const std::string& path : {top + "\\Into\\a.lnk", top + "\\Into\\b.lnk",
                                  top + "\\b.lnk", top + "\\Into", top}) {
    auto gone = fs.open_for_delete(path);
    ASSERT_TRUE(gone) << path << ": " << gone.error().display();
    EXPECT_TRUE((*gone)->remove(DeleteMode::plain)) << path;
  }
}

// The names in a folder in one order whatever the file system's (Wine lists in the host's order).
std::vector<std::string> sorted_names_in(FileSystem& fs, std::string_view folder) {
  std::vector<std::string> names = names_in(fs, folder);
  std::sort(names.begin(), names.end());
  return names;
}

// Files read and replaced through a folder's handle: a replace makes the file and then replaces
// it, leaving nothing beside it; the read gives what was written; and the refusals: a missing
// file, a folder, a read-only file (which keeps its bytes) and a name that is not one component.
TEST_P(MachineTest, FileSystemReadsAndReplacesFilesThroughAnOpenFolder) {
  FileSystem& fs = machine().file_system();
  const std::string top = "C:\\pelmor-suite-folder-files";
  (void)fs.create_directory(top);
  (void)fs.create_directory(top + "\\Sub");
  auto folder = fs.open_folder(top);
  ASSERT_TRUE(folder) << folder.error().display();
  ASSERT_OK((*folder)->replace_file("a.json", bytes_of("first")));
  ASSERT_OK((*folder)->replace_file("a.json", bytes_of("second one")));
  EXPECT_EQ(read_file(fs, top + "\\a.json", 100).value(), "second one");
  EXPECT_EQ(sorted_names_in(fs, top), (std::vector<std::string>{"Sub", "a.json"}));
  auto opened = (*folder)->open_file_for_read("A.JSON");
  ASSERT_TRUE(opened) << opened.error().display();
  EXPECT_EQ((*opened)->size(), 10u);
  EXPECT_EQ(read_open_file(**opened, 100).value(), "second one");
  EXPECT_EQ(upper_ascii((*opened)->final_path().value()),
            "\\\\?\\C:\\PELMOR-SUITE-FOLDER-FILES\\A.JSON");
  opened->reset();

  EXPECT_EQ(code_of((*folder)->open_file_for_read("missing")), kErrorFileNotFound);
  EXPECT_EQ(code_of((*folder)->open_file_for_read("Sub")), kErrorAccessDenied);
  EXPECT_EQ(code_of((*folder)->replace_file("Sub", bytes_of("x"))), kErrorAccessDenied);
  for (std::string_view name : {"x\\y", "..", "", "a:b"}) {
    EXPECT_EQ(code_of((*folder)->open_file_for_read(name)), kErrorInvalidName) << name;
    EXPECT_EQ(code_of((*folder)->replace_file(name, bytes_of("x"))), kErrorInvalidName) << name;
  }
  ASSERT_OK(fs.set_attributes(top + "\\a.json", kAttributeReadOnly));
  EXPECT_EQ(code_of((*folder)->replace_file("a.json", bytes_of("lost"))), kErrorAccessDenied);
  EXPECT_EQ(read_file(fs, top + "\\a.json", 100).value(), "second one");
  EXPECT_EQ(sorted_names_in(fs, top), (std::vector<std::string>{"Sub", "a.json"}));
  ASSERT_OK(fs.set_attributes(top + "\\a.json", kAttributeNormal));
  folder->reset();

  for (const std::string& path : {top + "\\a.json", top + "\\Sub", top}) {
    auto gone = fs.open_for_delete(path);
    ASSERT_TRUE(gone) << path << ": " << gone.error().display();
    EXPECT_TRUE((*gone)->remove(DeleteMode::plain)) << path;
  }
}

// Windows keeps the extended-length prefix in the full, long and short forms, so a guard that
// compares them with plain paths must take it off; both machines answer alike, and the guards'
// own form is one for every spelling of the folder.
TEST_P(MachineTest, FileSystemKeepsTheExtendedPrefixAndTheGuardsFormIsOne) {
  FileSystem& fs = machine().file_system();
  EXPECT_EQ(fs.full_path("\\\\?\\C:\\Windows\\System32").value(), "\\\\?\\C:\\Windows\\System32");
  auto long_form = fs.long_path("\\\\?\\c:\\windows\\system32");
  ASSERT_TRUE(long_form) << long_form.error().display();
  EXPECT_EQ(upper_ascii(*long_form), "\\\\?\\C:\\WINDOWS\\SYSTEM32");
  auto short_program_files = fs.short_path("C:\\Program Files");
  ASSERT_TRUE(short_program_files) << short_program_files.error().display();
  for (const std::string& spelling :
       {std::string("\\\\?\\C:\\Windows\\System32"), std::string("c:/windows/system32/"),
        std::string("C:\\Windows\\Temp\\..\\System32"), std::string("//?/C:/WINDOWS/./System32")}) {
    auto target = destructive_path(fs, spelling);
    ASSERT_TRUE(target) << spelling << ": " << target.error();
    EXPECT_EQ(upper_ascii(target->path), "C:\\WINDOWS\\SYSTEM32") << spelling;
    EXPECT_EQ(upper_ascii(target->final_path), "C:\\WINDOWS\\SYSTEM32") << spelling;
    EXPECT_FALSE(target->through_link()) << spelling;
  }
  auto expanded = destructive_path(fs, *short_program_files);
  ASSERT_TRUE(expanded) << *short_program_files << ": " << expanded.error();
  EXPECT_EQ(upper_ascii(expanded->path), "C:\\PROGRAM FILES") << *short_program_files;
  for (std::string_view refused :
       {"\\\\.\\C:\\Windows", "\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\Windows",
        "C:\\Windows.", "C:\\Windows ", "C:\\Windows\\System32:stream", "C:Windows",
        "C:\\pelmor-no-such-folder\\x"}) {
    EXPECT_FALSE(destructive_path(fs, refused)) << refused;
  }
}

}  // namespace
}  // namespace pelmor::windows::testing
