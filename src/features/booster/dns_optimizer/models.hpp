#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/json/json.hpp"

// The records of the DNS optimizer that cross the bridge: the resolver record with its three
// enumerations, the answer of an apply, and the error of every DNS operation.
namespace pelmor::booster::dns {

enum class DnsProtocol : std::uint8_t { kPlain, kDoT, kDoH };

inline auto json_enum(std::type_identity<DnsProtocol>) {
  using enum DnsProtocol;
  return json::string_enum<DnsProtocol>("DnsProtocol",
                                        {{kPlain, "Plain", " Standard unencrypted DNS (port 53)"},
                                         {kDoT, "DoT", " DNS over TLS"},
                                         {kDoH, "DoH", " DNS over HTTPS"}})
      .doc(" DNS protocol types supported by DNS servers");
}

enum class DnsFilterType : std::uint8_t { kNone, kMalware, kAdult, kAds };

inline auto json_enum(std::type_identity<DnsFilterType>) {
  using enum DnsFilterType;
  return json::string_enum<DnsFilterType>("DnsFilterType",
                                          {{kNone, "None", " No filtering"},
                                           {kMalware, "Malware", " Blocks malicious domains"},
                                           {kAdult, "Adult", " Blocks adult content"},
                                           {kAds, "Ads", " Blocks advertisements"}})
      .doc(" Types of content filtering a DNS server may provide");
}

enum class DnsTestStatus : std::uint8_t {
  kNotTested,
  kTesting,
  kSuccess,
  kTimeout,
  kUnreachable,
  kError
};

inline auto json_enum(std::type_identity<DnsTestStatus>) {
  using enum DnsTestStatus;
  return json::string_enum<DnsTestStatus>(
             "DnsTestStatus",
             {{kNotTested, "NotTested", " Server has not been tested yet"},
              {kTesting, "Testing", " Server test is currently in progress"},
              {kSuccess, "Success", " Server responded successfully"},
              {kTimeout, "Timeout", " Server did not respond in time"},
              {kUnreachable, "Unreachable", " Server is unreachable (connection failed)"},
              {kError, "Error", " Test failed with an unknown error"}})
      .doc(" Status of a DNS server test");
}

struct DnsServer {
  std::string id;
  std::string name;
  std::string provider;
  std::string primary;
  std::string secondary;
  std::vector<DnsProtocol> protocols;
  std::vector<std::string> features;
  std::optional<double> latency;
  bool supports_encrypted = false;
  std::vector<DnsFilterType> filtering;
  bool pro_only = false;
  std::optional<std::string> dot_endpoint;
  std::optional<std::string> doh_endpoint;
  std::vector<std::string> tags;
  DnsTestStatus test_status = DnsTestStatus::kNotTested;
  std::optional<std::string> test_error;

  friend bool operator==(const DnsServer&, const DnsServer&) = default;

  bool has_protocol(DnsProtocol protocol) const;

  static auto json_record() {
    using R = DnsServer;
    return json::record(
               "DnsServer",
               json::required("id", &R::id).doc(" Unique identifier for the DNS server"),
               json::required("name", &R::name).doc(" Human-readable name of the DNS server"),
               json::required("provider", &R::provider)
                   .doc(" Company or organization that provides this DNS service"),
               json::required("primary", &R::primary).doc(" Primary DNS server IP address"),
               json::required("secondary", &R::secondary).doc(" Secondary DNS server IP address"),
               json::required("protocols", &R::protocols)
                   .doc(" DNS protocols supported by this server"),
               json::required("features", &R::features)
                   .doc(" Special features offered by this DNS service"),
               json::nullable("latency", &R::latency).doc(" Measured latency in milliseconds"),
               json::required("supports_encrypted", &R::supports_encrypted)
                   .doc(" Whether the server supports encrypted DNS protocols"),
               json::required("filtering", &R::filtering)
                   .doc(" Types of content filtering provided by this DNS service"),
               json::required("pro_only", &R::pro_only)
                   .doc(" Whether this DNS server is available only to Pro users"),
               json::nullable("dot_endpoint", &R::dot_endpoint)
                   .doc(" DNS over TLS endpoint (if supported)"),
               json::nullable("doh_endpoint", &R::doh_endpoint)
                   .doc(" DNS over HTTPS endpoint (if supported)"),
               json::required("tags", &R::tags)
                   .doc(" Optional metadata tags (e.g., \"experimental\", \"region:us\")"),
               json::defaulted("test_status", &R::test_status)
                   .doc(" Current test status of this server"),
               json::defaulted("test_error", &R::test_error)
                   .doc(" Error message from the last failed test (if any)"))
        .doc(" Represents a DNS server configuration");
  }
};

struct ApplyDnsResult {
  bool success = false;
  std::string protocol;

  friend bool operator==(const ApplyDnsResult&, const ApplyDnsResult&) = default;

  static auto json_record() {
    using R = ApplyDnsResult;
    return json::record("ApplyDnsResult", json::required("success", &R::success),
                        json::required("protocol", &R::protocol));
  }
};

// The error of the DNS optimizer's services; commands answer its display text as a booster
// operation error.
class DnsOptimizerError {
 public:
  enum class Kind : std::uint8_t {
    kNoNetworkAdapters,
    kSystemConfiguration,
    kWindowsApi,
    kHttp,
    kTimeout,
    kInvalidConfiguration,
    kOperationFailed,
  };

  static DnsOptimizerError no_network_adapters() { return {Kind::kNoNetworkAdapters, {}}; }
  static DnsOptimizerError system_configuration(std::string text) {
    return {Kind::kSystemConfiguration, std::move(text)};
  }
  static DnsOptimizerError windows_api(std::string text) {
    return {Kind::kWindowsApi, std::move(text)};
  }
  static DnsOptimizerError http(std::string text) { return {Kind::kHttp, std::move(text)}; }
  static DnsOptimizerError timeout(std::string text) { return {Kind::kTimeout, std::move(text)}; }
  static DnsOptimizerError invalid_configuration(std::string text) {
    return {Kind::kInvalidConfiguration, std::move(text)};
  }
  static DnsOptimizerError operation_failed(std::string text) {
    return {Kind::kOperationFailed, std::move(text)};
  }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  std::string display() const;

  friend bool operator==(const DnsOptimizerError&, const DnsOptimizerError&) = default;

 private:
  DnsOptimizerError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

}  // namespace pelmor::booster::dns
