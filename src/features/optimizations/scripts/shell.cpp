// Tweaks of the Windows shell: the context menu, folder type discovery and web search.
#include <array>
#include <string_view>

#include "core/base/unicode.hpp"
#include "core/log/log.hpp"
#include "core/system/registry_values.hpp"
#include "features/optimizations/scripts/registry_batch.hpp"
#include "features/optimizations/scripts/scripts.hpp"

namespace pelmor::optimizations::scripts {
namespace {

constexpr std::string_view kShellTarget = "pelmor::features::optimizations::scripts::web_search";

constexpr auto kCurrentUser = windows::RegistryRoot::current_user;
constexpr std::string_view kContextMenuClass =
    "Software\\Classes\\CLSID\\{86ca1aa0-34aa-4e8b-a509-50c905bae2a2}";
constexpr std::string_view kContextMenuServer =
    "Software\\Classes\\CLSID\\{86ca1aa0-34aa-4e8b-a509-50c905bae2a2}\\InprocServer32";
constexpr std::string_view kBags =
    "Software\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\Shell\\Bags";
constexpr std::string_view kAllFoldersShell =
    "Software\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\Shell\\Bags\\AllFolders\\"
    "Shell";
constexpr std::string_view kSearch = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Search";
constexpr std::string_view kSearchSettings =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SearchSettings";
constexpr std::string_view kExplorerPolicy = "SOFTWARE\\Policies\\Microsoft\\Windows\\Explorer";
constexpr std::string_view kWindowsSearchPolicy =
    "SOFTWARE\\Policies\\Microsoft\\Windows\\Windows Search";
constexpr std::array<std::string_view, 3> kSearchClassKeys = {
    "SOFTWARE\\Classes\\CLSID\\{1d64637d-31e9-4b06-9124-e83fb178ac6e}",
    "SOFTWARE\\Classes\\WOW6432Node\\CLSID\\{1d64637d-31e9-4b06-9124-e83fb178ac6e}",
    "SOFTWARE\\WOW6432Node\\Classes\\CLSID\\{1d64637d-31e9-4b06-9124-e83fb178ac6e}"};
constexpr std::string_view kTreatAsClass = "{64bc32b5-4eec-4de7-972d-bd8bd0324537}";
constexpr std::array<std::string_view, 4> kCloudSearchValues = {
    "IsAADCloudSearchEnabled", "IsMSACloudSearchEnabled", "IsDeviceSearchHistoryEnabled",
    "SafeSearchMode"};

std::string display(const windows::WindowsError& error) { return error.display(); }

// Points the search box's web class at another class, or takes that back; best effort.
void set_search_class_treat_as(ScriptContext& context, std::string_view path, bool on) {
  auto key = core::open_registry_key_for_write(context.machine.registry(),
                                               windows::RegistryRoot::local_machine, path);
  if (!key) {
    PELMOR_LOG_WARN(kShellTarget, "Unexpected error opening CLSID key '{}': {} (continuing anyway)",
                    path, display(key.error()));
    return;
  }
  if (!*key) {
    PELMOR_LOG_WARN(
        kShellTarget,
        "Cannot access CLSID key '{}' (missing or access denied), skipping TreatAs modification",
        path);
    return;
  }
  auto written = on ? (*key)->set_value("TreatAs", windows::RegSz{std::string(kTreatAsClass)})
                    : core::delete_registry_value_if_present(**key, "TreatAs");
  if (!written) {
    PELMOR_LOG_WARN(kShellTarget, "Failed to modify TreatAs in '{}': {} (continuing anyway)", path,
                    display(written.error()));
  }
}

}  // namespace

ApplyResult apply_classic_context_menu(ScriptContext& context, bool on) {
  windows::Registry& registry = context.machine.registry();
  if (on) {
    auto key = registry.create_key(kCurrentUser, kContextMenuServer);
    if (!key) return base::Unexpected(display(key.error()));
    if (auto written = key->set_value("", windows::RegSz{}); !written) {
      return base::Unexpected(display(written.error()));
    }
    return {};
  }
  for (std::string_view path : {kContextMenuServer, kContextMenuClass}) {
    if (auto deleted = core::delete_registry_tree(registry, kCurrentUser, path); !deleted) {
      return base::Unexpected(display(deleted.error()));
    }
  }
  return {};
}

DetectResult detect_classic_context_menu(ScriptContext& context) {
  auto key =
      core::open_registry_key_for_read(context.machine.registry(), kCurrentUser, kContextMenuClass);
  if (!key) return base::Unexpected(display(key.error()));
  return key->has_value();
}

ApplyResult apply_auto_folder_discovery(ScriptContext& context, bool on) {
  windows::Registry& registry = context.machine.registry();
  if (on) {
    auto key = core::open_registry_key_for_write(registry, kCurrentUser, kAllFoldersShell);
    if (!key) return base::Unexpected(display(key.error()));
    if (!*key) return {};
    if (auto deleted = core::delete_registry_value_if_present(**key, "FolderType"); !deleted) {
      return base::Unexpected(display(deleted.error()));
    }
    return {};
  }
  // Every saved folder view goes, so that no folder keeps a type Explorer guessed before.
  (void)core::delete_registry_tree(registry, kCurrentUser, kBags);
  auto key = registry.create_key(kCurrentUser, kAllFoldersShell);
  if (!key) return base::Unexpected(display(key.error()));
  if (auto written = key->set_value("FolderType", windows::RegSz{"NotSpecified"}); !written) {
    return base::Unexpected(display(written.error()));
  }
  return {};
}

DetectResult detect_auto_folder_discovery(ScriptContext& context) {
  auto type = read_string(context, kHkcu, kAllFoldersShell, "FolderType");
  if (!type) return base::Unexpected(std::move(type.error()));
  return *type && base::equals_ascii_lowered(**type, "notspecified");
}

ApplyResult apply_web_search(ScriptContext& context, bool on) {
  auto mode = read_dword(context, kHkcu, kSearch, "SearchboxTaskbarMode");
  if (!mode) return base::Unexpected(std::move(mode.error()));
  const std::uint32_t web = on ? 0 : 1;
  const std::uint32_t disabled = on ? 1 : 0;
  // Switching web search off keeps a hidden search box hidden.
  const std::uint32_t new_mode = on ? (is(*mode, 0) ? 0 : 1) : 2;
  RegistryBatch batch;
  batch.set_dword(kHkcu, kSearch, "BingSearchEnabled", web)
      .set_dword(kHkcu, kSearch, "SearchboxTaskbarMode", new_mode);
  for (std::string_view name : kCloudSearchValues) {
    batch.set_dword(kHkcu, kSearchSettings, name, web);
  }
  batch.set_dword(kHkcu, kExplorerPolicy, "DisableSearchBoxSuggestions", disabled)
      .set_dword(kHklm, kWindowsSearchPolicy, "AllowCortana", web)
      .set_dword(kHklm, kWindowsSearchPolicy, "ConnectedSearchUseWeb", web)
      .set_dword(kHklm, kWindowsSearchPolicy, "DisableWebSearch", disabled)
      .set_dword(kHklm, kWindowsSearchPolicy, "AllowSearchToUseLocation", web)
      .set_dword(kHklm, kWindowsSearchPolicy, "EnableDynamicContentInWSB", web);
  if (auto written = apply_registry_batch(context.machine.registry(), std::move(batch)); !written) {
    return written;
  }
  for (std::string_view path : kSearchClassKeys) set_search_class_treat_as(context, path, on);
  return {};
}

DetectResult detect_web_search(ScriptContext& context) {
  bool user_off = true;
  for (const auto& [key, name] : std::array<std::pair<std::string_view, std::string_view>, 6>{{
           {kSearch, "BingSearchEnabled"},
           {kSearch, "SearchboxTaskbarMode"},
           {kSearchSettings, "IsAADCloudSearchEnabled"},
           {kSearchSettings, "IsMSACloudSearchEnabled"},
           {kSearchSettings, "IsDeviceSearchHistoryEnabled"},
           {kSearchSettings, "SafeSearchMode"},
       }}) {
    auto value = read_dword(context, kHkcu, key, name);
    if (!value) return base::Unexpected(std::move(value.error()));
    const bool holds =
        name == "SearchboxTaskbarMode" ? (is(*value, 0) || is(*value, 1)) : is(*value, 0);
    user_off = user_off && holds;
  }
  const auto policy = [&](std::uint64_t hive, std::string_view key, std::string_view name) {
    return read_dword_or_absent(context, hive, key, name);
  };
  const auto allow_cortana = policy(kHklm, kWindowsSearchPolicy, "AllowCortana");
  const auto suggestions = policy(kHkcu, kExplorerPolicy, "DisableSearchBoxSuggestions");
  const auto web_search = policy(kHklm, kWindowsSearchPolicy, "DisableWebSearch");
  const auto connected = policy(kHklm, kWindowsSearchPolicy, "ConnectedSearchUseWeb");
  const auto location = policy(kHklm, kWindowsSearchPolicy, "AllowSearchToUseLocation");
  const auto dynamic = policy(kHklm, kWindowsSearchPolicy, "EnableDynamicContentInWSB");
  return user_off && is(suggestions, 1) && absent_or(allow_cortana, 0) && absent_or(connected, 0) &&
         absent_or(location, 0) && absent_or(dynamic, 0) && absent_or(web_search, 1);
}

}  // namespace pelmor::optimizations::scripts
