/*
 * Exercises the key-value store on real files: changes in memory, saving, reading back, damaged
 * files, planted links and several writers. A KvStoreFiles opens stores by a path relative to its
 * data folder, and handles it gives for one path share their state. A change stays in memory until
 * an explicit save, the delayed save of a facility that was given a runtime, or the closing of the
 * facility writes it. Beside the current values the store remembers what the file last held, which
 * restore_saved() and the merging saves build on. A second facility on the same folder plays the
 * next run or another process.
 */
#include "core/storage/kv_store.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "core/json/parse.hpp"
#include "core/log/testing/capture_output.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/virtual_clock.hpp"
#include "support/link_maker.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pelmor::testing::read_text;
using pelmor::testing::TempFolder;
using pelmor::testing::write_text;

// Compares files by value, so spacing does not matter. The parse result is dereferenced at once,
// so use it only where the file must hold valid JSON.
json::Value parsed_file(const fs::path& path) { return *json::parse_value(read_text(path)); }

TEST(KvStoreTest, MissingFileOpensEmptyAndKeysChangeInMemoryUntilSaved) {
  TempFolder data;
  KvStoreFiles files({data.path()});
  auto store = files.open("config/app/user_settings.dat");
  ASSERT_TRUE(store) << store.error().message;
  EXPECT_TRUE(store->keys().empty());
  EXPECT_FALSE(store->get("general"));

  store->set("general", json::Value{{"autostart", true}});
  store->set("locale", "de");
  EXPECT_TRUE(store->has("locale"));
  EXPECT_EQ(*store->get("general"), (json::Value{{"autostart", true}}));
  EXPECT_EQ(store->keys(), (std::vector<std::string>{"general", "locale"}));
  EXPECT_TRUE(store->has_unsaved_changes());
  // The facility has no runtime, so no delayed save can have written the file by now.
  EXPECT_FALSE(fs::exists(data / "config/app/user_settings.dat"));

  EXPECT_TRUE(store->remove("locale"));
  // The result tells whether the key was there, so removing it a second time gives false.
  EXPECT_FALSE(store->remove("locale"));
  ASSERT_TRUE(store->save());
  EXPECT_FALSE(store->has_unsaved_changes());
  // The removed locale must not reach the file, although it was set before the first save.
  EXPECT_EQ(parsed_file(data / "config/app/user_settings.dat"),
            (json::Value{{"general", {{"autostart", true}}}}));
  EXPECT_FALSE(fs::exists(data / "config/app/user_settings.dat.tmp"));
}

TEST(KvStoreTest, GetHandsOutACopy) {
  TempFolder data;
  KvStoreFiles files({data.path()});
  auto store = files.open("state/ui/ui_state.dat");
  ASSERT_TRUE(store);
  store->set("k", json::Value::array({1, 2}));
  auto copy = *store->get("k");
  // Changes the copy alone. If get() gave access to the stored array, the store would now hold
  // three elements without set() having marked a change.
  copy.push_back(3);
  EXPECT_EQ(*store->get("k"), json::Value::array({1, 2}));
}

TEST(KvStoreTest, SavedFileIsReadBackByTheNextRun) {
  TempFolder data;
  {
    // The inner scope closes this facility before the next one opens the path, so the values below
    // can only come from the file.
    KvStoreFiles files({data.path()});
    auto store = files.open("cache/booster/x.bin");
    ASSERT_TRUE(store);
    store->set("a", 1);
    store->set("b", json::Value{{"nested", "text"}});
    ASSERT_TRUE(store->save());
  }
  KvStoreFiles files({data.path()});
  auto store = files.open("cache/booster/x.bin");
  ASSERT_TRUE(store);
  EXPECT_EQ(*store->get("a"), 1);
  EXPECT_EQ(*store->get("b"), (json::Value{{"nested", "text"}}));
}

TEST(KvStoreTest, OnePathIsOneSharedStore) {
  TempFolder data;
  KvStoreFiles files({data.path()});
  auto first = files.open("config/app/user_settings.dat");
  // The dots cancel out: app/../app is app, so this spells config/app/user_settings.dat again. Two
  // separate stores for one file would not see each other's changes.
  auto second = files.open("config/./app/../app/user_settings.dat");
  ASSERT_TRUE(first && second);
  first->set("general", 7);
  EXPECT_EQ(*second->get("general"), 7);
  EXPECT_EQ(first->path(), second->path());
}

