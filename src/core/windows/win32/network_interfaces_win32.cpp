// The row and table types come with the IPv6 definitions: winsock2.h and ws2ipdef.h go first.
// clang-format off
#include <winsock2.h>
#include <ws2ipdef.h>
#include <windows.h>
#include <iphlpapi.h>
// clang-format on

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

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

  AdapterAddresses adapter_addresses(std::uint32_t family, std::uint32_t flags) override {
    AdapterAddresses answer;
    ULONG size = 0;
    ULONG code = GetAdaptersAddresses(family, flags, nullptr, nullptr, &size);
    if (code != ERROR_SUCCESS && code != ERROR_BUFFER_OVERFLOW) {
      answer.status = code;
      return answer;
    }
    // 16-byte units keep the structures in the buffer aligned.
    const std::size_t units = (std::max<ULONG>(size, 1) + 15) / 16;
    std::vector<std::max_align_t> buffer(units * 16 / sizeof(std::max_align_t) + 1);
    size = static_cast<ULONG>(units * 16);
    auto* first = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
    code = GetAdaptersAddresses(family, flags, nullptr, first, &size);
    answer.status = code;
    if (code != ERROR_SUCCESS) return answer;
    for (const IP_ADAPTER_ADDRESSES* adapter = first; adapter; adapter = adapter->Next) {
      AdapterAddressEntry entry;
      entry.luid = adapter->Luid.Value;
      entry.oper_status = static_cast<std::uint32_t>(adapter->OperStatus);
      entry.if_type = adapter->IfType;
      entry.physical_address_length = adapter->PhysicalAddressLength;
      for (const IP_ADAPTER_DNS_SERVER_ADDRESS* dns = adapter->FirstDnsServerAddress; dns;
           dns = dns->Next) {
        const SOCKADDR* socket_address = dns->Address.lpSockaddr;
        if (!socket_address) continue;
        DnsServerAddress server;
        server.family = socket_address->sa_family;
        if (server.family == AF_INET &&
            dns->Address.iSockaddrLength >= static_cast<INT>(sizeof(sockaddr_in))) {
          const auto* v4 = reinterpret_cast<const sockaddr_in*>(socket_address);
          std::memcpy(server.bytes.data(), &v4->sin_addr, 4);
        } else if (server.family == AF_INET6 &&
                   dns->Address.iSockaddrLength >= static_cast<INT>(sizeof(sockaddr_in6))) {
          const auto* v6 = reinterpret_cast<const sockaddr_in6*>(socket_address);
          std::memcpy(server.bytes.data(), &v6->sin6_addr, 16);
        }
        entry.dns_servers.push_back(server);
      }
      answer.adapters.push_back(std::move(entry));
    }
    return answer;
  }
};

}  // namespace

std::unique_ptr<NetworkInterfaces> make_network_interfaces() {
  return std::make_unique<Win32NetworkInterfaces>();
}

}  // namespace pelmor::windows::win32
