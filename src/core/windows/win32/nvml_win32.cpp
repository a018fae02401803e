#include <windows.h>

#include <cstring>

#include "core/log/format.hpp"
#include "core/windows/nvml.hpp"
#include "core/windows/win32/win32_facilities.hpp"
#include "core/windows/windows_error.hpp"

namespace pelmor::windows::win32 {
namespace {

// The records and signatures of NVML's public interface that the program calls.
using NvmlReturn = int;
using NvmlDeviceHandle = void*;

struct NvmlMemoryV2 {
  unsigned int version;
  unsigned long long total;
  unsigned long long reserved;
  unsigned long long free;
  unsigned long long used;
};
static_assert(sizeof(NvmlMemoryV2) == kNvmlMemoryV2Size);
static_assert(kNvmlMemoryV2Version == 0x2000028);

struct NvmlFanSpeedInfoV1 {
  unsigned int version;
  unsigned int fan;
  unsigned int speed;
};
static_assert(sizeof(NvmlFanSpeedInfoV1) == kNvmlFanSpeedInfoV1Size);
static_assert(kNvmlFanSpeedInfoV1Version == 0x100000c);

struct NvmlUtilization {
  unsigned int gpu;
  unsigned int memory;
};

struct NvmlPciInfoV3 {
  char bus_id_legacy[16];
  unsigned int domain;
  unsigned int bus;
  unsigned int device;
  unsigned int pci_device_id;
  unsigned int pci_sub_system_id;
  char bus_id[kNvmlPciBusIdBufferSize];
};
static_assert(sizeof(NvmlPciInfoV3) == 68);

using InitFn = NvmlReturn (*)();
using CountFn = NvmlReturn (*)(unsigned int*);
using ByIndexFn = NvmlReturn (*)(unsigned int, NvmlDeviceHandle*);
using ByTextFn = NvmlReturn (*)(const char*, NvmlDeviceHandle*);
using UintFn = NvmlReturn (*)(NvmlDeviceHandle, unsigned int*);
using UintOfTypeFn = NvmlReturn (*)(NvmlDeviceHandle, int, unsigned int*);
using UuidFn = NvmlReturn (*)(NvmlDeviceHandle, char*, unsigned int);
using PciFn = NvmlReturn (*)(NvmlDeviceHandle, NvmlPciInfoV3*);
using MemoryFn = NvmlReturn (*)(NvmlDeviceHandle, NvmlMemoryV2*);
using UtilizationFn = NvmlReturn (*)(NvmlDeviceHandle, NvmlUtilization*);
using CodecFn = NvmlReturn (*)(NvmlDeviceHandle, unsigned int*, unsigned int*);
using FanFn = NvmlReturn (*)(NvmlDeviceHandle, NvmlFanSpeedInfoV1*);

// One exported function: its name, and its address when the library has it.
// Every call below takes NVML's result first and reads the outputs after it: the order in which
// a call's arguments are evaluated is unspecified.
template <class Fn>
struct Function {
  const char* name;
  Fn address = nullptr;
};

NvmlCallFailure missing(const char* name) { return NvmlCallFailure{0, name}; }

NvmlDeviceHandle to_handle(NvmlDevice device) { return reinterpret_cast<NvmlDeviceHandle>(device); }

class Win32NvmlLibrary final : public NvmlLibrary {
 public:
  explicit Win32NvmlLibrary(HMODULE module) : module_(module) {
    resolve(init_);
    resolve(shutdown_);
    resolve(count_);
    resolve(by_index_);
    resolve(by_uuid_);
    resolve(by_bus_id_);
    resolve(display_active_);
    resolve(uuid_);
    resolve(pci_);
    resolve(memory_);
    resolve(max_clock_);
    resolve(architecture_);
    resolve(utilization_);
    resolve(encoder_);
    resolve(decoder_);
    resolve(temperature_);
    resolve(fan_);
    resolve(power_);
    resolve(clock_);
  }
  ~Win32NvmlLibrary() override { FreeLibrary(module_); }
  Win32NvmlLibrary(const Win32NvmlLibrary&) = delete;
  Win32NvmlLibrary& operator=(const Win32NvmlLibrary&) = delete;

