#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/result.hpp"
#include "core/windows/registry.hpp"

// The registry changes of one script's apply, described first and then written at once.
namespace pelmor::optimizations::scripts {

struct SetDword {
  std::string value_name;
  std::uint32_t data = 0;
  friend bool operator==(const SetDword&, const SetDword&) = default;
};
struct SetString {
  std::string value_name;
  std::string data;
  friend bool operator==(const SetString&, const SetString&) = default;
};
struct DeleteValue {
  std::string value_name;
  friend bool operator==(const DeleteValue&, const DeleteValue&) = default;
};
using RegistryValueOperation = std::variant<SetDword, SetString, DeleteValue>;

struct RegistryOperation {
  // A predefined root as its handle value (windows::kHkeyLocalMachine...).
  std::uint64_t hive = 0;
  // Below the hive, backslashes between the parts, no leading backslash.
  std::string key_path;
  RegistryValueOperation operation;
  friend bool operator==(const RegistryOperation&, const RegistryOperation&) = default;
};

// The operations in the order they were appended; it holds no handles.
class RegistryBatch {
 public:
  RegistryBatch& set_dword(std::uint64_t hive, std::string_view key_path,
                           std::string_view value_name, std::uint32_t data);
  RegistryBatch& set_string(std::uint64_t hive, std::string_view key_path,
                            std::string_view value_name, std::string_view data);
  RegistryBatch& delete_value(std::uint64_t hive, std::string_view key_path,
                              std::string_view value_name);
  // set_dword when `data` holds a number, delete_value when it holds none.
  RegistryBatch& set_dword_or_delete(std::uint64_t hive, std::string_view key_path,
                                     std::string_view value_name,
                                     std::optional<std::uint32_t> data);

  const std::vector<RegistryOperation>& operations() const { return operations_; }

 private:
  std::vector<RegistryOperation> operations_;
};

// Writes the batch key by key. The operations are grouped by (hive, key path), the path compared
// byte for byte; groups run in the order of their first operation and keep their operations'
// order, so a partial failure is the same on every run. Each key is opened once, created with any
// missing parents (also for a group that only deletes), with the facility's write access in the
// 64-bit view. A deleted value that is already gone is fine. The first failure stops the run
// with its display text; what was written before it stays. An empty batch touches nothing.
base::Result<void, std::string> apply_registry_batch(windows::Registry& registry,
                                                     RegistryBatch batch);

// A batch of one value: set when `data` holds a number, deleted when it holds none.
base::Result<void, std::string> apply_registry_value(windows::Registry& registry,
                                                     std::uint64_t hive, std::string_view key_path,
                                                     std::string_view value_name,
                                                     std::optional<std::uint32_t> data);

}  // namespace pelmor::optimizations::scripts
