#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/windows/windows_error.hpp"

namespace pelmor::windows::sim {

// Makes calls of the simulated machine fail with a chosen code.
//
// Calls are named "<facility>.<operation>":
//   registry.open_key, registry.create_key, registry.delete_key,
//   registry.delete_tree, registry.get_value, registry.set_value,
//   registry.delete_value, registry.subkey_names, registry.value_names,
//   environment.get, environment.set, environment.variables,
//   environment.expand, known_folders.path.
// Each call has a subject that a rule's path is matched against, without case:
//   registry key calls: the key path as the caller wrote it, "HKLM\SOFTWARE\X";
//   registry value calls: the key path, a backslash and the value name;
//   environment.get/set: the variable name; environment.expand: the text;
//   known_folders.path: the folder's name, "RoamingAppData".
struct FaultRule {
  // One call name, "registry.*" for every call of a facility, or "*" for all.
  std::string call;
  // Empty for any subject; otherwise the subject itself or any subject below it (the path followed
  // by a backslash and more).
  std::string path;
  // A Win32 code (5) or an HRESULT (0x80070005); the failure is reported as an HRESULT.
  std::uint32_t code = 0;
  // How many matching calls fail before the rule is spent; nullopt for all of them.
  std::optional<std::size_t> times = 1;
};

class Faults {
 public:
  void add(FaultRule rule);
  void clear();
  // The failure the first matching rule prescribes, counting that use; nullopt to go on.
  std::optional<WindowsError> take(std::string_view call, std::string_view subject);

 private:
  std::mutex mutex_;
  std::vector<FaultRule> rules_;
};

}  // namespace pelmor::windows::sim