  NvmlResult<void> init() override {
    if (!init_.address) return base::Unexpected(missing(init_.name));
    return status(init_.address());
  }
  NvmlResult<void> shutdown() override {
    if (!shutdown_.address) return base::Unexpected(missing(shutdown_.name));
    return status(shutdown_.address());
  }
  NvmlResult<std::uint32_t> device_count() override {
    if (!count_.address) return base::Unexpected(missing(count_.name));
    unsigned int count = 0;
    const NvmlReturn result = count_.address(&count);
    return value(result, std::uint32_t{count});
  }
  NvmlResult<NvmlDevice> handle_by_index(std::uint32_t index) override {
    if (!by_index_.address) return base::Unexpected(missing(by_index_.name));
    NvmlDeviceHandle handle = nullptr;
    const NvmlReturn result = by_index_.address(index, &handle);
    return device(result, handle);
  }
  NvmlResult<NvmlDevice> handle_by_uuid(const std::string& uuid) override {
    return by_text(by_uuid_, uuid);
  }
  NvmlResult<NvmlDevice> handle_by_pci_bus_id(const std::string& bus_id) override {
    return by_text(by_bus_id_, bus_id);
  }
  NvmlResult<std::uint32_t> display_active(NvmlDevice device) override {
    if (!display_active_.address) return base::Unexpected(missing(display_active_.name));
    // nvmlEnableState_t is an enumeration; NVML writes it as an int.
    unsigned int state = 0;
    const NvmlReturn result = display_active_.address(to_handle(device), &state);
    return value(result, std::uint32_t{state});
  }
  NvmlResult<std::array<char, kNvmlUuidBufferSize>> uuid(NvmlDevice device) override {
    if (!uuid_.address) return base::Unexpected(missing(uuid_.name));
    std::array<char, kNvmlUuidBufferSize> buffer{};
    const NvmlReturn result =
        uuid_.address(to_handle(device), buffer.data(), static_cast<unsigned int>(buffer.size()));
    return value(result, buffer);
  }
  NvmlResult<std::array<char, kNvmlPciBusIdBufferSize>> pci_bus_id(NvmlDevice device) override {
    if (!pci_.address) return base::Unexpected(missing(pci_.name));
    NvmlPciInfoV3 info{};
    const NvmlReturn result = pci_.address(to_handle(device), &info);
    std::array<char, kNvmlPciBusIdBufferSize> bus_id{};
    std::memcpy(bus_id.data(), info.bus_id, bus_id.size());
    return value(result, bus_id);
  }
  NvmlResult<NvmlMemoryInfo> memory_info(NvmlDevice device) override {
    if (!memory_.address) return base::Unexpected(missing(memory_.name));
    NvmlMemoryV2 memory{};
    memory.version = kNvmlMemoryV2Version;
    const NvmlReturn result = memory_.address(to_handle(device), &memory);
    return value(result, NvmlMemoryInfo{memory.total, memory.reserved, memory.free, memory.used});
  }
  NvmlResult<std::uint32_t> max_clock(NvmlDevice device, std::uint32_t clock_type) override {
    return of_type(max_clock_, device, clock_type);
  }
  NvmlResult<std::uint32_t> architecture(NvmlDevice device) override {
    return plain(architecture_, device);
  }
  NvmlResult<std::uint32_t> gpu_utilization(NvmlDevice device) override {
    if (!utilization_.address) return base::Unexpected(missing(utilization_.name));
    NvmlUtilization rates{};
    const NvmlReturn result = utilization_.address(to_handle(device), &rates);
    return value(result, std::uint32_t{rates.gpu});
  }
  NvmlResult<std::uint32_t> encoder_utilization(NvmlDevice device) override {
    return codec(encoder_, device);
  }
  NvmlResult<std::uint32_t> decoder_utilization(NvmlDevice device) override {
    return codec(decoder_, device);
  }
  NvmlResult<std::uint32_t> temperature(NvmlDevice device, std::uint32_t sensor) override {
    return of_type(temperature_, device, sensor);
  }
  NvmlResult<std::uint32_t> fan_speed_rpm(NvmlDevice device, std::uint32_t fan) override {
    if (!fan_.address) return base::Unexpected(missing(fan_.name));
    NvmlFanSpeedInfoV1 info{};
    info.version = kNvmlFanSpeedInfoV1Version;
    info.fan = fan;
    const NvmlReturn result = fan_.address(to_handle(device), &info);
    return value(result, std::uint32_t{info.speed});
  }
  NvmlResult<std::uint32_t> power_usage(NvmlDevice device) override {
    return plain(power_, device);
  }
  NvmlResult<std::uint32_t> clock(NvmlDevice device, std::uint32_t clock_type) override {
    return of_type(clock_, device, clock_type);
  }

 private:
  template <class Fn>
  void resolve(Function<Fn>& function) {
    function.address = reinterpret_cast<Fn>(
        reinterpret_cast<void*>(GetProcAddress(module_, function.name)));
  }

