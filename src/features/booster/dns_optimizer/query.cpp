/*
 * Builds the questions of a latency probe and reduces the measured times to one number, without
 * I/O or shared state. A generated name goes into build_dns_query, whose bytes are sent as they
 * are over UDP or put into a URL by doh_query_url; the times end in median_latency. Clock readings
 * and random draws come in as arguments, so equal input gives equal output.
 */
#include "features/booster/dns_optimizer/query.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_set>

#include "core/base/base64.hpp"
#include "core/log/format.hpp"

namespace pelmor::booster::dns {

std::vector<std::uint8_t> build_dns_query(std::string_view name) {
  std::vector<std::uint8_t> message = {0x12, 0x34, 0x01, 0x00, 0x00, 0x01,
                                       0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  std::size_t start = 0;
  // Each label is written as a length byte and its characters, so "github.com" becomes 6 "github"
  // 3 "com". The zero byte appended after the loop ends the name; type A and class IN follow it.
  while (true) {
    const std::size_t dot = name.find('.', start);
    const std::string_view piece = name.substr(start, dot == name.npos ? name.npos : dot - start);
    message.push_back(static_cast<std::uint8_t>(piece.size()));
    message.insert(message.end(), piece.begin(), piece.end());
    if (dot == name.npos) break;
    start = dot + 1;
  }
  message.insert(message.end(), {0x00, 0x00, 0x01, 0x00, 0x01});
  return message;
}

std::string doh_query_url(std::string_view endpoint, std::string_view name) {
  const auto message = build_dns_query(name);
  const std::string encoded = base::base64url_encode(
      std::string_view(reinterpret_cast<const char*>(message.data()), message.size()));
  std::string url(endpoint);
  if (endpoint.size() >= 10 && endpoint.ends_with("/dns-query")) {
    url += "?dns=";
  } else if (!endpoint.empty() && endpoint.ends_with('/')) {
    url += "dns-query?dns=";
  } else {
    url += "/dns-query?dns=";
  }
  url += encoded;
  return url;
}

std::string unique_query_name(std::uint64_t index, std::string_view host, base::WallTime now) {
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::uint64_t n = millis < 0 ? 0 : static_cast<std::uint64_t>(millis) % 1000000;
  return fmt::format("t{}-{}.{}", index, n, host);
}

std::optional<std::pair<double, std::size_t>> median_latency(std::vector<double>& latencies) {
  // A plain < is no valid sort order once a NaN is among the values; the total order is.
  std::ranges::sort(latencies, [](double a, double b) {
    return std::strong_order(a, b) == std::strong_ordering::less;
  });
  const std::size_t n = latencies.size();
  if (n == 0) return std::nullopt;
  // Of 5 sorted values index 2 is the median, of 4 the mean of indexes 1 and 2.
  const double median =
      n % 2 == 1 ? latencies[n / 2] : (latencies[n / 2 - 1] + latencies[n / 2]) / 2.0;
  return std::pair{median, n};
}

std::optional<std::uint32_t> parse_windows_build(std::string_view version) {
  const std::size_t at = version.find("Build ");
  if (at == version.npos) return std::nullopt;
  std::string_view rest = version.substr(at + 6);
  std::size_t end = 0;
  while (end < rest.size() && ((rest[end] >= '0' && rest[end] <= '9') || rest[end] == '.')) ++end;
  rest = rest.substr(0, end);
  // Only the part before the first dot counts: "Build 22631.4169" gives 22631.
  rest = rest.substr(0, rest.find('.'));
  if (rest.empty()) return std::nullopt;
  std::uint32_t build = 0;
  const auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), build);
  // Digits that overflow 32 bits end here as nothing, not as a truncated number.
  if (ec != std::errc() || ptr != rest.data() + rest.size()) return std::nullopt;
  return build;
}

std::vector<std::string> dedupe_server_ids(std::vector<std::string> ids) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> out;
  for (std::string& id : ids) {
    // The set takes its copy of the id before the move, so the order of the two matters.
    if (seen.insert(id).second) out.push_back(std::move(id));
  }
  return out;
}

std::uint64_t random_delay_ms(std::uint64_t minimum, std::uint64_t maximum, std::uint64_t draw) {
  // This also keeps the modulus below from being zero or wrapping around. The maximum itself is
  // not reached: 30, 80 and a draw of 123 give 30 + 123 % 50 = 53.
  if (minimum >= maximum) return minimum;
  return minimum + draw % (maximum - minimum);
}

}  // namespace pelmor::booster::dns
