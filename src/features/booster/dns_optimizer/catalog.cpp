#include "features/booster/dns_optimizer/catalog.hpp"

#include <algorithm>
#include <chrono>

#include "core/base/unicode.hpp"
#include "core/log/log.hpp"
#include "features/booster/dns_optimizer/addresses.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace pelmor::booster::dns {
namespace {

constexpr std::string_view kCatalogTarget = "pelmor::features::booster::dns_optimizer::repository";

using enum DnsFilterType;

DnsServer entry(std::string id, std::string name, std::string provider, std::string primary,
                std::string secondary, std::vector<DnsFilterType> filtering,
                std::vector<std::string> features, std::vector<std::string> tags,
                std::string dot_host, std::string doh_host) {
  DnsServer s;
  s.id = std::move(id);
  s.name = std::move(name);
  s.provider = std::move(provider);
  s.primary = std::move(primary);
  s.secondary = std::move(secondary);
  s.protocols = {DnsProtocol::kPlain, DnsProtocol::kDoH};
  s.features = std::move(features);
  s.supports_encrypted = true;
  s.filtering = std::move(filtering);
  s.dot_endpoint = "tls://" + dot_host;
  s.doh_endpoint = "https://" + doh_host + "/dns-query";
  s.tags = std::move(tags);
  return s;
}

bool blank(const std::optional<std::string>& text) {
  return !text || base::trim_white_space(*text).empty();
}

}  // namespace

std::vector<DnsServer> builtin_dns_servers() {
  const std::string dnssec = "DNSSEC", anycast = "Anycast", privacy = "Privacy-focused",
                    malware = "Malware Blocking", ads = "Ad Blocking",
                    adult = "Adult Content Blocking", phishing = "Phishing Protection";
  return {
      entry("adguard-default", "AdGuard DNS", "AdGuard DNS", "94.140.14.14", "94.140.15.15",
            {kMalware, kAds}, {dnssec, anycast, privacy, malware, ads}, {}, "dns.adguard-dns.com",
            "dns.adguard-dns.com"),
      entry("adguard-family", "AdGuard DNS Family", "AdGuard DNS", "94.140.14.15", "94.140.15.16",
            {kMalware, kAds, kAdult}, {dnssec, anycast, privacy, malware, ads, adult},
            {"family_filter"}, "family.adguard-dns.com", "family.adguard-dns.com"),
      entry("adguard-non-filtering", "AdGuard DNS Non-Filtering", "AdGuard DNS", "94.140.14.140",
            "94.140.14.141", {kNone}, {dnssec, anycast, privacy, "Unfiltered"}, {"unfiltered"},
            "unfiltered.adguard-dns.com", "unfiltered.adguard-dns.com"),
      entry("opendns-standard", "OpenDNS Standard", "Cisco", "208.67.222.222", "208.67.220.220",
            {kMalware}, {dnssec, anycast, malware, phishing}, {}, "dns.opendns.com",
            "doh.opendns.com"),
      entry("opendns-family", "OpenDNS Family", "Cisco", "208.67.222.123", "208.67.220.123",
            {kMalware, kAdult}, {dnssec, anycast, malware, adult, phishing}, {"family_filter"},
            "familyshield.opendns.com", "doh.familyshield.opendns.com"),
      entry("opendns-sandbox", "OpenDNS Sandbox", "Cisco", "208.67.222.2", "208.67.220.2", {kNone},
            {dnssec, anycast, "No Filtering"}, {"unfiltered"}, "sandbox.opendns.com",
            "doh.sandbox.opendns.com"),
      entry("cloudflare-standard", "Cloudflare Standard", "Cloudflare", "1.1.1.1", "1.0.0.1",
            {kNone}, {dnssec, anycast, privacy, "Fast Performance"}, {}, "one.one.one.one",
            "one.one.one.one"),
      entry("cloudflare-malware", "Cloudflare Malware", "Cloudflare", "1.1.1.2", "1.0.0.2",
            {kMalware}, {dnssec, anycast, privacy, malware, "Threat Protection"}, {"security"},
            "security.cloudflare-dns.com", "security.cloudflare-dns.com"),
      entry("cloudflare-adult", "Cloudflare Adult", "Cloudflare", "1.1.1.3", "1.0.0.3",
            {kAdult, kMalware}, {dnssec, anycast, privacy, adult, malware}, {"family_filter"},
            "family.cloudflare-dns.com", "family.cloudflare-dns.com"),
      entry("hurricane-electric-dns", "Hurricane Electric DNS", "Hurricane Electric", "74.82.42.42",
            "74.82.42.42", {kNone}, {dnssec, anycast, "IPv6 Support"}, {}, "ordns.he.net",
            "ordns.he.net"),
      entry("quad9-standard", "Quad9 Standard", "Quad9", "9.9.9.9", "149.112.112.112", {kNone},
            {dnssec, privacy, malware, "Threat Intelligence"}, {"security"}, "dns.quad9.net",
            "dns.quad9.net"),
      entry("quad9-unsecured", "Quad9 Unsecured", "Quad9", "9.9.9.10", "149.112.112.10", {kNone},
            {"No Filtering"}, {"unfiltered"}, "dns10.quad9.net", "dns10.quad9.net"),
      entry("google-dns", "Google DNS", "Google", "8.8.8.8", "8.8.4.4", {kNone},
            {"Global Coverage", "Fast Performance"}, {}, "dns.google", "dns.google"),
  };
}

