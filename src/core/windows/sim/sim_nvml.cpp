/*
 * Answers NVML calls from a scripted device list, with no driver behind it. The facility and the
 * library objects that load() hands out hold one Shared block together, guarded by its mutex, so a
 * later set() reaches libraries already loaded and the init count is common to them. A reading by
 * handle passes the export check, the library-wide script, the init check, the handle check and
 * the device's own script, in that order. Series values are then picked by the second of the
 * shared clock.
 */
#include "core/windows/sim/sim_nvml.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "core/log/format.hpp"
#include "core/windows/sim/standard_messages.hpp"

namespace pelmor::windows::sim {
namespace {

constexpr std::uint32_t kUninitialized = 1;
// Win32's ERROR_MOD_NOT_FOUND, which load() reports when NVML is not installed.
constexpr std::uint32_t kErrorModuleNotFound = 126;

// Serves both the faults and the not-installed case; a scripted load_error goes out in its own
// words instead.
std::string loader_text(std::uint32_t code) {
  return fmt::format("Failed to load nvml.dll: {} (error {})", standard_message(code), code);
}

// Copies at most N bytes into a zero-filled array. A shorter text is thus followed by NULs, while
// one of N bytes or more is cut at N and has no terminator, so whoever reads the buffer must bound
// the scan by its size.
template <std::size_t N>
std::array<char, N> into_buffer(const std::string& text) {
  std::array<char, N> buffer{};
  std::memcpy(buffer.data(), text.data(), std::min(N, text.size()));
  return buffer;
}

class SimNvmlLibrary final : public NvmlLibrary {
 public:
  explicit SimNvmlLibrary(std::shared_ptr<SimNvml::Shared> shared) : shared_(std::move(shared)) {}
  // Counts the release and leaves the init count alone: an init without its shutdown still holds
  // for other libraries of the same facility.
  ~SimNvmlLibrary() override {
    std::lock_guard lock(shared_->mutex);
    ++shared_->counts.releases;
  }

