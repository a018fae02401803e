#pragma once

#include <cstdint>
#include <vector>

#include "core/base/result.hpp"
#include "core/windows/windows_error.hpp"

namespace pelmor::windows {

// The 'RSMB' firmware table provider, as the 32-bit value Windows takes.
inline constexpr std::uint32_t kSmbiosProvider = 0x52534D42;

// The raw SMBIOS tables the firmware hands to Windows. Both calls hand back bytes exactly as
// Windows filled them; nothing here reads inside them (see smbios.hpp).
class FirmwareTables {
 public:
  virtual ~FirmwareTables() = default;

  // EnumSystemFirmwareTables('RSMB'): the packed identifier list, min(probed, returned) bytes,
  // whatever its length. A probe of 0 bytes gives an empty list.
  virtual base::Result<std::vector<std::uint8_t>, WindowsError> smbios_table_list() = 0;
  // GetSystemFirmwareTable('RSMB', id): the raw table (the 8-byte header and the structures),
  // min(probed, returned) bytes; a call that returns 0 is the last error.
  virtual base::Result<std::vector<std::uint8_t>, WindowsError> smbios_table(std::uint32_t id) = 0;
};

}  // namespace pelmor::windows
