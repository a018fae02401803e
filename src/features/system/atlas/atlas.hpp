#pragma once

#include <string>
#include <vector>

#include "commands/registrar.hpp"
#include "core/windows/machine.hpp"

namespace pelmor::system {

// Where applied playbooks leave their record under HKLM: one subkey each, with a "Name" value.
inline constexpr std::string_view kAppliedPlaybooksKey = "SOFTWARE\\AME\\Playbooks\\Applied";

// Whether one of the playbooks under `names` (subkeys of the applied key, in registry order) is
// named exactly "AtlasOS"; stops at the first match. Unreadable subkeys and names are passed by.
bool find_atlas_playbook(windows::Machine& machine, const std::vector<std::string>& names);

// Blocking; every failure means false (a failed listing is logged at WARN).
bool check_atlas_os_registry(windows::Machine& machine);

// is_atlas_os_installed: answered on the calling thread with true or false, never an error.
void add_atlas_detection(commands::Registrar& commands);

}  // namespace pelmor::system
