// The whole tweak list over every script of the catalogue on the simulated machine (build 22631):
// the stored state read and parsed, the build read, the gate, detection on the data-parallel pool
// and the records. The baseline, in the same run, makes by hand the facility calls the list needs
// and nothing else: it reads the stored file's bytes and the build, then, one after another, opens,
// reads and closes every registry value the detects read (the table below, written out from the
// scripts), and makes the sleep-study detect's other calls: the power capabilities, the three
// event-log channels (each opened and its enabled property read) and one round trip to the
// "windows-sta" worker that connects to the Task Scheduler and reads the task. The machine has
// the sleep-study diagnostics switched off, so that detect reads every channel and the task rather
// than stopping at the first enabled channel. No detect lists store packages (only the widgets
// and Copilot tweaks' changes do), so the baseline does not either.
//
// Goal: list_over_detects within 2 (the list costs at most twice the facility calls it makes),
// with the pool as the program makes it, a worker per logical processor (threads:0). The run with
// a pool of one thread (threads:1) shows what the list adds apart from handing the detects out.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/side_by_side.hpp"
#include "core/storage/data_files.hpp"
#include "core/system/os_version.hpp"
#include "core/system/registry_values.hpp"
#include "core/windows/com_apartment.hpp"
#include "core/windows/event_log_channels.hpp"
#include "core/windows/power_schemes.hpp"
#include "core/windows/registry.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "core/windows/task_scheduler.hpp"
#include "features/optimizations/catalogue.hpp"
#include "features/optimizations/scripts/script_context.hpp"
#include "features/optimizations/scripts/sleep_study.hpp"
#include "features/optimizations/store.hpp"
#include "support/checkout_paths.hpp"

