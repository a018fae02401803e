#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/json/json.hpp"

// The warnings check of the pending changes.
namespace pelmor::optimizations {

enum class WarningType { featureBreaking, betaTweak, energyDraining };

inline auto json_enum(std::type_identity<WarningType>) {
  using enum WarningType;
  return json::string_enum<WarningType>(
      "WarningType",
      {{featureBreaking, "featureBreaking"}, {betaTweak, "betaTweak"}, {energyDraining, "energyDraining"}});
}

struct WarningDetail {
  std::string optimization_id;
  std::string optimization_title;
  WarningType warning_type = WarningType::featureBreaking;
  std::string message;
  friend bool operator==(const WarningDetail&, const WarningDetail&) = default;

  static auto json_record() {
    using R = WarningDetail;
    return json::record("WarningDetail", json::required("optimizationId", &R::optimization_id),
                        json::required("optimizationTitle", &R::optimization_title),
                        json::required("warningType", &R::warning_type),
                        json::required("message", &R::message));
  }
};

struct WarningsValidationResult {
  bool has_warnings = false;
  std::vector<WarningDetail> warnings;
  friend bool operator==(const WarningsValidationResult&, const WarningsValidationResult&) = default;

  static auto json_record() {
    using R = WarningsValidationResult;
    return json::record("WarningsValidationResult", json::required("hasWarnings", &R::has_warnings),
                        json::required("warnings", &R::warnings));
  }
};

// The details for the identifiers in order: invalid and unknown ids, then one per warning flag of
// each tweak the build gate lets in.
std::vector<WarningDetail> validate_optimization_warnings(const std::vector<std::string>& ids,
                                                          const std::optional<std::uint32_t>& build);

}  // namespace pelmor::optimizations
