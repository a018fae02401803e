// The large-file finder and the file shredder over a seeded simulated machine: the drive list,
// the walk and its refusals, progress and cancel, the deletion of reported files only, the
// shredder's refusals, its overwrite before removal, and the history entries both write.
#include "features/cleaner/large_files/large_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/command_table.hpp"
#include "context/context.hpp"
#include "context/journal.hpp"
#include "core/json/json.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/windows/forwarding_file_system.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "features/cleaner/cleaner_commands.hpp"
#include "features/cleaner/file_shredder/file_shredder.hpp"
#include "features/cleaner/history/cleaner_history.hpp"
#include "support/checkout_paths.hpp"
#include "support/dispatch_call.hpp"
#include "support/expect_ok.hpp"
#include "support/switchable_gate.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::cleaner {
namespace {

using windows::sim::SimFileInfo;
using windows::sim::SimRemovedFile;
using windows::sim::SimVolume;

// The 64-bit type matters for the products below: 4000 * kMiB is 4194304000, which does not fit a
// signed 32-bit integer. thresholdMb counts in this unit too, so a threshold of 1 means 1048576
// bytes.
constexpr std::uint64_t kMiB = 1024 * 1024;

// Records what is emitted and then runs the test's hook, if it set one, on the emitting thread.
class HookedEventSink final : public core::EventSink {
 public:
  // Recording comes first, so a hook that reads events() already sees the event it was called for.
  // The payload has been moved into the recorder by then, which is why the hook gets the name
  // alone. The caller waits until the hook returns.
  base::Result<void, std::string> emit(std::string_view name, std::string payload) override {
    auto emitted = recorded_.emit(name, std::move(payload));
    if (on_emit) on_emit(name);
    return emitted;
  }
  // Returns a copy, so a list taken earlier does not change when later commands emit more.
  std::vector<core::RecordingEventSink::Emitted> events() const { return recorded_.events(); }

  // Empty by default, and then skipped. A hook that captures a test's locals by reference must not
  // be called after they are gone.
  std::function<void(std::string_view)> on_emit;

 private:
  core::RecordingEventSink recorded_;
};

// SetUp builds the machine and seeds drive E:. Tests of the commands then call install() and go
// through call() or scan(); tests of the walk, the throttle and the drive list use sim_ and
// events_ directly and need no install. Files may be added to sim_ before or after install().
class LargeFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto sim = windows::sim::SimMachine::from_image_file(pelmor::checkout::default_image_path());
    ASSERT_TRUE(sim) << sim.error();
    sim_ = std::make_shared<windows::sim::SimMachine>(std::move(*sim));
    // The aliasing shared_ptr points at the Machine interface but shares ownership with sim_, so
    // the simulated machine stays alive as long as the app or the test holds it.
    ASSERT_TRUE(app_.state().manage<windows::Machine>(
        std::shared_ptr<windows::Machine>(sim_, &sim_->machine())));
    // The app gets the same object the test keeps, so events_->events() shows what the commands
    // emit.
    ASSERT_TRUE(app_.state().manage<core::EventSink>(events_));
    auto& files = sim_->files();
    ASSERT_OK(files.put("E:\\movies\\big.mkv", {.size = 900 * kMiB, .modified = 133517220000000000}));
    // This file and the next bracket the default threshold of 100 MiB: exactly 104857600 bytes is
    // listed, 104857599 is not.
    ASSERT_OK(files.put("E:\\movies\\edge.mkv", {.size = 100 * kMiB}));
    ASSERT_OK(files.put("E:\\movies\\under.mkv", {.size = 100 * kMiB - 1}));
    ASSERT_OK(files.put("E:\\deep\\a\\b\\c\\disk.img", {.size = 2048 * kMiB}));
    // A locked file can still be listed with its size, so the scan reports it; it is the deletion
    // that fails on it.
    ASSERT_OK(files.put("E:\\held\\open.db", {.size = 300 * kMiB, .locked = true}));
    // The folder exists but refuses to be listed. The 400 MiB file put inside it next is large
    // enough to be reported, so its absence from a result shows that the walk passed the folder
    // over.
    ASSERT_OK(files.put("E:\\closed", {.kind = windows::sim::SimFileKind::directory,
                                        .deny_list = true}));
    ASSERT_OK(files.put("E:\\closed\\hidden.bin", {.size = 400 * kMiB}));
    ASSERT_OK(files.put("E:\\outside\\far.iso", {.size = 700 * kMiB}));
    // These are below the default threshold. A scan with thresholdMb 1 reports one.bin and two.bin
    // but not tiny.txt, which gives the deletion tests an unreported neighbour.
    ASSERT_OK(files.put("E:\\small\\one.bin", {.size = 3 * kMiB}));
    ASSERT_OK(files.put("E:\\small\\two.bin", {.size = 2 * kMiB}));
    ASSERT_OK(files.put("E:\\small\\tiny.txt", {.size = 10}));
    // A walk that followed this would report far.iso twice.
    ASSERT_OK(files.put("E:\\movies\\again", SimFileInfo::junction_to("E:\\outside")));
    // A walk that took the link for a file would list big.mkv under a second path.
    ASSERT_OK(files.put("E:\\movies\\alias.mkv", SimFileInfo::symlink_to("E:\\movies\\big.mkv")));
    sim_->storage_devices().add_volume(SimVolume{.name = "\\\\?\\Volume{00000000-0000-0000-0000-0000000000e0}\\",
                                                 .disk = 2,
                                                 .mount_paths = {"E:\\"},
                                                 .file_system = "NTFS",
                                                 .serial = 0,
                                                 .total = 4000 * kMiB,
                                                 .free = 1000 * kMiB,
                                                 .label = "Media",
                                                 .drive_type = windows::kDriveRemovable});
  }

  // Builds the app around the seeded machine: the context with its data under a temporary folder,
  // then the gate, then the cleaner's commands in table_. Both installers return a list of
  // problems, which has to be empty. An ASSERT that fails here leaves this helper but does not end
  // the calling test.
  void install() {
    ASSERT_EQ(context::install_app_context(app_, runtime_, data_.path() / "pelmor"),
              std::vector<std::string>{});
    // A user whose flags open both tools; the gate's own refusals have their test.
    ASSERT_TRUE(app_.state().manage<context::FeatureGate>(gate_));
    ASSERT_EQ(install_cleaner(table_, app_), std::vector<std::string>{});
  }

  // Sends a command by name with its JSON text, so argument parsing, the feature gate and the form
  // of errors are tested along with the tool itself.
  commands::InvokeReply call(std::string name, std::string_view arguments) {
    return testing::call_command(table_, app_, std::move(name), arguments);
  }

  // Reads the cleaner's journal back and waits for the read to finish. A failed read returns an
  // empty list but is also recorded as a failure, so a test that expects no history cannot pass
  // because of it.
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

  // Besides returning the list, a scan by command makes its files known as reported, which
  // delete_large_files requires. Tests of the deletion therefore call this even where they drop
  // the result. A failed or unreadable reply is recorded as a failure and gives an empty list.
  std::vector<LargeFile> scan(std::string_view arguments) {
    const auto reply = call("scan_drives", arguments);
    EXPECT_EQ(reply.status, commands::ReplyStatus::kOk) << reply.body;
    auto files = json::from_text<std::vector<LargeFile>>(reply.body);
    EXPECT_TRUE(files) << reply.body;
    return files ? *files : std::vector<LargeFile>{};
  }

  // Asks the simulated file system itself, so the answer does not depend on what a command
  // claimed.
  bool exists(std::string_view path) { return sim_->files().exists(path); }

  // Must stay above table_, which is constructed from it: members are built in the order of
  // declaration and destroyed in reverse.
  runtime::Runtime runtime_;
  commands::AppHandle app_;
  commands::CommandTable table_{runtime_};
  testing::TempFolder data_;
  std::shared_ptr<windows::sim::SimMachine> sim_;
  // Kept by the test as well as the app, so that set() can take flags away after install().
  std::shared_ptr<pelmor::testing::SwitchableGate> gate_ =
      std::make_shared<pelmor::testing::SwitchableGate>(
          std::vector<std::string>{"cleaner", "cleaner_large_files", "cleaner_file_shredder"});
  std::shared_ptr<HookedEventSink> events_ = std::make_shared<HookedEventSink>();
};

