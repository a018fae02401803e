#pragma once

// What a performance-mode change that was refused or taken back must not leave behind.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/runtime/virtual_clock.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "features/performance_mode/models.hpp"
#include "features/performance_mode/priority.hpp"
#include "features/performance_mode/service.hpp"

namespace pelmor::testing {

// A machine image without its protected records: the program binds each performance-mode state
// it stores there, so even a refused store leaves their store (empty) beside what was.
inline std::string without_protected_records(const std::string& image) {
  const std::size_t start = image.find("\n  \"protected_records\": {\n");
  if (start == std::string::npos) return image;
  const std::size_t end = image.find("\n  },\n", start + 1);
  if (end == std::string::npos) return image;
  return image.substr(0, start) + image.substr(end + 5);
}

// Nothing is left in memory: no settings, no scheme to go back to, no priority worker.
inline void expect_nothing_left_in_memory(performance_mode::PerformanceModeState& state) {
  EXPECT_EQ(performance_mode::get_settings_from_state(state).value(), std::nullopt);
  EXPECT_EQ(performance_mode::get_original_power_scheme(state).value(), std::nullopt);
  auto part = performance_mode::lock_process_priority_state(state);
  ASSERT_TRUE(part);
  EXPECT_FALSE((*part)->active);
  EXPECT_FALSE((*part)->record);
  EXPECT_TRUE(!(*part)->worker || (*part)->worker.finished());
}

// A program that comes to the foreground afterwards is not raised.
inline void expect_a_new_foreground_not_raised(windows::sim::SimMachine& sim,
                                               runtime::VirtualClock& clock) {
  const std::uint32_t editor = sim.processes().add("editor.exe", 1, false, 9100);
  ASSERT_TRUE(sim.processes().set_foreground(editor, 9104));
  clock.advance(std::chrono::seconds(4));
  EXPECT_EQ(sim.processes().priority_class_of(editor), performance_mode::kNormalPriorityClass);
}

}  // namespace pelmor::testing
