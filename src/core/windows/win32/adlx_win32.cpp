/*
 * Carries the program's abstract graphics-adapter interface over to AMD's library, reached through
 * raw function tables. Control runs from make_adlx to initialize, which loads the DLL, finds its
 * exports and returns a session; the session's system gives adapters and monitoring services, and
 * those give support flags and recorded samples. Small helpers turn result codes and
 * out-parameters into values or errors, and each object received is wrapped at once in a class
 * that owns its reference. The wrappers do not keep the session alive, so they must be destroyed
 * before it: releasing one later would call into a library already shut down and unloaded.
 */
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "core/log/log.hpp"
#include "core/windows/adlx.hpp"
#include "core/windows/win32/adlx_abi.hpp"
#include "core/windows/win32/win32_facilities.hpp"
#include "core/windows/windows_error.hpp"

namespace pelmor::windows::win32 {
namespace {

constexpr std::string_view kAdlxWin32Target = "pelmor::core::windows::adlx";

// Only ADLX_OK counts as success. ADLX's own helpers also take "already enabled" (1) and
// "already initialized" (2) as success; here they are failures, noted for whoever reads the log.
AdlxResult adlx_win32_checked(adlx_abi::Result result, const char* call) {
  // Both codes are logged and then returned as they came. A start_tracking answered with 1 thus
  // reaches the caller as a non-zero result, and the log tells it apart from a real refusal.
  if (result == adlx_abi::kAlreadyEnabled || result == adlx_abi::kAlreadyInitialized) {
    PELMOR_LOG_DEBUG(kAdlxWin32Target, "ADLX answered a success code other than ADLX_OK",
                     log::field("call", std::string(call)),
                     log::field("code", static_cast<std::int64_t>(result)));
  }
  return result;
}

// One reference to a reference-counted interface, released exactly once when dropped.
template <class T>
class AdlxWin32Ref {
 public:
  // Takes over a reference the caller already holds and does not call Acquire. Handing in a
  // borrowed pointer would release it once too often.
  explicit AdlxWin32Ref(T* item) : item_(item) {}
  ~AdlxWin32Ref() {
    if (item_ != nullptr) item_->vtbl->Release(item_);
  }
  // A copy would release the same reference twice. Declaring these also leaves the class without a
  // move, so the wrappers that hold one are passed around by unique_ptr.
  AdlxWin32Ref(const AdlxWin32Ref&) = delete;
  AdlxWin32Ref& operator=(const AdlxWin32Ref&) = delete;
  // Lends the pointer without a new reference: it is valid only while this object lives.
  T* get() const { return item_; }

 private:
  T* item_;
};

// An interface an out-parameter received. ADLX_OK with an interface gives it; anything else is a
// failure, and an interface handed out along with a failure is released at once, so that no
// reference is left behind.
template <class T>
base::Result<T*, AdlxResult> adlx_win32_take(adlx_abi::Result result, T* item, const char* call) {
  result = adlx_win32_checked(result, call);
  // The reference passes to the caller as a bare pointer, and nothing releases it until the caller
  // wraps it. The callers here do so in their return statement.
  if (result == adlx_abi::kOk && item != nullptr) return item;
  if (item != nullptr) item->vtbl->Release(item);
  // ADLX_OK without an interface becomes kAdlxFail, so an error never carries the success code 0.
  return base::Unexpected(result == adlx_abi::kOk ? kAdlxFail : result);
}

// A scalar an out-parameter received; read only after the call returned ADLX_OK.
template <class T, class Self, class Slot>
AdlxOut<T> adlx_win32_value(Self* self, Slot slot, const char* call) {
  // T has to be the type the slot writes, as its address goes straight to the library; a mismatch
  // such as a double for an integer slot does not compile.
  T value{};
  const AdlxResult result = adlx_win32_checked(slot(self, &value), call);
  if (result != adlx_abi::kOk) return base::Unexpected(result);
  return value;
}

// Owns one adapter reference. The getters ask the library on each call and cache nothing, so each
// call can fail on its own.
class Win32AdlxGpu final : public AdlxGpu {
 public:
  explicit Win32AdlxGpu(adlx_abi::Gpu* gpu) : gpu_(gpu) {}
  // For calls that take an adapter as an argument. The wrapper still owns the reference, so the
  // caller must not release the pointer.
  adlx_abi::Gpu* raw() const { return gpu_.get(); }

