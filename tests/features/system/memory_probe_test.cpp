// The memory probe: the occupied slots, their total and the installed-memory fallbacks.
#include <gtest/gtest.h>

#include "core/windows/sim/sim_machine.hpp"
#include "features/system/memory/core.hpp"

namespace pelmor::system {
namespace {

using Bytes = std::vector<std::uint8_t>;
using windows::sim::SimMachine;
using windows::sim::SimSystemInfo;
using windows::sim::SmbiosStructureSeed;

// A 40-byte memory device after its header: widths 64, `size`, DIMM, DDR4 unless told, 3200 MT/s.
SmbiosStructureSeed slot(std::uint16_t size, std::uint8_t type = 26) {
  Bytes data(36, 0);
  auto put = [&data](std::size_t at, std::uint32_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) data[at - 4 + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  put(0x08, 64, 2);
  put(0x0A, 64, 2);
  put(0x0C, size, 2);
  put(0x0E, 9, 1);
  put(0x10, 1, 1);
  put(0x12, type, 1);
  put(0x15, 3200, 2);
  return {17, 0x40, data, {"DIMM"}};
}

void seed_structures(SimMachine& sim, std::vector<SmbiosStructureSeed> structures,
                     std::optional<std::uint64_t> installed_kb,
                     std::optional<std::uint64_t> managed_bytes = std::nullopt) {
  sim.firmware_tables().set_table(0, windows::sim::build_smbios_table(3, 3, structures));
  SimSystemInfo::State state;
  state.installed_memory_kb = installed_kb;
  // 0 managed bytes: the memory status cannot be read either.
  if (managed_bytes && *managed_bytes > 0) {
    state.memory_status = windows::MemoryStatus{40, *managed_bytes, *managed_bytes / 2};
  }
  sim.system_info().set(state);
  if (managed_bytes == 0u) sim.fail_next("system_info.memory_status", 120);
}

TEST(MemoryProbe, OccupiedSlotsInTableOrder) {
  SimMachine sim;
  seed_structures(sim, {slot(0), slot(8192), slot(0), slot(8192, 24)}, std::nullopt);
  auto memory = read_smbios_memory_devices(sim.machine());
  ASSERT_TRUE(memory);
  EXPECT_EQ(memory->total_capacity_bytes, 17179869184ull);
  ASSERT_EQ(memory->modules.size(), 2u);
  EXPECT_EQ(memory->modules[1].memory_type, "DDR3");
  // The first module names the type.
  EXPECT_EQ(memory_summary(*memory), "16.0 GB DDR4 RAM");
}

TEST(MemoryProbe, FallbacksToTheInstalledTotal) {
  struct Case {
    const char* name;
    std::vector<SmbiosStructureSeed> structures;
    bool broken_table;
    std::optional<std::uint64_t> installed_kb;
    std::optional<std::uint64_t> managed_bytes;
    std::uint64_t total;
    std::size_t modules;
    const char* summary;
  };
  const Case cases[] = {
      {"a size unknown module", {slot(0xFFFF)}, false, 16777216, {}, 17179869184ull, 1,
       "16.0 GB DDR4 RAM"},
      {"no readable table", {}, true, 16700000, {}, 17100800000ull, 0, "15.9 GB RAM"},
      {"empty slots only", {slot(0), slot(0)}, false, 16252928, {}, 16642998272ull, 0,
       "15.5 GB RAM"},
      {"the largest total", {}, true, std::uint64_t{1} << 54, {}, UINT64_MAX, 0, nullptr},
      {"an unknown size and no installed figure", {slot(0xFFFF, 0)}, false, std::nullopt, 0, 0, 1,
       "0.0 GB Unknown RAM"},
      // As under Wine: no memory devices and an installed figure of 0.
      {"an installed figure of 0", {slot(0)}, false, 0, 26843545600ull, 26843545600ull, 0,
       "25.0 GB RAM"},
      {"a failed installed figure beside a module", {slot(0xFFFF)}, false, std::nullopt,
       8589934592ull, 8589934592ull, 1, "8.0 GB DDR4 RAM"},
  };
  for (const Case& one : cases) {
    SimMachine sim;
    seed_structures(sim, one.structures, one.installed_kb, one.managed_bytes);
    if (one.broken_table) sim.firmware_tables().set_table(0, Bytes{0, 3, 3, 0, 9, 0, 0, 0});
    auto memory = read_smbios_memory_devices(sim.machine());
    ASSERT_TRUE(memory) << one.name;
    EXPECT_EQ(memory->total_capacity_bytes, one.total) << one.name;
    EXPECT_EQ(memory->modules.size(), one.modules) << one.name;
    if (one.summary) {
      EXPECT_EQ(memory_summary(*memory), one.summary) << one.name;
    }
  }
}

TEST(MemoryProbe, NoModulesAndNoInstalledFigureFails) {
  SimMachine sim;
  seed_structures(sim, {slot(0)}, std::nullopt);
  auto memory = read_smbios_memory_devices(sim.machine());
  ASSERT_FALSE(memory);
  EXPECT_EQ(memory.error().display(), "Windows API Error: Element not found. (0x80070490)");
}

}  // namespace
}  // namespace pelmor::system
