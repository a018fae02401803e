#include "features/booster/dns_optimizer/network.hpp"

#include <algorithm>
#include <functional>

#include "core/base/unicode.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking.hpp"
#include "core/windows/registry.hpp"
#include "features/booster/dns_optimizer/addresses.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace pelmor::booster::dns {
namespace {

constexpr std::string_view kDnsNetworkTarget = "pelmor::features::booster::dns_optimizer::network";
constexpr std::string_view kIpv4Interfaces =
    "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces";
constexpr std::string_view kIpv6Interfaces =
    "SYSTEM\\CurrentControlSet\\Services\\Tcpip6\\Parameters\\Interfaces";
constexpr std::uint32_t kOperStatusUp = 1;
constexpr std::uint32_t kIfTypeEthernet = 6;
constexpr std::uint32_t kIfTypeWireless = 71;
constexpr std::uint32_t kErrorFileNotFound = 2;
constexpr std::uint32_t kErrorPathNotFound = 3;

void append_unique(std::vector<std::string>& list, std::string text) {
  if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(std::move(text));
}

bool is_absent(const windows::WindowsError& error) {
  return error.win32_code() == kErrorFileNotFound || error.win32_code() == kErrorPathNotFound;
}

// The value's text: nothing when absent, the failure text for a read error or another type.
base::Result<std::optional<std::string>, std::string> read_string_value(
    windows::Machine& machine, const windows::RegKey& key, std::string_view name) {
  auto value = key.get_value(name);
  if (!value) {
    if (is_absent(value.error())) return std::optional<std::string>();
    return base::Unexpected(value.error().display());
  }
  if (const auto* text = std::get_if<windows::RegSz>(&*value)) return text->text;
  if (const auto* text = std::get_if<windows::RegExpandSz>(&*value)) {
    auto expanded = machine.environment().expand(text->text);
    if (!expanded) return base::Unexpected(expanded.error().display());
    return std::move(*expanded);
  }
  return base::Unexpected("The value " + std::string(name) + " is not a string");
}

bool is_blank(const std::optional<std::string>& value) {
  return !value || base::trim_white_space(*value).empty();
}

base::Result<void, DnsOptimizerError> read_interface_dns_servers(windows::Machine& machine,
                                                                 const std::string& guid,
                                                                 bool ipv6,
                                                                 std::vector<std::string>& list) {
  std::string path(ipv6 ? kIpv6Interfaces : kIpv4Interfaces);
  path += '\\';
  path += guid;
  auto key = machine.registry().open_key(windows::RegistryRoot::local_machine, path);
  if (!key) {
    if (is_absent(key.error())) return {};
    return base::Unexpected(DnsOptimizerError::system_configuration(key.error().display()));
  }
  auto static_servers = read_string_value(machine, *key, "NameServer");
  if (!static_servers) {
    return base::Unexpected(DnsOptimizerError::system_configuration(static_servers.error()));
  }
  std::optional<std::string> in_use = std::move(*static_servers);
  if (is_blank(in_use)) {
    auto dhcp = read_string_value(machine, *key, "DhcpNameServer");
    in_use = dhcp && !is_blank(*dhcp) ? std::move(*dhcp) : std::nullopt;
  }
  if (!in_use) return {};
  for (std::string& address : split_dns_server_value(*in_use)) {
    append_unique(list, std::move(address));
  }
  return {};
}

}  // namespace

DnsOptimizerError adapter_scan_error(const core::AdapterDetectionError& error) {
  if (error.kind == core::AdapterDetectionError::Kind::kNoAdapters) {
    return DnsOptimizerError::no_network_adapters();
  }
  return DnsOptimizerError::windows_api(error.message);
}

NetworkAdapter network_adapter_from(const core::PhysicalNetworkAdapter& adapter) {
  NetworkAdapter out;
  out.id = adapter.guid;
  out.index = adapter.if_index;
  if (!adapter.alias.empty()) {
    out.name = adapter.alias;
  } else if (adapter.if_index != 0) {
    out.name = std::to_string(adapter.if_index);
  } else {
    out.name = adapter.guid;
  }
  return out;
}

asio::awaitable<base::Result<std::vector<NetworkAdapter>, DnsOptimizerError>>
detect_dns_network_adapters(windows::NetworkInterfaces& interfaces) {
  auto scanned = co_await core::collect_physical_adapters(interfaces);
  if (!scanned) co_return base::Unexpected(adapter_scan_error(scanned.error()));
  std::vector<NetworkAdapter> adapters;
  adapters.reserve(scanned->size());
  for (const auto& adapter : *scanned) adapters.push_back(network_adapter_from(adapter));
  if (adapters.empty()) co_return base::Unexpected(DnsOptimizerError::no_network_adapters());
  co_return adapters;
}

std::optional<std::string> normalize_dns_server(std::string_view text) {
  std::string_view rest = base::trim_white_space(text);
  while (!rest.empty() && rest.front() == '"') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == '"') rest.remove_suffix(1);
  if (rest.empty() || rest.front() == '#') return std::nullopt;
  if (const auto zone = rest.find('%'); zone != std::string_view::npos) rest = rest.substr(0, zone);
  if (auto v4 = parse_ipv4(rest)) return format_ipv4(*v4);
  if (auto v6 = parse_ipv6(rest)) return format_ipv6(*v6);
  return std::nullopt;
}

