// The real ADLX loader and bindings under Wine, in a throwaway prefix: without amdadlx64.dll
// in System32 (the prefix has no AMD driver), and with a stand-in library of our own copied
// there, which counts the references the program takes and gives back; and pelmorctl.exe on
// that library.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>

#include "core/log/testing/capture_output.hpp"
#include "core/windows/real_machine.hpp"
#include "fake_adlx_counts.hpp"
#include "features/graphics/amd_metrics.hpp"
#include "features/graphics/amd_runtime.hpp"
#include "support/checkout_paths.hpp"
#include "support/pelmorctl_run.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::graphics {
namespace {

std::wstring system_adlx() {
  wchar_t folder[MAX_PATH] = {};
  GetSystemDirectoryW(folder, MAX_PATH);
  return std::wstring(folder) + L"\\amdadlx64.dll";
}

std::wstring beside_the_program() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path);
  return folder.substr(0, folder.find_last_of(L'\\')) + L"\\amdadlx64.dll";
}

std::shared_ptr<windows::AdlxBackend> real_adlx() {
  auto machine = std::make_shared<windows::Machine>(windows::make_real_machine());
  return std::shared_ptr<windows::AdlxBackend>(machine, &machine->adlx());
}

// The stand-in as the system's amdadlx64.dll with `script`, for one test. The test holds a
// reference of its own, so the library's counters outlive the program's sessions.
class StandInAdlx {
 public:
  explicit StandInAdlx(const char* script) {
    DeleteFileW(system_adlx().c_str());
    EXPECT_TRUE(CopyFileW(pelmor::checkout::built_program_wide("pelmor_fake_adlx.dll").c_str(),
                          system_adlx().c_str(), FALSE))
        << GetLastError();
    set_script(script);
    module_ = LoadLibraryW(system_adlx().c_str());
    EXPECT_NE(module_, nullptr) << GetLastError();
    if (auto reset = function<void (*)()>("fake_adlx_reset")) reset();
  }
  ~StandInAdlx() {
    if (module_ != nullptr) FreeLibrary(module_);
    SetEnvironmentVariableA("PELMOR_FAKE_ADLX", nullptr);
    DeleteFileW(system_adlx().c_str());
  }
  StandInAdlx(const StandInAdlx&) = delete;
  StandInAdlx& operator=(const StandInAdlx&) = delete;

  // Read at the library's next ADLXInitialize; its failures at once.
  void set_script(const char* script) { SetEnvironmentVariableA("PELMOR_FAKE_ADLX", script); }

  FakeAdlxCounts counts() const {
    FakeAdlxCounts counts{};
    if (auto read = function<FakeAdlxCountsFn>("fake_adlx_counts")) read(&counts);
    return counts;
  }

 private:
  template <class Fn>
  Fn function(const char* name) const {
    if (module_ == nullptr) return nullptr;
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
  }

  HMODULE module_ = nullptr;
};

// Every session ended, and ended clean: each reference the program took was given back once,
// before ADLXTerminate, and nothing was called after it.
void expect_balanced(const FakeAdlxCounts& counts, bool initialised, const std::string& what) {
  EXPECT_EQ(counts.terminates, initialised ? counts.initializes : 0) << what;
  EXPECT_EQ(counts.created + counts.acquires, counts.releases) << what;
  EXPECT_EQ(counts.outstanding_at_terminate, 0) << what;
  EXPECT_EQ(counts.over_releases, 0) << what;
  EXPECT_EQ(counts.tracking_at_terminate, 0) << what;
  EXPECT_EQ(counts.calls_after_terminate, 0) << what;
  EXPECT_EQ(counts.foreign_arguments, 0) << what;
}

TEST(AdlxOnTheRealMachine, WithoutTheLibraryTheRuntimeIsUnavailable) {
  DeleteFileW(system_adlx().c_str());
  auto backend = real_adlx();
  auto session = backend->initialize(windows::kAdlxFullVersion);
  ASSERT_FALSE(session);
  EXPECT_TRUE(session.error().starts_with("amdadlx64.dll could not be loaded from System32: "))
      << session.error();
  EXPECT_TRUE(session.error().ends_with("(error 126)")) << session.error();

  AmdRuntimeManager manager(backend);
  for (int call = 0; call < 2; ++call) {
    auto result = manager.run_amd_adlx_runtime();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), AmdRuntimeError::Kind::kUnavailable);
    EXPECT_EQ(result.error().message(), "Failed to initialize ADLX: " + session.error());
    EXPECT_FALSE(manager.running());
  }
}

TEST(AdlxOnTheRealMachine, ACopyBesideTheProgramIsNeverLoaded) {
  DeleteFileW(system_adlx().c_str());
  ASSERT_TRUE(CopyFileW(pelmor::checkout::built_program_wide("pelmor_fake_adlx.dll").c_str(),
                        beside_the_program().c_str(), FALSE))
      << GetLastError();
  auto session = real_adlx()->initialize(windows::kAdlxFullVersion);
  DeleteFileW(beside_the_program().c_str());
  ASSERT_FALSE(session);
  EXPECT_TRUE(session.error().starts_with("amdadlx64.dll could not be loaded from System32: "))
      << session.error();
}

