#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "features/optimizations/scripts/restore_hooks.hpp"
#include "features/optimizations/scripts/script_context.hpp"
#include "features/optimizations/types.hpp"

// The catalogue of tweaks: one descriptor per script, in the order the list shows them, built
// once and read-only afterwards.
namespace pelmor::optimizations {

struct OptimizationScript {
  std::string id;
  std::vector<OptimizationCategory> categories;
  std::vector<RestartRequirement> restart_requirements;
  std::optional<std::uint32_t> min_build;
  scripts::ApplyFunction apply = nullptr;
  scripts::DetectFunction detect = nullptr;
  scripts::CaptureFunction capture_restore_payload = nullptr;
  scripts::RestoreFunction restore_from_payload = nullptr;
  OptimizationWarnings warnings;
  // True when apply takes the state of the Windows feature that the tweak switches off.
  bool inverted = false;
};

// The descriptor data without functions, of which the tweak list is built.
struct OptimizationScriptInfo {
  std::string id;
  std::vector<OptimizationCategory> categories;
  std::vector<RestartRequirement> restart_requirements;
  std::optional<std::uint32_t> min_build;
  OptimizationWarnings warnings;
};

// The descriptors in catalogue order. Tweaks whose scripts this build does not have are left
// out.
std::span<const OptimizationScript> optimization_scripts();
std::span<const OptimizationScriptInfo> optimization_script_infos();

// The descriptor with exactly this identifier (no trimming, no case folding), or nullptr.
const OptimizationScript* find_optimization_script(std::string_view id);

// Whether the build gate lets the script in: no minimum, or a known build at least the minimum.
bool passes_build_gate(const std::optional<std::uint32_t>& min_build,
                       const std::optional<std::uint32_t>& build);

// The argument apply gets for a requested tweak state.
inline bool apply_argument(const OptimizationScript& script, bool enabled) {
  return enabled != script.inverted;
}

}  // namespace pelmor::optimizations
