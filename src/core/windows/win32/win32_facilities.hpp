#pragma once

#include <memory>

#include "core/windows/child_process.hpp"
#include "core/windows/clipboard.hpp"
#include "core/windows/environment.hpp"
#include "core/windows/file_probes.hpp"
#include "core/windows/identity.hpp"
#include "core/windows/known_folders.hpp"
#include "core/windows/processes.hpp"
#include "core/windows/registry.hpp"
#include "core/windows/services.hpp"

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

}  // namespace pelmor::windows::win32