  static NvmlResult<void> status(NvmlReturn result) {
    if (result == 0) return {};
    return base::Unexpected(NvmlCallFailure{static_cast<std::uint32_t>(result), {}});
  }
  template <class T>
  static NvmlResult<T> value(NvmlReturn result, T out) {
    if (result != 0) return base::Unexpected(NvmlCallFailure{static_cast<std::uint32_t>(result), {}});
    return out;
  }
  static NvmlResult<NvmlDevice> device(NvmlReturn result, NvmlDeviceHandle handle) {
    return value(result, reinterpret_cast<NvmlDevice>(handle));
  }
  NvmlResult<NvmlDevice> by_text(const Function<ByTextFn>& function, const std::string& text) {
    if (!function.address) return base::Unexpected(missing(function.name));
    NvmlDeviceHandle handle = nullptr;
    const NvmlReturn result = function.address(text.c_str(), &handle);
    return device(result, handle);
  }
  NvmlResult<std::uint32_t> plain(const Function<UintFn>& function, NvmlDevice device) {
    if (!function.address) return base::Unexpected(missing(function.name));
    unsigned int out = 0;
    const NvmlReturn result = function.address(to_handle(device), &out);
    return value(result, std::uint32_t{out});
  }
  NvmlResult<std::uint32_t> of_type(const Function<UintOfTypeFn>& function, NvmlDevice device,
                                    std::uint32_t type) {
    if (!function.address) return base::Unexpected(missing(function.name));
    unsigned int out = 0;
    const NvmlReturn result = function.address(to_handle(device), static_cast<int>(type), &out);
    return value(result, std::uint32_t{out});
  }
  NvmlResult<std::uint32_t> codec(const Function<CodecFn>& function, NvmlDevice device) {
    if (!function.address) return base::Unexpected(missing(function.name));
    unsigned int utilization = 0;
    unsigned int period_us = 0;
    const NvmlReturn result = function.address(to_handle(device), &utilization, &period_us);
    return value(result, std::uint32_t{utilization});
  }

  HMODULE module_;
  Function<InitFn> init_{"nvmlInit_v2"};
  Function<InitFn> shutdown_{"nvmlShutdown"};
  Function<CountFn> count_{"nvmlDeviceGetCount_v2"};
  Function<ByIndexFn> by_index_{"nvmlDeviceGetHandleByIndex_v2"};
  Function<ByTextFn> by_uuid_{"nvmlDeviceGetHandleByUUID"};
  Function<ByTextFn> by_bus_id_{"nvmlDeviceGetHandleByPciBusId_v2"};
  Function<UintFn> display_active_{"nvmlDeviceGetDisplayActive"};
  Function<UuidFn> uuid_{"nvmlDeviceGetUUID"};
  Function<PciFn> pci_{"nvmlDeviceGetPciInfo_v3"};
  Function<MemoryFn> memory_{"nvmlDeviceGetMemoryInfo_v2"};
  Function<UintOfTypeFn> max_clock_{"nvmlDeviceGetMaxClockInfo"};
  Function<UintFn> architecture_{"nvmlDeviceGetArchitecture"};
  Function<UtilizationFn> utilization_{"nvmlDeviceGetUtilizationRates"};
  Function<CodecFn> encoder_{"nvmlDeviceGetEncoderUtilization"};
  Function<CodecFn> decoder_{"nvmlDeviceGetDecoderUtilization"};
  Function<UintOfTypeFn> temperature_{"nvmlDeviceGetTemperature"};
  Function<FanFn> fan_{"nvmlDeviceGetFanSpeedRPM"};
  Function<UintFn> power_{"nvmlDeviceGetPowerUsage"};
  Function<UintOfTypeFn> clock_{"nvmlDeviceGetClockInfo"};
};

class Win32Nvml final : public Nvml {
 public:
  base::Result<std::unique_ptr<NvmlLibrary>, std::string> load() override {
    // Only the system folder: a DLL planted beside the program or on PATH would run elevated.
    HMODULE module = LoadLibraryExW(L"nvml.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) {
      const DWORD code = GetLastError();
      return base::Unexpected(fmt::format("Failed to load nvml.dll: {} (error {})",
                                          system_message(code), code));
    }
    return std::unique_ptr<NvmlLibrary>(std::make_unique<Win32NvmlLibrary>(module));
  }
};

}  // namespace

std::unique_ptr<Nvml> make_nvml() { return std::make_unique<Win32Nvml>(); }

}  // namespace pelmor::windows::win32
