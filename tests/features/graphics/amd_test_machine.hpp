/*
 * Builds a simulated computer with AMD adapters and puts a runtime manager over it, so tests can
 * read metrics without hardware. A test describes its adapters, calls run() for a sample, and
 * between calls edits the seed, arms faults on the machine or advances the clock. The manager, the
 * simulated ADLX and the test share one machine and one manual clock.
 */
#pragma once

// A simulated machine with ADLX installed, its clock, and a runtime manager over it.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/clock.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "features/graphics/amd_runtime.hpp"

namespace pelmor::graphics::testing {

// A discrete, internal adapter with a unique id that reads every metric.
inline windows::sim::SimAdlxGpuSeed amd_gpu(std::string name, std::optional<std::int32_t> unique_id,
                                            std::int32_t type = windows::kAdlxGpuTypeDiscrete) {
  windows::sim::SimAdlxGpuSeed gpu;
  gpu.name = std::move(name);
  gpu.unique_id = unique_id;
  gpu.type = type;
  gpu.total_vram_mb = 8192;
  gpu.usage = 40.0;
  gpu.temperature = 60.0;
  gpu.hotspot_temperature = 75.0;
  gpu.power = 150.0;
  // Differs from the GPU power above so that a test can see which of the two was read.
  gpu.total_board_power = 180.0;
  gpu.vram_mb = 2048;
  gpu.fan_speed_rpm = 1200;
  gpu.clock_speed_mhz = 2400;
  return gpu;
}

struct AmdMachine {
  explicit AmdMachine(std::vector<windows::sim::SimAdlxGpuSeed> gpus, bool installed = true) {
    windows::sim::SimAdlxSeed seed;
    seed.installed = installed;
    seed.gpus = std::move(gpus);
    machine->adlx().set_seed(std::move(seed));
    machine->adlx().set_clock(clock);
  }
  ~AmdMachine() { manager.reset(); }

  windows::sim::SimAdlx& adlx() { return machine->adlx(); }
  // Changes a copy of the seed and hands it back as a whole, so fields the change does not touch
  // keep their values.
  void edit(const std::function<void(windows::sim::SimAdlxSeed&)>& change) {
    windows::sim::SimAdlxSeed seed = adlx().seed();
    change(seed);
    adlx().set_seed(std::move(seed));
  }
  AmdRuntimeResult run() { return manager->run_amd_adlx_runtime(); }

  // Members are built in this order and destroyed in reverse: the manager's initializer needs the
  // machine, and the simulated ADLX follows the clock, which therefore goes last.
  base::ManualClock clock;
  std::shared_ptr<windows::sim::SimMachine> machine = std::make_shared<windows::sim::SimMachine>();
  // This pointer owns the whole machine but points at its ADLX part, so the backend stays alive as
  // long as the manager holds it.
  std::unique_ptr<AmdRuntimeManager> manager = std::make_unique<AmdRuntimeManager>(
      std::shared_ptr<windows::AdlxBackend>(machine, &machine->adlx()));
};

}  // namespace pelmor::graphics::testing
