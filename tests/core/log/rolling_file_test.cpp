/*
 * Drives the rolling log writer against real temporary folders: a writer gets its limits and a
 * fixed date, is attached to a folder, takes lines, and is judged by the names, sizes and contents
 * left on disk. Folders are prepared before the attach, because the attach itself may rotate a
 * full live file and prune old ones. The configuration raises limits to at least 1 MiB and one
 * file, so tests that need a rotation must produce about that much data. The last tests put links
 * in the writer's way and check that files outside its folder stay as they were.
 */
#include "core/log/rolling_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/log/log.hpp"
#include "support/link_maker.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::log {
namespace {

namespace fs = std::filesystem;
using pelmor::testing::TempFolder;

// The expected file names below spell this date out, so a change here has to be made in them too.
constexpr std::string_view kDate = "2025-03-01";
// Equal to the floor that file_logging_config puts under max_bytes, so it is the smallest limit a
// rotation test can use.
constexpr std::uint64_t kMiB = 1048576;

// Makes rotated names independent of the day the tests run on, and of a midnight passing during
// one.
DateSource fixed_date() {
  return [] { return std::string(kDate); };
}

// Directory iteration has no defined order; the sorted set makes the result comparable, and
// comparing whole sets also catches unexpected extra files.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.insert(entry.path().filename().string());
  return names;
}

// Replaces an existing file. Binary mode keeps the size on disk equal to `bytes`, and the stream
// closes on return, so a writer attached afterwards sees the full size.
void write_file(const fs::path& path, std::size_t bytes, char fill = 'x') {
  std::ofstream out(path, std::ios::binary);
  out << std::string(bytes, fill);
}

// A missing file reads as an empty string, just like an empty one, so a test that cares about the
// difference has to check existence or size as well.
std::string read_rolled_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Gives the file a last-write time `age` before now, so pruning has a definite order.
void age_file(const fs::path& path, std::chrono::hours age) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

// The two limits are raised independently: {0, 5} becomes {1048576, 5}, while {1000, 0} has both
// raised. Values above the floor pass unchanged, so 1048577 is not rounded to a whole mebibyte.
TEST(FileLoggingConfig, LimitsAreRaisedToTheirFloors) {
  struct Case {
    std::uint64_t bytes, files, want_bytes, want_files;
  };
  for (const auto& c : {Case{1000, 0, kMiB, 1}, Case{kMiB, 1, kMiB, 1},
                        Case{kMiB + 1, 7, kMiB + 1, 7}, Case{0, 5, kMiB, 5}}) {
    const auto config = file_logging_config(c.bytes, c.files);
    EXPECT_EQ(config.max_bytes, c.want_bytes) << c.bytes;
    EXPECT_EQ(config.max_files, c.want_files) << c.files;
  }
}

// Three digits is a minimum width, not a limit. From 1000 on, the order of names no longer matches
// the order of numbers, as "-1000.log" sorts before "-999.log".
TEST(RotatedFileName, NumbersHaveAtLeastThreeDigits) {
  EXPECT_EQ(rotated_file_name(kDate, 1), "pelmor-2025-03-01-001.log");
  EXPECT_EQ(rotated_file_name(kDate, 999), "pelmor-2025-03-01-999.log");
  EXPECT_EQ(rotated_file_name(kDate, 1000), "pelmor-2025-03-01-1000.log");
}

