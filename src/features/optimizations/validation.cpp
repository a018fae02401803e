#include "features/optimizations/validation.hpp"

#include "core/config.hpp"
#include "features/optimizations/catalogue.hpp"

namespace pelmor::optimizations {

std::vector<WarningDetail> validate_optimization_warnings(const std::vector<std::string>& ids,
                                                          const std::optional<std::uint32_t>& build) {
  std::vector<WarningDetail> details;
  for (const std::string& id : ids) {
    if (core::trim_unicode_white_space(id).empty()) {
      details.push_back({id, "Invalid Optimization", WarningType::featureBreaking,
                         "Invalid optimization ID provided."});
      continue;
    }
    const OptimizationScript* script = find_optimization_script(id);
    if (script == nullptr) {
      details.push_back(
          {id, id, WarningType::featureBreaking, "Unknown optimization ID provided."});
      continue;
    }
    if (!passes_build_gate(script->min_build, build)) continue;
    if (script->warnings.is_feature_breaking) {
      details.push_back({id, id, WarningType::featureBreaking,
                         "This optimization may break Windows features or functionality"});
    }
    if (script->warnings.is_beta_tweak) {
      details.push_back({id, id, WarningType::betaTweak,
                         "This is an experimental optimization that may be unstable"});
    }
    if (script->warnings.is_energy_draining) {
      details.push_back({id, id, WarningType::energyDraining,
                         "This optimization may significantly increase power consumption"});
    }
  }
  return details;
}

}  // namespace pelmor::optimizations
