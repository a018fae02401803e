// A stand-in amdadlx64.dll for the tests, laid out as the real library's interfaces are, with
// up to three AMD adapters scripted through the environment variable PELMOR_FAKE_ADLX of the
// loading process, read at each ADLXInitialize ("fail" at every call). Items, separated by commas:
//   "order=BA"       the adapters in list order, from A (Radeon RX 7800 XT, discrete, unique id
//                    256), B (Radeon 780M, integrated, 3) and C (Radeon RX 7900 XTX, discrete,
//                    512); "order=none" for no adapter; A alone when absent
//   "unsupported=hotspot_temperature+total_board_power"  metrics every adapter lacks
//   "fail=history:9+start:12"  calls that answer the code: init, get_gpus, gpu_at, services,
//                    support, total_vram, start, history, metrics_at, metrics_at_once (only
//                    the first time in the process), board_power
//   "newest_first=1" history lists hold the newest sample first; "empty_history=1" they are empty
//   "vram_range_max=8192"  the maximum GetGPUVRAMRange answers
// A failing ADLXInitialize with code 1 or 2 still hands out the system, as a library that takes
// them for success would. Every history holds three samples a second apart; only the newest
// carries the adapter's readings. fake_adlx_counts reports the references and calls it saw.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/windows/win32/adlx_abi.hpp"
#include "fake_adlx_counts.hpp"

namespace {

namespace abi = pelmor::windows::win32::adlx_abi;

constexpr abi::Result kTerminated = 7;
constexpr abi::Result kUnknownInterface = 6;
constexpr std::int64_t kFirstStampMs = 1'700'000'000'000;

struct Adapter {
  const char* name;
  std::int32_t unique_id;
  const char* device_id;
  const char* pnp;
  std::int32_t type;
  std::uint32_t vram_mb;
  double usage, temperature, hotspot, power, board_power;
  std::int32_t fan, clock, vram_used;
};

constexpr Adapter kAdapters[] = {
    {"AMD Radeon RX 7800 XT", 256, "747E", "PCI\\VEN_1002&DEV_747E&SUBSYS_0E3E1002&REV_C8", 2,
     16384, 37.5, 58.0, 71.0, 190.5, 232.0, 1320, 2430, 4096},
    {"AMD Radeon 780M", 3, "15BF", "PCI\\VEN_1002&DEV_15BF&SUBSYS_0B4B1043&REV_C4", 1, 2048,
     5.0, 45.0, 50.0, 12.0, 15.0, 0, 800, 256},
    {"AMD Radeon RX 7900 XTX", 512, "744C", "PCI\\VEN_1002&DEV_744C&SUBSYS_0E3B1002&REV_C8", 2,
     24576, 80.0, 66.0, 88.0, 300.0, 340.0, 1800, 2500, 12288},
};

// The program's metric labels, in the order of the support slots below.
enum Metric { kUsage, kClock, kTemperature, kHotspot, kPower, kBoardPower, kFan, kVram, kMetrics };
constexpr const char* kMetricLabels[kMetrics] = {
    "usage", "clock_speed", "temperature", "hotspot_temperature",
    "power", "total_board_power", "fan_speed", "vram"};

struct Script {
  std::string order = "A";
  bool supported[kMetrics] = {true, true, true, true, true, true, true, true};
  bool newest_first = false;
  bool empty_history = false;
  std::int32_t vram_range_max = 0;
};

Script g_script;
FakeAdlxCounts g_counts{};
bool g_initialized = false;
bool g_metrics_at_failed_once = false;
std::int32_t g_tracking = 0;

std::string script_text() {
  char text[512] = {};
  if (GetEnvironmentVariableA("PELMOR_FAKE_ADLX", text, sizeof text) == 0) return {};
  return text;
}

std::string item(const std::string& text, const std::string& key) {
  const std::string wanted = key + "=";
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find(',', at);
    if (end == std::string::npos) end = text.size();
    const std::string part = text.substr(at, end - at);
    if (part.rfind(wanted, 0) == 0) return part.substr(wanted.size());
    at = end + 1;
  }
  return {};
}

