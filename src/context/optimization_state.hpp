#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/json/json.hpp"
#include "core/runtime/rw_lock.hpp"
#include "core/system/restart.hpp"

// The tweak list as the program last computed it, shared with the features that read it (the
// presence score) through the managed state, and the records it is made of.
namespace pelmor::context {

enum class OptimizationCategory { Privacy, Security, Performance, Usability, Features, UI, Battery, Network };

inline auto json_enum(std::type_identity<OptimizationCategory>) {
  using enum OptimizationCategory;
  return json::string_enum<OptimizationCategory>(
      "OptimizationCategory", {{Privacy, "Privacy"},
                               {Security, "Security"},
                               {Performance, "Performance"},
                               {Usability, "Usability"},
                               {Features, "Features"},
                               {UI, "UI"},
                               {Battery, "Battery"},
                               {Network, "Network"}});
}

// The name a category is written as ("UI", "Privacy", ...).
std::string_view optimization_category_name(OptimizationCategory category);

struct OptimizationWarnings {
  bool is_feature_breaking = false;
  bool is_beta_tweak = false;
  bool is_energy_draining = false;
  friend bool operator==(const OptimizationWarnings&, const OptimizationWarnings&) = default;

  static auto json_record() {
    using R = OptimizationWarnings;
    return json::record("OptimizationWarnings",
                        json::required("isFeatureBreaking", &R::is_feature_breaking),
                        json::required("isBetaTweak", &R::is_beta_tweak),
                        json::required("isEnergyDraining", &R::is_energy_draining));
  }
};

// One tweak as the front end shows it.
struct Optimization {
  std::string id;
  bool enabled = false;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::vector<OptimizationCategory>> categories;
  OptimizationWarnings warnings;
  std::vector<core::RestartRequirement> restart_requirements;
  std::optional<std::string> last_edited;
  friend bool operator==(const Optimization&, const Optimization&) = default;

  static auto json_record() {
    using R = Optimization;
    return json::record("Optimization", json::required("id", &R::id),
                        json::required("enabled", &R::enabled), json::nullable("title", &R::title),
                        json::nullable("description", &R::description),
                        json::nullable("categories", &R::categories),
                        json::required("warnings", &R::warnings),
                        json::required("restartRequirements", &R::restart_requirements),
                        json::nullable("lastEdited", &R::last_edited));
  }
};

// The managed copy of the last tweak list: empty at start, replaced by every successful fetch and
// apply under the write side of `lock`; readers take the read side.
struct OptimizationState {
  runtime::RwLock lock;
  std::vector<Optimization> optimizations;
};

}  // namespace pelmor::context