// The number must fit 32 bits: 4294967295 is accepted, and one more gives no number instead of
// wrapping to 0. A plus sign is tolerated, so "+7" reads as 7, but a minus sign, letters, an empty
// number, another extension or another date give none.
TEST(RotatedFileName, OnlyNumberedFilesOfTheDateCount) {
  struct Case {
    std::string_view name;
    std::optional<std::uint32_t> number;
  };
  const Case cases[] = {
      {"pelmor-2025-03-01-001.log", 1},
      {"pelmor-2025-03-01-010.log", 10},
      {"pelmor-2025-03-01-+7.log", 7},
      {"pelmor-2025-03-01-4294967295.log", 4294967295u},
      {"pelmor-2025-03-01-4294967296.log", std::nullopt},
      {"pelmor-2025-03-01-abc.log", std::nullopt},
      {"pelmor-2025-03-01-.log", std::nullopt},
      {"pelmor-2025-03-01--1.log", std::nullopt},
      {"pelmor-2025-03-01-1.txt", std::nullopt},
      {"pelmor-2025-02-28-005.log", std::nullopt},
      {"pelmor.log", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(rotated_file_number(c.name, kDate), c.number) << c.name;
}

TEST(RollingFileWriter, DropsLinesUntilAFolderIsAttached) {
  TempFolder dir;
  const RollingFileWriter writer(file_logging_config(kMiB, 5), fixed_date());
  // A write before any attach reports success although the line is dropped, so early logging is no
  // error for the caller.
  ASSERT_TRUE(writer.write("before\n"));
  EXPECT_EQ(writer.current_size(), 0u);
  ASSERT_TRUE(writer.attach(dir.path()));
  ASSERT_TRUE(writer.write("after\n"));
  // The dropped line is not kept for later: only the 6 bytes written after the attach are in the
  // file and in the count.
  EXPECT_EQ(read_rolled_file(dir.path() / "pelmor.log"), "after\n");
  EXPECT_EQ(writer.current_size(), 6u);
}

// The count has to start from the size on disk. Starting at 0 would let the file outgrow its limit
// by whatever it held before the attach.
TEST(RollingFileWriter, AttachAppendsToAnExistingFileAndCountsIt) {
  TempFolder dir;
  write_file(dir.path() / "pelmor.log", 10);
  const RollingFileWriter writer(file_logging_config(kMiB, 5), fixed_date());
  ASSERT_TRUE(writer.attach(dir.path()));
  EXPECT_EQ(writer.current_size(), 10u);
  ASSERT_TRUE(writer.write("y\n"));
  EXPECT_EQ(read_rolled_file(dir.path() / "pelmor.log"), std::string(10, 'x') + "y\n");
}

// A size equal to the limit already counts as full, so 1048576 bytes are moved aside during the
// attach, before a line arrives.
TEST(RollingFileWriter, FullFileAtAttachIsRotatedFirst) {
  TempFolder dir;
  write_file(dir.path() / "pelmor.log", kMiB);
  const RollingFileWriter writer(file_logging_config(kMiB, 5), fixed_date());
  ASSERT_TRUE(writer.attach(dir.path()));
  EXPECT_EQ(writer.current_size(), 0u);
  // The throwing form of file_size also fails the test when the rotated file does not exist.
  EXPECT_EQ(fs::file_size(dir.path() / "pelmor-2025-03-01-001.log"), kMiB);
  ASSERT_TRUE(writer.write("fresh\n"));
  EXPECT_EQ(read_rolled_file(dir.path() / "pelmor.log"), "fresh\n");
}

// A rotation comes first when the live size plus the new line would reach the limit. Here 524288 +
// 524287 = 1048575 stays in the file, and one more byte would make 1048576, so the old file is
// closed at 1048575 and the byte starts a new one.
TEST(RollingFileWriter, RotatesBeforeALineWouldFillTheFile) {
  TempFolder dir;
  const RollingFileWriter writer(file_logging_config(kMiB, 5), fixed_date());
  ASSERT_TRUE(writer.attach(dir.path()));
  const std::string line(kMiB / 2, 'a');
  ASSERT_TRUE(writer.write(line));
  ASSERT_TRUE(writer.write(std::string(kMiB / 2 - 1, 'b')));  // one byte short of full
  EXPECT_FALSE(fs::exists(dir.path() / "pelmor-2025-03-01-001.log"));
  ASSERT_TRUE(writer.write("c"));  // would reach the limit
  EXPECT_EQ(fs::file_size(dir.path() / "pelmor-2025-03-01-001.log"), kMiB - 1);
  EXPECT_EQ(read_rolled_file(dir.path() / "pelmor.log"), "c");
  // The second rotation of the day takes the next number.
  ASSERT_TRUE(writer.write(std::string(kMiB, 'd')));
  // The "d" line has already pushed the file holding "c" out as number 002, since 1 + 1048576 is
  // past the limit. This byte meets a full live file and causes one more rotation.
  ASSERT_TRUE(writer.write("e"));
  EXPECT_TRUE(fs::exists(dir.path() / "pelmor-2025-03-01-002.log"));
}

// A line is not split to honour the limit, so a file can exceed it when a single line does.
// Rotating an empty live file would gain no room and would leave an empty numbered file behind.
TEST(RollingFileWriter, LineLongerThanTheLimitGoesIntoAFreshFileWhole) {
  TempFolder dir;
  const RollingFileWriter writer(file_logging_config(kMiB, 5), fixed_date());
  ASSERT_TRUE(writer.attach(dir.path()));
  ASSERT_TRUE(writer.write(std::string(2 * kMiB, 'z')));
  // The live file was empty: nothing was rotated for it.
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"pelmor.log"}));
  EXPECT_EQ(fs::file_size(dir.path() / "pelmor.log"), 2 * kMiB);
}

