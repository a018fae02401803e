/*
 * Checks the rate arithmetic and the processor, memory, network and storage collectors against
 * simulated Windows sources, mostly on a manual clock. The functions that turn two readings into
 * rates are called directly with hand-made counters, while the collectors are sampled repeatedly
 * and keep what they last read between calls. For rates the usual course is a first sample as the
 * baseline, a step of time, a second sample with real values, then a reset that starts over.
 * Failures are injected by call name, and the log is captured where warnings matter. The last
 * tests cover the simulation itself: disk activity and the machine image.
 */
#include "features/live_metrics/collectors.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/log/format.hpp"
#include "core/log/testing/capture_output.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "core/windows/sim/sim_storage_devices.hpp"
#include "core/windows/sim/standard_messages.hpp"
#include "core/windows/storage.hpp"
#include "support/expect_ok.hpp"

namespace pelmor::live_metrics {
namespace {

using namespace std::chrono_literals;
using windows::InterfaceCounters;
using windows::InterfaceRow;
using windows::SystemTimes;

// Idle time is already part of the second number, so the elapsed total is the second plus the
// third. In the first case that is 875 + 125 = 1000 with 750 of it idle: 75 % idle and 25 % busy.
TEST(CpuShares, FollowTheChangeOfTheProcessorTimes) {
  struct Case {
    const char* name;
    SystemTimes previous;
    SystemTimes current;
    float usage;
    float idle;
  };
  // Usage and idle need not add up to 100: with no elapsed time there is nothing to divide by, and
  // both are 0. In the last case the total is 200 and the idle change 400, so idle is cut to 100
  // and usage ends at 0.
  const Case cases[] = {
      {"a quarter busy", {0, 0, 0}, {750, 875, 125}, 25.0f, 75.0f},
      {"all idle", {100, 100, 0}, {1100, 1100, 0}, 0.0f, 100.0f},
      {"no time passed", {5, 9, 3}, {5, 9, 3}, 0.0f, 0.0f},
      {"counters that went back count as no change", {500, 900, 300}, {100, 800, 200}, 0.0f, 0.0f},
      {"idle counted beyond the total is held to 100", {0, 0, 0}, {400, 100, 100}, 0.0f, 100.0f},
  };
  for (const Case& c : cases) {
    const CpuShares shares = cpu_shares(c.previous, c.current);
    EXPECT_FLOAT_EQ(shares.usage, c.usage) << c.name;
    EXPECT_FLOAT_EQ(shares.idle, c.idle) << c.name;
  }
}

// What an interface shows before it has two readings to compare: its name, with the rates left at
// their defaults.
NetworkInterfaceMetricsResponse idle_interface(std::string name) {
  NetworkInterfaceMetricsResponse rates;
  rates.interface_name = std::move(name);
  return rates;
}

// The simulated parts and the tests share clock_, so one advance moves processor times, traffic
// counters and performance counters together. The aliases of this class only give each collector's
// tests a suite name of their own.
class SimFixture : public ::testing::Test {
 protected:
  SimFixture() {
    sim_.system_info().set_clock(clock_);
    sim_.network_interfaces().set_clock(clock_);
    sim_.performance_counters().set_clock(clock_);
  }
  windows::sim::SimMachine sim_;
  base::ManualClock clock_;
  // The collector's wait between its two collections moves the test clock.
  CollectorSleep sleep_ = [this](std::chrono::nanoseconds duration) { clock_.advance(duration); };
};

using CpuCollectorTest = SimFixture;

// No performance counters are seeded, so utilisation comes from the processor times, which need an
// earlier reading to compare with. The frequency needs none and is right at once: 3600 MHz / 1000
// = 3.6 GHz.
TEST_F(CpuCollectorTest, FirstReadingHasNoIntervalThenTheBusyShareOfTheMachine) {
  // The state is copied out, changed and put back with set; editing the copy alone changes nothing
  // in the simulation.
  auto state = sim_.system_info().state();
  state.processor.cores = 4;
  state.processor.current_mhz = 3600;
  state.cpu_busy_percent = 25;
  sim_.system_info().set(state);
  CpuCollector collector(sim_.system_info(), sim_.performance_counters());

  auto first_read = collector.sample(sleep_);
  ASSERT_OK(first_read);
  const CpuMetricsResponse first = *first_read;
  EXPECT_EQ(first.cpu_usage_percent, 0.0f);
  EXPECT_EQ(first.cpu_idle_time_percent, 0.0f);
  EXPECT_FLOAT_EQ(first.cpu_frequency_ghz, 3.6f);

  clock_.advance(1s);
  auto second_read = collector.sample(sleep_);
  ASSERT_OK(second_read);
  const CpuMetricsResponse second = *second_read;
  EXPECT_FLOAT_EQ(second.cpu_usage_percent, 25.0f);
  EXPECT_FLOAT_EQ(second.cpu_idle_time_percent, 75.0f);
  EXPECT_EQ(second.cpu_c1_time_percent, 0.0f);

  // A reset starts a new interval.
  collector.reset();
  clock_.advance(1s);
  auto after_reset_read = collector.sample(sleep_);
  ASSERT_OK(after_reset_read);
  const CpuMetricsResponse after_reset = *after_reset_read;
  // The machine is still 25 % busy; the 0 comes from the reset having dropped the earlier
  // processor times.
  EXPECT_EQ(after_reset.cpu_usage_percent, 0.0f);
}

TEST_F(CpuCollectorTest, FailedSystemCallsLeaveZeroesAndNoError) {
  auto state = sim_.system_info().state();
  state.processor.current_mhz = 3000;
  sim_.system_info().set(state);
  CpuCollector collector(sim_.system_info(), sim_.performance_counters());
  // Sets the baseline, so the failures below hit a sample that could otherwise have measured an
  // interval.
  ASSERT_OK(collector.sample(sleep_));
  clock_.advance(1s);
  sim_.fail_next("system_info.system_times", 5);
  sim_.fail_next("system_info.power_information", 0xC0000022);
  auto failed_read = collector.sample(sleep_);
  ASSERT_OK(failed_read);
  const CpuMetricsResponse failed = *failed_read;
  // The failure shows only in the values: the frequency falls to 0 although 3000 MHz is set, and
  // nothing from the previous reading is repeated.
  EXPECT_EQ(failed, CpuMetricsResponse{});
}

using windows::sim::SimCounterSeed;

// A rate counter gives a value only from two collections with time between them; the frequency is
// seeded with rate false instead. An add_status makes adding the path fail with that status, and
// without one the path can be added.
SimCounterSeed seed(const char* path, double value, bool rate = true,
                    std::optional<std::uint32_t> add_status = std::nullopt) {
  return {path, value, rate, add_status};
}

// The _Total instance covers all processors together. These constants serve as seeds and, for C1,
// also as the target of a fault, so both uses spell the path alike.
constexpr const char* kProcessorTime = "\\Processor(_Total)\\% Processor Time";
constexpr const char* kC1 = "\\Processor Information(_Total)\\% C1 Time";
constexpr const char* kC2 = "\\Processor Information(_Total)\\% C2 Time";
constexpr const char* kC3 = "\\Processor Information(_Total)\\% C3 Time";
constexpr const char* kFrequency = "\\Processor Information(_Total)\\Actual Frequency";

// Each value has its own substitute when its counter gives nothing usable: the processor times for
// utilisation, the power information for frequency, and 0 for the C-state shares. With counters
// even the first sample has values, because it waits out a window of its own; the processor times
// need a previous sample.
TEST_F(CpuCollectorTest, ReadsTheCountersOverTheirWindowAndFallsBackValueByValue) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::vector<SimCounterSeed> counters;
    const char* fault = nullptr;  // a call that fails once, at the first sample
    // Both responses list usage, C1, C2, C3, idle and the frequency in GHz, in that order. Idle is
    // what usage leaves of 100, so 40 gives 60, but it stays 0 when neither source has measured
    // anything yet.
    CpuMetricsResponse first;
    CpuMetricsResponse second;
  };
  // The counter's 4200 MHz is reported as 4.2 GHz and wins over the 3600 MHz of the power
  // information. In the zero-utilisation row below, the first sample has no earlier processor
  // times and keeps the counter's 0 and 100, while the second takes 25 and 75 from the times.
  const std::vector<SimCounterSeed> all = {seed(kProcessorTime, 40),       seed(kC1, 30),
                                           seed(kC2, 12.5),                seed(kC3, 7),
                                           seed(kFrequency, 4200, false)};
  // The processor times say 25 % busy; the power records 3600 MHz.
  const Case cases[] = {
      {"every counter", all, nullptr, {40, 30, 12.5, 7, 60, 4.2f}, {40, 30, 12.5, 7, 60, 4.2f}},
      {"values held to 0..100, a frequency that is no number counts as none",
       {seed(kProcessorTime, 130), seed(kC1, -5), seed(kC2, nan), seed(kC3, inf), seed(kFrequency, nan, false)},
       nullptr,
       {100, 0, 0, 0, 0, 3.6f},
       {100, 0, 0, 0, 0, 3.6f}},
      {"utilisation exactly 0 reads the processor times",
       {seed(kProcessorTime, 0), seed(kC1, 50)},
       nullptr,
       {0, 50, 0, 0, 100, 3.6f},
       {25, 50, 0, 0, 75, 3.6f}},
      {"no processor-time counter: utilisation from the processor times, C-states kept",
       {seed(kC1, 20), seed(kC2, 10), seed(kFrequency, 2500, false)},
       nullptr,
       {0, 20, 10, 0, 0, 2.5f},
       {25, 20, 10, 0, 75, 2.5f}},
      {"no counters at all", {}, nullptr, {0, 0, 0, 0, 0, 3.6f}, {25, 0, 0, 0, 75, 3.6f}},
      {"the processor-time counter refused otherwise: no counters for good",
       {seed(kProcessorTime, 40, true, 0xC0000BBB), seed(kC1, 30)},
       nullptr,
       {0, 0, 0, 0, 0, 3.6f},
       {25, 0, 0, 0, 75, 3.6f}},
      {"no query", all, "performance_counters.open_query", {0, 0, 0, 0, 0, 3.6f},
       {25, 0, 0, 0, 75, 3.6f}},
      {"a failed collection drops that sample's counters only",
       all,
       "performance_counters.collect",
       {0, 0, 0, 0, 0, 3.6f},
       {40, 30, 12.5, 7, 60, 4.2f}},
      {"an unreadable counter reads 0",
       all,
       "performance_counters.read",
       {40, 30, 12.5, 7, 60, 4.2f},
       {40, 30, 12.5, 7, 60, 4.2f}},
  };
  for (const Case& c : cases) {
    // A machine, clock and collector of its own for each case keep seeds, faults and a collector
    // that gave up on its counters from reaching the next row.
    windows::sim::SimMachine sim;
    base::ManualClock clock;
    sim.system_info().set_clock(clock);
    sim.performance_counters().set_clock(clock);
    auto state = sim.system_info().state();
    state.processor.cores = 2;
    state.processor.current_mhz = 3600;
    state.cpu_busy_percent = 25;
    sim.system_info().set(state);
    sim.performance_counters().set_counters(c.counters);
    const std::string fault = c.fault ? c.fault : "";
    // Armed before the collector exists, so the fault is in place whether the constructor or the
    // first sample opens the query. A failed opening is not tried again: the second sample of that
    // row still runs without counters.
    if (fault == "performance_counters.open_query") sim.fail_next(fault, 0xC0000BC3);
    const CollectorSleep sleep = [&clock](std::chrono::nanoseconds d) { clock.advance(d); };
    CpuCollector collector(sim.system_info(), sim.performance_counters());
    if (fault == "performance_counters.collect") sim.fail_next(fault, 0xC0000BC6);
    if (fault == "performance_counters.read") {
      // fail_next names a call but no counter, so this fault carries the C1 path itself. The last
      // number limits it to one read, and the second sample gets C1 again.
      sim.add_fault({fault, kC1, 0xC0000BC6, 1});
    }
    auto first = collector.sample(sleep);
    ASSERT_OK(first);
    clock.advance(1s);
    auto second = collector.sample(sleep);
    ASSERT_OK(second);
    CpuMetricsResponse first_expected = c.first;
    // The row gives the full values for both samples. Only C1 is lost in the first, since one
    // unreadable counter leaves the others as they are.
    if (fault == "performance_counters.read") first_expected.cpu_c1_time_percent = 0;
    EXPECT_EQ(*first, first_expected) << c.name;
    EXPECT_EQ(*second, c.second) << c.name;
  }
}

