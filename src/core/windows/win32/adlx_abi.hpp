/*
 * Describes a vendor library's interfaces as plain structs, so that the program can call them
 * without the library's own headers. Control starts at an exported function looked up by name:
 * initialising yields a System, whose table leads to the adapter list and the monitoring services,
 * and those lead to adapters, support flags and samples. A call lands on the right function only
 * if its entry sits at the right position, so entries that are not called are declared too, to
 * hold the later ones in place. The slot macros live only until the tables are declared; the
 * assertions at the end turn a shifted pinned slot into a build error.
 */
#pragma once

// The parts of AMD's ADLX library (amdadlx64.dll) this program calls, declared as the library
// lays them out: every interface is a pointer to a table of function pointers, the interface
// itself the hidden first argument. The slot order of each table is the library's; the
// static_asserts below pin every slot this program calls, and every table's length, to the
// library's layout. A function of the library never throws into its caller.
//
// The interfaces are not COM: the three common slots are Acquire, Release, QueryInterface, in
// that order, and IADLXSystem has none of them (the library owns it until ADLXTerminate).

#include <cstddef>
#include <cstdint>

namespace pelmor::windows::win32::adlx_abi {

using Result = std::int32_t;  // ADLX_RESULT, a 32-bit enum; 0 is ADLX_OK
using Long = std::int32_t;    // adlx_long: long is 32 bits on Windows
using Bool = bool;            // adlx_bool

// The list jumps from 5 to 9, so a Result can hold a number that has no name here. Being a plain
// integer, it carries such a code unchanged to whoever reports it.
inline constexpr Result kOk = 0;
inline constexpr Result kAlreadyEnabled = 1;
inline constexpr Result kAlreadyInitialized = 2;
// Failure codes are positive, unlike those of an HRESULT. A test for "not negative" would take
// this one as success, so results are compared with kOk.
inline constexpr Result kFail = 3;
inline constexpr Result kInvalidArgs = 4;
inline constexpr Result kBadVersion = 5;
inline constexpr Result kNotFound = 9;
inline constexpr Result kInvalidObject = 10;
inline constexpr Result kOrphanObjects = 11;
inline constexpr Result kNotSupported = 12;

// ADLX_IntRange.
struct IntRange {
  // The library writes this struct through a pointer, so the fields keep their width and order:
  // offsets 0, 4 and 8, 12 bytes in all.
  std::int32_t minValue;
  std::int32_t maxValue;
  std::int32_t step;
};

// Declared ahead because the tables refer to each other before the types are complete: SystemVtbl,
// for one, names GpuList and PerformanceMonitoringServices, which are defined further down.
struct Interface;
struct System;
struct Gpu;
struct GpuList;
struct PerformanceMonitoringServices;
struct GpuMetricsSupport;
struct GpuMetrics;
struct GpuMetricsList;

// The three slots every reference-counted interface starts with.
#define PELMOR_ADLX_INTERFACE_SLOTS(Self)                               \
  Long (*Acquire)(Self*) noexcept;                                      \
  Long (*Release)(Self*) noexcept;                                      \
  Result (*QueryInterface)(Self*, const wchar_t*, void**) noexcept

// The eight slots of IADLXList after the common three.
#define PELMOR_ADLX_LIST_SLOTS(Self)                                     \
  std::uint32_t (*Size)(Self*) noexcept;                                 \
  Bool (*Empty)(Self*) noexcept;                                         \
  std::uint32_t (*Begin)(Self*) noexcept;                                \
  std::uint32_t (*End)(Self*) noexcept;                                  \
  Result (*AtInterface)(Self*, std::uint32_t, Interface**) noexcept;     \
  Result (*Clear)(Self*) noexcept;                                       \
  Result (*Remove_Back)(Self*) noexcept;                                 \
  Result (*Add_BackInterface)(Self*, Interface*) noexcept

// IADLXInterface.
struct InterfaceVtbl {
  // The macro's argument only gives the first parameter its type. The positions are the same in
  // each table that starts with it: Acquire 0, Release 1, QueryInterface 2.
  PELMOR_ADLX_INTERFACE_SLOTS(Interface);
};
// Shows just the first pointer of an object that the library allocates. Such structs are therefore
// handled by pointer; a copy by value would take the table pointer and nothing else of the object.
struct Interface {
  const InterfaceVtbl* vtbl;
};

// IADLXSystem: not reference counted, its own QueryInterface at slot 2.
struct SystemVtbl {
  // This is slot 0, since the common three are absent. Treating a System like the other interfaces
  // would go wrong at once: a Release at slot 1 would land on GetGPUs.
  Result (*HybridGraphicsType)(System*, std::int32_t* type) noexcept;
  // The list comes back with a reference that the caller owns and has to release, unlike the
  // System it was asked of.
  Result (*GetGPUs)(System*, GpuList** gpus) noexcept;
  Result (*QueryInterface)(System*, const wchar_t*, void**) noexcept;
  // Interfaces that this header does not describe appear as void**. The entry still takes one
  // pointer in the table, which is all that the entries after it depend on.
  Result (*GetDisplaysServices)(System*, void**) noexcept;
  Result (*GetDesktopsServices)(System*, void**) noexcept;
  Result (*GetGPUsChangedHandling)(System*, void**) noexcept;
  Result (*EnableLog)(System*, std::int32_t mode, std::int32_t severity, void* logger,
                      const wchar_t* file_name) noexcept;
  Result (*Get3DSettingsServices)(System*, void**) noexcept;
  Result (*GetGPUTuningServices)(System*, void**) noexcept;
  // Slot 9: nine entries, HybridGraphicsType to GetGPUTuningServices, come before it. Removing one
  // of them as unneeded would move this call onto TotalSystemRAM.
  Result (*GetPerformanceMonitoringServices)(System*,
                                             PerformanceMonitoringServices** services) noexcept;
  Result (*TotalSystemRAM)(System*, std::uint32_t* ram_mb) noexcept;
  Result (*GetI2C)(System*, Gpu*, void**) noexcept;
};
struct System {
  const SystemVtbl* vtbl;
};

// IADLXGPU. Texts belong to the adapter: valid only while it lives.
struct GpuVtbl {
  PELMOR_ADLX_INTERFACE_SLOTS(Gpu);
  // The first entry after the common three, so slot 3. The text comes back as a pointer into the
  // adapter's memory, which the caller copies and does not free.
  Result (*VendorId)(Gpu*, const char**) noexcept;
  Result (*ASICFamilyType)(Gpu*, std::int32_t*) noexcept;
  Result (*Type)(Gpu*, std::int32_t* gpu_type) noexcept;  // ADLX_GPU_TYPE
  Result (*IsExternal)(Gpu*, Bool*) noexcept;
  Result (*Name)(Gpu*, const char**) noexcept;
  Result (*DriverPath)(Gpu*, const char**) noexcept;
  Result (*PNPString)(Gpu*, const char**) noexcept;
  Result (*HasDesktops)(Gpu*, Bool*) noexcept;
  // Unsigned here, while the used memory in a sample (GPUVRAM) is a signed 32-bit number, so
  // comparing the two needs a conversion.
  Result (*TotalVRAM)(Gpu*, std::uint32_t* vram_mb) noexcept;
  Result (*VRAMType)(Gpu*, const char**) noexcept;
  // Three out-parameters, yet a single slot: the number of arguments has no effect on the
  // positions of the entries below.
  Result (*BIOSInfo)(Gpu*, const char**, const char**, const char**) noexcept;
  Result (*DeviceId)(Gpu*, const char**) noexcept;
  Result (*RevisionId)(Gpu*, const char**) noexcept;
  Result (*SubSystemId)(Gpu*, const char**) noexcept;
  Result (*SubSystemVendorId)(Gpu*, const char**) noexcept;
  // The last entry, at slot 18, which makes a table of 19. It is a number rather than a text, so
  // it stays usable after the adapter is released.
  Result (*UniqueId)(Gpu*, std::int32_t*) noexcept;
};
struct Gpu {
  const GpuVtbl* vtbl;
};

// IADLXGPUList: IADLXList, then the typed At and Add_Back.
struct GpuListVtbl {
  // The common three and the eight list entries fill slots 0 to 10, which puts At at 11 and
  // Add_Back at 12.
  PELMOR_ADLX_INTERFACE_SLOTS(GpuList);
  PELMOR_ADLX_LIST_SLOTS(GpuList);
  // Gives the item in its own type, where AtInterface at slot 7 gives the base one. The item
  // arrives with a reference of its own, to be released apart from the list's.
  Result (*At)(GpuList*, std::uint32_t location, Gpu** item) noexcept;
  Result (*Add_Back)(GpuList*, Gpu*) noexcept;
};
struct GpuList {
  const GpuListVtbl* vtbl;
};

// IADLXPerformanceMonitoringServices. Intervals in milliseconds; history sizes are durations in
// seconds, not sample counts.
struct PerformanceMonitoringServicesVtbl {
  PELMOR_ADLX_INTERFACE_SLOTS(PerformanceMonitoringServices);
  Result (*GetSamplingIntervalRange)(PerformanceMonitoringServices*, IntRange*) noexcept;
  // Set stands before Get. With the two swapped, the library would take the interval number for an
  // address to write to, so the order matters even though both are about the same value.
  Result (*SetSamplingInterval)(PerformanceMonitoringServices*, std::int32_t ms) noexcept;
  Result (*GetSamplingInterval)(PerformanceMonitoringServices*, std::int32_t* ms) noexcept;
  // Repeats the order range, set, get of the sampling interval, at slots 6, 7 and 8.
  Result (*GetMaxPerformanceMetricsHistorySizeRange)(PerformanceMonitoringServices*,
                                                     IntRange*) noexcept;
  Result (*SetMaxPerformanceMetricsHistorySize)(PerformanceMonitoringServices*,
                                                std::int32_t seconds) noexcept;
  Result (*GetMaxPerformanceMetricsHistorySize)(PerformanceMonitoringServices*,
                                                std::int32_t* seconds) noexcept;
  Result (*ClearPerformanceMetricsHistory)(PerformanceMonitoringServices*) noexcept;
  Result (*GetCurrentPerformanceMetricsHistorySize)(PerformanceMonitoringServices*,
                                                    std::int32_t* seconds) noexcept;
  Result (*StartPerformanceMetricsTracking)(PerformanceMonitoringServices*) noexcept;
  Result (*StopPerformanceMetricsTracking)(PerformanceMonitoringServices*) noexcept;
  Result (*GetAllMetricsHistory)(PerformanceMonitoringServices*, std::int32_t, std::int32_t,
                                 void**) noexcept;
  // Start and stop are in milliseconds although the history size is set in seconds: a history of
  // 60 seconds spans 60000 of these units. The adapter comes before the times, unlike in the
  // neighbouring histories, which take none.
  Result (*GetGPUMetricsHistory)(PerformanceMonitoringServices*, Gpu*, std::int32_t start_ms,
                                 std::int32_t stop_ms, GpuMetricsList**) noexcept;
  Result (*GetSystemMetricsHistory)(PerformanceMonitoringServices*, std::int32_t, std::int32_t,
                                    void**) noexcept;
  Result (*GetFPSHistory)(PerformanceMonitoringServices*, std::int32_t, std::int32_t,
                          void**) noexcept;
  Result (*GetCurrentAllMetrics)(PerformanceMonitoringServices*, void**) noexcept;
  // Slot 18, right after the entry for all metrics at 17. It gives a single sample, where
  // GetGPUMetricsHistory gives a list of them.
  Result (*GetCurrentGPUMetrics)(PerformanceMonitoringServices*, Gpu*, GpuMetrics**) noexcept;
  Result (*GetCurrentSystemMetrics)(PerformanceMonitoringServices*, void**) noexcept;
  Result (*GetCurrentFPS)(PerformanceMonitoringServices*, void**) noexcept;
  // The object received only answers what the adapter can report. It holds no readings, and it is
  // released like the other counted interfaces.
  Result (*GetSupportedGPUMetrics)(PerformanceMonitoringServices*, Gpu*,
                                   GpuMetricsSupport**) noexcept;
  Result (*GetSupportedSystemMetrics)(PerformanceMonitoringServices*, void**) noexcept;
};
struct PerformanceMonitoringServices {
  const PerformanceMonitoringServicesVtbl* vtbl;
};

// IADLXGPUMetricsSupport. The support flags are not in the order of the program's own metric
// list: they are reached by name.
struct GpuMetricsSupportVtbl {
  PELMOR_ADLX_INTERFACE_SLOTS(GpuMetricsSupport);
  // The flags run from slot 3 to slot 12 and the ranges from 13 to 23, with one more flag at the
  // end.
  Result (*IsSupportedGPUUsage)(GpuMetricsSupport*, Bool*) noexcept;
  Result (*IsSupportedGPUClockSpeed)(GpuMetricsSupport*, Bool*) noexcept;
  Result (*IsSupportedGPUVRAMClockSpeed)(GpuMetricsSupport*, Bool*) noexcept;
  Result (*IsSupportedGPUTemperature)(GpuMetricsSupport*, Bool*) noexcept;
  Result (*IsSupportedGPUHotspotTemperature)(GpuMetricsSupport*, Bool*) noexcept;
  Result (*IsSupportedGPUPower)(GpuMetricsSupport*, Bool*) noexcept;
  Result (*IsSupportedGPUTotalBoardPower)(GpuMetricsSupport*, Bool*) noexcept;
  Result (*IsSupportedGPUFanSpeed)(GpuMetricsSupport*, Bool*) noexcept;
  Result (*IsSupportedGPUVRAM)(GpuMetricsSupport*, Bool*) noexcept;
  Result (*IsSupportedGPUVoltage)(GpuMetricsSupport*, Bool*) noexcept;
  // A range's slot cannot be worked out from its flag's. Usage goes from 3 to 13, but fan speed
  // goes from 10 to 19 and total board power from 9 to 22, because the ranges follow another
  // order.
  Result (*GetGPUUsageRange)(GpuMetricsSupport*, std::int32_t*, std::int32_t*) noexcept;
  Result (*GetGPUClockSpeedRange)(GpuMetricsSupport*, std::int32_t*, std::int32_t*) noexcept;
  Result (*GetGPUVRAMClockSpeedRange)(GpuMetricsSupport*, std::int32_t*, std::int32_t*) noexcept;
  Result (*GetGPUTemperatureRange)(GpuMetricsSupport*, std::int32_t*, std::int32_t*) noexcept;
  Result (*GetGPUHotspotTemperatureRange)(GpuMetricsSupport*, std::int32_t*,
                                          std::int32_t*) noexcept;
  Result (*GetGPUPowerRange)(GpuMetricsSupport*, std::int32_t*, std::int32_t*) noexcept;
  Result (*GetGPUFanSpeedRange)(GpuMetricsSupport*, std::int32_t*, std::int32_t*) noexcept;
  // Writes two separate integers instead of an IntRange, so this call reports no step.
  Result (*GetGPUVRAMRange)(GpuMetricsSupport*, std::int32_t* min_mb,
                            std::int32_t* max_mb) noexcept;
  Result (*GetGPUVoltageRange)(GpuMetricsSupport*, std::int32_t*, std::int32_t*) noexcept;
  Result (*GetGPUTotalBoardPowerRange)(GpuMetricsSupport*, std::int32_t*,
                                       std::int32_t*) noexcept;
  Result (*GetGPUIntakeTemperatureRange)(GpuMetricsSupport*, std::int32_t*,
                                         std::int32_t*) noexcept;
  // Stands after its own range, at slot 24, and not among the other flags. Moving it up to them
  // for tidiness would shift every range.
  Result (*IsSupportedGPUIntakeTemperature)(GpuMetricsSupport*, Bool*) noexcept;
};
struct GpuMetricsSupport {
  const GpuMetricsSupportVtbl* vtbl;
};

// IADLXGPUMetrics: one sample. TimeStamp is in milliseconds.
struct GpuMetricsVtbl {
  PELMOR_ADLX_INTERFACE_SLOTS(GpuMetrics);
  // 64 bits wide: the library writes eight bytes here, so a 32-bit variable would be overrun. A
  // signed 32-bit count of milliseconds would also run out after about 24 days.
  Result (*TimeStamp)(GpuMetrics*, std::int64_t* ms) noexcept;
  // Readings are either double or 32-bit integers. The type of the out-parameter has to match the
  // entry, since the library writes that many bytes in that format.
  Result (*GPUUsage)(GpuMetrics*, double* percent) noexcept;
  Result (*GPUClockSpeed)(GpuMetrics*, std::int32_t* mhz) noexcept;
  Result (*GPUVRAMClockSpeed)(GpuMetrics*, std::int32_t* mhz) noexcept;
  Result (*GPUTemperature)(GpuMetrics*, double* celsius) noexcept;
  Result (*GPUHotspotTemperature)(GpuMetrics*, double* celsius) noexcept;
  // This entry and the next have the same signature, so swapping them would still compile and only
  // give the wrong wattage. The assertions on slots 9 and 10 catch that.
  Result (*GPUPower)(GpuMetrics*, double* watts) noexcept;
  Result (*GPUTotalBoardPower)(GpuMetrics*, double* watts) noexcept;
  Result (*GPUFanSpeed)(GpuMetrics*, std::int32_t* rpm) noexcept;
  Result (*GPUVRAM)(GpuMetrics*, std::int32_t* mb) noexcept;
  Result (*GPUVoltage)(GpuMetrics*, std::int32_t* mv) noexcept;
  Result (*GPUIntakeTemperature)(GpuMetrics*, double* celsius) noexcept;
};
struct GpuMetrics {
  const GpuMetricsVtbl* vtbl;
};

// IADLXGPUMetricsList.
struct GpuMetricsListVtbl {
  PELMOR_ADLX_INTERFACE_SLOTS(GpuMetricsList);
  PELMOR_ADLX_LIST_SLOTS(GpuMetricsList);
  // Slot 11, as in GpuListVtbl, because both tables are built from the same two macros.
  Result (*At)(GpuMetricsList*, std::uint32_t location, GpuMetrics** item) noexcept;
  Result (*Add_Back)(GpuMetricsList*, GpuMetrics*) noexcept;
};
struct GpuMetricsList {
  const GpuMetricsListVtbl* vtbl;
};

#undef PELMOR_ADLX_LIST_SLOTS
#undef PELMOR_ADLX_INTERFACE_SLOTS

// The exported functions.
using QueryFullVersionFn = Result (*)(std::uint64_t* full_version) noexcept;
using QueryVersionFn = Result (*)(const char** version) noexcept;
using InitializeFn = Result (*)(std::uint64_t version, System** system) noexcept;
using TerminateFn = Result (*)() noexcept;

// The names are plain C strings because GetProcAddress needs a terminating zero, which a
// string_view does not promise.
inline constexpr const char* kQueryFullVersionName = "ADLXQueryFullVersion";
inline constexpr const char* kQueryVersionName = "ADLXQueryVersion";
inline constexpr const char* kInitializeName = "ADLXInitialize";
inline constexpr const char* kInitializeWithIncompatibleDriverName =
    "ADLXInitializeWithIncompatibleDriver";
inline constexpr const char* kInitializeWithCallerAdlName = "ADLXInitializeWithCallerAdl";
inline constexpr const char* kTerminateName = "ADLXTerminate";

// A full version: major << 48 | minor << 32 | release << 16 | build.
constexpr std::uint64_t full_version(std::uint64_t major, std::uint64_t minor,
                                     std::uint64_t release, std::uint64_t build) {
  // Each part must fit in 16 bits, as none is masked: a build of 65536 would carry into the
  // release, making 1.2.0.65536 equal to 1.2.1.0. The parameters are 64 bits wide so that the
  // shift by 48 loses nothing.
  return major << 48 | minor << 32 | release << 16 | build;
}

// The layout the library was built with: scalar sizes, then each table's length and the slot
// of every entry this program (or its stand-in) relies on.
static_assert(sizeof(Bool) == 1);
static_assert(sizeof(Long) == 4 && sizeof(Result) == 4);
// A compiler with a four-byte wchar_t stops here instead of passing interface ids the library
// would misread.
static_assert(sizeof(wchar_t) == 2, "interface ids are UTF-16");
// Also fixes the slot size at eight bytes, on which the byte offsets of the tables rest.
static_assert(sizeof(void*) == 8, "amdadlx64.dll is the 64-bit library");
static_assert(sizeof(IntRange) == 12 && alignof(IntRange) == 4);
static_assert(offsetof(IntRange, maxValue) == 4 && offsetof(IntRange, step) == 8);
// Traced: 1 << 48 gives 0x0001000000000000, 2 << 32 gives 0x200000000, the release adds nothing,
// and 72 is 0x48.
static_assert(full_version(1, 2, 0, 72) == 0x0001000200000048ULL);

// Turns a byte offset into a table position: offset 72 divided by 8 is slot 9. The division is
// exact because the tables hold nothing but pointers.
constexpr std::size_t slot(std::size_t offset) { return offset / sizeof(void*); }

static_assert(sizeof(InterfaceVtbl) == 3 * sizeof(void*));
static_assert(slot(offsetof(InterfaceVtbl, Release)) == 1);
static_assert(slot(offsetof(InterfaceVtbl, QueryInterface)) == 2);

// The length check catches an entry added or dropped after the last pinned slot. Two swapped
// neighbours keep the length, so an entry that is newly called needs a slot check of its own.
static_assert(sizeof(SystemVtbl) == 12 * sizeof(void*));
static_assert(slot(offsetof(SystemVtbl, GetGPUs)) == 1);
static_assert(slot(offsetof(SystemVtbl, QueryInterface)) == 2);
static_assert(slot(offsetof(SystemVtbl, GetPerformanceMonitoringServices)) == 9);

// 19 is the common three plus sixteen entries of the adapter's own.
static_assert(sizeof(GpuVtbl) == 19 * sizeof(void*));
static_assert(slot(offsetof(GpuVtbl, Acquire)) == 0);
static_assert(slot(offsetof(GpuVtbl, Release)) == 1);
static_assert(slot(offsetof(GpuVtbl, VendorId)) == 3);
static_assert(slot(offsetof(GpuVtbl, Type)) == 5);
static_assert(slot(offsetof(GpuVtbl, IsExternal)) == 6);
static_assert(slot(offsetof(GpuVtbl, Name)) == 7);
static_assert(slot(offsetof(GpuVtbl, PNPString)) == 9);
static_assert(slot(offsetof(GpuVtbl, TotalVRAM)) == 11);
static_assert(slot(offsetof(GpuVtbl, DeviceId)) == 14);
static_assert(slot(offsetof(GpuVtbl, UniqueId)) == 18);

static_assert(sizeof(GpuListVtbl) == 13 * sizeof(void*));
static_assert(slot(offsetof(GpuListVtbl, Release)) == 1);
static_assert(slot(offsetof(GpuListVtbl, Size)) == 3);
// Pins the inside of the shared list macro, at its fifth and eighth entries, so an error in the
// macro shows up here and not only at At.
static_assert(slot(offsetof(GpuListVtbl, AtInterface)) == 7);
static_assert(slot(offsetof(GpuListVtbl, Add_BackInterface)) == 10);
static_assert(slot(offsetof(GpuListVtbl, At)) == 11);

static_assert(sizeof(GpuMetricsListVtbl) == 13 * sizeof(void*));
static_assert(slot(offsetof(GpuMetricsListVtbl, Release)) == 1);
static_assert(slot(offsetof(GpuMetricsListVtbl, Size)) == 3);
static_assert(slot(offsetof(GpuMetricsListVtbl, At)) == 11);

// 23 is the common three plus twenty. The last pinned entry is at 21, so GetSupportedSystemMetrics
// at 22 is covered by the length alone.
static_assert(sizeof(PerformanceMonitoringServicesVtbl) == 23 * sizeof(void*));
static_assert(slot(offsetof(PerformanceMonitoringServicesVtbl, Release)) == 1);
static_assert(slot(offsetof(PerformanceMonitoringServicesVtbl, GetSamplingIntervalRange)) == 3);
static_assert(slot(offsetof(PerformanceMonitoringServicesVtbl, SetSamplingInterval)) == 4);
static_assert(slot(offsetof(PerformanceMonitoringServicesVtbl,
                            GetMaxPerformanceMetricsHistorySizeRange)) == 6);
static_assert(
    slot(offsetof(PerformanceMonitoringServicesVtbl, SetMaxPerformanceMetricsHistorySize)) == 7);
static_assert(
    slot(offsetof(PerformanceMonitoringServicesVtbl, ClearPerformanceMetricsHistory)) == 9);
static_assert(
    slot(offsetof(PerformanceMonitoringServicesVtbl, StartPerformanceMetricsTracking)) == 11);
static_assert(
    slot(offsetof(PerformanceMonitoringServicesVtbl, StopPerformanceMetricsTracking)) == 12);
static_assert(slot(offsetof(PerformanceMonitoringServicesVtbl, GetGPUMetricsHistory)) == 14);
static_assert(slot(offsetof(PerformanceMonitoringServicesVtbl, GetCurrentGPUMetrics)) == 18);
static_assert(slot(offsetof(PerformanceMonitoringServicesVtbl, GetSupportedGPUMetrics)) == 21);

static_assert(sizeof(GpuMetricsSupportVtbl) == 25 * sizeof(void*));
static_assert(slot(offsetof(GpuMetricsSupportVtbl, Release)) == 1);
static_assert(slot(offsetof(GpuMetricsSupportVtbl, IsSupportedGPUUsage)) == 3);
static_assert(slot(offsetof(GpuMetricsSupportVtbl, IsSupportedGPUClockSpeed)) == 4);
static_assert(slot(offsetof(GpuMetricsSupportVtbl, IsSupportedGPUTemperature)) == 6);
static_assert(slot(offsetof(GpuMetricsSupportVtbl, IsSupportedGPUHotspotTemperature)) == 7);
static_assert(slot(offsetof(GpuMetricsSupportVtbl, IsSupportedGPUPower)) == 8);
static_assert(slot(offsetof(GpuMetricsSupportVtbl, IsSupportedGPUTotalBoardPower)) == 9);
static_assert(slot(offsetof(GpuMetricsSupportVtbl, IsSupportedGPUFanSpeed)) == 10);
static_assert(slot(offsetof(GpuMetricsSupportVtbl, IsSupportedGPUVRAM)) == 11);
// Three common entries, ten flags and seven ranges come first, which makes this slot 20.
static_assert(slot(offsetof(GpuMetricsSupportVtbl, GetGPUVRAMRange)) == 20);
static_assert(slot(offsetof(GpuMetricsSupportVtbl, IsSupportedGPUIntakeTemperature)) == 24);

static_assert(sizeof(GpuMetricsVtbl) == 15 * sizeof(void*));
static_assert(slot(offsetof(GpuMetricsVtbl, Release)) == 1);
static_assert(slot(offsetof(GpuMetricsVtbl, TimeStamp)) == 3);
static_assert(slot(offsetof(GpuMetricsVtbl, GPUUsage)) == 4);
static_assert(slot(offsetof(GpuMetricsVtbl, GPUClockSpeed)) == 5);
static_assert(slot(offsetof(GpuMetricsVtbl, GPUTemperature)) == 7);
static_assert(slot(offsetof(GpuMetricsVtbl, GPUHotspotTemperature)) == 8);
static_assert(slot(offsetof(GpuMetricsVtbl, GPUPower)) == 9);
static_assert(slot(offsetof(GpuMetricsVtbl, GPUTotalBoardPower)) == 10);
static_assert(slot(offsetof(GpuMetricsVtbl, GPUFanSpeed)) == 11);
static_assert(slot(offsetof(GpuMetricsVtbl, GPUVRAM)) == 12);

}  // namespace pelmor::windows::win32::adlx_abi
