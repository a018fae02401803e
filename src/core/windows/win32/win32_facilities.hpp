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

// The options the file-open dialog holds once a pick has set it up for `request`, as the dialog
// itself reports them, read on the dialog's thread without showing it: what a test checks where
// no one is at the dialog.
base::Result<std::uint32_t, WindowsError> file_dialog_prepared_options(
    const FilePickRequest& request);

}  // namespace pelmor::windows::win32
