#include "core/system/registry_values.hpp"

#include <chrono>

#include "core/base/utf.hpp"
#include "core/log/log.hpp"

namespace pelmor::core {
namespace {

using base::Unexpected;
using windows::WindowsError;

constexpr std::string_view kRegistryValuesTarget = "pelmor::features::system::registry";

bool means_absent(const WindowsError& error) {
  return error.win32_code() == windows::kErrorFileNotFound ||
         error.win32_code() == windows::kErrorPathNotFound;
}

}  // namespace

base::Result<std::optional<windows::RawRegistryValue>, WindowsError> query_registry_value(
    const windows::RegKey& key, std::string_view name) {
  auto raw = key.get_raw_value(name);
  if (!raw) {
    if (means_absent(raw.error())) return std::optional<windows::RawRegistryValue>();
    return Unexpected(std::move(raw.error()));
  }
  return std::optional<windows::RawRegistryValue>(std::move(*raw));
}

base::Result<std::string, WindowsError> decode_registry_utf16(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return std::string();
  if (bytes.size() % 2 != 0) {
    return Unexpected(WindowsError(windows::kEFail, "UTF-16 payload had an odd byte length"));
  }
  // Most texts are ASCII and are copied unit by unit; the first other unit sends the whole text
  // through the UTF-16 decoder.
  std::string ascii;
  ascii.reserve(bytes.size() / 2);
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    if (bytes[i + 1] != 0 || bytes[i] >= 0x80) break;
    if (bytes[i] == 0) return ascii;
    ascii.push_back(static_cast<char>(bytes[i]));
  }
  if (i + 1 >= bytes.size()) return ascii;
  std::u16string units;
  units.reserve(bytes.size() / 2);
  for (std::size_t j = 0; j + 1 < bytes.size(); j += 2) {
    const auto unit = static_cast<char16_t>(bytes[j] | (bytes[j + 1] << 8));
    if (unit == u'\0') break;
    units.push_back(unit);
  }
  return base::utf16_to_utf8_lossy(units);
}

base::Result<std::optional<std::string>, WindowsError> read_registry_string(
    const windows::RegKey& key, std::string_view name, windows::Environment& environment) {
  auto raw = query_registry_value(key, name);
  if (!raw) return Unexpected(std::move(raw.error()));
  if (!*raw) return std::optional<std::string>();
  const windows::RawRegistryValue& value = **raw;
  if (value.type != windows::kRegSz && value.type != windows::kRegExpandSz) {
    return Unexpected(WindowsError(
        windows::kEFail, "Registry value '" + std::string(name) + "' is not a string value"));
  }
  auto text = decode_registry_utf16(value.bytes);
  if (!text) return Unexpected(std::move(text.error()));
  if (value.type == windows::kRegExpandSz && text->find('%') != std::string::npos) {
    auto expanded = windows::expand_environment_strings(environment, *text);
    if (expanded) return std::optional<std::string>(std::move(*expanded));
  }
  return std::optional<std::string>(std::move(*text));
}

base::Result<std::optional<std::uint32_t>, WindowsError> read_registry_dword(
    const windows::RegKey& key, std::string_view name) {
  auto raw = query_registry_value(key, name);
  if (!raw) return Unexpected(std::move(raw.error()));
  if (!*raw) return std::optional<std::uint32_t>();
  const windows::RawRegistryValue& value = **raw;
  if (value.type != windows::kRegDword) {
    return Unexpected(WindowsError(windows::kEFail,
                                   "Registry value '" + std::string(name) + "' is not a DWORD"));
  }
  if (value.bytes.size() < 4) {
    return Unexpected(WindowsError(windows::kEFail, "Invalid DWORD registry payload"));
  }
  std::uint32_t number = 0;
  for (std::size_t i = 0; i < 4; ++i) number |= std::uint32_t{value.bytes[i]} << (8 * i);
  return std::optional<std::uint32_t>(number);
}

base::Result<std::optional<windows::RegKey>, WindowsError> open_registry_key_for_read(
    windows::Registry& registry, windows::RegistryRoot root, std::string_view path) {
  auto key = registry.open_key(root, path, windows::RegistryAccess::read);
  if (!key) {
    if (means_absent(key.error())) return std::optional<windows::RegKey>();
    return Unexpected(std::move(key.error()));
  }
  return std::optional<windows::RegKey>(std::move(*key));
}

base::Result<std::optional<windows::RegKey>, WindowsError> open_registry_key_for_write(
    windows::Registry& registry, windows::RegistryRoot root, std::string_view path) {
  auto key = registry.open_key(root, path, windows::RegistryAccess::write);
  if (!key) {
    if (means_absent(key.error()) || key.error().win32_code() == windows::kErrorAccessDenied) {
      return std::optional<windows::RegKey>();
    }
    return Unexpected(std::move(key.error()));
  }
  return std::optional<windows::RegKey>(std::move(*key));
}

base::Result<std::optional<std::uint32_t>, WindowsError> read_optional_registry_dword(
    windows::Registry& registry, windows::RegistryRoot root, std::string_view path,
    std::string_view name) {
  auto key = open_registry_key_for_read(registry, root, path);
  if (!key) return Unexpected(std::move(key.error()));
  if (!*key) return std::optional<std::uint32_t>();
  return read_registry_dword(**key, name);
}

base::Result<void, WindowsError> delete_registry_value_if_present(const windows::RegKey& key,
                                                                  std::string_view name) {
  auto deleted = key.delete_value(name);
  if (!deleted && !means_absent(deleted.error())) return deleted;
  return {};
}

base::Result<void, WindowsError> delete_registry_tree(windows::Registry& registry,
                                                      windows::RegistryRoot root,
                                                      std::string_view path) {
  auto deleted = registry.delete_tree(root, path);
  if (!deleted && !means_absent(deleted.error())) return deleted;
  return {};
}

base::Result<std::vector<std::string>, WindowsError> list_registry_subkeys(
    windows::Registry& registry, windows::RegistryRoot root, std::string_view path) {
  auto key = registry.open_key(root, path, windows::RegistryAccess::read);
  if (!key) return Unexpected(std::move(key.error()));
  return key->subkey_names();
}

base::Result<std::optional<std::string>, WindowsError> read_registry_string_at(
    windows::Machine& machine, std::uint64_t hive, std::string_view subkey,
    std::string_view name) {
  const auto started = std::chrono::steady_clock::now();
  auto root = windows::registry_root_for_hive(hive);
  if (!root) return Unexpected(std::move(root.error()));
  auto key = machine.registry().open_key(*root, subkey);
  if (!key) return Unexpected(std::move(key.error()));
  auto text = read_registry_string(*key, name, machine.environment());
  if (!text) return text;
  PELMOR_LOG_DEBUG(kRegistryValuesTarget, "Opened registry key '{}' and read '{}' in {}", subkey,
                   name, format_elapsed(std::chrono::steady_clock::now() - started));
  return text;
}

std::string format_elapsed(std::chrono::nanoseconds elapsed) {
  const auto ns = static_cast<double>(elapsed.count());
  const char* unit = "ns";
  double value = ns;
  if (ns >= 1e9) {
    value = ns / 1e9;
    unit = "s";
  } else if (ns >= 1e6) {
    value = ns / 1e6;
    unit = "ms";
  } else if (ns >= 1e3) {
    value = ns / 1e3;
    unit = "µs";
  }
  std::string text = fmt::format("{:.6f}", value);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text + unit;
}

}  // namespace pelmor::core
