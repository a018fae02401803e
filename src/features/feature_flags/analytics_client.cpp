#include "features/feature_flags/analytics_client.hpp"

#include <utility>

#include "core/account/client.hpp"
#include "core/http/http_client.hpp"
#include "core/http/url.hpp"
#include "core/log/format.hpp"

namespace pelmor::feature_flags {
namespace {

using base::Unexpected;

AnalyticsError analytics_connection(std::string message) {
  return {AnalyticsError::Kind::kConnection, std::move(message)};
}

}  // namespace

std::string AnalyticsError::display() const {
  return (kind == Kind::kConnection ? "Connection Error: " : "Serialization Error: ") + message;
}

std::string quote_prefix(std::string_view text, std::size_t characters) {
  std::size_t at = 0;
  for (std::size_t counted = 0; at < text.size() && counted < characters; ++counted) {
    ++at;
    // Continuation bytes belong to the character they follow.
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return std::string(text.substr(0, at));
}

AnalyticsClient::AnalyticsClient(AnalyticsClientOptions options,
                                 std::shared_ptr<http::HttpClient> http, std::string flags_url)
    : options_(std::move(options)), http_(std::move(http)), flags_url_(std::move(flags_url)) {}

base::Result<std::shared_ptr<AnalyticsClient>, std::string> AnalyticsClient::create(
    AnalyticsClientOptions options, std::shared_ptr<http::HttpClient> http) {
  if (options.project_key.empty()) return Unexpected(std::string("the project key is empty"));
  std::string host = options.host;
  while (!host.empty() && host.back() == '/') host.pop_back();
  auto parsed = http::parse_url(host);
  if (!parsed) return Unexpected("the host " + host + " is not usable: " + parsed.error());
  if (options.flags_timeout <= std::chrono::milliseconds::zero()) {
    return Unexpected(std::string("the feature flag request timeout must be positive"));
  }
  if (!http) {
    auto made = http::make_http_client();
    if (!made) return Unexpected(std::move(made.error().message));
    http = std::shared_ptr<http::HttpClient>(std::move(*made));
  }
  std::string url = host + std::string(kFlagsRequestPath);
  return std::make_shared<AnalyticsClient>(std::move(options), std::move(http), std::move(url));
}

base::Result<FlagValues, AnalyticsError> AnalyticsClient::flags(
    std::string_view distinct_id, const json::Value& person_properties) const {
  http::HttpRequest request;
  request.method = http::Method::kPost;
  request.url = flags_url_;
  request.headers.set("Content-Type", "application/json");
  json::Value body = json::Value::object();
  body["api_key"] = options_.project_key;
  body["distinct_id"] = std::string(distinct_id);
  body["person_properties"] = person_properties;
  if (options_.disable_geoip) body["disable_geoip"] = true;
  request.body = body.dump();
  request.connect_timeout = options_.flags_timeout;
  request.total_timeout = options_.flags_timeout;
  request.max_redirects = 0;
  request.body_stays_on_origin = true;
  request.max_body_bytes = kMaxFlagsAnswerBytes;

  auto reply = http_->send(request);
  if (!reply) return Unexpected(analytics_connection(std::move(reply.error().message)));
  if (reply->status < 200 || reply->status > 299) {
    std::string status = std::to_string(reply->status);
    if (const std::string_view reason = http::reason_phrase(reply->status); !reason.empty()) {
      status += ' ';
      status += reason;
    }
    const std::string text = account::response_text(*reply);
    return Unexpected(analytics_connection(
        fmt::format("API request failed with status {}: {}", status,
                    quote_prefix(text, kQuotedErrorBodyCharacters))));
  }
  auto values = parse_flags_answer(account::response_text(*reply));
  if (!values) {
    return Unexpected(AnalyticsError{AnalyticsError::Kind::kSerialization,
                                     "Failed to parse feature flags response: " + values.error()});
  }
  return std::move(*values);
}

}  // namespace pelmor::feature_flags
