/*
 * Reads AMD GPU metrics through ADLX on a dedicated thread and hands them to callers over
 * channels. The first request starts the thread, which picks an adapter, settles its supported
 * metrics, starts tracking and reports its identity. Each request carries its own reply channel,
 * and the thread answers with the newest history sample. After a backend fault from a running
 * runtime the manager joins that thread and tries once more, preferring the adapter it used
 * before. The manager's mutex is held throughout, so its requests run one after another.
 */
#include "features/graphics/amd_runtime.hpp"

#include <algorithm>
#include <exception>
#include <system_error>

#include "core/base/try.hpp"
#include "core/base/utf.hpp"
#include "core/json/text.hpp"
#include "core/log/format.hpp"
#include "core/log/log.hpp"

namespace pelmor::graphics {
namespace {

using windows::AdlxGpuMetric;
using windows::AdlxOut;
using windows::AdlxResult;

// serve() also compares against this text to tell that the thread must end, so the message built
// in take_sample has to keep it at its front.
constexpr const char* kOpenSamplePrefix = "Failed to open latest AMD GPU metrics sample: ";

// What the runtime thread owns after a successful start. Members go in reverse order, so the
// interfaces are released before the session terminates ADLX.
struct AmdRuntimeState {
  std::unique_ptr<windows::AdlxSession> session;
  std::unique_ptr<windows::AdlxGpu> gpu;
  std::unique_ptr<windows::AdlxPerformanceMonitoring> services;
  AmdGpuIdentity identity;
  std::string device;  // amd_device_label(identity)
  AmdMetricAvailability availability;
  std::uint32_t total_vram_mb = 0;
  bool tracking = false;
};

// A start-up failure: an error to report, or nothing when start-up ends without a message.
using StartFailure = std::optional<AmdRuntimeError>;

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// An ADLX text as an owned UTF-8 string; a failed call is no text, a text that is not UTF-8 a
// start-up failure without a message.
base::Result<std::optional<std::string>, StartFailure> owned_text(AdlxOut<std::string> text) {
  if (!text) return std::optional<std::string>();
  if (!base::is_valid_utf8(*text)) return base::Unexpected(StartFailure());
  return std::optional<std::string>(std::move(*text));
}

// A failed call leaves its field empty, with "Unknown" standing in for a name, but a text that is
// not UTF-8 gives up the whole identity and with it the start-up.
base::Result<AmdGpuIdentity, StartFailure> read_identity(windows::AdlxGpu& gpu) {
  AmdGpuIdentity identity;
  if (auto id = gpu.unique_id()) identity.unique_id = *id;
  auto device_id = PELMOR_TRY(owned_text(gpu.device_id()));
  identity.device_id = std::move(device_id);
  auto pnp = PELMOR_TRY(owned_text(gpu.pnp_string()));
  identity.pnp_string = std::move(pnp);
  auto name = PELMOR_TRY(owned_text(gpu.name()));
  identity.name = name.value_or("Unknown");
  return identity;
}

struct Chosen {
  std::unique_ptr<windows::AdlxGpu> gpu;
  AmdGpuIdentity identity;
};

// An adapter matching the preferred identity is taken at once, even after a higher score was seen;
// otherwise the highest score wins. An adapter that cannot be opened or identified ends the search
// with a failure, whatever came before it.
base::Result<std::optional<Chosen>, StartFailure> choose_adapter(
    windows::AdlxGpuList& list, const std::optional<AmdGpuIdentity>& preferred) {
  std::optional<Chosen> best;
  std::int32_t best_score = 0;
  for (std::uint32_t index = 0; index < list.size(); ++index) {
    auto gpu = list.at(index);
    if (!gpu) return base::Unexpected(StartFailure());
    std::unique_ptr<windows::AdlxGpu> adapter = std::move(*gpu);
    auto identity = read_identity(*adapter);
    if (!identity) return base::Unexpected(std::move(identity.error()));
    if (preferred && amd_identity_matches(*identity, identity->unique_id.has_value(), *preferred)) {
      best.reset();
      PELMOR_LOG_DEBUG(kAmdRuntimeTarget, "Selected preferred AMD GPU",
                       log::field("device", amd_device_label(*identity)));
      return std::optional<Chosen>(Chosen{std::move(adapter), std::move(*identity)});
    }
    const std::int32_t score = amd_adapter_score(*adapter, index);
    // The first adapter is taken even with a score of 0, and the strict comparison keeps the
    // earlier of two equal ones.
    if (!best || score > best_score) {
      best = Chosen{std::move(adapter), std::move(*identity)};
      best_score = score;
    }
  }
  return best;
}

// Asked once per start: take_sample relies on these flags for as long as the runtime lives, so a
// query that fails here turns its metric off until the next start.
AmdMetricAvailability settle_availability(windows::AdlxGpuMetricsSupport& support) {
  AmdMetricAvailability a;
  a.usage = read_amd_metric_support("usage", support.is_supported(AdlxGpuMetric::kUsage));
  a.temperature =
      read_amd_metric_support("temperature", support.is_supported(AdlxGpuMetric::kTemperature));
  a.hotspot_temperature = read_amd_metric_support(
      "hotspot_temperature", support.is_supported(AdlxGpuMetric::kHotspotTemperature));
  a.fan_speed =
      read_amd_metric_support("fan_speed", support.is_supported(AdlxGpuMetric::kFanSpeed));
  a.power = read_amd_metric_support("power", support.is_supported(AdlxGpuMetric::kPower));
  a.total_board_power = read_amd_metric_support(
      "total_board_power", support.is_supported(AdlxGpuMetric::kTotalBoardPower));
  a.clock_speed =
      read_amd_metric_support("clock_speed", support.is_supported(AdlxGpuMetric::kClockSpeed));
  a.vram = read_amd_metric_support("vram", support.is_supported(AdlxGpuMetric::kVram));
  return a;
}

// Tracking at the shortest interval and the longest history ADLX allows, from an empty history.
void tune_tracking(AmdRuntimeState& state) {
  // A tuning call may fail without stopping the start-up; the failure is traced and tracking goes
  // on with the setting ADLX has.
  if (auto range = state.services->sampling_interval_range()) {
    const std::int32_t interval = std::max(range->minimum, 1);
    if (const AdlxResult failed = state.services->set_sampling_interval(interval)) {
      PELMOR_LOG_TRACE(kAmdRuntimeTarget, "Failed to set AMD sampling interval",
                       log::field("error", adlx_result_debug(failed)),
                       log::field("interval_ms", interval), log::field("device", state.device));
    }
  }
  if (auto range = state.services->max_history_size_range()) {
    const std::int32_t size = std::max(range->maximum, 1);
    if (const AdlxResult failed = state.services->set_max_history_size(size)) {
      PELMOR_LOG_TRACE(kAmdRuntimeTarget, "Failed to set AMD history size",
                       log::field("error", adlx_result_debug(failed)),
                       log::field("history_size", size), log::field("device", state.device));
    }
  }
  // This runs before start_tracking so that old samples are not served as new ones; the first
  // request can therefore meet an empty history.
  if (const AdlxResult failed = state.services->clear_history()) {
    PELMOR_LOG_TRACE(kAmdRuntimeTarget, "Failed to clear AMD performance history before tracking",
                     log::field("error", adlx_result_debug(failed)),
                     log::field("device", state.device));
  }
}

// Each object is stored in state as soon as it is gained, so after a failure half-way the caller
// can release it with stop_amd_metrics_tracking. The adapter list and the support object stay
// local and are gone before that call ends the session.
base::Result<void, StartFailure> init_amd_metrics_runtime(
    windows::AdlxBackend& backend, const std::optional<AmdGpuIdentity>& preferred,
    AmdRuntimeState& state) {
  const auto unavailable = [](std::string text) {
    return base::Unexpected(StartFailure(AmdRuntimeError::unavailable(std::move(text))));
  };
  auto session = backend.initialize(windows::kAdlxFullVersion);
  if (!session) return unavailable("Failed to initialize ADLX: " + session.error());
  state.session = std::move(*session);
  auto list = state.session->system().gpus();
  if (!list) {
    return unavailable("Failed to enumerate AMD GPUs: " + windows::adlx_result_text(list.error()));
  }
  if ((*list)->size() == 0) return unavailable("No AMD GPUs found");
  auto chosen = choose_adapter(**list, preferred);
  if (!chosen) return base::Unexpected(std::move(chosen.error()));
  if (!*chosen) return unavailable("No AMD GPUs found");
  state.gpu = std::move((*chosen)->gpu);
  state.identity = std::move((*chosen)->identity);
  state.device = amd_device_label(state.identity);
  auto services = state.session->system().performance_monitoring_services();
  if (!services) {
    return unavailable("AMD performance monitoring services unavailable: " +
                       windows::adlx_result_text(services.error()));
  }
  state.services = std::move(*services);
  auto support = state.services->supported_gpu_metrics(*state.gpu);
  if (!support) {
    return unavailable("Failed to query AMD metric support: " +
                       windows::adlx_result_text(support.error()));
  }
  state.availability = settle_availability(**support);
  if (auto total = state.gpu->total_vram()) {
    state.total_vram_mb = *total;
  } else if (auto range = (*support)->vram_range(); range && range->maximum > 0) {
    state.total_vram_mb = static_cast<std::uint32_t>(range->maximum);
  }
  tune_tracking(state);
  if (const AdlxResult failed = state.services->start_tracking()) {
    return unavailable("Failed to start AMD performance metrics tracking: " +
                       windows::adlx_result_text(failed));
  }
  state.tracking = true;
  PELMOR_LOG_DEBUG(kAmdRuntimeTarget, "AMD ADLX runtime initialized",
                   log::field("device", state.device),
                   log::field("availability", state.availability.debug()),
                   log::field("total_vram_mb", state.total_vram_mb));
  return {};
}

float clamp_percent(float value) { return std::clamp(value, 0.0f, 100.0f); }

template <class T>
std::optional<float> optional_metric(std::string_view label, AdlxOut<T> value) {
  if (!value) {
    PELMOR_LOG_TRACE(kAmdRuntimeTarget, "Failed to collect optional AMD metric",
                     log::field("error", adlx_result_debug(value.error())),
                     log::field("label", label));
    return std::nullopt;
  }
  return static_cast<float>(*value);
}

// The newest sample of a non-empty history. ADLX does not say in which order a history list
// holds its samples; a list kept in time order has its newest sample at one end, so the time
// stamps of both ends decide, and the last one counts when they cannot be read. A failure to
// open the last sample is the caller's to report.
windows::AdlxOut<std::unique_ptr<windows::AdlxGpuMetrics>> newest_sample(
    windows::AdlxGpuMetricsList& list, std::uint32_t size) {
  auto last = list.at(size - 1);
  if (!last || size == 1) return last;
  const auto last_stamp = (*last)->time_stamp();
  if (!last_stamp) return last;
  auto first = list.at(0);
  if (!first) return last;
  const auto first_stamp = (*first)->time_stamp();
  // Stamps of 900 at the front and 400 at the back pick the front; equal stamps keep the back.
  if (first_stamp && *first_stamp > *last_stamp) return first;
  return last;
}

// An unreadable or empty history is transient, so the manager keeps the runtime and a later call
// may succeed. A listed sample that cannot be opened is a backend fault, which ends this thread.
// Once a sample is open, a metric that fails is left empty and the rest is still collected.
AmdRuntimeResult take_sample(AmdRuntimeState& state) {
  auto list = state.services->gpu_metrics_history(*state.gpu, 0, 0);
  if (!list) {
    return base::Unexpected(AmdRuntimeError::transient(
        "Failed to collect AMD GPU metrics history: " + windows::adlx_result_text(list.error())));
  }
  const std::uint32_t size = (*list)->size();
  if (size == 0) {
    list->reset();
    return base::Unexpected(
        AmdRuntimeError::transient("AMD metrics history buffer is not primed yet"));
  }
  auto latest = newest_sample(**list, size);
  list->reset();
  if (!latest) {
    return base::Unexpected(AmdRuntimeError::backend_fault(
        kOpenSamplePrefix + windows::adlx_result_text(latest.error())));
  }
  windows::AdlxGpuMetrics& metrics = **latest;
  const AmdMetricAvailability& available = state.availability;
  AmdMetricsSample sample;
  bool power_read = false;
  // Total board power is preferred; power_read stays false when it is unsupported or its read
  // fails, and the plain GPU power is then tried if supported.
  if (available.total_board_power) {
    if (auto watts = metrics.gpu_total_board_power()) {
      sample.power_watts = static_cast<float>(*watts);
      power_read = true;
    } else {
      PELMOR_LOG_TRACE(kAmdRuntimeTarget,
                       "Failed to read AMD total board power, falling back to GPU power",
                       log::field("error", adlx_result_debug(watts.error())),
                       log::field("device", state.device));
    }
  }
  if (!power_read && available.power) {
    sample.power_watts = optional_metric("power", metrics.gpu_power());
  }
  if (available.vram && state.total_vram_mb > 0) {
    if (auto used = metrics.gpu_vram()) {
      // Both values become float before the division, which keeps the fraction: 4096 of 16384
      // gives 25. The clamp caps a reading above the total.
      sample.vram_usage_percent = clamp_percent(static_cast<float>(*used) /
                                                static_cast<float>(state.total_vram_mb) * 100.0f);
    } else {
      PELMOR_LOG_TRACE(kAmdRuntimeTarget, "Failed to read AMD VRAM usage",
                       log::field("error", adlx_result_debug(used.error())),
                       log::field("device", state.device));
    }
  }
  if (available.usage) {
    sample.usage_percent = optional_metric("usage", metrics.gpu_usage());
    if (sample.usage_percent) sample.usage_percent = clamp_percent(*sample.usage_percent);
  }
  if (available.temperature) {
    sample.temperature_celsius = optional_metric("temperature", metrics.gpu_temperature());
  }
  if (available.hotspot_temperature) {
    sample.hotspot_temperature_celsius =
        optional_metric("hotspot_temperature", metrics.gpu_hotspot_temperature());
  }
  if (available.fan_speed) {
    sample.fan_speed_rpm = optional_metric("fan_speed", metrics.gpu_fan_speed());
  }
  if (available.clock_speed) {
    sample.clock_speed_mhz = optional_metric("clock_speed", metrics.gpu_clock_speed());
  }
  latest->reset();
  sample.availability = available;
  return sample;
}

// Also takes a state that start-up left half filled: services is used only while tracking is set,
// and resetting an empty pointer does nothing. The session goes last because the other two come
// from it.
void stop_amd_metrics_tracking(AmdRuntimeState& state) {
  if (state.tracking) {
    if (const AdlxResult failed = state.services->stop_tracking()) {
      PELMOR_LOG_WARN(kAmdRuntimeTarget, "Failed to stop AMD performance metrics tracking",
                      log::field("error", adlx_result_debug(failed)),
                      log::field("device", state.device));
    }
    state.tracking = false;
  }
  state.gpu.reset();
  state.services.reset();
  state.session.reset();
}

void serve(AmdRuntimeState& state, ChannelReceiver<AmdRuntimeManager::Request>& requests) {
  while (auto request = requests.receive()) {
    // A request without a reply channel is the stop signal sent by the handle's destructor.
    if (!request->reply.connected()) return;
    AmdRuntimeResult result = take_sample(state);
    // Worked out before result is moved into the reply. Other failures, such as an empty history,
    // keep the loop going.
    const bool fatal = !result && result.error().message().starts_with(kOpenSamplePrefix);
    request->reply.send(std::move(result));
    request.reset();
    if (fatal) return;
  }
}

void runtime_thread(std::shared_ptr<windows::AdlxBackend> backend,
                    ChannelSender<AmdRuntimeManager::InitMessage> init,
                    ChannelReceiver<AmdRuntimeManager::Request> requests,
                    std::optional<AmdGpuIdentity> preferred) {
  AmdRuntimeState state;
  auto started = init_amd_metrics_runtime(*backend, preferred, state);
  if (!started) {
    stop_amd_metrics_tracking(state);
    // A failure without a message sends nothing; init then closes as the thread returns, and
    // start() reports the closed channel as a backend fault.
    if (started.error()) init.send(base::Unexpected(std::move(*started.error())));
    return;
  }
  if (init.send(state.identity)) serve(state, requests);
  stop_amd_metrics_tracking(state);
}

}  // namespace

std::string AmdMetricAvailability::debug() const {
  return fmt::format(
      "AmdMetricAvailability {{ usage: {}, temperature: {}, hotspot_temperature: {}, "
      "fan_speed: {}, power: {}, total_board_power: {}, clock_speed: {}, vram: {} }}",
      usage, temperature, hotspot_temperature, fan_speed, power, total_board_power, clock_speed,
      vram);
}

// kNames is indexed by the kind's number, so its order must follow the enumerators of Kind.
std::string AmdRuntimeError::debug() const {
  static constexpr std::string_view kNames[] = {"Unavailable", "Transient", "BackendFault"};
  return std::string(kNames[static_cast<std::size_t>(kind_)]) + "(" + json::debug_quoted(message_) + ")";
}

// The first identifier present wins, with the name as the last resort; a unique id of 7 gives
// "UniqueId:7" whatever else is set.
std::string amd_device_label(const AmdGpuIdentity& identity) {
  if (identity.unique_id) return "UniqueId:" + std::to_string(*identity.unique_id);
  if (identity.pnp_string) return "PNP:" + *identity.pnp_string;
  if (identity.device_id) return "DeviceId:" + *identity.device_id;
  return identity.name;
}

std::string adlx_result_debug(windows::AdlxResult result) {
  return "ADLX_RESULT(" + windows::adlx_result_text(result) + ")";
}

bool read_amd_metric_support(std::string_view label, const windows::AdlxOut<bool>& result) {
  if (result) return *result;
  PELMOR_LOG_TRACE(kAmdRuntimeTarget, "Failed to query AMD metric support flag",
                   log::field("error", adlx_result_debug(result.error())),
                   log::field("label", label));
  return false;
}

// A query that fails adds nothing. A discrete, internal adapter with a unique id at index 1 scores
// 50 - 1 + 10 + 5 = 64 and beats an integrated one at index 0 with 0 + 10 + 5 = 15; between
// otherwise equal adapters the index favours the earlier.
std::int32_t amd_adapter_score(windows::AdlxGpu& gpu, std::uint32_t index) {
  std::int32_t score = 0;
  if (auto type = gpu.type(); type && *type == windows::kAdlxGpuTypeDiscrete) score += 50;
  score -= static_cast<std::int32_t>(index);
  if (auto external = gpu.is_external(); external && !*external) score += 10;
  if (gpu.unique_id()) score += 5;
  return score;
}

// One agreeing identifier is enough, and one missing on either side is passed over. Unique ids
// that differ do not end the comparison, so the pnp string or the device id can still match.
bool amd_identity_matches(const AmdGpuIdentity& candidate, bool candidate_has_unique_id,
                          const AmdGpuIdentity& preferred) {
  if (candidate_has_unique_id && preferred.unique_id &&
      candidate.unique_id == preferred.unique_id) {
    return true;
  }
  if (candidate.pnp_string && preferred.pnp_string &&
      ascii_equal_ignoring_case(*candidate.pnp_string, *preferred.pnp_string)) {
    return true;
  }
  return candidate.device_id && preferred.device_id &&
         ascii_equal_ignoring_case(*candidate.device_id, *preferred.device_id);
}

AmdRuntimeManager::Handle::Handle(ChannelSender<Request> sender, AmdGpuIdentity id,
                                  std::thread runtime_thread)
    : requests(std::move(sender)), identity(std::move(id)), thread(std::move(runtime_thread)) {}

// The stop request must precede the join: requests is still alive here, so its channel is open and
// the thread would otherwise go on waiting in receive(). If the thread has already ended, the
// request is dropped and the join returns.
AmdRuntimeManager::Handle::~Handle() {
  requests.send(Request{});
  if (thread.joinable()) thread.join();
}

AmdRuntimeManager::AmdRuntimeManager(std::shared_ptr<windows::AdlxBackend> backend,
                                     AmdThreadNamer namer, AmdThreadStarter starter)
    : backend_(std::move(backend)), namer_(std::move(namer)), starter_(std::move(starter)) {
  if (!starter_) {
    starter_ = [](std::move_only_function<void()> body) { return std::thread(std::move(body)); };
  }
}

AmdRuntimeManager::~AmdRuntimeManager() {
  std::lock_guard lock(mutex_);
  runtime_.reset();
}

// Tells whether a handle is held, not whether its thread still serves. It waits while a sample is
// being taken, because that holds the same mutex.
bool AmdRuntimeManager::running() const {
  std::lock_guard lock(mutex_);
  return runtime_.has_value();
}

std::optional<AmdGpuIdentity> AmdRuntimeManager::preferred() const {
  std::lock_guard lock(mutex_);
  return preferred_;
}

// Needs mutex_ held and no current runtime. It blocks until the new thread reports its identity or
// a failure, and runtime_ and preferred_ change only on success.
base::Result<void, AmdRuntimeError> AmdRuntimeManager::start() {
  std::optional<AmdGpuIdentity> preferred = preferred_;
  auto [init_sender, init_receiver] = make_channel<InitMessage>();
  auto [request_sender, request_receiver] = make_channel<Request>();
  std::thread thread;
  try {
    // The init sender and the request receiver move into the thread, so their channels close when
    // it ends and the manager does not wait on a finished thread.
    thread = starter_([backend = backend_, namer = namer_, init = std::move(init_sender),
                       requests = std::move(request_receiver),
                       preferred = std::move(preferred)]() mutable {
      log::set_thread_name("gpu-amd-adlx");
      if (namer) namer("gpu-amd-adlx");
      runtime_thread(std::move(backend), std::move(init), std::move(requests),
                     std::move(preferred));
    });
  } catch (const std::exception& error) {
    return base::Unexpected(AmdRuntimeError::backend_fault(
        std::string("Failed to spawn AMD ADLX runtime thread: ") + error.what()));
  }
  std::optional<InitMessage> message = init_receiver.receive();
  if (!message) {
    // A std::thread that is still joinable when destroyed terminates the program, so the failure
    // paths join first.
    if (thread.joinable()) thread.join();
    return base::Unexpected(AmdRuntimeError::backend_fault(
        std::string("AMD ADLX runtime initialization channel closed: ") + kChannelReceiveClosed));
  }
  if (!*message) {
    if (thread.joinable()) thread.join();
    return base::Unexpected(std::move(message->error()));
  }
  // The copy comes before the next statement moves the identity away. It outlives the runtime, so
  // a restart looks for the same adapter first.
  preferred_ = **message;
  runtime_.emplace(std::move(request_sender), std::move(**message), std::move(thread));
  return {};
}

AmdRuntimeResult AmdRuntimeManager::run_amd_adlx_runtime() {
  // Held through start, send and receive, so concurrent callers queue here and a slow reply delays
  // them too.
  std::lock_guard lock(mutex_);
  for (int attempt = 0;; ++attempt) {
    if (!runtime_) {
      // A failed start is returned at once, without the second attempt that a fault while sampling
      // gets.
      if (auto started = start(); !started) return base::Unexpected(std::move(started.error()));
    }
    // A fresh channel for each attempt: once the thread drops the request, its only sender is gone
    // and receive() returns empty instead of blocking.
    auto [reply_sender, reply_receiver] = make_channel<AmdRuntimeResult>();
    std::optional<AmdRuntimeResult> result;
    // The send also fails when an earlier call ended with a fatal fault and left the finished
    // thread's handle in place; the fault made here then leads to a restart.
    if (!runtime_->requests.send(Request{std::move(reply_sender)})) {
      result.emplace(base::Unexpected(AmdRuntimeError::backend_fault(
          std::string("AMD ADLX runtime request channel closed: ") + kChannelSendClosed)));
    } else if (auto reply = reply_receiver.receive()) {
      result.emplace(std::move(*reply));
    } else {
      result.emplace(base::Unexpected(AmdRuntimeError::backend_fault(
          std::string("AMD ADLX runtime response channel closed: ") + kChannelReceiveClosed)));
    }
    // Success, transient and unavailable results leave with the runtime kept. A backend fault on
    // attempt 0 goes on to the restart, and on attempt 1 it is returned, which bounds the loop to
    // two rounds.
    if (*result || result->error().kind() != AmdRuntimeError::Kind::kBackendFault || attempt == 1) {
      return std::move(*result);
    }
    PELMOR_LOG_WARN(kAmdRuntimeTarget, "AMD runtime faulted; reinitializing",
                    log::field("error", result->error().debug()));
    // The handle's destructor joins the old thread, so its ADLX session is closed before the next
    // round opens another.
    runtime_.reset();
  }
}

}  // namespace pelmor::graphics