// Keeps the order of the scan, so a comparison with a list of paths also checks the sorting by
// size.
std::vector<std::string> paths_of(const std::vector<LargeFile>& files) {
  std::vector<std::string> paths;
  for (const LargeFile& file : files) paths.push_back(file.path);
  return paths;
}

TEST_F(LargeFilesTest, TheDriveListHasOneEntryPerMountedDriveLetter) {
  auto& devices = sim_->storage_devices();
  // A folder mount and a volume with no mount path add nothing; a drive without a medium is
  // listed with no size.
  devices.add_volume(SimVolume{.name = "\\\\?\\Volume{00000000-0000-0000-0000-0000000000f0}\\",
                               .disk = 3,
                               .mount_paths = {"C:\\Data\\Mount\\"},
                               .file_system = "NTFS",
                               .serial = 0,
                               .total = 10,
                               .free = 5,
                               .label = "",
                               .drive_type = windows::kDriveFixed});
  // No medium means no total. The entry is still expected, with both used and total at 0.
  devices.add_volume(SimVolume{.name = "\\\\?\\Volume{00000000-0000-0000-0000-0000000000f1}\\",
                               .disk = 4,
                               .mount_paths = {"F:\\"},
                               .file_system = "",
                               .serial = 0,
                               .total = std::nullopt,
                               .free = 0,
                               .label = "",
                               .drive_type = windows::kDriveCdrom});
  const std::vector<DriveInfo> drives = list_available_drives(devices);
  std::vector<std::string> names;
  for (const DriveInfo& drive : drives) names.push_back(drive.name);
  // C: and D: come from the image and E: from SetUp. The indexes 2 and 3 below rely on this order.
  EXPECT_EQ(names, (std::vector<std::string>{"C:\\", "D:\\", "E:\\", "F:\\"}));
  // used is worked out from the volume: 4000 MiB total less 1000 MiB free leaves 3000 MiB.
  EXPECT_EQ(drives[2], (DriveInfo{.name = "E:\\",
                                  .volume_name = "Media",
                                  .used = 3000 * kMiB,
                                  .total = 4000 * kMiB,
                                  .drive_type = "Removable"}));
  // An empty label counts as no name: the field keeps its default here and is written as null
  // below, while the sizes are written as 0.
  EXPECT_EQ(drives[3], (DriveInfo{.name = "F:\\", .drive_type = "CD-ROM"}));
  EXPECT_EQ(*json::to_text(drives[3]),
            R"({"name":"F:\\","volume_name":null,"used":0,"total":0,"drive_type":"CD-ROM"})");
}

TEST_F(LargeFilesTest, TheScanFindsFilesAtTheThresholdLargestFirstWithoutEnteringLinks) {
  install();
  // The lower-case root is accepted, and the paths come back with the drive list's own E:\. With
  // no thresholdMb the default of 100 MiB applies.
  const auto found = scan(R"({"drives":["e:\\"]})");
  // By size in MiB: 2048, 900, 700, 300, 100. far.iso appears once although a junction leads to
  // it, and under.mkv, alias.mkv and hidden.bin are missing for the reasons they were seeded.
  EXPECT_EQ(paths_of(found),
            (std::vector<std::string>{"E:\\deep\\a\\b\\c\\disk.img", "E:\\movies\\big.mkv",
                                      "E:\\outside\\far.iso", "E:\\held\\open.db",
                                      "E:\\movies\\edge.mkv"}));
  // FILETIME counts 100 ns steps from 1601, the reply counts seconds from 1970. 133517220000000000
  // / 10000000 is 13351722000, and taking off the 11644473600 seconds between the two epochs gives
  // 1707248400.
  EXPECT_EQ(found[1], (LargeFile{.path = "E:\\movies\\big.mkv",
                                 .name = "big.mkv",
                                 .size = 900 * kMiB,
                                 .modified = 1707248400,
                                 .drive = "E:\\"}));
  // A file that carries no time (FILETIME 0) is listed at 0, not in the year 1601.
  EXPECT_EQ(found[4].modified, 0);
  // At 800 MiB the 700 MiB far.iso drops out and the 900 MiB big.mkv stays.
  EXPECT_EQ(paths_of(scan(R"({"drives":["E:\\"],"thresholdMb":800})")),
            (std::vector<std::string>{"E:\\deep\\a\\b\\c\\disk.img", "E:\\movies\\big.mkv"}));
  // The folder that cannot be listed is counted, not failed.
  const auto emitted = events_->events();
  ASSERT_FALSE(emitted.empty());
  EXPECT_EQ(emitted.front().name, "large-file-scan-progress");
  auto first = json::from_text<LargeFileScanProgress>(emitted.front().payload);
  ASSERT_TRUE(first) << emitted.front().payload;
  EXPECT_EQ(first->drive, "E:\\");
}

TEST_F(LargeFilesTest, TheScanRefusesDrivesOffTheListAndAZeroThreshold) {
  install();
  // In turn: a letter with no volume, a folder instead of a root, a root without its backslash, a
  // threshold of zero, and an empty list of drives.
  for (std::string_view arguments :
       {R"({"drives":["Z:\\"]})", R"({"drives":["E:\\movies"]})", R"({"drives":["E:"]})",
        R"({"drives":["E:\\"],"thresholdMb":0})", R"({"drives":[]})"}) {
    const auto reply = call("scan_drives", arguments);
    EXPECT_EQ(reply.status, commands::ReplyStatus::kError) << arguments;
  }
  // Progress would have been emitted by a walk, so an empty list shows that the arguments were
  // refused before one began.
  EXPECT_TRUE(events_->events().empty());
}

TEST_F(LargeFilesTest, TheWalkCountsWhatItSkipsAndStopsWhenCancelled) {
  std::atomic<bool> cancel = false;
  LargeFileScanProgress progress;
  std::size_t reports = 0;
  // Calls the walk itself, without a command or the drive list, so that its counters can be read
  // exactly. Here the threshold is in bytes, not MiB.
  auto found = find_large_files(sim_->machine().file_system(), "E:\\", 100 * kMiB, cancel,
                                progress, [&] { ++reports; });
  EXPECT_EQ(found.size(), 5u);
  // The one skipped folder is E:\closed. The junction is not entered either, but it does not count
  // as skipped.
  EXPECT_EQ(progress.folders_skipped, 1u);
  // The nine are big, edge, under, disk.img, open.db, far.iso, one.bin, two.bin and tiny.txt.
  // Neither the symlink nor the file in the unlistable folder is counted.
  EXPECT_EQ(progress.files_seen, 9u);
  EXPECT_EQ(progress.large_files_found, 5u);
  // Only that the callback ran is checked; how often the walk calls it is left open.
  EXPECT_GT(reports, 0u);
  // The flag is set before the second walk starts. Its threshold of 1 byte would match each of the
  // nine files, so an empty result can come only from the cancel.
  cancel = true;
  LargeFileScanProgress stopped;
  EXPECT_TRUE(find_large_files(sim_->machine().file_system(), "E:\\", 1, cancel, stopped, [] {})
                  .empty());
  EXPECT_EQ(stopped.files_seen, 0u);
}

