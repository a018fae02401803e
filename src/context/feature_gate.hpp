#pragma once

#include <asio/awaitable.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "commands/managed_state.hpp"
#include "core/base/result.hpp"
#include "core/error.hpp"

// The feature gate: the check of the signed-in user's feature flags that a maintenance command
// makes before it changes anything. The feature-flag feature registers the program's gate in the
// managed state; commands reach it through require_feature_flag.
//
//   auto allowed = co_await context::require_feature_flag(app, {"booster", "booster_services"});
//   if (!allowed) co_return base::Unexpected(core::DomainError::booster(allowed.error()));
namespace pelmor::context {

inline constexpr std::string_view kFeatureUnavailableMessage =
    "This feature is not enabled in this beta release yet.";
inline constexpr std::string_view kFeatureUnavailableCode = "feature_unavailable";
inline constexpr std::string_view kNotAuthenticatedMessage = "Not authenticated";

class FeatureGate {
 public:
  virtual ~FeatureGate() = default;
  // Nothing when every key is enabled for the signed-in user, else the refusal.
  virtual asio::awaitable<base::Result<void, core::AppError>> require(
      std::vector<std::string> keys) const = 0;
};

// The refusal of a signed-in user who lacks `missing`: `FeatureUnavailable` with the beta text.
core::AppError feature_unavailable_error(std::vector<std::string> missing);

// Asks the gate in the managed state. With none registered (a feature installed on its own) the
// answer is the signed-out one, `Operation` "Not authenticated": nothing passes unchecked.
asio::awaitable<base::Result<void, core::AppError>> require_feature_flag(
    commands::AppHandle app, std::vector<std::string> keys);

}  // namespace pelmor::context
