#pragma once

#include "core/base/ip_address.hpp"

// The resolver addresses of the DNS optimizer are read and written by the base address texts.
namespace pelmor::booster::dns {

using base::format_ip;
using base::format_ipv4;
using base::format_ipv6;
using base::IpAddress;
using base::Ipv4Bytes;
using base::Ipv6Bytes;
using base::parse_ip;
using base::parse_ipv4;
using base::parse_ipv6;

}  // namespace pelmor::booster::dns
