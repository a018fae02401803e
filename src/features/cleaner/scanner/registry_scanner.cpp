/*
 * Turns the registry key texts of a cleanup entry into the list of those whose keys exist and are
 * not excluded. In scan_entry_registry_keys a text is split into key path and value name, its path
 * is tested against the normalized exclusions, and the survivors are grouped by hive so that a
 * hive name is resolved once for its group. Normalized paths serve the exclusion test alone: the
 * registry is opened with, and results carry, the path as the rule wrote it, trimmed. Keys are
 * opened and closed again, nothing is written, and there is no state between calls.
 */
#include "features/cleaner/scanner/registry_scanner.hpp"

#include <unordered_map>

#include "core/base/unicode.hpp"
#include "core/log/log.hpp"

namespace pelmor::cleaner {
namespace {

constexpr std::string_view kRegistryScannerTarget =
    "pelmor::features::cleaner::scanner::registry_scanner";

// Opens the key for reading and closes it at once.
bool opens(windows::Registry& registry, windows::RegistryRoot root, std::string_view subkey) {
  return registry.open_key(root, subkey).has_value();
}

}  // namespace

std::optional<RegistryKeyResult> parse_registry_path(std::string_view regkey) {
  // Without a bar, find gives npos and substr(0, npos) takes the whole text, so one line serves
  // both forms.
  const std::size_t bar = regkey.find('|');
  const std::string_view key_path = base::trim_white_space(regkey.substr(0, bar));
  if (key_path.empty()) {
    PELMOR_LOG_WARN(kRegistryScannerTarget, "Empty registry path", log::field("regkey", regkey));
    return std::nullopt;
  }
  RegistryKeyResult result{
      .path = std::string(key_path), .is_full_key = true, .subkey_or_value = std::nullopt};
  // The bar alone decides the kind, not the name after it. "HKCU\A|V|x" gives path "HKCU\A" and
  // value "V"; "HKCU\A|" gives an empty but present value name, so it stays a value entry and
  // doesn't turn into a whole key.
  if (bar != std::string_view::npos) {
    std::string_view value = regkey.substr(bar + 1);
    value = value.substr(0, value.find('|'));
    result.is_full_key = false;
    result.subkey_or_value = std::string(base::trim_white_space(value));
  }
  PELMOR_LOG_TRACE(kRegistryScannerTarget, "Parsed registry key", log::field("path", result.path),
                   log::field("is_full_key", result.is_full_key),
                   log::field("subkey_or_value", result.subkey_or_value.value_or("")));
  return result;
}

std::string normalize_registry_path(std::string_view path) {
  std::string text(base::trim_white_space(path));
  if (text.empty()) return {};
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  const std::size_t slash = text.find('\\');
  std::string hive = base::ascii_uppered(text.substr(0, slash));
  // A hive that isn't recognized keeps its upper-case text, so two paths with the same unknown
  // hive still compare equal.
  if (auto root = windows::parse_registry_root(hive)) {
    hive = std::string(windows::registry_root_short_name(*root));
  }
  // The rest starts at the backslash itself; the loops below strip it with any others, and the
  // return puts exactly one back.
  std::string_view rest =
      slash == std::string::npos ? std::string_view() : std::string_view(text).substr(slash);
  while (rest.starts_with('\\')) rest.remove_prefix(1);
  // A trailing backslash names the same key.
  while (rest.ends_with('\\')) rest.remove_suffix(1);
  if (rest.empty()) return hive;
  return hive + "\\" + base::ascii_uppered(rest);
}

// The members of `excluded` must already be in normalize_registry_path's form, since only `path`
// is normalized here. The backslash test keeps the match on key boundaries: "HKCU\SOFTWARE\APP"
// covers "HKCU\SOFTWARE\APP\X" but not "HKCU\SOFTWARE\APPLE".
bool is_registry_path_excluded(std::string_view path, const ExcludedRegistryPaths& excluded) {
  const std::string form = normalize_registry_path(path);
  for (const std::string& member : excluded) {
    if (form == member ||
        (form.size() > member.size() && form.starts_with(member) && form[member.size()] == '\\')) {
      return true;
    }
  }
  return false;
}

std::optional<windows::RegistryRoot> parse_registry_hive(std::string_view hive) {
  if (auto root = windows::parse_registry_root(base::to_simple_uppercase(hive))) return root;
  PELMOR_LOG_WARN(kRegistryScannerTarget, "Unknown registry hive", log::field("hive", hive));
  return std::nullopt;
}

bool registry_key_exists(windows::Registry& registry, std::string_view path) {
  // A path without a backslash is a bare hive: the subkey is empty and the root itself is opened.
  const std::size_t slash = path.find('\\');
  const std::string_view hive = path.substr(0, slash);
  const std::string_view subkey =
      slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
  PELMOR_LOG_TRACE(kRegistryScannerTarget, "Checking registry key existence",
                   log::field("hive", hive), log::field("subkey", subkey));
  const auto root = parse_registry_hive(hive);
  if (root && opens(registry, *root, subkey)) {
    PELMOR_LOG_TRACE(kRegistryScannerTarget, "Registry key exists", log::field("path", path));
    return true;
  }
  PELMOR_LOG_TRACE(kRegistryScannerTarget, "Registry key does not exist", log::field("path", path));
  return false;
}

std::vector<RegistryKeyResult> scan_entry_registry_keys(
    windows::Registry& registry, const std::vector<std::string>& reg_keys,
    const std::vector<std::string>& exclusion_paths) {
  ExcludedRegistryPaths excluded;
  for (const std::string& path : exclusion_paths) {
    // Blank exclusions are dropped. Kept as an empty member, one would be a prefix of every path
    // and would exclude those that begin with a backslash.
    if (std::string form = normalize_registry_path(path); !form.empty()) {
      excluded.insert(std::move(form));
    }
  }
  if (reg_keys.empty()) return {};
  PELMOR_LOG_DEBUG(kRegistryScannerTarget, "Batch scanning registry keys for cleanup entry",
                   log::field("key_count", reg_keys.size()));
  std::vector<RegistryKeyResult> parsed;
  for (const std::string& text : reg_keys) {
    auto result = parse_registry_path(text);
    if (!result || is_registry_path_excluded(result->path, excluded)) continue;
    parsed.push_back(std::move(*result));
  }
  std::unordered_map<std::string, bool> exists;
  if (!parsed.empty()) {
    PELMOR_LOG_DEBUG(kRegistryScannerTarget, "Batch checking registry key existence",
                     log::field("path_count", parsed.size()));
    // Grouped by hive text, in the order the paths came.
    std::unordered_map<std::string, std::vector<std::pair<std::string, std::string>>> groups;
    std::vector<std::string> group_order;
    for (const RegistryKeyResult& result : parsed) {
      const std::size_t slash = result.path.find('\\');
      std::string hive = base::to_simple_uppercase(result.path.substr(0, slash));
      std::string subkey = slash == std::string::npos ? "" : result.path.substr(slash + 1);
      auto [group, added] = groups.try_emplace(hive);
      if (added) group_order.push_back(hive);
      // The path is copied, not moved, because `parsed` is read again for the final list.
      group->second.emplace_back(result.path, std::move(subkey));
    }
    std::size_t found = 0;
    for (const std::string& hive : group_order) {
      const auto& members = groups[hive];
      const auto root = parse_registry_hive(hive);
      if (root) {
        PELMOR_LOG_TRACE(kRegistryScannerTarget, "Checking registry keys under hive",
                         log::field("hive", hive), log::field("count", members.size()));
      }
      for (const auto& [path, subkey] : members) {
        // With an unknown hive nothing is opened and each of its paths is marked absent. The map
        // is keyed by path, so "HKCU\A|V1" and "HKCU\A|V2" share one answer, and the counts logged
        // below are of distinct paths.
        exists[path] = root && opens(registry, *root, subkey);
      }
    }
    for (const auto& [path, present] : exists) found += present ? 1 : 0;
    PELMOR_LOG_DEBUG(kRegistryScannerTarget, "Completed batch registry key check",
                     log::field("checked", exists.size()), log::field("found", found));
  }
  std::vector<RegistryKeyResult> kept;
  for (RegistryKeyResult& result : parsed) {
    // The lookup comes before the move, which would empty the path. Walking `parsed` rather than
    // the groups keeps the rule's order, and repeated entries stay repeated.
    if (exists[result.path]) kept.push_back(std::move(result));
  }
  PELMOR_LOG_DEBUG(kRegistryScannerTarget, "Finished batch scanning registry keys",
                   log::field("scanned", reg_keys.size()), log::field("found", kept.size()));
  return kept;
}

}  // namespace pelmor::cleaner