TEST(KvStoreTest, PathsOutsideTheDataFolderAreRefused) {
  TempFolder data;
  KvStoreFiles files({data.path()});
  // a/../../b.dat climbs out only once its dots are resolved, to ../b.dat. The absolute path is
  // refused although it lies inside the data folder, and "." names the folder itself and no file.
  for (const fs::path& path : {fs::path(""), fs::path("../outside.dat"), fs::path("a/../../b.dat"),
                               data.path() / "absolute.dat", fs::path(".")}) {
    auto store = files.open(path);
    EXPECT_FALSE(store) << path;
  }
  auto absolute = files.open(data.path() / "absolute.dat");
  ASSERT_FALSE(absolute);
  EXPECT_TRUE(
      absolute.error().message.starts_with("Store path must be relative to the data folder"));
}

// The name becomes the test name's suffix, so it must be unique and fit an identifier. The content
// is compared byte for byte with the copy that was moved aside.
struct GarbledCase {
  const char* name;
  std::string content;
};

class KvStoreGarbledTest : public ::testing::TestWithParam<GarbledCase> {};

TEST_P(KvStoreGarbledTest, IsMovedAsideWithAWarningAndTheStoreStartsEmpty) {
  TempFolder data;
  write_text(data / "config/app/user_settings.dat", GetParam().content);
  // Must exist before open(), because the file is read, and the warning logged, during the open.
  log::testing::CaptureOutput capture;
  KvStoreFiles files({data.path()});
  auto store = files.open("config/app/user_settings.dat");
  ASSERT_TRUE(store) << store.error().message;
  EXPECT_TRUE(store->keys().empty());
  EXPECT_EQ(read_text(data / "config/app/user_settings.dat.corrupt"), GetParam().content);
  // The file is renamed and not copied; until the next save nothing stands at the store's own
  // path.
  EXPECT_FALSE(fs::exists(data / "config/app/user_settings.dat"));
  const auto warnings = capture.find(log::Level::warn, "moved aside");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].field_text("path")->ends_with("user_settings.dat"));

  // The store goes on normally and writes a good file.
  store->set("locale", "en");
  ASSERT_TRUE(store->save());
  EXPECT_EQ(parsed_file(data / "config/app/user_settings.dat"), (json::Value{{"locale", "en"}}));
}