bool is_ignored_dns_server(std::string_view text) {
  if (parse_ipv4(text)) return false;
  const auto v6 = parse_ipv6(text);
  if (!v6) return false;
  const Ipv6Bytes& bytes = *v6;
  const bool loopback = std::all_of(bytes.begin(), bytes.end() - 1, [](auto b) { return b == 0; }) &&
                        bytes[15] == 1;
  if (loopback) return true;
  const Ipv6Bytes site_local_prefix{0xfe, 0xc0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0, 0};
  if (!std::equal(bytes.begin(), bytes.begin() + 15, site_local_prefix.begin())) return false;
  return bytes[15] >= 1 && bytes[15] <= 3;
}

std::vector<std::string> split_dns_server_value(std::string_view value) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= value.size()) {
    const std::size_t end = value.find_first_of(", ;\t", start);
    const std::string_view piece =
        value.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (auto address = normalize_dns_server(piece); address && !is_ignored_dns_server(*address)) {
      out.push_back(std::move(*address));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

std::vector<std::string> normalize_dns_servers(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const std::string& text : texts) {
    auto address = normalize_dns_server(text);
    if (!address || is_ignored_dns_server(*address)) continue;
    append_unique(out, std::move(*address));
  }
  return out;
}

RuntimeDnsServers read_runtime_dns_servers(windows::NetworkInterfaces& interfaces,
                                           const std::set<std::uint64_t>& luids) {
  RuntimeDnsServers read;
  int failed_families = 0;
  for (const std::uint32_t family : {windows::kAfInet, windows::kAfInet6}) {
    const windows::AdapterAddresses answer =
        interfaces.adapter_addresses(family, windows::kGaaFlagIncludePrefix);
    if (answer.status != 0) {
      ++failed_families;
      continue;
    }
    for (const windows::AdapterAddressEntry& adapter : answer.adapters) {
      if (adapter.oper_status != kOperStatusUp) continue;
      if (adapter.if_type != kIfTypeEthernet && adapter.if_type != kIfTypeWireless) continue;
      if (adapter.physical_address_length == 0 || !luids.contains(adapter.luid)) continue;
      for (const windows::DnsServerAddress& server : adapter.dns_servers) {
        if (server.family == windows::kAfInet) {
          append_unique(read.servers, format_ipv4({server.bytes[0], server.bytes[1],
                                                   server.bytes[2], server.bytes[3]}));
        } else if (server.family == windows::kAfInet6) {
          append_unique(read.servers, format_ipv6(server.bytes));
        }
      }
    }
  }
  read.every_query_failed = failed_families == 2;
  return read;
}

base::Result<std::vector<std::string>, DnsOptimizerError> read_registry_dns_servers(
    windows::Machine& machine, const std::vector<core::PhysicalNetworkAdapter>& adapters) {
  std::vector<std::string> result;
  for (const auto& adapter : adapters) {
    std::vector<std::string> own;
    for (const bool ipv6 : {false, true}) {
      if (auto read = read_interface_dns_servers(machine, adapter.guid, ipv6, own); !read) {
        return base::Unexpected(std::move(read.error()));
      }
    }
    for (std::string& address : own) append_unique(result, std::move(address));
  }
  return result;
}

asio::awaitable<base::Result<std::vector<std::string>, DnsOptimizerError>>
read_current_dns_servers(windows::Machine& machine) {
  auto scanned = co_await core::collect_physical_adapters(machine.network_interfaces());
  if (!scanned) co_return base::Unexpected(adapter_scan_error(scanned.error()));
  std::set<std::uint64_t> luids;
  for (const auto& adapter : *scanned) {
    if (adapter.luid != 0) luids.insert(adapter.luid);
  }
  windows::NetworkInterfaces& interfaces = machine.network_interfaces();
  const auto runtime_job = [&interfaces, &luids] {
    return read_runtime_dns_servers(interfaces, luids);
  };
  auto runtime_read = co_await runtime::run_blocking(std::ref(runtime_job));
  if (!runtime_read) {
    co_return base::Unexpected(DnsOptimizerError::operation_failed(runtime_read.error().message));
  }
  if (!runtime_read->servers.empty()) co_return normalize_dns_servers(runtime_read->servers);

  const std::vector<core::PhysicalNetworkAdapter>& adapters = *scanned;
  const auto registry_job = [&machine, &adapters] {
    return read_registry_dns_servers(machine, adapters);
  };
  auto registry_read = co_await runtime::run_blocking(std::ref(registry_job));
  base::Result<std::vector<std::string>, DnsOptimizerError> fallback =
      registry_read ? std::move(*registry_read)
                    : base::Result<std::vector<std::string>, DnsOptimizerError>(base::Unexpected(
                          DnsOptimizerError::operation_failed(registry_read.error().message)));
  if (fallback) co_return std::move(*fallback);
  PELMOR_LOG_WARN(kDnsNetworkTarget, "Registry fallback failed: {}", fallback.error().display());
  // With no source left at all an empty answer would read as "no resolvers" and be cached.
  if (runtime_read->every_query_failed) {
    co_return base::Unexpected(
        DnsOptimizerError::operation_failed("Failed to read the configured DNS servers"));
  }
  co_return std::vector<std::string>{};
}

}  // namespace pelmor::booster::dns