// A rate needs two collections, so a sample over counters holds its caller for 500 ms between
// them. Here the manual clock moves only through the sleep passed in, which makes the difference
// exact.
TEST_F(CpuCollectorTest, ASampleOverTheCountersWaitsHalfASecondOnTheClock) {
  sim_.performance_counters().set_counters({seed(kProcessorTime, 10)});
  CpuCollector collector(sim_.system_info(), sim_.performance_counters());
  const base::MonoTime before = clock_.mono_now();
  ASSERT_OK(collector.sample(sleep_));
  EXPECT_EQ(clock_.mono_now() - before, 500ms);
  // Without a window between them the two collections give no rate.
  const CollectorSleep no_wait = [](std::chrono::nanoseconds) {};
  // The same collector with a sleep that returns at once: the counter is still seeded with 10, yet
  // usage reads 0 and the sample is no error.
  auto unwaited = collector.sample(no_wait);
  ASSERT_OK(unwaited);
  EXPECT_EQ(unwaited->cpu_usage_percent, 0.0f);
}

// An absent object or counter is kMissing, while another refusal is kFailed and hands its status
// on. The warning appears once per path and not once per query, since what is known to be missing
// is shared by both queries.
TEST(AddPdhCounter, WarnsOfAMissingPathOnceAndTellsFailuresApart) {
  log::testing::CaptureOutput capture;
  windows::sim::SimMachine sim;
  sim.performance_counters().set_counters({seed("\\Probe(_Total)\\Present", 1),
                                           seed("\\Probe(_Total)\\Broken", 1, true, 0xC0000BBB)});
  auto first = sim.performance_counters().open_query();
  auto second = sim.performance_counters().open_query();
  ASSERT_TRUE(first && second);
  using Kind = AddCounterOutcome::Kind;
  EXPECT_EQ(add_pdh_counter(**first, "\\Probe(_Total)\\Present", "present").kind, Kind::kAdded);
  // This status is neither of the two that stand for a missing path, so the outcome keeps it for
  // the caller.
  const AddCounterOutcome broken = add_pdh_counter(**first, "\\Probe(_Total)\\Broken", "broken");
  EXPECT_EQ(broken.kind, Kind::kFailed);
  EXPECT_EQ(broken.status, 0xC0000BBBu);
  // The missing paths are remembered for the whole process: each run of the test (a repeated
  // run too) asks for paths of its own.
  static int run = 0;
  const std::string suffix = " " + std::to_string(++run);
  const std::string missing = "\\Probe(_Total)\\Missing Once" + suffix;
  EXPECT_EQ(add_pdh_counter(**first, missing, "missing").kind, Kind::kMissing);
  // The second query meets a path that the first already reported: the outcome is the same, but a
  // trace line takes the place of the warning.
  EXPECT_EQ(add_pdh_counter(**second, missing, "missing").kind, Kind::kMissing);
  // No seed has this object, so the status is 0xC0000BB8. The path before it names an unknown
  // counter under the seeded object Probe and gets 0xC0000BB9. Both count as missing.
  EXPECT_EQ(add_pdh_counter(**second, "\\Nowhere" + suffix + "\\Missing", "no object").kind,
            Kind::kMissing);
  const char* warning = "PDH counter not available on this Windows version (will be skipped)";
  const auto warnings = capture.find(log::Level::warn, warning);
  // Three additions of missing paths, but only two distinct paths, so two warnings.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].target, "pelmor::features::system::pdh_utils");
  EXPECT_EQ(warnings[0].field_text("counter_path"), missing);
  EXPECT_EQ(warnings[0].field_text("description"), "missing");
  EXPECT_EQ(warnings[0].field_text("error_code"), "0xC0000BB9");
  EXPECT_EQ(warnings[1].field_text("error_code"), "0xC0000BB8");
  EXPECT_EQ(capture.find(log::Level::trace, "Skipping known missing PDH counter").size(), 1u);
  // Letter case makes another path.
  EXPECT_EQ(add_pdh_counter(**second, "\\probe(_Total)\\Missing Once" + suffix, "case").kind,
            Kind::kMissing);
  // The path with the small p is not matched with the one reported earlier, so the count rises
  // from 2 to 3.
  EXPECT_EQ(capture.find(log::Level::warn, warning).size(), 3u);
}

