#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/base/result.hpp"
#include "core/windows/adlx.hpp"
#include "features/graphics/amd_channel.hpp"

// The AMD readings: one thread, "gpu-amd-adlx", owns ADLX for its whole life. It opens the
// library, chooses one adapter, starts ADLX's background tracking of it and then answers sample
// requests from the newest buffered sample. ADLX interfaces never leave that thread; only owned
// values cross in the channels.
namespace pelmor::graphics {

inline constexpr std::string_view kAmdRuntimeTarget =
    "pelmor::features::system::graphics::amd::native";

// One adapter as ADLX names it. The texts are owned copies.
struct AmdGpuIdentity {
  std::string name;  // "Unknown" when the call failed
  std::optional<std::string> device_id;
  std::optional<std::string> pnp_string;
  std::optional<std::int32_t> unique_id;
  friend bool operator==(const AmdGpuIdentity&, const AmdGpuIdentity&) = default;
};

// Which metrics the chosen adapter supports, settled once per start of the runtime.
struct AmdMetricAvailability {
  bool usage = false;
  bool temperature = false;
  bool hotspot_temperature = false;
  bool fan_speed = false;
  bool power = false;
  bool total_board_power = false;
  bool clock_speed = false;
  bool vram = false;
  friend bool operator==(const AmdMetricAvailability&, const AmdMetricAvailability&) = default;

  // "AmdMetricAvailability { usage: true, temperature: false, ... }".
  std::string debug() const;
};

// One reading.
struct AmdMetricsSample {
  std::optional<float> usage_percent;  // 0…100
  std::optional<float> temperature_celsius;
  std::optional<float> hotspot_temperature_celsius;
  std::optional<float> fan_speed_rpm;
  std::optional<float> power_watts;  // total board power, else GPU power
  std::optional<float> clock_speed_mhz;
  std::optional<float> vram_usage_percent;  // 0…100
  AmdMetricAvailability availability;
  friend bool operator==(const AmdMetricsSample&, const AmdMetricsSample&) = default;
};

class AmdRuntimeError {
 public:
  enum class Kind : std::uint8_t { kUnavailable, kTransient, kBackendFault };

  AmdRuntimeError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  static AmdRuntimeError unavailable(std::string message) {
    return {Kind::kUnavailable, std::move(message)};
  }
  static AmdRuntimeError transient(std::string message) {
    return {Kind::kTransient, std::move(message)};
  }
  static AmdRuntimeError backend_fault(std::string message) {
    return {Kind::kBackendFault, std::move(message)};
  }

  Kind kind() const { return kind_; }
  const std::string& message() const& { return message_; }
  std::string message() && { return std::move(message_); }

  // `BackendFault("text with \"escapes\"")`.
  std::string debug() const;

  friend bool operator==(const AmdRuntimeError&, const AmdRuntimeError&) = default;

 private:
  Kind kind_;
  std::string message_;
};

using AmdRuntimeResult = base::Result<AmdMetricsSample, AmdRuntimeError>;

// What log events show as `device`: "UniqueId:7", else "PNP:…", else "DeviceId:…", else the name.
std::string amd_device_label(const AmdGpuIdentity& identity);

// "ADLX_RESULT(The item is not found)".
std::string adlx_result_debug(windows::AdlxResult result);

// One support flag: what ADLX said, or false (logged at TRACE) when the query failed.
bool read_amd_metric_support(std::string_view label, const windows::AdlxOut<bool>& result);

// The score of an adapter when no preferred one matches: 50 for a discrete adapter, minus its
// index, 10 for an internal one, 5 when it has a unique id.
std::int32_t amd_adapter_score(windows::AdlxGpu& gpu, std::uint32_t index);

// A preferred adapter matches by unique id, else by PNP string, else by device id (the texts
// compared without regard to ASCII case).
bool amd_identity_matches(const AmdGpuIdentity& candidate, bool candidate_has_unique_id,
                          const AmdGpuIdentity& preferred);

// Names the calling thread.
using AmdThreadNamer = std::function<void(const std::string&)>;
// Starts a thread that runs `body`; throws std::system_error when none can start.
using AmdThreadStarter = std::function<std::thread(std::move_only_function<void()>)>;

// The requesting side: starts the runtime thread when none runs, asks it for one reading, and on
// a backend fault restarts it once. It remembers the adapter the last successful start chose,
// so a restart measures the same adapter even when the adapters' order changed. Calls are
// served one at a time; a call blocks until the runtime answers. Dropping the manager stops the
// runtime and waits for its thread.
class AmdRuntimeManager {
 public:
  // `backend` must outlive every runtime thread, which the manager's destructor waits for.
  explicit AmdRuntimeManager(std::shared_ptr<windows::AdlxBackend> backend,
                             AmdThreadNamer namer = {}, AmdThreadStarter starter = {});
  ~AmdRuntimeManager();
  AmdRuntimeManager(const AmdRuntimeManager&) = delete;
  AmdRuntimeManager& operator=(const AmdRuntimeManager&) = delete;

  AmdRuntimeResult run_amd_adlx_runtime();

  // For tests: whether a runtime thread is serving, and the preferred adapter.
  bool running() const;
  std::optional<AmdGpuIdentity> preferred() const;

  struct Request;
  using InitMessage = base::Result<AmdGpuIdentity, AmdRuntimeError>;

 private:
  struct Handle {
    ChannelSender<Request> requests;
    AmdGpuIdentity identity;
    std::thread thread;
    Handle(ChannelSender<Request> sender, AmdGpuIdentity id, std::thread runtime_thread);
    ~Handle();
  };

  base::Result<void, AmdRuntimeError> start();

  std::shared_ptr<windows::AdlxBackend> backend_;
  AmdThreadNamer namer_;
  AmdThreadStarter starter_;
  mutable std::mutex mutex_;
  std::optional<Handle> runtime_;
  std::optional<AmdGpuIdentity> preferred_;
};

struct AmdRuntimeManager::Request {
  // Not connected for Shutdown; otherwise a Sample whose answer goes here. A plain sender
  // rather than an optional one: g++ 12 at -O3 takes the engaged flag of an optional moved out
  // of the channel's queue for a read of the sender before it is set.
  ChannelSender<AmdRuntimeResult> reply;
};

}  // namespace pelmor::graphics
