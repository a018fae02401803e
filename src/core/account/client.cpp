#include "core/account/client.hpp"

#include <array>
#include <initializer_list>

#include "core/base/unicode.hpp"
#include "core/base/utf.hpp"
#include "core/http/url.hpp"
#include "core/log/log.hpp"

namespace pelmor::account {
namespace {

using base::Unexpected;

// ---- Reply text -------------------------------------------------------------------------------

// Windows-1252 between 0x80 and 0x9F; 0 where it defines nothing.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

std::string single_byte(std::string_view bytes, bool cp1252) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    char32_t code_point = c;
    if (cp1252 && c >= 0x80 && c <= 0x9F) {
      code_point = kCp1252High[c - 0x80] != 0 ? kCp1252High[c - 0x80] : base::kReplacementCharacter;
    }
    base::append_utf8(out, code_point);
  }
  return out;
}

std::string utf16(std::string_view bytes, bool big_endian) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    units.push_back(static_cast<char16_t>(big_endian ? (a << 8) | b : (b << 8) | a));
  }
  std::string out = base::utf16_to_utf8_lossy(units);
  if (bytes.size() % 2 != 0) base::append_utf8(out, base::kReplacementCharacter);
  return out;
}

// The charset parameter of a Content-Type, lower-cased, without quotes; empty when none.
std::string charset_of(std::string_view content_type) {
  std::size_t at = 0;
  while ((at = content_type.find(';', at)) != std::string_view::npos) {
    ++at;
    std::string_view parameter = content_type.substr(at);
    parameter = parameter.substr(0, parameter.find(';'));
    parameter = base::trim_white_space(parameter);
    const auto equals = parameter.find('=');
    if (equals == std::string_view::npos) continue;
    if (base::ascii_lowered(base::trim_white_space(parameter.substr(0, equals))) != "charset") {
      continue;
    }
    std::string_view value = base::trim_white_space(parameter.substr(equals + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    return base::ascii_lowered(value);
  }
  return {};
}

// ---- Error replies ----------------------------------------------------------------------------

struct ErrorBody {
  std::string message;
  std::optional<std::string> code;
};

const json::Value* member(const json::Value& object, std::string_view key) {
  auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

ErrorBody read_error_body(std::string_view body) {
  ErrorBody out{std::string(body), std::nullopt};
  auto parsed = json::parse_value(body);
  if (!parsed || !parsed->is_object()) return out;
  const json::Value& root = *parsed;
  if (const json::Value* error = member(root, "error")) {
    if (error->is_string()) {
      out.message = error->get<std::string>();
      return out;
    }
    if (error->is_object()) {
      const json::Value* code = member(*error, "code");
      const json::Value* message = member(*error, "message");
      if (message && message->is_string()) {
        if (code && code->is_string()) out.code = code->get<std::string>();
        out.message = message->get<std::string>();
        return out;
      }
      // Without a message the code is dropped again and the search goes on.
    }
  }
  if (const json::Value* message = member(root, "message"); message && message->is_string()) {
    out.message = message->get<std::string>();
  }
  return out;
}

bool code_is(const std::optional<std::string>& code,
             std::initializer_list<std::string_view> candidates) {
  if (!code) return false;
  for (const std::string_view candidate : candidates) {
    if (*code == candidate) return true;
  }
  return false;
}

bool contains(const std::string& lowered, std::string_view word) {
  return lowered.find(word) != std::string::npos;
}

bool is_header_value(std::string_view text) {
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && ch != '\t') || c == 0x7F) return false;
  }
  return true;
}

AuthServiceError network_error(const http::HttpError& error) {
  return AuthServiceError::network(error.message);
}

}  // namespace

AuthClient::AuthClient(std::string api_host, std::shared_ptr<http::HttpClient> http,
                       core::ClientIdentity identity, std::shared_ptr<core::EventSink> events)
    : api_host_(std::move(api_host)),
      base_url_(api_host_ + std::string(kApiBasePath)),
      http_(std::move(http)),
      identity_(std::move(identity)),
      events_(std::move(events)) {}

http::HttpHeaders default_api_headers(const core::ClientIdentity& identity) {
  return http::HttpHeaders{{"User-Agent", identity.user_agent},
                           {"Accept", "application/json"},
                           {"Content-Type", "application/json"}};
}

bool https_only_for(std::string_view api_host) {
  auto url = http::parse_url(api_host);
  if (!url) return true;
  return url->secure() || !http::is_loopback_literal(url->host);
}

