#include "features/uninstaller/applications/software/registry/reader.hpp"

#include <limits>

#include "core/base/unicode.hpp"
#include "core/system/registry_values.hpp"
#include "features/uninstaller/applications/software/registry/paths.hpp"
#include "features/uninstaller/applications/uninstall_string.hpp"

namespace pelmor::uninstaller {
namespace {

std::uint32_t reader_dword_of(const std::vector<std::uint8_t>& bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
         (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

bool reader_flag(const std::optional<std::string>& text) { return text && *text == "1"; }

std::optional<std::string> reader_non_blank(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  std::string trimmed(base::trim_white_space(*text));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

}  // namespace

base::Result<std::optional<std::string>, std::string> read_registry_text(const windows::RegKey& key,
                                                                         std::string_view name) {
  auto raw = core::query_registry_value(key, name);
  if (!raw) return base::Unexpected(raw.error().display());
  if (!*raw) return std::optional<std::string>();
  const windows::RawRegistryValue& value = **raw;
  switch (value.type) {
    case windows::kRegSz:
    case windows::kRegExpandSz: {
      auto text = core::decode_registry_utf16(value.bytes);
      if (!text) return base::Unexpected(text.error().message());
      return std::optional<std::string>(std::move(*text));
    }
    case windows::kRegDword:
      if (value.bytes.size() < 4) {
        return base::Unexpected("Registry value '" + std::string(name) + "' is not a DWORD");
      }
      return std::optional<std::string>(std::to_string(reader_dword_of(value.bytes)));
    case windows::kRegMultiSz:
      if (value.bytes.size() % 2 != 0) {
        return base::Unexpected(std::string("MULTI_SZ payload had an odd byte length"));
      }
      return std::optional<std::string>();
    default:
      return std::optional<std::string>();
  }
}

base::Result<std::optional<std::string>, std::string> find_registry_text_by_prefix(
    const windows::RegKey& key, std::string_view name, windows::Environment& environment) {
  auto names = key.value_names();
  if (!names) return base::Unexpected(names.error().display());
  const std::string wanted = base::ascii_lowered(name);
  for (const std::string& value_name : *names) {
    if (!base::ascii_lowered(value_name).starts_with(wanted)) continue;
    auto raw = core::query_registry_value(key, value_name);
    if (!raw) return base::Unexpected(raw.error().display());
    if (!*raw) continue;
    const windows::RawRegistryValue& value = **raw;
    std::string text;
    if (value.type == windows::kRegSz || value.type == windows::kRegExpandSz) {
      auto decoded = core::decode_registry_utf16(value.bytes);
      if (!decoded) return base::Unexpected(decoded.error().message());
      text = std::string(base::trim_white_space(*decoded));
      if (!text.empty() && value.type == windows::kRegExpandSz) {
        auto expanded = windows::expand_environment_strings(environment, text);
        if (expanded) text = std::move(*expanded);
      }
    } else if (value.type == windows::kRegDword) {
      if (value.bytes.size() < 4) {
        return base::Unexpected(std::string("REG_DWORD registry value shorter than 4 bytes"));
      }
      text = std::to_string(reader_dword_of(value.bytes));
    } else {
      continue;
    }
    if (!text.empty()) return std::optional<std::string>(std::move(text));
  }
  return std::optional<std::string>();
}

std::optional<std::uint64_t> parse_estimated_size(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (number > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    number = number * 10 + digit;
  }
  return number;
}

base::Result<std::optional<std::uint64_t>, std::string> read_estimated_size(
    const windows::RegKey& key) {
  auto text = read_registry_text(key, "EstimatedSize");
  if (!text) return base::Unexpected(std::move(text.error()));
  if (!*text) return std::optional<std::uint64_t>();
  auto kibibytes = parse_estimated_size(**text);
  if (!kibibytes) return std::optional<std::uint64_t>();
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  if (*kibibytes > kMax / 1024) return std::optional<std::uint64_t>(kMax);
  return std::optional<std::uint64_t>(*kibibytes * 1024);
}

base::Result<std::optional<UninstallRegistryEntry>, std::string> read_uninstall_entry(
    const windows::RegKey& key, std::string_view subkey_name, std::string_view identity,
    windows::Environment& environment, windows::FileSystem& files) {
  UninstallEntryValues values;
  // Every value is read, also when an earlier one already rules the entry out: a broken value
  // anywhere skips the subkey.
  auto display_name = read_registry_text(key, "DisplayName");
  if (!display_name) return base::Unexpected(std::move(display_name.error()));
  values.display_name = reader_non_blank(std::move(*display_name));

  auto uninstall = read_registry_text(key, "UninstallString");
  if (!uninstall) return base::Unexpected(std::move(uninstall.error()));
  auto quiet = read_registry_text(key, "QuietUninstallString");
  if (!quiet) return base::Unexpected(std::move(quiet.error()));
  values.uninstall_string = reader_non_blank(std::move(*uninstall));
  if (!values.uninstall_string) values.uninstall_string = reader_non_blank(std::move(*quiet));
  if (!values.uninstall_string) {
    auto prefixed = find_registry_text_by_prefix(key, "UninstallString", environment);
    if (!prefixed) return base::Unexpected(std::move(prefixed.error()));
    values.uninstall_string = reader_non_blank(std::move(*prefixed));
  }
  if (!values.uninstall_string) {
    auto prefixed = find_registry_text_by_prefix(key, "QuietUninstallString", environment);
    if (!prefixed) return base::Unexpected(std::move(prefixed.error()));
    values.uninstall_string = reader_non_blank(std::move(*prefixed));
  }

  bool* flags[] = {&values.system_component, &values.no_remove, &values.windows_installer};
  std::string_view flag_names[] = {"SystemComponent", "NoRemove", "WindowsInstaller"};
  for (std::size_t i = 0; i < 3; ++i) {
    auto flag = read_registry_text(key, flag_names[i]);
    if (!flag) return base::Unexpected(std::move(flag.error()));
    *flags[i] = reader_flag(*flag);
  }
  std::optional<std::string>* texts[] = {&values.display_icon, &values.install_location};
  std::string_view text_names[] = {"DisplayIcon", "InstallLocation"};
  for (std::size_t i = 0; i < 2; ++i) {
    auto text = read_registry_text(key, text_names[i]);
    if (!text) return base::Unexpected(std::move(text.error()));
    *texts[i] = std::move(*text);
  }
  auto size = read_estimated_size(key);
  if (!size) return base::Unexpected(std::move(size.error()));
  values.estimated_size = *size;
  std::optional<std::string>* later[] = {&values.publisher, &values.version, &values.install_date};
  std::string_view later_names[] = {"Publisher", "DisplayVersion", "InstallDate"};
  for (std::size_t i = 0; i < 3; ++i) {
    auto text = read_registry_text(key, later_names[i]);
    if (!text) return base::Unexpected(std::move(text.error()));
    *later[i] = std::move(*text);
  }
  return build_uninstall_entry(std::move(values), subkey_name, identity, environment, files);
}

std::optional<UninstallRegistryEntry> build_uninstall_entry(UninstallEntryValues values,
                                                            std::string_view subkey_name,
                                                            std::string_view identity,
                                                            windows::Environment& environment,
                                                            windows::FileSystem& files) {
  if (!values.display_name || !values.uninstall_string) return std::nullopt;
  UninstallRegistryEntry entry;
  entry.id = std::string(identity);
  entry.name = std::move(*values.display_name);
  entry.uninstall_string = std::move(*values.uninstall_string);
  entry.installer_kind = detect_installer_kind(environment, files, entry.uninstall_string,
                                               values.windows_installer);
  if (entry.installer_kind == InstallerKind::kWindowsInstaller) {
    entry.product_code = extract_product_code(subkey_name);
    if (!entry.product_code) entry.product_code = extract_product_code(entry.uninstall_string);
  }
  entry.display_icon = values.display_icon.value_or("");
  entry.install_location = values.install_location.value_or("");
  entry.publisher = values.publisher.value_or("");
  entry.version = values.version.value_or("");
  entry.install_date = values.install_date.value_or("");
  entry.estimated_size = values.estimated_size;
  entry.system_component = values.system_component;
  entry.no_remove = values.no_remove;
  return entry;
}

}  // namespace pelmor::uninstaller
