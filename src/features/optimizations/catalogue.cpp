#include "features/optimizations/catalogue.hpp"

#include <utility>

#include "core/log/log.hpp"
#include "features/optimizations/scripts/scripts.hpp"

namespace pelmor::optimizations {
namespace {

constexpr std::string_view kCatalogueTarget = "pelmor::features::optimizations";

struct CatalogueRow {
  std::string_view id;
  std::vector<OptimizationCategory> categories;
  std::optional<core::RestartRequirement> restart;
  std::optional<std::uint32_t> min_build;
  bool feature_breaking;
  bool inverted;
};

constexpr std::uint32_t kWindows11 = 22000;
constexpr auto kPc = core::RestartRequirement::PC;
constexpr auto kExplorer = core::RestartRequirement::Explorer;

// The catalogue in its order, which is also the order of the tweak list.
const std::vector<CatalogueRow>& catalogue_rows() {
  using enum OptimizationCategory;
  static const std::vector<CatalogueRow> rows = {
      {"advertising_id", {Privacy}, {}, {}, false, true},
      {"telemetry", {Privacy, Performance}, {}, {}, false, true},
      {"experimentation", {Privacy}, {}, {}, false, true},
      {"msrt_telemetry", {Privacy}, {}, {}, false, true},
      {"sleep_study", {Privacy, Performance, Battery}, {}, {}, false, true},
      {"content_delivery", {Privacy, Usability}, {}, {}, false, true},
      {"windows_spotlight", {Privacy, Usability}, {}, {}, false, true},
      {"insider_prompts", {Privacy, Usability}, {}, {}, false, false},
      {"update_auto_reboot", {Usability}, {}, {}, false, true},
      {"update_nagging", {Usability}, {}, {}, false, true},
      {"delivery_optimization", {Privacy, Performance}, {}, {}, false, true},
      {"optimize_ntfs", {Performance}, kPc, {}, false, false},
      {"prioritize_foreground", {Performance}, {}, {}, false, false},
      {"mmcss", {Performance}, {}, {}, false, false},
      {"svchost_split", {Performance}, kPc, {}, false, true},
      {"auto_app_archival", {Usability, Performance}, {}, {}, false, true},
      {"llmnr", {Security, Privacy}, {}, {}, false, true},
      {"network_throttling", {Network, Performance}, {}, {}, false, false},
      {"gamebar", {Performance, Features}, {}, {}, true, true},
      {"core_isolation", {Performance, Security}, kPc, {}, true, true},
      {"location", {Privacy, Battery}, {}, {}, true, true},
      {"activity_feed", {Privacy, Features}, {}, {}, true, true},
      {"background_apps", {Performance, Battery, Privacy}, {}, {}, true, true},
      {"widgets", {Performance, Privacy, Features}, kExplorer, {}, true, true},
      {"copilot", {Privacy, Features}, kExplorer, kWindows11, true, true},
      {"recall", {Privacy, Features, Performance}, {}, kWindows11, true, true},
      {"classic_context_menu", {Usability, UI}, kExplorer, kWindows11, true, false},
      {"auto_updates", {Usability, Security}, {}, {}, true, false},
      {"feature_updates", {Usability, Security}, {}, {}, true, false},
      {"dynamic_lighting", {Battery, Features}, {}, kWindows11, true, true},
      {"auto_folder_discovery", {Performance, Usability}, kExplorer, {}, true, true},
      {"app_launch_tracking", {Privacy, UI}, kExplorer, {}, true, true},
      {"web_search", {Privacy, Performance}, {}, {}, true, false},
  };
  return rows;
}

// Scripts that can put back exactly what their apply changed.
void add_restore_hooks(OptimizationScript& script) {
  if (script.id == "core_isolation") {
    script.capture_restore_payload = &scripts::capture_core_isolation;
    script.restore_from_payload = &scripts::restore_core_isolation;
  } else if (script.id == "optimize_ntfs") {
    script.capture_restore_payload = &scripts::capture_optimize_ntfs;
    script.restore_from_payload = &scripts::restore_optimize_ntfs;
  }
}

std::vector<OptimizationScript> register_optimization_scripts() {
  std::vector<OptimizationScript> scripts;
  for (const CatalogueRow& row : catalogue_rows()) {
    const scripts::ScriptFunctions* functions = scripts::find_script_functions(row.id);
    if (functions == nullptr) continue;
    OptimizationScript script;
    script.id = std::string(row.id);
    script.categories = row.categories;
    if (row.restart) script.restart_requirements.push_back(*row.restart);
    script.min_build = row.min_build;
    script.apply = functions->apply;
    script.detect = functions->detect;
    script.warnings.is_feature_breaking = row.feature_breaking;
    script.inverted = row.inverted;
    add_restore_hooks(script);
    scripts.push_back(std::move(script));
  }
  PELMOR_LOG_DEBUG(kCatalogueTarget, "Registered {} optimization scripts", scripts.size());
  return scripts;
}

}  // namespace

std::span<const OptimizationScript> optimization_scripts() {
  static const std::vector<OptimizationScript> registry = register_optimization_scripts();
  return registry;
}

std::span<const OptimizationScriptInfo> optimization_script_infos() {
  static const std::vector<OptimizationScriptInfo> infos = [] {
    std::vector<OptimizationScriptInfo> out;
    for (const OptimizationScript& script : optimization_scripts()) {
      out.push_back({script.id, script.categories, script.restart_requirements, script.min_build,
                     script.warnings});
    }
    return out;
  }();
  return infos;
}

const OptimizationScript* find_optimization_script(std::string_view id) {
  for (const OptimizationScript& script : optimization_scripts()) {
    if (script.id == id) return &script;
  }
  return nullptr;
}

bool passes_build_gate(const std::optional<std::uint32_t>& min_build,
                       const std::optional<std::uint32_t>& build) {
  return !min_build || (build && *build >= *min_build);
}

}  // namespace pelmor::optimizations
