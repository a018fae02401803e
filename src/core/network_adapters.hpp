#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/result.hpp"
#include "core/windows/network_interfaces.hpp"

// The machine's physical network adapters: the wired and wireless interfaces that are up,
// backed by hardware, with a hardware address and a name. The system pages, the DNS settings and
// the network figures all count the same adapters through this filter.
namespace pelmor::core {

enum class NetworkAdapterKind : std::uint8_t { kEthernet, kWireless };
enum class NetworkAdapterStatus : std::uint8_t { kOperational, kNonOperational };

std::string_view fmt_network_adapter_kind(NetworkAdapterKind kind);
std::string_view fmt_network_adapter_status(NetworkAdapterStatus status);

struct PhysicalNetworkAdapter {
  std::string guid;  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
  std::string alias;
  std::string description;
  std::string mac;  // "00-1A-2B-3C-4D-5E"
  std::uint64_t luid = 0;
  std::uint32_t if_type = 0;
  std::uint32_t if_index = 0;
  NetworkAdapterKind kind = NetworkAdapterKind::kEthernet;
  NetworkAdapterStatus status = NetworkAdapterStatus::kOperational;
  friend bool operator==(const PhysicalNetworkAdapter&, const PhysicalNetworkAdapter&) = default;
};

// The description, else the alias, else the GUID text.
std::string adapter_display_name(const PhysicalNetworkAdapter& adapter);
// "{name} ({kind})".
std::string adapter_display_line(const PhysicalNetworkAdapter& adapter);

// Why no adapter list: the table could not be read (`kWindowsApi`, with its text), or nothing
// in it passed the filter (`kNoAdapters`).
struct AdapterDetectionError {
  enum class Kind : std::uint8_t { kWindowsApi, kNoAdapters };
  Kind kind = Kind::kNoAdapters;
  std::string message;
  friend bool operator==(const AdapterDetectionError&, const AdapterDetectionError&) = default;
};

// "Windows API error: {message}" or "No network adapters found".
std::string fmt_adapter_detection_error(const AdapterDetectionError& error);

// How many rows each test of the filter turned away.
struct AdapterFilterCounters {
  std::uint32_t skipped_non_operational = 0;
  std::uint32_t skipped_unsupported_type = 0;
  std::uint32_t skipped_missing_mac = 0;
  std::uint32_t skipped_non_hardware = 0;
  std::uint32_t skipped_duplicate_guid = 0;
  std::uint32_t skipped_missing_name = 0;
  friend bool operator==(const AdapterFilterCounters&, const AdapterFilterCounters&) = default;
};

// The rows that pass, in row order; each other row is counted under the first test it fails.
// The counters are logged at DEBUG, and handed back through `counters` when it is given.
std::vector<PhysicalNetworkAdapter> evaluate_physical_adapters(
    std::span<const windows::InterfaceRow> rows, AdapterFilterCounters* counters = nullptr);

// Blocking: the interface table read and filtered; never an empty list.
base::Result<std::vector<PhysicalNetworkAdapter>, AdapterDetectionError> read_if_table(
    windows::NetworkInterfaces& interfaces);

// read_if_table on the pool for blocking work; a job that gives no result is kWindowsApi
// "Task join error: {text}".
asio::awaitable<base::Result<std::vector<PhysicalNetworkAdapter>, AdapterDetectionError>>
collect_physical_adapters(windows::NetworkInterfaces& interfaces);

}  // namespace pelmor::core
