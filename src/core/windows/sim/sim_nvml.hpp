#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.hpp"
#include "core/windows/nvml.hpp"
#include "core/windows/sim/faults.hpp"

namespace pelmor::windows::sim {

// A reading that moves with the machine's clock: one value per second of its monotonic time,
// round the list. An empty list is a reading the device does not support.
using SimNvmlSeries = std::vector<std::uint64_t>;

// One simulated NVIDIA device, at its position in NVML's index order.
struct SimNvmlDevice {
  std::string name;  // the adapter's name, as the graphics enumeration shows it
  std::string uuid;  // a text that fills the buffer leaves no room for the NUL
  std::string pci_bus_id;
  std::uint32_t display_active = 0;  // what nvmlDeviceGetDisplayActive writes
  std::uint32_t architecture = 0;
  std::uint64_t memory_total = 0;
  SimNvmlSeries memory_used;
  std::uint32_t max_graphics_clock = 0;
  SimNvmlSeries utilization;
  SimNvmlSeries encoder_utilization;
  SimNvmlSeries decoder_utilization;
  SimNvmlSeries temperature;
  // One series per fan index; indices past the list are not supported.
  std::vector<SimNvmlSeries> fans;
  SimNvmlSeries power_mw;
  SimNvmlSeries graphics_clock;
  // Scripted statuses by NVML function name: each call of that function on this device takes
  // the first one; 0 answers normally.
  std::map<std::string, std::vector<std::uint32_t>> statuses;
  friend bool operator==(const SimNvmlDevice&, const SimNvmlDevice&) = default;
};

struct SimNvmlState {
  // The library cannot be loaded: the loader's text. Without NVML at all (the default) the
  // loader says the module was not found.
  bool installed = false;
  std::optional<std::string> load_error;
  // Functions the library does not export.
  std::vector<std::string> missing_functions;
  // Scripted statuses of calls that take no device (nvmlInit_v2, nvmlDeviceGetCount_v2, ...) and
  // of every device's calls, taken before the device's own.
  std::map<std::string, std::vector<std::uint32_t>> statuses;
  std::vector<SimNvmlDevice> devices;
  friend bool operator==(const SimNvmlState&, const SimNvmlState&) = default;
};

// How the program used the simulated library.
struct SimNvmlCounts {
  std::size_t loads = 0;
  std::size_t releases = 0;
  std::size_t inits = 0;      // successful nvmlInit_v2
  std::size_t shutdowns = 0;  // successful nvmlShutdown
  std::size_t calls = 0;      // every call of a function the library exports
};

// The simulated nvml.dll. Device handles are the index plus one; device calls before nvmlInit_v2
// (or after as many shutdowns) answer NVML_ERROR_UNINITIALIZED. A library may outlive the
// facility.
//
// Fault call: nvml.load (the fault's code is the loader's error).
class SimNvml final : public Nvml {
 public:
  static constexpr std::string_view kFaultCalls[] = {"nvml.load"};

  explicit SimNvml(std::shared_ptr<Faults> faults);

  base::Result<std::unique_ptr<NvmlLibrary>, std::string> load() override;

  void set_clock(const base::Clock& clock);
  void set(SimNvmlState state);
  SimNvmlState state() const;
  SimNvmlCounts counts() const;

  struct Shared {
    mutable std::mutex mutex;
    SimNvmlState state;
    SimNvmlCounts counts;
    std::size_t initialized = 0;
    const base::Clock* clock = &base::system_clock();
  };

 private:
  std::shared_ptr<Faults> faults_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace pelmor::windows::sim
