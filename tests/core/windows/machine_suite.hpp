#pragma once

// One behavioural suite for every implementation of the platform layer: the simulated machine runs
// it on every build, the real one under Wine and on Windows. Both must answer alike.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "core/windows/machine.hpp"

namespace pelmor::windows::testing {

struct MachineFactory {
  std::string name;
  std::function<std::shared_ptr<Machine>()> make;
  // A program that answers the suite's watched starts as the stand-in tool does (--sleep MS,
  // --exit N): the real tool on the real machine, a scripted program on the simulated one.
  std::string stand_in_tool{};

  friend void PrintTo(const MachineFactory& factory, std::ostream* out) { *out << factory.name; }
};

inline std::string factory_name(const ::testing::TestParamInfo<MachineFactory>& info) {
  return info.param.name;
}

class MachineTest : public ::testing::TestWithParam<MachineFactory> {
 protected:
  void SetUp() override;
  void TearDown() override;

  Machine& machine() { return *machine_; }
  Registry& registry() { return machine_->registry(); }
  Environment& environment() { return machine_->environment(); }

 private:
  std::shared_ptr<Machine> machine_;
};

}  // namespace pelmor::windows::testing
