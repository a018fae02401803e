// The scripts on the real Windows layer under Wine: the prefix's registry and service manager,
// real files with a junction and a file link among them, and the stand-in tool installed as
// system32's fsutil.exe, bcdedit.exe and taskkill.exe (loaded as native), recording its arguments.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "core/log/testing/capture_output.hpp"
#include "core/windows/event_log_channels.hpp"
#include "core/windows/packages.hpp"
#include "core/windows/real_machine.hpp"
#include "core/windows/task_scheduler.hpp"
#include "features/optimizations/scripts/copilot.hpp"
#include "features/optimizations/scripts/scripts.hpp"
#include "features/optimizations/scripts/sleep_study.hpp"
#include "features/optimizations/scripts/telemetry.hpp"
#include "features/optimizations/scripts/widgets.hpp"
#include "support/checkout_paths.hpp"
#include "support/link_maker.hpp"
#include "support/temp_folder.hpp"
#include "support/win32/stand_in_services.hpp"

namespace pelmor::optimizations::scripts {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::wstring wide(std::string_view text) { return std::wstring(text.begin(), text.end()); }

windows::Machine& real() {
  static windows::Machine machine = windows::make_real_machine();
  return machine;
}

std::filesystem::path system_folder() {
  wchar_t buffer[MAX_PATH];
  const UINT size = GetSystemDirectoryW(buffer, MAX_PATH);
  return std::filesystem::path(std::wstring(buffer, size));
}

LSTATUS set_string(HKEY root, const wchar_t* key, const wchar_t* name, const std::wstring& data) {
  return RegSetKeyValueW(root, key, name, REG_SZ, data.c_str(),
                         static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
}
LSTATUS set_dword(HKEY root, const wchar_t* key, const wchar_t* name, DWORD data) {
  return RegSetKeyValueW(root, key, name, REG_DWORD, &data, sizeof(data));
}
std::optional<DWORD> get_dword(HKEY root, const wchar_t* key, const wchar_t* name) {
  DWORD data = 0;
  DWORD size = sizeof(data);
  if (RegGetValueW(root, key, name, RRF_RT_REG_DWORD, nullptr, &data, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return data;
}

// The stand-in tool in place of the three system tools, loaded instead of Wine's own programs.
class RealScripts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::wstring overrides = L"fsutil.exe,bcdedit.exe,taskkill.exe=n";
    SetEnvironmentVariableW(L"WINEDLLOVERRIDES", overrides.c_str());
    for (const wchar_t* tool : {L"fsutil.exe", L"bcdedit.exe", L"taskkill.exe"}) {
      set_string(HKEY_CURRENT_USER, L"Software\\Wine\\DllOverrides", tool, L"native");
      // The prefix's programs are hard links to those of the template every test run's prefix
      // is cloned from: copying over one would write the stand-in into all of them, under the
      // feet of the runs beside this one. A file of its own replaces the link instead.
      const std::wstring target = (system_folder() / tool).wstring();
      ASSERT_TRUE(DeleteFileW(target.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND)
          << GetLastError();
      ASSERT_TRUE(
          CopyFileW(pelmor::checkout::built_program_wide("pelmor_stand_in_tool.exe").c_str(),
                    target.c_str(), FALSE))
          << GetLastError();
    }
  }

  RealScripts() : context_(script_context(real())) {
    record_ = std::filesystem::temp_directory_path() /
              ("pelmor-tools-" + std::to_string(GetCurrentProcessId()) + ".txt");
    std::filesystem::remove(record_);
    SetEnvironmentVariableW(L"PELMOR_STAND_IN_RECORD", record_.wstring().c_str());
  }
  ~RealScripts() override {
    for (const wchar_t* name :
         {L"PELMOR_STAND_IN_RECORD", L"PELMOR_STAND_IN_EXIT", L"PELMOR_STAND_IN_STDERR"}) {
      SetEnvironmentVariableW(name, nullptr);
    }
    std::error_code ignored;
    std::filesystem::remove(record_, ignored);
  }

  std::vector<std::string> recorded() const {
    std::ifstream in(record_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    return lines;
  }

  ScriptContext context_;
  std::filesystem::path record_;
};

// Every script that only reads and writes the registry, with the direction after which its detect
// reports true: one way and back on the prefix's real registry.
TEST_F(RealScripts, RegistryScriptsRoundTrip) {
  // Wine's CurrentVersion may lack the release name a pin needs.
  set_string(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
             L"DisplayVersion", L"22H2");
  // The services svchost_split's detect samples, as every Windows has them.
  for (const wchar_t* service : {L"Themes", L"AudioSrv", L"EventLog", L"Winmgmt", L"Schedule"}) {
    const std::wstring key = L"SYSTEM\\CurrentControlSet\\Services\\" + std::wstring(service);
    if (!get_dword(HKEY_LOCAL_MACHINE, key.c_str(), L"Start")) {
      set_dword(HKEY_LOCAL_MACHINE, key.c_str(), L"Start", 2);
    }
  }
  const std::pair<std::string_view, bool> scripts[] = {
      {"msrt_telemetry", false},
      {"content_delivery", false},
      {"windows_spotlight", false},
      {"activity_feed", false},
      {"recall", false},
      {"app_launch_tracking", false},
      {"llmnr", false},
      {"update_auto_reboot", false},
      {"update_nagging", false},
      {"delivery_optimization", false},
      {"insider_prompts", true},
      {"auto_updates", true},
      {"feature_updates", true},
      {"prioritize_foreground", true},
      {"mmcss", true},
      {"network_throttling", true},
      {"background_apps", false},
      {"auto_app_archival", false},
      {"dynamic_lighting", false},
      {"svchost_split", false},
      {"advertising_id", false},
      {"experimentation", false},
      {"gamebar", false},
      {"classic_context_menu", true},
      {"auto_folder_discovery", false},
      {"web_search", true},
  };
  for (const auto& [id, true_after] : scripts) {
    SCOPED_TRACE(std::string(id));
    const ScriptFunctions* script = find_script_functions(id);
    ASSERT_NE(script, nullptr);
    auto applied = script->apply(context_, true_after);
    ASSERT_TRUE(applied) << applied.error();
    EXPECT_EQ(script->detect(context_), true);
    auto reverted = script->apply(context_, !true_after);
    ASSERT_TRUE(reverted) << reverted.error();
    EXPECT_EQ(script->detect(context_), false);
  }
}

class RealTelemetry : public RealScripts {
 protected:
  void SetUp() override {
    scm_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(scm_, nullptr) << GetLastError();
    const std::wstring binary =
        L"\"" + pelmor::checkout::built_program_wide("pelmor_stand_in_service.exe") +
        L"\" --stop-delay 300";
    service_ = OpenServiceW(scm_, L"DiagTrack", SERVICE_ALL_ACCESS);
    if (service_ == nullptr) {
      service_ = pelmor::testing::create_service_when_free(
          scm_, L"DiagTrack", L"Connected User Experiences and Telemetry", SERVICE_DEMAND_START,
          binary);
    }
    ASSERT_NE(service_, nullptr) << GetLastError();
    ASSERT_TRUE(StartServiceW(service_, 0, nullptr) ||
                GetLastError() == ERROR_SERVICE_ALREADY_RUNNING)
        << GetLastError();
    ASSERT_EQ(wait_for(SERVICE_RUNNING), static_cast<DWORD>(SERVICE_RUNNING));
  }
  void TearDown() override {
    if (service_ != nullptr) {
      SERVICE_STATUS status{};
      ControlService(service_, SERVICE_CONTROL_STOP, &status);
      wait_for(SERVICE_STOPPED);
      DeleteService(service_);
      CloseServiceHandle(service_);
    }
    if (scm_ != nullptr) CloseServiceHandle(scm_);
  }
  DWORD wait_for(DWORD wanted) {
    SERVICE_STATUS status{};
    for (int i = 0; i < 200 && QueryServiceStatus(service_, &status); ++i) {
      if (status.dwCurrentState == wanted) break;
      std::this_thread::sleep_for(50ms);
    }
    return status.dwCurrentState;
  }
  DWORD state() {
    SERVICE_STATUS status{};
    QueryServiceStatus(service_, &status);
    return status.dwCurrentState;
  }

  SC_HANDLE scm_ = nullptr;
  SC_HANDLE service_ = nullptr;
};

TEST_F(RealTelemetry, OffStopsTheServiceAndDeletesOnlyTheTraceFiles) {
  wchar_t program_data[MAX_PATH];
  ASSERT_GT(GetEnvironmentVariableW(L"ProgramData", program_data, MAX_PATH), 0u);
  const std::filesystem::path etl =
      std::filesystem::path(program_data) / "Microsoft" / "Diagnosis" / "ETLLogs";
  const std::filesystem::path logger = etl / "AutoLogger";
  std::filesystem::create_directories(logger / "DiagTrackOld");
  std::filesystem::create_directories(etl / "ShutdownLogger");
  testing::TempFolder elsewhere;
  for (const std::filesystem::path& file :
       {logger / "DiagTrack-Listener.etl", logger / "AutoLogger-Diagtrack-Listener.etl",
        logger / "DiagTrackOld" / "old.etl", etl / "ShutdownLogger" / "DiagTrack-Shutdown.etl",
        elsewhere / "DiagTrack-Kept.etl"}) {
    testing::write_text(file, "trace");
  }
  const std::error_code junction =
      testing::make_junction(elsewhere.path(), logger / "DiagTrackJunction");
  // Wine makes links only on some file systems; what it cannot make is not checked.
  if (junction) {
    std::cerr << "no junction made here (" << junction.message() << ")\n";
    RemoveDirectoryW((logger / "DiagTrackJunction").wstring().c_str());
  }
  const std::error_code file_link =
      testing::make_file_symlink(elsewhere / "DiagTrack-Kept.etl", logger / "DiagTrackLink.etl");
  if (file_link) std::cerr << "no file link made here (" << file_link.message() << ")\n";

  ASSERT_TRUE(apply_telemetry(context_, false));
  EXPECT_EQ(state(), static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_EQ(
      get_dword(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\DiagTrack", L"Start"),
      4u);
  EXPECT_FALSE(std::filesystem::exists(logger / "DiagTrack-Listener.etl"));
  EXPECT_FALSE(std::filesystem::exists(etl / "ShutdownLogger" / "DiagTrack-Shutdown.etl"));
  EXPECT_TRUE(std::filesystem::exists(logger / "AutoLogger-Diagtrack-Listener.etl"));
  EXPECT_TRUE(std::filesystem::exists(logger / "DiagTrackOld" / "old.etl"));
  if (!file_link) {
    const DWORD link = GetFileAttributesW((logger / "DiagTrackLink.etl").wstring().c_str());
    EXPECT_TRUE(link != INVALID_FILE_ATTRIBUTES && (link & FILE_ATTRIBUTE_REPARSE_POINT) != 0);
  }
  EXPECT_TRUE(std::filesystem::exists(elsewhere / "DiagTrack-Kept.etl"));
  if (!junction) {
    EXPECT_TRUE(std::filesystem::exists(logger / "DiagTrackJunction" / "DiagTrack-Kept.etl"));
  }
  EXPECT_EQ(detect_telemetry(context_), true);

  ASSERT_TRUE(apply_telemetry(context_, true));
  EXPECT_EQ(wait_for(SERVICE_RUNNING), static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_EQ(detect_telemetry(context_), false);
}

TEST_F(RealScripts, LocationWithoutItsServicesHidesThePagesAndClosesSettings) {
  ASSERT_TRUE(apply_location(context_, false));
  EXPECT_THAT(recorded(), ElementsAre("taskkill.exe|/F|/IM|SystemSettings.exe",
                                      "taskkill.exe|/F|/IM|SystemSettings.exe"));
  wchar_t data[256];
  DWORD size = sizeof(data);
  ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE,
                         L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer",
                         L"SettingsPageVisibility", RRF_RT_REG_SZ, nullptr, data, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(data), L"hide:privacy-location;findmydevice");
  EXPECT_EQ(detect_location(context_), true);
  ASSERT_TRUE(apply_location(context_, true));
  EXPECT_EQ(recorded().size(), 4u);
  EXPECT_EQ(detect_location(context_), false);
}

TEST_F(RealScripts, OptimizeNtfsRunsTheRealFsutilPathAndChecksTheRegistry) {
  const wchar_t* key = L"SYSTEM\\CurrentControlSet\\Control\\FileSystem";
  // The stand-in writes nothing: set what fsutil would have.
  set_dword(HKEY_LOCAL_MACHINE, key, L"NtfsDisableLastAccessUpdate", 0x80000001);
  set_dword(HKEY_LOCAL_MACHINE, key, L"NtfsDisable8dot3NameCreation", 1);
  ASSERT_TRUE(apply_optimize_ntfs(context_, true));
  EXPECT_THAT(recorded(), ElementsAre("fsutil.exe|behavior|set|disablelastaccess|1",
                                      "fsutil.exe|8dot3name|set|1"));
  auto unverified = apply_optimize_ntfs(context_, false);
  ASSERT_FALSE(unverified);
  EXPECT_EQ(unverified.error(),
            "NTFS state verification failed. Expected applied=false, detected applied=true");

  SetEnvironmentVariableW(L"PELMOR_STAND_IN_EXIT", L"5");
  SetEnvironmentVariableW(L"PELMOR_STAND_IN_STDERR", L"Error:  Access is denied.");
  auto refused = apply_optimize_ntfs(context_, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Operation failed: Command `fsutil behavior set disablelastaccess 1` exited with code "
            "Some(5): Error:  Access is denied.");
  EXPECT_EQ(recorded().size(), 5u);  // the second command of that run was not started
}

TEST_F(RealScripts, CoreIsolationRunsBcdeditAndClearsTheScenariosWhenItAgrees) {
  const wchar_t* lsa = L"SYSTEM\\CurrentControlSet\\Control\\Lsa";
  set_dword(HKEY_LOCAL_MACHINE, lsa, L"RunAsPPL", 2);
  SetEnvironmentVariableW(L"PELMOR_STAND_IN_EXIT", L"1");
  auto refused = apply_core_isolation(context_, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "bcdedit returned non-zero exit code");
  EXPECT_EQ(get_dword(HKEY_LOCAL_MACHINE, lsa, L"RunAsPPL"), 2u);

  SetEnvironmentVariableW(L"PELMOR_STAND_IN_EXIT", nullptr);
  ASSERT_TRUE(apply_core_isolation(context_, false));
  EXPECT_THAT(recorded(), ElementsAre("bcdedit.exe|/set|hypervisorlaunchtype|Off",
                                      "bcdedit.exe|/set|hypervisorlaunchtype|Off"));
  EXPECT_EQ(get_dword(HKEY_LOCAL_MACHINE, lsa, L"RunAsPPL"), 0u);
  EXPECT_EQ(detect_core_isolation(context_), true);
}

// Wine's event log keeps no channel configuration and its Task Scheduler has no AnalyzeSystem
// task: the tweak finds nothing switched on, and switching it on touches nothing or stops at the
// channel listing that Wine refuses.
TEST_F(RealScripts, SleepStudyFindsNoDiagnosticsOnWine) {
  auto task = windows::run_on_sta_thread(real().com_apartments(), [] {
    auto service = real().task_scheduler().connect();
    if (!service) return std::string("connect: ") + service.error().display();
    auto enabled = windows::task_enabled(**service, kSleepStudyTask);
    if (!enabled) return enabled.error().display();
    return std::string(enabled->has_value() ? "present" : "absent");
  });
  ASSERT_TRUE(task);
  EXPECT_EQ(*task, "absent");
  auto detected = detect_sleep_study(context_);
  ASSERT_TRUE(detected) << detected.error();
  EXPECT_TRUE(*detected);
  auto listed = real().event_log_channels().list();
  auto applied = apply_sleep_study(context_, false);
  if (listed) {
    EXPECT_TRUE(applied) << applied.error();
  } else {
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error(), listed.error().display());
  }
}

// Wine has no store package manager (the class is not registered): there is no App Installer to
// take winget from, so switching Copilot back on stops before any start, and the removal of its
// packages only warns.
TEST_F(RealScripts, CopilotWithoutAPackageManager) {
  auto packages = windows::list_user_packages(real());
  ASSERT_FALSE(packages) << "this Wine has a package manager";
  EXPECT_THAT(packages.error().display(), HasSubstr("0x80040154"));
  auto off = apply_copilot(context_, false);
  ASSERT_TRUE(off) << off.error();
  EXPECT_EQ(detect_copilot(context_), true);
  auto on = apply_copilot(context_, true);
  ASSERT_FALSE(on);
  EXPECT_THAT(on.error(), HasSubstr("App Installer package not found (0x80070002)"));
  EXPECT_EQ(detect_copilot(context_), false);
}

// Wine has no store package manager either. Switched off, the board's two policies land in the
// prefix's registry and the running Widgets.exe (the stand-in tool under that name) is ended;
// the packages stop at the enumeration warning. Switched on, the manifest put in WindowsApps is
// found and its registration fails with the activation's answer.
TEST_F(RealScripts, WidgetsBothWaysEndsWidgetsAndWarnsWithoutAPackageManager) {
  const wchar_t* feeds = L"SOFTWARE\\Policies\\Microsoft\\Windows\\Windows Feeds";
  const wchar_t* dsh = L"SOFTWARE\\Policies\\Microsoft\\Dsh";
  testing::TempFolder folder;
  const std::filesystem::path exe = folder / "Widgets.exe";
  ASSERT_TRUE(CopyFileW(pelmor::checkout::built_program_wide("pelmor_stand_in_tool.exe").c_str(),
                        exe.wstring().c_str(), FALSE))
      << GetLastError();
  std::wstring command = L"\"" + exe.wstring() + L"\" --sleep 60000";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                             nullptr, nullptr, &startup, &started))
      << GetLastError();
  CloseHandle(started.hThread);

  log::testing::CaptureOutput capture(log::Level::warn);
  auto off = apply_widgets(context_, false);
  ASSERT_TRUE(off) << off.error();
  EXPECT_EQ(get_dword(HKEY_LOCAL_MACHINE, feeds, L"EnableFeeds"), 0u);
  EXPECT_EQ(get_dword(HKEY_LOCAL_MACHINE, dsh, L"AllowNewsAndInterests"), 0u);
  const DWORD waited = WaitForSingleObject(started.hProcess, 10000);
  DWORD exit_code = 0;
  GetExitCodeProcess(started.hProcess, &exit_code);
  if (waited != WAIT_OBJECT_0) TerminateProcess(started.hProcess, 0);
  CloseHandle(started.hProcess);
  EXPECT_EQ(waited, static_cast<DWORD>(WAIT_OBJECT_0)) << "Widgets.exe was not ended";
  EXPECT_EQ(exit_code, 1u);
  const auto enumeration = capture.find(
      log::Level::warn, "Failed to enumerate widget packages; registry policy was still applied");
  ASSERT_EQ(enumeration.size(), 1u) << ::testing::PrintToString(capture.lines());
  EXPECT_THAT(enumeration[0].field_text("error").value_or(""),
              HasSubstr("PackageManager init failed: "));
  EXPECT_THAT(enumeration[0].field_text("error").value_or(""), HasSubstr("0x80040154"));
  EXPECT_EQ(capture.find(log::Level::warn, "Failed to terminate Widgets.exe").size(), 0u);
  EXPECT_EQ(detect_widgets(context_), true);

  auto program_files = real().known_folders().path(windows::KnownFolder::program_files);
  ASSERT_TRUE(program_files) << program_files.error().display();
  const std::filesystem::path apps = std::filesystem::path(wide(*program_files)) / "WindowsApps";
  const bool made_apps = !std::filesystem::exists(apps);
  const std::filesystem::path package =
      apps / "Microsoft.WidgetsPlatformRuntime_1.0.0.0_x64__8wekyb3d8bbwe";
  std::filesystem::create_directories(package);
  testing::write_text(package / "AppxManifest.xml", "<Package/>");
  capture.clear();
  auto on = apply_widgets(context_, true);
  std::error_code ignored;
  std::filesystem::remove_all(made_apps ? apps : package, ignored);
  ASSERT_TRUE(on) << on.error();
  EXPECT_FALSE(get_dword(HKEY_LOCAL_MACHINE, feeds, L"EnableFeeds"));
  EXPECT_FALSE(get_dword(HKEY_LOCAL_MACHINE, dsh, L"AllowNewsAndInterests"));
  const auto registration = capture.find(
      log::Level::warn, "Failed to register widget package; registry policy was still applied");
  ASSERT_EQ(registration.size(), 1u) << ::testing::PrintToString(capture.lines());
  EXPECT_THAT(registration[0].field_text("manifest").value_or(""),
              HasSubstr("Microsoft.WidgetsPlatformRuntime_1.0.0.0_x64__8wekyb3d8bbwe\\AppxManifest.xml"));
  EXPECT_THAT(registration[0].field_text("error").value_or(""),
              HasSubstr("PackageManager init failed: "));
  EXPECT_EQ(detect_widgets(context_), false);
}

}  // namespace
}  // namespace pelmor::optimizations::scripts