using MemoryCollectorTest = SimFixture;

// The age limit is exclusive: a reading 100 ms old is repeated even though the system's answer has
// changed, and one exactly 100 + 50 = 150 ms old is replaced.
TEST_F(MemoryCollectorTest, TheSystemLoadAnsweredFromTheLastReadingFor150Ms) {
  auto state = sim_.system_info().state();
  // A load of 37 fits neither 900 of 1000 nor the other 100, so a percentage worked out from the
  // byte counts could not pass for it.
  state.memory_status = windows::MemoryStatus{37, 1000, 900};
  sim_.system_info().set(state);
  MemoryCollector collector(sim_.system_info(), clock_);

  auto first_read = collector.sample();
  ASSERT_OK(first_read);
  const MemoryMetricsResponse first = *first_read;
  // The system's own load, not one computed from the byte counts.
  EXPECT_EQ(first, (MemoryMetricsResponse{37.0f, 900, 1000}));

  state.memory_status = windows::MemoryStatus{50, 1000, 500};
  sim_.system_info().set(state);
  clock_.advance(100ms);
  auto cached_read = collector.sample();
  ASSERT_OK(cached_read);
  const MemoryMetricsResponse cached = *cached_read;
  EXPECT_EQ(cached, first);

  clock_.advance(50ms);
  auto fresh_read = collector.sample();
  ASSERT_OK(fresh_read);
  const MemoryMetricsResponse fresh = *fresh_read;
  EXPECT_EQ(fresh, (MemoryMetricsResponse{50.0f, 500, 1000}));
}

// The caller gets an error here, unlike with the processor collector, which puts zeroes in its
// place. The clock does not move before the last sample, so its success shows that the failure was
// not kept for the 150 ms.
TEST_F(MemoryCollectorTest, AFailedCallIsAWindowsErrorAndKeepsNothing) {
  MemoryCollector collector(sim_.system_info(), clock_);
  log::testing::CaptureOutput capture;
  sim_.fail_next("system_info.memory_status", 8);
  auto failed = collector.sample();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), core::SystemError::Kind::kWindows);
  EXPECT_TRUE(failed.error().text().starts_with("GlobalMemoryStatusEx failed: ")) << failed.error();
  const auto logged = capture.find(log::Level::error, "GlobalMemoryStatusEx failed");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].target, "pelmor::features::system::metric_collectors::memory");
  EXPECT_EQ(logged[0].field_text("error"), windows::sim::sim_error(8).display());
  // The next reading asks the system again.
  EXPECT_OK(collector.sample());
}

