#pragma once

#include <memory>

#include "commands/managed_state.hpp"
#include "core/windows/machine.hpp"

namespace pelmor::testing {

// Manages `machine` as the application's windows::Machine, borrowed: the test owns it and it
// outlives the run.
inline void manage_machine(commands::AppHandle& app, windows::Machine& machine) {
  app.state().manage(std::shared_ptr<windows::Machine>(&machine, [](windows::Machine*) {}));
}

}  // namespace pelmor::testing
