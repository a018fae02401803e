#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/windows/registry.hpp"
#include "features/cleaner/scanner/registry_scanner.hpp"

namespace pelmor::cleaner {

struct RegistryCleanupOutcome {
  // One text per finding not deleted: its path, or "{path}|{value}" for a value whose deletion
  // failed after the path was accepted.
  std::vector<std::string> failed;
  std::uint64_t keys_deleted = 0;
  std::uint64_t values_deleted = 0;
  // The positions (in the input) of the findings deleted.
  std::vector<std::size_t> removed;
  // The positions of the findings that were not there: neither deleted nor failed.
  std::vector<std::size_t> not_found;
};

// The prefix that protects `path` from deletion, or "" when none does. The path is read as the
// registry reads it: long hive names as short ones, repeated backslashes as one, HKU\<user>\rest
// as HKCU\rest and HKCR\rest as HKLM\SOFTWARE\Classes\rest. Every HKCC path is protected (it is
// an alias inside HKLM\SYSTEM). A whole key is also protected when it holds a protected prefix
// (HKLM\SOFTWARE, HKCU\Software\Microsoft) or has fewer than two names below its hive.
std::string protected_registry_prefix(std::string_view path, bool is_full_key);

// Deletes the findings of one scan result: whole keys with everything below them, or one value
// each, the key path in registry_subkey_form. Protected paths, unknown hives and empty key paths
// are refused; a key or value already gone is not found, never counted as deleted. Never fails
// as a whole. Blocking.
RegistryCleanupOutcome clean_registry_keys_batched(windows::Registry& registry,
                                                   const std::vector<RegistryKeyResult>& keys);

}  // namespace pelmor::cleaner
