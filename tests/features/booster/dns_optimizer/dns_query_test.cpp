// The query message, the DoH URL, generated names, the median and the build number.
#include <gtest/gtest.h>

#include <cmath>

#include "core/base/base64.hpp"
#include "features/booster/dns_optimizer/query.hpp"

namespace pelmor::booster::dns {
namespace {

TEST(DnsQuery, TheMessageIsTheHeaderTheLabelsAndTypeAClassIn) {
  EXPECT_EQ(build_dns_query("ab.c"),
            (std::vector<std::uint8_t>{0x12, 0x34, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00,
                                       0x00, 0x00, 0x00, 0x00, 0x02, 'a',  'b',  0x01,
                                       'c',  0x00, 0x00, 0x01, 0x00, 0x01}));
  EXPECT_EQ(build_dns_query("abcde.fghijklm.xyz").size(), 36u);
  const auto upper = build_dns_query("T0-5.Example.COM");
  EXPECT_EQ(std::string(upper.begin() + 13, upper.begin() + 17), "T0-5");
}

TEST(DnsQuery, TheDohUrlFollowsTheEndpointsEndingAndCarriesUnpaddedBase64url) {
  const std::string q = base::base64url_encode(
      std::string_view(reinterpret_cast<const char*>(build_dns_query("t1-2.example.org").data()),
                       build_dns_query("t1-2.example.org").size()));
  struct Case {
    std::string_view endpoint;
    std::string prefix;
  };
  const Case cases[] = {
      {"https://dns.example/dns-query", "https://dns.example/dns-query?dns="},
      {"https://dns.example/", "https://dns.example/dns-query?dns="},
      {"https://dns.example", "https://dns.example/dns-query?dns="},
      {"https://dns.example/resolve?x=1", "https://dns.example/resolve?x=1/dns-query?dns="},
      {"/dns-query", "/dns-query?dns="},
      {"dns-query", "dns-query/dns-query?dns="},
      {"", "/dns-query?dns="},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(doh_query_url(c.endpoint, "t1-2.example.org"), c.prefix + q) << c.endpoint;
  }
  for (std::string_view name : {"a.b", "ab.cd", "abc.de", "x-y.example.net"}) {
    const std::string url = doh_query_url("https://d/dns-query", name);
    const std::string query = url.substr(url.find("?dns=") + 5);
    EXPECT_EQ(query.find_first_of("=+/"), std::string::npos) << url;
  }
}

TEST(DnsQuery, GeneratedNamesTakeTheIndexAndTheWallClockModuloAMillion) {
  using std::chrono::milliseconds;
  EXPECT_EQ(unique_query_name(13, "example.com", base::WallTime(milliseconds(1700000456789))),
            "t13-456789.example.com");
  EXPECT_EQ(unique_query_name(0, "a.b", base::WallTime(milliseconds(1000000007))), "t0-7.a.b");
  EXPECT_EQ(unique_query_name(2, "a.b", base::WallTime(milliseconds(-5))), "t2-0.a.b");
}

TEST(DnsQuery, TheMedianSortsInPlaceAndAveragesTheMiddlePair) {
  std::vector<double> none;
  EXPECT_EQ(median_latency(none), std::nullopt);
  std::vector<double> odd = {30, 10, 20};
  EXPECT_EQ(median_latency(odd), (std::pair<double, std::size_t>{20, 3}));
  EXPECT_EQ(odd, (std::vector<double>{10, 20, 30}));
  std::vector<double> even = {40, 10, 30, 20};
  EXPECT_EQ(median_latency(even), (std::pair<double, std::size_t>{25, 4}));
  std::vector<double> one = {7.25};
  EXPECT_EQ(median_latency(one), (std::pair<double, std::size_t>{7.25, 1}));
}

TEST(DnsQuery, TheBuildIsTheDigitsAfterBuildUpToADot) {
  struct Case {
    std::string_view version;
    std::optional<std::uint32_t> build;
  };
  const Case cases[] = {
      {"Windows 11 Pro (Build 22000)", 22000},
      {"Windows 10 Pro (Build 19045.3803)", 19045},
      {"Build 22631.1.2", 22631},
      {"Windows 10 (build 19045)", std::nullopt},
      {"Windows (Build )", std::nullopt},
      {"Windows (Build .5)", std::nullopt},
      {"Build 99999999999", std::nullopt},
      {"Build 1x", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_windows_build(c.version), c.build) << c.version;
}

TEST(DnsQuery, RepeatedIdsAndRandomDelays) {
  EXPECT_EQ(dedupe_server_ids({"b", "a", "b", "A", "a"}),
            (std::vector<std::string>{"b", "a", "A"}));
  EXPECT_EQ(random_delay_ms(50, 200, 0), 50u);
  EXPECT_EQ(random_delay_ms(50, 200, 149), 199u);
  EXPECT_EQ(random_delay_ms(50, 200, 150), 50u);
  EXPECT_EQ(random_delay_ms(50, 50, 12345), 50u);
  EXPECT_EQ(random_delay_ms(80, 20, 12345), 80u);
}

}  // namespace
}  // namespace pelmor::booster::dns
