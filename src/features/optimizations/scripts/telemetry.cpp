// Telemetry, the advertising identifier and experimentation: Windows data collection.
#include "features/optimizations/scripts/telemetry.hpp"

#include <array>
#include <string>
#include <string_view>

#include "core/base/unicode.hpp"
#include "core/log/log.hpp"
#include "core/windows/file_system.hpp"
#include "core/windows/known_folders.hpp"
#include "features/optimizations/scripts/registry_batch.hpp"
#include "features/optimizations/scripts/scripts.hpp"
#include "features/optimizations/scripts/service_switch.hpp"

namespace pelmor::optimizations::scripts {
namespace {

constexpr std::string_view kTelemetryTarget = "pelmor::features::optimizations::scripts::telemetry";

constexpr std::string_view kAdvertisingInfo =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\AdvertisingInfo";
constexpr std::string_view kAdvertisingPolicy =
    "Software\\Policies\\Microsoft\\Windows\\AdvertisingInfo";
constexpr std::string_view kExperimentation =
    "SOFTWARE\\Microsoft\\PolicyManager\\default\\System\\AllowExperimentation";
constexpr std::string_view kDiagTrackToast =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Diagnostics\\DiagTrack";
constexpr std::string_view kDiagTrackService = "SYSTEM\\CurrentControlSet\\Services\\DiagTrack";
constexpr std::string_view kSessionEnvironment =
    "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
constexpr std::string_view kDataCollection =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\DataCollection";
constexpr std::string_view kDataCollectionPolicy =
    "SOFTWARE\\Policies\\Microsoft\\Windows\\DataCollection";
constexpr std::string_view kDataCollectionPolicyMixedCase =
    "Software\\Policies\\Microsoft\\Windows\\DataCollection";
constexpr std::string_view kDataCollection32 =
    "SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Policies\\DataCollection";
constexpr std::string_view kEventTranscript =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Diagnostics\\DiagTrack\\EventTranscriptKey";
constexpr std::string_view kDiagTrackAutologger =
    "SYSTEM\\CurrentControlSet\\Control\\WMI\\Autologger\\Diagtrack-Listener";
constexpr std::string_view kTraceFolders[] = {"AutoLogger", "ShutdownLogger"};
constexpr std::string_view kTracePrefix = "diagtrack";

// The policy values of the batch with their data for telemetry on and off.
struct PolicyValue {
  std::string_view key;
  std::string_view name;
  std::uint32_t on;
  std::uint32_t off;
};
constexpr std::array<PolicyValue, 11> kTelemetryPolicies = {{
    {kDataCollection, "AllowTelemetry", 1, 0},
    {kDataCollectionPolicy, "AllowTelemetry", 1, 0},
    {kDataCollectionPolicy, "LimitDiagnosticLogCollection", 0, 1},
    {kDataCollectionPolicy, "LimitDumpCollection", 0, 1},
    {kDataCollectionPolicy, "LimitEnhancedDiagnosticDataWindowsAnalytics", 1, 0},
    {kDataCollectionPolicy, "DoNotShowFeedbackNotifications", 0, 1},
    {kDataCollectionPolicy, "MaxTelemetryAllowed", 1, 0},
    {kDataCollection32, "AllowTelemetry", 1, 0},
    {kEventTranscript, "EnableEventTranscript", 1, 0},
    {kEventTranscript, "MiniTraceSlotEnabled", 1, 0},
    {kDataCollectionPolicyMixedCase, "AllowDeviceNameInTelemetry", 1, 0},
}};

RegistryBatch telemetry_batch(bool on) {
  RegistryBatch batch;
  batch.set_dword(kHkcu, kDiagTrackToast, "ShowedToastAtLevel", 1)
      .set_dword(kHklm, kDiagTrackService, "Start", on ? 2 : 4);
  if (on) {
    batch.delete_value(kHklm, kSessionEnvironment, "POWERSHELL_TELEMETRY_OPTOUT");
  } else {
    batch.set_string(kHklm, kSessionEnvironment, "POWERSHELL_TELEMETRY_OPTOUT", "1");
  }
  for (const PolicyValue& value : kTelemetryPolicies) {
    batch.set_dword(kHklm, value.key, value.name, on ? value.on : value.off);
  }
  batch.set_dword(kHklm, kDiagTrackAutologger, "Start", on ? 1 : 0);
  return batch;
}

// A path in the form GetFinalPathNameByHandleW writes, without its extended-length prefix.
std::string plain_path(std::string path) {
  if (path.starts_with("\\\\?\\UNC\\")) return "\\\\" + path.substr(8);
  if (path.starts_with("\\\\?\\")) return path.substr(4);
  return path;
}

// The folder's long form when the folder is no link and lies below none: where every link on the
// way is followed, it must still be where its own name says.
std::optional<std::string> folder_reached_without_links(windows::FileSystem& files,
                                                        const std::string& folder) {
  auto full = files.full_path(folder);
  if (!full) return std::nullopt;
  auto named = files.long_path(*full);
  if (!named) return std::nullopt;
  auto reached = files.resolved_path(folder);
  if (!reached) return std::nullopt;
  std::string plain = plain_path(std::move(*named));
  if (base::case_fold(plain) != base::case_fold(plain_path(std::move(*reached)))) {
    PELMOR_LOG_DEBUG(kTelemetryTarget, "Trace folder is reached through a link; left alone",
                     log::field("path", folder));
    return std::nullopt;
  }
  return plain;
}

void delete_trace_file(windows::FileSystem& files, const std::string& folder,
                       const windows::DirectoryEntry& entry) {
  const std::string path = folder + "\\" + entry.name;
  auto item = files.open_for_delete(path);
  if (!item) return;
  // The folder may have been swapped for a link since it was checked.
  auto final_path = (*item)->final_path();
  if (!final_path || base::case_fold(plain_path(std::move(*final_path))) != base::case_fold(path)) {
    return;
  }
  (void)(*item)->remove(windows::DeleteMode::plain);
}

void clean_trace_folder(windows::FileSystem& files, const std::string& named_folder) {
  const std::optional<std::string> folder = folder_reached_without_links(files, named_folder);
  if (!folder) return;
  auto entries = files.list_directory(*folder);
  if (!entries) return;
  for (const windows::DirectoryEntry& entry : *entries) {
    if (entry.is_directory() || entry.is_name_surrogate() || entry.name_replaced) continue;
    if (!base::ascii_lowered(entry.name).starts_with(kTracePrefix)) continue;
    delete_trace_file(files, *folder, entry);
  }
}

void log_service_failure(const ServiceSwitchFailure& failure, bool start) {
  if (failure.opening) {
    PELMOR_LOG_WARN(kTelemetryTarget, "Failed to open DiagTrack service; continuing",
                    log::field("error", failure.error));
  } else if (start) {
    PELMOR_LOG_WARN(kTelemetryTarget, "Failed to start DiagTrack service; continuing",
                    log::field("error", failure.error));
  } else {
    PELMOR_LOG_WARN(kTelemetryTarget, "Failed to stop DiagTrack service; continuing",
                    log::field("error", failure.error));
  }
}

}  // namespace

void clean_diagtrack_etl_logs(ScriptContext& context) {
  auto program_data = context.machine.known_folders().path(windows::KnownFolder::program_data);
  if (!program_data) {
    PELMOR_LOG_WARN(kTelemetryTarget,
                    "Failed to resolve ProgramData; telemetry ETL cleanup was skipped");
    return;
  }
  for (std::string_view folder : kTraceFolders) {
    clean_trace_folder(context.machine.file_system(),
                       *program_data + "\\Microsoft\\Diagnosis\\ETLLogs\\" + std::string(folder));
  }
}

ApplyResult apply_telemetry(ScriptContext& context, bool on) {
  if (auto written = apply_registry_batch(context.machine.registry(), telemetry_batch(on));
      !written) {
    return written;
  }
  if (auto failure = switch_service(context, "DiagTrack", on)) log_service_failure(*failure, on);
  if (!on) clean_diagtrack_etl_logs(context);
  return {};
}

DetectResult detect_telemetry(ScriptContext& context) {
  struct Read {
    std::string_view key;
    std::string_view name;
  };
  // Reads whose failure is the detect's failure, then reads whose failure counts as absent.
  constexpr std::array<Read, 5> kStrict = {{
      {kDataCollectionPolicy, "AllowTelemetry"},
      {kDataCollection, "AllowTelemetry"},
      {kDataCollection32, "AllowTelemetry"},
      {kDiagTrackService, "Start"},
      {kDiagTrackAutologger, "Start"},
  }};
  std::array<std::optional<std::uint32_t>, 5> strict;
  for (std::size_t i = 0; i < kStrict.size(); ++i) {
    auto value = read_dword(context, kHklm, kStrict[i].key, kStrict[i].name);
    if (!value) return base::Unexpected(std::move(value.error()));
    strict[i] = *value;
  }
  auto opt_out = read_string(context, kHklm, kSessionEnvironment, "POWERSHELL_TELEMETRY_OPTOUT");
  if (!opt_out) return base::Unexpected(std::move(opt_out.error()));
  const auto lenient = [&](std::string_view key, std::string_view name) {
    return read_dword_or_absent(context, kHklm, key, name);
  };
  const auto transcript = lenient(kEventTranscript, "EnableEventTranscript");
  const auto mini_trace = lenient(kEventTranscript, "MiniTraceSlotEnabled");
  const auto device_name = lenient(kDataCollectionPolicyMixedCase, "AllowDeviceNameInTelemetry");
  const auto log_collection = lenient(kDataCollectionPolicy, "LimitDiagnosticLogCollection");
  const auto dump_collection = lenient(kDataCollectionPolicy, "LimitDumpCollection");
  const auto max_telemetry = lenient(kDataCollectionPolicy, "MaxTelemetryAllowed");
  return is(strict[0], 0) && absent_or(strict[1], 0) && absent_or(strict[2], 0) &&
         is(strict[3], 4) && is(strict[4], 0) && *opt_out && **opt_out == "1" &&
         absent_or(transcript, 0) && absent_or(mini_trace, 0) && absent_or(device_name, 0) &&
         absent_or(log_collection, 1) && absent_or(dump_collection, 1) &&
         absent_or(max_telemetry, 0);
}

ApplyResult apply_advertising_id(ScriptContext& context, bool on) {
  RegistryBatch batch;
  batch.set_dword(kHkcu, kAdvertisingInfo, "Enabled", on ? 1 : 0)
      .set_dword(kHklm, kAdvertisingPolicy, "DisabledByGroupPolicy", on ? 0 : 1);
  return apply_registry_batch(context.machine.registry(), std::move(batch));
}

DetectResult detect_advertising_id(ScriptContext& context) {
  return dword_equals(context, kHklm, kAdvertisingPolicy, "DisabledByGroupPolicy", 1);
}

ApplyResult apply_experimentation(ScriptContext& context, bool on) {
  return apply_registry_value(context.machine.registry(), kHklm, kExperimentation, "Value",
                              off_value(on, 0));
}

DetectResult detect_experimentation(ScriptContext& context) {
  return dword_equals(context, kHklm, kExperimentation, "Value", 0);
}

}  // namespace pelmor::optimizations::scripts
