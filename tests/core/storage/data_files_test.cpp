#include "core/storage/data_files.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/windows/data_files.hpp"
#include "support/link_maker.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::core {
namespace {

namespace fs = std::filesystem;
using pelmor::testing::read_text;
using pelmor::testing::TempFolder;
using pelmor::testing::write_text;
using windows::EntryKind;

using LinkMaker = std::error_code (*)(const fs::path& target, const fs::path& link);

struct LinkCase {
  const char* name;
  LinkMaker make;
  bool to_folder;
};

class LinkTest : public ::testing::TestWithParam<LinkCase> {
 protected:
  // Makes `link` point into `outside_`, or skips the test where this kind of link cannot be made.
  void link_or_skip(const fs::path& link) {
    const fs::path target = GetParam().to_folder ? outside_ / "keep" : outside_ / "keep/file.txt";
    if (auto error = GetParam().make(target, link)) {
      GTEST_SKIP() << GetParam().name << " cannot be made here: " << error.message();
    }
  }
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
  auto kind = windows::entry_kind(data_ / "link");
  ASSERT_TRUE(kind) << kind.error().message();
  EXPECT_EQ(*kind, EntryKind::kLink);
}

TEST_P(LinkTest, RemovingATreeRemovesLinksInsideItAndNotTheirTargets) {
  write_text(data_ / "cache/booster/x.bin", "{}");
  ASSERT_NO_FATAL_FAILURE(link_or_skip(data_ / "cache/booster/link"));
  if (IsSkipped()) return;
  EXPECT_FALSE(remove_tree(data_ / "cache"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(data_ / "cache")));
  expect_outside_untouched();
}

TEST_P(LinkTest, RemovingALinkAtTheTopRemovesOnlyTheLink) {
  ASSERT_NO_FATAL_FAILURE(link_or_skip(data_ / "cache"));
  if (IsSkipped()) return;
  EXPECT_FALSE(remove_tree(data_ / "cache"));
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
  EXPECT_FALSE(remove_tree(data / "tree"));
  write_text(data / "single.txt", "z");
  EXPECT_FALSE(remove_tree(data / "single.txt"));
  EXPECT_FALSE(fs::exists(data / "single.txt"));
}

TEST(AtomicWriteTest, ReplacesTheFileAndLeavesNoTemporaryFile) {
  TempFolder data;
  write_text(data / "f.dat", "old");
  EXPECT_FALSE(write_file_atomically(data / "f.dat", "new"));
  EXPECT_EQ(read_text(data / "f.dat"), "new");
  EXPECT_FALSE(fs::exists(data / "f.dat.tmp"));

  // A folder in the file's place is never replaced, and the temporary file goes away.
  fs::create_directories(data / "dir.dat");
  EXPECT_TRUE(write_file_atomically(data / "dir.dat", "x"));
  EXPECT_TRUE(fs::is_directory(data / "dir.dat"));
  EXPECT_FALSE(fs::exists(data / "dir.dat.tmp"));
}

TEST(AtomicWriteTest, WritersOfOnePathTakeTurns) {
  // Every writer shares one temporary file name; without turns one writer's move would carry
  // another's half-written bytes, or fail because the other already moved the file away.
  TempFolder data;
  const fs::path target = data / "shared.json";
  std::vector<std::string> contents;
  for (int i = 0; i < 8; ++i)
    contents.push_back(std::string(64 * 1024, static_cast<char>('a' + i)));
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (const auto& content : contents) {
    writers.emplace_back([&, content] {
      for (int round = 0; round < 10; ++round) {
        if (write_file_atomically(target, content)) ++failures;
      }
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(failures.load(), 0);
  const std::string final_text = read_text(target);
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
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    windows::SharedReadFile held = std::move(*reading);
    seen = held.read_all().value_or("read failed");
  });
  const auto written = write_file_atomically(data / "f.json", "new");
  reader.join();
  EXPECT_FALSE(written) << written.message();
  EXPECT_EQ(seen, "old");  // the reader keeps what it opened
  EXPECT_EQ(read_text(data / "f.json"), "new");
  EXPECT_EQ(*read_file(data / "f.json"), "new");
}

TEST(RemoveFileTest, RemovesAndIsQuietAboutMissingFiles) {
  TempFolder data;
  write_text(data / "f.json", "x");
  EXPECT_FALSE(remove_file(data / "f.json"));
  EXPECT_FALSE(fs::exists(data / "f.json"));
  EXPECT_FALSE(remove_file(data / "f.json"));
}

}  // namespace
}  // namespace pelmor::core
