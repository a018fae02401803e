#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/clock.hpp"

// The pure pieces of DNS probing and measuring: the query message, the DoH URL, the generated
// query names, the median, and the Windows build number.
namespace pelmor::booster::dns {

// The RFC 1035 query for an A record of `name`, id 0x1234, recursion desired, no EDNS record.
std::vector<std::uint8_t> build_dns_query(std::string_view name);

// The RFC 8484 GET URL for `name` at `endpoint`: the query as unpadded base64url in "dns".
std::string doh_query_url(std::string_view endpoint, std::string_view name);

// "t{index}-{N}.{host}" with N the wall clock's milliseconds since 1970 modulo 1000000 (0 before
// 1970).
std::string unique_query_name(std::uint64_t index, std::string_view host, base::WallTime now);

// Sorts `latencies` ascending (IEEE total order) and answers the median and the count, or
// nothing for an empty list.
std::optional<std::pair<double, std::size_t>> median_latency(std::vector<double>& latencies);

// The build number after the first "Build " of an OS version text.
std::optional<std::uint32_t> parse_windows_build(std::string_view version);

// The ids in order, each at its first occurrence only.
std::vector<std::string> dedupe_server_ids(std::vector<std::string> ids);

// The pause `random_delay(minimum, maximum)` takes for a drawn 64-bit value.
std::uint64_t random_delay_ms(std::uint64_t minimum, std::uint64_t maximum, std::uint64_t draw);

}  // namespace pelmor::booster::dns
