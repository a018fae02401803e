/*
 * Checks access to NVML against a simulated library, from loading it to reading a GPU's details. A
 * successful initialisation is kept in NvmlAccess and shared by later calls; on top of it a
 * bootstrap device is chosen, its identity is read, and that identity is later used to open the
 * device again. The details read uses the same access and gives nothing if a required step fails.
 * Log lines are checked along with the results, since they carry the reason for an empty answer.
 */
#include "features/graphics/nvidia.hpp"

#include <gtest/gtest.h>

#include "core/log/testing/capture_output.hpp"
#include "features/graphics/nvidia_support.hpp"

namespace pelmor::graphics {
namespace {

using testing::full_device;
using testing::installed;
using windows::sim::SimNvmlDevice;
using windows::sim::SimNvmlState;

// The access is built on the simulator's NVML, so sim_ is declared first. The state is set before
// the first NVML call of a test, because a successful initialisation is kept.
class NvmlTest : public ::testing::Test {
 protected:
  void set(SimNvmlState state) { sim_.nvml().set(std::move(state)); }
  windows::sim::SimMachine sim_;
  NvmlAccess access_{sim_.nvml()};
};

TEST_F(NvmlTest, InitFailuresAreClassifiedReleasedAndTriedAgain) {
  struct Case {
    const char* name;
    SimNvmlState state;
    NvmlInitFailure::Kind kind;
    std::string display;
    std::string debug;
    std::string message;
  };
  const auto init_status = [](std::uint32_t status) {
    SimNvmlState state = installed({full_device("GPU-1", "00000000:01:00.0")});
    // Queued twice because each case initialises twice and both attempts have to fail in the same
    // way.
    state.statuses["nvmlInit_v2"] = {status, status};
    return state;
  };
  // Here the library loads but lacks the entry point, a different failure from a library that
  // cannot be loaded.
  SimNvmlState no_init = installed({});
  no_init.missing_functions = {"nvmlInit_v2"};
  const std::string not_found = "Failed to load nvml.dll: The specified module could not be found. (error 126)";
  // The three expected texts have different uses: display is the plain reason, debug names the
  // kind and quotes the reason for kOther, and message is the log line. The three kOther cases
  // share one message, so only the first two texts tell them apart.
  const Case cases[] = {
      {"driver not loaded", init_status(9), NvmlInitFailure::Kind::kDriverNotLoaded,
       "NVIDIA driver not loaded", "DriverNotLoaded", "NVML driver not loaded"},
      {"library not found", init_status(12), NvmlInitFailure::Kind::kLibraryNotFound,
       "NVML library not found", "LibraryNotFound", "NVML library not found"},
      {"not supported", init_status(3), NvmlInitFailure::Kind::kNotSupported,
       "NVML not supported on this system", "NotSupported", "NVML not supported on this system"},
      {"another status", init_status(999), NvmlInitFailure::Kind::kOther,
       "an internal driver error occurred", "Other(\"an internal driver error occurred\")",
       "NVML initialization failed"},
      {"no nvml.dll", SimNvmlState{}, NvmlInitFailure::Kind::kOther, not_found,
       "Other(\"" + not_found + "\")", "NVML initialization failed"},
      {"no nvmlInit_v2", no_init, NvmlInitFailure::Kind::kOther,
       "a function was not found in the NVML library: nvmlInit_v2",
       "Other(\"a function was not found in the NVML library: nvmlInit_v2\")",
       "NVML initialization failed"},
  };
  for (const Case& c : cases) {
    windows::sim::SimMachine sim;
    sim.nvml().set(c.state);
    NvmlAccess access(sim.nvml());
    log::testing::CaptureOutput capture;
    // The second attempt has to fail and log like the first, which shows that a failure is not
    // kept.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto instance = access.init_nvml();
      ASSERT_FALSE(instance) << c.name;
      EXPECT_EQ(instance.error().kind(), c.kind) << c.name;
      EXPECT_EQ(instance.error().display(), c.display) << c.name;
      EXPECT_EQ(instance.error().debug(), c.debug) << c.name;
    }
    EXPECT_EQ(capture.find(log::Level::debug, c.message).size(), 2u) << c.name;
    const auto counts = sim.nvml().counts();
    // A failed attempt gives back the library it loaded. The init count stays at 0 because it
    // takes in successful initialisations only.
    EXPECT_EQ(counts.loads, counts.releases) << c.name;
    EXPECT_EQ(counts.inits, 0u) << c.name;
  }
}

// The first call uses up the queued status 9 and fails, the second succeeds, and the third returns
// the instance of the second.
TEST_F(NvmlTest, AFailedInitIsForgottenAndTheFirstSuccessIsKept) {
  SimNvmlState state = installed({full_device("GPU-1", "00000000:01:00.0")});
  state.statuses["nvmlInit_v2"] = {9};
  set(state);
  log::testing::CaptureOutput capture;
  EXPECT_FALSE(access_.init_nvml());
  auto first = access_.init_nvml();
  ASSERT_TRUE(first);
  auto second = access_.init_nvml();
  ASSERT_TRUE(second);
  EXPECT_EQ(*first, *second);
  // One load for the failed attempt and one for the successful one; the third call adds neither a
  // load nor an init. There is no shutdown while the access still holds the instance.
  EXPECT_EQ(sim_.nvml().counts().loads, 2u);
  EXPECT_EQ(sim_.nvml().counts().inits, 1u);
  EXPECT_EQ(sim_.nvml().counts().shutdowns, 0u);
  EXPECT_EQ(capture.find(log::Level::debug, "NVML initialized successfully").size(), 1u);
}

// The first device that reports a display state of 1 wins. If there is none, the first device that
// could be opened is taken, and if none opens the answer is NotFound.
TEST_F(NvmlTest, TheBootstrapDevicePrefersTheOneDrivingADisplay) {
  const auto device = [](std::uint32_t display_active) {
    SimNvmlDevice d = full_device("", "");
    d.display_active = display_active;
    return d;
  };
  const auto failing = [&](std::uint32_t display_active, const char* function,
                           std::uint32_t status) {
    SimNvmlDevice d = device(display_active);
    // The status is queued for one call only, so opening the same device a second time would
    // succeed. The expected results therefore also show that a device that failed to open is not
    // tried again.
    d.statuses[function] = {status};
    return d;
  };
  struct Case {
    const char* name;
    std::vector<SimNvmlDevice> devices;
    std::optional<std::uint32_t> chosen;  // nothing: NotFound
  };
  // In the first case device 2 wins over the earlier 0 and 1. In the third, device 0 does not open
  // and device 1 becomes the fallback. A failed display query does not rule a device out as the
  // fallback, so two failures still give 0.
  const Case cases[] = {
      {"only the third drives a display", {device(0), device(0), device(1)}, 2},
      {"none drives a display", {device(0), device(0)}, 0},
      {"the first cannot be opened",
       {failing(0, "nvmlDeviceGetHandleByIndex_v2", 15), device(0)}, 1},
      {"every display query fails",
       {failing(1, "nvmlDeviceGetDisplayActive", 999), failing(1, "nvmlDeviceGetDisplayActive", 3)},
       0},
      {"a display state other than 0 and 1 is no answer", {device(2), device(1)}, 1},
      {"no device at all", {}, std::nullopt},
      {"no device opens",
       {failing(1, "nvmlDeviceGetHandleByIndex_v2", 15)}, std::nullopt},
  };
  for (const Case& c : cases) {
    windows::sim::SimMachine sim;
    sim.nvml().set(installed(c.devices));
    NvmlAccess access(sim.nvml());
    auto instance = access.init_nvml();
    ASSERT_TRUE(instance) << c.name;
    // Started after the initialisation, so its log line does not mix with those of the selection.
    log::testing::CaptureOutput capture;
    auto index = select_bootstrap_index(**instance);
    if (c.chosen) {
      ASSERT_TRUE(index) << c.name;
      EXPECT_EQ(*index, *c.chosen) << c.name;
    } else {
      ASSERT_FALSE(index) << c.name;
      EXPECT_EQ(index.error().debug(), "NotFound") << c.name;
    }
    // Only handles that fail to open are logged; the display query never is.
    for (const auto& event : capture.events()) {
      EXPECT_EQ(event.message, "Failed to inspect NVIDIA device during bootstrap") << c.name;
      // In this table only the device at index 0 ever fails to open, and with status 15, so these
      // values hold for each logged event.
      EXPECT_EQ(event.field_text("index"), "0") << c.name;
      EXPECT_EQ(event.field_text("err"), "GpuLost") << c.name;
    }
  }
}

TEST_F(NvmlTest, WithoutADeviceThePreferredBootstrapDeviceIsNothingAndSaysWhy) {
  set(installed({}));
  log::testing::CaptureOutput capture;
  // The caller gets an empty answer and no error, so the log line is the one place where the
  // reason can be found.
  EXPECT_FALSE(access_.preferred_nvidia_bootstrap_device());
  const auto lines =
      capture.find(log::Level::debug, "Failed to select preferred NVIDIA bootstrap device");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].target, "pelmor::features::system::graphics::nvidia");
  EXPECT_EQ(lines[0].field_text("err"), "NotFound");
}

