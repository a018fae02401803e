// The history entry of a latency run, byte for byte.
#include <gtest/gtest.h>

#include "core/i18n/current_locale.hpp"
#include "core/json/parse.hpp"
#include "features/booster/dns_optimizer/history.hpp"

namespace pelmor::booster::dns {
namespace {

TEST(DnsHistory, ALatencyRunEntryCarriesItsCountsNamesAverageAndLabel) {
  const NewDnsHistoryEntry entry =
      latency_test_history(1234, {{"a", 10.0}, {"b", 15.5}}, 5, 2, 3,
                           {"Alpha", "Beta", "Gamma", "Delta", "Eps"}, true, false);
  EXPECT_EQ(entry.item_name, "5 DNS Servers");
  EXPECT_EQ(entry.description,
            "Tested 2 DNS servers: Alpha, Beta, Gamma, and 2 more - Avg: 12.75ms (Encrypted "
            "(fallback to plain DNS))");
  EXPECT_EQ(entry.status, history::ActionStatus::kSuccess);
  ASSERT_TRUE(entry.details);
  EXPECT_EQ(entry.details->dump(),
            "{\"average_latency\":12.75,\"failed_count\":3,\"protocol_type\":\"Encrypted "
            "(fallback to plain DNS)\",\"results\":{\"a\":10.0,\"b\":15.5},\"server_names\":"
            "[\"Alpha\",\"Beta\",\"Gamma\",\"Delta\",\"Eps\"],\"success_count\":2,"
            "\"test_count\":5,\"test_encrypted\":true,\"test_time_ms\":1234}");
  EXPECT_FALSE(entry.previous_state);
  EXPECT_FALSE(entry.new_state);
}

TEST(DnsHistory, ARunWithoutSuccessIsAFailedEntryInTheSingular) {
  const NewDnsHistoryEntry entry = latency_test_history(7, {}, 1, 0, 1, {"Only"}, false, true);
  EXPECT_EQ(entry.item_name, "1 DNS Server");
  EXPECT_EQ(entry.description, "Tested 0 DNS server: Only - Avg: 0.00ms (Unencrypted)");
  EXPECT_EQ(entry.status, history::ActionStatus::kFailed);
  EXPECT_EQ(latency_names_text({}), "");
  EXPECT_EQ(latency_names_text({"A", "B", "C"}), "A, B, C");
  EXPECT_EQ(latency_test_history(7, {{"x", 1.0}}, 1, 1, 0, {"X"}, true, true).description,
            "Tested 1 DNS server: X - Avg: 1.00ms (Encrypted (DoH))");
}

// The optimizer writes its own English sentences, never the catalogue's, in every locale.
TEST(DnsHistory, DescriptionsStayEnglishUnderAnotherLocale) {
  i18n::set_current_locale("de");
  EXPECT_EQ(reset_success_history({}, {}).description, "Reset DNS settings to automatic (DHCP)");
  EXPECT_EQ(reset_failure_history("x").description,
            "Failed to reset DNS settings to automatic (DHCP)");
  EXPECT_EQ(current_latency_history(true, 12.345, 1).description,
            "Tested current DNS latency: 12.35ms");
  EXPECT_EQ(current_latency_history(false, 0, 1).description, "Failed to test current DNS latency");
  EXPECT_EQ(current_dns_failure_history("x", 1).description,
            "Failed to retrieve current DNS configuration");
  i18n::set_current_locale("en");
}

}  // namespace
}  // namespace pelmor::booster::dns
