#pragma once

// The program's feature gate: a signed-in user, and every key the command names enabled in that
// user's snapshot. The snapshot in memory decides, stale or not; only when the user has none yet
// is it fetched first. Registered by install_feature_flags unless a gate is there already.

#include <memory>

#include "context/feature_gate.hpp"

namespace pelmor::feature_flags {

class FeatureFlagsGate final : public context::FeatureGate {
 public:
  // The managed state is held weakly: it holds the gate.
  explicit FeatureFlagsGate(std::weak_ptr<commands::ManagedState> state) : state_(std::move(state)) {}

  asio::awaitable<base::Result<void, core::AppError>> require(
      std::vector<std::string> keys) const override;

 private:
  std::weak_ptr<commands::ManagedState> state_;
};

// The gate's steps for `app`: the flag service (waiting for start-up), the session service, the
// signed-in user, the user's snapshot (fetched when there is none), the missing keys.
asio::awaitable<base::Result<void, core::AppError>> require_feature_flag(
    commands::AppHandle app, std::vector<std::string> keys);

}  // namespace pelmor::feature_flags