TEST_F(LargeFilesTest, ProgressPassesAtMostOncePerHundredMilliseconds) {
  // Time moves only when the test advances it, so the edge at 100 ms can be hit exactly.
  base::ManualClock clock;
  LargeFileProgressThrottle throttle(clock);
  LargeFileScanProgress progress{.drive = "E:\\"};
  // The first event passes at once, with no wait for an interval to fill.
  EXPECT_TRUE(throttle.emit(events_.get(), progress));
  clock.advance(std::chrono::milliseconds(99));
  // A return of false means the event was held back. It must not restart the interval: 1 ms later
  // 100 ms have gone by since the last event that passed, and the next one goes through.
  EXPECT_FALSE(throttle.emit(events_.get(), progress));
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(throttle.emit(events_.get(), progress));
  EXPECT_EQ(events_->events().size(), 2u);
}

TEST_F(LargeFilesTest, CancelWithoutAnIdStopsEveryLargeFileScanAndNoJunkScan) {
  install();
  auto state = large_file_scan_state(app_);
  // Registering twice without an id must give two separate sessions, each with its own cancel
  // flag.
  auto one = register_scan_session(state->sessions, std::nullopt);
  auto two = register_scan_session(state->sessions, std::nullopt);
  ASSERT_TRUE(one && two);
  // Junk scans keep their sessions in another state object, which is what shields them from a
  // cancel of large-file scans that names no id.
  auto junk = register_scan_session(*cleanup_scan_state(app_), std::nullopt);
  ASSERT_TRUE(junk);
  auto reply = call("cancel_drive_scan", "{}");
  ASSERT_EQ(reply.status, commands::ReplyStatus::kOk) << reply.body;
  EXPECT_TRUE(one->cancel->load());
  EXPECT_TRUE(two->cancel->load());
  EXPECT_FALSE(junk->cancel->load());
  // A malformed id has to be an error. Treating it as a missing id would stop the scans of all
  // sessions.
  reply = call("cancel_drive_scan", R"({"sessionId":"not a uuid"})");
  EXPECT_EQ(reply.status, commands::ReplyStatus::kError);
}

TEST_F(LargeFilesTest, ACancelCommandStopsTheRunningScanCommandOfItsSession) {
  install();
  constexpr std::string_view kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
  std::optional<commands::InvokeReply> cancelled;
  // The first progress comes once the drive's root is listed; the cancel goes through the
  // command table while the scan waits for it, as a second call from the front end would.
  events_->on_emit = [&](std::string_view name) {
    // Acts on the first scan progress and ignores later ones, so the cancel is sent once and its
    // reply is not overwritten.
    if (name != kLargeFileScanProgressEvent || cancelled) return;
    cancelled = call("cancel_drive_scan", R"({"sessionId":")" + std::string(kId) + R"("})");
  };
  // With a threshold of 1 MiB several files on E: qualify, so a walk that ignored the cancel could
  // not return an empty list.
  const std::string arguments =
      R"({"drives":["E:\\"],"thresholdMb":1,"sessionId":")" + std::string(kId) + R"("})";
  const auto reply = call("scan_drives", arguments);
  // Shows that the hook ran at all. Without it, the reply read on the next line might not exist.
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->status, commands::ReplyStatus::kOk) << cancelled->body;
  // A cancelled scan is a success with the files found so far, not an error.
  ASSERT_EQ(reply.status, commands::ReplyStatus::kOk) << reply.body;
  // E:\ itself holds only folders: nothing was found before the walk stopped, and nothing more
  // was reported after the cancel.
  EXPECT_EQ(reply.body, "[]");
  EXPECT_EQ(events_->events().size(), 1u);
  // The scan has to remove its session on the cancelled path too. A leftover entry would still
  // hold the raised flag under this id.
  EXPECT_TRUE(large_file_scan_state(app_)->sessions.empty());

  // The session ended with its scan: the same id scans the whole drive again.
  events_->on_emit = nullptr;
  const auto again = paths_of(scan(arguments));
  EXPECT_NE(std::find(again.begin(), again.end(), "E:\\movies\\big.mkv"), again.end());
}

// Lists through the simulated file system and runs `hook` when the walk reaches `folder`.
class HookedFileSystem final : public windows::ForwardingFileSystem {
 public:
  // The inner file system is held by reference and must outlive this object. Calls other than
  // list_directory are forwarded by the base class.
  HookedFileSystem(windows::FileSystem& inner, std::string folder, std::function<void()> hook)
      : ForwardingFileSystem(inner), folder_(std::move(folder)), hook_(std::move(hook)) {}
  // The hook runs before the listing, and the listing is then still returned. A cancel raised in
  // the hook therefore takes effect only if the walk looks at its flag again after the call.
  base::Result<std::vector<windows::DirectoryEntry>, windows::WindowsError> list_directory(
      std::string_view path) override {
    // A plain comparison of text: the folder has to be given in the same case and without a
    // trailing backslash, as the walk spells it.
    if (path == folder_) hook_();
    return inner_.list_directory(path);
  }

 private:
  std::string folder_;
  std::function<void()> hook_;
};

TEST_F(LargeFilesTest, ACancelByIdStopsTheRunningWalkWithWhatItFoundSoFar) {
  // The state is built by hand and passed in through the environment, so this test needs no app
  // and no command table.
  auto state = std::make_shared<LargeFileScanState>();
  LargeFileEnvironment environment{.state = state, .events = events_};
  auto session = register_scan_session(state->sessions, "0f8fad5b-d9cb-469f-a165-70867728950e");
  ASSERT_TRUE(session);
  // A second running session, to show that a cancel with an id touches that one alone.
  auto other = register_scan_session(state->sessions, std::nullopt);
  ASSERT_TRUE(other);
  // The walk takes the last folder pushed first: E:\outside, then E:\movies.
  HookedFileSystem files(sim_->machine().file_system(), "E:\\movies", [&] {
    ASSERT_TRUE(cancel_scan_sessions(state->sessions,
                                     std::string("0f8fad5b-d9cb-469f-a165-70867728950e")));
  });
  // Runs on the calling thread, so the hook and its cancel happen in the middle of this call.
  // nullopt selects the default threshold.
  auto found = scan_drives_blocking(files, sim_->storage_devices(), environment, {"E:\\"},
                                    *session, std::nullopt);
  ASSERT_TRUE(found) << found.error().display();
  // far.iso was found before the cancel. big.mkv is larger and in the folder being listed when the
  // flag was raised, and it must not appear.
  EXPECT_EQ(paths_of(*found), (std::vector<std::string>{"E:\\outside\\far.iso"}));
  EXPECT_FALSE(other->cancel->load());
  // What the cancelled scan reported may be deleted.
  EXPECT_EQ(state->reported_size("e:\\OUTSIDE\\far.iso"), 700 * kMiB);
}