Script read_script() {
  const std::string text = script_text();
  Script script;
  if (const std::string order = item(text, "order"); !order.empty()) {
    script.order = order == "none" ? "" : order;
  }
  const std::string unsupported = "+" + item(text, "unsupported") + "+";
  for (int metric = 0; metric < kMetrics; ++metric) {
    if (unsupported.find("+" + std::string(kMetricLabels[metric]) + "+") != std::string::npos) {
      script.supported[metric] = false;
    }
  }
  script.newest_first = item(text, "newest_first") == "1";
  script.empty_history = item(text, "empty_history") == "1";
  script.vram_range_max = std::atoi(item(text, "vram_range_max").c_str());
  return script;
}

// The code a call is scripted to fail with, 0 when it is not.
// Read at every call, so a test can make a running session fail.
abi::Result failure(const char* call) {
  const std::string fail = "+" + item(script_text(), "fail") + "+";
  const std::string wanted = "+" + std::string(call) + ":";
  const std::size_t at = fail.find(wanted);
  if (at == std::string::npos) return abi::kOk;
  return std::atoi(fail.c_str() + at + wanted.size());
}

// Every interface object: its table first, as the caller sees it, then its references. Objects
// are never freed, so a release too many is counted rather than a crash.
template <class Interface>
struct Object {
  Interface face;
  LONG refs;
};

template <class Fake, class Interface>
Fake* self_of(Interface* face) {
  return reinterpret_cast<Fake*>(face);
}

bool live_call() {
  if (g_initialized) return true;
  ++g_counts.calls_after_terminate;
  return false;
}

template <class Fake, class Interface>
abi::Long acquire(Interface* face) noexcept {
  Fake* self = self_of<Fake>(face);
  live_call();
  ++g_counts.acquires;
  return ++self->refs;
}

template <class Fake, class Interface>
abi::Long release(Interface* face) noexcept {
  Fake* self = self_of<Fake>(face);
  live_call();
  if (self->refs <= 0) {
    ++g_counts.over_releases;
    return 0;
  }
  ++g_counts.releases;
  return --self->refs;
}

template <class Interface>
abi::Result query_interface(Interface*, const wchar_t*, void** out) noexcept {
  if (out != nullptr) *out = nullptr;
  return kUnknownInterface;
}

template <class Fake>
Fake* make() {
  auto* made = new Fake{};
  made->refs = 1;
  ++g_counts.created;
  return made;
}

// ----- IADLXGPU

struct FakeGpu {
  abi::Gpu face;
  LONG refs;
  const Adapter* adapter;
};

template <const char* Adapter::*Field>
abi::Result gpu_text(abi::Gpu* gpu, const char** out) noexcept {
  *out = nullptr;
  if (!live_call()) return kTerminated;
  *out = self_of<FakeGpu>(gpu)->adapter->*Field;
  return abi::kOk;
}

abi::Result gpu_type(abi::Gpu* gpu, std::int32_t* out) noexcept {
  if (!live_call()) return kTerminated;
  *out = self_of<FakeGpu>(gpu)->adapter->type;
  return abi::kOk;
}

abi::Result gpu_external(abi::Gpu*, abi::Bool* out) noexcept {
  if (!live_call()) return kTerminated;
  *out = false;
  return abi::kOk;
}

abi::Result gpu_vram(abi::Gpu* gpu, std::uint32_t* out) noexcept {
  if (!live_call()) return kTerminated;
  if (const abi::Result failed = failure("total_vram")) return failed;
  *out = self_of<FakeGpu>(gpu)->adapter->vram_mb;
  return abi::kOk;
}

abi::Result gpu_unique_id(abi::Gpu* gpu, std::int32_t* out) noexcept {
  if (!live_call()) return kTerminated;
  *out = self_of<FakeGpu>(gpu)->adapter->unique_id;
  return abi::kOk;
}

