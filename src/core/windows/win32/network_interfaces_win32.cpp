// The row and table types come with the IPv6 definitions: winsock2.h and ws2ipdef.h go first.
// clang-format off
#include <winsock2.h>
#include <ws2ipdef.h>
#include <windows.h>
#include <iphlpapi.h>
// clang-format on

#include <algorithm>
#include <cstring>

#include "core/windows/win32/win32_facilities.hpp"

namespace pelmor::windows::win32 {
namespace {

class Win32NetworkInterfaces final : public NetworkInterfaces {
 public:
  InterfaceTable if_table() override {
    InterfaceTable table;
    PMIB_IF_TABLE2 raw = nullptr;
    table.status = static_cast<std::uint32_t>(GetIfTable2(&raw));
    if (table.status != NO_ERROR) return table;
    if (raw == nullptr) {
      table.null_table = true;
      return table;
    }
    table.rows.reserve(raw->NumEntries);
    for (ULONG i = 0; i < raw->NumEntries; ++i) {
      const MIB_IF_ROW2& source = raw->Table[i];
      InterfaceRow row;
      row.luid = source.InterfaceLuid.Value;
      row.index = source.InterfaceIndex;
      row.guid_data1 = source.InterfaceGuid.Data1;
      row.guid_data2 = source.InterfaceGuid.Data2;
      row.guid_data3 = source.InterfaceGuid.Data3;
      std::memcpy(row.guid_data4.data(), source.InterfaceGuid.Data4, 8);
      static_assert(sizeof(source.Alias) == sizeof(row.alias));
      static_assert(sizeof(source.Description) == sizeof(row.description));
      std::memcpy(row.alias.data(), source.Alias, sizeof(row.alias));
      std::memcpy(row.description.data(), source.Description, sizeof(row.description));
      row.physical_address_length = source.PhysicalAddressLength;
      std::memcpy(row.physical_address.data(), source.PhysicalAddress,
                  std::min(sizeof(source.PhysicalAddress), row.physical_address.size()));
      row.type = source.Type;
      row.oper_status = static_cast<std::uint32_t>(source.OperStatus);
      std::memcpy(&row.flags, &source.InterfaceAndOperStatusFlags, 1);
      row.counters = {source.InOctets,     source.OutOctets,    source.InUcastPkts,
                      source.InNUcastPkts, source.OutUcastPkts, source.OutNUcastPkts};
      table.rows.push_back(row);
    }
    FreeMibTable(raw);
    return table;
  }
};

}  // namespace

std::unique_ptr<NetworkInterfaces> make_network_interfaces() {
  return std::make_unique<Win32NetworkInterfaces>();
}

}  // namespace pelmor::windows::win32