TEST_F(NvmlTest, ThePreferredBootstrapDeviceCarriesItsIdentity) {
  SimNvmlDevice idle = full_device("GPU-idle", "00000000:02:00.0");
  // Both devices would be usable, but the first drives no display, so the choice falls on index 1
  // and the identity has to carry that index.
  idle.display_active = 0;
  set(installed({idle, full_device("GPU-main", "00000000:01:00.0")}));
  auto bootstrap = access_.preferred_nvidia_bootstrap_device();
  ASSERT_TRUE(bootstrap);
  EXPECT_EQ(bootstrap->identity,
            (NvidiaDeviceIdentity{"GPU-main", "00000000:01:00.0", 1}));
}

// A text is accepted only if its terminating NUL lies inside the buffer and it is valid UTF-8. An
// unusable text leaves its own field empty and does not stop the other from being read.
TEST_F(NvmlTest, IdentityTextsAreReadOnlyInsideTheirBuffers) {
  SimNvmlDevice failing_uuid = full_device("GPU-1", "00000000:01:00.0");
  failing_uuid.statuses["nvmlDeviceGetUUID"] = {999};
  // The buffers hold 96 bytes for the UUID and 32 for the bus ID, terminator included. 96
  // characters leave no room for the NUL, while 95 still fit; for the bus ID the limit lies
  // between 31 and 32.
  SimNvmlDevice long_uuid = full_device(std::string(96, 'u'), std::string(31, 'b'));
  SimNvmlDevice long_bus = full_device(std::string(95, 'u'), std::string(32, 'b'));
  // The byte 0xFF does not occur in valid UTF-8.
  SimNvmlDevice not_utf8 = full_device("GPU-\xff", "00000000:01:00.0");
  struct Case {
    const char* name;
    SimNvmlDevice device;
    NvidiaDeviceIdentity identity;
  };
  const Case cases[] = {
      {"a failed UUID read still reads the bus ID", failing_uuid,
       {std::nullopt, "00000000:01:00.0", 0}},
      {"a UUID that fills its buffer has no end", long_uuid,
       {std::nullopt, std::string(31, 'b'), 0}},
      {"a bus ID that fills its buffer has no end", long_bus,
       {std::string(95, 'u'), std::nullopt, 0}},
      {"a UUID that is not UTF-8", not_utf8, {std::nullopt, "00000000:01:00.0", 0}},
  };
  for (const Case& c : cases) {
    windows::sim::SimMachine sim;
    sim.nvml().set(installed({c.device}));
    NvmlAccess access(sim.nvml());
    auto device = access.nvidia_device_by_index(0);
    ASSERT_TRUE(device) << c.name;
    EXPECT_EQ(read_nvidia_device_identity(*device, 0), c.identity) << c.name;
  }
}

