#include "core/windows/sim/sim_machine.hpp"

namespace pelmor::windows::sim {
namespace {

template <class T>
std::unique_ptr<T> make_facility(const std::shared_ptr<Faults>& faults, T*& keep) {
  auto facility = std::make_unique<T>(faults);
  keep = facility.get();
  return facility;
}

}  // namespace

SimMachine::SimMachine()
    : faults_(std::make_shared<Faults>()),
      machine_(Facilities{
          .registry = make_facility(faults_, registry_),
          .environment = make_facility(faults_, environment_),
          .known_folders = make_facility(faults_, known_folders_),
          .services = make_facility(faults_, services_),
          .processes = make_facility(faults_, processes_),
          .identity = make_facility(faults_, identity_),
          .clipboard = make_facility(faults_, clipboard_),
          .file_probes = make_facility(faults_, file_probes_),
          .child_processes = make_facility(faults_, child_processes_),
          .com_apartments = make_facility(faults_, com_apartments_),
          .task_scheduler = make_facility(faults_, task_scheduler_),
          .shortcuts = make_facility(faults_, shortcuts_),
          .file_dialog = make_facility(faults_, file_dialog_),
          .autostart_host = make_facility(faults_, autostart_host_),
      }) {}

void SimMachine::fail_next(std::string call, std::uint32_t code) {
  faults_->add(FaultRule{.call = std::move(call), .path = {}, .code = code, .times = 1});
}

}  // namespace pelmor::windows::sim
