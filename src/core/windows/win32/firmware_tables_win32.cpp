#include <windows.h>

#include <algorithm>
#include <vector>

#include "core/windows/win32/wide.hpp"
#include "core/windows/win32/win32_facilities.hpp"

namespace pelmor::windows::win32 {
namespace {

using base::Unexpected;

class Win32FirmwareTables final : public FirmwareTables {
 public:
  base::Result<std::vector<std::uint8_t>, WindowsError> smbios_table_list() override {
    const UINT size = EnumSystemFirmwareTables(kSmbiosProvider, nullptr, 0);
    if (size == 0) return std::vector<std::uint8_t>{};
    std::vector<std::uint8_t> bytes(size, 0);
    const UINT returned = EnumSystemFirmwareTables(kSmbiosProvider, bytes.data(), size);
    if (returned == 0) return Unexpected(last_error());
    bytes.resize(std::min(size, returned));
    return bytes;
  }

  base::Result<std::vector<std::uint8_t>, WindowsError> smbios_table(std::uint32_t id) override {
    const UINT size = GetSystemFirmwareTable(kSmbiosProvider, id, nullptr, 0);
    if (size == 0) return Unexpected(last_error());
    std::vector<std::uint8_t> bytes(size, 0);
    const UINT returned = GetSystemFirmwareTable(kSmbiosProvider, id, bytes.data(), size);
    if (returned == 0) return Unexpected(last_error());
    bytes.resize(std::min(size, returned));
    return bytes;
  }
};

}  // namespace

std::unique_ptr<FirmwareTables> make_firmware_tables() {
  return std::make_unique<Win32FirmwareTables>();
}

}  // namespace pelmor::windows::win32
