#include "core/windows/real_machine.hpp"

#include "core/windows/win32/win32_facilities.hpp"

namespace pelmor::windows {

Machine make_real_machine() {
  return Machine(Facilities{
      .registry = win32::make_registry(),
      .environment = win32::make_environment(),
      .known_folders = win32::make_known_folders(),
  });
}

}  // namespace pelmor::windows