// The index also fills luid and guid_data1, and mac sets just the last byte of the address, so
// distinct arguments give rows with distinct identities.
InterfaceRow row(std::uint32_t index, std::u16string_view description, std::u16string_view alias,
                 std::uint32_t type, std::uint32_t oper_status, bool hardware, std::uint8_t mac) {
  InterfaceRow row;
  row.index = index;
  row.luid = index;
  row.guid_data1 = index;
  // std::copy checks no bounds: both texts must fit the fixed arrays of the row.
  std::copy(description.begin(), description.end(), row.description.begin());
  std::copy(alias.begin(), alias.end(), row.alias.begin());
  row.type = type;
  row.oper_status = oper_status;
  row.flags = hardware ? 1 : 0;
  row.physical_address_length = 6;
  row.physical_address = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, mac};
  return row;
}

using NetworkCollectorTest = SimFixture;

TEST_F(NetworkCollectorTest, RatesOfTheUpPhysicalInterfacesFromTheSecondReadingOn) {
  InterfaceRow ethernet = row(12, u"Intel Ethernet", u"Ethernet", 6, 1, true, 1);
  // These totals are above 0 before the first sample, which must not take them for traffic. The
  // second argument of add_row is different: it is the growth per second.
  ethernet.counters = {5000, 7000, 10, 0, 20, 0};
  sim_.network_interfaces().add_row(ethernet, InterfaceCounters{500000, 0, 100, 10, 40, 0});
  // Named by its alias: the description is empty.
  sim_.network_interfaces().add_row(row(9, u"", u"Wi-Fi", 71, 1, true, 2),
                                    InterfaceCounters{0, 1000, 0, 0, 5, 5});
  // Never listed: down, loopback, virtual.
  sim_.network_interfaces().add_row(row(3, u"Down NIC", u"Ethernet 2", 6, 2, true, 3),
                                    InterfaceCounters{900, 900, 9, 9, 9, 9});
  sim_.network_interfaces().add_row(row(1, u"Loopback", u"Loopback", 24, 1, false, 4),
                                    InterfaceCounters{900, 900, 9, 9, 9, 9});
  // Its type and status are those of the wired interface; only the hardware flag being off keeps
  // it out of the list.
  sim_.network_interfaces().add_row(row(27, u"Hyper-V", u"vEthernet", 6, 1, false, 5),
                                    InterfaceCounters{900, 900, 9, 9, 9, 9});
  NetworkCollector collector(sim_.network_interfaces(), clock_);

  const NetworkMetricsResponse first = collector.sample();
  ASSERT_EQ(first.network_interface_metrics.size(), 2u);
  EXPECT_EQ(first.network_interface_metrics[0], idle_interface("Intel Ethernet"));
  EXPECT_EQ(first.network_interface_metrics[1], idle_interface("Wi-Fi"));
  EXPECT_EQ(first.network_total_bytes_per_sec, 0.0);

  // Over 2 s the wired counter grows by 1,000,000 octets, and dividing by the interval gives
  // 500,000 per second. Times 8 bits and divided by 1,000,000, that is 4 Mbit/s.
  clock_.advance(2s);
  const NetworkMetricsResponse second = collector.sample();
  ASSERT_EQ(second.network_interface_metrics.size(), 2u);
  const NetworkInterfaceMetricsResponse& wired = second.network_interface_metrics[0];
  EXPECT_DOUBLE_EQ(wired.total_bytes_per_sec, 500000.0);
  EXPECT_DOUBLE_EQ(wired.download_mbps, 4.0);
  EXPECT_DOUBLE_EQ(wired.upload_mbps, 0.0);
  // Received packets are kept in two counters that are added, 100 + 10 = 110, and so are the sent
  // ones, 40 + 0 = 40.
  EXPECT_DOUBLE_EQ(wired.packets_received_per_sec, 110.0);
  EXPECT_DOUBLE_EQ(wired.packets_sent_per_sec, 40.0);
  EXPECT_DOUBLE_EQ(wired.packets_per_sec, 150.0);
  const NetworkInterfaceMetricsResponse& wireless = second.network_interface_metrics[1];
  EXPECT_DOUBLE_EQ(wireless.upload_mbps, 0.008);
  // The totals cover both listed interfaces: 500,000 + 1,000 bytes and 150 + (5 + 5) packets per
  // second.
  EXPECT_DOUBLE_EQ(second.network_total_bytes_per_sec, 501000.0);
  EXPECT_DOUBLE_EQ(second.network_packets_per_sec, 160.0);

  // After a reset the next reading measures from nothing again.
  collector.reset();
  clock_.advance(2s);
  const NetworkMetricsResponse after_reset = collector.sample();
  EXPECT_EQ(after_reset.network_total_bytes_per_sec, 0.0);
}

// The samples are 2 s apart. Received octets fall from 1000 to 400 and count as 0, so the total
// rests on the sent ones: (3000 - 1000) / 2 = 1000 per second. Packets sent are (90 - 50) / 2 =
// 20.
TEST_F(NetworkCollectorTest, ACounterThatWentDownCountsAsNoChange) {
  NetworkCounterSample before{1000, 1000, 50, 50, base::MonoTime{} + 1s};
  NetworkCounterSample after{400, 3000, 50, 90, base::MonoTime{} + 3s};
  const NetworkInterfaceMetricsResponse rates = interface_rates("x", before, after);
  EXPECT_EQ(rates.download_mbps, 0.0);
  EXPECT_DOUBLE_EQ(rates.total_bytes_per_sec, 1000.0);
  EXPECT_DOUBLE_EQ(rates.packets_sent_per_sec, 20.0);
  // Swapped, the time runs backwards by 2 s, and then the rates are 0 even where a counter grew.
  EXPECT_EQ(interface_rates("x", after, before), idle_interface("x"));
}