constexpr abi::GpuVtbl kGpuVtbl = {
    .Acquire = acquire<FakeGpu, abi::Gpu>,
    .Release = release<FakeGpu, abi::Gpu>,
    .QueryInterface = query_interface<abi::Gpu>,
    .Type = gpu_type,
    .IsExternal = gpu_external,
    .Name = gpu_text<&Adapter::name>,
    .PNPString = gpu_text<&Adapter::pnp>,
    .TotalVRAM = gpu_vram,
    .DeviceId = gpu_text<&Adapter::device_id>,
    .UniqueId = gpu_unique_id,
};

// The adapter of an interface argument, which must be one of this library's live adapters.
const Adapter* adapter_of(abi::Gpu* gpu) {
  if (gpu == nullptr || gpu->vtbl != &kGpuVtbl || self_of<FakeGpu>(gpu)->refs <= 0) {
    ++g_counts.foreign_arguments;
    return nullptr;
  }
  return self_of<FakeGpu>(gpu)->adapter;
}

FakeGpu* make_gpu(const Adapter* adapter) {
  FakeGpu* gpu = make<FakeGpu>();
  gpu->face.vtbl = &kGpuVtbl;
  gpu->adapter = adapter;
  return gpu;
}

// ----- IADLXGPUList

struct FakeGpuList {
  abi::GpuList face;
  LONG refs;
  std::string order;
};

std::uint32_t gpu_list_size(abi::GpuList* list) noexcept {
  live_call();
  return static_cast<std::uint32_t>(self_of<FakeGpuList>(list)->order.size());
}

abi::Result gpu_list_at(abi::GpuList* list, std::uint32_t index, abi::Gpu** out) noexcept {
  *out = nullptr;
  if (!live_call()) return kTerminated;
  const std::string& order = self_of<FakeGpuList>(list)->order;
  if (index >= order.size()) return abi::kInvalidArgs;
  if (const abi::Result failed = failure("gpu_at")) return failed;
  *out = &make_gpu(&kAdapters[order[index] - 'A'])->face;
  return abi::kOk;
}

constexpr abi::GpuListVtbl kGpuListVtbl = {
    .Acquire = acquire<FakeGpuList, abi::GpuList>,
    .Release = release<FakeGpuList, abi::GpuList>,
    .QueryInterface = query_interface<abi::GpuList>,
    .Size = gpu_list_size,
    .At = gpu_list_at,
};

// ----- IADLXGPUMetrics and its list

struct FakeMetrics {
  abi::GpuMetrics face;
  LONG refs;
  const Adapter* adapter;
  bool newest;
  std::int64_t stamp_ms;
};

template <class T, T Adapter::*Field>
abi::Result metric(abi::GpuMetrics* metrics, T* out) noexcept {
  if (!live_call()) return kTerminated;
  const FakeMetrics* self = self_of<FakeMetrics>(metrics);
  // Older samples read 1 of everything, so a test sees which sample it got.
  *out = self->newest ? self->adapter->*Field : T{1};
  return abi::kOk;
}

abi::Result board_power(abi::GpuMetrics* metrics, double* out) noexcept {
  if (const abi::Result failed = failure("board_power")) return failed;
  return metric<double, &Adapter::board_power>(metrics, out);
}

abi::Result time_stamp(abi::GpuMetrics* metrics, std::int64_t* out) noexcept {
  if (!live_call()) return kTerminated;
  *out = self_of<FakeMetrics>(metrics)->stamp_ms;
  return abi::kOk;
}

constexpr abi::GpuMetricsVtbl kMetricsVtbl = {
    .Acquire = acquire<FakeMetrics, abi::GpuMetrics>,
    .Release = release<FakeMetrics, abi::GpuMetrics>,
    .QueryInterface = query_interface<abi::GpuMetrics>,
    .TimeStamp = time_stamp,
    .GPUUsage = metric<double, &Adapter::usage>,
    .GPUClockSpeed = metric<std::int32_t, &Adapter::clock>,
    .GPUTemperature = metric<double, &Adapter::temperature>,
    .GPUHotspotTemperature = metric<double, &Adapter::hotspot>,
    .GPUPower = metric<double, &Adapter::power>,
    .GPUTotalBoardPower = board_power,
    .GPUFanSpeed = metric<std::int32_t, &Adapter::fan>,
    .GPUVRAM = metric<std::int32_t, &Adapter::vram_used>,
};