// The number follows the highest rotated file of the day, whatever else is in the folder.
TEST(RollingFileWriter, NumberingOnATableOfExistingFiles) {
  struct Case {
    std::vector<std::string> existing;
    std::string expected;
  };
  // Numbering takes the highest number plus one and leaves gaps alone: 001 and 003 lead to 004,
  // not 002. Names without a valid number for the day are ignored, which is why "abc" and the
  // previous day's 009 still lead to 001.
  const Case cases[] = {
      {{}, "pelmor-2025-03-01-001.log"},
      {{"pelmor-2025-03-01-010.log"}, "pelmor-2025-03-01-011.log"},
      {{"pelmor-2025-03-01-001.log", "pelmor-2025-03-01-003.log"}, "pelmor-2025-03-01-004.log"},
      {{"pelmor-2025-03-01-abc.log", "pelmor-2025-02-28-009.log"}, "pelmor-2025-03-01-001.log"},
      {{"pelmor-2025-03-01-+5.log"}, "pelmor-2025-03-01-006.log"},
      // A hand-made "-2" beside "-002": the next free name is taken, nothing is overwritten.
      {{"pelmor-2025-03-01-2.log", "pelmor-2025-03-01-002.log"}, "pelmor-2025-03-01-003.log"},
  };
  for (const auto& c : cases) {
    TempFolder dir;
    for (const auto& name : c.existing) write_file(dir.path() / name, 3, 'o');
    // A live file already at the limit makes the attach alone perform the rotation.
    write_file(dir.path() / "pelmor.log", kMiB, 'L');
    // The high file limit keeps pruning from deleting the prepared files, which are checked
    // afterwards.
    const RollingFileWriter writer(file_logging_config(kMiB, 100), fixed_date());
    ASSERT_TRUE(writer.attach(dir.path()));
    // The prepared files hold 3 bytes, so a size of 1048576 shows that the live file ended up
    // under this name.
    EXPECT_EQ(fs::file_size(dir.path() / c.expected), kMiB) << c.expected;
    for (const auto& name : c.existing)
      EXPECT_EQ(read_rolled_file(dir.path() / name), "ooo") << name;
  }
}

