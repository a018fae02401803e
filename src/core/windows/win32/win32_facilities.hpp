#pragma once

#include <memory>

#include "core/windows/facility_list.hpp"

namespace pelmor::windows::win32 {

// One maker per line of the facility list, each defined beside its facility's Win32 code.
#define PELMOR_DECLARE_MAKER(name, Interface, Sim) std::unique_ptr<Interface> make_##name();
PELMOR_WINDOWS_FACILITIES(PELMOR_DECLARE_MAKER)
#undef PELMOR_DECLARE_MAKER

// The file dialog's own apartment thread, "windows-file-dialog".
StaWorker& file_dialog_worker();

}  // namespace pelmor::windows::win32
