// The real loader on a stand-in nvml.dll in the prefix's system folder (under Wine, in a
// throwaway prefix), and with no nvml.dll at all.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <thread>

#include "core/log/testing/capture_output.hpp"
#include "core/windows/real_machine.hpp"
#include "features/graphics/metrics_nvidia.hpp"
#include "features/graphics/nvidia.hpp"
#include "features/graphics/nvidia_support.hpp"
#include "support/checkout_paths.hpp"

namespace pelmor::graphics {
namespace {

std::wstring system_nvml() {
  wchar_t folder[MAX_PATH] = {};
  GetSystemDirectoryW(folder, MAX_PATH);
  return std::wstring(folder) + L"\\nvml.dll";
}

// What the library layer logged, for a failure's message.
std::string logged(const log::testing::CaptureOutput& capture) {
  std::string text;
  for (const std::string& line : capture.lines()) text += line + "\n";
  return text;
}

std::wstring wide(const char* text) { return std::wstring(text, text + std::strlen(text)); }

// Puts `fake` in place as the system's nvml.dll (nothing for none) with `script`, for one test.
class FakeNvml {
 public:
  FakeNvml(const char* fake, const char* script) {
    DeleteFileW(system_nvml().c_str());
    if (fake != nullptr) {
      EXPECT_TRUE(CopyFileW(wide(fake).c_str(), system_nvml().c_str(), FALSE)) << GetLastError();
    }
    SetEnvironmentVariableA("PELMOR_FAKE_NVML", script);
  }
  ~FakeNvml() {
    SetEnvironmentVariableA("PELMOR_FAKE_NVML", nullptr);
    DeleteFileW(system_nvml().c_str());
  }
};

class NvmlOnTheRealMachine : public ::testing::Test {
 protected:
  windows::Machine machine_ = windows::make_real_machine();
};

TEST_F(NvmlOnTheRealMachine, WithoutTheLibraryTheLoaderSaysModuleNotFound) {
  FakeNvml none(nullptr, "");
  NvmlAccess access(machine_.nvml());
  auto instance = access.init_nvml();
  ASSERT_FALSE(instance);
  EXPECT_EQ(instance.error().kind(), NvmlInitFailure::Kind::kOther);
  EXPECT_NE(instance.error().display().find("(error 126)"), std::string::npos)
      << instance.error().display();
  base::ManualClock clock;
  testing::ManualJobContext context(clock);
  NvidiaMetrics metrics(std::make_shared<NvmlAccess>(machine_.nvml()));
  auto sample = metrics.nvidia_metrics_job(context);
  ASSERT_FALSE(sample);
  EXPECT_TRUE(std::holds_alternative<core::GpuMetricsError::Unavailable>(sample.error().value()));
}

TEST_F(NvmlOnTheRealMachine, InitStatusesAreClassified) {
  struct Case {
    const char* script;
    NvmlInitFailure::Kind kind;
  };
  const Case cases[] = {{"init=9", NvmlInitFailure::Kind::kDriverNotLoaded},
                        {"init=12", NvmlInitFailure::Kind::kLibraryNotFound},
                        {"init=3", NvmlInitFailure::Kind::kNotSupported},
                        {"init=999", NvmlInitFailure::Kind::kOther}};
  for (const Case& c : cases) {
    FakeNvml fake(pelmor::checkout::built_program("pelmor_fake_nvml.dll").c_str(), c.script);
    NvmlAccess access(machine_.nvml());
    auto instance = access.init_nvml();
    ASSERT_FALSE(instance) << c.script;
    EXPECT_EQ(instance.error().kind(), c.kind) << c.script;
    // The library was released again after the failure.
    EXPECT_EQ(GetModuleHandleW(L"nvml.dll"), nullptr) << c.script;
  }
}

TEST_F(NvmlOnTheRealMachine, DetailsAndASampleFromTheLibrary) {
  FakeNvml fake(pelmor::checkout::built_program("pelmor_fake_nvml.dll").c_str(), "");
  auto access = std::make_shared<NvmlAccess>(machine_.nvml());
  log::testing::CaptureOutput capture;
  auto details = gather_nvidia_gpu_details(*access);
  ASSERT_TRUE(details) << logged(capture);
  EXPECT_EQ(*details, (NvidiaGpuDetails{"Ada", 8ull << 30, std::nullopt, std::nullopt, 1965}));
  base::ManualClock clock;
  testing::ManualJobContext context(clock);
  NvidiaMetrics metrics(access);
  auto identity = metrics.init_nvidia_metrics(context);
  ASSERT_TRUE(identity);
  EXPECT_EQ(**identity, (NvidiaDeviceIdentity{"GPU-fake-0000-1111", "00000000:01:00.0", 0}));
  auto sample = metrics.nvidia_metrics_job(context);
  ASSERT_TRUE(sample);
  EXPECT_EQ(sample->available_metrics, 0x1EF);
  EXPECT_EQ(sample->gpu_usage_percent, 40.0f);
  EXPECT_EQ(sample->gpu_fan_speed_rpm, 1350.0f);
  EXPECT_EQ(sample->gpu_memory_usage_percent, 25.0f);
  EXPECT_EQ(sample->gpu_power_usage_watts, 65.5f);
  EXPECT_EQ(sample->gpu_clock_speed_mhz, 1800.0f);
}

TEST_F(NvmlOnTheRealMachine, AMissingExportFailsOnlyItsReading) {
  FakeNvml fake(pelmor::checkout::built_program("pelmor_fake_nvml_no_power.dll").c_str(), "");
  base::ManualClock clock;
  testing::ManualJobContext context(clock);
  NvidiaMetrics metrics(std::make_shared<NvmlAccess>(machine_.nvml()));
  log::testing::CaptureOutput capture;
  auto sample = metrics.nvidia_metrics_job(context);
  ASSERT_TRUE(sample) << logged(capture);
  EXPECT_FALSE(sample->gpu_power_usage_watts);
  EXPECT_EQ(sample->available_metrics, 0x16F);
}

TEST_F(NvmlOnTheRealMachine, TwoInitialisingThreadsKeepOneInstance) {
  FakeNvml fake(pelmor::checkout::built_program("pelmor_fake_nvml.dll").c_str(), "init_delay_ms=300");
  NvmlAccess access(machine_.nvml());
  NvmlInstance* first = nullptr;
  NvmlInstance* second = nullptr;
  std::thread a([&] { first = access.init_nvml().value_or(nullptr); });
  std::thread b([&] { second = access.init_nvml().value_or(nullptr); });
  a.join();
  b.join();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  HMODULE module = GetModuleHandleW(L"nvml.dll");
  ASSERT_NE(module, nullptr);
  using Counts = void (*)(int*, int*);
  auto counts = reinterpret_cast<Counts>(
      reinterpret_cast<void*>(GetProcAddress(module, "fake_nvml_counts")));
  ASSERT_NE(counts, nullptr);
  int inits = 0;
  int shutdowns = 0;
  counts(&inits, &shutdowns);
  EXPECT_EQ(inits, 2);
  EXPECT_EQ(shutdowns, 1);
}

}  // namespace
}  // namespace pelmor::graphics
