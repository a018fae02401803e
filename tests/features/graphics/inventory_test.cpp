// The GPU inventory on a runtime with a virtual clock: the bounded wait for the NVIDIA details
// (details, none, a failed job, the time limit), the inventory over the default image and over
// tables of adapters, and the detailed record with its errors.
#include "features/graphics/inventory.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>

#include "core/log/testing/capture_output.hpp"
#include "core/runtime/external_work.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/runtime/virtual_clock.hpp"
#include "core/windows/display/graphics_enumeration.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "support/checkout_paths.hpp"
#include "support/expect_ok.hpp"

namespace pelmor::graphics {
namespace {

using namespace std::chrono_literals;
using Outcome = NvidiaDetailsWait::Outcome;

// 8589934592 bytes is 8 GiB (8 * 1024 * 1024 * 1024), far from the 1024 bytes that
// inventory_adapter sets, so a test can tell whether a record's memory came from these details or
// from the adapter.
const NvidiaGpuDetails kAmpere{"Ampere", 8589934592, std::nullopt, std::nullopt, 1725};

// Awaits the work and puts its value into out, which stays empty until then; a test reads that
// emptiness as "still pending". The coroutine keeps only a reference to out, so out must live
// until the work is done.
template <class T>
asio::awaitable<void> store(asio::awaitable<T> work, std::optional<T>& out) {
  out.emplace(co_await std::move(work));
}

// The fixed 1024 bytes of dedicated memory is the value a record keeps when no NVIDIA details are
// merged into it.
GraphicsAdapterRecord inventory_adapter(std::string name, std::string maker, std::uint64_t luid) {
  GraphicsAdapterRecord record;
  record.name = std::move(name);
  record.manufacturer = std::move(maker);
  record.adapter_luid = luid;
  record.dedicated_video_memory_bytes = 1024;
  return record;
}

class InventoryTest : public ::testing::Test {
 protected:
  // Starts `work` and lets the runtime settle; the result is there once it has finished.
  template <class T>
  std::optional<T>& start(asio::awaitable<T> work, std::optional<T>& out) {
    runtime::spawn(rt_, store(std::move(work), out));
    // Advancing by 0 s moves no time, so work that waits on a timer is still unfinished when start
    // returns, and the test then moves the clock itself.
    clock_.advance(0s);
    return out;
  }

  // The callbacks read the fixture's members when they are called, not copies taken here. A later
  // call replaces enumeration_ for the sources made before it as well, so a test runs each set of
  // sources before it makes the next one.
  GpuInventorySources sources_of(GraphicsEnumeration enumeration) {
    GpuInventorySources sources;
    enumeration_ = std::move(enumeration);
    sources.enumerate = [this]() -> asio::awaitable<GraphicsEnumeration> {
      ++enumerations_;
      co_return enumeration_;
    };
    sources.read_nvidia_details = [this]() -> std::optional<NvidiaGpuDetails> {
      ++nvidia_reads_;
      return details_;
    };
    sources.query_tearing = [this] {
      ++tearing_queries_;
      return true;
    };
    return sources;
  }

  // Declared before rt_, which is given its address: the clock is then built before the runtime
  // and destroyed after it.
  runtime::VirtualClock clock_;
  runtime::Runtime rt_{{.worker_threads = 2, .max_blocking_threads = 4, .virtual_clock = &clock_,
                        .fatal_handler = {}}};
  GraphicsEnumeration enumeration_;
  std::optional<NvidiaGpuDetails> details_ = kAmpere;
  // The counters are atomic because the callbacks run on the runtime's threads while the test
  // thread resets and compares them.
  std::atomic<int> enumerations_ = 0;
  std::atomic<int> nvidia_reads_ = 0;
  std::atomic<int> tearing_queries_ = 0;
};

TEST_F(InventoryTest, TheWaitGivesTheDetailsOrNone) {
  for (const std::optional<NvidiaGpuDetails>& answer : {std::optional(kAmpere),
                                                         std::optional<NvidiaGpuDetails>()}) {
    log::testing::CaptureOutput log;
    std::optional<NvidiaDetailsWait> wait;
    start(wait_for_nvidia_details([answer] { return answer; }, kNvidiaDetailsTimeout), wait);
    ASSERT_TRUE(wait);
    EXPECT_EQ(wait->outcome, answer ? Outcome::kDetails : Outcome::kNone);
    EXPECT_EQ(wait->details, answer);
    // A read that answers with nothing is a normal result, so neither answer may leave a warning.
    EXPECT_TRUE(log.events(log::Level::warn).empty());
  }
}

// An exception in the job must not escape through the awaiting coroutine: it becomes the kFailed
// outcome, and its text is kept in the join_err field of a single warning.
TEST_F(InventoryTest, AJobThatThrowsIsAFailedTask) {
  log::testing::CaptureOutput log;
  std::optional<NvidiaDetailsWait> wait;
  start(wait_for_nvidia_details(
            []() -> std::optional<NvidiaGpuDetails> { throw std::runtime_error("driver fault"); },
            kNvidiaDetailsTimeout),
        wait);
  ASSERT_TRUE(wait);
  EXPECT_EQ(wait->outcome, Outcome::kFailed);
  const auto warnings = log.find(log::Level::warn, "NVIDIA info task failed");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].field_text("join_err"), "driver fault");
  EXPECT_EQ(warnings[0].target, "pelmor::features::system::graphics::nvidia");
}

