// The collectors on the real machine (under Wine, in a throwaway prefix): the processor times,
// power records and memory status are real; the interface table is real; the physical drive
// opens but refuses its performance counters, so the storage reading lists no disk.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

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
  CpuCollector cpu(machine.system_info());
  ASSERT_OK(cpu.sample());
  auto second = cpu.sample();
  ASSERT_OK(second);
  EXPECT_GE(second->cpu_usage_percent, 0.0f);
  EXPECT_LE(second->cpu_usage_percent, 100.0f);
  EXPECT_TRUE(std::isfinite(second->cpu_frequency_ghz));

  MemoryCollector memory(machine.system_info(), base::system_clock());
  auto status = memory.sample();
  ASSERT_OK(status);
  EXPECT_GT(status->ram_total_bytes, 0u);
  EXPECT_LE(status->ram_free_bytes, status->ram_total_bytes);

  NetworkCollector network(machine.network_interfaces(), base::system_clock());
  ASSERT_OK(network.sample());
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
