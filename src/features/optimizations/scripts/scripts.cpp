#include "features/optimizations/scripts/scripts.hpp"

#include <array>

namespace pelmor::optimizations::scripts {
namespace {

#define PELMOR_SCRIPT_ENTRY(name) \
  ScriptFunctions { #name, &apply_##name, &detect_##name }

constexpr std::array kScriptFunctions = {
    PELMOR_SCRIPT_ENTRY(telemetry),
    PELMOR_SCRIPT_ENTRY(advertising_id),
    PELMOR_SCRIPT_ENTRY(experimentation),
    PELMOR_SCRIPT_ENTRY(location),
    PELMOR_SCRIPT_ENTRY(sleep_study),
    PELMOR_SCRIPT_ENTRY(widgets),
    PELMOR_SCRIPT_ENTRY(msrt_telemetry),
    PELMOR_SCRIPT_ENTRY(content_delivery),
    PELMOR_SCRIPT_ENTRY(windows_spotlight),
    PELMOR_SCRIPT_ENTRY(activity_feed),
    PELMOR_SCRIPT_ENTRY(recall),
    PELMOR_SCRIPT_ENTRY(app_launch_tracking),
    PELMOR_SCRIPT_ENTRY(llmnr),
    PELMOR_SCRIPT_ENTRY(update_auto_reboot),
    PELMOR_SCRIPT_ENTRY(update_nagging),
    PELMOR_SCRIPT_ENTRY(delivery_optimization),
    PELMOR_SCRIPT_ENTRY(insider_prompts),
    PELMOR_SCRIPT_ENTRY(auto_updates),
    PELMOR_SCRIPT_ENTRY(feature_updates),
    PELMOR_SCRIPT_ENTRY(prioritize_foreground),
    PELMOR_SCRIPT_ENTRY(mmcss),
    PELMOR_SCRIPT_ENTRY(network_throttling),
    PELMOR_SCRIPT_ENTRY(background_apps),
    PELMOR_SCRIPT_ENTRY(auto_app_archival),
    PELMOR_SCRIPT_ENTRY(dynamic_lighting),
    PELMOR_SCRIPT_ENTRY(svchost_split),
    PELMOR_SCRIPT_ENTRY(optimize_ntfs),
    PELMOR_SCRIPT_ENTRY(gamebar),
    PELMOR_SCRIPT_ENTRY(core_isolation),
    PELMOR_SCRIPT_ENTRY(classic_context_menu),
    PELMOR_SCRIPT_ENTRY(auto_folder_discovery),
    PELMOR_SCRIPT_ENTRY(web_search),
    PELMOR_SCRIPT_ENTRY(copilot),
};

#undef PELMOR_SCRIPT_ENTRY

}  // namespace

std::span<const ScriptFunctions> script_functions() { return kScriptFunctions; }

const ScriptFunctions* find_script_functions(std::string_view id) {
  for (const ScriptFunctions& script : kScriptFunctions) {
    if (script.id == id) return &script;
  }
  return nullptr;
}

}  // namespace pelmor::optimizations::scripts
