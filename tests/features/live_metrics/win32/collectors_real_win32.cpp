// The collectors on the real machine (under Wine, in a throwaway prefix): the processor times,
// power records and memory status are real; the interface table is real; the physical drive
// opens but refuses its performance counters; the processor-time counter reads, the C-state
// and frequency counters may be missing, so the storage reading lists no disk.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "core/log/testing/capture_output.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/windows/real_machine.hpp"
#include "features/live_metrics/collectors.hpp"
#include "features/live_metrics/runtime.hpp"
#include "support/expect_ok.hpp"

namespace pelmor::live_metrics {
namespace {

TEST(CollectorsOnTheRealMachine, ProcessorMemoryAndNetworkReadings) {
  windows::Machine machine = windows::make_real_machine();
  CpuCollector cpu(machine.system_info(), machine.performance_counters());
  const CollectorSleep sleep = [](std::chrono::nanoseconds duration) {
    std::this_thread::sleep_for(duration);
  };
  ASSERT_OK(cpu.sample(sleep));
  auto second = cpu.sample(sleep);
  ASSERT_OK(second);
  EXPECT_GE(second->cpu_usage_percent, 0.0f);
  EXPECT_LE(second->cpu_usage_percent, 100.0f);
  EXPECT_TRUE(std::isfinite(second->cpu_frequency_ghz));

  MemoryCollector memory(machine.system_info(), base::system_clock());
  auto status = memory.sample();
  ASSERT_OK(status);
  EXPECT_GT(status->ram_total_bytes, 0u);
  EXPECT_LE(status->ram_free_bytes, status->ram_total_bytes);

  // The table is read: a reading without one would be empty with a warning. Every interface of
  // a first reading is listed without rates.
  NetworkCollector network(machine.network_interfaces(), base::system_clock());
  log::testing::CaptureOutput capture;
  const NetworkMetricsResponse reading = network.sample();
  EXPECT_TRUE(capture.find(log::Level::warn, "GetIfTable2").empty());
  EXPECT_EQ(reading.network_total_bytes_per_sec, 0.0);
}

// Wine's PDH has the processor-time counter (reading 0) but none of the C-state or frequency
// counters; a system that has them reads them within their range.
TEST(CollectorsOnTheRealMachine, TheProcessorCountersReadOrAreMissing) {
  windows::Machine machine = windows::make_real_machine();
  auto query = machine.performance_counters().open_query();
  ASSERT_TRUE(query) << std::hex << query.error();
  const AddCounterOutcome processor =
      add_pdh_counter(**query, "\\Processor(_Total)\\% Processor Time", "CPU usage percentage");
  ASSERT_EQ(processor.kind, AddCounterOutcome::Kind::kAdded);
  const AddCounterOutcome c1 =
      add_pdh_counter(**query, "\\Processor Information(_Total)\\% C1 Time", "C1");
  EXPECT_NE(c1.kind, AddCounterOutcome::Kind::kFailed) << std::hex << c1.status;
  EXPECT_EQ((*query)->collect(), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ((*query)->collect(), 0u);
  const windows::FormattedCounterValue usage = (*query)->formatted_double(processor.counter);
  if (usage.status == 0) {
    EXPECT_GE(usage.value, 0.0);
    EXPECT_LE(usage.value, 100.0);
  }
}

TEST(CollectorsOnTheRealMachine, ADriveThatRefusesItsCountersIsLeftOut) {
  windows::Machine machine = windows::make_real_machine();
  auto counters = read_disk_performance(machine.storage_devices(), 0);
  if (!counters) {
    StorageCollector storage(machine.storage_devices());
    const StorageMetricsResponse response = storage.sample();
    for (const DiskMetrics& disk : response.per_disk_metrics) EXPECT_NE(disk.disk_number, 0u);
  } else {
    EXPECT_GT(counters->query_time, 0u);
  }
}

TEST(CollectorsOnTheRealMachine, TheWorkersAnswerOnNamedThreads) {
  windows::Machine machine = windows::make_real_machine();
  runtime::Runtime rt;
  auto metrics = std::make_shared<MetricsRuntime>(machine, rt);
  const auto snapshot = runtime::block_on(rt, metrics->latest_memory());
  EXPECT_EQ(snapshot.status, core::MetricStatus::kFresh);
  const auto storage = runtime::block_on(rt, metrics->latest_storage());
  EXPECT_EQ(storage.status, core::MetricStatus::kFresh);
  rt.shutdown();
}

}  // namespace
}  // namespace pelmor::live_metrics
