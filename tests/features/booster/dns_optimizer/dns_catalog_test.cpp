// The resolver records, the built-in catalogue, its validation and the catalogue commands.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "features/booster/dns_optimizer/catalog.hpp"
#include "features/booster/dns_optimizer/models.hpp"

namespace pelmor::booster::dns {
namespace {

// Checks the DNS records from the inside out: the JSON text of a server, the error texts, the
// built-in list with its validation, and the slot that admits one latency test at a time.
// builtin_dns_servers gives the raw entries, validate_dns_server returns the first failure or
// nullopt, and build_dns_catalog keeps the valid entries under their ids. Several tests take a
// valid entry, change one thing and look at the result.
TEST(DnsRecords, AnUntestedServerIsWrittenWithEveryKeyInOrder) {
  const DnsCatalog catalog = build_dns_catalog();
  EXPECT_EQ(*json::to_text(catalog.at("google-dns")),
            R"({"id":"google-dns","name":"Google DNS","provider":"Google","primary":"8.8.8.8",)"
            R"("secondary":"8.8.4.4","protocols":["Plain","DoH"],)"
            R"("features":["Global Coverage","Fast Performance"],"latency":null,)"
            R"("supports_encrypted":true,"filtering":["None"],"pro_only":false,)"
            R"("dot_endpoint":"tls://dns.google","doh_endpoint":"https://dns.google/dns-query",)"
            R"("tags":[],"test_status":"NotTested","test_error":null})");
}

TEST(DnsRecords, TestResultsAndNonFiniteLatenciesAreWrittenAsTheyMustBe) {
  DnsServer server = build_dns_catalog().at("adguard-family");
  server.latency = 12.5;
  server.test_status = DnsTestStatus::kUnreachable;
  server.test_error = "Operation failed: x";
  // DoT alone on a server marked as encrypted would fail validation, yet it is written as it
  // stands: the JSON writer does not validate.
  server.protocols = {DnsProtocol::kDoT};
  std::string text = *json::to_text(server);
  EXPECT_NE(text.find(R"("latency":12.5,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("protocols":["DoT"])"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("filtering":["Malware","Ads","Adult"])"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("tags":["family_filter"])"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("test_status":"Unreachable","test_error":"Operation failed: x"})"),
            std::string::npos)
      << text;
  // JSON has no form for NaN or infinity, so both are written as null, the same as a latency that
  // was never measured.
  for (double bad :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    server.latency = bad;
    EXPECT_NE(json::to_text(server)->find(R"("latency":null,)"), std::string::npos);
  }
  // The raw string needs the x delimiter because its content holds a closing bracket followed by a
  // quote, which would end a plain raw string after DoH.
  EXPECT_EQ(*json::to_text(ApplyDnsResult{true, "DNS-over-HTTPS (DoH)"}),
            R"x({"success":true,"protocol":"DNS-over-HTTPS (DoH)"})x");
}

TEST(DnsRecords, ErrorTextsCarryTheirVariantPrefix) {
  // This variant takes no detail text. The others put their prefix before the detail, so an error
  // wrapped in another of its kind shows the prefix twice.
  EXPECT_EQ(DnsOptimizerError::no_network_adapters().display(), "No network adapters found");
  EXPECT_EQ(DnsOptimizerError::system_configuration("x").display(),
            "System configuration error: x");
  EXPECT_EQ(DnsOptimizerError::windows_api("x").display(), "Windows API error: x");
  EXPECT_EQ(DnsOptimizerError::http("x").display(), "HTTP error: x");
  EXPECT_EQ(DnsOptimizerError::timeout("x").display(), "Timeout error: x");
  EXPECT_EQ(DnsOptimizerError::invalid_configuration("x").display(),
            "Invalid DNS configuration: x");
  EXPECT_EQ(DnsOptimizerError::operation_failed("x").display(), "Operation failed: x");
}

TEST(DnsCatalogue, HoldsThirteenValidEntriesWithDistinctAddressPairsButOne) {
  const auto entries = builtin_dns_servers();
  const DnsCatalog catalog = build_dns_catalog();
  EXPECT_EQ(catalog.size(), entries.size());
  for (const DnsServer& server : entries) {
    EXPECT_EQ(validate_dns_server(server), std::nullopt) << server.id;
    // One comparison covers both directions: the named entry must repeat its address, and the
    // remaining entries must have two different ones.
    EXPECT_EQ(server.primary == server.secondary, server.id == "hurricane-electric-dns");
    const std::string host = server.dot_endpoint->substr(6);
    const std::string doh_host = server.doh_endpoint->substr(8, server.doh_endpoint->size() - 18);
    EXPECT_EQ(host == doh_host, server.provider != "Cisco") << server.id;
  }
}

TEST(DnsCatalogue, ValidationNamesTheFirstFailingCheck) {
  DnsServer base = builtin_dns_servers().front();
  struct Case {
    std::function<void(DnsServer&)> change;
    std::optional<std::string> failure;
  };
  // The rows also fix the order of the checks. With DoT alone and no DoT endpoint, DoH is missing
  // as well, but the missing endpoint is reported first.
  const Case cases[] = {
      {[](DnsServer& s) { s.primary = "94.140.014.14"; },
       "Invalid DNS configuration: invalid IP address syntax"},
      {[](DnsServer& s) { s.secondary = "dns.adguard-dns.com"; },
       "Invalid DNS configuration: invalid IP address syntax"},
      {[](DnsServer& s) { s.doh_endpoint = " \t"; },
       "Invalid DNS configuration: Server AdGuard DNS declares DoH support but no endpoint is "
       "configured"},
      {[](DnsServer& s) {
         s.protocols = {DnsProtocol::kDoT};
         s.dot_endpoint.reset();
       },
       "Invalid DNS configuration: Server AdGuard DNS declares DoT support but no endpoint is "
       "configured"},
      {[](DnsServer& s) { s.protocols = {DnsProtocol::kPlain}; },
       "Invalid DNS configuration: Server AdGuard DNS is marked as encrypted but has no encrypted "
       "protocols"},
      {[](DnsServer& s) {
         s.protocols = {DnsProtocol::kPlain, DnsProtocol::kDoT};
       },
       "Server AdGuard DNS is marked as encrypted but does not provide DoH, which is required by "
       "the optimizer"},
      {[](DnsServer& s) {
         s.protocols = {DnsProtocol::kPlain};
         s.supports_encrypted = false;
       },
       std::nullopt},
      {[](DnsServer& s) { s.primary = "2001:db8::53"; }, std::nullopt},
  };
  for (const Case& c : cases) {
    // Each row changes a fresh copy, so no change carries over to the next row.
    DnsServer server = base;
    c.change(server);
    EXPECT_EQ(validate_dns_server(server), c.failure);
  }
}

TEST(DnsCatalogue, LeavesOutInvalidEntriesAndKeepsTheLaterOfADuplicate) {
  auto entries = builtin_dns_servers();
  // The first entry is adguard-default and the second adguard-family; the assertions below rely on
  // that order.
  entries[0].primary = "not an address";
  DnsServer twin = entries[1];
  twin.name = "Replacement";
  entries.push_back(twin);
  const DnsCatalog catalog = build_dns_catalog(entries);
  EXPECT_FALSE(catalog.contains("adguard-default"));
  EXPECT_EQ(catalog.at("adguard-family").name, "Replacement");
  // Thirteen entries and one twin make fourteen; the invalid one is left out and the twin takes
  // the place of its original, which leaves twelve.
  EXPECT_EQ(catalog.size(), 12u);
}

TEST(DnsTestSlot, ACancelReachesOnlyTheRunThatHoldsTheSlot) {
  DnsTestSlot slot;
  EXPECT_FALSE(slot.cancel());
  auto first = slot.claim();
  ASSERT_TRUE(first);
  EXPECT_FALSE(slot.claim());
  EXPECT_TRUE(slot.cancel());
  EXPECT_TRUE(first->load());
  slot.release(first);
  EXPECT_FALSE(slot.in_progress());
  auto second = slot.claim();
  ASSERT_TRUE(second);
  // The new claim starts with its flag unset, although the run before it was cancelled.
  EXPECT_FALSE(second->load());
  slot.release(first);  // a stale release leaves the new run alone
  EXPECT_TRUE(slot.in_progress());
}

}  // namespace
}  // namespace pelmor::booster::dns