// The read takes 5 s of virtual time against a limit of 2000 ms. The steps of 1999 ms and 1 ms pin
// the limit to the millisecond: still pending after the first, timed out after the second.
TEST_F(InventoryTest, ASlowReadIsLetGoAfterTwoSeconds) {
  log::testing::CaptureOutput log;
  std::atomic<bool> finished = false;
  std::optional<NvidiaDetailsWait> wait;
  start(wait_for_nvidia_details(
            [&finished] {
              runtime::sleep_in_blocking_job(5s);
              finished = true;
              return std::optional(kAmpere);
            },
            kNvidiaDetailsTimeout),
        wait);
  clock_.advance(1999ms);
  EXPECT_FALSE(wait);
  clock_.advance(1ms);
  ASSERT_TRUE(wait);
  EXPECT_EQ(wait->outcome, Outcome::kTimedOut);
  EXPECT_FALSE(wait->details);
  const auto warnings = log.find(log::Level::warn, "Timed out waiting for NVIDIA info");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].field_text("timeout_ms"), "2000");
  // The job runs to its end on its own; its result is dropped.
  EXPECT_FALSE(finished);
  // 2 s have passed, so 3 s more bring the job to its 5 s. The job writes to finished by
  // reference, so it has to end before this test returns.
  clock_.advance(3s);
  EXPECT_TRUE(finished);
}

// Joins the simulated machine's displays and adapters for real and takes only the NVIDIA details
// from kAmpere. The name, driver and displays can therefore come only from the image, and the
// architecture and boost clock only from the details.
TEST_F(InventoryTest, TheDefaultImagesRtxGetsTheDetailsAndTearing) {
  auto sim = windows::sim::SimMachine::from_image_file(pelmor::checkout::default_image_path());
  ASSERT_TRUE(sim) << sim.error();
  // The callbacks below hold a reference into sim, so sim has to outlive the work started with
  // them.
  windows::Machine& machine = sim->machine();
  GpuInventorySources sources;
  sources.enumerate = [&machine] {
    return windows::display::join_graphics_enumeration(machine.displays(),
                                                       machine.graphics_adapters());
  };
  sources.read_nvidia_details = [] { return std::optional(kAmpere); };
  sources.query_tearing = [&machine] {
    return windows::display::query_tearing_support(machine.graphics_adapters());
  };
  // Two layers: the optional is empty until the work finishes, and the result inside it holds
  // either the records or the Windows error. Tests check the outer layer before they look into the
  // inner one.
  std::optional<base::Result<std::vector<core::GpuInformation>, windows::WindowsError>> records;
  start(enrich_nvidia_gpu_information(sources), records);
  ASSERT_TRUE(records);
  ASSERT_OK(*records);
  ASSERT_EQ((*records)->size(), 1u);
  const core::GpuInformation& rtx = (*records)->front();
  EXPECT_EQ(rtx.name, "NVIDIA GeForce RTX 3070");
  EXPECT_EQ(rtx.directx_version, "DirectX 12 Ultimate");
  EXPECT_EQ(rtx.gpu_architecture, "Ampere");
  EXPECT_EQ(rtx.boost_clock_mhz, 1725u);
  EXPECT_EQ(rtx.memory_size_bytes, 8589934592u);
  EXPECT_FALSE(rtx.rebar_enabled);
  EXPECT_FALSE(rtx.base_clock_mhz);
  EXPECT_EQ(rtx.video_memory_type, "");
  EXPECT_EQ(rtx.driver_version, "32.0.15.6094");
  EXPECT_EQ(rtx.driver_date, "2024-08-14");
  EXPECT_EQ(rtx.displays.size(), 2u);
  EXPECT_EQ(rtx.tearing_supported, true);

  std::optional<base::Result<core::Fetched<std::string>, core::AppError>> summary;
  // The summary needs the enumeration alone, so no NVIDIA read or tearing query is passed to it.
  start(fetch_graphics_summary(sources.enumerate), summary);
  ASSERT_TRUE(summary && *summary);
  EXPECT_EQ((*summary)->value, "NVIDIA GeForce RTX 3070");
}