TEST_F(LargeFilesTest, DeletionTakesOnlyReportedFilesOfTheReportedSize) {
  install();
  // Nothing was reported yet.
  auto reply = call("delete_large_files", R"({"files":["E:\\movies\\big.mkv"],"method":"quick"})");
  EXPECT_EQ(reply.status, commands::ReplyStatus::kError) << reply.body;
  // The file itself is ordinary and could be deleted; what is missing is a scan that reported it.
  EXPECT_TRUE(exists("E:\\movies\\big.mkv"));

  // The threshold of 1 MiB brings one.bin (3 MiB) and two.bin (2 MiB) into the reported set and
  // leaves out tiny.txt with its 10 bytes.
  scan(R"({"drives":["E:\\"],"thresholdMb":1})");
  // One unreported file refuses the whole request, the reported one with it.
  reply = call("delete_large_files",
               R"({"files":["E:\\small\\one.bin","E:\\small\\tiny.txt"],"method":"quick"})");
  EXPECT_EQ(reply.status, commands::ReplyStatus::kError) << reply.body;
  EXPECT_TRUE(exists("E:\\small\\one.bin"));
  EXPECT_TRUE(exists("E:\\small\\tiny.txt"));
  // A file that grew since the scan is no longer the one reported.
  ASSERT_OK(sim_->files().put("E:\\small\\two.bin", {.size = 3 * kMiB}));
  // The scan reported 2 MiB for this path and the file now has 3 MiB, so path and size no longer
  // agree and the request is refused.
  reply = call("delete_large_files", R"({"files":["E:\\small\\two.bin"],"method":"quick"})");
  EXPECT_EQ(reply.status, commands::ReplyStatus::kError) << reply.body;
  EXPECT_TRUE(exists("E:\\small\\two.bin"));
  // None of the refused requests may leave a history entry, because nothing was deleted.
  EXPECT_TRUE(history().empty());

  // The path differs in case from the reported one. Windows names ignore case, so it still has to
  // match.
  reply = call("delete_large_files", R"({"files":["e:\\SMALL\\one.bin"],"method":"secure"})");
  ASSERT_EQ(reply.status, commands::ReplyStatus::kOk) << reply.body;
  EXPECT_EQ(reply.body, "null");
  reply = call("delete_large_files", R"({"files":["E:\\movies\\big.mkv"],"method":"quick"})");
  ASSERT_EQ(reply.status, commands::ReplyStatus::kOk) << reply.body;
  EXPECT_FALSE(exists("E:\\small\\one.bin"));
  EXPECT_FALSE(exists("E:\\movies\\big.mkv"));
  // The secure one went under another name after every byte was written over; the quick one
  // went as it was.
  const std::vector<SimRemovedFile> removed = sim_->files().removed_files();
  // Removals are recorded in order: the secure deletion first, then the quick one.
  ASSERT_EQ(removed.size(), 2u);
  EXPECT_NE(removed[0].path, "E:\\small\\one.bin");
  EXPECT_TRUE(removed[0].path.starts_with("E:\\small\\"));
  // The file was cut to nothing before its removal, so its last size is 0 while written still
  // shows the 3 MiB that went over it.
  EXPECT_EQ(removed[0].size, 0u);
  EXPECT_EQ(removed[0].written, 3 * kMiB);
  EXPECT_EQ(removed[1], (SimRemovedFile{"E:\\movies\\big.mkv", 900 * kMiB, 0}));
  // Once deleted, a path is no longer reported.
  reply = call("delete_large_files", R"({"files":["E:\\movies\\big.mkv"],"method":"quick"})");
  // Taking a deleted path out of the reported set keeps a later file of the same name from being
  // deleted on the strength of the old scan.
  EXPECT_EQ(reply.status, commands::ReplyStatus::kError);

  const auto entries = history();
  // One entry per successful request, each with a single category.
  ASSERT_EQ(entries.size(), 2u);
  std::vector<std::int64_t> sizes;
  for (const CleanerHistoryEntry& entry : entries) {
    ASSERT_EQ(entry.categories.size(), 1u);
    EXPECT_EQ(entry.categories[0].name, "Large Files");
    EXPECT_EQ(entry.categories[0].file_count, 1);
    sizes.push_back(entry.categories[0].size);
  }
  // Sorted first, so the check does not depend on the order in which the journal returns its
  // entries.
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<std::int64_t>{3 * kMiB, 900 * kMiB}));
}

TEST_F(LargeFilesTest, ALockedReportedFileFailsTheDeletionAndIsLeftWhole) {
  install();
  scan(R"({"drives":["E:\\"],"thresholdMb":1})");
  // The locked file comes first on purpose: its failure must not keep the second file from being
  // deleted.
  const auto reply = call("delete_large_files",
                          R"({"files":["E:\\held\\open.db","E:\\small\\two.bin"],"method":"secure"})");
  EXPECT_EQ(reply.status, commands::ReplyStatus::kError);
  // The error has to name the file that failed, since the reply carries no list of what was
  // deleted.
  EXPECT_NE(reply.body.find("open.db"), std::string::npos) << reply.body;
  auto held = sim_->files().stat("E:\\held\\open.db");
  ASSERT_TRUE(held);
  // Nothing written and the full 300 MiB left: the lock was met before the overwriting began.
  EXPECT_EQ(held->written, 0u);
  EXPECT_EQ(held->size, 300 * kMiB);
  // An error here does not mean that nothing happened. The unlocked file is gone, unlike in a
  // request refused beforehand.
  EXPECT_FALSE(exists("E:\\small\\two.bin"));
  // What went is in the history even though the request failed.
  ASSERT_EQ(history().size(), 1u);
}

// The shredder.

ShredProtection protection() {
  // Builds the rules by hand, in lower case. trees and own_trees cover a folder with its contents,
  // while folders protects the folder itself and what holds it, so files inside the profile may
  // still be shredded.
  ShredProtection protection;
  for (std::string_view folder : {"c:\\windows", "c:\\program files", "c:\\program files (x86)"}) {
    windows::add_protected(protection.trees, folder);
  }
  for (std::string_view folder :
       {"c:\\program files\\pelmor", "c:\\users\\player\\appdata\\roaming\\pelmor"}) {
    windows::add_protected(protection.own_trees, folder);
  }
  windows::add_protected(protection.folders, "c:\\users\\player");
  return protection;
}

TEST(ShredRefusalTest, ProtectedTargetsAreRefusedAndOrdinaryOnesPass) {
  struct Case {
    std::string target;
    bool refused;
  };
  // The accepted rows mark the edges of the rules. Windows.old and pelmorx begin with a protected
  // name but are different folders, so the match must be on whole path components. A share root is
  // refused like a drive root, a file on the share is not.
  const Case cases[] = {
      {"C:\\", true},
      {"D:", true},
      {"\\\\server\\share", true},
      {"C:\\Windows", true},
      {"C:\\WINDOWS\\System32\\kernel32.dll", true},
      {"C:\\Program Files (x86)\\Game", true},
      {"C:\\Users\\Player", true},
      {"C:\\Users\\Player\\", true},
      {"C:\\Users", true},  // holds the profile
      {"C:\\Users\\Player\\AppData\\Roaming\\pelmor\\config", true},
      {"C:\\Users\\Player\\Documents\\old.txt", false},
      {"C:\\Users\\Player\\AppData\\Roaming\\pelmorx", false},
      {"C:\\Windows.old", false},
      {"\\\\server\\share\\file.txt", false},
  };
  for (const Case& c : cases) {
    // Only whether there is a refusal is checked, not its wording.
    EXPECT_EQ(shred_refusal(c.target, protection()).has_value(), c.refused) << c.target;
  }
}