  // The adapter is used twice: its table supplies the function, and the pointer itself goes along
  // as the hidden first argument.
  AdlxOut<std::int32_t> unique_id() override {
    return adlx_win32_value<std::int32_t>(raw(), raw()->vtbl->UniqueId, "IADLXGPU::UniqueId");
  }
  AdlxOut<std::string> device_id() override {
    return text(raw()->vtbl->DeviceId, "IADLXGPU::DeviceId");
  }
  AdlxOut<std::string> pnp_string() override {
    return text(raw()->vtbl->PNPString, "IADLXGPU::PNPString");
  }
  AdlxOut<std::string> name() override { return text(raw()->vtbl->Name, "IADLXGPU::Name"); }
  AdlxOut<std::int32_t> type() override {
    return adlx_win32_value<std::int32_t>(raw(), raw()->vtbl->Type, "IADLXGPU::Type");
  }
  // The one-byte Bool of the library is C++ bool, so the value needs no conversion.
  AdlxOut<bool> is_external() override {
    return adlx_win32_value<adlx_abi::Bool>(raw(), raw()->vtbl->IsExternal,
                                            "IADLXGPU::IsExternal");
  }
  AdlxOut<std::uint32_t> total_vram() override {
    return adlx_win32_value<std::uint32_t>(raw(), raw()->vtbl->TotalVRAM, "IADLXGPU::TotalVRAM");
  }

 private:
  using TextSlot = adlx_abi::Result (*)(adlx_abi::Gpu*, const char**) noexcept;

  // The text belongs to the adapter: it is copied before anything else happens to it.
  AdlxOut<std::string> text(TextSlot slot, const char* call) {
    // Starts as null so that a call which succeeds but sets nothing can be recognised below.
    const char* value = nullptr;
    const AdlxResult result = adlx_win32_checked(slot(raw(), &value), call);
    if (result != adlx_abi::kOk) return base::Unexpected(result);
    // Building a std::string from a null pointer is undefined, so a missing text is reported as a
    // failure. An empty text is a valid answer and passes through.
    if (value == nullptr) return base::Unexpected(kAdlxFail);
    // The copy outlives the adapter, so callers may keep it after dropping this wrapper.
    return std::string(value);
  }

  AdlxWin32Ref<adlx_abi::Gpu> gpu_;
};

class Win32AdlxGpuList final : public AdlxGpuList {
 public:
  explicit Win32AdlxGpuList(adlx_abi::GpuList* list) : list_(list) {}

  // The count comes back directly, with no result code, so there is no failure to report here.
  std::uint32_t size() override { return list_.get()->vtbl->Size(list_.get()); }
  AdlxOut<std::unique_ptr<AdlxGpu>> at(std::uint32_t index) override {
    adlx_abi::Gpu* gpu = nullptr;
    // The index is passed on unchecked. What happens at or beyond size() is the library's answer,
    // returned as the error when it is not ADLX_OK.
    const adlx_abi::Result result = list_.get()->vtbl->At(list_.get(), index, &gpu);
    auto taken = adlx_win32_take(result, gpu, "IADLXGPUList::At");
    if (!taken) return base::Unexpected(taken.error());
    // The adapter wrapper holds its own reference, released separately from the list's.
    return std::unique_ptr<AdlxGpu>(std::make_unique<Win32AdlxGpu>(*taken));
  }

 private:
  AdlxWin32Ref<adlx_abi::GpuList> list_;
};

class Win32AdlxGpuMetricsSupport final : public AdlxGpuMetricsSupport {
 public:
  explicit Win32AdlxGpuMetricsSupport(adlx_abi::GpuMetricsSupport* support) : support_(support) {}

