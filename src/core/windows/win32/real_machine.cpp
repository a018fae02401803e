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
      .com_apartments = win32::make_com_apartments(),
      .task_scheduler = win32::make_task_scheduler(),
      .shortcuts = win32::make_shortcuts(),
      .file_dialog = win32::make_file_dialog(),
      .autostart_host = win32::make_autostart_host(),
  });
}

}  // namespace pelmor::windows
