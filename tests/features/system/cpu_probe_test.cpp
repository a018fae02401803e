// The processor probe's reads over the simulated machine: topology sums (also of hostile
// records), the fallback counts, the power rules, CPUID and the architecture texts.
#include <gtest/gtest.h>

#include <vector>

#include "core/windows/sim/sim_machine.hpp"
#include "features/system/cpu/core.hpp"
#include "features/system/cpu/registry.hpp"
#include "features/system/cpu/service.hpp"
#include "features/system/cpu/topology.hpp"

namespace pelmor::system {
namespace {

using Bytes = std::vector<std::uint8_t>;
using windows::sim::CacheSeed;
using windows::sim::ProcessorSeed;
using windows::sim::SimMachine;
using windows::sim::SimSystemInfo;

// Feeds the processor probe hand-made bytes, register values and injected faults through a
// simulated machine, and compares the exact numbers or texts it answers. The topology tests cover
// both ways of counting, from the system's records and from the logical processor count when those
// cannot be had. The power tests follow the fallback from the power call to the registry and at
// last to zeros. Each case gets a machine of its own, so a fault or a registry value cannot leak
// into the next.
ProcessorSeed eight_cores(std::uint32_t l3_size) {
  ProcessorSeed processor;
  processor.cores = 8;
  processor.threads_per_core = 2;
  processor.caches = {{1, 2, 32768, 8, 64, true},
                      {1, 1, 32768, 8, 64, true},
                      {2, 0, 524288, 8, 64, true},
                      {3, 0, l3_size, 16, 64, false}};
  return processor;
}

TEST(ProcessorTopology, SumsCoresThreadsAndEveryCache) {
  const Bytes records = windows::sim::build_logical_processor_information(eight_cores(16 << 20));
  // Sizes are in KB. Level 1 is (32768 + 32768) × 8 = 512 and level 2 is 524288 × 8 = 4096, while
  // the shared level 3 counts once: 16 << 20 bytes is 16384. Eight cores with two threads each
  // give 16.
  EXPECT_EQ(parse_processor_topology(records), (ProcessorTopology{8, 16, 512, 4096, 16384}));

  SimMachine sim;
  SimSystemInfo::State state;
  state.processor = eight_cores(32 << 20);
  sim.system_info().set(state);
  auto topology = get_processor_topology(sim.machine().system_info());
  ASSERT_TRUE(topology);
  EXPECT_EQ(*topology, (ProcessorTopology{8, 16, 512, 4096, 32768}));
}

// Builds one raw core record of any size, including sizes too small for its own fields.
Bytes core_record(std::uint32_t size, std::uint16_t group_count, std::uint64_t mask) {
  Bytes record(size, 0);
  auto put = [&record](std::size_t at, std::uint64_t value, std::size_t width) {
    // Writes the low byte first and stops at the record's end, so in a 24-byte record the fields
    // at 30 and 32 are simply dropped.
    for (std::size_t i = 0; i < width && at + i < record.size(); ++i) {
      record[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
  };
  put(0, windows::kRelationProcessorCore, 4);
  put(4, size, 4);
  put(30, group_count, 2);
  put(32, mask, 8);
  return record;
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(ProcessorTopology, HostileRecordsAreWalkedWithinTheirBytes) {
  // The first group mask starts at byte 32 and takes 16 bytes, so 48 bytes hold exactly one. The
  // mask 0b11 stands for two threads.
  const Bytes good = core_record(48, 1, 0b11);
  struct Case {
    const char* name;
    Bytes records;
    ProcessorTopology expected;
  };
  Bytes size_zero = core_record(48, 1, 1);
  // The size is four bytes from offset 4 with the low byte first. As 48 fits in one byte, changing
  // that byte alone replaces the whole size.
  size_zero[4] = 0;
  Bytes past_end = core_record(48, 1, 1);
  past_end[4] = 200;
  Bytes shorter_than_header = core_record(48, 1, 1);
  shorter_than_header[4] = 5;
  // Twelve bytes have room for the cache level at byte 8 but not for the cache's size.
  Bytes cache_stub(12, 0);
  cache_stub[0] = windows::kRelationCache;
  cache_stub[4] = 12;
  cache_stub[8] = 1;
  // A size of 0 would keep the walk on the same record for ever, so it ends there and the good
  // core behind it is not counted. A cache record that is too short is just skipped, as its own
  // size still leads to the next one. With a group count of 500 but one mask held, only that
  // mask's 64 bits count.
  const Case cases[] = {
      {"two good cores", join({good, good}), {2, 4, 0, 0, 0}},
      {"a size of zero ends the walk", join({good, size_zero, good}), {1, 2, 0, 0, 0}},
      {"a record past the end ends the walk", join({good, past_end}), {1, 2, 0, 0, 0}},
      {"a record shorter than its header", join({good, shorter_than_header, good}), {1, 2, 0, 0, 0}},
      {"a group count beyond the masks held", join({core_record(48, 500, ~0ull)}), {1, 64, 0, 0, 0}},
      {"a core too short for masks", join({core_record(24, 3, 0)}), {1, 0, 0, 0, 0}},
      {"a cache record too short for its size", join({cache_stub, good}), {1, 2, 0, 0, 0}},
      {"a tail shorter than a header", join({good, Bytes(7, 0xFF)}), {1, 2, 0, 0, 0}},
      {"nothing", {}, {0, 0, 0, 0, 0}},
  };
  for (const Case& one : cases) {
    EXPECT_EQ(parse_processor_topology(one.records), one.expected) << one.name;
  }
}

TEST(ProcessorTopology, WithoutTheRecordsHalfTheProcessorsAreCores) {
  // Half is rounded down but never below one core: 3 gives 1, 1 gives 1 and 16 gives 8.
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {{1, 1}, {2, 1}, {3, 1}, {16, 8}};
  for (const auto& [logical, cores] : cases) {
    SimMachine sim;
    SimSystemInfo::State state;
    state.processor.cores = logical;
    sim.system_info().set(state);
    // Fails the first call, the one that asks for the size. That is what leads to the fallback,
    // with all cache sums at 0.
    sim.fail_next("system_info.logical_processor_information", 0x80070001);
    auto topology = get_processor_topology(sim.machine().system_info());
    ASSERT_TRUE(topology);
    EXPECT_EQ(*topology, (ProcessorTopology{cores, logical, 0, 0, 0})) << logical;
  }
}

TEST(ProcessorTopology, ASecondCallThatFailsFailsTheRead) {
  SimMachine sim;
  // The sizing call answers; the read of the records does not.
  windows::sim::FaultRule rule;
  rule.call = "system_info.logical_processor_information";
  // Limits the fault to the second call, so the size is already known when the read fails. The
  // result is then an error and not the halved count.
  rule.path = "read";
  rule.code = 0x8007001F;
  sim.add_fault(rule);
  auto topology = get_processor_topology(sim.machine().system_info());
  ASSERT_FALSE(topology);
  EXPECT_EQ(topology.error().display(), "System Info Error: Failed to get processor topology");
}

// Takes pairs as current then maximum, but the record stores the maximum at byte 4 and the current
// value at byte 8. The rest of the 24 bytes stay zero.
Bytes power_records(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> current_max) {
  Bytes bytes;
  for (const auto& [current, maximum] : current_max) {
    Bytes record(24, 0);
    for (int i = 0; i < 4; ++i) {
      record[4 + i] = static_cast<std::uint8_t>(maximum >> (8 * i));
      record[8 + i] = static_cast<std::uint8_t>(current >> (8 * i));
    }
    bytes.insert(bytes.end(), record.begin(), record.end());
  }
  return bytes;
}

TEST(ProcessorPower, CurrentAndMaximumRules) {
  struct Case {
    const char* name;
    Bytes records;
    std::optional<std::uint32_t> registry_mhz;
    bool power_fails;
    std::pair<std::uint32_t, std::uint32_t> expected;
  };
  // The largest current and the largest maximum are taken over all the records, and the maximum is
  // then raised if the current is above it: 4200 against 3600 gives 4200 for both. The registry is
  // read when both are zero or the call fails, and its one value serves as both.
  const Case cases[] = {
      {"current unknown takes the maximum", power_records({{0, 3600}, {0, 3600}}), 3000, false,
       {3600, 3600}},
      {"a boost above the maximum raises it", power_records({{4200, 3600}, {3000, 3600}}), 3000,
       false, {4200, 4200}},
      {"largest of each over the records", power_records({{3000, 3600}, {3500, 3800}}), 3000,
       false, {3500, 3800}},
      {"all zeros read the registry", power_records({{0, 0}, {0, 0}}), 3801, false, {3801, 3801}},
      {"zeros and no registry value", power_records({{0, 0}, {0, 0}}), std::nullopt, false, {0, 0}},
      {"a failed call reads the registry", power_records({{4000, 4000}, {0, 0}}), 2900, true,
       {2900, 2900}},
  };
  for (const Case& one : cases) {
    SimMachine sim;
    SimSystemInfo::State state;
    state.processor.cores = 2;
    state.power_bytes = one.records;
    sim.system_info().set(state);
    // Without a value nothing is written, so the registry read fails too and the answer is zeros.
    if (one.registry_mhz) {
      ASSERT_TRUE(windows::write_registry_value(sim.machine().registry(),
                                                windows::RegistryRoot::local_machine, kProcessorKey,
                                                "~MHz", windows::RegDword{*one.registry_mhz}));
    }
    if (one.power_fails) sim.fail_next("system_info.power_information", 0xC0000022);
    EXPECT_EQ(query_processor_power_information(sim.machine(), 2), one.expected) << one.name;
  }
}

TEST(ProcessorPower, ZeroProcessorsStillPassOneRecord) {
  SimMachine sim;
  SimSystemInfo::State state;
  state.processor.max_mhz = 3400;
  state.processor.current_mhz = 1700;
  sim.system_info().set(state);
  // A count of 0 still makes room for one record, so the seeded speeds come back as current 1700
  // and maximum 3400.
  EXPECT_EQ(query_processor_power_information(sim.machine(), 0), (std::pair{1700u, 3400u}));
}

TEST(ProcessorRegistry, FrequencyStoredAsTextIsRefused) {
  SimMachine sim;
  // The text is all digits, yet it is not converted: a value of the wrong type is refused.
  ASSERT_TRUE(windows::write_registry_value(sim.machine().registry(),
                                            windows::RegistryRoot::local_machine, kProcessorKey,
                                            "~MHz", windows::RegSz{"3800"}));
  auto frequency = read_processor_frequency_mhz(sim.machine());
  ASSERT_FALSE(frequency);
  EXPECT_EQ(frequency.error().display(),
            "System Info Error: Failed to read '~MHz': Registry value '~MHz' is not a DWORD "
            "(0x80004005)");
  // With the power call failing as well, the refused registry value is the last source, and its
  // error turns into zeros here.
  sim.fail_next("system_info.power_information", 0xC0000022);
  EXPECT_EQ(query_processor_power_information(sim.machine(), 1), (std::pair{0u, 0u}));
}

TEST(ProcessorRegistry, NameVendorAndIdentifier) {
  SimMachine sim;
  auto missing = read_processor_name_and_vendor(sim.machine());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "System Info Error: Failed to access processor registry");

  // Writing this value creates the key, so from here on the key opens and the absent name and
  // vendor get defaults instead of an error.
  ASSERT_TRUE(windows::write_registry_value(sim.machine().registry(),
                                            windows::RegistryRoot::local_machine, kProcessorKey,
                                            "Identifier", windows::RegSz{"AMD64 Family 25"}));
  auto defaults = read_processor_name_and_vendor(sim.machine());
  ASSERT_TRUE(defaults);
  EXPECT_EQ(*defaults, (std::pair<std::string, std::string>{"Unknown Processor", "Unknown"}));
  // No CPUID vendor bytes that are UTF-8 here: the registry's identifier answers.
  SimSystemInfo::State state;
  // These vendor bytes are 0xFF, which never occurs in UTF-8, so they cannot be used as text.
  state.processor.cpuid[0] = {1, 0xFFFFFFFF, 0, 0};
  sim.system_info().set(state);
  EXPECT_EQ(read_processor_id(sim.machine()), "AMD64 Family 25");
  // CPUID gives the vendor text in the second, fourth and third values, low byte first, so the
  // order here is not the reading order.
  state.processor.cpuid[0] = {16, 0x756E6547, 0x6C65746E, 0x49656E69};
  state.processor.cpuid[1] = {0x000906EA, 0x00100800, 0x7FFAFBFF, 0xBFEBFBFF};
  sim.system_info().set(state);
  const std::string id = read_processor_id(sim.machine());
  EXPECT_EQ(id, "GenuineIntel-0x000906ea-0x00100800-0x7ffafbff-0xbfebfbff");
  // Twelve vendor characters and four parts of eleven, a dash, 0x and eight padded digits: 12 + 4
  // × 11 = 56.
  EXPECT_EQ(id.size(), 56u);
}

TEST(ProcessorArchitecture, ShortAndLongTexts) {
  struct Case {
    std::uint16_t value;
    const char* short_text;
    const char* long_text;
  };
  // The values 1 and 11 lie between known ones, so the lookup must match exact numbers and not
  // ranges.
  const Case cases[] = {
      {0, "x86", "32-bit operating system, x86"},
      {5, "ARM", "32-bit operating system, ARM"},
      {6, "Itanium", "32-bit operating system, Intel Itanium"},
      {9, "x64", "64-bit operating system, AMD64"},
      {12, "ARM64", "64-bit operating system, ARM64"},
      {0xFFFF, "Unknown", "Unknown architecture"},
      {1, "Unknown", "Unknown architecture"},
      {11, "Unknown", "Unknown architecture"},
  };
  for (const Case& one : cases) {
    SimMachine sim;
    SimSystemInfo::State state;
    state.processor.architecture = one.value;
    sim.system_info().set(state);
    EXPECT_EQ(get_system_architecture(sim.machine().system_info()), one.short_text);
    EXPECT_EQ(get_processor_architecture(sim.machine().system_info()), one.long_text);
  }
}

}  // namespace
}  // namespace pelmor::system