// Array and String are valid JSON but no object, so they hold no keys and count as garbled. An
// empty file is garbled too, while a missing one simply opens as an empty store.
INSTANTIATE_TEST_SUITE_P(Contents, KvStoreGarbledTest,
                         ::testing::Values(GarbledCase{"Torn", R"({"general": {"autostart": tr)"},
                                           GarbledCase{"Empty", ""}, GarbledCase{"Array", "[1, 2]"},
                                           GarbledCase{"String", R"("text")"},
                                           GarbledCase{"NotUtf8", "{\"a\": \"\xff\"}"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KvStoreTest, ARepeatedKeyKeepsItsLastValueAndTheFileIsNotMovedAside) {
  TempFolder data;
  // Repeats at two levels: autostart inside general, and locale at the top of the file. The keys
  // are out of order on purpose, since keys() gives them sorted.
  write_text(data / "config/app/user_settings.dat",
             R"({"privacy": {"analytics_enabled": false},
                 "general": {"autostart": true, "minimize_to_tray": false, "autostart": false},
                 "locale": "de", "locale": "fr"})");
  log::testing::CaptureOutput capture;
  KvStoreFiles files({data.path()});
  auto store = files.open("config/app/user_settings.dat");
  ASSERT_TRUE(store) << store.error().message;
  ASSERT_EQ(store->keys(), (std::vector<std::string>{"general", "locale", "privacy"}));
  EXPECT_EQ(*store->get("general"),
            (json::Value{{"autostart", false}, {"minimize_to_tray", false}}));
  EXPECT_EQ(*store->get("locale"), "fr");
  EXPECT_EQ(*store->get("privacy"), (json::Value{{"analytics_enabled", false}}));
  // Dropping the earlier duplicates while reading is not a change, so by itself it leads to no
  // save.
  EXPECT_FALSE(store->has_unsaved_changes());
  EXPECT_FALSE(fs::exists(data / "config/app/user_settings.dat.corrupt"));
  EXPECT_TRUE(capture.find(log::Level::warn, "moved aside").empty());

  // Readers that refuse a field given twice find it in the value as written; a key the file
  // repeats at the top holds no repeat inside its value.
  const auto written = store->written_with_repeats("general");
  // get() has already folded the repeats into one value; this gives the form as the file had it,
  // with its members in file order and autostart listed twice.
  ASSERT_TRUE(written);
  std::vector<std::string> members;
  for (const auto& member : written->root.members) members.push_back(member.key);
  EXPECT_EQ(members, (std::vector<std::string>{"autostart", "minimize_to_tray", "autostart"}));
  EXPECT_FALSE(store->written_with_repeats("locale"));
  EXPECT_FALSE(store->written_with_repeats("privacy"));
  EXPECT_FALSE(store->written_with_repeats("absent"));

  ASSERT_TRUE(store->save());
  // The value is still the one read: its text as the file wrote it still stands for it.
  EXPECT_TRUE(store->written_with_repeats("general"));
  // The save writes compact text with sorted keys and each key once, so the repeats are now gone
  // from the file itself.
  EXPECT_EQ(
      read_text(data / "config/app/user_settings.dat"),
      R"({"general":{"autostart":false,"minimize_to_tray":false},"locale":"fr","privacy":{"analytics_enabled":false}})");
  // A new value has nothing to do with the text that was read, so the written form is dropped
  // together with the old value.
  store->set("general", json::Value{{"autostart", true}});
  EXPECT_FALSE(store->written_with_repeats("general"));
}

TEST(KvStoreTest, ARepeatDeepInsideAValueKeepsItsWrittenForm) {
  TempFolder data;
  // The repeated "a" sits in an object inside an array inside k, so the search has to go through
  // nested values. The entry j has the same shape without a repeat and must not be reported.
  write_text(data / "cache/x.bin", R"({"k": {"value": [{"a": 1, "a": 2}], "expires_at": 5},
                                        "j": {"value": [{"a": 1, "b": 2}], "expires_at": 5}})");
  KvStoreFiles files({data.path()});
  auto store = files.open("cache/x.bin");
  ASSERT_TRUE(store) << store.error().message;
  EXPECT_TRUE(store->written_with_repeats("k"));
  EXPECT_FALSE(store->written_with_repeats("j"));
  store->remove("k");
  EXPECT_FALSE(store->written_with_repeats("k"));
}

TEST(KvStoreTest, AFileThatCannotBeReadFailsTheOpenAndIsKept) {
  TempFolder data;
  // A folder at the store's path cannot be read as a file. That is a failed read and not damaged
  // content, so nothing may be moved aside.
  fs::create_directories(data / "config/app/user_settings.dat");
  KvStoreFiles files({data.path()});
  auto store = files.open("config/app/user_settings.dat");
  ASSERT_FALSE(store);
  EXPECT_TRUE(store.error().message.starts_with("Failed to read ")) << store.error().message;
  EXPECT_TRUE(fs::is_directory(data / "config/app/user_settings.dat"));
  // Nothing was registered: the next open tries the file again.
  fs::remove(data / "config/app/user_settings.dat");
  // Succeeds only if the failed open left no entry behind for this path; the file is now missing,
  // which gives an empty store.
  EXPECT_TRUE(files.open("config/app/user_settings.dat"));
}

TEST(KvStoreTest, SaveCreatesMissingFoldersAndReportsAFolderThatCannotBeMade) {
  TempFolder data;
  KvStoreFiles files({data.path()});
  auto deep = files.open("cache/a/b/c.bin");
  ASSERT_TRUE(deep);
  deep->set("k", 1);
  ASSERT_TRUE(deep->save());
  EXPECT_TRUE(fs::exists(data / "cache/a/b/c.bin"));

  write_text(data / "blocked", "a file where a folder should be");
  // The open still succeeds, as there is no such file to read. The trouble shows first in save(),
  // which cannot make a folder where a file stands.
  auto blocked = files.open("blocked/x.dat");
  ASSERT_TRUE(blocked);
  blocked->set("k", 1);
  auto saved = blocked->save();
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().message.starts_with("Failed to create ")) << saved.error().message;
  // The value stays in memory.
  EXPECT_EQ(*blocked->get("k"), 1);
  // The change stays marked as unsaved, so a later save can still write it.
  EXPECT_TRUE(blocked->has_unsaved_changes());
}