std::optional<std::string> validate_dns_server(const DnsServer& server) {
  const auto invalid = [](std::string text) {
    return DnsOptimizerError::invalid_configuration(std::move(text)).display();
  };
  if (!parse_ip(server.primary) || !parse_ip(server.secondary)) {
    return invalid("invalid IP address syntax");
  }
  const bool doh = server.has_protocol(DnsProtocol::kDoH);
  const bool dot = server.has_protocol(DnsProtocol::kDoT);
  if (doh && blank(server.doh_endpoint)) {
    return invalid("Server " + server.name + " declares DoH support but no endpoint is configured");
  }
  if (dot && blank(server.dot_endpoint)) {
    return invalid("Server " + server.name + " declares DoT support but no endpoint is configured");
  }
  if (server.supports_encrypted && !doh && !dot) {
    return invalid("Server " + server.name +
                   " is marked as encrypted but has no encrypted protocols");
  }
  if (server.supports_encrypted && !doh) {
    return "Server " + server.name +
           " is marked as encrypted but does not provide DoH, which is required by the optimizer";
  }
  return std::nullopt;
}

DnsCatalog build_dns_catalog(std::vector<DnsServer> entries) {
  DnsCatalog catalog;
  for (DnsServer& server : entries) {
    if (server.primary == server.secondary) {
      PELMOR_LOG_WARN(kCatalogTarget,
                      "DNS catalog entry uses the same address for primary and secondary; apply "
                      "path will de-duplicate it",
                      log::field("server_id", server.id), log::field("server_name", server.name),
                      log::field("address", server.primary));
    }
    if (auto failure = validate_dns_server(server)) {
      PELMOR_LOG_ERROR(kCatalogTarget, "Invalid DNS server configuration; skipping",
                       log::field("server_id", server.id), log::field("server_name", server.name),
                       log::field("error", *failure));
      continue;
    }
    std::string id = server.id;
    const bool inserted = catalog.insert_or_assign(std::move(id), std::move(server)).second;
    if (!inserted) {
      PELMOR_LOG_ERROR(kCatalogTarget,
                       "Duplicate DNS server ID encountered in catalog; later entry replaced "
                       "earlier one");
    }
  }
  if (catalog.empty()) PELMOR_LOG_WARN(kCatalogTarget, "No valid DNS server configurations loaded");
  return catalog;
}

DnsCatalog build_dns_catalog() { return build_dns_catalog(builtin_dns_servers()); }

std::shared_ptr<std::atomic<bool>> DnsTestSlot::claim() {
  std::lock_guard lock(mutex_);
  if (current_) return nullptr;
  current_ = std::make_shared<std::atomic<bool>>(false);
  return current_;
}

void DnsTestSlot::release(const std::shared_ptr<std::atomic<bool>>& run) {
  std::lock_guard lock(mutex_);
  if (current_ == run) current_.reset();
}

bool DnsTestSlot::cancel() {
  std::lock_guard lock(mutex_);
  if (!current_) return false;
  current_->store(true);
  return true;
}

bool DnsTestSlot::in_progress() const {
  std::lock_guard lock(mutex_);
  return current_ != nullptr;
}

std::shared_ptr<DnsOptimizerState> init_dns_optimizer_state(DnsCatalog catalog) {
  constexpr std::string_view kStateTarget = "pelmor::features::booster::dns_optimizer::state";
  if (catalog.empty()) {
    PELMOR_LOG_WARN(kStateTarget, "DNS optimizer initialized with no valid servers");
  } else {
    PELMOR_LOG_DEBUG(kStateTarget, "DNS optimizer initialized with {} predefined servers",
                     catalog.size());
  }
  auto state = std::make_shared<DnsOptimizerState>();
  *state->servers = std::move(catalog);
  return state;
}

std::shared_ptr<DnsOptimizerState> init_dns_optimizer_state() {
  return init_dns_optimizer_state(build_dns_catalog());
}

asio::awaitable<std::vector<DnsServer>> list_dns_servers(const DnsOptimizerState& state) {
  const auto started = std::chrono::steady_clock::now();
  std::vector<DnsServer> list;
  {
    auto guard = co_await state.lock->read();
    list.reserve(state.servers->size());
    for (const auto& [id, server] : *state.servers) list.push_back(server);
  }
  std::ranges::stable_sort(list, {}, &DnsServer::name);
  PELMOR_LOG_DEBUG(
      kCatalogTarget, "Retrieved DNS servers list",
      log::field("dns_server_count", static_cast<std::int64_t>(list.size())),
      log::field("elapsed_ms",
                 static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - started)
                                               .count())));
  co_return list;
}

bool FailureHistoryThrottle::allow(const std::string& text, base::MonoTime now,
                                   std::chrono::nanoseconds window) {
  std::lock_guard lock(mutex_);
  const auto found = last_.find(text);
  if (found != last_.end() && now - found->second < window) return false;
  last_[text] = now;
  return true;
}

}  // namespace pelmor::booster::dns