TEST_F(LargeFilesTest, TheShredderRefusesWhatItMayNotTouchAndShredsTheRest) {
  install();
  auto& files = sim_->files();
  // The sizes are chosen to add up visibly: 5000 here plus 10 and 20 in the box folder make the
  // 5030 bytes expected below.
  ASSERT_OK(files.put("C:\\Users\\Player\\Documents\\secret.txt", {.size = 5000}));
  ASSERT_OK(files.put("C:\\Users\\Player\\Documents\\box\\a.txt", {.size = 10}));
  ASSERT_OK(files.put("C:\\Users\\Player\\Documents\\box\\inner\\b.txt", {.size = 20}));
  ASSERT_OK(files.put("C:\\Users\\Player\\Documents\\box\\to-outside",
                      SimFileInfo::junction_to("E:\\outside")));
  // This link is named as a target itself and as part of a path to big.mkv. Both are refused,
  // whereas a junction met inside a folder being shredded is removed without being followed.
  ASSERT_OK(files.put("C:\\Users\\Player\\Links\\videos", SimFileInfo::junction_to("E:\\movies")));
  const auto reply = call(
      "shred_files",
      R"({"paths":["C:\\Users\\Player\\Documents\\secret.txt","C:\\Windows\\System32\\kernel32.dll",)"
      R"("C:\\Users\\Player","C:\\Users\\Player\\Links\\videos\\big.mkv","C:\\Users\\Player\\Links\\videos",)"
      R"("relative\\x.txt","E:\\held\\open.db","C:\\Users\\Player\\Documents\\box"],"method":"secure"})");
  // Refusals and failures of single paths do not fail the command; they are listed in the result.
  ASSERT_EQ(reply.status, commands::ReplyStatus::kOk) << reply.body;
  auto result = json::from_text<ShredResult>(reply.body);
  ASSERT_TRUE(result) << reply.body;
  EXPECT_EQ(result->bytes_overwritten, 5030u);
  // Results follow the order of the request, so the first and last accepted targets stand at the
  // two ends.
  EXPECT_EQ(result->shredded.front(), "C:\\Users\\Player\\Documents\\secret.txt");
  EXPECT_EQ(result->shredded.back(), "C:\\Users\\Player\\Documents\\box");
  std::vector<std::string> failed;
  for (const ShredFailure& failure : result->failures) failed.push_back(failure.path);
  // Failures keep the order of the request as well. That puts the locked open.db, which passed the
  // refusals and failed on opening, at index 5.
  EXPECT_EQ(failed, (std::vector<std::string>{
                        "C:\\Windows\\System32\\kernel32.dll", "C:\\Users\\Player",
                        "C:\\Users\\Player\\Links\\videos\\big.mkv",
                        "C:\\Users\\Player\\Links\\videos", "relative\\x.txt", "E:\\held\\open.db"}));
  EXPECT_NE(result->failures[5].error.find("File is locked or inaccessible"), std::string::npos);
  // The junction inside the folder went as itself; what it pointed to stays, as does everything
  // behind a refused link.
  EXPECT_FALSE(exists("C:\\Users\\Player\\Documents\\box"));
  EXPECT_TRUE(exists("E:\\outside\\far.iso"));
  EXPECT_TRUE(exists("E:\\movies\\big.mkv"));
  EXPECT_TRUE(exists("C:\\Windows\\System32\\kernel32.dll"));
  // A locked file must be left as it was, not partly written over.
  auto held = files.stat("E:\\held\\open.db");
  ASSERT_TRUE(held);
  EXPECT_EQ(held->written, 0u);
  // Every file removed had its contents written over first.
  for (const SimRemovedFile& removed : files.removed_files()) {
    // This holds for each record, so the folders and the junction, which have no contents to write
    // over, must not be among them.
    EXPECT_EQ(removed.size, 0u) << removed.path;
    EXPECT_GT(removed.written, 0u) << removed.path;
  }
  const auto entries = history();
  ASSERT_EQ(entries.size(), 1u);
  // One request makes one entry. The count of 3 is secret.txt, a.txt and b.txt; the folders and
  // the junction are not counted.
  EXPECT_EQ(entries[0].categories,
            (std::vector<CleanerHistoryCategory>{{"file_shredder", "File Shredder", 5030, 3}}));
}

TEST_F(LargeFilesTest, BothToolsAskTheGateFirstAsCleanerErrors) {
  install();
  ASSERT_OK(sim_->files().put("C:\\Users\\Player\\Documents\\note.txt", {.size = 77}));
  // The flags change after install(), so the gate has to be asked at each call and not once at
  // installation.
  gate_->set({"cleaner"});
  // The two expected errors are the same up to required_flags, which names the flag of the tool
  // that was called.
  const std::string refused_prefix =
      R"({"domain":"Cleaner","error":{"type":"FeatureUnavailable","message":{"message":"This )"
      R"(feature is not enabled in this beta release yet.","code":"feature_unavailable",)";
  // An ordinary file that the shredder would accept, so the refusal can come only from the gate.
  auto reply = call("shred_files",
                    R"({"paths":["C:\\Users\\Player\\Documents\\note.txt"],"method":"quick"})");
  EXPECT_EQ(reply.status, commands::ReplyStatus::kError);
  EXPECT_EQ(reply.body, refused_prefix + R"("required_flags":["cleaner_file_shredder"]}}})");
  // No scan has reported this file, so the deletion would be refused in either case. Comparing the
  // whole body shows that the gate answers before that check.
  reply = call("delete_large_files", R"({"files":["E:\\movies\\big.mkv"],"method":"quick"})");
  EXPECT_EQ(reply.status, commands::ReplyStatus::kError);
  EXPECT_EQ(reply.body, refused_prefix + R"("required_flags":["cleaner_large_files"]}}})");
  EXPECT_TRUE(sim_->files().removed_files().empty());
  EXPECT_TRUE(history().empty());
}

TEST_F(LargeFilesTest, AQuickShredRemovesWithoutWriting) {
  install();
  ASSERT_OK(sim_->files().put("C:\\Users\\Player\\Documents\\note.txt", {.size = 77}));
  const auto reply = call(
      "shred_files", R"({"paths":["C:\\Users\\Player\\Documents\\note.txt"],"method":"quick"})");
  ASSERT_EQ(reply.status, commands::ReplyStatus::kOk) << reply.body;
  EXPECT_EQ(reply.body,
            R"({"shredded":["C:\\Users\\Player\\Documents\\note.txt"],"bytes_overwritten":0,"failures":[]})");
  // The record keeps the original name, the full 77 bytes and zero written: no renaming, cutting
  // or overwriting took place.
  EXPECT_EQ(sim_->files().removed_files(),
            (std::vector<SimRemovedFile>{{"C:\\Users\\Player\\Documents\\note.txt", 77, 0}}));
}

TEST_F(LargeFilesTest, ASecureShredReportsHowFarItHasWritten) {
  install();
  const std::string path = "C:\\Users\\Player\\Documents\\takes\\take.mkv";
  // Large enough to be written in many chunks of 1 MiB, so there is progress to report between the
  // first and the last event.
  ASSERT_OK(sim_->files().put(path, {.size = 64 * kMiB}));
  ASSERT_OK(sim_->files().put("C:\\Users\\Player\\Documents\\takes\\note.txt", {.size = 10}));
  const auto reply =
      call("shred_files", R"({"paths":["C:\\Users\\Player\\Documents\\takes"],"method":"secure"})");
  ASSERT_EQ(reply.status, commands::ReplyStatus::kOk) << reply.body;
  std::vector<FileShredProgress> progress;
  for (const auto& event : events_->events()) {
    // Other events may reach the same sink and would not parse as shred progress.
    if (event.name != kFileShredProgressEvent) continue;
    auto read = json::from_text<FileShredProgress>(event.payload);
    ASSERT_TRUE(read) << event.payload;
    progress.push_back(*read);
  }
  // The exact number of events depends on timing, so only a first and a last are required. The
  // first check below works whichever file is taken first: 1 MiB for take.mkv, or 10 bytes for
  // note.txt.
  ASSERT_GE(progress.size(), 2u);
  // The first chunk is told at once, the counts never go back, and the last event is the end.
  EXPECT_EQ(progress.front().file_bytes_written, std::min(kMiB, progress.front().file_size));
  for (std::size_t i = 1; i < progress.size(); ++i) {
    // Equal neighbours are allowed, as two events may report the same total.
    EXPECT_LE(progress[i - 1].bytes_overwritten, progress[i].bytes_overwritten);
  }
  // bytes_overwritten runs over the whole request: 67108864 + 10 = 67108874. file_bytes_written
  // belongs to the current file alone.
  EXPECT_EQ(progress.back().bytes_overwritten, 64 * kMiB + 10);
  EXPECT_EQ(progress.back().files_shredded, 2u);
  EXPECT_EQ(progress.back().file_bytes_written, progress.back().file_size);
}

