#include "core/network_adapters.hpp"

#include <algorithm>
#include <set>

#include "core/log/format.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking.hpp"
#include "core/windows/strings.hpp"

namespace pelmor::core {
namespace {

constexpr std::string_view kDetectionTarget = "pelmor::features::system::network::detection";
constexpr std::uint32_t kIfOperStatusUp = 1;
constexpr std::uint32_t kIfTypeEthernet = 6;
constexpr std::uint32_t kIfTypeIeee80211 = 71;
constexpr std::size_t kMaxAddressBytes = 32;

std::string mac_text(const windows::InterfaceRow& row) {
  const std::size_t count = std::min<std::size_t>(
      {row.physical_address_length, kMaxAddressBytes, row.physical_address.size()});
  std::string text;
  text.reserve(count * 3);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text.push_back('-');
    text += fmt::format("{:02X}", row.physical_address[i]);
  }
  return text;
}

}  // namespace

std::string_view fmt_network_adapter_kind(NetworkAdapterKind kind) {
  return kind == NetworkAdapterKind::kEthernet ? "Ethernet" : "Wireless";
}

std::string_view fmt_network_adapter_status(NetworkAdapterStatus status) {
  return status == NetworkAdapterStatus::kOperational ? "Operational" : "NonOperational";
}

std::string adapter_display_name(const PhysicalNetworkAdapter& adapter) {
  if (!adapter.description.empty()) return adapter.description;
  if (!adapter.alias.empty()) return adapter.alias;
  return adapter.guid;
}

std::string adapter_display_line(const PhysicalNetworkAdapter& adapter) {
  return fmt::format("{} ({})", adapter_display_name(adapter),
                     fmt_network_adapter_kind(adapter.kind));
}

std::string fmt_adapter_detection_error(const AdapterDetectionError& error) {
  if (error.kind == AdapterDetectionError::Kind::kWindowsApi) {
    return "Windows API error: " + error.message;
  }
  return "No network adapters found";
}

std::vector<PhysicalNetworkAdapter> evaluate_physical_adapters(
    std::span<const windows::InterfaceRow> rows, AdapterFilterCounters* counters) {
  AdapterFilterCounters counted;
  std::set<std::string> seen;
  std::vector<PhysicalNetworkAdapter> adapters;
  for (const windows::InterfaceRow& row : rows) {
    if (row.oper_status != kIfOperStatusUp) {
      ++counted.skipped_non_operational;
      continue;
    }
    if (row.type != kIfTypeEthernet && row.type != kIfTypeIeee80211) {
      ++counted.skipped_unsupported_type;
      continue;
    }
    if (row.physical_address_length == 0) {
      ++counted.skipped_missing_mac;
      continue;
    }
    if ((row.flags & 1) == 0) {
      ++counted.skipped_non_hardware;
      continue;
    }
    std::string guid = windows::interface_guid_text(row);
    if (!seen.insert(guid).second) {
      ++counted.skipped_duplicate_guid;
      continue;
    }
    std::string alias = windows::wide_buf_to_string(row.alias.data(), row.alias.size());
    std::string description =
        windows::wide_buf_to_string(row.description.data(), row.description.size());
    if (alias.empty() && description.empty()) {
      ++counted.skipped_missing_name;
      continue;
    }
    adapters.push_back(PhysicalNetworkAdapter{.guid = std::move(guid),
                                              .alias = std::move(alias),
                                              .description = std::move(description),
                                              .mac = mac_text(row),
                                              .luid = row.luid,
                                              .if_type = row.type,
                                              .if_index = row.index,
                                              .kind = row.type == kIfTypeEthernet
                                                          ? NetworkAdapterKind::kEthernet
                                                          : NetworkAdapterKind::kWireless,
                                              .status = NetworkAdapterStatus::kOperational});
  }
  PELMOR_LOG_DEBUG(kDetectionTarget, "Physical network adapter inventory evaluated",
                   log::field("physical_adapter_count", adapters.size()),
                   log::field("skipped_non_operational", counted.skipped_non_operational),
                   log::field("skipped_unsupported_type", counted.skipped_unsupported_type),
                   log::field("skipped_missing_mac", counted.skipped_missing_mac),
                   log::field("skipped_non_hardware", counted.skipped_non_hardware),
                   log::field("skipped_duplicate_guid", counted.skipped_duplicate_guid),
                   log::field("skipped_missing_name", counted.skipped_missing_name));
  if (counters != nullptr) *counters = counted;
  return adapters;
}

base::Result<std::vector<PhysicalNetworkAdapter>, AdapterDetectionError> read_if_table(
    windows::NetworkInterfaces& interfaces) {
  windows::InterfaceTable table = interfaces.if_table();
  if (table.status != 0) {
    PELMOR_LOG_ERROR(kDetectionTarget, "GetIfTable2 failed",
                     log::field("error_code", table.status));
    return base::Unexpected(
        AdapterDetectionError{AdapterDetectionError::Kind::kWindowsApi,
                              fmt::format("GetIfTable2 failed with error code: {}", table.status)});
  }
  if (table.null_table) {
    PELMOR_LOG_WARN(kDetectionTarget, "GetIfTable2 returned a null table pointer");
    return base::Unexpected(AdapterDetectionError{AdapterDetectionError::Kind::kNoAdapters, {}});
  }
  auto adapters = evaluate_physical_adapters(table.rows);
  if (adapters.empty()) {
    return base::Unexpected(AdapterDetectionError{AdapterDetectionError::Kind::kNoAdapters, {}});
  }
  PELMOR_LOG_DEBUG(kDetectionTarget, "Retrieved physical network adapters",
                   log::field("physical_adapter_count", adapters.size()));
  return adapters;
}

asio::awaitable<base::Result<std::vector<PhysicalNetworkAdapter>, AdapterDetectionError>>
collect_physical_adapters(windows::NetworkInterfaces& interfaces) {
  auto outcome =
      co_await runtime::run_blocking([&interfaces] { return read_if_table(interfaces); });
  if (!outcome) {
    std::string text = "Task join error: " + outcome.error().message;
    PELMOR_LOG_ERROR(kDetectionTarget, "{}", text);
    co_return base::Unexpected(
        AdapterDetectionError{AdapterDetectionError::Kind::kWindowsApi, std::move(text)});
  }
  co_return std::move(*outcome);
}

}  // namespace pelmor::core
