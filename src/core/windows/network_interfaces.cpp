#include "core/windows/network_interfaces.hpp"

#include "core/log/format.hpp"
namespace pelmor::windows {

std::string interface_guid_text(const InterfaceRow& row) {
  const auto& d = row.guid_data4;
  return fmt::format("{{{:08X}-{:04X}-{:04X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}}}",
                     row.guid_data1, row.guid_data2, row.guid_data3, d[0], d[1], d[2], d[3], d[4],
                     d[5], d[6], d[7]);
}

}  // namespace pelmor::windows
