#include "features/uninstaller/leftovers/user_scope.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "core/base/unicode.hpp"
#include "core/log/log.hpp"
#include "core/windows/destructive_paths.hpp"
#include "core/windows/machine.hpp"
#include "core/windows/path_text.hpp"
#include "features/uninstaller/applications/software/registry/paths.hpp"
#include "features/uninstaller/applications/software/source.hpp"
#include "features/uninstaller/leftovers/confidence.hpp"
#include "features/uninstaller/leftovers/folders.hpp"

namespace pelmor::uninstaller {
namespace {

constexpr std::string_view kUserScopeLogTarget = "pelmor::uninstaller::leftovers::search";

void user_scope_add_parent(windows::FileSystem& files, std::vector<std::string>& folders,
                           std::string_view file) {
  if (file.empty()) return;
  if (auto parent = windows::path_parent(file)) {
    for (std::string& key : product_folder_keys(files, *parent)) folders.push_back(std::move(key));
  }
}

}  // namespace

bool is_machine_wide_entry(std::string_view id) {
  constexpr std::string_view kMachine = "HKLM\\";
  return id.size() > kMachine.size() &&
         base::equals_ignoring_ascii_case(id.substr(0, kMachine.size()), kMachine);
}

std::vector<InstalledSoftware> read_uninstall_records_now(const SoftwareScanMachine& scan) {
  std::vector<InstalledSoftware> records;
  std::set<std::string, std::less<>> identities;
  const SoftwareScanOptions options{scan.clock.mono_now(), true};
  for (const UninstallRegistrySource& source : kUninstallRegistrySources) {
    auto read = read_uninstall_source(scan, source, records, identities, options);
    if (!read) {
      PELMOR_LOG_DEBUG(kUserScopeLogTarget, "Skipping registry path {}: {}", source.path,
                       read.error().display());
    }
  }
  return records;
}

PerUserLeftoverRules::PerUserLeftoverRules(const InstalledSoftware& target,
                                           const std::vector<InstalledSoftware>& records,
                                           windows::Machine& machine,
                                           std::optional<std::string> profile,
                                           std::vector<std::string> stop_folders)
    : stop_folders_(std::move(stop_folders)) {
  windows::FileSystem& files = machine.file_system();
  for (const InstalledSoftware& record : records) {
    // Unlike the scoring, a record with the target's name counts: the per-user entry may have
    // taken the name of a product installed for the whole machine.
    if (!target.id.empty() && base::equals_ignoring_ascii_case(record.id, target.id)) continue;
    std::string tokens = tokenize_app_name(record.name);
    if (!tokens.empty()) names_.push_back({record.name, std::move(tokens)});
    for (std::string& key : product_folder_keys(files, record.location)) {
      folders_.push_back(std::move(key));
    }
    // As the reader expands it: a machine entry's command in the machine's values only.
    const SoftwareEntryEnvironment environment(machine, is_machine_wide_entry(record.id));
    user_scope_add_parent(files, folders_,
                          extract_command_path(environment.get(), record.uninstall_string));
    user_scope_add_parent(files, folders_, record.icon_path);
  }
  if (profile) {
    if (auto text = windows::destructive_path_text(*profile);
        text && !windows::is_path_root(*text)) {
      profile_ = windows::guard_key(*text);
    }
  }
}

bool PerUserLeftoverRules::claimed_by_another_product(std::string_view path) const {
  const std::string key = windows::guard_key(path);
  for (const std::string& folder : folders_) {
    if (windows::key_is_or_inside(key, folder) || windows::key_is_or_inside(folder, key)) {
      return true;
    }
  }
  // The candidate's own name, then each folder that holds it, up to the folder below which
  // products keep theirs: a file inside a folder named like another product is that product's.
  for (std::optional<std::string_view> at = path; at; at = windows::path_parent(*at)) {
    const std::string at_key = windows::guard_key(*at);
    if (std::ranges::find(stop_folders_, at_key) != stop_folders_.end()) break;
    const std::optional<std::string_view> name = windows::path_file_name(*at);
    if (!name || name->empty()) break;
    // A shared folder ("Programs", "Microsoft") holds many products' folders and is none of them.
    if (at->size() != path.size() && is_shared_folder_name(*name)) continue;
    const std::string tokens = tokenize_app_name(*name);
    for (const OtherName& other : names_) {
      if (name_similarity(tokens, other.tokens) > 5) return true;
    }
  }
  return false;
}

bool PerUserLeftoverRules::inside_profile(std::string_view path) const {
  return profile_ && windows::key_is_or_inside(windows::guard_key(path), *profile_);
}

void PerUserLeftoverRules::apply(std::vector<CleanupItem>& items) const {
  const std::size_t before = items.size();
  std::erase_if(items,
                [&](const CleanupItem& item) { return claimed_by_another_product(item.path); });
  for (CleanupItem& item : items) {
    if (item.selected && !inside_profile(item.path)) item.selected = false;
  }
  PELMOR_LOG_DEBUG(kUserScopeLogTarget,
                   "Per-user entry: {} of {} leftover items left out as another product's",
                   before - items.size(), before);
}

}  // namespace pelmor::uninstaller