  NvmlResult<void> init() override {
    std::lock_guard lock(shared_->mutex);
    // A missing export or a scripted failure returns before the init count moves, so a failed init
    // needs no shutdown to balance it.
    if (auto failure = enter("nvmlInit_v2")) return base::Unexpected(*failure);
    ++shared_->initialized;
    ++shared_->counts.inits;
    return {};
  }
  NvmlResult<void> shutdown() override {
    std::lock_guard lock(shared_->mutex);
    if (auto failure = enter("nvmlShutdown")) return base::Unexpected(*failure);
    // Keeps the unsigned count from wrapping below zero. The refused call is already in `calls`,
    // but not in `shutdowns`.
    if (shared_->initialized == 0) return status(kUninitialized);
    --shared_->initialized;
    ++shared_->counts.shutdowns;
    return {};
  }
  NvmlResult<std::uint32_t> device_count() override {
    std::lock_guard lock(shared_->mutex);
    if (auto failure = enter_initialized("nvmlDeviceGetCount_v2")) return base::Unexpected(*failure);
    return static_cast<std::uint32_t>(shared_->state.devices.size());
  }
  NvmlResult<NvmlDevice> handle_by_index(std::uint32_t index) override {
    std::lock_guard lock(shared_->mutex);
    const char* name = "nvmlDeviceGetHandleByIndex_v2";
    if (auto failure = enter_initialized(name)) return base::Unexpected(*failure);
    // Has to come before the device's script is looked up, since an index past the list has no
    // device to take a status from.
    if (index >= shared_->state.devices.size()) return status(2);  // NVML_ERROR_INVALID_ARGUMENT
    if (auto failure = scripted(shared_->state.devices[index], name)) {
      return base::Unexpected(*failure);
    }
    // The offset keeps 0 free as a handle that read() refuses.
    return NvmlDevice{index + 1};
  }
  NvmlResult<NvmlDevice> handle_by_uuid(const std::string& uuid) override {
    return by_text("nvmlDeviceGetHandleByUUID", uuid, &SimNvmlDevice::uuid);
  }
  NvmlResult<NvmlDevice> handle_by_pci_bus_id(const std::string& bus_id) override {
    return by_text("nvmlDeviceGetHandleByPciBusId_v2", bus_id, &SimNvmlDevice::pci_bus_id);
  }
  NvmlResult<std::uint32_t> display_active(NvmlDevice handle) override {
    return read("nvmlDeviceGetDisplayActive", handle,
                [](const SimNvmlDevice& d, const Now&) -> NvmlResult<std::uint32_t> {
                  return d.display_active;
                });
  }
  NvmlResult<std::array<char, kNvmlUuidBufferSize>> uuid(NvmlDevice handle) override {
    return read("nvmlDeviceGetUUID", handle,
                [](const SimNvmlDevice& d,
                   const Now&) -> NvmlResult<std::array<char, kNvmlUuidBufferSize>> {
                  return into_buffer<kNvmlUuidBufferSize>(d.uuid);
                });
  }
  NvmlResult<std::array<char, kNvmlPciBusIdBufferSize>> pci_bus_id(NvmlDevice handle) override {
    return read("nvmlDeviceGetPciInfo_v3", handle,
                [](const SimNvmlDevice& d,
                   const Now&) -> NvmlResult<std::array<char, kNvmlPciBusIdBufferSize>> {
                  return into_buffer<kNvmlPciBusIdBufferSize>(d.pci_bus_id);
                });
  }
  NvmlResult<NvmlMemoryInfo> memory_info(NvmlDevice handle) override {
    return read("nvmlDeviceGetMemoryInfo_v2", handle,
                [](const SimNvmlDevice& d, const Now& now) -> NvmlResult<NvmlMemoryInfo> {
                  // Memory is unsupported only when both parts are missing. With a total and no
                  // series, the answer succeeds with 0 used and the whole total free.
                  if (d.memory_used.empty() && d.memory_total == 0) {
                    return base::Unexpected(NvmlCallFailure{kNvmlErrorNotSupported, {}});
                  }
                  const std::uint64_t used = now.at(d.memory_used).value_or(0);
                  // The subtraction is unsigned, so it is held at zero: a total of 8 with 10 used
                  // gives 0 free instead of a huge number.
                  const std::uint64_t free = d.memory_total > used ? d.memory_total - used : 0;
                  return NvmlMemoryInfo{d.memory_total, 0, free, used};
                });
  }
  NvmlResult<std::uint32_t> max_clock(NvmlDevice handle, std::uint32_t clock_type) override {
    return read("nvmlDeviceGetMaxClockInfo", handle,
                [clock_type](const SimNvmlDevice& d, const Now&) -> NvmlResult<std::uint32_t> {
                  // A maximum of 0 stands for a device without this reading. The check runs inside
                  // read(), so the call is counted and takes its scripted statuses first.
                  if (clock_type != kNvmlClockGraphics || d.max_graphics_clock == 0) {
                    return base::Unexpected(NvmlCallFailure{kNvmlErrorNotSupported, {}});
                  }
                  return d.max_graphics_clock;
                });
  }
  NvmlResult<std::uint32_t> architecture(NvmlDevice handle) override {
    return read("nvmlDeviceGetArchitecture", handle,
                [](const SimNvmlDevice& d, const Now&) -> NvmlResult<std::uint32_t> {
                  return d.architecture;
                });
  }
  NvmlResult<std::uint32_t> gpu_utilization(NvmlDevice handle) override {
    return series("nvmlDeviceGetUtilizationRates", handle, &SimNvmlDevice::utilization);
  }
  NvmlResult<std::uint32_t> encoder_utilization(NvmlDevice handle) override {
    return series("nvmlDeviceGetEncoderUtilization", handle, &SimNvmlDevice::encoder_utilization);
  }
  NvmlResult<std::uint32_t> decoder_utilization(NvmlDevice handle) override {
    return series("nvmlDeviceGetDecoderUtilization", handle, &SimNvmlDevice::decoder_utilization);
  }
  NvmlResult<std::uint32_t> temperature(NvmlDevice handle, std::uint32_t sensor) override {
    // Refused before series() runs: such a call is not counted, uses up no scripted status and
    // gets this answer even before init.
    if (sensor != kNvmlTemperatureGpu) return status(2);
    return series("nvmlDeviceGetTemperature", handle, &SimNvmlDevice::temperature);
  }
  NvmlResult<std::uint32_t> fan_speed_rpm(NvmlDevice handle, std::uint32_t fan) override {
    return read("nvmlDeviceGetFanSpeedRPM", handle,
                [fan](const SimNvmlDevice& d, const Now& now) -> NvmlResult<std::uint32_t> {
                  // A fan inside the list can still be unsupported, when its series is empty;
                  // reading() answers that case.
                  if (fan >= d.fans.size()) {
                    return base::Unexpected(NvmlCallFailure{kNvmlErrorNotSupported, {}});
                  }
                  return now.reading(d.fans[fan]);
                });
  }
  NvmlResult<std::uint32_t> power_usage(NvmlDevice handle) override {
    return series("nvmlDeviceGetPowerUsage", handle, &SimNvmlDevice::power_mw);
  }
  NvmlResult<std::uint32_t> clock(NvmlDevice handle, std::uint32_t clock_type) override {
    // Decided ahead of the shared path, as in temperature(), and unlike max_clock(), where the
    // init check comes first.
    if (clock_type != kNvmlClockGraphics) return status(kNvmlErrorNotSupported);
    return series("nvmlDeviceGetClockInfo", handle, &SimNvmlDevice::graphics_clock);
  }

