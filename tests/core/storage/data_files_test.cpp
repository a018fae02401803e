/*
 * Checks how data files are written, read, appended to and removed, and how writers take turns
 * through a lock file. Many of the functions return a std::error_code, which is true on failure,
 * so EXPECT_FALSE around a write or a removal means it succeeded. The link fixtures keep a second
 * folder, outside_, whose files must survive whatever is done to links in data_, and they skip
 * where the system cannot make such a link. TurnWaitTest swaps the clock and sleep used while
 * waiting for a lock, so a bound of five seconds passes without real waiting.
 */
#include "core/storage/data_files.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/log/testing/capture_output.hpp"
#include "core/windows/data_files.hpp"
#include "support/link_maker.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::core {
namespace {

namespace fs = std::filesystem;
using pelmor::testing::read_text;
using pelmor::testing::TempFolder;
using pelmor::testing::temporary_files_in;
using pelmor::testing::write_text;
using windows::EntryKind;

using LinkMaker = std::error_code (*)(const fs::path& target, const fs::path& link);

struct LinkCase {
  const char* name;
  LinkMaker make;
  // Chooses the target in link_or_skip: a folder for a directory symlink or junction, a file for a
  // file symlink.
  bool to_folder;
};

class LinkTest : public ::testing::TestWithParam<LinkCase> {
 protected:
  // Makes `link` point into `outside_`, or skips the test where this kind of link cannot be made.
  void link_or_skip(const fs::path& link) {
    const fs::path target = GetParam().to_folder ? outside_ / "keep" : outside_ / "keep/file.txt";
    if (auto error = GetParam().make(target, link)) {
      // GTEST_SKIP returns from this helper only. The calling test carries on, so each one checks
      // IsSkipped() right after the call and returns itself.
      GTEST_SKIP() << GetParam().name << " cannot be made here: " << error.message();
    }
  }
  // Looks at a nested file as well, since a removal that followed the link could empty a subfolder
  // and leave the top file in place.
  void expect_outside_untouched() {
    EXPECT_EQ(read_text(outside_ / "keep/file.txt"), "mine");
    EXPECT_EQ(read_text(outside_ / "keep/deeper/more.txt"), "also mine");
  }

  void SetUp() override {
    write_text(outside_ / "keep/file.txt", "mine");
    write_text(outside_ / "keep/deeper/more.txt", "also mine");
  }

