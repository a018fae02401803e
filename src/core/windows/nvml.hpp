#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "core/base/result.hpp"

namespace pelmor::windows {

// NVML statuses the program tells apart (nvmlReturn_t).
inline constexpr std::uint32_t kNvmlSuccess = 0;
inline constexpr std::uint32_t kNvmlErrorNotSupported = 3;
inline constexpr std::uint32_t kNvmlErrorNoPermission = 4;
inline constexpr std::uint32_t kNvmlErrorNotFound = 6;
inline constexpr std::uint32_t kNvmlErrorDriverNotLoaded = 9;
inline constexpr std::uint32_t kNvmlErrorLibraryNotFound = 12;
inline constexpr std::uint32_t kNvmlErrorFunctionNotFound = 13;
inline constexpr std::uint32_t kNvmlErrorGpuIsLost = 15;
inline constexpr std::uint32_t kNvmlErrorResetRequired = 16;
inline constexpr std::uint32_t kNvmlErrorUnknown = 999;

// NVML_CLOCK_GRAPHICS and NVML_TEMPERATURE_GPU.
inline constexpr std::uint32_t kNvmlClockGraphics = 0;
inline constexpr std::uint32_t kNvmlTemperatureGpu = 0;

// The sizes of the two versioned records; the version words are (version << 24) | size.
inline constexpr std::uint32_t kNvmlMemoryV2Size = 40;
inline constexpr std::uint32_t kNvmlMemoryV2Version = (2u << 24) | kNvmlMemoryV2Size;
inline constexpr std::uint32_t kNvmlFanSpeedInfoV1Size = 12;
inline constexpr std::uint32_t kNvmlFanSpeedInfoV1Version = (1u << 24) | kNvmlFanSpeedInfoV1Size;

// The text buffers NVML fills: the UUID buffer the program hands over, and the bus-ID field of
// the PCI record (NVML_DEVICE_PCI_BUS_ID_BUFFER_SIZE, not the legacy 16-byte one).
inline constexpr std::size_t kNvmlUuidBufferSize = 96;
inline constexpr std::size_t kNvmlPciBusIdBufferSize = 32;

// A device handle as NVML handed it out (nvmlDevice_t).
using NvmlDevice = std::uintptr_t;

// Why one call of the library gave no result: the status the function returned, or the function
// is not exported by the loaded library (the status is then meaningless).
struct NvmlCallFailure {
  std::uint32_t status = 0;
  std::string missing_function;

  bool function_missing() const { return !missing_function.empty(); }
  friend bool operator==(const NvmlCallFailure&, const NvmlCallFailure&) = default;
};

template <class T>
using NvmlResult = base::Result<T, NvmlCallFailure>;

// The members of nvmlMemory_v2_t the program reads.
struct NvmlMemoryInfo {
  std::uint64_t total = 0;
  std::uint64_t reserved = 0;
  std::uint64_t free = 0;
  std::uint64_t used = 0;
};

// One loaded nvml.dll and its functions, resolved by name. Dropping it releases the library
// (it does not call nvmlShutdown). Every call is one NVML function; output records are zeroed
// before each call. Texts come back as the raw buffers NVML filled. Any thread may call at once.
class NvmlLibrary {
 public:
  virtual ~NvmlLibrary() = default;

  virtual NvmlResult<void> init() = 0;      // nvmlInit_v2
  virtual NvmlResult<void> shutdown() = 0;  // nvmlShutdown
  virtual NvmlResult<std::uint32_t> device_count() = 0;                        // _v2
  virtual NvmlResult<NvmlDevice> handle_by_index(std::uint32_t index) = 0;     // _v2
  // The texts are passed NUL-terminated; they must not contain a NUL themselves.
  virtual NvmlResult<NvmlDevice> handle_by_uuid(const std::string& uuid) = 0;
  virtual NvmlResult<NvmlDevice> handle_by_pci_bus_id(const std::string& bus_id) = 0;  // _v2
  // nvmlEnableState_t as NVML wrote it (0 or 1, unless the library misbehaves).
  virtual NvmlResult<std::uint32_t> display_active(NvmlDevice device) = 0;
  virtual NvmlResult<std::array<char, kNvmlUuidBufferSize>> uuid(NvmlDevice device) = 0;
  // The bus-ID field of nvmlDeviceGetPciInfo_v3's record.
  virtual NvmlResult<std::array<char, kNvmlPciBusIdBufferSize>> pci_bus_id(NvmlDevice device) = 0;
  virtual NvmlResult<NvmlMemoryInfo> memory_info(NvmlDevice device) = 0;  // _v2, version word set
  virtual NvmlResult<std::uint32_t> max_clock(NvmlDevice device, std::uint32_t clock_type) = 0;
  // nvmlDeviceArchitecture_t as NVML wrote it.
  virtual NvmlResult<std::uint32_t> architecture(NvmlDevice device) = 0;
  // The `gpu` member of nvmlDeviceGetUtilizationRates's record.
  virtual NvmlResult<std::uint32_t> gpu_utilization(NvmlDevice device) = 0;
  // The utilisation alone; the sampling period NVML also writes is dropped.
  virtual NvmlResult<std::uint32_t> encoder_utilization(NvmlDevice device) = 0;
  virtual NvmlResult<std::uint32_t> decoder_utilization(NvmlDevice device) = 0;
  virtual NvmlResult<std::uint32_t> temperature(NvmlDevice device, std::uint32_t sensor) = 0;
  // nvmlDeviceGetFanSpeedRPM with a version-1 fan record for `fan`: the speed member.
  virtual NvmlResult<std::uint32_t> fan_speed_rpm(NvmlDevice device, std::uint32_t fan) = 0;
  virtual NvmlResult<std::uint32_t> power_usage(NvmlDevice device) = 0;  // milliwatts
  virtual NvmlResult<std::uint32_t> clock(NvmlDevice device, std::uint32_t clock_type) = 0;
};

// NVIDIA's management library, loaded at run time.
class Nvml {
 public:
  virtual ~Nvml() = default;

  // Loads nvml.dll from the system folder only: the program runs elevated, so a copy planted in
  // the working folder or on PATH must never be the one that runs. The loader's text on failure.
  virtual base::Result<std::unique_ptr<NvmlLibrary>, std::string> load() = 0;
};

}  // namespace pelmor::windows
