#include "core/windows/machine.hpp"

#include <cstdio>
#include <cstdlib>

namespace pelmor::windows {
namespace {

template <class T>
void require(const std::unique_ptr<T>& facility, const char* name) {
  if (facility) return;
  // A machine without one of its facilities is a programming error in its maker.
  std::fprintf(stderr, "pelmor: Machine made without its %s facility\n", name);
  std::abort();
}

}  // namespace

Machine::Machine(Facilities facilities) : facilities_(std::move(facilities)) {
  require(facilities_.registry, "registry");
  require(facilities_.environment, "environment");
  require(facilities_.known_folders, "known folders");
  require(facilities_.services, "services");
  require(facilities_.processes, "processes");
  require(facilities_.identity, "identity");
  require(facilities_.clipboard, "clipboard");
  require(facilities_.file_probes, "file probes");
  require(facilities_.child_processes, "child processes");
  require(facilities_.com_apartments, "COM apartments");
  require(facilities_.task_scheduler, "Task Scheduler");
  require(facilities_.shortcuts, "shortcuts");
  require(facilities_.file_dialog, "file dialog");
  require(facilities_.autostart_host, "autostart host");
}

}  // namespace pelmor::windows
