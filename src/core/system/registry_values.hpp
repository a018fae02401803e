#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/windows/machine.hpp"
#include "core/windows/registry.hpp"
#include "core/windows/windows_error.hpp"

// Stateless readers of single registry values for the hardware probes and the features beside them:
// each gives an error, nothing (the value does not exist) or the value. They never cache, retry
// or write.
namespace pelmor::core {

// The value's type and stored bytes; nothing for error 2 or 3.
base::Result<std::optional<windows::RawRegistryValue>, windows::WindowsError> query_registry_value(
    const windows::RegKey& key, std::string_view name);

// A string payload as text, up to its first NUL (or its end), unpaired surrogates as U+FFFD.
// An odd byte count is E_FAIL "UTF-16 payload had an odd byte length".
base::Result<std::string, windows::WindowsError> decode_registry_utf16(
    std::span<const std::uint8_t> bytes);

// A REG_SZ, or a REG_EXPAND_SZ with its variables expanded (unexpanded when expansion fails);
// any other type is E_FAIL "Registry value '{name}' is not a string value".
base::Result<std::optional<std::string>, windows::WindowsError> read_registry_string(
    const windows::RegKey& key, std::string_view name, windows::Environment& environment);

// A REG_DWORD of at least four bytes; fewer is E_FAIL "Invalid DWORD registry payload", another
// type E_FAIL "Registry value '{name}' is not a DWORD".
base::Result<std::optional<std::uint32_t>, windows::WindowsError> read_registry_dword(
    const windows::RegKey& key, std::string_view name);

// Opens an existing key for reading (KEY_READ, never created): nothing when it is missing (2, 3).
base::Result<std::optional<windows::RegKey>, windows::WindowsError> open_registry_key_for_read(
    windows::Registry& registry, windows::RegistryRoot root, std::string_view path);

// Opens an existing key with the facility's write access, never creating it: nothing when it is
// missing (2, 3) or when its access list refuses us (5), so a caller without the rights skips it.
base::Result<std::optional<windows::RegKey>, windows::WindowsError> open_registry_key_for_write(
    windows::Registry& registry, windows::RegistryRoot root, std::string_view path);

// One DWORD by key path: nothing when the key or the value is missing, otherwise as
// read_registry_dword.
base::Result<std::optional<std::uint32_t>, windows::WindowsError> read_optional_registry_dword(
    windows::Registry& registry, windows::RegistryRoot root, std::string_view path,
    std::string_view name);

// Deletes a value; one that is already gone (2, 3) counts as deleted.
base::Result<void, windows::WindowsError> delete_registry_value_if_present(
    const windows::RegKey& key, std::string_view name);

// Deletes a key with everything below it; a key that is already gone (2, 3) counts as deleted.
base::Result<void, windows::WindowsError> delete_registry_tree(windows::Registry& registry,
                                                               windows::RegistryRoot root,
                                                               std::string_view path);

// The names of a key's subkeys in the registry's order; a missing key is an error (2).
base::Result<std::vector<std::string>, windows::WindowsError> list_registry_subkeys(
    windows::Registry& registry, windows::RegistryRoot root, std::string_view path);

// Opens `subkey` under the predefined root `hive` (a root handle value) for reading, reads one
// string value and closes the key, logging at DEBUG how long that took unless it failed.
base::Result<std::optional<std::string>, windows::WindowsError> read_registry_string_at(
    windows::Machine& machine, std::uint64_t hive, std::string_view subkey, std::string_view name);

// "1.5ms", "820µs", "2s": a duration in its largest whole unit, decimals without trailing zeros.
std::string format_elapsed(std::chrono::nanoseconds elapsed);

}  // namespace pelmor::core
