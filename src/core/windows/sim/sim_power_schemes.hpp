#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/windows/power_schemes.hpp"
#include "core/windows/sim/faults.hpp"

namespace pelmor::windows::sim {

// Simulated power schemes: a list and the active one. Activating a GUID that is not installed
// (or is no GUID) fails with ERROR_FILE_NOT_FOUND (2), as the power API does.
//
// Fault calls: power_schemes.list, power_schemes.active (no subject), power_schemes.set_active
// (subject: the GUID as given), power_schemes.capabilities (no subject). A machine whose image
// does not say otherwise is a desktop: no Modern Standby.
class SimPowerSchemes final : public PowerSchemes {
 public:
  static constexpr std::string_view kFaultCalls[] = {
      "power_schemes.active", "power_schemes.capabilities", "power_schemes.list",
      "power_schemes.set_active"};

  explicit SimPowerSchemes(std::shared_ptr<Faults> faults) : faults_(std::move(faults)) {}

  base::Result<std::vector<PowerScheme>, WindowsError> list() override;
  base::Result<std::string, WindowsError> active() override;
  base::Result<void, WindowsError> set_active(std::string_view guid) override;
  base::Result<bool, WindowsError> modern_standby() override;

  // Adds the scheme (its GUID normalised), or renames the one of that GUID.
  void install(PowerScheme scheme);
  // Sets the active GUID as stored, installed or not (a machine whose active scheme is gone).
  void set_active_guid(std::string guid);
  std::vector<PowerScheme> schemes() const;
  std::string active_guid() const;
  // Every GUID set_active made active, in order.
  std::vector<std::string> activations() const;
  // The AoAc flag; nullopt (read as false) when the image does not give it.
  void set_modern_standby(std::optional<bool> modern_standby);
  std::optional<bool> modern_standby_flag() const;

 private:
  std::shared_ptr<Faults> faults_;
  mutable std::mutex mutex_;
  std::vector<PowerScheme> schemes_;
  std::string active_;
  std::vector<std::string> activations_;
  std::optional<bool> modern_standby_;
};

}  // namespace pelmor::windows::sim