TEST(KvStoreTest, AFailedSaveLeavesTheOldFile) {
  TempFolder data;
  KvStoreFiles files({data.path()});
  auto store = files.open("state/x.dat");
  ASSERT_TRUE(store);
  store->set("k", "old");
  ASSERT_TRUE(store->save());
  // A string that is not UTF-8 has no JSON text.
  store->set("bad", std::string("\xff"));
  // Saving is all or nothing: the one bad value also keeps the good ones from being written, and
  // the file stays as it was.
  EXPECT_FALSE(store->save());
  EXPECT_EQ(parsed_file(data / "state/x.dat"), (json::Value{{"k", "old"}}));
}

TEST(KvStoreTest, ChangesSaveThemselvesOnceQuietForTheDelay) {
  TempFolder data;
  // Declared before the runtime, which holds a pointer to it, just as files holds one to the
  // runtime. Objects are destroyed in reverse order, so neither pointer outlives its target.
  runtime::VirtualClock clock;
  runtime::RuntimeOptions options;
  options.worker_threads = 2;
  options.virtual_clock = &clock;
  runtime::Runtime runtime(options);
  KvStoreFiles files({data.path(), &runtime});
  auto store = files.open("state/ui/ui_state.dat");
  ASSERT_TRUE(store);
  const auto file = data / "state/ui/ui_state.dat";

  // Set at 0 ms, then b at 60 ms, which moves the due time to 160 ms. At 159 ms there is no file
  // yet, and the last millisecond brings it. Counted from the first change, the save would have
  // come at 100 ms.
  store->set("a", 1);
  clock.advance(60ms);
  store->set("b", 2);  // the wait starts over
  clock.advance(99ms);
  EXPECT_FALSE(fs::exists(file));
  clock.advance(1ms);
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(parsed_file(file), (json::Value{{"a", 1}, {"b", 2}}));
  EXPECT_FALSE(store->has_unsaved_changes());

  // An explicit save in between leaves nothing for the delayed one to do.
  store->set("c", 3);
  ASSERT_TRUE(store->save());
  // Removing the file makes a needless second save visible, because that save would create it
  // again.
  fs::remove(file);
  clock.advance(200ms);
  EXPECT_FALSE(fs::exists(file));
  runtime.shutdown();
}

TEST(KvStoreTest, ClosingTheFacilitySavesWhatIsUnsaved) {
  TempFolder data;
  {
    // No runtime and no call to save(): closing the facility at the end of this scope is what
    // writes the value.
    KvStoreFiles files({data.path()});
    auto store = files.open("state/x.dat");
    ASSERT_TRUE(store);
    store->set("k", true);
  }
  EXPECT_EQ(parsed_file(data / "state/x.dat"), (json::Value{{"k", true}}));
}