 private:
  // The second of the machine's monotonic clock a reading is taken at.
  struct Now {
    std::uint64_t second = 0;
    std::optional<std::uint64_t> at(const SimNvmlSeries& values) const {
      if (values.empty()) return std::nullopt;
      // Wraps round the list: for {10, 20, 30}, second 7 gives 7 % 3 = 1 and so 20. The empty
      // check above also keeps the modulo from dividing by zero.
      return values[second % values.size()];
    }
    // Turns an empty series into the not-supported status. Values are stored in 64 bits and
    // answered in 32, so series read this way have to stay below 2^32.
    NvmlResult<std::uint32_t> reading(const SimNvmlSeries& values) const {
      auto value = at(values);
      if (!value) return base::Unexpected(NvmlCallFailure{kNvmlErrorNotSupported, {}});
      return static_cast<std::uint32_t>(*value);
    }
  };

  static base::Unexpected<NvmlCallFailure> status(std::uint32_t code) {
    return base::Unexpected(NvmlCallFailure{code, {}});
  }

  // A missing export, or the library-wide scripted status; counts the call. Under the lock.
  std::optional<NvmlCallFailure> enter(const std::string& name) {
    const auto& missing = shared_->state.missing_functions;
    // A missing export is told by its name with code 0, while the other failures here carry a code
    // and an empty name. Returning before the count keeps `calls` to exported functions.
    if (std::ranges::find(missing, name) != missing.end()) return NvmlCallFailure{0, name};
    ++shared_->counts.calls;
    return take(shared_->state.statuses, name);
  }
  std::optional<NvmlCallFailure> enter_initialized(const std::string& name) {
    // The library-wide script goes first, so its status is used up even while uninitialized. A
    // scripted 0 passes on to the init check and does not bypass it.
    if (auto failure = enter(name)) return failure;
    if (shared_->initialized == 0) return NvmlCallFailure{kUninitialized, {}};
    return std::nullopt;
  }
  // Takes the next scripted status of a function. With {0, 5}, the first call goes on normally,
  // the second fails with 5, and the third finds no entry and goes on normally. The list is
  // changed in place, so the caller must hold the lock.
  static std::optional<NvmlCallFailure> take(std::map<std::string, std::vector<std::uint32_t>>& all,
                                             const std::string& name) {
    auto found = all.find(name);
    if (found == all.end() || found->second.empty()) return std::nullopt;
    const std::uint32_t code = found->second.front();
    found->second.erase(found->second.begin());
    // An emptied entry is dropped, so state() shows only the statuses still to come.
    if (found->second.empty()) all.erase(found);
    if (code == kNvmlSuccess) return std::nullopt;
    return NvmlCallFailure{code, {}};
  }
  static std::optional<NvmlCallFailure> scripted(SimNvmlDevice& device, const std::string& name) {
    return take(device.statuses, name);
  }