// The UUID comes before the bus ID, and the bus ID before the index; the index is always there, so
// a label is never empty.
TEST_F(NvmlTest, LabelsNameTheMostStablePart) {
  EXPECT_EQ(nvidia_device_label({"GPU-1", "00000000:01:00.0", 3}), "UUID:GPU-1");
  EXPECT_EQ(nvidia_device_label({std::nullopt, "00000000:01:00.0", 3}), "PCI:00000000:01:00.0");
  EXPECT_EQ(nvidia_device_label({std::nullopt, std::nullopt, 3}), "Index:3");
}

TEST_F(NvmlTest, ReopeningTriesUuidThenBusIdThenIndex) {
  set(installed({full_device("GPU-a", "00000000:01:00.0"), full_device("GPU-b", "00000000:02:00.0")}));
  log::testing::CaptureOutput capture;
  // The UUID no longer resolves; the bus ID leads to the second device.
  auto by_bus = access_.open_nvidia_bootstrap_device({"GPU-gone", "00000000:02:00.0", 0});
  ASSERT_TRUE(by_bus);
  EXPECT_EQ(by_bus->handle, 2u);
  const auto uuid_lines = capture.find(log::Level::trace, "Failed to open NVIDIA device by UUID");
  ASSERT_EQ(uuid_lines.size(), 1u);
  EXPECT_EQ(uuid_lines[0].field_text("device_id"), "UUID:GPU-gone");
  EXPECT_EQ(uuid_lines[0].field_text("err"), "NotFound");

  // Bus ID and index both point to the first device, so handle 2 shows that the UUID decides when
  // it resolves.
  auto by_uuid = access_.open_nvidia_bootstrap_device({"GPU-b", "00000000:01:00.0", 0});
  ASSERT_TRUE(by_uuid);
  EXPECT_EQ(by_uuid->handle, 2u);

  // A text with a NUL never reaches NVML; the index still opens.
  auto by_index = access_.open_nvidia_bootstrap_device({std::string("GPU-b\0x", 7), std::nullopt, 0});
  ASSERT_TRUE(by_index);
  EXPECT_EQ(by_index->handle, 1u);

  // Parts that the identity lacks are skipped without a log line, so after clearing the capture
  // only the failed index leaves one.
  capture.clear();
  EXPECT_FALSE(access_.open_nvidia_bootstrap_device({std::nullopt, std::nullopt, 7}));
  ASSERT_EQ(capture.size(), 1u);
  const auto failed =
      capture.find(log::Level::debug, "Failed to get NVIDIA device by bootstrap index");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].field_text("device_id"), "Index:7");
}

