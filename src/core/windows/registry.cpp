#include "core/windows/registry.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "core/base/utf.hpp"

namespace pelmor::windows {
namespace {

struct RootNames {
  RegistryRoot root;
  std::string_view name;
  std::string_view short_name;
};

constexpr std::array kRootNames = {
    RootNames{RegistryRoot::classes_root, "HKEY_CLASSES_ROOT", "HKCR"},
    RootNames{RegistryRoot::current_user, "HKEY_CURRENT_USER", "HKCU"},
    RootNames{RegistryRoot::local_machine, "HKEY_LOCAL_MACHINE", "HKLM"},
    RootNames{RegistryRoot::users, "HKEY_USERS", "HKU"},
    RootNames{RegistryRoot::current_config, "HKEY_CURRENT_CONFIG", "HKCC"},
};

constexpr std::array<std::string_view, 12> kTypeNames = {"REG_NONE",
                                                         "REG_SZ",
                                                         "REG_EXPAND_SZ",
                                                         "REG_BINARY",
                                                         "REG_DWORD",
                                                         "REG_DWORD_BIG_ENDIAN",
                                                         "REG_LINK",
                                                         "REG_MULTI_SZ",
                                                         "REG_RESOURCE_LIST",
                                                         "REG_FULL_RESOURCE_DESCRIPTOR",
                                                         "REG_RESOURCE_REQUIREMENTS_LIST",
                                                         "REG_QWORD"};

bool ascii_iequal(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

WindowsError invalid_value(std::string message) {
  return layer_error(kEInvalidArg, std::move(message));
}

void append_utf16_bytes(std::vector<std::uint8_t>& out, std::u16string_view units) {
  for (char16_t unit : units) {
    out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    out.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
}

base::Result<std::u16string, WindowsError> registry_text(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) {
    return base::Unexpected(invalid_value("Registry strings cannot contain NUL characters"));
  }
  auto wide = base::utf8_to_utf16(text);
  if (!wide) return base::Unexpected(invalid_value("Registry string is not valid UTF-8"));
  return std::move(*wide);
}

template <class T>
std::vector<std::uint8_t> little_endian(T value) {
  std::vector<std::uint8_t> bytes(sizeof(T));
  for (std::size_t i = 0; i < sizeof(T); ++i)
    bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return bytes;
}

template <class T>
T from_little_endian(const std::vector<std::uint8_t>& bytes) {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(bytes[i]) << (8 * i);
  return value;
}

std::u16string utf16_units(const std::vector<std::uint8_t>& bytes) {
  std::u16string units(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  return units;
}

std::string text_to_first_nul(const std::vector<std::uint8_t>& bytes) {
  std::u16string units = utf16_units(bytes);
  return base::utf16_to_utf8_lossy(std::u16string_view(units).substr(0, units.find(u'\0')));
}

std::vector<std::string> multi_sz_items(const std::vector<std::uint8_t>& bytes) {
  std::u16string units = utf16_units(bytes);
  std::vector<std::string> items;
  std::u16string_view rest = units;
  while (!rest.empty()) {
    std::size_t end = std::min(rest.find(u'\0'), rest.size());
    if (end == 0) break;  // the empty item that ends the list
    items.push_back(base::utf16_to_utf8_lossy(rest.substr(0, end)));
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return items;
}

}  // namespace

std::string_view registry_root_name(RegistryRoot root) {
  return kRootNames[static_cast<std::size_t>(root)].name;
}

std::string_view registry_root_short_name(RegistryRoot root) {
  return kRootNames[static_cast<std::size_t>(root)].short_name;
}

std::optional<RegistryRoot> parse_registry_root(std::string_view name) {
  for (const auto& entry : kRootNames) {
    if (ascii_iequal(name, entry.name) || ascii_iequal(name, entry.short_name)) return entry.root;
  }
  return std::nullopt;
}

base::Result<RegistryRoot, WindowsError> registry_root_for_hive(std::uint64_t hive) {
  switch (hive) {
    case kHkeyClassesRoot:
      return RegistryRoot::classes_root;
    case kHkeyCurrentUser:
      return RegistryRoot::current_user;
    case kHkeyLocalMachine:
      return RegistryRoot::local_machine;
    case kHkeyUsers:
      return RegistryRoot::users;
    case kHkeyCurrentConfig:
      return RegistryRoot::current_config;
    default: {
      char text[32];
      std::snprintf(text, sizeof text, "HKEY(0x%llx)", static_cast<unsigned long long>(hive));
      return base::Unexpected(
          layer_error(kEInvalidArg, std::string("Unsupported registry hive: ") + text));
    }
  }
}

base::Result<RegistryPath, WindowsError> parse_registry_path(std::string_view text) {
  std::size_t slash = text.find('\\');
  std::string_view root_text = text.substr(0, slash);
  auto root = parse_registry_root(root_text);
  if (!root) {
    return base::Unexpected(invalid_value("Unknown registry root `" + std::string(root_text) +
                                          "` in `" + std::string(text) + "`"));
  }
  std::string subkey = slash == std::string_view::npos ? "" : std::string(text.substr(slash + 1));
  return RegistryPath{*root, std::move(subkey)};
}

std::string format_registry_path(RegistryRoot root, std::string_view subkey) {
  std::string path(registry_root_short_name(root));
  if (!subkey.empty()) {
    path += '\\';
    path += subkey;
  }
  return path;
}

std::optional<std::string_view> registry_type_name(std::uint32_t type) {
  if (type >= kTypeNames.size()) return std::nullopt;
  return kTypeNames[type];
}

std::optional<std::uint32_t> parse_registry_type_name(std::string_view name) {
  for (std::uint32_t type = 0; type < kTypeNames.size(); ++type) {
    if (kTypeNames[type] == name) return type;
  }
  return std::nullopt;
}

std::uint32_t registry_value_type(const RegistryValue& value) {
  struct TypeOf {
    std::uint32_t operator()(const RegNone&) const { return kRegNone; }
    std::uint32_t operator()(const RegSz&) const { return kRegSz; }
    std::uint32_t operator()(const RegExpandSz&) const { return kRegExpandSz; }
    std::uint32_t operator()(const RegMultiSz&) const { return kRegMultiSz; }
    std::uint32_t operator()(const RegDword&) const { return kRegDword; }
    std::uint32_t operator()(const RegQword&) const { return kRegQword; }
    std::uint32_t operator()(const RegBinary&) const { return kRegBinary; }
    std::uint32_t operator()(const RegOther& other) const { return other.type; }
  };
  return std::visit(TypeOf{}, value);
}

std::optional<std::string> registry_string(const RegistryValue& value) {
  if (const auto* sz = std::get_if<RegSz>(&value)) return sz->text;
  if (const auto* expand = std::get_if<RegExpandSz>(&value)) return expand->text;
  return std::nullopt;
}

std::optional<std::uint64_t> registry_number(const RegistryValue& value) {
  if (const auto* dword = std::get_if<RegDword>(&value)) return dword->value;
  if (const auto* qword = std::get_if<RegQword>(&value)) return qword->value;
  return std::nullopt;
}

base::Result<RawRegistryValue, WindowsError> encode_registry_value(const RegistryValue& value) {
  RawRegistryValue raw{registry_value_type(value), {}};
  if (const auto text = registry_string(value)) {
    auto wide = registry_text(*text);
    if (!wide) return base::Unexpected(wide.error());
    append_utf16_bytes(raw.bytes, *wide);
    append_utf16_bytes(raw.bytes, std::u16string_view(u"\0", 1));
  } else if (const auto* multi = std::get_if<RegMultiSz>(&value)) {
    for (const std::string& item : multi->items) {
      if (item.empty()) {
        return base::Unexpected(invalid_value("REG_MULTI_SZ items cannot be empty"));
      }
      auto wide = registry_text(item);
      if (!wide) return base::Unexpected(wide.error());
      append_utf16_bytes(raw.bytes, *wide);
      append_utf16_bytes(raw.bytes, std::u16string_view(u"\0", 1));
    }
    append_utf16_bytes(raw.bytes, std::u16string_view(u"\0", 1));
  } else if (const auto* dword = std::get_if<RegDword>(&value)) {
    raw.bytes = little_endian(dword->value);
  } else if (const auto* qword = std::get_if<RegQword>(&value)) {
    raw.bytes = little_endian(qword->value);
  } else if (const auto* binary = std::get_if<RegBinary>(&value)) {
    raw.bytes = binary->bytes;
  } else if (const auto* none = std::get_if<RegNone>(&value)) {
    raw.bytes = none->bytes;
  } else {
    raw.bytes = std::get<RegOther>(value).bytes;
  }
  return raw;
}

RegistryValue decode_registry_value(std::uint32_t type, const std::vector<std::uint8_t>& bytes) {
  switch (type) {
    case kRegNone:
      return RegNone{bytes};
    case kRegSz:
      return RegSz{text_to_first_nul(bytes)};
    case kRegExpandSz:
      return RegExpandSz{text_to_first_nul(bytes)};
    case kRegMultiSz:
      return RegMultiSz{multi_sz_items(bytes)};
    case kRegBinary:
      return RegBinary{bytes};
    case kRegDword:
      if (bytes.size() == 4) return RegDword{from_little_endian<std::uint32_t>(bytes)};
      break;
    case kRegQword:
      if (bytes.size() == 8) return RegQword{from_little_endian<std::uint64_t>(bytes)};
      break;
    default:
      break;
  }
  return RegOther{type, bytes};
}

base::Result<std::vector<NamedRegistryValue>, WindowsError> RegKey::values() const {
  auto names = value_names();
  if (!names) return base::Unexpected(names.error());
  std::vector<NamedRegistryValue> values;
  values.reserve(names->size());
  for (std::string& name : *names) {
    auto value = get_value(name);
    if (!value) {
      if (value.error().win32_code() == kErrorFileNotFound) continue;
      return base::Unexpected(value.error());
    }
    values.push_back({std::move(name), std::move(*value)});
  }
  return values;
}

base::Result<RegistryValue, WindowsError> read_registry_value(Registry& registry, RegistryRoot root,
                                                              std::string_view path,
                                                              std::string_view name,
                                                              RegistryView view) {
  auto key = registry.open_key(root, path, RegistryAccess::read, view);
  if (!key) return base::Unexpected(key.error());
  return key->get_value(name);
}

base::Result<void, WindowsError> write_registry_value(Registry& registry, RegistryRoot root,
                                                      std::string_view path, std::string_view name,
                                                      const RegistryValue& value,
                                                      RegistryView view) {
  auto key = registry.create_key(root, path, view);
  if (!key) return base::Unexpected(key.error());
  return key->set_value(name, value);
}

}  // namespace pelmor::windows
