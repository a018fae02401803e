#include "core/windows/sim/sim_machine.hpp"

#include <cstdio>
#include <cstdlib>
#include <type_traits>

#include "core/windows/sim/sim_netsh.hpp"

namespace pelmor::windows::sim {
namespace {

std::vector<std::string_view> every_fault_call() {
  std::vector<std::string_view> calls;
#define PELMOR_FAULT_CALLS(name, Interface, Sim) \
  calls.insert(calls.end(), std::begin(Sim::kFaultCalls), std::end(Sim::kFaultCalls));
  PELMOR_WINDOWS_FACILITIES(PELMOR_FAULT_CALLS)
#undef PELMOR_FAULT_CALLS
  return calls;
}

// A facility that looks at paths takes the file tree too.
template <class T>
std::unique_ptr<T> make_facility(const std::shared_ptr<Faults>& faults,
                                 const std::shared_ptr<SimFileTree>& files, T*& keep) {
  std::unique_ptr<T> facility;
  if constexpr (std::is_constructible_v<T, std::shared_ptr<Faults>, std::shared_ptr<SimFileTree>>) {
    facility = std::make_unique<T>(faults, files);
  } else {
    facility = std::make_unique<T>(faults);
  }
  keep = facility.get();
  return facility;
}

// Removes a folder with everything it holds, or a file; what is gone already is no error.
void remove_sim_tree(SimFileTree& files, const std::string& path) {
  if (auto children = files.list(path)) {
    for (const SimFileEntry& child : *children) remove_sim_tree(files, child.path);
  }
  (void)files.remove(path, true);
}

// "HKLM\..." or "HKCU\..." with everything below it, in both views.
void remove_sim_key(Registry& registry, std::string_view key) {
  const std::size_t slash = key.find('\\');
  if (slash == std::string_view::npos) return;
  const std::string_view hive = key.substr(0, slash);
  RegistryRoot root = RegistryRoot::local_machine;
  if (hive == "HKCU") {
    root = RegistryRoot::current_user;
  } else if (hive != "HKLM") {
    return;
  }
  for (RegistryView view : {RegistryView::view_64, RegistryView::view_32}) {
    (void)registry.delete_tree(root, key.substr(slash + 1), view);
    (void)registry.delete_key(root, key.substr(slash + 1), view);
  }
}

}  // namespace

SimMachine::SimMachine()
    : faults_(std::make_shared<Faults>(every_fault_call())),
      files_(std::make_shared<SimFileTree>()),
#define PELMOR_SIM_FACILITY(name, Interface, Sim) .name = make_facility(faults_, files_, name##_),
      machine_(Facilities{PELMOR_WINDOWS_FACILITIES(PELMOR_SIM_FACILITY)}) {
#undef PELMOR_SIM_FACILITY
  // The facilities live on the heap, so the pointer stays good when the machine is moved.
  child_processes_->set_run_effect(
      [interfaces = network_interfaces_](std::string_view program,
                                         const std::vector<std::string>& arguments) {
        apply_netsh_run(*interfaces, program, arguments);
      });
  // A watched program joins the process table, in the program's own session, and its end may
  // take files and keys with it.
  processes_->set_before_read([children = child_processes_] { children->settle_watched(); });
  child_processes_->set_watched_host(SimChildProcesses::WatchedHost{
      .add_process =
          [processes = processes_](std::string exe, std::uint32_t parent, std::string image) {
            SimProcesses::Process process;
            process.entry.exe_file = std::move(exe);
            process.entry.session_id = processes->current_session_id().value_or(1);
            // A start of this program's own is its child; a hand-off copy names its parent.
            process.entry.parent_process_id =
                parent != 0 ? parent : processes->current_process_id();
            process.image_path = std::move(image);
            return processes->add_process(std::move(process));
          },
      .remove_process = [processes = processes_](std::uint32_t id) { processes->remove(id); },
      .remove_items =
          [files = files_, registry = registry_](const SimChildProcesses::WatchedEffects& effects) {
            for (const std::string& path : effects.removes_files) remove_sim_tree(*files, path);
            for (const std::string& key : effects.removes_keys) remove_sim_key(*registry, key);
          }});
  // Machine variables expand the system's folder names from the machine's known folders.
  environment_->set_machine_folders(known_folders_);
  // Removals act for the user the process token names.
  store_packages_->set_current_user([identity = identity_] { return identity->token().sid; });
  // The machine's guarded key takes an elevated token, as the program's own process has.
  protected_records_->set_elevation([identity = identity_] { return identity->token().elevated; });
  // A key the image does not give is the user's and the machine's, as DPAPI's master key is.
  data_protection_->set_key_seed([identity = identity_, registry = registry_] {
    std::string seed = identity->token().sid;
    seed += '\n';
    auto guid = read_registry_value(*registry, RegistryRoot::local_machine,
                                    "SOFTWARE\\Microsoft\\Cryptography", "MachineGuid");
    if (guid) seed += registry_string(*guid).value_or("");
    return seed;
  });
}

void SimMachine::fail_next(std::string call, std::uint32_t code) {
  add_fault(FaultRule{.call = std::move(call), .path = {}, .code = code, .times = 1});
}

void SimMachine::add_fault(FaultRule rule) {
  auto added = faults_->add(std::move(rule));
  if (added) return;
  std::fprintf(stderr, "pelmor: fault refused: %s\n", added.error().c_str());
  std::abort();
}

}  // namespace pelmor::windows::sim
