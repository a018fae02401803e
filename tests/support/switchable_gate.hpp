#pragma once

// A feature gate whose enabled flags a test can change after the program is installed: the
// managed state keeps the first gate it is given, so a test that closes a gate later swaps the
// flags behind this one.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/feature_gates.hpp"

namespace pelmor::testing {

class SwitchableGate final : public context::FeatureGate {
 public:
  explicit SwitchableGate(std::vector<std::string> enabled) { set(std::move(enabled)); }
  void set(std::vector<std::string> enabled) {
    std::atomic_store(&gate_, std::make_shared<const FlagSnapshotGate>(std::move(enabled)));
  }
  asio::awaitable<base::Result<void, core::AppError>> require(
      std::vector<std::string> keys) const override {
    const auto gate = std::atomic_load(&gate_);
    co_return co_await gate->require(std::move(keys));
  }

 private:
  std::shared_ptr<const FlagSnapshotGate> gate_;
};

}  // namespace pelmor::testing