// The details carry no adapter identity, so they can be assigned only when exactly one record is
// from NVIDIA. With none or with two, the read is not even started and the records keep their own
// memory size.
TEST_F(InventoryTest, TheNvidiaReadRunsOnlyForOneNvidiaRecord) {
  struct Case {
    std::string_view name;
    std::vector<GraphicsAdapterRecord> adapters;
    int reads;
    std::optional<std::size_t> merged;  // the record that gets the NVML memory
  };
  const std::vector<Case> cases = {
      {"integrated only",
       {inventory_adapter("Intel(R) UHD Graphics 770", "Intel", 1)},
       0,
       std::nullopt},
      {"one NVIDIA among others",
       {inventory_adapter("Intel(R) UHD Graphics 770", "Intel", 1),
        inventory_adapter("RTX 4070", "NVIDIA", 2)},
       1,
       1},
      {"two NVIDIA",
       {inventory_adapter("RTX 4070", "NVIDIA", 1), inventory_adapter("RTX 3060", "NVIDIA", 2)},
       0,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture and its counters are shared by all cases of the loop, so each case starts them
    // from zero.
    nvidia_reads_ = 0;
    tearing_queries_ = 0;
    const GpuInventorySources sources = sources_of(c.adapters);
    std::optional<base::Result<std::vector<core::GpuInformation>, windows::WindowsError>> records;
    start(enrich_nvidia_gpu_information(sources), records);
    ASSERT_TRUE(records && *records);
    ASSERT_EQ((*records)->size(), c.adapters.size());
    EXPECT_EQ(nvidia_reads_, c.reads);
    // Tearing is asked once per inventory and the answer goes to each record: two adapters still
    // make one query.
    EXPECT_EQ(tearing_queries_, 1);
    for (std::size_t i = 0; i < c.adapters.size(); ++i) {
      const core::GpuInformation& record = (*records)->at(i);
      // An empty merged equals no index. In the second case merged is 1, so record 0 keeps 1024
      // bytes and record 1 gets 8589934592.
      EXPECT_EQ(record.memory_size_bytes, c.merged == i ? kAmpere.memory_total_bytes : 1024u);
      EXPECT_EQ(record.tearing_supported, true);
    }
  }
}

TEST_F(InventoryTest, WithoutDetailsOrInTimeTheRecordsKeepTheirWindowsValues) {
  const std::vector<GraphicsAdapterRecord> one = {inventory_adapter("RTX 4070", "NVIDIA", 2)};
  GpuInventorySources sources = sources_of(one);

  // The sources already exist, but their read callback looks at details_ when called, so this
  // reset makes it answer with nothing.
  details_.reset();
  std::optional<base::Result<std::vector<core::GpuInformation>, windows::WindowsError>> none;
  start(enrich_nvidia_gpu_information(sources), none);
  ASSERT_TRUE(none && *none);
  EXPECT_EQ((*none)->front().memory_size_bytes, 1024u);

  // This read sleeps past the 2 s limit, and the whole inventory waits for it: no record is
  // available until the limit has passed, and then the late details are left out.
  sources.read_nvidia_details = [] {
    runtime::sleep_in_blocking_job(5s);
    return std::optional(kAmpere);
  };
  std::optional<base::Result<std::vector<core::GpuInformation>, windows::WindowsError>> late;
  start(enrich_nvidia_gpu_information(sources), late);
  EXPECT_FALSE(late);
  clock_.advance(2s);
  ASSERT_TRUE(late && *late);
  EXPECT_EQ((*late)->front().memory_size_bytes, 1024u);
  EXPECT_FALSE((*late)->front().gpu_architecture);
  // Giving up on the NVIDIA details does not cost the record its tearing flag.
  EXPECT_EQ((*late)->front().tearing_supported, true);
  // Together with the 2 s above this makes 5 s, which lets the abandoned read finish before the
  // fixture is torn down.
  clock_.advance(3s);
}

TEST_F(InventoryTest, AFailedTearingCheckLeavesTheFlagAbsent) {
  GpuInventorySources sources = sources_of(std::vector{inventory_adapter("Arc A770", "Intel", 3)});
  // The exception is contained: the inventory still succeeds with its record, and only the flag is
  // missing. The adapter is from Intel, so the tearing query does not depend on an NVIDIA record.
  sources.query_tearing = []() -> bool { throw std::runtime_error("no dxgi"); };
  std::optional<base::Result<std::vector<core::GpuInformation>, windows::WindowsError>> records;
  start(enrich_nvidia_gpu_information(sources), records);
  ASSERT_TRUE(records && *records);
  EXPECT_FALSE((*records)->front().tearing_supported);
}

// With no record to enrich, the follow-up queries are skipped. The two inputs still differ in
// their answers: an empty list is a success with no records, while an error is passed on
// unchanged.
TEST_F(InventoryTest, AnEmptyOrFailedEnumerationReadsNothingMore) {
  const windows::WindowsError error(windows::kDxgiErrorUnsupported, "unsupported");
  for (const GraphicsEnumeration& enumeration :
       {GraphicsEnumeration(std::vector<GraphicsAdapterRecord>{}),
        GraphicsEnumeration(base::Unexpected(error))}) {
    nvidia_reads_ = 0;
    tearing_queries_ = 0;
    const GpuInventorySources sources = sources_of(enumeration);
    std::optional<base::Result<std::vector<core::GpuInformation>, windows::WindowsError>> records;
    start(enrich_nvidia_gpu_information(sources), records);
    ASSERT_TRUE(records);
    // Tests whether the enumeration succeeded, not whether it has adapters; the empty list takes
    // this branch.
    if (enumeration) {
      ASSERT_TRUE(*records);
      EXPECT_TRUE((*records)->empty());
    } else {
      ASSERT_FALSE(*records);
      EXPECT_EQ(records->error(), error);
    }
    EXPECT_EQ(nvidia_reads_, 0);
    EXPECT_EQ(tearing_queries_, 0);
  }
}

// Three answers: the first record in enumeration order, a default record when there is no adapter,
// and an operation error when the enumeration fails.
TEST_F(InventoryTest, TheDetailedRecordIsTheFirstTheDefaultOrAnOperationError) {
  std::optional<base::Result<core::GpuInformation, core::AppError>> first;
  const GpuInventorySources two = sources_of(std::vector{inventory_adapter("RTX 4070", "NVIDIA", 1),
                                                         inventory_adapter("UHD", "Intel", 2)});
  start(fetch_detailed_gpu_information(two), first);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->name, "RTX 4070");

  std::optional<base::Result<core::GpuInformation, core::AppError>> empty;
  const GpuInventorySources none = sources_of(std::vector<GraphicsAdapterRecord>{});
  start(fetch_detailed_gpu_information(none), empty);
  ASSERT_TRUE(empty && *empty);
  EXPECT_EQ(**empty, core::GpuInformation{});

  // A cancelled enumeration job is first turned into a Windows error with code 0x80004005. The
  // fetch then puts its own prefix before that text, which gives the two-part message expected
  // below.
  const GpuInventorySources failing = sources_of(windows::display::joined_enumeration(
      base::Unexpected(runtime::BlockingError{runtime::BlockingError::Kind::kCancelled, ""})));
  std::optional<base::Result<core::GpuInformation, core::AppError>> failed;
  start(fetch_detailed_gpu_information(failing), failed);
  ASSERT_TRUE(failed);
  ASSERT_FALSE(*failed);
  EXPECT_EQ(failed->error(),
            core::AppError::operation("Failed to fetch detailed GPU info: Failed to join graphics "
                                      "enumeration task (0x80004005)"));
}

}  // namespace
}  // namespace pelmor::graphics
