#include "features/uninstaller/applications/software/source.hpp"

#include <algorithm>

#include "core/base/unicode.hpp"
#include "core/log/log.hpp"
#include "features/uninstaller/applications/software/registry/entry_files.hpp"
#include "features/uninstaller/applications/software/registry/paths.hpp"
#include "features/uninstaller/applications/software/registry/reader.hpp"

namespace pelmor::uninstaller {
namespace {

constexpr std::string_view kSourceLogTarget = "pelmor::uninstaller::installed_software";

windows::RegistryView source_registry_view(UninstallRegistryView view) {
  return view == UninstallRegistryView::kRegistry32 ? windows::RegistryView::view_32
                                                    : windows::RegistryView::view_64;
}

}  // namespace

std::string_view uninstall_hive_label(windows::RegistryRoot hive) {
  switch (hive) {
    case windows::RegistryRoot::local_machine:
      return "HKLM";
    case windows::RegistryRoot::current_user:
      return "HKCU";
    default:
      return "HKU";
  }
}

base::Result<std::vector<std::string>, windows::WindowsError> list_uninstall_subkeys(
    windows::Registry& registry, const UninstallRegistrySource& source) {
  auto key = registry.open_key(source.hive, source.path, windows::RegistryAccess::read,
                               source_registry_view(source.view));
  if (!key) return base::Unexpected(key.error());
  return key->subkey_names();
}

base::Result<windows::RegKey, windows::WindowsError> open_uninstall_subkey(
    windows::Registry& registry, const UninstallRegistrySource& source,
    std::string_view subkey_name) {
  std::string path(source.path);
  path += '\\';
  path += subkey_name;
  return registry.open_key(source.hive, path, windows::RegistryAccess::read,
                           source_registry_view(source.view));
}

base::Result<void, windows::WindowsError> read_uninstall_source(
    const SoftwareScanMachine& scan, const UninstallRegistrySource& source,
    std::vector<InstalledSoftware>& list, std::set<std::string, std::less<>>& identities,
    const SoftwareScanOptions& options) {
  windows::Machine& machine = *scan.machine;
  auto names = list_uninstall_subkeys(machine.registry(), source);
  if (!names) return base::Unexpected(names.error());
  for (const std::string& name : *names) {
    std::string identity(uninstall_hive_label(source.hive));
    identity += '\\';
    identity += source.path;
    identity += '\\';
    identity += name;
    auto key = open_uninstall_subkey(machine.registry(), source, name);
    if (!key) {
      PELMOR_LOG_DEBUG(kSourceLogTarget, "Skipping unreadable uninstall registry subkey",
                       log::field("error", key.error().display()), log::field("sub_key", name),
                       log::field("location", identity));
      continue;
    }
    // The entry's rules probe its uninstaller more than once; each path is asked once.
    SoftwareEntryFiles files(machine.file_system());
    const bool machine_wide = source.hive == windows::RegistryRoot::local_machine;
    const SoftwareEntryEnvironment environment(machine, machine_wide);
    auto entry = read_uninstall_entry(*key, name, identity, environment.get(), files);
    if (!entry) {
      PELMOR_LOG_DEBUG(kSourceLogTarget,
                       "Skipping uninstall registry subkey after value read failure",
                       log::field("error", entry.error()), log::field("sub_key", name),
                       log::field("location", identity));
      continue;
    }
    if (!*entry) continue;
    SoftwareScanMachine entry_scan = scan;
    entry_scan.entry_files = &files;
    entry_scan.machine_wide = machine_wide;
    InstalledSoftware record = build_installed_software(entry_scan, **entry, options);
    if (identities.contains(record.id)) continue;
    identities.insert(record.id);
    list.push_back(std::move(record));
  }
  return {};
}

std::optional<RegistryInstalledSoftware> read_installed_software_entry(
    const SoftwareScanMachine& scan, std::string_view id) {
  windows::Machine& machine = *scan.machine;
  const SoftwareScanOptions options{scan.clock.mono_now(), true};
  for (const UninstallRegistrySource& source : kUninstallRegistrySources) {
    std::string prefix(uninstall_hive_label(source.hive));
    prefix += '\\';
    prefix += source.path;
    prefix += '\\';
    // The subkey is one name: "HKCU\...\Uninstall\Chrome\X" is the Chrome key's entry X.
    if (id.size() <= prefix.size() ||
        !base::equals_ignoring_ascii_case(id.substr(0, prefix.size()), prefix)) {
      continue;
    }
    const std::string_view name = id.substr(prefix.size());
    if (name.find('\\') != std::string_view::npos) continue;
    auto key = open_uninstall_subkey(machine.registry(), source, name);
    if (!key) continue;
    SoftwareEntryFiles files(machine.file_system());
    const bool machine_wide = source.hive == windows::RegistryRoot::local_machine;
    const SoftwareEntryEnvironment environment(machine, machine_wide);
    auto entry =
        read_uninstall_entry(*key, name, prefix + std::string(name), environment.get(), files);
    // As in the scan: a view whose subkey yields no entry leaves the identity to the next one.
    if (!entry || !*entry) continue;
    SoftwareScanMachine entry_scan = scan;
    entry_scan.entry_files = &files;
    entry_scan.machine_wide = machine_wide;
    std::vector<InstalledSoftware> kept{build_installed_software(entry_scan, **entry, options)};
    finish_installed_software_list(kept);
    if (kept.empty()) return std::nullopt;
    return RegistryInstalledSoftware{std::move(kept.front()), source.hive};
  }
  return std::nullopt;
}

void finish_installed_software_list(std::vector<InstalledSoftware>& list) {
  std::erase_if(list, [](const InstalledSoftware& record) {
    return record.id.empty() || record.name.empty() || record.uninstall_string.empty() ||
           is_skipped_software_name(record.name) || record.system_component;
  });
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    keys.emplace_back(base::to_full_lowercase(list[i].name), i);
  }
  std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return list[a.second].id < list[b.second].id;
  });
  std::vector<InstalledSoftware> sorted;
  sorted.reserve(list.size());
  for (const auto& [key, index] : keys) sorted.push_back(std::move(list[index]));
  list = std::move(sorted);
}

std::vector<InstalledSoftware> read_installed_software(const SoftwareScanMachine& scan,
                                                       const SoftwareScanOptions& options) {
  std::vector<InstalledSoftware> list;
  list.reserve(256);
  std::set<std::string, std::less<>> identities;
  runtime::HelperThread icon_helper;
  SoftwareScanMachine with_helper = scan;
  if (with_helper.icon_helper == nullptr) with_helper.icon_helper = &icon_helper;
  const std::string windows = windows_folder(scan.machine->known_folders());
  if (with_helper.windows_folder == nullptr) with_helper.windows_folder = &windows;
  for (const UninstallRegistrySource& source : kUninstallRegistrySources) {
    auto read = read_uninstall_source(with_helper, source, list, identities, options);
    if (!read) {
      PELMOR_LOG_DEBUG(kSourceLogTarget, "Skipping registry path {}: {}", source.path,
                       read.error().display());
    }
  }
  finish_installed_software_list(list);
  return list;
}

}  // namespace pelmor::uninstaller
