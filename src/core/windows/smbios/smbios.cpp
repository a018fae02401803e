/*
 * Splits a raw SMBIOS payload into structures and reads numbers and strings out of them by offset.
 * The walk checks each structure's bounds before storing spans over its formatted bytes and its
 * strings; these spans point into the caller's buffer, which must outlive them. On top of the
 * walk, a search picks a processor socket name, first within one payload and then across the
 * firmware's tables. Failures of the walk or of a table read are returned as errors, whereas
 * absent fields and strings become empty values.
 */
#include "core/windows/smbios/smbios.hpp"

#include <algorithm>

#include "core/base/utf.hpp"

namespace pelmor::windows::smbios {
namespace {

using base::Unexpected;

WindowsError walk_error(std::string message) { return WindowsError(kEFail, std::move(message)); }

bool is_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string trimmed(std::string text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_space(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && is_space(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

}  // namespace

std::optional<std::uint8_t> SmbiosStructure::byte_at(std::size_t offset) const {
  if (offset >= formatted.size()) return std::nullopt;
  return formatted[offset];
}

std::optional<std::uint16_t> SmbiosStructure::word_at(std::size_t offset) const {
  // Subtracting from the size rather than adding to the offset avoids overflow for huge offsets;
  // the size test first keeps the subtraction from wrapping.
  if (formatted.size() < 2 || offset > formatted.size() - 2) return std::nullopt;
  return static_cast<std::uint16_t>(formatted[offset] | (formatted[offset + 1] << 8));
}

std::optional<std::uint32_t> SmbiosStructure::dword_at(std::size_t offset) const {
  if (formatted.size() < 4 || offset > formatted.size() - 4) return std::nullopt;
  std::uint32_t value = 0;
  // Assembled byte by byte as little-endian, so the offset needs no alignment: 00 80 00 00 gives
  // 32768.
  for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t{formatted[offset + i]} << (8 * i);
  return value;
}

base::Result<std::vector<SmbiosStructure>, WindowsError> smbios_structures(
    std::span<const std::uint8_t> raw) {
  const std::uint64_t n = raw.size();
  if (n < 8) return Unexpected(walk_error("Raw SMBIOS payload was shorter than the 8-byte header"));
  std::uint64_t declared = 0;
  for (std::size_t i = 0; i < 4; ++i) declared |= std::uint64_t{raw[4 + i]} << (8 * i);
  // The declared length is held in 64 bits, so adding 8 cannot wrap. Bytes beyond it are ignored.
  if (n < declared + 8) return Unexpected(walk_error("Raw SMBIOS payload was truncated"));
  const std::span<const std::uint8_t> data = raw.subspan(8, static_cast<std::size_t>(declared));
  const std::uint64_t total = data.size();
  std::vector<SmbiosStructure> structures;
  // Too small for even one structure header: a valid table with no structures, not an error.
  if (total < 4) return structures;

  // At the top of each pass p + 4 <= total holds, which makes the type and length reads below
  // valid.
  std::uint64_t p = 0;
  for (;;) {
    const std::uint8_t type = data[p];
    if (type == kEndOfTable) break;
    const std::uint8_t length = data[p + 1];
    // The length counts the four header bytes, so a smaller one cannot be right.
    if (length < 4) {
      return Unexpected(walk_error("SMBIOS structure " + std::to_string(type) +
                                   " had an invalid length"));
    }
    if (p + length > total) {
      return Unexpected(walk_error("SMBIOS structure " + std::to_string(type) +
                                   " exceeded the table bounds"));
    }
    const std::uint64_t s = p + length;
    const auto missing = [] {
      return walk_error("SMBIOS structure was missing the terminating double-null string list");
    };
    if (s + 1 >= total) return Unexpected(missing());
    std::optional<std::uint64_t> found;
    // Looks for the first pair of zero bytes after the formatted part. A pair right at the start
    // gives found = 0, a structure without strings.
    for (std::uint64_t i = 0; s + i + 1 < total; ++i) {
      if (data[s + i] == 0 && data[s + i + 1] == 0) {
        found = i;
        break;
      }
    }
    if (!found) return Unexpected(missing());
    structures.push_back(SmbiosStructure{
        type, length, data.subspan(static_cast<std::size_t>(p), length),
        data.subspan(static_cast<std::size_t>(s), static_cast<std::size_t>(*found))});
    // Steps over the strings and the two zeros: with s = 40 and found = 10, the next structure
    // begins at 52.
    p = s + *found + 2;
    if (p + 4 > total) break;
  }
  return structures;
}

// Strings are numbered from 1, and 0 means none. An index past the last string gives empty text.
std::string smbios_string(std::span<const std::uint8_t> strings, std::uint8_t index) {
  if (index == 0) return {};
  std::uint8_t number = 0;
  std::size_t start = 0;
  // Runs one step past the end because the last string's zero is not in the span. For "A", 0, "B"
  // the string 2 is completed at i = 3, the size.
  for (std::size_t i = 0; i <= strings.size(); ++i) {
    if (i < strings.size() && strings[i] != 0) continue;
    if (i > start) {
      ++number;
      if (number == index) {
        const std::string_view piece(reinterpret_cast<const char*>(strings.data() + start),
                                     i - start);
        return trimmed(base::utf8_lossy(piece));
      }
    }
    start = i + 1;
  }
  return {};
}

std::string structure_string(const SmbiosStructure& structure, std::size_t offset) {
  const auto index = structure.byte_at(offset);
  if (!index) return {};
  return smbios_string(structure.strings, *index);
}

std::vector<std::uint32_t> smbios_table_ids_from(std::span<const std::uint8_t> list) {
  std::vector<std::uint32_t> ids;
  // An empty list or one that is not made of whole 4-byte identifiers falls back to table 0.
  if (list.empty() || list.size() % 4 != 0) return {0};
  for (std::size_t at = 0; at + 4 <= list.size(); at += 4) {
    std::uint32_t id = 0;
    for (std::size_t i = 0; i < 4; ++i) id |= std::uint32_t{list[at + i]} << (8 * i);
    ids.push_back(id);
  }
  return ids;
}

std::vector<std::uint32_t> smbios_table_ids(FirmwareTables& tables) {
  auto list = tables.smbios_table_list();
  // A failed listing is not reported here; table 0 is tried instead, and a failure to read it
  // surfaces in the caller.
  if (!list) return {0};
  return smbios_table_ids_from(*list);
}

// Returns the first named socket, or with `require_populated` the first populated one. If none is
// populated, the first named socket is still returned; an empty optional means that no processor
// structure had a name.
base::Result<std::optional<std::string>, WindowsError> find_processor_socket(
    std::span<const std::uint8_t> raw, bool require_populated) {
  auto structures = smbios_structures(raw);
  if (!structures) return Unexpected(std::move(structures.error()));
  std::optional<std::string> fallback;
  for (const SmbiosStructure& structure : *structures) {
    if (structure.structure_type != kProcessorInformation) continue;
    std::string socket = structure.length > 4 ? structure_string(structure, 4) : std::string();
    if (socket.empty()) continue;
    if (!require_populated) return std::optional<std::string>(std::move(socket));
    bool populated = false;
    // Longer structures carry a status byte whose bit 0x40 decides. Shorter ones without it count
    // as populated when the string at 0x10 is not empty.
    if (structure.length >= 25) {
      populated = (*structure.byte_at(0x18) & 0x40) != 0;
    } else if (structure.length >= 17) {
      populated = !structure_string(structure, 0x10).empty();
    }
    if (populated) return std::optional<std::string>(std::move(socket));
    if (!fallback) fallback = std::move(socket);
  }
  return fallback;
}

// Tables are tried in order and the first that yields a socket answers the call. Any read or walk
// error ends it at once.
base::Result<std::optional<std::string>, WindowsError> read_processor_socket(
    FirmwareTables& tables) {
  std::optional<std::string> fallback;
  for (std::uint32_t id : smbios_table_ids(tables)) {
    auto raw = tables.smbios_table(id);
    if (!raw) return Unexpected(std::move(raw.error()));
    auto populated = find_processor_socket(*raw, true);
    if (!populated) return Unexpected(std::move(populated.error()));
    if (*populated) return populated;
    if (!fallback) {
      auto any = find_processor_socket(*raw, false);
      if (!any) return Unexpected(std::move(any.error()));
      fallback = std::move(*any);
    }
  }
  return fallback;
}

}  // namespace pelmor::windows::smbios
