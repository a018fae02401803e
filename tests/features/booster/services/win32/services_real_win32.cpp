// The service operations on Wine's real Service Control Manager, with the stand-in service
// registered from the build's folder (Wine's own services live in system32 and are hidden).
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/windows/real_machine.hpp"
#include "features/booster/services/operations.hpp"
#include "features/booster/services/utils.hpp"
#include "support/checkout_paths.hpp"
#include "support/win32/stand_in_services.hpp"

namespace pelmor::booster {
namespace {

using namespace std::chrono_literals;

const std::string kService = pelmor::checkout::built_program("pelmor_stand_in_service.exe");
constexpr const wchar_t* kName = L"PelmorBoosterStandIn";

std::wstring wide(std::string_view text) { return std::wstring(text.begin(), text.end()); }

class BoosterRealServices : public ::testing::Test {
 protected:
  void SetUp() override {
    scm_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(scm_, nullptr) << GetLastError();
    remove();
  }
  void TearDown() override {
    remove();
    if (scm_ != nullptr) CloseServiceHandle(scm_);
  }

  void create(int stop_delay_ms) {
    const std::wstring binary =
        L"\"" + wide(kService) + L"\" --stop-delay " + std::to_wstring(stop_delay_ms);
    SC_HANDLE service = pelmor::testing::create_service_when_free(
        scm_, kName, L"pelmor booster stand-in", SERVICE_DEMAND_START, binary);
    ASSERT_NE(service, nullptr) << GetLastError();
    CloseServiceHandle(service);
  }
  void remove() { pelmor::testing::delete_service_and_wait(scm_, kName, 20s); }
  DWORD start_type() {
    SC_HANDLE service = OpenServiceW(scm_, kName, SERVICE_QUERY_CONFIG);
    DWORD needed = 0;
    QueryServiceConfigW(service, nullptr, 0, &needed);
    std::vector<std::byte> buffer(needed + 16);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    const BOOL read = QueryServiceConfigW(service, config, needed, &needed);
    CloseServiceHandle(service);
    return read ? config->dwStartType : 0xFFFFFFFF;
  }

  windows::Machine machine_ = windows::make_real_machine();
  windows::ServiceWaitClock wait_;
  SC_HANDLE scm_ = nullptr;
};

TEST_F(BoosterRealServices, TheStandInIsListedWithItsPublisher) {
  create(0);
  auto list = enumerate_services_blocking(machine_);
  ASSERT_TRUE(list) << list.error().display();
  const WindowsService* found = nullptr;
  for (const WindowsService& service : *list) {
    if (service.name == "PelmorBoosterStandIn") found = &service;
    EXPECT_FALSE(is_system_service_path(service.binary_path)) << service.binary_path;
  }
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->display_name, "pelmor booster stand-in");
  EXPECT_EQ(found->binary_path, kService);
  EXPECT_EQ(found->command_line_args, "--stop-delay 0");
  EXPECT_EQ(found->startup_type, ServiceStartupType::kManual);
  EXPECT_EQ(found->status, ServiceStatus::kStopped);
  EXPECT_EQ(found->publisher, "pelmor stand-in makers");
  // The shell's icon for the executable, drawn at 32 x 32: a PNG file in Base64.
  ASSERT_TRUE(found->icon_data.has_value());
  EXPECT_TRUE(found->icon_data->starts_with("iVBORw0KGgo")) << *found->icon_data;
}

TEST_F(BoosterRealServices, VersionResourcesAndIconsOfRealFiles) {
  auto resource = machine_.file_versions().read_version_resource(kService);
  ASSERT_TRUE(resource && *resource);
  const auto translation = (*resource)->first_translation();
  ASSERT_TRUE(translation);
  EXPECT_EQ(*translation, (windows::VersionTranslation{0x0409, 0x04B0}));
  EXPECT_EQ((*resource)->query_string(*translation, "ProductName"), "pelmor stand-in service");
  EXPECT_EQ((*resource)->query_string(*translation, "LegalCopyright"), "");
  auto none = machine_.file_versions().read_version_resource("C:\\pelmor-no-such-file.exe");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, nullptr);

