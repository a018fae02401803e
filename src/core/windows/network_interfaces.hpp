#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace pelmor::windows {

// The traffic counters of one MIB_IF_ROW2.
struct InterfaceCounters {
  std::uint64_t in_octets = 0;
  std::uint64_t out_octets = 0;
  std::uint64_t in_ucast_pkts = 0;
  std::uint64_t in_nucast_pkts = 0;
  std::uint64_t out_ucast_pkts = 0;
  std::uint64_t out_nucast_pkts = 0;
  friend bool operator==(const InterfaceCounters&, const InterfaceCounters&) = default;
};

// The fields of one MIB_IF_ROW2 that the program reads, copied out of the table.
struct InterfaceRow {
  std::uint64_t luid = 0;
  std::uint32_t index = 0;
  std::uint32_t guid_data1 = 0;
  std::uint16_t guid_data2 = 0;
  std::uint16_t guid_data3 = 0;
  std::array<std::uint8_t, 8> guid_data4{};
  // The fixed 257-unit name fields, NUL-terminated when shorter.
  std::array<char16_t, 257> alias{};
  std::array<char16_t, 257> description{};
  // As the row reports it, which may exceed the 32 bytes of the address field.
  std::uint32_t physical_address_length = 0;
  std::array<std::uint8_t, 32> physical_address{};
  std::uint32_t type = 0;
  std::uint32_t oper_status = 0;
  // The first byte of InterfaceAndOperStatusFlags: bit 0 HardwareInterface.
  std::uint8_t flags = 0;
  InterfaceCounters counters;
};

// The row's interface GUID as text: {8-4-4-4-12 upper-case hex digits}.
std::string interface_guid_text(const InterfaceRow& row);

// What GetIfTable2 answered: its return code, whether it handed back no table, and the rows.
struct InterfaceTable {
  std::uint32_t status = 0;
  bool null_table = false;
  std::vector<InterfaceRow> rows;
};

// One DNS server address of an adapter, as its SOCKADDR gave it: the family (2 AF_INET, 23
// AF_INET6, anything else as found) and the address bytes (four for IPv4, sixteen for IPv6).
struct DnsServerAddress {
  std::uint16_t family = 0;
  std::array<std::uint8_t, 16> bytes{};
  friend bool operator==(const DnsServerAddress&, const DnsServerAddress&) = default;
};

// The fields of one IP_ADAPTER_ADDRESSES that the program reads.
struct AdapterAddressEntry {
  std::uint64_t luid = 0;
  std::uint32_t oper_status = 0;
  std::uint32_t if_type = 0;
  std::uint32_t physical_address_length = 0;
  std::vector<DnsServerAddress> dns_servers;
  friend bool operator==(const AdapterAddressEntry&, const AdapterAddressEntry&) = default;
};

// What GetAdaptersAddresses answered for one family: the code of the size query when it was
// neither success nor ERROR_BUFFER_OVERFLOW, else the code of the data query; the adapters only
// on success.
struct AdapterAddresses {
  std::uint32_t status = 0;
  std::vector<AdapterAddressEntry> adapters;
};

inline constexpr std::uint32_t kAfInet = 2;
inline constexpr std::uint32_t kAfInet6 = 23;
inline constexpr std::uint32_t kGaaFlagIncludePrefix = 0x10;

// The interface table of the IP helper (GetIfTable2, released with FreeMibTable) and its adapter
// addresses (GetAdaptersAddresses).
class NetworkInterfaces {
 public:
  virtual ~NetworkInterfaces() = default;
  virtual InterfaceTable if_table() = 0;
  // Two calls: the size with no buffer, then the data into a buffer of that size (at least one
  // byte, rounded up to 16); no retry when the second call fails.
  virtual AdapterAddresses adapter_addresses(std::uint32_t family, std::uint32_t flags) = 0;
};

}  // namespace pelmor::windows
