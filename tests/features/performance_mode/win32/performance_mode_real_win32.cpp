// Performance mode on the real machine (under Wine, in a throwaway prefix): a stand-in service
// under the name of a background service, the priority class of a stand-in child, the desktop's
// foreground, and the power API (which Wine does not implement).
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "commands/command_table.hpp"
#include "core/log/testing/capture_output.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/virtual_clock.hpp"
#include "core/storage/data_files.hpp"
#include "core/windows/real_machine.hpp"
#include "features/performance_mode/performance_mode_commands.hpp"
#include "features/performance_mode/priority.hpp"
#include "features/performance_mode/service.hpp"
#include "features/performance_mode/storage.hpp"
#include "support/checkout_paths.hpp"
#include "support/dispatch_call.hpp"
#include "support/managed_machine.hpp"
#include "support/pelmorctl_run.hpp"
#include "support/store_folder.hpp"
#include "support/win32/stand_in_services.hpp"

namespace pelmor::performance_mode {
namespace {

using namespace std::chrono_literals;

class RealPerformanceMode : public ::testing::Test {
 protected:
  static constexpr const wchar_t* kName = L"DiagTrack";

  void SetUp() override {
    scm_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(scm_, nullptr) << GetLastError();
    remove();
    const std::wstring binary =
        L"\"" + pelmor::checkout::built_program_wide("pelmor_stand_in_service.exe") +
        L"\" --stop-delay 700";
    SC_HANDLE service = pelmor::testing::create_service_when_free(
        scm_, kName, L"stand-in telemetry", SERVICE_DEMAND_START, binary);
    ASSERT_NE(service, nullptr) << GetLastError();
    ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
    CloseServiceHandle(service);
    ASSERT_EQ(wait_for(SERVICE_RUNNING), SERVICE_RUNNING);
    machine_ = std::make_unique<windows::Machine>(windows::make_real_machine());
    testing::manage_machine(app_, *machine_);
    ASSERT_EQ(install_performance_mode_over(table_, app_, store_.source()),
              std::vector<std::string>{});
  }
  void TearDown() override {
    remove();
    if (scm_ != nullptr) CloseServiceHandle(scm_);
  }

  DWORD wait_for(DWORD wanted) {
    SC_HANDLE service = OpenServiceW(scm_, kName, SERVICE_QUERY_STATUS);
    SERVICE_STATUS status{};
    for (int i = 0;
         i < 200 && QueryServiceStatus(service, &status) && status.dwCurrentState != wanted; ++i) {
      std::this_thread::sleep_for(50ms);
    }
    CloseServiceHandle(service);
    return status.dwCurrentState;
  }
  DWORD state_now() {
    SC_HANDLE service = OpenServiceW(scm_, kName, SERVICE_QUERY_STATUS);
    SERVICE_STATUS status{};
    QueryServiceStatus(service, &status);
    CloseServiceHandle(service);
    return status.dwCurrentState;
  }
  void remove() { pelmor::testing::delete_service_and_wait(scm_, kName, 5s); }
  commands::InvokeReply call(std::string name, std::string_view args = "{}") {
    return pelmor::testing::call_command(table_, app_, std::move(name), args);
  }

