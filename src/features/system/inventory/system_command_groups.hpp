#pragma once

// How the system-information commands are registered, shared by the files that register them:
// the eleven members are split over three files by kind, as one file holding all of them was one
// of the heaviest of the build (each member is a command body, its coroutine and its record's
// cache and codec code), and an edit of any of them compiled all eleven again.
#include "commands/registrar.hpp"
#include "core/graphics_sources.hpp"
#include "core/windows/machine.hpp"

namespace pelmor::system::command_detail {

// A member whose reader reads the machine.
template <auto Read>
auto on_machine() {
  return [](windows::Machine& machine) {
    windows::Machine* on = &machine;
    return [on] { return Read(*on); };
  };
}

// A member whose reader is one of the graphics feature's.
template <auto Read>
auto on_graphics(const core::GraphicsSources* sources) {
  return [sources](windows::Machine&) { return [sources] { return Read(*sources); }; };
}

// The six texts read from the machine: processor, architecture, memory, hostname, BIOS, board.
void add_machine_text_commands(commands::Registrar& commands);
// The processor, memory and operating system records; the last two registered by
// add_memory_and_os_commands, in a file of their own, after the first.
void add_machine_detail_commands(commands::Registrar& commands);
void add_memory_and_os_commands(commands::Registrar& commands);
// The graphics text and record, read through the graphics feature's sources.
void add_graphics_commands(commands::Registrar& commands, const core::GraphicsSources* sources);

}  // namespace pelmor::system::command_detail
