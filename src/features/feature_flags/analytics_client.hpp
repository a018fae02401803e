#pragma once

// The product-analytics client as far as the feature flags need it: one POST of the flags
// request to "{host}/flags/?v=2" for a distinct id with its person properties, answered with a
// value per flag key. No redirect is followed, the answer is read up to 1 MiB, and the request
// is given up after the time limit (3 seconds). Bodies are never logged: the request carries
// the project key.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/json/value.hpp"
#include "features/feature_flags/types.hpp"

namespace pelmor::http {
class HttpClient;
}

namespace pelmor::feature_flags {

inline constexpr std::string_view kFlagsRequestPath = "/flags/?v=2";
// The program's flags answer time limit; the client's own default as well.
inline constexpr std::chrono::seconds kFlagsRequestTimeout{3};
// How much of an error reply's body its error quotes, in characters.
inline constexpr std::size_t kQuotedErrorBodyCharacters = 1000;

struct AnalyticsClientOptions {
  std::string project_key;
  // The analytics service's address ("https://host[:port]"); trailing "/" are dropped.
  std::string host;
  std::chrono::milliseconds flags_timeout = kFlagsRequestTimeout;
  // Sends "disable_geoip": true. The program leaves it off.
  bool disable_geoip = false;
};

struct AnalyticsError {
  enum class Kind { kConnection, kSerialization };
  Kind kind = Kind::kConnection;
  std::string message;

  // "Connection Error: ..." or "Serialization Error: ...".
  std::string display() const;
};

class AnalyticsClient {
 public:
  // The client, or why the options cannot make one (the host is not an absolute http(s)
  // address, the key is empty, the HTTP client cannot be made). `http` is the program's HTTP
  // client when none is given.
  static base::Result<std::shared_ptr<AnalyticsClient>, std::string> create(
      AnalyticsClientOptions options, std::shared_ptr<http::HttpClient> http = nullptr);

  // The flag values for `distinct_id`. Blocking: run it on the pool for blocking work.
  base::Result<FlagValues, AnalyticsError> flags(std::string_view distinct_id,
                                                 const json::Value& person_properties) const;

  const AnalyticsClientOptions& options() const { return options_; }
  // The flags request's address.
  const std::string& flags_url() const { return flags_url_; }

  AnalyticsClient(AnalyticsClientOptions options, std::shared_ptr<http::HttpClient> http,
                  std::string flags_url);

 private:
  AnalyticsClientOptions options_;
  std::shared_ptr<http::HttpClient> http_;
  std::string flags_url_;
};

// The first `characters` characters (UTF-8 code points) of `text`.
std::string quote_prefix(std::string_view text, std::size_t characters);

}  // namespace pelmor::feature_flags