  SC_HANDLE scm_ = nullptr;
  std::unique_ptr<windows::Machine> machine_;
  runtime::Runtime runtime_;
  commands::CommandTable table_{runtime_};
  commands::AppHandle app_;
  pelmor::testing::StoreFolder store_;
};

TEST_F(RealPerformanceMode, TheBackgroundServiceIsStoppedAndStartedAgain) {
  log::testing::CaptureOutput capture;
  const commands::InvokeReply enabled = call(
      "enable_performance_mode",
      R"({"settings":{"disable_background_services":true,"optimize_process_priority":false,"aggressive_power_mode":true},"durationMinutes":30})");
  ASSERT_EQ(enabled.body, "null");
  EXPECT_EQ(state_now(), static_cast<DWORD>(SERVICE_STOPPED));
  auto active = read_stored_active_state(store_.source());
  ASSERT_TRUE(active && active->modified_services);
  EXPECT_EQ(*active->modified_services,
            (std::vector<ServiceStateRecord>{{"DiagTrack", "manual", true}}));
  // The prefix has no SysMain or WSearch: they are skipped. Wine's power API answers 120.
  bool scheme_read_warned = false;
  for (const auto& warning : capture.find(log::Level::warn, "Performance mode effect warning")) {
    const std::string text = *warning.field_text("warning");
    EXPECT_FALSE(text.starts_with("Background services: ")) << text;
    scheme_read_warned = scheme_read_warned || text.starts_with("Power scheme read: ");
  }
  EXPECT_TRUE(scheme_read_warned);

  ASSERT_EQ(call("disable_performance_mode").body, "null");
  EXPECT_EQ(state_now(), static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_FALSE(read_stored_active_state(store_.source())->is_enabled);
}

TEST_F(RealPerformanceMode, PelmorctlSwitchesTheModeOnAndOff) {
  pelmor::testing::TempFolder data;
  ASSERT_FALSE(core::mark_data_folder(data.path()));
  const auto invoke = [&](std::string_view name, std::string_view arguments) {
    return commands::invoke_in(data.path(), name, arguments);
  };
  const commands::ToolRun settings = invoke("load_performance_mode_settings", "{}");
  EXPECT_EQ(settings.exit_code, 0) << settings.err;
  EXPECT_EQ(
      settings.out,
      R"({"disable_background_services":true,"optimize_process_priority":false,"aggressive_power_mode":false})");
  const std::string services_only =
      R"({"disable_background_services":true,"optimize_process_priority":false,"aggressive_power_mode":false})";
  const commands::ToolRun refused = invoke(
      "enable_performance_mode", R"({"settings":)" + services_only + R"(,"durationMinutes":1441})");
  EXPECT_EQ(refused.exit_code, 3);
  EXPECT_EQ(refused.out, R"j("Duration cannot exceed 24 hours (1440 minutes)")j");
  EXPECT_EQ(state_now(), static_cast<DWORD>(SERVICE_RUNNING));
  const commands::ToolRun enabled = invoke(
      "enable_performance_mode", R"({"settings":)" + services_only + R"(,"durationMinutes":1440})");
  EXPECT_EQ(enabled.exit_code, 0) << enabled.err;
  EXPECT_EQ(enabled.out, "null");
  EXPECT_EQ(state_now(), static_cast<DWORD>(SERVICE_STOPPED));
  const commands::ToolRun status = invoke("get_performance_mode_status", "{}");
  EXPECT_NE(
      status.out.find(
          R"("modified_services":[{"name":"DiagTrack","original_startup_type":"manual","was_running":true}])"),
      std::string::npos)
      << status.out;
  const commands::ToolRun disabled = invoke("disable_performance_mode", "{}");
  EXPECT_EQ(disabled.exit_code, 0) << disabled.err;
  EXPECT_EQ(state_now(), static_cast<DWORD>(SERVICE_RUNNING));
}

// Runs a command line and waits for it; its exit code.
DWORD run_and_wait(std::wstring command) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return static_cast<DWORD>(-1);
  }
  WaitForSingleObject(process.hProcess, 30000);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

runtime::RuntimeOptions on_clock(runtime::VirtualClock& clock) {
  runtime::RuntimeOptions options;
  options.virtual_clock = &clock;
  return options;
}

class RealCrashRestore : public RealPerformanceMode, public ::testing::WithParamInterface<bool> {};

TEST_P(RealCrashRestore, TheNextProcessStartsTheServiceAgain) {
  const bool expired = GetParam();
  pelmor::testing::TempFolder data;
  const std::filesystem::path ready = data / "ready";
  std::wstring command = L"\"" +
                         pelmor::checkout::built_program_wide("performance_mode_crash_child.exe") +
                         L"\" \"" + data.path().wstring() + L"\" \"" + ready.wstring() + L"\" 1";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &child))
      << GetLastError();
  for (int i = 0; i < 600 && !std::filesystem::exists(ready); ++i) {
    ASSERT_EQ(WaitForSingleObject(child.hProcess, 100), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the child ended by itself";
  }
  ASSERT_TRUE(std::filesystem::exists(ready));
  EXPECT_EQ(state_now(), static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_EQ(run_and_wait(L"taskkill.exe /F /PID " + std::to_wstring(child.dwProcessId)), 0u);
  EXPECT_EQ(WaitForSingleObject(child.hProcess, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);

  auto files = std::make_shared<core::KvStoreFiles>(core::KvStoreOptions{data.path()});
  const core::KvStoreFilesSource source = [files] {
    return base::Result<std::shared_ptr<core::KvStoreFiles>, core::AppError>(files);
  };
  auto stored = read_stored_active_state(source);
  ASSERT_TRUE(stored && stored->is_enabled && stored->end_time);
  const base::SysNanos end = *parse_end_time(*stored->end_time);
  runtime::VirtualClock clock(base::WallTime(std::chrono::duration_cast<base::WallTime::duration>(
      (end + (expired ? std::chrono::seconds(1) : -std::chrono::seconds(30))).time_since_epoch())));
  runtime::Runtime runtime(on_clock(clock));
  commands::CommandTable table(runtime);
  commands::AppHandle app;
  testing::manage_machine(app, *machine_);
  ASSERT_EQ(install_performance_mode_over(table, app, source), std::vector<std::string>{});
  restore_performance_mode_on_startup(app);
  EXPECT_EQ(read_stored_active_state(source)->is_enabled, !expired);
  EXPECT_EQ(state_now(), static_cast<DWORD>(expired ? SERVICE_RUNNING : SERVICE_STOPPED));
  if (!expired) {
    EXPECT_EQ(pelmor::testing::call_command(table, app, "disable_performance_mode", "{}").body,
              "null");
    EXPECT_EQ(state_now(), static_cast<DWORD>(SERVICE_RUNNING));
  }
}

INSTANTIATE_TEST_SUITE_P(Restart, RealCrashRestore, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Expired" : "Running"; });

TEST(RealPriority, AChildIsRaisedAndPutBack) {
  std::wstring command = L"\"" + pelmor::checkout::built_program_wide("pelmor_stand_in_tool.exe") +
                         L"\" --sleep 20000";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &child))
      << GetLastError();
  auto machine = windows::make_real_machine();
  windows::Processes& processes = machine.processes();
  const std::uint32_t pid = child.dwProcessId;
  auto record = boost_process_priority(processes, pid);
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(*record, (ProcessPriorityRecord{pid, kNormalPriorityClass}));
  EXPECT_EQ(GetPriorityClass(child.hProcess), static_cast<DWORD>(ABOVE_NORMAL_PRIORITY_CLASS));
  EXPECT_EQ(restore_boosted_priority(processes, *record).value(), true);
  EXPECT_EQ(GetPriorityClass(child.hProcess), static_cast<DWORD>(NORMAL_PRIORITY_CLASS));
  // A class the boost never lowers.
  ASSERT_TRUE(SetPriorityClass(child.hProcess, HIGH_PRIORITY_CLASS));
  EXPECT_EQ(boost_process_priority(processes, pid).value(),
            (ProcessPriorityRecord{pid, kHighPriorityClass}));
  EXPECT_EQ(GetPriorityClass(child.hProcess), static_cast<DWORD>(HIGH_PRIORITY_CLASS));
  TerminateProcess(child.hProcess, 0);
  WaitForSingleObject(child.hProcess, 5000);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
}

TEST(RealForeground, TheDesktopAnswersAnOwnerOrNone) {
  auto machine = windows::make_real_machine();
  auto pid = resolve_foreground_process_id(machine.processes());
  if (!pid) {
    EXPECT_TRUE(pid.error() == "No foreground window found" ||
                pid.error() == "Failed to resolve foreground process ID")
        << pid.error();
  } else {
    EXPECT_NE(*pid, 0u);
  }
}

}  // namespace
}  // namespace pelmor::performance_mode