TEST_F(LargeFilesTest, TheAdminCheckProbesThePathsFolder) {
  install();
  auto& files = sim_->files();
  // The read-only attribute on the folder is what makes the last two cases answer true. The file
  // put inside it has no such attribute of its own.
  ASSERT_OK(files.put("C:\\Locked Down", {.kind = windows::sim::SimFileKind::directory,
                                           .attributes = windows::sim::kFileAttributeReadOnly}));
  ASSERT_OK(files.put("C:\\Locked Down\\x.txt", {.size = 1}));
  struct Case {
    std::string_view arguments;
    std::string_view reply;
  };
  // A file is judged by the folder it is in, and a folder given as the path gets the same answer
  // as a file inside it.
  for (const Case& c : {Case{R"({"path":"E:\\movies\\big.mkv"})", "false"},
                        Case{R"({"path":"E:\\movies"})", "false"},
                        Case{R"({"path":"C:\\Locked Down\\x.txt"})", "true"},
                        Case{R"({"path":"C:\\Locked Down"})", "true"}}) {
    const auto reply = call("check_requires_admin", c.arguments);
    ASSERT_EQ(reply.status, commands::ReplyStatus::kOk) << reply.body;
    EXPECT_EQ(reply.body, c.reply) << c.arguments;
  }
  // A relative path names no definite folder, so it is an error and not a false.
  EXPECT_EQ(call("check_requires_admin", R"({"path":"x.txt"})").status,
            commands::ReplyStatus::kError);
}

// A JSON array of texts, each backslash doubled.
std::string json_paths(const std::vector<std::string>& paths) {
  std::string out = "[";
  for (const std::string& path : paths) {
    // A length above 1 means that something follows the opening bracket, so a comma is due. An
    // empty list gives [].
    if (out.size() > 1) out += ',';
    out += '"';
    // Only backslashes are escaped, so paths with quotes or control characters must not be passed.
    // UTF-8 names come through unchanged, because no byte of a multi-byte character equals a
    // backslash.
    for (char c : path) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    out += '"';
  }
  return out + "]";
}

// Keeps the order of the failures, so tests can compare it directly with the list of targets they
// sent.
std::vector<std::string> failed_paths_of(const ShredResult& result) {
  std::vector<std::string> failed;
  for (const ShredFailure& failure : result.failures) failed.push_back(failure.path);
  return failed;
}

// The real file system's full and long forms keep "\\?\"; the protection compared that form with
// plain paths and let these through.
TEST_F(LargeFilesTest, ExtendedLengthSpellingsOfProtectedTargetsAreNotShredded) {
  install();
  auto& files = sim_->files();
  ASSERT_OK(files.put("C:\\Windows\\some_folder\\sub\\inner.dat", {.size = 10}));
  ASSERT_OK(files.put("C:\\Windows\\some_folder\\top.dat", {.size = 10}));
  ASSERT_OK(files.put("C:\\Program Files\\Game\\game.exe", {.size = 10}));
  // One target for each kind of rule: a folder in the system tree, a program, the tool's own
  // program, and the profile folder itself.
  const std::vector<std::string> targets = {
      "\\\\?\\C:\\Windows\\some_folder", "\\\\?\\C:\\Program Files\\Game\\game.exe",
      "\\\\?\\C:\\Program Files\\pelmor\\pelmor.exe", "\\\\?\\C:\\Users\\Player"};
  // Run with both methods, since the refusal must not depend on how the file would have been
  // removed.
  for (std::string_view method : {"quick", "secure"}) {
    SCOPED_TRACE(method);
    const auto reply = call("shred_files", R"({"paths":)" + json_paths(targets) +
                                               R"(,"method":")" + std::string(method) + R"("})");
    ASSERT_EQ(reply.status, commands::ReplyStatus::kOk) << reply.body;
    auto result = json::from_text<ShredResult>(reply.body);
    ASSERT_TRUE(result) << reply.body;
    EXPECT_TRUE(result->shredded.empty()) << reply.body;
    EXPECT_EQ(failed_paths_of(*result), targets);
  }
  EXPECT_TRUE(exists("C:\\Windows\\some_folder\\sub\\inner.dat"));
  EXPECT_TRUE(exists("C:\\Windows\\some_folder\\top.dat"));
  EXPECT_TRUE(exists("C:\\Program Files\\Game\\game.exe"));
  EXPECT_TRUE(exists("C:\\Program Files\\pelmor\\pelmor.exe"));
  EXPECT_TRUE(files.removed_files().empty());
}