  // Each metric reaches its own slot by name: the library's order is not the program's.
  AdlxOut<bool> is_supported(AdlxGpuMetric metric) override {
    const adlx_abi::GpuMetricsSupportVtbl& slots = *support_.get()->vtbl;
    // There is no default case, so a compiler that checks switches over enums can point out a
    // metric added without a slot. Falling back to some other flag would report support for the
    // wrong sensor.
    switch (metric) {
      case AdlxGpuMetric::kUsage:
        return flag(slots.IsSupportedGPUUsage, "IsSupportedGPUUsage");
      case AdlxGpuMetric::kTemperature:
        return flag(slots.IsSupportedGPUTemperature, "IsSupportedGPUTemperature");
      case AdlxGpuMetric::kHotspotTemperature:
        return flag(slots.IsSupportedGPUHotspotTemperature, "IsSupportedGPUHotspotTemperature");
      case AdlxGpuMetric::kFanSpeed:
        return flag(slots.IsSupportedGPUFanSpeed, "IsSupportedGPUFanSpeed");
      // Power and total board power are separate readings, and an adapter may support one without
      // the other, so neither stands for the other here.
      case AdlxGpuMetric::kPower:
        return flag(slots.IsSupportedGPUPower, "IsSupportedGPUPower");
      case AdlxGpuMetric::kTotalBoardPower:
        return flag(slots.IsSupportedGPUTotalBoardPower, "IsSupportedGPUTotalBoardPower");
      case AdlxGpuMetric::kClockSpeed:
        return flag(slots.IsSupportedGPUClockSpeed, "IsSupportedGPUClockSpeed");
      case AdlxGpuMetric::kVram:
        return flag(slots.IsSupportedGPUVRAM, "IsSupportedGPUVRAM");
    }
    // Reached only by a value outside the listed metrics. The library is not called for it.
    return base::Unexpected(kAdlxInvalidArgs);
  }
  AdlxOut<AdlxIntRange> vram_range() override {
    // This call fills two separate integers, so it cannot go through adlx_win32_value, which
    // passes a single address.
    std::int32_t minimum = 0;
    std::int32_t maximum = 0;
    const AdlxResult result = adlx_win32_checked(
        support_.get()->vtbl->GetGPUVRAMRange(support_.get(), &minimum, &maximum),
        "IADLXGPUMetricsSupport::GetGPUVRAMRange");
    if (result != adlx_abi::kOk) return base::Unexpected(result);
    // The library gives no step for memory, so 0 stands for "none". Limits of 0 and 8192 become
    // {0, 8192, 0}; code that divides by the step must check for it.
    return AdlxIntRange{minimum, maximum, 0};
  }

 private:
  using FlagSlot = adlx_abi::Result (*)(adlx_abi::GpuMetricsSupport*, adlx_abi::Bool*) noexcept;

  // Keeps the flag reads to one line each. The parameter type admits only entries with the
  // signature of a flag, so a range entry passed by mistake does not compile.
  AdlxOut<bool> flag(FlagSlot slot, const char* call) {
    return adlx_win32_value<adlx_abi::Bool>(support_.get(), slot, call);
  }

  AdlxWin32Ref<adlx_abi::GpuMetricsSupport> support_;
};

// One recorded sample. Each reading is a separate call with its own result, so a sensor that fails
// does not spoil the others.
class Win32AdlxGpuMetrics final : public AdlxGpuMetrics {
 public:
  explicit Win32AdlxGpuMetrics(adlx_abi::GpuMetrics* metrics) : metrics_(metrics) {}