// A live file that someone else holds open cannot be renamed: the log must still stay within
// its limits, going on in fresh numbered files that pruning removes in turn.
TEST(RollingFileWriter, LiveFileThatWillNotRenameNeverGrowsPastTheLimit) {
  TempFolder dir;
  int renames = 0;
  // The third argument stands in for the rename step. It refuses each call and counts it, which
  // imitates a file held open without needing another process.
  const RollingFileWriter writer(file_logging_config(kMiB, 3), fixed_date(),
                                 [&renames](const fs::path&, const fs::path&) {
                                   ++renames;
                                   return false;
                                 });
  write_file(dir.path() / "pelmor.log", kMiB, 'L');
  ASSERT_TRUE(writer.attach(dir.path()));
  // Checked before any line is written, so the count covers the single rotation made by the
  // attach: it is tried this many times and then given up.
  EXPECT_EQ(renames, kRotationAttempts);
  // The count belongs to the fresh numbered file the writer went on in, not to the full
  // pelmor.log.
  EXPECT_EQ(writer.current_size(), 0u);
  const std::string line(1000, 'n');
  // Each line is 1001 bytes, so 1047 of them (1048047 bytes) fit in a file and 5000 need five
  // files. That is more than the upper bound below allows, so the test passes only if pruning
  // removes some.
  for (int i = 0; i < 5000; ++i) ASSERT_TRUE(writer.write(line + "\n"));
  EXPECT_EQ(fs::file_size(dir.path() / "pelmor.log"), kMiB);  // untouched
  std::size_t rotated = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_LE(fs::file_size(entry.path()), kMiB) << entry.path().filename();
    if (entry.path().filename() != "pelmor.log") ++rotated;
  }
  EXPECT_GE(rotated, 1u);
  EXPECT_LE(rotated, 4u);  // the kept ones and the one being written
}

// Pruning goes by last-write time, not by name or number, and the limit counts rotated files
// without the live one. The attach first turns the full live file into 001, the newest; a limit of
// 2 then keeps 001 and the day-old "abc" file and drops those aged 48 and 72 hours. The names
// other.log and pelmor.txt are neither removed nor counted.
TEST(RollingFileWriter, PruningKeepsTheNewestRotatedFiles) {
  struct Case {
    std::uint64_t max_files;
    std::set<std::string> kept;
  };
  const Case cases[] = {
      {1, {"pelmor.log", "pelmor-2025-03-01-001.log", "other.log", "pelmor.txt"}},
      {2,
       {"pelmor.log", "pelmor-2025-03-01-001.log", "pelmor-2025-03-01-abc.log", "other.log",
        "pelmor.txt"}},
      {10,
       {"pelmor.log", "pelmor-2025-03-01-001.log", "pelmor-2025-03-01-abc.log",
        "pelmor-2025-02-28-003.log", "pelmor-2025-02-27-001.log", "other.log", "pelmor.txt"}},
  };
  for (const auto& c : cases) {
    TempFolder dir;
    // Oldest first: two dated files, then a lettered one that counts for pruning only.
    write_file(dir.path() / "pelmor-2025-02-27-001.log", 1);
    // Files created in quick succession could get equal timestamps, so the ages are set a day
    // apart.
    age_file(dir.path() / "pelmor-2025-02-27-001.log", std::chrono::hours(72));
    write_file(dir.path() / "pelmor-2025-02-28-003.log", 1);
    age_file(dir.path() / "pelmor-2025-02-28-003.log", std::chrono::hours(48));
    write_file(dir.path() / "pelmor-2025-03-01-abc.log", 1);
    age_file(dir.path() / "pelmor-2025-03-01-abc.log", std::chrono::hours(24));
    write_file(dir.path() / "other.log", 1);
    write_file(dir.path() / "pelmor.txt", 1);
    write_file(dir.path() / "pelmor.log", kMiB);
    const RollingFileWriter writer(file_logging_config(kMiB, c.max_files), fixed_date());
    ASSERT_TRUE(writer.attach(dir.path()));
    EXPECT_EQ(names_in(dir.path()), c.kept) << c.max_files;
  }
}