TEST_F(NetworkCollectorTest, ATableWithoutRowsIsAnEmptyReadingClosedByTheTablesRelease) {
  constexpr std::string_view kTarget = "pelmor::features::system::metric_collectors::network";
  NetworkCollector collector(sim_.network_interfaces(), clock_);
  log::testing::CaptureOutput capture;
  EXPECT_EQ(collector.sample(), NetworkMetricsResponse{});
  // A reading that got a table ends with the table's release, after its summary.
  const auto read_lines = capture.events();
  // Guards the index size() - 2 below, which would wrap around with fewer than two lines.
  ASSERT_GE(read_lines.size(), 2u);
  const log::testing::CapturedEvent& collected = read_lines[read_lines.size() - 2];
  EXPECT_EQ(collected.message, "Network metrics collected");
  EXPECT_EQ(collected.target, kTarget);
  EXPECT_EQ(collected.field_text("interface_count"), "0");
  const log::testing::CapturedEvent& freed = read_lines.back();
  EXPECT_EQ(freed.level, log::Level::trace);
  EXPECT_EQ(freed.target, kTarget);
  EXPECT_EQ(freed.message, "MIB table freed");
  EXPECT_TRUE(freed.fields.empty());
}

// A table that cannot be read is an empty reading with its warning, and changes nothing: the
// reading after it measures from the counters read before it.
TEST_F(NetworkCollectorTest, AnUnreadableTableIsAnEmptyReadingThatKeepsThePreviousCounters) {
  constexpr std::string_view kTarget = "pelmor::features::system::metric_collectors::network";
  sim_.network_interfaces().add_row(row(12, u"Intel Ethernet", u"Ethernet", 6, 1, true, 1),
                                    InterfaceCounters{500000, 0, 0, 0, 0, 0});
  NetworkCollector collector(sim_.network_interfaces(), clock_);
  // This is the baseline for the rate at the end; neither of the failed samples may replace it.
  ASSERT_EQ(collector.sample().network_interface_metrics.size(), 1u);

  struct Case {
    const char* name;
    std::optional<std::uint32_t> error_code;  // none: the table pointer is null
    const char* warning;
  };
  const Case cases[] = {
      {"a failed call", 8, "GetIfTable2 failed; returning empty network metrics"},
      {"a null table", std::nullopt,
       "GetIfTable2 returned null table pointer; returning empty metrics"},
  };
  for (const Case& c : cases) {
    clock_.advance(2s);
    // fail_next is used up by one call, but a null table stays until it is switched off after the
    // sample; otherwise the next reading would meet it too.
    if (c.error_code) {
      sim_.fail_next("network_interfaces.if_table", *c.error_code);
    } else {
      sim_.network_interfaces().set_null_table(true);
    }
    log::testing::CaptureOutput capture;
    EXPECT_EQ(collector.sample(), NetworkMetricsResponse{}) << c.name;
    sim_.network_interfaces().set_null_table(false);
    const auto events = capture.events();
    ASSERT_EQ(events.size(), 1u) << c.name << ": no summary, and no table to free";
    EXPECT_EQ(events[0].level, log::Level::warn) << c.name;
    EXPECT_EQ(events[0].target, kTarget) << c.name;
    EXPECT_EQ(events[0].message, c.warning) << c.name;
    if (c.error_code) {
      // The code is logged in decimal here, while the warnings about performance counters write it
      // in hexadecimal.
      EXPECT_EQ(events[0].field_text("error_code"), std::to_string(*c.error_code));
    } else {
      EXPECT_TRUE(events[0].fields.empty());
    }
  }

  // 2,000,000 octets over the 4 s since the reading before the two failures.
  const NetworkMetricsResponse after = collector.sample();
  ASSERT_EQ(after.network_interface_metrics.size(), 1u);
  // The clock does not move after the last failure. Had a failed reading become the baseline, the
  // elapsed time would be 0 and so would this rate.
  EXPECT_DOUBLE_EQ(after.network_interface_metrics[0].total_bytes_per_sec, 500000.0);
  EXPECT_DOUBLE_EQ(after.network_download_mbps, 4.0);
}

// Times are in units of 100 ns. The read share is 2,560,000 / 10,000,000 = 25.6 %, and the read
// latency is 2,560,000 / 256 = 10,000 units, which is 1 ms.
TEST(DiskMetrics, RatesSharesAndLatenciesFromTwoReadings) {
  DiskPerformanceCounters before;
  before.query_time = 50'000'000;
  before.idle_time = 1'000'000;
  DiskPerformanceCounters after = before;
  after.query_time += 10'000'000;  // one second
  after.bytes_read += 1'048'576;
  after.read_count += 256;
  after.read_time += 2'560'000;
  after.idle_time += 7'000'000;
  after.queue_depth = 3;
  // An output that each call overwrites rather than adds to: read_count is 256 after the first
  // call and 4 after the one with same_time. A caller that wants sums over several disks has to
  // add them up itself.
  DiskDeltas deltas;
  const DiskMetrics metrics = disk_metrics(0, {"C:"}, before, after, deltas);
  EXPECT_DOUBLE_EQ(metrics.read_bytes_per_sec, 1048576.0);
  EXPECT_DOUBLE_EQ(metrics.read_iops, 256.0);
  EXPECT_FLOAT_EQ(metrics.read_time_percent, 25.6f);
  EXPECT_FLOAT_EQ(metrics.avg_read_latency_ms, 1.0f);
  EXPECT_FLOAT_EQ(metrics.avg_latency_ms, 1.0f);
  EXPECT_EQ(metrics.write_iops, 0.0);
  EXPECT_EQ(metrics.write_time_percent, 0.0f);
  // With no writes there is no count to divide by, and the latency is 0 rather than not a number.
  EXPECT_EQ(metrics.avg_write_latency_ms, 0.0f);
  EXPECT_FLOAT_EQ(metrics.idle_time_percent, 70.0f);
  // Queue length is taken from the later reading as it stands, not as a difference of two.
  EXPECT_EQ(metrics.queue_length, 3.0f);
  EXPECT_EQ(deltas.read_count, 256u);

  // Parallel requests: more read time than elapsed time is 100 %.
  DiskPerformanceCounters busy = after;
  busy.query_time += 10'000'000;
  busy.read_time += 30'000'000;
  busy.read_count += 1;
  // Uncapped, this would be 30,000,000 / 10,000,000 = 300 %.
  EXPECT_EQ(disk_metrics(0, {}, after, busy, deltas).read_time_percent, 100.0f);

  // No previous reading, or no time between two: every metric 0, queue length included; the
  // changes still count for the aggregate latencies.
  EXPECT_EQ(disk_metrics(0, {"C:"}, std::nullopt, after, deltas), (DiskMetrics{0, {"C:"}}));
  DiskPerformanceCounters same_time = after;
  same_time.read_count += 4;
  same_time.read_time += 40'000;
  EXPECT_EQ(disk_metrics(1, {}, after, same_time, deltas), (DiskMetrics{1, {}}));
  EXPECT_EQ(deltas.read_count, 4u);
  // A counter that went down counts as no change.
  DiskPerformanceCounters reset = after;
  reset.query_time += 10'000'000;
  reset.bytes_read = 0;
  EXPECT_EQ(disk_metrics(0, {}, after, reset, deltas).read_bytes_per_sec, 0.0);
}