  // Milliseconds, passed on as the library counts them, with no conversion to a calendar time.
  AdlxOut<std::int64_t> time_stamp() override {
    return read<std::int64_t>(slots().TimeStamp, "IADLXGPUMetrics::TimeStamp");
  }
  // Has the same type as gpu_power, so the compiler would not notice the two slots being
  // exchanged.
  AdlxOut<double> gpu_total_board_power() override {
    return read<double>(slots().GPUTotalBoardPower, "IADLXGPUMetrics::GPUTotalBoardPower");
  }
  AdlxOut<double> gpu_power() override {
    return read<double>(slots().GPUPower, "IADLXGPUMetrics::GPUPower");
  }
  AdlxOut<double> gpu_usage() override {
    return read<double>(slots().GPUUsage, "IADLXGPUMetrics::GPUUsage");
  }
  AdlxOut<double> gpu_temperature() override {
    return read<double>(slots().GPUTemperature, "IADLXGPUMetrics::GPUTemperature");
  }
  AdlxOut<double> gpu_hotspot_temperature() override {
    return read<double>(slots().GPUHotspotTemperature, "IADLXGPUMetrics::GPUHotspotTemperature");
  }
  // Megabytes in a signed integer, whereas total_vram of the adapter is unsigned.
  AdlxOut<std::int32_t> gpu_vram() override {
    return read<std::int32_t>(slots().GPUVRAM, "IADLXGPUMetrics::GPUVRAM");
  }
  AdlxOut<std::int32_t> gpu_fan_speed() override {
    return read<std::int32_t>(slots().GPUFanSpeed, "IADLXGPUMetrics::GPUFanSpeed");
  }
  AdlxOut<std::int32_t> gpu_clock_speed() override {
    return read<std::int32_t>(slots().GPUClockSpeed, "IADLXGPUMetrics::GPUClockSpeed");
  }

 private:
  // Dereferences the table without a check: the wrapper is created only from the non-null pointer
  // that adlx_win32_take lets through.
  const adlx_abi::GpuMetricsVtbl& slots() const { return *metrics_.get()->vtbl; }
  template <class T, class Slot>
  AdlxOut<T> read(Slot slot, const char* call) {
    // T is named by the caller, since it occurs only in the result, while the slot's type is
    // deduced.
    return adlx_win32_value<T>(metrics_.get(), slot, call);
  }

  AdlxWin32Ref<adlx_abi::GpuMetrics> metrics_;
};

class Win32AdlxGpuMetricsList final : public AdlxGpuMetricsList {
 public:
  explicit Win32AdlxGpuMetricsList(adlx_abi::GpuMetricsList* list) : list_(list) {}

  // An empty history gives 0, which is no error: gpu_metrics_history has then still succeeded.
  std::uint32_t size() override { return list_.get()->vtbl->Size(list_.get()); }
  AdlxOut<std::unique_ptr<AdlxGpuMetrics>> at(std::uint32_t index) override {
    adlx_abi::GpuMetrics* metrics = nullptr;
    const adlx_abi::Result result = list_.get()->vtbl->At(list_.get(), index, &metrics);
    auto taken = adlx_win32_take(result, metrics, "IADLXGPUMetricsList::At");
    if (!taken) return base::Unexpected(taken.error());
    // Each call to at makes a new wrapper with its own reference, so asking twice for one index
    // gives two objects to drop.
    return std::unique_ptr<AdlxGpuMetrics>(std::make_unique<Win32AdlxGpuMetrics>(*taken));
  }

 private:
  AdlxWin32Ref<adlx_abi::GpuMetricsList> list_;
};

class Win32AdlxPerformanceMonitoring final : public AdlxPerformanceMonitoring {
 public:
  explicit Win32AdlxPerformanceMonitoring(adlx_abi::PerformanceMonitoringServices* services)
      : services_(services) {}