TEST(RollingFileWriter, LinesFromManyThreadsArriveWhole) {
  TempFolder dir;
  // The threads write about 3.3 million bytes in total, far below what 50 files hold, so pruning
  // cannot remove lines and spoil the final count.
  const RollingFileWriter writer(file_logging_config(kMiB, 50), fixed_date());
  ASSERT_TRUE(writer.attach(dir.path()));
  constexpr int kThreads = 8;
  constexpr int kLines = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is copied because the loop changes it while threads start; the writer can be shared by
    // reference because the threads are joined before it goes away.
    threads.emplace_back([&writer, t] {
      // Long enough that the file rotates many times while the threads race.
      const std::string body(200, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) {
        (void)writer.write(fmt::format("{}:{}:{}\n", t, i, body));
      }
    });
  }
  // The files may be read only once no thread writes or rotates any more.
  for (auto& thread : threads) thread.join();
  std::size_t lines = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      ++lines;
      // The body holds letters only, so the first two colons are the separators. A line mixed with
      // another thread's would break the shape or show a foreign letter in the body.
      const auto first = line.find(':');
      const auto second = line.find(':', first + 1);
      ASSERT_NE(second, std::string::npos) << line.substr(0, 40);
      const int t = std::stoi(line.substr(0, first));
      EXPECT_EQ(line.substr(second + 1), std::string(200, static_cast<char>('a' + t)));
    }
    EXPECT_LE(fs::file_size(entry.path()), kMiB) << entry.path().filename();
  }
  // Summed over the live and the rotated files, 8 * 2000 = 16000 lines must be there: none lost at
  // a rotation, none cut in two.
  EXPECT_EQ(lines, static_cast<std::size_t>(kThreads * kLines));
}