  auto icon = machine_.icons().extract_icon_png(std::string("\"") + kService + "\",0");
  ASSERT_TRUE(icon) << icon.error().display();
  EXPECT_TRUE(icon->starts_with("iVBORw0KGgo"));
  EXPECT_EQ(machine_.icons().extract_icon_png("C:\\pelmor-no-such-file.exe").error().message(),
            "File not found for icon extraction: C:\\pelmor-no-such-file.exe");
}

TEST_F(BoosterRealServices, StartedStoppedAndRetyped) {
  create(500);
  StartOutcome outcome;
  auto started =
      start_service_with_manual_fallback(machine_, "PelmorBoosterStandIn", wait_, outcome);
  ASSERT_TRUE(started) << started.error().display();
  EXPECT_FALSE(outcome.switched_to_manual);
  auto again = start_service_with_manual_fallback(machine_, "PelmorBoosterStandIn", wait_, outcome);
  EXPECT_TRUE(again) << again.error().display();  // 1056
  auto stopped = stop_service_and_wait(machine_, "PelmorBoosterStandIn", wait_);
  ASSERT_TRUE(stopped) << stopped.error().display();
  EXPECT_TRUE(stop_service_and_wait(machine_, "PelmorBoosterStandIn", wait_));

  ASSERT_TRUE(
      set_service_startup_type(machine_, "PelmorBoosterStandIn", ServiceStartupType::kDisabled));
  EXPECT_EQ(start_type(), static_cast<DWORD>(SERVICE_DISABLED));
  auto switched =
      start_service_with_manual_fallback(machine_, "PelmorBoosterStandIn", wait_, outcome);
  ASSERT_TRUE(switched) << switched.error().display();
  EXPECT_TRUE(outcome.switched_to_manual);
  EXPECT_EQ(start_type(), static_cast<DWORD>(SERVICE_DEMAND_START));
  ASSERT_TRUE(stop_service_and_wait(machine_, "PelmorBoosterStandIn", wait_));

  // The delayed flag as far as Wine keeps it: the write either holds or fails as the change.
  auto delayed = set_service_startup_type(machine_, "PelmorBoosterStandIn",
                                          ServiceStartupType::kAutomaticDelayed);
  EXPECT_EQ(start_type(), static_cast<DWORD>(SERVICE_AUTO_START));
  if (delayed) {
    auto manager = machine_.services().open_manager(windows::kScManagerConnect);
    auto service = machine_.services().open_service(**manager, "PelmorBoosterStandIn",
                                                    windows::kServiceQueryConfig);
    ASSERT_TRUE(service);
    EXPECT_EQ(machine_.services().query_delayed_auto_start(**service).value_or(false), true);
  } else {
    ASSERT_NE(delayed.error().windows_api(), nullptr);
    EXPECT_EQ(delayed.error().windows_api()->operation, "ChangeServiceConfig2W");
  }
  EXPECT_TRUE(
      set_service_startup_type(machine_, "PelmorBoosterStandIn", ServiceStartupType::kManual));
  EXPECT_EQ(start_type(), static_cast<DWORD>(SERVICE_DEMAND_START));

  auto missing = stop_service_and_wait(machine_, "PelmorNoSuchService", wait_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().windows_api()->code, 1060u);
}

TEST_F(BoosterRealServices, AStopBeyondFifteenSecondsTimesOut) {
  create(17000);
  StartOutcome outcome;
  ASSERT_TRUE(start_service_with_manual_fallback(machine_, "PelmorBoosterStandIn", wait_, outcome));
  auto stopped = stop_service_and_wait(machine_, "PelmorBoosterStandIn", wait_);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), BoosterServiceError::timeout("PelmorBoosterStandIn", "stop", 15000));
}

}  // namespace
}  // namespace pelmor::booster
