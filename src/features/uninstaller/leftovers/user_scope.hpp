#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/windows/environment.hpp"
#include "core/windows/file_system.hpp"
#include "core/windows/known_folders.hpp"
#include "features/uninstaller/applications/software/model.hpp"
#include "features/uninstaller/applications/software/registry/msi.hpp"
#include "features/uninstaller/leftovers/cleanup_item.hpp"

// What the leftover search of a per-user entry may offer. Such an entry lives in the user's own
// hive, which any process of the user can write, so its name and folders may be chosen to
// resemble another product's: its search offers nothing that another product's record names,
// resembles by name or holds as its location, and pre-selects nothing outside the user's own
// profile. A machine-wide entry, which only an elevated process can write, is searched by the
// plain rules.
namespace pelmor::uninstaller {

// Whether the record's id names a machine-wide uninstall key ("HKLM\...", ASCII case aside). Any
// other id, a blank one included, is searched as a per-user entry's.
bool is_machine_wide_entry(std::string_view id);

// Every record the uninstall keys give now, of every source key and view, system components and
// the names the list leaves out included (quick: no icon, no folder measured). Blocking; what
// cannot be read is left out.
std::vector<InstalledSoftware> read_uninstall_records_now(const SoftwareScanMachine& scan);

// The rules of one per-user entry's search, prepared once for its candidates.
class PerUserLeftoverRules {
 public:
  // `records`: the other products as the registry gives them now and as the installed list has
  // them (records with the target's id are left out here), whose folders are recognised under
  // every key product_folder_keys gives (long form, trailing dots dropped), a machine entry's
  // uninstall command expanded in the machine's values only (`machine`); `profile`: the user's
  // profile folder, nothing when it cannot be told (then nothing is pre-selected); `stop_folders`:
  // guard keys of the folders below which products keep their own (the scan roots, the shortcut and
  // known folders, the shared folders): the name test looks at the candidate and its ancestors up
  // to the first of them.
  PerUserLeftoverRules(const InstalledSoftware& target,
                       const std::vector<InstalledSoftware>& records, windows::Machine& machine,
                       std::optional<std::string> profile, std::vector<std::string> stop_folders);

  // Drops the candidates another product's record claims; the rest outside the profile are
  // offered unselected.
  void apply(std::vector<CleanupItem>& items) const;

  // Whether another product's record names, holds or resembles by name the path or a folder
  // that holds it.
  bool claimed_by_another_product(std::string_view path) const;
  bool inside_profile(std::string_view path) const;

 private:
  struct OtherName {
    std::string name;
    std::string tokens;
  };
  std::vector<OtherName> names_;
  std::vector<std::string> folders_;    // guard keys
  std::optional<std::string> profile_;  // guard key
  std::vector<std::string> stop_folders_;
};

}  // namespace pelmor::uninstaller