  TempFolder outside_;
  TempFolder data_;
};

TEST_P(LinkTest, IsALinkNotWhatItPointsTo) {
  ASSERT_NO_FATAL_FAILURE(link_or_skip(data_ / "link"));
  if (IsSkipped()) return;
  // A check that followed the link would answer kDirectory or kOther, depending on the target.
  auto kind = windows::entry_kind(data_ / "link");
  ASSERT_TRUE(kind) << kind.error().message();
  EXPECT_EQ(*kind, EntryKind::kLink);
}

TEST_P(LinkTest, RemovingATreeRemovesLinksInsideItAndNotTheirTargets) {
  // An ordinary file beside the link makes the removal walk a real folder and meet both kinds of
  // entry.
  write_text(data_ / "cache/booster/x.bin", "{}");
  ASSERT_NO_FATAL_FAILURE(link_or_skip(data_ / "cache/booster/link"));
  if (IsSkipped()) return;
  EXPECT_FALSE(remove_tree(data_ / "cache"));
  // symlink_status looks at the entry itself; a plain exists() follows links and would also say
  // false for a link left dangling.
  EXPECT_FALSE(fs::exists(fs::symlink_status(data_ / "cache")));
  expect_outside_untouched();
}

TEST_P(LinkTest, RemovingALinkAtTheTopRemovesOnlyTheLink) {
  ASSERT_NO_FATAL_FAILURE(link_or_skip(data_ / "cache"));
  if (IsSkipped()) return;
  EXPECT_FALSE(remove_tree(data_ / "cache"));
  // A link still in place would read as kLink, so kMissing proves that the link itself is gone.
  auto kind = windows::entry_kind(data_ / "cache");
  ASSERT_TRUE(kind);
  EXPECT_EQ(*kind, EntryKind::kMissing);
  expect_outside_untouched();
}

INSTANTIATE_TEST_SUITE_P(
    Links, LinkTest,
    ::testing::Values(LinkCase{"FolderSymlink", &pelmor::testing::make_directory_symlink, true},
                      LinkCase{"FileSymlink", &pelmor::testing::make_file_symlink, false},
                      LinkCase{"Junction", &pelmor::testing::make_junction, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EntryKindTest, TellsFoldersFilesAndMissingPathsApart) {
  TempFolder data;
  write_text(data / "folder/file.txt", "x");
  // The last case has a missing parent too; that also counts as missing and not as an error.
  const std::pair<fs::path, EntryKind> cases[] = {
      {data / "folder", EntryKind::kDirectory},
      {data / "folder/file.txt", EntryKind::kOther},
      {data / "nothing", EntryKind::kMissing},
      {data / "nothing/below", EntryKind::kMissing},
  };
  for (const auto& [path, expected] : cases) {
    auto kind = windows::entry_kind(path);
    ASSERT_TRUE(kind) << path_text(path);
    EXPECT_EQ(*kind, expected) << path_text(path);
  }
}

TEST(RemoveTreeTest, RemovesNestedFoldersAndIsQuietAboutMissingPaths) {
  TempFolder data;
  write_text(data / "tree/a/b/c.txt", "x");
  write_text(data / "tree/d.txt", "y");
  fs::create_directories(data / "tree/empty");
  EXPECT_FALSE(remove_tree(data / "tree"));
  EXPECT_FALSE(fs::exists(data / "tree"));
  // Removing the same tree again succeeds, so callers need not check first whether a path exists.
  EXPECT_FALSE(remove_tree(data / "tree"));
  write_text(data / "single.txt", "z");
  // A path that names a single file is accepted as well as a folder.
  EXPECT_FALSE(remove_tree(data / "single.txt"));
  EXPECT_FALSE(fs::exists(data / "single.txt"));
}

TEST(AtomicWriteTest, ReplacesTheFileAndLeavesNoTemporaryFile) {
  TempFolder data;
  write_text(data / "f.dat", "old");
  EXPECT_FALSE(write_file_atomically(data / "f.dat", "new"));
  EXPECT_EQ(read_text(data / "f.dat"), "new");
  EXPECT_TRUE(temporary_files_in(data.path()).empty());

  // A folder in the file's place is never replaced, and the temporary file goes away.
  fs::create_directories(data / "dir.dat");
  // Here the write has to fail, so the returned error is expected to be set.
  EXPECT_TRUE(write_file_atomically(data / "dir.dat", "x"));
  EXPECT_TRUE(fs::is_directory(data / "dir.dat"));
  EXPECT_TRUE(temporary_files_in(data.path()).empty());
}

TEST(AtomicWriteTest, LeftoverTemporaryFilesOfTheTargetGoAndOthersStay) {
  TempFolder data;
  write_text(data / "f.dat.0123456789abcdef.tmp", "a crash's leftover");
  write_text(data / "g.dat.0123456789abcdef.tmp", "another file's");
  // Has the right prefix and suffix, but its middle part is not sixteen hex digits, so the
  // clean-up has to leave it alone.
  write_text(data / "f.dat.notrandom.tmp", "not ours");
  EXPECT_FALSE(write_file_atomically(data / "f.dat", "new"));
  EXPECT_EQ(read_text(data / "f.dat"), "new");
  EXPECT_FALSE(fs::exists(data / "f.dat.0123456789abcdef.tmp"));
  EXPECT_TRUE(fs::exists(data / "g.dat.0123456789abcdef.tmp"));
  EXPECT_TRUE(fs::exists(data / "f.dat.notrandom.tmp"));
}

TEST(AtomicWriteTest, TemporaryNamesAreTheTargetsOwn) {
  // Each false case breaks one part of the form: upper-case digits, fifteen digits instead of
  // sixteen, no random part, another target's name, and a longer ending. A looser match would let
  // a save delete files that are not its own leftovers.
  const std::pair<std::string_view, bool> cases[] = {
      {"f.dat.0123456789abcdef.tmp", true},  {"f.dat.0123456789ABCDEF.tmp", false},
      {"f.dat.0123456789abcde.tmp", false},  {"f.dat.tmp", false},
      {"g.dat.0123456789abcdef.tmp", false}, {"f.dat.0123456789abcdef.tmpx", false},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(is_temporary_name_of(name, "f.dat"), expected) << name;
  }
}

// A link planted in the data folder, pointing at a file outside it, is never written (nor read)
// through: the outside file keeps its bytes.
class PlantedFileLinkTest : public ::testing::Test {
 protected:
  void plant_or_skip(const fs::path& link) {
    if (auto error = pelmor::testing::make_file_symlink(outside_ / "secret.txt", link)) {
      GTEST_SKIP() << "a file symlink cannot be made here: " << error.message();
    }
  }
  void SetUp() override { write_text(outside_ / "secret.txt", "mine"); }
  std::string outside_bytes() const { return read_text(outside_ / "secret.txt"); }

  TempFolder outside_;
  TempFolder data_;
};

TEST_F(PlantedFileLinkTest, ASaveNeverWritesThroughALinkAtATemporaryName) {
  // The fixed name earlier builds used, and a name of the random form (a leftover's).
  for (const char* name : {"f.dat.tmp", "f.dat.0123456789abcdef.tmp"}) {
    // Both links are in place before the save starts, so it meets them whichever of the two names
    // it handles.
    ASSERT_NO_FATAL_FAILURE(plant_or_skip(data_ / name));
    if (IsSkipped()) return;
  }
  EXPECT_FALSE(write_file_atomically(data_ / "f.dat", "settings"));
  EXPECT_EQ(read_text(data_ / "f.dat"), "settings");
  EXPECT_EQ(outside_bytes(), "mine");
  // The leftovers are removed as links.
  EXPECT_FALSE(fs::exists(fs::symlink_status(data_ / "f.dat.0123456789abcdef.tmp")));
  // This name lacks the random part and is_temporary_name_of rejects it, yet a save of f.dat
  // clears it away too.
  EXPECT_FALSE(fs::exists(fs::symlink_status(data_ / "f.dat.tmp")));
}

TEST_F(PlantedFileLinkTest, ReplaceRefusesATemporaryNameThatExists) {
  ASSERT_NO_FATAL_FAILURE(plant_or_skip(data_ / "f.dat.tmp"));
  if (IsSkipped()) return;
  write_text(data_ / "f.dat", "old");
  // The caller names the temporary file here. It must not exist beforehand: replace_file reports
  // file_exists instead of opening what is there, and the target keeps its old bytes.
  const auto error = windows::replace_file(data_ / "f.dat", data_ / "f.dat.tmp", "settings");
  EXPECT_EQ(error, std::errc::file_exists) << error.message();
  EXPECT_EQ(read_text(data_ / "f.dat"), "old");
  EXPECT_EQ(outside_bytes(), "mine");
}

TEST_F(PlantedFileLinkTest, ReadingALinkIsRefused) {
  ASSERT_NO_FATAL_FAILURE(plant_or_skip(data_ / "f.dat"));
  if (IsSkipped()) return;
  auto read = read_file(data_ / "f.dat");
  ASSERT_FALSE(read) << *read;
  EXPECT_EQ(read.error(), windows::DataFileError::kLink) << read.error().message();
}

TEST_F(PlantedFileLinkTest, AppendingToALinkIsRefused) {
  ASSERT_NO_FATAL_FAILURE(plant_or_skip(data_ / "pelmor.log"));
  if (IsSkipped()) return;
  // The refusal comes from the open, so no handle exists through which a line could reach the
  // outside file.
  auto file = windows::AppendFile::open(data_ / "pelmor.log");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), windows::DataFileError::kLink) << file.error().message();
  EXPECT_EQ(outside_bytes(), "mine");
}

TEST_F(PlantedFileLinkTest, ALinkAtALockFileIsRefused) {
  ASSERT_NO_FATAL_FAILURE(plant_or_skip(data_ / "f.dat.lock"));
  if (IsSkipped()) return;
  // The lock file is opened before the target is written, so a refused lock fails the whole save
  // and f.dat never appears.
  EXPECT_EQ(write_file_atomically(data_ / "f.dat", "settings"), windows::DataFileError::kLink);
  EXPECT_FALSE(fs::exists(data_ / "f.dat"));
  EXPECT_EQ(outside_bytes(), "mine");
}

// A hard link is another name of the outside file, with no link to see: each open refuses it as
// it refuses a link, and the outside file keeps its bytes.
TEST_F(PlantedFileLinkTest, EveryOpenRefusesAHardLink) {
  // Pairs the name at which the hard link is planted with the operation that opens that name.
  const struct {
    const char* planted;
    std::function<std::error_code()> open;
  } cases[] = {
      {"f.dat",
       [&] {
         auto read = read_file(data_ / "f.dat");
         return read ? std::error_code() : read.error();
       }},
      {"pelmor.log",
       [&] {
         auto file = windows::AppendFile::open(data_ / "pelmor.log");
         // Should the open succeed against expectation, this line would land in the outside file
         // and the byte check below would show it.
         if (file) (void)file->write("line\n");
         return file ? std::error_code() : file.error();
       }},
      {"f.dat.lock", [&] { return write_file_atomically(data_ / "f.dat", "settings"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.planted);
    if (auto error = pelmor::testing::make_hard_link(outside_ / "secret.txt", data_ / c.planted)) {
      GTEST_SKIP() << "a hard link cannot be made here: " << error.message();
    }
    EXPECT_EQ(c.open(), windows::DataFileError::kHardLink);
    EXPECT_EQ(outside_bytes(), "mine");
    // Takes away the planted name only; the outside file stays under its own name for the next
    // case.
    fs::remove(data_ / c.planted);
  }
}

TEST(ReadFileTest, AFolderIsNotARegularFile) {
  TempFolder data;
  fs::create_directories(data / "f.dat");
  auto read = read_file(data / "f.dat");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), windows::DataFileError::kNotRegularFile) << read.error().message();
}

TEST(AppendFileTest, AppendsAndKnowsItsSize) {
  TempFolder data;
  write_text(data / "pelmor.log", "one\n");
  auto file = windows::AppendFile::open(data / "pelmor.log");
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_FALSE(file->write("two\n"));
  // The size includes what was there before the open: 4 bytes of "one\n" plus 4 of "two\n". A
  // failed size query becomes 0 and fails the check.
  EXPECT_EQ(file->size().value_or(0), 8u);
  EXPECT_EQ(read_text(data / "pelmor.log"), "one\ntwo\n");
}

TEST(AtomicWriteTest, WritersOfOnePathTakeTurns) {
  // Every writer shares one temporary file name; without turns one writer's move would carry
  // another's half-written bytes, or fail because the other already moved the file away.
  TempFolder data;
  const fs::path target = data / "shared.json";
  std::vector<std::string> contents;
  // Each text is 64 KiB of a single letter, so a file mixed from two writers would equal none of
  // the eight.
  for (int i = 0; i < 8; ++i)
    contents.push_back(std::string(64 * 1024, static_cast<char>('a' + i)));
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (const auto& content : contents) {
    writers.emplace_back([&, content] {
      for (int round = 0; round < 10; ++round) {
        // Eight writers with ten rounds each make 80 saves, and every one has to succeed despite
        // the contention.
        if (write_file_atomically(target, content)) ++failures;
      }
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(failures.load(), 0);
  const std::string final_text = read_text(target);
  // Which writer comes last is left to the scheduler, so any of the complete texts is accepted.
  EXPECT_NE(std::find(contents.begin(), contents.end(), final_text), contents.end());
}

TEST(AtomicWriteTest, AReaderOfTheOldFileDoesNotStopTheReplace) {
  TempFolder data;
  write_text(data / "f.json", "old");
  // Opened the way read_file opens it: a load of a snapshot may be reading the file while a save
  // replaces it. The reader lets go a moment later, as a load does.
  auto reading = windows::SharedReadFile::open(data / "f.json");
  ASSERT_TRUE(reading) << reading.error().message();
  std::string seen;
  std::thread reader([&] {
    // Keeps the old file open for a while, so that the replace below normally runs against an open
    // reader.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Moved into a local so that the handle closes when the thread's function ends; left in the
    // outer variable, it would stay open until the end of the test.
    windows::SharedReadFile held = std::move(*reading);
    seen = held.read_all().value_or("read failed");
  });
  const auto written = write_file_atomically(data / "f.json", "new");
  // The thread writes seen, so it must be joined before the checks read it.
  reader.join();
  EXPECT_FALSE(written) << written.message();
  EXPECT_EQ(seen, "old");  // the reader keeps what it opened
  EXPECT_EQ(read_text(data / "f.json"), "new");
  EXPECT_EQ(*read_file(data / "f.json"), "new");
}

// The wait for a lock file that another holder keeps, on a clock the test drives: each pause of
// the wait moves the clock on instead of sleeping.
class TurnWaitTest : public ::testing::Test {
 protected:
  TurnWaitTest() {
    DataFileTurnWait wait;
    wait.clock = &clock_;
    // Stands in for the real sleep. The hook runs before the clock moves, so a test can release a
    // lock during a chosen pause, counted from 1.
    wait.sleep = [this](std::chrono::nanoseconds pause) {
      ++pauses_;
      if (on_pause_) on_pause_(pauses_);
      clock_.advance(pause);
    };
    scoped_.emplace(std::move(wait));
  }

  // The lock file of `target` held through a handle of its own, as another process holds it.
  std::optional<windows::FileLock> hold_elsewhere(const fs::path& target) {
    // Takes the lock file directly and not through DataFileTurn, so the writer under test meets a
    // foreign holder instead of a turn of its own process.
    auto held = windows::FileLock::acquire(data_file_lock_path(target));
    EXPECT_TRUE(held) << held.error().message();
    return held ? std::optional<windows::FileLock>(std::move(*held)) : std::nullopt;
  }

  base::ManualClock clock_;
  int pauses_ = 0;
  std::function<void(int)> on_pause_;
  // Declared after the clock, the counter and the hook that the installed wait uses, so it is
  // destroyed, and its scope ended, before they are.
  std::optional<ScopedDataFileTurnWait> scoped_;
  TempFolder data_;
};

TEST_F(TurnWaitTest, ALockHeldElsewhereEndsTheWaitWithinItsBound) {
  const fs::path target = data_ / "settings.dat";
  write_text(target, "old");
  // Has to stay in scope for the whole test; dropping it would release the lock and let the write
  // through.
  auto held = hold_elsewhere(target);
  const base::MonoTime start = clock_.mono_now();
  // Starts before the write so that the warning logged on giving up is captured.
  log::testing::CaptureOutput capture;
  const std::error_code written = write_file_atomically(target, "new");
  EXPECT_EQ(written, DataFileTurnError::kHeldElsewhere);
  EXPECT_EQ(written.message(), "another process holds the file and did not let go of it in time");
  const auto waited = clock_.mono_now() - start;
  EXPECT_GE(waited, std::chrono::seconds(5));
  // The clock moves only in steps of one pause, so the wait can overshoot its bound by at most one
  // step.
  EXPECT_LE(waited, std::chrono::seconds(5) + DataFileTurnWait{}.pause);
  EXPECT_EQ(capture.find(log::Level::warn, "Gave up waiting for a data file another process holds")
                .size(),
            1u);
  EXPECT_EQ(read_text(target), "old");
  EXPECT_EQ(temporary_files_in(data_.path()).size(), 0u);
}

TEST_F(TurnWaitTest, ALockLetGoDuringTheWaitIsTaken) {
  const fs::path target = data_ / "settings.dat";
  auto held = hold_elsewhere(target);
  on_pause_ = [&](int pause) {
    // Lets go during the third pause; the next attempt gets the lock, so the count stays at 3.
    if (pause == 3) held.reset();
  };
  EXPECT_FALSE(write_file_atomically(target, "new"));
  EXPECT_EQ(pauses_, 3);
  EXPECT_EQ(read_text(target), "new");
}

TEST_F(TurnWaitTest, AThreadSharesTheTurnItHolds) {
  const fs::path target = data_ / "settings.dat";
  auto outer = DataFileTurn::take(target);
  ASSERT_TRUE(outer) << outer.error().message();
  // Steps that take the turn themselves go on under it, and keep it when they end.
  EXPECT_FALSE(write_file_atomically(target, "inner"));
  EXPECT_EQ(read_text(target), "inner");
  auto folder = windows::VerifiedFolder::open(data_.path());
  ASSERT_TRUE(folder);
  auto probe = folder->try_lock(data_file_lock_path(target).filename());
  ASSERT_TRUE(probe) << probe.error().message();
  // The attempt itself succeeds but yields no lock, which shows that the outer turn still holds
  // the file after the nested save has ended.
  EXPECT_FALSE(probe->has_value());
  // Another thread waits for the process's own holder, not for a bound.
  std::atomic<bool> other_wrote{false};
  std::thread other([&] { other_wrote = !write_file_atomically(target, "other"); });
  // This overload is handed the turn instead of taking one. The other thread cannot write before
  // the turn is released, so "outer" is in the file first.
  EXPECT_FALSE(write_file_atomically(*outer, "outer"));
  // Assigning an error destroys the turn held in outer and so releases it. Without this the other
  // thread would go on waiting and the join below would not return.
  outer = base::Unexpected(std::error_code());
  other.join();
  EXPECT_TRUE(other_wrote.load());
  EXPECT_EQ(read_text(target), "other");
  // Neither the nested saves nor the other thread went through the bounded wait, which is kept for
  // holders outside this process.
  EXPECT_EQ(pauses_, 0);
}

TEST(RemoveFileTest, RemovesAndIsQuietAboutMissingFiles) {
  TempFolder data;
  write_text(data / "f.json", "x");
  EXPECT_FALSE(remove_file(data / "f.json"));
  EXPECT_FALSE(fs::exists(data / "f.json"));
  // A file that is already gone counts as success, as it does for remove_tree.
  EXPECT_FALSE(remove_file(data / "f.json"));
}

}  // namespace
}  // namespace pelmor::core
