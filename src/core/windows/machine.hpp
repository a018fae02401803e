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

namespace pelmor::windows {

// Every facility of a machine, real or simulated. A new facility is one more member here, one
// accessor on Machine, and one line in each maker (make_real_machine, SimMachine).
struct Facilities {
  std::unique_ptr<Registry> registry;
  std::unique_ptr<Environment> environment;
  std::unique_ptr<KnownFolders> known_folders;
  std::unique_ptr<ServiceManager> services;
  std::unique_ptr<Processes> processes;
  std::unique_ptr<Identity> identity;
  std::unique_ptr<Clipboard> clipboard;
  std::unique_ptr<FileProbes> file_probes;
  std::unique_ptr<ChildProcesses> child_processes;
  std::unique_ptr<ComApartments> com_apartments;
  std::unique_ptr<TaskScheduler> task_scheduler;
  std::unique_ptr<Shortcuts> shortcuts;
  std::unique_ptr<FileDialog> file_dialog;
  std::unique_ptr<AutostartHost> autostart_host;
};

// The machine the program works on. Features receive a Machine& and never learn whether it is the
// real one (make_real_machine, Windows build) or a simulated one (sim::SimMachine). The facilities
// may be used from any thread at once.
class Machine {
 public:
  // Every member of `facilities` must be set.
  explicit Machine(Facilities facilities);

  Registry& registry() const { return *facilities_.registry; }
  Environment& environment() const { return *facilities_.environment; }
  KnownFolders& known_folders() const { return *facilities_.known_folders; }
  ServiceManager& services() const { return *facilities_.services; }
  Processes& processes() const { return *facilities_.processes; }
  Identity& identity() const { return *facilities_.identity; }
  Clipboard& clipboard() const { return *facilities_.clipboard; }
  FileProbes& file_probes() const { return *facilities_.file_probes; }
  ChildProcesses& child_processes() const { return *facilities_.child_processes; }
  ComApartments& com_apartments() const { return *facilities_.com_apartments; }
  TaskScheduler& task_scheduler() const { return *facilities_.task_scheduler; }
  Shortcuts& shortcuts() const { return *facilities_.shortcuts; }
  FileDialog& file_dialog() const { return *facilities_.file_dialog; }
  AutostartHost& autostart_host() const { return *facilities_.autostart_host; }

 private:
  Facilities facilities_;
};

}  // namespace pelmor::windows
