/*
 * Saves, loads and deletes snapshots as real files in a temporary folder and checks both the
 * returned values and the bytes on disk. The fixture turns the coroutine calls into plain ones by
 * blocking on a runtime with two workers, and a manual clock makes the saved time predictable. A
 * load can end as an error, as success with nothing or as success with an envelope, so the tests
 * check the outer result before the optional inside it. Tests of damaged input write the snapshot
 * path directly and then load it through the usual handle.
 */
#include "core/storage/durable_snapshot.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/log/testing/capture_output.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::core {
namespace {

namespace fs = std::filesystem;
using pelmor::testing::read_text;
using pelmor::testing::TempFolder;
using pelmor::testing::temporary_files_in;
using pelmor::testing::write_text;

struct Service {
  std::string name;
  std::uint32_t pid = 0;

  // The strings are the keys in the file, and their order is the order in which the members are
  // written.
  static auto json_record() {
    using R = Service;
    return json::record("Service", json::required("name", &R::name),
                        json::required("pid", &R::pid));
  }
  friend bool operator==(const Service&, const Service&) = default;
};

using Services = std::vector<Service>;

class DurableSnapshotTest : public ::testing::Test {
 protected:
  DurableSnapshotTest() : runtime_(options()) {}

  static runtime::RuntimeOptions options() {
    runtime::RuntimeOptions options;
    options.worker_threads = 2;
    return options;
  }

  // Nobody creates state/booster beforehand, so the first save also has to make the folders.
  // Another schema number gives a handle to the same file that expects a different version.
  DurableSnapshot handle(std::uint32_t schema = 1) const {
    return {data_ / "state/booster/services.json", schema};
  }

  // The outer result carries I/O errors; an empty optional stands for a missing file, another
  // schema version or content that does not parse.
  base::Result<std::optional<DurableSnapshotEnvelope<Services>>, AppError> load(
      DurableSnapshot snapshot) {
    return runtime::block_on(runtime_, load_durable_snapshot<Services>(std::move(snapshot)));
  }
  base::Result<void, AppError> save(const Services& value) {
    return runtime::block_on(runtime_, save_durable_snapshot(handle(), value, clock_));
  }

  TempFolder data_;
  // Time moves only through advance(). The odd 123 ms at the end would be lost if the saved time
  // were rounded to seconds.
  base::ManualClock clock_{base::WallTime(std::chrono::milliseconds(1700000000123)),
                           base::MonoTime(std::chrono::hours(1))};
  // Declared after the folder and the clock, so it is destroyed before them; the spawned saves
  // refer to the clock.
  runtime::Runtime runtime_;
  const Services services_{{"Spooler", 42}, {"WSearch", 7}};
};

TEST_F(DurableSnapshotTest, SavedValueLoadsBackWithItsEnvelope) {
  ASSERT_TRUE(save(services_));
  auto loaded = load(handle());
  ASSERT_TRUE(loaded) << loaded.error();
  ASSERT_TRUE(*loaded);
  EXPECT_EQ((*loaded)->value, services_);
  EXPECT_EQ((*loaded)->saved_at, 1700000000123u);
  EXPECT_EQ((*loaded)->schema_version, 1u);
  EXPECT_TRUE(temporary_files_in(data_ / "state/booster").empty());
}

TEST_F(DurableSnapshotTest, FileIsIndentedEnvelopeWithoutFinalNewline) {
  ASSERT_TRUE(save({{"A", 1}}));
  EXPECT_EQ(read_text(data_ / "state/booster/services.json"),
            "{\n"
            "  \"value\": [\n"
            "    {\n"
            "      \"name\": \"A\",\n"
            "      \"pid\": 1\n"
            "    }\n"
            "  ],\n"
            "  \"savedAt\": 1700000000123,\n"
            "  \"schemaVersion\": 1\n"
            "}");
}

TEST_F(DurableSnapshotTest, SaveReplacesTheOldSnapshot) {
  ASSERT_TRUE(save(services_));
  clock_.advance(std::chrono::seconds(1));
  ASSERT_TRUE(save({{"Only", 1}}));
  auto loaded = load(handle());
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->value, (Services{{"Only", 1}}));
  EXPECT_EQ((*loaded)->saved_at, 1700000001123u);
}

TEST_F(DurableSnapshotTest, MissingFileIsNothingWithoutALogEntry) {
  log::testing::CaptureOutput capture;
  auto loaded = load(handle());
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(*loaded);
  // Deleting a snapshot that does not exist counts as success.
  ASSERT_TRUE(runtime::block_on(runtime_, delete_durable_snapshot(handle())));
  EXPECT_EQ(capture.size(), 0u);
}

TEST_F(DurableSnapshotTest, OtherSchemaVersionIsIgnoredWithAWarning) {
  ASSERT_TRUE(runtime::block_on(runtime_, save_durable_snapshot(handle(2), services_, clock_)));
  // Starts after the save, so the one warning counted below comes from the load.
  log::testing::CaptureOutput capture;
  auto loaded = load(handle(1));
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(*loaded);
  const auto warnings =
      capture.find(log::Level::warn, "Ignoring durable snapshot with mismatched schema version");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].field_text("actual"), "2");
  EXPECT_EQ(warnings[0].field_text("expected"), "1");
}

// With loads false the call still succeeds, but with an empty optional and one warning. The name
// becomes part of the test name, so it must be unique and hold only letters, digits or
// underscores.
struct ContentCase {
  const char* name;
  const char* text;
  bool loads;
};

// Uses WithParamInterface because the base fixture already derives from Test; TestWithParam would
// bring in a second Test base.
class DurableSnapshotContentTest : public DurableSnapshotTest,
                                   public ::testing::WithParamInterface<ContentCase> {};