// A status without a name of its own keeps its number in the debug text. A missing export is told
// by the function name and takes precedence over the status, which is 0 here.
TEST_F(NvmlTest, CallErrorsNameTheirKind) {
  EXPECT_EQ(NvmlCallError::status(15).debug(), "GpuLost");
  EXPECT_EQ(NvmlCallError::status(23).debug(), "UnexpectedVariant(23)");
  EXPECT_EQ(NvmlCallError::from({0, "nvmlDeviceGetPowerUsage"}).debug(),
            "FailedToLoadSymbol(\"the library does not export nvmlDeviceGetPowerUsage\")");
  EXPECT_EQ(NvmlCallError::status(15).display(),
            "device fell off the bus or has otherwise become inacessible");
}

// The details read.

TEST_F(NvmlTest, DetailsNameTheArchitectureByTheTable) {
  struct Case {
    std::uint32_t value;
    std::optional<std::string> name;
    std::string logged;
  };
  // The value 0xFFFFFFFF has the name Unknown in the table, while 1 and 11 have no entry and leave
  // the name empty, logged as unset. An architecture without a name does not stop the details from
  // being given.
  const Case cases[] = {{7, "Ampere", "Ampere"},
                        {8, "Ada", "Ada"},
                        {0xFFFFFFFFu, "Unknown", "Unknown"},
                        {1, std::nullopt, "unset"},
                        {11, std::nullopt, "unset"}};
  for (const Case& c : cases) {
    windows::sim::SimMachine sim;
    SimNvmlDevice device = full_device("GPU-1", "00000000:01:00.0");
    device.architecture = c.value;
    sim.nvml().set(installed({device}));
    NvmlAccess access(sim.nvml());
    log::testing::CaptureOutput capture;
    auto details = gather_nvidia_gpu_details(access);
    ASSERT_TRUE(details) << c.value;
    // 8000 and 1965 are the total memory and the maximum graphics clock of full_device; its
    // current clock of 1710 is not used.
    EXPECT_EQ(*details, (NvidiaGpuDetails{c.name, 8000, std::nullopt, std::nullopt, 1965}))
        << c.value;
    const auto gathered = capture.find(log::Level::debug, "NVIDIA GPU info gathered");
    ASSERT_EQ(gathered.size(), 1u);
    EXPECT_EQ(gathered[0].field_text("architecture"), c.logged);
    EXPECT_EQ(gathered[0].field_text("memory_type"), "unset");
    EXPECT_EQ(gathered[0].field_text("device_id"), "UUID:GPU-1");
  }
}

// The total memory is the one reading the details cannot do without: if it fails, the result is
// empty and the closing log line is not written.
TEST_F(NvmlTest, DetailsNeedTheTotalMemory) {
  SimNvmlDevice device = full_device("GPU-1", "00000000:01:00.0");
  device.statuses["nvmlDeviceGetMemoryInfo_v2"] = {999};
  set(installed({device}));
  log::testing::CaptureOutput capture;
  EXPECT_FALSE(gather_nvidia_gpu_details(access_));
  const auto failed = capture.find(log::Level::trace, "Failed to get NVIDIA memory info");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].field_text("err"), "Unknown");
  EXPECT_FALSE(capture.contains(log::Level::debug, "NVIDIA GPU info gathered"));
}

// In contrast to the memory, a clock that is not supported only leaves its own field empty.
TEST_F(NvmlTest, DetailsWithoutTheClockKeepMemoryAndArchitecture) {
  SimNvmlDevice device = full_device("GPU-1", "00000000:01:00.0");
  device.statuses["nvmlDeviceGetMaxClockInfo"] = {3};
  set(installed({device}));
  log::testing::CaptureOutput capture;
  auto details = gather_nvidia_gpu_details(access_);
  ASSERT_TRUE(details);
  EXPECT_EQ(*details, (NvidiaGpuDetails{"Ampere", 8000, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_TRUE(capture.contains(log::Level::trace, "Failed to get NVIDIA clock info"));
}

TEST_F(NvmlTest, NoDetailsWithoutNvml) {
  // No state was set, so the simulated machine has no NVML and the read ends with an empty answer.
  EXPECT_FALSE(gather_nvidia_gpu_details(access_));
}

}  // namespace
}  // namespace pelmor::graphics
