#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "core/windows/firmware_tables.hpp"
#include "core/windows/windows_error.hpp"

// The raw SMBIOS tables: the walk over their structures and the strings of a structure. The
// bytes come from the firmware and are not trusted: every length is checked in 64 bits before
// anything is read, and nothing is read past a structure or the table.
namespace pelmor::windows::smbios {

inline constexpr std::uint8_t kProcessorInformation = 4;
inline constexpr std::uint8_t kMemoryDevice = 17;
inline constexpr std::uint8_t kEndOfTable = 127;

// One structure of a walk, as views into the raw buffer it came from (which must outlive it).
struct SmbiosStructure {
  std::uint8_t structure_type = 0;
  std::uint8_t length = 0;
  // The formatted area, header included: `length` bytes.
  std::span<const std::uint8_t> formatted;
  // The string area up to, not including, the terminating pair of NULs; empty without strings.
  std::span<const std::uint8_t> strings;

  // The byte at `offset` of the formatted area, when the structure is long enough.
  std::optional<std::uint8_t> byte_at(std::size_t offset) const;
  std::optional<std::uint16_t> word_at(std::size_t offset) const;
  std::optional<std::uint32_t> dword_at(std::size_t offset) const;
};

// The structures of a raw table (the 8-byte header, then `Length` bytes of structures), in table
// order up to the end-of-table structure or the end of the data. The first malformed structure
// fails the whole walk with E_FAIL and one of the walk's messages.
base::Result<std::vector<SmbiosStructure>, WindowsError> smbios_structures(
    std::span<const std::uint8_t> raw);

// String number `index` (from 1) of a string area, decoded as UTF-8 with U+FFFD for invalid
// sequences and trimmed; empty for 0 or a string that does not exist. Empty pieces between NULs
// are not counted.
std::string smbios_string(std::span<const std::uint8_t> strings, std::uint8_t index);

// The string whose number stands at `offset` of the structure; empty when the structure is too
// short for it.
std::string structure_string(const SmbiosStructure& structure, std::size_t offset);

// The identifiers of the SMBIOS tables; a list that is empty, cannot be read or is not a whole
// number of 4-byte identifiers is the single identifier 0.
std::vector<std::uint32_t> smbios_table_ids(FirmwareTables& tables);
std::vector<std::uint32_t> smbios_table_ids_from(std::span<const std::uint8_t> list);

// The processor socket designation of one raw table: the first populated processor's when
// `require_populated`, else (or when none is populated) the first non-empty one.
base::Result<std::optional<std::string>, WindowsError> find_processor_socket(
    std::span<const std::uint8_t> raw, bool require_populated);

// The socket designation over all tables: the first table with a populated processor answers;
// otherwise the first table's first non-empty designation. A read or walk failure fails.
base::Result<std::optional<std::string>, WindowsError> read_processor_socket(
    FirmwareTables& tables);

}  // namespace pelmor::windows::smbios
