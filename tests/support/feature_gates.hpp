#pragma once

// Feature gates for tests of one feature: a signed-in user whose flags enable exactly a list of
// keys, and nobody signed in. Registered before the program (or the feature) is installed, they
// stay in place of the program's gate.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "context/feature_gate.hpp"

namespace pelmor::testing {

class FlagSnapshotGate final : public context::FeatureGate {
 public:
  explicit FlagSnapshotGate(std::vector<std::string> enabled) : enabled_(std::move(enabled)) {}

  asio::awaitable<base::Result<void, core::AppError>> require(
      std::vector<std::string> keys) const override {
    std::vector<std::string> missing;
    for (std::string& key : keys) {
      if (std::find(enabled_.begin(), enabled_.end(), key) == enabled_.end()) {
        missing.push_back(std::move(key));
      }
    }
    if (missing.empty()) co_return base::Result<void, core::AppError>();
    co_return base::Unexpected(context::feature_unavailable_error(std::move(missing)));
  }

 private:
  std::vector<std::string> enabled_;
};

class SignedOutFeatureGate final : public context::FeatureGate {
 public:
  asio::awaitable<base::Result<void, core::AppError>> require(
      std::vector<std::string>) const override {
    co_return base::Unexpected(
        core::AppError::operation(std::string(context::kNotAuthenticatedMessage)));
  }
};

}  // namespace pelmor::testing