constexpr std::uint32_t kHistorySize = 3;

struct FakeMetricsList {
  abi::GpuMetricsList face;
  LONG refs;
  const Adapter* adapter;
  std::uint32_t size;
};

std::uint32_t metrics_list_size(abi::GpuMetricsList* list) noexcept {
  live_call();
  return self_of<FakeMetricsList>(list)->size;
}

abi::Result metrics_list_at(abi::GpuMetricsList* list, std::uint32_t index,
                            abi::GpuMetrics** out) noexcept {
  *out = nullptr;
  if (!live_call()) return kTerminated;
  const FakeMetricsList* self = self_of<FakeMetricsList>(list);
  if (index >= self->size) return abi::kInvalidArgs;
  if (const abi::Result failed = failure("metrics_at")) return failed;
  if (const abi::Result failed = failure("metrics_at_once"); failed && !g_metrics_at_failed_once) {
    g_metrics_at_failed_once = true;
    return failed;
  }
  // Position in time: 0 the oldest.
  const std::uint32_t age = g_script.newest_first ? self->size - 1 - index : index;
  FakeMetrics* metrics = make<FakeMetrics>();
  metrics->face.vtbl = &kMetricsVtbl;
  metrics->adapter = self->adapter;
  metrics->newest = age == self->size - 1;
  metrics->stamp_ms = kFirstStampMs + 1000 * static_cast<std::int64_t>(age);
  *out = &metrics->face;
  return abi::kOk;
}

constexpr abi::GpuMetricsListVtbl kMetricsListVtbl = {
    .Acquire = acquire<FakeMetricsList, abi::GpuMetricsList>,
    .Release = release<FakeMetricsList, abi::GpuMetricsList>,
    .QueryInterface = query_interface<abi::GpuMetricsList>,
    .Size = metrics_list_size,
    .At = metrics_list_at,
};

// ----- IADLXGPUMetricsSupport

struct FakeSupport {
  abi::GpuMetricsSupport face;
  LONG refs;
};

template <Metric Which>
abi::Result supported(abi::GpuMetricsSupport*, abi::Bool* out) noexcept {
  if (!live_call()) return kTerminated;
  *out = g_script.supported[Which];
  return abi::kOk;
}

abi::Result vram_range(abi::GpuMetricsSupport*, std::int32_t* minimum,
                       std::int32_t* maximum) noexcept {
  if (!live_call()) return kTerminated;
  *minimum = 0;
  *maximum = g_script.vram_range_max;
  return abi::kOk;
}

constexpr abi::GpuMetricsSupportVtbl kSupportVtbl = {
    .Acquire = acquire<FakeSupport, abi::GpuMetricsSupport>,
    .Release = release<FakeSupport, abi::GpuMetricsSupport>,
    .QueryInterface = query_interface<abi::GpuMetricsSupport>,
    .IsSupportedGPUUsage = supported<kUsage>,
    .IsSupportedGPUClockSpeed = supported<kClock>,
    .IsSupportedGPUTemperature = supported<kTemperature>,
    .IsSupportedGPUHotspotTemperature = supported<kHotspot>,
    .IsSupportedGPUPower = supported<kPower>,
    .IsSupportedGPUTotalBoardPower = supported<kBoardPower>,
    .IsSupportedGPUFanSpeed = supported<kFan>,
    .IsSupportedGPUVRAM = supported<kVram>,
    .GetGPUVRAMRange = vram_range,
};

// ----- IADLXPerformanceMonitoringServices

struct FakeServices {
  abi::PerformanceMonitoringServices face;
  LONG refs;
};

