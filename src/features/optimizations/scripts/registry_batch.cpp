#include "features/optimizations/scripts/registry_batch.hpp"

#include <utility>

#include "core/system/registry_values.hpp"

namespace pelmor::optimizations::scripts {
namespace {

using windows::WindowsError;

// The most UTF-16 units, terminating NUL included, whose byte count a REG_SZ write can state.
constexpr std::uint64_t kMaxStringUnits = 0x7FFFFFFF;
constexpr std::uint32_t kErrorInvalidData = 13;

std::uint64_t utf16_units_with_nul(std::string_view text) {
  std::uint64_t units = 1;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++units;  // each code point's first byte
    if ((c & 0xF8) == 0xF0) ++units;  // four-byte sequences become surrogate pairs
  }
  return units;
}

base::Result<void, WindowsError> run_operation(const windows::RegKey& key,
                                               const RegistryValueOperation& operation) {
  if (const auto* set = std::get_if<SetDword>(&operation)) {
    return key.set_value(set->value_name, windows::RegDword{set->data});
  }
  if (const auto* set = std::get_if<SetString>(&operation)) {
    if (utf16_units_with_nul(set->data) > kMaxStringUnits) {
      return base::Unexpected(windows::windows_error(kErrorInvalidData));
    }
    return key.set_value(set->value_name, windows::RegSz{set->data});
  }
  return core::delete_registry_value_if_present(key, std::get<DeleteValue>(operation).value_name);
}

}  // namespace

RegistryBatch& RegistryBatch::set_dword(std::uint64_t hive, std::string_view key_path,
                                        std::string_view value_name, std::uint32_t data) {
  operations_.push_back({hive, std::string(key_path), SetDword{std::string(value_name), data}});
  return *this;
}

RegistryBatch& RegistryBatch::set_string(std::uint64_t hive, std::string_view key_path,
                                         std::string_view value_name, std::string_view data) {
  operations_.push_back(
      {hive, std::string(key_path), SetString{std::string(value_name), std::string(data)}});
  return *this;
}

RegistryBatch& RegistryBatch::delete_value(std::uint64_t hive, std::string_view key_path,
                                           std::string_view value_name) {
  operations_.push_back({hive, std::string(key_path), DeleteValue{std::string(value_name)}});
  return *this;
}

RegistryBatch& RegistryBatch::set_dword_or_delete(std::uint64_t hive, std::string_view key_path,
                                                  std::string_view value_name,
                                                  std::optional<std::uint32_t> data) {
  return data ? set_dword(hive, key_path, value_name, *data)
              : delete_value(hive, key_path, value_name);
}

base::Result<void, std::string> apply_registry_batch(windows::Registry& registry,
                                                     RegistryBatch batch) {
  const std::vector<RegistryOperation>& operations = batch.operations();
  // Scripts append a few dozen operations at most, so the groups are found by a plain search.
  std::vector<bool> done(operations.size(), false);
  for (std::size_t first = 0; first < operations.size(); ++first) {
    if (done[first]) continue;
    const RegistryOperation& head = operations[first];
    auto root = windows::registry_root_for_hive(head.hive);
    if (!root) return base::Unexpected(root.error().display());
    auto key = registry.create_key(*root, head.key_path);
    if (!key) return base::Unexpected(key.error().display());
    for (std::size_t i = first; i < operations.size(); ++i) {
      if (done[i] || operations[i].hive != head.hive || operations[i].key_path != head.key_path) {
        continue;
      }
      done[i] = true;
      auto ran = run_operation(*key, operations[i].operation);
      if (!ran) return base::Unexpected(ran.error().display());
    }
  }
  return {};
}

base::Result<void, std::string> apply_registry_value(windows::Registry& registry,
                                                     std::uint64_t hive, std::string_view key_path,
                                                     std::string_view value_name,
                                                     std::optional<std::uint32_t> data) {
  RegistryBatch batch;
  batch.set_dword_or_delete(hive, key_path, value_name, data);
  return apply_registry_batch(registry, std::move(batch));
}

}  // namespace pelmor::optimizations::scripts