TEST(KvStoreTest, ConcurrentChangesAndSavesEndInOneWholeFile) {
  TempFolder data;
  KvStoreFiles files({data.path()});
  auto store = files.open("state/x.dat");
  ASSERT_TRUE(store);
  std::vector<std::thread> threads;
  // Each thread sets a key of its own, so no thread may overwrite another's result. The last value
  // of i is 49, hence 49 under all four keys.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Copying the handle does not copy the store: the copies in all threads work on the same
      // shared values.
      KvStore mine = *store;
      for (int i = 0; i < 50; ++i) {
        mine.set("t" + std::to_string(t), i);
        ASSERT_TRUE(mine.save());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(store->save());
  EXPECT_EQ(parsed_file(data / "state/x.dat"),
            (json::Value{{"t0", 49}, {"t1", 49}, {"t2", 49}, {"t3", 49}}));
}

TEST(KvStoreTest, RestoreSavedPutsBackWhatTheFileHolds) {
  TempFolder data;
  write_text(data / "blocked", "a file where a folder should be");
  KvStoreFiles files({data.path()});
  auto store = files.open("state/x.dat");
  ASSERT_TRUE(store);
  store->set("kept", "old");
  ASSERT_TRUE(store->save());
  // saved_value() gives what the file is known to hold, which differs from get() once the key
  // changes.
  EXPECT_EQ(*store->saved_value("kept"), "old");

  // A changed key goes back to the saved value, a new key goes away.
  store->set("kept", "unsaved");
  store->set("fresh", 1);
  EXPECT_FALSE(store->saved_value("fresh"));
  // The second argument is the value the caller believes is current. The key is put back only if
  // it still holds that value.
  EXPECT_TRUE(store->restore_saved("kept", "unsaved"));
  EXPECT_TRUE(store->restore_saved("fresh", 1));
  EXPECT_EQ(*store->get("kept"), "old");
  EXPECT_FALSE(store->has("fresh"));

  // A key that changed again since holds someone else's value: it is left alone.
  store->set("kept", "mine");
  store->set("kept", "theirs");
  EXPECT_FALSE(store->restore_saved("kept", "mine"));
  EXPECT_EQ(*store->get("kept"), "theirs");
  // A key that is not in the store matches no expected value, so nothing is restored.
  EXPECT_FALSE(store->restore_saved("absent", 1));
}

TEST(KvStoreTest, TheSavedValuesFollowTheFileAcrossReadsAndSaves) {
  TempFolder data;
  write_text(data / "state/x.dat", R"({"a": 1})");
  KvStoreFiles files({data.path()});
  auto store = files.open("state/x.dat");
  ASSERT_TRUE(store);
  EXPECT_EQ(*store->saved_value("a"), 1);
  store->set("a", 2);
  // set() changes only the value in memory; the saved one moves on when a save succeeds.
  EXPECT_EQ(*store->saved_value("a"), 1);
  ASSERT_TRUE(store->save());
  EXPECT_EQ(*store->saved_value("a"), 2);
  // A save that fails (a string with no JSON text) keeps the last saved values.
  store->set("a", std::string("\xff"));
  EXPECT_FALSE(store->save());
  EXPECT_EQ(*store->saved_value("a"), 2);
  // Putting back 2 removes the string that blocked the save, so the next save goes through.
  EXPECT_TRUE(store->restore_saved("a", std::string("\xff")));
  ASSERT_TRUE(store->save());
  EXPECT_EQ(parsed_file(data / "state/x.dat"), (json::Value{{"a", 2}}));
}

TEST(KvStoreTest, EachCorruptionKeepsANumberedCopyAndTheOldestGoesFirst) {
  TempFolder data;
  const fs::path file = data / "state.json";
  for (int round = 1; round <= 4; ++round) {
    write_text(file, "{ torn " + std::to_string(round));
    // A new facility each round, because one that already has the store open would hand it out
    // without reading the file again.
    KvStoreFiles files({data.path()});
    ASSERT_TRUE(files.open("state.json"));
  }
  // After four rounds the newest damage is in .corrupt and the older ones in .1 and .2. Three
  // copies are kept, so "{ torn 1" is the one dropped.
  EXPECT_EQ(read_text(data / "state.json.corrupt"), "{ torn 4");
  EXPECT_EQ(read_text(data / "state.json.corrupt.1"), "{ torn 3");
  EXPECT_EQ(read_text(data / "state.json.corrupt.2"), "{ torn 2");
  EXPECT_FALSE(fs::exists(data / "state.json.corrupt.3"));
}

// A link planted at the store file or at its temporary name, pointing at a file outside the
// data folder: the store never reads nor writes the outside file.
TEST(KvStoreTest, PlantedLinksNeverReachTheOutsideFile) {
  TempFolder outside;
  write_text(outside / "secret.txt", "mine");
  {
    TempFolder data;
    fs::create_directories(data / "config/app");
    // A true value means failure. Creating symlinks may need a privilege on Windows, so the test
    // is skipped there and does not fail.
    if (auto error = pelmor::testing::make_file_symlink(outside / "secret.txt",
                                                        data / "config/app/user_settings.dat")) {
      GTEST_SKIP() << "a file symlink cannot be made here: " << error.message();
    }
    KvStoreFiles files({data.path()});
    auto store = files.open("config/app/user_settings.dat");
    ASSERT_FALSE(store);
    EXPECT_NE(store.error().message.find("link"), std::string::npos) << store.error().message;
  }
  {
    TempFolder data;
    fs::create_directories(data / "config/app");
    // ASSERT and no skip: the block above has shown that symlinks can be made here.
    ASSERT_FALSE(pelmor::testing::make_file_symlink(outside / "secret.txt",
                                                    data / "config/app/user_settings.dat.tmp"));
    KvStoreFiles files({data.path()});
    auto store = files.open("config/app/user_settings.dat");
    ASSERT_TRUE(store) << store.error().message;
    store->set("locale", "de");
    // The save must succeed in spite of the link at the temporary name; the check after the blocks
    // shows that it did not write through it.
    ASSERT_TRUE(store->save());
    EXPECT_EQ(parsed_file(data / "config/app/user_settings.dat"), (json::Value{{"locale", "de"}}));
  }
  EXPECT_EQ(read_text(outside / "secret.txt"), "mine");
}

// A hard link planted at the store file is a second name of a file outside the data folder: the
// store reads nothing of it, moves the name aside and starts over; a hard link at the store's
// lock file fails the open. Either way the outside file keeps its bytes.
TEST(KvStoreTest, PlantedHardLinksNeverReachTheOutsideFile) {
  for (const char* planted : {"user_settings.dat", "user_settings.dat.lock"}) {
    SCOPED_TRACE(planted);
    TempFolder outside;
    write_text(outside / "secret.txt", R"({"locale":"fr"})");
    TempFolder data;
    fs::create_directories(data / "config/app");
    if (auto error = pelmor::testing::make_hard_link(outside / "secret.txt",
                                                     data / "config/app" / planted)) {
      GTEST_SKIP() << "a hard link cannot be made here: " << error.message();
    }
    KvStoreFiles files({data.path()});
    auto store = files.open("config/app/user_settings.dat");
    // A lock file with a second name fails the open outright, while a store file with one is
    // treated like damaged content.
    if (std::string_view(planted).ends_with(".lock")) {
      ASSERT_FALSE(store);
      EXPECT_NE(store.error().message.find("hard link"), std::string::npos)
          << store.error().message;
    } else {
      ASSERT_TRUE(store) << store.error().message;
      // The outside file is valid JSON with a locale of its own, so a value here would show that
      // it had been read as the store.
      EXPECT_FALSE(store->get("locale"));
      store->set("locale", "de");
      ASSERT_TRUE(store->save());
      EXPECT_EQ(parsed_file(data / "config/app/user_settings.dat"),
                (json::Value{{"locale", "de"}}));
      // Moving aside renames only the planted name, which still leads to the outside file's
      // content.
      EXPECT_EQ(read_text(data / "config/app/user_settings.dat.corrupt"), R"({"locale":"fr"})");
    }
    EXPECT_EQ(read_text(outside / "secret.txt"), R"({"locale":"fr"})");
  }
}

// Two store facilities on one data folder stand for two processes: a save writes only its own
// changes on top of what the file holds now, so the other's acknowledged value stays.
TEST(KvStoreTest, ASaveKeepsWhatAnotherWriterStoredMeanwhile) {
  TempFolder data;
  KvStoreFiles first({data.path()});
  KvStoreFiles second({data.path()});
  auto a = first.open("state.json");
  auto b = second.open("state.json");
  ASSERT_TRUE(a && b);
  a->set("one", 1);
  ASSERT_TRUE(a->save());
  // b was opened while the file was missing and has never seen "one". Its save must add "two" to
  // the file and not write its own view alone.
  b->set("two", 2);
  ASSERT_TRUE(b->save());
  // A removal counts as a change as well. The file holds one and two; a takes out one and adds
  // three, which leaves three and two.
  a->remove("one");
  a->set("three", 3);
  ASSERT_TRUE(a->save());
  EXPECT_EQ(parsed_file(data / "state.json"), (json::Value{{"three", 3}, {"two", 2}}));
  // The first writer now sees the other's value too.
  EXPECT_EQ(*a->get("two"), 2);
}

// A file that turns unreadable (or goes) between the store's read and its save loses nothing the
// store holds: the save builds on what the store last knew the file held.
TEST(KvStoreTest, ASaveOverAFileThatWentBadKeepsEveryValue) {
  // The two rounds differ only in how the file is lost, and both must end with the same content.
  for (const bool garbled : {true, false}) {
    SCOPED_TRACE(garbled ? "garbled" : "deleted");
    TempFolder data;
    KvStoreFiles files({data.path()});
    auto store = files.open("state.json");
    ASSERT_TRUE(store);
    store->set("kept", 1);
    ASSERT_TRUE(store->save());
    if (garbled) {
      write_text(data / "state.json", "{ torn");
    } else {
      fs::remove(data / "state.json");
    }
    // Only "new" has changed since the last save. Without the remembered values the file would end
    // up holding "new" alone, since "kept" can no longer be read from it.
    store->set("new", 2);
    ASSERT_TRUE(store->save());
    EXPECT_EQ(parsed_file(data / "state.json"), (json::Value{{"kept", 1}, {"new", 2}}));
  }
}

}  // namespace
}  // namespace pelmor::core
