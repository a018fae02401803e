#pragma once

#include <asio/awaitable.hpp>
#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "core/error.hpp"

// The feature gate: the check of the signed-in user's feature flags that a maintenance command
// makes before it changes anything. The program holds one gate in its managed state; commands
// reach it through context::require_feature_flag.
namespace pelmor::history {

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

// The keys of `keys`, in their order (a repeated key repeated), that `enabled` does not hold.
std::vector<std::string> missing_flag_keys(const std::vector<std::string>& keys,
                                           const std::vector<std::string>& enabled);

// The refusal of a signed-in user who lacks `missing`: `FeatureUnavailable` with the beta text.
core::AppError feature_unavailable_error(std::vector<std::string> missing);

// The gate while nobody is signed in: every check fails with `Operation` "Not authenticated".
class SignedOutFeatureGate final : public FeatureGate {
 public:
  asio::awaitable<base::Result<void, core::AppError>> require(
      std::vector<std::string> keys) const override;
};

// A signed-in user whose flag snapshot enables exactly `enabled`.
class FlagSnapshotGate final : public FeatureGate {
 public:
  explicit FlagSnapshotGate(std::vector<std::string> enabled) : enabled_(std::move(enabled)) {}

  asio::awaitable<base::Result<void, core::AppError>> require(
      std::vector<std::string> keys) const override;

 private:
  std::vector<std::string> enabled_;
};

}  // namespace pelmor::history
