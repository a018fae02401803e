/*
 * Simulates DXGI as a chain of snapshots: create_factory copies the current state into a factory,
 * and the factory copies one entry of it into each adapter it hands out. A later set_state
 * therefore reaches only factories created afterwards. The mutex guards the shared state alone,
 * since factories and adapters work on their own copies. The same fault source is shared down the
 * chain, so rules still apply to objects that already exist.
 */
#include "core/windows/sim/sim_graphics_adapters.hpp"

#include <string>

namespace pelmor::windows::sim {
namespace {

using base::Unexpected;

class SimAdapter final : public DxgiAdapter {
 public:
  SimAdapter(std::shared_ptr<Faults> faults, SimDxgiAdapter adapter)
      : faults_(std::move(faults)), adapter_(std::move(adapter)) {}

  base::Result<DxgiAdapterDescription, WindowsError> description() override {
    if (auto fault = faults_->take("graphics_adapters.describe", adapter_.description.description)) {
      return Unexpected(*fault);
    }
    return adapter_.description;
  }

  base::Result<std::uint64_t, WindowsError> d3d11_user_mode_driver_version() override {
    // A fault is asked for first, so it takes precedence over the unsupported answer of an adapter
    // without a driver version.
    if (auto fault =
            faults_->take("graphics_adapters.driver_version", adapter_.description.description)) {
      return Unexpected(*fault);
    }
    if (!adapter_.user_mode_driver_version) {
      return Unexpected(windows_error(kDxgiErrorUnsupported));
    }
    return *adapter_.user_mode_driver_version;
  }

 private:
  std::shared_ptr<Faults> faults_;
  SimDxgiAdapter adapter_;
};

class SimFactory final : public DxgiFactory {
 public:
  SimFactory(std::shared_ptr<Faults> faults, SimGraphicsState state)
      : faults_(std::move(faults)), state_(std::move(state)) {}

  base::Result<std::unique_ptr<DxgiAdapter>, WindowsError> adapter(std::uint32_t index) override {
    // Asked before the range check, so a rule can also fail an index past the end. With two
    // adapters, index 2 is the first to answer not found.
    if (auto fault = faults_->take("graphics_adapters.enum_adapters", std::to_string(index))) {
      return Unexpected(*fault);
    }
    if (index >= state_.adapters.size()) return Unexpected(windows_error(kDxgiErrorNotFound));
    // Every call makes a new adapter with its own copy of the description, so it may outlive this
    // factory.
    return std::unique_ptr<DxgiAdapter>(
        std::make_unique<SimAdapter>(faults_, state_.adapters[index]));
  }

  // The outer optional tells whether the interface exists and the inner result how the query went:
  // nullopt, an error, or 1 or 0. The interface check comes first, so no fault is taken when there
  // is nothing to query.
  std::optional<base::Result<std::int32_t, WindowsError>> present_allow_tearing() override {
    if (!state_.factory5) return std::nullopt;
    if (auto fault = faults_->take("graphics_adapters.tearing", "")) {
      return base::Result<std::int32_t, WindowsError>(Unexpected(*fault));
    }
    return base::Result<std::int32_t, WindowsError>(state_.allow_tearing ? 1 : 0);
  }

 private:
  std::shared_ptr<Faults> faults_;
  SimGraphicsState state_;
};

}  // namespace

base::Result<std::unique_ptr<DxgiFactory>, WindowsError> SimGraphicsAdapters::create_factory() {
  if (auto fault = faults_->take("graphics_adapters.create_factory", "")) {
    return Unexpected(*fault);
  }
  return std::unique_ptr<DxgiFactory>(std::make_unique<SimFactory>(faults_, state()));
}

void SimGraphicsAdapters::set_state(SimGraphicsState state) {
  std::lock_guard lock(mutex_);
  state_ = std::move(state);
}

SimGraphicsState SimGraphicsAdapters::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

}  // namespace pelmor::windows::sim
