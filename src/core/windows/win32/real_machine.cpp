#include "core/windows/real_machine.hpp"

#include "core/windows/win32/win32_facilities.hpp"

namespace pelmor::windows {

Machine make_real_machine() {
#define PELMOR_MAKE_FACILITY(name, Interface, Sim) .name = win32::make_##name(),
  return Machine(Facilities{PELMOR_WINDOWS_FACILITIES(PELMOR_MAKE_FACILITY)});
#undef PELMOR_MAKE_FACILITY
}

}  // namespace pelmor::windows
