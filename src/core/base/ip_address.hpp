#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

// Reading and writing resolver addresses: strict dotted-decimal IPv4 (no leading zeros), the
// standard IPv6 text forms, and the canonical text of each.
namespace pelmor::base {

using Ipv4Bytes = std::array<std::uint8_t, 4>;
using Ipv6Bytes = std::array<std::uint8_t, 16>;
using IpAddress = std::variant<Ipv4Bytes, Ipv6Bytes>;

std::optional<Ipv4Bytes> parse_ipv4(std::string_view text);
// Full, compressed ("::") and IPv4-suffixed forms; no zone, no brackets.
std::optional<Ipv6Bytes> parse_ipv6(std::string_view text);
// IPv4 first, then IPv6.
std::optional<IpAddress> parse_ip(std::string_view text);

std::string format_ipv4(const Ipv4Bytes& bytes);
// The RFC 5952 text: lower-case hexadecimal, the longest run of two or more zero groups (the
// first of equal runs) as "::".
std::string format_ipv6(const Ipv6Bytes& bytes);
std::string format_ip(const IpAddress& address);

}  // namespace pelmor::base
