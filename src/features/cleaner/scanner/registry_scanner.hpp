#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/json/json.hpp"
#include "core/windows/registry.hpp"

namespace pelmor::cleaner {

// One registry key or value a cleanup entry found: a whole key (`is_full_key`), or one value of
// it named by `subkey_or_value` (possibly the empty default value's name).
struct RegistryKeyResult {
  std::string path;
  bool is_full_key = false;
  std::optional<std::string> subkey_or_value;

  friend bool operator==(const RegistryKeyResult&, const RegistryKeyResult&) = default;

  static auto json_record() {
    using R = RegistryKeyResult;
    return json::record(
               "RegistryKeyResult",
               json::required("path", &R::path)
                   .doc(" The full registry path (e.g., \"HKCU\\Software\\Example\")"),
               json::required("is_full_key", &R::is_full_key)
                   .doc(" Whether this represents a full key deletion or a subkey/value deletion"),
               json::nullable("subkey_or_value", &R::subkey_or_value)
                   .doc(" Optional subkey or value name to delete (if is_full_key is false)"))
        .doc(" Represents a Windows registry key result from scanning.");
  }
};

// A RegKey text, "HKCU\Software\X" or "HKCU\Software\X|Value": the trimmed key path, and the
// trimmed value name after the first bar (text after a second bar is ignored). Nothing, with a
// WARN, when the key path is empty.
std::optional<RegistryKeyResult> parse_registry_path(std::string_view regkey);

// The comparison form of a registry path for exclusions: "/" made "\", the hive in its short
// upper-case name, leading and trailing backslashes of the key path dropped, ASCII letters upper
// case. "hkey_current_user\\Software\X\" and "HKCU/SOFTWARE/x" are both "HKCU\SOFTWARE\X".
std::string normalize_registry_path(std::string_view path);

using ExcludedRegistryPaths = std::unordered_set<std::string>;

// The excluded key itself and everything below it.
bool is_registry_path_excluded(std::string_view path, const ExcludedRegistryPaths& excluded);

// The hive a name selects, long or short, in any case; nothing (with a WARN) for any other.
std::optional<windows::RegistryRoot> parse_registry_hive(std::string_view hive);

// Whether "HIVE\key path" exists and opens for reading (the 64-bit view). Never an error.
bool registry_key_exists(windows::Registry& registry, std::string_view path);

// The entry's RegKey texts whose keys exist and that no REG exclusion protects, in rule order.
// A value entry counts as found when its key exists.
std::vector<RegistryKeyResult> scan_entry_registry_keys(
    windows::Registry& registry, const std::vector<std::string>& reg_keys,
    const std::vector<std::string>& exclusion_paths);

}  // namespace pelmor::cleaner