namespace {

using namespace pelmor;

windows::sim::SimMachine& seeded_machine() {
  static windows::sim::SimMachine* machine = [] {
    auto loaded = windows::sim::SimMachine::from_image_file(pelmor::checkout::default_image_path());
    auto* sim = loaded ? new windows::sim::SimMachine(std::move(*loaded))
                       : new windows::sim::SimMachine();
    (void)windows::write_registry_value(sim->machine().registry(),
                                        windows::RegistryRoot::local_machine,
                                        core::kCurrentVersionKey, "CurrentBuildNumber",
                                        windows::RegSz{"22631"});
    // The diagnostics off: the sleep-study detect then reads all three channels and the task.
    if (const auto* sleep_study = optimizations::find_optimization_script("sleep_study")) {
      auto context = optimizations::scripts::script_context(sim->machine());
      (void)sleep_study->apply(context, false);
    }
    return sim;
  }();
  return *machine;
}

std::filesystem::path stored_state_file() {
  static const std::filesystem::path path = [] {
    auto folder = std::filesystem::temp_directory_path() / "pelmor-optimizations-list-bench";
    std::filesystem::create_directories(folder);
    auto file = folder / "optimizations.json";
    std::ofstream(file) << R"([{"id":"mmcss","enabled":true,"lastEdited":"2026-01-01T00:00:00.000Z"},)"
                           R"({"id":"telemetry","enabled":false,"lastEdited":null}])";
    return file;
  }();
  return path;
}

// One value a detect reads: DWORD, string (expanded), or only whether the key opens.
enum class ListBenchRead { dword, text, key };
struct ListBenchValue {
  windows::RegistryRoot root;
  std::string path;
  std::string name;
  ListBenchRead read = ListBenchRead::dword;
};

// Every read of the catalogue's detects on a machine where no tweak is in effect, in catalogue
// order.
std::vector<ListBenchValue> list_bench_reads() {
  using enum ListBenchRead;
  constexpr auto lm = windows::RegistryRoot::local_machine;
  constexpr auto cu = windows::RegistryRoot::current_user;
  const std::string policies = "SOFTWARE\\Policies\\Microsoft\\Windows\\";
  const std::string current = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\";
  const std::string au = policies + "WindowsUpdate\\AU";
  const std::string wu = policies + "WindowsUpdate";
  const std::string cloud = policies + "CloudContent";
  const std::string system_profile =
      "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Multimedia\\SystemProfile";
  const std::string search_policy = policies + "Windows Search";
  std::vector<ListBenchValue> reads = {
      // advertising_id
      {lm, "Software\\Policies\\Microsoft\\Windows\\AdvertisingInfo", "DisabledByGroupPolicy"},
      // telemetry
      {lm, policies + "DataCollection", "AllowTelemetry"},
      {lm, current + "Policies\\DataCollection", "AllowTelemetry"},
      {lm, "SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Policies\\DataCollection",
       "AllowTelemetry"},
      {lm, "SYSTEM\\CurrentControlSet\\Services\\DiagTrack", "Start"},
      {lm, "SYSTEM\\CurrentControlSet\\Control\\WMI\\Autologger\\Diagtrack-Listener", "Start"},
      {lm, "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment",
       "POWERSHELL_TELEMETRY_OPTOUT", text},
      {lm, "Software\\Microsoft\\Windows\\CurrentVersion\\Diagnostics\\DiagTrack\\EventTranscriptKey",
       "EnableEventTranscript"},
      {lm, "Software\\Microsoft\\Windows\\CurrentVersion\\Diagnostics\\DiagTrack\\EventTranscriptKey",
       "MiniTraceSlotEnabled"},
      {lm, "Software\\Policies\\Microsoft\\Windows\\DataCollection", "AllowDeviceNameInTelemetry"},
      {lm, policies + "DataCollection", "LimitDiagnosticLogCollection"},
      {lm, policies + "DataCollection", "LimitDumpCollection"},
      {lm, policies + "DataCollection", "MaxTelemetryAllowed"},
      // experimentation
      {lm, "SOFTWARE\\Microsoft\\PolicyManager\\default\\System\\AllowExperimentation", "Value"},
      // msrt_telemetry
      {lm, "SOFTWARE\\Policies\\Microsoft\\MRT", "DontReportInfectionInformation"},
      // content_delivery
      {lm, cloud, "DisableWindowsConsumerFeatures"},
  };
  for (std::string_view name :
       {"ContentDeliveryAllowed", "FeatureManagementEnabled", "SubscribedContentEnabled",
        "OemPreInstalledAppsEnabled", "PreInstalledAppsEnabled", "SilentInstalledAppsEnabled",
        "SystemPaneSuggestionsEnabled"}) {
    reads.push_back({cu, current + "ContentDeliveryManager", std::string(name)});
  }
  reads.push_back({cu, "Software\\Microsoft\\Windows\\CurrentVersion\\SystemSettings\\AccountNotifications",
                   "EnableAccountNotifications"});
  for (std::string_view name :
       {"DisableCloudOptimizedContent", "DisableConsumerAccountStateContent", "DisableSoftLanding"}) {
    reads.push_back({lm, cloud, std::string(name)});
  }
  const std::vector<ListBenchValue> more = {
      // windows_spotlight
      {cu, cloud, "DisableWindowsSpotlightFeatures"},
      // insider_prompts, update_auto_reboot, update_nagging, delivery_optimization
      {lm, wu, "ManagePreviewBuilds"},
      {lm, au, "NoAutoRebootWithLoggedOnUsers"},
      {lm, au, "NoAUAsDefaultShutdownOption"},
      {lm, policies + "DeliveryOptimization", "DODownloadMode"},
      // optimize_ntfs
      {lm, "SYSTEM\\CurrentControlSet\\Control\\FileSystem", "NtfsDisableLastAccessUpdate"},
      {lm, "SYSTEM\\CurrentControlSet\\Control\\FileSystem", "NtfsDisable8dot3NameCreation"},
      // prioritize_foreground, mmcss
      {lm, "SYSTEM\\CurrentControlSet\\Control\\PriorityControl", "Win32PrioritySeparation"},
      {lm, system_profile, "SystemResponsiveness"},
  };
  reads.insert(reads.end(), more.begin(), more.end());
  // svchost_split
  for (std::string_view service : {"Themes", "AudioSrv", "EventLog", "Winmgmt", "Schedule"}) {
    reads.push_back({lm, "SYSTEM\\CurrentControlSet\\Services\\" + std::string(service),
                     "SvcHostSplitDisable"});
  }
  const std::vector<ListBenchValue> rest = {
      // auto_app_archival, llmnr, network_throttling
      {lm, policies + "Appx", "AllowAutomaticAppArchiving"},
      {lm, "SOFTWARE\\Policies\\Microsoft\\Windows NT\\DNSClient", "EnableMulticast"},
      {lm, system_profile, "NetworkThrottlingIndex"},
      // gamebar
      {cu, "System\\GameConfigStore", "GameDVR_Enabled"},
      {cu, current + "GameDVR", "AppCaptureEnabled"},
      {cu, "SOFTWARE\\Microsoft\\GameBar", "ShowStartupPanel"},
      {cu, "SOFTWARE\\Microsoft\\GameBar", "UseNexusForGameBarEnabled"},
      {lm, policies + "GameDVR", "AllowGameDVR"},
      // core_isolation
      {lm, "SYSTEM\\CurrentControlSet\\Control\\DeviceGuard", "EnableVirtualizationBasedSecurity"},
      // location
      {lm, "SOFTWARE\\Policies\\Microsoft\\FindMyDevice", "AllowFindMyDevice"},
      {lm,
       "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Sensor\\Overrides\\"
       "{BFA794E4-F964-4FDB-90F6-51056BFE4B44}",
       "SensorPermissionState"},
      {lm, "SYSTEM\\CurrentControlSet\\Services\\lfsvc\\Service\\Configuration", "Status"},
      {lm, "SYSTEM\\Maps", "AutoUpdateEnabled"},
      {lm, current + "CapabilityAccessManager\\ConsentStore\\location", "Value", text},
      {cu, "Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\location",
       "Value", text},
      // activity_feed
      {lm, policies + "System", "EnableActivityFeed"},
      // background_apps
      {lm, policies + "AppPrivacy", "LetAppsRunInBackground"},
      {cu, current + "BackgroundAccessApplications", "GlobalUserDisabled"},
      // widgets
      {lm, policies + "Windows Feeds", "EnableFeeds"},
      {lm, "SOFTWARE\\Policies\\Microsoft\\Dsh", "AllowNewsAndInterests"},
      // copilot
      {cu, policies + "WindowsCopilot", "TurnOffWindowsCopilot"},
      {lm, policies + "WindowsCopilot", "TurnOffWindowsCopilot"},
      {cu, current + "Explorer\\Advanced", "ShowCopilotButton"},
      {lm, "SOFTWARE\\Microsoft\\Windows\\Shell\\Copilot", "IsCopilotAvailable"},
      {cu, current + "WindowsCopilot", "AllowCopilotRuntime"},
      // recall
      {lm, policies + "WindowsAI", "DisableAIDataAnalysis"},
      // classic_context_menu
      {cu, "Software\\Classes\\CLSID\\{86ca1aa0-34aa-4e8b-a509-50c905bae2a2}", "", key},
      // auto_updates, feature_updates
      {lm, au, "NoAutoUpdate"},
      {lm, au, "AUOptions"},
      {lm, wu, "TargetReleaseVersion"},
      // dynamic_lighting
      {cu, "Software\\Microsoft\\Lighting", "AmbientLightingEnabled"},
      // auto_folder_discovery
      {cu,
       "Software\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\Shell\\Bags\\AllFolders\\Shell",
       "FolderType", text},
      // app_launch_tracking
      {cu, current + "Explorer\\Advanced", "Start_TrackProgs"},
      // web_search
      {cu, current + "Search", "BingSearchEnabled"},
      {cu, current + "Search", "SearchboxTaskbarMode"},
      {cu, current + "SearchSettings", "IsAADCloudSearchEnabled"},
      {cu, current + "SearchSettings", "IsMSACloudSearchEnabled"},
      {cu, current + "SearchSettings", "IsDeviceSearchHistoryEnabled"},
      {cu, current + "SearchSettings", "SafeSearchMode"},
      {lm, search_policy, "AllowCortana"},
      {cu, policies + "Explorer", "DisableSearchBoxSuggestions"},
      {lm, search_policy, "DisableWebSearch"},
      {lm, search_policy, "ConnectedSearchUseWeb"},
      {lm, search_policy, "AllowSearchToUseLocation"},
      {lm, search_policy, "EnableDynamicContentInWSB"},
  };
  reads.insert(reads.end(), rest.begin(), rest.end());
  return reads;
}

// The reads of the table by hand: each key opened for reading, its value read, the key closed.
void make_list_bench_reads(windows::Machine& machine, const std::vector<ListBenchValue>& reads) {
  windows::Registry& registry = machine.registry();
  for (const ListBenchValue& read : reads) {
    auto key = core::open_registry_key_for_read(registry, read.root, read.path);
    benchmark::DoNotOptimize(key);
    if (!key || !*key || read.read == ListBenchRead::key) continue;
    if (read.read == ListBenchRead::dword) {
      auto value = core::read_registry_dword(**key, read.name);
      benchmark::DoNotOptimize(value);
    } else {
      auto value = core::read_registry_string(**key, read.name, machine.environment());
      benchmark::DoNotOptimize(value);
    }
  }
}

// The sleep-study detect's calls beyond the registry, made by hand: the power capabilities, each
// channel's configuration and enabled property, and the task read on the "windows-sta" worker.
void make_sleep_study_calls(windows::Machine& machine) {
  auto modern = machine.power_schemes().modern_standby();
  benchmark::DoNotOptimize(modern);
  for (std::string_view channel : optimizations::scripts::kSleepStudyChannels) {
    auto enabled = windows::event_channel_enabled(machine.event_log_channels(), channel);
    benchmark::DoNotOptimize(enabled);
  }
  auto answer = std::make_shared<std::optional<bool>>();
  windows::TaskScheduler& scheduler = machine.task_scheduler();
  auto pending = machine.com_apartments().sta_worker().submit([answer, &scheduler] {
    auto service = scheduler.connect();
    if (!service) return;
    auto task = windows::task_enabled(**service, optimizations::scripts::kSleepStudyTask);
    if (task && *task) answer->emplace(**task);
  });
  auto done = pending.wait_for(std::chrono::seconds(30));
  benchmark::DoNotOptimize(done);
  benchmark::DoNotOptimize(answer);
}

void BM_OptimizationListVersusDetects(benchmark::State& state) {
  windows::Machine& machine = seeded_machine().machine();
  runtime::ParallelPool pool(static_cast<std::size_t>(state.range(0)));
  const std::filesystem::path file = stored_state_file();
  const std::vector<ListBenchValue> reads = list_bench_reads();
  {
    const auto* sleep_study = optimizations::find_optimization_script("sleep_study");
    auto context = optimizations::scripts::script_context(machine);
    const optimizations::scripts::DetectResult off =
        sleep_study ? sleep_study->detect(context)
                    : optimizations::scripts::DetectResult(base::Unexpected(std::string("none")));
    if (!off || !*off) {
      state.SkipWithError("the sleep-study diagnostics are not off: its detect would stop early");
      return;
    }
  }
  bench::SideBySide timing(state);
  for (auto _ : state) {
    timing.run(
        [&] {
          auto stored = optimizations::load_optimization_states_blocking(file);
          if (!stored) state.SkipWithError("the stored state did not load");
          auto list = optimizations::compute_optimization_list(machine, pool, *stored);
          benchmark::DoNotOptimize(list);
        },
        [&] {
          auto bytes = core::read_file(file);
          benchmark::DoNotOptimize(bytes);
          auto build = core::read_current_version_value(machine, "CurrentBuildNumber");
          benchmark::DoNotOptimize(build);
          make_list_bench_reads(machine, reads);
          make_sleep_study_calls(machine);
        });
  }
  timing.report_ratio<std::milli>("detects_ms", "list_over_detects");
}
BENCHMARK(BM_OptimizationListVersusDetects)
    ->ArgName("threads")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
