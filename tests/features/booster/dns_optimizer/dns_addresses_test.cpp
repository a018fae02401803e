// Reading resolver addresses strictly and writing their canonical texts.
#include <gtest/gtest.h>

#include "features/booster/dns_optimizer/addresses.hpp"

namespace pelmor::booster::dns {
namespace {

// Parses each text with parse_ip and compares what format_ip writes with the canonical text;
// nullopt marks a text that must be refused.
TEST(DnsAddresses, ReadsAndWritesCanonicalTexts) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> canonical;
  };
  // The longest run of zero groups is shortened, the first one on a tie: 2001:db8:0:0:1:0:0:1
  // becomes 2001:db8::1:0:0:1. A lone zero group is written out, so 1:2:3:4:5:6:7:: ends in 7:0.
  const Case cases[] = {
      {"192.168.1.1", "192.168.1.1"},
      {"0.0.0.0", "0.0.0.0"},
      {"255.255.255.255", "255.255.255.255"},
      {"192.168.01.1", std::nullopt},
      {"256.1.1.1", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1.2.3.4.", std::nullopt},
      {"1.2.3.4:53", std::nullopt},
      {"dns.google", std::nullopt},
      {"", std::nullopt},
      {"::1", "::1"},
      {"::", "::"},
      {"FE80::0001", "fe80::1"},
      {"fec0:0:0:ffff::1", "fec0:0:0:ffff::1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"2001:0db8:0000:0000:0000:0000:0002:0001", "2001:db8::2:1"},
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
      {"::ffff:192.0.2.1", "::ffff:c000:201"},
      {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
      {"1::2::3", std::nullopt},
      {"12345::", std::nullopt},
      {"1:2:3:4:5:6:7:8:9", std::nullopt},
      {"fe80::1%12", std::nullopt},
      {"[::1]", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto address = parse_ip(c.text);
    // This has to stop the test on a mismatch, because the comparison below dereferences canonical
    // whenever an address was read.
    ASSERT_EQ(address.has_value(), c.canonical.has_value()) << c.text;
    if (address) {
      EXPECT_EQ(format_ip(*address), *c.canonical) << c.text;
    }
  }
}

}  // namespace
}  // namespace pelmor::booster::dns