constexpr abi::IntRange kIntervalRange{100, 1000, 20};  // ms
constexpr abi::IntRange kHistoryRange{1, 100, 1};       // s

abi::Result interval_range(abi::PerformanceMonitoringServices*, abi::IntRange* out) noexcept {
  if (!live_call()) return kTerminated;
  *out = kIntervalRange;
  return abi::kOk;
}

abi::Result set_interval(abi::PerformanceMonitoringServices*, std::int32_t ms) noexcept {
  if (!live_call()) return kTerminated;
  if (ms < kIntervalRange.minValue || ms > kIntervalRange.maxValue) return abi::kInvalidArgs;
  g_counts.sampling_interval_ms = ms;
  return abi::kOk;
}

abi::Result history_range(abi::PerformanceMonitoringServices*, abi::IntRange* out) noexcept {
  if (!live_call()) return kTerminated;
  *out = kHistoryRange;
  return abi::kOk;
}

abi::Result set_history(abi::PerformanceMonitoringServices*, std::int32_t seconds) noexcept {
  if (!live_call()) return kTerminated;
  if (seconds < kHistoryRange.minValue || seconds > kHistoryRange.maxValue) {
    return abi::kInvalidArgs;
  }
  g_counts.history_seconds = seconds;
  return abi::kOk;
}

abi::Result clear_history(abi::PerformanceMonitoringServices*) noexcept {
  return live_call() ? abi::kOk : kTerminated;
}

abi::Result start_tracking(abi::PerformanceMonitoringServices*) noexcept {
  if (!live_call()) return kTerminated;
  if (const abi::Result failed = failure("start")) return failed;
  ++g_tracking;
  return abi::kOk;
}

abi::Result stop_tracking(abi::PerformanceMonitoringServices*) noexcept {
  if (!live_call()) return kTerminated;
  --g_tracking;
  return abi::kOk;
}

abi::Result metrics_history(abi::PerformanceMonitoringServices*, abi::Gpu* gpu, std::int32_t,
                            std::int32_t, abi::GpuMetricsList** out) noexcept {
  *out = nullptr;
  if (!live_call()) return kTerminated;
  const Adapter* adapter = adapter_of(gpu);
  if (adapter == nullptr) return abi::kInvalidArgs;
  if (const abi::Result failed = failure("history")) return failed;
  FakeMetricsList* list = make<FakeMetricsList>();
  list->face.vtbl = &kMetricsListVtbl;
  list->adapter = adapter;
  list->size = g_script.empty_history ? 0 : kHistorySize;
  *out = &list->face;
  return abi::kOk;
}

abi::Result supported_metrics(abi::PerformanceMonitoringServices*, abi::Gpu* gpu,
                              abi::GpuMetricsSupport** out) noexcept {
  *out = nullptr;
  if (!live_call()) return kTerminated;
  if (adapter_of(gpu) == nullptr) return abi::kInvalidArgs;
  if (const abi::Result failed = failure("support")) return failed;
  FakeSupport* support = make<FakeSupport>();
  support->face.vtbl = &kSupportVtbl;
  *out = &support->face;
  return abi::kOk;
}

constexpr abi::PerformanceMonitoringServicesVtbl kServicesVtbl = {
    .Acquire = acquire<FakeServices, abi::PerformanceMonitoringServices>,
    .Release = release<FakeServices, abi::PerformanceMonitoringServices>,
    .QueryInterface = query_interface<abi::PerformanceMonitoringServices>,
    .GetSamplingIntervalRange = interval_range,
    .SetSamplingInterval = set_interval,
    .GetMaxPerformanceMetricsHistorySizeRange = history_range,
    .SetMaxPerformanceMetricsHistorySize = set_history,
    .ClearPerformanceMetricsHistory = clear_history,
    .StartPerformanceMetricsTracking = start_tracking,
    .StopPerformanceMetricsTracking = stop_tracking,
    .GetGPUMetricsHistory = metrics_history,
    .GetSupportedGPUMetrics = supported_metrics,
};

// ----- IADLXSystem: one, not reference counted.

