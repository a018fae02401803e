#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/windows/registry.hpp"
#include "core/windows/sim/faults.hpp"

namespace pelmor::windows::sim {

struct SimRegistryState;

// One key of the simulated registry as a machine image holds it.
struct ExportedKey {
  std::string path;  // "HKLM\SOFTWARE\X"
  std::vector<std::pair<std::string, RawRegistryValue>> values;
};

// The simulated registry, with the semantics Windows has:
// - names of keys and values compare without case and keep the case they were created with;
//   subkeys are listed in Windows' order (by upper-cased name), values in creation order;
// - the 32-bit view of HKLM\SOFTWARE is HKLM\SOFTWARE\WOW6432Node (HKLM\SOFTWARE\Classes and
//   HKCU are shared between the views);
// - HKCR is HKLM\SOFTWARE\Classes (the per-user classes are not merged in);
// - a key handle opened for reading refuses writes (5); a handle whose key was deleted refuses
//   everything (1018); a key with subkeys is not deleted by delete_key (5);
// - a path starting with a backslash is invalid (161); empty components are skipped.
class SimRegistry final : public Registry {
 public:
  // The calls fault rules may name.
  static constexpr std::string_view kFaultCalls[] = {
      "registry.create_key",   "registry.delete_key",   "registry.delete_tree",
      "registry.delete_value", "registry.get_value",    "registry.open_key",
      "registry.set_value",    "registry.subkey_names", "registry.value_names"};

  explicit SimRegistry(std::shared_ptr<Faults> faults);

  // For machine images, past the fault rules: the keys that hold values or have no subkeys (the
  // others are implied by their descendants), in registry order.
  std::vector<ExportedKey> export_keys() const;
  base::Result<void, WindowsError> import_key(RegistryRoot root, std::string_view path);
  base::Result<void, WindowsError> import_value(RegistryRoot root, std::string_view path,
                                                std::string_view name, RawRegistryValue raw);

 private:
  base::Result<RegKey, WindowsError> open_key_in(RegistryRoot root, std::string_view path,
                                                 RegistryAccess access, RegistryView view) override;
  base::Result<RegKey, WindowsError> create_key_in(RegistryRoot root, std::string_view path,
                                                   RegistryView view) override;
  base::Result<void, WindowsError> delete_key_in(RegistryRoot root, std::string_view path,
                                                 RegistryView view) override;
  base::Result<void, WindowsError> delete_tree_in(RegistryRoot root, std::string_view path,
                                                  RegistryView view) override;
  // Both deletions: `call` names the fault rule; a key with subkeys goes only with `whole_tree`.
  base::Result<void, WindowsError> delete_in(RegistryRoot root, std::string_view path,
                                             RegistryView view, std::string_view call,
                                             bool whole_tree);

  std::shared_ptr<SimRegistryState> state_;
};

}  // namespace pelmor::windows::sim