// The shredder's guard over every spelling of a target: what it refuses stays whole, what it
// takes goes once however often and in whatever form it is named.
TEST_F(LargeFilesTest, TheShredderJudgesEveryFormOfATargetAsTheFileItNames) {
  install();
  auto& files = sim_->files();
  // The short name gives the folder a second spelling, PROGRA~1, which does not start with the
  // text of the protected path. The guard has to resolve it first.
  ASSERT_OK(files.put("C:\\Program Files", {.kind = windows::sim::SimFileKind::directory,
                                             .short_name = "PROGRA~1"}));
  ASSERT_OK(files.put("C:\\Program Files\\Game\\game.exe", {.size = 10}));
  ASSERT_OK(files.put("C:\\Windows\\System32\\kernel32.dll", {.size = 10}));
  ASSERT_OK(files.put("C:\\Windows\\MEMORY.DMP", {.size = 10}));
  ASSERT_OK(files.put("C:\\ProgramData\\Vendor\\app.cfg", {.size = 10}));
  ASSERT_OK(files.put("C:\\Program Files (x86)\\Old\\old.exe", {.size = 10}));
  ASSERT_OK(files.put("C:\\pagefile.sys", {.size = 10}));
  ASSERT_OK(files.put("C:\\hiberfil.sys", {.size = 10}));
  ASSERT_OK(files.put("D:\\swapfile.sys", {.size = 10}));
  ASSERT_OK(files.put("D:\\$Recycle.Bin\\S-1-5-21\\$R1.dat", {.size = 10}));
  ASSERT_OK(files.put("C:\\Users\\Other\\Documents\\letter.txt", {.size = 10}));
  ASSERT_OK(files.put("C:\\Users\\Public\\Documents\\shared.txt", {.size = 10}));
  ASSERT_OK(files.put("C:\\Users\\Player\\Documents\\keep\\a.txt", {.size = 1}));
  ASSERT_OK(files.put("C:\\Users\\Player\\Documents\\keep\\b.txt", {.size = 2}));
  ASSERT_OK(files.put("C:\\Users\\Player\\Documents\\keep\\c.txt", {.size = 4}));
  // This junction and the symlink after it sit in the user's own folder but lead into System32.
  // They are refused as targets, and so is a path that goes through the junction.
  ASSERT_OK(files.put("C:\\Users\\Player\\Documents\\sys",
                      SimFileInfo::junction_to("C:\\Windows\\System32")));
  ASSERT_OK(files.put("C:\\Users\\Player\\Documents\\dll.lnk",
                      SimFileInfo::symlink_to("C:\\Windows\\System32\\kernel32.dll")));
  ASSERT_OK(files.put("\\\\nas\\media\\clip.mp4", {.size = 8}));
  const std::vector<std::string> refused = {
      "C:\\",
      "\\\\nas\\media",
      "\\\\nas\\media\\",
      "C:\\Windows\\System32\\kernel32.dll",
      "\\\\?\\C:\\Windows\\System32\\kernel32.dll",
      "//?/C:/Windows/System32/kernel32.dll",
      "C:/WINDOWS/system32/KERNEL32.DLL",
      "C:\\Users\\Player\\Documents\\..\\..\\..\\Windows\\System32\\kernel32.dll",
      "\\\\?\\C:\\Users\\Player\\..\\..\\Windows\\MEMORY.DMP",
      "C:\\Window\u017F\\System32\\kernel32.dll",
      "C:\\Windows.\\System32\\kernel32.dll",
      "C:\\Windows \\System32\\kernel32.dll",
      "C:\\Windows\\System32\\kernel32.dll:stream",
      "\\\\.\\C:\\Windows\\System32\\kernel32.dll",
      "\\\\?\\GLOBALROOT\\Device\\HarddiskVolume2\\Windows\\System32\\kernel32.dll",
      "\\??\\C:\\Windows\\System32\\kernel32.dll",
      "C:\\PROGRA~1\\Game\\game.exe",
      "C:\\Program Files (x86)\\Old\\old.exe",
      "C:\\ProgramData\\Vendor\\app.cfg",
      "C:\\pagefile.sys",
      "\\\\?\\C:\\HIBERFIL.SYS",
      "D:\\swapfile.sys",
      "D:\\$RECYCLE.BIN\\S-1-5-21\\$R1.dat",
      "C:\\Users",
      "C:\\Users\\Player",
      "C:\\Users\\Other\\Documents\\letter.txt",
      "C:\\Users\\Public\\Documents\\shared.txt",
      "C:\\Users\\Player\\Documents\\sys\\kernel32.dll",
      "C:\\Users\\Player\\Documents\\sys",
      "C:\\Users\\Player\\Documents\\dll.lnk",
      "relative\\x.txt",
      "C:relative.txt",
  };
  // Five spellings of four files. a.txt is named twice, once with forward slashes and other case,
  // and \\?\UNC\nas\media is the long form of \\nas\media.
  const std::vector<std::string> taken = {
      "C:\\Users\\Player\\Documents\\keep\\a.txt", "c:/users/player/documents/KEEP/a.txt",
      "\\\\?\\C:\\Users\\Player\\Documents\\keep\\b.txt",
      "C:\\Users\\Player\\Documents\\keep\\.\\c.txt", "\\\\?\\UNC\\nas\\media\\clip.mp4"};
  // Both lists go in one request, so a refusal must not stop the paths after it.
  std::vector<std::string> all = refused;
  all.insert(all.end(), taken.begin(), taken.end());
  const auto reply = call("shred_files", R"({"paths":)" + json_paths(all) + R"(,"method":"quick"})");
  ASSERT_EQ(reply.status, commands::ReplyStatus::kOk) << reply.body;
  auto result = json::from_text<ShredResult>(reply.body);
  ASSERT_TRUE(result) << reply.body;
  // Each refused spelling comes back as it was given and in order, even where several of them name
  // the same file.
  EXPECT_EQ(failed_paths_of(*result), refused);
  // Accepted targets are reported in their plain form: prefix and dot step are gone, and the
  // second spelling of a.txt adds neither an entry nor a failure.
  EXPECT_EQ(result->shredded, (std::vector<std::string>{
                                  "C:\\Users\\Player\\Documents\\keep\\a.txt",
                                  "C:\\Users\\Player\\Documents\\keep\\b.txt",
                                  "C:\\Users\\Player\\Documents\\keep\\c.txt",
                                  "\\\\nas\\media\\clip.mp4"}));
  for (std::string_view gone : {"C:\\Users\\Player\\Documents\\keep\\a.txt",
                                "C:\\Users\\Player\\Documents\\keep\\b.txt",
                                "C:\\Users\\Player\\Documents\\keep\\c.txt", "\\\\nas\\media\\clip.mp4"}) {
    EXPECT_FALSE(exists(gone)) << gone;
  }
  for (std::string_view kept :
       {"C:\\Program Files\\Game\\game.exe", "C:\\Windows\\System32\\kernel32.dll",
        "C:\\Windows\\MEMORY.DMP", "C:\\ProgramData\\Vendor\\app.cfg",
        "C:\\Program Files (x86)\\Old\\old.exe", "C:\\pagefile.sys", "C:\\hiberfil.sys",
        "D:\\swapfile.sys", "D:\\$Recycle.Bin\\S-1-5-21\\$R1.dat",
        "C:\\Users\\Other\\Documents\\letter.txt", "C:\\Users\\Public\\Documents\\shared.txt"}) {
    EXPECT_TRUE(exists(kept)) << kept;
  }
}

// The large-file delete refused nothing the scan reported: not the system's files, not the
// paging file, not programs.
TEST_F(LargeFilesTest, TheLargeFileDeleteRefusesWhatTheShredderRefuses) {
  install();
  auto& files = sim_->files();
  // One file for each protected place: the system tree, its root, the paging file, programs,
  // another user's profile and the recycle bin.
  const std::vector<std::string> protected_files = {
      "C:\\Windows\\System32\\big.dll", "C:\\Windows\\MEMORY.DMP", "C:\\pagefile.sys",
      "C:\\Program Files\\Game\\game.exe", "C:\\Users\\Other\\Videos\\clip.mkv",
      "D:\\$Recycle.Bin\\S-1-5-21\\$R2.iso"};
  for (const std::string& path : protected_files) ASSERT_OK(files.put(path, {.size = 200 * kMiB}));
  ASSERT_OK(files.put("C:\\Users\\Player\\Videos\\mine.mkv", {.size = 200 * kMiB}));
  // Each file has 200 MiB against a threshold of 100, so the scan is to report them. This matters
  // because an unreported file would be refused too, and the test would then say nothing about
  // protection.
  const std::vector<LargeFile> found = scan(R"({"drives":["C:\\","D:\\"],"thresholdMb":100})");
  for (const std::string& path : protected_files) {
    ASSERT_NE(std::find(paths_of(found).begin(), paths_of(found).end(), path),
              paths_of(found).end())
        << path;
  }
  for (std::string_view method : {"quick", "secure"}) {
    for (const std::string& path : protected_files) {
      for (const std::string& form : {path, "\\\\?\\" + path}) {
        SCOPED_TRACE(form);
        // One file per request, so that each refusal stands for that file and spelling alone. Two
        // methods, six files and two forms make 24 calls.
        const auto reply = call("delete_large_files", R"({"files":)" + json_paths({form}) +
                                                           R"(,"method":")" + std::string(method) +
                                                           R"("})");
        EXPECT_EQ(reply.status, commands::ReplyStatus::kError) << reply.body;
      }
    }
  }
  for (const std::string& path : protected_files) {
    auto kept = files.stat(path);
    ASSERT_TRUE(kept) << path;
    // Existence alone would not be enough: a secure deletion that failed late could leave the file
    // in place with its contents gone.
    EXPECT_EQ(kept->written, 0u) << path;
    EXPECT_EQ(kept->size, 200 * kMiB) << path;
  }
  // One protected file among ordinary ones refuses the whole request before a byte is written.
  auto reply = call("delete_large_files",
                    R"({"files":["C:\\Users\\Player\\Videos\\mine.mkv","C:\\pagefile.sys"],)"
                    R"("method":"secure"})");
  EXPECT_EQ(reply.status, commands::ReplyStatus::kError) << reply.body;
  EXPECT_TRUE(exists("C:\\Users\\Player\\Videos\\mine.mkv"));
  // mine.mkv stands before the paging file in the list, so zero bytes written shows that the whole
  // list is checked before the work starts.
  EXPECT_EQ(files.stat("C:\\Users\\Player\\Videos\\mine.mkv")->written, 0u);
  // The user's own file goes, once, however often it is named.
  reply = call("delete_large_files",
               R"({"files":["C:\\Users\\Player\\Videos\\mine.mkv","c:\\users\\player\\videos\\MINE.mkv"],)"
               R"("method":"quick"})");
  ASSERT_EQ(reply.status, commands::ReplyStatus::kOk) << reply.body;
  // A single record for two spellings: the second must neither fail as already gone nor count
  // again.
  EXPECT_EQ(files.removed_files(),
            (std::vector<SimRemovedFile>{{"C:\\Users\\Player\\Videos\\mine.mkv", 200 * kMiB, 0}}));
}

