#pragma once

#include <memory>

#include "core/windows/autostart_host.hpp"
#include "core/windows/child_process.hpp"
#include "core/windows/clipboard.hpp"
#include "core/windows/com_apartment.hpp"
#include "core/windows/environment.hpp"
#include "core/windows/file_dialog.hpp"
#include "core/windows/file_probes.hpp"
#include "core/windows/identity.hpp"
#include "core/windows/known_folders.hpp"
#include "core/windows/processes.hpp"
#include "core/windows/registry.hpp"
#include "core/windows/services.hpp"
#include "core/windows/shortcuts.hpp"
#include "core/windows/task_scheduler.hpp"

namespace pelmor::windows::win32 {

std::unique_ptr<Registry> make_registry();
std::unique_ptr<Environment> make_environment();
std::unique_ptr<KnownFolders> make_known_folders();
std::unique_ptr<ServiceManager> make_services();
std::unique_ptr<Processes> make_processes();
std::unique_ptr<Identity> make_identity();
std::unique_ptr<Clipboard> make_clipboard();
std::unique_ptr<FileProbes> make_file_probes();
std::unique_ptr<ChildProcesses> make_child_processes();
std::unique_ptr<ComApartments> make_com_apartments();
std::unique_ptr<TaskScheduler> make_task_scheduler();
std::unique_ptr<Shortcuts> make_shortcuts();
std::unique_ptr<FileDialog> make_file_dialog();
std::unique_ptr<AutostartHost> make_autostart_host();
// The file dialog's own apartment thread, "windows-file-dialog".
StaWorker& file_dialog_worker();

}  // namespace pelmor::windows::win32