TEST_P(DurableSnapshotContentTest, ReaderRules) {
  write_text(data_ / "state/booster/services.json", GetParam().text);
  log::testing::CaptureOutput capture;
  auto loaded = load(handle());
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->has_value(), GetParam().loads);
  EXPECT_EQ(capture.count(log::Level::warn), GetParam().loads ? 0u : 1u);
  if (!GetParam().loads) {
    EXPECT_TRUE(capture.contains(log::Level::warn, "Failed to deserialize durable snapshot"));
  }
}

// An unknown key is ignored, but a repeated known one is refused. The array form gives value,
// savedAt and schemaVersion by position. 4294967296 is 2^32, one more than a 32-bit unsigned
// version can hold.
INSTANTIATE_TEST_SUITE_P(
    Files, DurableSnapshotContentTest,
    ::testing::Values(
        ContentCase{"ExtraKey", R"({"value": [], "savedAt": 5, "schemaVersion": 1, "x": 0})", true},
        ContentCase{"ArrayForm", R"([[{"name": "A", "pid": 1}], 5, 1])", true},
        ContentCase{"MissingSavedAt", R"({"value": [], "schemaVersion": 1})", false},
        ContentCase{"NegativeSavedAt", R"({"value": [], "savedAt": -1, "schemaVersion": 1})",
                    false},
        ContentCase{"SchemaTooLarge", R"({"value": [], "savedAt": 1, "schemaVersion": 4294967296})",
                    false},
        ContentCase{"DuplicateKey",
                    R"({"value": [], "value": [], "savedAt": 1, "schemaVersion": 1})", false},
        ContentCase{"WrongValueType", R"({"value": {}, "savedAt": 1, "schemaVersion": 1})", false},
        ContentCase{"Torn", R"({"value": [{"name": "A", "pi)", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DurableSnapshotTest, UnreadableFileIsAnIoError) {
  // The byte 0xFF occurs nowhere in UTF-8. Unlike malformed JSON, this is an error and not an
  // empty result.
  write_text(data_ / "state/booster/services.json", "{\"value\": \"\xff\"}");
  auto not_utf8 = load(handle());
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error(), AppError::io("stream did not contain valid UTF-8"));

  fs::remove(data_ / "state/booster/services.json");
  // A folder under the file's name exists but cannot be read as a file, so it must not pass for a
  // missing snapshot.
  fs::create_directories(data_ / "state/booster/services.json");
  auto folder = load(handle());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind(), AppError::Kind::kIo);
}

TEST_F(DurableSnapshotTest, ALeftoverTemporaryFileChangesNothingAndTheNextSaveRemovesIt) {
  write_text(data_ / "state/booster/services.json.0123456789abcdef.tmp", "half a sna");
  auto before = load(handle());
  ASSERT_TRUE(before);
  EXPECT_FALSE(*before);
  ASSERT_TRUE(save(services_));
  auto after = load(handle());
  ASSERT_TRUE(after && *after);
  EXPECT_EQ((*after)->value, services_);
  EXPECT_TRUE(temporary_files_in(data_ / "state/booster").empty());
}

TEST_F(DurableSnapshotTest, ValueWithoutJsonFormIsRefusedAndTheOldFileStays) {
  ASSERT_TRUE(save(services_));
  // The name has no JSON text, so the save fails with kOperation, which sets it apart from the kIo
  // of a disk failure.
  auto saved = save({{"\xff", 1}});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), AppError::Kind::kOperation);
  EXPECT_TRUE(std::string(saved.error().message()).starts_with("Failed to serialize snapshot: "));
  auto loaded = load(handle());
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->value, services_);
}

TEST_F(DurableSnapshotTest, AFolderInThePlaceOfTheParentIsAnIoError) {
  // With a regular file called state, the folder state/booster cannot be created.
  write_text(data_ / "state", "a file");
  auto saved = save(services_);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), AppError::Kind::kIo);
}

TEST_F(DurableSnapshotTest, DeleteRemovesTheFile) {
  ASSERT_TRUE(save(services_));
  ASSERT_TRUE(runtime::block_on(runtime_, delete_durable_snapshot(handle())));
  EXPECT_FALSE(fs::exists(data_ / "state/booster/services.json"));
  auto loaded = load(handle());
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(*loaded);
}

TEST_F(DurableSnapshotTest, ConcurrentSavesOfOneSnapshotNeverInterleave) {
  // Two writers of one snapshot (as the installed-software lists have) take turns: the file is
  // always one whole envelope.
  std::vector<runtime::TaskHandle> tasks;
  std::vector<Services> values;
  // All 50 entries of one value share a pid, so a file mixed from two saves would equal none of
  // the 16 values.
  for (std::uint32_t i = 0; i < 16; ++i) values.push_back(Services(50, Service{"s", i}));
  for (const auto& value : values) {
    // The lambda captures nothing: the coroutine keeps its own snapshot and refers to value and
    // clock_, which stay alive until wait_idle() returns. The vector must not grow after this loop
    // starts.
    tasks.push_back(runtime::spawn(runtime_,
                                   [](DurableSnapshot snapshot, const Services& v,
                                      const base::Clock& clock) -> asio::awaitable<void> {
                                     auto saved =
                                         co_await save_durable_snapshot(snapshot, v, clock);
                                     // EXPECT and not ASSERT, because ASSERT contains a plain
                                     // return, which a coroutine does not allow.
                                     EXPECT_TRUE(saved);
                                   }(handle(), value, clock_)));
  }
  runtime_.wait_idle();
  auto loaded = load(handle());
  ASSERT_TRUE(loaded && *loaded);
  // Which save comes last is not fixed, so any of the values is accepted.
  EXPECT_NE(std::find(values.begin(), values.end(), (*loaded)->value), values.end());
}

}  // namespace
}  // namespace pelmor::core
