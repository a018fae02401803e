#pragma once

#include <span>
#include <string_view>

#include "features/optimizations/scripts/script_context.hpp"

// The tweak scripts on the registry, services, files and system tools. Each is a pair: apply for
// a requested state (the catalogue passes the user's state exclusive-or the script's inversion)
// and detect, true when the tweak is in effect.
namespace pelmor::optimizations::scripts {

#define PELMOR_TWEAK_SCRIPT(name)                            \
  ApplyResult apply_##name(ScriptContext& context, bool on); \
  DetectResult detect_##name(ScriptContext& context);

// Telemetry, advertising identifier and experimentation (the argument is the Windows feature's
// state: false switches it off).
PELMOR_TWEAK_SCRIPT(telemetry)
PELMOR_TWEAK_SCRIPT(advertising_id)
PELMOR_TWEAK_SCRIPT(experimentation)
// Location (false switches the location platform off).
PELMOR_TWEAK_SCRIPT(location)
// Sleep study (false switches its channels and task off).
PELMOR_TWEAK_SCRIPT(sleep_study)
// Widgets (false switches the board off, ends it and removes its packages).
PELMOR_TWEAK_SCRIPT(widgets)
// Privacy and content.
PELMOR_TWEAK_SCRIPT(msrt_telemetry)
PELMOR_TWEAK_SCRIPT(content_delivery)
PELMOR_TWEAK_SCRIPT(windows_spotlight)
PELMOR_TWEAK_SCRIPT(activity_feed)
PELMOR_TWEAK_SCRIPT(recall)
PELMOR_TWEAK_SCRIPT(app_launch_tracking)
PELMOR_TWEAK_SCRIPT(llmnr)
// Windows Update.
PELMOR_TWEAK_SCRIPT(update_auto_reboot)
PELMOR_TWEAK_SCRIPT(update_nagging)
PELMOR_TWEAK_SCRIPT(delivery_optimization)
PELMOR_TWEAK_SCRIPT(insider_prompts)
PELMOR_TWEAK_SCRIPT(auto_updates)
PELMOR_TWEAK_SCRIPT(feature_updates)
// Performance.
PELMOR_TWEAK_SCRIPT(prioritize_foreground)
PELMOR_TWEAK_SCRIPT(mmcss)
PELMOR_TWEAK_SCRIPT(network_throttling)
PELMOR_TWEAK_SCRIPT(background_apps)
PELMOR_TWEAK_SCRIPT(auto_app_archival)
PELMOR_TWEAK_SCRIPT(dynamic_lighting)
PELMOR_TWEAK_SCRIPT(svchost_split)
PELMOR_TWEAK_SCRIPT(optimize_ntfs)
// Game Bar and core isolation.
PELMOR_TWEAK_SCRIPT(gamebar)
PELMOR_TWEAK_SCRIPT(core_isolation)
// Shell and search.
PELMOR_TWEAK_SCRIPT(classic_context_menu)
PELMOR_TWEAK_SCRIPT(auto_folder_discovery)
PELMOR_TWEAK_SCRIPT(web_search)
// Copilot (false switches it off and removes its app).
PELMOR_TWEAK_SCRIPT(copilot)

#undef PELMOR_TWEAK_SCRIPT

// One script by its catalogue identifier.
struct ScriptFunctions {
  std::string_view id;
  ApplyFunction apply;
  DetectFunction detect;
};

// The scripts above, in the order they are declared.
std::span<const ScriptFunctions> script_functions();
// nullptr for an identifier that is not among them.
const ScriptFunctions* find_script_functions(std::string_view id);

}  // namespace pelmor::optimizations::scripts