// Volumes that have only a GUID path are dropped; the others stay in their given order with their
// disk numbers. The two kept volumes that set no number come out as disk 0.
TEST(VolumeMountPairs, KeepsDriveLettersAndFolderMountsOnly) {
  std::vector<windows::VolumeDetails> volumes(4);
  volumes[0].mount_path = "D:\\";
  volumes[0].disk_number = 1;
  volumes[1].mount_path = "\\\\?\\Volume{0b1c}\\";
  volumes[2].mount_path = "C:\\Data\\Mount\\";
  volumes[3].mount_path = "\\\\?\\Volume";  // too short to be a volume GUID path
  const auto pairs = windows::volume_mount_pairs(volumes);
  const std::vector<std::pair<std::string, std::uint32_t>> expected = {
      {"D:\\", 1}, {"C:\\Data\\Mount\\", 0}, {"\\\\?\\Volume", 0}};
  EXPECT_EQ(pairs, expected);
}

// The simulated disks and volumes, with performance counters answered for the physical drives
// named in `counters`; other drives fail as Wine's do (error 50).
class PerformanceDevices final : public windows::StorageDevices {
 public:
  // Only a reference is kept, so the wrapped devices must outlive this object.
  explicit PerformanceDevices(windows::StorageDevices& inner) : inner_(inner) {}
  // Keyed by drive number. Tests change the entries between samples, and the next performance
  // query answers with the new values.
  std::map<std::uint32_t, DiskPerformanceCounters> counters;

  // A handle type of its own lets device_io_control tell the drives opened here from handles that
  // inner_ made and has to answer for.
  struct Drive final : windows::DeviceHandle {
    std::uint32_t number = 0;
  };
  base::Result<std::unique_ptr<windows::DeviceHandle>, windows::WindowsError> open_device(
      std::string_view path, std::uint32_t access) override {
    constexpr std::string_view kPrefix = "\\\\.\\PhysicalDrive";
    if (path.starts_with(kPrefix)) {
      auto drive = std::make_unique<Drive>();
      // stoul throws if no digit follows the prefix; such a path is not passed on to inner_.
      drive->number = static_cast<std::uint32_t>(std::stoul(std::string(path.substr(kPrefix.size()))));
      // Being an EXPECT, this marks the test as failed on any other access mask but still opens
      // the drive. Drives without counters open too and are refused only at the control call.
      EXPECT_EQ(access, 0x120089u);
      return std::unique_ptr<windows::DeviceHandle>(std::move(drive));
    }
    return inner_.open_device(path, access);
  }
  windows::SizedReply device_io_control(windows::DeviceHandle& device, std::uint32_t code,
                                        std::span<const std::uint8_t> input,
                                        std::span<std::uint8_t> output) override {
    auto* drive = dynamic_cast<Drive*>(&device);
    if (drive == nullptr) return inner_.device_io_control(device, code, input, output);
    const auto found = counters.find(drive->number);
    // Any other control code on these drives gets the same answer as a drive without counters:
    // error 50 and no bytes.
    if (code != 0x70020 || found == counters.end()) return {50, 0};
    const DiskPerformanceCounters& c = found->second;
    // memcpy writes at fixed offsets in the machine's own byte order and needs no alignment. The
    // indexing checks nothing, so output must hold at least the 64 bytes written here.
    const auto put64 = [&](std::size_t at, std::uint64_t v) { std::memcpy(&output[at], &v, 8); };
    const auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(&output[at], &v, 4); };
    put64(0, c.bytes_read);
    put64(8, c.bytes_written);
    put64(16, c.read_time);
    put64(24, c.write_time);
    put64(32, c.idle_time);
    // The reply has 32 bits for each count, so a larger value keeps only its low 32 bits.
    put32(40, static_cast<std::uint32_t>(c.read_count));
    put32(44, static_cast<std::uint32_t>(c.write_count));
    put32(48, c.queue_depth);
    // The 8-byte time starts at 56, which leaves bytes 52 to 55 unwritten. The reported length is
    // 88 although nothing is written past byte 63; those bytes stay as the caller left them.
    put64(56, c.query_time);
    return {0, 88};
  }
  // From here on the calls go straight to inner_, so volumes and the faults injected for them
  // behave as in the plain simulation.
  base::Result<std::vector<std::string>, windows::VolumeSearchError> volume_names() override {
    return inner_.volume_names();
  }
  windows::SizedReply volume_path_names(std::string_view volume_name,
                                        std::span<char16_t> buffer) override {
    return inner_.volume_path_names(volume_name, buffer);
  }
  base::Result<windows::VolumeInformation, windows::WindowsError> volume_information(
      std::string_view root) override {
    return inner_.volume_information(root);
  }
  base::Result<windows::DiskFreeSpace, windows::WindowsError> disk_free_space(
      std::string_view root) override {
    return inner_.disk_free_space(root);
  }
  base::Result<void, windows::WindowsError> logical_drive_strings(
      std::span<char16_t> buffer) override {
    return inner_.logical_drive_strings(buffer);
  }

 private:
  windows::StorageDevices& inner_;
};

