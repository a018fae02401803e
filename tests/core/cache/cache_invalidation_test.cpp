/*
 * Checks the step at program start that empties the cache folder when the version recorded there
 * differs from the running one. A test hands in its data folder through a resolver and then judges
 * the outcome by the files left on disk, the events in a recording sink and the captured log. The
 * order of work matters throughout: old contents go first, then the version is recorded, then the
 * front end is told. A removal that fails therefore leaves the version unrecorded and is tried
 * again at the next start. The data folder must carry the program's mark, or its contents are left
 * alone.
 */
#include "core/cache/cache_invalidation.hpp"

#include <gtest/gtest.h>

#include "core/log/testing/capture_output.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/storage/data_files.hpp"
#include "core/windows/data_files.hpp"
#include "support/link_maker.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::core {
namespace {

namespace fs = std::filesystem;
using pelmor::testing::read_text;
using pelmor::testing::TempFolder;
using pelmor::testing::write_text;

constexpr std::string_view kVersion = "1.2.3";

class CacheInvalidationTest : public ::testing::Test {
 protected:
  // The program made this data folder.
  void SetUp() override { ASSERT_FALSE(mark_data_folder(data_.path())); }

  // The closure holds a pointer to the fixture, so it must not be called after the test has ended.
  DataFolderResolver resolver() const {
    return [this] { return base::Result<fs::path, std::string>(data_.path()); };
  }
  base::Result<void, CacheInvalidationError> run(std::string_view version = kVersion) {
    return invalidate_cache_on_version_change(resolver(), version, &events_);
  }
  // The record lies inside the very folder that is emptied, so it has to be written after the
  // removal; written before, it would be deleted with the rest.
  fs::path version_file() const { return data_ / "cache/metadata/cache_version"; }
  // Two separate subfolders, so that a clean-up of one known folder alone would be noticed.
  void seed_cache() {
    write_text(data_ / "cache/booster/x.bin", "{}");
    write_text(data_ / "cache/auth/session.bin", "{}");
  }

