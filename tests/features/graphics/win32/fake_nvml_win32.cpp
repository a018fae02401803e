// A stand-in nvml.dll for the tests: one GPU with fixed readings, scripted through the
// environment variable PELMOR_FAKE_NVML of the loading process, read at each nvmlInit_v2:
//   "init=9"            nvmlInit_v2 answers that status
//   "init_delay_ms=300" nvmlInit_v2 waits first, so two threads initialise side by side
// Built twice: the second build leaves out nvmlDeviceGetPowerUsage (PELMOR_FAKE_NVML_NO_POWER).
// fake_nvml_counts tells how often the library was initialised and shut down.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Memory {
  unsigned int version;
  unsigned long long total, reserved, free, used;
};
struct FanSpeed {
  unsigned int version, fan, speed;
};
struct Utilization {
  unsigned int gpu, memory;
};
struct PciInfo {
  char bus_id_legacy[16];
  unsigned int domain, bus, device, pci_device_id, pci_sub_system_id;
  char bus_id[32];
};

constexpr int kNotSupported = 3;
constexpr int kInvalidArgument = 2;
constexpr int kUninitialized = 1;
constexpr int kNotFound = 6;
constexpr int kVersionMismatch = 25;
constexpr const char* kUuid = "GPU-fake-0000-1111";
constexpr const char* kBusId = "00000000:01:00.0";

LONG g_inits = 0;
LONG g_shutdowns = 0;
LONG g_initialized = 0;
int g_device = 1;  // the one handle handed out is the address of this

int script_value(const char* key) {
  char script[256] = {};
  if (GetEnvironmentVariableA("PELMOR_FAKE_NVML", script, sizeof script) == 0) return 0;
  const std::string text(script);
  const std::string wanted = std::string(key) + "=";
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find(',', at);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(at, end - at);
    if (item.rfind(wanted, 0) == 0) return std::atoi(item.c_str() + wanted.size());
    at = end + 1;
  }
  return 0;
}

bool ours(void* device) { return device == &g_device; }

}  // namespace

extern "C" {

__declspec(dllexport) int nvmlInit_v2() {
  if (const int delay = script_value("init_delay_ms")) Sleep(static_cast<DWORD>(delay));
  if (const int status = script_value("init")) return status;
  InterlockedIncrement(&g_inits);
  InterlockedIncrement(&g_initialized);
  return 0;
}
__declspec(dllexport) int nvmlShutdown() {
  if (g_initialized == 0) return kUninitialized;
  InterlockedDecrement(&g_initialized);
  InterlockedIncrement(&g_shutdowns);
  return 0;
}
__declspec(dllexport) void fake_nvml_counts(int* inits, int* shutdowns) {
  *inits = static_cast<int>(g_inits);
  *shutdowns = static_cast<int>(g_shutdowns);
}
__declspec(dllexport) int nvmlDeviceGetCount_v2(unsigned int* count) {
  if (g_initialized == 0) return kUninitialized;
  *count = 1;
  return 0;
}
__declspec(dllexport) int nvmlDeviceGetHandleByIndex_v2(unsigned int index, void** device) {
  if (index != 0) return kInvalidArgument;
  *device = &g_device;
  return 0;
}
__declspec(dllexport) int nvmlDeviceGetHandleByUUID(const char* uuid, void** device) {
  if (std::strcmp(uuid, kUuid) != 0) return kNotFound;
  *device = &g_device;
  return 0;
}
__declspec(dllexport) int nvmlDeviceGetHandleByPciBusId_v2(const char* bus_id, void** device) {
  if (std::strcmp(bus_id, kBusId) != 0) return kNotFound;
  *device = &g_device;
  return 0;
}
__declspec(dllexport) int nvmlDeviceGetDisplayActive(void* device, int* active) {
  if (!ours(device)) return kInvalidArgument;
  *active = 1;
  return 0;
}
__declspec(dllexport) int nvmlDeviceGetUUID(void* device, char* uuid, unsigned int length) {
  if (!ours(device) || length < 96) return kInvalidArgument;
  std::strcpy(uuid, kUuid);
  return 0;
}
__declspec(dllexport) int nvmlDeviceGetPciInfo_v3(void* device, PciInfo* info) {
  if (!ours(device)) return kInvalidArgument;
  std::strcpy(info->bus_id, kBusId);
  return 0;
}
__declspec(dllexport) int nvmlDeviceGetMemoryInfo_v2(void* device, Memory* memory) {
  if (!ours(device)) return kInvalidArgument;
  if (memory->version != ((2u << 24) | sizeof(Memory))) return kVersionMismatch;
  memory->total = 8ull << 30;
  memory->used = 2ull << 30;
  memory->free = memory->total - memory->used;
  return 0;
}
__declspec(dllexport) int nvmlDeviceGetMaxClockInfo(void* device, int type, unsigned int* mhz) {
  if (!ours(device) || type != 0) return kInvalidArgument;
  *mhz = 1965;
  return 0;
}
__declspec(dllexport) int nvmlDeviceGetArchitecture(void* device, unsigned int* architecture) {
  if (!ours(device)) return kInvalidArgument;
  *architecture = 8;
  return 0;
}
__declspec(dllexport) int nvmlDeviceGetUtilizationRates(void* device, Utilization* rates) {
  if (!ours(device)) return kInvalidArgument;
  rates->gpu = 40;
  rates->memory = 10;
  return 0;
}
__declspec(dllexport) int nvmlDeviceGetEncoderUtilization(void* device, unsigned int* value,
                                                          unsigned int* period_us) {
  if (!ours(device)) return kInvalidArgument;
  *value = 4;
  *period_us = 167000;
  return 0;
}
__declspec(dllexport) int nvmlDeviceGetDecoderUtilization(void* device, unsigned int* value,
                                                          unsigned int* period_us) {
  if (!ours(device)) return kInvalidArgument;
  *value = 6;
  *period_us = 167000;
  return 0;
}
__declspec(dllexport) int nvmlDeviceGetTemperature(void* device, int sensor, unsigned int* celsius) {
  if (!ours(device) || sensor != 0) return kInvalidArgument;
  *celsius = 51;
  return 0;
}
__declspec(dllexport) int nvmlDeviceGetFanSpeedRPM(void* device, FanSpeed* fan) {
  if (!ours(device)) return kInvalidArgument;
  if (fan->version != ((1u << 24) | sizeof(FanSpeed))) return kVersionMismatch;
  if (fan->fan > 1) return kNotSupported;
  fan->speed = fan->fan == 0 ? 1200 : 1350;
  return 0;
}
#ifndef PELMOR_FAKE_NVML_NO_POWER
__declspec(dllexport) int nvmlDeviceGetPowerUsage(void* device, unsigned int* milliwatts) {
  if (!ours(device)) return kInvalidArgument;
  *milliwatts = 65500;
  return 0;
}
#endif
__declspec(dllexport) int nvmlDeviceGetClockInfo(void* device, int type, unsigned int* mhz) {
  if (!ours(device) || type != 0) return kInvalidArgument;
  *mhz = 1800;
  return 0;
}

}  // extern "C"
