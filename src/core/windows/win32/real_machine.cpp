#include "core/windows/real_machine.hpp"

#include "core/windows/win32/win32_facilities.hpp"

namespace pelmor::windows {

Machine make_real_machine() {
  return Machine(Facilities{
      .registry = win32::make_registry(),
      .environment = win32::make_environment(),
      .known_folders = win32::make_known_folders(),
      .services = win32::make_services(),
      .processes = win32::make_processes(),
      .identity = win32::make_identity(),
      .clipboard = win32::make_clipboard(),
      .file_probes = win32::make_file_probes(),
      .child_processes = win32::make_child_processes(),
  });
}

}  // namespace pelmor::windows