AuthResult<std::shared_ptr<http::HttpClient>> build_http_client(http::HttpHeaders default_headers,
                                                                bool https_only) {
  http::HttpClientOptions options;
  // The User-Agent comes from the default headers.
  options.user_agent.clear();
  options.default_headers = std::move(default_headers);
  options.https_only = https_only;
  options.pool_idle_timeout = std::chrono::seconds(90);
  options.max_idle_per_host = 10;
  options.tcp_keepalive = std::chrono::seconds(60);
  auto client = http::make_http_client(std::move(options));
  if (!client) return Unexpected(network_error(client.error()));
  return std::shared_ptr<http::HttpClient>(std::move(*client));
}

AuthResult<AuthClient> create_auth_client(AuthClientConfig config) {
  if (!is_header_value(config.identity.user_agent)) {
    return Unexpected(AuthServiceError::network("Invalid user agent: " + config.identity.user_agent));
  }
  auto http = build_http_client(default_api_headers(config.identity),
                                https_only_for(config.api_host));
  if (!http) return Unexpected(std::move(http.error()));
  return AuthClient(std::move(config.api_host), std::move(*http), std::move(config.identity),
                    std::move(config.events));
}

std::string build_api_url(const AuthClient& client, std::string_view path) {
  std::string url = client.base_url();
  url += path;
  const std::string& query = client.identity().query;
  if (query.empty()) return url;
  url += url.find('?') == std::string::npos ? '?' : '&';
  url += query;
  return url;
}

std::string health_url(const AuthClient& client) { return client.api_host() + "/health"; }

std::string response_text(const http::HttpResponse& response) {
  const std::string charset = charset_of(response.headers.find("Content-Type").value_or(""));
  const std::string_view body = response.body;
  if (charset == "iso-8859-1" || charset == "latin1" || charset == "iso8859-1") {
    return single_byte(body, false);
  }
  if (charset == "windows-1252" || charset == "cp1252" || charset == "us-ascii") {
    // As browsers do, ASCII and Latin-1 labels name Windows-1252's wider set.
    return single_byte(body, true);
  }
  if (charset == "utf-16le") return utf16(body, false);
  if (charset == "utf-16be") return utf16(body, true);
  if (charset == "utf-16") {
    if (body.starts_with("\xFE\xFF")) return utf16(body.substr(2), true);
    if (body.starts_with("\xFF\xFE")) return utf16(body.substr(2), false);
    return utf16(body, true);
  }
  return base::utf8_lossy(body);
}

AuthServiceError classify_auth_error_response(int status, std::string_view body) {
  if (status == 304) return AuthServiceError::not_modified();
  ErrorBody found = read_error_body(body);
  const std::string lowered = base::to_full_lowercase(found.message);
  const auto& code = found.code;
  switch (status) {
    case 401:
      if (code_is(code, {"AUTH_001", "AUTH_003", "AUTH_004", "AUTH_009"})) {
        return AuthServiceError::api(std::move(found.message));
      }
      if (code_is(code, {"AUTH_002", "AUTH_007", "AUTH_008", "AUTH_010"})) {
        return AuthServiceError::session_expired();
      }
      if (contains(lowered, "invalid credential")) {
        return AuthServiceError::api(std::move(found.message));
      }
      if (contains(lowered, "session type")) return AuthServiceError::invalid_session_type();
      if (contains(lowered, "beta")) return AuthServiceError::missing_beta_access();
      if (contains(lowered, "suspend")) return AuthServiceError::account_suspended();
      return AuthServiceError::session_expired();
    case 403:
      if (code_is(code, {"AUTH_005", "AUTH_006"})) return AuthServiceError::account_suspended();
      if (code_is(code, {"AUTHZ_004"})) return AuthServiceError::missing_beta_access();
      if (contains(lowered, "session type")) return AuthServiceError::invalid_session_type();
      if (contains(lowered, "beta")) return AuthServiceError::missing_beta_access();
      if (contains(lowered, "suspend")) return AuthServiceError::account_suspended();
      if (contains(lowered, "invalid session") || contains(lowered, "expired") ||
          contains(lowered, "unauthorized")) {
        return AuthServiceError::session_expired();
      }
      return AuthServiceError::api(std::move(found.message));
    case 404:
      if (contains(lowered, "user not found")) return AuthServiceError::session_expired();
      return AuthServiceError::api(std::move(found.message));
    case 502:
    case 503:
    case 504:
      return AuthServiceError::service_unavailable(std::move(found.message));
    default:
      return AuthServiceError::api(std::move(found.message));
  }
}