TEST(AdlxOnTheRealMachine, ReadingsAndAvailableMetricsAreTheLibrarys) {
  struct Case {
    const char* script;
    std::optional<float> memory_percent;
    std::optional<float> power_watts;
  };
  const Case cases[] = {
      // Board power and hotspot unsupported: power comes from GPUPower.
      {"unsupported=hotspot_temperature+total_board_power", 25.0f, 190.5f},
      // The history holds its newest sample first: the time stamps still find it.
      {"unsupported=hotspot_temperature+total_board_power,newest_first=1", 25.0f, 190.5f},
      // Without TotalVRAM the range's maximum is the total.
      {"unsupported=hotspot_temperature+total_board_power,fail=total_vram:12,vram_range_max=8192",
       50.0f, 190.5f},
  };
  for (const Case& c : cases) {
    StandInAdlx adlx(c.script);
    {
      AmdRuntimeManager manager(real_adlx());
      for (int reading = 0; reading < 2; ++reading) {
        auto sample = manager.run_amd_adlx_runtime();
        ASSERT_TRUE(sample) << c.script << ": " << sample.error().debug();
        const core::GpuMetricsResponse response = amd_gpu_metrics_response(*sample);
        EXPECT_EQ(response.gpu_usage_percent, 37.5f) << c.script;
        EXPECT_EQ(response.gpu_temperature_celsius, 58.0f) << c.script;
        EXPECT_EQ(response.gpu_hotspot_temperature_celsius, std::nullopt) << c.script;
        EXPECT_EQ(response.gpu_fan_speed_rpm, 1320.0f) << c.script;
        EXPECT_EQ(response.gpu_memory_usage_percent, c.memory_percent) << c.script;
        EXPECT_EQ(response.gpu_power_usage_watts, c.power_watts) << c.script;
        EXPECT_EQ(response.gpu_clock_speed_mhz, 2430.0f) << c.script;
        EXPECT_EQ(response.available_metrics, 489) << c.script;
      }
      EXPECT_EQ(manager.preferred()->name, "AMD Radeon RX 7800 XT");
      EXPECT_EQ(manager.preferred()->unique_id, 256);
      EXPECT_EQ(manager.preferred()->device_id, "747E");
      EXPECT_EQ(manager.preferred()->pnp_string, "PCI\\VEN_1002&DEV_747E&SUBSYS_0E3E1002&REV_C8");
      const FakeAdlxCounts running = adlx.counts();
      EXPECT_EQ(running.initializes, 1) << c.script;
      EXPECT_GE(running.version_queries, 1) << c.script;
      EXPECT_EQ(running.last_version, 0x0001000200000048ULL) << c.script;
      // The shortest interval and the longest history the library offers (100 ms, 100 s).
      EXPECT_EQ(running.sampling_interval_ms, 100) << c.script;
      EXPECT_EQ(running.history_seconds, 100) << c.script;
    }
    expect_balanced(adlx.counts(), true, c.script);
  }
}

TEST(AdlxOnTheRealMachine, BoardPowerIsPreferredAndItsFailureFallsBackToGpuPower) {
  for (const char* script : {"", "fail=board_power:12"}) {
    StandInAdlx adlx(script);
    {
      AmdRuntimeManager manager(real_adlx());
      auto sample = manager.run_amd_adlx_runtime();
      ASSERT_TRUE(sample) << script << ": " << sample.error().debug();
      const core::GpuMetricsResponse response = amd_gpu_metrics_response(*sample);
      EXPECT_EQ(response.gpu_power_usage_watts, *script == 0 ? 232.0f : 190.5f) << script;
      EXPECT_EQ(response.gpu_hotspot_temperature_celsius, 71.0f) << script;
      EXPECT_EQ(response.available_metrics, 0x1F9) << script;
    }
    expect_balanced(adlx.counts(), true, script);
  }
}

TEST(AdlxOnTheRealMachine, TheDiscreteAdapterIsChosenAndKeptAcrossARestart) {
  // The integrated 780M first, the discrete 7800 XT second: the discrete one scores higher.
  StandInAdlx adlx("order=BA");
  {
    AmdRuntimeManager manager(real_adlx());
    auto first = manager.run_amd_adlx_runtime();
    ASSERT_TRUE(first) << first.error().debug();
    EXPECT_EQ(first->usage_percent, 37.5f);
    EXPECT_EQ(manager.preferred()->unique_id, 256);

    // The next sample faults once; the restarted library lists a newer discrete adapter first,
    // which would win on score; the preferred one is found at its new place.
    adlx.set_script("order=CBA,fail=metrics_at_once:10");
    log::testing::CaptureOutput capture;
    auto second = manager.run_amd_adlx_runtime();
    ASSERT_TRUE(second) << second.error().debug();
    EXPECT_EQ(second->usage_percent, 37.5f);
    EXPECT_EQ(manager.preferred()->unique_id, 256);
    EXPECT_TRUE(capture.contains(log::Level::warn, "AMD runtime faulted; reinitializing"));
    const auto selected = capture.find(log::Level::debug, "Selected preferred AMD GPU");
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0].field_text("device"), "UniqueId:256");
    EXPECT_EQ(adlx.counts().initializes, 2);
    EXPECT_EQ(adlx.counts().terminates, 1);
  }
  expect_balanced(adlx.counts(), true, "restart");
}

