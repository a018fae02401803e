// Every command of the catalogue, called once through the built pelmorctl's session on the
// default machine image, signed in with every feature flag on: a command that crashes, trips a
// sanitizer, never answers or never gets past the reading of its arguments fails here, even when
// no test of its own calls it. The calls run sixteen to a session for speed; after a crash or a
// hang a fresh session takes the rest, so one run names every command that failed. The
// simulated machine takes the destructive calls (removals, restarts, the window's close), so
// this stays a host test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/catalogue.hpp"
#include "core/json/parse.hpp"
#include "features/feature_flags/types.hpp"
#include "support/checkout_paths.hpp"
#include "support/temp_folder.hpp"

// Drives a child process with one line of JSON per call and turns into test failures the calls
// that end it, time out, leave a sanitizer mark or have their arguments refused. One test compares
// the table of calls with the catalogue in both directions; the other cuts the same table into
// groups and hands them to a CallRunner. The runner expands a row's arguments, sends the line
// through a Session and judges the reply together with the new text on standard error. Its
// sessions follow one another on one shared data folder, so what a call stores there can serve a
// later session. Within a Session, finish() comes last, as it closes the pipe that call() writes
// to.
extern char** environ;

namespace pelmor::commands {
namespace {

// The scan rule of the cleaner calls: the user's Temp folder, its .log files.
constexpr std::string_view kEveryCommandEntry =
    R"({"name":"Session Logs","category":"Windows","high_level_category":"System",)"
    R"("subcategory_name":null,"detection":{"registry":null},"reg_keys":[],"exclude_keys":[],)"
    R"("file_keys":[{"base_path":"C:\\Users\\Player\\AppData\\Local\\Temp","file_patterns":)"
    R"(["*.log"],"recurse":false,"remove_self":false}]})";

// The double backslashes here and in the other pieces are JSON escapes: a raw string keeps both
// characters, and the JSON parser turns each pair into one. Writing a single backslash would make
// the arguments invalid JSON.
constexpr std::string_view kEveryCommandLeftover =
    R"({"path":"C:\\Users\\Player\\AppData\\Local\\Comet Chat","name":"Comet Chat",)"
    R"("type":"folder","selected":true,"confidence":90,"confidence_level":"high",)"
    R"("matched_apps":["Comet Chat"]})";

// The size of 10 is repeated in the totals of the rows that embed this piece, such as
// "total_size":10 and "total_selected_size":10, so a change here has to be carried over to them.
constexpr std::string_view kEveryCommandTempLog =
    R"({"path":"C:\\Users\\Player\\AppData\\Local\\Temp\\setup.log","size":10,)"
    R"("is_directory":false,"name":"setup.log","icon":"","selected":true,"is_warning":false,)"
    R"("warning_message":null})";

// The history_id is the one that the later rows for updating and reverting a history entry name,
// so they find the entry that this piece put there. Renaming it means changing those rows too.
constexpr std::string_view kEveryCommandHistory =
    R"({"history_id":"every-command-opt","id":"telemetry","title":"Telemetry",)"
    R"("description":"Turns telemetry off","enabled":true,"category":null,)"
    R"("created_at":1714564800,"reverted":false,"is_revert":false,"reverted_history_id":null,)"
    R"("status":"success"})";

constexpr std::string_view kEveryCommandWarnings =
    R"({"isFeatureBreaking":false,"isBetaTweak":false,"isEnergyDraining":false})";

// An object, not a string: the startup rows splice it in as the value of "entryId" without quotes
// around the mark. The row that toggles this entry stands before the one that deletes it.
constexpr std::string_view kEveryCommandSteamRun =
    R"({"Registry":{"scope":"User","path":)"
    R"("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run","value_name":"Steam"}})";

struct CommandCall {
  std::string_view command;
  // The arguments object; "@" stands for one of the shared pieces above (see expanded()).
  std::string arguments;
  // The call asks the account server about the signed-in user: the stand-in user of
  // --feature-flags holds no token of it, so the call ends the sign-in, and the next call runs in
  // a fresh session (signed in again) so that it reaches its body rather than "Not authenticated".
  bool ends_sign_in = false;
};

std::string expanded(std::string text) {
  // No mark is the beginning of another, so the order of the pairs does not matter. A new mark
  // that extended an existing one, such as "@ENTRY2", would have its first part replaced by the
  // shorter mark's piece.
  const std::pair<std::string_view, std::string_view> pieces[] = {
      {"@ENTRY", kEveryCommandEntry},       {"@LEFTOVER", kEveryCommandLeftover},
      {"@TEMPLOG", kEveryCommandTempLog},   {"@HISTORY", kEveryCommandHistory},
      {"@WARNINGS", kEveryCommandWarnings}, {"@STEAMRUN", kEveryCommandSteamRun},
  };
  for (const auto& [mark, piece] : pieces) {
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
      text.replace(at, mark.size(), piece);
      // Continues behind the inserted piece, so inserted text is not searched again for the same
      // mark. In {"entry":@ENTRY} the mark is found at 9, its six characters are replaced, and the
      // search goes on at 9 plus the piece's length, on the closing brace.
      at += piece.size();
    }
  }
  return text;
}

// One call per command, with arguments its body accepts, in the order they run: a command that
// reads what another made comes after it, and those that end the signed-in session or stand
// for the program's end (logout, the restarts, the window's close) come last. A command of the
// catalogue without a row here fails the test: a new command gets its row.
const std::vector<CommandCall>& every_command_calls() {
  // Built once and kept until the program ends, because the groups handed to the runner are spans
  // into this vector. Groups are cut by position, so an added row can move its neighbours into
  // another session; a row that depends on an earlier one can then count only on what was kept in
  // the data folder, not on the child's memory.
  static const std::vector<CommandCall> calls = {
      {"get_build_info", "{}"},
      {"minimize_window", "{}"},
      {"maximize_window", "{}"},
      {"unmaximize_window", "{}"},
      {"toggle_maximize_window", "{}"},
      {"is_window_maximized", "{}"},
      {"write_text_to_clipboard", R"({"text":"pelmor"})"},
      {"open_url", R"({"url":"https://example.com/help"})"},
      {"open_path", R"({"path":"C:\\Users\\Player\\Documents"})"},
      {"pick_files", R"({"multiple":true,"directory":false})"},
      {"format_task_result_code", R"({"resultCodeStr":"0x80070005"})"},
      {"validate_input", R"({"fieldType":"email","value":"player@example.com"})"},
      {"has_general_settings", "{}"},
      {"get_general_settings", "{}"},
      {"update_general_settings",
       R"({"cfg":{"autostart":false,"ui_scale_factor":1.0,"atlas_mode_enabled":false,)"
       R"("minimize_to_tray":true,"animations_enabled":true}})"},
      {"get_monitoring_settings", "{}"},
      {"update_monitoring_settings",
       R"({"cfg":{"cpu_enabled":true,"ram_enabled":true,"network_enabled":true,)"
       R"("disk_enabled":true,"gpu_enabled":true,"refresh_interval_secs":2}})"},
      {"get_privacy_settings", "{}"},
      {"update_privacy_settings",
       R"({"cfg":{"analytics_enabled":false,"error_tracking_enabled":false}})"},
      {"load_ui_app_ratings_state", "{}"},
      {"save_ui_app_ratings_state", R"({"ratings":{"steam":5}})"},
      {"load_ui_onboarding_state", "{}"},
      {"save_ui_onboarding_state", R"({"state":{"completed":["cleaner"],"hasSeenWelcome":true,)"
                                   R"("isFeatureOnboardingEnabled":true}})"},
      {"get_locale_cmd", "{}"},
      {"get_persisted_locale_cmd", "{}"},
      {"set_locale_cmd", R"({"locale":"de"})"},
      {"fetch_operation_journal", R"({"page":1,"pageSize":10,"feature":"cleaner"})"},
      {"add_operation_journal_entry",
       R"({"entry":{"journalId":"every-command-1","feature":"cleaner","actionType":"clean",)"
       R"("targetId":null,"targetLabel":"Temp","summary":"Cleaned","status":"success",)"
       R"("timestamp":1714564800,"risk":"safe","revertability":"none","rollbackStatus":null,)"
       R"("preflight":null,"details":null,"sourceHistoryId":null}})"},
      {"get_dns_servers", "{}"},
      {"get_current_dns", R"({"skipHistoryLogging":true})"},
      {"test_dns_latency",
       R"({"serverIds":["cloudflare-standard"],"testEncrypted":false,"skipHistory":true})"},
      {"apply_dns_settings",
       R"({"serverId":"cloudflare-standard","useEncrypted":false,"isWindows11":true})"},
      {"test_current_dns_latency", "{}"},
      {"reset_dns_settings", "{}"},
      {"invalidate_current_dns_cache", "{}"},
      {"cancel_dns_test", "{}"},
      {"invalidate_dns_cache", "{}"},
      {"get_scheduled_tasks", "{}"},
      {"enable_scheduled_task", R"({"taskId":"\\Steam Client Update"})"},
      {"disable_scheduled_task", R"({"taskId":"\\Steam Client Update"})"},
      {"invalidate_tasks_cache", "{}"},
      {"get_startup_apps", R"({"skipLogging":true})"},
      {"get_startup_apps_summary", R"({"_skipLogging":true})"},
      {"toggle_startup_app", R"({"entryId":@STEAMRUN,"enable":false})"},
      {"delete_startup_app", R"({"entryId":@STEAMRUN})"},
      {"invalidate_startup_apps_cache", "{}"},
      {"get_all_windows_services", "{}"},
      {"start_windows_service", R"({"serviceName":"Spooler"})"},
      {"stop_windows_service", R"({"serviceName":"Spooler"})"},
      {"update_service_startup_type", R"({"serviceName":"DiagTrack","startupType":"Manual"})"},
      {"invalidate_services_cache", "{}"},
      {"fetch_booster_history", R"({"page":1,"pageSize":10})"},
      {"add_booster_history_entry",
       R"({"entry":{"id":"every-command-booster","timestamp":1714564800,)"
       R"("actionType":"serviceConfiguration","itemName":"DiagTrack",)"
       R"("description":"Startup type changed","status":"success","details":null,)"
       R"("previousState":{"startupType":"Automatic"},"newState":{"startupType":"Manual"},)"
       R"("isRevertable":true}})"},
      {"update_booster_history_entry_status",
       R"({"entryId":"every-command-booster","newStatus":"failed"})"},
      {"revert_booster_history_entry", R"({"entryId":"every-command-booster"})"},
      {"check_requires_admin", R"({"path":"C:\\Windows\\System32"})"},
      {"shred_files",
       R"({"paths":["C:\\Users\\Player\\AppData\\Local\\Temp\\MSI4f2a1.LOG"],"method":"quick"})"},
      {"get_cleanup_entries", "{}"},
      {"scan_cleanup_entry", R"({"entry":@ENTRY})"},
      {"scan_cleanup_entries",
       R"({"entries":[@ENTRY],"sessionId":"6c1f3e2a-8b4d-4f5e-9a6b-7c8d9e0f1a2b"})"},
      {"cancel_cleanup_scan", R"({"sessionId":"6c1f3e2a-8b4d-4f5e-9a6b-7c8d9e0f1a2b"})"},
      {"scan_cleanup_entries_with_progress",
       R"({"entries":[@ENTRY],"sessionId":"0d2e4f6a-8b1c-4d3e-9f5a-6b7c8d9e0f1a"})"},
      {"scan_cleanup_entries_streaming",
       R"({"entries":[@ENTRY],"sessionId":"1e3f5a7b-9c2d-4e4f-8a6b-7c8d9e0f1a2b"})"},
      {"cleanup_items", R"({"items":[@TEMPLOG],"dryRun":true})"},
      {"cleanup_by_category", R"({"categories":["Windows"],"dryRun":true})"},
      {"clean_scan_results",
       R"({"scanResults":[{"entry_name":"Session Logs","category":"Windows",)"
       R"("high_level_category":"System","subcategory_name":null,"item_name":"Logs",)"
       R"("warning_message":null,"items":[@TEMPLOG],"registry_keys":[],"total_size":10,)"
       R"("total_selected_size":10,"total_selected_count":1}]})"},
      {"generate_cleanup_summary",
       R"({"results":[{"cleaned_items":[@TEMPLOG],"failed_items":["C:\\Temp\\x"],)"
       R"("summary":{"file_count":1,"folder_count":0,"total_size":10,"failed_count":1,)"
       R"("category_stats":{},"high_level_stats":{}}}]})"},
      {"cancel_drive_scan", R"({"sessionId":"2f4a6b8c-0d3e-4f5a-9b7c-8d9e0f1a2b3c"})"},
      {"delete_large_files",
       R"({"files":["C:\\Users\\Player\\Downloads\\not-there.iso"],"method":"quick"})"},
      {"get_available_drives", "{}"},
      {"scan_drives",
       R"({"drives":["C:\\"],"sessionId":"2f4a6b8c-0d3e-4f5a-9b7c-8d9e0f1a2b3c","thresholdMb":100})"},
      {"add_cleaner_history_entry",
       R"({"entry":{"id":"every-command-clean","timestamp":1714564800,"totalSize":1024,)"
       R"("categories":[{"id":"temp","name":"Temp","size":1024,"fileCount":3}]}})"},
      {"fetch_cleaner_history", "{}"},
      {"fetch_cleaner_history_paginated", R"({"page":1,"pageSize":10})"},
      {"init_junk_cleaner_settings", "{}"},
      {"load_junk_cleaner_settings", "{}"},
      {"save_junk_cleaner_settings",
       R"({"settings":{"schedule":{"time":"09:00","frequency":"Weekly","days_of_week":[1],)"
       R"("day_of_month":1},"cleanup_options":{"windows_temp":true,"browser_cache":false,)"
       R"("recycling_bin":false,"downloads":false},"notifications":{"before_cleanup":true,)"
       R"("after_cleanup":true},"status":"active"}})"},
      {"init_performance_mode_store", "{}"},
      {"save_performance_mode_settings",
       R"({"settings":{"disable_background_services":true,"optimize_process_priority":true,)"
       R"("aggressive_power_mode":true}})"},
      {"save_performance_mode_duration",
       R"({"duration":{"value":30,"unit":"minutes","preset":"30min"}})"},
      {"save_performance_mode_active_state",
       R"({"activeState":{"is_enabled":false,"end_time":null,"modified_services":null,)"
       R"("original_power_scheme":null,"process_priority":null}})"},
      {"load_performance_mode_settings", "{}"},
      {"load_performance_mode_duration", "{}"},
      {"load_performance_mode_active_state", "{}"},
      {"enable_performance_mode",
       R"({"settings":{"disable_background_services":true,"optimize_process_priority":true,)"
       R"("aggressive_power_mode":true},"durationMinutes":30})"},
      {"get_performance_mode_status", "{}"},
      {"disable_performance_mode", "{}"},
      {"cleanup_temp_folder", "{}"},
      {"submit_feedback",
       R"({"feedbackType":"bug","description":"The scan of the Temp folder stopped halfway and never finished."})",
       true},
      {"submit_app_review",
       R"({"targetType":"software","targetKey":"steam","targetName":"Steam","userRating":4,)"
       R"("userOpinionKey":null,"shareWithDeveloper":false,)"
       R"("targetContext":{"source":"uninstaller"}})",
       true},
      {"submit_startup_app_rating",
       R"({"startupEntry":"Steam","startupAppName":"Steam","startupRegistryName":"Steam",)"
       R"("userRating":3,"currentEnabled":true,"userOpinion":null,"shareAnonymously":true})",
       true},
      {"fetch_notifications", R"({"includeRead":true})", true},
      {"fetch_notifications_fresh", R"({"includeRead":false})", true},
      {"get_unread_notifications_count", "{}", true},
      {"mark_notification_as_read", R"({"notificationId":"n-1"})", true},
      {"mark_notifications_as_read", R"({"notificationIds":["n-1","n-2"]})", true},
      {"mark_all_notifications_as_read", "{}", true},
      {"track_notification_click", R"({"notificationId":"n-1"})", true},
      {"invalidate_notification_cache", "{}"},
      {"fetch_optimizations", "{}"},
      {"add_pending_change", R"({"change":{"id":"telemetry","newState":true,"enabled":false,)"
                             R"("warnings":@WARNINGS,"lastEdited":null}})"},
      {"get_pending_state", "{}"},
      {"validate_pending_changes", "{}"},
      {"remove_pending_change", R"({"id":"telemetry"})"},
      {"save_pending_state", R"({"state":{"pendingChanges":[],"requiresRestart":false}})"},
      {"clear_pending_state", "{}"},
      {"clear_requires_restart", "{}"},
      {"add_to_optimization_history", R"({"entry":@HISTORY})"},
      {"add_revert_entry", R"({"originalEntry":@HISTORY})"},
      {"fetch_optimization_history", "{}"},
      {"fetch_optimization_history_paginated", R"({"page":1,"pageSize":10})"},
      {"read_history_file", "{}"},
      {"update_history_entry", R"({"historyId":"every-command-opt","reverted":true})"},
      {"revert_optimization_history_entry", R"({"historyId":"every-command-opt"})"},
      {"save_optimization_changes",
       R"({"changes":[{"id":"telemetry","enabled":true,"warnings":@WARNINGS,)"
       R"("lastEdited":null}]})"},
      {"get_bios_information", "{}"},
      {"get_detailed_graphics_information", "{}"},
      {"get_detailed_memory_information", "{}"},
      {"get_detailed_processor_information", "{}"},
      {"get_detailed_storage_information", "{}"},
      {"get_graphics_information", "{}"},
      {"get_hostname", "{}"},
      {"get_memory_information", "{}"},
      {"get_motherboard_information", "{}"},
      {"get_network_adapter_info", "{}"},
      {"get_active_network_adapter_info", "{}"},
      {"get_network_information", "{}"},
      {"get_os_information", "{}"},
      {"get_processor_information", "{}"},
      {"get_storage_information", "{}"},
      {"get_system_architecture_information", "{}"},
      {"get_system_information_bundle", "{}"},
      {"is_atlas_os_installed", "{}"},
      {"invalidate_architecture_cache", "{}"},
      {"invalidate_bios_cache", "{}"},
      {"invalidate_cpu_cache", "{}"},
      {"invalidate_gpu_cache", "{}"},
      {"invalidate_hostname_cache", "{}"},
      {"invalidate_memory_cache", "{}"},
      {"invalidate_motherboard_cache", "{}"},
      {"invalidate_network_cache", "{}"},
      {"invalidate_os_cache", "{}"},
      {"invalidate_storage_cache", "{}"},
      {"get_cpu_metrics", "{}"},
      {"get_graphics_amd_metrics", "{}"},
      {"get_graphics_nvidia_metrics", "{}"},
      {"get_memory_metrics", "{}"},
      {"get_network_metrics", "{}"},
      {"get_storage_metrics", "{}"},
      {"get_monitoring_state", "{}"},
      {"update_monitoring_state",
       R"({"cpuEnabled":true,"ramEnabled":true,"networkEnabled":true,"diskEnabled":true,)"
       R"("gpuEnabled":true})"},
      {"update_refresh_interval", R"({"refreshIntervalSecs":2})"},
      {"start_metrics_stream", R"({"metricTypes":["cpu","memory"],"channel":"__CHANNEL__:7"})"},
      {"stop_metrics_stream", R"({"streamId":1})"},
      {"get_installed_software", "{}"},
      {"get_installed_software_count", "{}"},
      {"get_installed_software_paginated", R"({"page":1,"pageSize":10})"},
      {"clear_installed_software_cache", "{}"},
      {"start_uninstall_workflow",
       R"({"target":{"id":"HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Comet Chat","name":"Comet Chat"},"progressStep":1,"totalSteps":3})"},
      {"get_uninstall_workflow_snapshot", "{}"},
      {"delete_uninstall_workflow_leftovers",
       R"({"jobId":"every-command-job","items":[@LEFTOVER]})"},
      {"clear_uninstall_workflow", R"({"jobId":"every-command-job"})"},
      {"delete_leftover_items", R"({"items":[@LEFTOVER]})"},
      {"retain_uwp_package_watcher", "{}"},
      {"get_uwp_apps", "{}"},
      {"get_uwp_app_icon", R"({"fullName":"Microsoft.Copilot_1.25044.93.0_x64__8wekyb3d8bbwe"})"},
      {"uninstall_uwp_app", R"({"fullName":"Microsoft.Copilot_1.25044.93.0_x64__8wekyb3d8bbwe",)"
                            R"("displayName":"Microsoft Copilot"})"},
      {"clear_uwp_apps_cache", "{}"},
      {"release_uwp_package_watcher", "{}"},
      {"get_browser_extensions", "{}"},
      {"get_browser_extensions_paginated", R"({"page":1,"pageSize":10})"},
      {"toggle_browser_extension",
       R"({"extensionId":"cjpalhdlnbpafiamejdnhcphjbkeiagm","browserId":"chrome",)"
       R"("profileId":"Default","enable":false})"},
      {"uninstall_browser_extension",
       R"({"extensionId":"cjpalhdlnbpafiamejdnhcphjbkeiagm","browserId":"chrome",)"
       R"("profileId":"Default","extensionName":"uBlock Origin"})"},
      {"invalidate_extensions_cache", "{}"},
      {"check_browser_processes", "{}"},
      {"check_specific_browser", R"({"browserId":"chrome"})"},
      {"terminate_specific_browser", R"({"browserId":"chrome"})"},
      {"terminate_browser_processes", "{}"},
      {"fetch_uninstaller_history", R"({"page":1,"pageSize":10})"},
      {"add_uninstaller_history_entry",
       R"({"entry":{"id":"every-command-uninstall","timestamp":"2024-05-01T12:00:00Z",)"
       R"("actionType":"software","itemName":"Comet Chat","description":"Removed",)"
       R"("status":"success","details":null,"isRevertable":false}})"},
      {"get_current_version", "{}"},
      {"get_update_status", "{}"},
      {"get_emergency_update_status", "{}"},
      {"get_updater_snapshot", "{}"},
      {"check_for_updates", "{}"},
      {"download_and_install_update", "{}"},
      {"clear_pending_update", "{}"},
      {"update_discord_presence_page", R"({"page":"Cleaner"})", true},
      {"update_discord_presence_enabled", R"({"enabled":true})", true},
      {"update_discord_presence_buttons", R"({"show":true})", true},
      {"update_discord_presence_plan_text", R"({"show":false})", true},
      {"update_discord_presence_preset", R"({"preset":{"SystemInfo":"CpuUsage"}})", true},
      {"get_discord_rpc_settings", "{}"},
      {"login", R"({"email":"player@example.com","password":"not-the-password"})"},
      {"is_authenticated", "{}", true},
      {"is_cached_authenticated", "{}"},
      {"get_current_user", "{}", true},
      {"get_cached_user", "{}"},
      {"get_pending_oauth_user", "{}"},
      {"validate_session", "{}", true},
      {"force_validate_session", "{}", true},
      {"get_session_token", "{}"},
      {"start_oauth_flow", R"({"provider":"discord"})"},
      {"cancel_oauth_flow", "{}"},
      {"handle_oauth_callback", R"({"callbackUrl":"pelmor://oauth/callback?code=abc&state=xyz"})"},
      {"complete_oauth_registration", R"({"username":"player","acceptedTerms":true})"},
      {"get_session_stats", "{}", true},
      {"check_api_health", "{}"},
      {"verify_2fa", R"({"code":"123456","token":"challenge-token"})"},
      {"has_permission", R"({"permission":"beta"})", true},
      {"has_any_permission", R"({"permissions":["beta","admin"]})", true},
      {"has_all_permissions", R"({"permissions":["beta"]})", true},
      {"get_cached_permissions", "{}"},
      {"force_refresh_permissions", "{}"},
      {"invalidate_permissions_cache", "{}"},
      {"generate_beta_invite_link", "{}", true},
      {"get_beta_status", "{}", true},
      {"get_feature_flags_snapshot", "{}"},
      {"refresh_feature_flags", "{}"},
      {"invalidate_session_cache", "{}"},
      {"logout", "{}"},
      {"restart_explorer", "{}"},
      {"restart_pc", "{}"},
      {"close_window", "{}"},
  };
  return calls;
}

// Far above any healthy call under the sanitizers; a call that takes longer is a hang.
constexpr auto kEveryCommandCallBound = std::chrono::seconds(90);

// The texts of a reply that never reached the command's body: its arguments did not decode.
constexpr std::string_view kArgumentRefusals[] = {"invalid args `", "missing required key",
                                                  "expected a value for key"};

// What shows a sanitizer's report in the session's standard error.
constexpr std::string_view kSanitizerMarks[] = {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                                                "runtime error:", "SUMMARY: "};

std::string all_feature_flags() {
  std::string keys;
  for (const std::string_view key : feature_flags::kFeatureFlagKeys) {
    // Puts the comma before every key but the first, so there is none at either end: three keys a,
    // b and c give "a,b,c", and an empty list gives an empty string.
    if (!keys.empty()) keys += ',';
    keys += key;
  }
  return keys;
}

// A pelmorctl session this test started: calls go to its standard input, replies come from its
// standard output, and its standard error goes to a file read after each call.
class Session {
 public:
  // A failed pipe() or posix_spawn() does not throw: it leaves pid_ at -1, which started() reports
  // as false. started() must hold before call() is used, as the descriptors are set only after a
  // successful spawn.
  Session(const std::filesystem::path& data, const std::filesystem::path& err_file)
      : err_file_(err_file) {
    // pipe() puts the read end at index 0 and the write end at index 1. The child reads in_pipe[0]
    // and writes out_pipe[1]; this process keeps the other two ends.
    int in_pipe[2];
    int out_pipe[2];
    if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    // Appending means that bytes already in the file never move, which new_errors() relies on when
    // it resumes at a byte offset. A file rather than a third pipe also means that a long report
    // cannot block the child while nobody reads it.
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    // The child must not hold the write end of its own standard input. If it did, closing
    // to_child_ in finish() would not give it an end of file, and it would wait for more calls
    // until the bound ran out.
    posix_spawn_file_actions_addclose(&actions, in_pipe[1]);
    posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
    const std::string tool = checkout::pelmorctl_path();
    const std::string machine = checkout::default_image_path();
    const std::string flags = all_feature_flags();
    const std::string data_dir = data.string();
    std::vector<std::string> args = {tool,        "--data-dir", data_dir,
                                     "--machine", machine,      "--feature-flags",
                                     flags,       "--events",   "session"};
    // posix_spawn wants an array of mutable char pointers closed by a null pointer. The pointers
    // lead into the strings of args, so args must neither change nor go away before the spawn.
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // The calls reach only servers on this machine's loopback (none here): a request elsewhere
    // is refused at once instead of waiting on the network.
    std::vector<std::string> variables;
    // Copies this process's environment but leaves out an inherited PELMOR_LOOPBACK_ONLY, since
    // with two entries of one name it would be open which of them the child reads. The "=" in the
    // prefix keeps variables whose names merely begin the same way.
    for (char** variable = environ; *variable != nullptr; ++variable) {
      if (!std::string_view(*variable).starts_with("PELMOR_LOOPBACK_ONLY=")) {
        variables.emplace_back(*variable);
      }
    }
    variables.emplace_back("PELMOR_LOOPBACK_ONLY=1");
    std::vector<char*> envp;
    // The pointers are taken only after the last variable has been added. A growing vector moves
    // its strings, and a pointer into a short string would then lead to freed memory.
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    // posix_spawn returns the error number itself instead of setting errno, hence the result kept
    // here. The tool is started by its path, without a search through PATH.
    const int spawned =
        posix_spawn(&pid_, tool.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own copies of these two ends by now. Keeping out_pipe[1] open here would
    // stop read() from ever reporting the end of file after the child dies, so a crash would look
    // like a hang that takes the full bound.
    close(in_pipe[0]);
    close(out_pipe[1]);
    if (spawned != 0) {
      // After a failed spawn the value stored through &pid_ is unspecified, so it is put back to
      // -1; otherwise the destructor could signal a process that is not ours.
      pid_ = -1;
      close(in_pipe[1]);
      close(out_pipe[0]);
      return;
    }
    to_child_ = in_pipe[1];
    from_child_ = out_pipe[0];
  }

  // Ends a child that finish() has not already reaped, for instance one that hangs. The kill comes
  // before waitpid, which would otherwise block on a child that never exits; the waitpid then
  // collects it so that no zombie is left. Its exit status is dropped, so a caller who wants it
  // must use finish() first.
  ~Session() {
    if (to_child_ >= 0) close(to_child_);
    if (from_child_ >= 0) close(from_child_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // A copy would close the same descriptors and kill the same child a second time. Deleting the
  // copy operations also leaves the class without a move, which is why the runner builds sessions
  // in place with emplace().
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Tells whether there is a child still to be reaped, not whether it is alive: after a crash it
  // stays true, and the crash shows as kEnded from call(). It turns false once finish() has
  // collected the exit.
  bool started() const { return pid_ > 0; }

  // kEnded means that a pipe was closed or failed, and carries no exit status. After kTimedOut the
  // child may still answer, and that late line would be taken for the reply to the next call, so a
  // session that timed out must not be used again.
  enum class Outcome { kReplied, kEnded, kTimedOut };

  // Sends one line and waits for the reply line.
  Outcome call(const std::string& line, std::string& reply) {
    // The newline marks the end of a call, so the line passed in must not contain one itself.
    const std::string sent = line + "\n";
    // write() may accept only part of the line, so the loop goes on from the first byte not yet
    // sent.
    for (std::size_t done = 0; done < sent.size();) {
      const ssize_t n = write(to_child_, sent.data() + done, sent.size() - done);
      if (n <= 0) return Outcome::kEnded;
      done += static_cast<std::size_t>(n);
    }
    // The deadline is fixed once for the whole reply, so output that trickles in piece by piece
    // does not extend it.
    const auto give_up = std::chrono::steady_clock::now() + kEveryCommandCallBound;
    for (;;) {
      // Looks at the stored bytes before reading more, as one read can bring more than one line.
      // If pending_ holds {"a":1} with its newline and then {"b", the newline is at 7: the reply
      // is the first 7 characters, 8 are erased, and {"b" waits for its rest.
      if (const std::size_t end = pending_.find('\n'); end != std::string::npos) {
        reply = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return Outcome::kReplied;
      }
      // Recomputed in each round, so earlier waits count against the bound. Less than one
      // millisecond is cut to 0 and ends the wait here; this check also keeps a negative number
      // from poll(), which would take it as a wait without limit.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          give_up - std::chrono::steady_clock::now());
      if (left.count() <= 0) return Outcome::kTimedOut;
      pollfd ready{from_child_, POLLIN, 0};
      const int polled = poll(&ready, 1, static_cast<int>(left.count()));
      // A signal that interrupts poll() is no failure of the child, so the round is repeated with
      // the time that is left.
      if (polled < 0 && errno == EINTR) continue;
      if (polled == 0) return Outcome::kTimedOut;
      char buffer[65536];
      const ssize_t n = read(from_child_, buffer, sizeof buffer);
      // When the child has exited, poll() reports the closed pipe and read() first hands out the
      // bytes still in it, then 0. A complete last line is therefore still returned as a reply,
      // while a line without its newline is given up as kEnded.
      if (n <= 0) return Outcome::kEnded;
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  // Closes standard input and waits for the exit; its status, or nothing after the bound.
  std::optional<int> finish() {
    // Closing the pipe is the signal to exit: the child sees the end of its input. The -1 keeps
    // the destructor from closing the same number again, which might belong to another file by
    // then.
    close(to_child_);
    to_child_ = -1;
    const auto give_up = std::chrono::steady_clock::now() + kEveryCommandCallBound;
    while (std::chrono::steady_clock::now() < give_up) {
      int status = 0;
      // With WNOHANG waitpid returns 0 at once while the child still runs, so the loop can watch
      // the deadline and empty the pipe.
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        // The child is reaped, and the system may give its number to another process, so the
        // destructor must no longer signal it.
        pid_ = -1;
        // A death by signal is mapped as shells do it: signal 11 gives 139 and signal 6 gives 134.
        // It can therefore never be mistaken for the 0 of a clean exit.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      // Output is still read here and thrown away, because a child blocked on a full pipe would
      // never reach its exit. The 100 ms limit is also the pause between two looks at waitpid.
      pollfd idle{from_child_, POLLIN, 0};
      if (poll(&idle, 1, 100) > 0) {
        char buffer[4096];
        if (read(from_child_, buffer, sizeof buffer) <= 0) {
          // At the end of file poll() would return at once in each round and the loop would spin.
          // With the descriptor at -1 poll() ignores the entry and simply waits its 100 ms.
          close(from_child_);
          from_child_ = -1;
        }
      }
    }
    // The child is still running and pid_ still set, so the destructor kills and reaps it.
    return std::nullopt;
  }

  // What the session wrote to standard error since the last time this was asked.
  std::string new_errors() {
    // Opened anew for each look, starting where the last one stopped. After a look that read 120
    // bytes, 30 bytes more give just those 30 the next time. Text that the child writes only after
    // its reply shows up at the following look, so it can be attributed to the next call or to the
    // session's end.
    std::ifstream file(err_file_, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(read_errors_));
    std::string text{std::istreambuf_iterator<char>(file), {}};
    read_errors_ += text.size();
    return text;
  }

 private:
  std::filesystem::path err_file_;
  // -1 means that there is no child to signal or to reap.
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  // Bytes read from the child but not yet returned as a reply; they carry over from one call() to
  // the next.
  std::string pending_;
  std::size_t read_errors_ = 0;
};

std::optional<std::string_view> sanitizer_mark_in(std::string_view text) {
  // The order of the list decides, not the order in the text: if both "SUMMARY: " and "runtime
  // error:" occur, the latter is returned. The view leads to the constant list, so it stays valid
  // after the searched text is gone.
  for (const std::string_view mark : kSanitizerMarks) {
    if (text.find(mark) != std::string_view::npos) return mark;
  }
  return std::nullopt;
}

// The end of a long standard error, where a sanitizer's report or a crash's message is.
std::string tail_of(const std::string& text, std::size_t bytes = 6000) {
  // A text of exactly 6000 bytes is returned whole; one of 6001 loses its first byte and gains the
  // three dots.
  return text.size() <= bytes ? text : "..." + text.substr(text.size() - bytes);
}

// Checks the table without starting a child. The expectations do not stop the test, so one run
// lists all rows that are doubled, unknown, missing or malformed.
TEST(EveryCommand, TheTableHasOneRowPerCommandOfTheCatalogue) {
  std::set<std::string_view> rows;
  for (const CommandCall& call : every_command_calls()) {
    // insert() reports false in second when the name was already in the set, which is how a second
    // row for one command is noticed.
    EXPECT_TRUE(rows.insert(call.command).second) << call.command << " has two rows";
    EXPECT_TRUE(find_command(call.command).has_value())
        << call.command << " is not a command of the catalogue";
    // Parses the arguments after the marks have been replaced, as a row with "@ENTRY" is not JSON
    // before that. They must form an object because the runner splices them unquoted into the
    // call's line.
    const auto arguments = json::parse_value(expanded(call.arguments));
    EXPECT_TRUE(arguments && arguments->is_object()) << call.command << ": " << call.arguments;
  }
  // The opposite direction: the loop above finds rows without a command, this one finds commands
  // without a row.
  for (const CatalogueRow& row : catalogue_rows()) {
    EXPECT_TRUE(rows.contains(row.name))
        << row.name << " has no row in every_command_calls(): give it arguments its body takes";
  }
}

// Runs calls in sessions on one data folder, a fresh session after each call that ends the
// sign-in and after a crash or a hang.
class CallRunner {
 public:
  CallRunner(const std::filesystem::path& data, const std::filesystem::path& logs)
      : data_(data), logs_(logs) {}

  // The failures of the calls, each naming its command; a session's bad end names the calls it
  // ran, as a report at the exit cannot tell which of them left it.
  std::vector<std::string> run(std::span<const CommandCall> calls) {
    std::vector<std::string> failures;
    // The calls made in the current session, for the message about its end; start() empties it
    // together with the session.
    std::vector<std::string_view> ran;
    std::optional<Session> session;
    // The old child is killed and reaped before the new one opens the same data folder. Its exit
    // is not examined here, so a session that should be judged needs finish() first.
    const auto start = [&] {
      session.reset();
      ran.clear();
      // The counter gives each session a file name of its own. Reusing a name would bring old
      // reports back, because the file is appended to and a new Session begins reading at offset
      // 0.
      session.emplace(data_, logs_ / ("session-" + std::to_string(++sessions_) + ".err"));
      if (!session->started()) failures.push_back("pelmorctl did not start");
    };
    // A session's own end is checked too: a task that crashes or leaks once the calls are done.
    const auto finish = [&] {
      // The wait comes before the look at standard error, since a leak report is written only
      // while the program exits.
      const std::optional<int> status = session->finish();
      const std::string errors = session->new_errors();
      std::string names;
      for (const std::string_view name : ran) names += " " + std::string(name);
      if (!status) {
        failures.push_back("the session of" + names + " did not end within " +
                           std::to_string(kEveryCommandCallBound.count()) + " s\n" +
                           tail_of(errors));
      } else if (*status != 0 || sanitizer_mark_in(errors)) {
        // Status and text are both checked because either can be the only sign: the undefined
        // behaviour sanitizer by default prints "runtime error:" and lets the program go on to
        // exit with 0. Text already read after a call is not seen again here.
        failures.push_back("the session of" + names + " ended with status " +
                           std::to_string(*status) + "\n" + tail_of(errors));
      }
    };
    start();
    for (const CommandCall& call : calls) {
      // start() has already recorded the failure, so the remaining calls are given up without a
      // message for each.
      if (!session->started()) return failures;
      const std::string name(call.command);
      const std::string arguments = expanded(call.arguments);
      // For get_hostname this gives {"command":"get_hostname","arguments":{}}. The name is
      // inserted without escaping, so it must not contain quotes or backslashes.
      const std::string line = R"({"command":")" + name + R"(","arguments":)" + arguments + "}";
      std::string reply;
      ran.push_back(call.command);
      const Session::Outcome outcome = session->call(line, reply);
      // Read right after the call, whatever its outcome, so that the text is attributed to this
      // call, and before start() replaces the session together with its read offset.
      const std::string errors = session->new_errors();
      if (outcome == Session::Outcome::kEnded) {
        failures.push_back(name + " ended the session (a crash?) " + arguments + "\n" +
                           tail_of(errors));
        // No finish() here: the pipe is gone and the failure is recorded. The next call gets a new
        // session, and the checks of the reply below are skipped because there is none.
        start();
        continue;
      }
      if (outcome == Session::Outcome::kTimedOut) {
        failures.push_back(name + " gave no reply within " +
                           std::to_string(kEveryCommandCallBound.count()) + " s " + arguments +
                           "\n" + tail_of(errors));
        // Replacing the session kills the stuck child at once; finish() would wait for it up to
        // the bound a second time.
        start();
        continue;
      }
      // A report alone does not end the session. The reply is still checked, so one call can add
      // more than one failure.
      if (const auto mark = sanitizer_mark_in(errors)) {
        failures.push_back(name + " made a sanitizer report (" + std::string(*mark) + ")\n" +
                           tail_of(errors));
      }
      auto parsed = json::parse_value(reply);
      // Only a missing status or "refused" counts as a failure. Any other status passes, even one
      // that reports an error of the command, because the question is whether the call reached its
      // body and was answered. The tests run from left to right, so the status is read only from
      // an object that has one.
      if (!parsed || !parsed->is_object() || !parsed->contains("status") ||
          (*parsed)["status"] == "refused") {
        failures.push_back(name + " was refused: " + reply);
      }
      for (const std::string_view refusal : kArgumentRefusals) {
        if (reply.find(refusal) != std::string::npos) {
          failures.push_back(name + " did not take its arguments (its body never ran): " + reply);
          // One message per reply is enough, even if it contains more than one of the texts.
          break;
        }
      }
      if (call.ends_sign_in) {
        // finish() has to come before start(), which would kill the session and lose what its exit
        // shows. If this was the last call, the session started here runs none and is ended by the
        // finish() after the loop.
        finish();
        start();
      }
    }
    // Without this the last session would be killed by the destructor, and a crash or leak at its
    // exit would go unnoticed.
    finish();
    return failures;
  }

 private:
  std::filesystem::path data_;
  std::filesystem::path logs_;
  // Counts over all runs of this runner, not per run, so that the groups and the single reruns
  // never share an error file.
  int sessions_ = 0;
};

// Calls per session: a report that only shows at a session's end (memory freed twice, found when
// the program's state is torn down) is narrowed to the calls of one group, then to a command by
// running each of them alone. A crash in the middle would hide such a report of an earlier call,
// so a failed group's calls are all run alone again.
constexpr std::size_t kEveryCommandGroup = 16;

TEST(EveryCommand, EachAnswersWithoutACrashASanitizerReportOrAHang) {
  // Both folders are created once, outside the loop, so all groups and reruns see the data that
  // earlier calls stored.
  testing::TempFolder data;
  testing::TempFolder logs;
  CallRunner runner(data.path(), logs.path());
  const std::vector<CommandCall>& calls = every_command_calls();
  // The last group may be shorter: 40 rows would give groups of 16, 16 and 8, the last from
  // min(16, 40 - 32). Without the min, subspan() would be asked for elements past the end, which
  // is undefined.
  for (std::size_t first = 0; first < calls.size(); first += kEveryCommandGroup) {
    const std::span<const CommandCall> group =
        std::span(calls).subspan(first, std::min(kEveryCommandGroup, calls.size() - first));
    const std::vector<std::string> failures = runner.run(group);
    if (failures.empty()) continue;
    for (const std::string& failure : failures) ADD_FAILURE() << failure;
    // The reruns use the data folder as the group left it, so a row that reads stored data can
    // still find it. If no "alone:" message follows a group's failure, the failure needs the other
    // calls of the group or their order to appear.
    for (const CommandCall& call : group) {
      // Makes a span of one element from the address of the row, so call must stay a reference
      // into the table. Each rerun has its own session, whose exit report can then only come from
      // this command.
      for (const std::string& alone : runner.run(std::span(&call, 1))) {
        ADD_FAILURE() << "alone: " << alone;
      }
    }
  }
}

}  // namespace
}  // namespace pelmor::commands
