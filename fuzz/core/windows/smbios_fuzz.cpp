// Any bytes as a raw SMBIOS table. The walk must read nothing past the buffer (handed over at
// exactly its size, so AddressSanitizer sees an overread), and what it yields must hold: every
// structure inside the table's declared data, at least 4 bytes long, its string area ending
// before the data does; every memory device decodes from it and every string lookup stays inside.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>

#include "core/windows/smbios/memory_devices.hpp"
#include "core/windows/smbios/smbios.hpp"

namespace {

void fail(const char* what) {
  std::fprintf(stderr, "smbios_fuzz: %s\n", what);
  std::abort();
}

bool inside(std::span<const std::uint8_t> part, const std::uint8_t* begin, const std::uint8_t* end) {
  return part.empty() || (part.data() >= begin && part.data() + part.size() <= end);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace smbios = pelmor::windows::smbios;
  const auto exact = std::make_unique<std::uint8_t[]>(size == 0 ? 1 : size);
  for (std::size_t i = 0; i < size; ++i) exact[i] = data[i];
  const std::span<const std::uint8_t> raw(exact.get(), size);
  auto walked = smbios::smbios_structures(raw);
  if (!walked) return 0;
  if (size < 8) fail("a walk of a table shorter than its header");
  std::uint64_t declared = 0;
  for (int i = 0; i < 4; ++i) declared |= std::uint64_t{raw[4 + i]} << (8 * i);
  const std::uint8_t* begin = exact.get() + 8;
  const std::uint8_t* end = begin + declared;
  for (const smbios::SmbiosStructure& structure : *walked) {
    if (structure.length < 4 || structure.formatted.size() != structure.length) {
      fail("a structure shorter than its header");
    }
    if (structure.structure_type == smbios::kEndOfTable) fail("the end-of-table structure yielded");
    if (!inside(structure.formatted, begin, end) || !inside(structure.strings, begin, end)) {
      fail("a structure outside the table");
    }
    if (structure.strings.data() + structure.strings.size() + 2 > end && !structure.strings.empty()) {
      fail("a string area without its double NUL");
    }
    for (int index = 0; index < 256; index += 37) {
      (void)smbios::smbios_string(structure.strings, static_cast<std::uint8_t>(index));
    }
    if (structure.structure_type == smbios::kMemoryDevice) {
      const smbios::SmbiosMemoryDevice device = smbios::decode_memory_device(structure);
      if (structure.length < 14 && (device.capacity_bytes != 0 || device.raw_size != 0)) {
        fail("a capacity from a structure too short for it");
      }
    }
  }
  (void)smbios::find_processor_socket(raw, true);
  (void)smbios::find_processor_socket(raw, false);
  return 0;
}
