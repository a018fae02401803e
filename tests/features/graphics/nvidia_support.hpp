/*
 * Supplies a simulated NVIDIA device, an NVML state to hold it and a job context whose sleeps take
 * no real time. Tests start from the full device and break single parts of it, so a change to its
 * values changes the results they expect.
 */
#pragma once

#include <chrono>
#include <vector>

#include "core/base/clock.hpp"
#include "core/gpu_metrics.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "core/windows/sim/sim_nvml.hpp"

namespace pelmor::graphics::testing {

// A job context on a manual clock whose sleeps move the clock and are remembered.
class ManualJobContext final : public core::MetricJobContext {
 public:
  explicit ManualJobContext(base::ManualClock& clock) : clock_(clock) {}
  const base::Clock& clock() const override { return clock_; }
  void sleep_for(std::chrono::nanoseconds duration) const override {
    sleeps.push_back(duration);
    clock_.advance(duration);
  }
  // Mutable because sleep_for is const in the interface; the length is the number of pauses taken.
  mutable std::vector<std::chrono::nanoseconds> sleeps;

 private:
  base::ManualClock& clock_;
};

// A device with every reading the metrics take.
inline windows::sim::SimNvmlDevice full_device(std::string uuid, std::string bus_id) {
  windows::sim::SimNvmlDevice device;
  device.name = "NVIDIA GeForce RTX 3070";
  device.uuid = std::move(uuid);
  device.pci_bus_id = std::move(bus_id);
  device.display_active = 1;
  device.architecture = 7;
  device.memory_total = 8000;
  // A quarter of the total, for a usage of 25 percent.
  device.memory_used = {2000};
  device.max_graphics_clock = 1965;
  device.utilization = {37};
  device.encoder_utilization = {5};
  device.decoder_utilization = {7};
  device.temperature = {46};
  device.fans = {{1450}, {1480}};
  device.power_mw = {42350};
  device.graphics_clock = {1710};
  return device;
}

// The installed flag has to be set: a default state plays a machine without nvml.dll. An empty
// device list gives an NVML that initialises but has no GPU.
inline windows::sim::SimNvmlState installed(std::vector<windows::sim::SimNvmlDevice> devices) {
  windows::sim::SimNvmlState state;
  state.installed = true;
  state.devices = std::move(devices);
  return state;
}

}  // namespace pelmor::graphics::testing
