#include "features/system/atlas/atlas.hpp"

#include "core/log/log.hpp"
#include "core/system/registry_values.hpp"
#include "core/windows/registry.hpp"

namespace pelmor::system {
namespace {

constexpr std::string_view kAtlasTarget = "pelmor::features::system::atlas";
constexpr std::string_view kAtlasName = "AtlasOS";

}  // namespace

bool find_atlas_playbook(windows::Machine& machine, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    const std::string path = std::string(kAppliedPlaybooksKey) + "\\" + name;
    auto key = machine.registry().open_key(windows::RegistryRoot::local_machine, path);
    if (!key) continue;
    auto text = core::read_registry_string(*key, "Name", machine.environment());
    if (!text || !*text) continue;
    if (**text == kAtlasName) return true;
  }
  return false;
}

bool check_atlas_os_registry(windows::Machine& machine) {
  PELMOR_LOG_DEBUG(kAtlasTarget, "Checking if AtlasOS is installed");
  auto key = machine.registry().open_key(windows::RegistryRoot::local_machine, kAppliedPlaybooksKey);
  if (!key) {
    PELMOR_LOG_DEBUG(kAtlasTarget,
                     "Failed to open AtlasOS registry key: registry key does not exist or cannot "
                     "be accessed");
    return false;
  }
  auto names = key->subkey_names();
  if (!names) {
    PELMOR_LOG_WARN(kAtlasTarget, "Error enumerating AtlasOS registry subkeys",
                    log::field("error", names.error().display()));
    return false;
  }
  if (!find_atlas_playbook(machine, *names)) return false;
  PELMOR_LOG_DEBUG(kAtlasTarget, "AtlasOS detected in registry");
  return true;
}

void add_atlas_detection(commands::Registrar& commands) {
  commands.add("is_atlas_os_installed", {"machine"}, [](commands::State<windows::Machine> machine) {
    return check_atlas_os_registry(*machine);
  });
}

}  // namespace pelmor::system
