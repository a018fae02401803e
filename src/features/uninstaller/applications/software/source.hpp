#pragma once

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/windows/registry.hpp"
#include "features/uninstaller/applications/software/model.hpp"
#include "features/uninstaller/applications/software/registry/msi.hpp"

// The uninstall keys of the registry and the whole scan over them.
namespace pelmor::uninstaller {

// Default is the program's own view, which for a 64-bit program is the 64-bit one.
enum class UninstallRegistryView : std::uint8_t { kDefault, kRegistry32, kRegistry64 };

struct UninstallRegistrySource {
  windows::RegistryRoot hive;
  std::string_view path;
  UninstallRegistryView view;
};

inline constexpr std::string_view kUninstallKeyPath =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// Read in this order; the first record of an identity wins, so the machine's 64-bit view comes
// before its 32-bit view.
inline constexpr std::array<UninstallRegistrySource, 5> kUninstallRegistrySources{{
    {windows::RegistryRoot::local_machine, kUninstallKeyPath, UninstallRegistryView::kRegistry64},
    {windows::RegistryRoot::local_machine, kUninstallKeyPath, UninstallRegistryView::kRegistry32},
    {windows::RegistryRoot::current_user, kUninstallKeyPath, UninstallRegistryView::kDefault},
    {windows::RegistryRoot::current_user, kUninstallKeyPath, UninstallRegistryView::kRegistry32},
    {windows::RegistryRoot::current_user,
     "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Chrome",
     UninstallRegistryView::kDefault},
}};

// "HKLM", "HKCU", or "HKU" for any other hive.
std::string_view uninstall_hive_label(windows::RegistryRoot hive);

base::Result<std::vector<std::string>, windows::WindowsError> list_uninstall_subkeys(
    windows::Registry& registry, const UninstallRegistrySource& source);
base::Result<windows::RegKey, windows::WindowsError> open_uninstall_subkey(
    windows::Registry& registry, const UninstallRegistrySource& source,
    std::string_view subkey_name);

// Appends the records of one source whose identity is new; fails only when the source key cannot
// be opened or listed.
base::Result<void, windows::WindowsError> read_uninstall_source(
    const SoftwareScanMachine& scan, const UninstallRegistrySource& source,
    std::vector<InstalledSoftware>& list, std::set<std::string, std::less<>>& identities,
    const SoftwareScanOptions& options);

// Drops records without id, name or command, skip-listed names and system components, then sorts
// by the full lower case of the name, then the id.
void finish_installed_software_list(std::vector<InstalledSoftware>& list);

// One entry read again where its id says the registry keeps it, and the hive it was read from.
struct RegistryInstalledSoftware {
  InstalledSoftware record;
  windows::RegistryRoot hive;
};

// The record the registry gives now for an id of the list ("HKLM\<source key>\<subkey>"), read
// as the scan reads it (the source key's views in table order, the first entry of the subkey
// winning, quick: no icon, no folder measured) and kept only when a list would keep it. Nothing
// when the id names no source key of the table, or the subkey yields no listed record. Blocking.
std::optional<RegistryInstalledSoftware> read_installed_software_entry(
    const SoftwareScanMachine& scan, std::string_view id);

// The whole scan: blocking, never fails; what cannot be read is skipped.
std::vector<InstalledSoftware> read_installed_software(const SoftwareScanMachine& scan,
                                                       const SoftwareScanOptions& options);

}  // namespace pelmor::uninstaller