TEST(FileOutput, WritesPlainLinesWithSecretsFiltered) {
  TempFolder dir;
  const RollingFileWriter writer(file_logging_config(kMiB, 5), fixed_date());
  ASSERT_TRUE(writer.attach(dir.path()));
  {
    // The handle is declared before the span, so the span closes while the output is still
    // attached. Leaving the block detaches the output, which later tests in the same process rely
    // on.
    const auto output = attach(make_file_output(writer), Level::debug);
    // The value is hidden because of the field's name, "args", and spans get the same filtering as
    // events.
    const auto span = PELMOR_SPAN_INFO("pelmor::test", "invoke", field("args", "--password=x"));
    PELMOR_LOG_WARN("pelmor::test", "Signed in", field("user", "ada"),
                    field("refresh_token", "tok-123"), field("password", "hunter2"));
    PELMOR_LOG_TRACE("pelmor::test", "Too verbose for the file");
  }
  const auto text = read_rolled_file(dir.path() / "pelmor.log");
  EXPECT_NE(text.find("WARN"), std::string::npos);
  EXPECT_NE(text.find("invoke{args=[Filtered]}"), std::string::npos) << text;
  EXPECT_NE(text.find("user=ada refresh_token=[Filtered] password=[Filtered]"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
  EXPECT_EQ(text.find("tok-123"), std::string::npos);
  EXPECT_EQ(text.find("Too verbose"), std::string::npos);
  // The escape character starts terminal colour codes, which have no place in a file.
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
}

// A link at the live file's name, pointing outside the logs folder, is refused: no line is
// appended to the outside file, whatever happens to the name afterwards.
TEST(RollingFileWriter, ALinkAtTheLiveFileIsNeverWrittenThrough) {
  TempFolder dir;
  TempFolder outside;
  write_file(outside.path() / "secret.txt", 4, 'm');
  if (auto error = pelmor::testing::make_file_symlink(outside.path() / "secret.txt",
                                                      dir.path() / "pelmor.log")) {
    // Creating symbolic links can need a privilege, on Windows for instance, so a failure here
    // skips the test.
    GTEST_SKIP() << "a file symlink cannot be made here: " << error.message();
  }
  // Zeros are raised to the floors, 1 MiB and one file, so 4 bytes are far from causing a
  // rotation.
  RollingFileWriter writer(file_logging_config(0, 0), fixed_date());
  auto attached = writer.attach(dir.path());
  ASSERT_FALSE(attached);
  EXPECT_NE(attached.error().find("link"), std::string::npos) << attached.error();
  // After a refused attach a write reports failure, unlike a write before any attach, which
  // succeeds and drops its line.
  EXPECT_FALSE(writer.write("line\n"));
  EXPECT_EQ(read_rolled_file(outside.path() / "secret.txt"), "mmmm");
}

// A hard link at the live file's name gives the log no link to see: the file's second name is
// refused all the same, and the other file gets no line.
TEST(RollingFileWriter, AHardLinkAtTheLiveFileIsNeverWrittenThrough) {
  TempFolder dir;
  TempFolder outside;
  write_file(outside.path() / "secret.txt", 4, 'm');
  if (auto error = pelmor::testing::make_hard_link(outside.path() / "secret.txt",
                                                   dir.path() / "pelmor.log")) {
    GTEST_SKIP() << "a hard link cannot be made here: " << error.message();
  }
  RollingFileWriter writer(file_logging_config(0, 0), fixed_date());
  auto attached = writer.attach(dir.path());
  ASSERT_FALSE(attached);
  // The message has to name the hard link, so that this refusal can be told from the one for a
  // symbolic link.
  EXPECT_NE(attached.error().find("hard link"), std::string::npos) << attached.error();
  EXPECT_FALSE(writer.write("line\n"));
  EXPECT_EQ(read_rolled_file(outside.path() / "secret.txt"), "mmmm");
}

// The logs folder swapped for a link to another folder while the log runs: the rotation renames,
// the new live file and the pruning all stay in the folder that was attached, and the link's
// target (holding a file of a rotated name that pruning would remove) keeps its files.
TEST(RollingFileWriter, ALogsFolderSwappedForALinkIsNeverWrittenThrough) {
  TempFolder data;
  TempFolder outside;
  // The name fits the rotated pattern and the file is older than the one rotated below, so with a
  // limit of one, pruning by path through the link would delete it.
  write_file(outside.path() / "pelmor-2000-01-01-001.log", 4, 'm');
  write_file(outside.path() / "pelmor.log", 4, 'm');
  const fs::path logs = data.path() / "logs";
  fs::create_directories(logs);
  const RollingFileWriter writer(file_logging_config(kMiB, 1), fixed_date());
  ASSERT_TRUE(writer.attach(logs));
  // Leaves the file one byte short of the limit, so the first write after the swap has to rotate.
  ASSERT_TRUE(writer.write(std::string(kMiB - 1, 'a')));
  // The swap happens between two writes: the writer stays attached while its folder gets a new
  // name and the old path starts to lead elsewhere.
  fs::rename(logs, data.path() / "logs.moved");
  if (auto error = pelmor::testing::make_directory_symlink(outside.path(), logs)) {
    GTEST_SKIP() << "a folder symlink cannot be made here: " << error.message();
  }
  ASSERT_TRUE(writer.write("b"));  // rotates, then opens a new live file
  ASSERT_TRUE(writer.write("c"));
  EXPECT_EQ(names_in(outside.path()),
            (std::set<std::string>{"pelmor-2000-01-01-001.log", "pelmor.log"}));
  EXPECT_EQ(read_rolled_file(outside.path() / "pelmor.log"), "mmmm");
  // "b" opened the new live file and "c" was appended to it, both in the moved folder, so the
  // writer follows the folder itself and not its path.
  EXPECT_EQ(read_rolled_file(data.path() / "logs.moved/pelmor.log"), "bc");
  EXPECT_TRUE(fs::exists(data.path() / "logs.moved/pelmor-2025-03-01-001.log"));
}

}  // namespace
}  // namespace pelmor::log
