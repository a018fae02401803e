#pragma once

// One behavioural suite for both shells: the headless one on every build, the Win32 one under
// Wine with a display. Both must answer alike.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "core/windows/shell.hpp"

namespace pelmor::windows::testing {

// A shell with its main window made as the configuration makes it, and the user's hand: what a
// person does that no operation of the shell does (choosing a tray menu item).
struct ShellUnderTest {
  std::shared_ptr<Shell> shell;
  std::function<void(std::string_view id)> choose_tray_item;
};

struct ShellFactory {
  std::string name;
  std::function<ShellUnderTest()> make;
  friend void PrintTo(const ShellFactory& factory, std::ostream* out) { *out << factory.name; }
};

inline std::string shell_factory_name(const ::testing::TestParamInfo<ShellFactory>& info) {
  return info.param.name;
}

class ShellTest : public ::testing::TestWithParam<ShellFactory> {
 protected:
  void SetUp() override { under_test_ = GetParam().make(); }
  void TearDown() override { under_test_ = {}; }

  Shell& shell() { return *under_test_.shell; }
  void choose_tray_item(std::string_view id) { under_test_.choose_tray_item(id); }

 private:
  ShellUnderTest under_test_;
};

}  // namespace pelmor::windows::testing
