#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "core/windows/graphics_adapters.hpp"
#include "core/windows/sim/faults.hpp"

namespace pelmor::windows::sim {

// One simulated DXGI adapter.
struct SimDxgiAdapter {
  DxgiAdapterDescription description;
  // What CheckInterfaceSupport(ID3D11Device) hands back; none fails with DXGI_ERROR_UNSUPPORTED.
  std::optional<std::uint64_t> user_mode_driver_version;

  friend bool operator==(const SimDxgiAdapter&, const SimDxgiAdapter&) = default;
};

// Everything the simulated DXGI answers from.
struct SimGraphicsState {
  std::vector<SimDxgiAdapter> adapters;  // in EnumAdapters1 order
  bool factory5 = true;                  // the factory has IDXGIFactory5
  bool allow_tearing = true;             // its answer for DXGI_FEATURE_PRESENT_ALLOW_TEARING

  friend bool operator==(const SimGraphicsState&, const SimGraphicsState&) = default;
};

// The simulated DXGI. A factory and its adapters are snapshots of the state as the factory was
// created; past the last adapter EnumAdapters1 answers DXGI_ERROR_NOT_FOUND.
//
// Fault calls: graphics_adapters.create_factory, graphics_adapters.enum_adapters (subject: the
// index in decimal), graphics_adapters.describe and graphics_adapters.driver_version (subject:
// the adapter's description), graphics_adapters.tearing.
class SimGraphicsAdapters final : public GraphicsAdapters {
 public:
  static constexpr std::string_view kFaultCalls[] = {
      "graphics_adapters.create_factory", "graphics_adapters.describe",
      "graphics_adapters.driver_version", "graphics_adapters.enum_adapters",
      "graphics_adapters.tearing"};

  explicit SimGraphicsAdapters(std::shared_ptr<Faults> faults) : faults_(std::move(faults)) {}

  base::Result<std::unique_ptr<DxgiFactory>, WindowsError> create_factory() override;

  void set_state(SimGraphicsState state);
  SimGraphicsState state() const;

 private:
  std::shared_ptr<Faults> faults_;
  mutable std::mutex mutex_;
  SimGraphicsState state_;
};

}  // namespace pelmor::windows::sim
