#pragma once

#include <optional>
#include <string>

#include "core/json/json.hpp"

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

}  // namespace pelmor::cleaner