  TempFolder data_;
  RecordingEventSink events_;
};

TEST_F(CacheInvalidationTest, FirstStartEmptiesTheFolderRecordsTheVersionAndTellsTheFrontEnd) {
  seed_cache();
  log::testing::CaptureOutput capture;
  ASSERT_TRUE(run());
  EXPECT_FALSE(fs::exists(data_ / "cache/booster"));
  EXPECT_FALSE(fs::exists(data_ / "cache/auth"));
  EXPECT_EQ(read_text(version_file()), "1.2.3");
  EXPECT_TRUE(capture.contains(
      log::Level::info, "Cache invalidated because application version changed (now 1.2.3)"));
  ASSERT_EQ(events_.events().size(), 1u);
  EXPECT_EQ(events_.events()[0].name, "cache-invalidation-event");
  // Compared as exact text, so the member names, their order and the spelling of the scope are all
  // fixed for whoever receives the event.
  EXPECT_EQ(events_.events()[0].payload, R"({"scope":"versionChange","version":"1.2.3"})");
}

// A missing mark is no error for the caller: the call succeeds, warns once and changes nothing.
// This protects a folder that merely happens to contain a "cache" subfolder.
TEST_F(CacheInvalidationTest, AFolderWithoutTheProgramsMarkKeepsItsCacheFolder) {
  TempFolder home;  // say, a home folder given as the data folder by mistake
  write_text(home / "cache/pip/wheel.bin", "someone else's");
  log::testing::CaptureOutput capture;
  const DataFolderResolver resolve = [&home] {
    return base::Result<fs::path, std::string>(home.path());
  };
  ASSERT_TRUE(invalidate_cache_on_version_change(resolve, kVersion, &events_));
  EXPECT_EQ(read_text(home / "cache/pip/wheel.bin"), "someone else's");
  // No version is recorded either, so the foreign folder does not gain even a metadata file.
  EXPECT_FALSE(fs::exists(home / "cache/metadata"));
  EXPECT_TRUE(events_.events().empty());
  EXPECT_EQ(capture.find(log::Level::warn, "not a data folder made by the program").size(), 1u);
}

// A cache folder that is absent counts as already emptied. The version is still recorded and the
// event sent, and the folders for the record are created on the way.
TEST_F(CacheInvalidationTest, NoFolderAtAllStillRecordsTheVersion) {
  ASSERT_TRUE(run());
  EXPECT_EQ(read_text(version_file()), "1.2.3");
  EXPECT_EQ(events_.events().size(), 1u);
}

struct RecordedCase {
  const char* name;
  std::string recorded;
  // Whether the recorded text counts as the running version, in which case the cache stays.
  bool same;
};

// The base fixture already derives from testing::Test, so the parameter is added through
// WithParamInterface; TestWithParam would bring in a second Test base.
class RecordedVersionTest : public CacheInvalidationTest,
                            public ::testing::WithParamInterface<RecordedCase> {};

TEST_P(RecordedVersionTest, ComparedAfterTrimmingWhiteSpace) {
  seed_cache();
  write_text(version_file(), GetParam().recorded);
  log::testing::CaptureOutput capture;
  ASSERT_TRUE(run());
  if (GetParam().same) {
    EXPECT_TRUE(fs::exists(data_ / "cache/booster/x.bin"));
    // Compared with the untrimmed text: a record such as "1.2.3\r\n" is left as it is and not
    // rewritten in a tidier form.
    EXPECT_EQ(read_text(version_file()), GetParam().recorded);
    EXPECT_TRUE(events_.events().empty());
    // An unchanged version is the everyday start and must not log anything.
    EXPECT_EQ(capture.size(), 0u);
  } else {
    EXPECT_FALSE(fs::exists(data_ / "cache/booster/x.bin"));
    EXPECT_EQ(read_text(version_file()), "1.2.3");
    EXPECT_EQ(events_.events().size(), 1u);
  }
}

// Trimming is the one tolerance. "1.2.3-beta.1" begins with the running version, so comparing
// prefixes would wrongly keep the cache. An empty record and one with a byte that is not UTF-8
// count as another version and not as a failure.
INSTANTIATE_TEST_SUITE_P(Versions, RecordedVersionTest,
                         ::testing::Values(RecordedCase{"Exact", "1.2.3", true},
                                           RecordedCase{"LineEnd", "1.2.3\r\n", true},
                                           RecordedCase{"Spaces", "  1.2.3 \t", true},
                                           RecordedCase{"LeadingV", "v1.2.3", false},
                                           RecordedCase{"Older", "1.2.2", false},
                                           RecordedCase{"PreRelease", "1.2.3-beta.1", false},
                                           RecordedCase{"Empty", "", false},
                                           RecordedCase{"NotUtf8", "1.2.3\xff", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Both runs find a different record, the first none at all and the second one that differs in case
// alone, so two events are sent.
TEST_F(CacheInvalidationTest, CaseMatters) {
  ASSERT_TRUE(run("1.0.0-RC"));
  ASSERT_TRUE(run("1.0.0-rc"));
  EXPECT_EQ(read_text(version_file()), "1.0.0-rc");
  EXPECT_EQ(events_.events().size(), 2u);
}

// The cache is seeded between the runs, because the first run empties it.
TEST_F(CacheInvalidationTest, SecondStartWithTheSameVersionDoesNothing) {
  ASSERT_TRUE(run());
  seed_cache();
  ASSERT_TRUE(run());
  EXPECT_TRUE(fs::exists(data_ / "cache/booster/x.bin"));
  EXPECT_EQ(events_.events().size(), 1u);
}

// Without a folder there is nothing to work on, so this case is a real error, unlike the unmarked
// folder. The resolver's text is passed on behind a fixed prefix.
TEST_F(CacheInvalidationTest, AnUnresolvableDataFolderTouchesNothing) {
  DataFolderResolver failing = [] {
    return base::Result<fs::path, std::string>(base::Unexpected(std::string("no roaming folder")));
  };
  auto result = invalidate_cache_on_version_change(failing, kVersion, &events_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(),
            "Unable to resolve application data directory: no roaming folder");
  EXPECT_TRUE(events_.events().empty());
}

// The event comes after the version is recorded, so a refusal costs the notice alone. It is not
// sent at the next start, since the version then matches.
TEST_F(CacheInvalidationTest, AnEventThatCannotBeSentIsLoggedAndStillSuccess) {
  events_.refuse_with("window is gone");
  log::testing::CaptureOutput capture;
  ASSERT_TRUE(run());
  const auto warnings = capture.find(log::Level::warn, "Failed to emit cache invalidation event");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].field_text("error"), "window is gone");
  EXPECT_EQ(read_text(version_file()), "1.2.3");
}

TEST_F(CacheInvalidationTest, AVersionThatCannotBeRecordedIsAFailure) {
  // The data folder is a file: nothing can be created under it.
  write_text(data_ / "plain", "a file");
  DataFolderResolver into_file = [this] {
    return base::Result<fs::path, std::string>(data_ / "plain");
  };
  auto result = invalidate_cache_on_version_change(into_file, kVersion, &events_);
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().display().empty());
  // No event is sent for a version that was not recorded: the front end would be told of a change
  // that the next start repeats.
  EXPECT_TRUE(events_.events().empty());
}

// Removal has to delete a link itself and never descend through it, or files outside the data
// folder would be lost. The outside files are read back to prove that.
TEST_F(CacheInvalidationTest, LinksInsideTheCacheFolderAreRemovedNotFollowed) {
  TempFolder outside;
  write_text(outside / "keep/precious.txt", "mine");
  write_text(outside / "linked/also.txt", "mine too");
  write_text(outside / "file.txt", "also mine");
  fs::create_directories(data_ / "cache/booster");
  // Creating symbolic links can need a privilege or be unsupported, so the test is skipped where
  // the system refuses.
  if (auto error = testing::make_directory_symlink(outside / "keep", data_ / "cache/booster/dir")) {
    GTEST_SKIP() << "no symbolic links here: " << error.message();
  }
  ASSERT_FALSE(testing::make_file_symlink(outside / "file.txt", data_ / "cache/file_link"));
  // The helper answers an error, so the negation is true when the junction was made. Junctions are
  // optional here and their target is checked only if one exists.
  const bool junction = !testing::make_junction(outside / "linked", data_ / "cache/junction");

  ASSERT_TRUE(run());
  // symlink_status looks at the entry itself. Following the link would report a leftover link with
  // a missing target as gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(data_ / "cache/booster/dir")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(data_ / "cache/junction")));
  EXPECT_EQ(read_text(outside / "keep/precious.txt"), "mine");
  EXPECT_EQ(read_text(outside / "file.txt"), "also mine");
  if (junction) {
    EXPECT_EQ(read_text(outside / "linked/also.txt"), "mine too");
  }
  EXPECT_EQ(read_text(version_file()), "1.2.3");
}

TEST_F(CacheInvalidationTest, ACacheFolderThatIsItselfALinkIsUnlinked) {
  TempFolder outside;
  write_text(outside / "precious.txt", "mine");
  if (auto error = testing::make_junction(outside.path(), data_ / "cache")) {
    GTEST_SKIP() << "no links to folders here: " << error.message();
  }
  ASSERT_TRUE(run());
  EXPECT_EQ(read_text(outside / "precious.txt"), "mine");
  // A plain existence check would also accept the old link, as it follows it. Asking for the kind
  // of the entry shows that the link was replaced by a folder of the program's own, so the version
  // was not written into the outside folder.
  auto kind = windows::entry_kind(data_ / "cache");
  ASSERT_TRUE(kind);
  EXPECT_EQ(*kind, windows::EntryKind::kDirectory);  // a real folder now
  EXPECT_EQ(read_text(version_file()), "1.2.3");
}

TEST_F(CacheInvalidationTest, ACacheFolderThatCannotBeLookedAtIsRetriedNextStart) {
  // The data folder is a link to itself: nothing below it can be looked at (too many levels of
  // links). Recording the version now would keep the old cache forever.
  TempFolder outer;
  const fs::path looping = outer / "data";
  if (auto error = testing::make_directory_symlink(looping, looping)) {
    GTEST_SKIP() << "no symbolic links here: " << error.message();
  }
  DataFolderResolver resolve = [looping] { return base::Result<fs::path, std::string>(looping); };
  log::testing::CaptureOutput capture;
  // The caller gets success here as with any unmarked folder; the warning is the sole trace. As
  // nothing is recorded, the next start looks again.
  ASSERT_TRUE(invalidate_cache_on_version_change(resolve, kVersion, &events_));
  // Its mark cannot be looked at either, so it is not taken for the program's data folder.
  const auto warnings = capture.find(log::Level::warn, "not a data folder made by the program");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(events_.events().empty());
  EXPECT_FALSE(capture.contains(log::Level::info, "Cache invalidated"));
}

TEST_F(CacheInvalidationTest, AFolderThatCannotBeRemovedKeepsTheOldVersionForARetry) {
  write_text(version_file(), "1.0.0");
  write_text(data_ / "cache/booster/locked.bin", "{}");
  log::testing::CaptureOutput capture;
  {
    // Blocks deletion until the end of this scope, so the first run fails to remove the file and
    // the second one, after the brace, can.
    testing::UndeletableFile locked(data_ / "cache/booster/locked.bin");
    if (locked.error()) GTEST_SKIP() << "no undeletable files here: " << locked.error().message();
    // A failed removal is logged and not returned, so that a locked cache file does not turn the
    // start into an error.
    ASSERT_TRUE(run());
  }
  const auto warnings = capture.find(log::Level::warn, "Failed to remove existing cache directory");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].field_text("error"));
  // No event and no info message: neither may claim an invalidation that has not been completed.
  EXPECT_TRUE(events_.events().empty());
  EXPECT_FALSE(capture.contains(log::Level::info, "Cache invalidated"));
  EXPECT_TRUE(fs::exists(data_ / "cache/booster/locked.bin"));

  // The next start, with the file deletable again, does the work.
  ASSERT_TRUE(run());
  // This also proves that the failed start did not record 1.2.3, since with a matching version the
  // second run would have left the file alone.
  EXPECT_FALSE(fs::exists(data_ / "cache/booster/locked.bin"));
  EXPECT_EQ(read_text(version_file()), "1.2.3");
  EXPECT_EQ(events_.events().size(), 1u);
}

TEST_F(CacheInvalidationTest, RunsAsAJobOnTheBlockingPool) {
  runtime::RuntimeOptions options;
  options.worker_threads = 2;
  runtime::Runtime runtime(options);
  // Shared, because the job runs on another thread and needs the sink for as long as it works.
  auto events = std::make_shared<RecordingEventSink>();
  auto job = runtime::block_on(
      runtime, run_cache_invalidation_job(resolver(), std::string(kVersion), events));
  // Two layers are checked: first that the pool delivered a result at all, then what the
  // invalidation itself answered.
  ASSERT_TRUE(job);
  EXPECT_TRUE(*job);
  EXPECT_EQ(events->events().size(), 1u);
}

}  // namespace
}  // namespace pelmor::core
