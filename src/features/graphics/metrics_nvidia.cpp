/*
 * Samples one NVIDIA GPU through NVML for the live monitor. A job first settles which device to
 * measure and stores its identity for later jobs, then opens the device and takes the readings one
 * by one. A reading that fails is left out unless its error is fatal, which ends the attempt; a
 * lost GPU is retried after a pause. What still fails is mapped to unavailable, transient or
 * backend fault. The stored identity is the state shared between jobs, published by an atomic
 * pointer.
 */
#include "features/graphics/metrics_nvidia.hpp"

#include <algorithm>
#include <chrono>

#include "core/log/format.hpp"
#include "core/log/log.hpp"

namespace pelmor::graphics {
namespace {

using core::GpuMetricsError;
using core::GpuMetricsResponse;
using namespace std::chrono_literals;

constexpr std::string_view kVendor = "NVIDIA";
// Retries after the first attempt, so a GPU that stays lost is tried four times.
constexpr int kMaxLostRetries = 3;

std::uint64_t whole_ms(std::chrono::nanoseconds elapsed) {
  // Fractions are cut off, not rounded: 1.9 ms is logged as 1.
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// Bits of available_metrics.
constexpr std::uint16_t kUsageBit = 1u << 0;
constexpr std::uint16_t kEncodeBit = 1u << 1;
constexpr std::uint16_t kDecodeBit = 1u << 2;
constexpr std::uint16_t kTemperatureBit = 1u << 3;
// Bit 4 is skipped, so a sample with every reading taken here has the mask 0x1EF.
constexpr std::uint16_t kFanBit = 1u << 5;
constexpr std::uint16_t kMemoryBit = 1u << 6;
constexpr std::uint16_t kPowerBit = 1u << 7;
constexpr std::uint16_t kClockBit = 1u << 8;

// What one reading call means for the sample.
enum class Outcome { kFatal, kNotAvailable, kOther };

// Decides whether one failed call spoils the whole sample. Errors that concern the driver, the
// library or the device itself are fatal, since the remaining calls would meet the same trouble.
// The other two outcomes cost just the one reading and differ only in what is logged.
Outcome classify(const NvmlCallError& error) {
  const auto status = error.nvml_status();
  if (!status) return Outcome::kOther;  // a missing export fails only its reading
  switch (*status) {
    case windows::kNvmlErrorNotFound:
    case windows::kNvmlErrorDriverNotLoaded:
    case windows::kNvmlErrorLibraryNotFound:
    case windows::kNvmlErrorFunctionNotFound:
    case windows::kNvmlErrorGpuIsLost:
    case windows::kNvmlErrorResetRequired:
      return Outcome::kFatal;
    case windows::kNvmlErrorNotSupported:
    case windows::kNvmlErrorNoPermission:
    case windows::kNvmlErrorUnknown:
      return Outcome::kNotAvailable;
    default:
      return Outcome::kOther;
  }
}

// The value is unsigned, so only the upper end needs a limit: 104 becomes 100.
float capped_percent(std::uint32_t value) { return std::min(static_cast<float>(value), 100.0f); }

// Marks an error that must end the attempt, so that it can't be mixed up with one that costs a
// single reading.
struct Fatal {
  NvmlCallError error;
};

// Stores the reading or logs why there is none; a fatal error ends the attempt.
template <class T, class Store>
std::optional<Fatal> take_reading(base::Result<T, NvmlCallError> reading, std::string_view label,
                                  Store store) {
  if (reading) {
    // `store` runs on success alone, so a failed reading leaves both its field and its bit unset.
    store(*reading);
    return std::nullopt;
  }
  switch (classify(reading.error())) {
    case Outcome::kFatal:
      return Fatal{std::move(reading.error())};
    case Outcome::kNotAvailable:
      PELMOR_LOG_TRACE(kNvidiaMetricsTarget, "NVML metric not available on this GPU",
                       log::field("label", label));
      break;
    case Outcome::kOther:
      PELMOR_LOG_TRACE(kNvidiaMetricsTarget, "NVML metric unavailable",
                       log::field("err", reading.error().debug()), log::field("label", label));
      break;
  }
  // No value means "go on with the next reading", after a tolerated failure as well as after a
  // success.
  return std::nullopt;
}

template <class T>
base::Result<T, NvmlCallError> checked_metric(windows::NvmlResult<T> result) {
  // Wraps the library's error in the type that classify understands.
  if (!result) return base::Unexpected(NvmlCallError::from(result.error()));
  return std::move(*result);
}

// One attempt at a sample on an open device.
base::Result<GpuMetricsResponse, Fatal> read_sample(const NvidiaDevice& device) {
  windows::NvmlLibrary& nvml = device.nvml();
  const windows::NvmlDevice handle = device.handle;
  GpuMetricsResponse r;
  std::uint16_t bits = 0;
// Contains a return from read_sample: a fatal error drops the readings already taken and leaves
// the function at once. It is undefined again after the last use.
#define PELMOR_NVIDIA_READING(call, label, ...)                              \
  if (auto fatal = take_reading(checked_metric(call), label, __VA_ARGS__)) { \
    return base::Unexpected(std::move(*fatal));                              \
  }
  PELMOR_NVIDIA_READING(nvml.gpu_utilization(handle), "utilization", [&](std::uint32_t v) {
    r.gpu_usage_percent = capped_percent(v);
    bits |= kUsageBit;
  });
  PELMOR_NVIDIA_READING(nvml.encoder_utilization(handle), "encoder_utilization",
                        [&](std::uint32_t v) {
                          r.gpu_encode_usage_percent = capped_percent(v);
                          bits |= kEncodeBit;
                        });
  PELMOR_NVIDIA_READING(nvml.decoder_utilization(handle), "decoder_utilization",
                        [&](std::uint32_t v) {
                          r.gpu_decode_usage_percent = capped_percent(v);
                          bits |= kDecodeBit;
                        });
  PELMOR_NVIDIA_READING(nvml.temperature(handle, windows::kNvmlTemperatureGpu), "temperature",
                        [&](std::uint32_t v) {
                          r.gpu_temperature_celsius = static_cast<float>(v);
                          bits |= kTemperatureBit;
                        });
  // Every fan is asked; the fastest one is the reading.
  for (std::uint32_t fan = 0; fan < 4; ++fan) {
    // Four indices are asked without reading the fan count first; an index that gives a non-fatal
    // error is skipped.
    auto speed = checked_metric(nvml.fan_speed_rpm(handle, fan));
    if (speed) {
      const float rpm = static_cast<float>(*speed);
      // The first speed is stored even when it is 0, so a stopped fan counts as a reading. Speeds
      // of 1200, 1500 and 0 leave 1500.
      if (!r.gpu_fan_speed_rpm || rpm > *r.gpu_fan_speed_rpm) r.gpu_fan_speed_rpm = rpm;
      bits |= kFanBit;
      continue;
    }
    switch (classify(speed.error())) {
      case Outcome::kFatal:
        return base::Unexpected(Fatal{std::move(speed.error())});
      case Outcome::kNotAvailable:
        PELMOR_LOG_TRACE(kNvidiaMetricsTarget, "NVML fan speed metric not available on this GPU",
                         log::field("fan_index", fan));
        // Leaves the switch only; the loop goes on with the next fan.
        break;
      case Outcome::kOther:
        PELMOR_LOG_TRACE(kNvidiaMetricsTarget, "NVML fan speed unavailable",
                         log::field("err", speed.error().debug()), log::field("fan_index", fan));
        break;
    }
  }
  PELMOR_NVIDIA_READING(nvml.memory_info(handle), "memory_usage",
                        [&](const windows::NvmlMemoryInfo& memory) {
                          // Avoids a division by zero; field and bit stay unset as if the call had
                          // failed.
                          if (memory.total == 0) {
                            PELMOR_LOG_TRACE(kNvidiaMetricsTarget, "NVML reported total VRAM as 0",
                                             log::field("label", "memory_usage"));
                            return;
                          }
                          const float share = static_cast<float>(memory.used) /
                                              static_cast<float>(memory.total) * 100.0f;
                          // With 6 GiB used of 8 GiB the share is 75. The clamp holds the result
                          // in range should the library report more used than total.
                          r.gpu_memory_usage_percent = std::clamp(share, 0.0f, 100.0f);
                          bits |= kMemoryBit;
                        });
  PELMOR_NVIDIA_READING(nvml.power_usage(handle), "power_usage", [&](std::uint32_t v) {
    // NVML reports milliwatts: 215500 becomes 215.5 W.
    r.gpu_power_usage_watts = static_cast<float>(v) / 1000.0f;
    bits |= kPowerBit;
  });
  PELMOR_NVIDIA_READING(nvml.clock(handle, windows::kNvmlClockGraphics), "clock_speed",
                        [&](std::uint32_t v) {
                          r.gpu_clock_speed_mhz = static_cast<float>(v);
                          bits |= kClockBit;
                        });
#undef PELMOR_NVIDIA_READING
  r.available_metrics = bits;
  return r;
}

}  // namespace

GpuMetricsError nvidia_init_metrics_error(const NvidiaMetricsInitError& error) {
  const std::string vendor(kVendor);
  if (std::holds_alternative<NvidiaMetricsInitError::NoDevice>(error.value)) {
    return GpuMetricsError::unavailable(vendor, "no NVIDIA device available");
  }
  // NoDevice has been handled above, so the variant is read as an init failure; std::get would
  // throw if it held something else.
  const auto& failure = std::get<NvmlInitFailure>(error.value);
  // A machine without nvml.dll is a machine without NVIDIA: unavailable, so the poll backs off.
  if (failure.kind() != NvmlInitFailure::Kind::kOther || failure.library_not_loaded()) {
    return GpuMetricsError::unavailable(vendor, failure.display());
  }
  return GpuMetricsError::backend_fault(vendor, failure.display());
}

GpuMetricsError nvidia_collect_metrics_error(const NvmlCallError& error) {
  const std::string vendor(kVendor);
  // An error without an NVML status, such as a missing export, becomes 0, matches no case and ends
  // as a backend fault.
  switch (error.nvml_status().value_or(0)) {
    case windows::kNvmlErrorNotSupported:
    case windows::kNvmlErrorDriverNotLoaded:
    case windows::kNvmlErrorLibraryNotFound:
    case windows::kNvmlErrorFunctionNotFound:
      return GpuMetricsError::unavailable(vendor, error.display());
    case windows::kNvmlErrorNotFound:
    case windows::kNvmlErrorGpuIsLost:
    case windows::kNvmlErrorResetRequired:
      // Transient, because a device that is missing, lost or waiting for a reset may answer again
      // on a later poll.
      return GpuMetricsError::transient(vendor, error.display());
    default:
      return GpuMetricsError::backend_fault(vendor, error.display());
  }
}

NvidiaMetrics::NvidiaMetrics(std::shared_ptr<NvmlAccess> nvml) : nvml_(std::move(nvml)) {}

// Frees the identity that init_nvidia_metrics released into the atomic pointer. No job may be
// running by then, as jobs work with that raw pointer.
NvidiaMetrics::~NvidiaMetrics() { delete device_.load(); }

base::Result<const NvidiaDeviceIdentity*, NvidiaMetricsInitError>
NvidiaMetrics::init_nvidia_metrics(const core::MetricJobContext& context) {
  // Once stored, the identity is not replaced, so the pointer stays valid until the destructor.
  // The acquire load makes the fields written before publication visible to this thread.
  if (const NvidiaDeviceIdentity* known = device_.load(std::memory_order_acquire)) return known;
  const base::MonoTime started = context.clock().mono_now();
  auto instance = nvml_->init_nvml();
  if (!instance) {
    PELMOR_LOG_DEBUG(kNvidiaMetricsTarget, "Failed to get shared NVML instance",
                     log::field("err", instance.error().debug()));
    // Failures are not remembered: nothing is stored, so the next job goes through the whole start
    // again.
    return base::Unexpected(NvidiaMetricsInitError{std::move(instance.error())});
  }
  auto index = select_bootstrap_index(**instance);
  if (!index) return base::Unexpected(NvidiaMetricsInitError{NvidiaMetricsInitError::NoDevice{}});
  auto device = nvml_->nvidia_device_by_index(*index);
  if (!device) return base::Unexpected(NvidiaMetricsInitError{NvidiaMetricsInitError::NoDevice{}});
  auto identity = std::make_unique<NvidiaDeviceIdentity>(read_nvidia_device_identity(*device, *index));
  PELMOR_LOG_DEBUG(kNvidiaMetricsTarget, "NVIDIA metrics initialized",
                   log::field("elapsed_ms", whole_ms(context.clock().mono_now() - started)),
                   log::field("device_id", nvidia_device_label(*identity)));
  NvidiaDeviceIdentity* expected = nullptr;
  // Two jobs may arrive here together. The winner gives its identity up to device_; for the loser
  // the exchange writes the stored pointer into `expected`, and its own copy is freed by the
  // unique_ptr.
  if (device_.compare_exchange_strong(expected, identity.get(), std::memory_order_acq_rel)) {
    return identity.release();
  }
  return expected;  // another job stored its identity first
}

base::Result<GpuMetricsResponse, NvmlCallError> NvidiaMetrics::collect_nvidia_metrics(
    const NvidiaDeviceIdentity& identity, const core::MetricJobContext& context) {
  const std::string label = nvidia_device_label(identity);
  // The count rises only after a lost GPU; success and all other errors leave the loop by a
  // return.
  for (int retry = 0;;) {
    const base::MonoTime started = context.clock().mono_now();
    // The device is opened anew on each attempt, so a retry doesn't go on with the handle that was
    // reported lost.
    auto device = nvml_->open_nvidia_bootstrap_device(identity);
    if (!device) {
      PELMOR_LOG_DEBUG(kNvidiaMetricsTarget,
                       "Falling back to bootstrap device index for NVIDIA metrics",
                       log::field("device_id", label));
      // When the device can't be opened by its identity, the index it had at the start is tried,
      // and only if that fails too does the attempt end as not found.
      device = nvml_->nvidia_device_by_index(identity.bootstrap_index);
      if (!device) return base::Unexpected(NvmlCallError::status(windows::kNvmlErrorNotFound));
    }
    auto sample = read_sample(*device);
    if (sample) {
      PELMOR_LOG_DEBUG(
          kNvidiaMetricsTarget, "NVIDIA metrics collected",
          log::field("elapsed_ms", whole_ms(context.clock().mono_now() - started)),
          log::field("device_id", label),
          log::field("gpu_usage", core::debug_optional(sample->gpu_usage_percent)),
          log::field("gpu_temp", core::debug_optional(sample->gpu_temperature_celsius)),
          log::field("available", fmt::format("0x{:03X}", sample->available_metrics)));
      return std::move(*sample);
    }
    NvmlCallError error = std::move(sample.error().error);
    // An error without a status compares unequal here and is returned at once. With a GPU lost on
    // every attempt, the checks see retry 0, 1, 2 and 3: three pauses, 300 ms in all, then the
    // error.
    if (error.nvml_status() != windows::kNvmlErrorGpuIsLost || retry >= kMaxLostRetries) {
      return base::Unexpected(std::move(error));
    }
    ++retry;
    PELMOR_LOG_WARN(kNvidiaMetricsTarget, "GPU lost while collecting NVIDIA metrics, retrying",
                    log::field("retry", retry), log::field("device_id", label));
    // The wait goes through the context, as the clock readings do, and holds up the calling job
    // for its length.
    context.sleep_for(100ms);
  }
}

base::Result<GpuMetricsResponse, GpuMetricsError> NvidiaMetrics::nvidia_metrics_job(
    const core::MetricJobContext& context) {
  auto identity = init_nvidia_metrics(context);
  // Start and collection use different mappings: a missing device at the start is unavailable,
  // while one not found during collection is transient.
  if (!identity) return base::Unexpected(nvidia_init_metrics_error(identity.error()));
  auto sample = collect_nvidia_metrics(**identity, context);
  if (!sample) return base::Unexpected(nvidia_collect_metrics_error(sample.error()));
  return std::move(*sample);
}

core::GpuMetricJob make_nvidia_metrics_job(std::shared_ptr<NvidiaMetrics> metrics) {
  // The job shares ownership of the metrics object, so the stored identity lives from one poll to
  // the next for as long as the job is kept.
  return [metrics = std::move(metrics)](const core::MetricJobContext& context)
             -> base::Result<GpuMetricsResponse, core::SystemError> {
    auto outcome = metrics->nvidia_metrics_job(context);
    if (!outcome) return base::Unexpected(core::SystemError::gpu(std::move(outcome.error())));
    return std::move(*outcome);
  };
}

}  // namespace pelmor::graphics