abi::Result get_gpus(abi::System*, abi::GpuList** out) noexcept {
  *out = nullptr;
  if (!live_call()) return kTerminated;
  if (const abi::Result failed = failure("get_gpus")) return failed;
  FakeGpuList* list = make<FakeGpuList>();
  list->face.vtbl = &kGpuListVtbl;
  list->order = g_script.order;
  *out = &list->face;
  return abi::kOk;
}

abi::Result get_services(abi::System*, abi::PerformanceMonitoringServices** out) noexcept {
  *out = nullptr;
  if (!live_call()) return kTerminated;
  if (const abi::Result failed = failure("services")) return failed;
  FakeServices* services = make<FakeServices>();
  services->face.vtbl = &kServicesVtbl;
  *out = &services->face;
  return abi::kOk;
}

constexpr abi::SystemVtbl kSystemVtbl = {
    .GetGPUs = get_gpus,
    .QueryInterface = query_interface<abi::System>,
    .GetPerformanceMonitoringServices = get_services,
};

abi::System g_system{&kSystemVtbl};

constexpr std::uint64_t kInstalledVersion = abi::full_version(1, 2, 0, 72);

// References held now: one per interface handed out, plus acquires, less releases.
std::int32_t outstanding() { return g_counts.created + g_counts.acquires - g_counts.releases; }

}  // namespace

extern "C" {

__declspec(dllexport) abi::Result ADLXQueryFullVersion(std::uint64_t* version) noexcept {
  if (version == nullptr) return abi::kInvalidArgs;
  *version = kInstalledVersion;
  if (!g_initialized) ++g_counts.version_queries;
  return abi::kOk;
}

__declspec(dllexport) abi::Result ADLXQueryVersion(const char** version) noexcept {
  if (version == nullptr) return abi::kInvalidArgs;
  *version = "1.2.0.72";
  return abi::kOk;
}

__declspec(dllexport) abi::Result ADLXInitialize(std::uint64_t version,
                                                 abi::System** system) noexcept {
  if (system == nullptr) return abi::kInvalidArgs;
  *system = nullptr;
  ++g_counts.initializes;
  g_counts.last_version = version;
  if (g_initialized) return abi::kAlreadyInitialized;
  g_script = read_script();
  const abi::Result failed = failure("init");
  if (failed != abi::kOk && failed != abi::kAlreadyEnabled && failed != abi::kAlreadyInitialized) {
    return failed;
  }
  if (version >> 48 != kInstalledVersion >> 48 || version > kInstalledVersion) {
    return abi::kBadVersion;
  }
  g_initialized = true;
  *system = &g_system;
  return failed;
}

__declspec(dllexport) abi::Result ADLXInitializeWithIncompatibleDriver(std::uint64_t version,
                                                                      abi::System** system) noexcept {
  return ADLXInitialize(version, system);
}

__declspec(dllexport) abi::Result ADLXInitializeWithCallerAdl(std::uint64_t, abi::System** system,
                                                              void** mapping, void*, void*) noexcept {
  if (system != nullptr) *system = nullptr;
  if (mapping != nullptr) *mapping = nullptr;
  return abi::kNotSupported;
}

__declspec(dllexport) abi::Result ADLXTerminate() noexcept {
  ++g_counts.terminates;
  if (!g_initialized) return kTerminated;
  g_initialized = false;
  g_counts.outstanding_at_terminate = outstanding();
  g_counts.tracking_at_terminate = g_tracking;
  g_tracking = 0;
  return outstanding() == 0 ? abi::kOk : abi::kOrphanObjects;
}

__declspec(dllexport) void fake_adlx_counts(FakeAdlxCounts* out) noexcept {
  *out = g_counts;
  // Between sessions the outstanding references are the ones still held now.
  if (g_initialized) out->outstanding_at_terminate = outstanding();
}

__declspec(dllexport) void fake_adlx_reset() noexcept {
  g_counts = FakeAdlxCounts{};
  g_metrics_at_failed_once = false;
}

}  // extern "C"
