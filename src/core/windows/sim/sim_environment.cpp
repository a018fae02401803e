/*
 * Keeps two separate tables, the process variables and the machine's, both keyed by folded name so
 * that lookups ignore case. Calls that can fail ask the fault rules first, then check the text,
 * then take the mutex; the private lookup helpers take no lock and rely on the caller's. Beside
 * each table stands a set of names whose value is not valid Unicode, which has to change together
 * with the table. Expansion gives expand_with a callback that resolves one name at a time, from
 * the process table or from the system folders and then the machine table.
 */
#include "core/windows/sim/sim_environment.hpp"

#include "core/base/utf.hpp"
#include "core/windows/sim/names.hpp"
#include "core/windows/sim/standard_messages.hpp"

namespace pelmor::windows::sim {

using base::Unexpected;

// An unset variable is a success holding nullopt; errors are kept for faults and invalid names.
base::Result<std::optional<std::string>, WindowsError> SimEnvironment::get(std::string_view name) {
  if (auto fault = faults_->take("environment.get", name)) return Unexpected(*fault);
  if (!base::is_valid_utf8(name)) return Unexpected(invalid_text_error());
  std::lock_guard lock(mutex_);
  return lookup(name);
}

base::Result<std::optional<std::string>, WindowsError> SimEnvironment::get_strict(
    std::string_view name) {
  if (auto fault = faults_->take("environment.get", name)) return Unexpected(*fault);
  if (!base::is_valid_utf8(name)) return Unexpected(invalid_text_error());
  std::lock_guard lock(mutex_);
  // A marked name always has a variable, since marking skips unset names and set() drops the mark,
  // so an unset name reaches lookup and gives nullopt.
  if (not_unicode_.contains(fold_name(name))) {
    return Unexpected(sim_error(kErrorNoUnicodeTranslation));
  }
  return lookup(name);
}

void SimEnvironment::mark_not_unicode(std::string_view name) {
  std::lock_guard lock(mutex_);
  const std::u16string folded = fold_name(name);
  auto it = variables_.find(folded);
  if (it == variables_.end()) return;
  // What the lossy conversion of a lone surrogate at the end of the value shows.
  it->second.second += "\xEF\xBF\xBD";
  not_unicode_.insert(folded);
}

base::Result<void, WindowsError> SimEnvironment::set(std::string_view name,
                                                     std::optional<std::string_view> value) {
  if (auto fault = faults_->take("environment.set", name)) return Unexpected(*fault);
  // Windows keeps "NAME=VALUE" entries, so a name cannot hold '=' past its first character (names
  // such as "=C:" are the shell's per-drive folders).
  if (!base::is_valid_utf8(name) || (value && !base::is_valid_utf8(*value))) {
    return Unexpected(invalid_text_error());
  }
  if (name.empty() || name.find('=', 1) != std::string_view::npos) {
    return Unexpected(sim_error(kErrorInvalidParameter));
  }
  std::lock_guard lock(mutex_);
  std::u16string folded = fold_name(name);
  // Cleared before the branch so that removal drops the mark too; otherwise get_strict would go on
  // refusing a variable that is no longer there.
  not_unicode_.erase(folded);
  if (!value) {
    variables_.erase(folded);
    return {};
  }
  // An existing entry keeps its first spelling: after "Path", setting "PATH" changes the value
  // only and variables() still lists "Path".
  auto [it, inserted] = variables_.try_emplace(folded, std::string(name), std::string(*value));
  if (!inserted) it->second.second = std::string(*value);
  return {};
}

base::Result<std::vector<std::pair<std::string, std::string>>, WindowsError>
SimEnvironment::variables() {
  if (auto fault = faults_->take("environment.variables", "")) return Unexpected(*fault);
  // entries() takes the lock itself, and the mutex is not recursive, so it must not be held here.
  return entries();
}

std::vector<std::pair<std::string, std::string>> SimEnvironment::entries() const {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::string, std::string>> all;
  all.reserve(variables_.size());
  for (const auto& [folded, entry] : variables_) all.push_back(entry);
  return all;
}

base::Result<std::string, WindowsError> SimEnvironment::expand(std::string_view text) {
  if (auto fault = faults_->take("environment.expand", text)) return Unexpected(*fault);
  // Like the real machine: text without a % comes back as it is, unexamined.
  if (text.find('%') == std::string_view::npos) return std::string(text);
  if (!base::is_valid_utf8(text)) return Unexpected(invalid_text_error());
  std::lock_guard lock(mutex_);
  // The callback runs with the lock held, so it has to use lookup; get() would lock the same mutex
  // again.
  return expand_with(text, [this](std::string_view name) { return lookup(name); });
}

base::Result<std::optional<std::string>, WindowsError> SimEnvironment::machine_get(
    std::string_view name) {
  if (auto fault = faults_->take("environment.machine_get", name)) return Unexpected(*fault);
  if (!base::is_valid_utf8(name)) return Unexpected(invalid_text_error());
  std::lock_guard lock(mutex_);
  if (machine_not_unicode_.contains(fold_name(name))) {
    return Unexpected(sim_error(kErrorNoUnicodeTranslation));
  }
  auto it = machine_variables_.find(fold_name(name));
  if (it == machine_variables_.end()) return std::optional<std::string>();
  // A plain value is returned untouched, even when it holds a % reference.
  if (!it->second.expandable) return std::optional<std::string>(it->second.value);
  // Expanded once from the machine's plain values, as the system builds its own environment.
  std::optional<WindowsError> failure;
  // The callback can only give a value or nullopt, so a folder error travels in `failure` and the
  // expanded text is dropped when it is set.
  std::string expanded = expand_with(
      it->second.value, [&](std::string_view other) { return machine_lookup(other, failure); });
  if (failure) return Unexpected(std::move(*failure));
  return std::optional<std::string>(std::move(expanded));
}

// Goes one level deeper than machine_get: an expandable variable named in the text is expanded
// itself, but the names inside it resolve to folders and plain values only. With TOOLS expandable
// as "%BASE%\bin" and BASE plain as "C:\x", "%TOOLS%" gives "C:\x\bin". The fixed depth also ends
// a variable that refers to itself.
base::Result<std::string, WindowsError> SimEnvironment::machine_expand(std::string_view text) {
  if (auto fault = faults_->take("environment.machine_expand", text)) return Unexpected(*fault);
  if (text.find('%') == std::string_view::npos) return std::string(text);
  if (!base::is_valid_utf8(text)) return Unexpected(invalid_text_error());
  std::lock_guard lock(mutex_);
  std::optional<WindowsError> failure;
  std::string expanded =
      expand_with(text, [&](std::string_view name) -> std::optional<std::string> {
        // Once a folder has failed, later names are not looked up, so the first error is the one
        // returned.
        if (failure) return std::nullopt;
        // System folders win over a table entry of the same name. Nullopt with no failure means
        // the name is not theirs, and the table is tried next.
        if (auto folder = folder_value(name, failure); folder || failure) return folder;
        auto it = machine_variables_.find(fold_name(name));
        // A value that is not valid Unicode counts as unset here, where machine_get reports an
        // error for it.
        if (it == machine_variables_.end() || machine_not_unicode_.contains(it->first)) {
          return std::nullopt;
        }
        if (!it->second.expandable) return it->second.value;
        return expand_with(it->second.value,
                           [&](std::string_view other) { return machine_lookup(other, failure); });
      });
  if (failure) return Unexpected(std::move(*failure));
  return expanded;
}

void SimEnvironment::set_machine_folders(KnownFolders* folders) {
  std::lock_guard lock(mutex_);
  // Not owned: the folders must stay alive for as long as expansions may use them. Null turns
  // folder names back into ordinary ones.
  folders_ = folders;
}

void SimEnvironment::set_machine(std::string_view name, std::optional<std::string_view> value,
                                 bool expandable) {
  std::lock_guard lock(mutex_);
  const std::u16string folded = fold_name(name);
  machine_not_unicode_.erase(folded);
  if (!value) {
    machine_variables_.erase(folded);
    return;
  }
  // Replaces the whole entry, unlike set(): the new spelling is kept, and leaving out `expandable`
  // makes an expandable variable plain.
  machine_variables_[folded] = MachineEntry{std::string(name), std::string(*value), expandable};
}

void SimEnvironment::mark_machine_not_unicode(std::string_view name) {
  std::lock_guard lock(mutex_);
  const std::u16string folded = fold_name(name);
  // Only the mark is added; the stored value stays as it was, and machine_entries() still lists
  // it.
  if (machine_variables_.contains(folded)) machine_not_unicode_.insert(folded);
}

std::vector<SimEnvironment::MachineEntry> SimEnvironment::machine_entries() const {
  std::lock_guard lock(mutex_);
  std::vector<MachineEntry> all;
  all.reserve(machine_variables_.size());
  for (const auto& [folded, entry] : machine_variables_) all.push_back(entry);
  return all;
}

// Has three outcomes: a value, nullopt with `failure` set when the folder could not be read, and
// nullopt alone when the name is no folder variable or no folders are set. Callers must check
// `failure` to tell the last two apart. The lock must be held, as folders_ is read.
std::optional<std::string> SimEnvironment::folder_value(
    std::string_view name, std::optional<WindowsError>& failure) const {
  if (!folders_ || !is_machine_folder_variable(name)) return std::nullopt;
  auto value = machine_folder_variable(*folders_, name);
  if (!value) {
    failure = std::move(value.error());
    return std::nullopt;
  }
  return std::move(*value);
}

std::optional<std::string> SimEnvironment::machine_lookup(
    std::string_view name, std::optional<WindowsError>& failure) const {
  if (failure) return std::nullopt;
  // The names the system gives from its own folders, as it sets them for every process.
  if (auto folder = folder_value(name, failure); folder || failure) return folder;
  auto it = machine_variables_.find(fold_name(name));
  // Only plain values stand in another's expansion, and never one that is not valid Unicode.
  if (it == machine_variables_.end() || it->second.expandable ||
      machine_not_unicode_.contains(it->first)) {
    return std::nullopt;
  }
  return it->second.value;
}

std::optional<std::string> SimEnvironment::lookup(std::string_view name) const {
  auto it = variables_.find(fold_name(name));
  if (it == variables_.end()) return std::nullopt;
  // The pair holds the name as written first and the value second.
  return it->second.second;
}

}  // namespace pelmor::windows::sim
