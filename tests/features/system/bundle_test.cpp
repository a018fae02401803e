// The graphics rows, the bundle, its merge with the last bundle and its durable snapshot, over the
// simulated machine with graphics readers that count their runs.
// MinGW's g++ sees the coroutine frames' own allocation and deletion as a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "features/system/inventory/bundle.hpp"

#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/graphics_sources.hpp"
#include "core/json/json.hpp"
#include "core/log/testing/capture_output.hpp"
#include "system_app_test.hpp"

namespace pelmor::system {
namespace {

namespace fs = std::filesystem;
using core::GpuInformation;
using core::MetricStatus;

// Runs the bundle and graphics commands against a simulated machine whose graphics readers are
// swapped for fakes that count their runs. A test sets the fakes' switches, makes a call, and then
// checks the parsed answer, the run counts and the snapshot file on disk. A read passes through
// three layers, namely the cache in memory, the cache files and the reader itself, so a count that
// stays put shows that a cache answered. A record whose read fails is then merged with the last
// saved bundle, which is why the order of calls within a test matters. The data folder has to be
// set up before anything can be cached or saved.
core::GpuInformation adapter(std::string name) {
  core::GpuInformation gpu;
  gpu.name = std::move(name);
  gpu.manufacturer = "NVIDIA";
  // This is 8 × 1024³, or 2^33, which does not fit in 32 bits: a size narrowed on its way through
  // JSON or the cache would come back as 0 and fail the comparisons.
  gpu.memory_size_bytes = 8589934592;
  return gpu;
}

// What the fake readers answer, changed by the tests between calls.
struct FakeGraphics {
  // The counters are atomic but the switches and texts below are plain, so a test must not change
  // those while a reader may still be running.
  std::atomic<int> summary_runs{0};
  std::atomic<int> detailed_runs{0};
  std::atomic<int> inventory_runs{0};
  bool summary_fails = false;
  // When false, the summary is answered with its text but marked as not to be kept, so the
  // following call has to run the reader again.
  bool summary_kept = true;
  std::string summary = "NVIDIA GeForce RTX 3080";
  bool detailed_fails = false;
  bool inventory_fails = false;
  std::vector<GpuInformation> adapters;
};

class SystemBundle : public testing::SystemAppTest {
 protected:
  // Takes the very object the app's state holds, so readers assigned to it later are the ones the
  // commands call.
  SystemBundle() { sources_ = app_.state().get<core::GraphicsSources>(); }

  void install_fake_readers() {
    // The readers hold a plain pointer to the fixture's member, so they must not be called once
    // the fixture is gone. Each coroutine reaches the pointer through its stored lambda, so a
    // reader must not be replaced while it runs either.
    FakeGraphics* fake = &fake_;
    sources_->summary =
        [fake]() -> asio::awaitable<base::Result<core::Fetched<std::string>, core::AppError>> {
      // Counted before the failure check, so failed attempts show in the totals too.
      ++fake->summary_runs;
      if (fake->summary_fails) {
        co_return base::Unexpected(core::AppError::operation("No graphics information available"));
      }
      if (fake->summary_kept) co_return core::Fetched<std::string>{fake->summary, true};
      // The third value is the reason for the fallback. It reaches the bundle as the record's
      // error, here "System error: Operation failed: enumeration failed", next to the data.
      co_return core::Fetched<std::string>{fake->summary, false, "enumeration failed"};
    };
    sources_->detailed = [fake]() -> asio::awaitable<base::Result<GpuInformation, core::AppError>> {
      ++fake->detailed_runs;
      if (fake->detailed_fails) {
        co_return base::Unexpected(
            core::AppError::operation("Failed to fetch detailed GPU info: no adapter"));
      }
      // No adapters is a success with a default record, not an error; the empty-list test relies
      // on this to get a fresh record.
      co_return fake->adapters.empty() ? GpuInformation{} : fake->adapters.front();
    };
    sources_->inventory = [fake]()
        -> asio::awaitable<base::Result<std::vector<GpuInformation>, windows::WindowsError>> {
      ++fake->inventory_runs;
      if (fake->inventory_fails) {
        // Unlike the other two readers this one fails with a WindowsError, which the feature wraps
        // in its own "Failed to fetch detailed GPU list: " text.
        co_return base::Unexpected(windows::WindowsError(0x80004005, "Unspecified error"));
      }
      co_return fake->adapters;
    };
  }

