#pragma once

// A variable of the machine's own environment, set for the life of the object, then put back: on
// the real machine the system's key (kMachineEnvironmentKey of HKLM, in the 64-bit view; under
// Wine the test's own prefix), on the simulated one its machine part. The program reads its service
// and update addresses there only, never from the process environment that ScopedEnvironment sets.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "core/windows/machine.hpp"
#include "core/windows/registry.hpp"
#include "core/windows/sim/names.hpp"
#include "core/windows/sim/sim_environment.hpp"

namespace pelmor::testing {

inline constexpr std::string_view kMachineEnvironmentKey =
    "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";

class ScopedMachineVariable {
 public:
  ScopedMachineVariable(windows::Machine& machine, std::string name,
                        const std::optional<std::string>& value, bool expandable = false)
      : machine_(machine), name_(std::move(name)) {
    if (auto* sim = simulated()) {
      for (const auto& entry : sim->machine_entries()) {
        if (windows::sim::names_equal(entry.name, name_)) old_sim_ = entry;
      }
    } else if (auto key = machine_.registry().open_key(windows::RegistryRoot::local_machine,
                                                       kMachineEnvironmentKey)) {
      if (auto old = key->get_value(name_)) old_real_ = std::move(*old);
    }
    set(value, expandable);
  }
  ScopedMachineVariable(const ScopedMachineVariable&) = delete;
  ScopedMachineVariable& operator=(const ScopedMachineVariable&) = delete;
  ~ScopedMachineVariable() {
    if (auto* sim = simulated()) {
      if (old_sim_) {
        sim->set_machine(old_sim_->name, old_sim_->value, old_sim_->expandable);
      } else {
        sim->set_machine(name_, std::nullopt);
      }
      return;
    }
    auto key = machine_.registry().create_key(windows::RegistryRoot::local_machine,
                                              kMachineEnvironmentKey);
    if (!key) return;
    if (old_real_) {
      (void)key->set_value(name_, *old_real_);
    } else {
      (void)key->delete_value(name_);
    }
  }

 private:
  windows::sim::SimEnvironment* simulated() {
    return dynamic_cast<windows::sim::SimEnvironment*>(&machine_.environment());
  }

  void set(const std::optional<std::string>& value, bool expandable) {
    if (auto* sim = simulated()) {
      sim->set_machine(name_, value, expandable);
      return;
    }
    auto key = machine_.registry().create_key(windows::RegistryRoot::local_machine,
                                              kMachineEnvironmentKey);
    ASSERT_TRUE(key) << key.error().display();
    if (!value) {
      (void)key->delete_value(name_);
      return;
    }
    auto written = expandable ? key->set_value(name_, windows::RegExpandSz{*value})
                              : key->set_value(name_, windows::RegSz{*value});
    ASSERT_TRUE(written) << written.error().display();
  }

  windows::Machine& machine_;
  std::string name_;
  std::optional<windows::sim::SimEnvironment::MachineEntry> old_sim_;
  std::optional<windows::RegistryValue> old_real_;
};

}  // namespace pelmor::testing
