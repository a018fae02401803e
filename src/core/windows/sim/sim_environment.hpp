#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/windows/environment.hpp"
#include "core/windows/known_folders.hpp"
#include "core/windows/sim/faults.hpp"

namespace pelmor::windows::sim {

// The simulated environment: a table of variables whose names compare without case and are listed
// in Windows' environment-block order (by upper-cased name).
class SimEnvironment final : public Environment {
 public:
  // The calls fault rules may name.
  static constexpr std::string_view kFaultCalls[] = {
      "environment.expand",         "environment.get",         "environment.set",
      "environment.variables",      "environment.machine_get", "environment.machine_expand"};
  // get_strict answers the fault rules of "environment.get".

  explicit SimEnvironment(std::shared_ptr<Faults> faults) : faults_(std::move(faults)) {}

  base::Result<std::optional<std::string>, WindowsError> get(std::string_view name) override;
  // A value marked with mark_not_unicode answers 1113 here (and with U+FFFD in it from get).
  base::Result<std::optional<std::string>, WindowsError> get_strict(std::string_view name) override;
  base::Result<void, WindowsError> set(std::string_view name,
                                       std::optional<std::string_view> value) override;
  // Makes the variable's value one that holds an unpaired surrogate, as Windows allows: get gives
  // the value with U+FFFD in its place, get_strict refuses it. Setting the variable again clears
  // the mark.
  void mark_not_unicode(std::string_view name);
  base::Result<std::vector<std::pair<std::string, std::string>>, WindowsError> variables() override;
  base::Result<std::string, WindowsError> expand(std::string_view text) override;

  // The machine's own variables (the image section "machine_environment"), apart from the
  // process environment above: a test sets a value here to give it from the machine, and in
  // the process table alone to give it from the user. Values are stored as the machine keeps
  // them; `expandable` is a REG_EXPAND_SZ one. References in an expansion to the names the system
  // gives from its folders (SystemRoot, ProgramFiles, ...; is_machine_folder_variable) take the
  // folders set with set_machine_folders, as the real machine takes its known folders.
  base::Result<std::optional<std::string>, WindowsError> machine_get(
      std::string_view name) override;
  base::Result<std::string, WindowsError> machine_expand(std::string_view text) override;
  void set_machine(std::string_view name, std::optional<std::string_view> value,
                   bool expandable = false);
  // The machine's folders (the simulated machine's known folders); without them those names are
  // left as written, as any name the machine does not set.
  void set_machine_folders(KnownFolders* folders);
  // As mark_not_unicode, for the machine's value.
  void mark_machine_not_unicode(std::string_view name);

  // variables() past the fault rules, for machine images.
  std::vector<std::pair<std::string, std::string>> entries() const;
  struct MachineEntry {
    std::string name;
    std::string value;
    bool expandable = false;
  };
  // The machine's variables, by upper-cased name, for machine images.
  std::vector<MachineEntry> machine_entries() const;

 private:
  std::optional<std::string> lookup(std::string_view name) const;  // caller holds the lock
  // A plain value standing in an expansion (lock held); a folder the facility cannot give sets
  // `failure`.
  std::optional<std::string> machine_lookup(std::string_view name,
                                            std::optional<WindowsError>& failure) const;
  std::optional<std::string> folder_value(std::string_view name,
                                          std::optional<WindowsError>& failure) const;

  std::shared_ptr<Faults> faults_;
  mutable std::mutex mutex_;
  std::map<std::u16string, std::pair<std::string, std::string>> variables_;
  std::set<std::u16string> not_unicode_;  // folded names
  std::map<std::u16string, MachineEntry> machine_variables_;
  std::set<std::u16string> machine_not_unicode_;  // folded names
  KnownFolders* folders_ = nullptr;               // of the same machine
};

}  // namespace pelmor::windows::sim