void emit_auth_logout_required(const AuthClient& client, const AuthServiceError& error,
                               bool enabled) {
  if (!enabled || !error.ends_session() || client.events() == nullptr) return;
  auto emitted =
      core::emit_event(*client.events(), kLogoutRequiredEvent, AuthLogoutRequiredEvent{});
  if (emitted) {
    PELMOR_LOG_DEBUG(kClientTarget,
                     "Emitted auth_logout_required event due to authentication failure");
  } else {
    PELMOR_LOG_WARN(kClientTarget, "Failed to emit auth_logout_required event: {}",
                    emitted.error());
  }
}

AuthResult<std::string> handle_api_response(const http::HttpResponse& response,
                                            const AuthClient& client, bool emit_logout_event) {
  if (response.status == 304) return Unexpected(AuthServiceError::not_modified());
  // The transport has read the whole body already; a body it could not read arrived as an
  // HttpError carrying the status, never as a response (send_api_request reports it).
  std::string text = response_text(response);
  PELMOR_LOG_DEBUG(kClientTarget, "Auth response received", log::field("status", response.status),
                   log::field("body_len", static_cast<std::uint64_t>(text.size())));
  if (response.status < 200 || response.status > 299) {
    AuthServiceError error = classify_auth_error_response(response.status, text);
    emit_auth_logout_required(client, error, emit_logout_event);
    return Unexpected(std::move(error));
  }
  return text;
}

http::HttpRequest build_api_request(const AuthClient& client, http::Method method,
                                    std::string_view path,
                                    std::optional<std::string_view> bearer_token,
                                    std::string body) {
  http::HttpRequest request;
  request.method = method;
  request.url = build_api_url(client, path);
  if (bearer_token) request.headers.add("Authorization", "Bearer " + std::string(*bearer_token));
  request.body = std::move(body);
  request.max_redirects = kMaxRedirects;
  // Passwords, codes and refresh tokens stay with the API host.
  request.body_stays_on_origin = true;
  return request;
}

AuthResult<std::string> send_api_request(const AuthClient& client, http::HttpRequest request,
                                         bool emit_logout_event) {
  auto response = client.http().send(request);
  if (!response) {
    // A reply whose head came but whose body broke off was answered, yet cannot be read.
    if (response.error().status) {
      return Unexpected(
          AuthServiceError::network("Failed to get response text: " + response.error().message));
    }
    return Unexpected(network_error(response.error()));
  }
  return handle_api_response(*response, client, emit_logout_event);
}

namespace detail {

AuthResult<json::Document> parse_reply_document(std::string_view body) {
  auto document = json::parse_document(body);
  if (!document) {
    return Unexpected(AuthServiceError::network("Invalid JSON response: " + document.error().message));
  }
  return std::move(*document);
}

const json::Content* find_data_member(const json::Content& root) {
  if (root.kind != json::Kind::kObject) return nullptr;
  const json::Content* data = nullptr;
  for (const json::Member& entry : root.members) {
    if (entry.key == "data") data = &entry.value;
  }
  return data;
}

AuthServiceError reply_mismatch(bool wrapped, const json::Error& error) {
  return AuthServiceError::network(
      (wrapped ? "Failed to parse data field: " : "Response format mismatch: ") + error.message);
}

AuthResult<std::string> post_body(const AuthClient& client, std::string_view path,
                                  std::optional<std::string_view> token,
                                  json::Result<std::string> body, bool emit_logout_event) {
  if (!body) return Unexpected(AuthServiceError::network(body.error().message));
  http::HttpRequest request =
      build_api_request(client, http::Method::kPost, path, token, std::move(*body));
  if (token) {
    PELMOR_LOG_DEBUG(kClientTarget, "Making authenticated POST request to {}", request.url);
  } else {
    PELMOR_LOG_DEBUG(kClientTarget, "Making POST request to {}", request.url);
  }
  return send_api_request(client, std::move(request), emit_logout_event);
}

AuthResult<std::string> delete_body(const AuthClient& client, std::string_view path,
                                    std::string_view token, bool emit_logout_event) {
  http::HttpRequest request = build_api_request(client, http::Method::kDelete, path, token, {});
  PELMOR_LOG_DEBUG(kClientTarget, "Making authenticated DELETE request to {}", request.url);
  return send_api_request(client, std::move(request), emit_logout_event);
}

}  // namespace detail

}  // namespace pelmor::account
