#pragma once

#include "core/windows/machine.hpp"

namespace pelmor::windows {

// The machine the program runs on, over the Win32 API. Only the Windows build defines it; the host
// build works on sim::SimMachine.
Machine make_real_machine();

}  // namespace pelmor::windows