  AdlxOut<std::unique_ptr<AdlxGpuMetricsSupport>> supported_gpu_metrics(AdlxGpu& gpu) override {
    // The argument may be any AdlxGpu, but only this file's class holds a library pointer. Another
    // implementation gives null here and is turned away before the library is called.
    auto* ours = dynamic_cast<Win32AdlxGpu*>(&gpu);
    if (ours == nullptr) return base::Unexpected(kAdlxInvalidArgs);
    adlx_abi::GpuMetricsSupport* support = nullptr;
    // The adapter is only lent for the call: its wrapper keeps the reference, while the support
    // object received is a new one to own.
    const adlx_abi::Result result = slots().GetSupportedGPUMetrics(raw(), ours->raw(), &support);
    auto taken = adlx_win32_take(result, support, "GetSupportedGPUMetrics");
    if (!taken) return base::Unexpected(taken.error());
    return std::unique_ptr<AdlxGpuMetricsSupport>(
        std::make_unique<Win32AdlxGpuMetricsSupport>(*taken));
  }
  AdlxOut<AdlxIntRange> sampling_interval_range() override {
    return range(slots().GetSamplingIntervalRange, "GetSamplingIntervalRange");
  }
  // The interval is passed on as it is, neither clamped nor compared with sampling_interval_range;
  // an unsuitable value comes back as the library's result code.
  AdlxResult set_sampling_interval(std::int32_t interval_ms) override {
    return adlx_win32_checked(slots().SetSamplingInterval(raw(), interval_ms),
                              "SetSamplingInterval");
  }
  AdlxOut<AdlxIntRange> max_history_size_range() override {
    return range(slots().GetMaxPerformanceMetricsHistorySizeRange,
                 "GetMaxPerformanceMetricsHistorySizeRange");
  }
  // Seconds, while the interval above and the history bounds below are in milliseconds. Passing
  // 60000 for a minute would ask for more than 16 hours.
  AdlxResult set_max_history_size(std::int32_t seconds) override {
    return adlx_win32_checked(slots().SetMaxPerformanceMetricsHistorySize(raw(), seconds),
                              "SetMaxPerformanceMetricsHistorySize");
  }
  AdlxResult clear_history() override {
    return adlx_win32_checked(slots().ClearPerformanceMetricsHistory(raw()),
                              "ClearPerformanceMetricsHistory");
  }
  AdlxResult start_tracking() override {
    return adlx_win32_checked(slots().StartPerformanceMetricsTracking(raw()),
                              "StartPerformanceMetricsTracking");
  }
  // The destructor only releases the services and does not call this, so whoever starts tracking
  // also ends it.
  AdlxResult stop_tracking() override {
    return adlx_win32_checked(slots().StopPerformanceMetricsTracking(raw()),
                              "StopPerformanceMetricsTracking");
  }
  AdlxOut<std::unique_ptr<AdlxGpuMetricsList>> gpu_metrics_history(
      AdlxGpu& gpu, std::int32_t start_ms, std::int32_t stop_ms) override {
    // Same check as in supported_gpu_metrics: a foreign adapter has no pointer that the library
    // could use.
    auto* ours = dynamic_cast<Win32AdlxGpu*>(&gpu);
    if (ours == nullptr) return base::Unexpected(kAdlxInvalidArgs);
    adlx_abi::GpuMetricsList* list = nullptr;
    // The bounds go through in milliseconds and are not checked here, not even for start lying
    // before stop.
    const adlx_abi::Result result =
        slots().GetGPUMetricsHistory(raw(), ours->raw(), start_ms, stop_ms, &list);
    auto taken = adlx_win32_take(result, list, "GetGPUMetricsHistory");
    if (!taken) return base::Unexpected(taken.error());
    return std::unique_ptr<AdlxGpuMetricsList>(std::make_unique<Win32AdlxGpuMetricsList>(*taken));
  }

 private:
  using RangeSlot = adlx_abi::Result (*)(adlx_abi::PerformanceMonitoringServices*,
                                         adlx_abi::IntRange*) noexcept;

  adlx_abi::PerformanceMonitoringServices* raw() const { return services_.get(); }
  const adlx_abi::PerformanceMonitoringServicesVtbl& slots() const { return *raw()->vtbl; }

  // Copies the three numbers into the program's own struct, so that the library's layout does not
  // reach the callers. Both range getters share it, as their entries have the same signature.
  AdlxOut<AdlxIntRange> range(RangeSlot slot, const char* call) {
    adlx_abi::IntRange value{};
    const AdlxResult result = adlx_win32_checked(slot(raw(), &value), call);
    if (result != adlx_abi::kOk) return base::Unexpected(result);
    return AdlxIntRange{value.minValue, value.maxValue, value.step};
  }

