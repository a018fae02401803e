#include "features/optimizations/scripts/script_context.hpp"

#include <utility>

#include "core/system/registry_values.hpp"

namespace pelmor::optimizations::scripts {

ScriptContext script_context(windows::Machine& machine) {
  return ScriptContext{machine, core::system_tool_resolver(machine.known_folders()), {}};
}

base::Result<std::optional<std::uint32_t>, std::string> read_dword(ScriptContext& context,
                                                                   std::uint64_t hive,
                                                                   std::string_view path,
                                                                   std::string_view name) {
  auto root = windows::registry_root_for_hive(hive);
  if (!root) return base::Unexpected(root.error().display());
  auto value = core::read_optional_registry_dword(context.machine.registry(), *root, path, name);
  if (!value) return base::Unexpected(value.error().display());
  return *value;
}

base::Result<std::optional<std::string>, std::string> read_string(ScriptContext& context,
                                                                  std::uint64_t hive,
                                                                  std::string_view path,
                                                                  std::string_view name) {
  auto root = windows::registry_root_for_hive(hive);
  if (!root) return base::Unexpected(root.error().display());
  auto key = core::open_registry_key_for_read(context.machine.registry(), *root, path);
  if (!key) return base::Unexpected(key.error().display());
  if (!*key) return std::optional<std::string>();
  auto text = core::read_registry_string(**key, name, context.machine.environment());
  if (!text) return base::Unexpected(text.error().display());
  return std::move(*text);
}

std::optional<std::uint32_t> read_dword_or_absent(ScriptContext& context, std::uint64_t hive,
                                                  std::string_view path, std::string_view name) {
  auto value = read_dword(context, hive, path, name);
  return value ? *value : std::nullopt;
}

DetectResult dword_equals(ScriptContext& context, std::uint64_t hive, std::string_view path,
                          std::string_view name, std::uint32_t wanted) {
  auto value = read_dword(context, hive, path, name);
  if (!value) return base::Unexpected(std::move(value.error()));
  return is(*value, wanted);
}

}  // namespace pelmor::optimizations::scripts