// A file whose access list refuses its deletion is not overwritten first and left under its name.
TEST_F(LargeFilesTest, ASecureShredOfAFileThatMayNotBeDeletedWritesNothing) {
  install();
  // The file can be opened and written but not deleted, so an overwrite would succeed and the
  // removal after it would fail.
  ASSERT_OK(sim_->files().put("C:\\Users\\Player\\Documents\\kept.txt",
                              {.size = 500, .deny_delete = true}));
  const auto reply = call(
      "shred_files", R"({"paths":["C:\\Users\\Player\\Documents\\kept.txt"],"method":"secure"})");
  // The refusal belongs to the one path, so the command still succeeds and lists it under
  // failures.
  ASSERT_EQ(reply.status, commands::ReplyStatus::kOk) << reply.body;
  auto result = json::from_text<ShredResult>(reply.body);
  ASSERT_TRUE(result) << reply.body;
  EXPECT_EQ(failed_paths_of(*result),
            std::vector<std::string>{"C:\\Users\\Player\\Documents\\kept.txt"});
  EXPECT_EQ(result->bytes_overwritten, 0u);
  auto kept = sim_->files().stat("C:\\Users\\Player\\Documents\\kept.txt");
  ASSERT_TRUE(kept);
  // The right to delete has to be settled before the first write. Otherwise the contents would be
  // lost while the name stayed.
  EXPECT_EQ(kept->written, 0u);
}

// A file of the user's folder that is a second name (a hard link) of a system file: writing over
// it writes over the system file, whose final path the shredder never sees. Both tools, both
// methods refuse it through the handle they would write or delete with; the other name keeps its
// bytes, and a file with one name goes as it always did.
TEST_F(LargeFilesTest, AFileWithMoreThanOneNameIsNeitherShreddedNorDeleted) {
  install();
  auto& files = sim_->files();
  // linked tells whether the user's file is a second name of the system file or a separate file
  // with the same bytes.
  struct Case {
    std::string_view command;
    std::string_view method;
    bool linked;
  };
  // The last two rows are the counterpart: the same commands with an unlinked file must succeed,
  // so the refusals above them come from the link.
  const Case cases[] = {
      {"shred_files", "quick", true},        {"shred_files", "secure", true},
      {"delete_large_files", "quick", true}, {"delete_large_files", "secure", true},
      {"shred_files", "secure", false},      {"delete_large_files", "secure", false},
  };
  // 2 MiB is above the 1 MiB threshold of the scan, and the real content lets the system file be
  // compared byte for byte afterwards.
  const std::string driver_bytes(2 * kMiB, 'D');
  std::size_t index = 0;
  for (const Case& c : cases) {
    // Gives each case its own pair of files, so what an earlier case left or removed has no effect
    // on the next.
    const std::string n = std::to_string(index++);
    SCOPED_TRACE(std::string(c.command) + " " + std::string(c.method) +
                 (c.linked ? " linked" : ""));
    const std::string system_name = "C:\\Windows\\System32\\drivers\\x" + n + ".sys";
    const std::string users_name = "C:\\Users\\Player\\Documents\\case" + n + "\\x.sys";
    ASSERT_OK(files.put(system_name, {.size = driver_bytes.size(), .content = driver_bytes}));
    if (c.linked) {
      ASSERT_OK(files.put("C:\\Users\\Player\\Documents\\case" + n, SimFileInfo::folder()));
      // Both names now lead to one file with one set of bytes and a link count of 2.
      ASSERT_OK(files.add_hard_link(system_name, users_name));
    } else {
      ASSERT_OK(files.put(users_name, {.size = driver_bytes.size(), .content = driver_bytes}));
    }
    // The list of removals grows over the whole loop, so each case compares against its own
    // starting count.
    const std::size_t removed_before = files.removed_files().size();
    const bool large = c.command == "delete_large_files";
    if (large) {
      const std::vector<LargeFile> found = scan(R"({"drives":["C:\\"],"thresholdMb":1})");
      const std::vector<std::string> listed = paths_of(found);
      // The scan lists a file with several names like any other. The refusal comes at the deletion
      // and not because the file went unreported.
      ASSERT_NE(std::find(listed.begin(), listed.end(), users_name), listed.end());
    }
    // The two commands take their list under different keys: files for the deletion, paths for the
    // shredder.
    const std::string arguments = std::string(large ? R"({"files":)" : R"({"paths":)") +
                                  json_paths({users_name}) + R"(,"method":")" +
                                  std::string(c.method) + R"("})";
    const auto reply = call(std::string(c.command), arguments);
    std::string failure;
    if (large) {
      // The tools report the same refusal differently. The deletion fails as a whole with the
      // message in its body, while the shredder succeeds and puts the message in failures.
      if (c.linked) {
        EXPECT_EQ(reply.status, commands::ReplyStatus::kError) << reply.body;
      } else {
        EXPECT_EQ(reply.status, commands::ReplyStatus::kOk) << reply.body;
      }
      failure = reply.body;
    } else {
      ASSERT_EQ(reply.status, commands::ReplyStatus::kOk) << reply.body;
      auto result = json::from_text<ShredResult>(reply.body);
      ASSERT_TRUE(result) << reply.body;
      if (c.linked) {
        EXPECT_TRUE(result->shredded.empty()) << reply.body;
        EXPECT_EQ(failed_paths_of(*result), std::vector<std::string>{users_name});
        EXPECT_EQ(result->bytes_overwritten, 0u);
        if (!result->failures.empty()) failure = result->failures[0].error;
      } else {
        EXPECT_EQ(result->shredded, std::vector<std::string>{users_name});
        EXPECT_TRUE(result->failures.empty()) << reply.body;
      }
    }
    // The system file keeps every byte, whatever happened to the user's name.
    EXPECT_EQ(files.read_content(system_name, false).value(), driver_bytes);
    // In the unlinked cases the system file is a separate copy, and in the linked ones a single
    // byte written through the user's name would show here.
    EXPECT_EQ(files.stat(system_name)->written, 0u);
    if (c.linked) {
      // The number in the message is the link count: the system name plus the user's name.
      EXPECT_NE(failure.find("more than one name (2 hard links)"), std::string::npos) << failure;
      EXPECT_TRUE(exists(users_name));
      EXPECT_EQ(files.link_count(users_name).value(), 2u);
      // Removing just the user's name would have left the system file whole, yet that is refused
      // as well: both names remain and no removal is recorded.
      EXPECT_EQ(files.removed_files().size(), removed_before);
    } else {
      EXPECT_FALSE(exists(users_name));
      const std::vector<SimRemovedFile> removed = files.removed_files();
      // Exactly one more removal: the user's file, and nothing besides it.
      ASSERT_EQ(removed.size(), removed_before + 1);
      // Written over whole, then cut and removed under another name.
      EXPECT_EQ(removed.back().written, driver_bytes.size());
      EXPECT_EQ(removed.back().size, 0u);
    }
  }
}

}  // namespace
}  // namespace pelmor::cleaner