  AdlxWin32Ref<adlx_abi::PerformanceMonitoringServices> services_;
};

// IADLXSystem belongs to ADLX until ADLXTerminate: it is never released.
class Win32AdlxSystem final : public AdlxSystem {
 public:
  // Keeps a plain pointer instead of an AdlxWin32Ref, whose destructor would not even compile for
  // a System, as its table has no Release.
  explicit Win32AdlxSystem(adlx_abi::System* system) : system_(system) {}

  AdlxOut<std::unique_ptr<AdlxGpuList>> gpus() override {
    adlx_abi::GpuList* list = nullptr;
    // Each call asks for the list anew, and the result is a separate object with its own
    // reference.
    const adlx_abi::Result result = system_->vtbl->GetGPUs(system_, &list);
    auto taken = adlx_win32_take(result, list, "IADLXSystem::GetGPUs");
    if (!taken) return base::Unexpected(taken.error());
    return std::unique_ptr<AdlxGpuList>(std::make_unique<Win32AdlxGpuList>(*taken));
  }
  AdlxOut<std::unique_ptr<AdlxPerformanceMonitoring>> performance_monitoring_services() override {
    adlx_abi::PerformanceMonitoringServices* services = nullptr;
    // The services get a wrapper that owns them, although the system they come from is not owned.
    const adlx_abi::Result result =
        system_->vtbl->GetPerformanceMonitoringServices(system_, &services);
    auto taken =
        adlx_win32_take(result, services, "IADLXSystem::GetPerformanceMonitoringServices");
    if (!taken) return base::Unexpected(taken.error());
    return std::unique_ptr<AdlxPerformanceMonitoring>(
        std::make_unique<Win32AdlxPerformanceMonitoring>(*taken));
  }

 private:
  adlx_abi::System* system_;
};

// The loaded library; unloaded when dropped.
class AdlxWin32Module {
 public:
  // The handle must not be null, because the destructor frees it without a check. initialize tests
  // it before building this object.
  explicit AdlxWin32Module(HMODULE module) : module_(module) {}
  ~AdlxWin32Module() { FreeLibrary(module_); }
  AdlxWin32Module(const AdlxWin32Module&) = delete;
  AdlxWin32Module& operator=(const AdlxWin32Module&) = delete;

  template <class Fn>
  Fn find(const char* name) const {
    // Gives null when the export is missing, so callers test the result before use. Nothing checks
    // that Fn matches the real signature. The step through void* avoids the warning some compilers
    // give for a direct cast between unrelated function types.
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
  }

 private:
  HMODULE module_;
};

class Win32AdlxSession final : public AdlxSession {
 public:
  // Built only after a successful initialisation, so the destructor may always end it. From here
  // on the session owns the loaded module.
  Win32AdlxSession(std::unique_ptr<AdlxWin32Module> module, adlx_abi::TerminateFn terminate,
                   adlx_abi::System* system)
      : module_(std::move(module)), terminate_(terminate), system_(system) {}
  // Every interface obtained through the session is gone by now; the library is unloaded after.
  ~Win32AdlxSession() override {
    // Runs in the destructor's body, before the members go, so the library is still loaded while
    // it shuts down.
    const adlx_abi::Result result = terminate_();
    // A destructor can return no error, so a failed shutdown is only logged, and the library is
    // unloaded all the same.
    if (result != adlx_abi::kOk) {
      PELMOR_LOG_DEBUG(kAdlxWin32Target, "ADLXTerminate failed",
                       log::field("error", adlx_result_text(result)));
    }
  }

  // The reference is valid as long as the session; the system object is a member, not a new one
  // for each call.
  AdlxSystem& system() override { return system_; }

