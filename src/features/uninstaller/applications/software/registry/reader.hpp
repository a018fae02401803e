#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/windows/environment.hpp"
#include "core/windows/file_system.hpp"
#include "core/windows/registry.hpp"
#include "features/uninstaller/applications/software/model.hpp"

// One uninstall subkey read into its raw entry.
namespace pelmor::uninstaller {

// A value as text: REG_SZ and REG_EXPAND_SZ as stored (unexpanded), REG_DWORD as its unsigned
// decimal number, every other type and a missing value as nothing. A REG_DWORD shorter than four
// bytes, an odd-length string or REG_MULTI_SZ payload, and any other failed read are errors.
base::Result<std::optional<std::string>, std::string> read_registry_text(const windows::RegKey& key,
                                                                         std::string_view name);
// The first non-empty text of a value whose name begins with `name` (ASCII case ignored), in the
// key's value order; REG_EXPAND_SZ expanded.
base::Result<std::optional<std::string>, std::string> find_registry_text_by_prefix(
    const windows::RegKey& key, std::string_view name, windows::Environment& environment);
// EstimatedSize (kibibytes) in bytes, saturating; nothing when absent or not a plain number.
base::Result<std::optional<std::uint64_t>, std::string> read_estimated_size(
    const windows::RegKey& key);
// Parses "+5" or "2048" (ASCII digits only, within 64 bits).
std::optional<std::uint64_t> parse_estimated_size(std::string_view text);

// The eleven values read in their fixed order, then built into an entry; nothing when the name or
// the uninstall command is missing or blank.
struct UninstallEntryValues {
  std::optional<std::string> display_name;
  std::optional<std::string> uninstall_string;
  bool system_component = false;
  bool no_remove = false;
  bool windows_installer = false;
  std::optional<std::string> display_icon;
  std::optional<std::string> install_location;
  std::optional<std::uint64_t> estimated_size;
  std::optional<std::string> publisher;
  std::optional<std::string> version;
  std::optional<std::string> install_date;
};

base::Result<std::optional<UninstallRegistryEntry>, std::string> read_uninstall_entry(
    const windows::RegKey& key, std::string_view subkey_name, std::string_view identity,
    windows::Environment& environment, windows::FileSystem& files);

std::optional<UninstallRegistryEntry> build_uninstall_entry(UninstallEntryValues values,
                                                            std::string_view subkey_name,
                                                            std::string_view identity,
                                                            windows::Environment& environment,
                                                            windows::FileSystem& files);

}  // namespace pelmor::uninstaller
