/*
 * Keeps the power schemes and the active GUID in memory, under one mutex. list(), active(),
 * set_active() and modern_standby() first ask faults_ for a scripted failure, before locking, and
 * a failure leaves the state as it was; the other methods read or set the state directly. Schemes
 * are matched by GUID text, so install() and set_active() both normalize it.
 */
#include "core/windows/sim/sim_power_schemes.hpp"

#include <algorithm>

#include "core/windows/sim/standard_messages.hpp"

namespace pelmor::windows::sim {

base::Result<std::vector<PowerScheme>, WindowsError> SimPowerSchemes::list() {
  if (auto fault = faults_->take("power_schemes.list", "")) return base::Unexpected(*fault);
  std::lock_guard lock(mutex_);
  return schemes_;
}

base::Result<std::string, WindowsError> SimPowerSchemes::active() {
  if (auto fault = faults_->take("power_schemes.active", "")) return base::Unexpected(*fault);
  std::lock_guard lock(mutex_);
  // An empty GUID means that no scheme is active, which is reported as an error and not as an
  // empty text.
  if (active_.empty()) return base::Unexpected(sim_error(kErrorFileNotFound));
  return active_;
}

base::Result<void, WindowsError> SimPowerSchemes::set_active(std::string_view guid) {
  if (auto fault = faults_->take("power_schemes.set_active", guid)) {
    return base::Unexpected(*fault);
  }
  const std::string wanted = normalize_scheme_guid(guid);
  std::lock_guard lock(mutex_);
  const bool installed =
      !wanted.empty() &&
      std::ranges::any_of(schemes_, [&](const PowerScheme& s) { return s.guid == wanted; });
  if (!installed) return base::Unexpected(sim_error(kErrorFileNotFound));
  active_ = wanted;
  // Records each successful call in order, including one for the scheme already active.
  activations_.push_back(wanted);
  return {};
}

base::Result<bool, WindowsError> SimPowerSchemes::modern_standby() {
  if (auto fault = faults_->take("power_schemes.capabilities", "")) {
    return base::Unexpected(*fault);
  }
  std::lock_guard lock(mutex_);
  // A flag never set answers false here; modern_standby_flag() keeps unset and false apart.
  return modern_standby_.value_or(false);
}

void SimPowerSchemes::set_modern_standby(std::optional<bool> modern_standby) {
  std::lock_guard lock(mutex_);
  modern_standby_ = modern_standby;
}

std::optional<bool> SimPowerSchemes::modern_standby_flag() const {
  std::lock_guard lock(mutex_);
  return modern_standby_;
}

void SimPowerSchemes::install(PowerScheme scheme) {
  // A GUID that normalizes to nothing is kept as given.
  if (std::string guid = normalize_scheme_guid(scheme.guid); !guid.empty()) scheme.guid = guid;
  std::lock_guard lock(mutex_);
  auto it = std::ranges::find(schemes_, scheme.guid, &PowerScheme::guid);
  if (it != schemes_.end()) {
    // Installing a known GUID again only renames it, so it keeps its place and the list holds no
    // duplicate.
    it->friendly_name = std::move(scheme.friendly_name);
  } else {
    schemes_.push_back(std::move(scheme));
  }
}

// Stores the text as given, neither normalized nor checked against the schemes, and adds nothing
// to activations_.
void SimPowerSchemes::set_active_guid(std::string guid) {
  std::lock_guard lock(mutex_);
  active_ = std::move(guid);
}

std::vector<PowerScheme> SimPowerSchemes::schemes() const {
  std::lock_guard lock(mutex_);
  return schemes_;
}

std::string SimPowerSchemes::active_guid() const {
  std::lock_guard lock(mutex_);
  return active_;
}

std::vector<std::string> SimPowerSchemes::activations() const {
  std::lock_guard lock(mutex_);
  return activations_;
}

}  // namespace pelmor::windows::sim