  // The path shared by the readings by handle. The lock is held while `answer` runs, because it
  // gets a reference into the live device list; `answer` must not call anything that takes the
  // same mutex, which is not recursive.
  template <class Answer>
  auto read(const char* name, NvmlDevice handle, Answer answer)
      -> decltype(answer(std::declval<const SimNvmlDevice&>(), std::declval<const Now&>())) {
    std::lock_guard lock(shared_->mutex);
    if (auto failure = enter_initialized(name)) return base::Unexpected(*failure);
    auto& devices = shared_->state.devices;
    // Valid handles run from 1 to the device count, so the subtraction below cannot wrap. It is
    // checked at each call because set() may have shortened the list since the handle was given
    // out.
    if (handle == 0 || handle > devices.size()) return status(2);
    SimNvmlDevice& device = devices[handle - 1];
    if (auto failure = scripted(device, name)) return base::Unexpected(*failure);
    const auto since = shared_->clock->mono_now().time_since_epoch();
    // Whole seconds, cut and not rounded: 2.9 s is second 2. A time before the clock's epoch
    // counts as second 0, where the cast alone would make a negative count huge.
    const Now now{static_cast<std::uint64_t>(
        std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since).count()))};
    return answer(device, now);
  }
  NvmlResult<std::uint32_t> series(const char* name, NvmlDevice handle,
                                   SimNvmlSeries SimNvmlDevice::*member) {
    return read(name, handle,
                [member](const SimNvmlDevice& d, const Now& now) { return now.reading(d.*member); });
  }
  // Compares the text exactly, case included, and the first device that matches wins. Only that
  // device's script is touched; a search that finds nothing uses up library-wide statuses at most.
  NvmlResult<NvmlDevice> by_text(const char* name, const std::string& text,
                                 std::string SimNvmlDevice::*member) {
    std::lock_guard lock(shared_->mutex);
    if (auto failure = enter_initialized(name)) return base::Unexpected(*failure);
    // Without this, an empty text would match a device whose field was left empty.
    if (text.empty()) return status(2);
    auto& devices = shared_->state.devices;
    for (std::size_t i = 0; i < devices.size(); ++i) {
      if (devices[i].*member != text) continue;
      if (auto failure = scripted(devices[i], name)) return base::Unexpected(*failure);
      return NvmlDevice{i + 1};
    }
    return status(kNvmlErrorNotFound);
  }

  std::shared_ptr<SimNvml::Shared> shared_;
};

}  // namespace

SimNvml::SimNvml(std::shared_ptr<Faults> faults)
    : faults_(std::move(faults)), shared_(std::make_shared<Shared>()) {}

base::Result<std::unique_ptr<NvmlLibrary>, std::string> SimNvml::load() {
  // The fault is asked for first and wins over the state. After it, load_error wins over
  // `installed`, so a load fails with that text even when the library is marked as installed.
  if (auto fault = faults_->take("nvml.load", "nvml.dll")) {
    return base::Unexpected(loader_text(fault->win32_code()));
  }
  std::lock_guard lock(shared_->mutex);
  if (shared_->state.load_error) return base::Unexpected(*shared_->state.load_error);
  if (!shared_->state.installed) return base::Unexpected(loader_text(kErrorModuleNotFound));
  // Counts successful loads only, so loads less releases is the number of libraries still held.
  ++shared_->counts.loads;
  return std::unique_ptr<NvmlLibrary>(std::make_unique<SimNvmlLibrary>(shared_));
}

// Only the address is kept, so the clock must outlive the facility and the libraries loaded from
// it. Those already loaded move to the new clock at their next reading.
void SimNvml::set_clock(const base::Clock& clock) {
  std::lock_guard lock(shared_->mutex);
  shared_->clock = &clock;
}

// Replaces devices and scripts together, while the init count and the usage counts carry on.
// Handles given out earlier now point at whatever device sits at that position in the new list.
void SimNvml::set(SimNvmlState state) {
  std::lock_guard lock(shared_->mutex);
  shared_->state = std::move(state);
}

SimNvmlState SimNvml::state() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->state;
}

SimNvmlCounts SimNvml::counts() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->counts;
}

}  // namespace pelmor::windows::sim