TEST(AdlxOnTheRealMachine, AFaultThatOutlivesTheRestartIsReturned) {
  StandInAdlx adlx("fail=metrics_at:10");
  {
    AmdRuntimeManager manager(real_adlx());
    auto result = manager.run_amd_adlx_runtime();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), AmdRuntimeError::backend_fault(
                                  "Failed to open latest AMD GPU metrics sample: The method was "
                                  "called into an invalid object"));
    EXPECT_EQ(adlx.counts().initializes, 2);
  }
  expect_balanced(adlx.counts(), true, "fault");
}

TEST(AdlxOnTheRealMachine, ScriptedFailuresGiveTheirTexts) {
  using Kind = AmdRuntimeError::Kind;
  struct Case {
    const char* script;
    Kind kind;
    const char* message;
    bool initialised;
  };
  const Case cases[] = {
      {"fail=init:5", Kind::kUnavailable,
       "Failed to initialize ADLX: The asked version is incompatible with the current version",
       false},
      // ADLX's "already initialized" is no success here, though the library handed out its
      // system: the initialisation is ended again.
      {"fail=init:2", Kind::kUnavailable,
       "Failed to initialize ADLX: This result indicates that ADLX has a unspecified type of "
       "initialization",
       true},
      {"fail=get_gpus:9", Kind::kUnavailable, "Failed to enumerate AMD GPUs: The item is not found",
       true},
      {"order=none", Kind::kUnavailable, "No AMD GPUs found", true},
      {"fail=services:12", Kind::kUnavailable,
       "AMD performance monitoring services unavailable: The asked feature is not supported",
       true},
      {"fail=support:12", Kind::kUnavailable,
       "Failed to query AMD metric support: The asked feature is not supported", true},
      {"fail=start:12", Kind::kUnavailable,
       "Failed to start AMD performance metrics tracking: The asked feature is not supported",
       true},
      {"fail=gpu_at:10", Kind::kBackendFault,
       "AMD ADLX runtime initialization channel closed: receiving on a closed channel", true},
      {"fail=history:9", Kind::kTransient,
       "Failed to collect AMD GPU metrics history: The item is not found", true},
      {"empty_history=1", Kind::kTransient, "AMD metrics history buffer is not primed yet", true},
  };
  for (const Case& c : cases) {
    StandInAdlx adlx(c.script);
    log::testing::CaptureOutput capture;
    {
      AmdRuntimeManager manager(real_adlx());
      auto result = manager.run_amd_adlx_runtime();
      ASSERT_FALSE(result) << c.script;
      EXPECT_EQ(result.error(), AmdRuntimeError(c.kind, c.message)) << c.script;
      // Only a sample's failure leaves the runtime serving.
      EXPECT_EQ(manager.running(), c.kind == Kind::kTransient) << c.script;
      EXPECT_EQ(adlx.counts().initializes, 1) << c.script;
    }
    expect_balanced(adlx.counts(), c.initialised, c.script);
    if (std::string(c.script) == "fail=init:2") {
      const auto noted =
          capture.find(log::Level::debug, "ADLX answered a success code other than ADLX_OK");
      ASSERT_EQ(noted.size(), 1u);
      EXPECT_EQ(noted[0].field_text("code"), "2");
    }
  }
}

TEST(AdlxOnTheRealMachine, PelmorctlAnswersTheLibrarysReadings) {
  StandInAdlx adlx("order=BA,unsupported=hotspot_temperature+total_board_power");
  const pelmor::testing::TempFolder data;
  commands::ToolRun run = commands::invoke_in(data.path(), "get_graphics_amd_metrics", "{}");
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  const std::size_t at = run.out.find("\"collectedAtMs\":");
  const std::size_t end = run.out.find(',', at);
  ASSERT_NE(end, std::string::npos) << run.out;
  run.out.erase(at, end - at + 1);
  EXPECT_EQ(run.out,
            R"({"status":"fresh","data":{"gpu_usage_percent":37.5,"gpu_encode_usage_percent":null,)"
            R"("gpu_decode_usage_percent":null,"gpu_temperature_celsius":58.0,)"
            R"("gpu_hotspot_temperature_celsius":null,"gpu_fan_speed_rpm":1320.0,)"
            R"("gpu_memory_usage_percent":25.0,"gpu_power_usage_watts":190.5,)"
            R"("gpu_clock_speed_mhz":2430.0,"available_metrics":489},"error":null})");
}

}  // namespace
}  // namespace pelmor::graphics