TEST(StorageCollectorTest, DisksWithMountedVolumesInNumberOrderFromTheSecondReadingOn) {
  auto faults = std::make_shared<windows::sim::Faults>(std::vector<std::string_view>(
      std::begin(windows::sim::SimStorageDevices::kFaultCalls),
      std::end(windows::sim::SimStorageDevices::kFaultCalls)));
  windows::sim::SimStorageDevices sim(faults);
  const auto disk_of = [](std::uint32_t number) {
    windows::sim::SimDisk disk;
    disk.number = number;
    return disk;
  };
  const auto volume = [](std::string name, std::uint32_t disk, std::vector<std::string> paths) {
    windows::sim::SimVolume v;
    v.name = std::move(name);
    v.disk = disk;
    v.mount_paths = std::move(paths);
    return v;
  };
  // The disks go in as 2, 0, 1, 3, 4, and disk 0 gets D: before C:. The reading still lists disks
  // 0, 1, 2 and C: before D:, with the trailing backslash of the mount paths removed.
  for (std::uint32_t disk : {2u, 0u, 1u, 3u, 4u}) sim.put_disk(disk_of(disk));
  sim.add_volume(volume("\\\\?\\Volume{00000002}\\", 2, {"E:\\"}));
  sim.add_volume(volume("\\\\?\\Volume{0000000d}\\", 0, {"D:\\"}));
  sim.add_volume(volume("\\\\?\\Volume{0000000c}\\", 0, {"C:\\"}));
  sim.add_volume(volume("\\\\?\\Volume{00000001}\\", 1, {"F:\\"}));
  sim.add_volume(volume("\\\\?\\Volume{00000003}\\", 3, {}));
  sim.add_volume(volume("\\\\?\\Volume{00000004}\\", 4, {"G:\\"}));
  PerformanceDevices devices(sim);
  // operator[] creates the entries. Disk 4 gets none, so its performance query ends in error 50.
  for (std::uint32_t disk : {0u, 1u, 2u, 3u}) {
    devices.counters[disk].query_time = 10'000'000;
    devices.counters[disk].queue_depth = 2;
  }
  StorageCollector collector(devices);

  // First reading: every readable disk, all 0; disk 3 has no mounted volume, disk 4 cannot be
  // read.
  const StorageMetricsResponse first = collector.sample();
  ASSERT_EQ(first.per_disk_metrics.size(), 3u);
  EXPECT_EQ(first.per_disk_metrics[0], (DiskMetrics{0, {"C:", "D:"}}));
  EXPECT_EQ(first.per_disk_metrics[1].disk_number, 1u);
  EXPECT_EQ(first.per_disk_metrics[2].disk_number, 2u);
  // The depth is already 2, but a disk without a previous reading reports 0 for its queue as well
  // as for its rates.
  EXPECT_EQ(first.disk_queue_length, 0.0f);

  // One second passes for each disk, and only disk 1 writes: 2000 bytes in 4 writes that take
  // 80,000 units of 100 ns. That makes 80,000 / 4 = 20,000 units, or 2 ms per write.
  for (auto& [disk, c] : devices.counters) {
    c.query_time += 10'000'000;
    c.bytes_written += disk == 1 ? 2000 : 0;
    c.write_count += disk == 1 ? 4 : 0;
    c.write_time += disk == 1 ? 80'000 : 0;
  }
  const StorageMetricsResponse second = collector.sample();
  ASSERT_EQ(second.per_disk_metrics.size(), 3u);
  EXPECT_DOUBLE_EQ(second.disk_write_bytes_per_sec, 2000.0);
  EXPECT_DOUBLE_EQ(second.disk_total_bytes_per_sec, 2000.0);
  EXPECT_DOUBLE_EQ(second.disk_write_iops, 4.0);
  // Three disks with a depth of 2 each give 2 for the machine, not the sum 6.
  EXPECT_FLOAT_EQ(second.disk_queue_length, 2.0f);
  EXPECT_FLOAT_EQ(second.disk_avg_write_latency_ms, 2.0f);
  EXPECT_FLOAT_EQ(second.disk_avg_latency_ms, 2.0f);
  EXPECT_EQ(second.disk_avg_read_latency_ms, 0.0f);

  // After a reset the next reading starts over.
  collector.reset();
  EXPECT_EQ(collector.sample().disk_queue_length, 0.0f);
}

// A volume search that fails as a whole reads as no disk at all, not as the disks the drive
// letters alone would give; a machine without any volume is no failure.
TEST(StorageCollectorTest, AFailedVolumeSearchIsAnEmptyReadingWithAWarning) {
  constexpr std::string_view kTarget = "pelmor::features::system::metric_collectors::storage";
  auto faults = std::make_shared<windows::sim::Faults>(
      std::vector<std::string_view>(std::begin(windows::sim::SimStorageDevices::kFaultCalls),
                                    std::end(windows::sim::SimStorageDevices::kFaultCalls)));
  windows::sim::SimStorageDevices sim(faults);
  PerformanceDevices devices(sim);
  StorageCollector collector(devices);
  log::testing::CaptureOutput capture;
  // There are no disks or volumes yet. The result equals that of a failed search, and only the
  // absence of a warning tells the two apart.
  EXPECT_EQ(collector.sample(), StorageMetricsResponse{});
  EXPECT_TRUE(capture.events(log::Level::warn).empty());

  windows::sim::SimDisk disk;
  disk.number = 0;
  sim.put_disk(disk);
  windows::sim::SimVolume volume;
  volume.name = "\\\\?\\Volume{0000000c}\\";
  volume.mount_paths = {"C:\\"};
  sim.add_volume(volume);
  devices.counters[0].query_time = 10'000'000;

  // The disk, its volume and its counters are in place by now, so the search that fails once here
  // is what empties the next reading.
  ASSERT_OK(faults->add(
      {.call = "storage_devices.volume_names", .path = {}, .code = 5, .times = 1, .hold = {}}));
  EXPECT_EQ(collector.sample(), StorageMetricsResponse{});
  const auto warnings = capture.events(log::Level::warn);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].target, kTarget);
  EXPECT_EQ(warnings[0].message, "Failed to enumerate storage devices; returning empty metrics");
  EXPECT_EQ(warnings[0].field_text("error"), windows::sim::sim_error(5).display());
  // A failed search ends the sample before its summary line, so the log does not also report a
  // collected reading.
  EXPECT_TRUE(capture.find(log::Level::debug, "Storage metrics collected").empty());

  // The search works again: the disk is read.
  capture.clear();
  // The fault had times = 1 and is used up. The same collector recovers without a reset.
  const StorageMetricsResponse read = collector.sample();
  ASSERT_EQ(read.per_disk_metrics.size(), 1u);
  EXPECT_EQ(read.per_disk_metrics[0].drive_letters, (std::vector<std::string>{"C:"}));
  const auto collected = capture.find(log::Level::debug, "Storage metrics collected");
  ASSERT_EQ(collected.size(), 1u);
  EXPECT_EQ(collected[0].target, kTarget);
  EXPECT_EQ(collected[0].field_text("disk_count"), "1");
}

}  // namespace
}  // namespace pelmor::live_metrics