 private:
  // Declared first and so destroyed last: the members that point into the library are gone before
  // it is unloaded.
  std::unique_ptr<AdlxWin32Module> module_;
  adlx_abi::TerminateFn terminate_;
  Win32AdlxSystem system_;
};

std::string adlx_win32_version_text(std::uint64_t version) {
  return std::to_string(version >> 48) + "." + std::to_string((version >> 32) & 0xFFFF) + "." +
         std::to_string((version >> 16) & 0xFFFF) + "." + std::to_string(version & 0xFFFF);
}

// The program runs elevated, so the library is looked for in System32 alone: a copy planted
// beside the program or on PATH is never loaded.
class Win32Adlx final : public AdlxBackend {
 public:
  base::Result<std::unique_ptr<AdlxSession>, std::string> initialize(
      std::uint64_t full_version) override {
    HMODULE handle = LoadLibraryExW(L"amdadlx64.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (handle == nullptr) {
      // Read right after the failed load, before another system call can replace the code.
      const auto code = static_cast<std::uint32_t>(GetLastError());
      return base::Unexpected(adlx_load_failure_text(code, system_message(code)));
    }
    // From here on the module object owns the handle, so every early return below unloads the
    // library.
    auto module = std::make_unique<AdlxWin32Module>(handle);
    const auto initialize_fn = module->find<adlx_abi::InitializeFn>(adlx_abi::kInitializeName);
    const auto terminate_fn = module->find<adlx_abi::TerminateFn>(adlx_abi::kTerminateName);
    // Both exports are required before either is called: without the one that terminates, an
    // initialisation could not be undone. If both are missing, the message names the initialising
    // one, which comes first.
    for (const auto& [found, name] : {std::pair{initialize_fn != nullptr, adlx_abi::kInitializeName},
                                      std::pair{terminate_fn != nullptr, adlx_abi::kTerminateName}}) {
      if (!found) {
        return base::Unexpected(std::string(kAdlxLibraryName) + " has no export `" + name + "`");
      }
    }
    // This export is optional. When it is missing or fails, only the log line is affected; whether
    // the requested version is accepted is decided by the initialisation below.
    if (const auto query = module->find<adlx_abi::QueryFullVersionFn>(
            adlx_abi::kQueryFullVersionName)) {
      std::uint64_t installed = 0;
      const adlx_abi::Result result = query(&installed);
      if (result == adlx_abi::kOk) {
        PELMOR_LOG_DEBUG(kAdlxWin32Target, "ADLX library found",
                         log::field("version", adlx_win32_version_text(installed)),
                         log::field("requested", adlx_win32_version_text(full_version)));
      } else {
        PELMOR_LOG_DEBUG(kAdlxWin32Target, "ADLXQueryFullVersion failed",
                         log::field("error", adlx_result_text(result)));
      }
    }
    // Set to null so that a call which leaves it untouched can be told from one which hands a
    // system out.
    adlx_abi::System* system = nullptr;
    const AdlxResult result =
        adlx_win32_checked(initialize_fn(full_version, &system), adlx_abi::kInitializeName);
    // Success needs both ADLX_OK and a system. ADLX_OK with null ends the initialisation and
    // reports kAdlxFail; code 2 with a system also ends it and reports code 2; a failure with null
    // has nothing to end.
    if (result != adlx_abi::kOk || system == nullptr) {
      // A system handed out along with a failure code still stands for an initialisation,
      // which is ended before the library goes.
      if (result == adlx_abi::kOk || system != nullptr) terminate_fn();
      return base::Unexpected(adlx_result_text(result == adlx_abi::kOk ? kAdlxFail : result));
    }
    // The module moves into the session, so the library stays loaded after this function returns
    // and until the session is destroyed.
    return std::unique_ptr<AdlxSession>(
        std::make_unique<Win32AdlxSession>(std::move(module), terminate_fn, system));
  }
};

}  // namespace

// Loads nothing yet, so it succeeds on a machine without the library too; the absence shows up as
// the error text of initialize.
std::unique_ptr<AdlxBackend> make_adlx() { return std::make_unique<Win32Adlx>(); }

}  // namespace pelmor::windows::win32