  // Goes through the command and parses its JSON, so each value a test compares has also been
  // written and read back.
  SystemInformationBundle bundle() {
    const commands::InvokeReply reply = call("get_system_information_bundle");
    EXPECT_EQ(reply.status, commands::ReplyStatus::kOk) << reply.body;
    auto value = json::from_text<SystemInformationBundle>(reply.body);
    EXPECT_TRUE(value) << reply.body;
    // The checks above do not stop the function, since gtest's fatal ASSERT macros need a void
    // return. An unreadable reply therefore gives a default bundle instead of reading an empty
    // result.
    return value ? *value : SystemInformationBundle{};
  }

  fs::path snapshot_file() const {
    return data_ / "pelmor/state/system/system_information_bundle.json";
  }
  std::string snapshot_text() const {
    // Binary mode leaves line ends as they are on disk, so the searches for "\n" hold on Windows
    // too. A missing file gives an empty text, and the searches then fail as ordinary test
    // failures.
    std::ifstream in(snapshot_file(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::shared_ptr<core::GraphicsSources> sources_;
  FakeGraphics fake_;
};

TEST_F(SystemBundle, GraphicsRowsAnswerAClearErrorWhileTheReadersAreMissing) {
  // The folder is set up even though no reader is installed: without it the error would be about
  // the cache manager and not the readers.
  set_up_data_folder();
  for (const char* command : {"get_graphics_information", "get_detailed_graphics_information"}) {
    const commands::InvokeReply reply = call(command);
    EXPECT_EQ(reply.status, commands::ReplyStatus::kError) << command;
    EXPECT_NE(reply.body.find(R"("domain":"System")"), std::string::npos) << reply.body;
    EXPECT_NE(reply.body.find("Graphics adapter readers are not available"), std::string::npos)
        << reply.body;
  }
  const SystemInformationBundle b = bundle();
  // These are pointers to optionals, so an error that is absent compares unequal to the text and
  // fails the check without being read.
  for (const auto* item : {&b.graphics.error, &b.gpu_details.error, &b.gpu_details_all.error}) {
    EXPECT_EQ(*item, "System error: Graphics adapter readers are not available");
  }
  // Error and not stale, because no earlier bundle exists to take data from.
  EXPECT_EQ(b.gpu_details_all.status, MetricStatus::kError);
}

TEST_F(SystemBundle, ASecondCallIsServedFromMemoryAndAfterARestartFromTheFile) {
  set_up_data_folder();
  install_fake_readers();
  fake_.adapters = {adapter("RTX 3080"), adapter("Intel UHD 770")};
  // The body is JSON, so a plain string keeps its quotes.
  EXPECT_EQ(call("get_graphics_information").body, R"("NVIDIA GeForce RTX 3080")");
  const std::string detailed = call("get_detailed_graphics_information").body;
  EXPECT_EQ(detailed, *json::to_text(adapter("RTX 3080")));
  // The bundle reads the same entries: no further run.
  const SystemInformationBundle b = bundle();
  EXPECT_EQ(b.graphics.data, "NVIDIA GeForce RTX 3080");
  EXPECT_EQ(call("get_graphics_information").body, R"("NVIDIA GeForce RTX 3080")");
  // The summary was asked for twice by command and once by the bundle, yet ran once: the first
  // call filled the entry and the others hit it.
  EXPECT_EQ(fake_.summary_runs, 1);
  EXPECT_EQ(fake_.detailed_runs, 1);
  EXPECT_EQ(fake_.inventory_runs, 1);

  // A new context over the same data folder has an empty memory tier: the files answer.
  context_ = context::create_app_context("https://example.invalid", "https://example.invalid/api",
                                         "https://example.invalid/p.json", runtime_);
  commands::AppHandle fresh_app;
  fresh_app.state().manage(context_);
  // The same readers and counters serve the second app, so a read that got past the files would
  // raise the count to 2.
  fresh_app.state().manage(sources_);
  pelmor::testing::manage_machine(fresh_app, sim_.machine());
  commands::CommandTable fresh_table{runtime_};
  ASSERT_TRUE(install_system_information(fresh_table, fresh_app).empty());
  // The new context needs its own set-up; a context without it answers "Cache manager not
  // initialized".
  set_up_data_folder();
  EXPECT_EQ(pelmor::testing::call_command(fresh_table, fresh_app,
                                          "get_detailed_graphics_information", "{}")
                .body,
            detailed);
  // Still the single run from before the restart, so the equal text above came from disk.
  EXPECT_EQ(fake_.detailed_runs, 1);
}

TEST_F(SystemBundle, AFailingReaderRunsTwiceWithOneErrorLineAndNothingIsKept) {
  set_up_data_folder();
  install_fake_readers();
  fake_.detailed_fails = true;
  // Capturing has to start before the call, or the error line would be missed.
  log::testing::CaptureOutput capture;
  const commands::InvokeReply reply = call("get_detailed_graphics_information");
  EXPECT_EQ(reply.status, commands::ReplyStatus::kError);
  EXPECT_EQ(
      reply.body,
      R"j({"domain":"System","error":{"type":"Operation","message":{"message":"Failed to fetch detailed GPU info: no adapter"}}})j");
  // One command gives two runs, as a failed read is tried once more before the error is answered.
  // The log still gets a single line for the pair.
  EXPECT_EQ(fake_.detailed_runs, 2);
  EXPECT_EQ(
      capture.find(log::Level::error, "system_gpu_detailed_cache.bin#detailed_gpu_info").size(),
      1u);
  fake_.detailed_fails = false;
  EXPECT_EQ(call("get_detailed_graphics_information").status, commands::ReplyStatus::kOk);
  // Two failed runs plus one good one. Had the error been cached, the count would have stayed at 2
  // and the call above would have failed again.
  EXPECT_EQ(fake_.detailed_runs, 3);
}

TEST_F(SystemBundle, WithoutACacheManagerEveryRecordIsAnErrorAndNoReaderRuns) {
  install_fake_readers();
  const commands::InvokeReply reply = call("get_system_information_bundle");
  // The command itself succeeds: a missing cache manager is reported inside each record and does
  // not fail the whole bundle.
  ASSERT_EQ(reply.status, commands::ReplyStatus::kOk) << reply.body;
  // The times are the call's; the rest is fixed.
  const std::string body = std::regex_replace(reply.body, std::regex(R"("collectedAtMs":[0-9]+)"),
                                              R"("collectedAtMs":0)");
  // Built by hand and not through the JSON writer, so a renamed key, a moved field or a left-out
  // null shows up as a difference.
  std::string expected = "{";
  for (const char* key : {"hostname", "osInfo", "systemArchitecture", "bios", "motherboard",
                          "processor", "cpuDetails", "memory", "memoryDetails", "graphics",
                          "gpuDetails", "gpuDetailsAll", "network", "storage", "storageDetails"}) {
    // A size above 1 means a record already follows the opening brace, so the first key gets no
    // comma.
    if (expected.size() > 1) expected += ",";
    expected +=
        std::string("\"") + key +
        R"(":{"status":"error","collectedAtMs":0,"data":null,"error":"System error: Unexpected error: Cache manager not initialized"})";
  }
  EXPECT_EQ(body, expected + "}");
  EXPECT_EQ(fake_.summary_runs + fake_.detailed_runs + fake_.inventory_runs, 0);
  EXPECT_FALSE(fs::exists(snapshot_file()));
  // The single commands answer the same failure as a structured error, where the bundle flattens
  // it to one line of text.
  for (const char* command : {"get_graphics_information", "get_detailed_graphics_information"}) {
    EXPECT_EQ(
        call(command).body,
        R"j({"domain":"System","error":{"type":"Unexpected","message":{"message":"Cache manager not initialized"}}})j");
  }
}

TEST_F(SystemBundle, ARecordThatFailsAfterAGoodCallIsStaleWithTheOldDataTheNewErrorAndTime) {
  set_up_data_folder();
  install_fake_readers();
  // A fallback, answered but not kept: stale with its own text while there is nothing earlier,
  // and the next call reads again.
  fake_.summary_kept = false;
  const SystemInformationBundle first = bundle();
  EXPECT_EQ(first.graphics.status, MetricStatus::kStale);
  EXPECT_EQ(first.graphics.data, "NVIDIA GeForce RTX 3080");
  EXPECT_EQ(first.graphics.error, "System error: Operation failed: enumeration failed");
  // Checks the indented layout, two spaces a level, as saved on disk; the command's reply is
  // compact.
  EXPECT_NE(snapshot_text().find("\n  \"value\": {\n    \"hostname\": {\n      \"status\": "),
            std::string::npos)
      << snapshot_text();
  EXPECT_NE(snapshot_text().find("\"schemaVersion\": 1"), std::string::npos);

  // The unkept summary left no cache entry, so this failure is met on the next call and not hidden
  // by a hit.
  fake_.summary_fails = true;
  const SystemInformationBundle second = bundle();
  EXPECT_EQ(second.graphics.status, MetricStatus::kStale);
  EXPECT_EQ(second.graphics.data, "NVIDIA GeForce RTX 3080");
  EXPECT_EQ(second.graphics.error,
            "System error: Operation failed: No graphics information available");
  // Greater or equal, as both calls can fall within the same millisecond.
  EXPECT_GE(second.graphics.collected_at_ms, first.graphics.collected_at_ms);
  // One run for the first bundle and two for the second, whose failing reader was tried again: 1 +
  // 2 = 3.
  EXPECT_EQ(fake_.summary_runs, 3);

  // Stale data is carried on; after an invalidation there is none to fall back on.
  const SystemInformationBundle third = bundle();
  // The bundle saved before this one was itself stale, so its data has to survive a second merge
  // and not just the first.
  EXPECT_EQ(third.graphics.status, MetricStatus::kStale);
  EXPECT_EQ(third.graphics.data, "NVIDIA GeForce RTX 3080");
  // This clears the graphics entries and also deletes the bundle's snapshot, which is where the
  // old data came from.
  EXPECT_EQ(call("invalidate_gpu_cache").body, "null");
  const SystemInformationBundle fourth = bundle();
  EXPECT_EQ(fourth.graphics.status, MetricStatus::kError);
  EXPECT_EQ(fourth.graphics.data, std::nullopt);
}

TEST_F(SystemBundle, GpuDetailsIsTheFirstAdapterOfTheListOrItsOwnRecord) {
  set_up_data_folder();
  install_fake_readers();
  fake_.adapters = {adapter("RTX 3080"), adapter("Intel UHD 770")};
  // With its own reader failing, a fresh first-adapter record can come from nowhere but the list.
  fake_.detailed_fails = true;
  SystemInformationBundle b = bundle();
  EXPECT_EQ(b.gpu_details_all.status, MetricStatus::kFresh);
  EXPECT_EQ(b.gpu_details.status, MetricStatus::kFresh);
  EXPECT_EQ(b.gpu_details.data, adapter("RTX 3080"));
  // The record is derived from the list, so it carries the list's time and not one of its own.
  EXPECT_EQ(b.gpu_details.collected_at_ms, b.gpu_details_all.collected_at_ms);

  // An empty list: the record comes from its own item (a default adapter, not an error).
  EXPECT_EQ(call("invalidate_gpu_cache").body, "null");
  fake_.adapters.clear();
  fake_.detailed_fails = false;
  b = bundle();
  EXPECT_EQ(b.gpu_details_all.data, std::vector<GpuInformation>{});
  EXPECT_EQ(b.gpu_details.status, MetricStatus::kFresh);
  EXPECT_EQ(b.gpu_details.data, GpuInformation{});

  // A list fallen back to stale data gives a stale first adapter.
  EXPECT_EQ(call("invalidate_gpu_cache").body, "null");
  fake_.adapters = {adapter("RTX 4090")};
  // Called for its effect: it saves a snapshot holding RTX 4090, which the failing list falls back
  // to below.
  bundle();
  // Only the list's entry goes: the snapshot stays.
  fake_.inventory_fails = true;
  // The cached list must go or it would answer and the failing reader would never run. The GPU
  // command is no use here because it would delete the snapshot as well. The type given is the
  // list type the entry is stored with.
  ASSERT_TRUE(runtime::block_on(
      runtime_,
      context_->cache_manager().value()->invalidate_cache_entry<std::vector<GpuInformation>>(
          core::caches::system_cache("detailed_gpu_info_all")->spec(context_->cache_lifetimes()))));
  b = bundle();
  EXPECT_EQ(b.gpu_details_all.status, MetricStatus::kStale);
  EXPECT_EQ(b.gpu_details_all.error,
            "System error: Operation failed: Failed to fetch detailed GPU list: " +
                windows::WindowsError(0x80004005, "Unspecified error").display());
  // The first adapter stays tied to the list even though its own reader would succeed now. It
  // takes over the list's status and error along with the data.
  EXPECT_EQ(b.gpu_details.status, MetricStatus::kStale);
  EXPECT_EQ(b.gpu_details.data, adapter("RTX 4090"));
  EXPECT_EQ(b.gpu_details.error, b.gpu_details_all.error);
}

TEST_F(SystemBundle, ASnapshotOfAnotherSchemaVersionIsIgnoredAndRewritten) {
  set_up_data_folder();
  install_fake_readers();
  // Keeps the summary out of the cache, so the second bundle must run the reader and meet its
  // failure.
  fake_.summary_kept = false;
  bundle();
  std::string text = snapshot_text();
  const auto at = text.find("\"schemaVersion\": 1");
  ASSERT_NE(at, std::string::npos);
  // The searched text is 18 characters long and so is its replacement, so nothing but the digit
  // changes and the file remains valid JSON.
  text.replace(at, 18, "\"schemaVersion\": 2");
  // The unnamed stream closes at the end of this statement, so the edited file is complete before
  // the next call reads it.
  std::ofstream(snapshot_file(), std::ios::binary | std::ios::trunc) << text;

  fake_.summary_fails = true;
  log::testing::CaptureOutput capture;
  const SystemInformationBundle b = bundle();
  EXPECT_TRUE(capture.contains(log::Level::warn, "mismatched schema version"));
  // No previous bundle: the failed record stays as collected.
  EXPECT_EQ(b.graphics.status, MetricStatus::kError);
  EXPECT_EQ(b.graphics.data, std::nullopt);
  // The call that ignored the file also replaced it, so the next one has a usable snapshot again.
  EXPECT_NE(snapshot_text().find("\"schemaVersion\": 1"), std::string::npos);
}

TEST_F(SystemBundle, TwoOverlappingCallsEachGetAWholeBundleAndShareEachRead) {
  set_up_data_folder();
  install_fake_readers();
  fake_.adapters = {adapter("RTX 3080")};
  using namespace asio::experimental::awaitable_operators;
  windows::Machine& machine = sim_.machine();
  // Calls the function directly, as && needs two awaitables: it runs both together and finishes
  // when both have answered, giving one result for each.
  auto [first, second] =
      runtime::block_on(runtime_, get_system_information_bundle(*context_, machine, *sources_) &&
                                      get_system_information_bundle(*context_, machine, *sources_));
  for (const SystemInformationBundle* b : {&first, &second}) {
    EXPECT_EQ(b->hostname.status, MetricStatus::kFresh);
    EXPECT_EQ(b->gpu_details.data, adapter("RTX 3080"));
  }
  // Both calls began with an empty cache, so a count of 1 means the second joined the first one's
  // read and did not start its own.
  EXPECT_EQ(fake_.inventory_runs, 1);
  EXPECT_EQ(fake_.summary_runs, 1);
  // Both calls may save to the same path. Parsing the file shows that what is left is one complete
  // bundle, not a mix of two writes.
  auto saved =
      json::from_text<core::DurableSnapshotEnvelope<SystemInformationBundle>>(snapshot_text());
  ASSERT_TRUE(saved) << snapshot_text();
  EXPECT_EQ(saved->value.graphics.data, "NVIDIA GeForce RTX 3080");
}

TEST(SystemBundleRecord, TheDescriptionHasOneMetricSnapshotWithItsParameter) {
  // One catalogue collects the definitions of all the types reached from the bundle, so a type
  // described twice would show up in it twice.
  json::TypeCatalog catalog;
  const json::TypeDescription bundle = json::describe<SystemInformationBundle>(catalog);
  const auto* definition = catalog.find(bundle.reference.type_id);
  ASSERT_NE(definition, nullptr);
  ASSERT_EQ(definition->fields.size(), 15u);
  const auto* snapshot = catalog.find("MetricSnapshot");
  ASSERT_NE(snapshot, nullptr);
  EXPECT_EQ(snapshot->generics, std::vector<std::string>{"T"});
  std::size_t snapshots = 0;
  std::size_t statuses = 0;
  for (const auto& d : catalog.definitions()) {
    // Each comparison adds 1 for a match and 0 otherwise. The fifteen fields use several data
    // types, yet they must share a single generic definition.
    snapshots += d.name == "MetricSnapshot";
    statuses += d.name == "MetricStatus";
  }
  EXPECT_EQ(snapshots, 1u);
  EXPECT_EQ(statuses, 1u);
  for (const auto& field : definition->fields) {
    EXPECT_EQ(field.type.reference.name, "MetricSnapshot") << field.name;
    ASSERT_EQ(field.type.reference.generics.size(), 1u) << field.name;
    // A record's data may be null, but its key has to be there.
    EXPECT_FALSE(field.optional) << field.name;
  }
  EXPECT_EQ(definition->fields[0].type.reference.generics[0].type,
            json::TypeDescription::of(json::Primitive::kString));
  // Indexes start at 0, so 11 is the twelfth key, after graphics at 9 and gpuDetails at 10.
  EXPECT_EQ(definition->fields[11].name, "gpuDetailsAll");
  EXPECT_EQ(definition->fields[11].type.reference.generics[0].type,
            json::TypeDescription::list(json::describe<GpuInformation>(catalog)));
}

TEST(SystemBundleRecord, ReadsBackFromAnArrayAndSkipsUnknownKeys) {
  core::MetricSnapshot<std::vector<GpuInformation>> empty_list;
  // Sets the optional to an empty list, which must be written as [] and stay distinct from null,
  // the form for no data.
  empty_list.data = std::vector<GpuInformation>{};
  SystemInformationBundle bundle;
  bundle.gpu_details_all = empty_list;
  bundle.hostname.data = "GAMING-PC";
  const std::string text = *json::to_text(bundle);
  EXPECT_NE(
      text.find(R"("gpuDetailsAll":{"status":"fresh","collectedAtMs":0,"data":[],"error":null})"),
      std::string::npos);
  // Drops the closing brace, adds an unknown key and closes the object again.
  auto with_extra =
      json::from_text<SystemInformationBundle>(text.substr(0, text.size() - 1) + R"(,"extra":1})");
  ASSERT_TRUE(with_extra);
  EXPECT_EQ(*json::to_text(*with_extra), text);
  std::string array = "[";
  // Each record is given as an array too, its values placed in field order: status, time, data,
  // error. The comma is left out before the first.
  for (int i = 0; i < 15; ++i) array += std::string(i ? "," : "") + R"(["stale",5,null,"x"])";
  auto from_array = json::from_text<SystemInformationBundle>(array + "]");
  ASSERT_TRUE(from_array);
  EXPECT_EQ(from_array->storage_details.status, MetricStatus::kStale);
  // One record where fifteen are needed: the array form has no defaults for the missing ones, so
  // the read fails and names the count.
  auto short_array = json::from_text<SystemInformationBundle>(R"([["fresh",1,null,null]])");
  ASSERT_FALSE(short_array);
  EXPECT_NE(short_array.error().message.find("struct SystemInformationBundle with 15 elements"),
            std::string::npos)
      << short_array.error().message;
}

}  // namespace
}  // namespace pelmor::system