namespace pelmor::live_metrics {
namespace {

TEST(SimulatedDiskActivity, CountsUpWithTheClockAndReadsAsItsRates) {
  windows::sim::SimMachine sim;
  base::ManualClock clock;
  sim.storage_devices().set_clock(clock);
  windows::sim::SimDisk disk;
  disk.number = 0;
  // In order: bytes read and written per second, reads and writes per second, read and write time
  // in percent, and queue depth. Idle time is what the two shares leave: 100 - 2 - 1 = 97 %.
  disk.activity = windows::sim::SimDiskActivity{2097152, 1048576, 120, 80, 2, 1, 3};
  sim.storage_devices().put_disk(disk);
  windows::sim::SimDisk quiet;
  quiet.number = 1;  // no activity: its performance query is refused
  sim.storage_devices().put_disk(quiet);
  for (std::uint32_t number : {0u, 1u}) {
    windows::sim::SimVolume volume;
    volume.name = fmt::format("\\\\?\\Volume{{00000000-0000-0000-0000-00000000000{}}}\\", number);
    volume.disk = number;
    volume.mount_paths = {number == 0 ? "C:\\" : "D:\\"};
    volume.file_system = "NTFS";
    sim.storage_devices().add_volume(volume);
  }
  StorageCollector collector(sim.storage_devices());
  const StorageMetricsResponse first = collector.sample();
  ASSERT_EQ(first.per_disk_metrics.size(), 1u);
  EXPECT_EQ(first.disk_read_bytes_per_sec, 0.0);
  // The simulated counters grow by rate times elapsed time: 2 s at 120 reads per second make 240
  // reads, and dividing by the interval gives 120 again.
  clock.advance(2s);
  const StorageMetricsResponse second = collector.sample();
  ASSERT_EQ(second.per_disk_metrics.size(), 1u);
  const DiskMetrics& metrics = second.per_disk_metrics[0];
  EXPECT_EQ(metrics.drive_letters, std::vector<std::string>{"C:"});
  EXPECT_DOUBLE_EQ(metrics.read_bytes_per_sec, 2097152.0);
  EXPECT_DOUBLE_EQ(metrics.write_bytes_per_sec, 1048576.0);
  EXPECT_DOUBLE_EQ(metrics.read_iops, 120.0);
  EXPECT_DOUBLE_EQ(metrics.write_iops, 80.0);
  EXPECT_FLOAT_EQ(metrics.read_time_percent, 2.0f);
  EXPECT_FLOAT_EQ(metrics.write_time_percent, 1.0f);
  EXPECT_FLOAT_EQ(metrics.idle_time_percent, 97.0f);
  EXPECT_FLOAT_EQ(metrics.queue_length, 3.0f);
  // 2 % of 2 s over 240 reads.
  EXPECT_NEAR(metrics.avg_read_latency_ms, 2000.0 * 0.02 / 240.0, 1e-4);
  // The collector left disk 1 out without an error; asking for it directly shows the reason.
  auto refused = read_disk_performance(sim.storage_devices(), 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().win32_code(), 50u);
}

}  // namespace
}  // namespace pelmor::live_metrics

namespace pelmor::live_metrics {
namespace {

TEST(MetricImageSections, CountersAndDiskActivityLoadAndDumpAgain) {
  // The doubled backslashes in this raw string are JSON escapes, and each pair loads as one. JSON
  // has no hexadecimal numbers, so 0xC0000BB9 is written as 3221228473.
  const char* image = R"({
    "performance_counters": {
      "\\Processor(_Total)\\% Processor Time": {"value": 12.5},
      "\\Processor Information(_Total)\\Actual Frequency": {"value": 4150, "rate": false},
      "\\Processor Information(_Total)\\% C3 Time": {"add_status": 3221228473}
    },
    "storage_devices": {"disks": [{"number": 0, "activity": {"read_bytes_per_sec": 10,
      "write_bytes_per_sec": 20, "reads_per_sec": 1, "writes_per_sec": 2,
      "read_time_percent": 3, "write_time_percent": 4, "queue_depth": 5}}], "volumes": []}
  })";
  auto loaded = windows::sim::SimMachine::from_image(image);
  ASSERT_TRUE(loaded) << loaded.error();
  const auto counters = loaded->performance_counters().counters();
  ASSERT_EQ(counters.size(), 3u);
  // The image gives only a value for this counter: a missing rate loads as true, and a missing
  // add_status as none.
  EXPECT_EQ(counters[0], (windows::sim::SimCounterSeed{"\\Processor(_Total)\\% Processor Time",
                                                        12.5, true, std::nullopt}));
  EXPECT_FALSE(counters[1].rate);
  EXPECT_EQ(counters[2].add_status, 0xC0000BB9u);
  const auto disks = loaded->storage_devices().disks();
  ASSERT_EQ(disks.size(), 1u);
  EXPECT_EQ(disks[0].activity,
            (windows::sim::SimDiskActivity{10, 20, 1, 2, 3, 4, 5}));
  // Loading the dump and comparing with the first load catches a value that the dump drops or
  // changes, without fixing how the dumped text looks.
  auto again = windows::sim::SimMachine::from_image(loaded->dump_image());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->performance_counters().counters(), counters);
  EXPECT_EQ(again->storage_devices().disks(), disks);

  // The shares add up to 60 + 50 = 110 % of the time, which leaves less than nothing for idle, so
  // the image is refused.
  const char* over = R"({"storage_devices": {"disks": [{"number": 0, "activity":
      {"read_time_percent": 60, "write_time_percent": 50}}], "volumes": []}})";
  EXPECT_FALSE(windows::sim::SimMachine::from_image(over));
  // A counter's value must be a number: text makes the whole image fail to load instead of being
  // read as 0.
  EXPECT_FALSE(windows::sim::SimMachine::from_image(
      R"({"performance_counters": {"\\X\\Y": {"value": "high"}}})"));
}

}  // namespace
}  // namespace pelmor::live_metrics
